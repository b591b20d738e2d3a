// The runtime's allocator: size classes of powers of two, each class with
// its own free list. Small classes are carved from mmap'd arenas; classes
// above kArenaShift are mappings of their own, kept on their list when freed
// (a string that keeps growing reuses them instead of faulting in new pages
// every time). Blocks above the largest class are mappings that go back to
// the kernel when freed.
//
//   block:  [ header: 16 bytes | payload ... ]
//   header: class number (or kLargeClass) and, for large blocks, the mapping size
#include "rt.h"
#include "sys.h"

namespace {

constexpr size_t kHeader = 16;
constexpr int kMinShift = 4;     // smallest block: 16 bytes with its header
constexpr int kArenaShift = 16;  // largest class carved from arenas: 64 KiB
constexpr int kMaxShift = 24;    // largest class: 16 MiB with its header
constexpr uint32_t kLargeClass = 0xffffffffu;
constexpr size_t kArenaSize = size_t{1} << 20;

struct Header {
  uint32_t cls;
  uint32_t pad;
  uint64_t map_size;  // large blocks: bytes mapped
};

struct FreeBlock {
  FreeBlock *next;
};

FreeBlock *free_lists[kMaxShift + 1];
char *arena_next;
char *arena_end;

__attribute__((noreturn)) void out_of_memory() {
  rt_error("Out of space");
  rt_die(2);
}

void *map(size_t n) {
  void *p =
      sys_mmap(nullptr, n, RT_PROT_READ | RT_PROT_WRITE, RT_MAP_PRIVATE | RT_MAP_ANONYMOUS, -1, 0);
  if ((uintptr_t)p >= (uintptr_t)-4095) out_of_memory();
  return p;
}

int class_for(size_t total) {
  int shift = kMinShift;
  while ((size_t{1} << shift) < total) ++shift;
  return shift;
}

size_t payload_capacity(const Header *h) {
  if (h->cls == kLargeClass) return h->map_size - kHeader;
  return (size_t{1} << h->cls) - kHeader;
}

}  // namespace

void *rt_alloc(size_t n) {
  if (n > (size_t{1} << 40)) out_of_memory();
  size_t total = n + kHeader;
  Header *h;
  if (total > (size_t{1} << kMaxShift)) {
    size_t size = (total + 4095) & ~size_t{4095};
    h = static_cast<Header *>(map(size));
    h->cls = kLargeClass;
    h->map_size = size;
  } else {
    int cls = class_for(total);
    if (free_lists[cls]) {
      h = reinterpret_cast<Header *>(free_lists[cls]);
      free_lists[cls] = free_lists[cls]->next;
    } else if (cls > kArenaShift) {
      h = static_cast<Header *>(map(size_t{1} << cls));
    } else {
      size_t size = size_t{1} << cls;
      if (static_cast<size_t>(arena_end - arena_next) < size) {
        // The rest of the old arena feeds the smaller classes' lists.
        while (arena_next && arena_end - arena_next >= (1 << kMinShift)) {
          int c = kArenaShift;
          while ((size_t{1} << c) > static_cast<size_t>(arena_end - arena_next)) --c;
          FreeBlock *b = reinterpret_cast<FreeBlock *>(arena_next);
          b->next = free_lists[c];
          free_lists[c] = b;
          arena_next += size_t{1} << c;
        }
        arena_next = static_cast<char *>(map(kArenaSize));
        arena_end = arena_next + kArenaSize;
      }
      h = reinterpret_cast<Header *>(arena_next);
      arena_next += size;
    }
    h->cls = static_cast<uint32_t>(cls);
    h->map_size = 0;
  }
  h->pad = 0;
  return reinterpret_cast<char *>(h) + kHeader;
}

void rt_free(void *p) {
  if (!p) return;
  Header *h = reinterpret_cast<Header *>(static_cast<char *>(p) - kHeader);
  if (h->cls == kLargeClass) {
    sys_munmap(h, h->map_size);
    return;
  }
  // The link overwrites the header: take the class first.
  const uint32_t cls = h->cls;
  FreeBlock *b = reinterpret_cast<FreeBlock *>(h);
  b->next = free_lists[cls];
  free_lists[cls] = b;
}

void *rt_realloc(void *p, size_t n) {
  if (!p) return rt_alloc(n);
  Header *h = reinterpret_cast<Header *>(static_cast<char *>(p) - kHeader);
  size_t cap = payload_capacity(h);
  if (n <= cap) return p;
  void *q = rt_alloc(n);
  rt_memcpy(q, p, cap);
  rt_free(p);
  return q;
}
