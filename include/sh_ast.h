// Syntax tree of the POSIX shell command language (the `--sh` front end).
//
// The parser builds it from the script text (src/sh/), the sh code
// generator (src/codegen_sh/) reads it. Every node carries the position of
// its first byte so that refusals and run-time messages can name it.
// Words are trees of parts, not strings: expansion happens in the program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Position of a byte in a script: line and column count from 1, columns in
// bytes. `file` indexes ShProgram::files (0 is the script itself; files
// read by `.` follow).
struct ShPos {
  int32_t file = 0;
  int32_t line = 1;
  int32_t column = 1;
};

struct ShWord;
struct ShCommand;
struct ShArith;

// ---- Words ------------------------------------------------------------------

enum ShPartKind : int32_t {
  SH_PART_LITERAL,  // text; `quoted` when it came from '...', "...", or a backslash
  SH_PART_PARAM,    // $name, ${...}
  SH_PART_ARITH,    // $((...))
  SH_PART_COMMAND,  // $(...) or `...`
  SH_PART_TILDE,    // ~ or ~user at the start of a word (or after : in an assignment)
};

// Operator of a parameter expansion.
enum ShParamOp : int32_t {
  SH_PARAM_PLAIN,              // $x ${x}
  SH_PARAM_LENGTH,             // ${#x}
  SH_PARAM_DEFAULT,            // ${x-w}  ${x:-w}
  SH_PARAM_ASSIGN,             // ${x=w}  ${x:=w}
  SH_PARAM_ERROR,              // ${x?w}  ${x:?w}
  SH_PARAM_ALTERNATIVE,        // ${x+w}  ${x:+w}
  SH_PARAM_TRIM_SMALL_SUFFIX,  // ${x%p}
  SH_PARAM_TRIM_LARGE_SUFFIX,  // ${x%%p}
  SH_PARAM_TRIM_SMALL_PREFIX,  // ${x#p}
  SH_PARAM_TRIM_LARGE_PREFIX,  // ${x##p}
  SH_PARAM_BAD,                // ${x!y}, ${}, ${x/a/b}...: dash parses these and reports
                               // "Bad substitution" when the word is expanded
};

// Which parameter an expansion names.
enum ShParamKind : int32_t {
  SH_PARAM_VAR,         // a variable: `name`
  SH_PARAM_POSITIONAL,  // $1 .. ${10} ..: `number`
  SH_PARAM_AT,          // $@
  SH_PARAM_STAR,        // $*
  SH_PARAM_COUNT,       // $#
  SH_PARAM_STATUS,      // $?
  SH_PARAM_FLAGS,       // $-
  SH_PARAM_PID,         // $$
  SH_PARAM_BG_PID,      // $!
  SH_PARAM_ZERO,        // $0
  SH_PARAM_HOLE,        // text that was computed when an eval ran: `number` is the hole
};
// A variable's `name` (SH_PARAM_VAR, an assignment's) may hold the markers
// of holes (sh_hole_marker): the name is then made when the code runs.

// Where a hole stands in the text its command parsed, which decides the
// values that parse as the compiled code runs them (checked when the hole
// is filled).
enum ShHoleClass : int32_t {
  SH_HOLE_SQUOTED,  // inside '...'
  SH_HOLE_DQUOTED,  // inside "..."
  SH_HOLE_ARGS,     // unquoted among a command's arguments or a for list: blanks split words
  SH_HOLE_COMMAND,  // unquoted in a command's name
  SH_HOLE_WORD,     // unquoted elsewhere (assignment, redirection, case): one plain word
  SH_HOLE_NAME,     // in a variable's name ($x, ${x...}, x=): name characters
  SH_HOLE_ARITH,    // in an arithmetic expansion's text
  SH_HOLE_OPERAND,  // unquoted in the word of a ${...} operator
};

struct ShPart {
  ShPartKind kind = SH_PART_LITERAL;
  ShPos pos;
  // Inside double quotes: no field splitting, no pathname expansion, and
  // "$@" makes one field per positional parameter.
  bool in_dquote = false;

  // SH_PART_LITERAL: the text after quote removal. `quoted`: the text was
  // quoted (its pattern characters are literal, it is never split). An
  // empty quoted literal ("" or '') keeps a word that would otherwise
  // expand to nothing.
  std::string text;
  bool quoted = false;

  // SH_PART_PARAM
  ShParamKind param = SH_PARAM_VAR;
  std::string name;    // SH_PARAM_VAR
  int32_t number = 0;  // SH_PARAM_POSITIONAL
  ShParamOp op = SH_PARAM_PLAIN;
  bool colon = false;           // the `:` forms: also test for empty
  std::unique_ptr<ShWord> arg;  // word or pattern of the operator, or null
  bool braced = false;          // written ${...}
  // "$@" (or "${@}") alone between its pair of double quotes: with no
  // positional parameters it leaves nothing behind, not even the quotes
  // ("$@""$@" is no field, "$@$@" an empty one).
  bool dq_alone = false;
  // SH_PARAM_HOLE outside quotes: its value splits at blanks (as the text
  // it stands for was split into words), whatever IFS holds.
  bool blank_split = false;

  // SH_PART_ARITH: the expression's text as a word (it may contain
  // expansions, which run first); `arith` is the parsed expression when the
  // text has no expansion and parses, else null (evaluated in the program,
  // which reports dash's error if it is malformed).
  std::unique_ptr<ShWord> arith_text;
  std::unique_ptr<ShArith> arith;

  // SH_PART_COMMAND: the commands of the substitution.
  std::vector<std::unique_ptr<ShCommand>> body;
  bool backquoted = false;

  // SH_PART_TILDE: the user name, empty for ~ alone (then $HOME).
  // `decl_only`: found after NAME= in a command's operand, so expanded only
  // when the command turns out to be export, readonly or local (the
  // literal ~user otherwise).
  std::string user;
  bool decl_only = false;
};

struct ShWord {
  ShPos pos;
  std::vector<ShPart> parts;
  // The word's source text as written (for messages, `set -x` needs the
  // expanded form instead, and for the case of a reserved word).
  std::string source;
};

// ---- Arithmetic ---------------------------------------------------------------

enum ShArithKind : int32_t {
  SH_ARITH_NUMBER,   // value
  SH_ARITH_VAR,      // name (its text is read as a number in the program)
  SH_ARITH_UNARY,    // op: '-' '+' '!' '~'
  SH_ARITH_BINARY,   // op: SH_AOP_*
  SH_ARITH_ASSIGN,   // name op= rhs; op SH_AOP_NONE for plain `=`
  SH_ARITH_TERNARY,  // cond ? lhs : rhs  (cond in `cond`)
};

enum ShArithOp : int32_t {
  SH_AOP_NONE,
  SH_AOP_MUL,
  SH_AOP_DIV,
  SH_AOP_MOD,
  SH_AOP_ADD,
  SH_AOP_SUB,
  SH_AOP_SHL,
  SH_AOP_SHR,
  SH_AOP_LT,
  SH_AOP_LE,
  SH_AOP_GT,
  SH_AOP_GE,
  SH_AOP_EQ,
  SH_AOP_NE,
  SH_AOP_BITAND,
  SH_AOP_BITXOR,
  SH_AOP_BITOR,
  SH_AOP_AND,
  SH_AOP_OR,  // short-circuit
  SH_AOP_NEG,
  SH_AOP_PLUS,
  SH_AOP_NOT,
  SH_AOP_BITNOT,  // unary
};

struct ShArith {
  ShArithKind kind = SH_ARITH_NUMBER;
  ShArithOp op = SH_AOP_NONE;
  int64_t value = 0;
  std::string name;
  std::unique_ptr<ShArith> cond, lhs, rhs;
};

// ---- Commands -----------------------------------------------------------------

enum ShRedirKind : int32_t {
  SH_REDIR_IN,       // <
  SH_REDIR_OUT,      // >
  SH_REDIR_CLOBBER,  // >|
  SH_REDIR_APPEND,   // >>
  SH_REDIR_INOUT,    // <>
  SH_REDIR_DUP_IN,   // <&
  SH_REDIR_DUP_OUT,  // >&
  SH_REDIR_HEREDOC,  // << and <<- (body in `heredoc`)
};

struct ShRedir {
  ShRedirKind kind = SH_REDIR_IN;
  ShPos pos;
  int32_t fd = -1;                 // the explicit descriptor number, -1 for the default
  std::unique_ptr<ShWord> target;  // file name, descriptor word, or the delimiter
  // Here-documents: the body as a word (expansions unless the delimiter was
  // quoted, then one quoted literal); `strip_tabs` for <<-.
  std::unique_ptr<ShWord> heredoc;
  bool strip_tabs = false;
};

struct ShAssign {
  ShPos pos;
  std::string name;
  std::unique_ptr<ShWord> value;  // never null; may have no parts (x=)
};

struct ShCaseItem {
  ShPos pos;
  std::vector<std::unique_ptr<ShWord>> patterns;
  std::vector<std::unique_ptr<ShCommand>> body;
};

enum ShCommandKind : int32_t {
  SH_CMD_SIMPLE,    // assigns, words, redirs
  SH_CMD_PIPELINE,  // children: the commands, left to right (2 or more)
  SH_CMD_AND,       // children[0] && children[1]
  SH_CMD_OR,        // children[0] || children[1]
  SH_CMD_NOT,       // ! children[0]
  SH_CMD_ASYNC,     // children[0] &
  SH_CMD_BRACE,     // { body; }
  SH_CMD_SUBSHELL,  // ( body )
  SH_CMD_IF,        // if cond then body [elif...] [else else_body] fi: elifs are
                    // nested SH_CMD_IF commands as the only element of else_body
                    // with `is_elif` set
  SH_CMD_WHILE,     // while cond do body done
  SH_CMD_UNTIL,     // until cond do body done
  SH_CMD_FOR,       // for name [in words] do body done
  SH_CMD_CASE,      // case subject in items esac
  SH_CMD_FUNCTION,  // name () compound-command
  SH_CMD_EVAL,      // eval WORDS: the text they make, parsed when the script was compiled, in
                    // body; what the words compute fills the body's holes (see ShHole)
};

// How an eval hole takes its value from the eval's words.
enum ShHoleSource : int32_t {
  SH_HOLE_FROM_STRING,  // a quoted expansion: its text
  SH_HOLE_FROM_FIELDS,  // an unquoted expansion that is a whole word: its fields joined by spaces
  SH_HOLE_FROM_PART,    // an unquoted expansion beside other text: its text, which must be
                        // left whole by splitting and pathname expansion
};

// One hole of an eval's text, computed by an expansion in the eval's words
// (the holes are numbered in the order of those expansions).
struct ShHole {
  ShHoleSource source = SH_HOLE_FROM_STRING;
  ShHoleClass cls = SH_HOLE_DQUOTED;
  bool word_start = false;  // first in its word of the text: a leading ~ or # would change it
  bool whole_word = false;  // all of its word of the text
  // A parameter's whole name: digits name a positional parameter (any
  // number of them in ${...}, one after a bare $).
  bool digits = false, digit = false;
  bool in_operand = false;  // inside a ${...} operator's word: a } would end it
  // A command's whole name that may be empty: the next word, which then
  // names the command, would be read the same way in its place.
  bool may_vanish = false;
};

using ShList = std::vector<std::unique_ptr<ShCommand>>;

struct ShCommand {
  ShCommandKind kind = SH_CMD_SIMPLE;
  ShPos pos;

  // SH_CMD_SIMPLE
  // The line dash's messages name for the command and its expansions: the
  // one its first token ends on (0: pos.line).
  int32_t msg_line = 0;
  std::vector<ShAssign> assigns;
  std::vector<std::unique_ptr<ShWord>> words;

  // Redirections of a simple command, or of a compound command / function
  // body (`{ ...; } > f`).
  std::vector<ShRedir> redirs;

  // SH_CMD_PIPELINE, AND, OR, NOT, ASYNC
  ShList children;

  // SH_CMD_BRACE, SUBSHELL, IF (then-part), WHILE, UNTIL, FOR, FUNCTION (the
  // function's compound command is the only element of body)
  ShList body;
  ShList cond;       // IF, WHILE, UNTIL
  ShList else_body;  // IF
  bool is_elif = false;
  // SH_CMD_BRACE standing for `. FILE` (the file's commands, read when the
  // script was compiled): `return` there ends the file's commands as in dash.
  // `dot_words` are the command's own words, which set -x shows.
  bool included = false;
  int32_t included_file = 0;  // its index in ShProgram::files
  std::vector<std::unique_ptr<ShWord>> dot_words;
  // SH_CMD_SIMPLE `. FILE` with a literal FILE that was not found when the
  // script was compiled: if it runs, dash's ".: cannot open FILE: No such
  // file" (status 2, the script ends).
  bool dot_not_found = false;
  // A command at the top of its file (the script's, or one `.` reads): the
  // byte offset in that file up to which dash's parser has read when the
  // command runs (the end of the line that ends its complete command, its
  // here-document bodies included), for `set -v`. -1 elsewhere.
  int32_t read_end = -1;

  // SH_CMD_FOR: `name`; `has_in` false for `for x; do` (iterates "$@")
  // SH_CMD_FUNCTION: `name`
  std::string name;
  bool has_in = false;
  std::vector<std::unique_ptr<ShWord>> items;

  // SH_CMD_CASE
  std::unique_ptr<ShWord> subject;
  std::vector<ShCaseItem> case_items;

  // SH_CMD_EVAL: `words` are the eval's (without the name), `body` the
  // text's commands, `holes` where their values come from; `through_command`
  // for `command eval`, which is no special builtin.
  std::vector<ShHole> holes;
  bool through_command = false;
};

// ---- The whole program ----------------------------------------------------------

struct ShProgram {
  // Paths of the script (files[0]) and of every file read by `.`, for
  // positions in messages.
  std::vector<std::string> files;
  // The text of each of `files` (same index), for the source line of a
  // diagnostic. Filled by sh_parse also when it fails.
  std::vector<std::string> sources;
  ShList commands;
};

// A compile-time diagnostic: FILE:LINE:COLUMN: error: MESSAGE, then the
// source line and a caret.
struct ShError {
  ShPos pos;
  std::string message;
};

// Parses the script text (NUL-terminated, from `path`). Files named by `.`
// with a literal path are read and parsed in place (relative paths: the
// script's directory first, then the current directory). Returns true and
// fills *program, or false and fills *error with the first error (then
// program->files and program->sources are filled for sh_diag_print).
bool sh_parse(const char *path, const char *text, ShProgram *program, ShError *error);

// Holes: text computed at run time inside shell text parsed when the
// script is compiled (an eval's words, a trap's action). In the text given
// to sh_parse, sh_hole_marker(k) stands for hole k; sh_fill_holes replaces
// the markers in the parsed commands with SH_PARAM_HOLE parts and sets each
// hole's class and flags, or says why the text cannot have a hole there.
std::string sh_hole_marker(size_t k);
bool sh_text_has_marker(const std::string &text);
// A marker right before < or >: a value of digits would make it a
// descriptor number.
bool sh_marker_before_redirection(const std::string &text);
bool sh_fill_holes(ShList *commands, std::vector<ShHole> *holes, std::string *error);
