// eval. The text an eval runs was parsed when the script was compiled,
// with holes where its words compute text; here the words' values fill
// the holes. A value fits its hole when the text it makes parses into the
// same commands the compiler made (nothing that quotes, ends a word where
// none ended, or starts a new command): then the compiled code is exactly
// what dash would parse and run. A value that does not fit ends the script
// with a message instead of running something else.
#include "rt.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// Characters that end or quote a word, or expand, in unquoted text.
bool breaks_word(char c) {
  switch (c) {
    case '|':
    case '&':
    case ';':
    case '<':
    case '>':
    case '(':
    case ')':
    case '$':
    case '`':
    case '\\':
    case '"':
    case '\'':
    case '\n':
      return true;
    default:
      return false;
  }
}

bool reserved_word(const char *s) {
  static const char *const kWords[] = {"!",    "{",  "}",   "case", "do", "done", "elif",  "else",
                                       "esac", "fi", "for", "if",   "in", "then", "until", "while"};
  for (const char *w : kWords)
    if (rt_strcmp(s, w) == 0) return true;
  return false;
}

// Unquoted arguments: no operator, `$`, backslash, newline or quote but
// whole '...' (which hold anything but '), and no word starting with `~`
// or `#` (it would expand or be a comment).
bool args_fit(const char *v, bool word_start) {
  bool in_quote = false;
  for (size_t i = 0; v[i]; ++i) {
    const char c = v[i];
    if (in_quote) {
      in_quote = c != '\'';
      continue;
    }
    if (c == '\'') {
      in_quote = true;
      continue;
    }
    if (breaks_word(c)) return false;
    const bool starts = i == 0 ? word_start : blank(v[i - 1]);
    if (starts && (c == '~' || c == '#')) return false;
  }
  return !in_quote;
}

bool name_fits(const char *v, uint32_t flags);

// A value that is all of its word may begin with assignments, NAME=value
// fields (eval "$kv", kv="name='a b'"), which the program makes as dash
// would: their values plain text or '...', nothing that would expand
// there (`~`, pattern characters). Then a command, or nothing.
bool command_fits(const char *v, uint32_t flags) {
  if (!(flags & RT_HF_WORD_START) || !(flags & RT_HF_WHOLE_WORD)) return name_fits(v, flags);
  size_t i = 0;
  bool assigned = false;
  for (;;) {
    while (blank(v[i])) ++i;
    size_t n = 0;
    while (v[i + n] && v[i + n] != '=' && !blank(v[i + n]) && !breaks_word(v[i + n])) ++n;
    if (v[i + n] != '=' || n == 0 || !rt_is_name(v + i, n)) break;
    size_t j = i + n + 1;
    bool quoted = false;
    for (; v[j] && (quoted || !blank(v[j])); ++j) {
      const char c = v[j];
      if (quoted) {
        quoted = c != '\'';
        continue;
      }
      if (c == '\'') {
        quoted = true;
        continue;
      }
      if (breaks_word(c) || c == '~' || c == '*' || c == '?' || c == '[') return false;
    }
    if (quoted) return false;
    i = j;
    assigned = true;
  }
  if (!assigned) return name_fits(v, flags);
  while (blank(v[i])) ++i;
  return !v[i] || name_fits(v + i, flags);
}

// A hole in a command's name (eval "$cmd", cmd="ls -l dir"): the value's
// first field is the name, one plain word (no `=`, which would make it an
// assignment, no `~`, and no reserved word when the field is all of its
// word); after a blank come arguments, which fit as among a command's
// arguments. The hole's value splits at blanks (and its '...' quote), so
// the compiled command gets the same words as the one dash would parse.
bool name_fits(const char *v, uint32_t flags) {
  const bool start = (flags & RT_HF_WORD_START) != 0;
  bool in_name = true, name_begun = false;
  size_t name_at = 0, name_len = 0;
  size_t i = 0;
  for (; v[i] && in_name; ++i) {
    const char c = v[i];
    if (breaks_word(c)) return false;
    if (blank(c)) {
      // Blanks before the name (nothing else before it in its word) are
      // dropped as the text is read.
      if (name_begun || !start) in_name = false;
      continue;
    }
    if (c == '=' || c == '~') return false;
    if (!name_begun) {
      if (start && c == '#') return false;
      name_at = i;
    }
    name_begun = true;
    ++name_len;
  }
  // What follows the name's blank is arguments.
  if (!in_name && !args_fit(v + i, true)) return false;
  if (!start) return true;
  // The name is a word of its own when a blank ends it or the hole is all
  // of its word.
  if (in_name && !(flags & RT_HF_WHOLE_WORD)) return true;
  if (!name_begun) return false;  // no command at all: a different text
  char name[8];
  if (name_len >= sizeof name) return true;
  rt_memcpy(name, v + name_at, name_len);
  name[name_len] = 0;
  return !reserved_word(name);
}

}  // namespace

bool rt_hole_fits(const char *v, uint32_t cls, uint32_t flags) {
  if ((flags & RT_HF_OPERAND) && rt_strchr(v, '}')) return false;
  switch (static_cast<RtHoleClass>(cls)) {
    case RT_HOLE_SQUOTED:
      return !rt_strchr(v, '\'');
    case RT_HOLE_DQUOTED:
      for (const char *p = v; *p; ++p)
        if (*p == '"' || *p == '$' || *p == '`' || *p == '\\') return false;
      return true;
    case RT_HOLE_ARGS:
      return args_fit(v, (flags & RT_HF_WORD_START) != 0);
    case RT_HOLE_COMMAND:
      return command_fits(v, flags);
    case RT_HOLE_WORD:
      for (size_t i = 0; v[i]; ++i) {
        if (breaks_word(v[i]) || blank(v[i]) || v[i] == '~') return false;
        if (i == 0 && (flags & RT_HF_WORD_START) && v[i] == '#') return false;
      }
      return true;
    case RT_HOLE_NAME: {
      // The name the values make must be the one the parser would read.
      size_t digits = 0;
      while (v[digits] >= '0' && v[digits] <= '9') ++digits;
      if (digits && !v[digits] && (flags & RT_HF_WORD_START))
        return (flags & RT_HF_DIGITS) || ((flags & RT_HF_DIGIT) && digits == 1);
      for (const char *p = v; *p; ++p)
        if (!rt_is_name(p, 1) && !(*p >= '0' && *p <= '9')) return false;
      if ((flags & RT_HF_WORD_START) && *v >= '0' && *v <= '9') return false;
      return *v || !(flags & RT_HF_WHOLE_WORD);
    }
    case RT_HOLE_OPERAND:
      // Operators and blanks are text there (split later as the operand's
      // own text would be); quotes, expansions and ~ are not.
      for (const char *p = v; *p; ++p)
        if (rt_strchr("\"'\\$`~", *p)) return false;
      return true;
    case RT_HOLE_ARITH:
      for (const char *p = v; *p; ++p)
        if (rt_strchr("()$`\\\"'", *p)) return false;
      return true;
  }
  return false;
}

void rt_holes_push(char **values, uint32_t count, const char *prefix) {
  RtHoleFrame *f = static_cast<RtHoleFrame *>(rt_alloc(sizeof(RtHoleFrame)));
  f->values = values;
  f->count = count;
  f->saved_prefix = rt_msg_prefix;
  f->outer = rt_holes;
  rt_msg_prefix = prefix;
  rt_holes = f;
}

void rt_holes_pop(void) {
  RtHoleFrame *f = rt_holes;
  if (!f) return;
  rt_holes = f->outer;
  rt_msg_prefix = f->saved_prefix;
  for (uint32_t i = 0; i < f->count; ++i) rt_free(f->values[i]);
  rt_free(f->values);
  rt_free(f);
}

namespace {

// An unquoted expansion beside other text stays one piece of its word
// only when splitting and pathname expansion leave it alone.
bool stays_whole(const char *v) {
  const char *ifs = rt_var_get("IFS");
  if (!ifs) ifs = " \t\n";
  for (const char *p = v; *p; ++p) {
    if (rt_strchr(ifs, *p)) return false;
    if (!rt_opts.noglob && (*p == '*' || *p == '?' || *p == '[')) return false;
  }
  return true;
}

char *hole_value(const RtHole *h) {
  const RtWord *w = reinterpret_cast<const RtWord *>(static_cast<uintptr_t>(h->word));
  if (h->source != RT_HOLE_FROM_FIELDS) return rt_expand_word(w, RT_EXPAND_STRING);
  RtVec fields = {};
  rt_expand_fields(w, &fields);
  RtBuf b = {nullptr, 0, 0};
  for (size_t i = 0; i < fields.count; ++i) {
    if (i) rt_buf_addc(&b, ' ');
    rt_buf_adds(&b, fields.items[i]);
  }
  rt_vec_free(&fields);
  char *s = rt_buf_take(&b);
  return s ? s : rt_strdup("");
}

}  // namespace

void rt_eval_enter(const RtEval *e) {
  const RtHole *holes = reinterpret_cast<const RtHole *>(static_cast<uintptr_t>(e->holes));
  const RtStr *text = reinterpret_cast<const RtStr *>(static_cast<uintptr_t>(e->text));
  char **values = static_cast<char **>(rt_alloc((e->nholes ? e->nholes : 1) * sizeof(char *)));
  bool fits = true;
  for (uint32_t i = 0; i < e->nholes; ++i) {
    rt_line = e->line;
    values[i] = hole_value(&holes[i]);
    if (holes[i].source == RT_HOLE_FROM_PART && !stays_whole(values[i])) fits = false;
    if (!rt_hole_fits(values[i], holes[i].cls, holes[i].flags)) fits = false;
  }
  rt_line = e->line;
  if (rt_opts.xtrace || !fits) {
    RtBuf b = {nullptr, 0, 0};
    for (uint32_t i = 0; i <= e->nholes; ++i) {
      rt_buf_add(&b, reinterpret_cast<const char *>(static_cast<uintptr_t>(text[i].ptr)),
                 static_cast<size_t>(text[i].len));
      if (i < e->nholes) rt_buf_adds(&b, values[i]);
    }
    char *s = rt_buf_take(&b);
    if (!s) s = rt_strdup("");
    if (!fits) {
      rt_error("eval: cannot run text the script was not compiled for: %s", s);
      rt_die(2);
    }
    char *argv[] = {const_cast<char *>("eval"), s, nullptr};
    rt_trace(nullptr, 0, argv, *s ? 2 : 1);
    rt_free(s);
  }
  rt_holes_push(values, e->nholes, "eval: ");
}

int32_t rt_eval_leave(int32_t status) {
  rt_holes_pop();
  return status;
}
