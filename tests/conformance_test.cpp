// Conformance of generated programs.
//
// tests/conformance/sh and tests/conformance/mixed hold scripts that mean the
// same in this language as in POSIX sh: each is compiled at O1 and at O2, run,
// and its standard output and exit status are compared with what dash makes of
// the same script. mixed/ holds the scripts that use integer variables as
// strings or string variables as numbers.
//
// tests/conformance/dialect holds the language's deliberate differences from
// sh, each with the output written by hand (NAME.expect, or NAME.O1.expect and
// NAME.O2.expect where the levels differ) and its exit status in a leading
// "# status: N" comment (0 when absent). Each is also run under dash to show
// that it really is a difference.
//
// Every program and every dash run starts in tests/conformance/fixtures, so
// the scripts can test and list the files under data/ by relative paths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "difftest.h"
#include "run.h"

namespace fs = std::filesystem;

namespace {

const std::string kRoot = std::string(TORVA_SOURCE_DIR) + "/tests/conformance";
const std::string kFixtures = kRoot + "/fixtures";
constexpr int kTimeoutSec = 30;

struct Case {
  std::string group;  // sh, mixed or dialect
  std::string name;   // file name without .sh
  std::string level;  // -O1 or -O2; empty for the dash check of a dialect script
  std::string path() const { return kRoot + "/" + group + "/" + name + ".sh"; }
};

void PrintTo(const Case &c, std::ostream *os) {
  *os << c.group << "/" << c.name << ".sh" << (c.level.empty() ? "" : " ") << c.level;
}

std::vector<std::string> script_names(const std::string &group) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(kRoot + "/" + group, ec)) {
    if (e.path().extension() == ".sh") names.push_back(e.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<Case> cases(const std::string &group, const std::vector<std::string> &levels) {
  std::vector<Case> out;
  for (const auto &n : script_names(group)) {
    for (const auto &l : levels) out.push_back({group, n, l});
  }
  return out;
}

std::string case_name(const testing::TestParamInfo<Case> &info) {
  std::string s = info.param.name;
  if (!info.param.level.empty()) s += "_" + info.param.level.substr(1);
  for (char &c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return s;
}

std::string dash_path() {
  for (const char *p : {"/bin/dash", "/usr/bin/dash"}) {
    if (access(p, X_OK) == 0) return p;
  }
  return "";
}

// The scripts listed in known_failures.txt ("group/name" lines) are expected
// not to match yet: a mismatch skips with its details, a match passes and
// says that the line can go.
std::set<std::string> known_failures() {
  std::set<std::string> s;
  std::ifstream f(kRoot + "/known_failures.txt");
  std::string line;
  while (std::getline(f, line)) {
    line.erase(0, line.find_first_not_of(" \t"));
    line.erase(line.find_last_not_of(" \t\r") + 1);
    if (!line.empty() && line[0] != '#') s.insert(line);
  }
  return s;
}

RunResult run_dash(const std::string &script) {
  return run_process({dash_path(), script}, "", kFixtures, kTimeoutSec);
}

// Compiles the script at the level and runs the program in the fixtures
// directory. A failed compile gives status -2 with the compiler's messages.
RunResult compile_and_run_case(const Case &c) {
  TempDir dir;
  RunResult comp = compile_script(dir, read_file(c.path()), {c.level});
  if (comp.status != 0) {
    RunResult fail;
    fail.status = -2;
    fail.err = "compile failed (status " + std::to_string(comp.status) + "): " + comp.err;
    return fail;
  }
  return run_aarch64(dir.file("prog"), {}, "", kTimeoutSec, kFixtures);
}

std::string describe(const RunResult &r) {
  std::ostringstream s;
  s << "status " << r.status;
  if (r.signal) s << ", killed by signal " << r.signal;
  if (r.timed_out) s << ", timed out";
  s << "\n--- stdout ---\n" << r.out << "--- end ---\n";
  if (!r.err.empty()) s << "--- stderr ---\n" << r.err << "--- end ---\n";
  return s.str();
}

bool same_behaviour(const RunResult &a, const RunResult &b) {
  return a.out == b.out && a.status == b.status && a.signal == b.signal && !a.timed_out &&
         !b.timed_out;
}

// Skips the current test when the tools it needs are missing.
#define REQUIRE_RUNNERS(need_dash)                                                           \
  do {                                                                                       \
    if (!can_run_aarch64())                                                                  \
      GTEST_SKIP() << "qemu-aarch64 not found: install qemu-user to run generated programs"; \
    if ((need_dash) && dash_path().empty())                                                  \
      GTEST_SKIP() << "dash not found: install dash to compare with it";                     \
  } while (0)

class AgreesWithDash : public testing::TestWithParam<Case> {};

// clang-format off
TEST_P(AgreesWithDash, StdoutAndStatus) {
  REQUIRE_RUNNERS(true);
  const Case &c = GetParam();
  RunResult want = run_dash(c.path());
  ASSERT_FALSE(want.timed_out) << "dash timed out on " << c.path();
  // An error from dash means the script left the common ground, unless it
  // comes from the command the script ends with and the script says so.
  const std::string text = read_file(c.path());
  ASSERT_TRUE(want.err.empty() || text.find("\n# dash writes to stderr\n") != std::string::npos ||
              text.rfind("# dash writes to stderr\n", 0) == 0)
      << c.path() << ": dash reports " << want.err;
  RunResult got = compile_and_run_case(c);
  const std::string what = c.group + "/" + c.name;
  if (same_behaviour(want, got)) {
    if (known_failures().count(what)) {
      std::cout << what << " now agrees with dash: remove it from known_failures.txt\n";
    }
    return;
  }
  std::ostringstream msg;
  msg << what << ".sh at " << c.level << " differs from dash\n--- script ---\n"
      << read_file(c.path()) << "=== dash: " << describe(want) << "=== compiled: " << describe(got);
  if (known_failures().count(what)) GTEST_SKIP() << "known failure: " << msg.str();
  ADD_FAILURE() << msg.str();
}

INSTANTIATE_TEST_SUITE_P(Sh, AgreesWithDash, testing::ValuesIn(cases("sh", {"-O1", "-O2"})),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Mixed, AgreesWithDash,
                         testing::ValuesIn(cases("mixed", {"-O1", "-O2"})), case_name);

// clang-format on

// Random scripts from the shared generator (tests/difftest) in the part of
// the language that means the same as sh (DiffMode::SH_COMMON): integer and
// text values in the same variables, copies, arithmetic, every kind of test,
// nested if/while/for and exit. A script on which dash reports an error (a
// text used as a number) is skipped. Where dash accepts a script, the
// generator's own evaluator must agree with it too, so the model the other
// random tests trust is checked against the reference here.
constexpr int kRandomChunks = 8;
constexpr int kScriptsPerChunk = 25;

class RandomAgreesWithDash : public testing::TestWithParam<int> {};

TEST_P(RandomAgreesWithDash, StdoutAndStatus) {
  REQUIRE_RUNNERS(true);
  DiffOptions options;
  options.mode = DiffMode::SH_COMMON;
  options.file_dir = kFixtures;
  int compared = 0;
  for (int i = 0; i < kScriptsPerChunk; ++i) {
    const int seed = GetParam() * kScriptsPerChunk + i;
    TempDir dir;
    const DiffCase gen = difftest_generate(static_cast<uint64_t>(seed), options);
    ASSERT_TRUE(gen.usable) << "seed " << seed << ": " << gen.unusable_reason;
    const std::string &script = gen.script;
    write_file(dir.file("s.sh"), script);
    RunResult want = run_dash(dir.file("s.sh"));
    if (!want.err.empty() || want.timed_out) continue;  // sh rejects it: not common ground
    ++compared;
    for (int level : {1, 2}) {
      EXPECT_TRUE(want.out == gen.at[level].out && want.status == gen.at[level].status)
          << "the generator's evaluator differs from dash on random script " << seed << " at O"
          << level << "\n--- script ---\n"
          << script << "=== dash: " << describe(want) << "=== evaluator: status "
          << gen.at[level].status << "\n--- stdout ---\n"
          << gen.at[level].out << "--- end ---\n";
    }
    for (const std::string level : {"-O1", "-O2"}) {
      RunResult comp = compile_script(dir, script, {level});
      ASSERT_EQ(comp.status, 0) << "seed " << seed << ": " << comp.err << script;
      // A script that behaves as in sh draws no warning.
      EXPECT_EQ(comp.err, "") << "seed " << seed << " at " << level << "\n" << script;
      RunResult got = run_aarch64(dir.file("prog"), {}, "", kTimeoutSec, kFixtures);
      EXPECT_TRUE(same_behaviour(want, got))
          << "random script " << seed << " at " << level << " differs from dash\n--- script ---\n"
          << script << "=== dash: " << describe(want) << "=== compiled: " << describe(got);
    }
  }
  // Most scripts are common ground; if dash rejected nearly all, the
  // generator has drifted and this test would check nothing.
  EXPECT_GE(compared, kScriptsPerChunk / 2);
}

INSTANTIATE_TEST_SUITE_P(Random, RandomAgreesWithDash, testing::Range(0, kRandomChunks));

// The expectation of a dialect script at a level: output file and status.
struct Expected {
  bool found = false;
  std::string out;
  int status = 0;
};

Expected expected_for(const Case &c, const std::string &level) {
  Expected e;
  const std::string base = kRoot + "/dialect/" + c.name;
  for (const std::string &p : {base + "." + level.substr(1) + ".expect", base + ".expect"}) {
    if (file_exists(p)) {
      e.found = true;
      e.out = read_file(p);
      break;
    }
  }
  std::istringstream script(read_file(c.path()));
  std::string line;
  while (std::getline(script, line) && line.rfind("#", 0) == 0) {
    const std::string key = "# status: ";
    if (line.rfind(key, 0) == 0) e.status = std::stoi(line.substr(key.size()));
  }
  return e;
}

class DialectDifference : public testing::TestWithParam<Case> {};

TEST_P(DialectDifference, MatchesHandWrittenExpectation) {
  REQUIRE_RUNNERS(false);
  const Case &c = GetParam();
  Expected want = expected_for(c, c.level);
  ASSERT_TRUE(want.found) << "no expectation file for dialect/" << c.name;
  RunResult got = compile_and_run_case(c);
  EXPECT_TRUE(got.out == want.out && got.status == want.status && got.signal == 0 && !got.timed_out)
      << "dialect/" << c.name << ".sh at " << c.level << "\n--- script ---\n"
      << read_file(c.path()) << "=== expected: status " << want.status << "\n--- stdout ---\n"
      << want.out << "--- end ---\n=== compiled: " << describe(got);
}

INSTANTIATE_TEST_SUITE_P(Dialect, DialectDifference,
                         testing::ValuesIn(cases("dialect", {"-O1", "-O2"})), case_name);

// A script in the difference list whose expectations dash meets at both
// levels documents no difference and belongs with the conformance scripts.
class DialectVersusDash : public testing::TestWithParam<Case> {};

TEST_P(DialectVersusDash, DashBehavesOtherwise) {
  if (dash_path().empty()) GTEST_SKIP() << "dash not found: install dash to compare with it";
  const Case &c = GetParam();
  RunResult sh = run_dash(c.path());
  int differing_levels = 0;
  for (const std::string level : {"-O1", "-O2"}) {
    Expected e = expected_for(c, level);
    ASSERT_TRUE(e.found) << "no expectation file for dialect/" << c.name;
    if (e.out != sh.out || e.status != sh.status) ++differing_levels;
  }
  EXPECT_GT(differing_levels, 0) << "dash meets every expectation of dialect/" << c.name << ".sh; "
                                 << describe(sh);
}

INSTANTIATE_TEST_SUITE_P(Dialect, DialectVersusDash, testing::ValuesIn(cases("dialect", {""})),
                         case_name);

TEST(ConformanceSuite, ScriptsAreThere) {
  // An empty list would make every suite above pass by running nothing.
  EXPECT_GE(script_names("sh").size() + script_names("mixed").size(), 60u);
  EXPECT_GE(script_names("dialect").size(), 20u);
  for (const auto &k : known_failures()) {
    EXPECT_TRUE(file_exists(kRoot + "/" + k + ".sh")) << "known_failures.txt names " << k;
  }
}

}  // namespace
