// Placeholder until run mode lands.
#include "runner.h"

const char *const private_dirs[] = {nullptr};
int runner_exec_in(const char *, const char *const *) { return 1; }
int runner_exec(const char *path) { return runner_exec_in(path, private_dirs); }
