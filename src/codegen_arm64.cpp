// The code generator's entry: one pass over the statement list, then the
// addresses of read-only data (placed behind the text) written again with
// the text's length. The parts live in codegen_arm64/.
#include "codegen_arm64.h"

#include <cstring>

#include "codegen_arm64/codegen_internal.h"
#include "elf.h"
#include "util.h"

int32_t var_get_index(VarTable *vars, const char *name) {
  for (int32_t i = 0; i < vars->var_count; ++i) {
    if (std::strcmp(vars->names[i], name) == 0) return i;
  }
  if (vars->var_count >= MAX_VARS) return -1;
  int32_t slot = vars->var_count++;
  // A table filled before (and reset by var_count) still owns its old copy.
  util_free(vars->names[slot]);
  vars->names[slot] = util_strdup(name);
  vars->is_string[slot] = 0;
  return slot;
}

int32_t rodata_add_string(CodeBuffer *rodata, const char *text, int32_t newline) {
  int32_t off = rodata->size;
  for (const char *p = text; *p; ++p) codebuf_write_byte(rodata, static_cast<uint8_t>(*p));
  if (newline) codebuf_write_byte(rodata, 10);
  codebuf_write_byte(rodata, 0);
  return off;
}

void vartable_release(VarTable *vars) {
  for (int32_t i = 0; i < MAX_VARS; ++i) {
    util_free(vars->names[i]);
    vars->names[i] = nullptr;
  }
  vars->var_count = 0;
}

void state_fail(CodegenState *state, int32_t code) {
  if (state->error == CODEGEN_OK) state->error = code;
}

bool state_stopped(CodegenState *state) {
  if (state->error == CODEGEN_OK && g_label_error != CODEGEN_OK) state->error = g_label_error;
  if (state->error == CODEGEN_OK &&
      int64_t{state->text_buf->size} + state->rodata_buf->size > ELF_MAX_CODE) {
    state->error = CODEGEN_TOO_LARGE;
  }
  return state->error != CODEGEN_OK;
}

int32_t state_slot(CodegenState *state, const char *name) {
  int32_t slot = var_get_index(state->vars, name);
  if (slot < 0) {
    state_fail(state, CODEGEN_TOO_MANY_VARS);
    return 0;
  }
  return slot;
}

void emit_adr_rodata(CodegenState *state, int32_t reg, int32_t off) {
  int32_t here = state->text_buf->size;
  if (state->rodata_refs) state->rodata_refs->push_back(RodataRef{here, reg, off});
  int32_t rel =
      static_cast<int32_t>(static_cast<uint32_t>(off) + static_cast<uint32_t>(state->text_size) -
                           static_cast<uint32_t>(here));
  codebuf_write_uint32(state->text_buf, enc_adr(reg, rel));
}

const char *codegen_error_text(int32_t code) {
  switch (static_cast<CodegenStatus>(code)) {
    case CODEGEN_OK:
      break;
    case CODEGEN_TOO_MANY_VARS:
      return "too many variables (limit 256)";
    case CODEGEN_TOO_MANY_LABELS:
      return "too many labels (limit 512)";
    case CODEGEN_TOO_MANY_FIXUPS:
      return "too many branches to one label (limit 2048)";
    case CODEGEN_TOO_LARGE:
      static_assert(ELF_MAX_CODE == 61440, "the message names the limit");
      return "program too large (text and read-only data over 61440 bytes)";
  }
  return "code generation failed";
}

int32_t codegen_arm64(StmtNode *stmts, CodeBuffer *text, CodeBuffer *rodata, CodeBuffer *data,
                      VarTable *vars, int32_t level) {
  KindPlan plan;
  kinds_plan(stmts, &plan);
  // Each tag belongs to a variable: more tags than slots means too many
  // variables, and keeps every tag within ldr/str's reach.
  if (plan.tags.size() > static_cast<size_t>(MAX_VARS)) return CODEGEN_TOO_MANY_VARS;
  CodegenState state{};
  state.plan = &plan;
  state.data_buf = data;
  state.vars = vars;
  state.level = level;

  // One pass with the text's length taken as 0, then every address of
  // read-only data (which follows the text) written again with the length
  // the pass reached: the words a second pass with the known length would
  // write.
  std::vector<RodataRef> refs;
  state.text_buf = text;
  state.rodata_buf = rodata;
  state.text_size = 0;
  state.rodata_refs = &refs;
  g_label_count = 0;
  g_label_error = CODEGEN_OK;
  codegen_pass(&state, stmts);
  if (state.error != CODEGEN_OK) return state.error;
  state.text_size = text->size;
  const uint64_t base = ELF_TEXT_VADDR + static_cast<uint64_t>(static_cast<uint32_t>(text->size));
  for (const RodataRef &r : refs) {
    if (r.reg < 0) {
      uint64_t address = base + static_cast<uint32_t>(r.off);
      for (int i = 0; i < 8; ++i)
        rodata->bytes[r.pos + i] = static_cast<uint8_t>(address >> (8 * i));
      continue;
    }
    int32_t rel =
        static_cast<int32_t>(static_cast<uint32_t>(r.off) + static_cast<uint32_t>(text->size) -
                             static_cast<uint32_t>(r.pos));
    codebuf_patch_uint32(text, r.pos, enc_adr(r.reg, rel));
  }

  // The slots, then the scratch buffers and tags when the program has any.
  for (int32_t i = 0, n = plan_data_size(plan); i < n; ++i) codebuf_write_byte(data, 0);
  return CODEGEN_OK;
}
