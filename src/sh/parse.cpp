// Parser of the POSIX shell command language: script text to ShProgram.
//
// The grammar functions follow the order in which dash reads tokens, so that
// a script is rejected exactly where dash rejects it and with dash's words:
// a one-token push-back, and `checkkwd` flags that say where reserved words
// are recognised (CHKKWD), where newlines are skipped (CHKNL) and where a
// here-document delimiter is read (CHKEOFMARK). Words are lexed into parts
// by lex.cpp.
//
// Errors: the first one is recorded in ShError and `failed` is set; every
// routine returns early once it is set. Nothing is thrown.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "parse_internal.h"
#include "sh_ast.h"
#include "util.h"

namespace {

const char *tok_name(ShTok t) {
  switch (t) {
    case SHT_EOF:
      return "end of file";
    case SHT_NL:
      return "newline";
    case SHT_SEMI:
      return "\";\"";
    case SHT_AMP:
      return "\"&\"";
    case SHT_AND:
      return "\"&&\"";
    case SHT_OR:
      return "\"||\"";
    case SHT_PIPE:
      return "\"|\"";
    case SHT_LP:
      return "\"(\"";
    case SHT_RP:
      return "\")\"";
    case SHT_DSEMI:
      return "\";;\"";
    case SHT_REDIR:
      return "redirection";
    case SHT_WORD:
      return "word";
    case SHT_NOT:
      return "\"!\"";
    case SHT_CASE:
      return "\"case\"";
    case SHT_DO:
      return "\"do\"";
    case SHT_DONE:
      return "\"done\"";
    case SHT_ELIF:
      return "\"elif\"";
    case SHT_ELSE:
      return "\"else\"";
    case SHT_ESAC:
      return "\"esac\"";
    case SHT_FI:
      return "\"fi\"";
    case SHT_FOR:
      return "\"for\"";
    case SHT_IF:
      return "\"if\"";
    case SHT_IN:
      return "\"in\"";
    case SHT_THEN:
      return "\"then\"";
    case SHT_UNTIL:
      return "\"until\"";
    case SHT_WHILE:
      return "\"while\"";
    case SHT_LBRACE:
      return "\"{\"";
    case SHT_RBRACE:
      return "\"}\"";
    case SHT_NONE:
      return "";
  }
  return "";
}

// Tokens that end a list (a body stops in front of them).
bool tok_ends_list(ShTok t) {
  switch (t) {
    case SHT_EOF:
    case SHT_RP:
    case SHT_DSEMI:
    case SHT_DO:
    case SHT_DONE:
    case SHT_ELIF:
    case SHT_ELSE:
    case SHT_ESAC:
    case SHT_FI:
    case SHT_THEN:
    case SHT_RBRACE:
      return true;
    case SHT_NL:
    case SHT_SEMI:
    case SHT_AMP:
    case SHT_AND:
    case SHT_OR:
    case SHT_PIPE:
    case SHT_LP:
    case SHT_REDIR:
    case SHT_WORD:
    case SHT_NOT:
    case SHT_CASE:
    case SHT_FOR:
    case SHT_IF:
    case SHT_IN:
    case SHT_UNTIL:
    case SHT_WHILE:
    case SHT_LBRACE:
    case SHT_NONE:
      return false;
  }
  return false;
}

ShTok keyword(const std::string &s) {
  static const struct {
    std::string_view text;
    ShTok tok;
  } table[] = {
      {"!", SHT_NOT},       {"case", SHT_CASE},   {"do", SHT_DO},     {"done", SHT_DONE},
      {"elif", SHT_ELIF},   {"else", SHT_ELSE},   {"esac", SHT_ESAC}, {"fi", SHT_FI},
      {"for", SHT_FOR},     {"if", SHT_IF},       {"in", SHT_IN},     {"then", SHT_THEN},
      {"until", SHT_UNTIL}, {"while", SHT_WHILE}, {"{", SHT_LBRACE},  {"}", SHT_RBRACE},
  };
  if (s.size() > 5) return SHT_NONE;
  for (const auto &k : table)
    if (k.text == s) return k.tok;
  return SHT_NONE;
}

// Everything `.` inclusion read, at most, in bytes: a file included twice
// by each of many files would otherwise grow without bound.
constexpr size_t SH_MAX_INCLUDED = size_t{64} << 20;

}  // namespace

ShTok shparse_readtoken(ShParser *p) {
  if (shparse_failed(p)) return SHT_EOF;
  int kwd = p->checkkwd;
  ShTok t;
  if (p->pushback) {
    p->pushback = false;
    t = p->last;
  } else {
    t = shlex_token(p, (kwd & CHKEOFMARK) != 0);
  }
  if (kwd & CHKNL) {
    while (t == SHT_NL && !shparse_failed(p)) {
      shlex_read_heredocs(p);
      p->checkkwd = 0;
      t = shlex_token(p, false);
    }
  }
  kwd |= p->checkkwd;
  p->checkkwd = 0;
  if (shparse_failed(p)) t = SHT_EOF;
  if (t == SHT_WORD && !p->word_quoted && p->word_plain && (kwd & CHKKWD)) {
    ShTok k = keyword(p->word->parts[0].text);
    if (k != SHT_NONE) t = k;
  }
  p->last = t;
  return t;
}

void shparse_synexpect(ShParser *p, ShTok expected) {
  std::string msg = "Syntax error: ";
  msg += tok_name(p->last);
  msg += " unexpected";
  if (expected != SHT_NONE) {
    msg += " (expecting ";
    msg += tok_name(expected);
    msg += ")";
  }
  shparse_fail_at(p, p->tok_start, msg);
}

namespace {

// The word of the current token. Where dash's grammar reads a word at a
// place that holds another token (a case pattern), it uses the text of the
// last word read: lex that again.
std::unique_ptr<ShWord> take_word(ShParser *p) {
  if (p->word) return std::move(p->word);
  auto w = std::make_unique<ShWord>();
  if (p->word_text_base != p->s) {
    w->pos = shparse_pos(p, p->tok_start);
    return w;
  }
  size_t save = p->i;
  p->i = p->word_start;
  std::vector<ShHereDoc> docs = std::move(p->heredocs);
  p->heredocs.clear();
  size_t save_tok = p->tok_start;
  if (shlex_token(p, false) == SHT_WORD && p->word) w = std::move(p->word);
  p->heredocs = std::move(docs);
  p->tok_start = save_tok;
  p->i = save;
  return w;
}

// ---- Commands -------------------------------------------------------------------

std::unique_ptr<ShCommand> parse_command(ShParser *p);
bool include_file(ShParser *p, ShCommand *cmd, size_t file_word, const std::string &beside);
bool parse_eval(ShParser *p, ShCommand *cmd);

std::unique_ptr<ShCommand> new_command(ShCommandKind kind, ShPos pos) {
  auto c = std::make_unique<ShCommand>();
  c->kind = kind;
  c->pos = pos;
  return c;
}

bool is_special_builtin(const std::string &s) {
  static const char *const names[] = {".",     ":",      "break",    "continue", "eval", "exec",
                                      "exit",  "export", "readonly", "return",   "set",  "shift",
                                      "times", "trap",   "unset",    "local"};
  for (const char *n : names)
    if (s == n) return true;
  return false;
}

// The word after a redirection operator (or a here-document's delimiter).
bool parse_redir_target(ShParser *p, ShRedir *r) {
  bool here = r->kind == SH_REDIR_HEREDOC;
  if (here) p->checkkwd = CHKEOFMARK;
  if (shparse_readtoken(p) != SHT_WORD) {
    shparse_synexpect(p, SHT_NONE);
    return false;
  }
  bool quoted = p->word_quoted;
  r->target = take_word(p);
  if (here) {
    r->heredoc = std::make_unique<ShWord>();
    r->strip_tabs = p->redir_strip;
    p->heredocs.push_back(
        ShHereDoc{r->heredoc.get(), shlex_literal_text(*r->target), quoted, r->strip_tabs});
  }
  return true;
}

bool parse_redir(ShParser *p, std::vector<ShRedir> *redirs) {
  ShRedir r;
  r.kind = p->redir_kind;
  r.fd = p->redir_fd;
  r.pos = shparse_pos(p, p->tok_start);
  if (!parse_redir_target(p, &r)) return false;
  redirs->push_back(std::move(r));
  return true;
}

// NAME=value at the start of a simple command.
bool split_assignment(ShWord *w, ShAssign *a) {
  if (w->parts.empty() || w->parts[0].kind != SH_PART_LITERAL || w->parts[0].quoted) return false;
  const std::string &t = w->parts[0].text;
  size_t eq = t.find('=');
  if (eq == std::string::npos || eq == 0 || !shlex_good_name(t.substr(0, eq))) return false;
  a->pos = w->pos;
  a->name = t.substr(0, eq);
  a->value = std::make_unique<ShWord>();
  ShWord &v = *a->value;
  v.pos = w->parts[0].pos;
  v.pos.column += static_cast<int32_t>(eq + 1);
  size_t src_eq = w->source.find('=');
  v.source = src_eq == std::string::npos ? std::string() : w->source.substr(src_eq + 1);
  if (eq + 1 < t.size()) {
    ShPart first;
    first.kind = SH_PART_LITERAL;
    first.pos = v.pos;
    first.text = t.substr(eq + 1);
    v.parts.push_back(std::move(first));
  }
  for (size_t k = 1; k < w->parts.size(); k++) v.parts.push_back(std::move(w->parts[k]));
  return true;
}

// ---- `.` of a file beside the script ------------------------------------------------
//
// `. "$(dirname "$0")/lib.sh"` and its spellings name a file beside the
// script: read at compile time from the script's directory, as a literal
// relative path is (the program carries its files; $0 is then the
// program). Recognised from the word as written, quotes dropped and blanks
// made single spaces.

std::string dot_normalized(const std::string &source) {
  std::string out;
  for (char ch : source) {
    if (ch == '"') continue;
    const bool blank = ch == ' ' || ch == '\t';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : ch;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool dot_take(const std::string &s, size_t *at, const char *text) {
  size_t n = std::strlen(text);
  if (s.compare(*at, n, text) != 0) return false;
  *at += n;
  return true;
}

// The end of a form of the script's directory at `at`, or npos.
size_t dot_dir_form(const ShParseFiles *sh, const std::string &s, size_t at, int depth) {
  if (depth > 4) return std::string::npos;
  for (const char *form :
       {"$(dirname $0)", "$(dirname -- $0)", "`dirname $0`", "`dirname -- $0`", "${0%/*}",
        "$(dirname $(readlink -f $0))", "$(dirname $(realpath $0))"}) {
    size_t k = at;
    if (dot_take(s, &k, form)) return k;
  }
  for (const std::string &v : sh->script_dir_vars) {
    size_t k = at;
    if (dot_take(s, &k, "${") && dot_take(s, &k, v.c_str()) && dot_take(s, &k, "}")) return k;
    k = at;
    if (dot_take(s, &k, "$") && dot_take(s, &k, v.c_str()) &&
        (k == s.size() || !(std::isalnum(static_cast<unsigned char>(s[k])) || s[k] == '_')))
      return k;
  }
  // $(cd DIR && pwd), with cd's -P/-L/--, output sent away, `;` or `&&`.
  size_t k = at;
  if (!dot_take(s, &k, "$(cd ")) return std::string::npos;
  while (dot_take(s, &k, "-P ") || dot_take(s, &k, "-L ") || dot_take(s, &k, "-- ")) {
  }
  k = dot_dir_form(sh, s, k, depth + 1);
  if (k == std::string::npos) return k;
  dot_take(s, &k, " ");
  while (dot_take(s, &k, ">/dev/null") || dot_take(s, &k, "> /dev/null") ||
         dot_take(s, &k, "2>&1") || dot_take(s, &k, "2>/dev/null") || dot_take(s, &k, " ")) {
  }
  if (!(dot_take(s, &k, "&&") || dot_take(s, &k, ";"))) return std::string::npos;
  dot_take(s, &k, " ");
  if (!dot_take(s, &k, "pwd")) return std::string::npos;
  if (!(dot_take(s, &k, " -P") || dot_take(s, &k, " -L"))) {
  }
  return dot_take(s, &k, ")") ? k : std::string::npos;
}

// For a word naming a file beside the script: the file's path from the
// script's directory (`lib/x.sh`); else empty.
std::string dot_beside_script(const ShParseFiles *sh, const ShWord &w) {
  const std::string s = dot_normalized(w.source);
  size_t k = dot_dir_form(sh, s, 0, 0);
  if (k == std::string::npos || k + 1 >= s.size() || s[k] != '/') return std::string();
  std::string rest = s.substr(k + 1);
  if (rest.find_first_of("$`\\'*?[ ") != std::string::npos) return std::string();
  return rest;
}

// Assignments to variables the `.` forms above read: NAME=DIRFORM makes
// NAME one, any other assignment to it ends that.
void note_script_dir_vars(ShParseFiles *sh, const ShCommand &cmd) {
  auto note = [&](const std::string &name, const std::string &value_source) {
    auto &vars = sh->script_dir_vars;
    vars.erase(std::remove(vars.begin(), vars.end(), name), vars.end());
    const std::string s = dot_normalized(value_source);
    if (dot_dir_form(sh, s, 0, 0) == s.size()) vars.push_back(name);
  };
  for (const ShAssign &a : cmd.assigns)
    if (a.value) note(a.name, a.value->source);
  if (cmd.words.empty() || !shlex_all_literal(*cmd.words[0])) return;
  const std::string name = shlex_literal_text(*cmd.words[0]);
  if (name != "export" && name != "readonly" && name != "local") return;
  for (size_t i = 1; i < cmd.words.size(); ++i) {
    const std::string &src = cmd.words[i]->source;
    size_t eq = src.find('=');
    if (eq != std::string::npos && eq > 0 && shlex_good_name(src.substr(0, eq)))
      note(src.substr(0, eq), src.substr(eq + 1));
  }
}

// An operand NAME=value is an assignment, tildes and all, when the command
// is export, readonly or local, which only the expanded command name tells
// (`$decl a=~/x` counts too): the value's tildes are marked for that case.
void mark_declaration_tildes(ShWord *w) {
  if (w->parts.empty() || w->parts[0].kind != SH_PART_LITERAL || w->parts[0].quoted) return;
  const std::string t = w->parts[0].text;
  size_t eq = t.find('=');
  if (eq == std::string::npos || eq == 0 || !shlex_good_name(t.substr(0, eq))) return;
  bool tilde = false;
  for (const ShPart &part : w->parts)
    if (part.kind == SH_PART_LITERAL && !part.quoted && part.text.find('~') != std::string::npos)
      tilde = true;
  if (!tilde) return;
  ShWord v;
  if (eq + 1 < t.size()) {
    ShPart first;
    first.kind = SH_PART_LITERAL;
    first.pos = w->parts[0].pos;
    first.pos.column += static_cast<int32_t>(eq + 1);
    first.text = t.substr(eq + 1);
    v.parts.push_back(std::move(first));
  }
  for (size_t k = 1; k < w->parts.size(); k++) v.parts.push_back(std::move(w->parts[k]));
  shlex_apply_tilde(&v, true);
  w->parts.resize(1);
  w->parts[0].text = t.substr(0, eq + 1);
  for (ShPart &part : v.parts) {
    if (part.kind == SH_PART_TILDE) part.decl_only = true;
    w->parts.push_back(std::move(part));
  }
}

// dash's `.` ignores operands after the file (they are expanded, but the
// positional parameters stay): literal ones and plain parameters, which
// expanding cannot change, leave the file to be read here.
bool dot_operands_plain(const ShCommand &cmd, size_t first) {
  for (size_t i = first; i < cmd.words.size(); ++i)
    for (const ShPart &part : cmd.words[i]->parts)
      if (part.kind != SH_PART_LITERAL &&
          !(part.kind == SH_PART_PARAM && part.op == SH_PARAM_PLAIN))
        return false;
  return true;
}

std::unique_ptr<ShCommand> parse_simple(ShParser *p) {
  auto cmd = new_command(SH_CMD_SIMPLE, shparse_pos(p, p->tok_start));
  bool assigns_allowed = true;
  for (;;) {
    p->checkkwd = CHKALIAS;
    ShTok t = shparse_readtoken(p);
    if (shparse_failed(p)) return nullptr;
    if (!cmd->msg_line && (t == SHT_WORD || t == SHT_REDIR))
      cmd->msg_line = shparse_pos(p, p->i).line;
    if (t == SHT_WORD) {
      auto w = take_word(p);
      ShAssign a;
      if (assigns_allowed && split_assignment(w.get(), &a)) {
        shlex_apply_tilde(a.value.get(), true);
        cmd->assigns.push_back(std::move(a));
      } else {
        if (!cmd->words.empty()) mark_declaration_tildes(w.get());
        cmd->words.push_back(std::move(w));
        assigns_allowed = false;
      }
      continue;
    }
    if (t == SHT_REDIR) {
      if (!parse_redir(p, &cmd->redirs)) return nullptr;
      continue;
    }
    if (t == SHT_LP && cmd->words.size() == 1 && cmd->assigns.empty() && cmd->redirs.empty()) {
      // NAME ( ) command: a function definition.
      if (shparse_readtoken(p) != SHT_RP) {
        shparse_synexpect(p, SHT_RP);
        return nullptr;
      }
      const ShWord &name = *cmd->words[0];
      bool plain =
          name.parts.size() == 1 && name.parts[0].kind == SH_PART_LITERAL && !name.parts[0].quoted;
      if (!plain || !shlex_good_name(name.parts[0].text) ||
          is_special_builtin(name.parts[0].text)) {
        shparse_fail_pos(p, name.pos, "Syntax error: Bad function name");
        return nullptr;
      }
      auto fn = new_command(SH_CMD_FUNCTION, name.pos);
      fn->name = name.parts[0].text;
      p->checkkwd = CHKNL | CHKKWD | CHKALIAS;
      auto body = parse_command(p);
      if (!body) return nullptr;
      fn->body.push_back(std::move(body));
      return fn;
    }
    p->pushback = true;
    break;
  }
  // `. FILE`, or `command . FILE` (whose only difference, that a missing
  // file does not end the script, is the builtin's when it runs).
  size_t dot = 0;
  auto literal_is = [&](size_t i, const char *text) {
    return i < cmd->words.size() && shlex_all_literal(*cmd->words[i]) &&
           shlex_literal_text(*cmd->words[i]) == text;
  };
  if (literal_is(0, "command") && literal_is(1, ".")) dot = 1;
  if (cmd->words.size() >= dot + 2 && (cmd->assigns.empty() || dot == 0) && literal_is(dot, ".") &&
      dot_operands_plain(*cmd, dot + 2)) {
    if (shlex_all_literal(*cmd->words[dot + 1])) {
      if (!include_file(p, cmd.get(), dot + 1, std::string())) return nullptr;
    } else if (cmd->assigns.empty()) {
      std::string beside = dot_beside_script(p->sh, *cmd->words[dot + 1]);
      if (!beside.empty() && !include_file(p, cmd.get(), dot + 1, beside)) return nullptr;
    }
  }
  note_script_dir_vars(p->sh, *cmd);
  if (literal_is(0, "command")) {
    // `command [-p] [--] eval ...`: eval, no special builtin.
    size_t at = 1;
    while (literal_is(at, "-p")) ++at;
    if (literal_is(at, "--")) ++at;
    if (literal_is(at, "eval")) {
      cmd->words.erase(cmd->words.begin(), cmd->words.begin() + static_cast<ptrdiff_t>(at));
      cmd->through_command = true;
    }
  }
  if (!cmd->words.empty() && shlex_all_literal(*cmd->words[0]) &&
      shlex_literal_text(*cmd->words[0]) == "eval") {
    if (!parse_eval(p, cmd.get())) return nullptr;
  }
  return cmd;
}

std::unique_ptr<ShCommand> parse_command(ShParser *p) {
  ShTok t = shparse_readtoken(p);
  if (shparse_failed(p)) return nullptr;
  size_t at = p->tok_start;
  ShPos pos = shparse_pos(p, at);
  std::unique_ptr<ShCommand> cmd;
  ShTok close = SHT_NONE;
  switch (t) {
    case SHT_WORD:
    case SHT_REDIR:
      p->pushback = true;
      return parse_simple(p);
    case SHT_IF: {
      if (!shparse_enter(p, at)) return nullptr;
      cmd = new_command(SH_CMD_IF, pos);
      cmd->cond = shparse_list(p, 0);
      if (shparse_readtoken(p) != SHT_THEN) {
        shparse_synexpect(p, SHT_THEN);
        return nullptr;
      }
      cmd->body = shparse_list(p, 0);
      ShCommand *tail = cmd.get();
      int elifs = 0;
      while (shparse_readtoken(p) == SHT_ELIF) {
        if (!shparse_enter(p, p->tok_start)) return nullptr;
        elifs++;
        auto e = new_command(SH_CMD_IF, shparse_pos(p, p->tok_start));
        e->is_elif = true;
        e->cond = shparse_list(p, 0);
        if (shparse_readtoken(p) != SHT_THEN) {
          shparse_synexpect(p, SHT_THEN);
          return nullptr;
        }
        e->body = shparse_list(p, 0);
        ShCommand *next = e.get();
        tail->else_body.push_back(std::move(e));
        tail = next;
      }
      p->depth -= elifs;
      if (shparse_failed(p)) return nullptr;
      if (p->last == SHT_ELSE) {
        tail->else_body = shparse_list(p, 0);
      } else {
        p->pushback = true;
      }
      close = SHT_FI;
      break;
    }
    case SHT_WHILE:
    case SHT_UNTIL:
      if (!shparse_enter(p, at)) return nullptr;
      cmd = new_command(t == SHT_WHILE ? SH_CMD_WHILE : SH_CMD_UNTIL, pos);
      cmd->cond = shparse_list(p, 0);
      if (shparse_readtoken(p) != SHT_DO) {
        shparse_synexpect(p, SHT_DO);
        return nullptr;
      }
      cmd->body = shparse_list(p, 0);
      close = SHT_DONE;
      break;
    case SHT_FOR:
      if (!shparse_enter(p, at)) return nullptr;
      cmd = new_command(SH_CMD_FOR, pos);
      if (shparse_readtoken(p) != SHT_WORD || p->word_quoted || !p->word_plain ||
          !shlex_good_name(p->word->parts[0].text)) {
        shparse_fail_at(p, p->tok_start, "Syntax error: Bad for loop variable");
        return nullptr;
      }
      cmd->name = p->word->parts[0].text;
      p->checkkwd = CHKNL | CHKKWD | CHKALIAS;
      if (shparse_readtoken(p) == SHT_IN) {
        cmd->has_in = true;
        while (shparse_readtoken(p) == SHT_WORD) cmd->items.push_back(take_word(p));
        if (p->last != SHT_NL && p->last != SHT_SEMI) {
          shparse_synexpect(p, SHT_NONE);
          return nullptr;
        }
      } else if (p->last != SHT_SEMI) {
        p->pushback = true;
      }
      p->checkkwd = CHKNL | CHKKWD | CHKALIAS;
      if (shparse_readtoken(p) != SHT_DO) {
        shparse_synexpect(p, SHT_DO);
        return nullptr;
      }
      cmd->body = shparse_list(p, 0);
      close = SHT_DONE;
      break;
    case SHT_CASE: {
      if (!shparse_enter(p, at)) return nullptr;
      cmd = new_command(SH_CMD_CASE, pos);
      if (shparse_readtoken(p) != SHT_WORD) {
        shparse_synexpect(p, SHT_WORD);
        return nullptr;
      }
      cmd->subject = take_word(p);
      p->checkkwd = CHKNL | CHKKWD | CHKALIAS;
      if (shparse_readtoken(p) != SHT_IN) {
        shparse_synexpect(p, SHT_IN);
        return nullptr;
      }
      p->checkkwd = CHKNL | CHKKWD;
      ShTok c = shparse_readtoken(p);
      while (c != SHT_ESAC && !shparse_failed(p)) {
        ShCaseItem item;
        item.pos = shparse_pos(p, p->tok_start);
        if (p->last == SHT_LP) shparse_readtoken(p);
        for (;;) {
          item.patterns.push_back(take_word(p));
          if (shparse_readtoken(p) != SHT_PIPE) break;
          shparse_readtoken(p);
        }
        if (shparse_failed(p)) return nullptr;
        if (p->last != SHT_RP) {
          shparse_synexpect(p, SHT_RP);
          return nullptr;
        }
        item.body = shparse_list(p, 2);
        cmd->case_items.push_back(std::move(item));
        p->checkkwd = CHKNL | CHKKWD;
        c = shparse_readtoken(p);
        if (c != SHT_ESAC) {
          if (c != SHT_DSEMI) {
            shparse_synexpect(p, SHT_DSEMI);
            return nullptr;
          }
          p->checkkwd = CHKNL | CHKKWD;
          c = shparse_readtoken(p);
        }
      }
      if (shparse_failed(p)) return nullptr;
      p->depth--;
      close = SHT_NONE;
      break;
    }
    case SHT_LP:
      if (!shparse_enter(p, at)) return nullptr;
      cmd = new_command(SH_CMD_SUBSHELL, pos);
      cmd->body = shparse_list(p, 0);
      close = SHT_RP;
      break;
    case SHT_LBRACE:
      if (!shparse_enter(p, at)) return nullptr;
      cmd = new_command(SH_CMD_BRACE, pos);
      cmd->body = shparse_list(p, 0);
      close = SHT_RBRACE;
      break;
    case SHT_EOF:
    case SHT_NL:
    case SHT_SEMI:
    case SHT_AMP:
    case SHT_AND:
    case SHT_OR:
    case SHT_PIPE:
    case SHT_RP:
    case SHT_DSEMI:
    case SHT_NOT:
    case SHT_DO:
    case SHT_DONE:
    case SHT_ELIF:
    case SHT_ELSE:
    case SHT_ESAC:
    case SHT_FI:
    case SHT_IN:
    case SHT_THEN:
    case SHT_RBRACE:
    case SHT_NONE:
      shparse_synexpect(p, SHT_NONE);
      return nullptr;
  }
  if (shparse_failed(p)) return nullptr;
  if (close != SHT_NONE) {
    if (shparse_readtoken(p) != close) {
      shparse_synexpect(p, close);
      return nullptr;
    }
    p->depth--;
  }
  // Redirections of the compound command.
  p->checkkwd = CHKKWD | CHKALIAS;
  while (shparse_readtoken(p) == SHT_REDIR)
    if (!parse_redir(p, &cmd->redirs)) return nullptr;
  if (shparse_failed(p)) return nullptr;
  p->pushback = true;
  return cmd;
}

std::unique_ptr<ShCommand> parse_pipeline(ShParser *p) {
  bool negate = false;
  size_t not_at = 0;
  if (shparse_readtoken(p) == SHT_NOT) {
    negate = true;
    not_at = p->tok_start;
    p->checkkwd = CHKKWD | CHKALIAS;
  } else {
    p->pushback = true;
  }
  auto first = parse_command(p);
  if (!first) return nullptr;
  std::unique_ptr<ShCommand> cmd;
  if (shparse_readtoken(p) == SHT_PIPE) {
    cmd = new_command(SH_CMD_PIPELINE, first->pos);
    cmd->children.push_back(std::move(first));
    do {
      p->checkkwd = CHKNL | CHKKWD | CHKALIAS;
      auto next = parse_command(p);
      if (!next) return nullptr;
      cmd->children.push_back(std::move(next));
    } while (shparse_readtoken(p) == SHT_PIPE);
  } else {
    cmd = std::move(first);
  }
  if (shparse_failed(p)) return nullptr;
  p->pushback = true;
  if (negate) {
    auto n = new_command(SH_CMD_NOT, shparse_pos(p, not_at));
    n->children.push_back(std::move(cmd));
    return n;
  }
  return cmd;
}

std::unique_ptr<ShCommand> parse_andor(ShParser *p) {
  auto cmd = parse_pipeline(p);
  int chain = 0;
  while (cmd) {
    ShTok t = shparse_readtoken(p);
    if (t != SHT_AND && t != SHT_OR) {
      p->pushback = true;
      break;
    }
    // Each link nests the tree one level deeper.
    if (!shparse_enter(p, p->tok_start)) return nullptr;
    chain++;
    p->checkkwd = CHKNL | CHKKWD | CHKALIAS;
    auto rhs = parse_pipeline(p);
    if (!rhs) return nullptr;
    auto n = new_command(t == SHT_AND ? SH_CMD_AND : SH_CMD_OR, cmd->pos);
    n->children.push_back(std::move(cmd));
    n->children.push_back(std::move(rhs));
    cmd = std::move(n);
  }
  p->depth -= chain;
  if (shparse_failed(p)) return nullptr;
  return cmd;
}

}  // namespace

// nlflag bit 1: the top level (a newline ends the list, anything else
// unexpected is an error). Bit 2: the list may be empty (case bodies,
// command substitutions); also set after the first command of a body.
std::vector<std::unique_ptr<ShCommand>> shparse_list(ShParser *p, int nlflag) {
  std::vector<std::unique_ptr<ShCommand>> out;
  int chknl = (nlflag & 1) ? 0 : CHKNL;
  for (;;) {
    p->checkkwd = chknl | CHKKWD | CHKALIAS;
    ShTok t = shparse_readtoken(p);
    if (shparse_failed(p)) return out;
    // Here-documents are read where dash reads them: after a newline the
    // grammar has accepted, so that an error on the line comes first.
    if (t == SHT_NL || t == SHT_EOF) shlex_read_heredocs(p);
    if (t == SHT_NL) return out;
    if (t == SHT_EOF) {
      p->pushback = true;
      return out;
    }
    p->pushback = true;
    if (nlflag == 2 && tok_ends_list(t)) return out;
    nlflag |= 2;
    auto cmd = parse_andor(p);
    if (!cmd) return out;
    t = shparse_readtoken(p);
    if (t == SHT_AMP) {
      auto a = new_command(SH_CMD_ASYNC, cmd->pos);
      a->children.push_back(std::move(cmd));
      cmd = std::move(a);
    }
    out.push_back(std::move(cmd));
    switch (t) {
      case SHT_AMP:
      case SHT_SEMI:
        break;
      case SHT_NL:
        shlex_read_heredocs(p);
        if (nlflag & 1) return out;
        break;
      case SHT_EOF:
        shlex_read_heredocs(p);
        p->pushback = true;
        return out;
      case SHT_AND:
      case SHT_OR:
      case SHT_PIPE:
      case SHT_LP:
      case SHT_RP:
      case SHT_DSEMI:
      case SHT_REDIR:
      case SHT_WORD:
      case SHT_NOT:
      case SHT_CASE:
      case SHT_DO:
      case SHT_DONE:
      case SHT_ELIF:
      case SHT_ELSE:
      case SHT_ESAC:
      case SHT_FI:
      case SHT_FOR:
      case SHT_IF:
      case SHT_IN:
      case SHT_THEN:
      case SHT_UNTIL:
      case SHT_WHILE:
      case SHT_LBRACE:
      case SHT_RBRACE:
      case SHT_NONE:
        if (nlflag & 1) {
          shparse_synexpect(p, SHT_NONE);
          return out;
        }
        p->pushback = true;
        return out;
    }
  }
}

namespace {

// ---- Files ----------------------------------------------------------------------

std::unique_ptr<std::vector<uint32_t>> line_table(const std::string &text) {
  auto ls = std::make_unique<std::vector<uint32_t>>();
  ls->push_back(0);
  for (size_t k = 0; k < text.size(); k++)
    if (text[k] == '\n') ls->push_back(static_cast<uint32_t>(k + 1));
  return ls;
}

int32_t add_file(ShParseFiles *sh, const std::string &path, const std::string &real,
                 std::string text) {
  int32_t index = static_cast<int32_t>(sh->program->files.size());
  sh->program->files.push_back(path);
  sh->line_starts.push_back(line_table(text));
  sh->texts.push_back(std::make_unique<std::string>(std::move(text)));
  sh->real_paths.push_back(real);
  return index;
}

void parse_file(ShParser *p, std::vector<std::unique_ptr<ShCommand>> *out) {
  for (;;) {
    p->pushback = false;
    p->checkkwd = 0;
    auto list = shparse_list(p, 1);
    // dash reads whole lines: what it has read ends at a line's end.
    size_t end = p->i;
    while (end > 0 && end < p->n && p->s[end - 1] != '\n') ++end;
    for (auto &c : list) {
      c->read_end = static_cast<int32_t>(end);
      out->push_back(std::move(c));
    }
    if (shparse_failed(p) || p->last == SHT_EOF) return;
  }
}

// A file `.` can read: anything but a directory (/dev/null included).
bool readable_file(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string real_path(const std::string &path) {
  char *r = ::realpath(path.c_str(), nullptr);
  if (!r) return path;
  std::string s(r);
  std::free(r);
  return s;
}

// A file name as a message shows it: a newline in it would break the
// diagnostic's one line.
std::string shown_name(const std::string &name) {
  std::string out;
  for (char ch : name) {
    if (ch == '\n')
      out += "\\n";
    else if (ch == '\r')
      out += "\\r";
    else
      out += ch;
  }
  return out;
}

// `. FILE` with a literal FILE, or a FILE `beside` the script (its path
// from the script's directory): the file's commands in a brace group in
// place of the command.
bool include_file(ShParser *p, ShCommand *cmd, size_t file_word, const std::string &beside) {
  ShParseFiles *sh = p->sh;
  const ShWord &arg = *cmd->words[file_word];
  std::string name = beside.empty() ? shlex_literal_text(arg) : arg.source;
  std::string found;
  if (!beside.empty()) {
    std::string path = (sh->script_dir.empty() ? std::string("./") : sh->script_dir) + beside;
    if (readable_file(path)) found = path;
  } else if (!name.empty() && name[0] == '/') {
    if (readable_file(name)) found = name;
  } else if (!name.empty()) {
    std::string rel = name;
    while (rel.compare(0, 2, "./") == 0) rel.erase(0, 2);
    std::string in_dir = sh->script_dir + rel;
    if (readable_file(in_dir))
      found = in_dir;
    else if (readable_file(name))
      found = name;
  }
  if (found.empty()) {
    // Often guarded (`[ -r f ] && . f`): not an error here. The command
    // stays as it is, marked, for dash's error if it runs.
    cmd->dot_not_found = true;
    return true;
  }
  std::string real = real_path(found);
  int32_t index = -1;
  for (size_t k = 0; k < sh->real_paths.size(); k++)
    if (sh->real_paths[k] == real) index = static_cast<int32_t>(k);
  if (index >= 0 &&
      std::find(sh->including.begin(), sh->including.end(), index) != sh->including.end()) {
    shparse_fail_pos(p, arg.pos,
                     ".: " + shown_name(name) + " includes itself: recursive `.` is not supported",
                     false);
    return false;
  }
  if (index < 0) {
    bool too_large = false;
    char *text = util_read_file(found.c_str(), &too_large);
    if (!text) {
      shparse_fail_pos(
          p, arg.pos,
          ".: cannot open " + shown_name(name) + (too_large ? ": file is too large" : ""), false);
      return false;
    }
    std::string t(text);
    util_free(text);
    index = add_file(sh, found, real, std::move(t));
  }
  const std::string &text = *sh->texts[static_cast<size_t>(index)];
  sh->included_bytes += text.size();
  if (sh->included_bytes > SH_MAX_INCLUDED) {
    shparse_fail_pos(p, arg.pos, ".: too much text included (more than 64 MiB in all)", false);
    return false;
  }
  if (!shparse_enter(p, p->tok_start)) return false;
  ShParser sub;
  sub.sh = sh;
  sub.file = index;
  sub.lines = sh->line_starts[static_cast<size_t>(index)].get();
  sub.s = text.c_str();
  sub.n = text.size();
  sub.depth = p->depth;
  sh->including.push_back(index);
  std::vector<std::unique_ptr<ShCommand>> body;
  parse_file(&sub, &body);
  sh->including.pop_back();
  p->depth--;
  if (shparse_failed(p)) return false;
  cmd->kind = SH_CMD_BRACE;
  cmd->included = true;
  cmd->included_file = index;
  cmd->dot_words = std::move(cmd->words);
  cmd->words.clear();
  cmd->body = std::move(body);
  return true;
}

// `eval WORDS`: the text the words make (joined by spaces, as eval joins
// its operands), parsed now with a hole for each expansion in them, in an
// SH_CMD_EVAL. The text is a file of its own, so that its lines count from
// 1 in messages as dash's do.
bool parse_eval(ShParser *p, ShCommand *cmd) {
  ShParseFiles *sh = p->sh;
  std::string text;
  std::vector<ShHole> holes;
  for (size_t i = 1; i < cmd->words.size(); ++i) {
    const ShWord &w = *cmd->words[i];
    if (i > 1) text += ' ';
    for (size_t j = 0; j < w.parts.size(); ++j) {
      const ShPart &part = w.parts[j];
      if (part.kind == SH_PART_LITERAL) {
        if (!part.quoted && !part.in_dquote &&
            part.text.find_first_of("*?[") != std::string::npos) {
          shparse_fail_pos(p, w.pos, "eval with a pattern among its words is not supported", false);
          return false;
        }
        if (sh_text_has_marker(part.text)) {
          // An eval inside an eval's text, with that text's holes in it:
          // shown at the words that compute them (the text has markers).
          shparse_fail_pos(p, p->in_eval_text ? p->eval_at : w.pos,
                           "eval of an eval text's computed parts is not supported", false);
          return false;
        }
        text += part.text;
        continue;
      }
      ShHole h;
      h.source = part.in_dquote || part.kind == SH_PART_TILDE ? SH_HOLE_FROM_STRING
                 : w.parts.size() == 1                        ? SH_HOLE_FROM_FIELDS
                                                              : SH_HOLE_FROM_PART;
      text += sh_hole_marker(holes.size());
      holes.push_back(h);
    }
  }
  const ShPos at = cmd->words.size() > 1 ? cmd->words[1]->pos : cmd->pos;
  if (sh_marker_before_redirection(text)) {
    shparse_fail_pos(p, at, "eval with a computed word before a redirection is not supported",
                     false);
    return false;
  }
  std::string name = sh->program->files[static_cast<size_t>(p->file)] + " (eval text)";
  int32_t index = add_file(sh, name, std::string(), std::move(text));
  if (!shparse_enter(p, p->tok_start)) return false;
  ShParser sub;
  sub.sh = sh;
  sub.file = index;
  sub.lines = sh->line_starts[static_cast<size_t>(index)].get();
  sub.s = sh->texts[static_cast<size_t>(index)]->c_str();
  sub.n = sh->texts[static_cast<size_t>(index)]->size();
  sub.depth = p->depth;
  sub.in_eval_text = true;
  sub.eval_at = p->in_eval_text ? p->eval_at : at;
  ShList body;
  parse_file(&sub, &body);
  p->depth--;
  if (shparse_failed(p)) return false;
  std::string why;
  if (!sh_fill_holes(&body, &holes, &why)) {
    shparse_fail_pos(p, at, "eval text with " + why + " is not supported", false);
    return false;
  }
  cmd->kind = SH_CMD_EVAL;
  cmd->words.erase(cmd->words.begin());
  cmd->body = std::move(body);
  cmd->holes = std::move(holes);
  return true;
}

}  // namespace

bool sh_parse(const char *path, const char *text, ShProgram *program, ShError *error) {
  *program = ShProgram();
  *error = ShError();
  ShParseFiles sh;
  sh.program = program;
  sh.error = error;
  std::string p(path ? path : "");
  size_t slash = p.rfind('/');
  sh.script_dir = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
  add_file(&sh, p, real_path(p), std::string(text ? text : ""));
  sh.including.push_back(0);

  ShParser parser;
  parser.sh = &sh;
  parser.file = 0;
  parser.lines = sh.line_starts[0].get();
  parser.s = sh.texts[0]->c_str();
  parser.n = sh.texts[0]->size();
  parse_file(&parser, &program->commands);

  for (auto &t : sh.texts) program->sources.push_back(*t);
  if (sh.failed) {
    program->commands.clear();
    return false;
  }
  return true;
}
