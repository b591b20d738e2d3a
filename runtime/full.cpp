// The runtime's second half: what only programs with redirections,
// pipelines, substitutions, subshells, jobs, traps or read need. Code every
// program carries reaches it only through the hook pointers set here, so a
// program without these features is linked without their code.
#include "rt.h"

const RtBuiltin *(*rt_hook_find_builtin)(const char *name);

namespace {

// Builtins of the second half, found after the core's own.
const RtBuiltin kFullBuiltins[] = {
    // read (read.cpp).
    {"read", rt_builtin_read, false},

    // trap (trap.cpp).
    {"trap", rt_builtin_trap, true},

    // wait, jobs, fg, bg and kill (proc.cpp).
    {"wait", rt_builtin_wait, false},
    {"kill", rt_builtin_kill, false},
    {"jobs", rt_builtin_jobs, false},
    {"fg", rt_builtin_fg, false},
    {"bg", rt_builtin_fg, false},

    // Builtins that few scripts use (limits.cpp), and the two largest
    // (printf.cpp, getopts.cpp): a program that prints with echo alone
    // stays small.
    {"getopts", rt_builtin_getopts, false},
    {"hash", rt_builtin_hash, false},
    {"printf", rt_builtin_printf, false},
    {"times", rt_builtin_times, true},
    {"ulimit", rt_builtin_ulimit, false},

    {nullptr, nullptr, false},
};

const RtBuiltin *find_full_builtin(const char *name) {
  for (const RtBuiltin *b = kFullBuiltins; b->name; ++b) {
    if (rt_strcmp(b->name, name) == 0) return b;
  }
  return nullptr;
}

}  // namespace

void rt_full_init(void) {
  rt_hook_find_builtin = find_full_builtin;

  // Child processes (proc.cpp).
  rt_hook_wait_external = rt_wait_external;

  // Redirections and here-documents (redir.cpp).
  rt_redir_init();

  // Command substitution (cmdsub.cpp).
  rt_hook_cmdsub = rt_cmdsub_run;

  // Traps (trap.cpp).
  rt_trap_init();

  // read (read.cpp).

  // getopts keeps its place by OPTIND's changes (getopts.cpp).
  rt_getopts_init();
}
