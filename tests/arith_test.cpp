// The shared integer evaluator: the two readings (as the generated code runs,
// as the optimizer folds) agree everywhere except a remainder by zero, a
// missing expression and an unknown operator.
#include "arith.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The two ends of the range drive the overflow rows: kMin / -1 has the true quotient 2^63, which
// does not fit, so kMin itself is expected.
constexpr int64_t kMin = INT64_MIN;
constexpr int64_t kMax = INT64_MAX;

TEST(Arith, OperatorsInBothModes) {
  struct Case {
    ArithOp op;
    int64_t l, r, run, folded;
  };
  // Results wrap to 64 bits: kMax * 2 is 2^64 - 2, read back as -2. The run and folded columns
  // differ only where ARITH_MOD meets a right operand of 0.
  const Case cases[] = {
      {ARITH_ADD, kMax, 1, kMin, kMin}, {ARITH_SUB, kMin, 1, kMax, kMax},
      {ARITH_MUL, kMax, 2, -2, -2},     {ARITH_DIV, 7, -2, -3, -3},
      {ARITH_DIV, 7, 0, 0, 0},          {ARITH_DIV, kMin, -1, kMin, kMin},
      {ARITH_MOD, -7, 2, -1, -1},       {ARITH_MOD, 7, -3, 1, 1},
      {ARITH_MOD, kMin, -1, 0, 0},      {ARITH_MOD, 7, 0, 7, 0},
      {ARITH_MOD, kMin, 0, kMin, 0},
  };
  for (const Case &c : cases) {
    // Starting at 1 exposes a call that reports success without storing a result in the rows that
    // expect 0.
    int64_t run = 1, folded = 1;
    ASSERT_TRUE(arith_binop(c.op, c.l, c.r, ARITH_AS_RUN, &run));
    ASSERT_TRUE(arith_binop(c.op, c.l, c.r, ARITH_AS_FOLDED, &folded));
    EXPECT_EQ(run, c.run) << c.l << " " << static_cast<char>(c.op) << " " << c.r;
    EXPECT_EQ(folded, c.folded) << c.l << " " << static_cast<char>(c.op) << " " << c.r;
  }
  int64_t v = 5;
  // A refused operator must leave the output alone; 5 is neither operand, so a stray write of one
  // would show.
  EXPECT_FALSE(arith_binop(static_cast<ArithOp>('^'), 1, 2, ARITH_AS_RUN, &v));
  EXPECT_EQ(v, 5);
}

TEST(Arith, ExpressionsAndTheirGaps) {
  // Builds 6 * (9 % 0). As run, the remainder is 9 and the product 54; as folded, it is 0 and so
  // is the product.
  ExprNode *e = expr_new_binop(ARITH_MUL, expr_new_int(6),
                               expr_new_binop(ARITH_MOD, expr_new_int(9), expr_new_int(0)));
  int64_t v = 0;
  ASSERT_TRUE(arith_const_expr(e, ARITH_AS_RUN, &v));
  EXPECT_EQ(v, 54);
  ASSERT_TRUE(arith_const_expr(e, ARITH_AS_FOLDED, &v));
  EXPECT_EQ(v, 0);
  expr_free(e);

  // A variable is never constant; an unknown operator runs as its left operand.
  e = expr_new_binop(ARITH_ADD, expr_new_int(1), expr_new_var("x"));
  EXPECT_FALSE(arith_const_expr(e, ARITH_AS_RUN, &v));
  expr_free(e);
  e = expr_new_binop(static_cast<ArithOp>('^'), expr_new_int(4), expr_new_int(2));
  ASSERT_TRUE(arith_const_expr(e, ARITH_AS_RUN, &v));
  EXPECT_EQ(v, 4);
  EXPECT_FALSE(arith_const_expr(e, ARITH_AS_FOLDED, &v));
  expr_free(e);
  ASSERT_TRUE(arith_const_expr(nullptr, ARITH_AS_RUN, &v));
  EXPECT_EQ(v, 0);
  EXPECT_FALSE(arith_const_expr(nullptr, ARITH_AS_FOLDED, &v));
}

// clang-format off
TEST(Arith, NumericTests) {
  struct Case {
    NumTestOp op;
    int64_t l, r;
    bool holds;
  };
  // kMin against kMax catches a comparison done by subtraction, since the difference wraps to 1.
  // The NUM_OP_OTHER rows expect it to act as equality.
  const Case cases[] = {{NUM_OP_EQ, 3, 3, true},    {NUM_OP_NE, 3, 3, false},
                        {NUM_OP_LT, kMin, kMax, true}, {NUM_OP_LE, 4, 4, true},
                        {NUM_OP_GT, -1, 0, false},  {NUM_OP_GE, 0, -1, true},
                        {NUM_OP_OTHER, 2, 2, true}, {NUM_OP_OTHER, 2, 3, false}};
  for (const Case &c : cases) {
    EXPECT_EQ(arith_num_test(c.op, c.l, c.r), c.holds) << c.l << " " << c.op << " " << c.r;
  }
}
// clang-format on

}  // namespace
