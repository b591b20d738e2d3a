// A bump allocator for memory that is given back all at once: the syntax
// tree of one compile. Allocations are 8-byte aligned and zero-filled and
// never fail (exhaustion ends the process as util_malloc does).
#pragma once

#include <cstddef>
#include <cstdint>

struct Arena;

Arena *arena_new();
void arena_free(Arena *arena);  // accepts null; gives back every allocation
void *arena_alloc(Arena *arena, size_t size);

// A point to return to: arena_reset gives back everything allocated since
// arena_mark returned it.
struct ArenaMark {
  size_t chunk;
  size_t used;
};
ArenaMark arena_mark(const Arena *arena);
void arena_reset(Arena *arena, ArenaMark mark);
