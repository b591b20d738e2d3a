// Random scripts that mix integers and strings in the same variables across
// branches, loops and copies, compiled at -O1 and -O2 and run; the output
// and status must be what the shared generator's own evaluator of the
// dialect says (tests/difftest: an integer used as text is its decimal form,
// a string used as a number is its decimal conversion, a copy keeps the
// value's kind; nothing of the compiler is reused).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "difftest.h"
#include "run.h"

namespace {

TEST(RandomScripts, MixedKindsAgreeWithTheEvaluator) {
  DiffOptions options;
  options.mode = DiffMode::KINDS;
  int with_tags = 0, runs = 0;
  for (uint64_t seed = 200001; seed <= 200200; ++seed) {
    DiffCase c = difftest_generate(seed, options);
    if (!c.usable) continue;
    for (int level : {1, 2}) {
      TempDir dir;
      RunResult comp = compile_script(dir, c.script, {level == 1 ? "-O1" : "-O2"});
      ASSERT_EQ(comp.status, 0) << comp.err << c.script;
      // Programs whose slots need run-time tags or scratch buffers have a
      // larger data segment.
      with_tags += comp.out.find("data=2048)") == std::string::npos;
      ++runs;
      RunResult r = run_aarch64(dir.file("prog"));
      EXPECT_EQ(r.signal, 0) << "seed " << seed << " " << level << "\n" << c.script;
      EXPECT_EQ(r.out, c.at[level].out) << "seed " << seed << " " << level << "\n"
                                        << c.script << r.err;
      EXPECT_EQ(r.status, c.at[level].status) << "seed " << seed << " " << level << "\n"
                                              << c.script;
    }
  }
  // The generator must keep exercising what it is for.
  EXPECT_GT(runs, 200);
  EXPECT_GT(with_tags, runs / 4) << with_tags << " of " << runs;
}

}  // namespace
