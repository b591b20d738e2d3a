// Internals shared by the parts of the sh code generator's lowering of
// commands (lower.cpp and the files beside it: specialise.cpp,
// children.cpp, regions.cpp, program.cpp). Everything here is in
// namespace sh_lower; the sh_* functions of sh_internal.h are the back
// end's interface.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "codegen_sh/sh_internal.h"

namespace sh_lower {

constexpr int32_t kSlotBase = 96;
constexpr int32_t kMaxFrame = 4080;     // an add/sub immediate, 16-aligned
constexpr uint64_t kSysExitGroup = 94;  // AArch64 Linux

void gen_command(ShGen *g, const ShCommand &cmd);
void verbose_file_end(ShGen *g, bool keep_status);
// The file operand of an included `.`, as written: false when it is computed.
bool dot_file_name(const ShCommand &cmd, std::string *name);
void gen_file_list(ShGen *g, const ShList &list, int32_t file);
uint64_t arith_where(ShGen *g, const ShPart &part);

// An operand of a numeric test that can be an integer without expansion
// machinery: a literal, a variable, or an arithmetic expansion.
enum ShOperandKind : int32_t {
  SH_OPERAND_LITERAL,
  SH_OPERAND_VAR,
  SH_OPERAND_ARITH,
};

struct ShOperand {
  ShOperandKind kind = SH_OPERAND_LITERAL;
  int64_t value = 0;             // LITERAL
  uint32_t var = 0;              // VAR
  const ShPart *part = nullptr;  // ARITH
  bool unquoted = false;
};

// An operand of echo the compiler can handle: literal text, or a plain
// variable (quoted or not).
struct ShEchoOperand {
  bool is_var = false;
  bool quoted = false;
  uint32_t var = 0;
  std::string text;  // literal, escapes not done yet
};

// ---- lower.cpp: status, `set -e`, simple commands

void errexit_check(ShGen *g);
void set_line(ShGen *g, const ShPos &pos);
void set_status(ShGen *g);
void set_status_const(ShGen *g, int32_t status);
int64_t parse_count(const std::string &text);
bool has_named_var(const ShCommand &cmd);

// ---- specialise.cpp

bool literal_int_assign(const ShCommand &cmd, int64_t *value);
bool canonical_integer(const std::string &t, int64_t *out);
bool gen_fast_numeric_test(ShGen *g, const ShCommand &cmd);
bool numeric_test_form(ShGen *g, const ShCommand &cmd, ShOperand *a, ShOperand *b,
                       int32_t *cond_out);
bool gen_fast_echo(ShGen *g, const ShCommand &cmd);
bool echo_form(ShGen *g, const ShCommand &cmd, std::vector<ShEchoOperand> *ops);
bool string_test_form(ShGen *g, const ShCommand &cmd, ShEchoOperand operands[2], bool *negate);
bool region_string_assign(const ShCommand &cmd, std::string *text);
bool gen_fast_string_test(ShGen *g, const ShCommand &cmd);
bool gen_fast_exit(ShGen *g, const ShCommand &cmd);
bool gen_fast_assign_str(ShGen *g, const ShCommand &cmd);
bool gen_cached_string(ShGen *g, const ShCommand &cmd);

// ---- children.cpp

void collect_tails(const ShCommand &c, std::unordered_set<const ShCommand *> *out);
void gen_subshell(ShGen *g, const ShCommand &cmd);
void gen_pipeline(ShGen *g, const ShCommand &cmd, bool background);
void gen_async(ShGen *g, const ShCommand &cmd);

// ---- regions.cpp

bool try_region(ShGen *g, const ShCommand &loop);

// ---- program.cpp

void walk_commands(const ShList &list, void (*visit)(const ShCommand &, void *), void *ctx);
bool may_set_option(const ShCommand &cmd, char flag);
void may_set_options(const ShCommand &cmd, bool *e, bool *x, bool *v);
std::vector<std::string> prompt_texts(const ShProgram &program);
// What codegen learns from the whole program before generating.
struct ProgramFacts {
  std::unordered_set<std::string> *function_names = nullptr;  // filled when set
  bool runtime_only = false;  // only full_runtime (and prompts) wanted: no sets_*
  bool sets_e = false;        // some command may turn -e on (may_set_option)
  bool sets_x = false;
  bool sets_v = false;
  bool full_runtime = false;         // sh_needs_full_runtime
  std::vector<std::string> prompts;  // prompt_texts
};
void program_facts(const ShProgram &program, ProgramFacts *facts);
void prompts_stub(ShGen *g, const std::vector<std::string> &texts);
bool needs_full_runtime(const ShCommand &c);
bool any_computed_dup(const ShList &list);
void gen_top_level_with_parse_lines(ShGen *g);

}  // namespace sh_lower
