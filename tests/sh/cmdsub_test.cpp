// Command substitution over many rounds: the program's peak memory and its
// open descriptors stay where they were after the first rounds, for
// substitutions run in the program itself and for those run in a child.
// (What the substitutions produce is compared with dash in cmdsub.cases.)
#include <gtest/gtest.h>

#include <string>

#include "run.h"

namespace {

// The kB figure of a "Name:   123 kB" line of /proc/PID/status in text.
long status_kb(const std::string &text, const std::string &name) {
  size_t at = text.find(name + ":");
  if (at == std::string::npos) return -1;
  return std::stol(text.substr(at + name.size() + 1));
}

struct Rounds {
  std::string out;
  long peak_kb;
};

// Runs the script with ROUNDS replaced by the number; it must end by
// printing its own VmHWM line.
Rounds run_rounds(const std::string &script, long rounds) {
  std::string text = script;
  for (size_t at; (at = text.find("ROUNDS")) != std::string::npos;)
    text.replace(at, 6, std::to_string(rounds));
  TempDir tmp;
  RunResult c = compile_script(tmp, text, {"--sh", "-O2"});
  EXPECT_EQ(c.status, 0) << c.err;
  RunResult r = run_aarch64(tmp.file("prog"), {}, "", 300);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return {r.out, status_kb(r.out, "VmHWM")};
}

TEST(ShCmdsub, InProgramSubstitutionsKeepMemoryFlatOver100000Rounds) {
  const std::string script =
      "i=0\n"
      "while [ $i -lt ROUNDS ]; do\n"
      "  x=$(echo $i)\n"
      "  y=\"$(printf '%s-%s\\n\\n' \"$x\" abcdefghijklmnopqrstuvwxyz)\"\n"
      "  set -- $(echo a b \"$y\")\n"
      "  i=$((i + 1))\n"
      "done\n"
      "echo $x $y $#\n"
      "grep VmHWM /proc/$$/status\n";
  Rounds few = run_rounds(script, 1000);
  Rounds many = run_rounds(script, 100000);
  EXPECT_EQ(few.out.substr(0, few.out.find('\n')), "999 999-abcdefghijklmnopqrstuvwxyz 3");
  EXPECT_EQ(many.out.substr(0, many.out.find('\n')), "99999 99999-abcdefghijklmnopqrstuvwxyz 3");
  ASSERT_GT(few.peak_kb, 0) << few.out;
  ASSERT_GT(many.peak_kb, 0) << many.out;
  // A leak of 10 bytes a round would show as 1 MB here.
  EXPECT_LT(many.peak_kb - few.peak_kb, 1024) << few.peak_kb << " kB, then " << many.peak_kb;
}

TEST(ShCmdsub, ChildSubstitutionsCloseTheirPipesAndFreeTheirBuffers) {
  // A function is not run in the program: every round forks.
  const std::string script =
      "f() { echo \"$1\"; }\n"
      "fds() { set -- $(ls /proc/$$/fd); echo $#; }\n"
      "before=$(fds)\n"
      "i=0\n"
      "while [ $i -lt ROUNDS ]; do x=$(f $i); i=$((i + 1)); done\n"
      "after=$(fds)\n"
      "echo $x $((after - before))\n"
      "grep VmHWM /proc/$$/status\n";
  Rounds few = run_rounds(script, 100);
  Rounds many = run_rounds(script, 1000);
  EXPECT_EQ(few.out.substr(0, few.out.find('\n')), "99 0");
  EXPECT_EQ(many.out.substr(0, many.out.find('\n')), "999 0");
  ASSERT_GT(few.peak_kb, 0) << few.out;
  ASSERT_GT(many.peak_kb, 0) << many.out;
  // Each round reads into a buffer of at least 4 KiB.
  EXPECT_LT(many.peak_kb - few.peak_kb, 1024) << few.peak_kb << " kB, then " << many.peak_kb;
}

}  // namespace
