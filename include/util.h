// File and path helpers shared by compile mode and interactive mode, plus the
// allocation and number-conversion helpers every module uses.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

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
// share device and inode once symbolic links are followed (so hard links, bind
// mounts, /dev/stdin redirected from the file and every other spelling count).
bool util_same_file(const char *a, const char *b);

// How a held temporary file is kept from outliving the process when a
// catchable signal that ends it comes.
enum UtilTempGuard {
  // A handler on every such signal removes the file at once, then the
  // signal ends the process: for a file held while other work runs (run
  // mode's copy, held while the program runs).
  UTIL_TEMP_HANDLERS,
  // The signals stay blocked while the file is held; one that came is
  // delivered once the file is gone (at commit, which then renames nothing,
  // or at discard). For a file that is only written and renamed: no
  // handlers to put up and take down, some hundred system calls fewer. A
  // signal the process ignores or catches does not count; not for a
  // process that forks while holding the file.
  UTIL_TEMP_BLOCKED,
};

// A temporary file of this process, created under a name nobody else holds:
// the prefix, a dot and six random letters or digits, opened with O_EXCL (mode
// 0600 until the owner changes it through fd). While it is held, a catchable
// signal that ends the process, and running out of memory, remove it first.
// One is held at a time. The destructor removes a file that was not renamed.
struct UtilTempFile {
  std::string path;  // the name created, or the last one tried when creation failed
  int fd = -1;
  bool held = false;  // the file exists under path and is ours to remove
  dev_t dev = 0;
  ino_t ino = 0;
  UtilTempGuard guard = UTIL_TEMP_HANDLERS;
  UtilTempFile() = default;
  UtilTempFile(const UtilTempFile &) = delete;
  UtilTempFile &operator=(const UtilTempFile &) = delete;
  ~UtilTempFile();
};

// Creates the file; false with errno set (and nothing created) on failure.
bool util_temp_create(UtilTempFile *t, const std::string &prefix,
                      UtilTempGuard guard = UTIL_TEMP_HANDLERS);
// Closes the descriptor; false with errno set when the close reports lost data.
bool util_temp_close(UtilTempFile *t);
// Renames the file to target; false with errno set, the file still held
// (UTIL_TEMP_BLOCKED: or, with an ending signal waiting, removed, and the
// signal delivered).
bool util_temp_commit(UtilTempFile *t, const char *target);
// Closes the file and removes it, if its path still names the file created.
void util_temp_discard(UtilTempFile *t);
// For a child process about to exec: the file is the parent's to remove, and
// the signal dispositions go back to what they were before it was created.
void util_temp_forget_in_child();

// Whether path names the file standard output is going to, when that is a
// regular file, a pipe or a socket (where an image would mix with the text
// lines). A terminal or /dev/null does not count: writing there mixes nothing.
bool util_output_is_stdout(const char *path);

// Writes the size bytes as the whole output file at path, never leaving a
// partial file, writing through a link, or touching another file:
//  - a regular file at the path, or nothing: the bytes go to a new file
//    created beside it with O_EXCL, which gets the mode through its descriptor
//    and then replaces the path by rename. The old file survives any failure
//    (and a program running from it keeps it), a symbolic link at the path is
//    replaced rather than followed, and other hard links keep the old file.
//  - the file of standard output (util_output_is_stdout): written on
//    descriptor 1, where the output already goes.
//  - anything else that exists (a device, a FIFO): written in place, never
//    chmod'ed. A FIFO without a reader is refused rather than waited for.
// Symbolic links are followed for this only when they are the user's own or
// root's; a link someone else planted is replaced, wherever it points, and a
// link into /proc (a descriptor) is never replaced.
// A file size limit or a reader that went away is a write error, not a
// signal. Prints "error: cannot create PATH" or "error: cannot write PATH:
// REASON" and returns -1 on failure; returns 0 on success.
int util_write_output(const char *path, const void *bytes, size_t size, mode_t mode);

// A stretch of a file written from several places: the file is the pieces
// one behind the other (a piece may be used more than once, as a page of
// zeros for padding).
struct UtilPiece {
  const void *bytes;
  size_t size;
};
// util_write_output of the pieces, gathered by writev: no copy of the whole.
int util_write_output_pieces(const char *path, const UtilPiece *pieces, size_t count, mode_t mode);

// The script language's decimal conversion: leading white space, one optional
// sign, digits up to the first non-digit; no digits give 0; values beyond the
// signed 64-bit range clamp to the nearest limit. Computed on unsigned values.
int64_t util_decimal(const char *text);

// An optional sign and one or more decimal digits, nothing else: the texts
// the script language stores as numbers when assigned.
bool util_is_integer_text(const char *text);

// White space as the script language defines it: blank, tab, line feed,
// vertical tab, form feed, carriage return. Inline: the tokenizer asks it of
// nearly every byte of a script.
constexpr bool util_is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// Decimal digits, and the characters of a variable's name (ASCII letters,
// digits, '_'), for the tokenizer and the warnings alike.
constexpr bool util_is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool util_is_name_char(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || util_is_digit(c) || c == '_';
}

// Writes all n bytes, going on after a short write or an interrupted one and
// waiting where a descriptor that is not ours was left non-blocking; false
// with errno set on an error or a write that makes no progress.
bool util_write_all(int fd, const void *bytes, size_t n);
// The same for pieces one behind the other.
bool util_write_all_pieces(int fd, const UtilPiece *pieces, size_t count);

// Allocation that never returns null: on exhaustion it prints
// "error: out of memory" and exits with status 1.
void *util_malloc(size_t size);
void *util_calloc(size_t count, size_t size);
void *util_realloc(void *p, size_t size);
char *util_strdup(const char *s);
char *util_strndup(const char *s, size_t n);
void util_free(void *p);
[[noreturn]] void util_out_of_memory();
