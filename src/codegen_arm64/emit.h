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
uint32_t enc_cbz(int32_t reg, int32_t offset);   // 32-bit CBZ Wt
uint32_t enc_cbz_x(int32_t reg, int32_t offset);  // 64-bit CBZ Xt
uint32_t enc_cbnz_x(int32_t reg, int32_t offset);
uint32_t enc_adr(int32_t reg, int32_t rel);
uint32_t enc_ldr_slot(int32_t reg, int32_t slot);  // ldr xreg, [x19, #8*slot]
uint32_t enc_str_slot(int32_t reg, int32_t slot);  // str xreg, [x19, #8*slot]
uint32_t enc_cmp_x20_imm(uint32_t imm);
uint32_t enc_add_x19_imm(int32_t reg, uint32_t imm);  // add xreg, x19, #imm
uint32_t enc_cset(int32_t cond);
int32_t cond_invert(int32_t cond);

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
struct LabelEntry {
  int32_t defined;
  int32_t position;
  int32_t fixups[MAX_FIXUPS];
  int32_t fixup_count;
};

extern LabelEntry g_labels[MAX_LABELS];
extern int32_t g_label_count;
