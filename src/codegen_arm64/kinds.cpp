// What a variable's slot holds at each point of the program: an integer, the
// address of a string, or either. The generator follows the same states
// while it walks the statements (gen.cpp), so each use knows what it reads;
// kinds_plan walks once beforehand to find the variables whose kind some
// use cannot know, which then carry a run-time tag.
#include <set>
#include <utility>
#include <vector>

#include "codegen_arm64/codegen_internal.h"

namespace {

const char *name_of(const char *s) { return s ? s : ""; }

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

void collect(const StmtNode *list, BodyEffects *fx) {
  for (const StmtNode *s = list; s; s = s->next) {
    switch (s->kind) {
      case STMT_ASSIGN:
        if (is_copy(s)) {
          fx->copies.emplace_back(name_of(s->var_name), name_of(s->value_expr->var_name));
        } else {
          fx->direct[name_of(s->var_name)] |= s->value_expr ? KIND_INT : KIND_STR;
        }
        break;
      case STMT_IF:
        collect(s->then_body, fx);
        collect(s->else_body, fx);
        break;
      case STMT_FOR:
        if (s->item_count > 0) fx->direct[name_of(s->loop_var)] |= KIND_INT;
        collect(s->body, fx);
        break;
      case STMT_WHILE:
        collect(s->body, fx);
        break;
      default:
        break;
    }
  }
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

struct Planner {
  KindState state;
  std::set<std::string> need_tag;
  // Copies made while the source's kind was not known: the target's tag,
  // if it has one, is copied from the source's, which must exist then.
  std::vector<std::pair<std::string, std::string>> unknown_copies;
  bool scratch = false;
  std::vector<std::string> order;  // names in the order they first needed a tag

  void mark(const std::string &name) {
    if (need_tag.insert(name).second) order.push_back(name);
  }
  // An echo word, a string-test operand (as_text) or an arithmetic operand.
  void use(const char *name, bool as_text) {
    uint8_t k = kinds_get(state, name_of(name));
    if (k == KIND_ANY) mark(name_of(name));
    if (as_text && (k & KIND_INT)) scratch = true;
  }
  void expr(const ExprNode *e) {
    if (!e) return;
    if (e->kind == EXPR_VAR) use(e->var_name, false);
    if (e->kind != EXPR_INT && e->kind != EXPR_VAR) {
      expr(e->left);
      expr(e->right);
    }
  }
  void word(const WordNode *w, bool as_text) {
    if (w && w->kind == WORD_VAR) use(w->text, as_text);
  }
  void test(const TestNode *t) {
    if (!t) return;
    if (t->kind == TEST_NUM) {
      expr(t->left_expr);
      expr(t->right_expr);
    } else if (t->kind == TEST_STR) {
      word(t->left_word, true);
      word(t->right_word, true);
    }
  }
  void list(const StmtNode *l) {
    for (const StmtNode *s = l; s; s = s->next) stmt(s);
  }
  void stmt(const StmtNode *s) {
    switch (s->kind) {
      case STMT_ASSIGN:
        if (is_copy(s)) {
          const char *source = name_of(s->value_expr->var_name);
          if (kinds_get(state, source) == KIND_ANY) {
            unknown_copies.emplace_back(name_of(s->var_name), source);
          }
        } else {
          expr(s->value_expr);
        }
        kinds_set(&state, name_of(s->var_name), kinds_of_assign(state, s));
        break;
      case STMT_ECHO:
        for (int32_t i = 0; i < s->word_count; ++i) word(s->words ? s->words[i] : nullptr, false);
        break;
      case STMT_IF: {
        test(s->cond);
        KindState entry = state;
        list(s->then_body);
        KindState then_state = std::move(state);
        state = std::move(entry);
        list(s->else_body);
        kinds_join(&state, then_state);
        break;
      }
      case STMT_WHILE: {
        KindState head = kinds_loop_head(state, s->body);
        state = head;
        test(s->cond);
        list(s->body);
        state = std::move(head);
        break;
      }
      case STMT_FOR: {
        KindState entry = state;
        state = kinds_loop_head(state, s->body);
        if (s->item_count > 0) kinds_set(&state, name_of(s->loop_var), KIND_INT);
        list(s->body);
        state = kinds_after_for(entry, std::move(state), s);
        break;
      }
      case STMT_COMMAND:
        state.reachable = false;
        break;
      case STMT_EXIT:
        expr(s->exit_expr);
        state.reachable = false;
        break;
      default:
        break;
    }
  }
};

}  // namespace

uint8_t kinds_get(const KindState &s, const char *name) {
  auto it = s.kinds.find(name);
  return it == s.kinds.end() ? KIND_INT : it->second;
}

void kinds_set(KindState *s, const char *name, uint8_t kind) {
  if (kind == KIND_INT) {
    s->kinds.erase(name);  // the default: keeps the maps small
  } else {
    s->kinds[name] = kind;
  }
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
  if (is_copy(assign)) return kinds_get(s, name_of(assign->value_expr->var_name));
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

KindState kinds_after_for(const KindState &entry, KindState &&body_end, const StmtNode *loop) {
  // Without items nothing runs and the variable is never stored. Otherwise
  // the loop is only left from its head after a whole iteration, and the
  // body's end state, computed from the head, covers every iteration's end.
  if (loop->item_count <= 0) return entry;
  return std::move(body_end);
}

void kinds_plan(const StmtNode *stmts, KindPlan *plan) {
  Planner p;
  p.list(stmts);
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
  plan->tags.clear();
  for (const std::string &name : p.order) {
    plan->tags.emplace(name, static_cast<int32_t>(plan->tags.size()));
  }
  plan->scratch = p.scratch;
}

int32_t plan_scratch_offset(const KindPlan &plan, int32_t side) {
  (void)plan;
  return DATA_SLOTS_SIZE + SCRATCH_SIZE * side;
}

int32_t plan_tag_offset(const KindPlan &plan, const char *name) {
  auto it = plan.tags.find(name);
  if (it == plan.tags.end()) return -1;
  return DATA_SLOTS_SIZE + (plan.scratch ? 2 * SCRATCH_SIZE : 0) + 8 * it->second;
}

int32_t plan_data_size(const KindPlan &plan) {
  return DATA_SLOTS_SIZE + (plan.scratch ? 2 * SCRATCH_SIZE : 0) +
         8 * static_cast<int32_t>(plan.tags.size());
}
