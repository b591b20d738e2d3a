// Chunks of growing size, each filled front to back; a request larger than
// a chunk gets a chunk of its own. Chunks come zero-filled and with their
// pages already mapped (one system call instead of a page fault per page);
// what arena_reset gives back is zeroed again and filled anew.
#include "arena.h"

#include <sys/mman.h>

#include <cstring>

#include "util.h"

namespace {

constexpr size_t kFirstChunk = size_t{64} << 10;
constexpr size_t kLargestChunk = size_t{4} << 20;

struct Chunk {
  uint8_t *bytes;
  size_t size;
  size_t used;  // bytes handed out
};

uint8_t *chunk_map(size_t size) {
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE,
                 -1, 0);
  if (p == MAP_FAILED) util_out_of_memory();
  return static_cast<uint8_t *>(p);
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
    if (next > kLargestChunk) next = kLargestChunk;
    if (next < size) next = (size + 4095) & ~size_t{4095};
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
