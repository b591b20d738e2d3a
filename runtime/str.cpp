// Strings, growable text and string lists, and decimal numbers.
#include "rt.h"

// Builds text in growable buffers that stay NUL-terminated after each append, and keeps string
// lists that own their items and end in a null pointer. Appends go through rt_buf_add, which
// reserves room first; rt_buf_take hands the finished text to the caller and leaves the buffer
// empty for reuse. Decimal conversion covers the full int64_t range in both directions.
size_t rt_strlen(const char *s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Bytes compare as unsigned, so 0x80 and above sort after ASCII even where char is signed.
int rt_strcmp(const char *a, const char *b) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
  while (*p && *p == *q) ++p, ++q;
  return (*p > *q) - (*p < *q);
}

int rt_strncmp(const char *a, const char *b, size_t n) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
  for (; n > 0; --n, ++p, ++q) {
    if (*p != *q || !*p) return (*p > *q) - (*p < *q);
  }
  return 0;
}

char *rt_strndup(const char *s, size_t n) {
  char *r = static_cast<char *>(rt_alloc(n + 1));
  rt_memcpy(r, s, n);
  r[n] = 0;
  return r;
}

char *rt_strdup(const char *s) { return rt_strndup(s, rt_strlen(s)); }

void rt_buf_reserve(RtBuf *b, size_t extra) {
  // The extra byte is for the NUL: len 30 plus 10 needs 41, so a capacity of 32 doubles to 64.
  size_t need = b->len + extra + 1;
  if (need <= b->cap) return;
  size_t cap = b->cap ? b->cap : 32;
  while (cap < need) cap *= 2;
  b->data = static_cast<char *>(rt_realloc(b->data, cap));
  b->cap = cap;
}

void rt_buf_add(RtBuf *b, const char *p, size_t n) {
  rt_buf_reserve(b, n);
  if (n) rt_memcpy(b->data + b->len, p, n);
  b->len += n;
  b->data[b->len] = 0;
}

void rt_buf_adds(RtBuf *b, const char *s) { rt_buf_add(b, s, rt_strlen(s)); }

void rt_buf_add_int(RtBuf *b, int64_t v) {
  char tmp[24];
  rt_buf_add(b, tmp, rt_format_int(v, tmp));
}

// Single-quotes the text and puts runs of ' in double quotes: it's becomes 'it'"'"'s', and an
// empty string becomes ''.
void rt_buf_add_quoted(RtBuf *b, const char *s) {
  do {
    const char *q = s;
    while (*q && *q != '\'') ++q;
    rt_buf_addc(b, '\'');
    rt_buf_add(b, s, static_cast<size_t>(q - s));
    rt_buf_addc(b, '\'');
    s = q;
    if (*s != '\'') break;
    while (*q == '\'') ++q;
    rt_buf_addc(b, '"');
    rt_buf_add(b, s, static_cast<size_t>(q - s));
    rt_buf_addc(b, '"');
    s = q;
  } while (*s);
}

char *rt_buf_take(RtBuf *b) {
  // A buffer never written to still yields an allocated empty string, so the caller can free every
  // result.
  char *s = b->data ? b->data : rt_strdup("");
  b->data = nullptr;
  b->len = b->cap = 0;
  return s;
}

void rt_buf_free(RtBuf *b) {
  rt_free(b->data);
  b->data = nullptr;
  b->len = b->cap = 0;
}

void rt_vec_push(RtVec *v, char *s) {
  // Keeps one slot for the final null: 8 slots hold 7 strings.
  if (v->count + 1 >= v->cap) {
    size_t cap = v->cap ? v->cap * 2 : 8;
    v->items = static_cast<char **>(rt_realloc(v->items, cap * sizeof(char *)));
    v->cap = cap;
  }
  v->items[v->count++] = s;
  v->items[v->count] = nullptr;  // usable as an argv
}

void rt_vec_free(RtVec *v) {
  for (size_t i = 0; i < v->count; ++i) rt_free(v->items[i]);
  rt_free(v->items);
  v->items = nullptr;
  v->count = v->cap = 0;
}

bool rt_parse_decimal(const char *s, int64_t *out) {
  bool neg = false;
  if (*s == '-' || *s == '+') neg = *s++ == '-';
  if (*s < '0' || *s > '9') return false;
  uint64_t v = 0;
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; *s >= '0' && *s <= '9'; ++s) {
    uint64_t d = static_cast<uint64_t>(*s - '0');
    // Tests before multiplying, so v never overflows. For a final 8, 9223372036854775808 fails
    // without a minus sign but passes with one.
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  if (*s) return false;
  *out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

size_t rt_format_int(int64_t v, char *buf) {
  // Negating as unsigned keeps INT64_MIN defined; its text needs 21 bytes of buf, NUL included.
  uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  char tmp[24];
  size_t n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  size_t len = 0;
  if (v < 0) buf[len++] = '-';
  while (n) buf[len++] = tmp[--n];
  buf[len] = 0;
  return len;
}

const char *rt_strchr(const char *s, char c) {
  for (; *s; ++s) {
    if (*s == c) return s;
  }
  return nullptr;
}
