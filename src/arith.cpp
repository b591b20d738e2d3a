// Integer arithmetic of the script language on the host.
#include "arith.h"

bool arith_binop(ArithOp op, int64_t l, int64_t r, ArithMode mode, int64_t *out) {
  const uint64_t ul = static_cast<uint64_t>(l);
  const uint64_t ur = static_cast<uint64_t>(r);
  // sdiv: x / 0 = 0, and x / -1 is the negation (INT64_MIN wraps to itself).
  const uint64_t quotient = r == 0 ? 0 : r == -1 ? 0 - ul : static_cast<uint64_t>(l / r);
  switch (op) {
    case ARITH_ADD:
      *out = static_cast<int64_t>(ul + ur);
      return true;
    case ARITH_SUB:
      *out = static_cast<int64_t>(ul - ur);
      return true;
    case ARITH_MUL:
      *out = static_cast<int64_t>(ul * ur);
      return true;
    case ARITH_DIV:
      *out = static_cast<int64_t>(quotient);
      return true;
    case ARITH_MOD:
      if (r == 0 && mode == ARITH_AS_FOLDED) {
        *out = 0;
      } else {
        *out = static_cast<int64_t>(ul - quotient * ur);  // msub
      }
      return true;
  }
  return false;
}

bool arith_const_expr(const ExprNode *e, ArithMode mode, int64_t *out) {
  if (!e) {
    if (mode == ARITH_AS_FOLDED) return false;
    *out = 0;  // generates mov x0, xzr
    return true;
  }
  switch (e->kind) {
    case EXPR_INT:
      *out = e->int_value;
      return true;
    case EXPR_VAR:
      return false;
    case EXPR_BINOP:
      break;
  }
  // A node of no known kind is generated as an operation; it is never folded.
  if (e->kind != EXPR_BINOP && mode == ARITH_AS_FOLDED) return false;
  int64_t l = 0, r = 0;
  if (!arith_const_expr(e->left, mode, &l) || !arith_const_expr(e->right, mode, &r)) return false;
  if (arith_binop(e->op, l, r, mode, out)) return true;
  if (mode == ARITH_AS_FOLDED) return false;
  *out = l;  // x0 keeps the left operand
  return true;
}

bool arith_num_test(NumTestOp op, int64_t l, int64_t r) {
  switch (op) {
    case NUM_OP_NE:
      return l != r;
    case NUM_OP_LT:
      return l < r;
    case NUM_OP_LE:
      return l <= r;
    case NUM_OP_GT:
      return l > r;
    case NUM_OP_GE:
      return l >= r;
    case NUM_OP_EQ:
    case NUM_OP_OTHER:
      return l == r;
  }
  return l == r;  // not an operator code: compared as -eq too
}
