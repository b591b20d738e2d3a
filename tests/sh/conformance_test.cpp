// The `--sh` conformance suite: every case of tests/sh/cases/*.cases is run
// by the host's dash and, compiled with --sh at -O1 and at -O2, as a
// generated program; stdout, the exit status, stderr and the files the
// script leaves behind must agree.
//
// A case file is a list of cases, each introduced by a line
//   === NAME
// optionally followed by lines
//   #args: WORD...      arguments of the script (split at blanks)
//   #stdin: TEXT        standard input (\n escapes)
//   #stderr: loose      stderr need only be empty or not empty as dash's
//                       (by default it must be dash's, byte for byte)
// and then the script. Both runs happen in the same fresh directory (a
// fixture of a few files and directories), one after the other, with the
// same environment, as ./t: so $0, relative paths and messages agree.
//
// tests/sh/cases/known_failures.txt names cases (FILE:NAME) that the
// compiled program does not get right yet: they are run too, reported as
// skipped while they still differ, and fail once they agree, so that the
// list only ever shrinks.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"

namespace fs = std::filesystem;

namespace {

struct ShCase {
  std::string file;  // case file name without extension
  std::string name;
  std::string script;
  std::vector<std::string> args;
  std::string input;
  int line = 0;  // of the === line
  bool loose_stderr = false;
};

std::string unescape(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<ShCase> load_cases() {
  std::vector<ShCase> cases;
  std::string dir = std::string(TORVA_SOURCE_DIR) + "/tests/sh/cases";
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".cases") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto &path : files) {
    std::ifstream in(path);
    std::string line;
    ShCase *cur = nullptr;
    bool header = false;
    int lineno = 0;
    while (std::getline(in, line)) {
      ++lineno;
      if (line.rfind("=== ", 0) == 0) {
        cases.push_back({});
        cur = &cases.back();
        cur->file = path.stem().string();
        cur->name = line.substr(4);
        cur->line = lineno;
        header = true;
        continue;
      }
      if (!cur) continue;
      if (header && line.rfind("#args:", 0) == 0) {
        std::istringstream words(line.substr(6));
        std::string w;
        while (words >> w) cur->args.push_back(w);
        continue;
      }
      if (header && line == "#stderr: loose") {
        cur->loose_stderr = true;
        continue;
      }
      if (header && line.rfind("#stdin:", 0) == 0) {
        cur->input = unescape(line.substr(line.size() > 7 && line[7] == ' ' ? 8 : 7));
        continue;
      }
      header = false;
      cur->script += line + "\n";
    }
  }
  return cases;
}

const std::set<std::string> &known_failures() {
  static const std::set<std::string> names = [] {
    std::set<std::string> n;
    std::ifstream in(std::string(TORVA_SOURCE_DIR) + "/tests/sh/cases/known_failures.txt");
    std::string line;
    while (std::getline(in, line))
      if (!line.empty() && line[0] != '#') n.insert(line);
    return n;
  }();
  return names;
}

const std::vector<ShCase> &all_cases() {
  static const std::vector<ShCase> cases = load_cases();
  return cases;
}

// A file for `.`: beside the script when it is compiled, and in the
// directory where dash runs it.
void write_lib(const std::string &d) {
  write_file(d + "/lib.sh",
             "greet() { echo \"hi $1\"; }\nLIBVAR=loaded\nlibstatus() { return 4; }\n");
  // One whose commands fail while it is read (dash's messages name it then).
  write_file(d + "/faulty.sh",
             "no_such_in_faulty\ncd /no/such/dir\nfaultyfn() {\n  no_such_in_faultyfn\n}\n"
             "faultyfn\n(echo \"${FAULTY_UNSET?not set in faulty}\")\n");
}

// The directory every run starts in.
void make_fixture(const std::string &d) {
  fs::create_directories(d + "/dir/sub");
  fs::create_directories(d + "/empty");
  fs::create_directories(d + "/home");
  write_file(d + "/a.txt", "alpha\n");
  write_file(d + "/b.txt", "beta\ngamma\n");
  write_file(d + "/c.log", "");
  write_file(d + "/.hidden", "h\n");
  write_file(d + "/dir/one", "1\n");
  write_file(d + "/dir/two", "2\n");
  write_file(d + "/dir/sub/three", "3\n");
  write_file(d + "/noexec", "#!/bin/sh\necho no\n");
  write_file(d + "/runme", "#!/bin/sh\necho ran \"$@\"\nexit 7\n");
  write_lib(d);
  chmod((d + "/runme").c_str(), 0755);
  chmod((d + "/noexec").c_str(), 0644);
}

std::vector<std::string> environment(const std::string &d) {
  return {"env",
          "-i",
          "PATH=/usr/local/bin:/usr/bin:/bin",
          "HOME=" + d + "/home",
          "LC_ALL=C",
          "TERM=dumb",
          "USER=tester"};
}

struct Outcome {
  RunResult run;
  std::string files;
};

Outcome run_dash(const ShCase &c, const std::string &d) {
  make_fixture(d);
  write_file(d + "/t", c.script);
  std::vector<std::string> argv = environment(d);
  argv.push_back("dash");
  argv.push_back("./t");
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  Outcome o{run_process(argv, c.input, d, 30), ""};
  o.files = dir_state(d, "/t");
  return o;
}

Outcome run_compiled(const ShCase &c, const std::string &d, const std::string &exe) {
  make_fixture(d);
  fs::copy_file(exe, d + "/t", fs::copy_options::overwrite_existing);
  chmod((d + "/t").c_str(), 0755);
  std::vector<std::string> argv = environment(d);
  for (const std::string &a : aarch64_argv("./t", c.args)) argv.push_back(a);
  Outcome o{run_process(argv, c.input, d, 30), ""};
  o.files = dir_state(d, "/t");
  return o;
}

class ShConformance : public ::testing::TestWithParam<size_t> {};

// Why the compiled program's run differs from dash's; empty when it agrees.
std::string compare(const ShCase &c, const Outcome &want, const Outcome &got) {
  std::string why;
  if (got.run.out != want.run.out)
    why += "stdout differs:\n--- dash\n" + want.run.out + "--- program\n" + got.run.out;
  if (got.run.status != want.run.status || got.run.signal != want.run.signal)
    why += "status differs: dash " + std::to_string(want.run.status) + "/signal " +
           std::to_string(want.run.signal) + ", program " + std::to_string(got.run.status) +
           "/signal " + std::to_string(got.run.signal) + "\n";
  if (!c.loose_stderr && got.run.err != want.run.err)
    why += "stderr differs:\n--- dash\n" + want.run.err + "--- program\n" + got.run.err;
  if (got.run.err.empty() != want.run.err.empty())
    why += std::string("stderr ") +
           (want.run.err.empty() ? "should be empty" : "should not be empty") + "\n";
  if (got.files != want.files)
    why += "files differ:\n--- dash\n" + want.files + "--- program\n" + got.files;
  if (got.run.timed_out) why += "program timed out\n";
  return why;
}

TEST_P(ShConformance, MatchesDash) {
  const ShCase &c = all_cases()[GetParam()];
  std::string where = "tests/sh/cases/" + c.file + ".cases:" + std::to_string(c.line) + " (" +
                      c.name + ")\n--- script\n" + c.script;
  bool known = known_failures().count(c.file + ":" + c.name) != 0;
  TempDir tmp;
  std::string work = tmp.file("w");
  Outcome want = run_dash(c, work);
  ASSERT_FALSE(want.run.timed_out) << where << "dash timed out";
  std::string failures;
  for (const char *level : {"-O1", "-O2"}) {
    fs::remove_all(work);
    std::string src = tmp.file("script.sh"), exe = tmp.file(std::string("prog") + level);
    write_file(src, c.script);
    write_lib(tmp.path);
    RunResult comp = run_process({torva_bin(), "-i", src, "-o", exe, "--sh", level});
    if (comp.status != 0) {
      failures += std::string("compile at ") + level + " failed:\n" + comp.err;
      continue;
    }
    Outcome got = run_compiled(c, work, exe);
    std::string why = compare(c, want, got);
    if (!why.empty())
      failures += std::string("--- at ") + level + "\n" + why + "--- dash stderr\n" + want.run.err +
                  "--- program stderr\n" + got.run.err;
  }
  if (known) {
    if (failures.empty())
      ADD_FAILURE() << where << "now agrees with dash: remove it from known_failures.txt";
    else
      GTEST_SKIP() << "known failure: " << c.file << ":" << c.name;
    return;
  }
  EXPECT_TRUE(failures.empty()) << where << failures;
}

std::string case_test_name(const ::testing::TestParamInfo<size_t> &info) {
  const ShCase &c = all_cases()[info.param];
  std::string n = c.file + "_" + c.name;
  for (char &ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n + "_" + std::to_string(info.param);
}

std::vector<size_t> case_indexes() {
  std::vector<size_t> v(all_cases().size());
  for (size_t i = 0; i < v.size(); ++i) v[i] = i;
  return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, ShConformance, ::testing::ValuesIn(case_indexes()), case_test_name);

// The suite must not shrink to nothing by a broken case directory.
TEST(ShConformanceSuite, HasCases) { EXPECT_GE(all_cases().size(), 200u); }

}  // namespace
