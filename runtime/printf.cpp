// dash's printf: the format's escapes and conversions, the format used again
// while arguments remain, missing arguments empty or zero. A bad number is
// reported, printed as what could be read, and makes the status 1; a bad
// conversion stops with status 2.
#include "escape.h"
#include "rt.h"

namespace {

struct Printf {
  char **args;
  int32_t nargs;
  int32_t next;    // index of the next unused argument
  int32_t status;  // 1 once an argument was not a clean number
  RtBuf out;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int digit_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

const char *take_arg(Printf *pf) {
  if (pf->next >= pf->nargs) return nullptr;
  return pf->args[pf->next++];
}

// An argument read as strtoimax (is_signed) or strtoumax would read it in
// base 0, with dash's complaints; 'c and "c give the byte's value.
uint64_t number_arg(Printf *pf, bool is_signed) {
  const char *arg = take_arg(pf);
  if (arg == nullptr || arg[0] == '\0') return 0;
  if (arg[0] == '\'' || arg[0] == '"') return (unsigned char)arg[1];
  const char *p = arg;
  while (is_space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  unsigned base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  if (digit_value(*p) >= int(base)) {
    rt_error("printf: %s: expected numeric value", arg);
    pf->status = 1;
    return 0;
  }
  uint64_t limit = ~uint64_t(0);
  if (is_signed) limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  uint64_t mag = 0;
  bool overflow = false;
  for (; digit_value(*p) < int(base); ++p) {
    uint64_t d = uint64_t(digit_value(*p));
    if (mag > (limit - d) / base) overflow = true;
    if (!overflow) mag = mag * base + d;
  }
  uint64_t v = overflow ? limit : mag;
  if (negative && !(overflow && !is_signed)) v = 0 - v;
  if (*p != '\0') {
    rt_error("printf: %s: not completely converted", arg);
    pf->status = 1;
  } else if (overflow) {
    rt_error("printf: %s: Numerical result out of range", arg);
    pf->status = 1;
  }
  return v;
}

struct Spec {
  bool left, plus, space, alt, zero;
  int64_t width;
  int64_t precision;  // -1: none
  char conv;
};

// A written width or precision, one more digit; it stops growing at C's
// int limit.
int64_t saturated_digit(int64_t v, char digit) {
  v = v * 10 + (digit - '0');
  return v > INT32_MAX ? INT32_MAX : v;
}

// n bytes c: a wide field goes out in pieces rather than into memory.
void pad(RtBuf *b, char c, int64_t n) {
  constexpr int64_t kPiece = 4096;
  if (n > kPiece) {
    char piece[kPiece];
    for (int64_t i = 0; i < kPiece; ++i) piece[i] = c;
    if (b->len > 0) rt_write(1, b->data, b->len);
    b->len = 0;
    for (; n > kPiece; n -= kPiece) rt_write(1, piece, kPiece);
  }
  for (int64_t i = 0; i < n; ++i) rt_buf_addc(b, c);
}

// Text (for %s %b %c) in a field of the spec's width.
void put_text(Printf *pf, const Spec &s, const char *p, size_t n) {
  if (s.precision >= 0 && size_t(s.precision) < n) n = size_t(s.precision);
  int64_t fill = s.width > int64_t(n) ? s.width - int64_t(n) : 0;
  if (!s.left) pad(&pf->out, ' ', fill);
  rt_buf_add(&pf->out, p, n);
  if (s.left) pad(&pf->out, ' ', fill);
}

// An integer conversion as C's printf formats it.
void put_integer(Printf *pf, const Spec &s, uint64_t v) {
  bool is_signed = s.conv == 'd' || s.conv == 'i';
  unsigned base = s.conv == 'o' ? 8 : (s.conv == 'x' || s.conv == 'X') ? 16 : 10;
  const char *digits_of = s.conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  char sign = 0;
  uint64_t mag = v;
  if (is_signed) {
    if (int64_t(v) < 0) {
      sign = '-';
      mag = 0 - v;
    } else if (s.plus) {
      sign = '+';
    } else if (s.space) {
      sign = ' ';
    }
  }
  char digits[24];
  int nd = 0;
  if (!(mag == 0 && s.precision == 0)) {
    do {
      digits[nd++] = digits_of[mag % base];
      mag /= base;
    } while (mag != 0);
  }
  int64_t zeros = s.precision > nd ? s.precision - nd : 0;
  if (s.alt && base == 8 && zeros == 0 && (nd == 0 || digits[nd - 1] != '0')) zeros = 1;
  const char *prefix = "";
  if (s.alt && base == 16 && v != 0) prefix = s.conv == 'X' ? "0X" : "0x";
  int64_t body = (sign != 0) + int64_t(rt_strlen(prefix)) + zeros + nd;
  int64_t fill = s.width > body ? s.width - body : 0;
  if (s.zero && !s.left && s.precision < 0) {
    zeros += fill;
    fill = 0;
  }
  if (!s.left) pad(&pf->out, ' ', fill);
  if (sign != 0) rt_buf_addc(&pf->out, sign);
  rt_buf_adds(&pf->out, prefix);
  pad(&pf->out, '0', zeros);
  while (nd > 0) rt_buf_addc(&pf->out, digits[--nd]);
  if (s.left) pad(&pf->out, ' ', fill);
}

// A backslash escape of the format at p (just after the backslash); returns
// the text after it.
const char *format_escape(RtBuf *b, const char *p) {
  switch (*p) {
    case 'a':
      rt_buf_addc(b, '\a');
      return p + 1;
    case 'b':
      rt_buf_addc(b, '\b');
      return p + 1;
    case 'e':
      rt_buf_addc(b, 033);
      return p + 1;
    case 'f':
      rt_buf_addc(b, '\f');
      return p + 1;
    case 'n':
      rt_buf_addc(b, '\n');
      return p + 1;
    case 'r':
      rt_buf_addc(b, '\r');
      return p + 1;
    case 't':
      rt_buf_addc(b, '\t');
      return p + 1;
    case 'v':
      rt_buf_addc(b, '\v');
      return p + 1;
    case '\\':
      rt_buf_addc(b, '\\');
      return p + 1;
    default:
      break;
  }
  if (is_octal(*p)) {
    unsigned v = 0;
    for (int i = 0; i < 3 && is_octal(*p); ++i) v = v * 8 + unsigned(*p++ - '0');
    rt_buf_addc(b, char(v & 0xff));
    return p;
  }
  rt_buf_addc(b, '\\');  // not an escape: the backslash stays
  return p;
}

enum PassResult {
  PASS_DONE,     // the format was used up
  PASS_STOPPED,  // \c in a %b argument: no more output at all
  PASS_FAILED,   // a bad conversion: status 2
};

// One pass over the format.
PassResult run_format(Printf *pf, const char *fmt) {
  const char *p = fmt;
  while (*p != '\0') {
    if (*p == '\\') {
      p = format_escape(&pf->out, p + 1);
      continue;
    }
    if (*p != '%') {
      rt_buf_addc(&pf->out, *p++);
      continue;
    }
    if (p[1] == '%') {
      rt_buf_addc(&pf->out, '%');
      p += 2;
      continue;
    }
    const char *start = p++;
    Spec s = {false, false, false, false, false, 0, -1, 0};
    for (;; ++p) {
      if (*p == '-')
        s.left = true;
      else if (*p == '+')
        s.plus = true;
      else if (*p == ' ')
        s.space = true;
      else if (*p == '#')
        s.alt = true;
      else if (*p == '0')
        s.zero = true;
      else
        break;
    }
    if (*p == '*') {
      // dash takes a width or precision from an argument as a C int.
      int64_t w = int32_t(uint32_t(number_arg(pf, true)));
      if (w < 0) {
        s.left = true;
        w = -w;
      }
      s.width = w;
      ++p;
    } else {
      while (is_digit(*p)) s.width = saturated_digit(s.width, *p++);
    }
    if (*p == '.') {
      ++p;
      s.precision = 0;
      if (*p == '*') {
        int64_t pr = int32_t(uint32_t(number_arg(pf, true)));
        s.precision = pr < 0 ? -1 : pr;
        ++p;
      } else {
        while (is_digit(*p)) s.precision = saturated_digit(s.precision, *p++);
      }
    }
    if (*p == '\0') {
      rt_error("printf: missing format character");
      return PASS_FAILED;
    }
    s.conv = *p++;
    switch (s.conv) {
      case 'd':
      case 'i':
        put_integer(pf, s, number_arg(pf, true));
        break;
      case 'o':
      case 'u':
      case 'x':
      case 'X':
        put_integer(pf, s, number_arg(pf, false));
        break;
      case 'c': {
        const char *arg = take_arg(pf);
        char c = arg != nullptr ? arg[0] : '\0';
        s.precision = -1;
        put_text(pf, s, &c, 1);
        break;
      }
      case 's': {
        const char *arg = take_arg(pf);
        if (arg == nullptr) arg = "";
        put_text(pf, s, arg, rt_strlen(arg));
        break;
      }
      case 'b': {
        const char *arg = take_arg(pf);
        RtBuf text = {nullptr, 0, 0};
        bool go_on = rt_escape_echo(&text, arg != nullptr ? arg : "");
        put_text(pf, s, text.data != nullptr ? text.data : "", text.len);
        rt_buf_free(&text);
        if (!go_on) return PASS_STOPPED;
        break;
      }
      default: {
        char *spec = rt_strndup(start, size_t(p - start));
        rt_error("printf: %s: invalid directive", spec);
        rt_free(spec);
        return PASS_FAILED;
      }
    }
  }
  return PASS_DONE;
}

}  // namespace

int32_t rt_builtin_printf(int32_t argc, char **argv) {
  int32_t first = 1;
  if (first < argc && argv[first][0] == '-' && argv[first][1] != '\0') {
    if (rt_strcmp(argv[first], "--") != 0) {
      rt_error("printf: Illegal option -%c", int(argv[first][1]));
      return 2;
    }
    ++first;
  }
  if (first >= argc) {
    rt_error("printf: usage: printf format [arg ...]");
    return 2;
  }
  Printf pf = {argv + first + 1, argc - first - 1, 0, 0, {nullptr, 0, 0}};
  PassResult r = PASS_DONE;
  for (;;) {
    int32_t before = pf.next;
    r = run_format(&pf, argv[first]);
    if (r != PASS_DONE || pf.next == before || pf.next >= pf.nargs) break;
  }
  if (pf.out.len > 0) rt_write(1, pf.out.data, pf.out.len);
  rt_buf_free(&pf.out);
  return r == PASS_FAILED ? 2 : pf.status;
}
