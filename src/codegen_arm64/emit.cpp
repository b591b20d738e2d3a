// Instruction encodings, the 64-bit constant loader, and branch labels with
// their fixups.
#include "codegen_arm64/emit.h"

#include <cstdlib>
#include <cstring>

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
uint32_t enc_b(int32_t offset) {
  return 0x14000000 | (static_cast<uint32_t>(offset / 4) & 0x3ffffff);
}
uint32_t enc_bl(int32_t offset) {
  return 0x94000000 | (static_cast<uint32_t>(offset / 4) & 0x3ffffff);
}
static uint32_t imm19(int32_t offset) {
  return (static_cast<uint32_t>(offset / 4) << 5) & 0xffffe0;
}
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
uint32_t enc_cset(int32_t cond) {
  return 0x9a9f07e0 | static_cast<uint32_t>(cond_invert(cond)) << 12;
}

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
  emit_label_ref(
      buf, label, 0x54000000 | (static_cast<uint32_t>(cond) & 0xf),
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

// ---- Register forms (used by the sh back end) ---------------------------------
// Register 31 is xzr/wzr in data-processing forms and sp in the immediate
// add/sub and load/store base forms, as the architecture defines.

static uint32_t rd(int32_t r) { return static_cast<uint32_t>(r) & 0x1f; }
static uint32_t rn(int32_t r) { return (static_cast<uint32_t>(r) & 0x1f) << 5; }
static uint32_t rm(int32_t r) { return (static_cast<uint32_t>(r) & 0x1f) << 16; }

uint32_t enc_mov_reg(int32_t d, int32_t m) { return 0xaa0003e0 | rm(m) | rd(d); }    // mov xd, xm
uint32_t enc_mov_reg_w(int32_t d, int32_t m) { return 0x2a0003e0 | rm(m) | rd(d); }  // mov wd, wm
uint32_t enc_movz(int32_t d, uint32_t imm16, int32_t shift) {  // movz xd, #imm16, lsl #shift
  return 0xd2800000 | static_cast<uint32_t>(shift / 16) << 21 | (imm16 & 0xffff) << 5 | rd(d);
}
uint32_t enc_movk(int32_t d, uint32_t imm16, int32_t shift) {  // movk xd, #imm16, lsl #shift
  return 0xf2800000 | static_cast<uint32_t>(shift / 16) << 21 | (imm16 & 0xffff) << 5 | rd(d);
}
uint32_t enc_movz_w(int32_t d, uint32_t imm16) {  // mov wd, #imm16
  return 0x52800000 | (imm16 & 0xffff) << 5 | rd(d);
}
uint32_t enc_movn_w(int32_t d, uint32_t imm16) {  // mov wd, #~imm16
  return 0x12800000 | (imm16 & 0xffff) << 5 | rd(d);
}
uint32_t enc_add_imm(int32_t d, int32_t n, uint32_t imm12) {  // add xd, xn, #imm12
  return 0x91000000 | (imm12 & 0xfff) << 10 | rn(n) | rd(d);
}
uint32_t enc_sub_imm(int32_t d, int32_t n, uint32_t imm12) {  // sub xd, xn, #imm12
  return 0xd1000000 | (imm12 & 0xfff) << 10 | rn(n) | rd(d);
}
uint32_t enc_cmp_imm(int32_t n, uint32_t imm12) {  // cmp xn, #imm12
  return 0xf100001f | (imm12 & 0xfff) << 10 | rn(n);
}
uint32_t enc_cmp_imm_w(int32_t n, uint32_t imm12) {  // cmp wn, #imm12
  return 0x7100001f | (imm12 & 0xfff) << 10 | rn(n);
}
uint32_t enc_cmp_reg(int32_t n, int32_t m) { return 0xeb00001f | rm(m) | rn(n); }  // cmp xn, xm
uint32_t enc_add_reg(int32_t d, int32_t n, int32_t m) {                            // add xd, xn, xm
  return 0x8b000000 | rm(m) | rn(n) | rd(d);
}
uint32_t enc_sub_reg(int32_t d, int32_t n, int32_t m) {  // sub xd, xn, xm
  return 0xcb000000 | rm(m) | rn(n) | rd(d);
}
uint32_t enc_mul(int32_t d, int32_t n, int32_t m) {  // mul xd, xn, xm
  return 0x9b007c00 | rm(m) | rn(n) | rd(d);
}
uint32_t enc_sdiv(int32_t d, int32_t n, int32_t m) {  // sdiv xd, xn, xm
  return 0x9ac00c00 | rm(m) | rn(n) | rd(d);
}
uint32_t enc_msub(int32_t d, int32_t n, int32_t m, int32_t a) {  // msub xd, xn, xm, xa (xa - xn*xm)
  return 0x9b008000 | rm(m) | (static_cast<uint32_t>(a) & 0x1f) << 10 | rn(n) | rd(d);
}
uint32_t enc_lslv(int32_t d, int32_t n, int32_t m) {  // lsl xd, xn, xm
  return 0x9ac02000 | rm(m) | rn(n) | rd(d);
}
uint32_t enc_asrv(int32_t d, int32_t n, int32_t m) {  // asr xd, xn, xm
  return 0x9ac02800 | rm(m) | rn(n) | rd(d);
}
uint32_t enc_and_reg(int32_t d, int32_t n, int32_t m) {  // and xd, xn, xm
  return 0x8a000000 | rm(m) | rn(n) | rd(d);
}
uint32_t enc_orr_reg(int32_t d, int32_t n, int32_t m) {  // orr xd, xn, xm
  return 0xaa000000 | rm(m) | rn(n) | rd(d);
}
uint32_t enc_eor_reg(int32_t d, int32_t n, int32_t m) {  // eor xd, xn, xm
  return 0xca000000 | rm(m) | rn(n) | rd(d);
}
uint32_t enc_neg(int32_t d, int32_t m) { return 0xcb0003e0 | rm(m) | rd(d); }  // neg xd, xm
uint32_t enc_mvn(int32_t d, int32_t m) { return 0xaa2003e0 | rm(m) | rd(d); }  // mvn xd, xm
// cset xd, c / cset wd, c are csinc with xzr and the inverted condition.
uint32_t enc_cset_reg(int32_t d, int32_t cond) {
  return 0x9a9f07e0 | static_cast<uint32_t>(cond_invert(cond)) << 12 | rd(d);
}
uint32_t enc_cset_w(int32_t d, int32_t cond) {
  return 0x1a9f07e0 | static_cast<uint32_t>(cond_invert(cond)) << 12 | rd(d);
}
uint32_t enc_ldr_off(int32_t t, int32_t n,
                     uint32_t off) {  // ldr xt, [xn, #off] (off multiple of 8)
  return 0xf9400000 | ((off / 8) & 0xfff) << 10 | rn(n) | rd(t);
}
uint32_t enc_str_off(int32_t t, int32_t n, uint32_t off) {  // str xt, [xn, #off]
  return 0xf9000000 | ((off / 8) & 0xfff) << 10 | rn(n) | rd(t);
}
uint32_t enc_ldr_w_off(int32_t t, int32_t n,
                       uint32_t off) {  // ldr wt, [xn, #off] (off multiple of 4)
  return 0xb9400000 | ((off / 4) & 0xfff) << 10 | rn(n) | rd(t);
}
uint32_t enc_str_w_off(int32_t t, int32_t n, uint32_t off) {  // str wt, [xn, #off]
  return 0xb9000000 | ((off / 4) & 0xfff) << 10 | rn(n) | rd(t);
}
uint32_t enc_ldr_reg_lsl3(int32_t t, int32_t n, int32_t m) {  // ldr xt, [xn, xm, lsl #3]
  return 0xf8607800 | rm(m) | rn(n) | rd(t);
}
uint32_t enc_stp_off(int32_t t1, int32_t t2, int32_t n, int32_t off) {  // stp xt1, xt2, [xn, #off]
  return 0xa9000000 | (static_cast<uint32_t>(off / 8) & 0x7f) << 15 |
         (static_cast<uint32_t>(t2) & 0x1f) << 10 | rn(n) | rd(t1);
}
uint32_t enc_ldp_off(int32_t t1, int32_t t2, int32_t n, int32_t off) {  // ldp xt1, xt2, [xn, #off]
  return 0xa9400000 | (static_cast<uint32_t>(off / 8) & 0x7f) << 15 |
         (static_cast<uint32_t>(t2) & 0x1f) << 10 | rn(n) | rd(t1);
}
uint32_t enc_str_pre(int32_t t, int32_t n, int32_t off) {  // str xt, [xn, #off]!
  return 0xf8000c00 | (static_cast<uint32_t>(off) & 0x1ff) << 12 | rn(n) | rd(t);
}
uint32_t enc_ldr_post(int32_t t, int32_t n, int32_t off) {  // ldr xt, [xn], #off
  return 0xf8400400 | (static_cast<uint32_t>(off) & 0x1ff) << 12 | rn(n) | rd(t);
}
uint32_t enc_ret() { return 0xd65f03c0; }         // ret
uint32_t enc_cbnz(int32_t reg, int32_t offset) {  // cbnz wt, label (32-bit)
  return 0x35000000 | imm19(offset) | rd(reg);
}
uint32_t enc_sxtw(int32_t d, int32_t n) { return 0x93407c00 | rn(n) | rd(d); }  // sxtw xd, wn
// svc #imm16
uint32_t enc_svc(uint32_t imm16) { return 0xd4000001 | (imm16 & 0xffff) << 5; }
