// The tree's arena: zero-filled, aligned allocations that stay put; a reset
// gives back (zeroed) everything allocated since its mark and nothing before.
#include "arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

bool all_zero(const void *p, size_t n) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i]) return false;
  }
  return true;
}

TEST(Arena, AllocationsAreZeroedAlignedAndDisjoint) {
  Arena *a = arena_new();
  std::vector<uint8_t *> blocks;
  // Small ones across several chunks, then one larger than any chunk.
  for (size_t size : {1u, 7u, 8u, 13u, 100u, 4096u, 70000u, 300000u, 9000000u}) {
    for (int i = 0; i < 40; ++i) {
      uint8_t *p = static_cast<uint8_t *>(arena_alloc(a, size));
      ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << size;
      ASSERT_TRUE(all_zero(p, size)) << size;
      std::memset(p, 0xab, size);
      blocks.push_back(p);
      if (size > 100000) break;
    }
  }
  for (size_t i = 1; i < blocks.size(); ++i) EXPECT_NE(blocks[i], blocks[i - 1]);
  EXPECT_EQ(blocks.front()[0], 0xab);  // still ours after everything else
  arena_free(a);
  arena_free(nullptr);
}

TEST(Arena, ResetGivesBackOnlyWhatFollowsTheMark) {
  Arena *a = arena_new();
  char *kept = static_cast<char *>(arena_alloc(a, 16));
  std::strcpy(kept, "kept");
  ArenaMark mark = arena_mark(a);
  uint8_t *first = nullptr;
  for (int round = 0; round < 3; ++round) {
    // Spill over into further chunks each round, then give it all back.
    uint8_t *p = static_cast<uint8_t *>(arena_alloc(a, 24));
    if (round == 0) first = p;
    EXPECT_EQ(p, first) << round;  // the same memory serves again
    EXPECT_TRUE(all_zero(p, 24)) << round;
    std::memset(p, 0xcd, 24);
    for (int i = 0; i < 50; ++i) std::memset(arena_alloc(a, 100000), 0xee, 100000);
    arena_reset(a, mark);
  }
  EXPECT_STREQ(kept, "kept");
  arena_free(a);
}

}  // namespace
