// Private interfaces of the sh front end (src/sh/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sh_ast.h"

// Deepest nesting the front end accepts (compound commands, substitutions,
// quotes inside parameter words, and-or chains, arithmetic sub-expressions):
// keeps the parser's recursion and every later walk over the tree bounded.
constexpr int SH_MAX_DEPTH = 1000;

// Parses the text of an arithmetic expansion (no expansions left in it).
// Returns false when the text is not a well-formed expression as dash reads
// it, or when it nests deeper than SH_MAX_DEPTH: the program then evaluates
// the text itself and reports dash's error.
bool sh_arith_parse(const std::string &text, std::unique_ptr<ShArith> *out);

// ---- Between the lexer (lex.cpp) and the grammar (parse.cpp) ------------------

enum ShTok : int32_t {
  SHT_EOF,
  SHT_NL,
  SHT_SEMI,
  SHT_AMP,
  SHT_AND,
  SHT_OR,
  SHT_PIPE,
  SHT_LP,
  SHT_RP,
  SHT_DSEMI,
  SHT_REDIR,
  SHT_WORD,
  // Reserved words, in keyword table order.
  SHT_NOT,
  SHT_CASE,
  SHT_DO,
  SHT_DONE,
  SHT_ELIF,
  SHT_ELSE,
  SHT_ESAC,
  SHT_FI,
  SHT_FOR,
  SHT_IF,
  SHT_IN,
  SHT_THEN,
  SHT_UNTIL,
  SHT_WHILE,
  SHT_LBRACE,
  SHT_RBRACE,
  SHT_NONE,  // "no particular token expected"
};

// Where reserved words are recognised, newlines skipped, a here-document
// delimiter read: flags for the next shparse_readtoken.
constexpr int CHKALIAS = 1;
constexpr int CHKKWD = 2;
constexpr int CHKNL = 4;
constexpr int CHKEOFMARK = 8;

struct ShHereDoc {
  ShWord *body;  // owned by its ShRedir
  std::string delim;
  bool quoted;
  bool strip_tabs;
};

// An alias as `alias NAME=VALUE` defines it.
struct ShAlias {
  std::string name;
  std::string value;
};

// Text read in front of the rest of the input: an alias's value in place of
// its word. Its tokens take the word's position.
struct ShInputFrame {
  const char *s = "";
  size_t n = 0;
  size_t i = 0;
  const std::vector<uint32_t> *map = nullptr;
  bool fixed = false;
  uint32_t fixed_off = 0;
  std::string alias;       // the alias it expands: not expanded again inside it
  bool blank_end = false;  // the value ends in a blank: the next word is checked too
};

// Files and texts shared by the parser of the script and those of the
// files it includes with `.`.
struct ShParseFiles {
  ShProgram *program;
  ShError *error;
  bool failed = false;
  std::vector<std::unique_ptr<std::string>> texts;                  // per file index
  std::vector<std::unique_ptr<std::vector<uint32_t>>> line_starts;  // per file index
  std::vector<std::string> real_paths;                              // per file index
  std::vector<int32_t> including;  // files being parsed, outermost first
  std::string script_dir;
  size_t included_bytes = 0;
  // Variables last assigned the script's directory ($(dirname "$0") and
  // its spellings), in the order the text is read: `. "$dir/lib.sh"`.
  std::vector<std::string> script_dir_vars;
  // Aliases as later words in command position are read with (changed at
  // the end of each top-level line, when dash would run it), and as the
  // top-level commands read so far leave them (what a `.` file read on the
  // same line starts with).
  std::vector<ShAlias> aliases;
  std::vector<ShAlias> aliases_pending;
  std::vector<std::string> alias_names;  // every name ever defined
  // Values frames read from, one copy of each (kept: a word's text may
  // still point into one after its frame ends).
  std::unordered_map<std::string, std::unique_ptr<std::string>> alias_texts;
  // Words in command position of texts dash reads only when they run (an
  // eval's, a `.` file's inside a function) and operands of `type` and
  // `command -v`, checked against every alias the script defines once the
  // whole script is read: the word (empty: computed), where to refuse it,
  // and what it is in.
  struct LateWord {
    std::string word;
    ShPos at;
    const char *what;
  };
  std::vector<LateWord> late_command_words;
};

struct ShParser {
  ShParseFiles *sh;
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
  // Reading an alias's value: every byte is at `fixed_off` in the file.
  bool fixed = false;
  uint32_t fixed_off = 0;
  std::vector<ShInputFrame> frames;  // what the frames being read interrupted
  size_t frame_floor = 0;            // frames below belong to an outer text (backquotes)
  // The file's top level, where alias commands change how later lines
  // read; `top_cmd` while the next command parsed is one of its own.
  bool top_level = false;
  bool top_cmd = false;
  bool may_return = false;  // a `.` file's top level after a `return`
  int fn_depth = 0;      // inside function bodies being read
  bool fn_file = false;  // a `.` file read inside a function body (or an eval's text)
  ShPos fn_file_at;      // that `.` command's file word (the outermost)

  // Token state.
  int checkkwd = 0;
  bool pushback = false;
  ShTok last = SHT_EOF;
  size_t tok_start = 0;
  std::unique_ptr<ShWord> word;  // of the last word token (kept for keywords)
  bool word_quoted = false;
  bool word_plain = false;  // the word is one unquoted literal
  const char *word_text_base = nullptr;
  size_t word_start = 0;
  ShRedirKind redir_kind = SH_REDIR_IN;
  int32_t redir_fd = -1;
  bool redir_strip = false;

  std::vector<ShHereDoc> heredocs;  // waiting for the next newline
  bool in_heredoc = false;          // lexing a here-document's body
  bool eofmark = false;             // lexing a here-document's delimiter: no expansions
  int depth = 0;
  // Reading an eval's text: where the outermost eval's words begin, for
  // refusals caused by what those words compute.
  bool in_eval_text = false;
  ShPos eval_at;
};

inline bool shparse_failed(const ShParser *p) { return p->sh->failed; }

// Positions and errors.
ShPos shparse_pos(ShParser *p, size_t idx);
void shparse_fail_pos(ShParser *p, ShPos pos, const std::string &message, bool dash_line = true);
void shparse_fail_at(ShParser *p, size_t idx, const std::string &message);
bool shparse_enter(ShParser *p, size_t idx);  // one nesting level deeper, or an error

// The lexer.
ShTok shlex_token(ShParser *p, bool eofmark);
void shlex_read_heredocs(ShParser *p);
void shlex_apply_tilde(ShWord *w, bool assign);
bool shlex_all_literal(const ShWord &w);
std::string shlex_literal_text(const ShWord &w);
bool shlex_good_name(const std::string &s);
// Reads `value` (kept alive by the caller) in place of the alias word just
// lexed; whether an alias is being expanded.
void shlex_push_alias(ShParser *p, const std::string *value, const std::string &name);
bool shlex_alias_in_use(const ShParser *p, const std::string &name);

// The grammar, for command substitutions.
std::vector<std::unique_ptr<ShCommand>> shparse_list(ShParser *p, int nlflag);
ShTok shparse_readtoken(ShParser *p);
void shparse_synexpect(ShParser *p, ShTok expected);
