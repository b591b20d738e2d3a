// AArch64 ELF executable writer.
#pragma once

#include <cstdint>
#include <vector>

#include "codebuf.h"

constexpr uint64_t ELF_TEXT_VADDR = 0x401000;
constexpr uint64_t ELF_TEXT_OFFSET = 0x1000;
constexpr uint64_t ELF_DATA_VADDR = 0x410000;
constexpr uint64_t ELF_DATA_OFFSET = 0x10000;
// Both segments' addresses and file offsets agree modulo this.
constexpr uint64_t ELF_DIALECT_ALIGN = 0x10000;
static_assert(ELF_TEXT_VADDR % ELF_DIALECT_ALIGN == ELF_TEXT_OFFSET &&
              ELF_DATA_VADDR % ELF_DIALECT_ALIGN == ELF_DATA_OFFSET % ELF_DIALECT_ALIGN);
// Room for text plus read-only data between the two fixed file offsets
// (61440 bytes).
constexpr int32_t ELF_MAX_CODE = static_cast<int32_t>(ELF_DATA_OFFSET - ELF_TEXT_OFFSET);
constexpr int32_t ELF_DEFAULT_DATA = 2048;

// Lays the buffers out as the bytes of the file. Returns 0, or -1 when text
// plus read-only data exceed ELF_MAX_CODE.
int elf_image(const CodeBuffer *text, const CodeBuffer *rodata, const CodeBuffer *data,
              std::vector<uint8_t> *image);

// The mode a written executable gets: owner read, write and execute; group
// and others read and execute.
constexpr unsigned ELF_EXECUTABLE_MODE = 0755;

// Writes the file through util_write_output with ELF_EXECUTABLE_MODE: a
// regular output is replaced whole (never written through a link, never left
// partial), a device or FIFO is written in place and never chmod'ed. 0 on
// success; -1 after its "error: cannot create PATH" or "error: cannot write
// PATH: REASON" line, or without a line for a layout that does not fit.
int elf_write(const char *path, const CodeBuffer *text, const CodeBuffer *rodata,
              const CodeBuffer *data);

// ---- Images of several segments (the `--sh` programs) ----------------------

constexpr int32_t ELF_MAX_SEGMENTS = 8;
// File offsets of segments match their addresses modulo this page size.
constexpr uint64_t ELF_SEGMENT_ALIGN = 0x1000;

// Room for the ELF header and up to three program headers in front of a
// segment that carries them (header_in_front).
constexpr uint64_t ELF_HEADER_ROOM = 256;

// One PT_LOAD: file_size bytes at vaddr, zeros up to mem_size. flags: 4 R,
// 2 W, 1 X. header_in_front: the segment starts at file offset 0 with the
// ELF header, so its bytes sit ELF_HEADER_ROOM into the file and vaddr -
// ELF_HEADER_ROOM must be page aligned (it saves the header's page).
struct ElfSegment {
  uint64_t vaddr;
  const uint8_t *bytes;
  uint64_t file_size;
  uint64_t mem_size;
  uint32_t flags;
  bool header_in_front = false;
};

// The header, one program header per segment (in ascending, non-overlapping
// address order) and the segments, each from a page boundary of the file
// on (the one with the header in front first; one without file bytes takes
// no room). Returns 0, or -1 for segments out of order or too many.
int elf_image_segments(const ElfSegment *segments, int32_t count, uint64_t entry,
                       std::vector<uint8_t> *image);

// Writes finished bytes as elf_write does: "error: cannot create %s" when
// the file cannot be opened, no partial file on a failed write.
int elf_write_bytes(const char *path, const std::vector<uint8_t> &image);
