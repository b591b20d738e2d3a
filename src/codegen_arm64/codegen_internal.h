// Internals of the AArch64 code generator, shared by its parts and its tests.
//
//   emit.cpp     code buffer growth, instruction encodings, labels and fixups
//   gen.cpp      expressions, words, tests, statements
//   runtime.cpp  entry stub, main body frame, runtime routines, the passes
#pragma once

#include <cstdint>

#include "codegen_arm64.h"

// Condition codes of B.cond and CSET.
enum : int32_t {
  COND_EQ = 0,
  COND_NE = 1,
  COND_HS = 2,
  COND_HI = 8,
  COND_GE = 10,
  COND_LT = 11,
  COND_GT = 12,
  COND_LE = 13,
};

// ---- Generation state ------------------------------------------------------

struct CodegenState {
  CodeBuffer *text_buf;
  CodeBuffer *rodata_buf;
  CodeBuffer *data_buf;
  VarTable *vars;
  int32_t level;
  int32_t label_print_int;
  int32_t label_str_compare;
  int32_t label_strlen;
  int32_t label_run_command;
  int32_t label_file_test;
  int32_t text_size;
  // Beyond the designed record: refusal and loop nesting.
  int32_t error;      // first CODEGEN_* refusal of this pass
  int32_t for_depth;  // for bodies around the statement being generated
};

// Records the first refusal; later ones are ignored.
void state_fail(CodegenState *state, int32_t code);
// True when the pass must stop: refused, or text plus read-only data already
// beyond what the layout holds.
bool state_stopped(CodegenState *state);

// ---- Code buffer and encodings --------------------------------------------

uint32_t codebuf_read_uint32(const CodeBuffer *buf, int32_t pos);
void codebuf_patch_uint32(CodeBuffer *buf, int32_t pos, uint32_t word);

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

// ---- Variables and strings -------------------------------------------------

int32_t var_get_index(VarTable *vars, const char *name);
int32_t rodata_add_string(CodeBuffer *rodata, const char *text, int32_t newline);
// var_get_index that refuses the pass on a 257th name (and then gives slot 0,
// so that generation can go on safely until it stops).
int32_t state_slot(CodegenState *state, const char *name);
// ADR Xreg to read-only data offset off.
void emit_adr_rodata(CodegenState *state, int32_t reg, int32_t off);

// ---- Generation ------------------------------------------------------------

void codegen_expr(CodegenState *state, const ExprNode *expr);
void codegen_word_str(CodegenState *state, const WordNode *word);
void codegen_test(CodegenState *state, const TestNode *test);
void emit_write_str(CodegenState *state, const char *text, int32_t newline);
void codegen_stmt(CodegenState *state, const StmtNode *stmt);
void codegen_pass(CodegenState *state, const StmtNode *stmts);

// Sizes of the fixed pieces.
constexpr int32_t ENTRY_STUB_SIZE = 20;
constexpr int32_t RUNTIME_SIZE = 844;
constexpr int32_t EMPTY_PROGRAM_SIZE = 884;
