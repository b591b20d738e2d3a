// Fields of AArch64 instruction words, for tests that check generated code.
#pragma once

#include <cstdint>

// The byte offset an ADR word adds to its own address (21 bits, signed).
inline int32_t decode_adr_offset(uint32_t word) {
  uint32_t imm = ((word >> 5) & 0x7ffff) << 2 | ((word >> 29) & 3);
  return static_cast<int32_t>(imm << 11) >> 11;
}
