// Hostile inputs: none may crash, hang, leak or hit undefined behaviour in
// the compiler. Every input ends in an executable or in exactly one
// "error: ..." line and status 1.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core.h"
#include "run.h"

namespace {

struct Rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
};

// The in-memory pipeline's contract for any text.
void expect_sane(const std::string &text, int32_t level, const std::string &what) {
  std::vector<uint8_t> image;
  std::string error;
  int rc = core_build_image(text.c_str(), level, &image, &error);
  ASSERT_TRUE(rc == 0 || rc == 1) << what;
  if (rc == 1) {
    EXPECT_FALSE(error.empty()) << what;
    EXPECT_EQ(error.find('\n'), std::string::npos) << what << ": " << error;
  } else {
    ASSERT_GE(image.size(), 4u) << what;
    EXPECT_EQ(image[0], 0x7f) << what;
  }
}

// The compiler binary on a script file, warnings off: status 0 with the
// "ok:" line, or status 1 with one error line, within the time limit and
// without a signal.
RunResult compile_file(const TempDir &dir, const std::string &script, const std::string &level,
                       int timeout = 120) {
  return compile_script(dir, script, {level, "-w"}, "prog", timeout);
}

// One error line; a refusal at a limit names the script's line `at`.
void expect_one_error(const RunResult &r, const std::string &line, const std::string &what,
                      const TempDir &dir, int at) {
  EXPECT_FALSE(r.timed_out) << what;
  EXPECT_EQ(r.signal, 0) << what;
  EXPECT_EQ(r.status, 1) << what;
  std::string where = at > 0 ? dir.file("in.sh") + ":" + std::to_string(at) + ": " : "";
  EXPECT_EQ(r.err, where + "error: " + line + "\n") << what;
}

const char *const kPieces[] = {
    "echo ", "exit ", "if ",    "then ", "elif ",  "else ", "fi ",
    "for ",  " in ",  "do ",    "done ", "while ", "[ ",    " ]",
    " -eq ", " -lt ", " = ",    " != ",  " -e ",   "x=",    "$x",
    "$((",   "))",    "(",      ")",     "'",      "\"",    "\\",
    ";",     "\n",    "#",      "$",     "1",      "-",     "*",
    "/",     "%",     "+",      " ",     "\t",     "\r",    "9223372036854775807",
    "abc",   "true",  "/bin/sh"};

// Random bytes, and random runs of the language's own pieces, which get much
// further into the parser and the generator than noise does.
TEST(Stress, RandomInputs) {
  Rng rng{12345};
  for (int i = 0; i < 4000; i++) {
    std::string text;
    size_t len = rng.below(i % 10 == 0 ? 4000 : 300);
    if (i % 2 == 0) {
      for (size_t k = 0; k < len; k++) text += static_cast<char>(1 + rng.below(255));
    } else {
      while (text.size() < len) text += kPieces[rng.below(sizeof kPieces / sizeof *kPieces)];
    }
    expect_sane(text, 1 + (i % 2 == 1 && rng.below(2)), "input " + std::to_string(i));
    if (HasFatalFailure()) return;
  }
}

// A NUL byte ends the script: what stands behind it is never read.
TEST(Stress, NulBytes) {
  TempDir dir;
  std::string script = std::string("echo before\nexit 4\0echo after\nexit 9\n", 35);
  RunResult c = compile_file(dir, script, "-O1");
  ASSERT_EQ(c.status, 0) << c.err;
  RunResult r = run_aarch64(dir.file("prog"));
  EXPECT_EQ(r.out, "before\n");
  EXPECT_EQ(r.status, 4);

  expect_one_error(compile_file(dir, std::string(1000, '\0') + "exit 1\n", "-O2"),
                   "no valid statements", "only NULs before the statement", dir, 0);
}

// Nesting a million deep is refused before any recursion can run out of
// stack, for every kind of nesting the language has.
TEST(Stress, MillionNestingLevels) {
  const int n = 1000000;
  auto repeat = [](const std::string &s, int k) {
    std::string t;
    t.reserve(s.size() * static_cast<size_t>(k));
    for (int i = 0; i < k; i++) t += s;
    return t;
  };
  struct Case {
    const char *name;
    std::string script;
    int line;  // of the statement that crosses the limit
  } cases[] = {
      {"if", repeat("if true; then\n", n) + repeat("fi\n", n), 1001},
      {"if without fi", repeat("if [ 1 -eq 1 ]\n", n), 1001},
      {"while", repeat("while [ 1 -eq 0 ]; do ", n) + repeat("done ", n), 1},
      {"for", repeat("for i in 1; do\n", n) + repeat("done\n", n), 1001},
      {"parentheses", "x=$((" + repeat("(", n) + "1" + repeat(" )", n) + " ))\n", 1},
      {"unclosed parentheses", "exit $((" + repeat("(", n) + "))\n", 1},
      {"unary minus", "echo x\nexit $((" + repeat("-", n) + "1))\n", 2},
      {"test operand", "if [ $((" + repeat("(-", n) + "1)) -eq 1 ]; then echo; fi\n", 1},
  };
  TempDir dir;
  for (const auto &c : cases) {
    for (const char *level : {"-O1", "-O2"}) {
      expect_one_error(compile_file(dir, c.script, level), "nesting too deep (limit 1000 levels)",
                       std::string(c.name) + " " + level, dir, c.line);
    }
    std::vector<uint8_t> image;
    std::string error;
    EXPECT_EQ(core_build_image(c.script.c_str(), 2, &image, &error), 1) << c.name;
    EXPECT_EQ(error, "nesting too deep (limit 1000 levels)") << c.name;
  }
}

// A long flat chain is no nesting: x+1+1+... is as deep as the parser
// builds it, and whatever the answer, it comes without a crash.
TEST(Stress, LongFlatChains) {
  std::string sum = "x=$((1";
  for (int i = 0; i < 200000; i++) sum += "+1";
  sum += "))\necho $x\n";
  std::string echo = "echo";
  for (int i = 0; i < 200000; i++) echo += " w";
  std::string many_statements;
  for (int i = 0; i < 200000; i++) many_statements += "x=1\n";
  TempDir dir;
  for (const std::string *s : {&sum, &echo, &many_statements}) {
    RunResult r = compile_file(dir, *s, "-O2");
    EXPECT_EQ(r.signal, 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
    if (r.status == 1) {
      // Each is refused at a limit, which names the script and a line.
      EXPECT_EQ(r.err.rfind(dir.file("in.sh") + ":", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(": error: "), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
    expect_sane(*s, 1, s->substr(0, 10));
  }
}

TEST(Stress, TooManyVariables) {
  std::string vars256, vars257, vars100k;
  for (int i = 0; i < 100000; i++) {
    std::string line = "v" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    if (i < 256) vars256 += line;
    if (i < 257) vars257 += line;
    vars100k += line;
  }
  TempDir dir;
  for (const char *level : {"-O1", "-O2"}) {
    expect_one_error(compile_file(dir, vars100k, level), "too many variables (limit 256)",
                     std::string("100000 assigned ") + level, dir, 257);
    expect_one_error(compile_file(dir, vars257, level), "too many variables (limit 256)",
                     std::string("257 assigned ") + level, dir, 257);
  }
  // Names that are only read count as well, up to 100000 in one statement.
  std::string read_only = "echo";
  for (int i = 0; i < 300; i++) read_only += " $r" + std::to_string(i);
  expect_one_error(compile_file(dir, read_only + "\n", "-O1"), "too many variables (limit 256)",
                   "300 read", dir, 1);
  std::string read_100k = "echo";
  for (int i = 0; i < 100000; i++) read_100k += " $r" + std::to_string(i);
  expect_one_error(compile_file(dir, read_100k + "\n", "-O2"), "too many variables (limit 256)",
                   "100000 read by one echo", dir, 1);
  RunResult c = compile_file(dir, vars256 + "exit $v255\n", "-O1");
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(run_aarch64(dir.file("prog")).status, 255);
}

// 100 MB scripts, written at test time: mostly comments and blank lines
// around a few statements, which compiles and must run right; and 100 MB of
// statements, one 100 MB word, and an unterminated quote of 100 MB, each far
// beyond what one program can hold and refused with one line. The sanitizer
// build runs the full size too: its compiler takes seconds for each.
TEST(Stress, HundredMegabyteScript) {
  const size_t target = 100u << 20;
  std::string comment = "# " + std::string(1000, 'c') + "\n\n   \t\n";
  std::string padded = "echo start\n";
  padded.reserve(target + 4096);
  while (padded.size() < target / 2) padded += comment;
  padded += "x=$((6 * 7))\n";
  while (padded.size() < target) padded += comment;
  padded += "echo $x end\nexit 5\n";

  std::string statements;
  statements.reserve(target + 4096);
  const std::string line = "echo " + std::string(100, 'w') + " $y\n";
  while (statements.size() < target) statements += line;

  TempDir dir;
  auto t0 = std::chrono::steady_clock::now();
  RunResult c = compile_file(dir, padded, "-O2", 120);
  auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("[ info ] %zu-byte padded script compiled in %.2f s\n", padded.size(), secs);
  EXPECT_FALSE(c.timed_out);
  EXPECT_EQ(c.signal, 0);
  ASSERT_EQ(c.status, 0) << c.err;
  RunResult r = run_aarch64(dir.file("prog"));
  EXPECT_EQ(r.out, "start\n42 end\n");
  EXPECT_EQ(r.status, 5);

  padded.clear();
  padded.shrink_to_fit();
  // One word as long as the whole script, bare and inside an unterminated
  // double quote: far beyond any work buffer a tokenizer might start with.
  std::string word = "echo " + std::string(target, 'w') + "\n";
  std::string quote = "echo \"" + std::string(target, 'q');
  struct Shape {
    const char *name;
    const std::string *script;
  } shapes[] = {{"statement", &statements}, {"one-word", &word}, {"open-quote", &quote}};
  for (const auto &sh : shapes) {
    t0 = std::chrono::steady_clock::now();
    RunResult big = compile_file(dir, *sh.script, "-O1", 120);
    secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("[ info ] %zu-byte %s script refused in %.2f s\n", sh.script->size(), sh.name,
                secs);
    EXPECT_FALSE(big.timed_out) << sh.name;
    EXPECT_EQ(big.signal, 0) << sh.name;
    EXPECT_EQ(big.status, 1) << sh.name;
    // A limit: the line of the statement that crosses it comes first.
    EXPECT_EQ(big.err.rfind(dir.file("in.sh") + ":", 0), 0u)
        << sh.name << ": " << big.err.substr(0, 200);
    EXPECT_NE(big.err.find(": error: "), std::string::npos)
        << sh.name << ": " << big.err.substr(0, 200);
    EXPECT_EQ(big.err.find('\n'), big.err.size() - 1) << sh.name << ": " << big.err.substr(0, 200);
  }
}

}  // namespace

// A tree too large to fit is refused by the first limit its pass meets, and
// no executable is written; deep loops with many statements are no reason
// to analyse every body once per enclosing loop first.
TEST(Stress, DeepOversizedScriptIsRefused) {
  std::string script;
  const int depth = 600;
  for (int i = 0; i < depth; ++i) {
    script += "while [ $w -eq 0 ]; do\n";
    for (int j = 0; j < 20; ++j)
      script += "a" + std::to_string(j) + "=$b" + std::to_string(j) + "\n";
  }
  for (int i = 0; i < depth; ++i) script += "done\n";
  TempDir dir;
  RunResult c = compile_script(dir, script);
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.err.find("error: too many labels (limit 512)\n"), std::string::npos) << c.err;
  EXPECT_FALSE(file_exists(dir.file("prog")));
}
