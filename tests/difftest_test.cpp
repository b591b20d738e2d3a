// Random scripts compiled at -O1 and -O2 with the built compiler, run under
// qemu-aarch64 and compared with the tests' own evaluator (tests/difftest).
// A fixed-seed batch, so a failure here is reproducible with
//   build/tests/difftest/difftest --seed SEED --count 1
#include "difftest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "run.h"

namespace {

// The value of a "# key: value" line at the head of a script, or "".
std::string header(const std::string &script, const std::string &key) {
  std::string tag = "# " + key + ": ";
  size_t at = script.find(tag);
  if (at == std::string::npos) return "";
  size_t from = at + tag.size();
  return script.substr(from, script.find('\n', from) - from);
}

std::string unescape(const std::string &s) {
  std::string t;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      t += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      t += s[i];
    }
  }
  return t;
}

struct Batch {
  long usable = 0;
  long runs = 0;
  std::vector<std::string> failures;
};

// Checks seeds first .. first+count-1 on a few threads.
Batch run_batch(uint64_t first, int count, const DiffOptions &options) {
  Batch b;
  std::mutex m;
  std::atomic<int> next{0};
  auto worker = [&] {
    TempDir dir;
    for (int k; (k = next++) < count;) {
      uint64_t seed = first + static_cast<uint64_t>(k);
      DiffCase c = difftest_generate(seed, options);
      if (!c.usable) continue;
      std::vector<std::string> bad;
      for (int level : {1, 2}) {
        DiffRun r = difftest_check(c, level, dir.path);
        if (!r.ok) bad.push_back("seed " + std::to_string(seed) + "\n" + r.detail);
      }
      std::lock_guard<std::mutex> lock(m);
      b.usable++;
      b.runs += 2;
      b.failures.insert(b.failures.end(), bad.begin(), bad.end());
    }
  };
  std::vector<std::thread> pool;
  unsigned n = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  for (unsigned i = 0; i < n; i++) pool.emplace_back(worker);
  for (auto &t : pool) t.join();
  return b;
}

void expect_clean(const Batch &b, int count) {
  // The generator must not lose most of its scripts to the remainder rule.
  EXPECT_GE(b.usable, count * 8 / 10);
  EXPECT_TRUE(b.failures.empty()) << b.failures.size() << " of " << b.runs
                                  << " runs differ; the first:\n"
                                  << (b.failures.empty() ? "" : b.failures[0]);
  for (size_t i = 1; i < b.failures.size() && i < 4; i++) ADD_FAILURE() << b.failures[i];
}

TEST(Difftest, GeneratorIsDeterministic) {
  for (DiffMode mode : {DiffMode::PLAIN, DiffMode::KINDS, DiffMode::SH_COMMON}) {
    DiffOptions o;
    o.mode = mode;
    DiffCase a = difftest_generate(77, o), b = difftest_generate(77, o),
             c = difftest_generate(78, o);
    EXPECT_EQ(a.script, b.script);
    EXPECT_EQ(a.at[1].out, b.at[1].out);
    EXPECT_NE(a.script, c.script);
  }
}

// The checker itself: a right expectation passes, a wrong output, a wrong
// status or a crash of the program is reported with the script.
TEST(Difftest, CheckerReportsDifferences) {
  TempDir dir;
  DiffCase c;
  c.script = "echo hi $((1+2))\nexit 3\n";
  c.at[1] = {"hi 1+2\n", 3};
  c.at[2] = {"hi 1+2\n", 4};
  EXPECT_TRUE(difftest_check(c, 1, dir.path).ok);
  DiffRun wrong_status = difftest_check(c, 2, dir.path);
  EXPECT_FALSE(wrong_status.ok);
  EXPECT_NE(wrong_status.detail.find("echo hi"), std::string::npos) << wrong_status.detail;
  c.at[1].out = "hi 3\n";
  EXPECT_FALSE(difftest_check(c, 1, dir.path).ok);
}

TEST(Difftest, FixedSeedBatch) {
  const int count = 500;
  Batch b = run_batch(1, count, DiffOptions{});
  expect_clean(b, count);
}

// Integers used as text, strings used as numbers and x=$y copying either
// kind.
TEST(Difftest, KindsBatch) {
  const int count = 200;
  DiffOptions o;
  o.mode = DiffMode::KINDS;
  Batch b = run_batch(100001, count, o);
  expect_clean(b, count);
}

// Every script the campaigns ever found wrong, reduced, with what it must
// do in its header: tests/difftest/found/*.sh.
TEST(Difftest, FoundScripts) {
  int checked = 0;
  TempDir dir;
  for (const auto &e : std::filesystem::directory_iterator(std::string(TORVA_SOURCE_DIR) +
                                                           "/tests/difftest/found")) {
    std::string script = read_file(e.path().string());
    DiffCase c;
    c.script = script;
    for (int level : {1, 2}) {
      c.at[level].out = unescape(header(script, "expect-out"));
      c.at[level].status = std::stoi(header(script, "expect-status"));
      DiffRun r = difftest_check(c, level, dir.path);
      EXPECT_TRUE(r.ok) << e.path().filename() << "\n" << r.detail;
    }
    checked++;
  }
  EXPECT_GE(checked, 2);
}

}  // namespace
