// Command substitution: the output of commands as text.
//
// The general way is dash's: a child runs the body with its standard
// output on a pipe; the parent reads to the end, then waits. A body the
// compiler marked RT_CS_INLINE (echo, printf, :, true, false on words
// without side effects) runs in the program itself instead, its standard
// output appended to a buffer: what a child could change ($?, the line for
// messages) is put back afterwards, and -e cannot end the program from
// there (under -e such a body runs here only when no command but the last
// can fail, and stopping there or finishing gives the same status).
#include "rt.h"
#include "sys.h"

char *(*rt_hook_cmdsub)(const RtCmdSub *cs, size_t *len);

namespace {

using BodyFn = int32_t (*)(void);

// One call site for the system calls here: an inline one sets all six
// argument registers each time.
__attribute__((noinline)) long syscall3(long n, long a, long b, long c) {
  return rt_syscall(n, a, b, c);
}

__attribute__((noinline)) void close_fd(long fd) { syscall3(SYS_close, fd, 0, 0); }

BodyFn body_of(const RtCmdSub *cs) {
  return reinterpret_cast<BodyFn>(static_cast<uintptr_t>(cs->code));
}

// Such bodies hold no substitution, but under set -x one in PS4 may run
// while a body is traced: captures nest.
int32_t run_inline(const RtCmdSub *cs, RtBuf *out) {
  int32_t status = rt_status;
  uint32_t line = rt_line;
  int32_t suppressed = rt_errexit_suppressed;
  if (!(cs->flags & RT_CS_EMPTY)) rt_job_in_place();
  RtBuf *outer = rt_out_capture;
  rt_out_capture = out;
  rt_errexit_suppressed = 1;
  int32_t result = body_of(cs)();
  rt_errexit_suppressed = suppressed;
  rt_out_capture = outer;
  rt_status = status;
  rt_line = line;
  return result;
}

__attribute__((noreturn)) void run_body_in_child(const RtCmdSub *cs, int32_t write_fd) {
  if (write_fd != 1) {
    syscall3(SYS_dup3, write_fd, 1, 0);
    close_fd(write_fd);
  }
  rt_out_switch();  // a new descriptor 1: not a terminal, not broken
  rt_out_failing = false;
  rt_out_capture = nullptr;  // made while a body ran in the program (PS4)
  // -e applies inside as if the substitution stood alone, whatever the
  // context of the command that holds it (dash: `if x=$(false; echo y)`
  // stops at false).
  rt_errexit_suppressed = 0;
  rt_exit(body_of(cs)());
}

int32_t run_child(const RtCmdSub *cs, RtBuf *out) {
  int fds[2];
  if (syscall3(SYS_pipe2, reinterpret_cast<long>(fds), RT_O_CLOEXEC, 0) < 0) {
    rt_error("Pipe call failed");
    rt_die(2);
  }
  int64_t pid = rt_fork();
  if (pid == 0) {
    close_fd(fds[0]);
    run_body_in_child(cs, fds[1]);
  }
  close_fd(fds[1]);
  if (pid < 0) {
    rt_error("Cannot fork");
    rt_die(2);
  }
  rt_trap_fg_wait_begin();
  for (;;) {
    rt_buf_reserve(out, 4096);
    long r = syscall3(SYS_read, fds[0], reinterpret_cast<long>(out->data + out->len),
                      static_cast<long>(out->cap - out->len - 1));
    if (r == -RT_EINTR) continue;
    if (r <= 0) break;
    out->len += static_cast<size_t>(r);
  }
  close_fd(fds[0]);
  int raw = 0;
  long r;
  while ((r = syscall3(SYS_wait4, pid, reinterpret_cast<long>(&raw), 0)) == -RT_EINTR) {
  }
  rt_trap_fg_wait_end();
  return r == pid ? rt_wait_status(raw) : 127;
}

}  // namespace

char *rt_cmdsub_run(const RtCmdSub *cs, size_t *len) {
  RtBuf out = {nullptr, 0, 0};
  bool inline_ok = (cs->flags & RT_CS_INLINE) && !rt_opts.nounset &&
                   !((cs->flags & RT_CS_FAILS_EARLY) && rt_opts.errexit);
  int32_t status = inline_ok ? run_inline(cs, &out) : run_child(cs, &out);
  // dash drops NUL bytes, then every trailing newline.
  size_t n = 0;
  for (size_t i = 0; i < out.len; i++)
    if (out.data[i]) out.data[n++] = out.data[i];
  while (n > 0 && out.data[n - 1] == '\n') n--;
  if (out.data) out.data[n] = 0;
  out.len = n;
  rt_cmdsub_status = status;
  *len = n;
  return rt_buf_take(&out);
}
