// Compile-time warnings. A walk over the token list that takes statements
// apart exactly as the statement parser does (same keywords, same markers,
// same test layout), so that each finding is about the words the compiler
// really reads there, plus a look at the script bytes where the tokens have
// lost something (quotes, what stood right after a '$').
#include "warnings.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "arith.h"
#include "ast.h"
#include "util.h"

namespace {

// The compiler recognises --sh: every warning about something sh does
// otherwise tells the user that the other language mode compiles it as sh
// does. (False would drop the hint, for a build without that mode.)
constexpr bool kShModeAvailable = true;
constexpr const char *kShHint = " (--sh compiles POSIX sh)";

constexpr const char *kGroupNames[WARN_GROUP_COUNT] = {
    "sh-syntax", "word-split", "command-args", "commands", "test", "unreachable", "values",
};

// The bytes a NAME=VALUE word of the quick path may hold besides '=':
// name characters and these few.
struct QuickBytes {
  bool ok[256] = {};
  constexpr QuickBytes() {
    for (int c = 0; c < 256; ++c) ok[c] = util_is_name_char(static_cast<unsigned char>(c));
    for (const char *p = "+-./:,%@"; *p; ++p) ok[static_cast<unsigned char>(*p)] = true;
  }
};
constexpr QuickBytes kQuickBytes;

// The bytes after which a plain echo word needs the word checks: the end
// of the word included.
struct EchoStops {
  bool stop[256] = {};
  constexpr EchoStops() {
    for (const char *p = "`\\|&<>()*~'\""; *p; ++p) stop[static_cast<unsigned char>(*p)] = true;
    stop[0] = true;
  }
};
constexpr EchoStops kEchoStops;

// A few names known to be in a set already (the sets never lose a name),
// so that a script that uses the same names over and over skips most
// hash lookups.
struct RecentNames {
  std::string names[4];
  uint32_t next = 0;
  bool has(std::string_view name) const {
    if (name.empty()) return false;
    for (const std::string &n : names)
      if (n == name) return true;
    return false;
  }
  void add(std::string_view name) { names[next++ & 3u] = name; }
};

// A numeric test operand that sh reads as the same number: blanks around an
// optional sign and digits.
bool is_number_operand(const char *s) {
  while (util_is_space(static_cast<unsigned char>(*s))) ++s;
  if (*s == '+' || *s == '-') ++s;
  if (!util_is_digit(static_cast<unsigned char>(*s))) return false;
  while (util_is_digit(static_cast<unsigned char>(*s))) ++s;
  while (util_is_space(static_cast<unsigned char>(*s))) ++s;
  return *s == '\0';
}

// Whether a number's text is the one the dialect prints back for it: no
// '+', no leading zero, no "-0", and inside the 64-bit range (beyond it the
// value is clamped). Decided on the text: every assignment asks.
bool is_canonical_integer(const char *s) {
  const bool negative = *s == '-';
  const char *digits = negative ? s + 1 : s;
  size_t n = 0;
  while (util_is_digit(static_cast<unsigned char>(digits[n]))) ++n;
  if (n == 0 || digits[n] != '\0') return false;
  if (digits[0] == '0') return n == 1 && !negative;
  if (n != 19) return n < 19;
  return std::strcmp(digits, negative ? "9223372036854775808" : "9223372036854775807") <= 0;
}

// Text that sh would echo otherwise when it is expanded unquoted: empty
// (no word at all), blanks other than single spaces between words, or
// file-name patterns.
bool splits_in_sh(const char *s) {
  if (!*s) return true;
  if (*s == ' ' || std::strpbrk(s, "\t\n\v\f\r*?[")) return true;
  if (std::strstr(s, "  ")) return true;
  return s[std::strlen(s) - 1] == ' ';
}

// The value of an arithmetic text without names, as the compiled program
// computes it; false when it is not such a constant.
bool constant_value(const char *text, int64_t *value) {
  bool deep = false;
  ExprNode *e = parse_arith_expr(text, &deep);
  if (!e) return false;
  bool constant = arith_const_expr(e, ARITH_AS_RUN, value);
  expr_free(e);
  return constant;
}

// A piece of script text fit for a one-line message: control bytes shown as
// '?', long texts cut.
std::string shown(const char *s, size_t max = 40) {
  std::string out;
  size_t n = std::strlen(s);
  for (size_t i = 0; i < n && i < max; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    out += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
  }
  if (n > max) out += "...";
  return out;
}

std::string quoted(const char *s) { return "'" + shown(s) + "'"; }
std::string quoted(const std::string &s) { return quoted(s.c_str()); }

// Builtins and keywords of sh that the dialect runs as commands, with the
// word the message calls them.
struct NamedCommand {
  const char *name;
  const char *what;
};
constexpr NamedCommand kShCommands[] = {
    {"break", "keyword"},  {"continue", "keyword"}, {"case", "keyword"},     {"esac", "keyword"},
    {"until", "keyword"},  {"select", "keyword"},   {"function", "keyword"}, {"{", "keyword"},
    {"}", "keyword"},      {"!", "keyword"},        {"return", "builtin"},   {"shift", "builtin"},
    {"read", "builtin"},   {"cd", "builtin"},       {"export", "builtin"},   {"local", "builtin"},
    {"set", "builtin"},    {"unset", "builtin"},    {"readonly", "builtin"}, {"eval", "builtin"},
    {"exec", "builtin"},   {"source", "builtin"},   {".", "builtin"},        {"trap", "builtin"},
    {"wait", "builtin"},   {"alias", "builtin"},    {"getopts", "builtin"},  {"umask", "builtin"},
    {"ulimit", "builtin"},
};
// Markers of compound statements: at the start of a statement outside the
// statement they belong to, each is a command name.
constexpr const char *kStrayMarkers[] = {"then", "do", "done", "fi", "elif", "else", "in"};

// The bytes that end an unquoted word, as the tokenizer has them.
bool ends_word(char c) {
  return c == '\0' || std::strchr("\"#$';[]", c) || util_is_space(static_cast<unsigned char>(c));
}

enum WordContext : int32_t {
  CTX_ECHO,   // an echo word
  CTX_NAME,   // a command name
  CTX_ARG,    // a command argument
  CTX_ITEM,   // a for item
  CTX_VALUE,  // an assignment word or its value
  CTX_EXIT,   // the exit value
  CTX_TEST,   // a bracket-test operand
};

struct ListInfo {
  int32_t count = 0;
  bool all_echo = true;
  int32_t command_at = -1;  // first command directly in the list
};

// Hashing that finds a std::string key from a view of a token's text
// without making a string first.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <typename T>
using NameMap = std::unordered_map<std::string, T, NameHash, std::equal_to<>>;
using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;

// A place in the script, for findings about tokens that are gone.
struct Place {
  size_t offset;
};

const Token kEndToken{nullptr, 0, TOK_END, 0, 0};

// The walk reads the script in pieces (one top-level statement at a time, as
// the parser hands them over, or a whole token list at once); what it must
// know across pieces is kept by name and place, never by token.
struct Checker {
  const char *text;
  int32_t level;
  WarnOptions options;
  bool active;  // false: only statement starts are collected

  // The piece being read: tokens [0, count).
  const Token *toks = nullptr;
  int32_t count = 0;
  int32_t pos = 0;
  // Tokens whose joining is expected or told (1), or that belong to an
  // earlier token's finding (2: no word checks at all).
  std::vector<uint8_t> no_join_check;
  int32_t warned_word_end = -1;  // last token of a word already warned as split
  std::vector<int32_t> uses;     // variable tokens read as values

  // Across pieces.
  std::string prev_word;  // the last token of the previous piece, shown
  bool prev_is_word = false;
  bool prev_warned = false;   // and it ends a word already warned as split
  uint8_t carry_no_join = 0;  // no_join_check for the next piece's first token
  bool top_command = false;   // a command ran at the top level
  std::string top_command_name;
  int32_t top_command_line = 0;
  bool top_told = false;
  bool any_word = false;  // the script's last word, for an open quote
  size_t last_word_offset = 0;
  std::vector<Warning> out;
  std::vector<StatementStart> *starts = nullptr;
  NameSet assigned;
  std::string last_assigned;  // the name last put into `assigned`
  // The first read of each variable, for those never assigned.
  NameMap<Place> first_read;
  RecentNames recent_reads, recent_assigned;
  // Names whose latest assignment (in script order) is a text that sh would
  // split into other words or none when it is echoed unquoted.
  NameSet splits;
  // Variables of loops unrolled at -O2 (name to the loop variable's place),
  // until the script assigns them again: a read sees the value from before
  // the loop.
  NameMap<Place> stale;
  bool stopped = false;  // nesting beyond the parser's limit: no more findings

  // Lines and columns of the findings, found from their offsets.
  mutable TextLines lines;

  Checker(const char *script, int32_t opt_level, const WarnOptions &opts, bool report)
      : text(script), level(opt_level), options(opts), active(report) {
    text_lines_init(&lines, script);
  }

  // --- tokens -----------------------------------------------------------

  // Where token i starts in the text.
  size_t off(int32_t i) const { return toks[i].offset; }

  // Past the piece reads as the end of the script, as it does for the parser.
  const Token &at(int32_t i) const { return i < count ? toks[i] : kEndToken; }
  bool at_end() const { return at(pos).kind == TOK_END; }
  bool is_word() const { return at(pos).kind == TOK_WORD; }
  bool is_sep() const { return at(pos).kind == TOK_SEMI || at(pos).kind == TOK_NEWLINE; }
  bool plain(int32_t i) const { return at(i).kind == TOK_WORD && !at(i).is_var && !at(i).is_arith; }
  bool is_plain(const char *word) const {
    return plain(pos) && std::strcmp(at(pos).text, word) == 0;
  }
  void skip_seps() {
    while (is_sep()) ++pos;
  }
  void skip_plain(const char *word) {
    if (is_plain(word)) ++pos;
  }
  // The parsers' tok_take: skips separators, then one token; -1 at the end.
  int32_t take() {
    skip_seps();
    if (at_end()) return -1;
    return pos++;
  }
  const char *text_of(int32_t i) const { return i < 0 ? "" : at(i).text; }

  // '"' or '\'' when the token was written in quotes, else 0.
  char quote_of(int32_t i) const {
    char c = text[off(i)];
    return c == '"' || c == '\'' ? c : 0;
  }
  // The token stands right after the one before it, with no blank between:
  // sh reads the two as one word.
  bool joined(int32_t i) const {
    if (i >= count || off(i) == 0) return false;
    if (i == 0 ? !prev_is_word : toks[i - 1].kind != TOK_WORD) return false;
    unsigned char before = static_cast<unsigned char>(text[off(i) - 1]);
    return before != ';' && !util_is_space(before);
  }
  // Whether a token starting at this byte is joined to the one before.
  bool next_byte_joins(size_t at_offset) const {
    unsigned char c = static_cast<unsigned char>(text[at_offset]);
    return c && c != ';' && c != '#' && !util_is_space(c);
  }
  std::string display(int32_t i) const {
    const Token &t = at(i);
    if (t.is_var) return "$" + shown(t.text);
    if (t.is_arith) return "$((" + shown(t.text) + "))";
    return shown(t.text);
  }

  // --- reporting --------------------------------------------------------

  void emit_at(size_t offset, WarnGroup group, std::string message, bool sh_construct = true) {
    if (!active || stopped || (options.disabled & (1u << group))) return;
    if (out.size() > WARN_MAX_REPORTED) return;
    if (sh_construct && kShModeAvailable) message += kShHint;
    int32_t line = 0;
    int32_t column = 0;
    text_lines_find(&lines, static_cast<uint32_t>(offset), &line, &column);
    out.push_back(Warning{line, column, group, std::move(message), offset});
  }
  int32_t line_of(int32_t i) const {
    int32_t line = 0;
    int32_t column = 0;
    text_lines_find(&lines, static_cast<uint32_t>(off(i)), &line, &column);
    return line;
  }
  void emit(int32_t i, WarnGroup group, std::string message, bool sh_construct = true) {
    emit_at(off(i), group, std::move(message), sh_construct);
  }
  void emit_place(const Place &p, WarnGroup group, std::string message, bool sh_construct = true) {
    emit_at(p.offset, group, std::move(message), sh_construct);
  }
  Place place(int32_t i) const { return Place{off(i)}; }
  // At the byte `delta` bytes after the start of token i, which may lie on a
  // later line of a quoted word.
  void emit_right(int32_t i, size_t delta, WarnGroup group, std::string message) {
    emit_at(off(i) + delta, group, std::move(message));
  }

  // --- words ------------------------------------------------------------

  void check_join(int32_t i, WordContext ctx) {
    if (!joined(i) || no_join_check[i]) return;
    if (i == 0 ? prev_warned : warned_word_end == i - 1) {  // the same sh word, already told
      warned_word_end = i;
      return;
    }
    warned_word_end = i;
    std::string before = i == 0 ? prev_word : display(i - 1);
    std::string here = display(i);
    std::string what;
    switch (ctx) {
      case CTX_ECHO:
        what = "; echo prints a blank between them";
        break;
      case CTX_NAME:
        what = "; the second starts a statement of its own";
        break;
      case CTX_ARG:
        what = "; the command receives two arguments";
        break;
      case CTX_ITEM:
        what = "; the loop gets two items";
        break;
      case CTX_VALUE:
      case CTX_EXIT:
      case CTX_TEST:
        break;
    }
    emit(i, WARN_WORD_SPLIT,
         "'" + before + "' and '" + here + "' are two words here (sh reads one word)" + what);
  }

  // What follows a '$' that names no variable.
  void check_empty_var(int32_t i) {
    if (quote_of(i)) {
      emit(i, WARN_SH_SYNTAX, "a lone '$' is a variable with an empty name here: it reads 0");
      return;
    }
    char next = text[off(i) + 1];
    // What follows belongs to this finding: it gets no word checks of its own.
    // What follows belongs to this finding: it gets no word checks of its own
    // (it may start the next statement, and the next piece).
    if (next_byte_joins(off(i) + 1)) {
      if (i + 1 < count) no_join_check[i + 1] = 2;
      if (i + 1 == count) carry_no_join = 2;
    }
    // The unquoted word after the '$', as the tokenizer cuts it.
    size_t length = 0;
    while (!ends_word(text[off(i) + 1 + length])) ++length;
    const std::string after = shown(std::string(text + off(i) + 1, length).c_str());
    if (next == '(') {
      emit(i, WARN_SH_SYNTAX,
           "command substitution '$(...)' is not supported: '$' reads 0 and '" + after +
               "' is a word");
    } else if (next == '{') {
      emit(i, WARN_SH_SYNTAX,
           "'${...}' is not supported: '$' reads 0 and '" + after + "' is a word");
    } else if (next != '\0' && std::strchr("@*#?$!-", next)) {
      emit(i, WARN_SH_SYNTAX,
           std::string("special parameter '$") + next + "' is not supported: '$' reads 0" +
               (next == '#' ? " and '#' starts a comment" : ""));
    } else {
      emit(i, WARN_SH_SYNTAX, "a lone '$' is a variable with an empty name here: it reads 0");
    }
  }

  // Inside double quotes: the first '$' or backquote that sh would expand.
  void check_double_quoted(int32_t i) {
    const char *p = text + off(i) + 1;
    bool whole_var = at(i).is_var;
    for (size_t k = 0; p[k] && p[k] != '"'; ++k) {
      if (p[k] == '\\' && p[k + 1]) {
        ++k;
        continue;
      }
      if (p[k] == '`') {
        emit_right(i, k + 1, WARN_SH_SYNTAX,
                   "command substitution with backquotes is not supported");
        return;
      }
      if (p[k] != '$' || whole_var) continue;
      char next = p[k + 1];
      if (next == '(') {
        emit_right(i, k + 1, WARN_SH_SYNTAX,
                   p[k + 2] == '('
                       ? "arithmetic inside double quotes is not computed: the text is kept"
                       : "command substitution inside double quotes is not supported");
        return;
      }
      if (next == '{') {
        emit_right(i, k + 1, WARN_SH_SYNTAX, "'${...}' is not supported: the text is kept");
        return;
      }
      if (next != '\0' && std::strchr("@*#?$!-", next)) {
        emit_right(
            i, k + 1, WARN_SH_SYNTAX,
            std::string("special parameter '$") + next + "' is not supported: the text is kept");
        return;
      }
      if (util_is_name_char(static_cast<unsigned char>(next))) {
        emit_right(i, k + 1, WARN_WORD_SPLIT,
                   quoted(at(i).text) +
                       " is kept as it is written: inside double quotes a variable "
                       "counts only with nothing else in the quotes");
        return;
      }
    }
  }

  void check_unquoted_text(int32_t i, WordContext ctx) {
    const char *s = at(i).text;
    // One pass over the word for the bytes that matter; most words hold none.
    bool backquote = false, backslash = false, pipe = false, amp = false, list = false;
    bool redirect = false, paren = false, star = false;
    for (const char *p = s; *p; ++p) {
      switch (*p) {
        case '`':
          backquote = true;
          break;
        case '\\':
          backslash = true;
          break;
        case '|':
        case '&':
          (*p == '|' ? pipe : amp) = true;
          list = list || p[1] == *p;
          break;
        case '<':
        case '>':
          redirect = true;
          break;
        case '(':
        case ')':
          paren = true;
          break;
        case '*':
          star = true;
          break;
        default:
          break;
      }
    }
    if (backquote) emit(i, WARN_SH_SYNTAX, "command substitution with backquotes is not supported");
    // An escaped operator is an ordinary character in sh as well; the
    // backslash itself is told below.
    if (backslash) {
    } else if (list) {
      emit(i, WARN_SH_SYNTAX, quoted(s) + " is an ordinary word: there are no '&&' and '||' lists");
    } else if (pipe) {
      emit(i, WARN_SH_SYNTAX, quoted(s) + " is an ordinary word: there are no pipes");
    } else if (redirect) {
      emit(i, WARN_SH_SYNTAX, quoted(s) + " is an ordinary word: there are no redirections");
    } else if (amp) {
      emit(i, WARN_SH_SYNTAX, quoted(s) + " is an ordinary word: there are no background jobs");
    }
    if (ctx != CTX_NAME && paren && !no_join_check[i]) {
      emit(i, WARN_SH_SYNTAX,
           quoted(s) + " is an ordinary word: there are no subshells or function definitions");
    }
    if (ctx != CTX_VALUE && star)
      emit(i, WARN_SH_SYNTAX, quoted(s) + " is not expanded to file names");
    if (s[0] == '~') {
      emit(i, WARN_SH_SYNTAX, quoted(s) + ": '~' is not expanded to a home directory");
    }
    if (backslash) {
      emit(i, WARN_SH_SYNTAX, "a backslash outside quotes stays in the word: " + quoted(s));
    }
  }

  // '#' right after an unquoted word or variable starts a comment in the
  // dialect; in sh it belongs to the word.
  void check_hash_after(int32_t i, size_t length) {
    if (text[off(i) + length] != '#') return;
    emit_right(i, length, WARN_SH_SYNTAX,
               "'#' starts a comment even inside a word: the word ends at '" + display(i) + "'");
  }

  void check_arith(int32_t i) {
    int32_t depth = 0;
    for (const char *p = at(i).text; *p; ++p) {
      if (*p == '(') ++depth;
      if (*p == ')') --depth;
    }
    if (depth > 0) {
      emit(i, WARN_SH_SYNTAX,
           "the first '))' ends the arithmetic substitution: it computes " + quoted(at(i).text) +
               " and what follows is a word of its own");
      const size_t close = off(i) + 3 + std::strlen(at(i).text);  // at the "))", or the end
      if (text[close] && next_byte_joins(close + 2)) {
        if (i + 1 < count) no_join_check[i + 1] = 1;
        if (i + 1 == count) carry_no_join = 1;
      }
    }
    for (const char *p = std::strpbrk(at(i).text, "/%"); p; p = std::strpbrk(p + 1, "/%")) {
      const char *q = p + 1;
      while (*q == ' ' || *q == '\t') ++q;
      while (*q == '0') ++q;
      if (q > p + 1 && q[-1] == '0' && !util_is_name_char(static_cast<unsigned char>(*q))) {
        emit(i, WARN_VALUES,
             std::string(*p == '/' ? "division" : "remainder") +
                 " by zero gives a number here; sh stops with an error");
        break;
      }
    }
    if (!text[off(i) + 3 + std::strlen(at(i).text)]) {
      emit(i, WARN_SH_SYNTAX, "'$((' has no '))': it runs to the end of the script");
    }
  }

  // The checks every word gets, by what the word is in the script.
  void check_word(int32_t i, WordContext ctx) {
    if (!active || no_join_check[i] == 2) return;
    check_join(i, ctx);
    const Token &t = at(i);
    char q = quote_of(i);
    if (t.is_var) {
      if (t.text[0] == '\0') {
        check_empty_var(i);
      } else if (util_is_digit(static_cast<unsigned char>(t.text[0]))) {
        emit(i, WARN_SH_SYNTAX,
             "positional parameter '$" + shown(t.text) + "' is not supported: it reads 0");
      }
      if (!q && t.text[0]) check_hash_after(i, 1 + std::strlen(t.text));
      if (q == '"') check_double_quoted(i);
    } else if (t.is_arith) {
      check_arith(i);
    } else if (q == '"') {
      check_double_quoted(i);
    } else if (!q) {
      check_unquoted_text(i, ctx);
      if (t.text[0]) check_hash_after(i, std::strlen(t.text));
    }
  }

  void note_use(int32_t i) {
    if (!at(i).is_var || !at(i).text[0] ||
        util_is_digit(static_cast<unsigned char>(at(i).text[0]))) {
      return;
    }
    uses.push_back(i);
    const std::string_view name = at(i).text;
    if (active && !recent_reads.has(name)) {
      if (first_read.find(name) == first_read.end()) first_read.emplace(name, place(i));
      recent_reads.add(name);
    }
    if (stale.empty()) return;
    auto loop = stale.find(name);
    if (loop == stale.end()) return;
    emit_place(loop->second, WARN_VALUES,
               "at -O2 this loop is unrolled and does not assign '" + shown(at(i).text) +
                   "': line " + std::to_string(line_of(i)) + " reads what it held before the loop",
               false);
    stale.erase(loop);
  }

  // --- statements -------------------------------------------------------

  void echo_variable(int32_t i) {
    note_use(i);
    if (!splits.empty() && !quote_of(i) && splits.count(std::string_view(at(i).text))) {
      emit(i, WARN_VALUES,
           "'" + display(i) +
               "' prints its text as stored; sh splits it into words, and an "
               "empty one into none (write \"" +
               display(i) + "\")");
    }
  }

  void echo_statement() {
    bool first = true;
    while (is_word()) {
      int32_t i = pos++;
      check_word(i, CTX_ECHO);
      const Token &t = at(i);
      if (t.is_arith) {
        emit(i, WARN_VALUES,
             "echo prints an arithmetic substitution as its text: " + quoted(t.text) +
                 "; assign it first and echo the variable");
      } else if (t.is_var) {
        echo_variable(i);
      } else {
        if (first && std::strcmp(t.text, "-n") == 0) {
          emit(i, WARN_VALUES, "echo prints '-n' as a word; sh's echo reads it as an option");
        }
        if (quote_of(i)) {
          for (const char *p = t.text; *p; ++p) {
            if (p[0] == '\\' && p[1] && std::strchr("bcfnrtv0\\", p[1])) {
              emit(i, WARN_VALUES,
                   std::string("echo writes '\\") + p[1] +
                       "' as it stands; sh's echo reads it as an escape");
              break;
            }
          }
        }
      }
      first = false;
    }
  }

  // What the command receives, as one line: its words as written.
  std::string argv_shown(int32_t name) const {
    std::string line;
    for (int32_t i = name; at(i).kind == TOK_WORD; ++i) {
      if (i > name) line += ' ';
      line += shown(toks[i].text, 30);
      if (line.size() > 60) {
        line += " ...";
        break;
      }
    }
    return line;
  }

  void command_statement(int32_t name) {
    const Token &t = at(name);
    const char *cmd = t.text;
    check_word(name, CTX_NAME);
    bool function_def = false;
    if (active) {
      if ((t.is_var && t.text[0]) || t.is_arith) {
        emit(name, WARN_COMMAND_ARGS,
             "the command name is the text " + quoted(t.text) + ", not the value of '" +
                 display(name) + "': it runs as " + quoted(argv_shown(name)));
      } else if (!t.is_var) {
        size_t n = std::strlen(cmd);
        bool paren_next = is_word() && plain(pos) && std::strcmp(at(pos).text, "()") == 0;
        if ((n > 2 && std::strcmp(cmd + n - 2, "()") == 0) || paren_next) {
          function_def = true;
          emit(name, WARN_COMMANDS,
               "function definitions are not supported: " + quoted(cmd) + " runs as a command");
        } else if (std::strcmp(cmd, "[") == 0) {
          emit(name, WARN_COMMANDS,
               "a bracket test is a condition only after 'if', 'elif' and 'while': here '[' runs "
               "as a command");
        } else if (std::strchr(cmd, '/')) {
          emit(name, WARN_COMMANDS,
               "a command name with '/' is never found: " + quoted(cmd) +
                   " is appended to every search directory");
        } else {
          for (const NamedCommand &c : kShCommands) {
            if (std::strcmp(cmd, c.name) == 0) {
              emit(name, WARN_COMMANDS,
                   std::string("'") + c.name + "' is no " + c.what +
                       " here: it runs a command of that name");
            }
          }
          for (const char *m : kStrayMarkers) {
            if (std::strcmp(cmd, m) == 0) {
              emit(name, WARN_COMMANDS,
                   std::string("'") + m + "' closes nothing here: it runs a command of that name");
            }
          }
        }
      }
    }
    while (is_word()) {
      int32_t i = pos++;
      if (function_def && std::strcmp(at(i).text, "()") == 0) {
        no_join_check[i] = 1;
        continue;
      }
      check_word(i, CTX_ARG);
      if (!active) continue;
      const Token &a = at(i);
      if ((a.is_var && a.text[0]) || a.is_arith) {
        emit(i, WARN_COMMAND_ARGS,
             quoted(shown(cmd)) + " receives the text " + quoted(a.text) + ", not the value of '" +
                 display(i) + "': it runs as " + quoted(argv_shown(name)));
      }
    }
  }

  void exit_statement() {
    if (!is_word()) return;
    int32_t i = pos++;
    check_word(i, CTX_EXIT);
    if (!active) return;
    const Token &t = at(i);
    if (t.is_var) {
      note_use(i);
    } else if (t.is_arith) {
      int64_t value = 0;
      if (constant_value(t.text, &value) && value < 0) {
        emit(i, WARN_VALUES,
             "a negative exit value keeps its low 8 bits: the status is " +
                 std::to_string(static_cast<uint64_t>(value) & 0xffu) + "; sh refuses it");
      }
    } else {
      if (!util_is_integer_text(t.text)) {
        int64_t status = util_decimal(t.text);
        emit(i, WARN_VALUES,
             "exit takes the leading digits of " + quoted(t.text) + ": the status is " +
                 std::to_string(static_cast<uint64_t>(status) & 0xffu));
      } else if (t.text[0] == '-' && util_decimal(t.text) != 0) {
        emit(i, WARN_VALUES,
             "a negative exit value keeps its low 8 bits: the status is " +
                 std::to_string(static_cast<uint64_t>(util_decimal(t.text)) & 0xffu) +
                 "; sh refuses it");
      }
    }
  }

  void check_number_text(int32_t i, const char *value) {
    if (!active || !util_is_integer_text(value) || is_canonical_integer(value)) return;
    emit(i, WARN_VALUES,
         quoted(value) + " is stored as the number " + std::to_string(util_decimal(value)) +
             " and prints so");
  }

  void assign_statement(int32_t word, const char *eq) {
    const Token &t = at(word);
    check_word(word, CTX_VALUE);
    const std::string_view name(t.text, static_cast<size_t>(eq - t.text));
    // Long scripts assign the same few names over and over.
    if (name != last_assigned) {
      last_assigned = name;
      assigned.insert(last_assigned);
    }
    if (!splits.empty()) splits.erase(last_assigned);
    if (!stale.empty()) stale.erase(last_assigned);
    if (eq[1]) {
      check_number_text(word, eq + 1);
      return;
    }
    if (!is_word()) {
      splits.insert(last_assigned);
      return;
    }
    int32_t value = pos++;
    if (plain(value) && !util_is_integer_text(at(value).text) && splits_in_sh(at(value).text)) {
      splits.insert(last_assigned);
    }
    if (active && !joined(value)) {
      emit(value, WARN_SH_SYNTAX,
           "the value after a blank is still assigned here; sh assigns " + quoted(last_assigned) +
               " the empty text and runs " + quoted(display(value)) + " as a command");
    }
    no_join_check[value] = 1;
    check_word(value, CTX_VALUE);
    if (at(value).is_var) {
      note_use(value);
    } else if (!at(value).is_arith) {
      check_number_text(value, at(value).text);
    }
  }

  void test_operand(int32_t i, bool numeric) {
    if (i < 0) return;
    check_word(i, CTX_TEST);
    if (!active) return;
    const Token &t = at(i);
    if (t.is_var) {
      note_use(i);
    } else if (numeric && !t.is_arith && !is_number_operand(t.text)) {
      emit(i, WARN_TEST,
           quoted(t.text) + " is not a number: the test reads it as " +
               std::to_string(util_decimal(t.text)));
    } else if (!numeric && t.is_arith) {
      emit(i, WARN_TEST,
           "a string test compares the text " + quoted(t.text) +
               " of an arithmetic substitution, not its value");
    }
  }

  // The condition of if, elif and while, read as parse_test reads it.
  void condition() {
    skip_seps();
    if (at_end()) return;
    int32_t open = take();
    if (std::strcmp(text_of(open), "[") != 0) {
      check_word(open, CTX_TEST);
      const char *w = text_of(open);
      if (!plain(open) || (std::strcmp(w, "true") != 0 && std::strcmp(w, ":") != 0)) {
        emit(open, WARN_TEST,
             "the condition " + quoted(display(open)) +
                 " is not a bracket test: it is not run, and the condition "
                 "always holds");
      }
      return;
    }
    int32_t first = take();
    const char *f = text_of(first);
    bool unary_number = false;
    if (f[0] == '-' && f[1] != '\0' && f[2] == '\0') {
      int32_t path = take();
      check_word(first, CTX_TEST);
      if (path >= 0) check_word(path, CTX_TEST);
      std::string p = quoted(text_of(path));
      if (util_is_digit(static_cast<unsigned char>(f[1]))) {
        unary_number = true;
        emit(first, WARN_TEST,
             quoted(f) +
                 " is read as a unary test operator, not as a number: "
                 "the test looks at the path " +
                 p);
      } else if (f[1] != 'e' && f[1] != 'f' && f[1] != 'd') {
        emit(first, WARN_TEST,
             quoted(f) + " tests for a directory here, as -d does: the test holds when " + p +
                 " is a directory");
      }
      if (path >= 0 && (at(path).is_var || at(path).is_arith)) {
        emit(path, WARN_TEST,
             "the test looks at the path " + p + ", not at the value of '" + display(path) + "'");
      }
    } else {
      int32_t op = take();
      int32_t right = take();
      const char *o = text_of(op);
      bool numeric = o[0] == '-';
      if (first >= 0) test_operand(first, numeric);
      if (op >= 0) check_word(op, CTX_TEST);
      if (numeric) {
        static const char *const kOps[] = {"-eq", "-ne", "-lt", "-le", "-gt", "-ge"};
        bool known = false;
        for (const char *k : kOps) known = known || std::strcmp(o, k) == 0;
        if (!known) {
          emit(op, WARN_TEST,
               quoted(o) +
                   " is no numeric comparison: the test holds when the "
                   "operands are equal numbers");
        }
      } else if (op >= 0 && std::strcmp(o, "=") != 0 && std::strcmp(o, "!=") != 0) {
        emit(op, WARN_TEST,
             quoted(o) + " means '!=' here: the test holds when the operands differ");
      }
      test_operand(right, numeric);
    }
    int32_t close = take();
    if (close < 0) {
      emit(open, WARN_TEST, "the end of the script cuts this bracket test off");
    } else if (std::strcmp(text_of(close), "]") != 0 && !unary_number) {
      check_word(close, CTX_TEST);
      emit(close, WARN_TEST,
           "a bracket test takes three words: " + quoted(display(close)) +
               " stands where its ']' belongs");
    }
  }

  // The body of while and for, from the optional "do" to "done".
  // `repeats`: the loop may run its body more than once (a for loop of one
  // item or none does not).
  ListInfo loop_body(int32_t keyword, int32_t depth, bool repeats) {
    skip_seps();
    skip_plain("do");
    skip_seps();
    ListInfo info;
    list("done", depth, &info);
    if (info.command_at >= 0 && repeats) {
      emit(info.command_at, WARN_UNREACHABLE,
           "the command " + quoted(display(info.command_at)) +
               " replaces the program: the loop does not go on after it");
    }
    skip_seps();
    if (is_plain("done")) {
      ++pos;
    } else {
      emit(keyword, WARN_SH_SYNTAX,
           quoted(at(keyword).text) + " has no matching 'done'; sh refuses the script");
    }
    return info;
  }

  void if_statement(int32_t keyword, int32_t depth) {
    condition();
    skip_seps();
    skip_plain("then");
    skip_seps();
    list("fi", depth, nullptr);
    for (;;) {
      skip_seps();
      if (is_plain("elif")) {
        // An elif is an if of its own in the tree, one level deeper.
        if (starts) starts->push_back(StatementStart{line_of(pos), off(pos)});
        if (depth >= AST_MAX_DEPTH) {
          pos = count;  // the parser refuses such a script
          stopped = true;
          return;
        }
        ++pos;
        ++depth;
        condition();
        skip_seps();
        skip_plain("then");
        skip_seps();
        list("fi", depth, nullptr);
      } else if (is_plain("else")) {
        ++pos;
        skip_seps();
        list("fi", depth, nullptr);
        break;
      } else {
        break;
      }
    }
    skip_seps();
    if (is_plain("fi")) {
      ++pos;
    } else {
      emit(keyword, WARN_SH_SYNTAX, "'if' has no matching 'fi'; sh refuses the script");
    }
  }

  // Whether the loop variable is read between two token indexes.
  // A variable token counts where it is read as a value (not as the text
  // of a command argument), an arithmetic text where it names the variable.
  bool uses_name(const char *name, int32_t from, int32_t to) const {
    // The reads are noted in token order, those of the body last.
    for (auto it = uses.rbegin(); it != uses.rend() && *it >= from; ++it) {
      if (*it < to && std::strcmp(at(*it).text, name) == 0) return true;
    }
    size_t n = std::strlen(name);
    for (int32_t i = from; i < to; ++i) {
      const Token &t = toks[i];
      if (t.kind != TOK_WORD) continue;
      if (t.is_arith && n) {
        for (const char *p = std::strstr(t.text, name); p; p = std::strstr(p + 1, name)) {
          bool start = p == t.text || !util_is_name_char(static_cast<unsigned char>(p[-1]));
          if (start && !util_is_name_char(static_cast<unsigned char>(p[n]))) return true;
        }
      }
    }
    return false;
  }

  void for_statement(int32_t keyword, int32_t depth) {
    int32_t var = -1;
    if (is_word()) var = pos++;
    if (var >= 0 && !stale.empty()) stale.erase(std::string(at(var).text));
    skip_seps();
    skip_plain("in");
    int32_t first_item = pos;
    while (is_word() && !is_plain("do")) check_word(pos++, CTX_ITEM);
    int32_t end_items = pos;
    int32_t body_start = pos;
    ListInfo body = loop_body(keyword, depth, end_items - first_item > 1);
    if (var >= 0) assigned.insert(at(var).text);
    if (!active || var < 0) return;
    int32_t items = end_items - first_item;
    bool unrolled = level >= 2 && items >= 1 && items <= 8 && body.all_echo;
    splits.erase(at(var).text);
    if (unrolled) stale[at(var).text] = place(var);
    bool may_warn = false;
    for (int32_t i = first_item; i < end_items; ++i) {
      const Token &t = at(i);
      if (t.is_var || t.is_arith) {
        emit(i, WARN_COMMAND_ARGS,
             "the loop item is the text " + quoted(t.text) + ", not the value of '" + display(i) +
                 "'");
      }
      may_warn = may_warn || (unrolled ? std::strlen(t.text) > 31 : !is_canonical_integer(t.text));
    }
    if (!may_warn || !uses_name(at(var).text, body_start, pos)) return;
    for (int32_t i = first_item; i < end_items; ++i) {
      const Token &t = at(i);
      if (unrolled && std::strlen(t.text) > 31) {
        emit(i, WARN_VALUES,
             "at -O2 this loop is unrolled and its items are cut to 31 characters: " +
                 quoted(std::string(t.text, 31)) + " is what the loop sees",
             false);
      } else if (!unrolled && !is_canonical_integer(t.text)) {
        emit(i, WARN_VALUES,
             "the loop variable takes the integer value of each item: " + quoted(t.text) +
                 " gives " + std::to_string(util_decimal(t.text)));
      }
    }
  }

  // One statement from its first word; returns its kind.
  int32_t statement(int32_t depth) {
    int32_t i = pos++;
    const Token &t = at(i);
    if (t.is_var || t.is_arith) {
      command_statement(i);
      return STMT_COMMAND;
    }
    const char *w = t.text;
    // Keywords told apart by their first byte before any comparison: most
    // statements of a long script are assignments.
    const char c = w[0];
    if (c == 'e' && !std::strcmp(w, "echo")) {
      echo_statement();
      return STMT_ECHO;
    }
    if (c == 'e' && !std::strcmp(w, "exit")) {
      exit_statement();
      return STMT_EXIT;
    }
    bool is_if = c == 'i' && !std::strcmp(w, "if");
    bool is_while = c == 'w' && !std::strcmp(w, "while");
    bool is_for = c == 'f' && !std::strcmp(w, "for");
    if ((is_if || is_while || is_for) && depth >= AST_MAX_DEPTH) {
      pos = count;  // the parser refuses such a script; nothing more to say
      stopped = true;
      return STMT_IF;
    }
    if (is_if) {
      if_statement(i, depth + 1);
      return STMT_IF;
    }
    if (is_while) {
      condition();
      loop_body(i, depth + 1, true);
      return STMT_WHILE;
    }
    if (is_for) {
      for_statement(i, depth + 1);
      return STMT_FOR;
    }
    const char *eq = std::strchr(w, '=');
    if (eq && eq != w) {
      assign_statement(i, eq);
      return STMT_ASSIGN;
    }
    command_statement(i);
    return STMT_COMMAND;
  }

  void list(const char *stop, int32_t depth, ListInfo *info) {
    if (at_end()) return;
    int32_t command_at = -1;
    bool told = false;
    for (;;) {
      if (stop && (is_plain(stop) || is_plain("elif") || is_plain("else"))) return;
      skip_seps();
      if (at_end()) return;
      int32_t first = pos;
      if (starts) starts->push_back(StatementStart{line_of(first), off(first)});
      if (command_at >= 0 && !told) {
        told = true;
        emit(first, WARN_UNREACHABLE,
             "this statement never runs: the command " + quoted(display(command_at)) + " on line " +
                 std::to_string(line_of(command_at)) + " replaces the program");
      }
      int32_t kind = statement(depth);
      if (kind == STMT_COMMAND && command_at < 0) command_at = first;
      if (info) {
        ++info->count;
        info->all_echo = info->all_echo && kind == STMT_ECHO;
        if (kind == STMT_COMMAND && info->command_at < 0) info->command_at = first;
      }
      skip_seps();
      if (at_end()) return;
    }
  }

  // The top level of the script, as ast_stream_next reads it: statements
  // and the separators around them, up to the end of the piece. A command
  // there ends the program for every statement after it, in later pieces
  // too.
  void top_level() {
    for (;;) {
      skip_seps();
      if (at_end()) return;
      int32_t first = pos;
      if (starts) starts->push_back(StatementStart{line_of(first), off(first)});
      if (top_command && !top_told) {
        top_told = true;
        emit(first, WARN_UNREACHABLE,
             "this statement never runs: the command " + quoted(top_command_name) + " on line " +
                 std::to_string(top_command_line) + " replaces the program");
      }
      int32_t kind = statement(0);
      if (kind == STMT_COMMAND && !top_command) {
        top_command = true;
        top_command_name = display(first);
        top_command_line = line_of(first);
      }
    }
  }

  // Findings that need no statement structure: ';;'; and the last word, for
  // a quote that the end of the script closes.
  void scan_tokens() {
    for (int32_t i = 0; i < count; ++i) {
      const Token &t = toks[i];
      if (t.kind == TOK_WORD) {
        any_word = true;
        last_word_offset = off(i);
      }
      if (t.kind == TOK_SEMI && i + 1 < count && toks[i + 1].kind == TOK_SEMI &&
          off(i + 1) == off(i) + 1) {
        emit(i, WARN_SH_SYNTAX, "';;' ends a case item, and there is no case statement");
        ++i;
      }
    }
  }

  // The statements most of a long script is made of draw no finding of the
  // walk but those the quick paths below make themselves, so they skip the
  // walk: NAME=VALUE in one word of plain bytes, NAME=$((...)), and echo of
  // plain words and variables, each followed only by separators. A quick
  // path returns false (and has done nothing) for any other piece.
  static bool only_separators(const Token *tokens, int32_t from, int32_t end) {
    for (int32_t i = from; i < end; ++i) {
      if (tokens[i].kind != TOK_NEWLINE && tokens[i].kind != TOK_SEMI) return false;
      if (tokens[i].kind == TOK_SEMI && i > from && tokens[i - 1].kind == TOK_SEMI) return false;
    }
    return true;
  }

  // The piece's first token, a plain word written as it is: not joined to
  // the previous piece's last word, no '#' right after it.
  bool quick_first(const Token &t, size_t length) const {
    const size_t at_offset = t.offset;
    if (text[at_offset] != t.text[0] || text[at_offset + length] == '#') return false;
    if (at_offset > 0 && prev_is_word) {
      const unsigned char before = static_cast<unsigned char>(text[at_offset - 1]);
      if (before != ';' && !util_is_space(before)) return false;  // joined: the walk tells it
    }
    return true;
  }

  void quick_unreachable(const Token &t) {
    if (top_command && !top_told) [[unlikely]]
      unreachable_after_command(t);
  }
  [[gnu::noinline]] void unreachable_after_command(const Token &t) {
    {
      top_told = true;
      emit_at(t.offset, WARN_UNREACHABLE,
              "this statement never runs: the command " + quoted(top_command_name) + " on line " +
                  std::to_string(top_command_line) + " replaces the program");
    }
  }

  void quick_assigned(std::string_view name) {
    if (name != last_assigned && !recent_assigned.has(name)) {
      assigned.emplace(name);
      recent_assigned.add(name);
    }
    if (!splits.empty() || !stale.empty()) {
      const std::string key(name);
      splits.erase(key);
      stale.erase(key);
    }
  }

  // What feed leaves behind a piece whose last word is `last_word` and whose
  // last token is `last`.
  void quick_done(const Token &last_word, const Token &last) {
    any_word = true;
    last_word_offset = last_word.offset;
    prev_is_word = last.kind == TOK_WORD;
    if (prev_is_word) [[unlikely]] {
      prev_word = last.is_var     ? "$" + shown(last.text)
                  : last.is_arith ? "$((" + shown(last.text) + "))"
                                  : shown(last.text);
    } else {
      prev_word.clear();
    }
    prev_warned = false;
  }

  bool quick_assignment(const Token *tokens, int32_t end) {
    const Token &t = tokens[0];
    const char *eq = nullptr;
    const char *p = t.text;
    for (; *p != '='; ++p)
      if (!kQuickBytes.ok[static_cast<unsigned char>(*p)]) return false;
    eq = p;
    // Most values are plain numbers: a leading digit other than 0 and at
    // most 18 digits is canonical without further reading.
    const char *value = eq + 1;
    for (++p; util_is_digit(static_cast<unsigned char>(*p));) ++p;
    const bool plain_number = *value >= '1' && !*p && p - value < 19;
    for (; *p; ++p)
      if (*p != '=' && !kQuickBytes.ok[static_cast<unsigned char>(*p)]) return false;
    if (eq == t.text || !eq[1]) return false;
    if (!only_separators(tokens, 1, end) || !quick_first(t, static_cast<size_t>(p - t.text)))
      return false;
    quick_unreachable(t);
    quick_assigned(std::string_view(t.text, static_cast<size_t>(eq - t.text)));
    if (!plain_number && util_is_integer_text(value) && !is_canonical_integer(value)) {
      emit_at(t.offset, WARN_VALUES,
              quoted(value) + " is stored as the number " + std::to_string(util_decimal(value)) +
                  " and prints so");
    }
    quick_done(t, tokens[end - 1]);
    return true;
  }

  // NAME=$((...)) with the parentheses inside balanced and the '))' there.
  bool quick_arith_assignment(const Token *tokens, int32_t end) {
    if (end < 2) return false;
    const Token &t = tokens[0];
    const Token &a = tokens[1];
    if (a.kind != TOK_WORD || !a.is_arith) return false;
    size_t length = 0;
    while (util_is_name_char(static_cast<unsigned char>(t.text[length]))) ++length;
    if (length == 0 || t.text[length] != '=' || t.text[length + 1]) return false;
    if (a.offset != t.offset + length + 1 || text[a.offset] != '$') return false;
    int32_t depth = 0;
    size_t expr = 0;
    for (const char *p = a.text; *p; ++p, ++expr) {
      if (*p == '(') ++depth;
      if (*p == ')') --depth;
    }
    if (depth != 0 || !text[a.offset + 3 + expr]) return false;
    if (!only_separators(tokens, 2, end) || !quick_first(t, length + 1)) return false;
    quick_unreachable(t);
    quick_assigned(std::string_view(t.text, length));
    for (const char *p = std::strpbrk(a.text, "/%"); p; p = std::strpbrk(p + 1, "/%")) {
      const char *q = p + 1;
      while (*q == ' ' || *q == '\t') ++q;
      while (*q == '0') ++q;
      if (q > p + 1 && q[-1] == '0' && !util_is_name_char(static_cast<unsigned char>(*q))) {
        emit_at(a.offset, WARN_VALUES,
                std::string(*p == '/' ? "division" : "remainder") +
                    " by zero gives a number here; sh stops with an error");
        break;
      }
    }
    quick_done(a, tokens[end - 1]);
    return true;
  }

  // echo, then unquoted plain words and $NAME variables apart from each
  // other, with none of the bytes the word checks look for.
  bool quick_echo(const Token *tokens, int32_t end) {
    const Token &t = tokens[0];
    if (std::strcmp(t.text, "echo") != 0) return false;
    int32_t words = 1;
    while (words < end && tokens[words].kind == TOK_WORD) {
      const Token &w = tokens[words];
      const size_t at_offset = w.offset;
      if (!util_is_space(static_cast<unsigned char>(text[at_offset - 1]))) return false;
      if (w.is_arith) return false;
      size_t length;
      if (w.is_var) {
        if (text[at_offset] != '$' || !w.text[0] ||
            util_is_digit(static_cast<unsigned char>(w.text[0])))
          return false;
        length = 1 + std::strlen(w.text);
      } else {
        const char *p = w.text;
        while (!kEchoStops.stop[static_cast<unsigned char>(*p)]) ++p;
        if (*p || text[at_offset] != w.text[0]) return false;
        if (words == 1 && std::strcmp(w.text, "-n") == 0) return false;
        length = static_cast<size_t>(p - w.text);
      }
      if (text[at_offset + length] == '#') return false;
      ++words;
    }
    if (!only_separators(tokens, words, end) || !quick_first(t, 4)) return false;
    quick_unreachable(t);
    toks = tokens;
    count = end;
    uses.clear();
    for (int32_t i = 1; i < words; ++i)
      if (tokens[i].is_var) echo_variable(i);
    quick_done(tokens[words - 1], tokens[end - 1]);
    return true;
  }

  bool quick_statement(const Token *tokens, int32_t end) {
    if (end < 1 || carry_no_join || stopped || starts) return false;
    const Token &t = tokens[0];
    if (t.kind != TOK_WORD || t.is_var || t.is_arith) return false;
    if (t.text[0] == 'e' && quick_echo(tokens, end)) return true;
    return quick_arith_assignment(tokens, end) || quick_assignment(tokens, end);
  }

  // One piece: tokens [0, end) of the list.
  void feed(const Token *tokens, int32_t end) {
    toks = tokens;
    count = end;
    pos = 0;
    no_join_check.assign(static_cast<size_t>(count), 0);
    if (count > 0) no_join_check[0] = carry_no_join;
    carry_no_join = 0;
    warned_word_end = -1;
    uses.clear();
    if (active) scan_tokens();
    top_level();
    if (count > 0) {
      prev_is_word = toks[count - 1].kind == TOK_WORD;
      if (prev_is_word) {
        prev_word = display(count - 1);
      } else {
        prev_word.clear();
      }
      prev_warned = warned_word_end == count - 1;
    }
  }

  void finish() {
    if (!active) return;
    for (const auto &[name, where] : first_read) {
      if (assigned.count(name)) continue;
      emit_place(where, WARN_VALUES,
                 "'$" + shown(name.c_str()) +
                     "' is never assigned in this script: it reads 0 (the environment is not "
                     "visible)");
    }
    if (!any_word) return;
    char q = text[last_word_offset];
    if (q != '"' && q != '\'') return;
    const char *p = text + last_word_offset + 1;
    while (*p && *p != q) p += (q == '"' && *p == '\\' && p[1]) ? 2 : 1;
    if (!*p) {
      emit_at(last_word_offset, WARN_SH_SYNTAX,
              std::string("this ") + (q == '"' ? "double" : "single") +
                  " quote is never closed: it runs to the end of the script");
    }
  }
};

std::vector<Warning> sorted(std::vector<Warning> found) {
  std::stable_sort(found.begin(), found.end(), [](const Warning &a, const Warning &b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  });
  return found;
}

}  // namespace

const char *warn_group_name(WarnGroup group) { return kGroupNames[group]; }

bool warn_group_from_name(const char *name, WarnGroup *group) {
  for (int32_t g = 0; g < WARN_GROUP_COUNT; ++g) {
    if (std::strcmp(name, kGroupNames[g]) == 0) {
      *group = static_cast<WarnGroup>(g);
      return true;
    }
  }
  return false;
}

const char *warnings_sh_hint() { return kShModeAvailable ? kShHint : ""; }

struct WarnScan {
  Checker checker;
};

WarnScan *warnings_begin(const char *text, int32_t level, const WarnOptions &options) {
  return new WarnScan{Checker(text, level, options, options.enabled)};
}

void warnings_statement(WarnScan *scan, const TokenList *tokens) {
  Checker &c = scan->checker;
  if (!c.active || c.quick_statement(tokens->tokens, tokens->pos)) return;
  c.feed(tokens->tokens, tokens->pos);
}

std::vector<Warning> warnings_end(WarnScan *scan) {
  scan->checker.finish();
  std::vector<Warning> found = sorted(std::move(scan->checker.out));
  delete scan;
  return found;
}

std::vector<Warning> warnings_check(const char *text, const TokenList *tokens, int32_t level,
                                    const WarnOptions &options) {
  if (!options.enabled) return {};
  Checker c(text, level, options, true);
  c.feed(tokens->tokens, tokens->count);
  c.finish();
  return sorted(std::move(c.out));
}

// The starts are kept as offsets (4 bytes each: a statement may be as short
// as two bytes), their lines found when asked.
struct StatementScan {
  AstStream *stream;
  TextLines lines;
  std::vector<uint32_t> starts;
  bool done = false;
};

StatementScan *warnings_starts_begin(const char *text) {
  StatementScan *scan = new StatementScan{ast_stream_new(text), {}, {}};
  text_lines_init(&scan->lines, text);
  return scan;
}

bool warnings_start_at(StatementScan *scan, size_t k, StatementStart *start) {
  // The parser tells where each statement starts, as the walk above meets
  // them (warnings_walk_starts), holding neither tree nor tokens.
  AstStartWatch watch{[](void *starts, const Token &first) {
                        static_cast<std::vector<uint32_t> *>(starts)->push_back(first.offset);
                      },
                      &scan->starts};
  while (scan->starts.size() <= k && !scan->done) {
    bool too_deep = false;
    // After the statement that crossed the nesting limit (its starts up
    // to there count) the parser reads nothing more.
    scan->done = !ast_stream_skim(scan->stream, watch, &too_deep);
  }
  if (scan->starts.size() <= k) return false;
  int32_t line = 0;
  int32_t column = 0;
  text_lines_find(&scan->lines, scan->starts[k], &line, &column);
  *start = StatementStart{line, scan->starts[k]};
  return true;
}

size_t warnings_start_count(StatementScan *scan) {
  StatementStart ignored;
  while (warnings_start_at(scan, scan->starts.size(), &ignored)) {
  }
  return scan->starts.size();
}

std::vector<StatementStart> warnings_walk_starts(const char *text) {
  WarnOptions quiet;
  quiet.enabled = false;
  Checker c(text, 1, quiet, false);
  std::vector<StatementStart> starts;
  c.starts = &starts;
  TokenList *tokens = tokenize(text);
  c.feed(tokens->tokens, tokens->count);
  tok_list_free(tokens);
  return starts;
}

void warnings_starts_end(StatementScan *scan) {
  if (!scan) return;
  ast_stream_free(scan->stream);
  delete scan;
}

std::string warnings_format(const char *file, const char *text, const Warning &w) {
  std::string out = std::string(file) + ":" + std::to_string(w.line) + ":" +
                    std::to_string(w.column) + ": warning: " + w.message + " [-W" +
                    warn_group_name(w.group) + "]\n";
  // The source line, or a window of it around the column when it is long.
  constexpr size_t kWindow = 256;
  size_t start = w.offset;
  while (start > 0 && text[start - 1] != '\n' && w.offset - start < kWindow) --start;
  size_t end = w.offset;
  while (text[end] && text[end] != '\n' && end - w.offset < kWindow) ++end;
  if (end > start && text[end - 1] == '\r') --end;
  out.append(text + start, end - start);
  out += '\n';
  for (size_t i = start; i < w.offset; ++i) out += text[i] == '\t' ? '\t' : ' ';
  out += "^\n";
  return out;
}
