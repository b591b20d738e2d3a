// The code buffer: grows by doubling, never beyond a signed 32-bit size.
#include "codebuf.h"

#include "util.h"

CodeBuffer *codebuf_new() {
  CodeBuffer *buf = static_cast<CodeBuffer *>(util_calloc(1, sizeof(CodeBuffer)));
  buf->allocated = 65536;
  buf->bytes = static_cast<uint8_t *>(util_malloc(static_cast<size_t>(buf->allocated)));
  return buf;
}

void codebuf_free(CodeBuffer *buf) {
  if (!buf) return;
  util_free(buf->bytes);
  util_free(buf);
}

void codebuf_write_byte(CodeBuffer *buf, uint32_t byte) {
  if (buf->size >= buf->allocated) {
    // A buffer never reaches 2 GiB: the passes stop long before, and a size
    // that would not fit the 32-bit count is treated as memory exhaustion.
    if (buf->allocated > INT32_MAX / 2) util_out_of_memory();
    buf->allocated *= 2;
    buf->bytes =
        static_cast<uint8_t *>(util_realloc(buf->bytes, static_cast<size_t>(buf->allocated)));
  }
  buf->bytes[buf->size++] = static_cast<uint8_t>(byte);
}

void codebuf_write_uint32(CodeBuffer *buf, uint32_t word) {
  if (buf->allocated - buf->size >= 4) {  // the common case: room for the word
    uint8_t *p = buf->bytes + buf->size;
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(word >> (8 * i));
    buf->size += 4;
    return;
  }
  for (int i = 0; i < 4; ++i) codebuf_write_byte(buf, (word >> (8 * i)) & 0xff);
}

void codebuf_write_uint64(CodeBuffer *buf, uint64_t value) {
  for (int i = 0; i < 8; ++i)
    codebuf_write_byte(buf, static_cast<uint32_t>((value >> (8 * i)) & 0xff));
}

uint32_t codebuf_read_uint32(const CodeBuffer *buf, int32_t pos) {
  const uint8_t *p = buf->bytes + pos;
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void codebuf_patch_uint32(CodeBuffer *buf, int32_t pos, uint32_t word) {
  uint8_t *p = buf->bytes + pos;
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(word >> (8 * i));
}
