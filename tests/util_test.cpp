// Path helpers and the decimal conversion.
#include "util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(Util, PathParts) {
  struct Case {
    const char *path, *dir, *base, *stem;
  };
  const Case cases[] = {
      {"scripts/hello.sh", "scripts", "hello.sh", "hello"},
      {"hello.sh", ".", "hello.sh", "hello"},
      {"/hello.sh", "", "hello.sh", "hello"},
      {"a.b/c.tar.sh", "a.b", "c.tar.sh", "c.tar"},
      {"dir/", "dir", "", ""},
      {"x/.profile", "x", ".profile", ""},
      {"a.b.c", ".", "a.b.c", "a.b"},
      {"noext", ".", "noext", "noext"},
  };
  for (const Case &c : cases) {
    EXPECT_STREQ(util_dirname(c.path), c.dir) << c.path;
    EXPECT_STREQ(util_basename(c.path), c.base) << c.path;
    EXPECT_STREQ(util_strip_ext(util_basename(c.path)), c.stem) << c.path;
  }
}

TEST(Util, BuffersAreDistinctAndUnbounded) {
  std::string longpath = std::string(3000, 'd') + "/" + std::string(2000, 'f') + ".sh";
  const char *dir = util_dirname(longpath.c_str());
  const char *stem = util_strip_ext(util_basename(longpath.c_str()));
  EXPECT_EQ(std::string(dir), std::string(3000, 'd'));
  EXPECT_EQ(std::string(stem), std::string(2000, 'f'));
}

TEST(Util, TrimNewline) {
  const struct {
    const char *in, *out;
  } cases[] = {{"", ""}, {"x\n\n", "x\n"}, {"x\r\n", "x\r"}, {"x", "x"}, {"\n", ""}};
  for (const auto &c : cases) {
    char buf[16];
    std::strcpy(buf, c.in);
    util_trim_newline(buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
}

TEST(Util, DecimalConversion) {
  const struct {
    const char *text;
    int64_t value;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"-7", -7},
      {"+7", 7},
      {"  \t\n\v\f\r12", 12},
      {"3x", 3},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"+-5", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", INT64_MAX},
      {"99999999999999999999999", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", INT64_MIN},
      {"-99999999999999999999999", INT64_MIN},
      {"18446744073709551616", INT64_MAX},
  };
  for (const auto &c : cases) EXPECT_EQ(util_decimal(c.text), c.value) << c.text;
}
