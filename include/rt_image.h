// The runtime of `--sh` programs as machine code, built with the compiler
// and embedded in it: the bytes a generated program starts with and the
// addresses of the runtime's entry points. Two images of the same objects:
// the core (what every program may need) and the full one (the core and
// the second half: child processes, redirections, substitutions, traps,
// read), for programs that call rt_full_init. The full image has the
// core's code at the same addresses, the second half's behind it.
#pragma once

#include <cstdint>

enum RtImageKind : int32_t {
  RT_IMAGE_CORE,
  RT_IMAGE_FULL,
};

struct RtSymbol {
  const char *name;
  uint64_t address;
};

struct RtImage {
  const uint8_t *text;  // code and constants, loaded at text_vaddr
  uint32_t text_size;
  uint64_t text_vaddr;
  const uint8_t *data;  // initialised data, loaded at data_vaddr
  uint32_t data_size;
  uint32_t bss_size;  // zeroed memory right behind the data
  uint64_t data_vaddr;
  const RtSymbol *symbols;  // every global symbol of the link
  uint32_t nsymbols;
};

const RtImage &rt_image(RtImageKind kind);

// Absolute address of a global symbol of the image (an entry point); 0
// when there is none of that name.
uint64_t rt_symbol(RtImageKind kind, const char *name);
