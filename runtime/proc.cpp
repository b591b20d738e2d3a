// Child processes of the program: the fork every subshell, pipeline
// element, command substitution and background job starts with.
#include "rt.h"
#include "sys.h"

bool rt_in_child;

int64_t rt_fork(void) {
  // Buffered output belongs to the parent: written once, before the copy.
  rt_flush();
  long pid = sys_fork();
  if (pid == 0) rt_in_child = true;
  if (pid == 0) rt_trap_fork_child();  // traps: caught signals back to default
  return pid;
}
