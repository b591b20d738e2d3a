// -O2 specialisations of simple commands: numeric and string tests, echo,
// exit and assignments whose operands the compiler can classify, compiled
// to machine code or to runtime calls that skip the general path (which
// each falls back to when its operands do not hold what it assumed).
#include <algorithm>
#include <climits>
#include <cstring>

#include "codegen_arm64/emit.h"
#include "codegen_sh/lower_internal.h"
#include "codegen_sh/sh_internal.h"
#include "rt_abi.h"

namespace sh_lower {

// ---- Specialisations (-O2) -----------------------------------------------------------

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
  if (g->fn->is_main && !g->full_runtime && sh_here(g->a) == g->main_body_at) {
    // The script's first command: nothing has run, so nothing is buffered
    // and no EXIT action is set (a core program has none): the exit call
    // itself, as rt_exit would make it.
    sh_mov_imm(&g->a, 0, static_cast<uint64_t>(status));
    sh_mov_imm(&g->a, 8, kSysExitGroup);
    sh_word(&g->a, enc_svc(0));  // svc #0
    return true;
  }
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

}  // namespace sh_lower
