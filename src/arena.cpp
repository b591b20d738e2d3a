// Chunks of growing size, each filled front to back; a request larger than
// a chunk gets a chunk of its own. Chunks given back by arena_reset are kept
// and filled again.
#include "arena.h"

#include <cstring>

#include "util.h"

namespace {

constexpr size_t kFirstChunk = size_t{64} << 10;
constexpr size_t kLargestChunk = size_t{4} << 20;

struct Chunk {
  uint8_t *bytes;
  size_t size;
};

}  // namespace

struct Arena {
  Chunk *chunks;
  size_t count;     // chunks allocated
  size_t capacity;  // entries of chunks
  size_t in_use;    // chunks [0, in_use) hold allocations; the last is being filled
  size_t used;      // bytes of the last chunk in use handed out
};

Arena *arena_new() { return static_cast<Arena *>(util_calloc(1, sizeof(Arena))); }

void arena_free(Arena *arena) {
  if (!arena) return;
  for (size_t i = 0; i < arena->count; ++i) util_free(arena->chunks[i].bytes);
  util_free(arena->chunks);
  util_free(arena);
}

void *arena_alloc(Arena *arena, size_t size) {
  size = size == 0 ? 8 : (size + 7) & ~size_t{7};
  if (arena->in_use == 0 || arena->chunks[arena->in_use - 1].size - arena->used < size) {
    size_t next = arena->in_use == 0 ? kFirstChunk : arena->chunks[arena->in_use - 1].size * 2;
    if (next > kLargestChunk) next = kLargestChunk;
    if (next < size) next = size;
    // A spare chunk that is large enough serves again; otherwise a new one
    // takes the next place (the spare one moves behind it).
    if (arena->in_use == arena->count || arena->chunks[arena->in_use].size < size) {
      if (arena->count == arena->capacity) {
        arena->capacity = arena->capacity ? arena->capacity * 2 : 16;
        arena->chunks =
            static_cast<Chunk *>(util_realloc(arena->chunks, arena->capacity * sizeof(Chunk)));
      }
      if (arena->in_use < arena->count) arena->chunks[arena->count] = arena->chunks[arena->in_use];
      arena->chunks[arena->in_use] = Chunk{static_cast<uint8_t *>(util_malloc(next)), next};
      ++arena->count;
    }
    ++arena->in_use;
    arena->used = 0;
  }
  uint8_t *p = arena->chunks[arena->in_use - 1].bytes + arena->used;
  arena->used += size;
  std::memset(p, 0, size);
  return p;
}

ArenaMark arena_mark(const Arena *arena) { return ArenaMark{arena->in_use, arena->used}; }

void arena_reset(Arena *arena, ArenaMark mark) {
  arena->in_use = mark.chunk;
  arena->used = mark.used;
}
