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

// The length of NAME= when a word begins with it, else 0.
size_t assignment_at(const char *w) {
  size_t n = 0;
  while (w[n] && w[n] != '=' && !blank(w[n])) ++n;
  return w[n] == '=' && rt_is_name(w, n) ? n + 1 : 0;
}

}  // namespace

bool rt_hole_fits(const char *v, uint32_t cls, uint32_t flags) {
  return rt_hole_fits_before(v, cls, flags, -1);
}

bool rt_hole_fits_before(const char *v, uint32_t cls, uint32_t flags, int next) {
  if ((flags & RT_HF_OPERAND) && rt_strchr(v, '}')) return false;
  switch (static_cast<RtHoleClass>(cls)) {
    case RT_HOLE_SQUOTED:
      return !rt_strchr(v, '\'');
    case RT_HOLE_DQUOTED:
      // A backslash before a character it does not quote there stays (the
      // value reads as it is); before one it quotes, or before what follows
      // the hole, it would change the text's meaning.
      for (const char *p = v; *p; ++p) {
        if (*p == '"' || *p == '$' || *p == '`') return false;
        const int after = p[1] ? static_cast<unsigned char>(p[1]) : next;
        if (*p == '\\' && (after < 0 || after == '"' || after == '$' || after == '`' ||
                           after == '\\' || after == '\n'))
          return false;
        if (*p == '\\') ++p;  // the character it stands before is its own
      }
      return true;
    case RT_HOLE_ARGS:
      for (size_t i = 0; v[i]; ++i) {
        if (breaks_word(v[i])) return false;
        // A word that starts with ~ or # here would expand or be a comment.
        bool starts = i == 0 ? (flags & RT_HF_WORD_START) != 0 : blank(v[i - 1]);
        if (starts && (v[i] == '~' || v[i] == '#')) return false;
      }
      return true;
    case RT_HOLE_COMMAND: {
      // Words as among the arguments; the first is (part of) the command's
      // name, so it must not be an assignment or, whole, a reserved word.
      if (!rt_hole_fits(v, RT_HOLE_ARGS, flags)) return false;
      size_t start = 0;
      if (flags & RT_HF_WORD_START)
        while (blank(v[start])) ++start;
      // All of the command's first word may begin with assignments (eval
      // "$kv", kv=name=value), which rt_simple makes: their values must
      // not be globbed where dash would not.
      const bool whole = (flags & RT_HF_WORD_START) && (flags & RT_HF_WHOLE_WORD);
      for (size_t n; whole && (n = assignment_at(v + start)) != 0;) {
        size_t end = start + n;
        while (v[end] && !blank(v[end])) {
          if (v[end] == '*' || v[end] == '?' || v[end] == '[' || v[end] == '~') return false;
          ++end;
        }
        start = end;
        while (blank(v[start])) ++start;
        if (!v[start]) return true;  // assignments alone
      }
      size_t end = start;
      while (v[end] && !blank(v[end])) ++end;
      for (size_t i = start; i < end; ++i)
        if (v[i] == '=') return false;
      if (!v[end] && !(flags & RT_HF_WHOLE_WORD)) return true;  // the word goes on after it
      if (start == end) return !(flags & RT_HF_WHOLE_WORD) || (flags & RT_HF_MAY_VANISH);
      char *name = rt_strndup(v + start, end - start);
      bool reserved = (flags & RT_HF_WORD_START) && reserved_word(name);
      rt_free(name);
      return !reserved;
    }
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

void rt_holes_push(char **values, RtHoleLexed **lexed, uint32_t count, const char *prefix) {
  RtHoleFrame *f = static_cast<RtHoleFrame *>(rt_alloc(sizeof(RtHoleFrame)));
  f->values = values;
  f->lexed = lexed;
  f->count = count;
  f->saved_prefix = rt_msg_prefix;
  f->outer = rt_holes;
  f->temporary = false;
  f->scope_mark = 0;
  rt_msg_prefix = prefix;
  rt_holes = f;
}

void rt_holes_pop(void) {
  RtHoleFrame *f = rt_holes;
  if (!f) return;
  rt_holes = f->outer;
  if (f->temporary) rt_scope_restore(f->scope_mark);
  rt_msg_prefix = f->saved_prefix;
  for (uint32_t i = 0; i < f->count; ++i) {
    rt_free(f->values[i]);
    if (f->lexed && f->lexed[i]) {
      rt_free(f->lexed[i]->text);
      rt_free(f->lexed[i]->flags);
      rt_free(f->lexed[i]);
    }
  }
  rt_free(f->lexed);
  rt_free(f->values);
  rt_free(f);
}

namespace {

bool has_quotes(const char *v) {
  for (; *v; ++v)
    if (*v == '\'' || *v == '"' || *v == '\\') return true;
  return false;
}

struct LexOut {
  RtBuf text;
  RtBuf flags;
};

void lex_put(LexOut *o, char c, uint8_t flag) {
  rt_buf_addc(&o->text, c);
  rt_buf_addc(&o->flags, static_cast<char>(flag));
}

// A value with quotes among a command's words (a hole of class ARGS or
// COMMAND), read as the text's reader reads it: '...' (anything but '),
// "..." (without $ ` or \ in it), \c; unquoted, what the class allows.
// False when it holds anything else that would change the commands.
bool lex_quoted_words(const char *v, uint32_t cls, uint32_t flags, int next, RtHoleLexed *out) {
  LexOut o = {{nullptr, 0, 0}, {nullptr, 0, 0}};
  bool word_start = (flags & RT_HF_WORD_START) != 0;
  // The command's name: its first word, while no blank has ended it. All
  // of the first word may begin with assignments (kv="name='a b'"): while
  // in one, its value may be quoted but not be globbed.
  bool in_name = cls == RT_HOLE_COMMAND, name_begun = false, name_quoted = false;
  const bool may_assign =
      cls == RT_HOLE_COMMAND && (flags & RT_HF_WORD_START) && (flags & RT_HF_WHOLE_WORD);
  bool in_assignment = false;
  RtBuf name = {nullptr, 0, 0};
  bool ok = true;
  for (size_t i = 0; v[i] && ok;) {
    char c = v[i];
    if (c == '\'' || c == '"') {
      size_t close = i + 1;
      while (v[close] && v[close] != c) {
        if (c == '"' && (v[close] == '$' || v[close] == '`' || v[close] == '\\')) ok = false;
        ++close;
      }
      if (!v[close] || !ok) {
        ok = false;
        break;
      }
      if (close == i + 1) lex_put(&o, 0, RT_LEX_KEEP);
      for (size_t k = i + 1; k < close; ++k) {
        // A quoted = in the first word would read as an assignment once
        // the quotes are gone (rt_simple takes NAME=value fields there).
        if (may_assign && in_name && !in_assignment && v[k] == '=') ok = false;
        lex_put(&o, v[k], RT_LEX_QUOTED);
      }
      if (in_name && !in_assignment) name_begun = name_quoted = true;
      word_start = false;
      i = close + 1;
      continue;
    }
    if (c == '\\') {
      if (!v[i + 1] && next == 0) {
        // At the end of the text a backslash is itself, as dash reads it.
        lex_put(&o, '\\', RT_LEX_QUOTED);
        word_start = false;
        ++i;
        continue;
      }
      if (!v[i + 1] || v[i + 1] == '\n') {
        ok = false;
        break;
      }
      if (may_assign && in_name && !in_assignment && v[i + 1] == '=') ok = false;
      lex_put(&o, v[i + 1], RT_LEX_QUOTED);
      if (in_name && !in_assignment) name_begun = name_quoted = true;
      word_start = false;
      i += 2;
      continue;
    }
    if (blank(c)) {
      lex_put(&o, c, RT_LEX_PLAIN);
      if (in_assignment) {
        in_assignment = false;  // the next word may be another, or the name
      } else if (in_name && (name_begun || !(flags & RT_HF_WORD_START))) {
        in_name = false;
      }
      word_start = true;
      ++i;
      continue;
    }
    if (in_name && !in_assignment && may_assign && c == '=' && name_begun && !name_quoted &&
        rt_is_name(name.data, name.len)) {
      in_assignment = true;
      name_begun = false;
      name.len = 0;
      lex_put(&o, c, RT_LEX_PLAIN);
      ++i;
      continue;
    }
    if (in_assignment && (c == '*' || c == '?' || c == '[' || c == '~')) ok = false;
    if (breaks_word(c) || (word_start && (c == '~' || c == '#')) ||
        (in_name && !in_assignment && c == '='))
      ok = false;
    if (in_assignment) {
      lex_put(&o, c, RT_LEX_PLAIN);
      word_start = false;
      ++i;
      continue;
    }
    if (in_name) {
      name_begun = true;
      rt_buf_addc(&name, c);
    }
    lex_put(&o, c, RT_LEX_PLAIN);
    word_start = false;
    ++i;
  }
  // An unquoted name that is all of its word must be no reserved word.
  if (ok && cls == RT_HOLE_COMMAND && (flags & RT_HF_WORD_START) && name_begun && !name_quoted &&
      (!in_name || (flags & RT_HF_WHOLE_WORD))) {
    char *n = rt_buf_take(&name);
    ok = !reserved_word(n ? n : "");
    rt_free(n);
  }
  rt_buf_free(&name);
  if (!ok) {
    rt_buf_free(&o.text);
    rt_buf_free(&o.flags);
    return false;
  }
  out->len = o.text.len;
  out->text = rt_buf_take(&o.text);
  out->flags = reinterpret_cast<uint8_t *>(rt_buf_take(&o.flags));
  return true;
}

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
  RtHoleLexed **lexed = nullptr;
  bool fits = true;
  for (uint32_t i = 0; i < e->nholes; ++i) {
    rt_line = e->line;
    values[i] = hole_value(&holes[i]);
    if (holes[i].source == RT_HOLE_FROM_PART && !stays_whole(values[i])) fits = false;
    const uint32_t cls = holes[i].cls;
    // What the text has right after the hole, when that is literal text
    // (0: the text's end).
    const int next = text[i + 1].len ? static_cast<unsigned char>(*reinterpret_cast<const char *>(
                                           static_cast<uintptr_t>(text[i + 1].ptr)))
                     : i + 1 == e->nholes ? 0
                                          : -1;
    if ((cls == RT_HOLE_ARGS || cls == RT_HOLE_COMMAND) && has_quotes(values[i])) {
      // Quoted words in a value (eval "set -- $args" with args built as
      // 'a b' 'c'): the program reads them as the text's reader would.
      if (!lexed) {
        lexed = static_cast<RtHoleLexed **>(rt_alloc(e->nholes * sizeof(RtHoleLexed *)));
        rt_memset(lexed, 0, e->nholes * sizeof(RtHoleLexed *));
      }
      lexed[i] = static_cast<RtHoleLexed *>(rt_alloc(sizeof(RtHoleLexed)));
      if (!lex_quoted_words(values[i], cls, holes[i].flags, next, lexed[i])) {
        rt_free(lexed[i]);
        lexed[i] = nullptr;
        fits = false;
      }
      continue;
    }
    if (!rt_hole_fits_before(values[i], cls, holes[i].flags, next)) fits = false;
  }
  rt_line = e->line;
  const RtAssign *assigns = reinterpret_cast<const RtAssign *>(static_cast<uintptr_t>(e->assigns));
  RtTempAssign *done = nullptr;
  // Through `command` eval is a regular builtin: its assignments hold
  // while it runs (exported), then the values before come back.
  const bool temporary = e->through_command && e->nassigns;
  const size_t mark = temporary ? rt_scope_mark() : 0;
  if (e->nassigns) {
    done = static_cast<RtTempAssign *>(rt_alloc(e->nassigns * sizeof(RtTempAssign)));
    for (uint32_t i = 0; i < e->nassigns; ++i) {
      const char *name = rt_var_name(assigns[i].var);
      char *made = (assigns[i].flags & RT_PF_NAMED) ? rt_hole_name(name) : nullptr;
      char *value =
          rt_expand_word(reinterpret_cast<const RtWord *>(static_cast<uintptr_t>(assigns[i].value)),
                         RT_EXPAND_ASSIGN);
      rt_line = e->line;
      if (temporary) rt_scope_save(made ? made : name);
      if (rt_var_set(made ? made : name, value, temporary ? RT_VAR_EXPORT : 0)) rt_die(2);
      done[i].name = made ? made : name;
      done[i].value = value;
    }
  }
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
    char *argv[] = {const_cast<char *>("command"), const_cast<char *>("eval"), s, nullptr};
    char **words = e->through_command ? argv : argv + 1;
    rt_trace(done, e->nassigns, words, (*s ? 2 : 1) + (e->through_command ? 1 : 0));
    rt_free(s);
  }
  for (uint32_t i = 0; i < e->nassigns; ++i) {
    if (assigns[i].flags & RT_PF_NAMED) rt_free(const_cast<char *>(done[i].name));
    rt_free(const_cast<char *>(done[i].value));
  }
  rt_free(done);
  rt_holes_push(values, lexed, e->nholes, "eval: ");
  rt_holes->temporary = temporary;
  rt_holes->scope_mark = mark;
}

int32_t rt_eval_leave(int32_t status) {
  rt_holes_pop();
  return status;
}
