// AArch64 code generator: the syntax tree to three byte images (text,
// read-only data, data), generated in two passes so that read-only data
// placed behind the text can be addressed relative to the program counter.
#pragma once

#include <cstdint>

#include "ast.h"

// Growable byte buffer, only ever appended to (branch words are patched in
// place). Multi-byte values are appended little-endian.
struct CodeBuffer {
  uint8_t *bytes;
  int32_t size;
  int32_t allocated;
};

CodeBuffer *codebuf_new();
void codebuf_free(CodeBuffer *buf);
void codebuf_write_byte(CodeBuffer *buf, uint32_t byte);
void codebuf_write_uint32(CodeBuffer *buf, uint32_t word);
void codebuf_write_uint64(CodeBuffer *buf, uint64_t value);

constexpr int32_t MAX_VARS = 256;
constexpr int32_t MAX_LABELS = 512;
constexpr int32_t MAX_FIXUPS = 2048;

struct VarTable {
  int32_t var_count;
  char *names[MAX_VARS];  // owned copies
  int32_t is_string[MAX_VARS];
};

struct LabelEntry {
  int32_t defined;
  int32_t position;
  int32_t fixups[MAX_FIXUPS];
  int32_t fixup_count;
};

extern LabelEntry g_labels[MAX_LABELS];
extern int32_t g_label_count;

// Why a generation was refused; 0 is success.
enum CodegenStatus : int32_t {
  CODEGEN_OK = 0,
  CODEGEN_TOO_MANY_VARS,
  CODEGEN_TOO_MANY_LABELS,
  CODEGEN_TOO_MANY_FIXUPS,
  CODEGEN_TOO_LARGE,
};

// The line (without "error: ") that reports a refusal.
const char *codegen_error_text(int32_t code);

// Fills the three empty buffers and the zeroed table from the statement list.
// Returns CODEGEN_OK, or one of the refusals above; on a refusal the buffers'
// contents are meaningless.
int32_t codegen_arm64(StmtNode *stmts, CodeBuffer *text, CodeBuffer *rodata, CodeBuffer *data,
                      VarTable *vars, int32_t level);

// Releases the first var_count names of the table.
void vartable_release(VarTable *vars);
