// Entry points for code the compiler specialises: each does what the
// general path (rt_simple and the builtins) would do for one narrow form of
// command, or says that the general path must run.
#include "rt.h"

namespace {

// -?[0-9]+ within 64 bits: the same integer to test whatever quoting,
// splitting and globbing would make of it (there is nothing to split or
// glob), and no message to write.
bool clean_integer(const char *s, int64_t *out) {
  bool negative = *s == '-';
  if (negative) ++s;
  if (!*s) return false;
  uint64_t v = 0;
  int digits = 0;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9' || ++digits > 18) return false;
    v = v * 10 + static_cast<uint64_t>(*s - '0');
  }
  *out = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

}  // namespace

extern "C" {

// Whether a numeric test may be compared in the program: not under set -x
// (the command is traced), and for unquoted operands no IFS character that
// a clean integer holds (it would be split).
int32_t rt_fast_test_ok(int32_t unquoted) {
  if (rt_opts.xtrace) return 0;
  if (!unquoted) return 1;
  const char *ifs = rt_var_get("IFS");
  if (!ifs) return 1;
  for (; *ifs; ++ifs) {
    if ((*ifs >= '0' && *ifs <= '9') || *ifs == '-') return 0;
  }
  return 1;
}

// A variable's value when it is a clean integer: 1 and *out, else 0 (unset,
// empty, or anything test would read differently or complain about).
int32_t rt_fast_int(uint32_t var, int64_t *out) {
  const char *text = rt_var_get_index(var);
  return text && clean_integer(text, out) ? 1 : 0;
}

// x=$((...)) as a whole command, its value computed by the program: the
// assignment (a readonly variable ends the script), its trace, status 0.
int32_t rt_fast_assign_int(uint32_t var, int64_t value, uint32_t line) {
  rt_line = line;
  rt_arith_set(var, value);
  if (rt_opts.xtrace) {
    char digits[24];
    digits[rt_format_int(value, digits)] = 0;
    RtTempAssign t = {rt_var_name(var), digits};
    rt_trace(&t, 1, nullptr, 0);
  }
  return rt_set_status(0);
}

// echo with literal operands, its output made by the compiler. Under set -x
// the builtin runs as usual so that the command is traced.
int32_t rt_fast_echo(const char *text, uint64_t len, const RtSimple *cmd) {
  if (rt_opts.xtrace) return rt_simple(cmd);
  rt_line = cmd->line;
  rt_write(1, text, static_cast<size_t>(len));
  return rt_set_status(0);
}

// break/continue with a literal count that dash calls illegal: its message
// when the command runs, then the end of the script (a special builtin).
__attribute__((noreturn)) void rt_fast_bad_count(const RtSimple *cmd) {
  const RtWord *words = reinterpret_cast<const RtWord *>(cmd->words);
  RtBuf name = {}, count = {};
  for (int i = 0; i < 2; ++i) {
    const RtPart *parts = reinterpret_cast<const RtPart *>(words[i].parts);
    for (uint32_t p = 0; p < words[i].nparts; ++p)
      rt_buf_add(i == 0 ? &name : &count, reinterpret_cast<const char *>(parts[p].text), parts[p].len);
  }
  rt_line = cmd->line;
  rt_error("%s: Illegal number: %s", rt_buf_take(&name), rt_buf_take(&count));
  rt_die(2);
}

}  // extern "C"
