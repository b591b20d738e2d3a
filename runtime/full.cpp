// The runtime's second half: what only programs with redirections,
// pipelines, substitutions, subshells, jobs, traps or read need. Code every
// program carries reaches it only through the hook pointers set here, so a
// program without these features is linked without their code.
#include "rt.h"

void rt_full_init(void) {
  // Child processes (proc.cpp).

  // Redirections and here-documents (redir.cpp).

  // Command substitution (cmdsub.cpp).

  // Traps (trap.cpp).

  // read (read.cpp).
}
