// The runtime core built for the host (torva_rt_host): memory, strings,
// numbers, variables, parameters, commands. Whatever ends the process
// (rt_die, exit, exec) runs in a forked child.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rt.h"

namespace {

TEST(RtMemory, BlocksKeepTheirContentsAcrossReuseAndGrowth) {
  // Sizes across every class and the large (own mapping) path; freed blocks
  // are reused and must not overlap live ones.
  std::vector<std::pair<unsigned char *, size_t>> live;
  const size_t sizes[] = {0, 1, 15, 16, 17, 100, 4000, 65519, 65520, 70000, 1 << 20};
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
      size_t n = sizes[i];
      auto *p = static_cast<unsigned char *>(rt_alloc(n));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
      std::memset(p, static_cast<int>(i + 1), n);
      live.push_back({p, n});
    }
    for (size_t k = 0; k < live.size(); k += 2) {
      rt_free(live[k].first);
      live[k].first = nullptr;
    }
    for (auto &[p, n] : live) {
      if (!p) continue;
      size_t i = 0;
      while (sizes[i] != n) ++i;
      for (size_t j = 0; j < n; ++j) ASSERT_EQ(p[j], static_cast<unsigned char>(i + 1));
    }
    std::erase_if(live, [](auto &e) { return e.first == nullptr; });
  }
  // realloc keeps the prefix when it grows, in place or moved.
  auto *r = static_cast<char *>(rt_alloc(3));
  std::memcpy(r, "abc", 3);
  for (size_t n : {size_t{10}, size_t{1000}, size_t{100000}, size_t{5}}) {
    r = static_cast<char *>(rt_realloc(r, n));
    EXPECT_EQ(std::string(r, 3), "abc") << n;
  }
  rt_free(r);
  rt_free(nullptr);
  for (auto &e : live) rt_free(e.first);
}

TEST(RtStrings, BuffersAndVectors) {
  RtBuf b = {};
  char *empty = rt_buf_take(&b);
  EXPECT_STREQ(empty, "");
  rt_free(empty);
  for (int i = 0; i < 1000; ++i) rt_buf_addc(&b, static_cast<char>('a' + i % 26));
  rt_buf_adds(&b, "|");
  rt_buf_add_int(&b, -42);
  rt_buf_add(&b, "xyz", 2);
  ASSERT_EQ(b.len, 1006u);
  EXPECT_EQ(std::string(b.data + 995), "hijkl|-42xy");
  EXPECT_EQ(rt_strlen(b.data), b.len);
  rt_buf_free(&b);

  RtVec v = {};
  for (int i = 0; i < 50; ++i) rt_vec_push(&v, rt_strdup(std::to_string(i).c_str()));
  ASSERT_EQ(v.count, 50u);
  EXPECT_STREQ(v.items[49], "49");
  EXPECT_EQ(v.items[50], nullptr);  // terminated, usable as an argv
  rt_vec_free(&v);
  EXPECT_EQ(v.count, 0u);

  EXPECT_LT(rt_strcmp("a", "b"), 0);
  EXPECT_GT(rt_strcmp("\xff", "a"), 0);  // bytes compare unsigned
  EXPECT_EQ(rt_strcmp("abc", "abc"), 0);
  EXPECT_LT(rt_strcmp("ab", "abc"), 0);
  EXPECT_EQ(rt_strncmp("abcd", "abce", 3), 0);
  EXPECT_NE(rt_strncmp("abcd", "abce", 4), 0);
  char *d = rt_strndup("hello", 3);
  EXPECT_STREQ(d, "hel");
  rt_free(d);
}

TEST(RtStrings, DecimalNumbers) {
  struct Case {
    const char *text;
    bool ok;
    int64_t value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"-7", true, -7},
      {"+7", true, 7},
      {"007", true, 7},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"12a", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"0x10", false, 0},
  };
  for (const Case &c : cases) {
    int64_t v = -1;
    EXPECT_EQ(rt_parse_decimal(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  for (int64_t v : {int64_t{0}, int64_t{-1}, int64_t{123456789}, INT64_MAX, INT64_MIN}) {
    char buf[24];
    size_t n = rt_format_int(v, buf);
    EXPECT_EQ(std::string(buf, n), std::to_string(v));
    EXPECT_EQ(buf[n], 0);
  }
}

}  // namespace
