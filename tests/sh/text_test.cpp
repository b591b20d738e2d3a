// Scripts whose text the .cases files cannot hold (NUL bytes in the source)
// and inputs too large to write out there, compiled and run beside dash:
// the same standard output, standard error and exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"

namespace {

struct TextCase {
  const char *name;
  std::string script;
  std::string input;  // standard input
};

// Runs the script as `dash ./t` in one directory and the program compiled
// from it as ./t in another, so that $0 is the same in both.
void expect_as_dash(const TextCase &c) {
  SCOPED_TRACE(c.name);
  TempDir d, p;
  write_file(d.file("t"), c.script);
  RunResult want = run_process({"dash", "./t"}, c.input, d.path, 120);
  ASSERT_FALSE(want.timed_out);
  RunResult built = compile_script(p, c.script, {"--sh", "-O2"}, "t", 120);
  ASSERT_EQ(built.status, 0) << built.err;
  RunResult got = run_aarch64("./t", {}, c.input, 120, p.path);
  EXPECT_EQ(got.signal, 0);
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(got.err, want.err);
}

TEST(ShText, NulBytesInTheScriptAreLeftOut) {
  if (!have_tool("dash")) GTEST_SKIP() << "dash not found";
  if (!can_run_aarch64()) GTEST_SKIP() << "qemu-aarch64 not found";
  using namespace std::string_literals;
  const std::vector<TextCase> cases = {
      {"in words and quotes", "echo a\0b\necho \"c\0d\" 'e\0f'\nx=1\0\0\necho $x\n"s, ""},
      {"in a here-document", "cat <<E\nx\0y\nE\ncat <<'Q'\n\0p\0\nQ\n"s, ""},
      {"in a keyword and a name", "i\0f true; th\0en echo yes; fi\nv\0ar=2; echo $var\n"s, ""},
      {"under set -v", "set -v\necho a\0b\n"s, ""},
  };
  for (const TextCase &c : cases) expect_as_dash(c);
}

}  // namespace
