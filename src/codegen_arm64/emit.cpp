// Instruction encodings, the 64-bit constant loader, and branch labels with
// their fixups.
#include <cstdlib>
#include <cstring>

#include "codegen_arm64/emit.h"

LabelEntry g_labels[MAX_LABELS];
int32_t g_label_count;
int32_t g_label_error;

void emit_mov_imm64(CodeBuffer *buf, int32_t reg, uint64_t value) {
  const uint32_t r = static_cast<uint32_t>(reg);
  if (value == 0) {
    codebuf_write_uint32(buf, 0xaa1f03e0 | r);  // mov xR, xzr
    return;
  }
  codebuf_write_uint32(buf, 0xd2800000 | static_cast<uint32_t>(value & 0xffff) << 5 | r);  // movz
  // Every chunk below the highest non-zero one is written, zero or not.
  static const uint32_t movk[] = {0xf2a00000, 0xf2c00000, 0xf2e00000};  // movk lsl 16/32/48
  for (int i = 0; i < 3; ++i) {
    int shift = 16 * (i + 1);
    if ((value >> shift) == 0) break;
    codebuf_write_uint32(buf, movk[i] | static_cast<uint32_t>((value >> shift) & 0xffff) << 5 | r);
  }
}

// Word distances are exact: positions are multiples of 4.
uint32_t enc_b(int32_t offset) { return 0x14000000 | (static_cast<uint32_t>(offset / 4) & 0x3ffffff); }
uint32_t enc_bl(int32_t offset) {
  return 0x94000000 | (static_cast<uint32_t>(offset / 4) & 0x3ffffff);
}
static uint32_t imm19(int32_t offset) { return (static_cast<uint32_t>(offset / 4) << 5) & 0xffffe0; }
uint32_t enc_b_cond(int32_t cond, int32_t offset) {
  return 0x54000000 | imm19(offset) | (static_cast<uint32_t>(cond) & 0xf);
}
uint32_t enc_cbz(int32_t reg, int32_t offset) {
  return 0x34000000 | imm19(offset) | static_cast<uint32_t>(reg);
}
uint32_t enc_cbz_x(int32_t reg, int32_t offset) {
  return 0xb4000000 | imm19(offset) | static_cast<uint32_t>(reg);
}
uint32_t enc_cbnz_x(int32_t reg, int32_t offset) {
  return 0xb5000000 | imm19(offset) | static_cast<uint32_t>(reg);
}
uint32_t enc_adr(int32_t reg, int32_t rel) {
  uint32_t u = static_cast<uint32_t>(rel);
  return ((u * 8) & 0xffffe0) | ((u << 29) & 0x60000000) | 0x10000000 | static_cast<uint32_t>(reg);
}
uint32_t enc_ldr_slot(int32_t reg, int32_t slot) {
  return 0xf9400260 | static_cast<uint32_t>(slot) << 10 | static_cast<uint32_t>(reg);
}
uint32_t enc_str_slot(int32_t reg, int32_t slot) {
  return 0xf9000260 | static_cast<uint32_t>(slot) << 10 | static_cast<uint32_t>(reg);
}
uint32_t enc_cmp_x20_imm(uint32_t imm) { return 0xf100029f | imm << 10; }
uint32_t enc_add_x19_imm(int32_t reg, uint32_t imm) {
  return 0x91000260 | imm << 10 | static_cast<uint32_t>(reg);
}

int32_t cond_invert(int32_t cond) {
  static const int32_t inv[16] = {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 14, 15};
  return inv[cond & 0xf];
}
// cset x0, c is csinc x0, xzr, xzr, !c.
uint32_t enc_cset(int32_t cond) { return 0x9a9f07e0 | static_cast<uint32_t>(cond_invert(cond)) << 12; }

// ---- Labels ----------------------------------------------------------------

int32_t label_alloc(int32_t count) {
  int32_t first = g_label_count;
  for (int32_t i = 0; i < count; ++i) {
    int32_t l = g_label_count;
    if (l >= MAX_LABELS) {
      if (!g_label_error) g_label_error = CODEGEN_TOO_MANY_LABELS;
    } else {
      g_labels[l].defined = 0;
      g_labels[l].position = 0;
      g_labels[l].fixup_count = 0;
    }
    // Numbers beyond the table are never used to index it; the count only
    // has to stay far from overflowing.
    if (g_label_count < MAX_LABELS + 1) ++g_label_count;
  }
  return first;
}

static bool label_valid(int32_t label) {
  if (label >= 0 && label < MAX_LABELS) return true;
  if (!g_label_error) g_label_error = CODEGEN_TOO_MANY_LABELS;
  return false;
}

// A branch word (B, BL, B.cond, CBZ, CBNZ: the placeholder's opcode tells
// which form) with its distance filled in.
static uint32_t branch_resolve(uint32_t word, int32_t distance) {
  uint32_t d = static_cast<uint32_t>(distance / 4);
  uint32_t top = word & 0xfc000000;
  if (top == 0x94000000 || top == 0x14000000) return top | (d & 0x3ffffff);  // BL, B: imm26
  return (word & 0xff00001f) | ((d << 5) & 0xffffe0);  // B.cond, CBZ, CBNZ: imm19
}

// Writes the branch word when the label is known; otherwise records the
// position and writes the placeholder, whose opcode later tells the patcher
// which form it is.
static void emit_label_ref(CodeBuffer *buf, int32_t label, uint32_t placeholder,
                           uint32_t (*encode)(int32_t offset, uint32_t placeholder)) {
  int32_t here = buf->size;
  if (label_valid(label)) {
    LabelEntry *e = &g_labels[label];
    if (e->defined) {
      codebuf_write_uint32(buf, encode(e->position - here, placeholder));
      return;
    }
    if (e->fixup_count >= MAX_FIXUPS) {
      if (!g_label_error) g_label_error = CODEGEN_TOO_MANY_FIXUPS;
    } else {
      e->fixups[e->fixup_count++] = here;
    }
  }
  codebuf_write_uint32(buf, placeholder);
}

void emit_b(CodeBuffer *buf, int32_t label) {
  emit_label_ref(buf, label, 0x14000000, [](int32_t off, uint32_t) { return enc_b(off); });
}
void emit_bl(CodeBuffer *buf, int32_t label) {
  emit_label_ref(buf, label, 0x94000000, [](int32_t off, uint32_t) { return enc_bl(off); });
}
void emit_b_cond(CodeBuffer *buf, int32_t cond, int32_t label) {
  emit_label_ref(buf, label, 0x54000000 | (static_cast<uint32_t>(cond) & 0xf),
                 [](int32_t off, uint32_t p) { return enc_b_cond(static_cast<int32_t>(p & 0xf), off); });
}
void emit_cbz(CodeBuffer *buf, int32_t reg, int32_t label) {
  emit_label_ref(buf, label, 0x34000000 | static_cast<uint32_t>(reg), [](int32_t off, uint32_t p) {
    return enc_cbz(static_cast<int32_t>(p & 0x1f), off);
  });
}

void label_define(CodeBuffer *buf, int32_t label) {
  if (!label_valid(label)) return;
  LabelEntry *e = &g_labels[label];
  e->defined = 1;
  e->position = buf->size;
  for (int32_t i = 0; i < e->fixup_count; ++i) {
    int32_t p = e->fixups[i];
    codebuf_patch_uint32(buf, p, branch_resolve(codebuf_read_uint32(buf, p), e->position - p));
  }
  e->fixup_count = 0;
}

void label_reserve(int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (g_label_count >= MAX_LABELS && !g_label_error) g_label_error = CODEGEN_TOO_MANY_LABELS;
    if (g_label_count < MAX_LABELS + 1) ++g_label_count;
  }
}

// ---- Local labels ----------------------------------------------------------

static void local_ref(CodeBuffer *buf, LocalLabel *label, uint32_t placeholder) {
  int32_t here = buf->size;
  if (label->position >= 0) {
    codebuf_write_uint32(buf, branch_resolve(placeholder, label->position - here));
    return;
  }
  // Local labels serve fixed pieces of code with one or two branches each;
  // more waiting branches than that is a fault in the generator itself.
  if (label->waiting_count >= LOCAL_MAX_WAITING) std::abort();
  label->waiting[label->waiting_count++] = here;
  codebuf_write_uint32(buf, placeholder);
}

void local_define(CodeBuffer *buf, LocalLabel *label) {
  label->position = buf->size;
  for (int32_t i = 0; i < label->waiting_count; ++i) {
    int32_t p = label->waiting[i];
    codebuf_patch_uint32(buf, p, branch_resolve(codebuf_read_uint32(buf, p), label->position - p));
  }
  label->waiting_count = 0;
}

void local_b(CodeBuffer *buf, LocalLabel *label) { local_ref(buf, label, enc_b(0)); }
void local_b_cond(CodeBuffer *buf, int32_t cond, LocalLabel *label) {
  local_ref(buf, label, enc_b_cond(cond, 0));
}
void local_cbz(CodeBuffer *buf, int32_t reg, LocalLabel *label) {
  local_ref(buf, label, enc_cbz(reg, 0));
}
void local_cbz_x(CodeBuffer *buf, int32_t reg, LocalLabel *label) {
  local_ref(buf, label, enc_cbz_x(reg, 0));
}
void local_cbnz_x(CodeBuffer *buf, int32_t reg, LocalLabel *label) {
  local_ref(buf, label, enc_cbnz_x(reg, 0));
}
