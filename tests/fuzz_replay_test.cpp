// Replays the fuzzer's seed corpus and every crash it ever found through the
// in-memory pipeline, at both levels, in the ordinary (and sanitizer) build.
// A file's first byte is the fuzzer's level selector; the rest is the text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> files_in(const std::string &dir) {
  std::vector<fs::path> files;
  for (const auto &e : fs::directory_iterator(std::string(TORVA_SOURCE_DIR) + "/" + dir)) {
    if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The pipeline's contract for any text: 0 with an ELF image, or 1 with a
// one-line message; the same text compiles to the same bytes twice.
void replay(const fs::path &file) {
  std::string bytes = read_file(file.string());
  std::string text = bytes.empty() ? "" : bytes.substr(1);
  for (int32_t level : {1, 2}) {
    SCOPED_TRACE(file.filename().string() + " at O" + std::to_string(level));
    std::vector<uint8_t> image, again;
    std::string error, error2;
    int rc = core_build_image(text.c_str(), level, &image, &error);
    ASSERT_TRUE(rc == 0 || rc == 1) << rc;
    if (rc == 1) {
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    } else {
      ASSERT_GE(image.size(), 0x10000u);
      EXPECT_EQ(std::memcmp(image.data(),
                            "\x7f"
                            "ELF",
                            4),
                0);
    }
    int rc2 = core_build_image(text.c_str(), level, &again, &error2);
    EXPECT_EQ(rc2, rc);
    EXPECT_EQ(again, image);
    EXPECT_EQ(error2, error);
  }
}

TEST(FuzzReplay, SeedCorpus) {
  auto files = files_in("fuzz/corpus");
  ASSERT_GE(files.size(), 10u) << "seed corpus missing";
  for (const auto &f : files) replay(f);
}

// Each kept crash once broke the pipeline; all must now compile or be refused.
TEST(FuzzReplay, KeptCrashes) {
  for (const auto &f : files_in("fuzz/crashes")) replay(f);
}

// The seeds are real scripts: each compiles.
TEST(FuzzReplay, SeedsCompile) {
  std::string error;
  for (const auto &f : files_in("fuzz/corpus")) {
    std::string bytes = read_file(f.string());
    std::vector<uint8_t> image;
    EXPECT_EQ(core_build_image(bytes.substr(1).c_str(), 2, &image, &error), 0)
        << f.filename() << ": " << error;
  }
}

// The --sh fuzzers' seeds and kept crashes, in every build (the fuzzers
// themselves run only in the clang one): compiled as from a directory with
// the files the fuzzer gives `.` to include, each one refused with a
// message or compiled to an ELF image, the same way twice.
TEST(FuzzReplay, ShSeedsAndKeptCrashes) {
  TempDir dir;
  write_file(dir.file("lib.sh"), "lib_x=1\nlib_f() { echo \"$lib_x\" \"$@\"; return 3; }\n");
  write_file(dir.file("bad.sh"), "if true; then\n  echo 'unclosed\n");
  write_file(dir.file("self.sh"), "echo in\n. ./self.sh\n");
  std::string path = dir.file("fuzz.sh");
  std::vector<fs::path> files = files_in("fuzz/sh_corpus");
  ASSERT_GE(files.size(), 10u) << "sh seed corpus missing";
  for (const auto &f : files_in("fuzz/sh_crashes")) files.push_back(f);
  for (const auto &f : files) {
    std::string bytes = read_file(f.string());
    if (bytes.empty()) continue;
    int32_t level = (bytes[0] & 1) ? 2 : 1;
    std::string text = bytes.substr(1);
    SCOPED_TRACE(f.filename().string());
    std::vector<uint8_t> image, again;
    std::string error, error2;
    int rc = core_build_sh_image(path.c_str(), text.c_str(), level, &image, &error);
    ASSERT_TRUE(rc == 0 || rc == 1) << rc;
    if (rc == 1) {
      EXPECT_NE(error.find("error: "), std::string::npos) << error;
    } else {
      ASSERT_GE(image.size(), 64u);
      EXPECT_EQ(std::memcmp(image.data(),
                            "\x7f"
                            "ELF",
                            4),
                0);
    }
    EXPECT_EQ(core_build_sh_image(path.c_str(), text.c_str(), level, &again, &error2), rc);
    EXPECT_EQ(again, image);
    EXPECT_EQ(error2, error);
  }
}

}  // namespace
