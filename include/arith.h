// The script language's integer arithmetic, computed on the host: the one
// evaluator that the optimizer (folding) and the code generator's kind
// analysis (deciding tests that never change) share.
#pragma once

#include <cstdint>

#include "ast.h"

// The two readings of an expression differ where folding deliberately
// departs from the generated code.
enum ArithMode : int32_t {
  // What the generated code computes: a remainder by zero is the dividend
  // (msub after an sdiv that gave 0), a missing expression is 0 and an
  // unknown operator leaves the left operand.
  ARITH_AS_RUN = 0,
  // What the optimizer folds: a remainder by zero is 0; a missing expression
  // or an unknown operator is not constant.
  ARITH_AS_FOLDED = 1,
};

// l op r on wrapping 64-bit values (computed unsigned). Division by zero is
// 0; INT64_MIN / -1 is INT64_MIN and INT64_MIN % -1 is 0, as sdiv/msub give.
// False when op is no operator.
bool arith_binop(ArithOp op, int64_t l, int64_t r, ArithMode mode, int64_t *out);

// The value of an expression that names no variable; false when it names
// one (or, folded, holds something that is not constant).
bool arith_const_expr(const ExprNode *e, ArithMode mode, int64_t *out);

// Whether l op r holds, as the generated comparison decides it (an
// unknown operator compares as -eq).
bool arith_num_test(NumTestOp op, int64_t l, int64_t r);
