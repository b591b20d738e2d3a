// Placeholder until the executable writer lands.
#include "elf.h"

int elf_image(const CodeBuffer *, const CodeBuffer *, const CodeBuffer *, std::vector<uint8_t> *) {
  return -1;
}
int elf_write(const char *, const CodeBuffer *, const CodeBuffer *, const CodeBuffer *) {
  return -1;
}
