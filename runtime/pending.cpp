// PLACEHOLDERS, NOT THE REAL THING: weak stand-ins for functions that other
// runtime files provide (expand.cpp, arith.cpp, and the builtins echo,
// printf, test, getopts, cd, pwd, umask), so that this branch links and its
// tests run before those files are merged. A real definition in another
// file replaces each one at link time; this file goes away once all have
// landed. Expansion here handles literal parts and plain $NAME / $N only.
#include "rt.h"

#define RT_PENDING __attribute__((weak))

namespace {

void expand_into(const RtWord *word, RtBuf *b) {
  const RtPart *parts = reinterpret_cast<const RtPart *>(word->parts);
  for (uint32_t i = 0; i < word->nparts; ++i) {
    const RtPart &p = parts[i];
    const char *v = nullptr;
    if (p.kind == RT_PART_LITERAL) {
      rt_buf_add(b, reinterpret_cast<const char *>(p.text), p.len);
      continue;
    }
    if (p.kind != RT_PART_PARAM) continue;
    if (p.param == RT_PARAM_VAR) v = rt_var_get_index(p.index);
    if (p.param == RT_PARAM_POSITIONAL) v = rt_pos_get(static_cast<int32_t>(p.index));
    if (v) rt_buf_adds(b, v);
  }
}

int32_t not_yet(int32_t, char **argv) {
  rt_error("%s: not available in this build", argv[0]);
  return 2;
}

}  // namespace

RT_PENDING void rt_expand_fields(const RtWord *word, RtVec *out) {
  RtBuf b = {};
  expand_into(word, &b);
  rt_vec_push(out, rt_buf_take(&b));
}

RT_PENDING char *rt_expand_word(const RtWord *word, RtExpandMode) {
  RtBuf b = {};
  expand_into(word, &b);
  return rt_buf_take(&b);
}

RT_PENDING bool rt_arith_number(const char *text, int64_t *out) {
  return rt_parse_decimal(text, out);
}

RT_PENDING int32_t rt_builtin_echo(int32_t argc, char **argv) {
  RtBuf b = {};
  for (int32_t i = 1; i < argc; ++i) {
    if (i > 1) rt_buf_addc(&b, ' ');
    rt_buf_adds(&b, argv[i]);
  }
  rt_buf_addc(&b, '\n');
  rt_write(1, b.data, b.len);
  rt_buf_free(&b);
  return 0;
}

RT_PENDING int32_t rt_builtin_printf(int32_t argc, char **argv) { return not_yet(argc, argv); }
RT_PENDING int32_t rt_builtin_test(int32_t argc, char **argv) { return not_yet(argc, argv); }
RT_PENDING int32_t rt_builtin_bracket(int32_t argc, char **argv) { return not_yet(argc, argv); }
RT_PENDING int32_t rt_builtin_getopts(int32_t argc, char **argv) { return not_yet(argc, argv); }
RT_PENDING int32_t rt_builtin_cd(int32_t argc, char **argv) { return not_yet(argc, argv); }
RT_PENDING int32_t rt_builtin_pwd(int32_t argc, char **argv) { return not_yet(argc, argv); }
RT_PENDING int32_t rt_builtin_umask(int32_t argc, char **argv) { return not_yet(argc, argv); }
