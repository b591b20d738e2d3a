// Whole-program facts (walks over every command, also inside substitutions
// and eval texts), `set -v`'s echo of the script's text, PS4 values the
// script assigns, what needs the full runtime, and the line dash's parser
// would be at when a top-level command fails.
#include <algorithm>
#include <climits>
#include <cstring>

#include "codegen_arm64/emit.h"
#include "codegen_sh/lower_internal.h"
#include "codegen_sh/sh_internal.h"
#include "rt_abi.h"

namespace sh_lower {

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
// All three at once (-e, -x, -v), with each word read once.
void may_set_options(const ShCommand &cmd, bool *e, bool *x, bool *v) {
  if (cmd.kind != SH_CMD_SIMPLE || cmd.words.empty()) return;
  std::string name;
  if (!sh_word_literal(*cmd.words[0], &name)) {
    *e = *x = *v = true;
    return;
  }
  if (name != "set" && name != "command") return;
  std::string w;
  for (size_t i = 1; i < cmd.words.size(); ++i) {
    if (!sh_word_literal(*cmd.words[i], &w) || w == "set") {
      *e = *x = *v = true;
      return;
    }
    if (w.empty() || (w[0] != '-' && w[0] != '+')) continue;
    if (w.find('o') != std::string::npos) {
      *e = *x = *v = true;
      return;
    }
    if (w.find('e') != std::string::npos) *e = true;
    if (w.find('x') != std::string::npos) *x = true;
    if (w.find('v') != std::string::npos) *v = true;
  }
}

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
bool dot_file_name(const ShCommand &cmd, std::string *name) {
  size_t file_word =
      !cmd.dot_words.empty() && sh_word_literal(*cmd.dot_words[0], name) && *name == "command" ? 2
                                                                                               : 1;
  if (file_word + 1 < cmd.dot_words.size() && sh_word_literal(*cmd.dot_words[file_word], name) &&
      *name == "--")
    ++file_word;  // `. -- FILE`
  if (file_word < cmd.dot_words.size() && sh_word_literal(*cmd.dot_words[file_word], name))
    return true;
  name->clear();
  return file_word >= cmd.dot_words.size();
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

// A prompt's substitution runs in a child.
static bool prompts_need_full_runtime(const std::vector<std::string> &texts) {
  for (const std::string &text : texts)
    if (text.find("$(") != std::string::npos || text.find('`') != std::string::npos) return true;
  return false;
}

// One walk for every whole-program fact: a large script's tree is read once.
void program_facts(const ShProgram &program, ProgramFacts *facts) {
  walk_commands(
      program.commands,
      [](const ShCommand &c, void *ctx) {
        ProgramFacts *f = static_cast<ProgramFacts *>(ctx);
        if (f->function_names && c.kind == SH_CMD_FUNCTION) f->function_names->insert(c.name);
        if (!f->runtime_only) may_set_options(c, &f->sets_e, &f->sets_x, &f->sets_v);
        if (!f->full_runtime && needs_full_runtime(c)) f->full_runtime = true;
        prompts_of_command(c, &f->prompts);
      },
      facts);
  std::sort(facts->prompts.begin(), facts->prompts.end());
  facts->prompts.erase(std::unique(facts->prompts.begin(), facts->prompts.end()),
                       facts->prompts.end());
  if (prompts_need_full_runtime(facts->prompts)) facts->full_runtime = true;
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
  if (!sh_parse("", source.c_str(), program.get(), &error, false)) return nullptr;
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

}  // namespace sh_lower
