// The scripts in examples/ are what a new user tries first: each is compiled
// at both levels with the built compiler, run (natively or under
// qemu-aarch64), and must print exactly its NAME.expected with its status.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "run.h"

namespace fs = std::filesystem;

namespace {

const std::string kExamples = std::string(TORVA_SOURCE_DIR) + "/examples";

struct Example {
  const char *name;
  int status;  // the generated program's exit status
};

// clang-format off
// Every script in examples/ has a row here (checked below).
const std::vector<Example> kTable = {
    {"hello", 0},     {"countdown", 0}, {"sum", 0},   {"fizzbuzz", 0},
    {"filecheck", 1},  // one of its three paths is missing
    {"dispatch", 0},   // uname's status
    {"greet", 0},
};
// clang-format on

TEST(Examples, EveryScriptHasARowAndAnExpectedOutput) {
  std::set<std::string> scripts;
  for (const auto &e : fs::directory_iterator(kExamples)) {
    if (e.path().extension() == ".sh") scripts.insert(e.path().stem().string());
  }
  std::set<std::string> rows;
  for (const Example &ex : kTable) rows.insert(ex.name);
  EXPECT_EQ(scripts, rows) << "examples/*.sh and the table in this test differ";
  EXPECT_GE(scripts.size(), 6u);
  for (const std::string &name : scripts) {
    EXPECT_TRUE(file_exists(kExamples + "/" + name + ".expected")) << name << ".expected missing";
  }
}

TEST(Examples, CompileAndRunAtBothLevels) {
  if (!can_run_aarch64()) GTEST_SKIP() << "qemu-aarch64 not found (install qemu-user)";
  for (const Example &ex : kTable) {
    const std::string script = kExamples + "/" + ex.name + ".sh";
    const std::string expected = read_file(kExamples + "/" + ex.name + ".expected");
    for (const char *level : {"-O1", "-O2"}) {
      SCOPED_TRACE(std::string(ex.name) + " " + level);
      TempDir dir;
      const std::string exe = dir.file(ex.name);
      RunResult c = run_process({torva_bin(), "-i", script, "-o", exe, level});
      ASSERT_EQ(c.status, 0) << c.err;
      EXPECT_EQ(c.err, "");
      EXPECT_NE(c.out.find("ok: " + exe + " (O" + std::string(level + 2) + ", text="),
                std::string::npos)
          << c.out;
      RunResult r = run_aarch64(exe);
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.out, expected) << "script:\n" << read_file(script);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, ex.status);
    }
  }
}

// Compiled without -o, an example lands next to the script with the
// extension stripped, as the manual page and the README show.
TEST(Examples, DefaultOutputPathIsTheScriptWithoutExtension) {
  if (!can_run_aarch64()) GTEST_SKIP() << "qemu-aarch64 not found (install qemu-user)";
  TempDir dir;
  fs::copy_file(kExamples + "/hello.sh", dir.file("hello.sh"));
  RunResult c = run_process({torva_bin(), "-i", "hello.sh"}, "", dir.path);
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out.substr(0, c.out.find("ok: ")), "input : hello.sh\noutput: ./hello\nlevel : O1\n");
  RunResult r = run_aarch64(dir.file("hello"));
  EXPECT_EQ(r.out, read_file(kExamples + "/hello.expected"));
  EXPECT_EQ(r.status, 0);
}

}  // namespace
