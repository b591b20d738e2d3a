// The optimizer's constant table and rewriters, shared by optimizer.cpp and
// its unit tests only; other modules see optimizer_run alone.
#pragma once

#include <cstdint>

#include "ast.h"

constexpr int32_t CONST_MAX = 256;

struct ConstEntry {
  char *name;     // owned copy
  int64_t value;  // meaningful while valid is 1
  int32_t valid;  // 0: the variable's value is unknown here
};

// Rows in use are the first g_const_count; a name occurs in at most one.
extern ConstEntry g_consts[CONST_MAX];
extern int32_t g_const_count;

// Releases the names of all rows in use; count 0.
void const_reset();
int const_get(const char *name, int64_t *value);
void const_set(const char *name, int64_t value);
void const_invalidate(const char *name);
void const_invalidate_all();

// 1 and *value when e is constant; the table is not consulted.
int expr_const_eval(const ExprNode *e, int64_t *value);
// Each returns the expression to store in place of its argument.
ExprNode *expr_propagate(ExprNode *e);
ExprNode *expr_fold(ExprNode *e);

// The chain that takes the place of one detached statement (possibly null).
StmtNode *optimize_stmt(StmtNode *s, int32_t level);
