// The program as ELF segments: the ELF header, the runtime's code, the
// descriptors and the generated code in one segment, one behind the other;
// the runtime's data.
#include "codegen_sh/sh_internal.h"
#include "elf.h"

bool sh_link(const ShProgram &program, int32_t level, const ShRuntimes &runtimes,
             std::vector<uint8_t> *image, ShCode *code, ShError *error) {
  // The image first: the generated code's calls and the descriptors'
  // address depend on it.
  bool full = sh_needs_full_runtime(program);
  const ShRuntimeImage &runtime = full ? runtimes.full : runtimes.core;
  uint64_t rodata_vaddr = (runtime.text_vaddr + runtime.text_size + 15) & ~uint64_t{15};
  ShRuntimeLink link{0, runtime.symbol, rodata_vaddr};
  if (!codegen_sh(program, level, link, code, error)) return false;
  if (code->full_runtime != full) {
    *error = ShError{SH_NO_POS, "internal error: the runtime image does not fit the program"};
    return false;
  }

  // Runtime, descriptors, code: no page padding between them, the header
  // in front of the runtime (linked ELF_HEADER_ROOM past a page boundary).
  std::vector<uint8_t> text;
  text.reserve(code->code_vaddr - runtime.text_vaddr + code->code.size());  // one allocation
  text.assign(runtime.text, runtime.text + runtime.text_size);
  text.resize(rodata_vaddr - runtime.text_vaddr, 0);
  text.insert(text.end(), code->rodata.begin(), code->rodata.end());
  text.resize(code->code_vaddr - runtime.text_vaddr, 0);
  text.insert(text.end(), code->code.begin(), code->code.end());

  // In the order of their addresses: the runtime's data sits below the code.
  ElfSegment segments[2];
  int32_t n = 0;
  uint64_t data_mem = uint64_t{runtime.data_size} + runtime.bss_size;
  if (data_mem > 0)
    segments[n++] =
        ElfSegment{runtime.data_vaddr, runtime.data, runtime.data_size, data_mem, 6 /* R+W */};
  segments[n++] =
      ElfSegment{runtime.text_vaddr, text.data(), text.size(), text.size(), 5 /* R+X */, true};
  if (elf_image_segments(segments, n, code->entry_vaddr, image) != 0) {
    *error = ShError{SH_NO_POS, "program too large for its layout"};
    return false;
  }
  return true;
}
