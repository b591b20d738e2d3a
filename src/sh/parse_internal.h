// Private interfaces of the sh front end (src/sh/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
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

// The grammar, for command substitutions.
std::vector<std::unique_ptr<ShCommand>> shparse_list(ShParser *p, int nlflag);
ShTok shparse_readtoken(ShParser *p);
void shparse_synexpect(ShParser *p, ShTok expected);
