// Internals of the sh back end, shared by its parts and its tests.
//
//   asm.cpp     code buffer with labels and fixups resolved from label
//               positions, calls to runtime entry points, read-only data
//   words.cpp   descriptors: words, simple commands, the program record
//   arith.cpp   arithmetic trees to machine arithmetic
//   lower.cpp   commands, functions, the entry stub, the whole program;
//               beside it (lower_internal.h, namespace sh_lower):
//               specialise.cpp (-O2 forms of simple commands), children.cpp
//               (subshells, pipelines, background), regions.cpp (integer
//               loops in frame slots), program.cpp (whole-program walks,
//               set -v's text, PS4, dash's parser line)
//   layout.cpp  runtime + generated code + descriptors as ELF segments
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "codebuf.h"
#include "codegen_sh.h"

// ---- Code with labels ---------------------------------------------------------

enum ShFixupKind : int32_t {
  SH_FIX_B,      // b label
  SH_FIX_BL,     // bl label
  SH_FIX_BCOND,  // b.cond label
  SH_FIX_CBZ,    // cbz wN, label
  SH_FIX_CBNZ,   // cbnz wN, label
  SH_FIX_ABS32,  // movz xN, #lo; movk xN, #hi, lsl 16: the label's address
};

struct ShFixup {
  ShFixupKind kind;
  int32_t pos;  // byte offset of the (first) word
  int32_t label;
  int32_t arg;  // condition or register
};

// A label's address stored as 8 bytes in read-only data.
struct ShDataFixup {
  int32_t offset;  // in rodata
  int32_t label;
};

// A bl to an absolute address (a runtime entry point), written when the
// code's own address is known.
struct ShAbsCall {
  int32_t pos;
  uint64_t target;
};

struct ShAsm {
  CodeBuffer *buf = nullptr;    // owned
  uint64_t base = 0;            // address of byte 0 (set before sh_asm_resolve)
  std::vector<int32_t> labels;  // position, or -1 while undefined
  std::vector<ShFixup> fixups;
  std::vector<ShAbsCall> abs_calls;
  bool too_far = false;  // a branch or call beyond its reach
  ShAsm();
  ~ShAsm();
  ShAsm(const ShAsm &) = delete;
  ShAsm &operator=(const ShAsm &) = delete;
};

int32_t sh_here(const ShAsm &a);
void sh_word(ShAsm *a, uint32_t word);
int32_t sh_label_new(ShAsm *a);
void sh_label_define(ShAsm *a, int32_t label);
void sh_b(ShAsm *a, int32_t label);
void sh_bl(ShAsm *a, int32_t label);
void sh_b_cond(ShAsm *a, int32_t cond, int32_t label);
void sh_cbz(ShAsm *a, int32_t reg, int32_t label);
void sh_cbnz(ShAsm *a, int32_t reg, int32_t label);
// x<reg> = the address of a label (two words, patched when resolved).
void sh_label_address(ShAsm *a, int32_t reg, int32_t label);
// bl to an absolute address (a runtime entry point).
void sh_bl_abs(ShAsm *a, uint64_t target);
// x<reg> = value (movz/movk as few as the value needs).
void sh_mov_imm(ShAsm *a, int32_t reg, uint64_t value);
// w<reg> = value, for statuses and variable numbers.
void sh_mov_imm_w(ShAsm *a, int32_t reg, int32_t value);
// Patches every waiting word for the code at `base`; false when a label is
// undefined or a branch does not reach (a program too large for one
// function's branches).
bool sh_asm_resolve(ShAsm *a);

// ---- Read-only data -------------------------------------------------------------

struct ShRodata {
  std::vector<uint8_t> bytes;
  std::unordered_map<std::string, uint32_t> strings;  // text -> offset
  std::vector<ShDataFixup> fixups;
};

// Addresses of read-only data: the descriptors' base comes from the link
// (codegen_sh sets it for the generation).
uint64_t sh_ro_addr(uint32_t offset);
uint32_t sh_ro_offset(uint64_t addr);  // the inverse
void sh_ro_set_base(uint64_t base);
uint64_t sh_ro_base(void);
void sh_ro_align(ShRodata *ro, uint32_t align);
// Reserves n zero bytes at the given alignment; returns their offset.
uint32_t sh_ro_reserve(ShRodata *ro, uint32_t n, uint32_t align);
void sh_ro_put32(ShRodata *ro, uint32_t offset, uint32_t v);
void sh_ro_put64(ShRodata *ro, uint32_t offset, uint64_t v);
// A NUL-terminated copy of the bytes (shared between equal texts).
uint32_t sh_ro_string(ShRodata *ro, const std::string &text);

// ---- Generation state -----------------------------------------------------------------

// What the constructs around the code being generated need when control
// leaves them early (break, continue, return).
enum ShScopeKind : int32_t {
  SH_SCOPE_LOOP,      // a while/until/for: targets of break and continue
  SH_SCOPE_SUPPRESS,  // one level of `set -e` suppression to undo
  SH_SCOPE_DOT,       // the text of a `.` file: `return` ends it (done_label)
  SH_SCOPE_REDIR,     // a redirected compound command: its descriptors to put back
  SH_SCOPE_EVAL,      // an eval's text: its holes to let go
};

struct ShScope {
  ShScopeKind kind;
  int32_t done_label = -1;      // LOOP: sets $? from status_slot (frees a for's list); DOT: its end
  int32_t continue_label = -1;  // LOOP: the next iteration
  int32_t status_slot = -1;     // LOOP: status of the last body command
  int32_t list_slot = -1;       // LOOP of a for: its item list, freed on leaving
  int32_t outer_prefix_slot = -1;  // DOT: the message prefix around it, put back on leaving
};

// One AAPCS64 function being generated: the main body, a shell function's
// body, or an arithmetic expansion's code.
struct ShFunc {
  bool is_main = false;
  int32_t epilogue = -1;      // label
  int32_t frame_patch = -1;   // position of `sub sp, sp, #frame`
  int32_t frame_patch2 = -1;  // position of `add sp, sp, #frame` in the epilogue
  int32_t slots_used = 0;     // bytes of slots taken now
  int32_t slots_max = 0;
  int32_t suppress = 0;  // static `set -e` suppression depth
  std::vector<ShScope> scopes;
  // Arithmetic: the RtArith of the expression being compiled, and the label
  // of its division-by-zero call (-1 until needed). The calls are emitted
  // behind the function's epilogue.
  uint64_t arith_where = 0;
  int32_t arith_fail = -1;
  std::vector<std::pair<int32_t, uint64_t>> fails;
  // A child's block: the simple commands that end the process when they
  // are reached (an external one execs in place), and the loops around the
  // block in its parent (break/continue past its own loops end the child).
  std::unordered_set<const ShCommand *> tails;
  int32_t outer_loops = 0;
  // A trap action's block: break/continue past its loops and return outside
  // its functions are recorded for the code it interrupted (rt_jump_set).
  bool trap_action = false;
};

// A function whose code comes after the current one.
struct ShPending {
  int32_t label;
  const ShCommand *body;         // shell function: its compound command
  const ShArith *arith;          // arithmetic expansion
  uint64_t where;                // RtArith address, for messages
  const ShList *list = nullptr;  // a block run in a child process (subshell, pipeline
                                 // element, command substitution, background job)
  // The whole work of a child process that ends after it (subshell, pipeline
  // element, background job): its last commands may replace the process.
  bool child = false;
  int32_t outer_loops = 0;  // loops around the block where it is written
  // Subtracted from script lines for the runtime's messages (the text of a
  // backquoted substitution counts its lines from 1, as dash parses it
  // again); -1: the value of the function that made it.
  int32_t line_base = -1;
  bool trap_action = false;  // a trap action's commands
  // A background compound command whose redirections the job's child has
  // made already (rt_redir_child_words): the command runs without them.
  bool bare = false;
};

// A variable held in the frame inside an integer region (see regions.cpp):
// its value and whether the region wrote it.
struct ShCachedVar {
  int32_t slot;
  int32_t dirty_slot;
  // A variable that holds only literals: the slot holds the index of its
  // value here (empty for a number).
  std::vector<std::string> strings;
};

// Trap actions compiled for the program (trap.cpp).
struct ShTrapAction {
  std::string text;
  int32_t label = -1;  // its code (the lines before a syntax error); -1: none
  std::string error;   // dash's syntax error message, and its line in the action
  int32_t error_line = 0;
  ShPos pos;  // the trap command's word, for refusals inside the action
  // A computed action: the text's pieces around its holes (text unused).
  std::vector<std::string> pieces;
  std::vector<ShHole> holes;
};
struct ShTraps {
  bool used = false;      // the script has trap commands: table, loop checks
  uint32_t table_at = 0;  // the RtTrapTable in rodata
  std::vector<std::unique_ptr<ShProgram>> programs;  // parsed actions, alive while generating
  std::vector<ShTrapAction> actions;
  std::unordered_map<std::string, size_t> by_text;
  // An action may break, continue or return out of itself: the loop or
  // function running when it ran takes the jump, checked after every
  // command that can run an action (and then no fast paths).
  bool jumps = false;
};

struct ShGen {
  const ShProgram *program = nullptr;
  int32_t level = 1;
  const ShRuntimeLink *link = nullptr;
  ShAsm a;
  ShRodata ro;
  std::unordered_map<std::string, uint32_t> vars;
  std::vector<std::string> var_names;
  std::unordered_map<std::string, uint64_t> symbols;
  std::vector<ShPending> pending;
  std::unordered_set<std::string> function_names;  // every name a script defines
  bool errexit_possible = true;
  // The script may turn on set -x: literal break, continue and return are
  // then run by the runtime, which traces them.
  bool xtrace_possible = true;
  // The program needs the runtime's second half (rt_full_init).
  bool full_runtime = false;
  // Children may exec their last command in place: not when the script may
  // set a trap (a child with a trap must run it when it ends).
  bool exec_tails = true;
  bool failed = false;
  ShError error;
  std::string missing_symbol;  // first runtime entry point not found
  ShFunc *fn = nullptr;
  // ShPending::line_base of the function being generated.
  int32_t line_base = 0;
  // Generating the fast copy of an integer region: these variables live in
  // the frame.
  bool caching = false;
  std::unordered_map<uint32_t, ShCachedVar> cache;
  // While a command's words (or a here-document's body) are described: the
  // line their records name, the command's, as dash reports every error of
  // an expansion at its command's line.
  int32_t line_override = 0;
  // The loop an integer region is being sought in (its own redirections are
  // made around it).
  const ShCommand *region_loop = nullptr;
  ShTraps traps;
  // The script may turn on -v: the text dash's parser reads is written
  // before each command at the top of a file (rt_verbose_source).
  bool verbose_possible = false;
  std::unordered_map<int32_t, uint64_t> verbose_files;  // file -> its text's address
  // Parsed PS4 prompts, alive while generating (their substitutions are
  // blocks of the program).
  std::vector<std::unique_ptr<ShProgram>> prompts;
  // A runtime call other than rt_exit was made: the entry stub's start
  // stores ($0, arguments and environment for the runtime) are run.
  bool start_needed = false;
  // Where the main body's first command goes: an `exit N` there ends the
  // process itself, nothing having run that could need rt_exit's work.
  int32_t main_body_at = -1;
};

// Inside an integer region: x0 stored as the variable's value (x0 kept).
void sh_cached_store(ShGen *g, uint32_t var);

// Records the first error; generation goes on harmlessly until it ends.
void sh_fail(ShGen *g, const ShPos &pos, const std::string &message);
// The address of a runtime symbol (0 when missing: the generation fails).
uint64_t sh_symbol(ShGen *g, const char *name);
// bl to a runtime entry point by name (a missing one fails the generation).
void sh_call(ShGen *g, const char *name);
uint32_t sh_var(ShGen *g, const std::string &name);

// Frame slots of the current function: offsets from x29.
int32_t sh_slot_take(ShGen *g);
void sh_slot_release(ShGen *g);

// ---- Descriptors (words.cpp) ---------------------------------------------------------

// The first construct in a word the mode refuses, checked before anything
// is emitted for it; false when it is refused (error recorded).
bool sh_check_word(ShGen *g, const ShWord &word);
// RtWord / RtWordList / RtSimple records; addresses.
uint64_t sh_desc_word(ShGen *g, const ShWord &word);
// A word of one of `word`'s parts alone.
uint64_t sh_desc_part_word(ShGen *g, const ShWord &word, size_t part);
uint64_t sh_desc_word_list(ShGen *g, const std::vector<std::unique_ptr<ShWord>> &words);
// Without words: only the prefix assignments (for commands compiled here).
uint64_t sh_desc_simple(ShGen *g, const ShCommand &cmd, bool with_words);
// The RtAssign records of a command's prefix assignments.
uint64_t sh_desc_assigns(ShGen *g, const ShCommand &cmd);
// An RtSimple of the command's prefix assignments and these words (an
// included `. FILE`, whose words were kept aside).
uint64_t sh_desc_assigns_and_words(ShGen *g, const ShCommand &cmd,
                                   const std::vector<std::unique_ptr<ShWord>> &words);
// An RtSimple of these words alone (what set -x shows of a command compiled
// in place).
uint64_t sh_desc_words(ShGen *g, const std::vector<std::unique_ptr<ShWord>> &words,
                       const ShPos &pos);
// RtRedirList of a command's redirections (0 for none); `pos` is the
// command's, whose line messages name.
uint64_t sh_desc_redirs(ShGen *g, const std::vector<ShRedir> &redirs, const ShPos &pos);
// The checks of sh_check_word on every word of the redirections, and a
// literal descriptor word that is not one (dash's syntax error).
bool sh_check_redirs(ShGen *g, const std::vector<ShRedir> &redirs);
// RtArith for an arithmetic part (code compiled when it has a tree).
uint64_t sh_desc_arith(ShGen *g, const ShPart &part);
// RtStr of a text.
uint64_t sh_desc_str(ShGen *g, const std::string &text);
// A position's line as the runtime's messages name it (line_base applied).
uint32_t sh_line(const ShGen *g, const ShPos &pos);
// The line of a command for its messages (a simple command's first token
// may end on a later line than it starts).
int32_t sh_command_line(const ShCommand &cmd);
// Names `line` in the records described while it lives (nested: the
// outermost command's line wins, as the inner ones are parts of it).
struct ShLineScope {
  ShGen *g;
  int32_t saved;
  ShLineScope(ShGen *gen, int32_t line) : g(gen), saved(gen->line_override) {
    if (!saved) g->line_override = line;
  }
  ~ShLineScope() { g->line_override = saved; }
  ShLineScope(const ShLineScope &) = delete;
  ShLineScope &operator=(const ShLineScope &) = delete;
};
// The word's text when it is made of unquoted or quoted literals only.
bool sh_word_literal(const ShWord &word, std::string *text);

// ---- Arithmetic (arith.cpp) -------------------------------------------------------------

// x0 = the value of the tree; the current function's arith_where names it.
void sh_gen_arith(ShGen *g, const ShArith &node, int32_t depth);
// cmp xreg, #0; b.eq label
void sh_cbz_x(ShGen *g, int32_t reg, int32_t label);
// Whether the tree assigns anything.
bool sh_arith_assigns(const ShArith &node);
// Emits a pending arithmetic function.
void sh_gen_arith_function(ShGen *g, const ShPending &p);

// ---- Functions and commands (lower.cpp) -------------------------------------------------------

void sh_func_begin(ShGen *g, ShFunc *f);
void sh_func_end(ShGen *g, ShFunc *f);
void sh_gen_list(ShGen *g, const ShList &list);
// A label for an AAPCS64 function int32_t(void) running the commands (made
// after the current function); its address goes to the runtime, which runs
// it, usually in a child process.
int32_t sh_gen_block_label(ShGen *g, const ShList &list);
// Loops around the code being generated, its own function's and, for a
// child's block, those around it where it is written.
int32_t sh_loops_here(const ShGen *g);

// ---- Traps (trap.cpp) ---------------------------------------------------------------------

// Whether the script has a trap command (a literal `trap` word).
// eval (eval.cpp): fills the holes, runs the text's commands, w0 their status.
void sh_gen_eval(ShGen *g, const ShCommand &cmd);
// After a command that may have run break, continue or return the compiler
// could not see (a computed name, a trap action): the jump it recorded.
void sh_gen_jump_at_run_time(ShGen *g);
// A hole's RT_HF_* flags.
uint32_t sh_hole_flags(const ShHole &h);

bool sh_trap_scan(const ShProgram &program);
// Visits every command of every literal trap action of the program (parsed
// here once more), for the whole-program facts taken before generation.
void sh_trap_walk_actions(const ShProgram &program, void (*visit)(const ShCommand &, void *),
                          void *ctx);
// In the entry stub: the action table to the runtime.
void sh_trap_stub(ShGen *g);
// A trap command (the name at name_index): compiles its literal action;
// false when it is refused (a computed action).
bool sh_trap_command(ShGen *g, const ShCommand &cmd, size_t name_index);
// At a loop head: runs pending trap actions (programs with traps only).
void sh_trap_loop_check(ShGen *g);
// After a command the runtime waited for without rt_simple (a subshell, a
// pipeline): runs pending trap actions before `set -e` looks at its
// status; w0 kept.
void sh_trap_safe_point(ShGen *g);
// After generation: the table filled, or a refusal inside an action moved
// to its trap command.
void sh_trap_finish(ShGen *g);
