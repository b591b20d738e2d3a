// AArch64 code generator: the syntax tree to three byte images (text,
// read-only data, data). Read-only data is placed behind the text and
// addressed relative to the program counter: its addresses are written again
// once the text's length is known.
#pragma once

#include <cstdint>

#include "ast.h"
#include "codebuf.h"
#include "elf.h"

constexpr int32_t MAX_VARS = 256;
constexpr int32_t MAX_LABELS = 512;
constexpr int32_t MAX_FIXUPS = 2048;

struct VarTable {
  int32_t var_count;
  char *names[MAX_VARS];  // owned copies
  int32_t is_string[MAX_VARS];
};

// Why a generation was refused; 0 is success.
enum CodegenStatus : int32_t {
  CODEGEN_OK = 0,
  CODEGEN_TOO_MANY_VARS,
  CODEGEN_TOO_MANY_LABELS,
  CODEGEN_TOO_MANY_FIXUPS,
  CODEGEN_TOO_LARGE,
};

// No pass begins more statements than this, nested ones counted in script
// order (each writes at least 8 bytes before the next begins, and a pass
// stops once text plus read-only data pass 61440 bytes). A list that holds
// more is refused, and by what its first statements alone decide.
constexpr int64_t CODEGEN_STATEMENT_HORIZON = ELF_MAX_CODE / 8 + 1;

// The line (without "error: ") that reports a refusal.
const char *codegen_error_text(int32_t code);

// Fills the three empty buffers and the zeroed table from the statement list.
// Returns CODEGEN_OK, or one of the refusals above; on a refusal the buffers'
// contents are meaningless.
int32_t codegen_arm64(StmtNode *stmts, CodeBuffer *text, CodeBuffer *rodata, CodeBuffer *data,
                      VarTable *vars, int32_t level);

// Releases the first var_count names of the table.
void vartable_release(VarTable *vars);
