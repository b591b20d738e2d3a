// What a variable's slot holds at each point of the program: an integer, the
// address of a string, or either. kinds_plan walks the program before
// generation, records the kind at every use and assignment, and finds the
// variables whose kind some use cannot know, which then carry a run-time
// tag; generation (gen.cpp) only looks the kinds up.
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "arith.h"
#include "codegen_arm64/codegen_internal.h"
#include "elf.h"

namespace {

// Bare variable values are copies: the value and its kind.
bool is_copy(const StmtNode *assign) {
  return assign->value_expr && assign->value_expr->kind == EXPR_VAR;
}

// What a loop body assigns anywhere inside it: kinds stored directly, and
// copies whose source may be anything its own kind at the head is.
struct BodyEffects {
  std::unordered_map<std::string, uint8_t> direct;
  std::vector<std::pair<std::string, std::string>> copies;  // (target, source)
};

// Only what can run counts: a list is walked up to a statement that never
// falls through (exit, a command, a loop that never ends), a branch that a
// constant test rules out and the body of a for without items are skipped.
// Returns whether the end of the list can be reached.
bool collect(const StmtNode *list, BodyEffects *fx) {
  for (const StmtNode *s = list; s; s = s->next) {
    switch (s->kind) {
      case STMT_ASSIGN:
        if (is_copy(s)) {
          fx->copies.emplace_back(or_empty(s->var_name), or_empty(s->value_expr->var_name));
        } else {
          fx->direct[or_empty(s->var_name)] |= s->value_expr ? KIND_INT : KIND_STR;
        }
        break;
      case STMT_IF: {
        int32_t value = kinds_test_value(s->cond);
        bool then_through = value != 0 && collect(s->then_body, fx);
        bool else_through = value != 1 && collect(s->else_body, fx);
        if (!then_through && !else_through) return false;
        break;
      }
      case STMT_FOR:
        if (s->item_count > 0) {
          fx->direct[or_empty(s->loop_var)] |= KIND_INT;
          if (!collect(s->body, fx)) return false;  // the body runs at least once
        }
        break;
      case STMT_WHILE: {
        int32_t value = kinds_test_value(s->cond);
        if (value != 0) collect(s->body, fx);
        if (value == 1) return false;  // never left
        break;
      }
      case STMT_COMMAND:
      case STMT_EXIT:
        return false;
      case STMT_ECHO:
        break;
    }
  }
  return true;
}

// Propagates kinds along copies: a target may hold whatever its source may.
// Each kind bit travels the copy graph once (a breadth-first walk), so long
// chains of copies cost no more than short ones.
void close_over_copies(KindState *s, const BodyEffects &fx) {
  if (fx.copies.empty()) return;
  std::unordered_map<std::string, std::vector<const std::string *>> targets;
  for (const auto &[target, source] : fx.copies) targets[source].push_back(&target);
  for (uint8_t bit : {KIND_INT, KIND_STR}) {
    std::vector<const std::string *> work;
    for (const auto &entry : targets) {
      if (kinds_get(*s, entry.first.c_str()) & bit) work.push_back(&entry.first);
    }
    while (!work.empty()) {
      const std::string *source = work.back();
      work.pop_back();
      auto it = targets.find(*source);
      if (it == targets.end()) continue;
      for (const std::string *target : it->second) {
        uint8_t kind = kinds_get(*s, target->c_str());
        if (kind & bit) continue;
        kinds_set(s, target->c_str(), kind | bit);
        work.push_back(target);
      }
    }
  }
}

// ---- The planning walk -------------------------------------------------------

// Each loop's states as the walk settled them: the head (of a for: before
// its variable is stored) and the state after the loop.
struct LoopKinds {
  KindState head;
  KindState after;
};

// How loops are walked. ITERATE: until each head holds its body's end (the
// least such state). QUICK: once, from a head that includes every kind the
// body can assign. STRAIGHT, for a tree too large to fit: once, from the
// entry state as head, and only as far as a pass can generate.
enum PlanMode : uint8_t { PLAN_ITERATE, PLAN_QUICK, PLAN_STRAIGHT };

// See CODEGEN_STATEMENT_HORIZON: no pass begins more statements.
constexpr int64_t kMaxBegun = CODEGEN_STATEMENT_HORIZON;

struct Planner {
  KindState state;
  std::set<std::string> need_tag;
  // Copies made while the source's kind was not known: the target's tag,
  // if it has one, is copied from the source's, which must exist then.
  std::vector<std::pair<std::string, std::string>> unknown_copies;
  bool scratch = false;
  std::vector<std::string> order;  // names in the order they first needed a tag
  // The kind at each node, from the node's latest walk: the walk from the
  // head state that generation also starts from (a loop that is not walked
  // again keeps its head, and its body keeps the kinds of that walk).
  std::unordered_map<const void *, uint8_t> kinds;

  void record(const void *node, uint8_t kind) {
    if (kind == KIND_INT) {
      if (!kinds.empty()) kinds.erase(node);  // the default: keeps the map small
    } else {
      kinds[node] = kind;
    }
  }

  void mark(const std::string &name) {
    if (need_tag.insert(name).second) order.push_back(name);
  }
  // An echo word, a string-test operand (as_text) or an arithmetic operand.
  void use(const void *node, const char *name, bool as_text) {
    if (!state.reachable) {
      record(node, 0);  // never runs: plain loads, no conversion
      return;
    }
    uint8_t k = kinds_get(state, or_empty(name));
    record(node, k);
    if (mode == PLAN_STRAIGHT) return;  // no tags: the compile is refused
    if (k == KIND_ANY) mark(or_empty(name));
    if (as_text && (k & KIND_INT)) scratch = true;
  }
  void expr(const ExprNode *e) {
    if (!e) return;
    switch (e->kind) {
      case EXPR_INT:
        return;
      case EXPR_VAR:
        use(e, e->var_name, false);
        return;
      case EXPR_BINOP:
        expr(e->left);
        expr(e->right);
        return;
    }
  }
  void word(const WordNode *w, bool as_text) {
    if (!w) return;
    switch (w->kind) {
      case WORD_LITERAL:
        return;
      case WORD_VAR:
        use(w, w->text, as_text);
        return;
    }
  }
  void test(const TestNode *t) {
    if (!t) return;
    switch (t->kind) {
      case TEST_FILE:
        return;
      case TEST_NUM:
        expr(t->left_expr);
        expr(t->right_expr);
        return;
      case TEST_STR:
        word(t->left_word, true);
        word(t->right_word, true);
        return;
    }
  }
  void list(const StmtNode *l) {
    for (const StmtNode *s = l; s; s = s->next) stmt(s);
  }

  // Work done so far: statements walked and the states compared at loop
  // heads. Past the budget the iterating walk gives up (it unwinds at once)
  // and kinds_plan walks again in quick mode, where each loop takes the
  // head that already includes every kind its body can assign and is walked
  // once: a script of deeply nested loops with many variables still
  // compiles in a moment.
  int64_t walked = 0;
  static constexpr int64_t kBudget = 100000;
  PlanMode mode = PLAN_ITERATE;
  bool exhausted = false;
  std::unordered_map<const StmtNode *, LoopKinds> loops;

  // One walk of a loop from head: the state at the end of its body.
  KindState walk_loop(const StmtNode *s, const KindState &head) {
    state = head;
    if (s->kind == STMT_WHILE) {
      test(s->cond);
    } else {
      kinds_set(&state, or_empty(s->loop_var), KIND_INT);
      record(s, state.reachable ? KIND_INT : 0);
    }
    list(s->body);
    return std::move(state);
  }

  // A loop's head is the least state that holds its entry and the end of
  // its body walked from it, iterated until it stays (every step adds a
  // kind, so it ends). A loop met again with an entry that its head already
  // holds is not walked again.
  void loop(const StmtNode *s) {
    bool is_for = s->kind == STMT_FOR;
    int32_t value = is_for ? -1 : kinds_test_value(s->cond);
    if ((is_for && s->item_count <= 0) || value == 0) {
      // The body never runs: generated as code that never runs.
      KindState entry = state;
      if (!is_for) test(s->cond);
      state.reachable = false;
      list(s->body);
      loops[s] = LoopKinds{entry, entry};
      state = std::move(entry);
      return;
    }
    KindState head = state;
    KindState end;
    if (mode == PLAN_STRAIGHT) {
      end = walk_loop(s, head);
    } else if (mode == PLAN_QUICK) {
      head = kinds_loop_head(head, s->body);
      end = walk_loop(s, head);
    } else {
      auto it = loops.find(s);
      if (it != loops.end() && kinds_leq(state, it->second.head)) {
        state = it->second.after;
        return;
      }
      if (it != loops.end()) kinds_join(&head, it->second.head);
      for (;;) {
        walked += 1 + static_cast<int64_t>(head.kinds.size());
        if (walked > kBudget) exhausted = true;
        if (exhausted) return;  // kinds_plan starts again in quick mode
        end = walk_loop(s, head);
        KindState next = head;
        kinds_join(&next, end);
        if (kinds_leq(next, head)) break;
        head = std::move(next);
      }
    }
    LoopKinds facts{head, is_for ? std::move(end) : head};
    if (value == 1) facts.after.reachable = false;  // a while that is never left
    state = facts.after;
    loops[s] = std::move(facts);
  }

  void stmt(const StmtNode *s) {
    if (exhausted) return;
    if (mode == PLAN_STRAIGHT && walked >= kMaxBegun) {
      exhausted = true;  // no pass gets this far
      return;
    }
    ++walked;
    switch (s->kind) {
      case STMT_ASSIGN: {
        if (is_copy(s)) {
          const char *source = or_empty(s->value_expr->var_name);
          if (state.reachable && kinds_get(state, source) == KIND_ANY) {
            unknown_copies.emplace_back(or_empty(s->var_name), source);
          }
        } else {
          expr(s->value_expr);
        }
        uint8_t kind = kinds_of_assign(state, s);
        record(s, state.reachable ? kind : 0);
        kinds_set(&state, or_empty(s->var_name), kind);
        break;
      }
      case STMT_ECHO:
        for (int32_t i = 0; i < s->word_count; ++i) word(s->words ? s->words[i] : nullptr, false);
        break;
      case STMT_IF: {
        test(s->cond);
        int32_t value = kinds_test_value(s->cond);
        KindState entry = state;
        if (value == 0) state.reachable = false;
        list(s->then_body);
        KindState then_state = std::move(state);
        state = std::move(entry);
        if (value == 1) state.reachable = false;
        list(s->else_body);
        kinds_join(&state, then_state);
        break;
      }
      case STMT_WHILE:
      case STMT_FOR:
        loop(s);
        break;
      case STMT_COMMAND:
        state.reachable = false;
        break;
      case STMT_EXIT:
        expr(s->exit_expr);
        state.reachable = false;
        break;
    }
  }
};

}  // namespace

uint8_t kinds_get(const KindState &s, const char *name) {
  auto it = s.kinds.find(name);
  return it == s.kinds.end() ? KIND_INT : it->second;
}

int32_t kinds_test_value(const TestNode *test) {
  if (!test) return 1;  // no bracket test: always true
  switch (test->kind) {
    case TEST_NUM: {
      int64_t a = 0, b = 0;
      if (!arith_const_expr(test->left_expr, ARITH_AS_RUN, &a) ||
          !arith_const_expr(test->right_expr, ARITH_AS_RUN, &b)) {
        return -1;
      }
      return arith_num_test(test_num_op(test), a, b) ? 1 : 0;
    }
    case TEST_STR: {
      const WordNode *l = test->left_word, *r = test->right_word;
      if ((l && l->kind == WORD_VAR) || (r && r->kind == WORD_VAR)) return -1;
      bool same = std::strcmp(l ? or_empty(l->text) : "", r ? or_empty(r->text) : "") == 0;
      return test_str_op(test) == STR_OP_EQ ? same : !same;
    }
    case TEST_FILE:
      return -1;  // decided by the file system when the program runs
  }
  return -1;
}

void kinds_set(KindState *s, const char *name, uint8_t kind) {
  if (kind == KIND_INT) {
    if (!s->kinds.empty()) s->kinds.erase(name);  // the default: keeps the maps small
  } else {
    s->kinds[name] = kind;
  }
}

bool kinds_leq(const KindState &a, const KindState &b) {
  if (!a.reachable) return true;
  if (!b.reachable) return false;
  for (const auto &[name, kind] : a.kinds) {
    if (kind & ~kinds_get(b, name.c_str())) return false;
  }
  for (const auto &[name, kind] : b.kinds) {
    if (kinds_get(a, name.c_str()) & ~kind) return false;
  }
  return true;
}

void kinds_join(KindState *a, const KindState &b) {
  if (!b.reachable) return;
  if (!a->reachable) {
    *a = b;
    return;
  }
  // A name missing on one side is an integer there.
  for (auto &[name, kind] : a->kinds) kind |= kinds_get(b, name.c_str());
  for (const auto &[name, kind] : b.kinds) {
    if (!a->kinds.count(name)) a->kinds[name] = kind | KIND_INT;
  }
}

uint8_t kinds_of_assign(const KindState &s, const StmtNode *assign) {
  if (!assign->value_expr) return KIND_STR;
  if (is_copy(assign)) return kinds_get(s, or_empty(assign->value_expr->var_name));
  return KIND_INT;
}

KindState kinds_loop_head(const KindState &entry, const StmtNode *body) {
  BodyEffects fx;
  collect(body, &fx);
  KindState head = entry;
  for (const auto &[name, kind] : fx.direct) {
    kinds_set(&head, name.c_str(), kinds_get(head, name.c_str()) | kind);
  }
  close_over_copies(&head, fx);
  return head;
}

namespace {

// Every statement generates at least two words (an assignment's mov and str;
// everything else more), so a tree with more statements than this cannot
// fit: its pass is refused by the first limit it meets, whatever the plan
// says. Counting stops at the limit.
constexpr int64_t kMaxStatements = (ELF_MAX_CODE - EMPTY_PROGRAM_SIZE) / 8;

// A list cut at the horizon is still too large to fit.
static_assert(CODEGEN_STATEMENT_HORIZON > kMaxStatements);

// The slots are the data segment a program without tags or scratch buffers has.
static_assert(DATA_SLOTS_SIZE == ELF_DEFAULT_DATA);

int64_t count_statements(const StmtNode *list, int64_t seen) {
  for (const StmtNode *s = list; s && seen <= kMaxStatements; s = s->next) {
    if (s->kind < STMT_ASSIGN || s->kind > STMT_EXIT) continue;  // generates nothing
    ++seen;
    seen = count_statements(s->then_body, seen);
    seen = count_statements(s->else_body, seen);
    seen = count_statements(s->body, seen);
  }
  return seen;
}

}  // namespace

void kinds_plan(const StmtNode *stmts, KindPlan *plan) {
  plan->tags.clear();
  plan->kinds.clear();
  plan->scratch = false;
  // A tree that cannot fit is refused by whichever limit its pass meets
  // first; which one depends on the kinds (they decide what is called and
  // how long the code is), so they are followed as far as a pass can get,
  // cheaply: no loop is walked twice and nothing needs a tag.
  plan->oversized = count_statements(stmts, 0) > kMaxStatements;
  if (plan->oversized) {
    Planner p;
    p.mode = PLAN_STRAIGHT;
    p.list(stmts);
    plan->kinds = std::move(p.kinds);
    return;
  }
  Planner p;
  p.list(stmts);
  if (p.exhausted) {
    p = Planner{};
    p.mode = PLAN_QUICK;
    p.list(stmts);
  }
  // A tagged copy target takes its tag from an unknown source.
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto &[target, source] : p.unknown_copies) {
      if (p.need_tag.count(target) && !p.need_tag.count(source)) {
        p.mark(source);
        changed = true;
      }
    }
  }
  for (const std::string &name : p.order) {
    plan->tags.emplace(name, static_cast<int32_t>(plan->tags.size()));
  }
  plan->scratch = p.scratch;
  plan->kinds = std::move(p.kinds);
}

uint8_t plan_kind(const KindPlan &plan, const void *node) {
  if (plan.kinds.empty()) return KIND_INT;
  auto it = plan.kinds.find(node);
  return it == plan.kinds.end() ? KIND_INT : it->second;
}

int32_t plan_scratch_offset(const KindPlan &plan, int32_t side) {
  (void)plan;
  return DATA_SLOTS_SIZE + SCRATCH_SIZE * side;
}

int32_t plan_tag_offset(const KindPlan &plan, const char *name) {
  if (plan.tags.empty()) return -1;  // most programs: no string hash at all
  auto it = plan.tags.find(name);
  if (it == plan.tags.end()) return -1;
  return DATA_SLOTS_SIZE + (plan.scratch ? 2 * SCRATCH_SIZE : 0) + 8 * it->second;
}

int32_t plan_data_size(const KindPlan &plan) {
  return DATA_SLOTS_SIZE + (plan.scratch ? 2 * SCRATCH_SIZE : 0) +
         8 * static_cast<int32_t>(plan.tags.size());
}
