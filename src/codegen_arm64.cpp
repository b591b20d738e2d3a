// Placeholder until the code generator lands.
#include "codegen_arm64.h"

CodeBuffer *codebuf_new() { return nullptr; }
void codebuf_free(CodeBuffer *) {}
const char *codegen_error_text(int32_t) { return "code generation failed"; }
int32_t codegen_arm64(StmtNode *, CodeBuffer *, CodeBuffer *, CodeBuffer *, VarTable *, int32_t) {
  return CODEGEN_TOO_LARGE;
}
void vartable_release(VarTable *) {}
