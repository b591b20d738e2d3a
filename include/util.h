// File and path helpers shared by compile mode and interactive mode, plus the
// allocation and number-conversion helpers every module uses.
#pragma once

#include <cstddef>
#include <cstdint>

// The longest script read: beyond it a pipe that never ends (or a file far
// larger than any program could be made from) is refused, not read until
// memory runs out.
constexpr size_t UTIL_MAX_SCRIPT = size_t{256} << 20;

// Whole file as one heap buffer (util_free), up to its first NUL, with a NUL
// after it; null when the file cannot be opened or read, or is longer than
// UTIL_MAX_SCRIPT (then *too_large is set). Streams, so pipes and /dev/stdin
// work.
char *util_read_file(const char *path, bool *too_large = nullptr);

// Each returns a pointer into its own static buffer, overwritten by the next
// call of the same function. Paths of any length are handled without cutting.
const char *util_dirname(const char *path);
const char *util_basename(const char *path);
const char *util_strip_ext(const char *name);

int util_file_exists(const char *path);

// Removes one trailing '\n' in place.
void util_trim_newline(char *s);

// True when the two paths name the same file: equal strings, or both exist and
// share device and inode.
bool util_same_file(const char *a, const char *b);

// The script language's decimal conversion: leading white space, one optional
// sign, digits up to the first non-digit; no digits give 0; values beyond the
// signed 64-bit range clamp to the nearest limit. Computed on unsigned values.
int64_t util_decimal(const char *text);

// White space as the script language defines it: blank, tab, line feed,
// vertical tab, form feed, carriage return.
bool util_is_space(int c);

// Writes all n bytes, going on after a short write or an interrupted one;
// false on an error or a write that makes no progress.
bool util_write_all(int fd, const void *bytes, size_t n);

// Allocation that never returns null: on exhaustion it prints
// "error: out of memory" and exits with status 1.
void *util_malloc(size_t size);
void *util_calloc(size_t count, size_t size);
void *util_realloc(void *p, size_t size);
char *util_strdup(const char *s);
char *util_strndup(const char *s, size_t n);
void util_free(void *p);
[[noreturn]] void util_out_of_memory();
