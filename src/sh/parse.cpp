// Parser of the POSIX shell command language: script text to ShProgram.
//
// The grammar functions follow the order in which dash reads tokens, so that
// a script is rejected exactly where dash rejects it and with dash's words:
// a one-token push-back, and `checkkwd` flags that say where reserved words
// are recognised (CHKKWD), where newlines are skipped (CHKNL) and where a
// here-document delimiter is read (CHKEOFMARK). Words are lexed into parts
// by one routine with a mode per context (plain word, double quotes, the
// word of a ${...} operator, arithmetic, here-document body).
//
// Errors: the first one is recorded in ShError and `failed` is set; every
// routine returns early once it is set. Nothing is thrown.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sh_ast.h"
#include "parse_internal.h"
#include "util.h"

namespace {

enum Tok : int32_t {
  T_EOF,
  T_NL,
  T_SEMI,
  T_AMP,
  T_AND,
  T_OR,
  T_PIPE,
  T_LP,
  T_RP,
  T_DSEMI,
  T_REDIR,
  T_WORD,
  // Reserved words, in keyword table order.
  T_NOT,
  T_CASE,
  T_DO,
  T_DONE,
  T_ELIF,
  T_ELSE,
  T_ESAC,
  T_FI,
  T_FOR,
  T_IF,
  T_IN,
  T_THEN,
  T_UNTIL,
  T_WHILE,
  T_LBRACE,
  T_RBRACE,
  T_NONE,  // "no particular token expected"
};

const char *tok_name(Tok t) {
  switch (t) {
    case T_EOF:
      return "end of file";
    case T_NL:
      return "newline";
    case T_SEMI:
      return "\";\"";
    case T_AMP:
      return "\"&\"";
    case T_AND:
      return "\"&&\"";
    case T_OR:
      return "\"||\"";
    case T_PIPE:
      return "\"|\"";
    case T_LP:
      return "\"(\"";
    case T_RP:
      return "\")\"";
    case T_DSEMI:
      return "\";;\"";
    case T_REDIR:
      return "redirection";
    case T_WORD:
      return "word";
    case T_NOT:
      return "\"!\"";
    case T_CASE:
      return "\"case\"";
    case T_DO:
      return "\"do\"";
    case T_DONE:
      return "\"done\"";
    case T_ELIF:
      return "\"elif\"";
    case T_ELSE:
      return "\"else\"";
    case T_ESAC:
      return "\"esac\"";
    case T_FI:
      return "\"fi\"";
    case T_FOR:
      return "\"for\"";
    case T_IF:
      return "\"if\"";
    case T_IN:
      return "\"in\"";
    case T_THEN:
      return "\"then\"";
    case T_UNTIL:
      return "\"until\"";
    case T_WHILE:
      return "\"while\"";
    case T_LBRACE:
      return "\"{\"";
    case T_RBRACE:
      return "\"}\"";
    case T_NONE:
      return "";
  }
  return "";
}

// Tokens that end a list (a body stops in front of them).
bool tok_ends_list(Tok t) {
  switch (t) {
    case T_EOF:
    case T_RP:
    case T_DSEMI:
    case T_DO:
    case T_DONE:
    case T_ELIF:
    case T_ELSE:
    case T_ESAC:
    case T_FI:
    case T_THEN:
    case T_RBRACE:
      return true;
    case T_NL:
    case T_SEMI:
    case T_AMP:
    case T_AND:
    case T_OR:
    case T_PIPE:
    case T_LP:
    case T_REDIR:
    case T_WORD:
    case T_NOT:
    case T_CASE:
    case T_FOR:
    case T_IF:
    case T_IN:
    case T_UNTIL:
    case T_WHILE:
    case T_LBRACE:
    case T_NONE:
      return false;
  }
  return false;
}

Tok keyword(const std::string &s) {
  static const struct {
    std::string_view text;
    Tok tok;
  } table[] = {
      {"!", T_NOT},       {"case", T_CASE},   {"do", T_DO},     {"done", T_DONE},
      {"elif", T_ELIF},   {"else", T_ELSE},   {"esac", T_ESAC}, {"fi", T_FI},
      {"for", T_FOR},     {"if", T_IF},       {"in", T_IN},     {"then", T_THEN},
      {"until", T_UNTIL}, {"while", T_WHILE}, {"{", T_LBRACE},  {"}", T_RBRACE},
  };
  if (s.size() > 5) return T_NONE;
  for (const auto &k : table)
    if (k.text == s) return k.tok;
  return T_NONE;
}

constexpr int CHKALIAS = 1;
constexpr int CHKKWD = 2;
constexpr int CHKNL = 4;
constexpr int CHKEOFMARK = 8;

// Everything `.` inclusion read, at most, in bytes: a file included twice
// by each of many files would otherwise grow without bound.
constexpr size_t SH_MAX_INCLUDED = size_t{64} << 20;

// Lexing contexts of a word's characters.
enum LexMode : int32_t {
  LEX_WORD,      // a command word: ends at a blank or an operator
  LEX_EOFMARK,   // a here-document delimiter: no expansions
  LEX_DQ,        // inside "...": ends at the closing quote
  LEX_PARAM,     // the word of ${x-word} unquoted, or a pattern: ends at }
  LEX_PARAM_DQ,  // the word of "${x-word}": double-quote rules, ends at }
  LEX_ARITH,     // inside $((...)): ends at the matching ))
  LEX_HEREDOC,   // one line of an unquoted here-document body
};

struct HereDoc {
  ShWord *body;  // owned by its ShRedir
  std::string delim;
  bool quoted;
  bool strip_tabs;
};

// Files and texts shared by the parser of the script and those of the
// files it includes with `.`.
struct Shared {
  ShProgram *program;
  ShError *error;
  bool failed = false;
  std::vector<std::unique_ptr<std::string>> texts;                  // per file index
  std::vector<std::unique_ptr<std::vector<uint32_t>>> line_starts;  // per file index
  std::vector<std::string> real_paths;                              // per file index
  std::vector<int32_t> including;  // files being parsed, outermost first
  std::string script_dir;
  size_t included_bytes = 0;
};

struct Parser {
  Shared *sh;
  int32_t file = 0;
  const std::vector<uint32_t> *lines = nullptr;
  size_t line_hint = 0;  // index in `lines` of the last position computed
  // The text being read: a file, or a backquote substitution's body whose
  // bytes map to file offsets through `map` (one entry per byte and one for
  // the end).
  const char *s = "";
  size_t n = 0;
  size_t i = 0;
  const std::vector<uint32_t> *map = nullptr;

  // Token state.
  int checkkwd = 0;
  bool pushback = false;
  Tok last = T_EOF;
  size_t tok_start = 0;
  std::unique_ptr<ShWord> word;  // of the last word token (kept for keywords)
  bool word_quoted = false;
  bool word_plain = false;  // the word is one unquoted literal
  const char *word_text_base = nullptr;
  size_t word_start = 0;
  ShRedirKind redir_kind = SH_REDIR_IN;
  int32_t redir_fd = -1;
  bool redir_strip = false;

  std::vector<HereDoc> heredocs;  // waiting for the next newline
  bool in_heredoc = false;        // lexing a here-document's body
  bool eofmark = false;           // lexing a here-document's delimiter: no expansions
  int depth = 0;
};

bool failed(const Parser *p) { return p->sh->failed; }

uint32_t file_offset(const Parser *p, size_t idx) {
  if (p->map) return (*p->map)[std::min(idx, p->map->size() - 1)];
  return static_cast<uint32_t>(idx);
}

ShPos pos_at(Parser *p, size_t idx) {
  uint32_t off = file_offset(p, idx);
  const std::vector<uint32_t> &ls = *p->lines;
  // Positions are asked for mostly in increasing order: try the line of the
  // last answer and the next one before searching.
  size_t line = p->line_hint;
  if (line >= ls.size() || ls[line] > off) line = 0;
  if (line + 1 < ls.size() && ls[line + 1] <= off) {
    line++;
    if (line + 1 < ls.size() && ls[line + 1] <= off)
      line = static_cast<size_t>(std::upper_bound(ls.begin(), ls.end(), off) - ls.begin()) - 1;
  }
  p->line_hint = line;
  ShPos pos;
  pos.file = p->file;
  pos.line = static_cast<int32_t>(line + 1);
  pos.column = static_cast<int32_t>(off - ls[line]) + 1;
  return pos;
}

// Errors point at the offending token, unless reading it took the lexer to
// a later line (a quoted newline, a line continuation): dash counts lines
// as it reads, so its message names that line, and so does ours.
void fail_pos(Parser *p, ShPos pos, const std::string &message, bool dash_line = true) {
  if (p->sh->failed) return;
  ShPos here = pos_at(p, p->i);
  if (dash_line && here.file == pos.file && here.line > pos.line) pos = here;
  p->sh->failed = true;
  p->sh->error->pos = pos;
  p->sh->error->message = message;
}

void fail_at(Parser *p, size_t idx, const std::string &message) {
  if (!p->sh->failed) fail_pos(p, pos_at(p, idx), message);
}

bool enter(Parser *p, size_t idx) {
  if (++p->depth <= SH_MAX_DEPTH) return true;
  fail_at(p, idx, "nesting is too deep (more than " + std::to_string(SH_MAX_DEPTH) + " levels)");
  return false;
}

// ---- Characters ---------------------------------------------------------------

// The next character, after removing line continuations (backslash-newline
// is removed everywhere but inside single quotes and quoted here-documents,
// which read with peek_raw). -1 at the end.
int peek(Parser *p) {
  while (p->s[p->i] == '\\' && p->s[p->i + 1] == '\n') p->i += 2;
  return p->i < p->n ? static_cast<unsigned char>(p->s[p->i]) : -1;
}

int peek_raw(const Parser *p) { return p->i < p->n ? static_cast<unsigned char>(p->s[p->i]) : -1; }

bool is_name_start(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(int c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_special_param(int c) {
  return c == '@' || c == '*' || c == '#' || c == '?' || c == '-' || c == '$' || c == '!';
}
bool is_meta(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' ||
         c == ')' || c == '<' || c == '>';
}

bool good_name(const std::string &s) {
  if (s.empty() || !is_name_start(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!is_name_char(static_cast<unsigned char>(c))) return false;
  return true;
}

ShParamKind special_kind(int c) {
  switch (c) {
    case '@':
      return SH_PARAM_AT;
    case '*':
      return SH_PARAM_STAR;
    case '#':
      return SH_PARAM_COUNT;
    case '?':
      return SH_PARAM_STATUS;
    case '-':
      return SH_PARAM_FLAGS;
    case '$':
      return SH_PARAM_PID;
    case '!':
      return SH_PARAM_BG_PID;
    default:
      return SH_PARAM_ZERO;
  }
}

// ---- Words ----------------------------------------------------------------------

void add_lit(Parser *p, std::vector<ShPart> *parts, size_t at, const char *text, size_t len,
             bool quoted, bool in_dq) {
  if (!parts->empty()) {
    ShPart &b = parts->back();
    if (b.kind == SH_PART_LITERAL && b.quoted == quoted && b.in_dquote == in_dq) {
      b.text.append(text, len);
      return;
    }
  }
  ShPart part;
  part.kind = SH_PART_LITERAL;
  part.pos = pos_at(p, at);
  part.text.assign(text, len);
  part.quoted = quoted;
  part.in_dquote = in_dq;
  parts->push_back(std::move(part));
}

void add_char(Parser *p, std::vector<ShPart> *parts, size_t at, char c, bool quoted, bool in_dq) {
  add_lit(p, parts, at, &c, 1, quoted, in_dq);
}

bool lex_parts(Parser *p, LexMode mode, bool in_dq, std::vector<ShPart> *parts, bool *quoted);
std::vector<std::unique_ptr<ShCommand>> parse_list(Parser *p, int nlflag);
Tok readtoken(Parser *p);
void synexpect(Parser *p, Tok expected);

// Tilde prefixes: at the start of a word, and in an assignment's value also
// after each unquoted `:`. The prefix runs to the first `/` (or `:` in an
// assignment) and must be unquoted literal text throughout.
void apply_tilde(ShWord *w, bool assign) {
  if (w->parts.empty()) return;
  if (!assign && (w->parts[0].kind != SH_PART_LITERAL || w->parts[0].quoted ||
                  w->parts[0].text.empty() || w->parts[0].text[0] != '~'))
    return;  // the common case: nothing to do
  std::vector<ShPart> out;
  size_t count = w->parts.size();
  for (size_t k = 0; k < count; k++) {
    ShPart &part = w->parts[k];
    if (part.kind != SH_PART_LITERAL || part.quoted || (!assign && k != 0)) {
      out.push_back(std::move(part));
      continue;
    }
    const std::string t = part.text;
    bool last = k + 1 == count;
    size_t seg = 0;
    bool split = false;
    auto flush = [&](size_t from, size_t to) {
      if (to <= from) return;
      ShPart lit;
      lit.kind = SH_PART_LITERAL;
      lit.pos = part.pos;
      lit.pos.column += static_cast<int32_t>(from);
      lit.text = t.substr(from, to - from);
      out.push_back(std::move(lit));
    };
    for (size_t j = 0; j < t.size(); j++) {
      bool start = (j == 0 && k == 0) || (assign && j > 0 && t[j - 1] == ':');
      if (start && t[j] == '~') {
        size_t end = j + 1;
        while (end < t.size() && t[end] != '/' && !(assign && t[end] == ':')) end++;
        if (end < t.size() || last) {
          flush(seg, j);
          ShPart tilde;
          tilde.kind = SH_PART_TILDE;
          tilde.pos = part.pos;
          tilde.pos.column += static_cast<int32_t>(j);
          tilde.user = t.substr(j + 1, end - j - 1);
          out.push_back(std::move(tilde));
          seg = end;
          split = true;
          j = end == 0 ? 0 : end - 1;  // the loop's j++ lands on the terminator
          if (end >= t.size()) break;
          continue;
        }
      }
      if (!assign) break;
    }
    if (!split) {
      out.push_back(std::move(part));
      continue;
    }
    flush(seg, t.size());
  }
  w->parts = std::move(out);
}

// Runs a nested parse of commands (for $(...) and backquotes) with the
// token state of the enclosing word saved around it.
struct TokenState {
  int checkkwd;
  bool pushback;
  Tok last;
  size_t tok_start;
  std::unique_ptr<ShWord> word;
  bool word_quoted, word_plain;
  const char *word_text_base;
  size_t word_start;
  ShRedirKind redir_kind;
  int32_t redir_fd;
  bool redir_strip;
  std::vector<HereDoc> heredocs;
  bool in_heredoc;
};

TokenState save_tokens(Parser *p) {
  TokenState t{p->checkkwd,
               p->pushback,
               p->last,
               p->tok_start,
               std::move(p->word),
               p->word_quoted,
               p->word_plain,
               p->word_text_base,
               p->word_start,
               p->redir_kind,
               p->redir_fd,
               p->redir_strip,
               std::move(p->heredocs),
               p->in_heredoc};
  p->in_heredoc = false;
  p->checkkwd = 0;
  p->pushback = false;
  p->heredocs.clear();
  return t;
}

void restore_tokens(Parser *p, TokenState *t) {
  std::vector<HereDoc> inner = std::move(p->heredocs);
  p->checkkwd = t->checkkwd;
  p->pushback = t->pushback;
  p->last = t->last;
  p->tok_start = t->tok_start;
  p->word = std::move(t->word);
  p->word_quoted = t->word_quoted;
  p->word_plain = t->word_plain;
  p->word_text_base = t->word_text_base;
  p->word_start = t->word_start;
  p->redir_kind = t->redir_kind;
  p->redir_fd = t->redir_fd;
  p->redir_strip = t->redir_strip;
  p->heredocs = std::move(t->heredocs);
  p->in_heredoc = t->in_heredoc;
  // Here-documents opened inside whose bodies did not follow inside are
  // empty: dash reads the next lines as commands again.
  // (After an error the commands that own them may be gone.)
  if (!failed(p))
    for (HereDoc &h : inner) add_lit(p, &h.body->parts, p->i, "", 0, true, true);
}

// $(...): the commands up to the matching `)`.
bool lex_command_subst(Parser *p, ShPart *part) {
  TokenState saved = save_tokens(p);
  part->body = parse_list(p, 2);
  if (!failed(p) && readtoken(p) != T_RP) synexpect(p, T_RP);
  restore_tokens(p, &saved);
  return !failed(p);
}

// `...`: the text up to the closing backquote with \$ \` \\ (and \" inside
// double quotes) unescaped, parsed as commands on its own. What follows a
// complete list inside is ignored, as dash ignores it.
bool lex_backquote(Parser *p, ShPart *part, bool in_dq) {
  std::string body;
  auto map = std::make_unique<std::vector<uint32_t>>();
  for (;;) {
    int c = peek(p);
    if (c < 0) {
      fail_at(p, p->n, "Syntax error: EOF in backquote substitution");
      return false;
    }
    if (c == '`') {
      p->i++;
      break;
    }
    if (c == '\\') {
      int c2 = p->i + 1 < p->n ? static_cast<unsigned char>(p->s[p->i + 1]) : -1;
      if (c2 == '$' || c2 == '`' || c2 == '\\' || (in_dq && c2 == '"')) {
        p->i++;
        c = c2;
      }
    }
    map->push_back(file_offset(p, p->i));
    body.push_back(static_cast<char>(c));
    p->i++;
  }
  map->push_back(file_offset(p, p->i));

  const char *save_s = p->s;
  size_t save_n = p->n, save_i = p->i;
  const std::vector<uint32_t> *save_map = p->map;
  p->s = body.c_str();
  p->n = body.size();
  p->i = 0;
  p->map = map.get();
  TokenState saved = save_tokens(p);
  part->body = parse_list(p, 2);
  restore_tokens(p, &saved);
  p->s = save_s;
  p->n = save_n;
  p->i = save_i;
  p->map = save_map;
  return !failed(p);
}

bool all_literal(const ShWord &w) {
  for (const ShPart &part : w.parts)
    if (part.kind != SH_PART_LITERAL) return false;
  return true;
}

std::string literal_text(const ShWord &w) {
  std::string s;
  for (const ShPart &part : w.parts) s += part.text;
  return s;
}

// After `${`: the parameter, its operator and the operator's word.
bool lex_braced(Parser *p, ShPart *part, bool in_dq) {
  int c = peek(p);
  bool have_param = false;
  bool bad = false;
  if (c == '#') {
    p->i++;
    int c2 = peek(p);
    if (c2 == '}') {
      p->i++;
      part->param = SH_PARAM_COUNT;
      return true;
    }
    if (is_name_start(c2) || is_digit(c2)) {
      part->op = SH_PARAM_LENGTH;
      c = c2;  // read the parameter below
    } else {
      if (is_special_param(c2)) {
        size_t save = p->i;
        p->i++;
        if (peek(p) == '}') {
          p->i++;
          part->op = SH_PARAM_LENGTH;
          part->param = special_kind(c2);
          return true;
        }
        p->i = save;
      }
      // `$#` followed by an operator (or by a character dash takes as one).
      part->param = SH_PARAM_COUNT;
      have_param = true;
    }
  }
  if (!have_param) {
    c = peek(p);
    if (is_name_start(c)) {
      std::string name;
      while (is_name_char(c)) {
        name.push_back(static_cast<char>(c));
        p->i++;
        c = peek(p);
      }
      part->param = SH_PARAM_VAR;
      part->name = std::move(name);
    } else if (is_digit(c)) {
      uint64_t v = 0;
      while (is_digit(c)) {
        v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(c - '0'), 1u << 30);
        p->i++;
        c = peek(p);
      }
      if (v == 0) {
        part->param = SH_PARAM_ZERO;
      } else {
        part->param = SH_PARAM_POSITIONAL;
        part->number = static_cast<int32_t>(v);
      }
    } else if (is_special_param(c)) {
      p->i++;
      part->param = special_kind(c);
    } else {
      // No parameter: dash takes the character as the operator, but a `}`
      // still closes the expansion.
      if (c >= 0 && c != '}') p->i++;
      bad = true;
    }
    if (part->op == SH_PARAM_LENGTH && !bad) {
      c = peek(p);
      if (c == '}') {
        p->i++;
        return true;
      }
      bad = true;
    }
  }
  bool trim = false;
  if (!bad) {
    c = peek(p);
    switch (c) {
      case '}':
        p->i++;
        return true;
      case ':':
        p->i++;
        c = peek(p);
        if (c == '-' || c == '=' || c == '?' || c == '+') {
          part->colon = true;
        } else if (c == '}') {
          // dash reads `${x:}` as $x whose word runs to the next `}`, and
          // then expands that word as text following $x.
          p->i++;
          break;
        } else {
          if (c >= 0) p->i++;  // taken as the operator
          bad = true;
          break;
        }
        [[fallthrough]];
      case '-':
      case '=':
      case '?':
      case '+':
        p->i++;
        part->op = c == '-'   ? SH_PARAM_DEFAULT
                   : c == '=' ? SH_PARAM_ASSIGN
                   : c == '?' ? SH_PARAM_ERROR
                              : SH_PARAM_ALTERNATIVE;
        break;
      case '%':
      case '#':
        p->i++;
        trim = true;
        if (peek(p) == c) {
          p->i++;
          part->op = c == '%' ? SH_PARAM_TRIM_LARGE_SUFFIX : SH_PARAM_TRIM_LARGE_PREFIX;
        } else {
          part->op = c == '%' ? SH_PARAM_TRIM_SMALL_SUFFIX : SH_PARAM_TRIM_SMALL_PREFIX;
        }
        break;
      default:
        // dash takes the unknown character as the operator and reads the
        // word after it.
        if (c >= 0) p->i++;
        bad = true;
        break;
    }
  }
  if (bad) part->op = SH_PARAM_BAD;
  // The operator's word: patterns read as unquoted text even inside double
  // quotes; the other words keep the double quotes' rules.
  bool arg_dq = in_dq && !trim;
  auto arg = std::make_unique<ShWord>();
  size_t start = p->i;
  peek(p);
  arg->pos = pos_at(p, p->i);
  bool q = false;
  if (!lex_parts(p, arg_dq ? LEX_PARAM_DQ : LEX_PARAM, arg_dq, &arg->parts, &q)) return false;
  arg->source.assign(p->s + start, p->i - 1 - start);
  if (!arg_dq) apply_tilde(arg.get(), false);  // patterns too, even inside quotes
  part->arg = std::move(arg);
  return true;
}

// After `$`: one expansion, or a literal `$`.
bool lex_dollar(Parser *p, std::vector<ShPart> *parts, bool in_dq, size_t dollar_at) {
  int c = peek(p);
  ShPart part;
  part.pos = pos_at(p, dollar_at);
  part.in_dquote = in_dq;
  if (c == '{') {
    p->i++;
    if (!enter(p, dollar_at)) return false;
    part.kind = SH_PART_PARAM;
    if (!lex_braced(p, &part, in_dq)) return false;
    p->depth--;
    if (part.op == SH_PARAM_PLAIN && part.arg) {
      std::unique_ptr<ShWord> text = std::move(part.arg);
      parts->push_back(std::move(part));
      for (ShPart &t : text->parts) parts->push_back(std::move(t));
      return true;
    }
  } else if (c == '(') {
    p->i++;
    if (!enter(p, dollar_at)) return false;
    if (peek(p) == '(') {
      p->i++;
      part.kind = SH_PART_ARITH;
      auto text = std::make_unique<ShWord>();
      size_t start = p->i;
      text->pos = pos_at(p, start);
      bool q = false;
      if (!lex_parts(p, LEX_ARITH, in_dq, &text->parts, &q)) return false;
      text->source.assign(p->s + start, p->i >= start + 2 ? p->i - 2 - start : 0);
      if (all_literal(*text)) sh_arith_parse(literal_text(*text), &part.arith);
      part.arith_text = std::move(text);
    } else {
      part.kind = SH_PART_COMMAND;
      if (!lex_command_subst(p, &part)) return false;
    }
    p->depth--;
  } else if (is_name_start(c)) {
    part.kind = SH_PART_PARAM;
    part.param = SH_PARAM_VAR;
    while (is_name_char(c)) {
      part.name.push_back(static_cast<char>(c));
      p->i++;
      c = peek(p);
    }
  } else if (is_digit(c)) {
    p->i++;
    part.kind = SH_PART_PARAM;
    if (c == '0') {
      part.param = SH_PARAM_ZERO;
    } else {
      part.param = SH_PARAM_POSITIONAL;
      part.number = c - '0';
    }
  } else if (is_special_param(c)) {
    p->i++;
    part.kind = SH_PART_PARAM;
    part.param = special_kind(c);
  } else {
    add_char(p, parts, dollar_at, '$', in_dq, in_dq);
    return true;
  }
  parts->push_back(std::move(part));
  return true;
}

// Lexes characters in `mode` into `parts` until the mode's end (which is
// consumed).
bool lex_parts(Parser *p, LexMode mode, bool in_dq, std::vector<ShPart> *parts, bool *quoted) {
  int parens = 0;  // LEX_ARITH: unmatched `(` inside
  bool lit_quoted = in_dq || mode == LEX_HEREDOC;
  // Expansions inside arithmetic are not split: they count as quoted.
  bool exp_dq = in_dq || mode == LEX_ARITH;
  for (;;) {
    int c = peek(p);
    size_t at = p->i;
    // End of the context.
    switch (mode) {
      case LEX_WORD:
      case LEX_EOFMARK:
        if (c < 0 || is_meta(c)) return true;
        break;
      case LEX_DQ:
        if (c < 0) {
          // In a here-document this quote is inside a ${...} word, and dash
          // names the ${ instead.
          fail_at(p, p->n,
                  p->in_heredoc ? "Syntax error: Missing '}'"
                                : "Syntax error: Unterminated quoted string");
          return false;
        }
        if (c == '"') {
          p->i++;
          return true;
        }
        break;
      case LEX_PARAM:
      case LEX_PARAM_DQ:
        if (c < 0) {
          // dash names the innermost quoting; a here-document is none.
          bool dq = mode == LEX_PARAM_DQ && !p->in_heredoc;
          fail_at(p, p->n,
                  dq ? "Syntax error: Unterminated quoted string" : "Syntax error: Missing '}'");
          return false;
        }
        if (c == '}') {
          p->i++;
          return true;
        }
        break;
      case LEX_ARITH:
        if (c < 0) {
          fail_at(p, p->n, "Syntax error: Missing '))'");
          return false;
        }
        if (c == '(') {
          parens++;
        } else if (c == ')') {
          if (parens > 0) {
            parens--;
          } else {
            p->i++;
            if (peek(p) == ')') {
              p->i++;
              return true;
            }
            // An unbalanced `)`: part of the text (dash does not guess).
            add_char(p, parts, at, ')', false, in_dq);
            continue;
          }
        }
        break;
      case LEX_HEREDOC:
        if (c < 0) return true;
        if (c == '\n') {
          p->i++;
          add_char(p, parts, at, '\n', true, true);
          return true;
        }
        break;
    }
    switch (c) {
      case '\\': {
        p->i++;
        int c2 = peek_raw(p);
        if (mode == LEX_WORD || mode == LEX_EOFMARK || mode == LEX_PARAM) {
          *quoted = true;
          if (c2 < 0) {
            add_char(p, parts, at, '\\', true, in_dq);
          } else {
            p->i++;
            add_char(p, parts, at, static_cast<char>(c2), true, in_dq);
          }
          break;
        }
        bool escapes = c2 == '$' || c2 == '`' || c2 == '\\' || (c2 == '"' && mode != LEX_HEREDOC) ||
                       (c2 == '}' && mode == LEX_PARAM_DQ);
        if (escapes) {
          p->i++;
          add_char(p, parts, at, static_cast<char>(c2), true, in_dq);
        } else {
          add_char(p, parts, at, '\\', lit_quoted, in_dq);
        }
        break;
      }
      case '\'':
        if (mode == LEX_WORD || mode == LEX_EOFMARK || mode == LEX_PARAM) {
          *quoted = true;
          p->i++;
          size_t start = p->i;
          while (p->i < p->n && p->s[p->i] != '\'') p->i++;
          if (p->i >= p->n) {
            fail_at(p, p->n, "Syntax error: Unterminated quoted string");
            return false;
          }
          add_lit(p, parts, at, p->s + start, p->i - start, true, in_dq);
          p->i++;
          break;
        }
        add_char(p, parts, at, '\'', lit_quoted, in_dq);
        p->i++;
        break;
      case '"':
        if (mode == LEX_WORD || mode == LEX_EOFMARK || mode == LEX_PARAM || mode == LEX_PARAM_DQ) {
          *quoted = true;
          p->i++;
          if (!enter(p, at)) return false;
          size_t before = parts->size();
          if (!lex_parts(p, LEX_DQ, true, parts, quoted)) return false;
          p->depth--;
          if (parts->size() == before) add_lit(p, parts, at, "", 0, true, true);
          break;
        }
        add_char(p, parts, at, '"', lit_quoted, in_dq);
        p->i++;
        break;
      case '$':
        p->i++;
        if (p->eofmark) {
          add_char(p, parts, at, '$', lit_quoted, in_dq);
          break;
        }
        if (!lex_dollar(p, parts, exp_dq, at)) return false;
        break;
      case '`': {
        p->i++;
        if (p->eofmark) {
          add_char(p, parts, at, '`', lit_quoted, in_dq);
          break;
        }
        if (!enter(p, at)) return false;
        ShPart part;
        part.kind = SH_PART_COMMAND;
        part.pos = pos_at(p, at);
        part.in_dquote = exp_dq;
        part.backquoted = true;
        if (!lex_backquote(p, &part, in_dq)) return false;
        p->depth--;
        parts->push_back(std::move(part));
        break;
      }
      default: {
        // A run of ordinary characters at once.
        size_t start = p->i;
        p->i++;
        while (p->i < p->n) {
          int d = static_cast<unsigned char>(p->s[p->i]);
          if (d == '\\' || d == '\'' || d == '"' || d == '$' || d == '`' || d == '}' || d == '(' ||
              d == ')' || is_meta(d) || d == '\n')
            break;
          p->i++;
        }
        add_lit(p, parts, at, p->s + start, p->i - start, lit_quoted && mode != LEX_ARITH, in_dq);
        break;
      }
    }
  }
}

// Reads the bodies of the here-documents opened on the line that just
// ended, in order.
void read_heredocs(Parser *p) {
  if (failed(p)) return;  // the commands that own the bodies may be gone
  std::vector<HereDoc> docs = std::move(p->heredocs);
  p->heredocs.clear();
  for (HereDoc &h : docs) {
    ShWord *body = h.body;
    body->pos = pos_at(p, p->i);
    size_t body_start = p->i;
    size_t body_end = p->n;  // where the delimiter line begins
    for (;;) {
      if (p->i >= p->n) break;
      size_t line = p->i;
      if (h.strip_tabs)
        while (p->i < p->n && p->s[p->i] == '\t') p->i++;
      size_t len = h.delim.size();
      if (p->n - p->i >= len && std::memcmp(p->s + p->i, h.delim.data(), len) == 0 &&
          (p->i + len == p->n || p->s[p->i + len] == '\n')) {
        body_end = line;
        p->i += len;
        if (p->i < p->n) p->i++;
        break;
      }
      if (h.quoted) {
        size_t start = p->i;
        while (p->i < p->n && p->s[p->i] != '\n') p->i++;
        if (p->i < p->n) p->i++;
        add_lit(p, &body->parts, start, p->s + start, p->i - start, true, true);
      } else {
        bool q = false;
        p->in_heredoc = true;
        bool ok = lex_parts(p, LEX_HEREDOC, true, &body->parts, &q);
        p->in_heredoc = false;
        if (!ok) return;
      }
    }
    body->source.assign(p->s + body_start, std::min(body_end, p->i) - body_start);
    if (body->parts.empty()) {
      ShPart part;
      part.kind = SH_PART_LITERAL;
      part.pos = body->pos;
      part.quoted = true;
      part.in_dquote = true;
      body->parts.push_back(std::move(part));
    }
  }
}

// ---- Tokens ---------------------------------------------------------------------

Tok lex_redir(Parser *p, int32_t fd) {
  int c = peek(p);
  p->i++;
  p->redir_fd = fd;
  p->redir_strip = false;
  int c2 = peek(p);
  if (c == '<') {
    if (c2 == '<') {
      p->i++;
      p->redir_kind = SH_REDIR_HEREDOC;
      if (peek(p) == '-') {
        p->i++;
        p->redir_strip = true;
      }
    } else if (c2 == '>') {
      p->i++;
      p->redir_kind = SH_REDIR_INOUT;
    } else if (c2 == '&') {
      p->i++;
      p->redir_kind = SH_REDIR_DUP_IN;
    } else {
      p->redir_kind = SH_REDIR_IN;
    }
  } else {
    if (c2 == '>') {
      p->i++;
      p->redir_kind = SH_REDIR_APPEND;
    } else if (c2 == '|') {
      p->i++;
      p->redir_kind = SH_REDIR_CLOBBER;
    } else if (c2 == '&') {
      p->i++;
      p->redir_kind = SH_REDIR_DUP_OUT;
    } else {
      p->redir_kind = SH_REDIR_OUT;
    }
  }
  return T_REDIR;
}

Tok lex_token(Parser *p, bool eofmark) {
  for (;;) {
    int c = peek(p);
    if (c == ' ' || c == '\t') {
      p->i++;
    } else if (c == '#') {
      while (p->i < p->n && p->s[p->i] != '\n') p->i++;
    } else {
      break;
    }
  }
  int c = peek(p);
  p->tok_start = p->i;
  switch (c) {
    case -1:
      return T_EOF;
    case '\n':
      p->i++;
      p->tok_start = p->i;  // dash counts the line as soon as it reads the newline
      return T_NL;
    case ';':
      p->i++;
      if (peek(p) == ';') {
        p->i++;
        return T_DSEMI;
      }
      return T_SEMI;
    case '&':
      p->i++;
      if (peek(p) == '&') {
        p->i++;
        return T_AND;
      }
      return T_AMP;
    case '|':
      p->i++;
      if (peek(p) == '|') {
        p->i++;
        return T_OR;
      }
      return T_PIPE;
    case '(':
      p->i++;
      return T_LP;
    case ')':
      p->i++;
      return T_RP;
    case '<':
    case '>':
      return lex_redir(p, -1);
    default:
      break;
  }
  auto w = std::make_unique<ShWord>();
  size_t start = p->i;
  w->pos = pos_at(p, start);
  bool quoted = false;
  p->eofmark = eofmark;
  bool ok = lex_parts(p, eofmark ? LEX_EOFMARK : LEX_WORD, false, &w->parts, &quoted);
  p->eofmark = false;
  if (!ok) return T_EOF;
  w->source.assign(p->s + start, p->i - start);
  bool plain = w->parts.size() == 1 && !quoted && w->parts[0].kind == SH_PART_LITERAL;
  // A lone digit right before < or > is the redirection's descriptor.
  int next = peek(p);
  if (!eofmark && plain && (next == '<' || next == '>') && w->parts[0].text.size() == 1 &&
      is_digit(static_cast<unsigned char>(w->parts[0].text[0])))
    return lex_redir(p, w->parts[0].text[0] - '0');
  if (!eofmark) apply_tilde(w.get(), false);
  p->word = std::move(w);
  p->word_quoted = quoted;
  p->word_plain = plain && p->word->parts.size() == 1;
  p->word_text_base = p->s;
  p->word_start = start;
  return T_WORD;
}

Tok readtoken(Parser *p) {
  if (failed(p)) return T_EOF;
  int kwd = p->checkkwd;
  Tok t;
  if (p->pushback) {
    p->pushback = false;
    t = p->last;
  } else {
    t = lex_token(p, (kwd & CHKEOFMARK) != 0);
  }
  if (kwd & CHKNL) {
    while (t == T_NL && !failed(p)) {
      read_heredocs(p);
      p->checkkwd = 0;
      t = lex_token(p, false);
    }
  }
  kwd |= p->checkkwd;
  p->checkkwd = 0;
  if (failed(p)) t = T_EOF;
  if (t == T_WORD && !p->word_quoted && p->word_plain && (kwd & CHKKWD)) {
    Tok k = keyword(p->word->parts[0].text);
    if (k != T_NONE) t = k;
  }
  p->last = t;
  return t;
}

void synexpect(Parser *p, Tok expected) {
  std::string msg = "Syntax error: ";
  msg += tok_name(p->last);
  msg += " unexpected";
  if (expected != T_NONE) {
    msg += " (expecting ";
    msg += tok_name(expected);
    msg += ")";
  }
  fail_at(p, p->tok_start, msg);
}

// The word of the current token. Where dash's grammar reads a word at a
// place that holds another token (a case pattern), it uses the text of the
// last word read: lex that again.
std::unique_ptr<ShWord> take_word(Parser *p) {
  if (p->word) return std::move(p->word);
  auto w = std::make_unique<ShWord>();
  if (p->word_text_base != p->s) {
    w->pos = pos_at(p, p->tok_start);
    return w;
  }
  size_t save = p->i;
  p->i = p->word_start;
  std::vector<HereDoc> docs = std::move(p->heredocs);
  p->heredocs.clear();
  size_t save_tok = p->tok_start;
  if (lex_token(p, false) == T_WORD && p->word) w = std::move(p->word);
  p->heredocs = std::move(docs);
  p->tok_start = save_tok;
  p->i = save;
  return w;
}

// ---- Commands -------------------------------------------------------------------

std::unique_ptr<ShCommand> parse_command(Parser *p);
bool include_file(Parser *p, ShCommand *cmd);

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
bool parse_redir_target(Parser *p, ShRedir *r) {
  bool here = r->kind == SH_REDIR_HEREDOC;
  if (here) p->checkkwd = CHKEOFMARK;
  if (readtoken(p) != T_WORD) {
    synexpect(p, T_NONE);
    return false;
  }
  bool quoted = p->word_quoted;
  r->target = take_word(p);
  if (here) {
    r->heredoc = std::make_unique<ShWord>();
    r->strip_tabs = p->redir_strip;
    p->heredocs.push_back(
        HereDoc{r->heredoc.get(), literal_text(*r->target), quoted, r->strip_tabs});
  }
  return true;
}

bool parse_redir(Parser *p, std::vector<ShRedir> *redirs) {
  ShRedir r;
  r.kind = p->redir_kind;
  r.fd = p->redir_fd;
  r.pos = pos_at(p, p->tok_start);
  if (!parse_redir_target(p, &r)) return false;
  redirs->push_back(std::move(r));
  return true;
}

// NAME=value at the start of a simple command.
bool split_assignment(ShWord *w, ShAssign *a) {
  if (w->parts.empty() || w->parts[0].kind != SH_PART_LITERAL || w->parts[0].quoted) return false;
  const std::string &t = w->parts[0].text;
  size_t eq = t.find('=');
  if (eq == std::string::npos || eq == 0 || !good_name(t.substr(0, eq))) return false;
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

std::unique_ptr<ShCommand> parse_simple(Parser *p) {
  auto cmd = new_command(SH_CMD_SIMPLE, pos_at(p, p->tok_start));
  bool assigns_allowed = true;
  for (;;) {
    p->checkkwd = CHKALIAS;
    Tok t = readtoken(p);
    if (failed(p)) return nullptr;
    if (t == T_WORD) {
      auto w = take_word(p);
      ShAssign a;
      if (assigns_allowed && split_assignment(w.get(), &a)) {
        apply_tilde(a.value.get(), true);
        cmd->assigns.push_back(std::move(a));
      } else {
        cmd->words.push_back(std::move(w));
        assigns_allowed = false;
      }
      continue;
    }
    if (t == T_REDIR) {
      if (!parse_redir(p, &cmd->redirs)) return nullptr;
      continue;
    }
    if (t == T_LP && cmd->words.size() == 1 && cmd->assigns.empty() && cmd->redirs.empty()) {
      // NAME ( ) command: a function definition.
      if (readtoken(p) != T_RP) {
        synexpect(p, T_RP);
        return nullptr;
      }
      const ShWord &name = *cmd->words[0];
      bool plain =
          name.parts.size() == 1 && name.parts[0].kind == SH_PART_LITERAL && !name.parts[0].quoted;
      if (!plain || !good_name(name.parts[0].text) || is_special_builtin(name.parts[0].text)) {
        fail_pos(p, name.pos, "Syntax error: Bad function name");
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
  if (cmd->words.size() == 2 && cmd->assigns.empty() && all_literal(*cmd->words[0]) &&
      literal_text(*cmd->words[0]) == "." && all_literal(*cmd->words[1])) {
    if (!include_file(p, cmd.get())) return nullptr;
  }
  return cmd;
}

std::unique_ptr<ShCommand> parse_command(Parser *p) {
  Tok t = readtoken(p);
  if (failed(p)) return nullptr;
  size_t at = p->tok_start;
  ShPos pos = pos_at(p, at);
  std::unique_ptr<ShCommand> cmd;
  Tok close = T_NONE;
  switch (t) {
    case T_WORD:
    case T_REDIR:
      p->pushback = true;
      return parse_simple(p);
    case T_IF: {
      if (!enter(p, at)) return nullptr;
      cmd = new_command(SH_CMD_IF, pos);
      cmd->cond = parse_list(p, 0);
      if (readtoken(p) != T_THEN) {
        synexpect(p, T_THEN);
        return nullptr;
      }
      cmd->body = parse_list(p, 0);
      ShCommand *tail = cmd.get();
      int elifs = 0;
      while (readtoken(p) == T_ELIF) {
        if (!enter(p, p->tok_start)) return nullptr;
        elifs++;
        auto e = new_command(SH_CMD_IF, pos_at(p, p->tok_start));
        e->is_elif = true;
        e->cond = parse_list(p, 0);
        if (readtoken(p) != T_THEN) {
          synexpect(p, T_THEN);
          return nullptr;
        }
        e->body = parse_list(p, 0);
        ShCommand *next = e.get();
        tail->else_body.push_back(std::move(e));
        tail = next;
      }
      p->depth -= elifs;
      if (failed(p)) return nullptr;
      if (p->last == T_ELSE) {
        tail->else_body = parse_list(p, 0);
      } else {
        p->pushback = true;
      }
      close = T_FI;
      break;
    }
    case T_WHILE:
    case T_UNTIL:
      if (!enter(p, at)) return nullptr;
      cmd = new_command(t == T_WHILE ? SH_CMD_WHILE : SH_CMD_UNTIL, pos);
      cmd->cond = parse_list(p, 0);
      if (readtoken(p) != T_DO) {
        synexpect(p, T_DO);
        return nullptr;
      }
      cmd->body = parse_list(p, 0);
      close = T_DONE;
      break;
    case T_FOR:
      if (!enter(p, at)) return nullptr;
      cmd = new_command(SH_CMD_FOR, pos);
      if (readtoken(p) != T_WORD || p->word_quoted || !p->word_plain ||
          !good_name(p->word->parts[0].text)) {
        fail_at(p, p->tok_start, "Syntax error: Bad for loop variable");
        return nullptr;
      }
      cmd->name = p->word->parts[0].text;
      p->checkkwd = CHKNL | CHKKWD | CHKALIAS;
      if (readtoken(p) == T_IN) {
        cmd->has_in = true;
        while (readtoken(p) == T_WORD) cmd->items.push_back(take_word(p));
        if (p->last != T_NL && p->last != T_SEMI) {
          synexpect(p, T_NONE);
          return nullptr;
        }
      } else if (p->last != T_SEMI) {
        p->pushback = true;
      }
      p->checkkwd = CHKNL | CHKKWD | CHKALIAS;
      if (readtoken(p) != T_DO) {
        synexpect(p, T_DO);
        return nullptr;
      }
      cmd->body = parse_list(p, 0);
      close = T_DONE;
      break;
    case T_CASE: {
      if (!enter(p, at)) return nullptr;
      cmd = new_command(SH_CMD_CASE, pos);
      if (readtoken(p) != T_WORD) {
        synexpect(p, T_WORD);
        return nullptr;
      }
      cmd->subject = take_word(p);
      p->checkkwd = CHKNL | CHKKWD | CHKALIAS;
      if (readtoken(p) != T_IN) {
        synexpect(p, T_IN);
        return nullptr;
      }
      p->checkkwd = CHKNL | CHKKWD;
      Tok c = readtoken(p);
      while (c != T_ESAC && !failed(p)) {
        ShCaseItem item;
        item.pos = pos_at(p, p->tok_start);
        if (p->last == T_LP) readtoken(p);
        for (;;) {
          item.patterns.push_back(take_word(p));
          if (readtoken(p) != T_PIPE) break;
          readtoken(p);
        }
        if (failed(p)) return nullptr;
        if (p->last != T_RP) {
          synexpect(p, T_RP);
          return nullptr;
        }
        item.body = parse_list(p, 2);
        cmd->case_items.push_back(std::move(item));
        p->checkkwd = CHKNL | CHKKWD;
        c = readtoken(p);
        if (c != T_ESAC) {
          if (c != T_DSEMI) {
            synexpect(p, T_DSEMI);
            return nullptr;
          }
          p->checkkwd = CHKNL | CHKKWD;
          c = readtoken(p);
        }
      }
      if (failed(p)) return nullptr;
      p->depth--;
      close = T_NONE;
      break;
    }
    case T_LP:
      if (!enter(p, at)) return nullptr;
      cmd = new_command(SH_CMD_SUBSHELL, pos);
      cmd->body = parse_list(p, 0);
      close = T_RP;
      break;
    case T_LBRACE:
      if (!enter(p, at)) return nullptr;
      cmd = new_command(SH_CMD_BRACE, pos);
      cmd->body = parse_list(p, 0);
      close = T_RBRACE;
      break;
    case T_EOF:
    case T_NL:
    case T_SEMI:
    case T_AMP:
    case T_AND:
    case T_OR:
    case T_PIPE:
    case T_RP:
    case T_DSEMI:
    case T_NOT:
    case T_DO:
    case T_DONE:
    case T_ELIF:
    case T_ELSE:
    case T_ESAC:
    case T_FI:
    case T_IN:
    case T_THEN:
    case T_RBRACE:
    case T_NONE:
      synexpect(p, T_NONE);
      return nullptr;
  }
  if (failed(p)) return nullptr;
  if (close != T_NONE) {
    if (readtoken(p) != close) {
      synexpect(p, close);
      return nullptr;
    }
    p->depth--;
  }
  // Redirections of the compound command.
  p->checkkwd = CHKKWD | CHKALIAS;
  while (readtoken(p) == T_REDIR)
    if (!parse_redir(p, &cmd->redirs)) return nullptr;
  if (failed(p)) return nullptr;
  p->pushback = true;
  return cmd;
}

std::unique_ptr<ShCommand> parse_pipeline(Parser *p) {
  bool negate = false;
  size_t not_at = 0;
  if (readtoken(p) == T_NOT) {
    negate = true;
    not_at = p->tok_start;
    p->checkkwd = CHKKWD | CHKALIAS;
  } else {
    p->pushback = true;
  }
  auto first = parse_command(p);
  if (!first) return nullptr;
  std::unique_ptr<ShCommand> cmd;
  if (readtoken(p) == T_PIPE) {
    cmd = new_command(SH_CMD_PIPELINE, first->pos);
    cmd->children.push_back(std::move(first));
    do {
      p->checkkwd = CHKNL | CHKKWD | CHKALIAS;
      auto next = parse_command(p);
      if (!next) return nullptr;
      cmd->children.push_back(std::move(next));
    } while (readtoken(p) == T_PIPE);
  } else {
    cmd = std::move(first);
  }
  if (failed(p)) return nullptr;
  p->pushback = true;
  if (negate) {
    auto n = new_command(SH_CMD_NOT, pos_at(p, not_at));
    n->children.push_back(std::move(cmd));
    return n;
  }
  return cmd;
}

std::unique_ptr<ShCommand> parse_andor(Parser *p) {
  auto cmd = parse_pipeline(p);
  int chain = 0;
  while (cmd) {
    Tok t = readtoken(p);
    if (t != T_AND && t != T_OR) {
      p->pushback = true;
      break;
    }
    // Each link nests the tree one level deeper.
    if (!enter(p, p->tok_start)) return nullptr;
    chain++;
    p->checkkwd = CHKNL | CHKKWD | CHKALIAS;
    auto rhs = parse_pipeline(p);
    if (!rhs) return nullptr;
    auto n = new_command(t == T_AND ? SH_CMD_AND : SH_CMD_OR, cmd->pos);
    n->children.push_back(std::move(cmd));
    n->children.push_back(std::move(rhs));
    cmd = std::move(n);
  }
  p->depth -= chain;
  if (failed(p)) return nullptr;
  return cmd;
}

// nlflag bit 1: the top level (a newline ends the list, anything else
// unexpected is an error). Bit 2: the list may be empty (case bodies,
// command substitutions); also set after the first command of a body.
std::vector<std::unique_ptr<ShCommand>> parse_list(Parser *p, int nlflag) {
  std::vector<std::unique_ptr<ShCommand>> out;
  int chknl = (nlflag & 1) ? 0 : CHKNL;
  for (;;) {
    p->checkkwd = chknl | CHKKWD | CHKALIAS;
    Tok t = readtoken(p);
    if (failed(p)) return out;
    // Here-documents are read where dash reads them: after a newline the
    // grammar has accepted, so that an error on the line comes first.
    if (t == T_NL || t == T_EOF) read_heredocs(p);
    if (t == T_NL) return out;
    if (t == T_EOF) {
      p->pushback = true;
      return out;
    }
    p->pushback = true;
    if (nlflag == 2 && tok_ends_list(t)) return out;
    nlflag |= 2;
    auto cmd = parse_andor(p);
    if (!cmd) return out;
    t = readtoken(p);
    if (t == T_AMP) {
      auto a = new_command(SH_CMD_ASYNC, cmd->pos);
      a->children.push_back(std::move(cmd));
      cmd = std::move(a);
    }
    out.push_back(std::move(cmd));
    switch (t) {
      case T_AMP:
      case T_SEMI:
        break;
      case T_NL:
        read_heredocs(p);
        if (nlflag & 1) return out;
        break;
      case T_EOF:
        read_heredocs(p);
        p->pushback = true;
        return out;
      case T_AND:
      case T_OR:
      case T_PIPE:
      case T_LP:
      case T_RP:
      case T_DSEMI:
      case T_REDIR:
      case T_WORD:
      case T_NOT:
      case T_CASE:
      case T_DO:
      case T_DONE:
      case T_ELIF:
      case T_ELSE:
      case T_ESAC:
      case T_FI:
      case T_FOR:
      case T_IF:
      case T_IN:
      case T_THEN:
      case T_UNTIL:
      case T_WHILE:
      case T_LBRACE:
      case T_RBRACE:
      case T_NONE:
        if (nlflag & 1) {
          synexpect(p, T_NONE);
          return out;
        }
        p->pushback = true;
        return out;
    }
  }
}

// ---- Files ----------------------------------------------------------------------

std::unique_ptr<std::vector<uint32_t>> line_table(const std::string &text) {
  auto ls = std::make_unique<std::vector<uint32_t>>();
  ls->push_back(0);
  for (size_t k = 0; k < text.size(); k++)
    if (text[k] == '\n') ls->push_back(static_cast<uint32_t>(k + 1));
  return ls;
}

int32_t add_file(Shared *sh, const std::string &path, const std::string &real, std::string text) {
  int32_t index = static_cast<int32_t>(sh->program->files.size());
  sh->program->files.push_back(path);
  sh->line_starts.push_back(line_table(text));
  sh->texts.push_back(std::make_unique<std::string>(std::move(text)));
  sh->real_paths.push_back(real);
  return index;
}

void parse_file(Parser *p, std::vector<std::unique_ptr<ShCommand>> *out) {
  for (;;) {
    p->pushback = false;
    p->checkkwd = 0;
    auto list = parse_list(p, 1);
    for (auto &c : list) out->push_back(std::move(c));
    if (failed(p) || p->last == T_EOF) return;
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

// `. FILE` with a literal FILE: the file's commands in a brace group in
// place of the command.
bool include_file(Parser *p, ShCommand *cmd) {
  Shared *sh = p->sh;
  const ShWord &arg = *cmd->words[1];
  std::string name = literal_text(arg);
  std::string found;
  if (!name.empty() && name[0] == '/') {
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
    fail_pos(p, arg.pos, ".: cannot open " + shown_name(name) + ": No such file", false);
    return false;
  }
  std::string real = real_path(found);
  int32_t index = -1;
  for (size_t k = 0; k < sh->real_paths.size(); k++)
    if (sh->real_paths[k] == real) index = static_cast<int32_t>(k);
  if (index >= 0 &&
      std::find(sh->including.begin(), sh->including.end(), index) != sh->including.end()) {
    fail_pos(p, arg.pos,
             ".: " + shown_name(name) + " includes itself: recursive `.` is not supported", false);
    return false;
  }
  if (index < 0) {
    bool too_large = false;
    char *text = util_read_file(found.c_str(), &too_large);
    if (!text) {
      fail_pos(p, arg.pos,
               ".: cannot open " + shown_name(name) + (too_large ? ": file is too large" : ""),
               false);
      return false;
    }
    std::string t(text);
    util_free(text);
    index = add_file(sh, found, real, std::move(t));
  }
  const std::string &text = *sh->texts[static_cast<size_t>(index)];
  sh->included_bytes += text.size();
  if (sh->included_bytes > SH_MAX_INCLUDED) {
    fail_pos(p, arg.pos, ".: too much text included (more than 64 MiB in all)", false);
    return false;
  }
  if (!enter(p, p->tok_start)) return false;
  Parser sub;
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
  if (failed(p)) return false;
  cmd->kind = SH_CMD_BRACE;
  cmd->included = true;
  cmd->words.clear();
  cmd->body = std::move(body);
  return true;
}

}  // namespace

bool sh_parse(const char *path, const char *text, ShProgram *program, ShError *error) {
  *program = ShProgram();
  *error = ShError();
  Shared sh;
  sh.program = program;
  sh.error = error;
  std::string p(path ? path : "");
  size_t slash = p.rfind('/');
  sh.script_dir = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
  add_file(&sh, p, real_path(p), std::string(text ? text : ""));
  sh.including.push_back(0);

  Parser parser;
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
