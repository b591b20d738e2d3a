// The read builtin: a line from standard input, split into variables as
// dash splits it.
//
// The line is read a byte at a time (from a regular file a block at a time,
// the offset put back behind the newline): the script and the commands it
// runs share standard input, so `read a; cat` leaves cat the rest.
#include "rt.h"
#include "sys.h"

namespace {

bool in_set(const char *set, char c) {
  for (; *set; ++set)
    if (*set == c) return true;
  return false;
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n'; }

constexpr int kSeekCur = 1;

// The line's characters: a backslash-escaped one is never a delimiter.
struct Line {
  const char *text;
  const uint8_t *escaped;
  const char *ifs;
  bool ifs_char(size_t i) const { return !escaped[i] && in_set(ifs, text[i]); }
  bool ifs_white(size_t i) const { return ifs_char(i) && is_white(text[i]); }
};

// Standard input a byte at a time: from a regular file a block is read
// and the offset put back (input_done), so the bytes behind the line stay
// unread.
struct Input {
  char block[512];
  size_t pos;
  size_t len;
  bool seekable;
};

// False at the end of input, on an error (which dash takes as the end),
// and when a signal with a trap action interrupts the wait: the line read so
// far is assigned, then the action runs (after the builtin), as in dash.
bool input_byte(Input *in, char *c) {
  if (in->pos == in->len) {
    size_t want = in->seekable ? sizeof in->block : 1;
    long n;
    do {
      n = sys_read(0, in->block, want);
    } while (n == -RT_EINTR && rt_trap_pending_signal() == 0);
    if (n <= 0) return false;
    in->pos = 0;
    in->len = static_cast<size_t>(n);
  }
  *c = in->block[in->pos++];
  return true;
}

void input_done(Input *in) {
  if (in->seekable && in->pos < in->len)
    sys_lseek(0, -static_cast<int64_t>(in->len - in->pos), kSeekCur);
}

// Collects a line into text/escaped (without its newline); true when a
// newline ended it, false at the end of input. Without -r a backslash
// escapes the next character and a backslash-newline joins two lines; NUL
// bytes are dropped, as dash drops them.
bool read_line(bool raw, RtBuf *text, RtBuf *escaped) {
  Input in;
  in.pos = in.len = 0;
  RtStat st;
  in.seekable = sys_fstat(0, &st) == 0 && (st.st_mode & RT_S_IFMT) == RT_S_IFREG &&
                sys_lseek(0, 0, kSeekCur) >= 0;
  bool newline = false;
  bool after_backslash = false;
  char c;
  while (input_byte(&in, &c)) {
    if (c == '\0') continue;
    if (after_backslash) {
      after_backslash = false;
      if (c == '\n') continue;
      rt_buf_addc(text, c);
      rt_buf_addc(escaped, 1);
      continue;
    }
    if (!raw && c == '\\') {
      after_backslash = true;
      continue;
    }
    if (c == '\n') {
      newline = true;
      break;
    }
    rt_buf_addc(text, c);
    rt_buf_addc(escaped, 0);
  }
  input_done(&in);
  return newline;
}

// The part of an operand dash assigns: the text before any '=' (`read a=b`
// sets a), which must be a name.
size_t name_length(const char *s) {
  size_t n = 0;
  while (s[n] && s[n] != '=') ++n;
  return n;
}

}  // namespace

void rt_read_split(const char *text, const uint8_t *escaped, size_t len, const char *ifs,
                   size_t count, char **out) {
  Line line{text, escaped, ifs ? ifs : " \t\n"};
  size_t nout = 0;
  size_t i = 0;
  while (i < len && line.ifs_white(i)) ++i;
  // Every name but the last takes one field and its delimiter: IFS white
  // space around at most one other IFS character.
  while (nout + 1 < count && i < len) {
    size_t start = i;
    while (i < len && !line.ifs_char(i)) ++i;
    out[nout++] = rt_strndup(text + start, i - start);
    while (i < len && line.ifs_white(i)) ++i;
    if (i < len && line.ifs_char(i) && !line.ifs_white(i)) {
      ++i;
      while (i < len && line.ifs_white(i)) ++i;
    }
  }
  if (nout < count && i < len) {
    // The last name takes the rest without its trailing IFS white space;
    // and when the rest is a single field with its delimiter, the field
    // alone. dash decides where to cut on the unescaped characters only, so
    // escaped ones among or behind the cut characters do not keep them.
    size_t *plain = static_cast<size_t *>(rt_alloc(sizeof(size_t) * (len - i)));
    size_t nplain = 0;
    for (size_t p = i; p < len; ++p)
      if (!escaped[p]) plain[nplain++] = p;
    size_t m = nplain;
    while (m > 0 && line.ifs_white(plain[m - 1])) --m;
    size_t field_end = 0;
    while (field_end < m && !line.ifs_char(plain[field_end])) ++field_end;
    size_t k = field_end;
    while (k < m && line.ifs_white(plain[k])) ++k;
    if (k < m && line.ifs_char(plain[k]) && !line.ifs_white(plain[k])) {
      ++k;
      while (k < m && line.ifs_white(plain[k])) ++k;
    }
    size_t cut = k == m ? field_end : m;
    size_t end = cut < nplain ? plain[cut] : len;
    rt_free(plain);
    out[nout++] = rt_strndup(text + i, end - i);
  }
  while (nout < count) out[nout++] = rt_strdup("");
}

int32_t rt_builtin_read(int32_t argc, char **argv) {
  bool raw = false;
  const char *prompt = nullptr;
  int32_t first = 1;
  // dash's option reading: grouped letters, -p's value in the same word or
  // the next, `--` ends the options, `-` alone is an operand.
  while (first < argc && argv[first][0] == '-' && argv[first][1] != '\0') {
    const char *opt = argv[first++];
    if (opt[1] == '-' && opt[2] == '\0') break;
    for (const char *p = opt + 1; *p; ++p) {
      if (*p == 'r') {
        raw = true;
      } else if (*p == 'p') {
        if (p[1] != '\0') {
          prompt = p + 1;
        } else if (first < argc) {
          prompt = argv[first++];
        } else {
          rt_error("read: No arg for -p option");
          return 2;
        }
        break;
      } else {
        rt_error("read: Illegal option -%c", *p);
        return 2;
      }
    }
  }
  // The prompt only for a terminal, on standard error, after what the
  // script printed.
  rt_flush();
  if (prompt && sys_isatty(0)) rt_write_str(2, prompt);
  if (first >= argc) {
    rt_error("read: arg count");
    return 2;
  }

  RtBuf text = {};
  RtBuf escaped = {};
  bool newline = read_line(raw, &text, &escaped);
  size_t count = static_cast<size_t>(argc - first);
  char **values = static_cast<char **>(rt_alloc(sizeof(char *) * count));
  rt_read_split(text.data ? text.data : "", reinterpret_cast<const uint8_t *>(escaped.data),
                text.len, rt_var_get("IFS"), count, values);
  rt_buf_free(&text);
  rt_buf_free(&escaped);

  int32_t status = newline ? 0 : 1;
  for (size_t k = 0; k < count; ++k) {
    if (status == 2) {
      rt_free(values[k]);
      continue;
    }
    // Assigned in order: an error stops at its name, the earlier ones stay.
    const char *arg = argv[first + static_cast<int32_t>(k)];
    size_t n = name_length(arg);
    char *name = rt_strndup(arg, n);
    if (!rt_is_name(name, n)) {
      rt_error("read: %s: bad variable name", name);
      status = 2;
    } else if (rt_var_set(name, values[k], RT_VAR_QUIET) != 0) {
      rt_error("read: %s: is read only", name);
      status = 2;
    }
    rt_free(name);
    rt_free(values[k]);
  }
  rt_free(values);
  return status;
}
