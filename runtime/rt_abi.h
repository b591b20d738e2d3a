// The contract between generated `--sh` programs and their runtime.
//
// The compiler (host) writes the descriptors below into the program's
// read-only data; the runtime (AArch64, freestanding) reads them. Both
// sides are LP64 and little-endian, and every field has a fixed width and
// natural alignment, so one header serves both. Every address is an
// absolute 64-bit address in the program (a generated program is not
// position independent); in host unit tests they are host pointers.
//
// Calls from generated code follow the AArch64 procedure call standard:
// arguments in x0..x7, result in x0/w0, x19..x28 preserved by the callee.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Bytes with a length; also NUL-terminated in the image so the runtime may
// use `ptr` as a C string.
struct RtStr {
  uint64_t ptr;
  uint64_t len;
};

// ---- Words ------------------------------------------------------------------

enum RtPartKind : uint32_t {
  RT_PART_LITERAL = 0,
  RT_PART_PARAM = 1,
  RT_PART_ARITH = 2,
  RT_PART_TILDE = 3,
  RT_PART_COMMAND = 4,  // command substitution: `arg` is a const RtCmdSub*
};

// Part flags.
enum : uint32_t {
  RT_PF_DQUOTE = 1,  // inside double quotes: no splitting or globbing; "$@" per field
  RT_PF_QUOTED = 2,  // literal text that was quoted: pattern characters are literal
  RT_PF_COLON = 4,   // parameter operator with `:` (also tests for empty)
  RT_PF_BLANKS = 8,  // unquoted hole: its value splits at blanks only, whatever IFS holds
  RT_PF_NAMED = 16,  // RT_PARAM_VAR whose name holds holes: made from their values
  RT_PF_DECL = 32,   // TILDE after NAME= in an operand: expanded only for export/readonly/local
  RT_PF_ALONE = 64,  // "$@" alone in its double quotes
};

// Values of RtPart::param, the parameter an expansion names (same order as
// ShParamKind).
enum RtParamKind : uint32_t {
  RT_PARAM_VAR = 0,         // `index` is the variable number
  RT_PARAM_POSITIONAL = 1,  // `index` is the position (1..)
  RT_PARAM_AT = 2,
  RT_PARAM_STAR = 3,
  RT_PARAM_COUNT = 4,
  RT_PARAM_STATUS = 5,
  RT_PARAM_FLAGS = 6,
  RT_PARAM_PID = 7,
  RT_PARAM_BG_PID = 8,
  RT_PARAM_ZERO = 9,
  RT_PARAM_HOLE = 10,  // `index` is the hole of the innermost eval text or trap action running
};

// Values of RtPart::op (same order as ShParamOp).
enum RtParamOp : uint32_t {
  RT_OP_PLAIN = 0,
  RT_OP_LENGTH = 1,
  RT_OP_DEFAULT = 2,
  RT_OP_ASSIGN = 3,
  RT_OP_ERROR = 4,
  RT_OP_ALTERNATIVE = 5,
  RT_OP_TRIM_SMALL_SUFFIX = 6,
  RT_OP_TRIM_LARGE_SUFFIX = 7,
  RT_OP_TRIM_SMALL_PREFIX = 8,
  RT_OP_TRIM_LARGE_PREFIX = 9,
  RT_OP_BAD = 10,  // ${x!y}, ${}, ...: "Bad substitution" when expanded
};

struct RtWord;
struct RtArith;

struct RtPart {
  uint32_t kind;   // RtPartKind
  uint32_t flags;  // RT_PF_*
  uint32_t param;  // RtParamKind (PARAM)
  uint32_t op;     // RtParamOp (PARAM)
  uint32_t index;  // variable number or position (PARAM)
  uint32_t len;    // length of `text`
  uint64_t text;   // LITERAL: the text; TILDE: the user name (len 0: $HOME)
  uint64_t arg;    // PARAM: const RtWord* operand or 0; ARITH: const RtArith*
};

struct RtWord {
  uint32_t nparts;
  uint32_t line;   // script line of the word, for messages
  uint64_t parts;  // const RtPart[nparts]
};

struct RtWordList {
  uint32_t count;
  uint32_t pad;
  uint64_t words;  // const RtWord[count]
};

// An arithmetic expansion. `code`, when not 0, is compiled code computing
// the value: int64_t (*)(void) (it calls rt_arith_get/rt_arith_set for
// variables and rt_arith_fail for division by zero). Otherwise the runtime
// expands `text` and evaluates the result as dash does.
struct RtArith {
  uint64_t code;
  uint64_t text;  // const RtWord*: the expression as written, expansions included
  uint32_t line;
  uint32_t pad;
};

// ---- Commands -----------------------------------------------------------------

struct RtAssign {
  uint32_t var;    // variable number
  uint32_t flags;  // RT_PF_NAMED: the variable's name holds holes
  uint64_t value;  // const RtWord*
};

struct RtSimple {
  uint32_t line;
  uint32_t nassigns;
  uint64_t assigns;  // const RtAssign[nassigns]
  uint32_t nwords;
  uint32_t pad;
  uint64_t words;  // const RtWord[nwords]
  // Redirections (redir.cpp), applied after the words are expanded.
  uint64_t redirs;  // const RtRedirList* or 0
};

// ---- The program ----------------------------------------------------------------

// Variable numbers are indexes into var_names: every name the script uses
// statically. Names only known at run time (read, getopts, export of a
// computed name) live in the runtime's own table beside them.
struct RtProgram {
  uint32_t nvars;
  uint32_t flags;      // reserved, 0
  uint64_t var_names;  // const RtStr[nvars]
};

// ---- Entry points called by generated code ----------------------------------------

// Entry: the entry stub stores the process's initial stack pointer (argc,
// argv, envp, auxv) and the program record here, with one instruction and
// no call; the runtime reads $0, the positional parameters and the
// environment from them when first asked for.
struct RtStartFacts {
  uint64_t *initial_sp;
  const struct RtProgram *program;
};
extern struct RtStartFacts rt_start_facts;
// The same stores as a call, for programs made by hand (tests).
void rt_start(uint64_t *initial_sp, const struct RtProgram *program);
// Flushes standard output and ends the process with status & 255.
__attribute__((noreturn)) void rt_exit(int64_t status);

// Runs a simple command: expands its words, performs the assignments, and
// runs a function, builtin or external command (or only assigns). Returns
// its status and sets $?.
int32_t rt_simple(const struct RtSimple *cmd);

// $? for statuses computed by generated code (`!`, an `if` that ran no
// branch, a loop that ran no body). Returns s.
int32_t rt_set_status(int32_t s);
int32_t rt_get_status(void);
// Generated code also stores statuses straight into the runtime's variable
// `int32_t rt_status` (the cell of $?), which is what rt_set_status does.

// `set -e`: called with the status of a command whose failure ends the
// script under -e; returns the status when the script goes on. Generated
// code brackets the places where -e does not apply (conditions, the left
// of && and ||, after !) with rt_errexit_suppress(1) / (-1); the count is
// dynamic so that functions called there are exempt too.
int32_t rt_errexit(int32_t status);
void rt_errexit_suppress(int32_t delta);

// `for`: the expanded items (all expansions, splitting, globbing).
struct RtList {
  uint64_t count;
  uint64_t items;  // char*[count], NUL-terminated strings
};
struct RtList *rt_expand_list(const struct RtWordList *words);
struct RtList *rt_positional_list(void);  // "$@", for `for x; do`
void rt_list_free(struct RtList *list);
// Assigns a loop item (reports a readonly variable as dash does).
void rt_var_set_cstr(uint32_t var, const char *value);

// `case`: the subject (tilde, parameters, arithmetic, quote removal; no
// splitting or globbing), then each pattern against it: 1 when it matches.
char *rt_expand_string(const struct RtWord *word);
int32_t rt_case_match(const char *subject, const struct RtWord *pattern);
void rt_free(void *p);

// Function definitions: `code` is int32_t (*)(void), the compiled body,
// returning the function's status. Calls go through rt_simple, which sets
// the positional parameters around the call.
void rt_define_function(const struct RtStr *name, uint64_t code);
// `return [n]` and `exit [n]` with their arguments: the status to use
// (no argument: $?), reporting a bad number as dash does.
int32_t rt_return_status(const struct RtSimple *cmd);
// `break N` / `continue N` with a computed N: the count (1 when N expands to
// nothing), or dash's "Illegal number" and the end of the script.
int32_t rt_loop_count(const struct RtSimple *cmd);
// `NAME=value . FILE` with FILE compiled in: the command as the runtime runs
// it (its assignments, which stay, and its trace), the file's commands left
// to the code after it. Returns the status (0).
int32_t rt_dot_assigns(const struct RtSimple *cmd);
// After a command whose name the compiler could not see: whether it was
// break, continue or return (RtJump; read once, then RT_JUMP_NONE), and
// its count or status.
enum RtJump : int32_t {
  RT_JUMP_NONE = 0,
  RT_JUMP_BREAK = 1,
  RT_JUMP_CONTINUE = 2,
  RT_JUMP_RETURN = 3
};
int32_t rt_jump_take(void);
// A trap action's break/continue past its loops or return outside its
// functions: recorded for the interrupted code (as rt_jump_take reads it).
void rt_jump_set(int32_t kind, int32_t value);
int32_t rt_jump_value(void);
// Under set -x, the trace line of a command the program handles itself
// (break or continue with a literal count dash calls illegal); nothing
// otherwise.
void rt_trace_command(const struct RtSimple *cmd);

// Arithmetic from compiled code. rt_arith_get reads a variable as dash
// reads it in $((...)) (unset or empty: 0; the text as a number, blanks
// around allowed; otherwise "Illegal number", status 2, end).
int64_t rt_arith_get(uint32_t var, const struct RtArith *where);
void rt_arith_set(uint32_t var, int64_t value);
// Division or remainder by zero in compiled code: dash's message, end.
__attribute__((noreturn)) void rt_arith_fail(const struct RtArith *where);
// Evaluates an expansion that has no compiled code.
int64_t rt_arith_eval(const struct RtArith *arith);
// Assignment of a number to a variable (x=$((...)) compiled).
void rt_var_set_int(uint32_t var, int64_t value);

// `set -v`: dash writes each complete command's lines (from the end of the
// previous one up to the newline that ends it) on standard error as it reads
// them, so before running it. Generated code calls this before each
// top-level complete command with that text; it writes only under -v.
void rt_verbose_source(const char *text, uint64_t len);
// The text of a file being read starts (the script's, or a `.` file's,
// whose reading ends with rt_verbose_file_end): the texts passed above
// point into it, so that `set -n`, after which dash reads on to the end,
// can write the rest of each file being read.
void rt_verbose_file(const char *start, const char *end);
void rt_verbose_file_end(void);

// ---- Specialised commands (fast.cpp) ------------------------------------------------

// A numeric test compared by the program: whether it may be (no set -x;
// unquoted operands: no IFS character a clean integer holds), and each
// variable operand when it may be and is a clean integer (-?[0-9]+, 64
// bits): 1 and *out. `unquoted` bit 1: unquoted operands; bit 2: an
// integer loop with an echo, which may not run while builtins must check
// their output.
int32_t rt_fast_test_ok(int32_t unquoted);
int32_t rt_fast_int(uint32_t var, int32_t unquoted, int64_t *out);
// x=$((...)) alone: assigns, traces under set -x, $? = 0; returns 0.
int32_t rt_fast_assign_int(uint32_t var, int64_t value, uint32_t line);
// echo with literal operands: the output the compiler made; status 0.
int32_t rt_fast_echo(const char *text, uint64_t len, const struct RtSimple *cmd);
// exit N with a literal N in 0..255: the program ends (set -x: the builtin).
int32_t rt_fast_exit(const struct RtSimple *cmd, int32_t status);
// echo whose operands are literals (their escapes done by the compiler)
// and plain variables: written here when no variable's value needs the
// builtin (escapes, splitting, globbing, an unset variable, -n first, set
// -x); else the command runs as usual. Returns the status.
enum RtFastEchoKind : uint32_t {
  RT_ECHO_TEXT = 0,       // `text`, `len`
  RT_ECHO_VAR = 1,        // "$var"
  RT_ECHO_VAR_SPLIT = 2,  // $var unquoted
};
struct RtFastEchoItem {
  uint32_t kind;
  uint32_t var;
  uint64_t len;
  uint64_t text;
};
struct RtFastEcho {
  uint32_t count;
  uint32_t newline;  // 0 after -n or \c
  uint64_t items;    // const RtFastEchoItem[count]
  uint64_t cmd;      // const RtSimple*: the command itself
};
int32_t rt_fast_echo_words(const struct RtFastEcho *echo);
// [ A = B ] / [ A != B ] (or test) on literals and plain variables:
// compared here when no value needs the builtin, else the command runs as
// usual.
struct RtFastStrTest {
  uint32_t negate;  // != instead of =
  uint32_t pad;
  struct RtFastEchoItem operands[2];
  uint64_t cmd;  // const RtSimple*
};
int32_t rt_fast_str_test(const struct RtFastStrTest *test);
// x=TEXT with a literal TEXT: assigns (readonly ends the script), traces,
// $? = 0.
int32_t rt_fast_assign_str(uint32_t var, const char *text, uint32_t line);
// A variable entering a loop compiled to hold its variables in the frame
// (flags: 1 a test may read its value first, 2 the loop assigns it, 4 echo
// may write it first, 8 it holds only literals the loop assigns before
// reading): 1 and its number when the compiled copy may run with it, else 0.
int32_t rt_fast_region_load(uint32_t var, uint32_t flags, int64_t *out);
// Whether such a literal stays one unchanged word when expanded unquoted.
int32_t rt_fast_plain(const char *text);
// echo inside such a loop: text, and a number in decimal, on standard output.
void rt_fast_write(const char *text, uint64_t len);
void rt_fast_write_int(int64_t value);
// break/continue with an illegal literal count: dash's message, exit 2.
__attribute__((noreturn)) void rt_fast_bad_count(const struct RtSimple *cmd);

// ---- The runtime's second half (full.cpp) ------------------------------------------------
// Called by the entry stub right after its start stores in programs that use
// redirections, pipelines, substitutions, subshells, jobs, traps or read:
// sets the hooks through which the rest of the runtime reaches that code.
void rt_full_init(void);

// ---- Child processes: subshells, pipelines, background jobs (proc.cpp) ------------------
// Blocks compiled as functions int32_t (*)(void) run in child processes,
// which end with the block's status. Each call returns the status and sets $?.
// ( list ): the block in a child; the child's status.
int32_t rt_subshell(uint64_t code);
// cmd &: the block in a background child ($! is its process id); status 0.
int32_t rt_background(uint64_t code);
// a | b | ...: each element's block in its own child, joined by pipes; the
// last element's status (background: a job of them all, status 0).
struct RtPipeline {
  uint32_t count;
  uint32_t background;
  uint64_t codes;  // uint64_t[count]: the blocks, left to right
  // const char*[count]: the literal name of an element that is a simple
  // command, or 0. The parent looks it up in PATH before the fork (dash's
  // prehash), so the children of later runs find it in the cache.
  uint64_t names;
  // const RtDirectExec*[count]: an element that is only literal words (no
  // assignment, redirection or pattern), or 0. When its name is a command
  // found in PATH and set -x is off, the child execs it at once, with the
  // words the compiler made: what rt_simple would have done there.
  uint64_t execs;
};
struct RtDirectExec {
  uint32_t line;
  uint32_t argc;
  uint64_t argv;  // const char*[argc + 1], null-terminated
};
int32_t rt_pipeline(const struct RtPipeline *p);
// Generated code stores 1 into `int32_t rt_exec_tail` just before calling
// rt_simple for the last command of a child: an external command then
// replaces the child (exec without fork), as dash does.

// ---- Redirections and here-documents (redir.cpp) ---------------------------------------------

enum RtRedirKind : uint32_t {
  RT_REDIR_IN = 0,       // <
  RT_REDIR_OUT = 1,      // >  (noclobber applies)
  RT_REDIR_CLOBBER = 2,  // >|
  RT_REDIR_APPEND = 3,   // >>
  RT_REDIR_INOUT = 4,    // <>
  RT_REDIR_DUP = 5,      // <& and >&: the word is a descriptor number or -
  RT_REDIR_HEREDOC = 6,  // << and <<-
};

// One redirection. `fd` is the descriptor it changes (the default already
// filled in). `word`: the file name or descriptor word (const RtWord*);
// for a here-document the body (const RtWord*), or, when the body needs
// no expansion, 0 and the text in `text`/`len`.
struct RtRedir {
  uint32_t kind;  // RtRedirKind
  int32_t fd;
  uint64_t word;
  uint64_t text;
  uint64_t len;
};

struct RtRedirList {
  uint32_t count;
  uint32_t line;    // of the command, for messages
  uint64_t redirs;  // const RtRedir[count]
};

// Around a compound command (and a function body): applies the
// redirections, saving the descriptors they change. 0 on success, and
// rt_redir_pop puts the descriptors back when the command is done;
// otherwise dash's message, nothing left changed, and the status (2, also
// in $?), and no rt_redir_pop.
int32_t rt_redir_push(const struct RtRedirList *list);
void rt_redir_pop(void);
// A failed redirection of a special builtin compiled here (break,
// continue, return): the script ends with status 2.
__attribute__((noreturn)) void rt_redir_fail_special(void);
// The redirections of a subshell or a background compound command, made as
// dash makes them: the words expanded here, in the parent (their
// assignments stay), the list applied in the child that rt_subshell or
// rt_background starts next, without saving what it replaces (a failure
// there ends the child with status 2). A subshell that runs without a fork
// of its own calls rt_redir_child_apply itself.
void rt_redir_child_words(const struct RtRedirList *list);
void rt_redir_child_apply(void);
// The line dash names in "Bad fd number" for a descriptor word computed
// at run time: the line after the top-level command being run. Stored by
// generated code only in programs that need it.
extern uint32_t rt_redir_parse_line;

// ---- Command substitution (cmdsub.cpp) -------------------------------------------------------

// RtCmdSub::flags.
enum : uint32_t {
  // The body may run in the program itself, its output captured, instead
  // of in a child: the compiler found nothing in it whose effect a child
  // would keep to itself (see docs/sh.md for the rule).
  RT_CS_INLINE = 1,
  // ... but a command before the last may fail: under `set -e` the child
  // would stop there, so the child is used when -e is on.
  RT_CS_FAILS_EARLY = 2,
  // The body has no command: dash makes no job for it (a body run in the
  // program stands for a job otherwise).
  RT_CS_EMPTY = 4,
};

// $(...) or `...`: the body compiled as int32_t (*)(void), returning its
// status.
struct RtCmdSub {
  uint64_t code;
  uint32_t flags;  // RT_CS_*
  uint32_t line;   // where the substitution starts
};

// ---- eval (eval.cpp) ------------------------------------------------------------------------

// The text an eval runs was parsed when the script was compiled, with holes
// where its words compute text; the words' values fill them as the eval
// runs, each checked to fit where its hole stands (RtHoleClass, same order
// as ShHoleClass), so that the compiled commands are the text's.
enum RtHoleClass : uint32_t {
  RT_HOLE_SQUOTED = 0,
  RT_HOLE_DQUOTED = 1,
  RT_HOLE_ARGS = 2,
  RT_HOLE_COMMAND = 3,
  RT_HOLE_WORD = 4,
  RT_HOLE_NAME = 5,
  RT_HOLE_ARITH = 6,
  RT_HOLE_OPERAND = 7,
};
// Same order as ShHoleSource.
enum RtHoleSource : uint32_t {
  RT_HOLE_FROM_STRING = 0,
  RT_HOLE_FROM_FIELDS = 1,
  RT_HOLE_FROM_PART = 2,
};
enum : uint32_t {
  RT_HF_WORD_START = 1,   // first in its word of the text
  RT_HF_WHOLE_WORD = 2,   // all of its word of the text
  RT_HF_DIGITS = 4,       // a parameter's name in ${...}: digits make a positional parameter
  RT_HF_DIGIT = 8,        // a parameter's name after a bare $: one digit does
  RT_HF_OPERAND = 16,     // inside a ${...} operator's word: no }
  RT_HF_MAY_VANISH = 32,  // a command's whole name that may hold no word
};
struct RtHole {
  uint64_t word;    // const RtWord*: the eval word's part that computes the value
  uint32_t source;  // RtHoleSource
  uint32_t cls;     // RtHoleClass
  uint32_t flags;   // RT_HF_*
  uint32_t pad;
};
struct RtEval {
  uint32_t nholes;
  uint32_t line;
  uint64_t holes;  // const RtHole[nholes]
  uint64_t text;   // const RtStr[nholes + 1]: the text's pieces around the holes
  // Assignments before the eval (x=1 eval ...): made after its words are
  // expanded and kept, as for any special builtin.
  uint32_t nassigns;
  uint32_t through_command;  // `command eval`: traced so
  uint64_t assigns;          // const RtAssign[nassigns]
};
// Fills the holes (a value that does not fit ends the script with a
// message) and enters the eval: messages name it, as dash's do.
void rt_eval_enter(const struct RtEval *e);
// Leaves the innermost eval; returns `status`.
int32_t rt_eval_leave(int32_t status);

// ---- Traps (trap.cpp) --------------------------------------------------------------------------

// The actions the script's trap commands can name, compiled: the builtin
// finds the code of its action text here. For an action with a syntax
// error, `code` runs the lines before it (or is 0 when there are none),
// then the runtime writes dash's message and ends the script.
// An action computed by the trap command's word has holes where the word
// expands: `text` is then empty and the action is any text made of the
// pieces with values between them that fit their holes (RtHoleClass).
struct RtTrapHole {
  uint32_t cls;    // RtHoleClass
  uint32_t flags;  // RT_HF_*
};
struct RtTrapAction {
  struct RtStr text;    // the action as the trap command receives it
  uint64_t code;        // int32_t (*)(void), or 0
  uint64_t error;       // const char*: the syntax error message, or 0
  uint32_t error_line;  // its line within the action
  uint32_t nholes;
  uint64_t pieces;  // const RtStr[nholes + 1] around the holes
  uint64_t holes;   // const RtTrapHole[nholes]
};
struct RtTrapTable {
  uint64_t count;
  uint64_t actions;  // const RtTrapAction[count]
};
// The entry stub of a program with trap commands passes its table.
void rt_trap_actions(const struct RtTrapTable *table);

// Around the commands of a `.` file compiled in: "FILE: " (its name as
// written), said in messages after the line; rt_dot_enter returns the
// prefix before, for rt_dot_leave.
const char *rt_dot_enter(const char *prefix);
void rt_dot_leave(const char *outer);
// rt_dot_enter for a `.` whose file word is computed (a file beside the
// script, read in when it was compiled): the words are expanded (and
// traced) as the builtin's are, and messages name the file as expanded.
const char *rt_dot_enter_words(const struct RtSimple *cmd);
// Before such a file whose name has no slash: dash reads it only when PATH
// leads to it. 0 when it does; else dash's "NAME: not found" at the
// command's line, and the end of the script, or (soft: through `command`)
// status 2.
int32_t rt_dot_search(const char *name, int32_t soft, uint32_t line);

// PS4 values the script assigns literally, compiled as dash expands them
// (parameters, substitutions, arithmetic, backslashes): set -x finds the
// word by PS4's text; any other text has its simple parameters expanded.
struct RtPrompt {
  uint64_t text;  // the value as assigned
  uint64_t len;
  uint64_t word;  // const RtWord*
};
struct RtPromptTable {
  uint64_t count;
  uint64_t prompts;  // const RtPrompt[count]
};
// The entry stub of a program that assigns such a PS4 passes its table.
void rt_prompts(const struct RtPromptTable *table);
// Runs the actions of signals caught since the last safe point (generated
// loops call it when rt_hook_trap_pending is not null).
void rt_trap_run(void);
// The number of traps with an action in this process: a child's last
// command runs in place of the child only when there is none (dash forks
// then, so that the actions can still run).
int32_t rt_trap_active(void);

#ifdef __cplusplus
}
#endif
