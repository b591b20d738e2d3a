// Chunks of growing size, each filled front to back; a request larger than
// a chunk gets a chunk of its own. Chunks come zero-filled. The first ones
// (16 to 128 KiB, all a small script needs) come with their pages already
// mapped: one system call instead of a page fault per page. The larger ones
// sit on 2 MiB boundaries and are offered to the kernel as huge pages: where
// it takes them, a chunk costs one fault and one page to clear instead of
// 512 of each (on a virtual machine some 2 microseconds a page, a third of
// the largest script's compile); where it does not, pages are mapped as they
// are first written, so that only what is used costs anything. What
// arena_reset gives back is zeroed again and filled anew.
#include "arena.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#include "util.h"

namespace {

// A one-line script's tree is a few hundred bytes: the first chunk is small.
constexpr size_t kFirstChunk = size_t{16} << 10;
constexpr size_t kLastSmallChunk = size_t{128} << 10;
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kLargestChunk = size_t{4} << 20;

struct Chunk {
  uint8_t *bytes;
  size_t size;
  size_t used;  // bytes handed out
};

uint8_t *chunk_map(size_t size) {
  if (size <= kLastSmallChunk) {
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) util_out_of_memory();
    return static_cast<uint8_t *>(p);
  }
  // A huge page's worth more, then the ends cut off at 2 MiB boundaries.
  void *p =
      mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) util_out_of_memory();
  uintptr_t start = reinterpret_cast<uintptr_t>(p);
  uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  if (aligned > start) munmap(p, aligned - start);
  size_t tail = start + size + kHugePage - (aligned + size);
  if (tail > 0) munmap(reinterpret_cast<void *>(aligned + size), tail);
  // Advice only: without it (no huge pages here), the chunk is as good.
  madvise(reinterpret_cast<void *>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<uint8_t *>(aligned);
}

}  // namespace

struct Arena {
  Chunk *chunks;
  size_t count;     // chunks mapped
  size_t capacity;  // entries of chunks
  size_t in_use;    // chunks [0, in_use) hold allocations; the last is being filled
};

Arena *arena_new() { return static_cast<Arena *>(util_calloc(1, sizeof(Arena))); }

void arena_free(Arena *arena) {
  if (!arena) return;
  for (size_t i = 0; i < arena->count; ++i) munmap(arena->chunks[i].bytes, arena->chunks[i].size);
  util_free(arena->chunks);
  util_free(arena);
}

void *arena_alloc(Arena *arena, size_t size) {
  size = size == 0 ? 8 : (size + 7) & ~size_t{7};
  Chunk *last = arena->in_use ? &arena->chunks[arena->in_use - 1] : nullptr;
  if (!last || last->size - last->used < size) {
    size_t next = last ? last->size * 2 : kFirstChunk;
    if (next > kLastSmallChunk && next < kHugePage) next = kHugePage;
    if (next > kLargestChunk) next = kLargestChunk;
    if (next < size) next = (size + kHugePage - 1) & ~(kHugePage - 1);
    // A spare chunk that is large enough serves again; otherwise a new one
    // takes the next place (the spare one moves behind it).
    if (arena->in_use == arena->count || arena->chunks[arena->in_use].size < size) {
      if (arena->count == arena->capacity) {
        arena->capacity = arena->capacity ? arena->capacity * 2 : 16;
        arena->chunks =
            static_cast<Chunk *>(util_realloc(arena->chunks, arena->capacity * sizeof(Chunk)));
      }
      if (arena->in_use < arena->count) arena->chunks[arena->count] = arena->chunks[arena->in_use];
      arena->chunks[arena->in_use] = Chunk{chunk_map(next), next, 0};
      ++arena->count;
    }
    last = &arena->chunks[arena->in_use++];
  }
  uint8_t *p = last->bytes + last->used;
  last->used += size;
  return p;
}

ArenaMark arena_mark(const Arena *arena) {
  return ArenaMark{arena->in_use, arena->in_use ? arena->chunks[arena->in_use - 1].used : 0};
}

void arena_reset(Arena *arena, ArenaMark mark) {
  while (arena->in_use > mark.chunk) {
    Chunk &c = arena->chunks[--arena->in_use];
    std::memset(c.bytes, 0, c.used);
    c.used = 0;
  }
  if (arena->in_use > 0) {
    Chunk &c = arena->chunks[arena->in_use - 1];
    std::memset(c.bytes + mark.used, 0, c.used - mark.used);
    c.used = mark.used;
  }
}
