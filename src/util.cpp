#include "util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

char *util_read_file(const char *path, bool *too_large) {
  if (too_large) *too_large = false;
  FILE *f = std::fopen(path, "rb");
  if (!f) return nullptr;
  // Read by streaming rather than seeking, so that pipes, terminals and
  // /dev/stdin give the whole script too. A NUL ends the script for every
  // later stage, so reading stops there (and /dev/zero ends at once).
  size_t size = 0, cap = 4096;
  char *buf = static_cast<char *>(util_malloc(cap));
  bool failed = false;
  for (;;) {
    if (size > UTIL_MAX_SCRIPT) {
      if (too_large) *too_large = true;
      failed = true;
      break;
    }
    if (cap - size < 4096) {
      cap *= 2;
      buf = static_cast<char *>(util_realloc(buf, cap));
    }
    size_t got = std::fread(buf + size, 1, cap - size - 1, f);
    if (const void *nul = std::memchr(buf + size, 0, got)) {
      size = static_cast<size_t>(static_cast<const char *>(nul) - buf);
      break;
    }
    size += got;
    if (got == 0) {
      failed = std::ferror(f) != 0;
      break;
    }
  }
  std::fclose(f);
  if (failed) {
    util_free(buf);
    return nullptr;
  }
  buf[size] = '\0';
  return buf;
}

const char *util_dirname(const char *path) {
  static std::string buf;
  buf = path;
  size_t slash = buf.rfind('/');
  if (slash == std::string::npos)
    buf = ".";
  else
    buf.resize(slash);
  return buf.c_str();
}

const char *util_basename(const char *path) {
  static std::string buf;
  buf = path;
  size_t slash = buf.rfind('/');
  if (slash != std::string::npos) buf.erase(0, slash + 1);
  return buf.c_str();
}

const char *util_strip_ext(const char *name) {
  static std::string buf;
  buf = name;
  size_t dot = buf.rfind('.');
  if (dot != std::string::npos) buf.resize(dot);
  return buf.c_str();
}

int util_file_exists(const char *path) { return access(path, F_OK) == 0 ? 1 : 0; }

void util_trim_newline(char *s) {
  size_t n = std::strlen(s);
  if (n > 0 && s[n - 1] == '\n') s[n - 1] = '\0';
}

bool util_same_file(const char *a, const char *b) {
  if (std::strcmp(a, b) == 0) return true;
  struct stat sa, sb;
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool util_is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int64_t util_decimal(const char *text) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  while (util_is_space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // The magnitude saturates at 2^63, the largest one any result needs.
  const uint64_t limit = uint64_t{1} << 63;
  uint64_t mag = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    uint64_t digit = *p - '0';
    mag = mag > (limit - digit) / 10 ? limit : mag * 10 + digit;
  }
  if (negative) return static_cast<int64_t>(uint64_t{0} - mag);
  if (mag >= limit) return INT64_MAX;
  return static_cast<int64_t>(mag);
}

void util_out_of_memory() {
  static const char msg[] = "error: out of memory\n";
  ssize_t ignored = write(2, msg, sizeof msg - 1);
  (void)ignored;
  _exit(1);
}

void *util_malloc(size_t size) {
  void *p = std::malloc(size ? size : 1);
  if (!p) util_out_of_memory();
  return p;
}

void *util_calloc(size_t count, size_t size) {
  void *p = std::calloc(count ? count : 1, size ? size : 1);
  if (!p) util_out_of_memory();
  return p;
}

void *util_realloc(void *p, size_t size) {
  void *q = std::realloc(p, size ? size : 1);
  if (!q) util_out_of_memory();
  return q;
}

char *util_strdup(const char *s) { return util_strndup(s, std::strlen(s)); }

char *util_strndup(const char *s, size_t n) {
  char *p = static_cast<char *>(util_malloc(n + 1));
  std::memcpy(p, s, n);
  p[n] = '\0';
  return p;
}

void util_free(void *p) { std::free(p); }

bool util_write_all(int fd, const void *bytes, size_t n) {
  const char *p = static_cast<const char *>(bytes);
  while (n > 0) {
    ssize_t k = write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}
