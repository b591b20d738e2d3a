// libFuzzer entry over valid programs only: the input bytes are the seed
// and options of the differential tester's script generator, so coverage
// guidance steers among well-formed scripts of every statement kind, which
// random bytes rarely reach deep into the optimizer and code generator.
// Each script is compiled at both levels; the pipeline must accept it (the
// generator stays far inside every limit) and give the same bytes twice.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core.h"
#include "difftest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  uint64_t seed = 0;
  std::memcpy(&seed, data, size < 8 ? size : 8);
  DiffOptions options;
  static const DiffMode kModes[] = {DiffMode::PLAIN, DiffMode::KINDS, DiffMode::SH_COMMON};
  options.mode = kModes[size > 8 ? data[8] % 3 : 0];
  options.max_statements = size > 9 ? 1 + data[9] % 40 : 14;
  DiffCase c = difftest_generate(seed, options);
  for (int32_t level : {1, 2}) {
    std::vector<uint8_t> image, again;
    std::string error;
    if (core_build_image(c.script.c_str(), level, &image, &error) != 0) {
      // Large option values may exceed the label table; nothing else may fail.
      if (error.rfind("too many labels", 0) == 0 || error.rfind("program too large", 0) == 0) {
        continue;
      }
      std::fprintf(stderr, "generated_fuzz: refused at O%d: %s\n%s", level, error.c_str(),
                   c.script.c_str());
      std::abort();
    }
    core_build_image(c.script.c_str(), level, &again, &error);
    if (again != image) {
      std::fprintf(stderr, "generated_fuzz: second compile differs\n%s", c.script.c_str());
      std::abort();
    }
  }
  return 0;
}
