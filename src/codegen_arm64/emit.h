// AArch64 instruction encodings and branch labels: what any code generator
// for this target needs, whatever its source language. Nothing here depends
// on the generation state or on the statements being generated.
#pragma once

#include <cstdint>

#include "codebuf.h"
#include "codegen_arm64.h"

// Condition codes of B.cond and CSET.
enum : int32_t {
  COND_EQ = 0,
  COND_NE = 1,
  COND_HS = 2,
  COND_LO = 3,
  COND_HI = 8,
  COND_GE = 10,
  COND_LT = 11,
  COND_GT = 12,
  COND_LE = 13,
};

// ---- Encodings -------------------------------------------------------------

void emit_mov_imm64(CodeBuffer *buf, int32_t reg, uint64_t value);

uint32_t enc_b(int32_t offset);
uint32_t enc_bl(int32_t offset);
uint32_t enc_b_cond(int32_t cond, int32_t offset);
uint32_t enc_cbz(int32_t reg, int32_t offset);    // 32-bit CBZ Wt
uint32_t enc_cbz_x(int32_t reg, int32_t offset);  // 64-bit CBZ Xt
uint32_t enc_cbnz_x(int32_t reg, int32_t offset);
uint32_t enc_adr(int32_t reg, int32_t rel);
uint32_t enc_ldr_slot(int32_t reg, int32_t slot);  // ldr xreg, [x19, #8*slot]
uint32_t enc_str_slot(int32_t reg, int32_t slot);  // str xreg, [x19, #8*slot]
uint32_t enc_cmp_x20_imm(uint32_t imm);
uint32_t enc_add_x19_imm(int32_t reg, uint32_t imm);  // add xreg, x19, #imm
uint32_t enc_cset(int32_t cond);
int32_t cond_invert(int32_t cond);

// ---- Register forms -------------------------------------------------------
// Register numbers 0..30; 31 is xzr/wzr in data-processing forms and sp as
// the base of loads, stores and immediate add/sub. Offsets in bytes.
constexpr int32_t REG_SP = 31;
constexpr int32_t REG_ZR = 31;

uint32_t enc_mov_reg(int32_t d, int32_t m);                     // mov xd, xm
uint32_t enc_mov_reg_w(int32_t d, int32_t m);                   // mov wd, wm
uint32_t enc_movz(int32_t d, uint32_t imm16, int32_t shift);    // movz xd, #imm16, lsl #shift
uint32_t enc_movk(int32_t d, uint32_t imm16, int32_t shift);    // movk xd, #imm16, lsl #shift
uint32_t enc_movz_w(int32_t d, uint32_t imm16);                 // mov wd, #imm16
uint32_t enc_movn_w(int32_t d, uint32_t imm16);                 // mov wd, #~imm16
uint32_t enc_add_imm(int32_t d, int32_t n, uint32_t imm12);     // add xd, xn, #imm12
uint32_t enc_sub_imm(int32_t d, int32_t n, uint32_t imm12);     // sub xd, xn, #imm12
uint32_t enc_cmp_imm(int32_t n, uint32_t imm12);                // cmp xn, #imm12
uint32_t enc_cmp_imm_w(int32_t n, uint32_t imm12);              // cmp wn, #imm12
uint32_t enc_cmp_reg(int32_t n, int32_t m);                     // cmp xn, xm
uint32_t enc_add_reg(int32_t d, int32_t n, int32_t m);          // add xd, xn, xm
uint32_t enc_sub_reg(int32_t d, int32_t n, int32_t m);          // sub xd, xn, xm
uint32_t enc_mul(int32_t d, int32_t n, int32_t m);              // mul xd, xn, xm
uint32_t enc_sdiv(int32_t d, int32_t n, int32_t m);             // sdiv xd, xn, xm
uint32_t enc_msub(int32_t d, int32_t n, int32_t m, int32_t a);  // msub xd, xn, xm, xa
uint32_t enc_lslv(int32_t d, int32_t n, int32_t m);             // lsl xd, xn, xm
uint32_t enc_asrv(int32_t d, int32_t n, int32_t m);             // asr xd, xn, xm
uint32_t enc_and_reg(int32_t d, int32_t n, int32_t m);          // and xd, xn, xm
uint32_t enc_orr_reg(int32_t d, int32_t n, int32_t m);          // orr xd, xn, xm
uint32_t enc_eor_reg(int32_t d, int32_t n, int32_t m);          // eor xd, xn, xm
uint32_t enc_neg(int32_t d, int32_t m);                         // neg xd, xm
uint32_t enc_mvn(int32_t d, int32_t m);                         // mvn xd, xm
uint32_t enc_cset_reg(int32_t d, int32_t cond);                 // cset xd, cond
uint32_t enc_cset_w(int32_t d, int32_t cond);                   // cset wd, cond
uint32_t enc_ldr_off(int32_t t, int32_t n, uint32_t off);       // ldr xt, [xn, #off]
uint32_t enc_str_off(int32_t t, int32_t n, uint32_t off);       // str xt, [xn, #off]
uint32_t enc_ldr_w_off(int32_t t, int32_t n, uint32_t off);     // ldr wt, [xn, #off]
uint32_t enc_str_w_off(int32_t t, int32_t n, uint32_t off);     // str wt, [xn, #off]
uint32_t enc_ldr_reg_lsl3(int32_t t, int32_t n, int32_t m);     // ldr xt, [xn, xm, lsl #3]
uint32_t enc_stp_off(int32_t t1, int32_t t2, int32_t n, int32_t off);  // stp xt1, xt2, [xn, #off]
uint32_t enc_ldp_off(int32_t t1, int32_t t2, int32_t n, int32_t off);  // ldp xt1, xt2, [xn, #off]
uint32_t enc_str_pre(int32_t t, int32_t n, int32_t off);               // str xt, [xn, #off]!
uint32_t enc_ldr_post(int32_t t, int32_t n, int32_t off);              // ldr xt, [xn], #off
uint32_t enc_ret();                                                    // ret
uint32_t enc_svc(uint32_t imm16);                                      // svc #imm16
uint32_t enc_cbnz(int32_t reg, int32_t offset);                        // cbnz wt, label
uint32_t enc_sxtw(int32_t d, int32_t n);                               // sxtw xd, wn

// ---- Labels ----------------------------------------------------------------

// Set when a pass asks for more labels or waiting branches than the table
// holds; reset with g_label_count. Numbers beyond the table are handed out
// all the same but never touch it.
extern int32_t g_label_error;

// Takes count consecutive labels; returns the first number.
int32_t label_alloc(int32_t count);
void emit_b(CodeBuffer *buf, int32_t label);
void emit_bl(CodeBuffer *buf, int32_t label);
void emit_b_cond(CodeBuffer *buf, int32_t cond, int32_t label);
void emit_cbz(CodeBuffer *buf, int32_t reg, int32_t label);
void label_define(CodeBuffer *buf, int32_t label);
// Counts count label numbers against the limit without taking table entries:
// the routines' local labels have always counted, so the same scripts are
// refused for too many labels.
void label_reserve(int32_t count);

// A label used only inside one short piece of code (a routine, a tag test):
// branches to it are patched when it is defined, in the piece itself, and
// it takes no entry of the label table and no label number.
constexpr int32_t LOCAL_MAX_WAITING = 8;
struct LocalLabel {
  int32_t position = -1;  // -1 until defined
  int32_t waiting[LOCAL_MAX_WAITING] = {};
  int32_t waiting_count = 0;
};

void local_define(CodeBuffer *buf, LocalLabel *label);
void local_b(CodeBuffer *buf, LocalLabel *label);
void local_b_cond(CodeBuffer *buf, int32_t cond, LocalLabel *label);
void local_cbz(CodeBuffer *buf, int32_t reg, LocalLabel *label);  // 32-bit CBZ Wt
void local_cbz_x(CodeBuffer *buf, int32_t reg, LocalLabel *label);
void local_cbnz_x(CodeBuffer *buf, int32_t reg, LocalLabel *label);

// The process-wide label table of one pass: positions of defined labels and
// the branches waiting for the others. Reset by setting g_label_count (and
// g_label_error) to 0 at the start of a pass.
// The count beside the position: a label with a few waiting branches
// touches one page of its 8 KiB entry, not the first and the last.
struct LabelEntry {
  int32_t defined;
  int32_t position;
  int32_t fixup_count;
  int32_t fixups[MAX_FIXUPS];
};

extern LabelEntry g_labels[MAX_LABELS];
extern int32_t g_label_count;
