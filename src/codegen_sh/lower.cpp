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
#include "codegen_sh/lower_internal.h"
#include "codegen_sh/sh_internal.h"
#include "rt_abi.h"

using namespace sh_lower;

namespace sh_lower {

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
  gen_assigns_only(g, cmd);
  gen_break_count(g, is_continue, n);
}

// Whether gen_break or gen_return leaves the operand to the runtime (a
// computed one, a count dash calls illegal, return's own status).
bool operand_checked_at_run_time(const ShCommand &cmd, const std::string &name) {
  std::string text;
  if (name == "return")
    return !(cmd.words.size() == 2 && sh_word_literal(*cmd.words[1], &text) && !text.empty() &&
             text.size() < 10 &&
             std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }));
  if (cmd.words.size() < 2) return false;
  return !sh_word_literal(*cmd.words[1], &text) || parse_count(text) == 0;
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

}  // namespace sh_lower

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

namespace sh_lower {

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

// The redirections of break, continue or return (compiled here): made
// before the command acts and left made while it does (its "Illegal
// number" goes where they say), put back as it leaves (a scope, popped by
// the caller); a failure ends the script, as for any special builtin.
void gen_redirs_of_special(ShGen *g, const ShCommand &cmd) {
  int32_t ok = sh_label_new(&g->a);
  sh_mov_imm(&g->a, 0, sh_desc_redirs(g, cmd.redirs, cmd.pos));
  sh_call(g, "rt_redir_push");
  sh_cbz(&g->a, 0, ok);
  sh_call(g, "rt_redir_fail_special");
  sh_label_define(&g->a, ok);
  g->fn->scopes.push_back(ShScope{SH_SCOPE_REDIR});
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
    if (cmd.alias_compiled) {
      // The parser ran it when it read the script: its output is known.
      sh_mov_imm(&g->a, 0, sh_desc_alias(g, cmd, name));
      sh_call(g, "rt_alias_expect");
      sh_mov_imm(&g->a, 0, sh_desc_simple(g, cmd, true));
      sh_call(g, "rt_simple");
      sh_mov_imm(&g->a, 0, 0);
      sh_call(g, "rt_alias_expect");
      errexit_check(g);
      return;
    }
    if (refused_name(target)) {
      // The parser compiles `eval WORDS` and `command eval WORDS`, and
      // alias commands at the top level; what is left comes through
      // `command`, or stands where its effect is not known.
      std::string why = target + " outside the script's top level";
      if (target == "eval")
        why = "eval through `command` with options other than -p";
      else if (target_index > 0)
        why = target + " through `command`";
      sh_fail(g, cmd.words[target_index]->pos, why + " is not supported");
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
      // Where the runtime checks the operand it applies the redirections
      // itself, after expanding it (and tracing), as dash does.
      const bool scoped = !cmd.redirs.empty() && !operand_checked_at_run_time(cmd, name);
      if (scoped) gen_redirs_of_special(g, cmd);
      if (name == "return")
        gen_return(g, cmd);
      else
        gen_break(g, cmd, name == "continue");
      if (scoped) {
        g->fn->scopes.pop_back();
        sh_call(g, "rt_redir_pop");
      }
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
  if (!cmd.redirs.empty() && cmd.kind != SH_CMD_SIMPLE && cmd.kind != SH_CMD_FUNCTION &&
      cmd.kind != SH_CMD_SUBSHELL) {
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
        // The commands of a `.` file, read at compile time. Messages name
        // the file while its commands run, as written, or as its computed
        // word expands (a file beside the script). Its prefix assignments
        // (with a literal file) stay, a special builtin's, made and traced
        // with the command by the runtime.
        std::string file_name;
        const bool literal = dot_file_name(cmd, &file_name);
        if (!cmd.assigns.empty()) {
          sh_mov_imm(&g->a, 0, sh_desc_assigns_and_words(g, cmd, cmd.dot_words));
          sh_call(g, "rt_dot_assigns");
        } else if (literal && g->xtrace_possible && !g->caching) {
          sh_mov_imm(&g->a, 0, sh_desc_words(g, cmd.dot_words, cmd.pos));
          sh_call(g, "rt_trace_command");
        }
        // dash finds a name without a slash through PATH only (a computed
        // one, beside the script, has its directory).
        const std::string &file = file_name;
        int32_t missing = -1;
        if (literal && file.find('/') == std::string::npos) {
          std::string first;
          bool soft = sh_word_literal(*cmd.dot_words[0], &first) && first == "command";
          missing = sh_label_new(a);
          sh_mov_imm(a, 0, sh_ro_addr(sh_ro_string(&g->ro, file)));
          sh_mov_imm_w(a, 1, soft ? 1 : 0);
          sh_mov_imm(a, 2, sh_line(g, cmd.pos));
          sh_call(g, "rt_dot_search");
          sh_cbnz(a, 0, missing);
        }
        ShScope dot{SH_SCOPE_DOT};
        dot.done_label = sh_label_new(a);
        dot.outer_prefix_slot = sh_slot_take(g);
        if (literal) {
          sh_mov_imm(a, 0, sh_ro_addr(sh_ro_string(&g->ro, file_name + ": ")));
          sh_call(g, "rt_dot_enter");
        } else {
          sh_mov_imm(a, 0, sh_desc_words(g, cmd.dot_words, cmd.pos));
          sh_call(g, "rt_dot_enter_words");
        }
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
        if (missing >= 0) {
          int32_t end = sh_label_new(a);
          sh_b(a, end);
          sh_label_define(a, missing);
          errexit_check(g);
          sh_label_define(a, end);
        }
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

}  // namespace sh_lower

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
  // rt_exit needs nothing of the start: what it may do (flush output, run
  // an EXIT action) only other calls can have set up.
  if (std::strcmp(name, "rt_exit") != 0) g->start_needed = true;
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
  if (f->is_main) {
    // The entry stub runs into it and it never returns: nothing to save
    // (the save area stays, so that slots are where they are everywhere).
    sh_word(a, enc_add_imm(29, REG_SP, 0));  // mov x29, sp
    return;
  }
  sh_word(a, enc_stp_off(29, 30, REG_SP, 0));  // stp x29, x30, [sp]
  sh_word(a, enc_add_imm(29, REG_SP, 0));      // mov x29, sp
  for (int32_t r = 19; r < 29; r += 2)
    sh_word(a, enc_stp_off(r, r + 1, REG_SP, 16 + (r - 19) * 8));  // stp xr, xr+1, [sp, #..]
}

void sh_func_end(ShGen *g, ShFunc *f) {
  ShAsm *a = &g->a;
  sh_label_define(a, f->epilogue);
  if (f->is_main) {
    // The end of the script ends the process, with the status in w0.
    ShFunc end;  // as in the entry stub: no commands around it to jump in
    g->fn = &end;
    sh_trap_safe_point(g);       // the script's last command may have been a fast one
    sh_word(a, enc_sxtw(0, 0));  // sxtw x0, w0
    sh_call(g, "rt_exit");
    g->fn = f;
  } else {
    sh_word(a, enc_add_imm(REG_SP, 29, 0));  // mov sp, x29
    for (int32_t r = 19; r < 29; r += 2)
      sh_word(a, enc_ldp_off(r, r + 1, REG_SP, 16 + (r - 19) * 8));  // ldp xr, xr+1, [sp, #..]
    sh_word(a, enc_ldp_off(29, 30, REG_SP, 0));                      // ldp x29, x30, [sp]
    f->frame_patch2 = sh_here(*a);
    sh_word(a, enc_add_imm(REG_SP, REG_SP, 0));  // add sp, sp, #frame (patched below)
    sh_word(a, enc_ret());                       // ret
  }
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
  if (f->frame_patch2 >= 0)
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
  ProgramFacts facts;
  facts.function_names = &g.function_names;
  program_facts(program, &facts);
  g.errexit_possible = facts.sets_e;
  g.xtrace_possible = facts.sets_x;
  if (facts.sets_v) g.verbose_possible = true;
  g.full_runtime = facts.full_runtime;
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

  // Entry stub: the initial stack pointer and the program record stored
  // for the runtime (rt_start_facts: no call, which under an emulator would
  // be blocks to translate), then straight into the main body, whose end
  // calls rt_exit.
  ShAsm *a = &g.a;
  sh_word(a, enc_add_imm(0, REG_SP, 0));  // mov x0, sp
  sh_mov_imm(a, 1, sh_ro_addr(program_at));
  sh_mov_imm(a, 16, sh_symbol(&g, "rt_start_facts"));
  static_assert(offsetof(RtStartFacts, program) == offsetof(RtStartFacts, initial_sp) + 8);
  sh_word(a, enc_stp_off(0, 1, 16, offsetof(RtStartFacts, initial_sp)));  // stp x0, x1, [x16]
  const int32_t after_start = sh_here(*a);
  ShFunc stub;
  g.fn = &stub;
  if (g.full_runtime) sh_call(&g, "rt_full_init");
  sh_trap_stub(&g);
  if (g.xtrace_possible) prompts_stub(&g, facts.prompts);
  g.fn = nullptr;

  ShFunc main_fn;
  main_fn.is_main = true;
  sh_func_begin(&g, &main_fn);
  g.main_body_at = sh_here(*a);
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
      else if (p.bare)
        gen_compound(&g, *p.body);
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
  out->entry_vaddr = code_vaddr + (g.start_needed ? 0 : static_cast<uint64_t>(after_start));
  out->rodata = std::move(g.ro.bytes);
  out->nvars = prog.nvars;
  out->full_runtime = g.full_runtime;
  return true;
}

// Called by codegen_sh and, before it, by the layout, which must choose the
// runtime image before generating.
bool sh_needs_full_runtime(const ShProgram &program) {
  ProgramFacts facts;
  facts.runtime_only = true;
  program_facts(program, &facts);
  return facts.full_runtime;
}
