// Process facts. The generated entry stub stores the initial stack pointer
// and the program record in rt_start_facts (read by vars.cpp when $0, the
// positional parameters or a variable is first needed), then runs the
// script's body, which ends in rt_exit (in out.cpp, beside the buffer it
// flushes).
#include "rt.h"
#include "sys.h"

RtStartFacts rt_start_facts;

namespace {
int64_t shell_pid, parent_pid;
bool facts_read;
}  // namespace

void rt_process_facts(void) {
  if (facts_read) return;
  facts_read = true;
  shell_pid = sys_getpid();
  parent_pid = sys_getppid();
  // An ignored SIGCHLD (inherited) would make the kernel reap children
  // before wait4 sees their status; dash gets the status regardless.
  RtSigaction dfl = {0, 0, 0, 0};
  sys_rt_sigaction(RT_SIGCHLD, &dfl, nullptr);
}

int64_t rt_shell_pid(void) {
  rt_process_facts();
  return shell_pid;
}

int64_t rt_parent_pid(void) {
  rt_process_facts();
  return parent_pid;
}
