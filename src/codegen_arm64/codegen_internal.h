// Internals of the AArch64 code generator, shared by its parts and its tests.
//
//   emit.cpp     instruction encodings, labels and fixups (declared in emit.h)
//   gen.cpp      expressions, words, tests, statements
//   runtime.cpp  entry stub, main body frame, runtime routines, the passes
//   kinds.cpp    what each variable slot holds: integer or string address
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "codegen_arm64.h"
#include "codegen_arm64/emit.h"

// A name or text of the tree, "" for a missing one.
inline const char *or_empty(const char *s) { return s ? s : ""; }

// ---- What a variable slot holds --------------------------------------------

// A set of kinds: a slot holds an integer, a string's address, or (both
// bits) either one, depending on the path taken at run time.
constexpr uint8_t KIND_INT = 1;
constexpr uint8_t KIND_STR = 2;
constexpr uint8_t KIND_ANY = KIND_INT | KIND_STR;

// The kinds of all variables at one program point. A name that is not in
// the map holds an integer: every slot starts as 0. A point that cannot be
// reached (after exit or a command) adds nothing when paths join.
struct KindState {
  bool reachable = true;
  std::unordered_map<std::string, uint8_t> kinds;
};

uint8_t kinds_get(const KindState &s, const char *name);
// What a test always gives, whatever the variables hold: 1 true, 0 false,
// -1 when it depends on the run (a variable, a file).
int32_t kinds_test_value(const TestNode *test);
void kinds_set(KindState *s, const char *name, uint8_t kind);
// *a becomes the join of *a and b (either path may have been taken).
void kinds_join(KindState *a, const KindState &b);
// Whether every path that a allows, b allows too.
bool kinds_leq(const KindState &a, const KindState &b);
// The kind that an assignment statement gives its variable in state s.
uint8_t kinds_of_assign(const KindState &s, const StmtNode *assign);
// The state at the head of a while or for loop entered in state entry: it
// holds for every iteration, because it already includes every kind that
// the body assigns anywhere inside it. One walk of the body, however deeply
// loops nest.
KindState kinds_loop_head(const KindState &entry, const StmtNode *body);

// What generation has to know, all of it settled by the planning walk:
// which variables need a tag beside their slot (0 integer, 1 string)
// because some use cannot know the kind, whether string tests need the
// scratch buffers that integers are written into as decimal text, and the
// kind at every place that generation asks about (plan_kind).
struct KindPlan {
  std::unordered_map<std::string, int32_t> tags;  // name -> tag number
  bool scratch = false;
  // Kinds other than KIND_INT (the default) by node; 0 where the code never
  // runs.
  std::unordered_map<const void *, uint8_t> kinds;
  // Too many statements to fit the layout: no tags, and the walk covers
  // only as many statements as a pass can generate before it is refused.
  bool oversized = false;
};

void kinds_plan(const StmtNode *stmts, KindPlan *plan);

// What generation reads from the plan, by node:
//   EXPR_VAR node (arithmetic, numeric test, exit), WORD_VAR node (echo
//   word, string-test operand): the kind that the use reads;
//   STMT_ASSIGN: the kind it stores; STMT_FOR: KIND_INT for the store of
//   each item.
// 0 where the code never runs: it is generated as if every slot held what
// generation order suggests (no conversion, no tag test) and sets no tag.
// A node the planning walk never reached reads KIND_INT.
uint8_t plan_kind(const KindPlan &plan, const void *node);

// Data segment: the 256 slots, then the two scratch buffers (when needed),
// then the tags.
constexpr int32_t DATA_SLOTS_SIZE = MAX_VARS * 8;
constexpr int32_t SCRATCH_SIZE = 32;  // sign, 19 digits, NUL: 21, rounded up
int32_t plan_scratch_offset(const KindPlan &plan, int32_t side);
// -1 when the variable has no tag.
int32_t plan_tag_offset(const KindPlan &plan, const char *name);
int32_t plan_data_size(const KindPlan &plan);

// ---- Generation state ------------------------------------------------------

// A place that depends on the text's final length: an ADR in the text to
// read-only data offset off, or (reg -1) an absolute address of read-only
// data offset off, 8 bytes at pos of the read-only data.
struct RodataRef {
  int32_t pos;
  int32_t reg;
  int32_t off;
};

struct CodegenState {
  CodeBuffer *text_buf;
  CodeBuffer *rodata_buf;
  CodeBuffer *data_buf;
  VarTable *vars;
  int32_t level;
  int32_t label_print_int;
  int32_t label_str_compare;
  int32_t label_strlen;
  int32_t label_run_command;
  int32_t label_file_test;
  // The text's length as the addresses to read-only data assume it; the
  // places written with it are listed in rodata_refs (when not null), to be
  // written again once the length is known.
  int32_t text_size;
  std::vector<RodataRef> *rodata_refs;
  // Refusal and loop nesting.
  int32_t error;      // first CODEGEN_* refusal of this pass
  int32_t for_depth;  // for bodies around the statement being generated
  const KindPlan *plan;
  int32_t label_int_to_str;  // extra routines: -1 until first called
  int32_t label_str_to_int;
};

// Records the first refusal; later ones are ignored.
void state_fail(CodegenState *state, int32_t code);
// True when the pass must stop: refused, or text plus read-only data already
// beyond what the layout holds.
bool state_stopped(CodegenState *state);

// ---- Variables and strings -------------------------------------------------

int32_t var_get_index(VarTable *vars, const char *name);
int32_t rodata_add_string(CodeBuffer *rodata, const char *text, int32_t newline);
// var_get_index that refuses the pass on a 257th name (and then gives slot 0,
// so that generation can go on safely until it stops).
int32_t state_slot(CodegenState *state, const char *name);
// ADR Xreg to read-only data offset off.
void emit_adr_rodata(CodegenState *state, int32_t reg, int32_t off);

// ---- Generation ------------------------------------------------------------

void codegen_expr(CodegenState *state, const ExprNode *expr);
// side 0 or 1: the scratch buffer that an integer operand's text goes into.
void codegen_word_str(CodegenState *state, const WordNode *word, int32_t side = 0);
void codegen_test(CodegenState *state, const TestNode *test);
void emit_write_str(CodegenState *state, const char *text, int32_t newline);
void codegen_stmt(CodegenState *state, const StmtNode *stmt);
void codegen_pass(CodegenState *state, const StmtNode *stmts);

// The extra routines' labels, taken at their first call.
int32_t state_label_int_to_str(CodegenState *state);
int32_t state_label_str_to_int(CodegenState *state);

// Sizes of the fixed pieces.
constexpr int32_t ENTRY_STUB_SIZE = 20;
constexpr int32_t RUNTIME_SIZE = 844;
constexpr int32_t EMPTY_PROGRAM_SIZE = 884;
