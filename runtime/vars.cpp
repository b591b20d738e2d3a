// Variables and parameters.
#include "rt.h"

namespace {
const char *arg0;
char **pos_items;
int32_t pos_count;
}  // namespace

void rt_vars_init(const RtProgram *, char **) {}

void rt_set_arg0(const char *name) { arg0 = name; }
const char *rt_arg0(void) { return arg0; }

int32_t rt_pos_count(void) { return pos_count; }
const char *rt_pos_get(int32_t n) { return n >= 1 && n <= pos_count ? pos_items[n - 1] : nullptr; }

void rt_pos_set(int32_t argc, char *const *argv) {
  for (int32_t i = 0; i < pos_count; ++i) rt_free(pos_items[i]);
  rt_free(pos_items);
  pos_items = static_cast<char **>(rt_alloc(sizeof(char *) * (static_cast<size_t>(argc) + 1)));
  for (int32_t i = 0; i < argc; ++i) pos_items[i] = rt_strdup(argv[i]);
  pos_items[argc] = nullptr;
  pos_count = argc;
}
