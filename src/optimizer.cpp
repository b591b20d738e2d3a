// Constant propagation and folding over the syntax tree.
//
// One walk over the statements in script order. A table records which
// variables certainly hold which integer at the current point; assignments
// set and clear rows, control flow that may or may not run forgets them.
// Whatever a rewrite removes is released here, exactly once.
#include "optimizer.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "arith.h"
#include "optimizer_internal.h"
#include "util.h"

ConstEntry g_consts[CONST_MAX];
int32_t g_const_count = 0;

// ---------------------------------------------------------------------------
// Constant table

namespace {

ConstEntry *const_find(const char *name) {
  for (int32_t i = 0; i < g_const_count; ++i) {
    if (std::strcmp(g_consts[i].name, name) == 0) return &g_consts[i];
  }
  return nullptr;
}

}  // namespace

void const_reset() {
  for (int32_t i = 0; i < g_const_count; ++i) {
    util_free(g_consts[i].name);
    g_consts[i] = ConstEntry{};
  }
  g_const_count = 0;
}

int const_get(const char *name, int64_t *value) {
  if (!name) return 0;
  for (int32_t i = 0; i < g_const_count; ++i) {
    if (g_consts[i].valid && std::strcmp(g_consts[i].name, name) == 0) {
      *value = g_consts[i].value;
      return 1;
    }
  }
  return 0;
}

void const_set(const char *name, int64_t value) {
  if (!name) return;
  if (ConstEntry *row = const_find(name)) {
    row->value = value;
    row->valid = 1;
    return;
  }
  // A full table simply stops learning; the name stays unknown.
  if (g_const_count >= CONST_MAX) return;
  ConstEntry &row = g_consts[g_const_count++];
  row.name = util_strdup(name);
  row.value = value;
  row.valid = 1;
}

void const_invalidate(const char *name) {
  if (!name) return;
  if (ConstEntry *row = const_find(name)) row->valid = 0;
}

void const_invalidate_all() {
  for (int32_t i = 0; i < g_const_count; ++i) g_consts[i].valid = 0;
}

// ---------------------------------------------------------------------------
// Expressions

namespace {

// A binary node whose operands are already integer literals, folded into
// one literal; any other node comes back unchanged. Callers have rewritten
// the operands first, so an operand that is not a literal is not constant.
ExprNode *binop_collapse(ExprNode *e) {
  if (!e->left || !e->right || e->left->kind != EXPR_INT || e->right->kind != EXPR_INT) return e;
  int64_t v = 0;
  // A remainder by zero folds to 0; at run time it is the dividend.
  if (!arith_binop(e->op, e->left->int_value, e->right->int_value, ARITH_AS_FOLDED, &v)) return e;
  expr_free(e);
  return expr_new_int(v);
}

}  // namespace

int expr_const_eval(const ExprNode *e, int64_t *value) {
  // Variables are substituted by expr_propagate, not here.
  return arith_const_expr(e, ARITH_AS_FOLDED, value) ? 1 : 0;
}

ExprNode *expr_propagate(ExprNode *e) {
  if (!e) return nullptr;
  if (e->kind == EXPR_VAR) {
    int64_t v = 0;
    if (!const_get(e->var_name, &v)) return e;
    expr_free(e);
    return expr_new_int(v);
  }
  if (e->kind != EXPR_BINOP) return e;
  e->left = expr_propagate(e->left);
  e->right = expr_propagate(e->right);
  return binop_collapse(e);
}

ExprNode *expr_fold(ExprNode *e) {
  if (!e || e->kind != EXPR_BINOP) return e;
  e->left = expr_fold(e->left);  // returns anything but a binary node as it is
  e->right = expr_fold(e->right);
  return binop_collapse(e);
}

// ---------------------------------------------------------------------------
// Statements

namespace {

void optimize_stmt_at(StmtNode *s, int32_t level, StmtNode **&tail);

// Optimizes the statements of a list one by one, each detached, and links
// the chains that take their places at *tail, leaving tail at the last link.
// The table is used as it stands.
void optimize_list_at(StmtNode *list, int32_t level, StmtNode **&tail) {
  while (list) {
    StmtNode *next = list->next;
    list->next = nullptr;
    optimize_stmt_at(list, level, tail);
    list = next;
  }
}

StmtNode *optimize_list(StmtNode *list, int32_t level) {
  StmtNode *head = nullptr;
  StmtNode **tail = &head;
  optimize_list_at(list, level, tail);
  return head;
}

void link_at(StmtNode *s, StmtNode **&tail) {
  *tail = s;
  tail = &s->next;
}

void optimize_assign(StmtNode *s) {
  if (!s->value_expr) {
    const_invalidate(s->var_name);
    return;
  }
  if (s->value_expr->kind == EXPR_BINOP) s->value_expr = expr_fold(s->value_expr);
  s->value_expr = expr_propagate(s->value_expr);
  int64_t v = 0;
  if (expr_const_eval(s->value_expr, &v))
    const_set(s->var_name, v);
  else
    const_invalidate(s->var_name);
}

void optimize_echo(StmtNode *s) {
  for (int32_t i = 0; i < s->word_count; ++i) {
    WordNode *w = s->words[i];
    int64_t v = 0;
    if (!w || w->kind != WORD_VAR || !const_get(w->text, &v)) continue;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    ast_release(w->text);
    w->text = ast_strdup(buf);
    w->kind = WORD_LITERAL;
  }
}

void propagate_num_test(TestNode *t) {
  if (!t || t->kind != TEST_NUM) return;
  t->left_expr = expr_propagate(t->left_expr);
  t->right_expr = expr_propagate(t->right_expr);
}

// 1 and *holds when the test compares two constants with a known operator.
int test_decide(const TestNode *t, bool *holds) {
  if (!t || t->kind != TEST_NUM) return 0;
  int64_t l = 0;
  int64_t r = 0;
  if (!expr_const_eval(t->left_expr, &l) || !expr_const_eval(t->right_expr, &r)) return 0;
  switch (test_num_op(t)) {
    case NUM_OP_EQ:
    case NUM_OP_NE:
    case NUM_OP_LT:
    case NUM_OP_LE:
    case NUM_OP_GT:
    case NUM_OP_GE:
      *holds = arith_num_test(test_num_op(t), l, r);
      return 1;
    case NUM_OP_OTHER:
      return 0;  // compares as -eq when run, but is left to run
  }
  return 0;
}

void optimize_if(StmtNode *s, int32_t level, StmtNode **&tail) {
  propagate_num_test(s->cond);
  bool holds = false;
  if (test_decide(s->cond, &holds)) {
    // Only the kept branch runs: its statements take the if's place, and
    // what they assign stays known after it. The other branch is dropped
    // unvisited, so its assignments never reach the table.
    StmtNode *kept = holds ? s->then_body : s->else_body;
    ast_free(holds ? s->else_body : s->then_body);
    test_free(s->cond);
    s->cond = nullptr;
    s->then_body = nullptr;
    s->else_body = nullptr;
    ast_free(s);
    optimize_list_at(kept, level, tail);  // linked in place, not walked again
    return;
  }

  // Either branch may run: both start from the table as it is now. Rows
  // below the snapshot's count keep their names while the then-branch runs
  // (rows never move or lose their names within a run), so the snapshot
  // borrows the names; rows the then-branch appends are dropped. It lives on
  // the heap because ifs may nest a thousand deep.
  const int32_t count = g_const_count;
  std::unique_ptr<ConstEntry, decltype(&util_free)> saved(
      static_cast<ConstEntry *>(util_malloc(sizeof(ConstEntry) * (static_cast<size_t>(count) + 1))),
      &util_free);
  for (int32_t i = 0; i < count; ++i) saved.get()[i] = g_consts[i];
  s->then_body = optimize_list(s->then_body, level);
  for (int32_t i = count; i < g_const_count; ++i) {
    util_free(g_consts[i].name);
    g_consts[i] = ConstEntry{};
  }
  for (int32_t i = 0; i < count; ++i) g_consts[i] = saved.get()[i];
  g_const_count = count;
  s->else_body = optimize_list(s->else_body, level);
  const_invalidate_all();
  link_at(s, tail);
}

void optimize_while(StmtNode *s, int32_t level) {
  // The body may run any number of times: nothing known before the loop
  // holds inside it, and nothing assigned inside holds after it.
  const_invalidate_all();
  propagate_num_test(s->cond);
  s->body = optimize_list(s->body, level);
  const_invalidate_all();
}

bool for_unrollable(const StmtNode *s, int32_t level) {
  if (level < 2 || s->item_count < 1 || s->item_count > 8) return false;
  for (const StmtNode *b = s->body; b; b = b->next) {
    if (b->kind != STMT_ECHO) return false;
  }
  return true;
}

WordNode *word_copy(const WordNode *w, const StmtNode *loop, int32_t item) {
  if (!w) return nullptr;
  if (w->kind == WORD_VAR && w->text && loop->loop_var &&
      std::strcmp(w->text, loop->loop_var) == 0) {
    // Items are cut to 31 bytes, the width of the literal buffer.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s", loop->items[item] ? loop->items[item] : "");
    return word_new_literal(buf);
  }
  WordNode *copy = word_new_literal(w->text ? w->text : "");
  copy->kind = w->kind;  // a variable reference to another name stays one
  return copy;
}

// One copy of the echo-only body per item, with the loop variable's words
// turned into the item's text. The table is neither read nor changed.
void for_unroll(StmtNode *s, StmtNode **&tail) {
  for (int32_t i = 0; i < s->item_count; ++i) {
    for (const StmtNode *b = s->body; b; b = b->next) {
      StmtNode *echo = stmt_new(STMT_ECHO);
      if (b->word_count > 0) {
        echo->words = static_cast<WordNode **>(
            ast_alloc(static_cast<size_t>(b->word_count) * sizeof(WordNode *)));
        echo->word_count = b->word_count;
        for (int32_t w = 0; w < b->word_count; ++w) echo->words[w] = word_copy(b->words[w], s, i);
      }
      link_at(echo, tail);
    }
  }
  ast_free(s);
}

void optimize_for(StmtNode *s, int32_t level, StmtNode **&tail) {
  if (for_unrollable(s, level)) {
    for_unroll(s, tail);
    return;
  }
  const_invalidate_all();
  s->body = optimize_list(s->body, level);
  const_invalidate_all();
  link_at(s, tail);
}

// Optimizes one detached statement and links the chain that takes its
// place (possibly empty) at *tail.
void optimize_stmt_at(StmtNode *s, int32_t level, StmtNode **&tail) {
  switch (s->kind) {
    case STMT_ASSIGN:
      optimize_assign(s);
      break;
    case STMT_ECHO:
      optimize_echo(s);
      break;
    case STMT_IF:
      optimize_if(s, level, tail);
      return;
    case STMT_FOR:
      optimize_for(s, level, tail);
      return;
    case STMT_WHILE:
      optimize_while(s, level);
      break;
    case STMT_EXIT:
      if (s->exit_expr && s->exit_expr->kind == EXPR_BINOP) s->exit_expr = expr_fold(s->exit_expr);
      s->exit_expr = expr_propagate(s->exit_expr);
      break;
    case STMT_COMMAND:
      break;  // untouched, table unchanged (so are unknown kinds)
  }
  link_at(s, tail);
}

// ---------------------------------------------------------------------------
// The optimizer as the parser reads
//
// The walk above, done statement by statement as the parser hands them over
// (see AstListSink): each list's sink does at each call what the walk does
// at that point of the tree. Where the walk waits for a whole statement, so
// does the sink: a for loop that -O2 may unroll holds its body until its
// first statement other than an echo (then it is a loop) or its end.

// The table as it stands, to return to; the names are borrowed (see
// optimize_if).
struct TableSnapshot {
  std::unique_ptr<ConstEntry[]> rows;
  int32_t count = 0;

  void take() {
    count = g_const_count;
    rows = std::make_unique<ConstEntry[]>(static_cast<size_t>(count) + 1);
    for (int32_t i = 0; i < count; ++i) rows[i] = g_consts[i];
  }
  void restore() {
    for (int32_t i = count; i < g_const_count; ++i) {
      util_free(g_consts[i].name);
      g_consts[i] = ConstEntry{};
    }
    for (int32_t i = 0; i < count; ++i) g_consts[i] = rows[i];
    g_const_count = count;
    rows.reset();
  }
};

struct SinkShared {
  int32_t level;
  int64_t keep;
  int64_t kept = 0;  // statements certain to be in the optimized list
};

struct OptimizingSink final : AstListSink {
  SinkShared *shared;
  StmtNode **own_tail = nullptr;
  StmtNode ***tail;  // where this list's statements go: own_tail, or an enclosing list's
  bool never_runs;   // the branch of a decided if that is dropped
  OptimizingSink *loop_of = nullptr;  // the list whose open for this is the body of
  std::unique_ptr<OptimizingSink> child;

  // The open compound statement of this list.
  bool decided = false;  // an if decided at compile time
  bool holds = false;    // and its condition holds
  TableSnapshot saved;
  bool may_unroll = false;  // a for whose body has only echoes so far
  StmtNode *loop = nullptr;

  OptimizingSink(SinkShared *sh, StmtNode ***at, bool dropped)
      : shared(sh), tail(at), never_runs(dropped) {}

  bool optimizing() const { return shared->level > 0; }

  void link(StmtNode *s) {
    link_at(s, *tail);
    ++shared->kept;
  }

  // A statement other than an echo in the body of a for that may unroll:
  // it is a loop, linked where it stands, and its body goes on as one.
  void loop_is_kept() {
    if (!may_unroll) return;
    may_unroll = false;
    saved.rows.reset();
    link(loop);
  }
  void body_statement(StmtKind kind) {
    if (loop_of && kind != STMT_ECHO) loop_of->loop_is_kept();
  }

  OptimizingSink *list(StmtNode ***at, bool dropped) {
    child = std::make_unique<OptimizingSink>(shared, at, dropped);
    return child.get();
  }
  OptimizingSink *own_list(StmtNode **at) {
    OptimizingSink *l = list(nullptr, false);
    l->own_tail = at;
    l->tail = &l->own_tail;
    return l;
  }

  bool keep() override { return !never_runs && shared->kept < shared->keep; }

  void dropped(StmtKind kind) override { body_statement(kind); }

  void simple(StmtNode *s) override {
    body_statement(s->kind);
    if (!optimizing()) {
      link(s);
      return;
    }
    // A statement without a list becomes exactly one.
    optimize_stmt_at(s, shared->level, *tail);
    ++shared->kept;
  }

  AstListSink *open(StmtNode *s) override {
    body_statement(s->kind);
    switch (s->kind) {
      case STMT_IF:
        if (optimizing()) {
          propagate_num_test(s->cond);
          decided = test_decide(s->cond, &holds) != 0;
        }
        if (decided) return list(tail, !holds);  // the kept branch in this list
        if (optimizing()) saved.take();
        link(s);
        return own_list(&s->then_body);
      case STMT_WHILE:
        if (optimizing()) {
          const_invalidate_all();
          propagate_num_test(s->cond);
        }
        link(s);
        return own_list(&s->body);
      case STMT_FOR: {
        may_unroll = optimizing() && for_unrollable(s, shared->level);
        if (may_unroll) {
          // Unrolled, the loop leaves the table as it is; the body of
          // echoes reads nothing from it meanwhile.
          saved.take();
          loop = s;
        }
        if (optimizing()) const_invalidate_all();
        if (!may_unroll) link(s);
        OptimizingSink *body = own_list(&s->body);
        body->loop_of = this;
        return body;
      }
      case STMT_ASSIGN:
      case STMT_ECHO:
      case STMT_COMMAND:
      case STMT_EXIT:
        break;
    }
    link(s);  // not a compound statement: nothing goes inside
    return list(tail, true);
  }

  AstListSink *middle(StmtNode *s) override {
    if (decided) return list(tail, holds);
    if (optimizing()) saved.restore();
    return own_list(&s->else_body);
  }

  void close(StmtNode *s) override {
    child.reset();
    if (s->kind == STMT_IF && decided) {
      decided = false;
      ast_free(s);  // its branches are elsewhere or dropped
      return;
    }
    if (s->kind == STMT_FOR && may_unroll) {
      may_unroll = false;
      saved.restore();
      int64_t body = 0;
      for (const StmtNode *b = s->body; b; b = b->next) ++body;
      shared->kept += body * (s->item_count - 1);
      for_unroll(s, *tail);
      return;
    }
    if (optimizing()) const_invalidate_all();
  }
};

// The top-level list, with the count its lists share.
struct TopSink final : AstListSink {
  SinkShared shared;
  OptimizingSink list;
  TopSink(StmtNode **head, int32_t level, int64_t keep)
      : shared{level, keep}, list(&shared, nullptr, false) {
    list.own_tail = head;
    list.tail = &list.own_tail;
  }
  bool keep() override { return list.keep(); }
  void dropped(StmtKind kind) override { list.dropped(kind); }
  void simple(StmtNode *s) override { list.simple(s); }
  AstListSink *open(StmtNode *s) override { return list.open(s); }
  AstListSink *middle(StmtNode *s) override { return list.middle(s); }
  void close(StmtNode *s) override { list.close(s); }
};

}  // namespace

StmtNode *optimize_stmt(StmtNode *s, int32_t level) {
  if (!s) return nullptr;
  StmtNode *head = nullptr;
  StmtNode **tail = &head;
  optimize_stmt_at(s, level, tail);
  return head;
}

void optimizer_begin() { const_reset(); }

StmtNode *optimizer_step(StmtNode *stmt, int32_t level) { return optimize_stmt(stmt, level); }

void optimizer_end() { const_reset(); }

std::unique_ptr<AstListSink> optimizer_sink(StmtNode **list, int32_t level, int64_t keep) {
  return std::make_unique<TopSink>(list, level, keep);
}

StmtNode *optimizer_run(StmtNode *list, int32_t level) {
  const_reset();
  StmtNode *out = optimize_list(list, level);
  const_reset();
  return out;
}
