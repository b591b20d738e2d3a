// Trap actions. An action is shell text that the trap builtin receives at
// run time; here every literal action of a trap command is parsed and
// compiled as a block, and the runtime gets a table from each text to its
// code (rt_trap_actions, called by the entry stub). An action that does not
// parse keeps dash's message, written when it runs, as dash parses it only
// then. Programs with traps also check for caught signals at each loop head.
#include <cstddef>
#include <cstring>

#include "codegen_arm64/emit.h"
#include "codegen_sh/sh_internal.h"
#include "rt_abi.h"

namespace {

bool list_has_trap(const ShList &list);

bool word_has_trap(const ShWord &w) {
  for (const ShPart &p : w.parts) {
    if (p.kind == SH_PART_COMMAND && list_has_trap(p.body)) return true;
    if (p.arg && word_has_trap(*p.arg)) return true;
    if (p.arith_text && word_has_trap(*p.arith_text)) return true;
  }
  return false;
}

bool command_has_trap(const ShCommand &c) {
  for (const auto &w : c.words) {
    std::string text;
    if (sh_word_literal(*w, &text) && text == "trap") return true;
    if (word_has_trap(*w)) return true;
  }
  for (const ShAssign &a : c.assigns)
    if (word_has_trap(*a.value)) return true;
  for (const auto &w : c.items)
    if (word_has_trap(*w)) return true;
  if (c.subject && word_has_trap(*c.subject)) return true;
  for (const ShCaseItem &item : c.case_items)
    if (list_has_trap(item.body)) return true;
  return list_has_trap(c.children) || list_has_trap(c.body) || list_has_trap(c.cond) ||
         list_has_trap(c.else_body);
}

bool list_has_trap(const ShList &list) {
  for (const auto &c : list)
    if (command_has_trap(*c)) return true;
  return false;
}

// Positions inside an action name the action's own lines (dash counts them
// from 1 in messages); for refusals they are marked with a file number
// below zero that names the action, and mapped to the trap command's word
// when generation fails.
void mark_list(ShList &list, int32_t file);

void mark_word(ShWord &w, int32_t file) {
  w.pos.file = file;
  for (ShPart &p : w.parts) {
    p.pos.file = file;
    if (p.arg) mark_word(*p.arg, file);
    if (p.arith_text) mark_word(*p.arith_text, file);
    mark_list(p.body, file);
  }
}

void mark_command(ShCommand &c, int32_t file) {
  c.pos.file = file;
  for (ShAssign &a : c.assigns) {
    a.pos.file = file;
    mark_word(*a.value, file);
  }
  for (auto &w : c.words) mark_word(*w, file);
  for (ShRedir &r : c.redirs) {
    r.pos.file = file;
    if (r.target) mark_word(*r.target, file);
    if (r.heredoc) mark_word(*r.heredoc, file);
  }
  for (auto &w : c.items) mark_word(*w, file);
  if (c.subject) mark_word(*c.subject, file);
  for (ShCaseItem &item : c.case_items) {
    item.pos.file = file;
    for (auto &p : item.patterns) mark_word(*p, file);
    mark_list(item.body, file);
  }
  mark_list(c.children, file);
  mark_list(c.body, file);
  mark_list(c.cond, file);
  mark_list(c.else_body, file);
}

void mark_list(ShList &list, int32_t file) {
  for (auto &c : list) mark_command(*c, file);
}

int32_t action_file(size_t index) { return -2 - static_cast<int32_t>(index); }

// The action's text when the word is a literal that expands to itself (no
// pathname expansion can change it).
bool literal_action(const ShWord &word, std::string *text) {
  if (!sh_word_literal(word, text)) return false;
  for (const ShPart &p : word.parts)
    if (!p.quoted && !p.in_dquote && p.text.find_first_of("*?[") != std::string::npos) return false;
  return true;
}

// Whether a computed word certainly stays one field (so it cannot become an
// action followed by signals).
bool one_field(const ShWord &word) {
  for (const ShPart &p : word.parts) {
    if (p.kind == SH_PART_LITERAL) {
      if (!p.quoted && !p.in_dquote && p.text.find_first_of("*?[") != std::string::npos)
        return false;
      continue;
    }
    if (!p.in_dquote) return false;
    if (p.kind == SH_PART_PARAM && (p.param == SH_PARAM_AT || p.param == SH_PARAM_STAR))
      return false;
  }
  return true;
}

// Digits only, below the number of signals: the trap builtin reads such a
// first operand as a signal, not as an action.
bool signal_number(const std::string &s) {
  if (s.empty()) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    if (v < 65) v = v * 10 + (c - '0');
  }
  return v < 65;
}

// The action's commands as dash runs them (null when none), and its syntax
// error if it has one. dash reads an action a line at a time as it runs
// it: with an error, the complete lines before it run first (the longest
// prefix ending at a newline that parses).
std::unique_ptr<ShProgram> parse_action(const char *path, const std::string &text, ShError *error) {
  auto program = std::make_unique<ShProgram>();
  error->message.clear();
  if (sh_parse(path, text.c_str(), program.get(), error, false)) return program;
  // The failing command includes the error's line: the prefix ends before
  // it. Each try reads the prefix again, so the tries have a budget.
  size_t end = std::string::npos, line_start = 0;
  for (int32_t line = 1; line < error->pos.line; ++line) {
    size_t nl = text.find('\n', line_start);
    if (nl == std::string::npos) break;
    end = nl;
    line_start = nl + 1;
  }
  size_t budget = 16 * text.size() + (size_t{1} << 20);
  for (; end != std::string::npos && budget >= end;
       end = end ? text.rfind('\n', end - 1) : std::string::npos) {
    budget -= end;
    program = std::make_unique<ShProgram>();
    ShError ignored;
    if (sh_parse(path, text.substr(0, end + 1).c_str(), program.get(), &ignored, false) &&
        !program->commands.empty())
      return program;
  }
  return nullptr;
}

const char *script_path(const ShProgram *program) {
  return program && !program->files.empty() ? program->files[0].c_str() : "";
}

// The literal action of a trap command whose name is at name_index; false
// when it has none (no operands, a reset, a computed word).
bool literal_action_of(const ShCommand &cmd, size_t name_index, std::string *text,
                       const ShWord **word) {
  size_t first = name_index + 1;
  if (first < cmd.words.size() && sh_word_literal(*cmd.words[first], text) && *text == "--")
    ++first;
  if (first >= cmd.words.size()) return false;
  *word = cmd.words[first].get();
  if (!literal_action(**word, text)) return false;
  return !(first + 1 == cmd.words.size() || signal_number(*text) || *text == "-" || text->empty());
}

// A computed action: the word's text with a marker for each expansion,
// and the literal pieces around them; false when the word may make more
// than one field or cannot hold holes.
bool action_template(const ShWord &word, std::string *text, std::vector<std::string> *pieces) {
  text->clear();
  pieces->assign(1, std::string());
  if (!one_field(word)) return false;
  size_t holes = 0;
  for (const ShPart &p : word.parts) {
    if (p.kind == SH_PART_LITERAL) {
      if (sh_text_has_marker(p.text)) return false;
      *text += p.text;
      pieces->back() += p.text;
      continue;
    }
    *text += sh_hole_marker(holes++);
    pieces->emplace_back();
  }
  return holes > 0 && !sh_marker_before_redirection(*text);
}

// The computed action word of a trap command (one followed by signals).
const ShWord *computed_action_of(const ShCommand &cmd, size_t name_index) {
  size_t first = name_index + 1;
  std::string text;
  if (first < cmd.words.size() && sh_word_literal(*cmd.words[first], &text) && text == "--")
    ++first;
  if (first + 1 >= cmd.words.size() || sh_word_literal(*cmd.words[first], &text)) return nullptr;
  return cmd.words[first].get();
}

// Where `trap` stands in a simple command: first, or after `command` and
// its options; -1 when it does not.
int64_t trap_name_index(const ShCommand &cmd) {
  std::string text;
  for (size_t i = 0; i < cmd.words.size(); ++i) {
    if (!sh_word_literal(*cmd.words[i], &text)) return -1;
    if (text == "trap") return static_cast<int64_t>(i);
    if (i == 0 ? text != "command" : text.empty() || text[0] != '-' || text == "-") return -1;
  }
  return -1;
}

struct ActionWalk {
  const char *path;
  void (*visit)(const ShCommand &, void *);
  void *ctx;
  int32_t depth;
  std::unordered_set<std::string> seen;  // each text walked once
};

void walk_actions_in(const ShList &list, ActionWalk *w);

void walk_actions_in_word(const ShWord &word, ActionWalk *w) {
  for (const ShPart &p : word.parts) {
    walk_actions_in(p.body, w);
    if (p.arg) walk_actions_in_word(*p.arg, w);
    if (p.arith_text) walk_actions_in_word(*p.arith_text, w);
  }
}

// Visits every command of the actions that the list's trap commands set,
// wherever they stand (actions inside actions too).
void walk_actions_in(const ShList &list, ActionWalk *w) {
  for (const auto &c : list) {
    if (w->depth > 0) w->visit(*c, w->ctx);
    int64_t at = c->kind == SH_CMD_SIMPLE ? trap_name_index(*c) : -1;
    std::string text;
    const ShWord *word = nullptr;
    std::vector<std::string> pieces;
    bool found = at >= 0 && w->depth < 64 &&
                 (literal_action_of(*c, static_cast<size_t>(at), &text, &word) ||
                  ((word = computed_action_of(*c, static_cast<size_t>(at))) &&
                   action_template(*word, &text, &pieces)));
    if (found && w->seen.insert(text).second) {
      ShError error;
      if (auto action = parse_action(w->path, text, &error)) {
        ++w->depth;
        walk_actions_in(action->commands, w);
        --w->depth;
      }
    }
    for (const auto &wd : c->words) walk_actions_in_word(*wd, w);
    for (const ShAssign &a : c->assigns) walk_actions_in_word(*a.value, w);
    for (const auto &wd : c->items) walk_actions_in_word(*wd, w);
    if (c->subject) walk_actions_in_word(*c->subject, w);
    for (const ShCaseItem &item : c->case_items) walk_actions_in(item.body, w);
    walk_actions_in(c->children, w);
    walk_actions_in(c->body, w);
    walk_actions_in(c->cond, w);
    walk_actions_in(c->else_body, w);
  }
}

// A command name in an action that the script defines as an alias: dash
// reads the action with the aliases of the moment it runs, which the
// compiled action cannot follow.
const std::string *alias_name_in(const ShList &list, const std::vector<std::string> &names) {
  for (const auto &c : list) {
    std::string name;
    if (c->kind == SH_CMD_SIMPLE && !c->words.empty() && sh_word_literal(*c->words[0], &name))
      for (const std::string &n : names)
        if (n == name) return &n;
    for (const ShCaseItem &item : c->case_items)
      if (const std::string *n = alias_name_in(item.body, names)) return n;
    for (const ShList *l : {&c->children, &c->body, &c->cond, &c->else_body})
      if (const std::string *n = alias_name_in(*l, names)) return n;
  }
  return nullptr;
}

// An action's text (with holes: `pieces` around them, the text with
// their markers), compiled once.
void add_action(ShGen *g, const std::string &text, const ShPos &pos,
                const std::vector<std::string> &pieces = {}) {
  ShTraps &t = g->traps;
  if (t.by_text.count(text)) return;
  size_t index = t.actions.size();
  t.by_text.emplace(text, index);
  ShTrapAction action;
  action.text = text;
  action.pos = pos;
  ShError error;
  std::unique_ptr<ShProgram> program = parse_action(script_path(g->program), text, &error);
  if (!pieces.empty()) {
    // dash would parse the text when the action runs; a computed text has
    // to parse here, holes and all.
    if (!error.message.empty()) {
      sh_fail(g, pos, "trap with a computed action that does not parse is not supported");
      return;
    }
    action.pieces = pieces;
    action.holes.resize(pieces.size() - 1);
    std::string why;
    if (!sh_fill_holes(&program->commands, &action.holes, &why)) {
      sh_fail(g, pos, "trap with a computed action with " + why + " is not supported");
      return;
    }
    // A computed command name is looked up as an alias when the action runs.
    for (const ShHole &h : action.holes)
      if (h.cls == SH_HOLE_COMMAND && !g->program->alias_names.empty()) {
        sh_fail(g, pos,
                "trap with a computed command name in a script with aliases is not supported");
        return;
      }
  }
  if (!error.message.empty()) {
    action.error = error.message;
    action.error_line = error.pos.line;
  }
  if (program) {
    if (const std::string *alias = alias_name_in(program->commands, g->program->alias_names)) {
      sh_fail(g, pos, "trap action with the alias " + *alias + " in it is not supported");
      return;
    }
    mark_list(program->commands, action_file(index));
    action.label = sh_gen_block_label(g, program->commands);
    g->pending.back().trap_action = true;
    t.programs.push_back(std::move(program));
  }
  t.actions.push_back(std::move(action));
}

}  // namespace

bool sh_trap_scan(const ShProgram &program) { return list_has_trap(program.commands); }

void sh_trap_stub(ShGen *g) {
  if (!g->traps.used) return;
  g->traps.table_at = sh_ro_reserve(&g->ro, sizeof(RtTrapTable), 8);
  sh_mov_imm(&g->a, 0, sh_ro_addr(g->traps.table_at));
  sh_call(g, "rt_trap_actions");
}

void sh_trap_walk_actions(const ShProgram &program, void (*visit)(const ShCommand &, void *),
                          void *ctx) {
  ActionWalk w{script_path(&program), visit, ctx, 0, {}};
  walk_actions_in(program.commands, &w);
}

bool sh_trap_command(ShGen *g, const ShCommand &cmd, size_t name_index) {
  // The builtin's operands: `--` ends its options; an action comes first
  // when at least two operands follow and the first is not a number.
  std::string text;
  const ShWord *word = nullptr;
  if (literal_action_of(cmd, name_index, &text, &word)) {
    add_action(g, text, word->pos);
    return true;
  }
  if (!word || literal_action(*word, &text)) return true;
  // A computed word alone is a signal, unless it may become several words.
  if (cmd.words.back().get() == word && one_field(*word)) return true;
  std::vector<std::string> pieces;
  if (computed_action_of(cmd, name_index) == word && action_template(*word, &text, &pieces)) {
    add_action(g, text, word->pos, pieces);
    return !g->failed;
  }
  sh_fail(g, word->pos, "trap with a computed action is not supported");
  return false;
}

namespace {

// if (rt_hook_trap_pending) rt_trap_run(), w0 kept when asked.
void pending_check(ShGen *g, bool keep_status) {
  if (!g->traps.used) return;
  ShAsm *a = &g->a;
  int32_t none = sh_label_new(a);
  sh_mov_imm(a, 16, sh_symbol(g, "rt_hook_trap_pending"));
  sh_word(a, enc_ldr_off(16, 16, 0));  // ldr x16, [x16]
  sh_cbz_x(g, 16, none);
  if (keep_status) sh_word(a, enc_mov_reg_w(19, 0));  // mov w19, w0
  sh_call(g, "rt_trap_run");
  if (keep_status) sh_word(a, enc_mov_reg_w(0, 19));  // mov w0, w19
  // Not in the entry stub, which has no commands around it to jump in.
  if (g->traps.jumps && g->fn->epilogue >= 0) sh_gen_jump_at_run_time(g);
  sh_label_define(a, none);
}

}  // namespace

void sh_trap_loop_check(ShGen *g) { pending_check(g, false); }

void sh_trap_safe_point(ShGen *g) { pending_check(g, true); }

void sh_trap_finish(ShGen *g) {
  ShTraps &t = g->traps;
  if (g->failed) {
    // A refusal inside an action: at the trap command's action word (the
    // outermost one for an action set inside an action).
    bool inside = false;
    for (int32_t file = g->error.pos.file;
         file <= -2 && static_cast<size_t>(-2 - file) < t.actions.size();
         file = g->error.pos.file) {
      g->error.pos = t.actions[static_cast<size_t>(-2 - file)].pos;
      inside = true;
    }
    if (inside) g->error.message = "in a trap action: " + g->error.message;
    return;
  }
  if (!t.used) return;
  RtTrapTable table{};
  table.count = t.actions.size();
  if (!t.actions.empty()) {
    uint32_t at =
        sh_ro_reserve(&g->ro, static_cast<uint32_t>(sizeof(RtTrapAction) * t.actions.size()), 8);
    for (size_t i = 0; i < t.actions.size(); ++i) {
      const ShTrapAction &src = t.actions[i];
      RtTrapAction r{};
      if (src.holes.empty()) {
        r.text.ptr = sh_ro_addr(sh_ro_string(&g->ro, src.text));
        r.text.len = src.text.size();
      } else {
        std::vector<RtStr> pieces;
        for (const std::string &piece : src.pieces)
          pieces.push_back(RtStr{sh_ro_addr(sh_ro_string(&g->ro, piece)), piece.size()});
        std::vector<RtTrapHole> holes;
        for (const ShHole &h : src.holes)
          holes.push_back(RtTrapHole{static_cast<uint32_t>(h.cls), sh_hole_flags(h)});
        uint32_t pieces_at =
            sh_ro_reserve(&g->ro, static_cast<uint32_t>(sizeof(RtStr) * pieces.size()), 8);
        std::memcpy(g->ro.bytes.data() + pieces_at, pieces.data(), sizeof(RtStr) * pieces.size());
        uint32_t holes_at =
            sh_ro_reserve(&g->ro, static_cast<uint32_t>(sizeof(RtTrapHole) * holes.size()), 8);
        std::memcpy(g->ro.bytes.data() + holes_at, holes.data(), sizeof(RtTrapHole) * holes.size());
        r.nholes = static_cast<uint32_t>(holes.size());
        r.pieces = sh_ro_addr(pieces_at);
        r.holes = sh_ro_addr(holes_at);
      }
      if (!src.error.empty()) {
        r.error = sh_ro_addr(sh_ro_string(&g->ro, src.error));
        r.error_line = static_cast<uint32_t>(src.error_line);
      }
      uint32_t entry = at + static_cast<uint32_t>(i * sizeof(RtTrapAction));
      std::memcpy(g->ro.bytes.data() + entry, &r, sizeof r);
      if (src.label >= 0)
        g->ro.fixups.push_back(
            ShDataFixup{static_cast<int32_t>(entry + offsetof(RtTrapAction, code)), src.label});
    }
    table.actions = sh_ro_addr(at);
  }
  std::memcpy(g->ro.bytes.data() + t.table_at, &table, sizeof table);
}
