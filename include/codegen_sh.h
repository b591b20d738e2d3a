// Back end of the `--sh` mode: the sh syntax tree to AArch64 machine code
// and read-only descriptors for the runtime, laid out as one program.
//
// Memory map of a generated program (static, not position independent):
//   0x400000    runtime data and bss (RW, at most 64 KiB), no bytes in the file
//   0x410000    the ELF header, then from 0x410100 the runtime's code and
//               constants, the program's descriptors and strings, and the
//               generated code, each 16-byte aligned behind the other: one
//               segment (R+X), so the file has no padding between pieces
// The descriptors' address is known before generation (behind the runtime
// image); the code's only when it ends (behind the descriptors), which is
// when branches and calls are resolved. The segments sit close together,
// the data below the code so that nothing lies beyond the code however
// long it grows: qemu-aarch64 keeps page flags for the whole span from the
// lowest to the highest, and every page in it costs at start-up (a gap of
// 20 MiB cost a hello world some 5% of its start); all of it within one of
// its 4 MiB tables of flags (0x400000 to 0x7fffff) while the code is
// smaller than that.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sh_ast.h"

// Where the descriptors are when a link does not say (tests of the
// generator alone). Their base is the link's, not a constant: the generator
// takes addresses from sh_ro_addr and offsets back from sh_ro_offset.
constexpr uint64_t SH_RODATA_DEFAULT_VADDR = 0x1000100;

// The position of an error that belongs to no place in the script (a
// limit of the layout): line 0.
constexpr ShPos SH_NO_POS{0, 0, 0};

// What the generated code links against: the runtime's code image and the
// addresses of its entry points (0 for an unknown name).
struct ShRuntimeLink {
  // First byte of generated code (16-byte aligned), or 0: right behind the
  // descriptors (16-byte aligned), placed when generation ends.
  uint64_t code_vaddr;
  uint64_t (*symbol)(const char *name);
  uint64_t rodata_vaddr = SH_RODATA_DEFAULT_VADDR;  // the descriptors (8-byte aligned)
};

// The generated pieces. `code` is loaded at code_vaddr and starts with the
// entry stub; `rodata` at the link's rodata_vaddr.
struct ShCode {
  std::vector<uint8_t> code;
  std::vector<uint8_t> rodata;
  uint64_t code_vaddr = 0;
  // The program's entry point: the code's start, or past the entry stub's
  // start stores when no runtime call the program makes can need them.
  uint64_t entry_vaddr = 0;
  uint32_t nvars = 0;
  // The entry stub calls rt_full_init: the program needs the full runtime.
  bool full_runtime = false;
};

// Whether the program needs the runtime's second half (redirections,
// pipelines, subshells, jobs, substitutions, trap/read/wait, or a command
// name computed at run time): what codegen_sh decides, known before
// generating, since the runtime image it links against depends on it.
bool sh_needs_full_runtime(const ShProgram &program);

// Lowers the program. Level 1 or 2 (2 adds specialisations that behave the
// same). Returns true, or false with the first construct the mode refuses
// (or a limit) in *error.
bool codegen_sh(const ShProgram &program, int32_t level, const ShRuntimeLink &link, ShCode *out,
                ShError *error);

// The runtime a program is linked with: its code image (text and
// constants at text_vaddr; data at data_vaddr, then bss_size zero bytes)
// and its entry points by name (0 when unknown).
struct ShRuntimeImage {
  const uint8_t *text;
  uint32_t text_size;
  uint64_t text_vaddr;
  const uint8_t *data;
  uint32_t data_size;
  uint32_t bss_size;
  uint64_t data_vaddr;
  uint64_t (*symbol)(const char *name);
};

// The two runtimes a program is linked with: the core alone, or the core
// and the second half (for programs that need it).
struct ShRuntimes {
  ShRuntimeImage core;
  ShRuntimeImage full;
};

// The whole executable: the runtime it needs, the descriptors and the
// generated code behind it, runtime data, as ELF segments. Returns true, or
// false with *error (a refusal at its position, or a limit at position 0).
bool sh_link(const ShProgram &program, int32_t level, const ShRuntimes &runtimes,
             std::vector<uint8_t> *image, ShCode *code, ShError *error);
