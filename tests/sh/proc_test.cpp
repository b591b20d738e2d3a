// Child processes of --sh programs: no descriptor or process is left behind
// by long pipelines and by loops of pipelines, subshells and background
// jobs. The programs run with a small descriptor limit, so that a pipe end
// kept once per pipeline makes the run fail within a few iterations; at the
// end they compare their open descriptors with those at the start and list
// their children (only the `wc` that reads the list may be there).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"

namespace {

// Runs the compiled program under `ulimit -n limit`.
RunResult run_limited(const std::string &exe, int limit) {
  std::string cmd = "ulimit -n " + std::to_string(limit) + " && exec ";
  if (!host_is_aarch64()) cmd += qemu_aarch64() + " ";
  cmd += exe;
  return run_process({"/bin/sh", "-c", cmd}, "", "", 120);
}

// The descriptors and children checks every script ends with.
const char *const kBefore = "set -- /proc/$$/fd/*; before=$#\n";
const char *const kAfter =
    "set -- /proc/$$/fd/*; echo descriptors-gained $(($# - before))\n"
    "wc -w /proc/$$/task/$$/children\n";

// One level: what is checked is the runtime's, the same at both (and every
// process costs milliseconds under the emulator).
void expect_clean_run(const std::string &script, const std::string &expected_out) {
  TempDir tmp;
  RunResult c = compile_script(tmp, script, {"--sh", "-O2"});
  ASSERT_EQ(c.status, 0) << c.err;
  RunResult r = run_limited(tmp.file("prog"), 24);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The last line names the program's pid: compare up to it.
  std::string want = expected_out + "descriptors-gained 0\n1 /proc/";
  EXPECT_EQ(r.out.substr(0, want.size()), want);
}

TEST(ShProc, PipelineOfAThousandElementsLeavesNothingBehind) {
  std::string script = kBefore;
  // External commands (each execs in place of its child), builtins, groups,
  // subshells and a function as elements.
  script += "up() { tr a-z A-Z; }\necho mixed";
  for (int i = 0; i < 333; ++i) script += " | { cat; } | (cat) | up";
  script += "\n";
  script += kAfter;
  expect_clean_run(script, "MIXED\n");
}

TEST(ShProc, LoopOfPipelinesSubshellsAndJobsLeavesNothingBehind) {
  std::string script = kBefore;
  script +=
      "i=0; n=0; s=0\n"
      "while [ $i -lt 100 ]; do\n"
      "  echo $i | cut -c1 | { cat; } | (while false; do :; done; cat) | :\n"
      "  true | false || n=$((n+1))\n"
      "  (exit 3) & wait $!; s=$((s+$?))\n"
      "  (: ; (true)) | true\n"
      "  i=$((i+1))\n"
      "done\n"
      "wait\n"
      "echo failures $n statuses $s\n";
  script += kAfter;
  expect_clean_run(script, "failures 100 statuses 300\n");
}

}  // namespace
