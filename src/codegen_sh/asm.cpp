// Code buffer with labels: every branch names a label, and its word is
// written once the label's position is known (sh_asm_resolve), from the
// distance between the two. Calls into the runtime go to absolute
// addresses, known before generation starts; the code's own address is
// only needed when it is resolved (the descriptors in front of it decide).
#include "codegen_arm64/emit.h"
#include "codegen_sh/sh_internal.h"

// Emitters append 32-bit instruction words to a buffer owned by ShAsm, while forward references
// and runtime calls queue up as fixups and abs_calls. sh_asm_resolve then overwrites the queued
// words in place, so every label in use must be defined and a->base set before it runs. Read-only
// data grows separately as bytes addressed by offset; sh_ro_addr turns an offset into an address
// using a per-thread base, so that base has to be set before any address is embedded.
ShAsm::ShAsm() : buf(codebuf_new()) {}
ShAsm::~ShAsm() { codebuf_free(buf); }

int32_t sh_here(const ShAsm &a) { return a.buf->size; }

void sh_word(ShAsm *a, uint32_t word) { codebuf_write_uint32(a->buf, word); }

int32_t sh_label_new(ShAsm *a) {
  // -1 marks a label that has no position yet; sh_asm_resolve refuses a reference to one.
  a->labels.push_back(-1);
  return static_cast<int32_t>(a->labels.size()) - 1;
}

void sh_label_define(ShAsm *a, int32_t label) {
  a->labels[static_cast<size_t>(label)] = sh_here(*a);
}

static void sh_ref(ShAsm *a, ShFixupKind kind, int32_t label, int32_t arg, uint32_t placeholder) {
  // The position is taken before the placeholder goes out, so it names the word to patch. arg
  // keeps the register or condition, because patching encodes the whole instruction again.
  a->fixups.push_back(ShFixup{kind, sh_here(*a), label, arg});
  sh_word(a, placeholder);
}

void sh_b(ShAsm *a, int32_t label) { sh_ref(a, SH_FIX_B, label, 0, enc_b(0)); }
void sh_bl(ShAsm *a, int32_t label) { sh_ref(a, SH_FIX_BL, label, 0, enc_bl(0)); }
void sh_b_cond(ShAsm *a, int32_t cond, int32_t label) {
  sh_ref(a, SH_FIX_BCOND, label, cond, enc_b_cond(cond, 0));
}
void sh_cbz(ShAsm *a, int32_t reg, int32_t label) {
  sh_ref(a, SH_FIX_CBZ, label, reg, enc_cbz(reg, 0));
}
void sh_cbnz(ShAsm *a, int32_t reg, int32_t label) {
  sh_ref(a, SH_FIX_CBNZ, label, reg, enc_cbnz(reg, 0));
}

// Takes two words but one fixup: resolving patches the movz at its position and the movk 4 bytes
// on, so the pair must stay adjacent.
void sh_label_address(ShAsm *a, int32_t reg, int32_t label) {
  sh_ref(a, SH_FIX_ABS32, label, reg, enc_movz(reg, 0, 0));
  sh_word(a, enc_movk(reg, 0, 16));
}

// Reach of the branch forms, in bytes either way.
constexpr int64_t kReach26 = int64_t{1} << 27;
// A signed 19-bit count of 4-byte words: 2^18 * 4 = 2^20 bytes, or 1 MiB.
constexpr int64_t kReach19 = int64_t{1} << 20;

void sh_bl_abs(ShAsm *a, uint64_t target) {
  a->abs_calls.push_back(ShAbsCall{sh_here(*a), target});
  sh_word(a, enc_bl(0));
}

void sh_mov_imm(ShAsm *a, int32_t reg, uint64_t value) { emit_mov_imm64(a->buf, reg, value); }

void sh_mov_imm_w(ShAsm *a, int32_t reg, int32_t value) {
  uint32_t u = static_cast<uint32_t>(value);
  if (u <= 0xffff) {
    // One instruction covers 0 to 65535, and the movn below covers -65536 to -1: for -2, ~u is 1,
    // and movn writes ~1.
    sh_word(a, enc_movz_w(reg, u));
  } else if (~u <= 0xffff) {
    sh_word(a, enc_movn_w(reg, ~u));
  } else {
    // Only the low 32 bits matter to a w register's user.
    sh_mov_imm(a, reg, u);
  }
}

bool sh_asm_resolve(ShAsm *a) {
  for (const ShFixup &f : a->fixups) {
    int32_t target = a->labels[static_cast<size_t>(f.label)];
    if (target < 0) return false;
    // Relative to the branch itself: from position 32 back to a label at 8 gives -24.
    int64_t offset = int64_t{target} - f.pos;
    int32_t off = static_cast<int32_t>(offset);
    switch (f.kind) {
      case SH_FIX_B:
      case SH_FIX_BL:
        if (offset >= kReach26 || offset < -kReach26) return false;
        codebuf_patch_uint32(a->buf, f.pos, f.kind == SH_FIX_B ? enc_b(off) : enc_bl(off));
        break;
      case SH_FIX_BCOND:
      case SH_FIX_CBZ:
      case SH_FIX_CBNZ:
        if (offset >= kReach19 || offset < -kReach19) return false;
        codebuf_patch_uint32(a->buf, f.pos,
                             f.kind == SH_FIX_BCOND ? enc_b_cond(f.arg, off)
                             : f.kind == SH_FIX_CBZ ? enc_cbz(f.arg, off)
                                                    : enc_cbnz(f.arg, off));
        break;
      case SH_FIX_ABS32: {
        uint64_t addr = a->base + static_cast<uint64_t>(target);
        // movz and movk fill 32 bits, so the address must lie below 4 GiB. 0x412340 splits into
        // 0x2340 and 0x41.
        if (addr >> 32) return false;
        codebuf_patch_uint32(a->buf, f.pos,
                             enc_movz(f.arg, static_cast<uint32_t>(addr & 0xffff), 0));
        codebuf_patch_uint32(a->buf, f.pos + 4,
                             enc_movk(f.arg, static_cast<uint32_t>(addr >> 16), 16));
        break;
      }
    }
  }
  a->fixups.clear();
  for (const ShAbsCall &c : a->abs_calls) {
    int64_t offset = static_cast<int64_t>(c.target) -
                     static_cast<int64_t>(a->base + static_cast<uint64_t>(c.pos));
    // An unreachable call sets too_far and the loop goes on; the result is false at the end, and
    // the flag tells this failure from the early returns above.
    if (offset >= kReach26 || offset < -kReach26) a->too_far = true;
    codebuf_patch_uint32(a->buf, c.pos, enc_bl(static_cast<int32_t>(offset)));
  }
  a->abs_calls.clear();
  return !a->too_far;
}

// ---- Read-only data ---------------------------------------------------------------

namespace {
thread_local uint64_t ro_base = SH_RODATA_DEFAULT_VADDR;
}

void sh_ro_set_base(uint64_t base) { ro_base = base; }
uint64_t sh_ro_base(void) { return ro_base; }
uint64_t sh_ro_addr(uint32_t offset) { return ro_base + offset; }
uint32_t sh_ro_offset(uint64_t addr) { return static_cast<uint32_t>(addr - ro_base); }

void sh_ro_align(ShRodata *ro, uint32_t align) {
  while (ro->bytes.size() % align != 0) ro->bytes.push_back(0);
}

// Returns an offset, which stays valid when the vector reallocates. With 13 bytes present and
// align 8, three zeros are added and 16 is returned. The reserved bytes are zero, so slots left
// unfilled read as 0.
uint32_t sh_ro_reserve(ShRodata *ro, uint32_t n, uint32_t align) {
  sh_ro_align(ro, align);
  uint32_t at = static_cast<uint32_t>(ro->bytes.size());
  ro->bytes.resize(ro->bytes.size() + n, 0);
  return at;
}

// Little-endian, low byte first; the four bytes must already be reserved.
void sh_ro_put32(ShRodata *ro, uint32_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    ro->bytes[offset + static_cast<uint32_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

void sh_ro_put64(ShRodata *ro, uint32_t offset, uint64_t v) {
  for (int i = 0; i < 8; ++i)
    ro->bytes[offset + static_cast<uint32_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t sh_ro_string(ShRodata *ro, const std::string &text) {
  auto it = ro->strings.find(text);
  // Equal texts share one copy, so the stored bytes must not be modified through an offset
  // returned here.
  if (it != ro->strings.end()) return it->second;
  uint32_t at = static_cast<uint32_t>(ro->bytes.size());
  ro->bytes.insert(ro->bytes.end(), text.begin(), text.end());
  ro->bytes.push_back(0);
  ro->strings.emplace(text, at);
  return at;
}
