// dash's printf: the format's escapes and conversions (the C library's
// floating ones too, read and printed exactly), the format used again while
// arguments remain, missing arguments empty or zero. A bad number is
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

// ---- Floating point: strtod's reading and printf's f e g, exact -------------
//
// A double is mant * 2^exp2. Reading rounds the exact decimal value once
// (to nearest, ties to even); printing writes the exact decimal expansion
// of the double and rounds that, as the C library does.

// Unsigned integers of up to 5120 bits, little-endian 32-bit limbs: enough
// for 800 significant digits over 10^1130, and for a fraction times 5^1074.
struct Big {
  uint32_t d[160];
  int n;  // limbs in use; the top one is not 0
};

void big_set(Big *b, uint64_t v) {
  b->n = 0;
  while (v != 0) {
    b->d[b->n++] = uint32_t(v);
    v >>= 32;
  }
}

void big_mul_add(Big *b, uint32_t m, uint32_t a) {
  uint64_t carry = a;
  for (int i = 0; i < b->n; ++i) {
    uint64_t t = uint64_t(b->d[i]) * m + carry;
    b->d[i] = uint32_t(t);
    carry = t >> 32;
  }
  if (carry != 0 && b->n < 160) b->d[b->n++] = uint32_t(carry);
}

uint32_t big_divmod(Big *b, uint32_t m) {
  uint64_t rem = 0;
  for (int i = b->n - 1; i >= 0; --i) {
    uint64_t t = (rem << 32) | b->d[i];
    b->d[i] = uint32_t(t / m);
    rem = t % m;
  }
  while (b->n > 0 && b->d[b->n - 1] == 0) --b->n;
  return uint32_t(rem);
}

int big_bits(const Big &b) {
  if (b.n == 0) return 0;
  return (b.n - 1) * 32 + (32 - __builtin_clz(b.d[b.n - 1]));
}

bool big_bit(const Big &b, int i) { return i / 32 < b.n && ((b.d[i / 32] >> (i % 32)) & 1) != 0; }

void big_shl1(Big *b, bool low) {
  uint32_t carry = low ? 1 : 0;
  for (int i = 0; i < b->n; ++i) {
    uint32_t top = b->d[i] >> 31;
    b->d[i] = (b->d[i] << 1) | carry;
    carry = top;
  }
  if (carry != 0 && b->n < 160) b->d[b->n++] = carry;
}

int big_cmp(const Big &a, const Big &b) {
  if (a.n != b.n) return a.n < b.n ? -1 : 1;
  for (int i = a.n - 1; i >= 0; --i) {
    if (a.d[i] != b.d[i]) return a.d[i] < b.d[i] ? -1 : 1;
  }
  return 0;
}

void big_sub(Big *a, const Big &b) {
  int64_t borrow = 0;
  for (int i = 0; i < a->n; ++i) {
    int64_t t = int64_t(a->d[i]) - (i < b.n ? int64_t(b.d[i]) : 0) - borrow;
    borrow = t < 0;
    a->d[i] = uint32_t(t + (borrow << 32));
  }
  while (a->n > 0 && a->d[a->n - 1] == 0) --a->n;
}

void big_pow(Big *b, uint32_t base, int e) {
  big_set(b, 1);
  for (int i = 0; i < e; ++i) big_mul_add(b, base, 0);
}

// The top 64 bits of b, the number of bits below them, and whether any of
// those is set.
uint64_t big_top64(const Big &b, int *below, bool *sticky) {
  int bits = big_bits(b);
  *below = bits > 64 ? bits - 64 : 0;
  uint64_t v = 0;
  for (int i = bits - 1; i >= *below; --i) v = (v << 1) | (big_bit(b, i) ? 1 : 0);
  *sticky = false;
  for (int i = 0; i < *below && !*sticky; ++i) *sticky = big_bit(b, i);
  return v;
}

struct Float {
  bool negative, inf, nan;
  uint64_t mant;
  int32_t exp2;
};

// m * 2^e (and something below it when sticky) rounded to a double.
Float round_double(bool negative, uint64_t m, int64_t e, bool sticky, bool *range) {
  Float f = {negative, false, false, 0, 0};
  if (m == 0) {
    if (sticky) *range = true;
    return f;
  }
  int bits = 64 - __builtin_clzll(m);
  int64_t shift = bits - 53;
  if (e + shift < -1074) shift = -1074 - e;  // subnormal: fewer bits
  bool inexact = sticky;
  uint64_t mant = m;
  int64_t exp2 = e;
  if (shift > 0) {
    uint64_t dropped = shift >= 64 ? m : m & ((uint64_t(1) << shift) - 1);
    uint64_t half = shift > 64 ? 0 : uint64_t(1) << (shift - 1);
    mant = shift >= 64 ? 0 : m >> shift;
    exp2 = e + shift;
    inexact = inexact || dropped != 0;
    bool up =
        shift > 64 ? false : (dropped > half || (dropped == half && (sticky || (mant & 1) != 0)));
    if (up && ++mant == (uint64_t(1) << 53)) {
      mant >>= 1;
      ++exp2;
    }
  }
  if (mant == 0) {
    *range = true;
    return f;
  }
  int mbits = 64 - __builtin_clzll(mant);
  if (mbits + exp2 > 1024) {
    f.inf = true;
    *range = true;
    return f;
  }
  if (mbits + exp2 <= -1022 && inexact) *range = true;  // below the normal range
  f.mant = mant;
  f.exp2 = int32_t(exp2);
  return f;
}

bool ieq(const char *p, const char *word) {  // case-insensitive prefix
  for (; *word != '\0'; ++p, ++word) {
    if ((*p | 0x20) != *word) return false;
  }
  return true;
}

// strtod's reading: blanks, a sign, then inf[inity], nan[(...)], a hex
// float or a decimal one. *end is the first byte not read (the text's start
// when nothing was).
Float read_double(const char *text, const char **end, bool *range) {
  const char *p = text;
  while (is_space(*p)) ++p;
  bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  Float f = {negative, false, false, 0, 0};
  *end = text;
  if (ieq(p, "inf")) {
    f.inf = true;
    *end = p + (ieq(p, "infinity") ? 8 : 3);
    return f;
  }
  if (ieq(p, "nan")) {
    f.nan = true;
    p += 3;
    if (*p == '(') {
      const char *q = p + 1;
      while (is_digit(*q) || ((*q | 0x20) >= 'a' && (*q | 0x20) <= 'z') || *q == '_') ++q;
      if (*q == ')') p = q + 1;
    }
    *end = p;
    return f;
  }
  if (p[0] == '0' && (p[1] | 0x20) == 'x' &&
      (digit_value(p[2]) < 16 || (p[2] == '.' && digit_value(p[3]) < 16))) {
    p += 2;
    uint64_t m = 0;
    int64_t e = 0;
    bool sticky = false;
    bool point = false;
    for (;; ++p) {
      if (*p == '.' && !point) {
        point = true;
        continue;
      }
      int d = digit_value(*p);
      if (d >= 16) break;
      if (m >> 60 == 0) {
        m = (m << 4) | uint64_t(d);
        if (point) e -= 4;
      } else {
        sticky = sticky || d != 0;
        if (!point) e += 4;
      }
    }
    if ((*p | 0x20) == 'p') {
      const char *q = p + 1;
      bool eneg = *q == '-';
      if (*q == '+' || *q == '-') ++q;
      if (is_digit(*q)) {
        int64_t x = 0;
        for (; is_digit(*q); ++q) x = x < 100000 ? x * 10 + (*q - '0') : x;
        e += eneg ? -x : x;
        p = q;
      }
    }
    *end = p;
    return round_double(negative, m, e, sticky, range);
  }
  // Decimal: the significant digits (at most 800 kept) and a power of ten.
  char digits[801];
  int nd = 0;
  int64_t e10 = 0;
  bool sticky = false, any = false, point = false;
  for (;; ++p) {
    if (*p == '.' && !point) {
      point = true;
      continue;
    }
    if (!is_digit(*p)) break;
    any = true;
    if (nd == 0 && *p == '0') {
      if (point) --e10;
      continue;
    }
    if (nd < 800) {
      digits[nd++] = *p;
      if (point) --e10;
    } else {
      sticky = sticky || *p != '0';
      if (!point) ++e10;
    }
  }
  if (!any) {
    f.negative = false;  // nothing read ("-", "-x"): strtod's +0
    return f;
  }
  if ((*p | 0x20) == 'e') {
    const char *q = p + 1;
    bool eneg = *q == '-';
    if (*q == '+' || *q == '-') ++q;
    if (is_digit(*q)) {
      int64_t x = 0;
      for (; is_digit(*q); ++q) x = x < 100000 ? x * 10 + (*q - '0') : x;
      e10 += eneg ? -x : x;
      p = q;
    }
  }
  *end = p;
  if (nd == 0) return f;
  if (nd + e10 > 310) {
    f.inf = true;
    *range = true;
    return f;
  }
  if (nd + e10 < -330) {
    *range = true;
    return f;
  }
  Big n;
  big_set(&n, 0);
  for (int i = 0; i < nd; ++i) {
    if (n.n == 0)
      big_set(&n, uint64_t(digits[i] - '0'));
    else
      big_mul_add(&n, 10, uint32_t(digits[i] - '0'));
  }
  int below = 0;
  bool lost = false;
  if (e10 >= 0) {
    for (int64_t i = 0; i < e10; ++i) big_mul_add(&n, 10, 0);
    uint64_t top = big_top64(n, &below, &lost);
    return round_double(negative, top, below, sticky || lost, range);
  }
  // n / 10^-e10 by long division, scaled by 2^k for 64 bits of quotient.
  Big d;
  big_pow(&d, 10, int(-e10));
  int k = big_bits(d) - big_bits(n) + 66;
  if (k < 0) k = 0;
  int total = big_bits(n) + k;
  Big q, r;
  big_set(&q, 0);
  big_set(&r, 0);
  for (int i = total - 1; i >= 0; --i) {
    bool bit = i >= k && big_bit(n, i - k);
    if (r.n == 0)
      big_set(&r, bit ? 1 : 0);
    else
      big_shl1(&r, bit);
    bool fits = big_cmp(r, d) >= 0;
    if (fits) big_sub(&r, d);
    if (q.n == 0)
      big_set(&q, fits ? 1 : 0);
    else
      big_shl1(&q, fits);
  }
  uint64_t top = big_top64(q, &below, &lost);
  return round_double(negative, top, int64_t(below) - k, sticky || lost || r.n != 0, range);
}

// The exact decimal digits of |v|: *point of them before the decimal point
// (at least one), the rest after it.
void exact_digits(const Float &v, RtBuf *digits, size_t *point) {
  Big n;
  RtBuf frac = {nullptr, 0, 0};
  uint64_t ipart = 0;
  bool big_int = false;
  if (v.exp2 >= 0) {
    big_set(&n, v.mant);
    for (int i = 0; i < v.exp2; ++i) big_shl1(&n, false);
    big_int = true;
  } else {
    int fbits = -v.exp2;
    ipart = fbits >= 64 ? 0 : v.mant >> fbits;
    uint64_t f = fbits >= 64 ? v.mant : v.mant & ((uint64_t(1) << fbits) - 1);
    // f / 2^fbits = f * 5^fbits / 10^fbits: exactly fbits digits.
    big_set(&n, f);
    for (int i = 0; i < fbits; ++i) big_mul_add(&n, 5, 0);
    char chunk[10];
    for (int done = 0; done < fbits;) {
      uint32_t part = big_divmod(&n, 1000000000);
      int take = fbits - done < 9 ? fbits - done : 9;
      for (int i = 0; i < take; ++i) {
        chunk[i] = char('0' + part % 10);
        part /= 10;
      }
      rt_buf_add(&frac, chunk, size_t(take));  // reversed, least first
      done += take;
    }
  }
  RtBuf whole = {nullptr, 0, 0};  // reversed too
  if (big_int) {
    while (n.n > 0) {
      uint32_t part = big_divmod(&n, 1000000000);
      for (int i = 0; i < 9; ++i) {
        rt_buf_addc(&whole, char('0' + part % 10));
        part /= 10;
      }
    }
  } else {
    do {
      rt_buf_addc(&whole, char('0' + ipart % 10));
      ipart /= 10;
    } while (ipart != 0);
  }
  size_t w = whole.len;
  while (w > 1 && whole.data[w - 1] == '0') --w;
  if (w == 0) rt_buf_addc(digits, '0');
  for (size_t i = w; i > 0; --i) rt_buf_addc(digits, whole.data[i - 1]);
  *point = digits->len;
  for (size_t i = frac.len; i > 0; --i) rt_buf_addc(digits, frac.data[i - 1]);
  rt_buf_free(&whole);
  rt_buf_free(&frac);
}

// Keeps the first `keep` digits, rounding to nearest with ties to even; a
// carry out of the first digit adds one before the point.
void round_digits(RtBuf *d, size_t keep, size_t *point) {
  while (d->len < keep) rt_buf_addc(d, '0');
  bool up = false;
  if (d->len > keep) {
    char first = d->data[keep];
    bool rest = false;
    for (size_t i = keep + 1; i < d->len && !rest; ++i) rest = d->data[i] != '0';
    bool odd = keep > 0 && ((d->data[keep - 1] - '0') & 1) != 0;
    up = first > '5' || (first == '5' && (rest || odd));
  }
  d->len = keep;
  d->data[keep] = '\0';
  if (!up) return;
  size_t i = keep;
  while (i > 0 && d->data[i - 1] == '9') d->data[--i] = '0';
  if (i > 0) {
    ++d->data[i - 1];
    return;
  }
  RtBuf b = {nullptr, 0, 0};
  rt_buf_addc(&b, '1');
  rt_buf_add(&b, d->data, d->len);
  rt_buf_free(d);
  *d = b;
  ++*point;
}

void add_exponent(RtBuf *out, char e, int64_t x) {
  rt_buf_addc(out, e);
  rt_buf_addc(out, x < 0 ? '-' : '+');
  if (x < 0) x = -x;
  if (x < 10) rt_buf_addc(out, '0');
  char buf[24];
  rt_buf_add(out, buf, rt_format_int(x, buf));
}

// f, e or g of |v| (finite) into out, C's way.
void format_finite(RtBuf *out, const Float &v, char conv, int64_t precision, bool alt) {
  char lower = char(conv | 0x20);
  int64_t p = precision < 0 ? 6 : precision;
  if (lower == 'g' && p == 0) p = 1;
  RtBuf d = {nullptr, 0, 0};
  size_t point = 0;
  exact_digits(v, &d, &point);
  bool strip = false;
  if (lower == 'g') {
    // The exponent %e would show with p - 1 digits after the point decides.
    RtBuf t = {nullptr, 0, 0};
    rt_buf_add(&t, d.data, d.len);
    size_t tp = point, z = 0;
    while (z < t.len && t.data[z] == '0') ++z;
    int64_t x = 0;
    if (z < t.len) {
      round_digits(&t, z + size_t(p), &tp);
      z = 0;
      while (z < t.len && t.data[z] == '0') ++z;
      x = int64_t(tp) - 1 - int64_t(z);
    }
    rt_buf_free(&t);
    if (p > x && x >= -4) {
      lower = 'f';
      p = p - 1 - x;
    } else {
      lower = 'e';
      p = p - 1;
    }
    strip = !alt;
  }
  size_t start = out->len;
  if (lower == 'f') {
    round_digits(&d, point + size_t(p), &point);
    rt_buf_add(out, d.data, point);
    if (p > 0 || alt) rt_buf_addc(out, '.');
    rt_buf_add(out, d.data + point, size_t(p));
  } else {
    size_t z = 0;
    while (z < d.len && d.data[z] == '0') ++z;
    int64_t x = 0;
    if (z == d.len) {
      d.len = 0;
      for (int64_t i = 0; i <= p; ++i) rt_buf_addc(&d, '0');
      z = 0;
    } else {
      round_digits(&d, z + size_t(p) + 1, &point);
      z = 0;
      while (z < d.len && d.data[z] == '0') ++z;
      x = int64_t(point) - 1 - int64_t(z);
      while (d.len < z + size_t(p) + 1) rt_buf_addc(&d, '0');
    }
    rt_buf_addc(out, d.data[z]);
    if (p > 0 || alt) rt_buf_addc(out, '.');
    rt_buf_add(out, d.data + z + 1, size_t(p));
    if (strip) {
      size_t n = out->len;
      while (n > start && out->data[n - 1] == '0') --n;
      if (n > start && out->data[n - 1] == '.') --n;
      out->len = n;
      out->data[n] = '\0';
      strip = false;
    }
    add_exponent(out, conv == 'E' || conv == 'G' ? 'E' : 'e', x);
  }
  if (strip && rt_strchr(out->data + start, '.') != nullptr) {
    size_t n = out->len;
    while (n > start && out->data[n - 1] == '0') --n;
    if (n > start && out->data[n - 1] == '.') --n;
    out->len = n;
    out->data[n] = '\0';
  }
  rt_buf_free(&d);
}

struct Conversion {
  bool left, plus, space, alt, zero;
  int64_t width;
  int64_t precision;  // -1: none
  char conv;
};

// A written width or precision, one more digit; it stops growing just past
// C's int limit, which dash's vsnprintf refuses.
int64_t saturated_digit(int64_t v, char digit) {
  v = v * 10 + (digit - '0');
  return v > INT32_MAX ? int64_t{INT32_MAX} + 1 : v;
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

// Text (for %s %b %c) in a field of the conversion's width.
void put_text(Printf *pf, const Conversion &s, const char *p, size_t n) {
  if (s.precision >= 0 && size_t(s.precision) < n) n = size_t(s.precision);
  int64_t fill = s.width > int64_t(n) ? s.width - int64_t(n) : 0;
  if (!s.left) pad(&pf->out, ' ', fill);
  rt_buf_add(&pf->out, p, n);
  if (s.left) pad(&pf->out, ' ', fill);
}

// An integer conversion as C's printf formats it.
void put_integer(Printf *pf, const Conversion &s, uint64_t v) {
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

// %a and %A of |v| (finite): 0x1.hhhp+d for normal numbers, 0x0.hhhp-1022
// below them, the hex digits rounded to the precision with ties to even.
void format_hex(RtBuf *out, const Float &v, bool upper, int64_t precision, bool alt) {
  const char *hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  uint64_t mant = v.mant;
  int64_t e = v.exp2;
  while (mant != 0 && mant < (uint64_t(1) << 52) && e > -1074) {
    mant <<= 1;
    --e;
  }
  uint64_t lead = mant >> 52;  // 1, or 0 below the normal range and for 0
  uint64_t frac = mant & ((uint64_t(1) << 52) - 1);
  int64_t exp = mant == 0 ? 0 : lead != 0 ? e + 52 : -1022;
  int digits = 13;
  if (precision >= 0 && precision < 13) {
    int drop = 4 * (13 - int(precision));
    uint64_t dropped = frac & ((uint64_t(1) << drop) - 1), half = uint64_t(1) << (drop - 1);
    uint64_t kept = (lead << (52 - drop)) | (frac >> drop);
    if (dropped > half || (dropped == half && (kept & 1) != 0)) ++kept;
    lead = kept >> (52 - drop);
    frac = (kept << drop) & ((uint64_t(1) << 52) - 1);
    digits = int(precision);
  } else if (precision < 0) {
    while (digits > 0 && ((frac >> (4 * (13 - digits))) & 0xf) == 0) --digits;
  }
  rt_buf_adds(out, upper ? "0X" : "0x");
  rt_buf_addc(out, hex[lead]);
  if (digits > 0 || precision > 0 || alt) rt_buf_addc(out, '.');
  for (int i = 0; i < digits; ++i) rt_buf_addc(out, hex[(frac >> (48 - 4 * i)) & 0xf]);
  for (int64_t i = 13; i < precision; ++i) rt_buf_addc(out, '0');
  rt_buf_addc(out, upper ? 'P' : 'p');
  rt_buf_addc(out, exp < 0 ? '-' : '+');
  char buf[24];
  rt_buf_add(out, buf, rt_format_int(exp < 0 ? -exp : exp, buf));
}

// A floating argument, complained about as number_arg does.
Float float_arg(Printf *pf) {
  const char *arg = take_arg(pf);
  Float zero = {false, false, false, 0, 0};
  if (arg == nullptr || arg[0] == '\0') return zero;
  bool range = false;
  if (arg[0] == '\'' || arg[0] == '"') {
    return round_double(false, (unsigned char)arg[1], 0, false, &range);
  }
  const char *end = arg;
  Float v = read_double(arg, &end, &range);
  if (end == arg) {
    rt_error("printf: %s: expected numeric value", arg);
    pf->status = 1;
  } else if (*end != '\0') {
    rt_error("printf: %s: not completely converted", arg);
    pf->status = 1;
  } else if (range) {
    rt_error("printf: %s: Numerical result out of range", arg);
    pf->status = 1;
  }
  return v;
}

void put_float(Printf *pf, const Conversion &s, const Float &v) {
  RtBuf body = {nullptr, 0, 0};
  if (v.negative) {
    rt_buf_addc(&body, '-');
  } else if (s.plus) {
    rt_buf_addc(&body, '+');
  } else if (s.space) {
    rt_buf_addc(&body, ' ');
  }
  // Zeros for the width go after the sign, and after 0x for %a.
  size_t sign = body.len + ((s.conv == 'a' || s.conv == 'A') && !v.inf && !v.nan ? 2 : 0);
  bool upper = s.conv == 'E' || s.conv == 'F' || s.conv == 'G' || s.conv == 'A';
  bool finite = !v.inf && !v.nan;
  if (v.inf) rt_buf_adds(&body, upper ? "INF" : "inf");
  if (v.nan) rt_buf_adds(&body, upper ? "NAN" : "nan");
  if (finite && (s.conv == 'a' || s.conv == 'A')) {
    format_hex(&body, v, s.conv == 'A', s.precision, s.alt);
  } else if (finite) {
    format_finite(&body, v, s.conv, s.precision, s.alt);
  }
  int64_t fill = s.width > int64_t(body.len) ? s.width - int64_t(body.len) : 0;
  if (!s.left && !(s.zero && finite)) pad(&pf->out, ' ', fill);
  rt_buf_add(&pf->out, body.data, sign);
  if (!s.left && s.zero && finite) pad(&pf->out, '0', fill);
  rt_buf_add(&pf->out, body.data + sign, body.len - sign);
  if (s.left) pad(&pf->out, ' ', fill);
  rt_buf_free(&body);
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
    Conversion s = {false, false, false, false, false, 0, -1, 0};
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
    if ((s.width > INT32_MAX || s.precision > INT32_MAX) &&
        rt_strchr("diouxXfFeEgGaAcsb", s.conv)) {
      rt_error("printf: xvsnprintf failed");
      return PASS_FAILED;
    }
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
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        put_float(pf, s, float_arg(pf));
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
        char *directive = rt_strndup(start, size_t(p - start));
        rt_error("printf: %s: invalid directive", directive);
        rt_free(directive);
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
