// The runtime of `--sh` programs as machine code, built with the compiler
// and embedded in it: the bytes a generated program starts with and the
// addresses of the runtime's entry points.
#pragma once

#include <cstdint>

struct RtImage {
  const uint8_t *text;  // code and constants, loaded at text_vaddr
  uint32_t text_size;
  uint64_t text_vaddr;
  const uint8_t *data;  // initialised data, loaded at data_vaddr
  uint32_t data_size;
  uint32_t bss_size;  // zeroed memory right behind the data
  uint64_t data_vaddr;
};

const RtImage &rt_image();

// Absolute address of a global runtime symbol (an entry point); 0 when
// there is none of that name.
uint64_t rt_symbol(const char *name);
