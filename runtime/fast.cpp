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

namespace {

// Bytes that make a variable's value need the builtin: a backslash (echo's
// escapes), and unquoted also pattern characters and IFS characters.
struct EchoSpecial {
  bool quoted[256];
  bool unquoted[256];
};

const EchoSpecial &echo_special() {
  static bool known;
  static uint32_t seen;
  static EchoSpecial table;
  if (!known || seen != rt_ifs_generation) {
    known = true;
    seen = rt_ifs_generation;
    rt_memset(&table, 0, sizeof table);
    const unsigned char backslash = '\\', star = '*', question = '?', bracket = '[';
    table.quoted[backslash] = table.unquoted[backslash] = true;
    table.unquoted[star] = table.unquoted[question] = table.unquoted[bracket] = true;
    const char *ifs = rt_var_get("IFS");
    if (!ifs) ifs = " \t\n";
    for (; *ifs; ++ifs) table.unquoted[static_cast<unsigned char>(*ifs)] = true;
  }
  return table;
}

}  // namespace

extern "C" {

// Whether a numeric test may be compared in the program: not under set -x
// (the command is traced), and for unquoted operands no IFS character that
// a clean integer holds (it would be split).
int32_t rt_fast_test_ok(int32_t unquoted) {
  if (rt_opts.xtrace) return 0;
  // A loop's compiled echo does not check its output, as echo must when
  // writes may fail (also to the descriptor the program started with, which
  // may be looked at here for the first time since a redirection ended).
  if ((unquoted & 2) && (rt_out_checked(true) || rt_out_eager)) return 0;
  if (!(unquoted & 1)) return 1;
  // What IFS holds, read again only after it changed.
  // Zero-initialised: the runtime keeps no initialised data.
  static bool known;
  static uint32_t seen;
  static int32_t splits_numbers;
  if (!known || seen != rt_ifs_generation) {
    known = true;
    seen = rt_ifs_generation;
    splits_numbers = 0;
    for (const char *ifs = rt_var_get("IFS"); ifs && *ifs; ++ifs) {
      if ((*ifs >= '0' && *ifs <= '9') || *ifs == '-') splits_numbers = 1;
    }
  }
  return !splits_numbers;
}

// A variable's value when it is a clean integer and the test may be
// compared in the program (as rt_fast_test_ok): 1 and *out, else 0 (unset,
// empty, or anything test would read differently or complain about).
int32_t rt_fast_int(uint32_t var, int32_t unquoted, int64_t *out) {
  if (!rt_fast_test_ok(unquoted)) return 0;
  if (rt_var_int_only(var, out)) return 1;  // its decimal text is clean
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
  return rt_status = 0;
}

// echo with literal operands, its output made by the compiler. Under set -x
// the builtin runs as usual so that the command is traced.
int32_t rt_fast_echo(const char *text, uint64_t len, const RtSimple *cmd) {
  if (rt_opts.xtrace || rt_out_checked(true)) return rt_simple(cmd);
  rt_line = cmd->line;
  rt_write(1, text, static_cast<size_t>(len));
  if (rt_out_eager) rt_flush();
  return rt_status = 0;
}

// exit with a literal status; under set -x the builtin runs (it is traced).
int32_t rt_fast_exit(const RtSimple *cmd, int32_t status) {
  if (rt_opts.xtrace) return rt_simple(cmd);
  rt_line = cmd->line;
  rt_exit(status);
}

int32_t rt_fast_echo_words(const RtFastEcho *echo) {
  const RtSimple *cmd = reinterpret_cast<const RtSimple *>(echo->cmd);
  if (rt_opts.xtrace || rt_out_checked(true)) return rt_simple(cmd);
  const RtFastEchoItem *items = reinterpret_cast<const RtFastEchoItem *>(echo->items);
  // The values, checked before anything is written.
  constexpr uint32_t kMax = 16;
  const char *texts[kMax];
  size_t lens[kMax];
  char digits[kMax][24];
  if (echo->count > kMax) return rt_simple(cmd);
  const EchoSpecial &special = echo_special();
  for (uint32_t i = 0; i < echo->count; ++i) {
    const RtFastEchoItem &it = items[i];
    if (it.kind == RT_ECHO_TEXT) {
      texts[i] = reinterpret_cast<const char *>(it.text);
      lens[i] = static_cast<size_t>(it.len);
      continue;
    }
    int64_t n;
    const char *t;
    size_t len;
    if (rt_var_int_only(it.var, &n)) {
      len = rt_format_int(n, digits[i]);
      t = digits[i];
    } else {
      t = rt_var_get_index(it.var);
      if (!t) return rt_simple(cmd);
      len = rt_strlen(t);
    }
    const bool *bad = it.kind == RT_ECHO_VAR ? special.quoted : special.unquoted;
    if (it.kind == RT_ECHO_VAR_SPLIT && len == 0) return rt_simple(cmd);
    for (size_t k = 0; k < len; ++k) {
      if (bad[static_cast<unsigned char>(t[k])]) return rt_simple(cmd);
    }
    if (i == 0 && len == 2 && t[0] == '-' && t[1] == 'n') return rt_simple(cmd);
    texts[i] = t;
    lens[i] = len;
  }
  rt_line = cmd->line;
  for (uint32_t i = 0; i < echo->count; ++i) {
    if (i > 0) rt_write(1, " ", 1);
    rt_write(1, texts[i], lens[i]);
  }
  if (echo->newline) rt_write(1, "\n", 1);
  if (rt_out_eager) rt_flush();
  return rt_status = 0;
}

int32_t rt_fast_str_test(const RtFastStrTest *test) {
  const RtSimple *cmd = reinterpret_cast<const RtSimple *>(test->cmd);
  if (rt_opts.xtrace) return rt_simple(cmd);
  const EchoSpecial &special = echo_special();
  const char *values[2];
  for (int i = 0; i < 2; ++i) {
    const RtFastEchoItem &it = test->operands[i];
    if (it.kind == RT_ECHO_TEXT) {
      values[i] = reinterpret_cast<const char *>(it.text);
      continue;
    }
    const char *t = rt_var_get_index(it.var);
    if (!t) return rt_simple(cmd);
    if (it.kind == RT_ECHO_VAR_SPLIT) {
      if (!*t) return rt_simple(cmd);
      for (const char *p = t; *p; ++p) {
        if (special.unquoted[static_cast<unsigned char>(*p)]) return rt_simple(cmd);
      }
    }
    // What test might read as an operator is left to test.
    if (t[0] == '-' || t[0] == '!' || t[0] == '(' || t[0] == ')') return rt_simple(cmd);
    values[i] = t;
  }
  rt_line = cmd->line;
  bool equal = rt_strcmp(values[0], values[1]) == 0;
  return rt_status = equal != (test->negate != 0) ? 0 : 1;
}

int32_t rt_fast_assign_str(uint32_t var, const char *text, uint32_t line) {
  rt_line = line;
  if (rt_var_set_index(var, text)) rt_die(2);
  if (rt_opts.xtrace) {
    RtTempAssign t = {rt_var_name(var), text};
    rt_trace(&t, 1, nullptr, 0);
  }
  return rt_status = 0;
}

// A variable entering an integer region (flags: 1 a test may read its
// value, 2 the region assigns it, 8 it holds literals and its value is not
// read): 1 and its number when the region's code may hold it, else 0 (the
// ordinary code runs).
int32_t rt_fast_region_load(uint32_t var, uint32_t flags, int64_t *out) {
  if ((flags & 2) && rt_var_is_readonly(rt_var_name(var))) return 0;
  // Its echo writes without the check a failing standard output needs.
  if (rt_out_checked(true)) return 0;
  if (flags & 8) return 1;
  if (rt_var_int_only(var, out)) return 1;
  const char *text = rt_var_get_index(var);
  if (flags & 4) {
    // echo writes the number: the text must be the number's own.
    char digits[24];
    if (!text || !clean_integer(text, out)) return 0;
    digits[rt_format_int(*out, digits)] = 0;
    return rt_strcmp(digits, text) == 0 ? 1 : 0;
  }
  if (flags & 1) {
    // test reads 010 as ten where arithmetic reads eight (and 08 not at
    // all): a leading zero keeps the loop to the ordinary copy.
    if (!text || !clean_integer(text, out)) return 0;
    const char *d = *text == '-' ? text + 1 : text;
    return d[0] == '0' && d[1] ? 0 : 1;
  }
  if (!text || !*text) {
    *out = 0;  // arithmetic reads unset and empty as 0
    return 1;
  }
  return rt_arith_number(text, out) ? 1 : 0;
}

// Whether a literal an integer region holds stays itself as an unquoted
// operand of test: no IFS or pattern character.
int32_t rt_fast_plain(const char *text) {
  const EchoSpecial &special = echo_special();
  for (const char *p = text; *p; ++p)
    if (special.unquoted[static_cast<unsigned char>(*p)]) return 0;
  return 1;
}

// Output of echo inside an integer region.
void rt_fast_write(const char *text, uint64_t len) { rt_write(1, text, static_cast<size_t>(len)); }

void rt_fast_write_int(int64_t value) {
  char digits[24];
  rt_write(1, digits, rt_format_int(value, digits));
}

// break/continue with a literal count that dash calls illegal: its message
// when the command runs, then the end of the script (a special builtin).
__attribute__((noreturn)) void rt_fast_bad_count(const RtSimple *cmd) {
  rt_trace_command(cmd);
  const RtWord *words = reinterpret_cast<const RtWord *>(cmd->words);
  RtBuf name = {}, count = {};
  for (int i = 0; i < 2; ++i) {
    const RtPart *parts = reinterpret_cast<const RtPart *>(words[i].parts);
    for (uint32_t p = 0; p < words[i].nparts; ++p)
      rt_buf_add(i == 0 ? &name : &count, reinterpret_cast<const char *>(parts[p].text),
                 parts[p].len);
  }
  char *argv[] = {rt_buf_take(&name), rt_buf_take(&count), nullptr};
  rt_redirect_operand(cmd, 2, argv);
  rt_line = cmd->line;
  rt_error("%s: Illegal number: %s", argv[0], argv[1]);
  rt_die(2);
}

}  // extern "C"
