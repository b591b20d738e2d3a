// Integer regions (-O2): loops whose variables live in frame slots while
// they run, generated twice (a fast copy and the ordinary one).
#include <algorithm>
#include <climits>
#include <cstring>

#include "codegen_arm64/emit.h"
#include "codegen_sh/lower_internal.h"
#include "codegen_sh/sh_internal.h"
#include "rt_abi.h"

namespace sh_lower {

// ---- Integer regions (-O2) ---------------------------------------------------------------
//
// A loop whose every command is integer work (x=$((...)), x=N, numeric
// tests, for over numbers, break/continue inside it, and the control flow
// around them) runs no runtime code that could read or change a variable
// behind its back. Its variables then live in frame slots: loaded once
// when the loop starts, written back when it ends. The loop is generated
// twice; the fast copy runs when every variable holds what the copy
// assumes (a test reads a clean integer; arithmetic reads a number; no
// written variable is readonly; no set -x; no IFS that splits digits),
// the ordinary copy otherwise.
//
// A variable that the loop only assigns literal words (x=start) and
// compares with literals ([ "$x" = stop ]), each comparison after an
// assignment on every path, holds the index of its literal instead.

enum : uint32_t {
  SH_REGION_CLEAN = 1,    // a test may read the value it had before the loop
  SH_REGION_WRITTEN = 2,  // the loop assigns it
  SH_REGION_TEXT = 4,     // echo may write the value it had: its text is the number's
  SH_REGION_STRING = 8,   // holds one of its literals; the value before the loop is not read
  SH_REGION_INT = 16,     // used as a number (the program's own mark, not the runtime's)
};

struct ShRegion {
  std::vector<uint32_t> order;  // variables in first-seen order
  std::unordered_map<uint32_t, uint32_t> flags;
  std::unordered_map<uint32_t, std::vector<std::string>> strings;  // literals assigned
  bool writes = false;                                             // it holds an echo
};

void region_note(ShRegion *r, uint32_t var, uint32_t flags) {
  if (!(flags & SH_REGION_STRING)) flags |= SH_REGION_INT;
  auto it = r->flags.find(var);
  if (it == r->flags.end()) {
    r->order.push_back(var);
    r->flags.emplace(var, flags);
  } else {
    it->second |= flags;
  }
}

using ShAssigned = std::unordered_set<uint32_t>;

void region_arith(ShGen *g, const ShArith &node, ShRegion *r, ShAssigned *assigned) {
  for (const ShArith *c : {node.cond.get(), node.lhs.get(), node.rhs.get()})
    if (c) region_arith(g, *c, r, assigned);
  if (node.kind == SH_ARITH_VAR) region_note(r, sh_var(g, node.name), 0);
  if (node.kind == SH_ARITH_ASSIGN) {
    uint32_t v = sh_var(g, node.name);
    region_note(r, v, SH_REGION_WRITTEN);
    assigned->insert(v);
  }
}

bool region_list(ShGen *g, const ShList &list, int32_t depth, ShRegion *r, ShAssigned *assigned);

bool region_command(ShGen *g, const ShCommand &c, int32_t depth, ShRegion *r,
                    ShAssigned *assigned) {
  // The loop's own redirections are made around it (gen_redirected).
  if (!c.redirs.empty() && &c != g->region_loop) return false;
  switch (c.kind) {
    case SH_CMD_SIMPLE: {
      if (has_named_var(c)) return false;
      int64_t value;
      if (literal_int_assign(c, &value)) {
        uint32_t v = sh_var(g, c.assigns[0].name);
        region_note(r, v, SH_REGION_WRITTEN);
        assigned->insert(v);
        return true;
      }
      std::string text;
      if (region_string_assign(c, &text)) {
        uint32_t v = sh_var(g, c.assigns[0].name);
        region_note(r, v, SH_REGION_WRITTEN | SH_REGION_STRING);
        std::vector<std::string> &list = r->strings[v];
        if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
        assigned->insert(v);
        return true;
      }
      if (c.words.empty() && c.assigns.size() == 1) {
        const ShWord &w = *c.assigns[0].value;
        if (w.parts.size() != 1 || w.parts[0].kind != SH_PART_ARITH || !w.parts[0].arith)
          return false;
        region_arith(g, *w.parts[0].arith, r, assigned);
        uint32_t v = sh_var(g, c.assigns[0].name);
        region_note(r, v, SH_REGION_WRITTEN);
        assigned->insert(v);
        return true;
      }
      std::string name;
      if (c.words.empty() || !sh_word_literal(*c.words[0], &name)) return false;
      if (name == "break" || name == "continue") {
        if (!c.assigns.empty() || c.words.size() > 2 || !c.redirs.empty()) return false;
        int64_t n = 1;
        if (c.words.size() == 2) {
          std::string text;
          if (!sh_word_literal(*c.words[1], &text)) return false;
          n = parse_count(text);
        }
        return n >= 1 && n <= depth;
      }
      std::vector<ShEchoOperand> echo;
      if (echo_form(g, c, &echo)) {
        r->writes = true;
        for (const ShEchoOperand &o : echo)
          if (o.is_var)
            region_note(r, o.var, assigned->count(o.var) ? 0u : uint32_t{SH_REGION_TEXT});
        return true;
      }
      ShEchoOperand so[2];
      bool negate = false;
      if (string_test_form(g, c, so, &negate)) {
        // One variable, assigned on every path before.
        if (so[0].is_var == so[1].is_var) return false;
        uint32_t v = so[0].is_var ? so[0].var : so[1].var;
        if (!assigned->count(v)) return false;
        region_note(r, v, SH_REGION_STRING);
        return true;
      }
      ShOperand a, b;
      int32_t cond;
      if (!numeric_test_form(g, c, &a, &b, &cond)) return false;
      for (ShOperand *o : {&a, &b}) {
        if (o->kind == SH_OPERAND_VAR)
          region_note(r, o->var, assigned->count(o->var) ? 0u : uint32_t{SH_REGION_CLEAN});
        if (o->kind == SH_OPERAND_ARITH) region_arith(g, *o->part->arith, r, assigned);
      }
      return true;
    }
    case SH_CMD_AND:
    case SH_CMD_OR: {
      if (!region_command(g, *c.children[0], depth, r, assigned)) return false;
      ShAssigned right = *assigned;
      return region_command(g, *c.children[1], depth, r, &right);
    }
    case SH_CMD_NOT:
      return region_command(g, *c.children[0], depth, r, assigned);
    case SH_CMD_BRACE:
      return !c.included && region_list(g, c.body, depth, r, assigned);
    case SH_CMD_IF: {
      if (!region_list(g, c.cond, depth, r, assigned)) return false;
      ShAssigned then_set = *assigned, else_set = *assigned;
      if (!region_list(g, c.body, depth, r, &then_set)) return false;
      if (!region_list(g, c.else_body, depth, r, &else_set)) return false;
      for (uint32_t v : then_set)
        if (else_set.count(v)) assigned->insert(v);
      return true;
    }
    case SH_CMD_WHILE:
    case SH_CMD_UNTIL: {
      if (!region_list(g, c.cond, depth, r, assigned)) return false;
      ShAssigned body = *assigned;
      return region_list(g, c.body, depth + 1, r, &body);
    }
    case SH_CMD_FOR: {
      if (!c.has_in || c.items.empty()) return false;
      for (const auto &w : c.items) {
        std::string text;
        int64_t v;
        if (!sh_word_literal(*w, &text) || !canonical_integer(text, &v)) return false;
      }
      uint32_t v = sh_var(g, c.name);
      region_note(r, v, SH_REGION_WRITTEN);
      ShAssigned body = *assigned;
      body.insert(v);
      if (!region_list(g, c.body, depth + 1, r, &body)) return false;
      assigned->insert(v);  // at least one item
      return true;
    }
    case SH_CMD_PIPELINE:
    case SH_CMD_ASYNC:
    case SH_CMD_SUBSHELL:
    case SH_CMD_CASE:
    case SH_CMD_FUNCTION:
    case SH_CMD_EVAL:
      return false;
  }
  return false;
}

bool region_list(ShGen *g, const ShList &list, int32_t depth, ShRegion *r, ShAssigned *assigned) {
  for (const auto &c : list)
    if (!region_command(g, *c, depth, r, assigned)) return false;
  return true;
}

void gen_loop(ShGen *g, const ShCommand &cmd);

// The loop as an integer region when it is one; false otherwise.
bool try_region(ShGen *g, const ShCommand &loop) {
  // With traps an action may read the loop's variables at any loop head.
  if (g->level < 2 || g->caching || g->errexit_possible || g->traps.used) return false;
  ShRegion r;
  ShAssigned assigned;
  g->region_loop = &loop;
  bool fits = region_command(g, loop, 0, &r, &assigned);
  g->region_loop = nullptr;
  if (!fits || r.order.empty() || r.order.size() > 64) return false;
  // Variables the shell itself reads while the loop runs (IFS splits the
  // tests' operands) or that have a meaning of their own stay in the runtime.
  for (uint32_t v : r.order) {
    const std::string &name = g->var_names[v];
    if (name == "IFS" || name == "LINENO" || name == "OPTIND" || name == "PATH") return false;
    uint32_t f = r.flags.at(v);
    if ((f & SH_REGION_STRING) && ((f & SH_REGION_INT) || r.strings[v].size() > 64)) return false;
  }
  ShAsm *a = &g->a;
  int32_t generic = sh_label_new(a), end = sh_label_new(a);
  std::unordered_map<uint32_t, ShCachedVar> cache;
  for (uint32_t v : r.order) {
    ShCachedVar c;
    c.slot = sh_slot_take(g);
    c.dirty_slot = sh_slot_take(g);
    if (r.flags.at(v) & SH_REGION_STRING) c.strings = r.strings.at(v);
    cache.emplace(v, c);
  }
  // No set -x (x=$((...)) is traced), no IFS splitting digits, and for an
  // echo no output that must be checked.
  sh_mov_imm_w(a, 0, r.writes ? 3 : 1);
  sh_call(g, "rt_fast_test_ok");
  sh_cbz(a, 0, generic);
  for (uint32_t v : r.order) {
    const ShCachedVar &c = cache.at(v);
    sh_mov_imm_w(a, 0, static_cast<int32_t>(v));
    sh_mov_imm_w(a, 1, static_cast<int32_t>(r.flags.at(v) & ~uint32_t{SH_REGION_INT}));
    sh_word(a, enc_add_imm(2, 29, static_cast<uint32_t>(c.slot)));  // add x2, x29, #slot
    sh_call(g, "rt_fast_region_load");
    sh_cbz(a, 0, generic);
    // Its literals unquoted must stay one word each (IFS may hold letters).
    for (const std::string &text : c.strings) {
      sh_mov_imm(a, 0, sh_ro_addr(sh_ro_string(&g->ro, text)));
      sh_call(g, "rt_fast_plain");
      sh_cbz(a, 0, generic);
    }
    sh_word(a, enc_str_w_off(REG_ZR, 29,
                             static_cast<uint32_t>(c.dirty_slot)));  // str wzr, [x29, #dirty]
  }
  g->caching = true;
  g->cache = cache;
  gen_loop(g, loop);
  g->caching = false;
  g->cache.clear();
  // Back into the variables, keeping the loop's status.
  sh_word(a, enc_mov_reg_w(19, 0));  // mov w19, w0
  for (uint32_t v : r.order) {
    if (!(r.flags.at(v) & SH_REGION_WRITTEN)) continue;
    const ShCachedVar &c = cache.at(v);
    int32_t skip = sh_label_new(a);
    sh_word(a, enc_ldr_w_off(0, 29, static_cast<uint32_t>(c.dirty_slot)));  // ldr w0, [x29, #dirty]
    sh_cbz(a, 0, skip);
    sh_word(a, enc_ldr_off(1, 29, static_cast<uint32_t>(c.slot)));  // ldr x1, [x29, #slot]
    if (c.strings.empty()) {
      sh_mov_imm_w(a, 0, static_cast<int32_t>(v));
      sh_call(g, "rt_var_set_int");
    } else {
      // The index in x1 to its literal's text.
      int32_t store = sh_label_new(a);
      for (size_t i = 0; i < c.strings.size(); ++i) {
        int32_t next = sh_label_new(a);
        if (i + 1 < c.strings.size()) {
          sh_word(a, enc_cmp_imm(1, static_cast<uint32_t>(i)));  // cmp x1, #i
          sh_b_cond(a, COND_NE, next);
        }
        sh_mov_imm(a, 1, sh_ro_addr(sh_ro_string(&g->ro, c.strings[i])));
        sh_b(a, store);
        sh_label_define(a, next);
      }
      sh_label_define(a, store);
      sh_mov_imm_w(a, 0, static_cast<int32_t>(v));
      sh_call(g, "rt_var_set_cstr");
    }
    sh_label_define(a, skip);
  }
  sh_word(a, enc_mov_reg_w(0, 19));  // mov w0, w19
  sh_b(a, end);
  sh_label_define(a, generic);
  gen_loop(g, loop);
  sh_label_define(a, end);
  for (size_t i = 0; i < 2 * r.order.size(); ++i) sh_slot_release(g);
  return true;
}

}  // namespace sh_lower
