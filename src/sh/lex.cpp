// Lexer of the POSIX shell command language: characters to words (trees of
// parts) and tokens, here-document bodies, positions and errors.
//
// One routine lexes the characters of a word with a mode per context (plain
// word, double quotes, the word of a ${...} operator, arithmetic,
// here-document body); command substitutions call back into the grammar.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "parse_internal.h"
#include "sh_ast.h"

namespace {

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

uint32_t file_offset(const ShParser *p, size_t idx) {
  if (p->fixed) return p->fixed_off;
  if (p->map) return (*p->map)[std::min(idx, p->map->size() - 1)];
  return static_cast<uint32_t>(idx);
}

}  // namespace

ShPos shparse_pos(ShParser *p, size_t idx) {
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
void shparse_fail_pos(ShParser *p, ShPos pos, const std::string &message, bool dash_line) {
  if (p->sh->failed) return;
  ShPos here = shparse_pos(p, p->i);
  if (dash_line && here.file == pos.file && here.line > pos.line) pos = here;
  p->sh->failed = true;
  p->sh->error->pos = pos;
  p->sh->error->message = message;
}

void shparse_fail_at(ShParser *p, size_t idx, const std::string &message) {
  if (!p->sh->failed) shparse_fail_pos(p, shparse_pos(p, idx), message);
}

bool shparse_enter(ShParser *p, size_t idx) {
  if (++p->depth <= SH_MAX_DEPTH) return true;
  shparse_fail_at(p, idx,
                  "nesting is too deep (more than " + std::to_string(SH_MAX_DEPTH) + " levels)");
  return false;
}

namespace {

// ---- Characters ---------------------------------------------------------------

// The next character, after removing line continuations (backslash-newline
// is removed everywhere but inside single quotes and quoted here-documents,
// which read with peek_raw). -1 at the end.
int peek(ShParser *p) {
  while (p->s[p->i] == '\\' && p->s[p->i + 1] == '\n') p->i += 2;
  return p->i < p->n ? static_cast<unsigned char>(p->s[p->i]) : -1;
}

int peek_raw(const ShParser *p) {
  return p->i < p->n ? static_cast<unsigned char>(p->s[p->i]) : -1;
}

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

}  // namespace

bool shlex_good_name(const std::string &s) {
  if (s.empty() || !is_name_start(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!is_name_char(static_cast<unsigned char>(c))) return false;
  return true;
}

namespace {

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

void add_lit(ShParser *p, std::vector<ShPart> *parts, size_t at, const char *text, size_t len,
             bool quoted, bool in_dq) {
  if (!parts->empty()) {
    ShPart &b = parts->back();
    if (b.kind == SH_PART_LITERAL && b.quoted == quoted && b.in_dquote == in_dq) {
      b.text.append(text, len);
      return;
    }
  }
  // Built in place: a part is large, and moving one costs as much as filling it.
  ShPart &part = parts->emplace_back();
  part.kind = SH_PART_LITERAL;
  part.pos = shparse_pos(p, at);
  part.text.assign(text, len);
  part.quoted = quoted;
  part.in_dquote = in_dq;
}

void add_char(ShParser *p, std::vector<ShPart> *parts, size_t at, char c, bool quoted, bool in_dq) {
  add_lit(p, parts, at, &c, 1, quoted, in_dq);
}

bool lex_parts(ShParser *p, LexMode mode, bool in_dq, std::vector<ShPart> *parts, bool *quoted);

}  // namespace

// Tilde prefixes: at the start of a word, and in an assignment's value also
// after each unquoted `:`. The prefix runs to the first `/` (or `:` in an
// assignment) and must be unquoted literal text throughout.
void shlex_apply_tilde(ShWord *w, bool assign) {
  if (w->parts.empty()) return;
  if (!assign && (w->parts[0].kind != SH_PART_LITERAL || w->parts[0].quoted ||
                  w->parts[0].text.empty() || w->parts[0].text[0] != '~'))
    return;  // the common case: nothing to do
  if (assign) {
    // Nor in an assignment with no `~` in its unquoted text.
    bool tilde = false;
    for (const ShPart &part : w->parts)
      if (part.kind == SH_PART_LITERAL && !part.quoted && part.text.find('~') != std::string::npos)
        tilde = true;
    if (!tilde) return;
  }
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

namespace {

// Runs a nested parse of commands (for $(...) and backquotes) with the
// token state of the enclosing word saved around it.
struct TokenState {
  int checkkwd;
  bool pushback;
  ShTok last;
  size_t tok_start;
  std::unique_ptr<ShWord> word;
  bool word_quoted, word_plain;
  const char *word_text_base;
  size_t word_start;
  ShRedirKind redir_kind;
  int32_t redir_fd;
  bool redir_strip;
  std::vector<ShHereDoc> heredocs;
  bool in_heredoc;
};

TokenState save_tokens(ShParser *p) {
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

void restore_tokens(ShParser *p, TokenState *t) {
  std::vector<ShHereDoc> inner = std::move(p->heredocs);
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
  if (!shparse_failed(p))
    for (ShHereDoc &h : inner) add_lit(p, &h.body->parts, p->i, "", 0, true, true);
}

// $(...): the commands up to the matching `)`.
bool lex_command_subst(ShParser *p, ShPart *part) {
  TokenState saved = save_tokens(p);
  part->body = shparse_list(p, 2);
  if (!shparse_failed(p) && shparse_readtoken(p) != SHT_RP) shparse_synexpect(p, SHT_RP);
  restore_tokens(p, &saved);
  return !shparse_failed(p);
}

// `...`: the text up to the closing backquote with \$ \` \\ (and \" inside
// double quotes) unescaped, parsed as commands on its own. What follows a
// complete list inside is ignored, as dash ignores it.
bool lex_backquote(ShParser *p, ShPart *part, bool in_dq) {
  std::string body;
  auto map = std::make_unique<std::vector<uint32_t>>();
  for (;;) {
    int c = peek(p);
    if (c < 0) {
      shparse_fail_at(p, p->n, "Syntax error: EOF in backquote substitution");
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
  bool save_fixed = p->fixed;
  size_t save_floor = p->frame_floor, save_frames = p->frames.size();
  p->s = body.c_str();
  p->n = body.size();
  p->i = 0;
  p->map = map.get();
  p->fixed = false;
  // The body is a text of its own: aliases expanded inside it end inside it.
  p->frame_floor = save_frames;
  TokenState saved = save_tokens(p);
  part->body = shparse_list(p, 2);
  restore_tokens(p, &saved);
  p->frames.resize(save_frames);
  p->frame_floor = save_floor;
  p->s = save_s;
  p->n = save_n;
  p->i = save_i;
  p->map = save_map;
  p->fixed = save_fixed;
  return !shparse_failed(p);
}

}  // namespace

bool shlex_all_literal(const ShWord &w) {
  for (const ShPart &part : w.parts)
    if (part.kind != SH_PART_LITERAL) return false;
  return true;
}

std::string shlex_literal_text(const ShWord &w) {
  std::string s;
  for (const ShPart &part : w.parts) s += part.text;
  return s;
}

namespace {

// After `${`: the parameter, its operator and the operator's word.
bool lex_braced(ShParser *p, ShPart *part, bool in_dq) {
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
      // `${#C}`: the length of the one-character parameter C; dash reports
      // a character that names none (`${#=}`, `${#:}`) as a bad substitution.
      if (c2 >= 0 && c2 != '"' && c2 != '\'' && c2 != '\\' && c2 != '`') {
        size_t save = p->i;
        p->i++;
        if (peek(p) == '}') {
          p->i++;
          if (is_special_param(c2)) {
            part->op = SH_PARAM_LENGTH;
            part->param = special_kind(c2);
          } else {
            part->op = SH_PARAM_BAD;
            part->param = SH_PARAM_COUNT;
          }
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
  arg->pos = shparse_pos(p, p->i);
  bool q = false;
  if (!lex_parts(p, arg_dq ? LEX_PARAM_DQ : LEX_PARAM, arg_dq, &arg->parts, &q)) return false;
  arg->source.assign(p->s + start, p->i - 1 - start);
  if (!arg_dq) shlex_apply_tilde(arg.get(), false);  // patterns too, even inside quotes
  part->arg = std::move(arg);
  return true;
}

// After `$`: one expansion, or a literal `$`.
bool lex_dollar(ShParser *p, std::vector<ShPart> *parts, bool in_dq, size_t dollar_at) {
  int c = peek(p);
  ShPart part;
  part.pos = shparse_pos(p, dollar_at);
  part.in_dquote = in_dq;
  if (c == '{') {
    p->i++;
    if (!shparse_enter(p, dollar_at)) return false;
    part.kind = SH_PART_PARAM;
    part.braced = true;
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
    if (!shparse_enter(p, dollar_at)) return false;
    if (peek(p) == '(') {
      p->i++;
      part.kind = SH_PART_ARITH;
      auto text = std::make_unique<ShWord>();
      size_t start = p->i;
      text->pos = shparse_pos(p, start);
      bool q = false;
      if (!lex_parts(p, LEX_ARITH, in_dq, &text->parts, &q)) return false;
      text->source.assign(p->s + start, p->i >= start + 2 ? p->i - 2 - start : 0);
      if (shlex_all_literal(*text)) sh_arith_parse(shlex_literal_text(*text), &part.arith);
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
bool lex_parts(ShParser *p, LexMode mode, bool in_dq, std::vector<ShPart> *parts, bool *quoted) {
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
          shparse_fail_at(p, p->n,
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
          shparse_fail_at(
              p, p->n,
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
          shparse_fail_at(p, p->n, "Syntax error: Missing '))'");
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
            shparse_fail_at(p, p->n, "Syntax error: Unterminated quoted string");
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
          if (!shparse_enter(p, at)) return false;
          size_t before = parts->size();
          if (!lex_parts(p, LEX_DQ, true, parts, quoted)) return false;
          p->depth--;
          if (parts->size() == before) add_lit(p, parts, at, "", 0, true, true);
          if (parts->size() == before + 1) {
            ShPart &only = parts->back();
            only.dq_alone = only.kind == SH_PART_PARAM && only.param == SH_PARAM_AT &&
                            only.op == SH_PARAM_PLAIN;
          }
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
        if (!shparse_enter(p, at)) return false;
        ShPart part;
        part.kind = SH_PART_COMMAND;
        part.pos = shparse_pos(p, at);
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

}  // namespace

// Reads the bodies of the here-documents opened on the line that just
// ended, in order.
void shlex_read_heredocs(ShParser *p) {
  if (shparse_failed(p)) return;  // the commands that own the bodies may be gone
  std::vector<ShHereDoc> docs = std::move(p->heredocs);
  p->heredocs.clear();
  for (ShHereDoc &h : docs) {
    ShWord *body = h.body;
    body->pos = shparse_pos(p, p->i);
    size_t body_start = p->i;
    size_t body_end = p->n;  // where the delimiter line begins
    for (;;) {
      if (p->i >= p->n) break;
      // dash reads a line's first character joining continuations: the
      // delimiter may follow a backslash-newline.
      if (!h.quoted)
        while (p->i + 1 < p->n && p->s[p->i] == '\\' && p->s[p->i + 1] == '\n') p->i += 2;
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
        // dash reads the character after stripped tabs without joining a
        // continuation: a backslash-newline there stays in the text, and
        // the next line is read on as text, not checked for the delimiter.
        bool raw_bsnl =
            p->i > line && p->i + 1 < p->n && p->s[p->i] == '\\' && p->s[p->i + 1] == '\n';
        if (raw_bsnl) {
          add_lit(p, &body->parts, p->i, p->s + p->i, 2, true, true);
          p->i += 2;
          if (p->i >= p->n) break;
        }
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

namespace {

// ---- Tokens ---------------------------------------------------------------------

ShTok lex_redir(ShParser *p, int32_t fd) {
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
  return SHT_REDIR;
}

}  // namespace

void shlex_push_alias(ShParser *p, const std::string *value, const std::string &name) {
  ShInputFrame f;
  f.s = p->s;
  f.n = p->n;
  f.i = p->i;
  f.map = p->map;
  f.fixed = p->fixed;
  f.fixed_off = p->fixed_off;
  f.alias = name;
  f.blank_end = !value->empty() && (value->back() == ' ' || value->back() == '\t');
  p->fixed_off = file_offset(p, p->tok_start);
  p->fixed = true;
  p->frames.push_back(std::move(f));
  p->s = value->c_str();
  p->n = value->size();
  p->i = 0;
  p->map = nullptr;
}

namespace {

// At the end of the text: if it is an alias's value, back to what followed
// its word. After a value that ends in a blank the next word is an alias's
// too, if any. Out of line: the token reader is on the stack at every
// nesting level.
[[gnu::noinline]] bool pop_alias(ShParser *p) {
  if (p->frames.size() <= p->frame_floor) return false;
  ShInputFrame &f = p->frames.back();
  if (f.blank_end) p->checkkwd |= CHKALIAS;
  p->s = f.s;
  p->n = f.n;
  p->i = f.i;
  p->map = f.map;
  p->fixed = f.fixed;
  p->fixed_off = f.fixed_off;
  p->frames.pop_back();
  return true;
}

}  // namespace

bool shlex_alias_in_use(const ShParser *p, const std::string &name) {
  for (const ShInputFrame &f : p->frames)
    if (f.alias == name) return true;
  return false;
}

ShTok shlex_token(ShParser *p, bool eofmark) {
  for (;;) {
    int c = peek(p);
    if (c == ' ' || c == '\t') {
      p->i++;
    } else if (c == '#') {
      while (p->i < p->n && p->s[p->i] != '\n') p->i++;
    } else if (c >= 0 || !pop_alias(p)) {
      break;
    }
  }
  int c = peek(p);
  p->tok_start = p->i;
  switch (c) {
    case -1:
      return SHT_EOF;
    case '\n':
      p->i++;
      p->tok_start = p->i;  // dash counts the line as soon as it reads the newline
      return SHT_NL;
    case ';':
      p->i++;
      if (peek(p) == ';') {
        p->i++;
        return SHT_DSEMI;
      }
      return SHT_SEMI;
    case '&':
      p->i++;
      if (peek(p) == '&') {
        p->i++;
        return SHT_AND;
      }
      return SHT_AMP;
    case '|':
      p->i++;
      if (peek(p) == '|') {
        p->i++;
        return SHT_OR;
      }
      return SHT_PIPE;
    case '(':
      p->i++;
      return SHT_LP;
    case ')':
      p->i++;
      return SHT_RP;
    case '<':
    case '>':
      return lex_redir(p, -1);
    default:
      break;
  }
  auto w = std::make_unique<ShWord>();
  size_t start = p->i;
  w->pos = shparse_pos(p, start);
  bool quoted = false;
  p->eofmark = eofmark;
  bool ok = lex_parts(p, eofmark ? LEX_EOFMARK : LEX_WORD, false, &w->parts, &quoted);
  p->eofmark = false;
  if (!ok) return SHT_EOF;
  w->source.assign(p->s + start, p->i - start);
  bool plain = w->parts.size() == 1 && !quoted && w->parts[0].kind == SH_PART_LITERAL;
  // A lone digit right before < or > is the redirection's descriptor.
  int next = peek(p);
  if (!eofmark && plain && (next == '<' || next == '>') && w->parts[0].text.size() == 1 &&
      is_digit(static_cast<unsigned char>(w->parts[0].text[0])))
    return lex_redir(p, w->parts[0].text[0] - '0');
  if (!eofmark) shlex_apply_tilde(w.get(), false);
  p->word = std::move(w);
  p->word_quoted = quoted;
  p->word_plain = plain && p->word->parts.size() == 1;
  p->word_text_base = p->s;
  p->word_start = start;
  return SHT_WORD;
}
