// Commands that run in child processes: subshells, pipelines and
// background commands, with the tails after which a child's work is done
// (an external command there replaces the child instead of forking again).
#include <algorithm>
#include <climits>
#include <cstring>

#include "codegen_arm64/emit.h"
#include "codegen_sh/lower_internal.h"
#include "codegen_sh/sh_internal.h"
#include "rt_abi.h"

namespace sh_lower {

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
  // Its redirections are made in its child, as dash makes them: the words
  // expanded first, here, then the list applied there without saving
  // anything (so a failed dup of descriptor 2 still has its message).
  uint64_t redirs = 0;
  if (!cmd.redirs.empty()) {
    if (!sh_check_redirs(g, cmd.redirs)) return;
    redirs = sh_desc_redirs(g, cmd.redirs, cmd.pos);
  }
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
    if (redirs) {
      sh_mov_imm(&g->a, 0, redirs);
      sh_call(g, "rt_redir_child_words");
      sh_call(g, "rt_redir_child_apply");
    }
    sh_gen_list(g, cmd.body);
    if (forked < 0) return;
    sh_b(&g->a, end);
    sh_label_define(&g->a, forked);
  }
  int32_t label = child_block(g, &cmd.body, nullptr);
  set_line(g, cmd.pos);
  if (redirs) {
    sh_mov_imm(&g->a, 0, redirs);
    sh_call(g, "rt_redir_child_words");
  }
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
  // A compound command's redirections are made in the job's child, as
  // dash makes them (its words expanded here first); a simple command or
  // a subshell makes its own there.
  const bool child_redirs = !job.redirs.empty() && job.kind != SH_CMD_SIMPLE &&
                            job.kind != SH_CMD_SUBSHELL && job.kind != SH_CMD_FUNCTION &&
                            job.kind != SH_CMD_EVAL;
  if (child_redirs && !sh_check_redirs(g, job.redirs)) return;
  int32_t label = child_block(g, nullptr, &job);
  if (child_redirs) g->pending.back().bare = true;
  set_line(g, cmd.pos);
  if (child_redirs) {
    sh_mov_imm(&g->a, 0, sh_desc_redirs(g, job.redirs, job.pos));
    sh_call(g, "rt_redir_child_words");
  }
  sh_label_address(&g->a, 0, label);
  sh_call(g, "rt_background");
}

}  // namespace sh_lower
