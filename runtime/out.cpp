// Output: standard output buffered in the program, everything else written
// at once; dash's message shape for errors.
#include "rt.h"
#include "sys.h"

uint32_t rt_line;
const char *rt_msg_prefix;
RtBuf *rt_out_capture;
uint8_t rt_out_lax;

namespace {

constexpr size_t kOutSize = 4096;
char out_buf[kOutSize];
size_t out_len;
// Whether descriptor 1 is a terminal: 0 not known yet, 1 no, 2 yes.
int out_tty;
// A write failed (closed pipe with SIGPIPE ignored, full disk): later
// output is dropped rather than retried forever.
bool out_broken;
// SIGPIPE is ignored; descriptor 1 is closed, or a write to it failed
// since it last changed (/dev/full): each builtin's output is then checked
// as it ends.
bool out_pipe_ignored;
bool out_unreliable;
constexpr uint64_t kDevNull = 0x103;  // major 1, minor 3 as stat encodes them
// Descriptor 1 has changed since the program started.
bool out_switched;

void set_lax() { rt_out_lax = out_tty != 0 && !out_pipe_ignored && !out_unreliable; }

// The closer look at descriptor 1: the one the program started with, and
// one that a compound command, function, external command or exec
// redirects (it may get many builtins' output). A character device other
// than a terminal or /dev/null may refuse writes (/dev/full).
void examine() {
  RtStat st;
  out_tty = 1;
  out_unreliable = false;
  if (sys_fstat(1, &st) < 0) {
    out_unreliable = true;
  } else if ((st.st_mode & RT_S_IFMT) == RT_S_IFCHR && st.st_rdev != kDevNull) {
    if (sys_isatty(1))
      out_tty = 2;
    else
      out_unreliable = true;
  }
  set_lax();
}

// What descriptor 1 is, looked at once after each switch: the terminal
// test, which also tells a closed descriptor.
void probe() {
  if (!out_switched) {
    examine();
    return;
  }
  unsigned char termios[64];
  long r = sys_ioctl(1, 0x5401, termios);  // TCGETS
  out_tty = r == 0 ? 2 : 1;
  out_unreliable = r == -RT_EBADF;
  set_lax();
}

void write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    long k = sys_write(fd, p, n);
    if (k == -RT_EINTR) continue;
    if (k <= 0) {
      if (fd == 1) {
        out_broken = true;
        out_unreliable = true;
        set_lax();
      }
      return;
    }
    p += k;
    n -= static_cast<size_t>(k);
  }
}

}  // namespace

void rt_flush(void) {
  if (out_len && !out_broken) write_all(1, out_buf, out_len);
  out_len = 0;
}

bool rt_out_switch(void) {
  bool ok = !out_broken;
  rt_flush();
  ok = ok && !out_broken;
  out_broken = false;
  out_tty = 0;
  out_unreliable = false;
  out_switched = true;
  rt_out_lax = 0;
  return ok;
}

bool rt_out_settle(void) {
  if (rt_out_capture) return true;
  if (out_tty == 0) probe();
  return rt_out_lax != 0;
}

void rt_out_examine(void) { examine(); }

uint32_t rt_out_state(void) {
  return static_cast<uint32_t>(out_tty) | (out_unreliable ? 4u : 0u) | (out_switched ? 8u : 0u);
}

void rt_out_state_restore(uint32_t state) {
  out_tty = static_cast<int>(state & 3u);
  out_unreliable = (state & 4u) != 0;
  out_switched = (state & 8u) != 0;
  set_lax();
}

void rt_out_pipe_ignored(bool ignored) {
  out_pipe_ignored = ignored;
  set_lax();
}

bool rt_out_check(void) {
  if (rt_out_capture) return true;
  rt_flush();
  bool ok = !out_broken;
  out_broken = false;
  return ok;
}

void rt_write(int fd, const char *p, size_t n) {
  if (fd == 1 && rt_out_capture) {
    rt_buf_add(rt_out_capture, p, n);
    return;
  }
  if (fd != 1) {
    write_all(fd, p, n);
    return;
  }
  if (out_broken) return;
  if (out_tty == 0) probe();
  if (n >= kOutSize) {
    rt_flush();
    write_all(1, p, n);
    return;
  }
  if (out_len + n > kOutSize) rt_flush();
  rt_memcpy(out_buf + out_len, p, n);
  out_len += n;
  if (out_tty == 2 && rt_memchr(p, '\n', n)) rt_flush();
}

void rt_write_str(int fd, const char *s) { rt_write(fd, s, rt_strlen(s)); }

void rt_vformat(RtBuf *b, const char *fmt, va_list ap) {
  for (const char *f = fmt; *f; ++f) {
    if (*f != '%' || !f[1]) {
      rt_buf_addc(b, *f);
      continue;
    }
    switch (*++f) {
      case 's': {
        const char *s = va_arg(ap, const char *);
        rt_buf_adds(b, s ? s : "(null)");
        break;
      }
      case 'd':
        rt_buf_add_int(b, va_arg(ap, int64_t));
        break;
      case 'c':
        rt_buf_addc(b, static_cast<char>(va_arg(ap, int)));
        break;
      default:
        rt_buf_addc(b, *f);
        break;
    }
  }
}

// A `.` file's commands are named in messages as an eval's are ("FILE: ").
const char *rt_dot_enter(const char *prefix) {
  const char *outer = rt_msg_prefix;
  rt_msg_prefix = prefix;
  return outer;
}

void rt_dot_leave(const char *outer) { rt_msg_prefix = outer; }

void rt_verror(const char *fmt, va_list ap) {
  RtBuf b = {};
  const char *arg0 = rt_arg0();
  rt_buf_adds(&b, arg0 ? arg0 : "sh");
  rt_buf_adds(&b, ": ");
  rt_buf_add_int(&b, rt_line);
  rt_buf_adds(&b, ": ");
  if (rt_msg_prefix) rt_buf_adds(&b, rt_msg_prefix);
  rt_vformat(&b, fmt, ap);
  rt_buf_addc(&b, '\n');
  // What the script printed before the message comes before it.
  rt_flush();
  write_all(2, b.data, b.len);
  rt_buf_free(&b);
}

void rt_error(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  rt_verror(fmt, ap);
  va_end(ap);
}

void rt_exit(int64_t status) {
  // One test for the usual end, with no EXIT action and nothing buffered
  // (the two or'ed, so that it is one branch).
  if ((reinterpret_cast<uintptr_t>(rt_hook_exit_trap) | out_len) != 0) {
    if (rt_hook_exit_trap) rt_hook_exit_trap(static_cast<int32_t>(status));
    rt_flush();
  }
  sys_exit_group(static_cast<int>(static_cast<uint64_t>(status) & 255));
}

void rt_die(int32_t status) {
  if (rt_hook_exit_trap) rt_hook_exit_trap(status);
  rt_flush();
  sys_exit_group(status & 255);
}

namespace {

// Where dash's parser is in each file being read (the innermost last).
struct VerboseFile {
  const char *pos, *end;
};
VerboseFile *verbose_files;
size_t verbose_depth, verbose_cap;

}  // namespace

void rt_verbose_source(const char *text, uint64_t len) {
  if (verbose_depth) verbose_files[verbose_depth - 1].pos = text + len;
  if (!rt_opts.verbose) return;
  rt_flush();
  write_all(2, text, static_cast<size_t>(len));
}

void rt_verbose_file(const char *start, const char *end) {
  if (verbose_depth == verbose_cap) {
    verbose_cap = verbose_cap ? verbose_cap * 2 : 4;
    verbose_files =
        static_cast<VerboseFile *>(rt_realloc(verbose_files, verbose_cap * sizeof(VerboseFile)));
  }
  verbose_files[verbose_depth++] = {start, end};
}

void rt_verbose_file_end(void) {
  if (verbose_depth) --verbose_depth;
}

void rt_verbose_fork_child(void) { verbose_depth = 0; }

void rt_verbose_rest(void) {
  if (!rt_opts.verbose) return;
  rt_flush();
  for (size_t i = verbose_depth; i-- > 0;) {
    const VerboseFile &f = verbose_files[i];
    if (f.end > f.pos) write_all(2, f.pos, static_cast<size_t>(f.end - f.pos));
  }
}
