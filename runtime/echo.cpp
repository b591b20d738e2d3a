// dash's echo: no options but a leading -n, and escapes always on.
#include "escape.h"
#include "rt.h"

namespace {

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// The byte of a simple escape letter, or -1.
int simple_escape(char c) {
  switch (c) {
    case 'a':
      return '\a';
    case 'b':
      return '\b';
    case 'e':
      return 033;
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'v':
      return '\v';
    case '\\':
      return '\\';
    default:
      return -1;
  }
}

}  // namespace

// On false, b still holds everything expanded before the \c, so the caller can write that part.
bool rt_escape_echo(RtBuf *b, const char *s) {
  while (*s != '\0') {
    // A backslash that ends the string is copied as it is; otherwise s += 2 below could step past
    // the terminator.
    if (*s != '\\' || s[1] == '\0') {
      rt_buf_addc(b, *s++);
      continue;
    }
    char c = s[1];
    if (c == 'c') return false;
    int e = simple_escape(c);
    if (e >= 0) {
      rt_buf_addc(b, char(e));
      s += 2;
      continue;
    }
    if (is_octal(c)) {
      const char *p = s + 1;
      // Both \0101 and \101 read the digits 101 and give 65, 'A'.
      if (*p == '0') ++p;  // \0NNN: the 0 only says "octal"
      unsigned v = 0;
      for (int i = 0; i < 3 && is_octal(*p); ++i) v = v * 8 + unsigned(*p++ - '0');
      // Three digits can exceed a byte: \777 is 511, cut to 255. A bare \0 appends a NUL.
      rt_buf_addc(b, char(v & 0xff));
      s = p;
      continue;
    }
    // Only the backslash is consumed; the next round copies the character after it.
    rt_buf_addc(b, '\\');  // unknown: the backslash stays
    ++s;
  }
  return true;
}

int32_t rt_builtin_echo(int32_t argc, char **argv) {
  int i = 1;
  bool newline = true;
  if (argc > 1 && rt_strcmp(argv[1], "-n") == 0) {
    newline = false;
    i = 2;
  }
  RtBuf b = {nullptr, 0, 0};
  bool go_on = true;
  for (; i < argc && go_on; ++i) {
    go_on = rt_escape_echo(&b, argv[i]);
    // After a \c neither this space, the remaining arguments nor the newline is added.
    if (go_on && i + 1 < argc) rt_buf_addc(&b, ' ');
  }
  if (go_on && newline) rt_buf_addc(&b, '\n');
  // Written by length, since the text may hold NUL bytes.
  if (b.len > 0) rt_write(1, b.data, b.len);
  rt_buf_free(&b);
  return 0;
}
