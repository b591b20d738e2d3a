// Shell text with holes: the text an eval runs (or a trap action holds) is
// known when the script is compiled except where its words expand. Each
// expansion becomes a hole, written into the text as a marker that reads
// as plain name characters wherever it stands; the text is parsed, and the
// markers found in the commands are replaced by SH_PARAM_HOLE parts. Where
// a hole stands decides which values parse the way the compiled commands
// run (its class); the program checks each value when it fills the hole.
#include <string>
#include <vector>

#include "parse_internal.h"

namespace {

constexpr const char kMarkerStart[] = "__tv";

// The next marker in s at or after `from`: its offset, length and hole.
bool find_marker(const std::string &s, size_t from, size_t *at, size_t *len, size_t *hole) {
  for (size_t i = s.find(kMarkerStart, from); i != std::string::npos;
       i = s.find(kMarkerStart, i + 1)) {
    size_t j = i + 4, k = 0;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9' && j < i + 12) k = k * 10 + (s[j++] - '0');
    if (j == i + 4 || s.compare(j, 2, "__") != 0) continue;
    *at = i;
    *len = j + 2 - i;
    *hole = k;
    return true;
  }
  return false;
}

bool has_marker(const std::string &s) { return s.find(kMarkerStart) != std::string::npos; }

enum FillPlace : int32_t {
  FILL_COMMAND,  // a command's name
  FILL_ARGS,     // a command's arguments, a for list
  FILL_WORD,     // assignments, redirections, case words
  FILL_OPERAND,  // the word of a parameter's operator
  FILL_ARITH,    // the text of an arithmetic expansion
};

struct Filler {
  std::vector<ShHole> *holes;
  std::vector<int32_t> seen;
  int32_t in_function = 0;
  int32_t in_operand = 0;  // inside ${...} operators' words
  std::string error;
};

void fill_list(Filler *f, ShList &list);

bool word_has_marker(const ShWord &w) {
  for (const ShPart &p : w.parts) {
    if (has_marker(p.text) || has_marker(p.name) || has_marker(p.user)) return true;
    if (p.arg && word_has_marker(*p.arg)) return true;
    if (p.arith_text && word_has_marker(*p.arith_text)) return true;
  }
  return false;
}

void fail(Filler *f, const std::string &why) {
  if (f->error.empty()) f->error = why;
}

// Hole k where its marker was found (counted, so that each is found once),
// or null after the reason it cannot stand there.
ShHole *take_hole(Filler *f, size_t k) {
  if (k >= f->holes->size()) {
    fail(f, "a marker of its own");
    return nullptr;
  }
  ++f->seen[k];
  if (f->in_function) fail(f, "a computed part in a function it defines");
  return &(*f->holes)[k];
}

// A variable's name with holes in it stays as it is (the program makes the
// name from the values); its holes take name characters.
void fill_name(Filler *f, const std::string &name, const ShPart *param = nullptr) {
  size_t from = 0, at = 0, len = 0, k = 0;
  while (find_marker(name, from, &at, &len, &k)) {
    ShHole *found = take_hole(f, k);
    if (!found) return;
    ShHole &hole = *found;
    hole.cls = SH_HOLE_NAME;
    hole.word_start = at == 0;
    hole.whole_word = at == 0 && at + len == name.size();
    if (param && hole.whole_word) (param->braced ? hole.digits : hole.digit) = true;
    from = at + len;
  }
}

void fill_word(Filler *f, ShWord &w, FillPlace place) {
  std::vector<ShPart> out;
  out.reserve(w.parts.size());
  for (size_t i = 0; i < w.parts.size(); ++i) {
    ShPart &p = w.parts[i];
    switch (p.kind) {
      case SH_PART_LITERAL: {
        size_t from = 0, at = 0, len = 0, k = 0;
        bool found = false;
        while (find_marker(p.text, from, &at, &len, &k)) {
          found = true;
          if (at > from) {
            ShPart lit;
            lit.pos = p.pos;
            lit.in_dquote = p.in_dquote;
            lit.quoted = p.quoted;
            lit.text = p.text.substr(from, at - from);
            out.push_back(std::move(lit));
          }
          ShHole *taken = take_hole(f, k);
          if (!taken) return;
          ShHole &hole = *taken;
          hole.word_start = out.empty();
          hole.in_operand = f->in_operand > 0;
          hole.whole_word = out.empty() && at + len == p.text.size() && i + 1 == w.parts.size();
          ShPart h;
          h.kind = SH_PART_PARAM;
          h.pos = p.pos;
          h.param = SH_PARAM_HOLE;
          h.number = static_cast<int32_t>(k);
          h.in_dquote = p.in_dquote || p.quoted;
          if (place == FILL_ARITH) {
            hole.cls = SH_HOLE_ARITH;
            h.in_dquote = true;  // the text is one string
          } else if (p.in_dquote) {
            hole.cls = SH_HOLE_DQUOTED;
          } else if (p.quoted) {
            hole.cls = SH_HOLE_SQUOTED;
          } else {
            hole.cls = place == FILL_COMMAND   ? SH_HOLE_COMMAND
                       : place == FILL_ARGS    ? SH_HOLE_ARGS
                       : place == FILL_OPERAND ? SH_HOLE_OPERAND
                                               : SH_HOLE_WORD;
            h.blank_split = place != FILL_OPERAND;
          }
          out.push_back(std::move(h));
          from = at + len;
        }
        if (!found) {
          out.push_back(std::move(p));
        } else if (from < p.text.size()) {
          p.text.erase(0, from);
          out.push_back(std::move(p));
        }
        break;
      }
      case SH_PART_PARAM:
        if (p.param == SH_PARAM_VAR) fill_name(f, p.name, &p);
        if (p.arg) {
          ++f->in_operand;
          fill_word(f, *p.arg, place == FILL_ARITH ? FILL_ARITH : FILL_OPERAND);
          --f->in_operand;
        }
        out.push_back(std::move(p));
        break;
      case SH_PART_ARITH:
        // Evaluated from its text when the program runs, once the holes
        // are filled in it.
        if (p.arith_text && word_has_marker(*p.arith_text)) {
          p.arith.reset();
          fill_word(f, *p.arith_text, FILL_ARITH);
        }
        out.push_back(std::move(p));
        break;
      case SH_PART_COMMAND:
        fill_list(f, p.body);
        out.push_back(std::move(p));
        break;
      case SH_PART_TILDE:
        if (has_marker(p.user)) fail(f, "a computed user name after ~");
        out.push_back(std::move(p));
        break;
    }
  }
  w.parts = std::move(out);
}

bool reserved(const std::string &s) {
  static const char *const kWords[] = {"!",    "{",  "}",   "case", "do", "done", "elif",  "else",
                                       "esac", "fi", "for", "if",   "in", "then", "until", "while"};
  for (const char *w : kWords)
    if (s == w) return true;
  return false;
}

// A command name that is one hole may come out empty when the word after it
// would name the command as well in its place: not an assignment, not a
// reserved word, not a hole's own text (nothing at all also runs nothing).
void mark_may_vanish(Filler *f, const ShCommand &c) {
  if (c.words.empty()) return;
  const ShWord &name = *c.words[0];
  if (name.parts.size() != 1 || name.parts[0].param != SH_PARAM_HOLE ||
      name.parts[0].kind != SH_PART_PARAM || name.parts[0].in_dquote)
    return;
  if (c.words.size() > 1) {
    const ShWord &next = *c.words[1];
    if (next.parts.empty() || next.parts[0].kind != SH_PART_LITERAL) return;
    const ShPart &lit = next.parts[0];
    if (!lit.quoted && !lit.in_dquote) {
      if (reserved(lit.text) || lit.text.find('=') != std::string::npos) return;
    }
  }
  size_t k = static_cast<size_t>(name.parts[0].number);
  if (k < f->holes->size()) (*f->holes)[k].may_vanish = true;
}

void fill_redirs(Filler *f, std::vector<ShRedir> &redirs) {
  for (ShRedir &r : redirs) {
    if (r.kind == SH_REDIR_HEREDOC) {
      if ((r.target && word_has_marker(*r.target)) || (r.heredoc && word_has_marker(*r.heredoc)))
        fail(f, "a computed part in a here-document");
      continue;
    }
    if (r.target) fill_word(f, *r.target, FILL_WORD);
  }
}

void fill_command(Filler *f, ShCommand &c) {
  fill_redirs(f, c.redirs);
  switch (c.kind) {
    case SH_CMD_SIMPLE:
      for (ShAssign &a : c.assigns) {
        fill_name(f, a.name);
        fill_word(f, *a.value, FILL_WORD);
      }
      for (size_t i = 0; i < c.words.size(); ++i)
        fill_word(f, *c.words[i], i == 0 ? FILL_COMMAND : FILL_ARGS);
      mark_may_vanish(f, c);
      return;
    case SH_CMD_FOR:
      if (has_marker(c.name)) fail(f, "a loop variable whose name is computed");
      for (auto &w : c.items) fill_word(f, *w, FILL_ARGS);
      fill_list(f, c.body);
      return;
    case SH_CMD_CASE:
      if (c.subject) fill_word(f, *c.subject, FILL_WORD);
      for (ShCaseItem &item : c.case_items) {
        for (auto &w : item.patterns) fill_word(f, *w, FILL_WORD);
        fill_list(f, item.body);
      }
      return;
    case SH_CMD_FUNCTION:
      if (has_marker(c.name)) fail(f, "a function whose name is computed");
      ++f->in_function;
      fill_list(f, c.body);
      --f->in_function;
      return;
    case SH_CMD_EVAL:
      for (auto &w : c.words)
        if (word_has_marker(*w)) fail(f, "an eval inside it with a computed part");
      fill_list(f, c.body);
      return;
    case SH_CMD_PIPELINE:
    case SH_CMD_AND:
    case SH_CMD_OR:
    case SH_CMD_NOT:
    case SH_CMD_ASYNC:
    case SH_CMD_BRACE:
    case SH_CMD_SUBSHELL:
    case SH_CMD_IF:
    case SH_CMD_WHILE:
    case SH_CMD_UNTIL:
      fill_list(f, c.children);
      fill_list(f, c.cond);
      fill_list(f, c.body);
      fill_list(f, c.else_body);
      return;
  }
}

void fill_list(Filler *f, ShList &list) {
  for (auto &c : list) fill_command(f, *c);
}

}  // namespace

std::string sh_hole_marker(size_t k) { return kMarkerStart + std::to_string(k) + "__"; }

bool sh_text_has_marker(const std::string &text) { return has_marker(text); }

bool sh_marker_before_redirection(const std::string &text) {
  size_t from = 0, at = 0, len = 0, k = 0;
  while (find_marker(text, from, &at, &len, &k)) {
    from = at + len;
    if (from < text.size() && (text[from] == '<' || text[from] == '>')) return true;
  }
  return false;
}

bool sh_fill_holes(ShList *commands, std::vector<ShHole> *holes, std::string *error) {
  Filler f;
  f.holes = holes;
  f.seen.assign(holes->size(), 0);
  fill_list(&f, *commands);
  for (int32_t n : f.seen)
    if (n != 1 && f.error.empty()) f.error = "a computed part where the text cannot hold one";
  *error = f.error;
  return f.error.empty();
}
