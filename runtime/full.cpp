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

    // trap (trap.cpp).

    // wait (proc.cpp).
    {"wait", rt_builtin_wait, false},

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

  // Command substitution (cmdsub.cpp).

  // Traps (trap.cpp).

  // read (read.cpp).
}
