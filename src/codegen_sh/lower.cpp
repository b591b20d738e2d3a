// Commands to machine code. The control flow is compiled; everything else
// is a call into the runtime with a descriptor.
//
// After every command, w0 holds its status and the runtime's $? agrees
// (constructs whose status no runtime call set call rt_set_status).
//
// Frame of every generated function (x29 = sp after the prologue):
//
//   x29+96+8k  slot k: loop status, for-list pointer and index, case subject,
//              test operands
//   x29+80     x27, x28
//   x29+64     x25, x26
//   x29+48     x23, x24
//   x29+32     x21, x22
//   x29+16     x19, x20      (x19: a status kept across a call; x20..x28:
//                             arithmetic operands)
//   x29+0      x29, x30
#include <algorithm>
#include <climits>
#include <cstring>

#include "codegen_arm64/emit.h"
#include "codegen_sh/sh_internal.h"
#include "rt_abi.h"

namespace {

constexpr int32_t kSlotBase = 96;
constexpr int32_t kMaxFrame = 4080;  // an add/sub immediate, 16-aligned

void gen_command(ShGen *g, const ShCommand &cmd);
void verbose_file_end(ShGen *g, bool keep_status);
std::string dot_file_name(const ShCommand &cmd);
void gen_file_list(ShGen *g, const ShList &list, int32_t file);
uint64_t arith_where(ShGen *g, const ShPart &part);

// ---- Status and `set -e` ---------------------------------------------------------

// $? = w0, stored straight into the runtime's cell (what rt_set_status
// does, without a call); w0 is kept.
void set_status(ShGen *g) {
  sh_mov_imm(&g->a, 16, sh_symbol(g, "rt_status"));
  sh_word(&g->a, enc_str_w_off(0, 16, 0));  // str w0, [x16]
}

// The runtime's line for messages (rt_line) = the command's line, for the
// calls a compound command makes itself.
void set_line(ShGen *g, const ShPos &pos) {
  sh_mov_imm(&g->a, 16, sh_symbol(g, "rt_line"));
  sh_mov_imm_w(&g->a, 17, static_cast<int32_t>(sh_line(g, pos)));
  sh_word(&g->a, enc_str_w_off(17, 16, 0));  // str w17, [x16]
}

void set_status_const(ShGen *g, int32_t status) {
  sh_mov_imm_w(&g->a, 0, status);
  set_status(g);
}

// After a simple command: a failure ends the script under -e, unless -e
// does not apply here (statically) or in the caller (the runtime's count).
void errexit_check(ShGen *g) {
  if (!g->errexit_possible || g->fn->suppress > 0) return;
  int32_t ok = sh_label_new(&g->a);
  sh_cbz(&g->a, 0, ok);
  sh_call(g, "rt_errexit");
  sh_label_define(&g->a, ok);
}

void suppress_begin(ShGen *g) {
  if (!g->errexit_possible) return;
  sh_mov_imm_w(&g->a, 0, 1);
  sh_call(g, "rt_errexit_suppress");
  g->fn->suppress++;
  g->fn->scopes.push_back(ShScope{SH_SCOPE_SUPPRESS});
}

// Undoes one level; keeps w0 (the condition's status).
void suppress_end(ShGen *g) {
  if (!g->errexit_possible) return;
  sh_word(&g->a, enc_mov_reg_w(19, 0));  // mov w19, w0
  sh_mov_imm_w(&g->a, 0, -1);
  sh_call(g, "rt_errexit_suppress");
  sh_word(&g->a, enc_mov_reg_w(0, 19));  // mov w0, w19
  g->fn->suppress--;
  g->fn->scopes.pop_back();
}

// A condition: its commands with -e suppressed; w0 = its status.
void gen_condition(ShGen *g, const ShList &cond) {
  suppress_begin(g);
  sh_gen_list(g, cond);
  suppress_end(g);
}

// Undoes what the scopes from index `from` up hold, innermost first (lists
// freed, suppression undone); w0 is not kept.
void leave_scopes(ShGen *g, size_t from) {
  for (size_t i = g->fn->scopes.size(); i-- > from;) {
    const ShScope &s = g->fn->scopes[i];
    switch (s.kind) {
      case SH_SCOPE_LOOP:
        if (s.list_slot >= 0) {
          sh_word(&g->a,
                  enc_ldr_off(0, 29, static_cast<uint32_t>(s.list_slot)));  // ldr x0, [x29, #list]
          sh_call(g, "rt_list_free");
        }
        break;
      case SH_SCOPE_SUPPRESS:
        sh_mov_imm_w(&g->a, 0, -1);
        sh_call(g, "rt_errexit_suppress");
        break;
      case SH_SCOPE_DOT:
        verbose_file_end(g, false);
        sh_word(&g->a, enc_ldr_off(0, 29, static_cast<uint32_t>(s.outer_prefix_slot)));  // ldr x0
        sh_call(g, "rt_dot_leave");
        break;
      case SH_SCOPE_REDIR:
        sh_call(g, "rt_redir_pop");
        break;
      case SH_SCOPE_EVAL:
        sh_call(g, "rt_eval_leave");
        break;
    }
  }
}

// ---- Simple commands ---------------------------------------------------------------

// Builtins of dash that the mode does not implement: refused rather than
// looked up in PATH (where they would behave differently or not exist).
// One per line: each leaves the list when the runtime gains it.
const char *const kRefusedNames[] = {
    "eval",              //
    "alias", "unalias",  //
};

bool refused_name(const std::string &name) {
  for (const char *r : kRefusedNames)
    if (name == r) return true;
  return false;
}

// A loop count as dash reads it: blanks around, an optional +, digits.
// Returns the count, 0 for what dash calls an illegal number.
int64_t parse_count(const std::string &text) {
  size_t i = 0, n = text.size();
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  while (i < n && blank(text[i])) ++i;
  if (i < n && text[i] == '+') ++i;
  size_t digits = i;
  uint64_t v = 0;
  while (i < n && text[i] >= '0' && text[i] <= '9') {
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    if (v > 2147483647) return 0;  // dash's counts are ints
    ++i;
  }
  if (i == digits) return 0;
  while (i < n && blank(text[i])) ++i;
  if (i != n) return 0;
  return static_cast<int64_t>(v);
}

// Prefix assignments of a command compiled here (break, return): performed
// by the runtime as an assignment-only command.
void gen_assigns_only(ShGen *g, const ShCommand &cmd) {
  if (cmd.assigns.empty()) return;
  sh_mov_imm(&g->a, 0, sh_desc_simple(g, cmd, false));
  sh_call(g, "rt_simple");
}

// break n / continue n: branches to the n-th enclosing loop of this
// function (all of them when n is larger; none: the command does nothing).
void gen_break_count(ShGen *g, bool is_continue, int64_t n);

// The branch of break/continue whose count is in w0 when it runs: the
// branch of the literal count it equals (the outermost loop for a larger one).
void gen_break_count_in_w0(ShGen *g, bool is_continue);

// break $n: the count read when the command runs, then its branch.
void gen_break_computed(ShGen *g, const ShCommand &cmd, bool is_continue) {
  gen_assigns_only(g, cmd);
  sh_mov_imm(&g->a, 0, sh_desc_simple(g, cmd, true));
  sh_call(g, "rt_loop_count");
  gen_break_count_in_w0(g, is_continue);
}

void gen_break_count_in_w0(ShGen *g, bool is_continue) {
  int64_t loops = 0;
  for (const ShScope &s : g->fn->scopes)
    if (s.kind == SH_SCOPE_LOOP) ++loops;
  if (g->fn->trap_action && loops < 4096) {
    // The action's own loops, then the rest for the interrupted code.
    for (int64_t k = 1; k <= loops; ++k) {
      int32_t next = sh_label_new(&g->a);
      sh_word(&g->a, enc_cmp_imm_w(0, static_cast<uint32_t>(k)));  // cmp w0, #k
      sh_b_cond(&g->a, COND_NE, next);
      gen_break_count(g, is_continue, k);
      sh_label_define(&g->a, next);
    }
    sh_word(&g->a, enc_sub_imm(1, 0, static_cast<uint32_t>(loops)));  // sub x1, x0, #loops
    sh_mov_imm_w(&g->a, 0, is_continue ? RT_JUMP_CONTINUE : RT_JUMP_BREAK);
    sh_call(g, "rt_jump_set");
    leave_scopes(g, 0);
    set_status_const(g, 0);
    sh_b(&g->a, g->fn->epilogue);
    return;
  }
  if (g->fn->outer_loops > 0) ++loops;  // beyond this function's loops: the parent's
  for (int64_t k = 1; k < loops && k < 4096; ++k) {
    int32_t next = sh_label_new(&g->a);
    sh_word(&g->a, enc_cmp_imm_w(0, static_cast<uint32_t>(k)));  // cmp w0, #k
    sh_b_cond(&g->a, COND_NE, next);
    gen_break_count(g, is_continue, k);
    sh_label_define(&g->a, next);
  }
  gen_break_count(g, is_continue, std::max<int64_t>(loops, 1));
}

void gen_redirs_of_special(ShGen *g, const ShCommand &cmd);

// The runtime applies the redirections itself where it checks the operand
// (its message goes where they say); with a literal count or status only
// their failure matters.
void gen_break(ShGen *g, const ShCommand &cmd, bool is_continue) {
  int64_t n = 1;
  if (cmd.words.size() > 1) {
    std::string text;
    if (!sh_word_literal(*cmd.words[1], &text)) {
      gen_break_computed(g, cmd, is_continue);
      return;
    }
    n = parse_count(text);
    if (n == 0) {
      // dash's "Illegal number", when the command runs.
      gen_assigns_only(g, cmd);
      sh_mov_imm(&g->a, 0, sh_desc_simple(g, cmd, true));
      sh_call(g, "rt_fast_bad_count");
      return;
    }
  }
  if (!cmd.redirs.empty()) gen_redirs_of_special(g, cmd);
  gen_assigns_only(g, cmd);
  gen_break_count(g, is_continue, n);
}

// The branch of break/continue with a count n >= 1.
void gen_break_count(ShGen *g, bool is_continue, int64_t n) {
  std::vector<size_t> loops;
  for (size_t i = 0; i < g->fn->scopes.size(); ++i)
    if (g->fn->scopes[i].kind == SH_SCOPE_LOOP) loops.push_back(i);
  if (g->fn->trap_action && static_cast<size_t>(n) > loops.size()) {
    // Past the action's own loops: the rest is the interrupted code's.
    sh_mov_imm_w(&g->a, 0, is_continue ? RT_JUMP_CONTINUE : RT_JUMP_BREAK);
    sh_mov_imm_w(
        &g->a, 1,
        static_cast<int32_t>(std::min<int64_t>(n - static_cast<int64_t>(loops.size()), INT32_MAX)));
    sh_call(g, "rt_jump_set");
    leave_scopes(g, 0);
    set_status_const(g, 0);
    sh_b(&g->a, g->fn->epilogue);
    return;
  }
  if (g->fn->outer_loops > 0 && static_cast<size_t>(n) > loops.size()) {
    // A loop of the parent: the child's commands end here, status 0.
    leave_scopes(g, 0);
    set_status_const(g, 0);
    sh_b(&g->a, g->fn->epilogue);
    return;
  }
  if (loops.empty()) {
    set_status_const(g, 0);
    return;
  }
  size_t depth = static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(loops.size())));
  size_t target = loops[loops.size() - depth];
  leave_scopes(g, target + 1);
  const ShScope &t = g->fn->scopes[target];
  sh_word(&g->a, enc_str_w_off(REG_ZR, 29,
                               static_cast<uint32_t>(t.status_slot)));  // str wzr, [x29, #status]
  sh_b(&g->a, is_continue ? t.continue_label : t.done_label);
}

// The end of the innermost `.` file or function with the status in w0;
// outside both, the end of the script, as dash does.
void gen_return_status_in_w0(ShGen *g);

// return [n]: ends the innermost `.` file or function; outside both it
// ends the script, as dash does.
void gen_return(ShGen *g, const ShCommand &cmd) {
  gen_assigns_only(g, cmd);
  std::string text;
  int64_t literal = -1;
  if (cmd.words.size() == 1) {
    literal = -1;
  } else if (cmd.words.size() == 2 && sh_word_literal(*cmd.words[1], &text) && !text.empty() &&
             text.size() < 10 &&
             std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    literal = std::stoll(text);
  }
  if (literal >= 0) {
    if (!cmd.redirs.empty()) gen_redirs_of_special(g, cmd);
    sh_mov_imm_w(&g->a, 0, static_cast<int32_t>(literal));
  } else {
    sh_mov_imm(&g->a, 0, sh_desc_simple(g, cmd, true));
    sh_call(g, "rt_return_status");
  }
  // A failing return is a failing command: under -e dash ends the script
  // here, inside the function (its locals and parameters still in place for
  // an EXIT action), not at the call.
  errexit_check(g);
  gen_return_status_in_w0(g);
}

void gen_return_status_in_w0(ShGen *g) {
  size_t dot = g->fn->scopes.size();
  while (dot > 0 && g->fn->scopes[dot - 1].kind != SH_SCOPE_DOT) --dot;
  if (dot > 0) {
    sh_word(&g->a, enc_mov_reg_w(19, 0));  // mov w19, w0
    leave_scopes(g, dot);
    sh_word(&g->a, enc_mov_reg_w(0, 19));  // mov w0, w19
    set_status(g);
    sh_b(&g->a, g->fn->scopes[dot - 1].done_label);
    return;
  }
  if (g->fn->is_main) {
    sh_word(&g->a, enc_sxtw(0, 0));  // sxtw x0, w0
    sh_call(g, "rt_exit");
    return;
  }
  sh_word(&g->a, enc_mov_reg_w(19, 0));  // mov w19, w0
  if (g->fn->trap_action) {
    // The interrupted function returns (or the script ends) with it.
    sh_word(&g->a, enc_mov_reg_w(1, 19));  // mov w1, w19
    sh_mov_imm_w(&g->a, 0, RT_JUMP_RETURN);
    sh_call(g, "rt_jump_set");
  }
  leave_scopes(g, 0);
  sh_word(&g->a, enc_mov_reg_w(0, 19));  // mov w0, w19
  sh_b(&g->a, g->fn->epilogue);
}

// Whether a literal break, continue or return runs as a command of the
// runtime, which traces it under set -x with its prefix assignments
// (`+ x=1 break`), outside integer regions, which run only while set -x is
// off; compiled here, it is not traced.
bool traced_by_runtime(const ShGen *g, const std::string &name) {
  return g->xtrace_possible && !g->caching &&
         (name == "break" || name == "continue" || name == "return");
}

// Whether a simple command may run break, continue or return under a name
// the compiler does not see (a computed name, `$cmd`, or `command NAME`),
// or one that the runtime runs to trace it.
bool may_jump_at_run_time(const ShGen *g, const ShCommand &cmd) {
  if (g->traps.jumps) return true;
  if (cmd.words.empty()) return false;
  std::string name;
  return !sh_word_literal(*cmd.words[0], &name) || name == "command" || traced_by_runtime(g, name);
}

// After such a command (its status in w0): the jump the runtime recorded
// for it, if any, as the literal command would have made it; w0 kept
// otherwise.
void gen_jump_at_run_time(ShGen *g) { sh_gen_jump_at_run_time(g); }

}  // namespace

void sh_gen_jump_at_run_time(ShGen *g) {
  int32_t none = sh_label_new(&g->a);
  int32_t cont = sh_label_new(&g->a);
  int32_t ret = sh_label_new(&g->a);
  sh_word(&g->a, enc_mov_reg_w(19, 0));  // mov w19, w0
  sh_call(g, "rt_jump_take");
  sh_cbz(&g->a, 0, none);
  sh_word(&g->a, enc_cmp_imm_w(0, RT_JUMP_RETURN));  // cmp w0, #RT_JUMP_RETURN
  sh_b_cond(&g->a, COND_EQ, ret);
  sh_word(&g->a, enc_cmp_imm_w(0, RT_JUMP_CONTINUE));  // cmp w0, #RT_JUMP_CONTINUE
  sh_b_cond(&g->a, COND_EQ, cont);
  sh_call(g, "rt_jump_value");
  gen_break_count_in_w0(g, false);
  sh_b(&g->a, none);  // outside any loop: nothing
  sh_label_define(&g->a, cont);
  sh_call(g, "rt_jump_value");
  gen_break_count_in_w0(g, true);
  sh_b(&g->a, none);
  sh_label_define(&g->a, ret);
  sh_call(g, "rt_jump_value");
  gen_return_status_in_w0(g);
  sh_label_define(&g->a, none);
  sh_word(&g->a, enc_mov_reg_w(0, 19));  // mov w0, w19
}

namespace {

// x=$((...)) alone: the value computed here, stored as a number.
bool gen_arith_assign(ShGen *g, const ShCommand &cmd) {
  if (!cmd.words.empty() || cmd.assigns.size() != 1) return false;
  const ShWord &value = *cmd.assigns[0].value;
  if (value.parts.size() != 1 || value.parts[0].kind != SH_PART_ARITH || !value.parts[0].arith)
    return false;
  const ShPart &part = value.parts[0];
  g->fn->arith_where = arith_where(g, part);
  g->fn->arith_fail = -1;
  sh_gen_arith(g, *part.arith, 0);
  if (g->caching) {
    sh_cached_store(g, sh_var(g, cmd.assigns[0].name));
    set_status_const(g, 0);
    return true;
  }
  sh_word(&g->a, enc_mov_reg(1, 0));  // mov x1, x0
  sh_mov_imm_w(&g->a, 0, static_cast<int32_t>(sh_var(g, cmd.assigns[0].name)));
  sh_mov_imm(&g->a, 2, sh_line(g, cmd.pos));
  sh_call(g, "rt_fast_assign_int");
  return true;
}

// ---- Specialisations (-O2) -----------------------------------------------------------

// An operand of a numeric test that can be an integer without expansion
// machinery: a literal, a variable, or an arithmetic expansion.
enum ShOperandKind : int32_t {
  SH_OPERAND_LITERAL,
  SH_OPERAND_VAR,
  SH_OPERAND_ARITH,
};

struct ShOperand {
  ShOperandKind kind = SH_OPERAND_LITERAL;
  int64_t value = 0;             // LITERAL
  uint32_t var = 0;              // VAR
  const ShPart *part = nullptr;  // ARITH
  bool unquoted = false;
};

// -?[0-9]+ within 64 bits: what test reads as the same integer whether it is
// split, globbed or quoted (there is nothing to split or glob).
bool clean_integer(const std::string &t, int64_t *out) {
  size_t i = t.size() > 0 && t[0] == '-' ? 1 : 0;
  if (i == t.size() || t.size() - i > 18) return false;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    v = v * 10 + (t[i] - '0');
  }
  *out = t[0] == '-' ? -v : v;
  return true;
}

// A clean integer in the form arithmetic gives it back (no leading zeros,
// no -0): storing the number instead of the text changes nothing.
bool canonical_integer(const std::string &t, int64_t *out) {
  return clean_integer(t, out) && std::to_string(*out) == t;
}

// x=N with N a canonical integer.
bool literal_int_assign(const ShCommand &cmd, int64_t *value) {
  if (!cmd.words.empty() || cmd.assigns.size() != 1 || !cmd.redirs.empty()) return false;
  std::string text;
  return sh_word_literal(*cmd.assigns[0].value, &text) && canonical_integer(text, value);
}

bool classify_operand(ShGen *g, const ShWord &w, ShOperand *op) {
  std::string text;
  if (sh_word_literal(w, &text)) {
    op->kind = SH_OPERAND_LITERAL;
    return clean_integer(text, &op->value);
  }
  if (w.parts.size() != 1) return false;
  const ShPart &p = w.parts[0];
  op->unquoted = !p.in_dquote;
  if (p.kind == SH_PART_PARAM && p.param == SH_PARAM_VAR && p.op == SH_PARAM_PLAIN) {
    op->kind = SH_OPERAND_VAR;
    op->var = sh_var(g, p.name);
    return true;
  }
  // Without assignments an expansion has no effect a fallback could repeat.
  if (p.kind == SH_PART_ARITH && p.arith && !sh_arith_assigns(*p.arith)) {
    op->kind = SH_OPERAND_ARITH;
    op->part = &p;
    return true;
  }
  return false;
}

// An RtArith that only names an expression for messages (its code inline).
uint64_t arith_where(ShGen *g, const ShPart &part) {
  RtArith where{};
  where.line = sh_line(g, part.pos);
  if (part.arith_text) where.text = sh_desc_word(g, *part.arith_text);
  uint32_t at = sh_ro_reserve(&g->ro, sizeof where, 8);
  std::memcpy(g->ro.bytes.data() + at, &where, sizeof where);
  return sh_ro_addr(at);
}

// [ A -op B ] / test A -op B on integers: compared in registers when every
// operand is a clean integer; otherwise (and under set -x) the builtin runs
// as usual. Returns false when the command is not of this form.
bool numeric_test_form(ShGen *g, const ShCommand &cmd, ShOperand *a, ShOperand *b,
                       int32_t *cond_out) {
  if (g->level < 2 || !cmd.assigns.empty() || !cmd.redirs.empty()) return false;
  std::string name;
  if (cmd.words.empty() || !sh_word_literal(*cmd.words[0], &name)) return false;
  size_t n = cmd.words.size();
  if (name == "[") {
    std::string close;
    if (n != 5 || !sh_word_literal(*cmd.words[4], &close) || close != "]") return false;
  } else if (name != "test" || n != 4) {
    return false;
  }
  if (g->function_names.count(name)) return false;
  std::string op;
  if (!sh_word_literal(*cmd.words[2], &op)) return false;
  static const struct {
    const char *text;
    int32_t cond;
  } ops[] = {{"-eq", COND_EQ}, {"-ne", COND_NE}, {"-lt", COND_LT},
             {"-le", COND_LE}, {"-gt", COND_GT}, {"-ge", COND_GE}};
  int32_t cond = -1;
  for (const auto &o : ops)
    if (op == o.text) cond = o.cond;
  if (cond < 0) return false;
  if (!classify_operand(g, *cmd.words[1], a) || !classify_operand(g, *cmd.words[3], b))
    return false;
  if (a->kind == SH_OPERAND_LITERAL && b->kind == SH_OPERAND_LITERAL) return false;
  *cond_out = cond;
  return true;
}

// A numeric test inside an integer region: every variable operand is in a
// frame slot, known to be clean; nothing can fall back.
void gen_cached_numeric_test(ShGen *g, ShOperand *operands[2], int32_t cond) {
  ShAsm *as = &g->a;
  int32_t slots[2] = {sh_slot_take(g), sh_slot_take(g)};
  for (int i = 0; i < 2; ++i) {
    if (operands[i]->kind != SH_OPERAND_ARITH) continue;
    g->fn->arith_where = arith_where(g, *operands[i]->part);
    g->fn->arith_fail = -1;
    sh_gen_arith(g, *operands[i]->part->arith, 0);
    sh_word(as, enc_str_off(0, 29, static_cast<uint32_t>(slots[i])));  // str x0, [x29, #slot]
  }
  for (int i = 0; i < 2; ++i) {
    switch (operands[i]->kind) {
      case SH_OPERAND_LITERAL:
        sh_mov_imm(as, i, static_cast<uint64_t>(operands[i]->value));
        break;
      case SH_OPERAND_VAR:
        sh_word(as, enc_ldr_off(i, 29,
                                static_cast<uint32_t>(
                                    g->cache.at(operands[i]->var).slot)));  // ldr xi, [x29, #var]
        break;
      case SH_OPERAND_ARITH:
        sh_word(as, enc_ldr_off(i, 29, static_cast<uint32_t>(slots[i])));  // ldr xi, [x29, #slot]
        break;
    }
  }
  sh_slot_release(g);
  sh_slot_release(g);
  sh_word(as, enc_cmp_reg(0, 1));                 // cmp x0, x1
  sh_word(as, enc_cset_w(0, cond_invert(cond)));  // cset w0, !cond (status 0 when true)
  set_status(g);
}

bool gen_fast_numeric_test(ShGen *g, const ShCommand &cmd) {
  ShOperand a, b;
  int32_t cond = -1;
  if (!numeric_test_form(g, cmd, &a, &b, &cond)) return false;
  ShAsm *as = &g->a;
  ShOperand *operands[2] = {&a, &b};
  if (g->caching) {
    gen_cached_numeric_test(g, operands, cond);
    return true;
  }
  int32_t generic = sh_label_new(as), end = sh_label_new(as);
  // set -x must trace the command; an IFS holding digits or '-' would split
  // an unquoted operand. Variables check that themselves.
  bool arith_unquoted = false, any_var = false;
  for (ShOperand *o : operands) {
    if (o->kind == SH_OPERAND_ARITH && o->unquoted) arith_unquoted = true;
    if (o->kind == SH_OPERAND_VAR) any_var = true;
  }
  if (arith_unquoted || !any_var) {
    sh_mov_imm_w(as, 0, arith_unquoted ? 1 : 0);
    sh_call(g, "rt_fast_test_ok");
    sh_cbz(as, 0, generic);
  }
  int32_t slots[2] = {sh_slot_take(g), sh_slot_take(g)};
  // Variables first (no effects), then the expansions in order.
  for (int i = 0; i < 2; ++i) {
    if (operands[i]->kind != SH_OPERAND_VAR) continue;
    sh_mov_imm_w(as, 0, static_cast<int32_t>(operands[i]->var));
    sh_mov_imm_w(as, 1, operands[i]->unquoted ? 1 : 0);
    sh_word(as, enc_add_imm(2, 29, static_cast<uint32_t>(slots[i])));  // add x2, x29, #slot
    sh_call(g, "rt_fast_int");
    sh_cbz(as, 0, generic);
  }
  for (int i = 0; i < 2; ++i) {
    if (operands[i]->kind != SH_OPERAND_ARITH) continue;
    g->fn->arith_where = arith_where(g, *operands[i]->part);
    g->fn->arith_fail = -1;
    sh_gen_arith(g, *operands[i]->part->arith, 0);
    sh_word(as, enc_str_off(0, 29, static_cast<uint32_t>(slots[i])));  // str x0, [x29, #slot]
  }
  for (int i = 0; i < 2; ++i) {
    if (operands[i]->kind == SH_OPERAND_LITERAL)
      sh_mov_imm(as, i, static_cast<uint64_t>(operands[i]->value));
    else
      sh_word(as, enc_ldr_off(i, 29, static_cast<uint32_t>(slots[i])));  // ldr xi, [x29, #slot]
  }
  sh_slot_release(g);
  sh_slot_release(g);
  sh_word(as, enc_cmp_reg(0, 1));                 // cmp x0, x1
  sh_word(as, enc_cset_w(0, cond_invert(cond)));  // cset w0, !cond (status 0 when true)
  set_status(g);
  sh_b(as, end);
  sh_label_define(as, generic);
  sh_mov_imm(as, 0, sh_desc_simple(g, cmd, true));
  sh_call(g, "rt_simple");
  sh_label_define(as, end);
  errexit_check(g);
  return true;
}

// One operand of dash's echo with its backslash escapes done (octal \0nnn
// and \nnn too). False when it holds \c: nothing after it is written, not
// even the newline.
bool echo_operand(const std::string &t, std::string *out) {
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '\\' || i + 1 == t.size()) {
      out->push_back(t[i]);
      continue;
    }
    char c = t[++i];
    switch (c) {
      case 'a':
        out->push_back('\a');
        break;
      case 'b':
        out->push_back('\b');
        break;
      case 'c':
        return false;
      case 'e':
        out->push_back('\033');
        break;
      case 'f':
        out->push_back('\f');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'v':
        out->push_back('\v');
        break;
      case '\\':
        out->push_back('\\');
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7': {
        // \0 takes up to three digits after it; \1..\7 up to three in all.
        size_t max = c == '0' ? 3 : 2;
        unsigned v = c == '0' ? 0 : static_cast<unsigned>(c - '0');
        for (size_t k = 0; k < max && i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '7'; ++k)
          v = v * 8 + static_cast<unsigned>(t[++i] - '0');
        out->push_back(static_cast<char>(v & 0xff));
        break;
      }
      default:
        out->push_back('\\');
        out->push_back(c);
        break;
    }
  }
  return true;
}

// An operand of echo the compiler can handle: literal text, or a plain
// variable (quoted or not).
struct ShEchoOperand {
  bool is_var = false;
  bool quoted = false;
  uint32_t var = 0;
  std::string text;  // literal, escapes not done yet
};

bool echo_operand_kind(ShGen *g, const ShWord &w, ShEchoOperand *op) {
  std::string text;
  bool literal = true;
  for (const ShPart &p : w.parts) {
    if (p.kind != SH_PART_LITERAL) {
      literal = false;
      break;
    }
    // Unquoted pattern characters would glob.
    if (!p.quoted && p.text.find_first_of("*?[") != std::string::npos) return false;
    text += p.text;
  }
  if (literal) {
    op->text = text;
    return true;
  }
  if (w.parts.size() != 1) return false;
  const ShPart &p = w.parts[0];
  if (p.kind != SH_PART_PARAM || p.param != SH_PARAM_VAR || p.op != SH_PARAM_PLAIN) return false;
  op->is_var = true;
  op->quoted = p.in_dquote;
  op->var = sh_var(g, p.name);
  return true;
}

// echo with literal and plain-variable operands: the literals' output made
// here; the runtime writes it (and the variables' values when they need no
// escapes, splitting or globbing), or runs the builtin as usual (set -x).
bool echo_form(ShGen *g, const ShCommand &cmd, std::vector<ShEchoOperand> *ops) {
  if (g->level < 2 || !cmd.assigns.empty() || !cmd.redirs.empty() || cmd.words.empty())
    return false;
  std::string name;
  if (!sh_word_literal(*cmd.words[0], &name) || name != "echo" || g->function_names.count(name))
    return false;
  for (size_t i = 1; i < cmd.words.size(); ++i) {
    ShEchoOperand op;
    if (!echo_operand_kind(g, *cmd.words[i], &op)) return false;
    ops->push_back(op);
  }
  return true;
}

// echo inside an integer region: its variables are numbers in the frame
// whose text is the number's; no set -x, no IFS splitting digits.
void gen_cached_echo(ShGen *g, const std::vector<ShEchoOperand> &ops) {
  size_t first = 0;
  bool newline = true;
  if (!ops.empty() && !ops[0].is_var && ops[0].text == "-n") {
    newline = false;
    first = 1;
  }
  std::string pending;  // literal output not written yet
  auto flush = [&] {
    if (pending.empty()) return;
    sh_mov_imm(&g->a, 0, sh_ro_addr(sh_ro_string(&g->ro, pending)));
    sh_mov_imm(&g->a, 1, pending.size());
    sh_call(g, "rt_fast_write");
    pending.clear();
  };
  for (size_t i = first; i < ops.size(); ++i) {
    if (i > first) pending += ' ';
    if (ops[i].is_var) {
      flush();
      sh_word(
          &g->a,
          enc_ldr_off(0, 29,
                      static_cast<uint32_t>(g->cache.at(ops[i].var).slot)));  // ldr x0, [x29, #var]
      sh_call(g, "rt_fast_write_int");
      continue;
    }
    if (!echo_operand(ops[i].text, &pending)) {
      newline = false;
      break;
    }
  }
  if (newline) pending += '\n';
  flush();
  set_status_const(g, 0);
}

bool gen_fast_echo(ShGen *g, const ShCommand &cmd) {
  std::vector<ShEchoOperand> ops;
  if (!echo_form(g, cmd, &ops)) return false;
  if (g->caching) {
    gen_cached_echo(g, ops);
    return true;
  }
  bool newline = true;
  size_t first = 0;
  if (!ops.empty() && !ops[0].is_var && ops[0].text == "-n") {
    newline = false;
    first = 1;
  }
  // One item per operand, written with a blank between them.
  std::vector<RtFastEchoItem> items;
  std::vector<std::string> texts;
  bool any_var = false;
  for (size_t i = first; i < ops.size(); ++i) {
    if (ops[i].is_var) {
      any_var = true;
      RtFastEchoItem it{};
      it.kind = ops[i].quoted ? RT_ECHO_VAR : RT_ECHO_VAR_SPLIT;
      it.var = ops[i].var;
      items.push_back(it);
      texts.emplace_back();
      continue;
    }
    std::string out;
    bool go_on = echo_operand(ops[i].text, &out);
    RtFastEchoItem it{};
    it.kind = RT_ECHO_TEXT;
    items.push_back(it);
    texts.push_back(out);
    if (!go_on) {
      newline = false;
      break;
    }
  }
  if (!any_var) {
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i) out += (i ? " " : "") + texts[i];
    if (newline) out += '\n';
    sh_mov_imm(&g->a, 0, sh_ro_addr(sh_ro_string(&g->ro, out)));
    sh_mov_imm(&g->a, 1, out.size());
    sh_mov_imm(&g->a, 2, sh_desc_simple(g, cmd, true));
    sh_call(g, "rt_fast_echo");
    errexit_check(g);
    return true;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].kind != RT_ECHO_TEXT) continue;
    items[i].len = texts[i].size();
    items[i].text = sh_ro_addr(sh_ro_string(&g->ro, texts[i]));
  }
  uint32_t at =
      sh_ro_reserve(&g->ro, static_cast<uint32_t>(sizeof(RtFastEchoItem) * items.size()), 8);
  std::memcpy(g->ro.bytes.data() + at, items.data(), sizeof(RtFastEchoItem) * items.size());
  RtFastEcho e{};
  e.count = static_cast<uint32_t>(items.size());
  e.newline = newline ? 1 : 0;
  e.items = sh_ro_addr(at);
  e.cmd = sh_desc_simple(g, cmd, true);
  uint32_t eat = sh_ro_reserve(&g->ro, sizeof e, 8);
  std::memcpy(g->ro.bytes.data() + eat, &e, sizeof e);
  sh_mov_imm(&g->a, 0, sh_ro_addr(eat));
  sh_call(g, "rt_fast_echo_words");
  errexit_check(g);
  return true;
}

// A literal that test could read as an operator stays with test.
bool operator_like(const std::string &text) {
  return !text.empty() && (text[0] == '-' || text[0] == '!' || text[0] == '(' || text[0] == ')');
}

// [ A = B ] / [ A != B ] / test A = B with literal and plain-variable
// operands (a literal that test could read as an operator excluded).
bool string_test_form(ShGen *g, const ShCommand &cmd, ShEchoOperand operands[2], bool *negate) {
  if (g->level < 2 || !cmd.assigns.empty() || !cmd.redirs.empty()) return false;
  std::string name, op;
  if (cmd.words.empty() || !sh_word_literal(*cmd.words[0], &name)) return false;
  size_t n = cmd.words.size();
  if (name == "[") {
    std::string close;
    if (n != 5 || !sh_word_literal(*cmd.words[4], &close) || close != "]") return false;
  } else if (name != "test" || n != 4) {
    return false;
  }
  if (g->function_names.count(name)) return false;
  if (!sh_word_literal(*cmd.words[2], &op) || (op != "=" && op != "!=")) return false;
  *negate = op == "!=";
  for (int i = 0; i < 2; ++i) {
    if (!echo_operand_kind(g, *cmd.words[i == 0 ? 1 : 3], &operands[i])) return false;
    if (!operands[i].is_var && operator_like(operands[i].text)) return false;
  }
  return true;
}

// x=TEXT with a literal TEXT that an integer region may keep as a choice
// among literals: not a number, not empty, nothing test reads as an operator.
bool region_string_assign(const ShCommand &cmd, std::string *text) {
  if (!cmd.words.empty() || cmd.assigns.size() != 1 || !cmd.redirs.empty()) return false;
  int64_t value;
  return sh_word_literal(*cmd.assigns[0].value, text) && !canonical_integer(*text, &value) &&
         !text->empty() && !operator_like(*text);
}

// [ A = B ] / [ A != B ] on literals and plain variables (-O2).
bool gen_fast_string_test(ShGen *g, const ShCommand &cmd) {
  ShEchoOperand operands[2];
  bool negate = false;
  if (!string_test_form(g, cmd, operands, &negate)) return false;
  RtFastStrTest t{};
  t.negate = negate ? 1 : 0;
  for (int i = 0; i < 2; ++i) {
    const ShEchoOperand &o = operands[i];
    RtFastEchoItem &it = t.operands[i];
    if (o.is_var) {
      it.kind = o.quoted ? RT_ECHO_VAR : RT_ECHO_VAR_SPLIT;
      it.var = o.var;
    } else {
      it.kind = RT_ECHO_TEXT;
      it.len = o.text.size();
      it.text = sh_ro_addr(sh_ro_string(&g->ro, o.text));
    }
  }
  t.cmd = sh_desc_simple(g, cmd, true);
  uint32_t at = sh_ro_reserve(&g->ro, sizeof t, 8);
  std::memcpy(g->ro.bytes.data() + at, &t, sizeof t);
  sh_mov_imm(&g->a, 0, sh_ro_addr(at));
  sh_call(g, "rt_fast_str_test");
  errexit_check(g);
  return true;
}

// exit N with a literal status 0..255 (-O2): the program ends without the
// builtin's lookup and parsing.
bool gen_fast_exit(ShGen *g, const ShCommand &cmd) {
  if (g->level < 2 || !cmd.assigns.empty() || cmd.words.size() != 2) return false;
  std::string name, text;
  int64_t status;
  if (!sh_word_literal(*cmd.words[0], &name) || name != "exit" || g->function_names.count(name) ||
      !sh_word_literal(*cmd.words[1], &text) || !canonical_integer(text, &status) || status < 0 ||
      status > 255)
    return false;
  if (!g->xtrace_possible) {
    // Nothing to trace: straight to the exit (under an emulator every call
    // on the way is a block to translate).
    set_line(g, cmd.pos);
    sh_mov_imm(&g->a, 0, static_cast<uint64_t>(status));
    sh_call(g, "rt_exit");
    return true;
  }
  sh_mov_imm(&g->a, 0, sh_desc_simple(g, cmd, true));
  sh_mov_imm_w(&g->a, 1, static_cast<int32_t>(status));
  sh_call(g, "rt_fast_exit");
  errexit_check(g);
  return true;
}

// x=TEXT with a literal TEXT alone (-O2).
bool gen_fast_assign_str(ShGen *g, const ShCommand &cmd) {
  if (g->level < 2 || !cmd.words.empty() || cmd.assigns.size() != 1) return false;
  std::string text;
  if (!sh_word_literal(*cmd.assigns[0].value, &text)) return false;
  sh_mov_imm_w(&g->a, 0, static_cast<int32_t>(sh_var(g, cmd.assigns[0].name)));
  sh_mov_imm(&g->a, 1, sh_ro_addr(sh_ro_string(&g->ro, text)));
  sh_mov_imm(&g->a, 2, sh_line(g, cmd.pos));
  sh_call(g, "rt_fast_assign_str");
  return true;
}

// x=TEXT and [ A = B ] on a variable of literals inside an integer region.
bool gen_cached_string(ShGen *g, const ShCommand &cmd) {
  ShAsm *a = &g->a;
  std::string text;
  ShEchoOperand so[2];
  bool negate = false;
  uint32_t var;
  if (region_string_assign(cmd, &text)) {
    var = sh_var(g, cmd.assigns[0].name);
  } else if (string_test_form(g, cmd, so, &negate) && so[0].is_var != so[1].is_var) {
    var = so[0].is_var ? so[0].var : so[1].var;
    text = so[0].is_var ? so[1].text : so[0].text;
  } else {
    return false;
  }
  auto it = g->cache.find(var);
  if (it == g->cache.end() || it->second.strings.empty()) return false;
  const std::vector<std::string> &strings = it->second.strings;
  size_t index =
      static_cast<size_t>(std::find(strings.begin(), strings.end(), text) - strings.begin());
  if (cmd.assigns.size() == 1) {
    if (index == strings.size()) return false;
    sh_mov_imm(a, 0, index);
    sh_cached_store(g, var);
    set_status_const(g, 0);
    return true;
  }
  if (index == strings.size()) {
    set_status_const(g, negate ? 0 : 1);  // a literal the variable never holds
    return true;
  }
  sh_word(a, enc_ldr_off(0, 29, static_cast<uint32_t>(it->second.slot)));  // ldr x0, [x29, #var]
  sh_word(a, enc_cmp_imm(0, static_cast<uint32_t>(index)));                // cmp x0, #index
  sh_word(a, enc_cset_w(0, negate ? COND_EQ : COND_NE));  // cset w0 (status 0 when true)
  set_status(g);
  return true;
}

// The redirections of break, continue or return (compiled here): made and
// put back before the command acts; a failure ends the script, as for any
// special builtin.
void gen_redirs_of_special(ShGen *g, const ShCommand &cmd) {
  int32_t ok = sh_label_new(&g->a);
  sh_mov_imm(&g->a, 0, sh_desc_redirs(g, cmd.redirs, cmd.pos));
  sh_call(g, "rt_redir_push");
  sh_cbz(&g->a, 0, ok);
  sh_call(g, "rt_redir_fail_special");
  sh_label_define(&g->a, ok);
  sh_call(g, "rt_redir_pop");
}

// The next rt_simple runs an external command in place of the process.
void set_exec_tail(ShGen *g) {
  sh_mov_imm(&g->a, 16, sh_symbol(g, "rt_exec_tail"));
  sh_mov_imm_w(&g->a, 17, 1);
  sh_word(&g->a, enc_str_w_off(17, 16, 0));  // str w17, [x16]
}

bool word_has_named_var(const ShWord &w) {
  for (const ShPart &p : w.parts) {
    if (p.kind == SH_PART_PARAM && p.param == SH_PARAM_VAR && sh_text_has_marker(p.name))
      return true;
    if (p.arg && word_has_named_var(*p.arg)) return true;
  }
  return false;
}

// Whether an eval's holes make a name in the command: only the runtime's
// general path makes names when it runs (the fast paths read variables
// by number).
bool has_named_var(const ShCommand &cmd) {
  for (const ShAssign &a : cmd.assigns)
    if (sh_text_has_marker(a.name) || word_has_named_var(*a.value)) return true;
  for (const auto &w : cmd.words)
    if (word_has_named_var(*w)) return true;
  return false;
}

void gen_simple(ShGen *g, const ShCommand &cmd) {
  ShLineScope line(g, sh_command_line(cmd));
  if (g->caching) {
    // Only what the region's analysis admitted.
    int64_t value;
    if (literal_int_assign(cmd, &value)) {
      sh_mov_imm(&g->a, 0, static_cast<uint64_t>(value));
      sh_cached_store(g, sh_var(g, cmd.assigns[0].name));
      set_status_const(g, 0);
      return;
    }
    std::string name;
    if (!cmd.words.empty() && sh_word_literal(*cmd.words[0], &name) &&
        (name == "break" || name == "continue")) {
      gen_break(g, cmd, name == "continue");
      return;
    }
    if (gen_arith_assign(g, cmd) || gen_fast_numeric_test(g, cmd) || gen_fast_echo(g, cmd)) return;
    if (gen_cached_string(g, cmd)) return;
    sh_fail(g, cmd.pos, "internal error: command in an integer region");
    return;
  }
  if (!sh_check_redirs(g, cmd.redirs)) return;
  for (const ShAssign &a : cmd.assigns)
    if (!sh_check_word(g, *a.value)) return;
  for (const auto &w : cmd.words)
    if (!sh_check_word(g, *w)) return;

  std::string name;
  if (!cmd.words.empty() && sh_word_literal(*cmd.words[0], &name)) {
    std::string target = name;
    size_t target_index = 0;
    if (name == "command") {
      // The command that `command` runs (after its options).
      for (size_t i = 1; i < cmd.words.size(); ++i) {
        std::string t;
        if (!sh_word_literal(*cmd.words[i], &t)) break;
        if (!t.empty() && t[0] == '-' && t != "-") {
          // command -v / -V only describe what follows.
          if (t != "--" && t.find_first_of("vV") != std::string::npos) break;
          continue;
        }
        target = t;
        target_index = i;
        break;
      }
    }
    if (refused_name(target)) {
      // The parser compiles `eval WORDS` and `command eval WORDS`; what is
      // left comes through `command` with more than that.
      sh_fail(g, cmd.words[target_index]->pos,
              target == "eval"
                  ? "eval through `command` with options other than -p is not supported"
                  : target + " is not supported");
      return;
    }
    if (target == "trap" && !sh_trap_command(g, cmd, target_index)) return;
    // A literal file that was missing at compile time runs as the builtin,
    // which reports dash's "cannot open" when the command is reached; so
    // does `.` without a file, which does nothing.
    if (target == "." && !cmd.dot_not_found && target_index + 1 < cmd.words.size()) {
      std::string file;
      sh_fail(g, cmd.words[target_index]->pos,
              !cmd.assigns.empty() && sh_word_literal(*cmd.words[target_index + 1], &file)
                  ? "'.' through `command` after prefix assignments is not supported"
                  : "'.' with a computed path is not supported");
      return;
    }
    if ((name == "break" || name == "continue" || name == "return") &&
        !traced_by_runtime(g, name)) {
      if (name == "return")
        gen_return(g, cmd);
      else
        gen_break(g, cmd, name == "continue");
      return;
    }
  }
  // The fast paths know nothing of redirections.
  if (!cmd.redirs.empty() || has_named_var(cmd) || g->traps.jumps) {
    if (g->fn->tails.count(&cmd)) set_exec_tail(g);
    sh_mov_imm(&g->a, 0, sh_desc_simple(g, cmd, true));
    sh_call(g, "rt_simple");
    errexit_check(g);
    if (may_jump_at_run_time(g, cmd)) gen_jump_at_run_time(g);
    return;
  }
  if (gen_arith_assign(g, cmd)) return;
  if (gen_fast_numeric_test(g, cmd)) return;
  if (gen_fast_echo(g, cmd)) return;
  if (gen_fast_string_test(g, cmd)) return;
  if (gen_fast_assign_str(g, cmd)) return;
  if (gen_fast_exit(g, cmd)) return;
  if (g->fn->tails.count(&cmd)) set_exec_tail(g);
  sh_mov_imm(&g->a, 0, sh_desc_simple(g, cmd, true));
  sh_call(g, "rt_simple");
  errexit_check(g);
  if (may_jump_at_run_time(g, cmd)) gen_jump_at_run_time(g);
}

// ---- Compound commands -------------------------------------------------------------

// ---- Child processes ------------------------------------------------------------------

// The commands after which a child's work is done: the last of its list,
// through groups, if/case branches, the right of && and ||, and subshells
// (which then run without a fork of their own). Redirections are made in
// the child first either way (copies of what they replace are close-on-exec).
void collect_tails(const ShCommand &c, std::unordered_set<const ShCommand *> *out) {
  switch (c.kind) {
    case SH_CMD_SIMPLE:
      out->insert(&c);
      return;
    case SH_CMD_SUBSHELL:
      out->insert(&c);
      if (!c.body.empty()) collect_tails(*c.body.back(), out);
      return;
    case SH_CMD_BRACE:
      if (!c.body.empty()) collect_tails(*c.body.back(), out);
      return;
    case SH_CMD_IF:
      if (!c.body.empty()) collect_tails(*c.body.back(), out);
      if (!c.else_body.empty()) collect_tails(*c.else_body.back(), out);
      return;
    case SH_CMD_AND:
    case SH_CMD_OR:
      collect_tails(*c.children[1], out);
      return;
    case SH_CMD_CASE:
      for (const ShCaseItem &item : c.case_items)
        if (!item.body.empty()) collect_tails(*item.body.back(), out);
      return;
    case SH_CMD_PIPELINE:
    case SH_CMD_NOT:
    case SH_CMD_ASYNC:
    case SH_CMD_WHILE:
    case SH_CMD_UNTIL:
    case SH_CMD_FOR:
    case SH_CMD_FUNCTION:
    case SH_CMD_EVAL:
      return;
  }
}

// A label for a child's block: a list (subshell) or one command.
int32_t child_block(ShGen *g, const ShList *list, const ShCommand *cmd) {
  int32_t label = sh_label_new(&g->a);
  ShPending p{label, cmd, nullptr, 0};
  p.list = list;
  p.child = true;
  p.outer_loops = sh_loops_here(g);
  g->pending.push_back(p);
  return label;
}

void gen_subshell(ShGen *g, const ShCommand &cmd) {
  int32_t end = -1;
  if (g->fn->tails.count(&cmd)) {
    // The child ends after it anyway: nothing to keep apart, unless the
    // child has a trap (its own actions stay apart from the subshell's).
    int32_t forked = -1;
    if (g->traps.used) {
      forked = sh_label_new(&g->a);
      end = sh_label_new(&g->a);
      sh_call(g, "rt_trap_active");
      sh_cbnz(&g->a, 0, forked);
    }
    sh_gen_list(g, cmd.body);
    if (forked < 0) return;
    sh_b(&g->a, end);
    sh_label_define(&g->a, forked);
  }
  int32_t label = child_block(g, &cmd.body, nullptr);
  set_line(g, cmd.pos);
  sh_label_address(&g->a, 0, label);
  sh_call(g, "rt_subshell");
  sh_trap_safe_point(g);
  errexit_check(g);
  if (end >= 0) sh_label_define(&g->a, end);
}

// An RtDirectExec for a pipeline element of literal words only (what the
// child would run is known here), or 0. Builtins and functions are told
// apart when the pipeline runs.
uint64_t direct_exec(ShGen *g, const ShCommand &c) {
  if (!g->exec_tails || !c.assigns.empty() || !c.redirs.empty()) return 0;
  std::vector<std::string> words;
  for (const auto &w : c.words) {
    std::string text;
    if (!sh_word_literal(*w, &text)) return 0;
    // Unquoted pattern characters would glob.
    for (const ShPart &p : w->parts)
      if (!p.quoted && p.text.find_first_of("*?[") != std::string::npos) return 0;
    words.push_back(text);
  }
  uint32_t argv = sh_ro_reserve(&g->ro, static_cast<uint32_t>(8 * (words.size() + 1)), 8);
  for (size_t i = 0; i < words.size(); ++i)
    sh_ro_put64(&g->ro, argv + static_cast<uint32_t>(8 * i),
                sh_ro_addr(sh_ro_string(&g->ro, words[i])));
  RtDirectExec e{};
  e.line = sh_line(g, c.pos);
  e.argc = static_cast<uint32_t>(words.size());
  e.argv = sh_ro_addr(argv);
  uint32_t at = sh_ro_reserve(&g->ro, sizeof e, 8);
  std::memcpy(g->ro.bytes.data() + at, &e, sizeof e);
  return sh_ro_addr(at);
}

void gen_pipeline(ShGen *g, const ShCommand &cmd, bool background) {
  std::vector<int32_t> labels;
  for (const auto &c : cmd.children) labels.push_back(child_block(g, nullptr, c.get()));
  uint32_t n = static_cast<uint32_t>(labels.size());
  uint32_t codes = sh_ro_reserve(&g->ro, 8 * n, 8);
  for (uint32_t i = 0; i < n; ++i)
    g->ro.fixups.push_back({static_cast<int32_t>(codes + 8 * i), labels[i]});
  uint32_t names = sh_ro_reserve(&g->ro, 8 * n, 8);
  uint32_t execs = sh_ro_reserve(&g->ro, 8 * n, 8);
  for (uint32_t i = 0; i < n; ++i) {
    const ShCommand &c = *cmd.children[i];
    std::string name;
    if (c.kind != SH_CMD_SIMPLE || c.words.empty() || !sh_word_literal(*c.words[0], &name) ||
        g->function_names.count(name))
      continue;
    if (name.find('/') == std::string::npos)
      sh_ro_put64(&g->ro, names + 8 * i, sh_ro_addr(sh_ro_string(&g->ro, name)));
    uint64_t direct = direct_exec(g, c);
    if (direct) {
      if (name.find('/') != std::string::npos)
        sh_ro_put64(&g->ro, names + 8 * i, sh_ro_addr(sh_ro_string(&g->ro, name)));
      sh_ro_put64(&g->ro, execs + 8 * i, direct);
    }
  }
  RtPipeline d{};
  d.count = n;
  d.background = background ? 1 : 0;
  d.codes = sh_ro_addr(codes);
  d.names = sh_ro_addr(names);
  d.execs = sh_ro_addr(execs);
  uint32_t at = sh_ro_reserve(&g->ro, sizeof d, 8);
  std::memcpy(g->ro.bytes.data() + at, &d, sizeof d);
  set_line(g, cmd.pos);
  sh_mov_imm(&g->a, 0, sh_ro_addr(at));
  sh_call(g, "rt_pipeline");
  if (!background) sh_trap_safe_point(g);
  if (!background) errexit_check(g);
}

void gen_async(ShGen *g, const ShCommand &cmd) {
  const ShCommand &job = *cmd.children[0];
  if (job.kind == SH_CMD_PIPELINE) {
    gen_pipeline(g, job, true);
    return;
  }
  int32_t label = child_block(g, nullptr, &job);
  set_line(g, cmd.pos);
  sh_label_address(&g->a, 0, label);
  sh_call(g, "rt_background");
}

void gen_if(ShGen *g, const ShCommand &cmd) {
  ShAsm *a = &g->a;
  int32_t other = sh_label_new(a), end = sh_label_new(a);
  gen_condition(g, cmd.cond);
  sh_cbnz(a, 0, other);
  sh_gen_list(g, cmd.body);
  sh_b(a, end);
  sh_label_define(a, other);
  if (!cmd.else_body.empty())
    sh_gen_list(g, cmd.else_body);
  else
    set_status_const(g, 0);  // no branch ran
  sh_label_define(a, end);
}

// while/until: the loop's status is its last body command's (0 if none).
void gen_while(ShGen *g, const ShCommand &cmd, bool until) {
  ShAsm *a = &g->a;
  ShScope loop{SH_SCOPE_LOOP};
  loop.status_slot = sh_slot_take(g);
  loop.continue_label = sh_label_new(a);
  loop.done_label = sh_label_new(a);
  int32_t after = sh_label_new(a);
  uint32_t status = static_cast<uint32_t>(loop.status_slot);
  sh_word(a, enc_str_w_off(REG_ZR, 29, status));  // str wzr, [x29, #status]
  sh_label_define(a, loop.continue_label);
  // An action's break or continue there is this loop's.
  g->fn->scopes.push_back(loop);
  sh_trap_loop_check(g);
  g->fn->scopes.pop_back();
  gen_condition(g, cmd.cond);
  if (until)
    sh_cbz(a, 0, loop.done_label);
  else
    sh_cbnz(a, 0, loop.done_label);
  g->fn->scopes.push_back(loop);
  sh_gen_list(g, cmd.body);
  g->fn->scopes.pop_back();
  sh_word(a, enc_str_w_off(0, 29, status));  // str w0, [x29, #status]
  sh_b(a, loop.continue_label);
  sh_label_define(a, loop.done_label);
  sh_word(a, enc_ldr_w_off(0, 29, status));  // ldr w0, [x29, #status]
  set_status(g);
  sh_label_define(a, after);
  sh_slot_release(g);
}

// A for over canonical integers inside an integer region: the numbers from
// a table, the variable in its frame slot.
void gen_for_cached(ShGen *g, const ShCommand &cmd) {
  ShAsm *a = &g->a;
  std::vector<int64_t> values;
  for (const auto &w : cmd.items) {
    std::string text;
    int64_t v = 0;
    sh_word_literal(*w, &text);
    canonical_integer(text, &v);
    values.push_back(v);
  }
  uint32_t table = sh_ro_reserve(&g->ro, static_cast<uint32_t>(8 * values.size()), 8);
  for (size_t i = 0; i < values.size(); ++i)
    sh_ro_put64(&g->ro, table + static_cast<uint32_t>(8 * i), static_cast<uint64_t>(values[i]));
  ShScope loop{SH_SCOPE_LOOP};
  loop.status_slot = sh_slot_take(g);
  int32_t index_slot = sh_slot_take(g);
  loop.continue_label = sh_label_new(a);
  loop.done_label = sh_label_new(a);
  uint32_t status = static_cast<uint32_t>(loop.status_slot);
  uint32_t index = static_cast<uint32_t>(index_slot);
  sh_word(a, enc_str_off(REG_ZR, 29, index));     // str xzr, [x29, #index]
  sh_word(a, enc_str_w_off(REG_ZR, 29, status));  // str wzr, [x29, #status]
  sh_label_define(a, loop.continue_label);
  sh_word(a, enc_ldr_off(2, 29, index));  // ldr x2, [x29, #index]
  sh_mov_imm(a, 3, values.size());
  sh_word(a, enc_cmp_reg(2, 3));  // cmp x2, x3
  sh_b_cond(a, COND_HS, loop.done_label);
  sh_mov_imm(a, 1, sh_ro_addr(table));
  sh_word(a, enc_ldr_reg_lsl3(0, 1, 2));  // ldr x0, [x1, x2, lsl #3]
  sh_word(a, enc_add_imm(2, 2, 1));       // add x2, x2, #1
  sh_word(a, enc_str_off(2, 29, index));  // str x2, [x29, #index]
  sh_cached_store(g, sh_var(g, cmd.name));
  g->fn->scopes.push_back(loop);
  sh_gen_list(g, cmd.body);
  g->fn->scopes.pop_back();
  sh_word(a, enc_str_w_off(0, 29, status));  // str w0, [x29, #status]
  sh_b(a, loop.continue_label);
  sh_label_define(a, loop.done_label);
  sh_word(a, enc_ldr_w_off(0, 29, status));  // ldr w0, [x29, #status]
  set_status(g);
  sh_slot_release(g);
  sh_slot_release(g);
}

void gen_for(ShGen *g, const ShCommand &cmd) {
  if (g->caching) {
    gen_for_cached(g, cmd);
    return;
  }
  ShAsm *a = &g->a;
  for (const auto &w : cmd.items)
    if (!sh_check_word(g, *w)) return;
  ShScope loop{SH_SCOPE_LOOP};
  loop.status_slot = sh_slot_take(g);
  loop.list_slot = sh_slot_take(g);
  int32_t index_slot = sh_slot_take(g);
  loop.continue_label = sh_label_new(a);
  loop.done_label = sh_label_new(a);
  uint32_t status = static_cast<uint32_t>(loop.status_slot);
  uint32_t list = static_cast<uint32_t>(loop.list_slot);
  uint32_t index = static_cast<uint32_t>(index_slot);
  set_line(g, cmd.pos);
  if (cmd.has_in) {
    ShLineScope line(g, cmd.pos.line);
    sh_mov_imm(a, 0, sh_desc_word_list(g, cmd.items));
    sh_call(g, "rt_expand_list");
  } else {
    sh_call(g, "rt_positional_list");
  }
  sh_word(a, enc_str_off(0, 29, list));           // str x0, [x29, #list]
  sh_word(a, enc_str_off(REG_ZR, 29, index));     // str xzr, [x29, #index]
  sh_word(a, enc_str_w_off(REG_ZR, 29, status));  // str wzr, [x29, #status]
  uint32_t var = sh_var(g, cmd.name);
  sh_label_define(a, loop.continue_label);
  // An action's break or continue there is this loop's.
  g->fn->scopes.push_back(loop);
  sh_trap_loop_check(g);
  g->fn->scopes.pop_back();
  sh_word(a, enc_ldr_off(1, 29, list));                    // ldr x1, [x29, #list]
  sh_word(a, enc_ldr_off(2, 29, index));                   // ldr x2, [x29, #index]
  sh_word(a, enc_ldr_off(3, 1, offsetof(RtList, count)));  // ldr x3, [x1]  (count)
  sh_word(a, enc_cmp_reg(2, 3));                           // cmp x2, x3
  sh_b_cond(a, COND_HS, loop.done_label);
  sh_word(a, enc_ldr_off(4, 1, offsetof(RtList, items)));  // ldr x4, [x1, #8]  (items)
  sh_word(a, enc_ldr_reg_lsl3(1, 4, 2));                   // ldr x1, [x4, x2, lsl #3]
  sh_word(a, enc_add_imm(2, 2, 1));                        // add x2, x2, #1
  sh_word(a, enc_str_off(2, 29, index));                   // str x2, [x29, #index]
  set_line(g, cmd.pos);  // a readonly variable is reported at the for (x1 kept)
  sh_mov_imm_w(a, 0, static_cast<int32_t>(var));
  sh_call(g, "rt_var_set_cstr");
  g->fn->scopes.push_back(loop);
  sh_gen_list(g, cmd.body);
  g->fn->scopes.pop_back();
  sh_word(a, enc_str_w_off(0, 29, status));  // str w0, [x29, #status]
  sh_b(a, loop.continue_label);
  sh_label_define(a, loop.done_label);
  sh_word(a, enc_ldr_off(0, 29, list));  // ldr x0, [x29, #list]
  sh_call(g, "rt_list_free");
  sh_word(a, enc_ldr_w_off(0, 29, status));  // ldr w0, [x29, #status]
  set_status(g);
  sh_slot_release(g);
  sh_slot_release(g);
  sh_slot_release(g);
}

void gen_case(ShGen *g, const ShCommand &cmd) {
  ShAsm *a = &g->a;
  if (!sh_check_word(g, *cmd.subject)) return;
  for (const ShCaseItem &item : cmd.case_items) {
    for (const auto &p : item.patterns)
      if (!sh_check_word(g, *p)) return;
  }
  int32_t subject = sh_slot_take(g);
  uint32_t slot = static_cast<uint32_t>(subject);
  set_line(g, cmd.pos);
  std::vector<int32_t> bodies;
  {
    ShLineScope line(g, cmd.pos.line);  // the subject's and the patterns' messages
    sh_mov_imm(a, 0, sh_desc_word(g, *cmd.subject));
    sh_call(g, "rt_expand_string");
    sh_word(a, enc_str_off(0, 29, slot));  // str x0, [x29, #subject]
    for (const ShCaseItem &item : cmd.case_items) {
      int32_t body = sh_label_new(a);
      bodies.push_back(body);
      for (const auto &p : item.patterns) {
        sh_word(a, enc_ldr_off(0, 29, slot));  // ldr x0, [x29, #subject]
        sh_mov_imm(a, 1, sh_desc_word(g, *p));
        sh_call(g, "rt_case_match");
        sh_cbnz(a, 0, body);
      }
    }
  }
  int32_t end = sh_label_new(a);
  sh_word(a, enc_ldr_off(0, 29, slot));  // ldr x0, [x29, #subject]
  sh_call(g, "rt_free");
  set_status_const(g, 0);  // nothing matched
  sh_b(a, end);
  // The subject is freed before a body runs, so nothing leaves it behind.
  sh_slot_release(g);
  for (size_t i = 0; i < cmd.case_items.size(); ++i) {
    sh_label_define(a, bodies[i]);
    sh_word(a, enc_ldr_off(0, 29, slot));  // ldr x0, [x29, #subject]
    sh_call(g, "rt_free");
    if (cmd.case_items[i].body.empty())
      set_status_const(g, 0);
    else
      sh_gen_list(g, cmd.case_items[i].body);
    sh_b(a, end);
  }
  sh_label_define(a, end);
}

void gen_function_def(ShGen *g, const ShCommand &cmd) {
  if (cmd.body.empty()) return;
  const ShCommand &body = *cmd.body[0];
  int32_t label = sh_label_new(&g->a);
  g->pending.push_back(ShPending{label, &body, nullptr, 0});
  sh_mov_imm(&g->a, 0, sh_desc_str(g, cmd.name));
  sh_label_address(&g->a, 1, label);
  sh_call(g, "rt_define_function");
  set_status_const(g, 0);
}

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
  // No set -x (x=$((...)) is traced), no IFS splitting digits.
  sh_mov_imm_w(a, 0, 1);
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

void gen_loop(ShGen *g, const ShCommand &cmd) {
  if (cmd.kind == SH_CMD_FOR)
    gen_for(g, cmd);
  else
    gen_while(g, cmd, cmd.kind == SH_CMD_UNTIL);
}

void gen_compound(ShGen *g, const ShCommand &cmd);

// A compound command with redirections: made before it runs, put back after
// it (also when break, continue or return leave it: a scope). A failure
// is status 2, and the command does not run.
void gen_redirected(ShGen *g, const ShCommand &cmd) {
  ShAsm *a = &g->a;
  if (!sh_check_redirs(g, cmd.redirs)) return;
  int32_t failed = sh_label_new(a), end = sh_label_new(a);
  sh_mov_imm(a, 0, sh_desc_redirs(g, cmd.redirs, cmd.pos));
  sh_call(g, "rt_redir_push");
  sh_cbnz(a, 0, failed);
  g->fn->scopes.push_back(ShScope{SH_SCOPE_REDIR});
  gen_compound(g, cmd);
  g->fn->scopes.pop_back();
  sh_word(a, enc_mov_reg_w(19, 0));  // mov w19, w0
  sh_call(g, "rt_redir_pop");
  sh_word(a, enc_mov_reg_w(0, 19));  // mov w0, w19
  sh_b(a, end);
  sh_label_define(a, failed);
  // eval is a special builtin: its redirection failing ends the script.
  if (cmd.kind == SH_CMD_EVAL && !cmd.through_command) sh_call(g, "rt_redir_fail_special");
  errexit_check(g);
  sh_label_define(a, end);
}

void gen_command(ShGen *g, const ShCommand &cmd) {
  if (g->failed) return;
  if (!cmd.redirs.empty() && cmd.kind != SH_CMD_SIMPLE && cmd.kind != SH_CMD_FUNCTION) {
    gen_redirected(g, cmd);
    return;
  }
  gen_compound(g, cmd);
}

void gen_compound(ShGen *g, const ShCommand &cmd) {
  if (g->failed) return;
  ShAsm *a = &g->a;
  switch (cmd.kind) {
    case SH_CMD_SIMPLE:
      gen_simple(g, cmd);
      return;
    case SH_CMD_PIPELINE:
      gen_pipeline(g, cmd, false);
      return;
    case SH_CMD_AND:
    case SH_CMD_OR: {
      int32_t end = sh_label_new(a);
      suppress_begin(g);
      gen_command(g, *cmd.children[0]);
      suppress_end(g);
      if (cmd.kind == SH_CMD_AND)
        sh_cbnz(a, 0, end);
      else
        sh_cbz(a, 0, end);
      gen_command(g, *cmd.children[1]);
      sh_label_define(a, end);
      return;
    }
    case SH_CMD_NOT:
      suppress_begin(g);
      gen_command(g, *cmd.children[0]);
      suppress_end(g);
      sh_word(a, enc_cmp_imm_w(0, 0));     // cmp w0, #0
      sh_word(a, enc_cset_w(0, COND_EQ));  // cset w0, eq
      set_status(g);
      return;
    case SH_CMD_ASYNC:
      gen_async(g, cmd);
      return;
    case SH_CMD_BRACE:
      if (cmd.included) {
        // The commands of a `.` file, read at compile time. Its prefix
        // assignments stay (a special builtin's), made and traced with the
        // command by the runtime.
        if (!cmd.assigns.empty()) {
          sh_mov_imm(&g->a, 0, sh_desc_assigns_and_words(g, cmd, cmd.dot_words));
          sh_call(g, "rt_dot_assigns");
        } else if (g->xtrace_possible && !g->caching) {
          sh_mov_imm(&g->a, 0, sh_desc_words(g, cmd.dot_words, cmd.pos));
          sh_call(g, "rt_trace_command");
        }
        ShScope dot{SH_SCOPE_DOT};
        dot.done_label = sh_label_new(a);
        // Messages name the file while its commands run, as written.
        dot.outer_prefix_slot = sh_slot_take(g);
        sh_mov_imm(a, 0, sh_ro_addr(sh_ro_string(&g->ro, dot_file_name(cmd) + ": ")));
        sh_call(g, "rt_dot_enter");
        sh_word(a, enc_str_off(0, 29, static_cast<uint32_t>(dot.outer_prefix_slot)));  // str x0
        g->fn->scopes.push_back(dot);
        gen_file_list(g, cmd.body, cmd.included_file);
        g->fn->scopes.pop_back();
        sh_label_define(a, dot.done_label);
        verbose_file_end(g, true);
        sh_word(a, enc_mov_reg_w(19, 0));  // mov w19, w0  (the status)
        sh_word(a, enc_ldr_off(0, 29, static_cast<uint32_t>(dot.outer_prefix_slot)));  // ldr x0
        sh_call(g, "rt_dot_leave");
        sh_word(a, enc_mov_reg_w(0, 19));  // mov w0, w19
        sh_slot_release(g);
        return;
      }
      sh_gen_list(g, cmd.body);
      return;
    case SH_CMD_SUBSHELL:
      gen_subshell(g, cmd);
      return;
    case SH_CMD_IF:
      gen_if(g, cmd);
      return;
    case SH_CMD_WHILE:
    case SH_CMD_UNTIL:
    case SH_CMD_FOR:
      if (!try_region(g, cmd)) gen_loop(g, cmd);
      return;
    case SH_CMD_CASE:
      gen_case(g, cmd);
      return;
    case SH_CMD_FUNCTION:
      gen_function_def(g, cmd);
      return;
    case SH_CMD_EVAL:
      sh_gen_eval(g, cmd);
      return;
  }
}

// ---- Whole-program facts ---------------------------------------------------------------

void walk_commands(const ShList &list, void (*visit)(const ShCommand &, void *), void *ctx);

// The bodies of command substitutions in a word.
void walk_word(const ShWord *w, void (*visit)(const ShCommand &, void *), void *ctx) {
  if (!w) return;
  for (const ShPart &p : w->parts) {
    walk_commands(p.body, visit, ctx);
    walk_word(p.arg.get(), visit, ctx);
    walk_word(p.arith_text.get(), visit, ctx);
  }
}

void walk_command(const ShCommand &cmd, void (*visit)(const ShCommand &, void *), void *ctx) {
  visit(cmd, ctx);
  for (const ShAssign &a : cmd.assigns) walk_word(a.value.get(), visit, ctx);
  for (const auto &w : cmd.words) walk_word(w.get(), visit, ctx);
  for (const auto &w : cmd.items) walk_word(w.get(), visit, ctx);
  walk_word(cmd.subject.get(), visit, ctx);
  for (const ShCaseItem &item : cmd.case_items)
    for (const auto &w : item.patterns) walk_word(w.get(), visit, ctx);
  for (const ShRedir &r : cmd.redirs) {
    walk_word(r.target.get(), visit, ctx);
    walk_word(r.heredoc.get(), visit, ctx);
  }
  walk_commands(cmd.children, visit, ctx);
  walk_commands(cmd.body, visit, ctx);
  walk_commands(cmd.cond, visit, ctx);
  walk_commands(cmd.else_body, visit, ctx);
  for (const ShCaseItem &item : cmd.case_items) walk_commands(item.body, visit, ctx);
}

void walk_commands(const ShList &list, void (*visit)(const ShCommand &, void *), void *ctx) {
  for (const auto &c : list) walk_command(*c, visit, ctx);
}

// Whether a simple command may turn an option (-e, -x) on: `set` (or
// `command set`) with an option word that may hold its letter or o, or a
// command name computed at run time.
bool may_set_option(const ShCommand &cmd, char flag) {
  if (cmd.kind != SH_CMD_SIMPLE || cmd.words.empty()) return false;
  std::string name;
  if (!sh_word_literal(*cmd.words[0], &name)) return true;
  if (name != "set" && name != "command") return false;
  for (size_t i = 1; i < cmd.words.size(); ++i) {
    std::string w;
    if (!sh_word_literal(*cmd.words[i], &w)) return true;
    if (w == "set") return true;
    if (!w.empty() && (w[0] == '-' || w[0] == '+') &&
        (w.find(flag) != std::string::npos || w.find('o') != std::string::npos))
      return true;
  }
  return false;
}

// Under -v, the text of a file (the script, or a `.` file) that dash's
// parser reads: before each command at the top of the file, from the end
// of what it had read before up to the command's read_end; at the end of
// the file the rest (blank lines, comments), read before it finds the end.
// The texts point into one copy of the file, which rt_verbose_file names
// first (for `set -n`, after which dash reads on to the end).
struct VerboseText {
  const std::string *src;
  size_t done;
  uint64_t addr;  // of the file's copy in rodata
};

VerboseText verbose_text(ShGen *g, int32_t file) {
  static const std::string none;
  const size_t f = static_cast<size_t>(file);
  VerboseText t{f < g->program->sources.size() ? &g->program->sources[f] : &none, 0, 0};
  if (!g->verbose_possible) return t;
  auto known = g->verbose_files.find(file);
  if (known == g->verbose_files.end())
    known = g->verbose_files.emplace(file, sh_ro_addr(sh_ro_string(&g->ro, *t.src))).first;
  t.addr = known->second;
  sh_mov_imm(&g->a, 0, t.addr);
  sh_mov_imm(&g->a, 1, t.addr + t.src->size());
  sh_call(g, "rt_verbose_file");
  return t;
}

void verbose_echo(ShGen *g, VerboseText *t, size_t end, bool keep_status) {
  if (!g->verbose_possible) return;
  end = std::min(end, t->src->size());
  if (end <= t->done) return;
  if (keep_status) sh_word(&g->a, enc_mov_reg_w(19, 0));  // mov w19, w0
  sh_mov_imm(&g->a, 0, t->addr + t->done);
  sh_mov_imm(&g->a, 1, end - t->done);
  sh_call(g, "rt_verbose_source");
  if (keep_status) sh_word(&g->a, enc_mov_reg_w(0, 19));  // mov w0, w19
  t->done = end;
}

// The file operand of an included `. FILE` (or `command . FILE`), as written.
std::string dot_file_name(const ShCommand &cmd) {
  std::string name;
  size_t file_word =
      !cmd.dot_words.empty() && sh_word_literal(*cmd.dot_words[0], &name) && name == "command" ? 2
                                                                                               : 1;
  if (file_word >= cmd.dot_words.size() || !sh_word_literal(*cmd.dot_words[file_word], &name))
    name.clear();
  return name;
}

// A `.` file's reading ends (also when return, break or continue leave it).
void verbose_file_end(ShGen *g, bool keep_status) {
  if (!g->verbose_possible) return;
  if (keep_status) sh_word(&g->a, enc_mov_reg_w(19, 0));  // mov w19, w0
  sh_call(g, "rt_verbose_file_end");
  if (keep_status) sh_word(&g->a, enc_mov_reg_w(0, 19));  // mov w0, w19
}

void verbose_before(ShGen *g, VerboseText *t, const ShCommand &c) {
  if (c.read_end >= 0) verbose_echo(g, t, static_cast<size_t>(c.read_end), false);
}

void gen_file_list(ShGen *g, const ShList &list, int32_t file) {
  if (!g->verbose_possible) {
    sh_gen_list(g, list);
    return;
  }
  VerboseText text = verbose_text(g, file);
  if (list.empty()) sh_mov_imm_w(&g->a, 0, 0);
  for (const auto &c : list) {
    verbose_before(g, &text, *c);
    gen_command(g, *c);
  }
  verbose_echo(g, &text, text.src->size(), true);
}

// ---- PS4 ------------------------------------------------------------------------

// The PS4 values a command assigns literally (PS4=..., export/readonly/local
// PS4=...) that dash would not show as they are.
void prompts_of_command(const ShCommand &c, void *ctx) {
  auto *out = static_cast<std::vector<std::string> *>(ctx);
  if (c.kind != SH_CMD_SIMPLE) return;
  auto add = [out](const std::string &text) {
    if (text.find_first_of("$`\\") != std::string::npos) out->push_back(text);
  };
  std::string text;
  for (const ShAssign &a : c.assigns)
    if (a.name == "PS4" && sh_word_literal(*a.value, &text)) add(text);
  std::string name;
  if (c.words.empty() || !sh_word_literal(*c.words[0], &name)) return;
  if (name != "export" && name != "readonly" && name != "local") return;
  for (size_t i = 1; i < c.words.size(); ++i)
    if (sh_word_literal(*c.words[i], &text) && text.compare(0, 4, "PS4=") == 0) add(text.substr(4));
}

std::vector<std::string> prompt_texts(const ShProgram &program) {
  std::vector<std::string> texts;
  walk_commands(program.commands, prompts_of_command, &texts);
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  return texts;
}

// A prompt as dash expands it: the body of a here-document (double quotes
// are plain characters there too), without its last newline; null when it
// does not parse.
std::unique_ptr<ShProgram> parse_prompt(const std::string &text, ShWord **word) {
  static const std::string kEnd = "__torvaquelindrum_ps4__";
  if (text.find(kEnd) != std::string::npos) return nullptr;
  std::string source = ": <<" + kEnd + "\n" + text + "\n" + kEnd + "\n";
  auto program = std::make_unique<ShProgram>();
  ShError error;
  if (!sh_parse("", source.c_str(), program.get(), &error)) return nullptr;
  if (program->commands.size() != 1 || program->commands[0]->redirs.size() != 1) return nullptr;
  ShWord *w = program->commands[0]->redirs[0].heredoc.get();
  if (!w || w->parts.empty()) return nullptr;
  ShPart &last = w->parts.back();
  if (last.kind != SH_PART_LITERAL || last.text.empty() || last.text.back() != '\n') return nullptr;
  last.text.pop_back();
  w->pos.line = 0;  // messages name the traced command's line
  *word = w;
  return program;
}

// In the entry stub: the table of compiled prompts, for rt_trace.
void prompts_stub(ShGen *g, const std::vector<std::string> &texts) {
  std::vector<RtPrompt> entries;
  for (const std::string &text : texts) {
    ShWord *word = nullptr;
    std::unique_ptr<ShProgram> parsed = parse_prompt(text, &word);
    if (!parsed) continue;
    RtPrompt e{};
    e.text = sh_ro_addr(sh_ro_string(&g->ro, text));
    e.len = text.size();
    e.word = sh_desc_word(g, *word);
    entries.push_back(e);
    g->prompts.push_back(std::move(parsed));
  }
  if (entries.empty()) return;
  RtPromptTable table{};
  table.count = entries.size();
  uint32_t at = sh_ro_reserve(&g->ro, static_cast<uint32_t>(sizeof(RtPrompt) * entries.size()), 8);
  std::memcpy(g->ro.bytes.data() + at, entries.data(), sizeof(RtPrompt) * entries.size());
  table.prompts = sh_ro_addr(at);
  uint32_t table_at = sh_ro_reserve(&g->ro, sizeof table, 8);
  std::memcpy(g->ro.bytes.data() + table_at, &table, sizeof table);
  sh_mov_imm(&g->a, 0, sh_ro_addr(table_at));
  sh_call(g, "rt_prompts");
}

bool word_has_command(const ShWord &w) {
  for (const ShPart &p : w.parts) {
    if (p.kind == SH_PART_COMMAND) return true;
    if (p.arg && word_has_command(*p.arg)) return true;
    if (p.arith_text && word_has_command(*p.arith_text)) return true;
  }
  return false;
}

bool is_full_builtin(const std::string &name) {
  return name == "read" || name == "trap" || name == "wait" || name == "hash" || name == "times" ||
         name == "ulimit" || name == "printf" || name == "getopts" || name == "jobs" ||
         name == "fg" || name == "bg" || name == "kill";
}

// Whether the command needs the runtime's second half: redirections,
// pipelines, subshells, jobs, substitutions, trap/read/wait, or a command
// name only known at run time (it may name one of those).
bool needs_full_runtime(const ShCommand &c) {
  if (!c.redirs.empty()) return true;
  switch (c.kind) {
    case SH_CMD_PIPELINE:
    case SH_CMD_ASYNC:
    case SH_CMD_SUBSHELL:
    case SH_CMD_EVAL:
      return true;
    case SH_CMD_SIMPLE: {
      for (const ShAssign &as : c.assigns)
        if (word_has_command(*as.value)) return true;
      for (size_t i = 0; i < c.words.size(); ++i) {
        if (word_has_command(*c.words[i])) return true;
        std::string name;
        bool literal = sh_word_literal(*c.words[i], &name);
        if (i == 0 && !literal) return true;
        if (literal && is_full_builtin(name) && (i == 0 || sh_word_literal(*c.words[0], &name)))
          return true;
      }
      return false;
    }
    case SH_CMD_FOR:
      for (const auto &w : c.items)
        if (word_has_command(*w)) return true;
      return false;
    case SH_CMD_CASE:
      if (c.subject && word_has_command(*c.subject)) return true;
      for (const ShCaseItem &item : c.case_items)
        for (const auto &w : item.patterns)
          if (word_has_command(*w)) return true;
      return false;
    case SH_CMD_BRACE:
      // An included `. FILE`'s prefix assignments.
      for (const ShAssign &as : c.assigns)
        if (word_has_command(*as.value)) return true;
      return false;
    case SH_CMD_AND:
    case SH_CMD_OR:
    case SH_CMD_NOT:
    case SH_CMD_IF:
    case SH_CMD_WHILE:
    case SH_CMD_UNTIL:
    case SH_CMD_FUNCTION:
      return false;
  }
  return false;
}

// ---- The line of dash's parser -------------------------------------------------------------
//
// dash finds a descriptor word that is no number (`>&$v`) when it runs the
// command, but reports it as a syntax error at the line its parser has
// reached: the one after the top-level command being run.

bool any_computed_dup(const ShList &list);

bool computed_dup(const ShCommand &c) {
  for (const ShRedir &r : c.redirs) {
    std::string text;
    if ((r.kind == SH_REDIR_DUP_IN || r.kind == SH_REDIR_DUP_OUT) &&
        !sh_word_literal(*r.target, &text))
      return true;
  }
  for (const ShCaseItem &item : c.case_items)
    if (any_computed_dup(item.body)) return true;
  return any_computed_dup(c.children) || any_computed_dup(c.body) || any_computed_dup(c.cond) ||
         any_computed_dup(c.else_body);
}

bool any_computed_dup(const ShList &list) {
  for (const auto &c : list)
    if (computed_dup(*c)) return true;
  return false;
}

int32_t word_end_line(const ShWord &w) {
  return w.pos.line + static_cast<int32_t>(std::count(w.source.begin(), w.source.end(), '\n'));
}

int32_t list_end_line(const ShList &list);

// The last line anything of the command was seen on (closing keywords
// aside: they carry no position).
int32_t command_end_line(const ShCommand &c) {
  int32_t end = c.pos.line;
  auto word = [&](const ShWord *w) {
    if (w) end = std::max(end, word_end_line(*w));
  };
  for (const ShAssign &a : c.assigns) word(a.value.get());
  for (const auto &w : c.words) word(w.get());
  for (const auto &w : c.items) word(w.get());
  word(c.subject.get());
  for (const ShRedir &r : c.redirs) {
    word(r.target.get());
    if (r.heredoc) end = std::max(end, word_end_line(*r.heredoc));
  }
  for (const ShCaseItem &item : c.case_items) {
    for (const auto &p : item.patterns) word(p.get());
    end = std::max(end, list_end_line(item.body));
  }
  // An eval's commands have the lines of its text.
  if (c.kind == SH_CMD_EVAL) return end;
  for (const ShList *l : {&c.children, &c.body, &c.cond, &c.else_body})
    end = std::max(end, list_end_line(*l));
  return end;
}

int32_t list_end_line(const ShList &list) {
  int32_t end = 0;
  for (const auto &c : list) end = std::max(end, command_end_line(*c));
  return end;
}

// Main body: before each top-level command, the line after it (the last
// line before the next command that holds more than blanks or a comment).
void gen_top_level_with_parse_lines(ShGen *g) {
  const ShList &list = g->program->commands;
  if (list.empty()) {
    sh_mov_imm_w(&g->a, 0, 0);
    return;
  }
  const std::string &src = g->program->sources.empty() ? std::string() : g->program->sources[0];
  std::vector<size_t> starts{0};  // where each line begins
  for (size_t i = 0; i < src.size(); ++i)
    if (src[i] == '\n') starts.push_back(i + 1);
  // Whether the line holds more than blanks or a comment before `column`.
  auto meaningful = [&](int32_t line, int32_t column) {
    size_t i = line >= 1 && static_cast<size_t>(line) <= starts.size()
                   ? starts[static_cast<size_t>(line) - 1]
                   : src.size();
    size_t stop = std::min(src.size(), i + static_cast<size_t>(column - 1));
    while (i < stop && (src[i] == ' ' || src[i] == '\t')) ++i;
    return i < stop && src[i] != '\n' && src[i] != '#';
  };
  VerboseText text = verbose_text(g, 0);
  for (size_t k = 0; k < list.size(); ++k) {
    int32_t end = command_end_line(*list[k]);
    if (list[k]->kind != SH_CMD_SIMPLE) {
      bool last = k + 1 == list.size();
      int32_t limit = last ? static_cast<int32_t>(starts.size()) : list[k + 1]->pos.line;
      for (int32_t l = end + 1; l <= limit; ++l) {
        int32_t column = !last && l == limit ? list[k + 1]->pos.column : INT32_MAX;
        if (meaningful(l, column)) end = l;
      }
    }
    verbose_before(g, &text, *list[k]);
    sh_mov_imm(&g->a, 16, sh_symbol(g, "rt_redir_parse_line"));
    sh_mov_imm_w(&g->a, 17, end + 1);
    sh_word(&g->a, enc_str_w_off(17, 16, 0));  // str w17, [x16]
    gen_command(g, *list[k]);
  }
  verbose_echo(g, &text, text.src->size(), true);
}

}  // namespace

// ---- Shared helpers ------------------------------------------------------------------------

void sh_fail(ShGen *g, const ShPos &pos, const std::string &message) {
  if (g->failed) return;
  g->failed = true;
  g->error.pos = pos;
  g->error.message = message;
}

uint64_t sh_symbol(ShGen *g, const char *name) {
  auto it = g->symbols.find(name);
  if (it != g->symbols.end()) return it->second;
  uint64_t addr = g->link->symbol ? g->link->symbol(name) : 0;
  g->symbols.emplace(name, addr);
  // Reported only when the script has nothing the mode refuses.
  if (addr == 0 && g->missing_symbol.empty()) g->missing_symbol = name;
  return addr;
}

void sh_call(ShGen *g, const char *name) {
  uint64_t addr = sh_symbol(g, name);
  if (addr == 0) {
    sh_word(&g->a, 0xd503201f);  // nop, in place of the call
    return;
  }
  sh_bl_abs(&g->a, addr);
}

uint32_t sh_var(ShGen *g, const std::string &name) {
  auto it = g->vars.find(name);
  if (it != g->vars.end()) return it->second;
  uint32_t n = static_cast<uint32_t>(g->var_names.size());
  g->vars.emplace(name, n);
  g->var_names.push_back(name);
  return n;
}

int32_t sh_slot_take(ShGen *g) {
  ShFunc *f = g->fn;
  int32_t off = kSlotBase + f->slots_used;
  f->slots_used += 8;
  f->slots_max = std::max(f->slots_max, f->slots_used);
  return off;
}

void sh_slot_release(ShGen *g) { g->fn->slots_used -= 8; }

void sh_func_begin(ShGen *g, ShFunc *f) {
  ShAsm *a = &g->a;
  g->fn = f;
  f->epilogue = sh_label_new(a);
  f->frame_patch = sh_here(*a);
  sh_word(a, enc_sub_imm(REG_SP, REG_SP, 0));  // sub sp, sp, #frame (patched below)
  sh_word(a, enc_stp_off(29, 30, REG_SP, 0));  // stp x29, x30, [sp]
  sh_word(a, enc_add_imm(29, REG_SP, 0));      // mov x29, sp
  for (int32_t r = 19; r < 29; r += 2)
    sh_word(a, enc_stp_off(r, r + 1, REG_SP, 16 + (r - 19) * 8));  // stp xr, xr+1, [sp, #..]
}

void sh_func_end(ShGen *g, ShFunc *f) {
  ShAsm *a = &g->a;
  sh_label_define(a, f->epilogue);
  sh_word(a, enc_add_imm(REG_SP, 29, 0));  // mov sp, x29
  for (int32_t r = 19; r < 29; r += 2)
    sh_word(a, enc_ldp_off(r, r + 1, REG_SP, 16 + (r - 19) * 8));  // ldp xr, xr+1, [sp, #..]
  sh_word(a, enc_ldp_off(29, 30, REG_SP, 0));                      // ldp x29, x30, [sp]
  f->frame_patch2 = sh_here(*a);
  sh_word(a, enc_add_imm(REG_SP, REG_SP, 0));  // add sp, sp, #frame (patched below)
  sh_word(a, enc_ret());                       // ret
  for (const auto &fail : f->fails) {
    sh_label_define(a, fail.first);
    sh_mov_imm(a, 0, fail.second);
    sh_call(g, "rt_arith_fail");
  }
  int32_t frame = (kSlotBase + f->slots_max + 15) & ~15;
  if (frame > kMaxFrame) {
    sh_fail(g, SH_NO_POS, "nesting too deep");
    frame = 0;
  }
  codebuf_patch_uint32(a->buf, f->frame_patch,
                       enc_sub_imm(REG_SP, REG_SP, static_cast<uint32_t>(frame)));
  codebuf_patch_uint32(a->buf, f->frame_patch2,
                       enc_add_imm(REG_SP, REG_SP, static_cast<uint32_t>(frame)));
  g->fn = nullptr;
}

void sh_gen_list(ShGen *g, const ShList &list) {
  if (list.empty()) {
    sh_mov_imm_w(&g->a, 0, 0);
    return;
  }
  for (const auto &c : list) gen_command(g, *c);
}

int32_t sh_loops_here(const ShGen *g) {
  if (!g->fn) return 0;
  int32_t n = g->fn->outer_loops;
  for (const ShScope &s : g->fn->scopes)
    if (s.kind == SH_SCOPE_LOOP) ++n;
  return n;
}

int32_t sh_gen_block_label(ShGen *g, const ShList &list) {
  int32_t label = sh_label_new(&g->a);
  ShPending p{label, nullptr, nullptr, 0};
  p.list = &list;
  g->pending.push_back(p);
  return label;
}

bool codegen_sh(const ShProgram &program, int32_t level, const ShRuntimeLink &link, ShCode *out,
                ShError *error) {
  ShGen g;
  g.program = &program;
  g.level = level;
  g.link = &link;
  g.a.base = link.code_vaddr;
  // Descriptor addresses for this generation, the previous base back after.
  struct RodataBase {
    uint64_t saved = sh_ro_base();
    ~RodataBase() { sh_ro_set_base(saved); }
  } rodata_base;
  sh_ro_set_base(link.rodata_vaddr);
  walk_commands(
      program.commands,
      [](const ShCommand &c, void *ctx) {
        ShGen *gen = static_cast<ShGen *>(ctx);
        if (c.kind == SH_CMD_FUNCTION) gen->function_names.insert(c.name);
      },
      &g);
  g.errexit_possible = false;
  g.xtrace_possible = false;
  walk_commands(
      program.commands,
      [](const ShCommand &c, void *ctx) {
        ShGen *gen = static_cast<ShGen *>(ctx);
        if (may_set_option(c, 'e')) gen->errexit_possible = true;
        if (may_set_option(c, 'x')) gen->xtrace_possible = true;
        if (may_set_option(c, 'v')) gen->verbose_possible = true;
      },
      &g);
  g.full_runtime = sh_needs_full_runtime(program);
  // A child's last command runs in its place only while the child has no
  // trap, which the runtime knows when it runs (rt_trap_active).
  g.exec_tails = true;
  g.traps.used = g.full_runtime && sh_trap_scan(program);
  if (g.traps.used) {
    // Trap actions are commands of the program too.
    sh_trap_walk_actions(
        program,
        [](const ShCommand &c, void *ctx) {
          ShGen *gen = static_cast<ShGen *>(ctx);
          if (c.kind == SH_CMD_FUNCTION) gen->function_names.insert(c.name);
          std::string name;
          // Literally, or under a computed name or `command` (`$stop`).
          if (c.kind == SH_CMD_SIMPLE && !c.words.empty() &&
              (!sh_word_literal(*c.words[0], &name) || name == "break" || name == "continue" ||
               name == "return" || name == "command"))
            gen->traps.jumps = true;
          if (may_set_option(c, 'e')) gen->errexit_possible = true;
          if (may_set_option(c, 'x')) gen->xtrace_possible = true;
          if (may_set_option(c, 'v')) gen->verbose_possible = true;
        },
        &g);
  }

  // The program record first, at the fixed base; filled at the end.
  uint32_t program_at = sh_ro_reserve(&g.ro, sizeof(RtProgram), 8);

  // Entry stub: mov x0, sp; x1 = &RtProgram; bl rt_start; bl main; bl rt_exit.
  ShAsm *a = &g.a;
  int32_t main_label = sh_label_new(a);
  sh_word(a, enc_add_imm(0, REG_SP, 0));  // mov x0, sp
  sh_mov_imm(a, 1, sh_ro_addr(program_at));
  ShFunc stub;
  g.fn = &stub;
  sh_call(&g, "rt_start");
  if (g.full_runtime) sh_call(&g, "rt_full_init");
  sh_trap_stub(&g);
  if (g.xtrace_possible) prompts_stub(&g, prompt_texts(program));
  sh_bl(a, main_label);
  sh_trap_safe_point(&g);      // the script's last command may have been a fast one
  sh_word(a, enc_sxtw(0, 0));  // sxtw x0, w0
  sh_call(&g, "rt_exit");
  g.fn = nullptr;

  sh_label_define(a, main_label);
  ShFunc main_fn;
  main_fn.is_main = true;
  sh_func_begin(&g, &main_fn);
  if (any_computed_dup(program.commands))
    gen_top_level_with_parse_lines(&g);
  else
    gen_file_list(&g, program.commands, 0);
  sh_func_end(&g, &main_fn);
  for (ShPending &p : g.pending)
    if (p.line_base < 0) p.line_base = 0;

  for (size_t next = 0; next < g.pending.size() && !g.failed; ++next) {
    ShPending p = g.pending[next];
    sh_label_define(a, p.label);
    g.line_base = p.line_base;
    size_t made_before = g.pending.size();
    if (p.arith) {
      sh_gen_arith_function(&g, p);
    } else {
      ShFunc f;
      f.outer_loops = p.outer_loops;
      f.trap_action = p.trap_action;
      if (p.child && g.exec_tails) {
        if (p.list && !p.list->empty()) collect_tails(*p.list->back(), &f.tails);
        if (!p.list) collect_tails(*p.body, &f.tails);
      }
      sh_func_begin(&g, &f);
      if (p.list)
        sh_gen_list(&g, *p.list);
      else
        gen_command(&g, *p.body);
      sh_func_end(&g, &f);
    }
    for (size_t i = made_before; i < g.pending.size(); ++i)
      if (g.pending[i].line_base < 0) g.pending[i].line_base = p.line_base;
  }
  sh_trap_finish(&g);
  if (!g.failed && !g.missing_symbol.empty())
    sh_fail(&g, SH_NO_POS, "the runtime has no entry point " + g.missing_symbol);
  if (g.failed) {
    *error = g.error;
    return false;
  }

  // Variable names, then the program record.
  std::vector<RtStr> names;
  for (const std::string &n : g.var_names) {
    RtStr s{};
    s.ptr = sh_ro_addr(sh_ro_string(&g.ro, n));
    s.len = n.size();
    names.push_back(s);
  }
  RtProgram prog{};
  prog.nvars = static_cast<uint32_t>(names.size());
  if (!names.empty()) {
    uint32_t at = sh_ro_reserve(&g.ro, static_cast<uint32_t>(sizeof(RtStr) * names.size()), 8);
    std::memcpy(g.ro.bytes.data() + at, names.data(), sizeof(RtStr) * names.size());
    prog.var_names = sh_ro_addr(at);
  }
  std::memcpy(g.ro.bytes.data() + program_at, &prog, sizeof prog);
  // The code's place is known now: behind the descriptors unless the link
  // fixed it.
  uint64_t code_vaddr = link.code_vaddr;
  if (code_vaddr == 0) code_vaddr = (link.rodata_vaddr + g.ro.bytes.size() + 15) & ~uint64_t{15};
  a->base = code_vaddr;
  if (!sh_asm_resolve(a)) {
    *error = ShError{SH_NO_POS, "program too large"};
    return false;
  }
  for (const ShDataFixup &f : g.ro.fixups) {
    sh_ro_put64(&g.ro, static_cast<uint32_t>(f.offset),
                code_vaddr + static_cast<uint64_t>(a->labels[static_cast<size_t>(f.label)]));
  }
  out->code.assign(a->buf->bytes, a->buf->bytes + a->buf->size);
  out->code_vaddr = code_vaddr;
  out->rodata = std::move(g.ro.bytes);
  out->nvars = prog.nvars;
  out->full_runtime = g.full_runtime;
  return true;
}

// Called by codegen_sh and, before it, by the layout, which must choose the
// runtime image before generating.
bool sh_needs_full_runtime(const ShProgram &program) {
  bool full = false;
  walk_commands(
      program.commands,
      [](const ShCommand &c, void *ctx) {
        if (needs_full_runtime(c)) *static_cast<bool *>(ctx) = true;
      },
      &full);
  // A prompt's substitution runs in a child.
  for (const std::string &text : prompt_texts(program))
    if (text.find("$(") != std::string::npos || text.find('`') != std::string::npos) full = true;
  return full;
}
