// Output: standard output buffered in the program, everything else written
// at once; dash's message shape for errors.
#include "rt.h"
#include "sys.h"

uint32_t rt_line;
const char *rt_msg_prefix;
RtBuf *rt_out_capture;
bool rt_out_strict;
bool rt_out_failing;
bool rt_out_eager;

namespace {

constexpr size_t kOutSize = 4096;
char out_buf[kOutSize];
size_t out_len;
// What descriptor 1 is, found at its first write: 0 not known yet, 1 a
// pipe, a file or /dev/null (buffered), 2 a terminal (flushed at each
// newline), 3 closed or another device that is no terminal (/dev/full):
// there a write can fail without SIGPIPE, so each builtin's output is
// written and checked when it ends, as dash reports "I/O error" for that
// builtin.
int out_tty;

// Device 1:3, where every write succeeds.
constexpr uint64_t kDevNull = (1u << 8) | 3u;

int out_kind() {
  if (out_tty == 0) {
    RtStat st;
    if (sys_fstat(1, &st) != 0) {
      out_tty = 3;
    } else if ((st.st_mode & RT_S_IFMT) != RT_S_IFCHR || st.st_rdev == kDevNull) {
      out_tty = 1;
    } else {
      out_tty = sys_isatty(1) ? 2 : 3;
    }
  }
  return out_tty;
}
// A write failed (closed pipe with SIGPIPE ignored, full disk): later
// output is dropped rather than retried forever.
bool out_broken;

void write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    long k = sys_write(fd, p, n);
    if (k == -RT_EINTR) continue;
    if (k <= 0) {
      if (fd == 1) out_broken = true;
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
  return ok;
}

bool rt_out_fragile(bool find_out) {
  // Not known yet: nothing was written since descriptor 1 last changed.
  if (rt_out_capture || (!find_out && out_tty == 0)) return false;
  return out_kind() == 3;
}

bool rt_out_checked(bool find_out) {
  return rt_out_strict || rt_out_fragile(find_out) || rt_out_failing;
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
  out_kind();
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

namespace {

// An EXIT action to run or output to flush: out of rt_exit's way, so that
// the usual end needs no frame.
[[noreturn, gnu::noinline]] void exit_after_work(int64_t status) {
  if (rt_hook_exit_trap) rt_hook_exit_trap(static_cast<int32_t>(status));
  rt_flush();
  sys_exit_group(static_cast<int>(static_cast<uint64_t>(status) & 255));
}

}  // namespace

void rt_exit(int64_t status) {
  // One test for the usual end, with no EXIT action and nothing buffered
  // (the two or'ed, so that it is one branch).
  if ((reinterpret_cast<uintptr_t>(rt_hook_exit_trap) | out_len) != 0) [[unlikely]]
    exit_after_work(status);
  sys_exit_group(static_cast<int>(static_cast<uint64_t>(status) & 255));
}

void (*rt_hook_die)(void);

void rt_die(int32_t status) {
  if (rt_hook_die) rt_hook_die();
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
