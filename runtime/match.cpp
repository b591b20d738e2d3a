// Shell patterns: matching (case, ${x#p} and friends) and pathname expansion.
//
// Patterns arrive with quoting already turned into backslashes: `\c` is the
// literal c. Bytes are compared unsigned, classes are the C locale's, as
// dash's are in a C locale.
#include "rt.h"
#include "sys.h"

namespace {

bool is_upper(unsigned c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(unsigned c) { return c >= 'a' && c <= 'z'; }
bool is_digit(unsigned c) { return c >= '0' && c <= '9'; }
bool is_alpha(unsigned c) { return is_upper(c) || is_lower(c); }
bool is_space(unsigned c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_print(unsigned c) { return c >= 0x20 && c < 0x7f; }

enum MatchClass {
  MATCH_CLASS_ALNUM,
  MATCH_CLASS_ALPHA,
  MATCH_CLASS_BLANK,
  MATCH_CLASS_CNTRL,
  MATCH_CLASS_DIGIT,
  MATCH_CLASS_GRAPH,
  MATCH_CLASS_LOWER,
  MATCH_CLASS_PRINT,
  MATCH_CLASS_PUNCT,
  MATCH_CLASS_SPACE,
  MATCH_CLASS_UPPER,
  MATCH_CLASS_XDIGIT,
  MATCH_CLASS_NONE,  // an unknown name: a class that holds nothing
};

bool class_has(MatchClass k, unsigned c) {
  switch (k) {
    case MATCH_CLASS_ALNUM:
      return is_alpha(c) || is_digit(c);
    case MATCH_CLASS_ALPHA:
      return is_alpha(c);
    case MATCH_CLASS_BLANK:
      return c == ' ' || c == '\t';
    case MATCH_CLASS_CNTRL:
      return c < 0x20 || c == 0x7f;
    case MATCH_CLASS_DIGIT:
      return is_digit(c);
    case MATCH_CLASS_GRAPH:
      return c > 0x20 && c < 0x7f;
    case MATCH_CLASS_LOWER:
      return is_lower(c);
    case MATCH_CLASS_PRINT:
      return is_print(c);
    case MATCH_CLASS_PUNCT:
      return c > 0x20 && c < 0x7f && !is_alpha(c) && !is_digit(c);
    case MATCH_CLASS_SPACE:
      return is_space(c);
    case MATCH_CLASS_UPPER:
      return is_upper(c);
    case MATCH_CLASS_XDIGIT:
      return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
    case MATCH_CLASS_NONE:
      return false;
  }
  return false;
}

MatchClass class_named(const char *name, size_t n) {
  static const char *const names[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                      "lower", "print", "punct", "space", "upper", "xdigit"};
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    if (rt_strlen(names[i]) == n && rt_strncmp(names[i], name, n) == 0) return MatchClass(i);
  }
  return MATCH_CLASS_NONE;
}

// One bracket member: a byte (with a backslash, the next byte) at p.
// Returns the byte and advances p; 0 with p unmoved at the end of the text.
unsigned bracket_byte(const char *&p) {
  if (*p == '\\' && p[1] != '\0') ++p;
  if (*p == '\0') return 0;
  return (unsigned char)*p++;
}

// A bracket expression starting at p (just after '['). Sets *matched for
// byte c and returns the text after the closing ']'; null when the bracket
// is not closed, and the '[' is then an ordinary byte.
const char *bracket(const char *p, unsigned c, bool *matched) {
  bool negate = false;
  if (*p == '!') {
    negate = true;
    ++p;
  }
  bool found = false;
  bool first = true;
  for (;;) {
    if (*p == '\0') return nullptr;
    if (*p == ']' && !first) break;
    first = false;
    if (p[0] == '[' && p[1] == ':') {
      const char *name = p + 2;
      const char *q = name;
      while (is_lower((unsigned char)*q)) ++q;
      if (q[0] == ':' && q[1] == ']') {
        if (class_has(class_named(name, size_t(q - name)), c)) found = true;
        p = q + 2;
        continue;
      }
    }
    unsigned lo = bracket_byte(p);
    if (lo == 0 && *p == '\0') return nullptr;
    if (p[0] == '-' && p[1] != ']' && p[1] != '\0') {
      ++p;
      unsigned hi = bracket_byte(p);
      if (hi == 0 && *p == '\0') return nullptr;
      if (lo <= c && c <= hi) found = true;
    } else if (lo == c) {
      found = true;
    }
  }
  *matched = found != negate;
  return p + 1;
}

// Whether pattern p matches s[0..n) entirely. A '*' that fails resumes from
// the last '*' only: every later '*' can absorb what an earlier one would.
bool match_n(const char *p, const char *s, size_t n) {
  const char *star_p = nullptr;  // pattern just after the last '*'
  size_t star_i = 0;             // where that '*' resumes in s
  size_t i = 0;
  for (;;) {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (*p == '\0') return true;
      star_p = p;
      star_i = i;
      continue;
    }
    if (*p == '\0') {
      if (i == n) return true;
    } else if (i < n) {
      unsigned c = (unsigned char)s[i];
      const char *next = nullptr;
      bool ok = false;
      if (*p == '?') {
        ok = true;
        next = p + 1;
      } else if (*p == '[') {
        bool m = false;
        const char *after = bracket(p + 1, c, &m);
        if (after != nullptr) {
          ok = m;
          next = after;
        } else {
          ok = c == '[';
          next = p + 1;
        }
      } else {
        const char *q = p;
        if (*q == '\\' && q[1] != '\0') ++q;
        ok = (unsigned char)*q == c;
        next = q + 1;
      }
      if (ok) {
        p = next;
        ++i;
        continue;
      }
    }
    if (star_p == nullptr || star_i >= n) return false;
    p = star_p;
    i = ++star_i;
  }
}

}  // namespace

bool rt_match(const char *pattern, const char *s) { return match_n(pattern, s, rt_strlen(s)); }
bool rt_match_n(const char *pattern, const char *s, size_t n) { return match_n(pattern, s, n); }

namespace {

// The length of the text a pattern without * ? or a closed [ matches (its
// backslashes removed, as match_n reads them).
size_t literal_length(const char *p) {
  size_t m = 0;
  for (; *p; ++p, ++m)
    if (*p == '\\' && p[1] != '\0') ++p;
  return m;
}

// Whether s[0..n) ends (or begins) with the pattern's own text: such a
// pattern matches only that, so one comparison decides instead of a match
// per length (${p#"$p"} on a long value).
int64_t literal_affix(const char *pattern, const char *s, size_t n, bool suffix) {
  size_t m = literal_length(pattern);
  if (m > n) return -1;
  const char *at = suffix ? s + (n - m) : s;
  for (const char *p = pattern; *p; ++p, ++at) {
    if (*p == '\\' && p[1] != '\0') ++p;
    if (*at != *p) return -1;
  }
  return int64_t(m);
}

// The byte the pattern's first element stands for when that element is a
// plain or escaped literal byte, else -1.
int first_literal(const char *p) {
  if (*p == '\\' && p[1] != '\0') return (unsigned char)p[1];
  if (*p == '\0' || *p == '*' || *p == '?' || *p == '[' || *p == '\\') return -1;
  return (unsigned char)*p;
}

// The same for the last element: a byte other than * ? ] and a backslash
// ends the pattern as itself, escaped or not (a bracket expression ends in ]).
int last_literal(const char *p) {
  size_t n = rt_strlen(p);
  if (n == 0) return -1;
  char c = p[n - 1];
  if (c == '*' || c == '?' || c == ']' || c == '\\') return -1;
  return (unsigned char)c;
}

}  // namespace

// A match must begin with the pattern's first literal byte and end with its
// last one: the candidates that cannot are skipped, so that ${s#*,} and
// ${s%.*} on a long value do not try the pattern at every length.
int64_t rt_match_prefix(const char *pattern, const char *s, bool longest) {
  size_t n = rt_strlen(s);
  if (!rt_has_glob(pattern)) return literal_affix(pattern, s, n, false);
  const int first = first_literal(pattern), last = last_literal(pattern);
  if (first >= 0 && (n == 0 || (unsigned char)s[0] != first)) return -1;
  for (size_t k = 0; k <= n; ++k) {
    size_t len = longest ? n - k : k;
    if (last >= 0 && (len == 0 || (unsigned char)s[len - 1] != last)) continue;
    if (match_n(pattern, s, len)) return int64_t(len);
  }
  return -1;
}

int64_t rt_match_suffix(const char *pattern, const char *s, bool longest) {
  size_t n = rt_strlen(s);
  if (!rt_has_glob(pattern)) return literal_affix(pattern, s, n, true);
  const int first = first_literal(pattern), last = last_literal(pattern);
  if (last >= 0 && (n == 0 || (unsigned char)s[n - 1] != last)) return -1;
  for (size_t k = 0; k <= n; ++k) {
    size_t start = longest ? k : n - k;
    if (first >= 0 && (start == n || (unsigned char)s[start] != first)) continue;
    if (match_n(pattern, s + start, n - start)) return int64_t(n - start);
  }
  return -1;
}

namespace {

// Whether the text [p, end) has an unescaped * or ?, or a '[' that a ']'
// closes, i.e. whether it can match anything but itself.
bool has_glob_n(const char *p, const char *end) {
  for (; p < end; ++p) {
    if (*p == '\\') {
      if (p + 1 < end) ++p;
    } else if (*p == '*' || *p == '?') {
      return true;
    } else if (*p == '[') {
      bool ignored = false;
      const char *after = bracket(p + 1, 0, &ignored);
      if (after != nullptr && after <= end) return true;
    }
  }
  return false;
}

void pad_slashes(RtBuf *b, size_t n) {
  for (size_t i = 0; i < n; ++i) rt_buf_addc(b, '/');
}

// Appends [p, end) without its escaping backslashes.
void add_unescaped(RtBuf *b, const char *p, const char *end) {
  for (; p < end; ++p) {
    if (*p == '\\' && p + 1 < end) ++p;
    rt_buf_addc(b, *p);
  }
}

int byte_compare(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return int((unsigned char)*a) - int((unsigned char)*b);
}

// The names in directory `dir` ("" is the current directory), . and ..
// included as the kernel lists them; false when it cannot be read.
bool read_dir(const char *dir, RtVec *names) {
  long fd = sys_openat(RT_AT_FDCWD, dir[0] != '\0' ? dir : ".",
                       RT_O_RDONLY | RT_O_DIRECTORY | RT_O_CLOEXEC, 0);
  if (fd < 0) return false;
  alignas(8) char buf[4096];
  for (;;) {
    long got = sys_getdents64(int(fd), buf, sizeof buf);
    if (got <= 0) break;
    for (long off = 0; off < got;) {
      const RtDirent64 *d = reinterpret_cast<const RtDirent64 *>(buf + off);
      rt_vec_push(names, rt_strdup(d->d_name));
      off += d->d_reclen;
    }
  }
  sys_close(int(fd));
  return true;
}

// Expands the pattern `rest` below the path already in *path (which ends in
// the separators that came before rest), appending matches to out.
// A run of separators at p ('/', or "\\/" from a quoted one): their number
// in *n, the text after them returned.
const char *skip_separators(const char *p, size_t *n) {
  *n = 0;
  for (;; ++*n) {
    if (*p == '/') {
      ++p;
    } else if (p[0] == '\\' && p[1] == '/') {
      p += 2;
    } else {
      return p;
    }
  }
}

void glob_below(RtBuf *path, const char *rest, RtVec *out) {
  const char *end = rest;
  while (*end != '\0' && *end != '/' && !(end[0] == '\\' && end[1] == '/')) {
    end += end[0] == '\\' && end[1] != '\0' ? 2 : 1;
  }
  size_t separators = 0;  // kept as written: "a//b" stays so
  const char *next = skip_separators(end, &separators);
  size_t keep = path->len;
  if (!has_glob_n(rest, end)) {
    add_unescaped(path, rest, end);
    pad_slashes(path, separators);
    if (*next != '\0') {
      glob_below(path, next, out);
    } else {
      RtStat st;
      if (sys_lstat(path->data, &st) == 0) rt_vec_push(out, rt_strdup(path->data));
    }
    path->len = keep;
    if (path->data != nullptr) path->data[keep] = '\0';
    return;
  }
  char *component = rt_strndup(rest, size_t(end - rest));
  bool dot_ok = component[0] == '.' || (component[0] == '\\' && component[1] == '.');
  RtVec names = {nullptr, 0, 0};
  if (read_dir(path->data != nullptr ? path->data : "", &names)) {
    for (size_t i = 0; i < names.count; ++i) {
      const char *name = names.items[i];
      if (name[0] == '.' && !dot_ok) continue;
      if (!rt_match(component, name)) continue;
      rt_buf_adds(path, name);
      if (separators == 0) {
        rt_vec_push(out, rt_strdup(path->data));
      } else {
        pad_slashes(path, separators);
        if (*next != '\0') {
          glob_below(path, next, out);
        } else {
          RtStat st;  // a trailing '/' keeps directories only
          if (sys_lstat(path->data, &st) == 0) rt_vec_push(out, rt_strdup(path->data));
        }
      }
      path->len = keep;
      path->data[keep] = '\0';
    }
  }
  rt_vec_free(&names);
  rt_free(component);
}

// Merge sort in byte order: a directory may hold many thousands of matches.
void sort_names(char **items, size_t n) {
  if (n < 2) return;
  char **tmp = static_cast<char **>(rt_alloc(n * sizeof(char *)));
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = lo + width < n ? lo + width : n;
      size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
      size_t a = lo, b = mid, k = lo;
      while (a < mid && b < hi)
        tmp[k++] = byte_compare(items[b], items[a]) < 0 ? items[b++] : items[a++];
      while (a < mid) tmp[k++] = items[a++];
      while (b < hi) tmp[k++] = items[b++];
    }
    for (size_t i = 0; i < n; ++i) items[i] = tmp[i];
  }
  rt_free(tmp);
}

}  // namespace

bool rt_has_glob(const char *pattern) { return has_glob_n(pattern, pattern + rt_strlen(pattern)); }

size_t rt_glob(const char *pattern, RtVec *out) {
  size_t first = out->count;
  RtBuf path = {nullptr, 0, 0};
  size_t separators = 0;
  const char *rest = skip_separators(pattern, &separators);
  pad_slashes(&path, separators);
  if (*rest != '\0') glob_below(&path, rest, out);
  rt_buf_free(&path);
  sort_names(out->items + first, out->count - first);
  return out->count - first;
}
