// The ELF64 AArch64 executable: one header, two program headers (code, data)
// and the two segments at fixed file offsets.
//
//   0x0000  ELF header            0x0040  program header: code (R+X)
//   0x0078  program header: data  0x00b0  zeros
//   0x1000  text, read-only data, zeros up to 0x10000
//   0x10000 data segment
#include "elf.h"

#include <algorithm>
#include <cstring>

#include "util.h"

namespace {

void put16(uint8_t *p, uint16_t v) {
  for (int i = 0; i < 2; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

int32_t used(const CodeBuffer *buf) { return buf && buf->size > 0 ? buf->size : 0; }

void put_phdr(uint8_t *p, uint32_t flags, uint64_t offset, uint64_t vaddr, uint64_t size) {
  put32(p + 0, 1);  // PT_LOAD
  put32(p + 4, flags);
  put64(p + 8, offset);
  put64(p + 16, vaddr);
  put64(p + 24, vaddr);
  put64(p + 32, size);
  put64(p + 40, size);
  put64(p + 48, ELF_DIALECT_ALIGN);
}

// The 64-byte ELF header of an AArch64 executable whose program headers
// follow it.
void put_header(uint8_t *p, uint64_t entry, uint16_t segments) {
  static const uint8_t ident[8] = {0x7f, 'E', 'L', 'F', 2 /* 64-bit */, 1 /* LSB */, 1, 0};
  std::memcpy(p, ident, sizeof ident);
  put16(p + 16, 2);    // ET_EXEC
  put16(p + 18, 183);  // EM_AARCH64
  put32(p + 20, 1);
  put64(p + 24, entry);
  put64(p + 32, 64);  // program headers right behind
  put64(p + 40, 0);   // no section headers
  put32(p + 48, 0);
  put16(p + 52, 64);
  put16(p + 54, 56);
  put16(p + 56, segments);
}

}  // namespace

namespace {

// The dialect's file as pieces: the header, the buffers' bytes, and the
// padding as pages of zeros (one page, used as often as needed), so that
// writing it needs no image of the whole in memory.
constexpr size_t kHeaderBytes = 64 + 2 * 56;
const uint8_t kZeroPage[4096] = {};

struct DialectPieces {
  uint8_t header[kHeaderBytes] = {};
  UtilPiece list[40];
  size_t count = 0;
  size_t size = 0;
  void add(const void *bytes, size_t n) {
    if (n == 0) return;
    list[count++] = UtilPiece{bytes, n};
    size += n;
  }
  void zeros_to(size_t end) {
    while (size < end) add(kZeroPage, std::min(sizeof kZeroPage, end - size));
  }
};

// Fills *out; -1 when text plus read-only data exceed ELF_MAX_CODE.
int dialect_pieces(const CodeBuffer *text, const CodeBuffer *rodata, const CodeBuffer *data,
                   DialectPieces *out) {
  int32_t t = used(text), r = used(rodata), d = used(data);
  if (int64_t{t} + r > ELF_MAX_CODE) return -1;
  uint64_t data_size = d > 0 ? static_cast<uint64_t>(d) : ELF_DEFAULT_DATA;
  uint8_t *p = out->header;
  put_header(p, ELF_TEXT_VADDR, 2);  // entry: the first text byte
  put_phdr(p + 64, 5 /* R+X */, ELF_TEXT_OFFSET, ELF_TEXT_VADDR, static_cast<uint64_t>(t) + r);
  put_phdr(p + 120, 6 /* R+W */, ELF_DATA_OFFSET, ELF_DATA_VADDR, data_size);
  out->add(p, kHeaderBytes);
  out->zeros_to(ELF_TEXT_OFFSET);
  if (t > 0) out->add(text->bytes, static_cast<size_t>(t));
  if (r > 0) out->add(rodata->bytes, static_cast<size_t>(r));
  out->zeros_to(ELF_DATA_OFFSET);
  if (d > 0)
    out->add(data->bytes, static_cast<size_t>(d));
  else
    out->zeros_to(ELF_DATA_OFFSET + data_size);
  return 0;
}

}  // namespace

int elf_image(const CodeBuffer *text, const CodeBuffer *rodata, const CodeBuffer *data,
              std::vector<uint8_t> *image) {
  DialectPieces pieces;
  if (dialect_pieces(text, rodata, data, &pieces) != 0) return -1;
  image->clear();
  image->reserve(pieces.size);
  for (size_t i = 0; i < pieces.count; ++i) {
    const auto *b = static_cast<const uint8_t *>(pieces.list[i].bytes);
    image->insert(image->end(), b, b + pieces.list[i].size);
  }
  return 0;
}

int elf_write(const char *path, const CodeBuffer *text, const CodeBuffer *rodata,
              const CodeBuffer *data) {
  DialectPieces pieces;
  // Refused before anything is opened, so whatever is at the path stays.
  if (dialect_pieces(text, rodata, data, &pieces) != 0) return -1;
  return util_write_output_pieces(path, pieces.list, pieces.count, ELF_EXECUTABLE_MODE) == 0 ? 0
                                                                                             : -1;
}

int elf_image_segments(const ElfSegment *segments, int32_t count, uint64_t entry,
                       std::vector<uint8_t> *image) {
  if (count < 1 || count > ELF_MAX_SEGMENTS) return -1;
  const uint64_t page_mask = ELF_SEGMENT_ALIGN - 1;
  uint64_t offsets[ELF_MAX_SEGMENTS];
  uint64_t end = ELF_TEXT_OFFSET;  // the header's own page, unless a segment carries it
  int32_t carrier = -1;
  uint64_t prev_top = 0;
  for (int32_t i = 0; i < count; ++i) {
    const ElfSegment &s = segments[i];
    if (s.file_size > s.mem_size || s.vaddr < prev_top || s.vaddr + s.mem_size < s.vaddr) return -1;
    if (s.file_size > (uint64_t{1} << 32)) return -1;
    prev_top = s.vaddr + s.mem_size;
    if (s.header_in_front) {
      if (carrier >= 0 || 64 + 56 * static_cast<uint64_t>(count) > ELF_HEADER_ROOM ||
          s.vaddr < ELF_HEADER_ROOM || ((s.vaddr - ELF_HEADER_ROOM) & page_mask) != 0)
        return -1;
      carrier = i;
      offsets[i] = ELF_HEADER_ROOM;
      end = ELF_HEADER_ROOM + s.file_size;
    }
  }
  // The others from the next page boundary on, each at the offset within
  // its page that its address has, so the loader can map it in place.
  for (int32_t i = 0; i < count; ++i) {
    if (i == carrier) continue;
    const ElfSegment &s = segments[i];
    if (s.file_size == 0) {
      offsets[i] = s.vaddr & page_mask;
      continue;
    }
    uint64_t page = (end + page_mask) & ~page_mask;
    offsets[i] = page + (s.vaddr & page_mask);
    end = offsets[i] + s.file_size;
  }
  image->assign(end, 0);
  uint8_t *p = image->data();
  put_header(p, entry, static_cast<uint16_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const ElfSegment &s = segments[i];
    uint64_t front = i == carrier ? ELF_HEADER_ROOM : 0;
    uint8_t *h = p + 64 + 56 * i;
    put32(h + 0, 1);  // PT_LOAD
    put32(h + 4, s.flags);
    put64(h + 8, offsets[i] - front);
    put64(h + 16, s.vaddr - front);
    put64(h + 24, s.vaddr - front);
    put64(h + 32, s.file_size + front);
    put64(h + 40, s.mem_size + front);
    put64(h + 48, ELF_SEGMENT_ALIGN);
    if (s.file_size > 0) std::memcpy(p + offsets[i], s.bytes, static_cast<size_t>(s.file_size));
  }
  return 0;
}

int elf_write_bytes(const char *path, const std::vector<uint8_t> &image) {
  return util_write_output(path, image.data(), image.size(), ELF_EXECUTABLE_MODE) == 0 ? 0 : -1;
}
