// Arithmetic trees to machine arithmetic: 64-bit two's complement, wrapping
// as the hardware wraps; variables through rt_arith_get / rt_arith_set.
//
// Values are computed into x0. The left operand of a binary operator waits
// in x20 + depth (callee-saved, so runtime calls keep it); beyond x28 it
// waits on the stack.
#include "codegen_arm64/emit.h"
#include "codegen_sh/sh_internal.h"

namespace {

constexpr int32_t kSaveRegs = 9;  // x20..x28

void save(ShGen *g, int32_t depth) {
  if (depth < kSaveRegs)
    sh_word(&g->a, enc_mov_reg(20 + depth, 0));  // mov x(20+d), x0
  else
    sh_word(&g->a, enc_str_pre(0, REG_SP, -16));  // str x0, [sp, #-16]!
}

void restore(ShGen *g, int32_t depth, int32_t reg) {
  if (depth < kSaveRegs)
    sh_word(&g->a, enc_mov_reg(reg, 20 + depth));  // mov xreg, x(20+d)
  else
    sh_word(&g->a, enc_ldr_post(reg, REG_SP, 16));  // ldr xreg, [sp], #16
}

int32_t fail_label(ShGen *g) {
  ShFunc *f = g->fn;
  if (f->arith_fail < 0) {
    f->arith_fail = sh_label_new(&g->a);
    f->fails.emplace_back(f->arith_fail, f->arith_where);
  }
  return f->arith_fail;
}

// x0 = x0 OP x1 for the operators that need no control flow.
// `nonzero_divisor`: x1 is a constant other than 0 (no test for zero).
void emit_op(ShGen *g, ShArithOp op, bool nonzero_divisor) {
  ShAsm *a = &g->a;
  auto compare = [&](int32_t cond) {
    sh_word(a, enc_cmp_reg(0, 1));      // cmp x0, x1
    sh_word(a, enc_cset_reg(0, cond));  // cset x0, cond
  };
  switch (op) {
    case SH_AOP_MUL:
      sh_word(a, enc_mul(0, 0, 1));
      break;  // mul x0, x0, x1
    case SH_AOP_DIV:
      if (!nonzero_divisor) sh_cbz_x(g, 1, fail_label(g));
      sh_word(a, enc_sdiv(0, 0, 1));  // sdiv x0, x0, x1
      break;
    case SH_AOP_MOD:
      if (!nonzero_divisor) sh_cbz_x(g, 1, fail_label(g));
      sh_word(a, enc_sdiv(2, 0, 1));     // sdiv x2, x0, x1
      sh_word(a, enc_msub(0, 2, 1, 0));  // msub x0, x2, x1, x0
      break;
    case SH_AOP_ADD:
      sh_word(a, enc_add_reg(0, 0, 1));
      break;  // add x0, x0, x1
    case SH_AOP_SUB:
      sh_word(a, enc_sub_reg(0, 0, 1));
      break;  // sub x0, x0, x1
    case SH_AOP_SHL:
      sh_word(a, enc_lslv(0, 0, 1));
      break;  // lsl x0, x0, x1
    case SH_AOP_SHR:
      sh_word(a, enc_asrv(0, 0, 1));
      break;  // asr x0, x0, x1
    case SH_AOP_LT:
      compare(COND_LT);
      break;
    case SH_AOP_LE:
      compare(COND_LE);
      break;
    case SH_AOP_GT:
      compare(COND_GT);
      break;
    case SH_AOP_GE:
      compare(COND_GE);
      break;
    case SH_AOP_EQ:
      compare(COND_EQ);
      break;
    case SH_AOP_NE:
      compare(COND_NE);
      break;
    case SH_AOP_BITAND:
      sh_word(a, enc_and_reg(0, 0, 1));
      break;  // and x0, x0, x1
    case SH_AOP_BITXOR:
      sh_word(a, enc_eor_reg(0, 0, 1));
      break;  // eor x0, x0, x1
    case SH_AOP_BITOR:
      sh_word(a, enc_orr_reg(0, 0, 1));
      break;  // orr x0, x0, x1
    case SH_AOP_NONE:
    case SH_AOP_AND:
    case SH_AOP_OR:
    case SH_AOP_NEG:
    case SH_AOP_PLUS:
    case SH_AOP_NOT:
    case SH_AOP_BITNOT:
      break;  // not binary value operators: handled by the callers
  }
}

bool nonzero_constant(const ShArith &node) {
  return node.kind == SH_ARITH_NUMBER && node.value != 0;
}

void get_var(ShGen *g, const std::string &name) {
  uint32_t var = sh_var(g, name);
  if (g->caching) {
    sh_word(
        &g->a,
        enc_ldr_off(0, 29, static_cast<uint32_t>(g->cache.at(var).slot)));  // ldr x0, [x29, #var]
    return;
  }
  sh_mov_imm_w(&g->a, 0, static_cast<int32_t>(var));
  sh_mov_imm(&g->a, 1, g->fn->arith_where);
  sh_call(g, "rt_arith_get");
}

// x0 = x0 != 0 (the truth value of a logical operator's operand).
void truth(ShGen *g) {
  sh_word(&g->a, enc_cmp_imm(0, 0));         // cmp x0, #0
  sh_word(&g->a, enc_cset_reg(0, COND_NE));  // cset x0, ne
}

}  // namespace

void sh_cached_store(ShGen *g, uint32_t var) {
  const ShCachedVar &c = g->cache.at(var);
  sh_word(&g->a, enc_str_off(0, 29, static_cast<uint32_t>(c.slot)));  // str x0, [x29, #var]
  sh_word(&g->a, enc_movz_w(1, 1));                                   // mov w1, #1
  sh_word(&g->a,
          enc_str_w_off(1, 29, static_cast<uint32_t>(c.dirty_slot)));  // str w1, [x29, #dirty]
}

void sh_cbz_x(ShGen *g, int32_t reg, int32_t label) {
  sh_word(&g->a, enc_cmp_imm(reg, 0));  // cmp xreg, #0
  sh_b_cond(&g->a, COND_EQ, label);
}

bool sh_arith_assigns(const ShArith &node) {
  if (node.kind == SH_ARITH_ASSIGN) return true;
  for (const ShArith *c : {node.cond.get(), node.lhs.get(), node.rhs.get()})
    if (c && sh_arith_assigns(*c)) return true;
  return false;
}

void sh_gen_arith(ShGen *g, const ShArith &node, int32_t depth) {
  ShAsm *a = &g->a;
  switch (node.kind) {
    case SH_ARITH_NUMBER:
      sh_mov_imm(a, 0, static_cast<uint64_t>(node.value));
      return;
    case SH_ARITH_VAR:
      get_var(g, node.name);
      return;
    case SH_ARITH_UNARY:
      sh_gen_arith(g, *node.lhs, depth);
      switch (node.op) {
        case SH_AOP_NEG:
          sh_word(a, enc_neg(0, 0));
          break;  // neg x0, x0
        case SH_AOP_NOT:
          sh_word(a, enc_cmp_imm(0, 0));         // cmp x0, #0
          sh_word(a, enc_cset_reg(0, COND_EQ));  // cset x0, eq
          break;
        case SH_AOP_BITNOT:
          sh_word(a, enc_mvn(0, 0));
          break;  // mvn x0, x0
        case SH_AOP_PLUS:
        case SH_AOP_NONE:
        case SH_AOP_MUL:
        case SH_AOP_DIV:
        case SH_AOP_MOD:
        case SH_AOP_ADD:
        case SH_AOP_SUB:
        case SH_AOP_SHL:
        case SH_AOP_SHR:
        case SH_AOP_LT:
        case SH_AOP_LE:
        case SH_AOP_GT:
        case SH_AOP_GE:
        case SH_AOP_EQ:
        case SH_AOP_NE:
        case SH_AOP_BITAND:
        case SH_AOP_BITXOR:
        case SH_AOP_BITOR:
        case SH_AOP_AND:
        case SH_AOP_OR:
          break;  // unary plus: the value itself
      }
      return;
    case SH_ARITH_BINARY: {
      if (node.op == SH_AOP_AND || node.op == SH_AOP_OR) {
        // Short circuit: the right side runs only when it decides.
        int32_t decided = sh_label_new(a), end = sh_label_new(a);
        sh_gen_arith(g, *node.lhs, depth);
        sh_word(a, enc_cmp_imm(0, 0));  // cmp x0, #0
        sh_b_cond(a, node.op == SH_AOP_AND ? COND_EQ : COND_NE, decided);
        sh_gen_arith(g, *node.rhs, depth);
        truth(g);
        sh_b(a, end);
        sh_label_define(a, decided);
        sh_mov_imm(a, 0, node.op == SH_AOP_AND ? 0 : 1);
        sh_label_define(a, end);
        return;
      }
      sh_gen_arith(g, *node.lhs, depth);
      save(g, depth);
      sh_gen_arith(g, *node.rhs, depth + 1);
      sh_word(a, enc_mov_reg(1, 0));  // mov x1, x0
      restore(g, depth, 0);
      emit_op(g, node.op, nonzero_constant(*node.rhs));
      return;
    }
    case SH_ARITH_ASSIGN:
      if (node.op == SH_AOP_NONE) {
        sh_gen_arith(g, *node.rhs, depth);
      } else {
        // dash reads the variable after the right side, which may assign it
        // (n += n ^= 3).
        sh_gen_arith(g, *node.rhs, depth);
        save(g, depth);
        get_var(g, node.name);
        restore(g, depth, 1);
        emit_op(g, node.op, nonzero_constant(*node.rhs));
      }
      if (g->caching) {
        sh_cached_store(g, sh_var(g, node.name));
        return;
      }
      save(g, depth);
      sh_word(a, enc_mov_reg(1, 0));  // mov x1, x0
      sh_mov_imm_w(a, 0, static_cast<int32_t>(sh_var(g, node.name)));
      sh_call(g, "rt_arith_set");
      restore(g, depth, 0);
      return;
    case SH_ARITH_TERNARY: {
      int32_t other = sh_label_new(a), end = sh_label_new(a);
      sh_gen_arith(g, *node.cond, depth);
      sh_word(a, enc_cmp_imm(0, 0));  // cmp x0, #0
      sh_b_cond(a, COND_EQ, other);
      sh_gen_arith(g, *node.lhs, depth);
      sh_b(a, end);
      sh_label_define(a, other);
      sh_gen_arith(g, *node.rhs, depth);
      sh_label_define(a, end);
      return;
    }
  }
}

void sh_gen_arith_function(ShGen *g, const ShPending &p) {
  ShFunc f;
  sh_func_begin(g, &f);
  f.arith_where = p.where;
  sh_gen_arith(g, *p.arith, 0);
  sh_func_end(g, &f);
}
