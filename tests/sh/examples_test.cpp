// The sh examples (examples/sh/*.sh) compile with --sh at both levels, and
// each program prints its NAME.expected, exits with the status that dash
// gives, and prints what dash prints, run in a directory with two text
// files and the arguments of NAME.args (one per line).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines_of(const std::string &path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

TEST(ShExamples, CompileRunAndAgreeWithDash) {
  std::string dir = std::string(TORVA_SOURCE_DIR) + "/examples/sh";
  std::vector<fs::path> scripts;
  for (const auto &e : fs::directory_iterator(dir))
    if (e.path().extension() == ".sh") scripts.push_back(e.path());
  std::sort(scripts.begin(), scripts.end());
  ASSERT_GE(scripts.size(), 2u);
  for (const auto &script : scripts) {
    std::string base = script.parent_path() / script.stem();
    std::string expected = read_file(base + ".expected");
    std::vector<std::string> args = lines_of(base + ".args");
    TempDir tmp;
    write_file(tmp.file("notes.txt"), "n\n");
    write_file(tmp.file("todo.txt"), "t\n");
    std::vector<std::string> dash = {"dash", script.string()};
    dash.insert(dash.end(), args.begin(), args.end());
    RunResult want = run_process(dash, "", tmp.path);
    EXPECT_EQ(want.out, expected) << script << ": dash does not print the .expected text";
    for (const char *level : {"-O1", "-O2"}) {
      std::string exe = tmp.path + "/../" + fs::path(tmp.path).filename().string() + "-prog";
      RunResult c = run_process({torva_bin(), "-i", script.string(), "-o", exe, "--sh", level});
      ASSERT_EQ(c.status, 0) << script << " at " << level << "\n" << c.err;
      RunResult got = run_aarch64(exe, args, "", 60, tmp.path);
      fs::remove(exe);
      EXPECT_EQ(got.out, expected) << script << " at " << level << "\n" << got.err;
      EXPECT_EQ(got.status, want.status) << script << " at " << level;
    }
  }
}

}  // namespace

// A program that only prints stays within 64 KiB, runtime included: the
// size that users copy to a phone.
TEST(ShExamples, HelloWorldFitsIn64KiB) {
  TempDir tmp;
  write_file(tmp.file("hello.sh"), "echo 'Hello, world!'\n");
  for (const char *level : {"-O1", "-O2"}) {
    RunResult c = run_process(
        {torva_bin(), "-i", tmp.file("hello.sh"), "-o", tmp.file("hello"), "--sh", level});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_LE(fs::file_size(tmp.file("hello")), 64u * 1024) << level;
    EXPECT_EQ(run_aarch64(tmp.file("hello")).out, "Hello, world!\n") << level;
  }
}
