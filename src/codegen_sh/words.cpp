// Descriptors in read-only data: the records of rt_abi.h, filled on the
// host (same layout: both sides are LP64 little-endian) and copied in.
// Nested records come first, so every address is known when it is stored.
#include <cstring>

#include "codegen_sh/sh_internal.h"
#include "rt_abi.h"

namespace {

// T must be trivially copyable, since its bytes go straight into the section. The alignment is
// raised to at least 8, and the destination pointer is taken only after the reservation, which may
// move the buffer.
template <typename T>
uint64_t ro_record(ShGen *g, const T &record) {
  uint32_t at = sh_ro_reserve(&g->ro, sizeof(T), alignof(T) < 8 ? 8 : alignof(T));
  std::memcpy(g->ro.bytes.data() + at, &record, sizeof(T));
  return sh_ro_addr(at);
}

// An empty vector stores nothing and gives address 0, so a record with a zero count also has a
// zero pointer.
template <typename T>
uint64_t ro_array(ShGen *g, const std::vector<T> &records) {
  if (records.empty()) return 0;
  uint32_t at = sh_ro_reserve(&g->ro, static_cast<uint32_t>(sizeof(T) * records.size()), 8);
  std::memcpy(g->ro.bytes.data() + at, records.data(), sizeof(T) * records.size());
  return sh_ro_addr(at);
}

uint64_t ro_text(ShGen *g, const std::string &text) {
  return sh_ro_addr(sh_ro_string(&g->ro, text));
}

// ---- Command substitution in the program ------------------------------------------

// Whether expanding the word can have no effect but its value and cannot
// fail: literals, tildes and parameters, with operators that neither
// assign nor report (set -u aside: the runtime takes the child then).
bool inline_word(const ShWord &word) {
  for (const ShPart &p : word.parts) {
    switch (p.kind) {
      case SH_PART_LITERAL:
      case SH_PART_TILDE:
        break;
      case SH_PART_PARAM:
        switch (p.op) {
          case SH_PARAM_PLAIN:
          case SH_PARAM_LENGTH:
          case SH_PARAM_DEFAULT:
          case SH_PARAM_ALTERNATIVE:
          case SH_PARAM_TRIM_SMALL_SUFFIX:
          case SH_PARAM_TRIM_LARGE_SUFFIX:
          case SH_PARAM_TRIM_SMALL_PREFIX:
          case SH_PARAM_TRIM_LARGE_PREFIX:
            // The operator's own word must pass as well: ${x:-abc} is accepted, but ${x:-$(cmd)}
            // is not, because the nested command part returns false.
            if (p.arg && !inline_word(*p.arg)) return false;
            break;
          case SH_PARAM_ASSIGN:
          case SH_PARAM_ERROR:
          case SH_PARAM_BAD:
            return false;
        }
        break;
      case SH_PART_ARITH:    // may assign, may fail
      case SH_PART_COMMAND:  // may do anything
        return false;
    }
  }
  return true;
}

// RT_CS_* for a substitution's body: inline when every command is echo,
// printf, :, true or false (builtins no function of the script replaces)
// with words inline_word accepts, no assignments and no redirections.
// echo, : and true cannot fail; printf and false can, which matters under
// -e only before the last command.
uint32_t cmdsub_flags(ShGen *g, const ShList &body) {
  // An empty body never enters the loop and keeps RT_CS_INLINE together with RT_CS_EMPTY. Any
  // command that fails a test drops all flags by returning 0, including those already gathered.
  uint32_t flags = RT_CS_INLINE;
  if (body.empty()) flags |= RT_CS_EMPTY;
  for (size_t i = 0; i < body.size(); ++i) {
    const ShCommand &c = *body[i];
    // The test for empty words also protects the read of words[0] below.
    if (c.kind != SH_CMD_SIMPLE || !c.assigns.empty() || !c.redirs.empty() || c.words.empty())
      return 0;
    std::string name;
    // The name must be known now, so a command name holding an expansion rules out inlining.
    // Quoting makes no difference to sh_word_literal.
    if (!sh_word_literal(*c.words[0], &name) || g->function_names.count(name)) return 0;
    bool may_fail = name == "printf" || name == "false";
    if (!may_fail && name != "echo" && name != ":" && name != "true") return 0;
    for (const auto &w : c.words)
      if (!inline_word(*w)) return 0;
    // In "false; echo x" the failing command has i = 0 and 1 < 2 sets the flag; in "echo x; false"
    // it has i = 1 and 2 < 2 does not.
    if (may_fail && i + 1 < body.size()) flags |= RT_CS_FAILS_EARLY;
  }
  return flags;
}

// The record is stored with its code field still zero, and the body is queued to be generated
// later. The fixup ties that field to the body's label, so the record's address can be used at
// once by the enclosing word.
uint64_t desc_cmdsub(ShGen *g, const ShPart &part) {
  RtCmdSub r{};
  r.flags = cmdsub_flags(g, part.body);
  r.line = sh_line(g, part.pos);
  uint64_t addr = ro_record(g, r);
  int32_t label = sh_gen_block_label(g, part.body);
  // This is the entry sh_gen_block_label has just queued for the body, so it must be fetched
  // before anything else is added to the pending list.
  ShPending &p = g->pending.back();
  p.child = true;  // its last command may replace the child
  p.outer_loops = sh_loops_here(g);
  if (part.backquoted) p.line_base = part.pos.line - 1;
  g->ro.fixups.push_back(
      ShDataFixup{static_cast<int32_t>(sh_ro_offset(addr) + offsetof(RtCmdSub, code)), label});
  return addr;
}

// The RtWord record (not yet stored) of a word's parts [first, end).
RtWord parts_record(ShGen *g, const ShWord &word, size_t first, size_t end) {
  // The parts are collected on the host because the calls in the loop store texts and nested
  // records in the section themselves. Only when they are done can the parts be written as one
  // contiguous array.
  std::vector<RtPart> parts;
  parts.reserve(end - first);
  for (size_t i = first; i < end; ++i) {
    const ShPart &p = word.parts[i];
    RtPart r{};
    r.flags = p.in_dquote ? uint32_t{RT_PF_DQUOTE} : 0u;
    switch (p.kind) {
      case SH_PART_LITERAL:
        r.kind = RT_PART_LITERAL;
        if (p.quoted) r.flags |= RT_PF_QUOTED;
        r.len = static_cast<uint32_t>(p.text.size());
        r.text = ro_text(g, p.text);
        break;
      case SH_PART_PARAM:
        r.kind = RT_PART_PARAM;
        r.param = static_cast<uint32_t>(p.param);
        r.op = static_cast<uint32_t>(p.op);
        if (p.colon) r.flags |= RT_PF_COLON;
        // The index depends on the kind of parameter: a variable's number from sh_var here, the
        // parsed number for positional parameters and holes below, and 0 for the others.
        if (p.param == SH_PARAM_VAR) r.index = sh_var(g, p.name);
        if (p.param == SH_PARAM_VAR && sh_text_has_marker(p.name)) r.flags |= RT_PF_NAMED;
        if (p.param == SH_PARAM_POSITIONAL || p.param == SH_PARAM_HOLE)
          r.index = static_cast<uint32_t>(p.number);
        if (p.blank_split) r.flags |= RT_PF_BLANKS;
        if (p.dq_alone) r.flags |= RT_PF_ALONE;
        // Without an operator word the field stays 0. An operator word that is present but empty
        // still gets a record, with nparts 0, so the two can be told apart.
        if (p.arg) r.arg = sh_desc_word(g, *p.arg);
        break;
      case SH_PART_ARITH:
        r.kind = RT_PART_ARITH;
        r.arg = sh_desc_arith(g, p);
        break;
      case SH_PART_TILDE:
        r.kind = RT_PART_TILDE;
        if (p.decl_only) r.flags |= RT_PF_DECL;
        r.len = static_cast<uint32_t>(p.user.size());
        r.text = ro_text(g, p.user);
        break;
      case SH_PART_COMMAND:
        r.kind = RT_PART_COMMAND;
        r.arg = desc_cmdsub(g, p);
        break;
    }
    parts.push_back(r);
  }
  RtWord w{};
  w.nparts = static_cast<uint32_t>(parts.size());
  w.line = sh_line(g, word.pos);
  w.parts = ro_array(g, parts);
  return w;
}

RtWord word_record(ShGen *g, const ShWord &word) {
  return parts_record(g, word, 0, word.parts.size());
}

}  // namespace

bool sh_check_word(ShGen *g, const ShWord &word) {
  for (const ShPart &p : word.parts) {
    switch (p.kind) {
      case SH_PART_COMMAND:
        break;  // the body is checked as it is compiled
      case SH_PART_PARAM:
        if (p.arg && !sh_check_word(g, *p.arg)) return false;
        break;
      case SH_PART_ARITH:
        if (p.arith_text && !sh_check_word(g, *p.arith_text)) return false;
        break;
      case SH_PART_LITERAL:
      case SH_PART_TILDE:
        break;
    }
  }
  return true;
}

// A nonzero line_override replaces the position's own line, and the base is then subtracted from
// whichever was chosen.
uint32_t sh_line(const ShGen *g, const ShPos &pos) {
  // A here-document's body names its command's line in messages, as dash does.
  const int32_t line = g->line_override ? g->line_override : pos.line;
  return static_cast<uint32_t>(line > g->line_base ? line - g->line_base : line);
}

// A word without parts counts as literal and yields an empty text. On false, the text holds just
// the literal parts before the first expansion, so callers must not use it.
bool sh_word_literal(const ShWord &word, std::string *text) {
  text->clear();
  for (const ShPart &p : word.parts) {
    if (p.kind != SH_PART_LITERAL) return false;
    *text += p.text;
  }
  return true;
}

// The argument is evaluated first, so the parts and all they refer to are in the section before
// the word's own record. Operator words come back here through parts_record, to any depth.
uint64_t sh_desc_word(ShGen *g, const ShWord &word) { return ro_record(g, word_record(g, word)); }

// The index must be below the word's number of parts, as parts_record does not check it.
uint64_t sh_desc_part_word(ShGen *g, const ShWord &word, size_t part) {
  return ro_record(g, parts_record(g, word, part, part + 1));
}

// The list record is written even for no words, with count 0 and a null array, so the result is
// always the address of a record.
uint64_t sh_desc_word_list(ShGen *g, const std::vector<std::unique_ptr<ShWord>> &words) {
  std::vector<RtWord> records;
  records.reserve(words.size());
  for (const auto &w : words) records.push_back(word_record(g, *w));
  RtWordList list{};
  list.count = static_cast<uint32_t>(records.size());
  list.words = ro_array(g, records);
  return ro_record(g, list);
}

// A msg_line of 0 means that none was set, and the command's own position is used.
int32_t sh_command_line(const ShCommand &cmd) { return cmd.msg_line ? cmd.msg_line : cmd.pos.line; }

namespace {

std::vector<RtAssign> assign_records(ShGen *g, const ShCommand &cmd) {
  std::vector<RtAssign> assigns;
  for (const ShAssign &a : cmd.assigns) {
    RtAssign r{};
    r.var = sh_var(g, a.name);
    if (sh_text_has_marker(a.name)) r.flags = RT_PF_NAMED;
    // The value is dereferenced without a test, so every assignment needs a word here, even one
    // that assigns nothing.
    r.value = sh_desc_word(g, *a.value);
    assigns.push_back(r);
  }
  return assigns;
}

}  // namespace

// Returns the bare array, or 0 without assignments. No count is stored with it, so the user of the
// address has to take the number from the command.
uint64_t sh_desc_assigns(ShGen *g, const ShCommand &cmd) {
  ShLineScope line(g, sh_command_line(cmd));
  return ro_array(g, assign_records(g, cmd));
}

namespace {

// An RtSimple of the command's assignments with `words` (none when null),
// and its redirections when asked for.
uint64_t simple_record(ShGen *g, const ShCommand &cmd,
                       const std::vector<std::unique_ptr<ShWord>> *words, bool with_redirs) {
  // The scope has to be open before the first word is described, because sh_line fixes the line
  // number in each record as it is built.
  ShLineScope line(g, sh_command_line(cmd));
  std::vector<RtAssign> assigns = assign_records(g, cmd);
  std::vector<RtWord> records;
  if (words)
    for (const auto &w : *words) records.push_back(word_record(g, *w));
  RtSimple s{};
  // A zero field stands both for a command without redirections and for a caller that did not ask
  // for them.
  if (with_redirs) s.redirs = sh_desc_redirs(g, cmd.redirs, cmd.pos);
  s.line = sh_line(g, cmd.pos);
  s.nassigns = static_cast<uint32_t>(assigns.size());
  s.assigns = ro_array(g, assigns);
  s.nwords = static_cast<uint32_t>(records.size());
  s.words = ro_array(g, records);
  return ro_record(g, s);
}

}  // namespace

// The flag governs words and redirections together: without it the record carries the assignments
// alone.
uint64_t sh_desc_simple(ShGen *g, const ShCommand &cmd, bool with_words) {
  return simple_record(g, cmd, with_words ? &cmd.words : nullptr, with_words);
}

// The given words take the place of cmd.words, and the redirections are left out of the record.
uint64_t sh_desc_assigns_and_words(ShGen *g, const ShCommand &cmd,
                                   const std::vector<std::unique_ptr<ShWord>> &words) {
  return simple_record(g, cmd, &words, false);
}

// Output, messages and status are all settled at compile time. Each missing name adds one line, so
// name "alias" with a missing "ll" gives "alias: ll not found".
uint64_t sh_desc_alias(ShGen *g, const ShCommand &cmd, const std::string &name) {
  std::string err;
  for (const std::string &m : cmd.alias_missing) err += name + ": " + m + " not found\n";
  RtAliasRun run{};
  run.out = ro_text(g, cmd.alias_out);
  run.out_len = cmd.alias_out.size();
  run.err = ro_text(g, err);
  run.err_len = err.size();
  run.status = static_cast<uint64_t>(cmd.alias_status);
  return ro_record(g, run);
}

// Uses the same RtSimple record as a command, with its assignments and redirections left at zero.
uint64_t sh_desc_words(ShGen *g, const std::vector<std::unique_ptr<ShWord>> &words,
                       const ShPos &pos) {
  ShLineScope line(g, pos.line);
  std::vector<RtWord> records;
  for (const auto &w : words) records.push_back(word_record(g, *w));
  RtSimple s{};
  s.line = sh_line(g, pos);
  s.nwords = static_cast<uint32_t>(records.size());
  s.words = ro_array(g, records);
  return ro_record(g, s);
}

uint64_t sh_desc_redirs(ShGen *g, const std::vector<ShRedir> &redirs, const ShPos &pos) {
  if (redirs.empty()) return 0;
  ShLineScope line(g, pos.line);  // a here-document's body too
  std::vector<RtRedir> records;
  for (const ShRedir &r : redirs) {
    RtRedir d{};
    bool input = false;
    switch (r.kind) {
      case SH_REDIR_IN:
        d.kind = RT_REDIR_IN;
        input = true;
        break;
      case SH_REDIR_OUT:
        d.kind = RT_REDIR_OUT;
        break;
      case SH_REDIR_CLOBBER:
        d.kind = RT_REDIR_CLOBBER;
        break;
      case SH_REDIR_APPEND:
        d.kind = RT_REDIR_APPEND;
        break;
      case SH_REDIR_INOUT:
        d.kind = RT_REDIR_INOUT;
        input = true;
        break;
      case SH_REDIR_DUP_IN:
        // Both directions of duplication share one runtime kind; the direction survives only in
        // the default descriptor chosen below.
        d.kind = RT_REDIR_DUP;
        input = true;
        break;
      case SH_REDIR_DUP_OUT:
        d.kind = RT_REDIR_DUP;
        break;
      case SH_REDIR_HEREDOC:
        d.kind = RT_REDIR_HEREDOC;
        input = true;
        break;
    }
    // An explicit descriptor wins, so 2>f keeps 2. Otherwise input forms, <> and here-documents
    // among them, take 0 and output forms take 1.
    d.fd = r.fd >= 0 ? r.fd : input ? 0 : 1;
    if (r.kind == SH_REDIR_HEREDOC) {
      // A body without expansions is its text.
      std::string text;
      // Exactly one form is filled in: text and len for a plain body, which includes an empty one,
      // or word for a body that must be expanded at run time.
      if (sh_word_literal(*r.heredoc, &text)) {
        d.text = ro_text(g, text);
        d.len = text.size();
      } else {
        d.word = sh_desc_word(g, *r.heredoc);
      }
    } else {
      d.word = sh_desc_word(g, *r.target);
    }
    records.push_back(d);
  }
  RtRedirList list{};
  list.count = static_cast<uint32_t>(records.size());
  list.line = sh_line(g, pos);
  list.redirs = ro_array(g, records);
  return ro_record(g, list);
}

bool sh_check_redirs(ShGen *g, const std::vector<ShRedir> &redirs) {
  for (const ShRedir &r : redirs) {
    if (r.kind == SH_REDIR_HEREDOC) {
      if (!sh_check_word(g, *r.heredoc)) return false;
      // A here-document keeps its content in heredoc, so target must not be read for it.
      continue;
    }
    if (!sh_check_word(g, *r.target)) return false;
    // Only "-" or a single digit passes: 2>&1 is accepted and 2>&10 refused. A target with an
    // expansion, such as >&$fd, is not literal and passes here, since its value is not known yet.
    std::string text;
    // dash reads a literal descriptor word with the command: a syntax error.
    if ((r.kind == SH_REDIR_DUP_IN || r.kind == SH_REDIR_DUP_OUT) &&
        sh_word_literal(*r.target, &text) &&
        !(text == "-" || (text.size() == 1 && text[0] >= '0' && text[0] <= '9'))) {
      sh_fail(g, r.target->pos, "Syntax error: Bad fd number");
      return false;
    }
  }
  return true;
}

// The text word and the compiled expression are independent, and either field stays 0 when its
// source is absent. The text is described first, so that its address is ready when the record is
// stored.
uint64_t sh_desc_arith(ShGen *g, const ShPart &part) {
  RtArith r{};
  r.line = sh_line(g, part.pos);
  if (part.arith_text) r.text = sh_desc_word(g, *part.arith_text);
  uint64_t addr = ro_record(g, r);
  if (part.arith) {
    // The label exists before its code does. The pending entry carries the expression and the
    // record's address for later generation, and the fixup fills in the code field through the
    // same label.
    int32_t label = sh_label_new(&g->a);
    g->pending.push_back(ShPending{label, nullptr, part.arith.get(), addr});
    g->ro.fixups.push_back(
        ShDataFixup{static_cast<int32_t>(sh_ro_offset(addr) + offsetof(RtArith, code)), label});
  }
  return addr;
}

// The length is stored beside the pointer, so a reader need not search for the end of the text.
uint64_t sh_desc_str(ShGen *g, const std::string &text) {
  RtStr s{};
  s.ptr = ro_text(g, text);
  s.len = text.size();
  return ro_record(g, s);
}
