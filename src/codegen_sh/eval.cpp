// eval. Its text was parsed with the script (the front end made the
// command an SH_CMD_EVAL); its commands are compiled here in place, so
// that break, continue and return in them act on the loops and function
// around the eval, as in dash. Around them the runtime fills the holes
// (rt_eval_enter) and lets them go (rt_eval_leave, also on the way out
// of a break or return: a scope).
#include <cstring>

#include "codegen_arm64/emit.h"
#include "codegen_sh/sh_internal.h"
#include "rt_abi.h"

namespace {

template <typename T>
uint32_t ro_array(ShGen *g, const std::vector<T> &records) {
  uint32_t at = sh_ro_reserve(&g->ro, static_cast<uint32_t>(sizeof(T) * records.size()), 8);
  std::memcpy(g->ro.bytes.data() + at, records.data(), sizeof(T) * records.size());
  return at;
}

RtStr ro_str(ShGen *g, const std::string &text) {
  RtStr s{};
  s.ptr = sh_ro_addr(sh_ro_string(&g->ro, text));
  s.len = text.size();
  return s;
}

// The descriptor: each hole's word, class and flags, and the text's
// pieces around the holes (for set -x and for the message when a value
// does not fit), in the order the front end numbered the holes.
uint64_t desc_eval(ShGen *g, const ShCommand &cmd) {
  std::vector<RtHole> holes;
  std::vector<RtStr> pieces;
  std::string piece;
  size_t next = 0;
  for (size_t i = 0; i < cmd.words.size(); ++i) {
    const ShWord &w = *cmd.words[i];
    if (i) piece += ' ';
    for (size_t j = 0; j < w.parts.size(); ++j) {
      const ShPart &p = w.parts[j];
      if (p.kind == SH_PART_LITERAL) {
        piece += p.text;
        continue;
      }
      const ShHole &h = cmd.holes[next++];
      RtHole r{};
      r.word = sh_desc_part_word(g, w, j);
      r.source = static_cast<uint32_t>(h.source);
      r.cls = static_cast<uint32_t>(h.cls);
      r.flags = sh_hole_flags(h);
      holes.push_back(r);
      pieces.push_back(ro_str(g, piece));
      piece.clear();
    }
  }
  pieces.push_back(ro_str(g, piece));
  RtEval e{};
  e.nholes = static_cast<uint32_t>(holes.size());
  e.line = sh_line(g, cmd.pos);
  e.holes = holes.empty() ? 0 : sh_ro_addr(ro_array(g, holes));
  e.text = sh_ro_addr(ro_array(g, pieces));
  e.through_command = cmd.through_command ? 1u : 0u;
  if (!cmd.assigns.empty()) {
    e.nassigns = static_cast<uint32_t>(cmd.assigns.size());
    e.assigns = sh_desc_assigns(g, cmd);
  }
  uint32_t at = sh_ro_reserve(&g->ro, sizeof e, 8);
  std::memcpy(g->ro.bytes.data() + at, &e, sizeof e);
  return sh_ro_addr(at);
}

}  // namespace

uint32_t sh_hole_flags(const ShHole &h) {
  return (h.word_start ? RT_HF_WORD_START : 0u) | (h.whole_word ? RT_HF_WHOLE_WORD : 0u) |
         (h.digits ? RT_HF_DIGITS : 0u) | (h.digit ? RT_HF_DIGIT : 0u) |
         (h.in_operand ? RT_HF_OPERAND : 0u) | (h.may_vanish ? RT_HF_MAY_VANISH : 0u);
}

void sh_gen_eval(ShGen *g, const ShCommand &cmd) {
  for (const auto &w : cmd.words)
    if (!sh_check_word(g, *w)) return;
  ShAsm *a = &g->a;
  sh_mov_imm(a, 0, desc_eval(g, cmd));
  sh_call(g, "rt_eval_enter");
  g->fn->scopes.push_back(ShScope{SH_SCOPE_EVAL});
  // The text's lines count from its first, whatever the code around counts from.
  int32_t outer_base = g->line_base;
  g->line_base = 0;
  if (cmd.body.empty()) {
    sh_mov_imm_w(a, 0, 0);  // an empty text: status 0
    sh_mov_imm(a, 16, sh_symbol(g, "rt_status"));
    sh_word(a, enc_str_w_off(0, 16, 0));  // str w0, [x16]
  } else {
    sh_gen_list(g, cmd.body);
  }
  g->line_base = outer_base;
  g->fn->scopes.pop_back();
  sh_call(g, "rt_eval_leave");  // w0 in and out
}
