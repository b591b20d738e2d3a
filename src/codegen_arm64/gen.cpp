// Expressions, words, tests and statements to machine code.
//
// Registers: x0 value / string address / truth value, x1 right operand,
// x21 left operand while the right one is computed, x20 the running for
// loop's counter, x19 the data-segment base.
#include <cstring>
#include <utility>
#include <vector>

#include "codegen_arm64/codegen_internal.h"
#include "elf.h"
#include "util.h"

namespace {

// clang-format off
constexpr uint32_t MOV_X0_XZR = 0xaa1f03e0;     // mov x0, xzr
constexpr uint32_t MOV_X21_X0 = 0xaa0003f5;     // mov x21, x0
constexpr uint32_t MOV_X1_X0 = 0xaa0003e1;      // mov x1, x0
constexpr uint32_t MOV_X0_X21 = 0xaa1503e0;     // mov x0, x21
constexpr uint32_t ADD_X0_X0_X1 = 0x8b010000;   // add x0, x0, x1
constexpr uint32_t SUB_X0_X0_X1 = 0xcb010000;   // sub x0, x0, x1
constexpr uint32_t MUL_X0_X0_X1 = 0x9b017c00;   // mul x0, x0, x1
constexpr uint32_t SDIV_X0_X0_X1 = 0x9ac10c00;  // sdiv x0, x0, x1
constexpr uint32_t SDIV_X2_X0_X1 = 0x9ac10c02;  // sdiv x2, x0, x1
constexpr uint32_t MSUB_X0_X2_X1 = 0x9b018040;  // msub x0, x2, x1, x0
constexpr uint32_t CMP_X0_X1 = 0xeb01001f;      // cmp x0, x1
constexpr uint32_t CMP_X0_0 = 0xf100001f;       // cmp x0, #0
constexpr uint32_t MOV_X0_1 = 0xd2800020;       // mov x0, #1
constexpr uint32_t MOV_X8_64 = 0xd2800808;      // mov x8, #64 (write)
constexpr uint32_t MOV_X8_93 = 0xd2800ba8;      // mov x8, #93 (exit)
constexpr uint32_t SVC_0 = 0xd4000001;          // svc #0
constexpr uint32_t MOV_X3_X0 = 0xaa0003e3;      // mov x3, x0
constexpr uint32_t MOV_X2_X0 = 0xaa0003e2;      // mov x2, x0
constexpr uint32_t MOV_X1_X3 = 0xaa0303e1;      // mov x1, x3
constexpr uint32_t MOV_X20_XZR = 0xaa1f03f4;    // mov x20, xzr
constexpr uint32_t CMP_X20_X15 = 0xeb0f029f;    // cmp x20, x15
constexpr uint32_t MOV_X10_1 = 0xd280002a;      // mov x10, #1
constexpr uint32_t ADD_X20_X20_X10 = 0x8b0a0294;  // add x20, x20, x10
// Keeping a live register across code that needs it too; sp stays 16-byte
// aligned.
constexpr uint32_t PUSH_X21 = 0xf81f0ff5;  // str x21, [sp, #-16]!
constexpr uint32_t POP_X21 = 0xf84107f5;   // ldr x21, [sp], #16
constexpr uint32_t PUSH_X20 = 0xf81f0ff4;  // str x20, [sp, #-16]!
constexpr uint32_t POP_X20 = 0xf84107f4;   // ldr x20, [sp], #16
// clang-format on

void w(CodegenState *state, uint32_t word) { codebuf_write_uint32(state->text_buf, word); }

// A right operand with an operator computes through x21 itself.
bool uses_x21(const ExprNode *e) { return e && e->kind != EXPR_INT && e->kind != EXPR_VAR; }

// Right operand into x1, left operand back into x0; the left one is in x21.
void codegen_right_operand(CodegenState *state, const ExprNode *right) {
  bool keep = uses_x21(right);
  if (keep) w(state, PUSH_X21);
  codegen_expr(state, right);
  if (keep) w(state, POP_X21);
  w(state, MOV_X1_X0);
  w(state, MOV_X0_X21);
}

int32_t num_test_cond(NumTestOp op) {
  switch (op) {
    case NUM_OP_GE:
      return COND_GE;
    case NUM_OP_LE:
      return COND_LE;
    case NUM_OP_GT:
      return COND_GT;
    case NUM_OP_LT:
      return COND_LT;
    case NUM_OP_NE:
      return COND_NE;
    case NUM_OP_EQ:
    case NUM_OP_OTHER:
      return COND_EQ;
  }
  return COND_EQ;  // not an operator code: compared as -eq too
}

// Compares x20 with n: an immediate up to 4095, else through x15.
void emit_cmp_x20(CodegenState *state, uint64_t n) {
  if (n <= 4095) {
    w(state, enc_cmp_x20_imm(static_cast<uint32_t>(n)));
  } else {
    emit_mov_imm64(state->text_buf, 15, n);
    w(state, CMP_X20_X15);
  }
}

void codegen_list(CodegenState *state, const StmtNode *list) {
  for (const StmtNode *s = list; s && !state_stopped(state); s = s->next) codegen_stmt(state, s);
}

// A variable's tag as a slot number for ldr/str [x19, #8*n]; -1 without one.
int32_t tag_slot(CodegenState *state, const char *name) {
  int32_t off = state->plan ? plan_tag_offset(*state->plan, name) : -1;
  return off < 0 ? -1 : off / 8;
}

// The planned kind at a node (see plan_kind); KIND_INT without a plan.
uint8_t planned_kind(CodegenState *state, const void *node) {
  return state->plan ? plan_kind(*state->plan, node) : KIND_INT;
}

// What a use of the variable name at node reads. 0 in code that never runs:
// whatever it would read is never used, so the callers emit the plain
// words there. Either kind without a tag only occurs in a tree too large to
// be compiled (it gets no tags); it is read as an integer, which never
// dereferences anything.
uint8_t use_kind(CodegenState *state, const void *node, const char *name) {
  uint8_t k = planned_kind(state, node);
  if (k == KIND_ANY && tag_slot(state, name) < 0) return KIND_INT;
  return k;
}

// Sets the tag (when the variable has one) to what was just stored; kind 0:
// the store never runs.
void emit_set_tag(CodegenState *state, const char *name, uint8_t kind, const char *source) {
  int32_t tag = tag_slot(state, name);
  if (tag < 0 || kind == 0) return;
  if (kind == KIND_ANY) {
    int32_t from = tag_slot(state, source);
    if (from >= 0) {
      w(state, enc_ldr_slot(0, from));  // ldr x0, [x19, #tag of the source]
      w(state, enc_str_slot(0, tag));   // str x0, [x19, #tag]
      return;
    }
    kind = KIND_INT;  // see use_kind
  }
  if (kind == KIND_STR) {
    w(state, MOV_X0_1);
    w(state, enc_str_slot(0, tag));  // str x0, [x19, #tag]: a string
  } else {
    w(state, enc_str_slot(31, tag));  // str xzr, [x19, #tag]: an integer
  }
}

// The eight words that write a string variable: its address, its length
// from rt_strlen, and the write system call.
void emit_echo_string(CodegenState *state, int32_t slot) {
  w(state, enc_ldr_slot(0, slot));
  w(state, MOV_X3_X0);
  emit_bl(state->text_buf, state->label_strlen);
  w(state, MOV_X2_X0);
  w(state, MOV_X1_X3);
  w(state, MOV_X8_64);
  w(state, MOV_X0_1);
  w(state, SVC_0);
}

}  // namespace

int32_t state_label_int_to_str(CodegenState *state) {
  if (state->label_int_to_str < 0) state->label_int_to_str = label_alloc(1);
  return state->label_int_to_str;
}

int32_t state_label_str_to_int(CodegenState *state) {
  if (state->label_str_to_int < 0) state->label_str_to_int = label_alloc(1);
  return state->label_str_to_int;
}

void codegen_expr(CodegenState *state, const ExprNode *expr) {
  if (!expr) {
    w(state, MOV_X0_XZR);
    return;
  }
  switch (expr->kind) {
    case EXPR_INT:
      emit_mov_imm64(state->text_buf, 0, static_cast<uint64_t>(expr->int_value));
      return;
    case EXPR_VAR: {
      const char *name = or_empty(expr->var_name);
      int32_t slot = state_slot(state, name);
      switch (use_kind(state, expr, name)) {
        case KIND_STR:  // its decimal conversion
          w(state, enc_ldr_slot(0, slot));
          emit_bl(state->text_buf, state_label_str_to_int(state));
          break;
        case KIND_ANY: {
          LocalLabel integer;
          w(state, enc_ldr_slot(1, tag_slot(state, name)));  // ldr x1, [x19, #tag]
          w(state, enc_ldr_slot(0, slot));
          local_cbz_x(state->text_buf, 1, &integer);  // cbz x1, .Linteger
          emit_bl(state->text_buf, state_label_str_to_int(state));
          local_define(state->text_buf, &integer);
          break;
        }
        default:
          w(state, enc_ldr_slot(0, slot));
          break;
      }
      return;
    }
    case EXPR_BINOP:
      break;
  }
  codegen_expr(state, expr->left);
  w(state, MOV_X21_X0);
  codegen_right_operand(state, expr->right);
  // Not an operator code: x0 keeps the left operand.
  switch (expr->op) {
    case ARITH_ADD:
      w(state, ADD_X0_X0_X1);
      break;
    case ARITH_SUB:
      w(state, SUB_X0_X0_X1);
      break;
    case ARITH_MUL:
      w(state, MUL_X0_X0_X1);
      break;
    case ARITH_DIV:
      w(state, SDIV_X0_X0_X1);
      break;
    case ARITH_MOD:
      w(state, SDIV_X2_X0_X1);
      w(state, MSUB_X0_X2_X1);
      break;
  }
}

void codegen_word_str(CodegenState *state, const WordNode *word, int32_t side) {
  if (word && word->kind == WORD_VAR) {
    const char *name = or_empty(word->text);
    int32_t slot = state_slot(state, name);
    uint8_t kind = use_kind(state, word, name);
    if (kind == KIND_STR || kind == 0) {  // 0: code that never runs only loads the slot
      w(state, enc_ldr_slot(0, slot));
      return;
    }
    // An integer is compared as its decimal text, written into this side's
    // scratch buffer.
    uint32_t buffer = static_cast<uint32_t>(plan_scratch_offset(*state->plan, side));
    LocalLabel string;
    if (kind == KIND_ANY) {
      w(state, enc_ldr_slot(1, tag_slot(state, name)));  // ldr x1, [x19, #tag]
      w(state, enc_ldr_slot(0, slot));
      local_cbnz_x(state->text_buf, 1, &string);  // cbnz x1, .Lstring
    } else {
      w(state, enc_ldr_slot(0, slot));
    }
    w(state, enc_add_x19_imm(1, buffer));  // add x1, x19, #buffer
    emit_bl(state->text_buf, state_label_int_to_str(state));
    local_define(state->text_buf, &string);  // unused for a known integer
    return;
  }
  int32_t off = rodata_add_string(state->rodata_buf, word ? or_empty(word->text) : "", 0);
  emit_adr_rodata(state, 0, off);
}

void emit_write_str(CodegenState *state, const char *text, int32_t newline) {
  uint64_t n = std::strlen(text) + (newline ? 1 : 0);
  int32_t off = rodata_add_string(state->rodata_buf, text, newline);
  w(state, MOV_X8_64);
  w(state, MOV_X0_1);
  emit_adr_rodata(state, 1, off);
  emit_mov_imm64(state->text_buf, 2, n);
  w(state, SVC_0);
}

void codegen_test(CodegenState *state, const TestNode *test) {
  if (!test) {
    w(state, MOV_X0_1);  // no bracket test: always true
    return;
  }
  switch (test->kind) {
    case TEST_FILE: {
      int32_t off = rodata_add_string(state->rodata_buf, or_empty(test->path), 0);
      emit_adr_rodata(state, 0, off);
      emit_mov_imm64(state->text_buf, 1, static_cast<uint64_t>(int64_t{test->op}));
      emit_bl(state->text_buf, state->label_file_test);
      return;
    }
    case TEST_NUM:
      codegen_expr(state, test->left_expr);
      w(state, MOV_X21_X0);
      codegen_right_operand(state, test->right_expr);
      w(state, CMP_X0_X1);
      w(state, enc_cset(num_test_cond(test_num_op(test))));
      return;
    case TEST_STR:
      codegen_word_str(state, test->left_word, 0);
      w(state, MOV_X21_X0);
      codegen_word_str(state, test->right_word, 1);
      w(state, MOV_X1_X0);
      w(state, MOV_X0_X21);
      emit_bl(state->text_buf, state->label_str_compare);
      w(state, CMP_X0_0);
      w(state, enc_cset(test_str_op(test) == STR_OP_EQ ? COND_EQ : COND_NE));
      return;
  }
}

namespace {

void codegen_assign(CodegenState *state, const StmtNode *stmt) {
  const char *name = or_empty(stmt->var_name);
  int32_t slot = state_slot(state, name);
  uint8_t kind = planned_kind(state, stmt);
  const char *source = nullptr;
  if (stmt->value_expr && stmt->value_expr->kind == EXPR_VAR) {
    // A copy: the value as it is, whatever it holds (a string stays one).
    source = or_empty(stmt->value_expr->var_name);
    state->vars->is_string[slot] = 0;
    w(state, enc_ldr_slot(0, state_slot(state, source)));
  } else if (stmt->value_expr) {
    state->vars->is_string[slot] = 0;
    codegen_expr(state, stmt->value_expr);
  } else {
    state->vars->is_string[slot] = 1;
    int32_t off = rodata_add_string(state->rodata_buf, or_empty(stmt->value_text), 0);
    emit_adr_rodata(state, 0, off);
  }
  w(state, enc_str_slot(0, slot));
  emit_set_tag(state, name, kind, source);
}

void codegen_echo(CodegenState *state, const StmtNode *stmt) {
  for (int32_t i = 0; i < stmt->word_count && !state_stopped(state); ++i) {
    if (i > 0) emit_write_str(state, " ", 0);
    const WordNode *word = stmt->words ? stmt->words[i] : nullptr;
    if (word && word->kind == WORD_VAR) {
      const char *name = or_empty(word->text);
      int32_t slot = state_slot(state, name);
      uint8_t kind = use_kind(state, word, name);
      // Code that never runs prints by the kind that generation order left.
      if (kind == 0) kind = state->vars->is_string[slot] ? KIND_STR : KIND_INT;
      switch (kind) {
        case KIND_STR:
          emit_echo_string(state, slot);
          break;
        case KIND_ANY: {
          // By the tag: the integer's two words, or the string's eight.
          LocalLabel string, done;
          w(state, enc_ldr_slot(0, tag_slot(state, name)));  // ldr x0, [x19, #tag]
          local_cbnz_x(state->text_buf, 0, &string);         // cbnz x0, .Lstring
          w(state, enc_ldr_slot(0, slot));
          emit_bl(state->text_buf, state->label_print_int);
          local_b(state->text_buf, &done);  // b .Ldone
          local_define(state->text_buf, &string);
          emit_echo_string(state, slot);
          local_define(state->text_buf, &done);
          break;
        }
        default:
          w(state, enc_ldr_slot(0, slot));
          emit_bl(state->text_buf, state->label_print_int);
          break;
      }
    } else {
      emit_write_str(state, word ? or_empty(word->text) : "", 0);
    }
  }
  emit_write_str(state, "", 1);
}

void codegen_if(CodegenState *state, const StmtNode *stmt) {
  int32_t l_else = label_alloc(2);
  int32_t l_end = l_else + 1;
  codegen_test(state, stmt->cond);
  w(state, CMP_X0_0);
  emit_b_cond(state->text_buf, COND_EQ, l_else);
  codegen_list(state, stmt->then_body);
  emit_b(state->text_buf, l_end);
  label_define(state->text_buf, l_else);
  codegen_list(state, stmt->else_body);
  label_define(state->text_buf, l_end);
}

void codegen_while(CodegenState *state, const StmtNode *stmt) {
  int32_t l_top = label_alloc(2);
  int32_t l_end = l_top + 1;
  label_define(state->text_buf, l_top);
  codegen_test(state, stmt->cond);
  w(state, CMP_X0_0);
  emit_b_cond(state->text_buf, COND_EQ, l_end);
  codegen_list(state, stmt->body);
  emit_b(state->text_buf, l_top);
  label_define(state->text_buf, l_end);
}

void codegen_for(CodegenState *state, const StmtNode *stmt) {
  int32_t slot = state_slot(state, or_empty(stmt->loop_var));
  state->vars->is_string[slot] = 0;
  int32_t n = stmt->item_count > 0 ? stmt->item_count : 0;
  if (n > MAX_LABELS) {
    state_fail(state, CODEGEN_TOO_MANY_LABELS);  // one label per item
    return;
  }
  // Lhead, Lend, one dispatch label per item, Lbody. The last dispatch label
  // is never used (the last item's test branches to Lbody).
  int32_t l_head = label_alloc(n > 0 ? n + 3 : 3);
  int32_t l_end = l_head + 1;
  int32_t l_dispatch = l_head + 2;
  int32_t l_body = l_head + 2 + n;
  // An enclosing loop's counter lives on the stack while this loop runs.
  bool nested = state->for_depth > 0;
  if (nested) w(state, PUSH_X20);
  w(state, MOV_X20_XZR);
  label_define(state->text_buf, l_head);
  emit_cmp_x20(state, static_cast<uint64_t>(n));
  emit_b_cond(state->text_buf, COND_HS, l_end);
  for (int32_t j = 0; j < n; ++j) {
    if (state_stopped(state)) return;
    if (j > 0) label_define(state->text_buf, l_dispatch + j - 1);
    emit_cmp_x20(state, static_cast<uint64_t>(j));
    emit_b_cond(state->text_buf, COND_NE, j < n - 1 ? l_dispatch + j : l_body);
    const char *item = stmt->items ? or_empty(stmt->items[j]) : "";
    emit_mov_imm64(state->text_buf, 0, static_cast<uint64_t>(util_decimal(item)));
    w(state, enc_str_slot(0, slot));
    emit_b(state->text_buf, l_body);
  }
  label_define(state->text_buf, l_body);
  // The item just stored; without items the body never runs.
  if (n > 0) emit_set_tag(state, or_empty(stmt->loop_var), planned_kind(state, stmt), nullptr);
  ++state->for_depth;
  codegen_list(state, stmt->body);
  --state->for_depth;
  w(state, MOV_X10_1);
  w(state, ADD_X20_X20_X10);
  emit_b(state->text_buf, l_head);
  label_define(state->text_buf, l_end);
  if (nested) w(state, POP_X20);
}

void codegen_command(CodegenState *state, const StmtNode *stmt) {
  if (stmt->argc < 1 || !stmt->argv) return;
  std::vector<int32_t> offs(static_cast<size_t>(stmt->argc));
  for (int32_t i = 0; i < stmt->argc; ++i) {
    offs[static_cast<size_t>(i)] = rodata_add_string(state->rodata_buf, or_empty(stmt->argv[i]), 0);
    if (state_stopped(state)) return;
  }
  int32_t vector = state->rodata_buf->size;
  // Absolute addresses: read-only data follows the text in the code segment.
  uint64_t base = ELF_TEXT_VADDR + static_cast<uint64_t>(static_cast<uint32_t>(state->text_size));
  for (int32_t off : offs) {
    if (state->rodata_refs)
      state->rodata_refs->push_back(RodataRef{state->rodata_buf->size, -1, off});
    codebuf_write_uint64(state->rodata_buf, base + static_cast<uint32_t>(off));
  }
  codebuf_write_uint64(state->rodata_buf, 0);
  emit_adr_rodata(state, 0, offs[0]);
  emit_adr_rodata(state, 1, vector);
  emit_bl(state->text_buf, state->label_run_command);
}

}  // namespace

void codegen_stmt(CodegenState *state, const StmtNode *stmt) {
  if (!stmt || state_stopped(state)) return;
  switch (stmt->kind) {
    case STMT_ASSIGN:
      codegen_assign(state, stmt);
      break;
    case STMT_ECHO:
      codegen_echo(state, stmt);
      break;
    case STMT_IF:
      codegen_if(state, stmt);
      break;
    case STMT_WHILE:
      codegen_while(state, stmt);
      break;
    case STMT_FOR:
      codegen_for(state, stmt);
      break;
    case STMT_COMMAND:
      codegen_command(state, stmt);
      break;
    case STMT_EXIT:
      codegen_expr(state, stmt->exit_expr);
      w(state, MOV_X8_93);
      w(state, SVC_0);
      break;
  }
}
