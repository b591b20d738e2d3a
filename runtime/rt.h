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

// ---- Strings (str.cpp) --------------------------------------------------------
size_t rt_strlen(const char *s);
int rt_strcmp(const char *a, const char *b);
int rt_strncmp(const char *a, const char *b, size_t n);
char *rt_strdup(const char *s);
char *rt_strndup(const char *s, size_t n);

// Growable text, NUL-terminated whenever `data` is not null.
struct RtBuf {
  char *data;
  size_t len;
  size_t cap;
};
void rt_buf_add(RtBuf *b, const char *p, size_t n);
void rt_buf_addc(RtBuf *b, char c);
void rt_buf_adds(RtBuf *b, const char *s);
void rt_buf_add_int(RtBuf *b, int64_t v);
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

// The line of the command being run, for messages.
extern uint32_t rt_line;
// dash's message shape: "$0: LINE: " then the formatted text and a newline,
// on standard error. Formats: %s (C string), %d (int64_t), %c, %%.
void rt_error(const char *fmt, ...);
void rt_verror(const char *fmt, va_list ap);
// A shell error that ends a non-interactive shell: flush, exit(status).
__attribute__((noreturn)) void rt_die(int32_t status);

// ---- Variables and parameters (vars.cpp) -------------------------------------------
// Unset: null.
const char *rt_var_get(const char *name);
const char *rt_var_get_index(uint32_t var);
enum : int32_t {
  RT_VAR_EXPORT = 1,    // also mark exported
  RT_VAR_READONLY = 2,  // also mark readonly
};
// 0 on success; 1 when the variable is readonly (message written; the
// caller decides whether the script ends).
int32_t rt_var_set(const char *name, const char *value, int32_t flags);
int32_t rt_var_set_index(uint32_t var, const char *value);
int32_t rt_var_unset(const char *name);
// The value's name for a number (variable numbers of the program).
const char *rt_var_name(uint32_t var);
// An environment for execve: the exported variables, NAME=VALUE.
char **rt_var_environ(void);

int32_t rt_pos_count(void);
const char *rt_pos_get(int32_t n);  // 1-based; null past the end
// Replaces the positional parameters with copies of argv[0..argc).
void rt_pos_set(int32_t argc, char *const *argv);
const char *rt_arg0(void);  // $0

// Options of `set`.
struct RtOptions {
  bool errexit;   // -e
  bool nounset;   // -u
  bool noglob;    // -f
  bool xtrace;    // -x
  bool verbose;   // -v
  bool allexport; // -a
  bool noclobber; // -C
};
extern RtOptions rt_opts;
// $- as dash prints it.
const char *rt_flags_string(void);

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

// ---- Patterns and pathnames (match.cpp) -----------------------------------------------
// Shell pattern matching (*, ?, [...], [!...], classes); a backslash makes
// the next character literal.
bool rt_match(const char *pattern, const char *s);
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
int32_t rt_builtin_cd(int32_t argc, char **argv);
int32_t rt_builtin_pwd(int32_t argc, char **argv);
int32_t rt_builtin_umask(int32_t argc, char **argv);
