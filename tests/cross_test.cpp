// The compiler built for AArch64 (static, cmake/aarch64-linux-gnu.cmake) must
// behave exactly as the build-machine compiler: for every example and every
// conformance script, at both levels and also as POSIX sh (--sh, with the
// embedded runtime), it writes byte-identical executables
// and the same messages, and it refuses what the native build refuses with
// the same lines. This is what ships in the arm64 package.
//
// The cross compiler is built here, in the build directory, unless the build
// was configured with -DTORVA_CROSS_BIN=path of one made beforehand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "run.h"

namespace fs = std::filesystem;

namespace {

// Builds the cross compiler once per build directory (later runs are
// incremental). Returns its path, or "" with *why set. Warnings are errors
// here too: char is unsigned on AArch64, and that is where it shows.
std::string cross_compiler(std::string *why) {
  if (std::strlen(TORVA_CROSS_BIN) > 0) return TORVA_CROSS_BIN;
  const std::string dir = TORVA_CROSS_BUILD_DIR;
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  RunResult conf = run_process(
      {TORVA_CMAKE_COMMAND, "-S", TORVA_SOURCE_DIR, "-B", dir, "-G", TORVA_CMAKE_GENERATOR,
       "-DCMAKE_TOOLCHAIN_FILE=" TORVA_CROSS_TOOLCHAIN, "-DCMAKE_BUILD_TYPE=Release",
       "-DTORVA_TESTS=OFF", "-DTORVA_WERROR=ON", "-DTORVA_FAKEBIN_DIR=" TORVA_FAKEBIN_DIR},
      "", "", 300);
  if (conf.status != 0) {
    *why = "configuring the cross build failed:\n" + conf.out + conf.err;
    return "";
  }
  RunResult build = run_process({TORVA_CMAKE_COMMAND, "--build", dir, "--target", "torvaquelindrum",
                                 "-j", std::to_string(jobs)},
                                "", "", 300);
  if (build.status != 0) {
    *why = "the cross build failed:\n" + build.out + build.err;
    return "";
  }
  return dir + "/torvaquelindrum";
}

// What a compile leaves behind: status, messages with the output path
// replaced, and the executable's bytes.
struct Outcome {
  int status;
  std::string out, err, image;
};

Outcome compile_with(const std::vector<std::string> &launcher, const std::string &script,
                     const std::string &exe, const char *level, bool sh = false) {
  std::vector<std::string> argv = launcher;
  argv.insert(argv.end(), {"-i", script, "-o", exe, level});
  if (sh) argv.push_back("--sh");
  RunResult r = run_process(argv, "", "", 120);
  auto strip = [&](std::string s) {
    for (size_t at; (at = s.find(exe)) != std::string::npos;) s.replace(at, exe.size(), "OUT");
    return s;
  };
  Outcome o{r.status, strip(r.out), strip(r.err), ""};
  if (file_exists(exe)) o.image = read_file(exe);
  return o;
}

std::vector<std::string> scripts() {
  std::vector<std::string> all;
  for (const char *sub : {"/examples", "/tests/conformance"}) {
    const std::string dir = std::string(TORVA_SOURCE_DIR) + sub;
    if (!fs::is_directory(dir)) continue;
    for (const auto &e : fs::recursive_directory_iterator(dir)) {
      if (e.path().extension() == ".sh") all.push_back(e.path().string());
    }
  }
  std::sort(all.begin(), all.end());
  return all;
}

// Little-endian fields of the ELF header (this test runs on little-endian
// machines only, as AArch64 Linux and x86-64 are).
template <typename T>
T field(const std::string &b, size_t at) {
  T v{};
  if (at + sizeof v <= b.size()) std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

TEST(Cross, AArch64BuildWritesTheSameExecutables) {
  if (!have_tool("aarch64-linux-gnu-g++") && std::strlen(TORVA_CROSS_BIN) == 0) {
    GTEST_SKIP() << "aarch64-linux-gnu-g++ not found (install g++-aarch64-linux-gnu)";
  }
  if (!can_run_aarch64()) {
    GTEST_SKIP() << "qemu-aarch64 not found (install qemu-user)";
  }
  std::string why;
  const std::string cross = cross_compiler(&why);
  ASSERT_FALSE(cross.empty()) << why;

  // A static AArch64 executable: machine 183 and no interpreter segment.
  const std::string elf = read_file(cross);
  ASSERT_GE(elf.size(), 64u);
  ASSERT_EQ(elf.substr(0, 4),
            "\x7f"
            "ELF");
  EXPECT_EQ(field<uint16_t>(elf, 18), 183) << "not an AArch64 executable";
  const auto phoff = field<uint64_t>(elf, 32);
  const auto phentsize = field<uint16_t>(elf, 54), phnum = field<uint16_t>(elf, 56);
  ASSERT_GT(phnum, 0);
  for (uint16_t i = 0; i < phnum; ++i) {
    EXPECT_NE(field<uint32_t>(elf, phoff + i * phentsize), 3u)  // PT_INTERP
        << "dynamically linked: the cross build must be static";
  }

  const std::vector<std::string> launcher = aarch64_argv(cross);

  const std::vector<std::string> all = scripts();
  ASSERT_GE(all.size(), 6u) << "no examples found";
  int compared = 0, compared_sh = 0;
  // Each script also as POSIX sh (--sh): the embedded runtime must be the
  // same bytes in both builds.
  for (const std::string &script : all) {
    for (const auto &[level, sh] : {std::pair{"-O1", false}, std::pair{"-O2", false},
                                    std::pair{"-O1", true}, std::pair{"-O2", true}}) {
      SCOPED_TRACE(script + " " + level + (sh ? " --sh" : ""));
      TempDir dir;
      Outcome native = compile_with({torva_bin()}, script, dir.file("native"), level, sh);
      Outcome target = compile_with(launcher, script, dir.file("cross"), level, sh);
      EXPECT_EQ(target.status, native.status);
      EXPECT_EQ(target.out, native.out);
      EXPECT_EQ(target.err, native.err);
      EXPECT_TRUE(target.image == native.image) << "executables differ (" << native.image.size()
                                                << " and " << target.image.size() << " bytes)";
      if (native.status == 0) {
        EXPECT_FALSE(native.image.empty());
        ++(sh ? compared_sh : compared);
      }
    }
  }
  EXPECT_GE(compared, 12) << "the examples must compile at both levels";
  EXPECT_GE(compared_sh, 12) << "the examples must compile with --sh at both levels";

  // Refusals read the same on both builds.
  auto repeat = [](const std::string &piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
  };
  std::string vars;
  for (int i = 0; i <= 256; ++i) vars += "v" + std::to_string(i) + "=1\n";
  const std::vector<std::string> refused = {
      "",
      "# only a comment\n",
      vars,
      repeat("while [ 1 -eq 0 ]; do echo; done\n", 240),
      repeat("echo " + std::string(200, 'a') + "\n", 400),
      repeat("if [ 1 -eq 1 ]; then ", 1001) + "echo" + repeat("; fi", 1001),
      "x=$((" + repeat("(", 1001) + "1" + repeat(")", 1001) + "))\n",
  };
  for (const std::string &text : refused) {
    SCOPED_TRACE(text.substr(0, 60));
    TempDir dir;
    write_file(dir.file("in.sh"), text);
    Outcome native = compile_with({torva_bin()}, dir.file("in.sh"), dir.file("native"), "-O1");
    Outcome target = compile_with(launcher, dir.file("in.sh"), dir.file("cross"), "-O1");
    EXPECT_EQ(native.status, 1);
    EXPECT_NE(native.err.find("error: "), std::string::npos);
    EXPECT_EQ(target.status, native.status);
    EXPECT_EQ(target.out, native.out);
    EXPECT_EQ(target.err, native.err);
    EXPECT_EQ(target.image, "");
  }
}

}  // namespace
