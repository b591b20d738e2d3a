// The runtime's own interface, shared by its source files. Freestanding:
// no library headers beyond <stdint.h>, <stddef.h> and <stdarg.h>; every
// service comes from raw system calls (sys.h).
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "rt_abi.h"

// ---- Memory (mem.cpp) ---------------------------------------------------------
// Never null: out of memory writes one line and ends the program.
void *rt_alloc(size_t n);
void *rt_realloc(void *p, size_t n);
// rt_free is in rt_abi.h (generated code frees case subjects).

// Memory primitives: the compiler's built-ins (memcpy and friends from
// memfuncs.cpp in the image, the C library's on the host).
static inline void *rt_memcpy(void *d, const void *s, size_t n) {
  return __builtin_memcpy(d, s, n);
}
static inline void *rt_memmove(void *d, const void *s, size_t n) {
  return __builtin_memmove(d, s, n);
}
static inline void *rt_memset(void *d, int c, size_t n) { return __builtin_memset(d, c, n); }
static inline int rt_memcmp(const void *a, const void *b, size_t n) {
  return __builtin_memcmp(a, b, n);
}
static inline const char *rt_memchr(const char *p, char c, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == c) return p + i;
  }
  return nullptr;
}

// ---- Strings (str.cpp) --------------------------------------------------------
size_t rt_strlen(const char *s);
int rt_strcmp(const char *a, const char *b);
int rt_strncmp(const char *a, const char *b, size_t n);
char *rt_strdup(const char *s);
char *rt_strndup(const char *s, size_t n);
const char *rt_strchr(const char *s, char c);  // null when absent

// Growable text, NUL-terminated whenever `data` is not null.
struct RtBuf {
  char *data;
  size_t len;
  size_t cap;
};
void rt_buf_add(RtBuf *b, const char *p, size_t n);
// Makes room for `extra` more bytes and the NUL.
void rt_buf_reserve(RtBuf *b, size_t extra);
// Inline: expansion appends text a byte at a time.
static inline void rt_buf_addc(RtBuf *b, char c) {
  if (b->len + 2 > b->cap) rt_buf_reserve(b, 1);
  b->data[b->len++] = c;
  b->data[b->len] = 0;
}
void rt_buf_adds(RtBuf *b, const char *s);
void rt_buf_add_int(RtBuf *b, int64_t v);
// s single-quoted as dash's single_quote makes it (set, export -p, trap):
// runs without ' in '...', runs of ' in "..." ('a'"''"'b' for a''b).
void rt_buf_add_quoted(RtBuf *b, const char *s);
// The text (never null: "" for an empty buffer); the buffer is left empty.
char *rt_buf_take(RtBuf *b);
void rt_buf_free(RtBuf *b);

// Growable list of owned strings.
struct RtVec {
  char **items;
  size_t count;
  size_t cap;
};
void rt_vec_push(RtVec *v, char *s);  // takes s over
void rt_vec_free(RtVec *v);           // frees the strings too

// Numbers. rt_parse_decimal: optional sign and digits only, as test and
// exit read numbers; false for anything else or on overflow.
bool rt_parse_decimal(const char *s, int64_t *out);
// Writes v in decimal into buf (at least 21 bytes), returns the length.
size_t rt_format_int(int64_t v, char *buf);

// ---- Output and messages (out.cpp) -----------------------------------------------
// Descriptor 1 is buffered in the program (flushed before fork, exec, read,
// exit, and at each newline when it is a terminal); every other descriptor
// is written at once. A write error on a closed pipe ends the program by
// SIGPIPE as the kernel delivers it.
void rt_write(int fd, const char *p, size_t n);
void rt_write_str(int fd, const char *s);
void rt_flush(void);
// Descriptor 1 is about to change (or just did): what is buffered goes to
// the old one, and the new one starts afresh (terminal or not, not broken).
// False when writing what was buffered failed.
bool rt_out_switch(void);
// With SIGPIPE ignored a write to a closed pipe fails instead of ending
// the process, and dash's builtins then fail with "I/O error" (a loop of
// `echo ... || break` ends): set while SIGPIPE is ignored, so that each
// builtin's output is written and checked when it ends (rt_out_check:
// whether it all went out; the next write tries again).
extern bool rt_out_strict;
// Descriptor 1 is known to refuse writes (closed, open for reading only, a
// here-document's pipe, /dev/full) since a redirection made it so: each
// builtin's output is then checked when it ends too, as with rt_out_strict.
extern bool rt_out_failing;
// A background job may be running and writing where the program writes:
// each builtin's output is written when it ends, as dash writes it, so that
// the two come out in dash's order.
extern bool rt_out_eager;
bool rt_out_check(void);
// Descriptor 1 is closed or a device that is no terminal: checked after
// each builtin as under rt_out_strict. find_out: look (an fstat) if nothing
// was written to it yet, else false then.
bool rt_out_fragile(bool find_out);
// Whether each builtin's output must be written and checked as it ends
// (rt_out_strict, rt_out_failing or rt_out_fragile): the fast paths that
// write without that check step aside then.
bool rt_out_checked(bool find_out);

// The line of the command being run, for messages.
extern uint32_t rt_line;
// dash's message shape: "$0: LINE: " then the formatted text and a newline,
// on standard error. Formats: %s (C string), %d (int64_t), %c, %%.
void rt_error(const char *fmt, ...);
void rt_verror(const char *fmt, va_list ap);
// The same formats appended to a buffer.
void rt_vformat(RtBuf *b, const char *fmt, va_list ap);
// A shell error that ends a non-interactive shell: flush, exit(status).
__attribute__((noreturn)) void rt_die(int32_t status);
// set -v (out.cpp, beside rt_verbose_source): `set -n` writes the rest of
// every file being read, which dash reads on; a child reads none of them
// (it runs the commands it was given), so rt_fork's child forgets them.
void rt_verbose_rest(void);
void rt_verbose_fork_child(void);

// Said after the line number in messages while an eval runs ("eval: ") or
// the commands of a `.` file ("FILE: "), not by builtins, which name
// themselves.
extern const char *rt_msg_prefix;

// ---- Variables and parameters (vars.cpp) -------------------------------------------
// Unset: null.
const char *rt_var_get(const char *name);
const char *rt_var_get_index(uint32_t var);
enum : int32_t {
  RT_VAR_EXPORT = 1,    // also mark exported
  RT_VAR_READONLY = 2,  // also mark readonly
  RT_VAR_QUIET = 4,     // readonly: no message (the caller writes its own)
};
// 0 on success; 1 when the variable is readonly (message written; the
// caller decides whether the script ends).
int32_t rt_var_set(const char *name, const char *value, int32_t flags);
int32_t rt_var_set_index(uint32_t var, const char *value);
int32_t rt_var_unset(const char *name);
// The value's name for a number (variable numbers of the program).
const char *rt_var_name(uint32_t var);
// An environment for execve: the exported variables, NAME=VALUE (owned by
// the runtime, valid until the next change of an exported variable).
char **rt_var_environ(void);
bool rt_var_is_readonly(const char *name);
// A valid variable name: [A-Za-z_][A-Za-z0-9_]*.
bool rt_is_name(const char *s, size_t n);
// `set` without arguments; `export -p` / `readonly -p` (readonly: true).
void rt_var_print_all(void);
void rt_var_print_flagged(bool readonly);
// Bumped whenever PATH changes (the command cache is then stale).
extern uint32_t rt_path_generation;
// Bumped whenever IFS changes (fast paths cache what they read from it).
extern uint32_t rt_ifs_generation;
// The value when it is only a number (set by arithmetic, no text made yet).
bool rt_var_int_only(uint32_t var, int64_t *out);
// $? (rt_get_status/rt_set_status in rt_abi.h).
extern int32_t rt_status;

// Scopes. A function call enters a frame; `local NAME` saves the variable
// in it (once per frame) and rt_function_leave restores everything saved
// since. Temporary assignments (prefix assignments of a regular builtin)
// save under a mark and restore to it.
size_t rt_scope_mark(void);
void rt_scope_save(const char *name);
void rt_scope_save_options(void);  // `local -`
void rt_scope_restore(size_t mark);
size_t rt_function_enter(void);  // returns what rt_function_leave needs
void rt_function_leave(size_t saved);
int32_t rt_function_depth(void);

int32_t rt_pos_count(void);
const char *rt_pos_get(int32_t n);  // 1-based; null past the end
// Replaces the positional parameters with copies of argv[0..argc).
void rt_pos_set(int32_t argc, char *const *argv);
void rt_pos_shift(int32_t n);  // n <= rt_pos_count()
// Exchanges the current list with *items/*count (function calls).
void rt_pos_swap(char ***items, int32_t *count);
void rt_pos_free(char **items, int32_t count);
// A number that names the current list: new at set --, shift and each
// function call, the caller's again after it returns (getopts).
uint64_t rt_pos_serial(void);
const char *rt_arg0(void);  // $0
void rt_set_arg0(const char *name);
// Start-up: the program's variable names and the environment it was given.
void rt_vars_init(const RtProgram *program, char **envp);
// The same at the program's start comes from rt_start_facts (rt_abi.h):
// argc and argv (the environment behind them), $0 and the positional
// parameters, read when first needed.
// $$: the program's process id, the same in every child it makes.
int64_t rt_shell_pid(void);
// $PPID: the parent of the program itself.
int64_t rt_parent_pid(void);
// Reads both ids and sets SIGCHLD to its default, once: called lazily and
// before every fork, so that children see the program's values.
void rt_process_facts(void);

// Options of `set`.
struct RtOptions {
  bool errexit;    // -e
  bool nounset;    // -u
  bool noglob;     // -f
  bool xtrace;     // -x
  bool verbose;    // -v
  bool allexport;  // -a
  bool noclobber;  // -C
  // The rest of dash's options: accepted and shown in $-, no effect here.
  bool ignoreeof, interactive, monitor, noexec, stdin_input, vi, emacs, notify, privileged, nolog,
      debug;
};
extern RtOptions rt_opts;
// dash's option table in its order: letter (0: none), name, field.
struct RtOptionInfo {
  char letter;
  const char *name;
  bool RtOptions::*field;
};
const RtOptionInfo *rt_option_table(void);
size_t rt_option_count(void);
// $- as dash prints it.
const char *rt_flags_string(void);

// ---- Commands (exec.cpp, builtins_core.cpp) ---------------------------------------------
typedef int32_t (*RtBuiltinFn)(int32_t argc, char **argv);
// A prefix assignment, expanded.
struct RtTempAssign {
  const char *name;
  const char *value;
};
struct RtBuiltin {
  const char *name;
  RtBuiltinFn fn;
  bool special;  // POSIX special builtin (and dash's `local`)
};
const RtBuiltin *rt_find_builtin(const char *name);
// The second half's builtins (full.cpp): null in programs without it.
extern const RtBuiltin *(*rt_hook_find_builtin)(const char *name);
// The builtin rt_simple is running (its name), for messages that dash
// begins with it; null between builtins.
extern const char *rt_builtin_running;
// Called with OPTIND's new text whenever the script changes it (assigning,
// unsetting, a local or temporary value put back): getopts starts again at
// the argument it names (getopts.cpp; null in programs without it).
extern void (*rt_hook_optind)(const char *text);
uint64_t rt_find_function(const char *name);  // the code, 0 when none
void rt_undefine_function(const char *name);
enum : int32_t { RT_RUN_NO_FUNCTIONS = 1 };
// Runs argv[0] as a command (builtin, function, external) with no
// assignments; `command` skips functions.
int32_t rt_run_argv(int32_t argc, char **argv, int32_t how);
// PATH search (cached until PATH changes): a new string, or null with
// *error RT_ENOENT (nothing) or RT_EACCES (only files that cannot run).
// A name with '/' is returned as it is.
// The next candidate DIR/NAME of the PATH text at *p into cand (an empty
// element is the current directory); *p moves on, false after the last.
bool rt_path_candidate(const char **p, const char *name, RtBuf *cand);
char *rt_find_command(const char *name, int32_t *error);
const char *rt_cached_command(const char *name);  // the cache only
// The cache itself, most recent first (`hash` lists and edits it).
struct RtFound {
  char *name;
  char *path;
  RtFound *next;
  uint32_t seq;  // order of finding
};
extern RtFound *rt_found_list;
void rt_found_refresh(void);  // forgets everything once PATH changed
void rt_found_forget_all(void);
// PATH search, fork, exec, wait: the status (127 with dash's message
// when nothing is found).
int32_t rt_run_external(char **argv);
// execve in this process; on failure dash's message after `prefix` and
// exit 126/127.
__attribute__((noreturn)) void rt_exec_or_die(const char *path, char **argv, const char *prefix,
                                              bool via_path);
// A wait4 status as $? (128+n for a signal, with dash's message).
int32_t rt_wait_status(int32_t raw);
const char *rt_signal_name(int32_t sig);
// `set -x`: PS4, the assignments and the words on standard error.
void rt_trace(const RtTempAssign *temps, size_t ntemps, char *const *argv, size_t argc);
// exit/shift/return operands as dash reads them; false after dash's
// message for an illegal one.
bool rt_parse_status(const char *builtin, const char *arg, int32_t *out);
// Options as dash's builtins read them: letters grouped after one '-', up to
// the first operand or "--". Start with {1, nullptr}; each call gives the
// next letter, or 0 when the options end (`index` is then the first operand).
struct RtOptionScan {
  int32_t index;
  const char *next;
};
char rt_next_option(int32_t argc, char **argv, RtOptionScan *scan);
// Whether an error of a special builtin only sets its status (while
// `command` runs one); otherwise it ends the script. False to start with,
// so the runtime keeps no initialised data.
extern bool rt_special_errors_soft;
extern int32_t rt_errexit_suppressed;
// While a function runs: the script's own positional parameters (null
// outside functions).
extern char **rt_script_pos_items;
extern int32_t rt_script_pos_count;

// ---- Expansion (expand.cpp) -----------------------------------------------------
enum RtExpandMode : int32_t {
  RT_EXPAND_FIELDS,   // command words: splitting and globbing
  RT_EXPAND_STRING,   // one string: no splitting or globbing (case subject, here-doc)
  RT_EXPAND_ASSIGN,   // assignment value: also tilde after each ':'
  RT_EXPAND_PATTERN,  // a pattern: quoted characters come out backslash-escaped
};
// RT_EXPAND_FIELDS: appends the fields of one word to out.
void rt_expand_fields(const RtWord *word, RtVec *out);
// The other modes: one new string.
char *rt_expand_word(const RtWord *word, RtExpandMode mode);

// The values of the holes of the eval text or trap action running
// (innermost first); their code reads them as RT_PARAM_HOLE parameters.
// A value with quotes that stood among a command's words, as the text's
// reader took it: its bytes after quote removal, each RT_LEX_* (a quoted
// empty word leaves a KEEP mark with no byte of its own).
enum : uint8_t { RT_LEX_PLAIN = 0, RT_LEX_QUOTED = 1, RT_LEX_KEEP = 2 };
struct RtHoleLexed {
  char *text;
  uint8_t *flags;
  size_t len;
};
struct RtHoleFrame {
  char **values;
  RtHoleLexed **lexed;  // per hole, or null (the value is plain text)
  uint32_t count;
  const char *saved_prefix;  // rt_msg_prefix outside
  RtHoleFrame *outer;
  // Assignments for this eval only (x=1 command eval ...): put back at its
  // end from this mark of the variable scope.
  bool temporary;
  size_t scope_mark;
};
extern RtHoleFrame *rt_holes;
// A name with the markers of holes in it, made from the holes' values (new).
char *rt_hole_name(const char *tmpl);

// ---- Patterns and pathnames (match.cpp) -----------------------------------------------
// Shell pattern matching (*, ?, [...], [!...], classes); a backslash makes
// the next character literal.
bool rt_match(const char *pattern, const char *s);
// The same for the n bytes at s.
bool rt_match_n(const char *pattern, const char *s, size_t n);
// Length of the shortest/longest prefix (or suffix) of s that the pattern
// matches, or -1 when none does: for ${x#p} ${x##p} ${x%p} ${x%%p}.
int64_t rt_match_prefix(const char *pattern, const char *s, bool longest);
int64_t rt_match_suffix(const char *pattern, const char *s, bool longest);
// Whether an expanded pattern (backslash-escaped) has unescaped * ? or [.
bool rt_has_glob(const char *pattern);
// Pathname expansion: appends the sorted matches (byte order) and returns
// their number; 0 when nothing matches (the caller keeps the word).
size_t rt_glob(const char *pattern, RtVec *out);

// ---- Arithmetic of text (arith.cpp) ----------------------------------------------------
// Evaluates an arithmetic expression's expanded text as dash does,
// assignments included; errors write dash's message and end with status 2.
int64_t rt_arith_text(const char *text);
// A variable's text read as a number inside arithmetic (unset/empty 0,
// blanks around allowed, 0x.. hex, 0.. octal); false when not a number.
bool rt_arith_number(const char *text, int64_t *out);

// ---- Builtins (one file each or grouped) ---------------------------------------------------
// argv[0] is the name; argv[argc] is null. Return the status.
typedef int32_t (*RtBuiltinFn)(int32_t argc, char **argv);
int32_t rt_builtin_echo(int32_t argc, char **argv);
int32_t rt_builtin_printf(int32_t argc, char **argv);
int32_t rt_builtin_test(int32_t argc, char **argv);     // test
int32_t rt_builtin_bracket(int32_t argc, char **argv);  // [ (needs the closing ])
int32_t rt_builtin_getopts(int32_t argc, char **argv);
void rt_getopts_init(void);  // sets rt_hook_optind
int32_t rt_builtin_cd(int32_t argc, char **argv);
int32_t rt_builtin_pwd(int32_t argc, char **argv);
int32_t rt_builtin_umask(int32_t argc, char **argv);
int32_t rt_builtin_times(int32_t argc, char **argv);   // limits.cpp
int32_t rt_builtin_ulimit(int32_t argc, char **argv);  // limits.cpp
int32_t rt_builtin_hash(int32_t argc, char **argv);    // exec.cpp: the command cache

// ---- Child processes (proc.cpp) ------------------------------------------------------
// Flushes standard output, then forks: 0 in the child, the child's process
// id in the parent, a negative errno when no process could be made.
int64_t rt_fork(void);
// True in every process the program forked (subshells, pipeline elements,
// substitutions, background jobs).
extern bool rt_in_child;
// `wait` (a regular builtin, in full.cpp's table).
int32_t rt_builtin_wait(int32_t argc, char **argv);
// Kept by the core (exec.cpp, expand.cpp), set here: $! (0 while no job was
// started), and the flag generated code sets before the last simple command
// of a child process, which then runs an external command in place of the
// process instead of forking again (rt_simple reads and clears it).
extern int64_t rt_bg_pid;
extern int32_t rt_exec_tail;
// Waits for a foreground external command's process as dash does with jobs
// around (the hook is null in programs without them): its wait4 status,
// -1 when it is not a child.
int32_t rt_wait_external(int64_t pid);
extern int32_t (*rt_hook_wait_external)(int64_t pid);
// jobs (-l, -p), fg and bg (which fail: no job control), regular builtins
// in full.cpp's table.
int32_t rt_builtin_jobs(int32_t argc, char **argv);
int32_t rt_builtin_fg(int32_t argc, char **argv);  // fg and bg
// A command substitution run without a child: dash makes a job for it all
// the same, in the first free slot, which loses a waited-for job's number.
void rt_job_in_place(void);
// rt_fork for a process dash makes no job for (a here-document's writer).
int64_t rt_fork_no_job(void);
// dash's kill (a regular builtin, in full.cpp's table).
int32_t rt_builtin_kill(int32_t argc, char **argv);
// trap.cpp's signal names for kill: dash's short name (a buffer of 16), and
// a name or number as kill reads it (-1 when it is none).
void rt_signal_short_name(int32_t sig, char *out);
int32_t rt_kill_signal(const char *s);

// ---- Redirections and here-documents (redir.cpp) ---------------------------------------
// Hooks for rt_simple (null in programs without redirections). apply: the
// command's redirections, after its words (argv; `builtin` when argv[0] is
// a builtin: `exec` and `command exec` make them permanent); 1 when pop must
// put descriptors back after the command, 0 when they stay, -1 after dash's
// message with nothing left changed. Under set -x it points rt_trace_fd at
// the standard error the command had before. pop: puts back what the last
// apply changed; for a builtin (its name) what it wrote to standard output
// is written first, and a failure is dash's "I/O error" and 1 (else 0).
// The redirections of a break, continue or return compiled in place whose
// operand the runtime checks: applied after the words are expanded, as
// dash does (a failure ends the script, a special builtin's); true when
// there are descriptors to put back (rt_hook_redir_pop).
bool rt_redirect_operand(const RtSimple *cmd, int32_t argc, char **argv);
extern int32_t (*rt_hook_redir_apply)(const RtRedirList *list, int32_t argc, char **argv,
                                      bool builtin);
extern int32_t (*rt_hook_redir_pop)(const char *builtin);
// Puts back every descriptor that commands being run have redirected (not
// exec's), as dash does before the EXIT action of a script that ends inside
// them.
void rt_redir_unwind(void);
// The parent's side of rt_redir_child_words once the child is started.
void rt_redir_child_forget(void);
// In a new child: the redirections it inherited stay while it runs.
void rt_redir_fork_child(void);
// Sets the hooks (from rt_full_init).
void rt_redir_init(void);
// Where rt_trace writes: 0 for descriptor 2 (rt_simple resets it after
// each command's trace).
extern int32_t rt_trace_fd;

// ---- Command substitution (cmdsub.cpp) ---------------------------------------------------
// Runs a substitution: its output as a new string (NUL bytes dropped,
// trailing newlines removed) with its length in *len; sets
// rt_cmdsub_status. Set by rt_full_init; expansion calls it for
// RT_PART_COMMAND parts, which only programs with the second half have.
extern char *(*rt_hook_cmdsub)(const RtCmdSub *cs, size_t *len);
char *rt_cmdsub_run(const RtCmdSub *cs, size_t *len);
// The status of the last substitution since the current simple command
// started (exec.cpp): the status of a command that has no name.
extern int32_t rt_cmdsub_status;
// While a substitution runs in the program: where standard output goes
// instead of descriptor 1 (out.cpp); null otherwise.
extern RtBuf *rt_out_capture;

// Whether dash's `.` finds NAME (no slash in it) through PATH: a regular
// file in one of its directories (builtins_core.cpp).
bool rt_dot_in_path(const char *name);

// ---- Traps and signals (trap.cpp) -------------------------------------------------------
// Hooks the core calls (null until a trap is set or a signal caught):
// rt_hook_trap_pending, set by the signal handler, runs the pending actions
// (rt_simple's end); rt_hook_exit_trap runs the EXIT action once (rt_exit,
// rt_die) with $? = status; rt_hook_exit_status is $? for `exit` without a
// number (inside an action: $? from before it, as dash).
extern void (*volatile rt_hook_trap_pending)(void);
extern void (*rt_hook_exit_trap)(int32_t status);
// Called first by rt_die while an error must end only the command being
// run (a here-document's body as it is expanded); null otherwise, and in
// every new child.
extern void (*rt_hook_die)(void);
extern int32_t (*rt_hook_exit_status)(void);
// rt_trap_active, once a trap was set: rt_simple execs a child's last
// command in place only when it gives 0.
extern int32_t (*rt_hook_trap_active)(void);
int32_t rt_builtin_trap(int32_t argc, char **argv);
// The lowest signal caught and not yet handled whose trap has an action, or
// 0: the wait builtin returns 128+it when a wait is interrupted.
int32_t rt_trap_pending_signal(void);
// In a new child (rt_fork): caught signals back to their default and their
// actions (EXIT's too) forgotten; ignored ones stay ignored.
void rt_trap_fork_child(void);
// Around a wait for foreground children (and a substitution's): an untrapped
// SIGINT that arrives meanwhile ends the program only when the wait is
// over, as dash defers it then.
void rt_trap_fg_wait_begin(void);
void rt_trap_fg_wait_end(void);
// At start (rt_full_init): signals that end the program write its buffered
// output first, unless its parent ignored them.
void rt_trap_init(void);

// ---- eval (eval.cpp) ------------------------------------------------------------------------

// Whether a value may fill a hole of class `cls` (RtHoleClass) with flags
// RT_HF_*: the text then parses as the compiled code runs it.
bool rt_hole_fits(const char *value, uint32_t cls, uint32_t flags);
// The same, knowing the character of the text right after the hole (0 at
// the text's end): a value ending in a backslash fits a double-quoted hole
// when that character is not one the backslash would quote.
bool rt_hole_fits_before(const char *value, uint32_t cls, uint32_t flags, int next);
void rt_holes_push(char **values, RtHoleLexed **lexed, uint32_t count, const char *prefix);
void rt_holes_pop(void);

// ---- read (read.cpp) -----------------------------------------------------------------------
int32_t rt_builtin_read(int32_t argc, char **argv);
// A line as `read` assigns it to `count` names: text[0..len), escaped[i]
// set for a character a backslash escaped (never a delimiter); ifs null for
// the default. Fills out[0..count) with new strings (the last name gets the
// rest of the line, missing fields are empty).
void rt_read_split(const char *text, const uint8_t *escaped, size_t len, const char *ifs,
                   size_t count, char **out);
