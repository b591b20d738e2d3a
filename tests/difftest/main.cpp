// Differential campaign: difftest [--seed N] [--count N] [--kinds | --sh-common]
//                                 [--keep DIR] [--show N] [--print]
//                                 [--compiler PATH]
// Generates COUNT scripts from consecutive seeds, checks each at -O1 and
// -O2 and reports the counts (--print only shows the scripts and what the
// evaluator expects of them); failing scripts are printed (the first SHOW
// of them) and, with --keep, written to DIR as seed-N.sh.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "difftest.h"
#include "run.h"

int main(int argc, char **argv) {
  uint64_t seed = 1;
  long count = 1000;
  long show = 5;
  DiffOptions options;
  std::string keep;
  bool print_only = false;
  std::string compiler;  // the built one unless given
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--count" && i + 1 < argc) {
      count = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--show" && i + 1 < argc) {
      show = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else if (a == "--compiler" && i + 1 < argc) {
      compiler = argv[++i];
    } else if (a == "--print") {
      print_only = true;
    } else if (a == "--kinds") {
      options.mode = DiffMode::KINDS;
    } else if (a == "--sh-common") {
      options.mode = DiffMode::SH_COMMON;
    } else {
      std::fprintf(stderr,
                   "usage: difftest [--seed N] [--count N] [--kinds | --sh-common] [--keep DIR] "
                   "[--show N]\n                [--print] [--compiler PATH]\n");
      return 2;
    }
  }
  TempDir dir;
  long usable = 0, runs = 0, failed_scripts = 0, failed_runs = 0;
  for (long k = 0; k < count; k++) {
    uint64_t s = seed + static_cast<uint64_t>(k);
    DiffCase c = difftest_generate(s, options);
    if (print_only) {
      std::printf("=== seed %llu%s\n%s", static_cast<unsigned long long>(s),
                  c.usable ? "" : (" (not usable: " + c.unusable_reason + ")").c_str(),
                  c.script.c_str());
      for (int level : {1, 2}) {
        std::printf("--- O%d: status %d, out:\n%s", level, c.at[level].status,
                    c.at[level].out.c_str());
      }
      continue;
    }
    if (!c.usable) continue;
    usable++;
    bool failed = false;
    for (int level : {1, 2}) {
      DiffRun r = difftest_check(c, level, dir.path, compiler);
      runs++;
      if (r.ok) continue;
      failed_runs++;
      if (!failed && failed_scripts < show)
        std::printf("=== seed %llu\n%s", static_cast<unsigned long long>(s), r.detail.c_str());
      failed = true;
    }
    if (failed) {
      failed_scripts++;
      if (!keep.empty()) write_file(keep + "/seed-" + std::to_string(s) + ".sh", c.script);
    }
  }
  std::printf(
      "scripts: %ld generated, %ld usable, %ld runs (O1 and O2), %ld failed runs in %ld scripts\n",
      count, usable, runs, failed_runs, failed_scripts);
  return failed_scripts ? 1 : 0;
}
