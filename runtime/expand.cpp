// Word expansion: tilde, parameters, arithmetic, field splitting, pathname
// expansion and quote removal over the word descriptors of rt_abi.h.
//
// A word is expanded into one buffer of bytes with a parallel buffer of
// flags that remembers where each byte came from: quoted text (never split,
// literal in patterns), the result of an unquoted expansion (split at IFS
// characters, active in patterns) or unquoted literal text (active in
// patterns, never split). Zero-width markers in the same buffers carry what
// bytes cannot: a quoted part that keeps an otherwise empty field, the
// breaks between positional parameters of $@ and $*, and where each
// unquoted expansion's result ends (dash joins delimiters only within one).
// Splitting, globbing and quote removal then read the buffers once, at the
// end.
#include "rt.h"
#include "sys.h"

RtHoleFrame *rt_holes;

char *rt_hole_name(const char *tmpl) {
  RtBuf b = {nullptr, 0, 0};
  for (const char *p = tmpl; *p;) {
    // A marker: "__tv" digits "__" (the compiler put no other "__tv" here).
    if (p[0] == '_' && p[1] == '_' && p[2] == 't' && p[3] == 'v') {
      const char *d = p + 4;
      uint32_t k = 0;
      while (*d >= '0' && *d <= '9') k = k * 10 + static_cast<uint32_t>(*d++ - '0');
      if (d > p + 4 && d[0] == '_' && d[1] == '_') {
        if (rt_holes && k < rt_holes->count) rt_buf_adds(&b, rt_holes->values[k]);
        p = d + 2;
        continue;
      }
    }
    rt_buf_addc(&b, *p++);
  }
  char *s = rt_buf_take(&b);
  return s ? s : rt_strdup("");
}

namespace {

enum : uint8_t {
  EF_QUOTED = 1,  // quoted: never split, literal in patterns
  EF_SPLIT = 2,   // from an unquoted expansion: IFS characters split here
  EF_MARK = 4,    // not a byte of the result: the byte is one of ExpMark
  EF_BLANK = 8,   // from an unquoted hole: blanks split here, whatever IFS holds
};

enum ExpMark : char {
  MARK_KEEP = 'k',     // a quoted part was here: the field exists even if empty
  MARK_KEEP_AT = 'K',  // a parameter of a "$@" alone in its quotes began
                       // here: so too, unless only an empty unquoted
                       // expansion's result follows (those quotes vanish in
                       // dash, which then keeps an empty field only while the
                       // last region of the word it records is a quoted one)
  MARK_SOFT = 's',     // between parameters of unquoted $@ $*: splits as IFS white space
  MARK_HARD = 'h',     // between parameters of "$@": always ends a field
  MARK_AT = 'a',       // after "$@" with parameters: in the next unquoted
                       // expansion white space delimits as other IFS characters
                       // do (as dash does it)
  MARK_REGION = 'r',   // the end of an unquoted expansion's result
};

struct Acc {
  char *text;
  uint8_t *flags;
  size_t len;
  size_t cap;
};

void acc_reserve(Acc *a, size_t extra) {
  if (a->len + extra <= a->cap) return;
  size_t cap = a->cap ? a->cap * 2 : 64;
  while (cap < a->len + extra) cap *= 2;
  a->text = static_cast<char *>(rt_realloc(a->text, cap));
  a->flags = static_cast<uint8_t *>(rt_realloc(a->flags, cap));
  a->cap = cap;
}

void acc_add(Acc *a, const char *p, size_t n, uint8_t flags) {
  if (!n) return;
  acc_reserve(a, n);
  __builtin_memcpy(a->text + a->len, p, n);
  __builtin_memset(a->flags + a->len, flags, n);
  a->len += n;
}

void acc_mark(Acc *a, ExpMark m) {
  acc_reserve(a, 1);
  a->text[a->len] = static_cast<char>(m);
  a->flags[a->len] = EF_MARK;
  a->len++;
}

void acc_free(Acc *a) {
  rt_free(a->text);
  rt_free(a->flags);
  a->text = nullptr;
  a->flags = nullptr;
  a->len = a->cap = 0;
}

// Where a part is expanded.
struct Ctx {
  RtExpandMode mode;
  bool quoted;     // inside double quotes, the word's own or an enclosing expansion's
  bool split_lit;  // unquoted literal text belongs to an unquoted expansion's result
  bool at_alone;   // a "$@" alone in its quotes, which are the innermost: they vanish
};

const RtPart *word_parts(const RtWord *w) {
  return reinterpret_cast<const RtPart *>(static_cast<uintptr_t>(w->parts));
}

const char *part_text(const RtPart *p) {
  return reinterpret_cast<const char *>(static_cast<uintptr_t>(p->text));
}

void expand_parts(const RtWord *w, const Ctx &ctx, Acc *acc);

// Content bytes only, markers dropped, in one new string.
char *acc_string(const Acc *a) {
  RtBuf b = {nullptr, 0, 0};
  for (size_t i = 0; i < a->len; i++)
    if (!(a->flags[i] & EF_MARK)) rt_buf_addc(&b, a->text[i]);
  return rt_buf_take(&b);
}

bool pattern_special(char c) {
  switch (c) {
    case '\\':
    case '*':
    case '?':
    case '[':
    case ']':
    case '-':
    case '!':
    case '^':
      return true;
    default:
      return false;
  }
}

// Bytes as a pattern for rt_match: quoted special characters escaped.
void add_pattern_bytes(RtBuf *b, const char *text, const uint8_t *flags, size_t n) {
  for (size_t i = 0; i < n; i++) {
    if (flags[i] & EF_MARK) continue;
    if ((flags[i] & EF_QUOTED) && pattern_special(text[i])) rt_buf_addc(b, '\\');
    rt_buf_addc(b, text[i]);
  }
}

char *acc_pattern(const Acc *a) {
  RtBuf b = {nullptr, 0, 0};
  add_pattern_bytes(&b, a->text, a->flags, a->len);
  return rt_buf_take(&b);
}

char *expand_to_string(const RtWord *w, RtExpandMode mode) {
  Acc acc = {nullptr, nullptr, 0, 0};
  Ctx ctx = {mode, false, false, false};
  if (w) expand_parts(w, ctx, &acc);
  char *s = mode == RT_EXPAND_PATTERN ? acc_pattern(&acc) : acc_string(&acc);
  acc_free(&acc);
  return s;
}

// ---- IFS ---------------------------------------------------------------------

const char kDefaultIfs[] = " \t\n";

const char *ifs_value() {
  const char *ifs = rt_var_get("IFS");
  return ifs ? ifs : kDefaultIfs;
}

bool ifs_white(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool in_set(const char *set, char c) {
  for (; *set; set++)
    if (*set == c) return true;
  return false;
}

// ---- Parameter values -------------------------------------------------------------

// The value of a parameter: one string, or the positional parameters as a
// list (for $@ and $*, which are always set).
struct PVal {
  bool set;
  bool is_list;
  const char *s;  // not list: the text (not owned unless `own`)
  size_t n;
  char *own;
  RtVec list;  // list: owned copies
  char num[24];
};

void pval_free(PVal *v) {
  rt_free(v->own);
  v->own = nullptr;
  rt_vec_free(&v->list);
}

void pval_number(PVal *v, int64_t x) {
  v->set = true;
  v->n = rt_format_int(x, v->num);
  v->num[v->n] = 0;
  v->s = v->num;
}

void pval_text(PVal *v, const char *s) {
  v->set = s != nullptr;
  v->s = s ? s : "";
  v->n = s ? rt_strlen(s) : 0;
}

void pval_own(PVal *v, char *s) {
  rt_free(v->own);
  v->own = s;
  pval_text(v, s);
}

// The name of a variable whose name holds holes (RT_PF_NAMED).
char *named_var(const RtPart *p) { return rt_hole_name(rt_var_name(p->index)); }

void param_value(const RtPart *p, PVal *v) {
  switch (static_cast<RtParamKind>(p->param)) {
    case RT_PARAM_VAR:
      if (p->flags & RT_PF_NAMED) {
        // Digits (checked when the hole was filled) name a positional parameter.
        char *name = named_var(p);
        if (name[0] >= '0' && name[0] <= '9') {
          int32_t n = 0;
          for (const char *d = name; *d && n < (1 << 24); ++d) n = n * 10 + (*d - '0');
          pval_text(v, n ? rt_pos_get(n) : rt_arg0());
        } else {
          pval_text(v, rt_var_get(name));
        }
        rt_free(name);
        return;
      }
      pval_text(v, rt_var_get_index(p->index));
      return;
    case RT_PARAM_POSITIONAL:
      pval_text(v, rt_pos_get(static_cast<int32_t>(p->index)));
      return;
    case RT_PARAM_AT:
    case RT_PARAM_STAR: {
      v->set = true;
      v->is_list = true;
      int32_t n = rt_pos_count();
      for (int32_t i = 1; i <= n; i++) rt_vec_push(&v->list, rt_strdup(rt_pos_get(i)));
      return;
    }
    case RT_PARAM_COUNT:
      pval_number(v, rt_pos_count());
      return;
    case RT_PARAM_STATUS:
      pval_number(v, rt_get_status());
      return;
    case RT_PARAM_FLAGS:
      pval_text(v, rt_flags_string());
      return;
    case RT_PARAM_PID:
      // Read at start: a child's $$ is still the program's.
      pval_number(v, rt_shell_pid());
      return;
    case RT_PARAM_BG_PID:
      if (rt_bg_pid)
        pval_number(v, rt_bg_pid);
      else
        pval_text(v, nullptr);
      return;
    case RT_PARAM_ZERO:
      pval_text(v, rt_arg0());
      return;
    case RT_PARAM_HOLE:
      pval_text(v, rt_holes && p->index < rt_holes->count ? rt_holes->values[p->index] : "");
      return;
  }
  pval_text(v, nullptr);
}

// The parameter's name as dash writes it in messages.
void param_name(const RtPart *p, RtBuf *b) {
  switch (static_cast<RtParamKind>(p->param)) {
    case RT_PARAM_VAR:
      if (p->flags & RT_PF_NAMED) {
        char *name = named_var(p);
        rt_buf_adds(b, name);
        rt_free(name);
        return;
      }
      rt_buf_adds(b, rt_var_name(p->index));
      return;
    case RT_PARAM_POSITIONAL:
      rt_buf_add_int(b, p->index);
      return;
    case RT_PARAM_AT:
      rt_buf_addc(b, '@');
      return;
    case RT_PARAM_STAR:
      rt_buf_addc(b, '*');
      return;
    case RT_PARAM_COUNT:
      rt_buf_addc(b, '#');
      return;
    case RT_PARAM_STATUS:
      rt_buf_addc(b, '?');
      return;
    case RT_PARAM_FLAGS:
      rt_buf_addc(b, '-');
      return;
    case RT_PARAM_PID:
      rt_buf_addc(b, '$');
      return;
    case RT_PARAM_BG_PID:
      rt_buf_addc(b, '!');
      return;
    case RT_PARAM_ZERO:
      rt_buf_addc(b, '0');
      return;
    case RT_PARAM_HOLE:
      return;  // always set, never an operand's subject
  }
}

// Rarely run paths are marked cold: compiled for size, the image stays small.
__attribute__((noreturn, cold)) void param_fail(const RtPart *p, const char *msg) {
  RtBuf name = {nullptr, 0, 0};
  param_name(p, &name);
  rt_error("%s: %s", name.data ? name.data : "", msg);
  rt_buf_free(&name);
  rt_die(2);
}

// $* as one string: the parameters joined by the first character of IFS
// (a space when IFS is unset, nothing when it is empty).
char *join_list(const RtVec *list) {
  const char *ifs = rt_var_get("IFS");
  char sep = ifs ? ifs[0] : ' ';
  RtBuf b = {nullptr, 0, 0};
  for (size_t i = 0; i < list->count; i++) {
    if (i && sep) rt_buf_addc(&b, sep);
    rt_buf_adds(&b, list->items[i]);
  }
  return rt_buf_take(&b);
}

// Whether a value counts as null for the `:` operators. "$@" is null only
// when it has no characters at all, whatever IFS; $* when its joined form is empty.
bool pval_null(const RtPart *p, PVal *v) {
  if (!v->is_list) return v->n == 0;
  if (p->param == RT_PARAM_AT)
    return v->list.count == 0 || (v->list.count == 1 && !v->list.items[0][0]);
  char *j = join_list(&v->list);
  bool null = !j[0];
  rt_free(j);
  return null;
}

// ---- Emitting values -----------------------------------------------------------------

// dash's after-effect of "$@" (MARK_AT) from an assignment's word
// ${x=...}: it reaches the assigned value. Expansions inside that word do
// not end it.
bool g_at_armed;

void end_region(Acc *acc, const Ctx &ctx) {
  if (ctx.mode == RT_EXPAND_FIELDS) acc_mark(acc, MARK_REGION);
}

void arm_at(Acc *acc, const Ctx &ctx) {
  if (ctx.mode == RT_EXPAND_FIELDS) acc_mark(acc, MARK_AT);
  if (ctx.mode == RT_EXPAND_ASSIGN) g_at_armed = true;
}

void emit_text(Acc *acc, const Ctx &ctx, const char *s, size_t n) {
  if (ctx.quoted) {
    if (ctx.mode == RT_EXPAND_FIELDS) acc_mark(acc, MARK_KEEP);
    acc_add(acc, s, n, EF_QUOTED);
  } else {
    acc_add(acc, s, n, EF_SPLIT);
    end_region(acc, ctx);
  }
}

void emit_pval(Acc *acc, const Ctx &ctx, const RtPart *p, PVal *v) {
  // An unset parameter gives nothing, not even an (empty) expansion
  // result for the splitting rules.
  if (!v->set) return;
  if (!v->is_list) {
    emit_text(acc, ctx, v->s, v->n);
    return;
  }
  if (ctx.mode == RT_EXPAND_ASSIGN && ctx.quoted && p->param == RT_PARAM_AT && v->list.count)
    arm_at(acc, ctx);
  if (ctx.mode == RT_EXPAND_FIELDS && (!ctx.quoted || p->param == RT_PARAM_AT)) {
    // One field (at least) per parameter.
    for (size_t i = 0; i < v->list.count; i++) {
      if (i) acc_mark(acc, ctx.quoted ? MARK_HARD : MARK_SOFT);
      const char *item = v->list.items[i];
      if (ctx.quoted) {
        acc_mark(acc, ctx.at_alone ? MARK_KEEP_AT : MARK_KEEP);
        acc_add(acc, item, rt_strlen(item), EF_QUOTED);
      } else {
        acc_add(acc, item, rt_strlen(item), EF_SPLIT);
      }
    }
    if (ctx.quoted && v->list.count) arm_at(acc, ctx);
    if (!ctx.quoted) end_region(acc, ctx);
    return;
  }
  char *j = join_list(&v->list);
  emit_text(acc, ctx, j, rt_strlen(j));
  rt_free(j);
}

// ---- Operators ---------------------------------------------------------------------

const RtWord *part_arg(const RtPart *p) {
  return reinterpret_cast<const RtWord *>(static_cast<uintptr_t>(p->arg));
}

// A byte that occurs in no parameter and not in the pattern, to stand
// between the parameters while the pattern trims their joined form.
__attribute__((cold)) char pick_separator(const RtVec *list, const char *pattern) {
  bool used[256] = {};
  for (size_t i = 0; i < list->count; i++)
    for (const char *s = list->items[i]; *s; s++) used[static_cast<uint8_t>(*s)] = true;
  for (const char *s = pattern; *s; s++) used[static_cast<uint8_t>(*s)] = true;
  for (int c = 1; c < 256; c++)
    if (!used[c]) return static_cast<char>(c);
  return 1;
}

// Start and length of what remains of s after the trim operator.
void trim_range(RtParamOp op, const char *pattern, const char *s, size_t n, size_t *start,
                size_t *len) {
  *start = 0;
  *len = n;
  int64_t m = -1;
  switch (op) {
    case RT_OP_TRIM_SMALL_PREFIX:
    case RT_OP_TRIM_LARGE_PREFIX:
      m = rt_match_prefix(pattern, s, op == RT_OP_TRIM_LARGE_PREFIX);
      if (m >= 0) {
        *start = static_cast<size_t>(m);
        *len = n - *start;
      }
      return;
    case RT_OP_TRIM_SMALL_SUFFIX:
    case RT_OP_TRIM_LARGE_SUFFIX:
      m = rt_match_suffix(pattern, s, op == RT_OP_TRIM_LARGE_SUFFIX);
      if (m >= 0) *len = n - static_cast<size_t>(m);
      return;
    case RT_OP_PLAIN:
    case RT_OP_LENGTH:
    case RT_OP_DEFAULT:
    case RT_OP_ASSIGN:
    case RT_OP_ERROR:
    case RT_OP_ALTERNATIVE:
    case RT_OP_BAD:
      return;
  }
}

// dash trims $@ (and unquoted $*) as one text whose parameters are
// separated by a byte that ends a C string, and its matching loops read
// each candidate as a C string: a prefix is never seen past the first
// parameter, a suffix never past the end of the parameter it starts in,
// and the shortest prefix and the longest suffix are only looked for in
// the first parameter. What the first match cuts off is cut from the
// whole text, later parameters included. j[0..n) is that text, `sep` its
// separator.
void trim_joined(RtParamOp op, const char *pattern, const char *j, size_t n, char sep,
                 size_t *start, size_t *len) {
  *start = 0;
  *len = n;
  const char *first_end = rt_memchr(j, sep, n);
  const size_t first = first_end ? static_cast<size_t>(first_end - j) : n;
  switch (op) {
    case RT_OP_TRIM_SMALL_PREFIX:
      for (size_t loc = 0; loc <= first; ++loc) {
        if (rt_match_n(pattern, j, loc)) {
          *start = loc;
          *len = n - loc;
          return;
        }
      }
      return;
    case RT_OP_TRIM_LARGE_PREFIX:
      // From the end: every cut past the first parameter sees that whole
      // parameter as the prefix, so it removes everything.
      if (first < n && rt_match_n(pattern, j, first)) {
        *start = n;
        *len = 0;
        return;
      }
      for (size_t loc = first + 1; loc-- > 0;) {
        if (rt_match_n(pattern, j, loc)) {
          *start = loc;
          *len = n - loc;
          return;
        }
      }
      return;
    case RT_OP_TRIM_SMALL_SUFFIX: {
      size_t field_end = n;  // end of the parameter holding loc
      for (size_t loc = n + 1; loc-- > 0;) {
        if (loc < n && j[loc] == sep) field_end = loc;
        if (rt_match_n(pattern, j + loc, field_end - loc)) {
          *len = loc;
          return;
        }
      }
      return;
    }
    case RT_OP_TRIM_LARGE_SUFFIX:
      for (size_t loc = 0; loc <= first; ++loc) {
        if (rt_match_n(pattern, j + loc, first - loc)) {
          *len = loc;
          return;
        }
      }
      return;
    case RT_OP_PLAIN:
    case RT_OP_LENGTH:
    case RT_OP_DEFAULT:
    case RT_OP_ASSIGN:
    case RT_OP_ERROR:
    case RT_OP_ALTERNATIVE:
    case RT_OP_BAD:
      return;
  }
}

// Trims of $@ and $*: "$*" is one text joined by the first IFS character;
// otherwise the parameters are trimmed as dash does (trim_joined), joined
// by a byte that occurs nowhere, and divided again.
__attribute__((cold)) void trim_list(RtParamOp op, const char *pattern, bool star_quoted, PVal *v) {
  char sep = star_quoted ? 0 : pick_separator(&v->list, pattern);
  char *j;
  if (star_quoted) {
    j = join_list(&v->list);
  } else {
    RtBuf b = {nullptr, 0, 0};
    for (size_t i = 0; i < v->list.count; i++) {
      if (i) rt_buf_addc(&b, sep);
      rt_buf_adds(&b, v->list.items[i]);
    }
    j = rt_buf_take(&b);
  }
  size_t start, len;
  if (star_quoted)
    trim_range(op, pattern, j, rt_strlen(j), &start, &len);
  else
    trim_joined(op, pattern, j, rt_strlen(j), sep, &start, &len);
  rt_vec_free(&v->list);
  if (star_quoted) {
    v->is_list = false;
    pval_own(v, rt_strndup(j + start, len));
  } else {
    // No parameters trim as an empty text: one empty field, as in dash.
    size_t from = start;
    for (size_t i = start; i <= start + len; i++) {
      if (i == start + len || j[i] == sep) {
        rt_vec_push(&v->list, rt_strndup(j + from, i - from));
        from = i + 1;
      }
    }
  }
  rt_free(j);
}

void apply_trim(const RtPart *p, const Ctx &ctx, PVal *v) {
  // The pattern's own quotes decide what is literal, not the enclosing ones.
  char *pattern = expand_to_string(part_arg(p), RT_EXPAND_PATTERN);
  RtParamOp op = static_cast<RtParamOp>(p->op);
  if (v->is_list) {
    trim_list(op, pattern, ctx.quoted && p->param == RT_PARAM_STAR, v);
  } else {
    size_t start, len;
    trim_range(op, pattern, v->s, v->n, &start, &len);
    pval_own(v, rt_strndup(v->s + start, len));
  }
  rt_free(pattern);
}

void expand_param(const RtPart *p, const Ctx &ctx, Acc *acc) {
  if (p->op == RT_OP_BAD) {
    // dash parses these and fails only when the word is expanded; the
    // parameter's name may be anything, even empty.
    rt_error("Bad substitution");
    rt_die(2);
  }
  PVal v = {};
  param_value(p, &v);
  if ((p->flags & RT_PF_BLANKS) && !ctx.quoted) {
    // The words the hole's text was split into where it stood; a value
    // with quotes as its reader took them (quoted bytes, kept empty words).
    const RtHoleLexed *lx =
        p->param == RT_PARAM_HOLE && rt_holes && rt_holes->lexed && p->index < rt_holes->count
            ? rt_holes->lexed[p->index]
            : nullptr;
    const uint8_t plain = ctx.mode == RT_EXPAND_FIELDS ? EF_BLANK : 0;
    if (!lx) {
      acc_add(acc, v.s, v.n, plain);
    } else {
      for (size_t i = 0; i < lx->len; ++i) {
        if (lx->flags[i] == RT_LEX_KEEP) {
          if (ctx.mode == RT_EXPAND_FIELDS) acc_mark(acc, MARK_KEEP);
        } else {
          acc_add(acc, lx->text + i, 1,
                  lx->flags[i] == RT_LEX_QUOTED ? static_cast<uint8_t>(EF_QUOTED) : plain);
        }
      }
    }
    end_region(acc, ctx);
    return;
  }
  bool list_param = p->param == RT_PARAM_AT || p->param == RT_PARAM_STAR;
  bool colon = p->flags & RT_PF_COLON;
  const RtWord *arg = part_arg(p);
  // The operand word is expanded in place: its literal text is part of
  // this expansion's result (split when the expansion is unquoted).
  Ctx sub = {ctx.mode, ctx.quoted, !ctx.quoted, false};
  // A quoted expansion keeps its field even when empty; only a plain "$@"
  // vanishes (with no parameters), and its parameters mark their own fields.
  if (ctx.quoted && ctx.mode == RT_EXPAND_FIELDS &&
      !(p->param == RT_PARAM_AT && p->op == RT_OP_PLAIN))
    acc_mark(acc, MARK_KEEP);
  switch (static_cast<RtParamOp>(p->op)) {
    case RT_OP_PLAIN:
      if (!v.set && rt_opts.nounset) param_fail(p, "parameter not set");
      emit_pval(acc, ctx, p, &v);
      break;
    case RT_OP_LENGTH: {
      if (!v.set && rt_opts.nounset && !list_param) param_fail(p, "parameter not set");
      size_t n = v.n;
      if (v.is_list) {
        char *j = join_list(&v.list);
        n = rt_strlen(j);
        rt_free(j);
      }
      char num[24];
      size_t k = rt_format_int(static_cast<int64_t>(n), num);
      emit_text(acc, ctx, num, k);
      // dash counts "${#@}" by expanding "$@", with the same after-effect.
      if (ctx.quoted && p->param == RT_PARAM_AT && v.list.count) arm_at(acc, ctx);
      break;
    }
    case RT_OP_DEFAULT:
      if (!v.set || (colon && pval_null(p, &v))) {
        if (arg) expand_parts(arg, sub, acc);
      } else {
        emit_pval(acc, ctx, p, &v);
      }
      break;
    case RT_OP_ALTERNATIVE:
      if (v.set && !(colon && pval_null(p, &v))) {
        if (arg) expand_parts(arg, sub, acc);
      } else if (!ctx.quoted) {
        end_region(acc, ctx);  // dash records its empty result all the same
      }
      break;
    case RT_OP_ASSIGN:
      if (!v.set || (colon && pval_null(p, &v))) {
        if (p->param != RT_PARAM_VAR) param_fail(p, "bad variable name");
        bool outer_armed = g_at_armed;
        g_at_armed = false;
        char *value = expand_to_string(arg, RT_EXPAND_ASSIGN);
        bool armed = g_at_armed;
        g_at_armed = outer_armed || armed;
        if (p->flags & RT_PF_NAMED) {
          char *name = named_var(p);
          if (rt_var_set(name, value, 0) != 0) rt_die(2);
          pval_text(&v, rt_var_get(name));
          rt_free(name);
        } else {
          if (rt_var_set_index(p->index, value) != 0) rt_die(2);
          pval_text(&v, rt_var_get_index(p->index));
        }
        rt_free(value);
        if (ctx.mode == RT_EXPAND_FIELDS && armed) acc_mark(acc, MARK_AT);
      }
      emit_pval(acc, ctx, p, &v);
      break;
    case RT_OP_ERROR:
      if (!v.set || (colon && pval_null(p, &v))) {
        if (arg && arg->nparts) {
          char *msg = expand_to_string(arg, RT_EXPAND_STRING);
          param_fail(p, msg);
        }
        param_fail(p, colon ? "parameter not set or null" : "parameter not set");
      }
      emit_pval(acc, ctx, p, &v);
      break;
    case RT_OP_TRIM_SMALL_SUFFIX:
    case RT_OP_TRIM_LARGE_SUFFIX:
    case RT_OP_TRIM_SMALL_PREFIX:
    case RT_OP_TRIM_LARGE_PREFIX:
      if (!v.set && rt_opts.nounset) param_fail(p, "parameter not set");
      // An unset parameter leaves its pattern unexpanded (no side effects).
      if (v.set) apply_trim(p, ctx, &v);
      emit_pval(acc, ctx, p, &v);
      break;
    case RT_OP_BAD:
      break;  // reported above
  }
  pval_free(&v);
}

// ---- Tilde ---------------------------------------------------------------------------

// The home directory of `user` from /etc/passwd, or null.
__attribute__((cold)) char *passwd_home(const char *user, size_t ulen) {
  long fd = rt_syscall(SYS_openat, RT_AT_FDCWD, reinterpret_cast<long>("/etc/passwd"),
                       RT_O_RDONLY | RT_O_CLOEXEC);
  if (fd < 0) return nullptr;
  RtBuf file = {nullptr, 0, 0};
  char chunk[4096];
  for (;;) {
    long r = rt_syscall(SYS_read, fd, reinterpret_cast<long>(chunk), sizeof chunk);
    if (r == -RT_EINTR) continue;
    if (r <= 0) break;
    rt_buf_add(&file, chunk, static_cast<size_t>(r));
  }
  rt_syscall(SYS_close, fd);
  char *home = nullptr;
  // name:password:uid:gid:gecos:home:shell
  size_t i = 0;
  while (i < file.len && !home) {
    size_t end = i;
    while (end < file.len && file.data[end] != '\n') end++;
    if (end - i > ulen && file.data[i + ulen] == ':' &&
        rt_strncmp(file.data + i, user, ulen) == 0) {
      size_t f = i, field = 0;
      while (field < 5 && f < end) {
        if (file.data[f] == ':') field++;
        f++;
      }
      if (field == 5) {
        size_t e = f;
        while (e < end && file.data[e] != ':') e++;
        home = rt_strndup(file.data + f, e - f);
      }
    }
    i = end + 1;
  }
  rt_buf_free(&file);
  return home;
}

void expand_tilde(const RtPart *p, const Ctx &ctx, Acc *acc) {
  const char *user = part_text(p);
  if ((p->flags & RT_PF_DECL) && ctx.mode != RT_EXPAND_ASSIGN) {
    acc_add(acc, "~", 1, 0);
    acc_add(acc, user, p->len, 0);
    return;
  }
  // A tilde's result is never split or globbed, but an empty one leaves no field.
  if (p->len == 0) {
    const char *home = rt_var_get("HOME");
    if (home)
      acc_add(acc, home, rt_strlen(home), EF_QUOTED);
    else
      acc_add(acc, "~", 1, ctx.split_lit ? EF_SPLIT : 0);
    return;
  }
  char *home = passwd_home(user, p->len);
  if (home) {
    acc_add(acc, home, rt_strlen(home), EF_QUOTED);
    rt_free(home);
    return;
  }
  uint8_t f = ctx.split_lit ? EF_SPLIT : 0;
  acc_add(acc, "~", 1, f);
  acc_add(acc, user, p->len, f);
}

// ---- Arithmetic ------------------------------------------------------------------------

void expand_arith(const RtPart *p, const Ctx &ctx, Acc *acc) {
  const RtArith *a = reinterpret_cast<const RtArith *>(static_cast<uintptr_t>(p->arg));
  int64_t value = 0;
  if (a && a->code) {
    auto fn = reinterpret_cast<int64_t (*)(void)>(static_cast<uintptr_t>(a->code));
    value = fn();
  } else if (a) {
    char *text = expand_to_string(reinterpret_cast<const RtWord *>(static_cast<uintptr_t>(a->text)),
                                  RT_EXPAND_STRING);
    value = rt_arith_text(text);
    rt_free(text);
  }
  char num[24];
  size_t n = rt_format_int(value, num);
  emit_text(acc, ctx, num, n);
}

// ---- Parts ------------------------------------------------------------------------------

void expand_parts(const RtWord *w, const Ctx &ctx, Acc *acc) {
  const RtPart *parts = word_parts(w);
  for (uint32_t i = 0; i < w->nparts; i++) {
    const RtPart *p = &parts[i];
    Ctx pc = ctx;
    if (p->flags & RT_PF_DQUOTE) {
      pc.quoted = true;
      pc.split_lit = false;
    }
    switch (static_cast<RtPartKind>(p->kind)) {
      case RT_PART_LITERAL:
        if (pc.quoted || (p->flags & RT_PF_QUOTED)) {
          if (ctx.mode == RT_EXPAND_FIELDS) acc_mark(acc, MARK_KEEP);
          acc_add(acc, part_text(p), p->len, EF_QUOTED);
        } else {
          acc_add(acc, part_text(p), p->len, pc.split_lit ? EF_SPLIT : 0);
          if (pc.split_lit) end_region(acc, pc);
        }
        break;
      case RT_PART_PARAM:
        // A "$@" that is not alone in its double quotes ("$@$x") keeps its
        // field when there are no parameters ("$@""$x" keeps it by "$x").
        if (ctx.mode == RT_EXPAND_FIELDS && !ctx.quoted && (p->flags & RT_PF_DQUOTE) &&
            p->param == RT_PARAM_AT && p->op == RT_OP_PLAIN && !(p->flags & RT_PF_ALONE) &&
            ((i > 0 && (parts[i - 1].flags & RT_PF_DQUOTE)) ||
             (i + 1 < w->nparts && (parts[i + 1].flags & RT_PF_DQUOTE))))
          acc_mark(acc, MARK_KEEP);
        pc.at_alone = (p->flags & RT_PF_ALONE) && !ctx.quoted;
        expand_param(p, pc, acc);
        break;
      case RT_PART_ARITH:
        expand_arith(p, pc, acc);
        break;
      case RT_PART_TILDE:
        expand_tilde(p, pc, acc);
        break;
      case RT_PART_COMMAND: {
        // Only programs with the runtime's second half have these parts.
        size_t n = 0;
        char *out =
            rt_hook_cmdsub(reinterpret_cast<const RtCmdSub *>(static_cast<uintptr_t>(p->arg)), &n);
        emit_text(acc, pc, out, n);
        rt_free(out);
        break;
      }
    }
  }
}

// ---- Splitting and pathname expansion ---------------------------------------------------------

// Pathname expansion of one field (or the field itself), quote removal done.
void finish_field(const char *text, const uint8_t *flags, size_t n, RtVec *out) {
  // An unquoted backslash (from an expansion) escapes the next character,
  // even a quoted one, so a quoted `*` after it becomes active: let the
  // pattern itself decide then.
  bool meta = false;
  if (!rt_opts.noglob)
    for (size_t i = 0; i < n && !meta; i++)
      meta = !(flags[i] & EF_QUOTED) &&
             (text[i] == '*' || text[i] == '?' || text[i] == '[' || text[i] == '\\');
  if (meta) {
    RtBuf pat = {nullptr, 0, 0};
    add_pattern_bytes(&pat, text, flags, n);
    char *pattern = rt_buf_take(&pat);
    bool found = rt_has_glob(pattern) && rt_glob(pattern, out) > 0;
    rt_free(pattern);
    if (found) return;
  }
  rt_vec_push(out, n ? rt_strndup(text, n) : rt_strdup(""));
}

// Field splitting as dash does it. A delimiter ends the open field (an
// empty one too) unless nothing was seen since the last field and it is
// white space; then, within the same expansion's result, the white space
// after it and (after white space) one other IFS character belong to the
// same delimiter. The fields are gathered in place: a field's bytes move
// down over the delimiters and markers already read.
struct Splitter {
  Acc *acc;
  size_t start;    // where the open field begins
  size_t end;      // where its next byte goes
  bool fresh;      // nothing (no byte, no quoted part) since the last field
  bool absorbing;  // right after a delimiter, in the same expansion
  bool allow_sep;  // ... which was white space: one other IFS character may follow
  bool after_at;   // in the first expansion after a "$@"
  bool kept;       // a quoted part keeps the open field (MARK_KEEP)
  RtVec *out;
};

void split_emit(Splitter *s) {
  finish_field(s->acc->text + s->start, s->acc->flags + s->start, s->end - s->start, s->out);
  s->start = s->end;
  s->fresh = true;
  s->kept = false;
}

void split_delimiter(Splitter *s, bool white) {
  if (s->absorbing) {
    if (white) return;
    if (s->allow_sep) {
      s->allow_sep = false;
      return;
    }
    s->absorbing = false;
  }
  if (s->fresh && white) return;
  split_emit(s);
  s->absorbing = true;
  s->allow_sep = white;
}

void split_fields(Acc *acc, RtVec *out) {
  const char *ifs = ifs_value();
  Splitter s = {acc, 0, 0, true, false, false, false, false, out};
  for (size_t i = 0; i < acc->len; i++) {
    char c = acc->text[i];
    uint8_t f = acc->flags[i];
    if (f & EF_MARK) {
      switch (static_cast<ExpMark>(c)) {
        case MARK_KEEP:
          s.kept = true;
          s.fresh = false;
          s.absorbing = false;
          break;
        case MARK_KEEP_AT:
          s.fresh = false;
          s.absorbing = false;
          break;
        case MARK_SOFT:
          // dash's separator between parameters: always white space, even
          // when IFS has none.
          split_delimiter(&s, !s.after_at);
          break;
        case MARK_HARD:
          split_emit(&s);
          s.absorbing = false;
          break;
        case MARK_AT:
          // dash then takes white space as other IFS characters in the
          // next expansion.
          s.after_at = true;
          break;
        case MARK_REGION:
          s.absorbing = false;
          s.after_at = false;
          if (s.end == s.start && !s.kept) s.fresh = true;
          break;
      }
      continue;
    }
    if ((f & EF_SPLIT) && in_set(ifs, c)) {
      split_delimiter(&s, ifs_white(c) && !s.after_at);
      continue;
    }
    if ((f & EF_BLANK) && (c == ' ' || c == '\t')) {
      split_delimiter(&s, true);
      continue;
    }
    acc->text[s.end] = c;
    acc->flags[s.end] = f;
    s.end++;
    s.fresh = false;
    s.absorbing = false;
  }
  if (!s.fresh) split_emit(&s);
}

RtList *list_from_vec(RtVec *v) {
  RtList *list = static_cast<RtList *>(rt_alloc(sizeof(RtList)));
  list->count = v->count;
  list->items = reinterpret_cast<uintptr_t>(v->items);
  v->items = nullptr;
  v->count = v->cap = 0;
  return list;
}

}  // namespace

void rt_expand_fields(const RtWord *word, RtVec *out) {
  // Most words are one piece of text (command names, options): no buffers.
  if (word->nparts == 1) {
    const RtPart *p = word_parts(word);
    if (p->kind == RT_PART_LITERAL && (p->flags & (RT_PF_QUOTED | RT_PF_DQUOTE)) && p->len) {
      rt_vec_push(out, rt_strndup(part_text(p), p->len));
      return;
    }
    if (p->kind == RT_PART_LITERAL && !(p->flags & (RT_PF_QUOTED | RT_PF_DQUOTE))) {
      const char *t = part_text(p);
      bool plain = true;
      for (uint32_t i = 0; i < p->len && plain; i++)
        plain = t[i] != '*' && t[i] != '?' && t[i] != '[';
      if (plain || rt_opts.noglob) {
        if (p->len) rt_vec_push(out, rt_strndup(t, p->len));
        return;
      }
    }
  }
  Acc acc = {nullptr, nullptr, 0, 0};
  Ctx ctx = {RT_EXPAND_FIELDS, false, false, false};
  expand_parts(word, ctx, &acc);
  split_fields(&acc, out);
  acc_free(&acc);
}

char *rt_expand_word(const RtWord *word, RtExpandMode mode) {
  if (mode == RT_EXPAND_FIELDS) {
    // One string from the fields, as a caller that wants one string sees them.
    RtVec v = {nullptr, 0, 0};
    rt_expand_fields(word, &v);
    RtBuf b = {nullptr, 0, 0};
    for (size_t i = 0; i < v.count; i++) {
      if (i) rt_buf_addc(&b, ' ');
      rt_buf_adds(&b, v.items[i]);
    }
    rt_vec_free(&v);
    return rt_buf_take(&b);
  }
  return expand_to_string(word, mode);
}

extern "C" {

// Entry points called by generated code directly (not through rt_simple)
// name the line for messages themselves: the words carry it.
static void set_line(const RtWord *w) {
  if (w->line) rt_line = w->line;
}

RtList *rt_expand_list(const RtWordList *words) {
  RtVec v = {nullptr, 0, 0};
  const RtWord *w = reinterpret_cast<const RtWord *>(static_cast<uintptr_t>(words->words));
  if (words->count) set_line(&w[0]);
  for (uint32_t i = 0; i < words->count; i++) rt_expand_fields(&w[i], &v);
  return list_from_vec(&v);
}

RtList *rt_positional_list(void) {
  RtVec v = {nullptr, 0, 0};
  int32_t n = rt_pos_count();
  for (int32_t i = 1; i <= n; i++) rt_vec_push(&v, rt_strdup(rt_pos_get(i)));
  return list_from_vec(&v);
}

void rt_list_free(RtList *list) {
  if (!list) return;
  char **items = reinterpret_cast<char **>(static_cast<uintptr_t>(list->items));
  for (uint64_t i = 0; i < list->count; i++) rt_free(items[i]);
  rt_free(items);
  rt_free(list);
}

char *rt_expand_string(const RtWord *word) {
  set_line(word);
  if (word->nparts == 1 && word_parts(word)->kind == RT_PART_LITERAL)
    return rt_strndup(part_text(word_parts(word)), word_parts(word)->len);
  return expand_to_string(word, RT_EXPAND_STRING);
}

// The line stays the subject's, expanded just before: dash names the
// `case` line for a pattern on a later line too.
int32_t rt_case_match(const char *subject, const RtWord *pattern) {
  char *p = expand_to_string(pattern, RT_EXPAND_PATTERN);
  bool m = rt_match(p, subject);
  rt_free(p);
  return m ? 1 : 0;
}

}  // extern "C"
