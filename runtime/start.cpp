// Program entry: the generated entry stub calls rt_start with the initial
// stack pointer, then the script's body, then rt_exit (in out.cpp, beside
// the buffer it flushes).
#include "rt.h"
#include "sys.h"

const RtProgram *rt_program;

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

void rt_start(uint64_t *initial_sp, const RtProgram *program) {
  // The kernel's initial stack: argc, argv[0..argc), null, envp..., null.
  int32_t argc = static_cast<int32_t>(initial_sp[0]);
  char **argv = reinterpret_cast<char **>(initial_sp + 1);
  rt_program = program;
  // The process ids and SIGCHLD are seen to when first needed, and before
  // the first fork (rt_process_facts): a program that forks nothing and
  // reads neither $$ nor $PPID makes no system call for them.
  rt_vars_start(program, argc, argv);
}
