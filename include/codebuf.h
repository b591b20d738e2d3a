// Growable byte buffer that code generators append machine code and data to
// and the ELF writer lays out. Multi-byte values are little-endian; a word
// already written can be read back and patched in place (branch fixups).
#pragma once

#include <cstdint>

struct CodeBuffer {
  uint8_t *bytes;
  int32_t size;
  int32_t allocated;
};

CodeBuffer *codebuf_new();
void codebuf_free(CodeBuffer *buf);  // accepts null
void codebuf_write_byte(CodeBuffer *buf, uint32_t byte);
void codebuf_write_uint32(CodeBuffer *buf, uint32_t word);
void codebuf_write_uint64(CodeBuffer *buf, uint64_t value);
// pos + 4 must not exceed size.
uint32_t codebuf_read_uint32(const CodeBuffer *buf, int32_t pos);
void codebuf_patch_uint32(CodeBuffer *buf, int32_t pos, uint32_t word);
