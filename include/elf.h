// AArch64 ELF executable writer.
#pragma once

#include <cstdint>
#include <vector>

#include "codebuf.h"

constexpr uint64_t ELF_TEXT_VADDR = 0x401000;
constexpr uint64_t ELF_TEXT_OFFSET = 0x1000;
constexpr uint64_t ELF_DATA_VADDR = 0x410000;
constexpr uint64_t ELF_DATA_OFFSET = 0x10000;
// Room for text plus read-only data between the two fixed file offsets.
constexpr int32_t ELF_MAX_CODE = 61440;
constexpr int32_t ELF_DEFAULT_DATA = 2048;

// Lays the buffers out as the bytes of the file. Returns 0, or -1 when text
// plus read-only data exceed ELF_MAX_CODE.
int elf_image(const CodeBuffer *text, const CodeBuffer *rodata, const CodeBuffer *data,
              std::vector<uint8_t> *image);

// Writes the file. 0 on success, -1 on failure; "error: cannot create %s"
// when the file cannot be opened. A failed write leaves no partial file.
int elf_write(const char *path, const CodeBuffer *text, const CodeBuffer *rodata,
              const CodeBuffer *data);
