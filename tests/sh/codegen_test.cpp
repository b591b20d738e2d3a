// The sh back end: instruction words checked against the disassembler,
// generated sequences, refusals with their positions, and (with the
// runtime) compiled scripts run under qemu-aarch64 beside dash.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codegen_arm64/emit.h"
#include "codegen_sh.h"
#include "elf.h"
#include "run.h"

namespace {

// ---- Disassembly ------------------------------------------------------------------

// The disassembler's text of each word (instruction and operands, comments
// cut), for words loaded at vaddr.
std::vector<std::string> disassemble(const std::vector<uint32_t> &words, uint64_t vaddr = 0) {
  // The words go to objdump as a raw binary file and come back one text per instruction line. A
  // failed objdump run leaves the result empty, which the size assertions in the tests turn into a
  // failure before they index it.
  TempDir dir;
  std::string bytes;
  // A64 instructions are stored least significant byte first whatever the host's order, so the
  // bytes are taken by shifting: 0xd2800000 is written as 00 00 80 d2.
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(w >> (8 * i)));
  write_file(dir.file("code.bin"), bytes);
  // With the load address added, objdump prints branch targets as absolute addresses in the code's
  // own range. The default vaddr of 0 leaves them relative to the start of the words.
  std::ostringstream vma;
  vma << "--adjust-vma=0x" << std::hex << vaddr;
  // The file has no header, so the format and the machine must be named, and -D is needed because
  // nothing in a raw file is marked as code. With no-aliases a register move prints as the orr it
  // is encoded as, and the expected strings rely on that.
  RunResult r = run_process({"aarch64-linux-gnu-objdump", "-D", "-b", "binary", "-m", "aarch64",
                             vma.str(), "-M", "no-aliases", dir.file("code.bin")});
  std::vector<std::string> out;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    // "  401000:	d2800000 	mov	x0, #0x0"
    size_t colon = line.find(":\t");
    // Instruction lines have a colon followed directly by a tab. The heading with the file format
    // and the "<.data>:" label do not, so they are dropped here and do not shift the indexes of
    // the result.
    if (colon == std::string::npos) continue;
    // The search starts behind the ":\t", so the tab it finds is the one after the hex word; the
    // text kept from the sample line above is "mov", a tab and "x0, #0x0".
    size_t tab = line.find('\t', colon + 2);
    if (tab == std::string::npos) continue;
    std::string text = line.substr(tab + 1);
    // objdump may add a note such as the decimal value of an immediate after "//". Cutting it
    // leaves blanks or a tab at the end, which the loop below strips so that whole strings can be
    // compared.
    size_t comment = text.find("//");
    if (comment != std::string::npos) text = text.substr(0, comment);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    // The mnemonic and its operands are parted by a tab; turning it into a blank lets the tests
    // write "sdiv x0, x0, x1" as it reads.
    for (char &c : text)
      if (c == '\t') c = ' ';
    out.push_back(text);
  }
  return out;
}

// All the encoders' words are disassembled in one objdump run and matched to their rows by index.
// The check is against an independent decoder, so a wrong field or register number in an encoder
// shows up as different text.
TEST(ShEncoders, WordsAreWhatTheDisassemblerReads) {
  if (!have_tool("aarch64-linux-gnu-objdump"))
    GTEST_SKIP() << "aarch64-linux-gnu-objdump not found";
  // One encoder call's result and the text it must disassemble to.
  struct Case {
    uint32_t word;
    const char *text;  // objdump -M no-aliases
  };
  // The texts name the base instructions. A cset is a csinc with the opposite condition, so
  // COND_LT reads back as ge and COND_EQ as ne. The frame pointer is set from sp with an add of 0,
  // because register 31 in an orr means the zero register.
  const Case cases[] = {
      {enc_mov_reg(20, 0), "orr x20, xzr, x0"},
      {enc_mov_reg_w(19, 0), "orr w19, wzr, w0"},
      {enc_movz(3, 0x1234, 16), "movz x3, #0x1234, lsl #16"},
      {enc_movk(1, 0xbeef, 16), "movk x1, #0xbeef, lsl #16"},
      {enc_movz_w(0, 7), "movz w0, #0x7"},
      {enc_movn_w(0, 0), "movn w0, #0x0"},
      {enc_add_imm(29, REG_SP, 0), "add x29, sp, #0x0"},
      {enc_sub_imm(REG_SP, REG_SP, 112), "sub sp, sp, #0x70"},
      {enc_cmp_imm(0, 0), "subs xzr, x0, #0x0"},
      {enc_cmp_imm_w(0, 0), "subs wzr, w0, #0x0"},
      {enc_cmp_reg(2, 3), "subs xzr, x2, x3"},
      {enc_add_reg(0, 0, 1), "add x0, x0, x1"},
      {enc_sub_reg(0, 0, 1), "sub x0, x0, x1"},
      {enc_mul(0, 0, 1), "madd x0, x0, x1, xzr"},
      {enc_sdiv(2, 0, 1), "sdiv x2, x0, x1"},
      {enc_msub(0, 2, 1, 0), "msub x0, x2, x1, x0"},
      {enc_lslv(0, 0, 1), "lslv x0, x0, x1"},
      {enc_asrv(0, 0, 1), "asrv x0, x0, x1"},
      {enc_and_reg(0, 0, 1), "and x0, x0, x1"},
      {enc_orr_reg(0, 0, 1), "orr x0, x0, x1"},
      {enc_eor_reg(0, 0, 1), "eor x0, x0, x1"},
      {enc_neg(0, 0), "sub x0, xzr, x0"},
      {enc_mvn(0, 0), "orn x0, xzr, x0"},
      {enc_cset_reg(0, COND_LT), "csinc x0, xzr, xzr, ge"},
      {enc_cset_w(0, COND_EQ), "csinc w0, wzr, wzr, ne"},
      {enc_ldr_off(0, 29, 104), "ldr x0, [x29, #104]"},
      {enc_str_off(REG_ZR, 29, 112), "str xzr, [x29, #112]"},
      {enc_ldr_w_off(0, 29, 96), "ldr w0, [x29, #96]"},
      {enc_str_w_off(REG_ZR, 29, 96), "str wzr, [x29, #96]"},
      {enc_ldr_reg_lsl3(1, 4, 2), "ldr x1, [x4, x2, lsl #3]"},
      {enc_stp_off(29, 30, REG_SP, 0), "stp x29, x30, [sp]"},
      {enc_stp_off(27, 28, REG_SP, 80), "stp x27, x28, [sp, #80]"},
      {enc_ldp_off(19, 20, REG_SP, 16), "ldp x19, x20, [sp, #16]"},
      {enc_str_pre(0, REG_SP, -16), "str x0, [sp, #-16]!"},
      {enc_ldr_post(1, REG_SP, 16), "ldr x1, [sp], #16"},
      {enc_ret(), "ret"},
      {enc_sxtw(0, 0), "sbfm x0, x0, #0, #31"},
  };
  std::vector<uint32_t> words;
  for (const Case &c : cases) words.push_back(c.word);
  std::vector<std::string> text = disassemble(words);
  // The sizes must agree before the loop: one line lost or gained would pair later words with the
  // wrong rows, or index past the end.
  ASSERT_EQ(text.size(), words.size());
  for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(text[i], cases[i].text) << "word " << i;
}

// ---- Trees built by hand -------------------------------------------------------------

ShPos at(int line, int column) { return ShPos{0, line, column}; }

// Builds a word of a single literal part. The text is taken as it is, without parsing: a "$i"
// passed here stays two characters and is not an expansion, which is why tests that need one put
// param() in its place.
std::unique_ptr<ShWord> lit(const std::string &text, ShPos pos = at(1, 1), bool quoted = false) {
  auto w = std::make_unique<ShWord>();
  w->pos = pos;
  w->source = text;
  ShPart p;
  p.kind = SH_PART_LITERAL;
  p.pos = pos;
  p.text = text;
  p.quoted = quoted;
  w->parts.push_back(std::move(p));
  return w;
}

// Words are placed as if typed on one line with one blank between them: {"eval", "x=1"} at column
// 4 puts eval at 4 and x=1 at 4 + 4 + 1 = 9. Positions in refusals are checked against these
// columns.
std::unique_ptr<ShCommand> simple(const std::vector<std::string> &words, ShPos pos = at(1, 1)) {
  auto c = std::make_unique<ShCommand>();
  c->kind = SH_CMD_SIMPLE;
  c->pos = pos;
  int column = pos.column;
  for (const std::string &w : words) {
    c->words.push_back(lit(w, ShPos{pos.file, pos.line, column}));
    column += static_cast<int>(w.size()) + 1;
  }
  return c;
}

// Gives a command with its kind and position set and everything else empty; the caller fills in
// the fields that the kind uses.
std::unique_ptr<ShCommand> compound(ShCommandKind kind, ShPos pos = at(1, 1)) {
  auto c = std::make_unique<ShCommand>();
  c->kind = kind;
  c->pos = pos;
  return c;
}

// num, var and bin build an arithmetic tree from the leaves up. Each result owns its subtree, so a
// tree passed to bin or arith_assign has been moved away and cannot be used twice.
std::unique_ptr<ShArith> num(int64_t v) {
  auto a = std::make_unique<ShArith>();
  a->kind = SH_ARITH_NUMBER;
  a->value = v;
  return a;
}
std::unique_ptr<ShArith> var(const std::string &name) {
  auto a = std::make_unique<ShArith>();
  a->kind = SH_ARITH_VAR;
  a->name = name;
  return a;
}
// Operands are kept in the order given, which matters for the operators that are not commutative:
// bin(SH_AOP_DIV, var("y"), var("z")) is y / z.
std::unique_ptr<ShArith> bin(ShArithOp op, std::unique_ptr<ShArith> l, std::unique_ptr<ShArith> r) {
  auto a = std::make_unique<ShArith>();
  a->kind = SH_ARITH_BINARY;
  a->op = op;
  a->lhs = std::move(l);
  a->rhs = std::move(r);
  return a;
}

// name=$((tree))
std::unique_ptr<ShCommand> arith_assign(const std::string &name, std::unique_ptr<ShArith> tree,
                                        ShPos pos = at(1, 1)) {
  // An assignment on its own is a simple command with no words and one entry in assigns. The tree
  // goes into the part's arith field, while arith_text gets the fixed word "expr" whatever the
  // tree is, so the tests that use this helper depend on the tree alone.
  auto c = compound(SH_CMD_SIMPLE, pos);
  ShAssign a;
  a.pos = pos;
  a.name = name;
  a.value = std::make_unique<ShWord>();
  a.value->pos = pos;
  ShPart p;
  p.kind = SH_PART_ARITH;
  p.pos = pos;
  p.arith_text = lit("expr", pos);
  p.arith = std::move(tree);
  a.value->parts.push_back(std::move(p));
  c->assigns.push_back(std::move(a));
  return c;
}

// Runtime entry points at made-up addresses in front of the code.
constexpr uint64_t kFakeRuntime = 0x401000;
// The code lies 0x7f000 bytes above the first runtime address. At 16 bytes a name that leaves room
// for 32512 names before their addresses would run into the code, and the distance is well within
// the 128 MiB reach of a bl.
constexpr uint64_t kFakeCode = 0x480000;
// The table is a static shared by all tests of the process and is not cleared between them. An
// entry's address depends on which names were asked for first, so tests must look addresses up and
// not write them as constants.
std::map<std::string, uint64_t> &fake_symbols() {
  static std::map<std::string, uint64_t> table;
  return table;
}
// The generator calls this through ShRuntimeLink to resolve a runtime name. The first name gets
// 0x401000, the next 0x401010, and so on; a name asked for again gets the same address, so a test
// can ask afterwards for the address that the generated code used.
uint64_t fake_symbol(const char *name) {
  auto &t = fake_symbols();
  auto it = t.find(name);
  if (it != t.end()) return it->second;
  uint64_t addr = kFakeRuntime + 16 * t.size();
  t.emplace(name, addr);
  return addr;
}
// The reverse of fake_symbol, by a walk over the table. An address that was not handed out gives
// the empty string, which calls_of relies on to tell runtime calls from other targets.
std::string fake_name(uint64_t addr) {
  for (const auto &e : fake_symbols())
    if (e.second == addr) return e.first;
  return "";
}

// Generates code for a hand-built program against the made-up addresses. The level defaults to 1,
// so a test that is about -O2 sequences must pass 2 itself.
bool generate(const ShProgram &program, ShCode *code, ShError *error, int level = 1) {
  ShRuntimeLink link{kFakeCode, fake_symbol};
  return codegen_sh(program, level, link, code, error);
}

// Joins the code's bytes back into instruction words, low byte first. The bytes are widened to
// uint32_t before the shift, as a byte shifted by 24 as an int could reach the sign bit. A tail
// shorter than four bytes is left out.
std::vector<uint32_t> words_of(const ShCode &code) {
  std::vector<uint32_t> w;
  for (size_t i = 0; i + 3 < code.code.size(); i += 4)
    w.push_back(uint32_t{code.code[i]} | uint32_t{code.code[i + 1]} << 8 |
                uint32_t{code.code[i + 2]} << 16 | uint32_t{code.code[i + 3]} << 24);
  return w;
}

// The runtime calls of the generated code, in order, by name; "$?" for a
// status stored into the runtime's cell.
std::vector<std::string> calls_of(const ShCode &code) {
  // The words are scanned by address, not by execution. A call that stands on two paths is
  // therefore listed twice though a run takes one of them, and the code of functions follows that
  // of the main body.
  std::vector<std::string> names;
  std::vector<uint32_t> w = words_of(code);
  for (size_t i = 0; i < w.size(); ++i) {
    // The status store is recognised by its exact word, str w0, [x16]. If the generator came to
    // use other registers for it, the "$?" entries would vanish from these lists although the
    // store was still made.
    if (w[i] == enc_str_w_off(0, 16, 0)) names.push_back("$?");
    // The top six bits 100101 are those of bl. A plain b differs in the highest bit and an
    // indirect call has another pattern, so neither is listed.
    if ((w[i] & 0xfc000000) != 0x94000000) continue;
    // The low 26 bits are a signed count of words. Shifting them to the top and back copies the
    // sign: a bl at 0x480000 to 0x401000 is 0x97fe0400, whose field becomes -0x1fc00, or -0x7f000
    // bytes.
    int32_t imm = static_cast<int32_t>(w[i] << 6) >> 6;
    // The negative offset is converted to unsigned and added modulo 2^64, which gives the lower
    // address that is wanted.
    uint64_t target = kFakeCode + 4 * i + static_cast<uint64_t>(int64_t{imm} * 4);
    std::string n = fake_name(target);
    names.push_back(n.empty() ? "code" : n);
  }
  return names;
}

// The calls of the code behind the entry stub (rt_full_init in a program
// of the full runtime), without the rt_exit that ends the main body (its
// first one: these bodies have no exit of their own).
std::vector<std::string> body_calls(const ShCode &code) {
  // Only the first rt_exit is taken out. The calls of function bodies, which come behind the main
  // body, stay in the list, so the expected lists of the function cases hold the main body's calls
  // and then the function's.
  std::vector<std::string> calls = calls_of(code);
  if (!calls.empty() && calls[0] == "rt_full_init") calls.erase(calls.begin());
  auto end = std::find(calls.begin(), calls.end(), "rt_exit");
  if (end != calls.end()) calls.erase(end);
  return calls;
}

// Generates a loop with a nested arithmetic assignment and a for loop with a break, then lets
// objdump read each word back. It then counts the sequences for division, remainder and variable
// reads, which shows which checks the generator found it could leave out.
TEST(ShCodegen, EveryGeneratedWordDecodes) {
  if (!have_tool("aarch64-linux-gnu-objdump"))
    GTEST_SKIP() << "aarch64-linux-gnu-objdump not found";
  // while ...; do x=$((x * 3 + y / z % 5)); done; for i in a b; do break; done
  ShProgram prog;
  // The tree is x * 3 + (y / z) % 5, so the division is evaluated inside the remainder and both
  // kinds of divisor occur: a variable that may be zero and a constant that is not.
  auto loop = compound(SH_CMD_WHILE);
  loop->cond.push_back(simple({"true"}));
  loop->body.push_back(
      arith_assign("x", bin(SH_AOP_ADD, bin(SH_AOP_MUL, var("x"), num(3)),
                            bin(SH_AOP_MOD, bin(SH_AOP_DIV, var("y"), var("z")), num(5)))));
  prog.commands.push_back(std::move(loop));
  auto f = compound(SH_CMD_FOR);
  f->name = "i";
  f->has_in = true;
  f->items.push_back(lit("a"));
  f->items.push_back(lit("b"));
  f->body.push_back(simple({"break"}));
  prog.commands.push_back(std::move(f));
  ShCode code;
  ShError err;
  ASSERT_TRUE(generate(prog, &code, &err)) << err.message;
  // The code is disassembled at the address it was generated for. The size check that follows
  // makes one text line stand for each four bytes of code.
  std::vector<std::string> text = disassemble(words_of(code), kFakeCode);
  ASSERT_EQ(text.size(), code.code.size() / 4);
  // objdump prints .inst for a word it cannot decode, and udf for an all-zero word and its
  // neighbours, so either one means a wrong encoding or a hole that was left unfilled.
  for (size_t i = 0; i < text.size(); ++i) {
    EXPECT_EQ(text[i].find(".inst"), std::string::npos) << "word " << i << ": " << text[i];
    EXPECT_EQ(text[i].find("udf"), std::string::npos) << "word " << i << ": " << text[i];
  }
  // The division tests its divisor (the remainder's is a constant); the
  // call of the runtime's failure comes once.
  EXPECT_EQ(std::count(text.begin(), text.end(), "subs xzr, x1, #0x0"), 1);
  // The quotient stays in x0. A remainder needs two steps, a quotient in x2 and then x0 - x2 * x1:
  // for 17 % 5 that is x2 = 3 and 17 - 15 = 2.
  EXPECT_EQ(std::count(text.begin(), text.end(), "sdiv x0, x0, x1"), 1);
  EXPECT_EQ(std::count(text.begin(), text.end(), "sdiv x2, x0, x1"), 1);
  EXPECT_EQ(std::count(text.begin(), text.end(), "msub x0, x2, x1, x0"), 1);
  // Three variable reads are expected, for x, y and z; the numbers 3 and 5 need no runtime call.
  // The failure call appears once because there is a single divisor to test.
  std::vector<std::string> calls = calls_of(code);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "rt_arith_fail"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "rt_arith_get"), 3);
}

// Checks the first words of a program one by one: the stub puts the initial stack pointer and the
// program record's address into x0 and x1, stores both as a pair, and falls into the main body
// without a branch.
TEST(ShCodegen, EntryStubStoresTheStartAndRunsIntoTheBody) {
  if (!have_tool("aarch64-linux-gnu-objdump"))
    GTEST_SKIP() << "aarch64-linux-gnu-objdump not found";
  ShProgram prog;
  prog.commands.push_back(simple({"true"}));
  ShCode code;
  ShError err;
  ASSERT_TRUE(generate(prog, &code, &err)) << err.message;
  std::vector<std::string> text = disassemble(words_of(code), kFakeCode);
  // Eight words are indexed below, six of the stub and two of the body's frame.
  ASSERT_GE(text.size(), 8u);
  EXPECT_EQ(text[0], "add x0, sp, #0x0");
  EXPECT_EQ(text[1], "movz x1, #0x100");  // the program record at 0x1000100
  EXPECT_EQ(text[2], "movk x1, #0x100, lsl #16");
  // The stub loads this address into x16 in two halves, so the expected texts are built from the
  // table's value. An address of 0x401010 would give #0x1010 and then #0x40 with lsl #16.
  const uint64_t facts = fake_symbol("rt_start_facts");
  std::ostringstream lo, hi;
  lo << "movz x16, #0x" << std::hex << (facts & 0xffff);
  hi << "movk x16, #0x" << std::hex << (facts >> 16) << ", lsl #16";
  EXPECT_EQ(text[3], lo.str());
  EXPECT_EQ(text[4], hi.str());
  EXPECT_EQ(text[5], "stp x0, x1, [x16]");
  // The main body's frame right behind: nothing saved, as it never returns.
  EXPECT_EQ(text[6], "sub sp, sp, #0x60");
  EXPECT_EQ(text[7], "add x29, sp, #0x0");
  EXPECT_EQ(code.entry_vaddr, kFakeCode);  // rt_simple needs the start
  // The body's command, then the end of the script.
  EXPECT_EQ(calls_of(code), (std::vector<std::string>{"rt_simple", "rt_exit"}));
}

// A program whose only runtime call is rt_exit starts past the stub's
// stores; one whose first command is `exit N` (-O2) makes the system call
// itself, and one whose `exit` comes later goes through rt_exit, which
// flushes what was written before.
TEST(ShCodegen, EntryAndExitOfProgramsThatNeedLittle) {
  if (!have_tool("aarch64-linux-gnu-objdump"))
    GTEST_SKIP() << "aarch64-linux-gnu-objdump not found";
  // start_skipped tells whether the program may be entered behind the stub, calls is the complete
  // list of runtime calls including the end's, and svc tells whether the body begins with a system
  // call of its own.
  struct Case {
    const char *name;
    std::vector<std::vector<std::string>> commands;
    int level;
    bool start_skipped;
    std::vector<std::string> calls;
    bool svc;
  };
  // The rt_exit that ends the script is generated even behind an exit that leaves first, so the
  // first row lists it beside its svc. In the third row one rt_exit comes from the exit command
  // and the other from the script's end. At -O1 exit is an ordinary rt_simple, which needs the
  // start facts.
  const Case cases[] = {
      {"exit first, -O2", {{"exit", "3"}}, 2, true, {"rt_exit"}, true},
      {"exit first, -O1", {{"exit", "3"}}, 1, false, {"rt_simple", "rt_exit"}, false},
      {"exit after a command",
       {{"true"}, {"exit", "3"}},
       2,
       false,
       {"rt_simple", "rt_exit", "rt_exit"},
       false},
      {"no commands", {}, 2, true, {"rt_exit"}, false},
  };
  for (const Case &c : cases) {
    ShProgram prog;
    for (const auto &words : c.commands) prog.commands.push_back(simple(words));
    ShCode code;
    ShError err;
    ASSERT_TRUE(generate(prog, &code, &err, c.level)) << c.name << ": " << err.message;
    // The stub is six words, so a skipped start means an entry 24 bytes in, at 0x480018. The stub
    // itself is still generated, which keeps the body at the same index in all the rows.
    EXPECT_EQ(code.entry_vaddr, kFakeCode + (c.start_skipped ? 6 * 4 : 0)) << c.name;
    EXPECT_EQ(calls_of(code), c.calls) << c.name;
    std::vector<std::string> text = disassemble(words_of(code), kFakeCode);
    // The body's words: the frame, then an exit of its own or none.
    ASSERT_GE(text.size(), 11u) << c.name;
    // Behind six words of stub and two of frame, words 8 to 10 are either the direct exit (status
    // 3 in x0, the call's number in x8, then svc) or something else. The three are compared
    // together so that no row can match on a part of the sequence.
    const bool svc =
        text[8] == "movz x0, #0x3" && text[9] == "movz x8, #0x5e" && text[10] == "svc #0x0";
    EXPECT_EQ(svc, c.svc) << c.name;
  }
}

TEST(ShCodegen, CallsOfEachConstruct) {
  // The tree is made by a function and not stored in the row, as commands hold unique_ptrs and the
  // rows of a const array cannot be moved from. Lambdas without captures convert to the plain
  // function pointer.
  struct Case {
    const char *name;
    std::unique_ptr<ShCommand> (*make)();
    std::vector<std::string> calls;  // the body's, without the end's rt_exit
  };
  const Case cases[] = {
      {"not",
       [] {
         // The child runs through rt_simple and leaves its status; the inverted one is then
         // stored, which is the single "$?" expected.
         auto c = compound(SH_CMD_NOT);
         c->children.push_back(simple({"true"}));
         return c;
       },
       {"rt_simple", "$?"}},
      {"if without else sets 0 when no branch ran",
       [] {
         // The two rt_simple calls are the condition and the body. The store behind them belongs
         // to the path on which no branch ran, since a branch that ran leaves its own last status.
         auto c = compound(SH_CMD_IF);
         c->cond.push_back(simple({"false"}));
         c->body.push_back(simple({"echo"}));
         return c;
       },
       {"rt_simple", "rt_simple", "$?"}},
      {"for frees its list and sets the loop status",
       [] {
         auto c = compound(SH_CMD_FOR);
         c->name = "i";
         c->has_in = true;
         c->items.push_back(lit("a"));
         c->body.push_back(simple({"echo"}));
         return c;
       },
       {"rt_expand_list", "rt_var_set_cstr", "rt_simple", "rt_list_free", "$?"}},
      {"for over the positional parameters",
       [] {
         // has_in is left unset, which is the form `for i; do` without a word list; the items then
         // come from rt_positional_list, while the rest of the loop is the same as with a list.
         auto c = compound(SH_CMD_FOR);
         c->name = "i";
         c->body.push_back(simple({"echo"}));
         return c;
       },
       {"rt_positional_list", "rt_var_set_cstr", "rt_simple", "rt_list_free", "$?"}},
      {"break frees the list on its way out",
       [] {
         auto c = compound(SH_CMD_FOR);
         c->name = "i";
         c->has_in = true;
         c->items.push_back(lit("a"));
         // `break 2` leaves two loops that each own a list. It frees the inner list itself and
         // jumps to the end of the outer loop, where the outer list is freed, so the listing shows
         // three rt_list_free calls though a run makes two.
         auto inner = compound(SH_CMD_FOR);
         inner->name = "j";
         inner->has_in = true;
         inner->items.push_back(lit("b"));
         inner->body.push_back(simple({"break", "2"}));
         c->body.push_back(std::move(inner));
         return c;
       },
       {"rt_expand_list", "rt_var_set_cstr", "rt_expand_list", "rt_var_set_cstr",
        "rt_list_free",          // inner list, by break 2
        "rt_list_free", "$?",    // inner loop's end
        "rt_list_free", "$?"}},  // outer loop's end (break 2 lands here)
      {"case frees its subject on every path",
       [] {
         // Each of the two patterns is tried with its own rt_case_match. With no match the subject
         // is freed and the status set; on a match it is freed before the item's body, so a break
         // or return inside the body has nothing of the case left to release.
         auto c = compound(SH_CMD_CASE);
         c->subject = lit("x");
         ShCaseItem item;
         item.patterns.push_back(lit("a"));
         item.patterns.push_back(lit("b"));
         item.body.push_back(simple({"echo"}));
         c->case_items.push_back(std::move(item));
         return c;
       },
       {"rt_expand_string", "rt_case_match", "rt_case_match", "rt_free", "$?", "rt_free",
        "rt_simple"}},
      {"function definition",
       [] {
         // The main body registers the function and stores the status of the definition. The
         // function's own code, a lone `return 3`, needs no runtime call and so adds nothing to
         // the list.
         auto c = compound(SH_CMD_FUNCTION);
         c->name = "f";
         auto body = compound(SH_CMD_BRACE);
         body->body.push_back(simple({"return", "3"}));
         c->body.push_back(std::move(body));
         return c;
       },
       {"rt_define_function", "$?"}},
      {"break outside a loop only sets the status", [] { return simple({"break"}); }, {"$?"}},
  };
  for (const Case &c : cases) {
    ShProgram prog;
    prog.commands.push_back(c.make());
    ShCode code;
    ShError err;
    ASSERT_TRUE(generate(prog, &code, &err)) << c.name << ": " << err.message;
    std::vector<std::string> calls = body_calls(code);
    EXPECT_EQ(calls, c.calls) << c.name;
  }
}

// A redirection on a command; `target` a literal word.
void add_redir(ShCommand *c, ShRedirKind kind, const std::string &target, int fd = -1) {
  // The default fd of -1 means that no descriptor was written before the operator; 2 makes the
  // redirection a `2>`. Redirections are appended, so they stay in the order in which the calls
  // add them.
  ShRedir r;
  r.kind = kind;
  r.fd = fd;
  r.target = lit(target);
  c->redirs.push_back(std::move(r));
}

// Every way out of a redirected compound command puts the descriptors back
// once; redirected simple commands take the general path at -O2 too.
TEST(ShCodegen, RedirectionsArePutBackOnEveryWayOut) {
  // As in the test of each construct, but with the level per row, since two of the rows are about
  // what -O2 must not shorten.
  struct Case {
    const char *name;
    std::unique_ptr<ShCommand> (*make)();
    std::vector<std::string> calls;  // the body's, without the end's rt_exit
    int level;
  };
  const Case cases[] = {
      {"group",
       [] {
         auto c = compound(SH_CMD_BRACE);
         c->body.push_back(simple({"echo", "a"}));
         add_redir(c.get(), SH_REDIR_OUT, "f");
         return c;
       },
       {"rt_redir_push", "rt_simple", "rt_redir_pop"},
       1},
      {"break out of a redirected group in a loop",
       [] {
         // The break generates a pop of its own before it jumps, and the group's normal end has
         // another. A pass through the loop runs one of them: two pops would also undo
         // redirections made further out, and none would leave the descriptors changed after the
         // loop.
         auto loop = compound(SH_CMD_FOR);
         loop->name = "i";
         loop->has_in = true;
         loop->items.push_back(lit("a"));
         auto c = compound(SH_CMD_BRACE);
         c->body.push_back(simple({"break"}));
         add_redir(c.get(), SH_REDIR_IN, "f");
         loop->body.push_back(std::move(c));
         return loop;
       },
       {"rt_expand_list", "rt_var_set_cstr", "rt_redir_push",
        "rt_redir_pop",  // by break
        "rt_redir_pop",  // the group's end
        "rt_list_free", "$?"},
       1},
      {"return out of a redirected function body",
       [] {
         // The return must put the descriptors back before it leaves, in the same way as a break.
         // The calls of the body come after the main body's in the list because functions are
         // generated behind it.
         auto c = compound(SH_CMD_FUNCTION);
         c->name = "f";
         auto body = compound(SH_CMD_BRACE);
         body->body.push_back(simple({"return", "3"}));
         add_redir(body.get(), SH_REDIR_APPEND, "log");
         c->body.push_back(std::move(body));
         return c;
       },
       {"rt_define_function", "$?",  // main
        "rt_redir_push",             // the body
        "rt_redir_pop",              // by return
        "rt_redir_pop"},             // the body's end
       1},
      {"redirected break outside a loop: made while it acts, then put back",
       [] {
         // The rt_redir_fail_special call is for a redirection that could not be made: break is a
         // special builtin, for which such an error is treated differently from that of an
         // ordinary command.
         auto c = simple({"break"});
         add_redir(c.get(), SH_REDIR_OUT, "f");
         return c;
       },
       {"rt_redir_push", "rt_redir_fail_special", "$?", "rt_redir_pop"},
       1},
      {"redirected break in a loop: put back as it leaves",
       [] {
         // The second pop stands behind the break, where the common end of a redirected command
         // puts it. It is in the listing because calls are found by address, not because a run
         // gets there.
         auto loop = compound(SH_CMD_FOR);
         loop->name = "i";
         loop->has_in = true;
         loop->items.push_back(lit("a"));
         auto c = simple({"break"});
         add_redir(c.get(), SH_REDIR_OUT, "f");
         loop->body.push_back(std::move(c));
         return loop;
       },
       {"rt_expand_list", "rt_var_set_cstr", "rt_redir_push", "rt_redir_fail_special",
        "rt_redir_pop",  // by break
        "rt_redir_pop",  // after it, not reached
        "rt_list_free", "$?"},
       1},
      {"echo with a redirection at -O2",
       [] {
         // Without the redirection the output of this literal echo could be made at compile time.
         // With it the whole command, redirection included, is left to rt_simple, so no push or
         // pop appears in the generated code.
         auto c = simple({"echo", "a"});
         add_redir(c.get(), SH_REDIR_DUP_OUT, "2");
         return c;
       },
       {"rt_simple"},
       2},
      {"assignment with a redirection at -O2",
       [] {
         auto c = compound(SH_CMD_SIMPLE);
         ShAssign a;
         a.name = "x";
         a.value = lit("1");
         c->assigns.push_back(std::move(a));
         add_redir(c.get(), SH_REDIR_OUT, "f");
         return c;
       },
       {"rt_simple"},
       2},
  };
  for (const Case &c : cases) {
    ShProgram prog;
    prog.commands.push_back(c.make());
    ShCode code;
    ShError err;
    ASSERT_TRUE(generate(prog, &code, &err, c.level)) << c.name << ": " << err.message;
    std::vector<std::string> calls = calls_of(code);
    ASSERT_GE(calls.size(), 1u) << c.name;
    // body_calls drops a leading rt_full_init without a word, so its presence is checked on the
    // full list here. Redirections need the full runtime, even in the rows whose body is a lone
    // rt_simple.
    EXPECT_EQ(calls[0], "rt_full_init") << c.name;
    EXPECT_EQ(body_calls(code), c.calls) << c.name;
  }
}

TEST(ShCodegen, ErrexitCallsOnlyWhenTheScriptCanTurnItOn) {
  // `false && true; false` without `set -e` anywhere: no -e bookkeeping.
  auto make = [](bool with_set) {
    // The same and-list is built with and without a `set -e` in front, so the difference between
    // the two call lists comes from that command alone.
    ShProgram prog;
    if (with_set) prog.commands.push_back(simple({"set", "-e"}));
    auto c = compound(SH_CMD_AND);
    c->children.push_back(simple({"false"}));
    c->children.push_back(simple({"true"}));
    prog.commands.push_back(std::move(c));
    return prog;
  };
  ShCode plain, with_e;
  ShError err;
  ASSERT_TRUE(generate(make(false), &plain, &err));
  ASSERT_TRUE(generate(make(true), &with_e, &err));
  // Two suppress calls are one pair, switching the check off before the left side of && and on
  // again behind it. The two rt_errexit calls follow the set command and the right side; a failure
  // of the left side must not end the script.
  std::vector<std::string> a = calls_of(plain), b = calls_of(with_e);
  EXPECT_EQ(std::count(a.begin(), a.end(), "rt_errexit_suppress"), 0);
  EXPECT_EQ(std::count(a.begin(), a.end(), "rt_errexit"), 0);
  // The left side of && bracketed; the set command and the right side
  // checked.
  EXPECT_EQ(std::count(b.begin(), b.end(), "rt_errexit_suppress"), 2);
  EXPECT_EQ(std::count(b.begin(), b.end(), "rt_errexit"), 2);
}

// An unquoted parameter expansion as a word of its own, that is $name. The position and the source
// text keep their defaults, so this is not for tests that check where an error is reported.
std::unique_ptr<ShWord> param(const std::string &name) {
  auto w = std::make_unique<ShWord>();
  ShPart p;
  p.kind = SH_PART_PARAM;
  p.name = name;
  w->parts.push_back(std::move(p));
  return w;
}

// Compares the calls of one counting loop at both levels. At -O2 the loop exists twice, as a copy
// that works on integers held by the program and as an ordinary copy for when the variables cannot
// be held that way.
TEST(ShCodegen, IntegerLoopHasAFastCopyAtO2) {
  // while [ $i -lt 10 ]; do i=$((i + 1)); done
  auto make = [] {
    ShProgram prog;
    auto loop = compound(SH_CMD_WHILE);
    auto test = simple({"[", "$i", "-lt", "10", "]"});
    // simple() has made "$i" a literal, so the word is replaced by a real expansion; otherwise the
    // test would compare the two characters with 10 and the loop would not be an integer loop.
    test->words[1] = param("i");
    loop->cond.push_back(std::move(test));
    loop->body.push_back(arith_assign("i", bin(SH_AOP_ADD, var("i"), num(1))));
    prog.commands.push_back(std::move(loop));
    return prog;
  };
  ShCode o1, o2;
  ShError err;
  ASSERT_TRUE(generate(make(), &o1, &err, 1)) << err.message;
  ASSERT_TRUE(generate(make(), &o2, &err, 2)) << err.message;
  // The lambda above builds the tree anew for each level, so neither generation can see anything
  // the other left in it. The counts below are compared between the two lists.
  std::vector<std::string> c1 = calls_of(o1), c2 = calls_of(o2);
  auto count = [](const std::vector<std::string> &c, const char *n) {
    return std::count(c.begin(), c.end(), n);
  };
  // At -O1 there is no second copy, and the one rt_simple is the `[` command, run as a builtin on
  // each pass.
  EXPECT_EQ(count(c1, "rt_fast_region_load"), 0);
  EXPECT_EQ(count(c1, "rt_simple"), 1);
  // -O2: the fast copy loads i once and writes it back once; the ordinary
  // copy behind it has the -O2 test with its fallback.
  EXPECT_EQ(count(c2, "rt_fast_region_load"), 1);
  EXPECT_EQ(count(c2, "rt_var_set_int"), 1);
  // The single rt_arith_get and rt_fast_assign_int belong to the i=$((i + 1)) of the ordinary
  // copy. The fast copy reads and writes i without calls inside the loop, so more than one of
  // either would mean that it had fallen back to them.
  EXPECT_EQ(count(c2, "rt_arith_get"), 1);
  EXPECT_EQ(count(c2, "rt_fast_assign_int"), 1);
}

// A loop whose own output is redirected is still an integer region (its
// redirections are made around both copies); a redirection inside keeps it
// out.
TEST(ShCodegen, RedirectedIntegerLoopKeepsItsFastCopy) {
  // The loop's own redirection is there in both variants; `inside` adds a 2>/dev/null to the test
  // command in the condition, which is then run on each pass and cannot be reduced to a comparison
  // of registers.
  auto make = [](bool inside) {
    ShProgram prog;
    auto loop = compound(SH_CMD_WHILE);
    auto test = simple({"[", "$i", "-lt", "10", "]"});
    test->words[1] = param("i");
    if (inside) add_redir(test.get(), SH_REDIR_OUT, "/dev/null", 2);
    loop->cond.push_back(std::move(test));
    loop->body.push_back(arith_assign("i", bin(SH_AOP_ADD, var("i"), num(1))));
    add_redir(loop.get(), SH_REDIR_OUT, "f");
    prog.commands.push_back(std::move(loop));
    return prog;
  };
  for (bool inside : {false, true}) {
    ShCode code;
    ShError err;
    ASSERT_TRUE(generate(make(inside), &code, &err, 2)) << err.message;
    std::vector<std::string> c = calls_of(code);
    EXPECT_EQ(std::count(c.begin(), c.end(), "rt_fast_region_load"), inside ? 0 : 1) << inside;
    // One push and one pop in both variants: they belong to the loop. The redirection on the test
    // is carried out within rt_simple, as for the redirected echo above, and adds none.
    EXPECT_EQ(std::count(c.begin(), c.end(), "rt_redir_push"), 1) << inside;
    EXPECT_EQ(std::count(c.begin(), c.end(), "rt_redir_pop"), 1) << inside;
  }
}

// ---- Refusals ----------------------------------------------------------------------------

TEST(ShCodegen, RefusalsNameTheConstructAndItsPosition) {
  // These refusals come from the generator itself, reached with trees built by hand, so the
  // message and position are read from ShError and not from a printed diagnostic.
  struct Case {
    std::unique_ptr<ShCommand> (*make)();
    const char *message;
    int line, column;
  };
  const Case cases[] = {
      {[] {
         // The command is placed at column 4, not at the default 1, so the test can tell a
         // position taken from the tree from one that was left at its default.
         return simple({"eval", "x=1"}, at(1, 4));
       },
       "eval through `command` with options other than -p is not supported", 1, 4},
      {[] {
         return simple({"alias", "a=b"});
       },
       "alias outside the script's top level is not supported", 1, 1},
  };
  // An accepted `true` stands before the refused command, so generation has already started when
  // it fails. It must still return false and fill in both the message and the position.
  for (const Case &c : cases) {
    ShProgram prog;
    prog.commands.push_back(simple({"true"}));
    prog.commands.push_back(c.make());
    ShCode code;
    ShError err;
    EXPECT_FALSE(generate(prog, &code, &err)) << c.message;
    EXPECT_EQ(err.message, c.message);
    EXPECT_EQ(err.pos.line, c.line) << c.message;
    EXPECT_EQ(err.pos.column, c.column) << c.message;
  }
}

// ---- Images ------------------------------------------------------------------------------

TEST(ShImage, SegmentsStartOnPagesAtTheirAddressesOffsets) {
  // Three segments of 5000, 10 and 3 bytes, each filled with a value of its own so that the bytes
  // found in the image show which segment they came from. The last number is the ELF permission
  // mask: 5 is read and execute, 4 read, 6 read and write.
  std::vector<uint8_t> a(5000, 0xaa), b(10, 0xbb), c(3, 0xcc);
  ElfSegment segs[] = {{0x401000, a.data(), a.size(), a.size(), 5},
                       {0x10000000, b.data(), b.size(), b.size(), 4},
                       {0x20000000, c.data(), c.size(), 4096 * 3, 6}};
  std::vector<uint8_t> image;
  ASSERT_EQ(elf_image_segments(segs, 3, 0x402000, &image), 0);
  // Reads n bytes of the image at an offset as a little-endian number, so that the headers are
  // checked byte by byte, independent of the host's order and of any struct layout.
  auto get = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint64_t{image[at + static_cast<size_t>(i)]} << (8 * i);
    return v;
  };
  // In a 64-bit ELF header the entry address is at offset 24 and the number of program headers at
  // 56.
  EXPECT_EQ(get(24, 8), 0x402000u);
  EXPECT_EQ(get(56, 2), 3u);
  // The first page holds the headers, so the data starts at 0x1000. 5000 bytes from there end at
  // 0x2388, which rounds up to 0x3000; the 10 bytes there push the next segment to 0x4000. An
  // offset and its address must agree modulo the page size for the segment to be mapped.
  const uint64_t offsets[] = {0x1000, 0x3000, 0x4000};
  for (int i = 0; i < 3; ++i) {
    // Program headers follow the 64-byte ELF header at 56 bytes each. Within one, the flags are at
    // 4, the file offset at 8, the address at 16, the size in the file at 32 and the size in
    // memory at 40.
    size_t h = 64 + 56 * static_cast<size_t>(i);
    EXPECT_EQ(get(h, 4), 1u);  // PT_LOAD
    EXPECT_EQ(get(h + 4, 4), segs[i].flags);
    EXPECT_EQ(get(h + 8, 8), offsets[i]) << i;
    EXPECT_EQ(get(h + 16, 8), segs[i].vaddr);
    EXPECT_EQ(get(h + 32, 8), segs[i].file_size);
    // The third segment is 12288 bytes in memory and 3 in the file; the loader fills the
    // difference with zeros, so it takes no room in the image.
    EXPECT_EQ(get(h + 40, 8), segs[i].mem_size);
    EXPECT_EQ(image[offsets[i]], segs[i].bytes[0]);
    EXPECT_EQ(image[offsets[i] + segs[i].file_size - 1], segs[i].bytes[0]);
  }
  // The file ends with the last segment's bytes and is not padded to a page: 0x4000 + 3.
  EXPECT_EQ(image.size(), 0x4000u + 3);
  // Out of order, overlapping: refused.
  std::swap(segs[0], segs[1]);
  // After the swap the address 0x10000000 comes before 0x401000. Segments must be given in rising
  // order, and the function reports a breach with -1 where it returned 0 above.
  EXPECT_EQ(elf_image_segments(segs, 3, 0x402000, &image), -1);
}

TEST(ShImage, HeaderCarriedByASegmentAndSegmentsWithoutFileBytes) {
  // The second segment carries the ELF header, marked by the last field being true. Its address
  // leaves ELF_HEADER_ROOM bytes free at the start of its page, because the header is mapped there
  // in front of its own bytes.
  std::vector<uint8_t> a(5000, 0xaa), b(10, 0xbb);
  ElfSegment segs[] = {{0x401000, a.data(), a.size(), a.size(), 5},
                       {0x10000000 + ELF_HEADER_ROOM, b.data(), b.size(), b.size(), 4, true},
                       {0x20000000, nullptr, 0, 4096, 6}};
  std::vector<uint8_t> image;
  ASSERT_EQ(elf_image_segments(segs, 3, 0x401000, &image), 0);
  auto get = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint64_t{image[at + static_cast<size_t>(i)]} << (8 * i);
    return v;
  };
  // The carrier maps the file from offset 0 (the header) at its page; its
  // bytes follow the header room. The text takes the next page; the
  // segment without file bytes adds nothing to the file.
  const uint64_t offset[] = {0x1000, 0, 0}, vaddr[] = {0x401000, 0x10000000, 0x20000000},
                 filesz[] = {5000, ELF_HEADER_ROOM + 10, 0},
                 memsz[] = {5000, ELF_HEADER_ROOM + 10, 4096};
  // For the carrier the program header differs from what was passed in: the address moves down to
  // the start of the page and both sizes grow by the header room, so that file offset 0 lands on
  // 0x10000000. The other two keep the values given.
  for (int i = 0; i < 3; ++i) {
    size_t h = 64 + 56 * static_cast<size_t>(i);
    EXPECT_EQ(get(h + 8, 8), offset[i]) << i;
    EXPECT_EQ(get(h + 16, 8), vaddr[i]) << i;
    EXPECT_EQ(get(h + 32, 8), filesz[i]) << i;
    EXPECT_EQ(get(h + 40, 8), memsz[i]) << i;
  }
  // The carrier's bytes begin right behind the room, and the text on the next page. The 10 bytes
  // of the carrier share the first page with the headers, so the file is one page shorter than
  // with a page of its own: 0x1000 + 5000 = 9096 bytes.
  EXPECT_EQ(image[ELF_HEADER_ROOM], 0xbb);
  EXPECT_EQ(image[0x1000], 0xaa);
  EXPECT_EQ(image.size(), 0x1000u + 5000);
  // The header's room holds three program headers, not four.
  ElfSegment four[] = {segs[0], segs[1], segs[2], {0x30000000, b.data(), 1, 1, 4}};
  // The fourth segment is in order and holds one byte, so what is refused is the number of
  // headers: three end at 64 + 3 * 56 = 232 bytes and four would end at 288, past the room.
  EXPECT_EQ(elf_image_segments(four, 4, 0x401000, &image), -1);
}

}  // namespace

// ---- Refusals through the compiler ------------------------------------------------------

TEST(ShCompile, RefusalsAreErrorsAtTheirPositionAndWriteNothing) {
  // An error text that begins with a blank continues the path, as in "in.sh (eval text):1:14"; one
  // that begins with a digit follows the path and a colon. The comparison below chooses between
  // them by the first character.
  struct Case {
    const char *script;
    const char *error;  // the whole diagnostic after "PATH:" (or "PATH")
  };
  // A diagnostic is three lines: position and message, the source line, and a caret under the
  // column. The caret has one blank fewer in front than the column number, so 2:11 has ten. A
  // command that spans lines is quoted with the line of the position alone.
  const Case cases[] = {
      // Inside a substitution's body too, at the position in the script.
      {"echo \"$(\neval echo *)\"\n",
       "2:11: error: eval with a pattern among its words is not supported\neval echo *)\"\n"
       "          ^\n"},
      // What an eval's computed text cannot do: at its first word.
      {"f() { eval \"g() { echo $1; }\"; }\n",
       "1:12: error: eval text with a computed part in a function it defines is not supported\n"
       "f() { eval \"g() { echo $1; }\"; }\n           ^\n"},
      {"eval \"echo \\\\$x\"\n",
       "1:6: error: eval text with a computed part where the text cannot hold one is not "
       "supported\neval \"echo \\\\$x\"\n     ^\n"},
      {"eval \"echo hi $n>f\"\n",
       "1:6: error: eval with a computed word before a redirection is not supported\n"
       "eval \"echo hi $n>f\"\n     ^\n"},
      {"eval \"cat <<EOF\n$x\nEOF\"\n",
       "1:6: error: eval text with a computed part in a here-document is not supported\n"
       "eval \"cat <<EOF\n     ^\n"},
      {"eval \"$f() { :; }\"\n",
       "1:6: error: eval text with a function whose name is computed is not supported\n"
       "eval \"$f() { :; }\"\n     ^\n"},
      {"eval \"for $v in a; do :; done\"\n",
       "1:6: error: eval text with a loop variable whose name is computed is not supported\n"
       "eval \"for $v in a; do :; done\"\n     ^\n"},
      {"eval \"echo ~$u\"\n",
       "1:6: error: eval text with a computed user name after ~ is not supported\n"
       "eval \"echo ~$u\"\n     ^\n"},
      // An eval in an eval's text, holding the outer text's computed parts:
      // at the outermost eval's words, which compute them (never showing
      // the text with its internal markers).
      {"eval \"eval echo $x\"\n",
       "1:6: error: eval of an eval text's computed parts is not supported\n"
       "eval \"eval echo $x\"\n     ^\n"},
      {"eval 'eval \"echo $y\"' \"$x\"\n",
       "1:6: error: eval of an eval text's computed parts is not supported\n"
       "eval 'eval \"echo $y\"' \"$x\"\n     ^\n"},
      {"x=1 command -z eval 'echo $x'\n",
       "1:16: error: eval through `command` with options other than -p is not supported\n"
       "x=1 command -z eval 'echo $x'\n               ^\n"},
      // A literal text that does not parse: at its place in the text.
      {"eval 'if true; then'\n",
       " (eval text):1:14: error: Syntax error: end of file unexpected (expecting \"fi\")\n"
       "if true; then\n             ^\n"},
      {"trap $a EXIT\n",
       "1:6: error: trap with a computed action is not supported\ntrap $a EXIT\n     ^\n"},
      {"trap \"f() { echo $a; }\" EXIT\n",
       "1:6: error: trap with a computed action with a computed part in a function it defines is "
       "not supported\ntrap \"f() { echo $a; }\" EXIT\n     ^\n"},
      {"trap \"if $a\" EXIT\n",
       "1:6: error: trap with a computed action that does not parse is not supported\n"
       "trap \"if $a\" EXIT\n     ^\n"},
      {"trap -- echo\\ * INT\n",
       "1:9: error: trap with a computed action is not supported\ntrap -- echo\\ * INT\n"
       "        ^\n"},
      {"trap \"$@\"\n",
       "1:6: error: trap with a computed action is not supported\ntrap \"$@\"\n     ^\n"},
      {"trap 'echo a; trap \"command -z eval b\" USR2' USR1\n",
       "1:6: error: in a trap action: eval through `command` with options other than -p is not "
       "supported\n"
       "trap 'echo a; trap \"command -z eval b\" USR2' USR1\n     ^\n"},
      {"echo a\n  trap 'echo a\n  command -z eval x' EXIT\n",
       "2:8: error: in a trap action: eval through `command` with options other than -p is not "
       "supported\n"
       "  trap 'echo a\n       ^\n"},
      // alias commands whose effect on the lines after them is not known
      // when the script is compiled.
      {"f() { alias ll='ls -l'; }\n",
       "1:7: error: alias in a function body is not supported\nf() { alias ll='ls -l'; }\n"
       "      ^\n"},
      {"if :; then alias a=b; fi\n",
       "1:12: error: alias in a compound command is not supported\nif :; then alias a=b; fi\n"
       "           ^\n"},
      {"echo a | alias a=b\n",
       "1:10: error: alias in a pipeline is not supported\necho a | alias a=b\n         ^\n"},
      {"(unalias -a)\n", "1:2: error: unalias in a subshell is not supported\n(unalias -a)\n ^\n"},
      {"true || unalias a\n",
       "1:9: error: unalias in an and-or list is not supported\ntrue || unalias a\n        ^\n"},
      {"alias a=b &\n",
       "1:1: error: alias in a background command is not supported\nalias a=b &\n^\n"},
      {"echo $(alias)\n",
       "1:8: error: alias outside the script's top level is not supported\necho $(alias)\n"
       "       ^\n"},
      {"command alias a=b\n",
       "1:9: error: alias through `command` is not supported\ncommand alias a=b\n        ^\n"},
      {"eval 'alias a=b'\n",
       " (eval text):1:1: error: alias in an eval text is not supported\nalias a=b\n^\n"},
      {"alias a=*\n",
       "1:7: error: alias with a pattern among its words is not supported\nalias a=*\n"
       "      ^\n"},
      // Values whose text would not read as the same tokens in front of
      // what follows the alias's word.
      {"alias c='echo #c'\n",
       "1:7: error: alias value with a comment is not supported\nalias c='echo #c'\n      ^\n"},
      {"alias q=\"it's\"\n",
       "1:7: error: alias value that ends inside a word or quote is not supported\n"
       "alias q=\"it's\"\n      ^\n"},
      {"alias b='echo \\'\n",
       "1:7: error: alias value that ends inside a word or quote is not supported\n"
       "alias b='echo \\'\n      ^\n"},
      {"alias x='echo a\necho b'\n",
       "1:7: error: alias value with a newline is not supported\nalias x='echo a\n      ^\n"},
      // Texts dash reads when they run, with the aliases of that moment.
      {"alias x=y\neval 'x; echo'\n",
       "2:6: error: eval text with the alias x in it is not supported\neval 'x; echo'\n     ^\n"},
      {"alias x=y\nc=x; eval \"$c a\"\n",
       "2:11: error: eval text with a computed command name in a script with aliases is not "
       "supported\nc=x; eval \"$c a\"\n          ^\n"},
      {"alias x=y\nc=x; trap \"$c a\" EXIT\n",
       "2:11: error: trap with a computed command name in a script with aliases is not "
       "supported\nc=x; trap \"$c a\" EXIT\n          ^\n"},
      // What type and command -v say of an alias is not kept for the program.
      {"alias ll=x\ntype ll\n",
       "2:6: error: type with the alias ll in it is not supported\ntype ll\n     ^\n"},
      {"alias a=b\ncommand -v \"$x\"\n",
       "2:12: error: command -v in a script with aliases is not supported\ncommand -v \"$x\"\n"
       "           ^\n"},
      {"alias x=y\ntrap 'echo; x' EXIT\n",
       "2:6: error: trap action with the alias x in it is not supported\ntrap 'echo; x' EXIT\n"
       "     ^\n"},
      {"f=lib.sh\n. \"$f\"\n",
       "2:1: error: '.' with a computed path is not supported\n. \"$f\"\n^\n"},
      // A file beside the script is read in only when nothing else is
      // computed: not with assignments before it, nor from a variable
      // assigned something else since.
      {"X=1 . \"$(dirname \"$0\")/lib.sh\"\n",
       "1:5: error: '.' with a computed path is not supported\nX=1 . \"$(dirname \"$0\")/lib.sh\"\n"
       "    ^\n"},
      {"d=$(dirname \"$0\"); d=/x; . \"$d/lib.sh\"\n",
       "1:26: error: '.' with a computed path is not supported\n"
       "d=$(dirname \"$0\"); d=/x; . \"$d/lib.sh\"\n                         ^\n"},
      {"v=1 command . ./lib.sh\n",
       "1:13: error: '.' through `command` after prefix assignments is not supported\n"
       "v=1 command . ./lib.sh\n            ^\n"},
      {"echo a\necho b >&x\n",
       "2:10: error: Syntax error: Bad fd number\necho b >&x\n         ^\n"},
      {"exec 3<&10\n", "1:9: error: Syntax error: Bad fd number\nexec 3<&10\n        ^\n"},
      {"unalias \"$x\"\n",
       "1:9: error: unalias with computed words is not supported\nunalias \"$x\"\n        ^\n"},
      // dash 0.5.12 has no ;& either: its syntax error.
      {"case a in a) echo a;& b) echo b;; esac\n",
       "1:21: error: Syntax error: \"&\" unexpected\ncase a in a) echo a;& b) echo b;; esac\n"
       "                    ^\n"},
  };
  // Each script has a fresh directory, so a program found there afterwards could only have come
  // from this compile. The whole of standard error is compared, which also means that a refusal
  // prints a single diagnostic and nothing after it.
  for (const Case &c : cases) {
    TempDir dir;
    RunResult r = compile_script(dir, c.script, {"--sh"});
    EXPECT_EQ(r.status, 1) << c.script;
    // A diagnostic in an eval's text names the text after the script.
    EXPECT_EQ(r.err, dir.file("in.sh") + (c.error[0] == ' ' ? "" : ":") + c.error) << c.script;
    EXPECT_FALSE(file_exists(dir.file("prog"))) << c.script;
  }
}

// ---- Compiled scripts beside dash ----------------------------------------------------------

namespace run {

// What one run left behind, in a form that lets a dash run and a compiled one be compared field by
// field. The negative statuses lie outside the range of an exit status, so they cannot be mistaken
// for a result.
struct Outcome {
  std::string out, err;
  int status = -1;
};

// dash's and the program's messages start with their $0: the script's path
// for dash, the program's for the program.
std::string normalise(std::string text, const std::string &zero) {
  // The search goes on from the place of the replacement, and as "$0" does not contain a path it
  // moves past it. zero must not be empty: an empty string is found at every place and the loop
  // would not end.
  for (size_t at = text.find(zero); at != std::string::npos; at = text.find(zero, at))
    text.replace(at, zero.size(), "$0");
  return text;
}

Outcome run_dash(const TempDir &dir, const std::string &script,
                 const std::vector<std::string> &args) {
  // dash runs with the test's directory as its current one, and so does the compiled program, so
  // relative names and patterns mean the same files to both. The name ref.sh also serves as a file
  // to match: the pattern [r]ef.s? in some scripts expands to it.
  std::string path = dir.file("ref.sh");
  write_file(path, script);
  std::vector<std::string> argv = {"dash", path};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = run_process(argv, "", dir.path);
  return Outcome{r.out, normalise(r.err, path), r.status};
}

// Compiles at the level; the compiler's failure comes back as status -2.
Outcome run_compiled(const TempDir &dir, const std::string &script, const char *level,
                     const std::vector<std::string> &args) {
  // The level is part of the program's name, giving prog-O1 and prog-O2, so that both can stand in
  // one directory.
  std::string exe = std::string("prog") + level;
  RunResult c = compile_script(dir, script, {"--sh", level}, exe);
  // The compiler's message is passed on in err, so the comparison that fails on the status prints
  // why the script did not compile.
  if (c.status != 0) return Outcome{"", c.err, -2};
  std::string path = dir.file(exe);
  RunResult r = run_aarch64(path, args, "", 60, dir.path);
  // A program ended by a signal is reported here in its own right, besides any difference in
  // status or output that the caller finds.
  EXPECT_EQ(r.signal, 0) << "signal " << r.signal;
  return Outcome{r.out, normalise(r.err, path), r.status};
}

// One row of a table of scripts. The last two fields have defaults, so most rows are just a name
// and a text; a row that wants exact_err without arguments must write {} for args first.
struct Script {
  const char *name;
  const char *text;
  std::vector<std::string> args = {};
  // Compare standard error too (after $0), not only whether there is any.
  bool exact_err = false;
};

// Each script at -O1 and -O2 against dash: stdout, status, and stderr
// (exactly, or whether it is empty).
void expect_like_dash(const std::vector<Script> &scripts) {
  // dash's result serves as the expected value, so the tables hold no expected output. It is taken
  // once for each script and used for both levels.
  for (const Script &s : scripts) {
    TempDir dir;
    Outcome ref = run_dash(dir, s.text, s.args);
    for (const char *level : {"-O1", "-O2"}) {
      Outcome got = run_compiled(dir, s.text, level, s.args);
      EXPECT_EQ(got.out, ref.out) << s.name << " " << level << "\n" << s.text;
      EXPECT_EQ(got.status, ref.status) << s.name << " " << level << "\n"
                                        << s.text << "\n"
                                        << got.err;
      // Without exact_err the wording of messages may differ, but a message on one side and none
      // on the other is still a failure. Both texts are then printed, as the comparison itself
      // shows no more than two booleans.
      if (s.exact_err)
        EXPECT_EQ(got.err, ref.err) << s.name << " " << level;
      else
        EXPECT_EQ(got.err.empty(), ref.err.empty())
            << s.name << " " << level << "\ndash: " << ref.err << "\ngot: " << got.err;
    }
  }
}

}  // namespace run

// Statuses of lists and conditionals are made visible by echoing $?. An if whose condition fails
// and that has no else gives 0, hence st=0, while $? read inside an else branch is still the
// condition's 1. `! { ! false; }` inverts twice, from 1 to 0 and back to 1.
TEST(ShRun, ListsAndStatuses) {
  if (!can_run_aarch64()) GTEST_SKIP() << "qemu-aarch64 not found";
  run::expect_like_dash({
      {"and-or chains",
       "true && echo a || echo b\nfalse && echo c || echo d\nfalse || false && echo e\necho $?\n"},
      {"not", "! true; echo $?\n! false; echo $?\n! { ! false; }; echo $?\n"},
      {"brace group status", "{ false; }; echo $?\n{ true; false; true; }; echo $?\n"},
      {"if elif else",
       "x=2\nif [ $x = 1 ]; then echo one; elif [ $x = 2 ]; then echo two; else echo other; fi\n"
       "if false; then echo no; fi; echo st=$?\nfalse; if false; then :; else echo else $?; fi\n"},
      {"if status is the branch's",
       "if true; then false; fi; echo $?\nif false; then :; elif true; then false || false; fi; "
       "echo $?\n"},
      {"exit status of the script", "true\nfalse\n"},
      {"exit builtin", "echo before\nexit 7\necho after\n"},
      {"return at top level ends the script", "echo a\nreturn 5\necho b\n"},
  });
}

// A value that would make the eval's text other commands than those
// compiled ends the script with a message (status 2) instead.
TEST(ShRun, EvalValuesThatChangeTheTextsCommandsEndTheScript) {
  if (!can_run_aarch64()) GTEST_SKIP() << "qemu-aarch64 not found";
  // Each script assigns on its first line and runs the eval on its second. The text is what the
  // eval would have run with the values filled in, as the message quotes it.
  const struct {
    const char *script;
    const char *text;  // as the message shows it
  } cases[] = {
      {"x='a; echo b'\neval \"echo $x\"\n", "echo a; echo b"},
      {"q=\"it's\"\neval \"echo '$q'\"\n", "echo 'it's'"},
      {"x='~'\neval echo $x\n", "echo ~"},
      {"x='a #b'\neval echo $x\n", "echo a #b"},
      {"n=1x\neval \"$n=2\"\n", "1x=2"},
      {"w='a b'\neval \"cat < $w\"\n", "cat < a b"},
      {"c=if\neval \"$c\"\n", "if"},
      {"c='while true'\neval \"$c\"\n", "while true"},
      {"c='ls ~'\neval \"$c\"\n", "ls ~"},
      {"c='p=*.txt'\neval \"$c\"\n", "p=*.txt"},
      {"c='h=~/x'\neval \"$c\"\n", "h=~/x"},
      {"c=\"'a=b' c\"\neval \"$c\"\n", "'a=b' c"},
      {"a=\"'open\"\neval \"set -- $a\"\n", "set -- 'open"},
      {"a=\"x ~'a'\"\neval \"echo $a\"\n", "echo x ~'a'"},
      {"x='1)'\neval \"echo \\$(($x))\"\n", "echo $((1)))"},
      {"IFS=:; x=a:b\neval pre$x\n", "prea:b"},
      // eval under a command name computed at run time: its text was never parsed.
      {"e=eval\n$e echo hi\n", "echo hi"},
      // Quotes in a value are read as a parser would, only whole.
      {"x=\"'a b\"\neval \"echo $x\"\n", "echo 'a b"},
      {"x='\"$HOME\"'\neval \"echo $x\"\n", "echo \"$HOME\""},
  };
  // A leading echo and a trailing one frame the script: "before" shows that the program ran up to
  // the eval, and the missing "after" that it ended there.
  for (const auto &c : cases) {
    TempDir dir;
    for (const char *level : {"-O1", "-O2"}) {
      run::Outcome got = run::run_compiled(
          dir, std::string("echo before\n") + c.script + "echo after\n", level, {});
      // Nothing of the refused text may run, not even a harmless first command: for x='a; echo b'
      // the text begins with "echo a", yet "a" is not printed. The text is judged as a whole
      // before any of it is carried out.
      EXPECT_EQ(got.out, "before\n") << c.script;
      EXPECT_EQ(got.status, 2) << c.script;
      // The eval is on line 3 of each.
      EXPECT_EQ(got.err,
                std::string("$0: 3: eval: cannot run text the script was not compiled for: ") +
                    c.text + "\n")
          << c.script;
    }
  }
}

// A computed trap action whose value would make other commands than those
// compiled: the trap command fails as a special builtin (status 2).
TEST(ShRun, TrapValuesThatChangeTheActionsCommandsEndTheScript) {
  if (!can_run_aarch64()) GTEST_SKIP() << "qemu-aarch64 not found";
  // The value is put between single quotes in the script, so it reaches x unchanged, and the
  // action shown is that value after "echo ".
  const struct {
    const char *value;
    const char *action;  // as the message shows it
  } cases[] = {
      {"a;b", "echo a;b"},
      {"$HOME", "echo $HOME"},
      {"~", "echo ~"},
  };
  for (const auto &c : cases) {
    TempDir dir;
    std::string script = std::string("x='") + c.value + "'\ntrap \"echo $x\" EXIT\necho after\n";
    run::Outcome got = run::run_compiled(dir, script, "-O2", {});
    EXPECT_EQ(got.out, "") << script;
    EXPECT_EQ(got.status, 2) << script;
    EXPECT_EQ(got.err, std::string("$0: 2: trap: ") + c.action +
                           ": action not known when the script was compiled\n")
        << script;
  }
}

// Counting passes shows where break and continue land. In "break 2 and continue 2" the output is
// 1a, 2a, end, as b continues the outer loop and 3 leaves both. In "nested loops and lists freed"
// the innermost loop stops at its fifth pass, so n ends as 10 * 10 * 5 = 500.
TEST(ShRun, Loops) {
  if (!can_run_aarch64()) GTEST_SKIP() << "qemu-aarch64 not found";
  run::expect_like_dash({
      {"while counts", "i=0\nwhile [ $i -lt 5 ]; do echo $i; i=$((i+1)); done\necho done $?\n"},
      {"until counts", "i=3\nuntil [ $i -eq 0 ]; do echo $i; i=$((i-1)); done\n"},
      {"while status is the last body command's",
       "i=0\nwhile [ $i -lt 2 ]; do i=$((i+1)); false; done; echo $?\n"
       "false; while false; do :; done; echo $?\n"},
      {"for over words",
       "for w in a b 'c d'; do echo \"<$w>\"; done\nfor w in; do echo no; done; echo $?\n"},
      {"for over the arguments",
       "for a; do echo \"[$a]\"; done\nfor a do echo \"{$a}\"; done\n",
       {"x", "y z", ""}},
      {"for leaves its variable", "for i in 1 2 3; do :; done; echo $i\n"},
      {"break and continue",
       "for i in 1 2 3 4 5; do\n  [ $i = 2 ] && continue\n  [ $i = 4 ] && break\n  echo "
       "$i\ndone\necho $?\n"},
      {"break 2 and continue 2",
       "for i in 1 2 3; do for j in a b c; do\n  [ $j = b ] && continue 2\n  [ $i = 3 ] && break "
       "2\n  echo $i$j\ndone; echo never; done; echo end\n"},
      {"break deeper than the loops breaks them all",
       "for i in 1 2; do for j in a b; do echo $i$j; break 9; done; done; echo end $?\n"},
      {"break and continue outside loops", "false; break; echo $?\nfalse; continue; echo $?\n"},
      {"break in a function leaves the caller's loop alone",
       "f() { break; echo in-f; }\nfor i in 1 2; do f; echo $i; done\n"},
      {"break with an illegal count", "for i in 1 2; do echo $i; break 0; done\necho after\n"},
      {"counts as dash reads them",
       "for i in 1 2; do for j in a b; do echo $i$j; break ' +2 '; done; done\n"},
      {"continue in while",
       "i=0\nwhile [ $i -lt 6 ]; do i=$((i+1)); [ $((i%2)) -eq 0 ] && continue; echo $i; done\n"},
      {"nested loops and lists freed",
       "n=0\nfor a in 1 2 3 4 5 6 7 8 9 10; do for b in 1 2 3 4 5 6 7 8 9 10; do\n"
       " for c in 1 2 3 4 5 6 7 8 9 10; do n=$((n+1)); [ $c = 5 ] && break; done; done; done\necho "
       "$n\n"},
  });
}

// In "recursion" each call keeps its first partial result in a local a while the second call
// overwrites the global r, giving 610 for fib 15. In "return from inside loops" the return leaves
// several loops at once, so f gives status 1 and g prints "ac" and nothing more.
TEST(ShRun, CaseAndFunctions) {
  if (!can_run_aarch64()) GTEST_SKIP() << "qemu-aarch64 not found";
  run::expect_like_dash({
      {"case patterns",
       "for w in apple banana cherry date 'x y' ''; do\n case $w in\n  a*|b*) echo \"ab:$w\";;\n"
       "  c?erry) echo c;;\n  'x y') echo quoted;;\n  '') echo empty;;\n  *) echo \"other:$w\";;\n "
       "esac\ndone\n"},
      {"case statuses",
       "false; case a in b) ;; esac; echo $?\nfalse; case a in a) ;; esac; echo $?\ncase a in a) "
       "false;; esac; echo $?\n"},
      {"functions and their arguments",
       "f() { echo \"$# $1 $2\"; return 3; }\nf a 'b c'; echo $?\necho \"$#\"\n",
       {"p", "q"}},
      {"recursion",
       "fib() { if [ $1 -lt 2 ]; then r=$1; return; fi; fib $(( $1 - 1 )); local a=$r; fib $(( $1 "
       "- 2 )); r=$((a + r)); }\n"
       "fib 15; echo $r\n"},
      {"return from inside loops",
       "f() { for i in 1 2 3; do while true; do return $i; done; done; }\nf; echo $?\n"
       "g() { for i in a b; do for j in c d; do echo $i$j; return; done; done; }\ng; echo $?\n"},
      {"return without a value keeps the status", "f() { false; return; }\nf; echo $?\n"},
      {"return 300", "f() { return 300; }\nf; echo $?\n"},
      {"definition status", "false; f() { :; }; echo $?\n"},
      {"redefinition", "f() { echo one; }\nf\nf() { echo two; }\nf\n"},
  });
}

// The first row checks precedence: with a=17 and b=5, a + b * 2 - (a % b) / 2 is 26, and a & b | 8
// ^ 3 is 1 | 11 = 11. The assignment row takes a through 15, 12, 24, 4, 1, 16, 4, 4, 13 and 14, so
// one wrong step changes all that follow.
TEST(ShRun, Arithmetic) {
  if (!can_run_aarch64()) GTEST_SKIP() << "qemu-aarch64 not found";
  run::expect_like_dash({
      {"operators",
       "a=17 b=5\nx=$((a + b * 2 - (a % b) / 2)); echo $x\nx=$((a << 3 >> 1)); echo $x\n"
       "x=$((a & b | 8 ^ 3)); echo $x\nx=$((~a + -b + +b + !a + !0)); echo $x\n"
       "x=$((a < b)); echo $x; x=$((a <= 17)); echo $x; x=$((a > b)); echo $x; x=$((a >= 18)); "
       "echo $x\n"
       "x=$((a == 17)); echo $x; x=$((a != 17)); echo $x\n"},
      {"C division and remainder",
       "x=$((-7 / 2)); echo $x; x=$((-7 % 3)); echo $x; x=$((7 % -3)); echo $x\n"},
      {"wrapping and shifts",
       "x=$((9223372036854775807 + 1)); echo $x\nx=$((1 << 64)); echo $x; x=$((1 << 65)); echo $x\n"
       "x=$((-8 >> 1)); echo $x; x=$((-9223372036854775807 - 1)); echo $x\n"},
      {"logical operators short-circuit",
       "x=$((0 && y=1)); echo $x ${y-unset}\nx=$((1 || (y=2))); echo $x ${y-unset}\n"
       "x=$((2 && 3)); echo $x; x=$((0 || 0)); echo $x\n"},
      {"ternary", "a=0; x=$((a ? 10 : 20)); echo $x\nx=$((1 ? 2 : (z=5))); echo $x ${z-unset}\n"},
      {"assignment operators",
       "a=10\nx=$((a += 5)); echo $x $a\nx=$((a -= 3)); echo $a; x=$((a *= 2)); echo $a\n"
       "x=$((a /= 5)); echo $a; x=$((a %= 3)); echo $a; x=$((a <<= 4)); echo $a\n"
       "x=$((a >>= 2)); echo $a; x=$((a &= 6)); echo $a; x=$((a |= 9)); echo $a; x=$((a ^= 3)); "
       "echo $a\n"
       "x=$((b = c = 7)); echo $b $c\n"},
      {"variables hold text",
       "a=' 12 '; x=$((a * 2)); echo $x\nb=0x1f; x=$((b)); echo $x\nc=010; x=$((c)); echo $x\n"
       "d=a; a=4; x=$((d + 1)); echo $x\nx=$((unset_var + 1)); echo $x\n"},
      {"deep expressions",
       "a=1; x=$((a+(a+(a+(a+(a+(a+(a+(a+(a+(a+(a+(a+a)))))))))))*2)); echo $x\n"},
      {"expansions in words", "i=6; echo $((i * 7)) \"$((i / 4))\" x$((i%4))y\n"},
      {"division by zero ends the script", "a=0\necho before\nx=$((5 / a))\necho after\n"},
      {"remainder by zero", "a=0\necho $((5 % a))\necho after\n"},
      {"illegal number ends the script", "a=abc\nx=$((a + 1))\necho after\n"},
      {"readonly target", "readonly r=1\nx=$((r = 2))\necho after\n"},
  });
}

// In "-e in functions" f runs on past its false while it is the left side of && or an if's
// condition, and ends the script when called plainly. The last two rows leave a condition by
// return and by break: the suppression must be undone on that way out too, or the later false
// would not end the script.
TEST(ShRun, Errexit) {
  if (!can_run_aarch64()) GTEST_SKIP() << "qemu-aarch64 not found";
  run::expect_like_dash({
      {"-e ends at a failure", "set -e\necho a\nfalse\necho b\n"},
      {"-e ignores conditions",
       "set -e\nif false; then :; fi\nwhile false; do :; done\nuntil true; do :; done\n"
       "false || true\nfalse && true\n! true\necho survived\n"},
      {"-e and the last of an and-or list", "set -e\ntrue && false\necho no\n"},
      {"-e in functions",
       "set -e\nf() { false; echo in-f; }\nf && echo x\nif f; then echo y; fi\nf\necho no\n"},
      {"-e and a failing function", "set -e\nf() { false && true; }\nf\necho no\n"},
      {"-e in loop bodies",
       "set -e\nfor i in 1 2; do echo $i; [ $i = 2 ] && false; done\necho after $?\n"},
      {"-e and case", "set -e\ncase a in a) false;; esac\necho no\n"},
      {"-e turned off", "set -e\nset +e\nfalse\necho yes\n"},
      {"-e and return from a condition",
       "set -e\nf() { if return 1; then :; fi; }\nf || echo caught\nfalse\necho no\n"},
      {"-e after break out of a condition",
       "set -e\nwhile true; do if break; then :; fi; done\nfalse\necho no\n"},
  });
}

// A comparison in registers is right only if the word would reach the test unchanged. With IFS=1
// an unquoted 213 splits into 2 and 3, which is no valid comparison, while the quoted one is still
// greater than 5.
TEST(ShRun, NumericTests) {
  if (!can_run_aarch64()) GTEST_SKIP() << "qemu-aarch64 not found";
  // The same at both levels; -O2 compares clean integers in registers.
  run::expect_like_dash({
      {"integers",
       "for v in 0 5 -3 007 10 11 -0; do\n  [ $v -lt 10 ] && echo \"$v lt\"\n  [ \"$v\" -ge 5 ] && "
       "echo \"$v ge\"\n"
       "  test $v -eq 7 && echo \"$v eq\"\n  [ 10 -ne $v ] && echo \"$v ne\"\ndone\n"},
      {"values that are not clean integers",
       "for v in ' 5' '5 ' +5 0x10 '' 99999999999999999999; do\n"
       "  [ \"$v\" -lt 10 ]; echo \"[$v] $?\"\ndone\n"},
      {"unquoted values split", "v='1 2'; [ $v -lt 10 ]; echo $?\nv=''; [ $v -lt 10 ]; echo $?\n"},
      {"IFS with digits", "IFS=1; v=213; [ $v -gt 5 ]; echo $?\n[ \"$v\" -gt 5 ]; echo $?\n"},
      {"arithmetic operands",
       "i=14; [ $((i % 7)) -eq 0 ] && echo div7\n[ \"$((i / 2))\" -gt $((i - 8)) ] && echo gt\n"},
      {"illegal number", "v=abc; [ $v -lt 3 ]; echo $?\n"},
      {"traced", "set -x\nv=3\n[ $v -lt 4 ]\n", {}, true},
      {"a function named test", "test() { echo mine $#; }\nv=1\ntest $v -eq 1\n"},
  });
}

TEST(ShRun, DotFiles) {
  if (!can_run_aarch64()) GTEST_SKIP() << "qemu-aarch64 not found";
  TempDir dir;
  // A return in a `.` file ends that file and not the script or the calling function, so the
  // script goes on with "after 3", and in f with "in-f 3" before f's own 9. In loop.sh the return
  // also has to leave the for loop on its first pass.
  write_file(dir.file("lib.sh"), "echo in-lib\nreturn 3\necho not\n");
  write_file(dir.file("loop.sh"), "for i in 1 2; do echo L$i; return 4; done\necho not\n");
  const std::string script =
      ". ./lib.sh\necho after $?\n. ./loop.sh\necho after $?\n"
      "f() { . ./lib.sh; echo in-f $?; return 9; }\nf; echo $?\n";
  // The two files are written before the first run and used by both sides: dash opens them as it
  // runs, and the compiler reads them from the same directory.
  run::Outcome ref = run::run_dash(dir, script, {});
  for (const char *level : {"-O1", "-O2"}) {
    run::Outcome got = run::run_compiled(dir, script, level, {});
    EXPECT_EQ(got.out, ref.out) << level;
    EXPECT_EQ(got.status, ref.status) << level << got.err;
  }
}

// A program started with its standard output closed or on /dev/full: each
// builtin that writes fails with dash's "I/O error" and status 1 (the case
// tables start every program on a pipe).
TEST(ShRun, StandardOutputThatRefusesWritesFromTheStart) {
  if (!can_run_aarch64()) GTEST_SKIP() << "qemu-aarch64 not found";
  TempDir dir;
  // The statuses go to standard error, which still works, so they show what each failed write
  // returned. The last echo has a redirection of its own and therefore does not depend on the
  // refused descriptor.
  const std::string script =
      "echo a\nprintf 'b\\n'\necho \"status $?\" >&2\n"
      "for i in 1 2; do echo $i; done\necho \"loop $?\" >&2\necho c >/dev/null\n";
  const std::string ref_path = dir.file("ref.sh");
  write_file(ref_path, script);
  RunResult c = compile_script(dir, script, {"--sh", "-O2"}, "prog");
  ASSERT_EQ(c.status, 0) << c.err;
  const std::string prog = dir.file("prog");
  for (const char *redirect : {">/dev/full", ">&-"}) {
    // The small shell sets up standard output and then becomes the program through exec, so the
    // status returned is the program's. The "sh" in the argument list fills the wrapper's $0, and
    // \"$@\" is what follows it.
    const std::string wrap = std::string("exec \"$@\" ") + redirect;
    RunResult want = run_process({"/bin/sh", "-c", wrap, "sh", "dash", ref_path}, "", dir.path);
    std::vector<std::string> argv = {"/bin/sh", "-c", wrap, "sh"};
    // aarch64_argv gives the words that start the program on this machine; they are appended one
    // by one because the wrapper runs its arguments as the command line.
    for (const std::string &word : aarch64_argv(prog)) argv.push_back(word);
    RunResult got = run_process(argv, "", dir.path);
    // Standard output is refused in these runs, so standard error and the status are what there is
    // to compare. The messages are compared in full once each side's own path is replaced by $0.
    EXPECT_EQ(run::normalise(got.err, prog), run::normalise(want.err, ref_path)) << redirect;
    EXPECT_EQ(got.status, want.status) << redirect;
  }
}

// `. NAME` without a slash: dash reads NAME only through PATH (an empty
// element is the current directory), so a file beside the script that the
// compiler read in runs only when PATH leads to it; else "not found".
TEST(ShRun, DotFileWithoutASlashGoesThroughPath) {
  if (!can_run_aarch64()) GTEST_SKIP() << "qemu-aarch64 not found";
  TempDir dir;
  write_file(dir.file("lib.sh"), "echo in-lib $#\n");
  // A file that is not found ends the script when `.` is used directly, hence "not reached";
  // through `command` it is an ordinary failure whose status can be echoed, until set -e makes it
  // end the script too. In the third script the added colon leaves an empty last element in PATH,
  // so the file is found.
  const std::vector<std::string> scripts = {
      ". lib.sh\necho not reached\n",
      "command . lib.sh; echo \"status $?\"\nset -e\ncommand . lib.sh\necho not reached\n",
      "PATH=\"$PATH:\"\n. lib.sh\necho \"after $?\"\nf() { . lib.sh; }\nf\n. -- ./lib.sh\n",
      ". -- lib.sh\necho not reached\n",
      "PATH=.:/bin:/usr/bin; command . lib.sh; echo \"status $?\"\nPATH=/bin; . lib.sh\n",
  };
  for (const std::string &script : scripts) {
    run::Outcome ref = run::run_dash(dir, script, {});
    for (const char *level : {"-O1", "-O2"}) {
      run::Outcome got = run::run_compiled(dir, script, level, {});
      EXPECT_EQ(got.out, ref.out) << level << "\n" << script;
      EXPECT_EQ(got.err, ref.err) << level << "\n" << script;
      EXPECT_EQ(got.status, ref.status) << level << "\n" << script;
    }
  }
}

// A `.` file is read when it runs: at the top level with the aliases of
// the commands before it (on its own line too), its alias commands
// changing how its later lines and the script's next lines read, not the
// rest of the line of the `.`; in a loop the same; in a function it is
// read when the function is called, which the compiler cannot follow.
TEST(ShRun, AliasesInDotFiles) {
  if (!can_run_aarch64()) GTEST_SKIP() << "qemu-aarch64 not found";
  TempDir dir;
  // The file uses an alias that it defines itself, one from an earlier line of the script and one
  // from the very line of the `.`, and it defines another after its last use for the script to
  // use.
  write_file(dir.file("aliases.sh"),
             "alias libcmd='echo from lib'\nlibcmd early; pre in lib; same in lib\n"
             "alias early='echo early'\n");
  write_file(dir.file("uses.sh"), "late from uses\n");
  // On the line of the `.` the word libcmd was already read before the file defined it, so it is
  // an unknown command with status 127; from the next line on it is the alias.
  const std::string script =
      "alias pre='echo pre'\n"
      "alias same='echo same'; . ./aliases.sh; libcmd same line 2>/dev/null; echo \"st $?\"\n"
      "libcmd; early; pre\nf() { early in f; }\nf\n"
      "alias late='echo late'; for i in 1; do . ./uses.sh; done\n";
  run::Outcome ref = run::run_dash(dir, script, {});
  // dash's output is compared with a fixed text as well, so the test also fails if dash itself
  // reads the aliases in another way than the comment above describes. The compiled programs are
  // compared with the same output further down.
  EXPECT_EQ(ref.out,
            "from lib early\npre in lib\nsame in lib\nst 127\nfrom lib\nearly\npre\nearly in f\n"
            "late from uses\n");
  // Here the file is first read when g is called, by which time the alias late exists, so its text
  // depends on the moment of the call. The position 1:9 is that of the path word, not of the `.`
  // at column 7.
  RunResult refused = compile_script(dir, "g() { . ./uses.sh; }\nalias late=x\ng\n", {"--sh"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find(":1:9: error: '.' file read in a function or eval with the alias late "
                             "in it is not supported"),
            std::string::npos)
      << refused.err;
  // After a `return` at a file's top level its alias commands may not run.
  write_file(dir.file("ret.sh"), "[ -n \"$x\" ] && return\nalias a=b\n");
  // This refusal is reported at the alias command inside ret.sh and not at the `.` in the script,
  // so the diagnostic names the file that was read in.
  refused = compile_script(dir, ". ./ret.sh\na\n", {"--sh"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(
      refused.err.find("ret.sh:2:1: error: alias after a return in a '.' file is not supported"),
      std::string::npos)
      << refused.err;
  for (const char *level : {"-O1", "-O2"}) {
    run::Outcome got = run::run_compiled(dir, script, level, {});
    EXPECT_EQ(got.out, ref.out) << level;
    EXPECT_EQ(got.status, ref.status) << level << got.err;
  }
}

// set -v at the ends of files the case tables cannot write: a last line
// without a newline (the script's, a `.` file's), an empty `.` file, one of
// comments only, one that ends in comments, one whose here-document ends
// the file, and `set -n` or `break` inside one.
TEST(ShRun, VerboseAtTheEndsOfFiles) {
  if (!can_run_aarch64()) GTEST_SKIP() << "qemu-aarch64 not found";
  TempDir dir;
  // The missing newlines at the ends are the point of several of these files: set -v prints input
  // as it is read, so a last line without one must be printed without one too.
  write_file(dir.file("open.sh"), "echo lib-first\necho no-newline");
  write_file(dir.file("empty.sh"), "");
  write_file(dir.file("notes.sh"), "# only notes\n\n# here");
  write_file(dir.file("tail.sh"), "echo t\n\n# end of tail\n\n");
  write_file(dir.file("doc.sh"), "cat <<E\nbody\nE");
  write_file(dir.file("stop.sh"), "echo s\nset -n\necho not\n# stop tail\n");
  write_file(dir.file("leave.sh"), "echo l\nbreak\necho not\n");
  // `exec 2>&1` sends the printed input into the same stream as the commands' output, so the
  // comparison of standard output also checks the order in which the two are mixed.
  const std::vector<std::string> scripts = {
      "exec 2>&1\nset -v\n. ./open.sh\necho between\n. ./empty.sh\n. ./notes.sh\n. ./tail.sh\n"
      ". ./doc.sh\n"
      "echo last",
      "exec 2>&1\nset -v\necho a\n# only a comment, no newline",
      "exec 2>&1\nset -v\necho a; cat <<E\nx\nE",
      // set -n: dash reads every file being read on to its end.
      "exec 2>&1\nset -v\nfor i in 1 2; do . ./leave.sh; done\n(. ./stop.sh)\n. ./stop.sh; echo x\n"
      "echo not\n# main tail\n",
  };
  // Each script runs in the same directory with the same files. stop.sh is read first in a
  // subshell, where set -n ends with that subshell, and then in the script itself, where it stops
  // the commands that follow.
  for (const std::string &script : scripts) {
    run::Outcome ref = run::run_dash(dir, script, {});
    for (const char *level : {"-O1", "-O2"}) {
      run::Outcome got = run::run_compiled(dir, script, level, {});
      EXPECT_EQ(got.out, ref.out) << level << "\n" << script;
      EXPECT_EQ(got.err, ref.err) << level << "\n" << script;
      EXPECT_EQ(got.status, ref.status) << level << "\n" << script;
    }
  }
}

// The success line names the level and then ", sh" when the shell mode is on. The same text is
// compiled again without --sh, under another name, and the line must then lack that mark.
TEST(ShCompile, OkLineAndOptionAnywhere) {
  TempDir dir;
  // --sh is read wherever the options are; the dialect stays the default.
  RunResult r = compile_script(dir, "x=$((6 * 7))\nreturn $x\n", {"-O2", "--sh"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("ok: " + dir.file("prog") + " (O2, sh, text="), std::string::npos) << r.out;
  RunResult d = compile_script(dir, "x=$((6 * 7))\nreturn $x\n", {"-O2"}, "dialect");
  EXPECT_EQ(d.out.find(", sh,"), std::string::npos) << d.out;
}

// The shell sees half of the backslashes written here. '\\0101' reaches echo as \0101, octal 101,
// which is A. After \\c the rest is dropped, the newline too, so "one" and the next echo's "after"
// share a line. With IFS=5 an unquoted 456 prints as "4 6", and an unquoted [r]ef.s? prints the
// file ref.sh.
TEST(ShRun, LiteralEcho) {
  if (!can_run_aarch64()) GTEST_SKIP() << "qemu-aarch64 not found";
  // -O2 makes the output of these at compile time; -O1 runs the builtin.
  run::expect_like_dash({
      {"plain", "echo hello world\necho\necho ''\necho '' x ''\n"},
      {"-n only first", "echo -n a; echo -n -n b; echo; echo -e c; echo -nn d; echo '-n' e\n"},
      {"escapes", "echo 'a\\tb\\nc' 'd\\\\e' '\\a\\b\\f\\r\\v' '\\e[0m' 'x\\qy' 'end\\'\n"},
      {"octal", "echo '\\0101' '\\101' '\\1012' '\\01234' '\\08' '\\18' '\\8' '\\0' '\\0377'\n"},
      {"\\c stops", "echo 'one\\ctwo' three; echo after\necho -n 'x\\c'; echo y\n"},
      {"quoted patterns", "echo '*' \"?\" '[a]'\n"},
      {"traced", "set -x\necho 'a b' c\n", {}, true},
      {"a function named echo", "echo() { printf '%s|' \"$@\"; printf '\\n'; }\necho a b\n"},
      {"variables",
       "i=5; s='a  b'; e=; n=-n; b='x\\ty'; g='[r]ef.s?'\nx=$((i * 3))\n"
       "echo $i \"$i\" v=$x; echo $s \"$s\"; echo a $e b \"$e\" c; echo $n z; echo \"$n\" z\n"
       "echo $b \"$b\"; echo $g \"$g\"; echo $unset_var end; echo \"$unset_var\" end\n"
       "echo x $n; echo 'a\\c' $i; echo -n $i; echo\n"},
      {"variables and IFS", "IFS=5; i=456; echo $i \"$i\"\nIFS=:; p=a:b; echo $p \"$p\"\n"},
      {"variables under set -u", "set -u\ni=1; echo $i\necho $nope\necho after\n"},
  });
}

// In "break and continue" the odd i up to 9 add 1 + 3 each and 11 breaks out at k=1, so the end is
// i=11, n=20, k=1. In "until and if" e is 30 and o is 22 + 100. In the wrapping row x passes the
// largest 64-bit value and ends at -9223372036854775806.
TEST(ShRun, IntegerLoops) {
  if (!can_run_aarch64()) GTEST_SKIP() << "qemu-aarch64 not found";
  // At -O2 these loops hold their variables in the frame when the values
  // allow it, and run the ordinary code when they do not.
  run::expect_like_dash({
      {"count",
       "i=0; s=0\nwhile [ $i -lt 1000 ]; do s=$((s + i % 7 * 3)); i=$((i + 1)); done\necho $i $s "
       "$?\n"},
      {"nested with for over numbers",
       "t=0; i=0\nwhile [ $i -lt 30 ]; do\n  for k in 1 2 3 -4 10; do t=$((t + i * k % 13)); done\n"
       "  j=0\n  while [ $j -lt 5 ]; do t=$((t - j)); j=$((j + 1)); done\n  i=$((i + "
       "1))\ndone\necho $t $i $j $k\n"},
      {"values the fast copy cannot hold",
       "i=' 3'; while [ $i -lt 5 ]; do i=$((i + 1)); done; echo $i\n"
       "a=0x10; b=' 7 '; c=010; n=0; while [ $n -lt 2 ]; do n=$((n + a + b + c)); done; echo $n $a "
       "\"$b\"\n"},
      {"a value that is not a number",
       "t=abc; i=0\nwhile [ $i -lt 3 ]; do i=$((i + 1)); t=$((t + 1)); done\necho not\n"},
      {"readonly",
       "readonly r=1; i=0\nwhile [ $i -lt 3 ]; do i=$((i + 1)); r=$((r + 1)); done\necho not\n"},
      {"unset before, written in a loop that does not run",
       "while [ 1 -lt 0 ]; do u=5; done; echo ${u-unset} $?\n"
       "for k in 1 2; do v=$((w + k)); done; echo $v ${w-unset}\n"},
      {"break and continue",
       "i=0; n=0\nwhile [ $i -lt 100 ]; do i=$((i + 1))\n  [ $((i % 2)) -eq 0 ] && continue\n"
       "  for k in 1 2 3; do [ $k -eq 2 ] && continue; [ $i -gt 10 ] && break 2; n=$((n + k)); "
       "done\ndone\necho $i $n $k\n"},
      {"until and if",
       "i=10; e=0; o=0\nuntil [ $i -eq 0 ]; do\n  if [ $((i % 2)) -eq 0 ]; then e=$((e + i)); elif "
       "[ $i -eq 3 ]; then o=$((o + 100)); else o=$((o + i)); fi\n"
       "  i=$((i - 1))\ndone\necho $e $o $?\n"},
      {"status of the loop",
       "i=0; while [ $i -lt 3 ]; do i=$((i + 1)); [ $i -eq 2 ]; done; echo $?\n"},
      {"exported", "export v=1\nfor k in 1 2 3; do v=$((v * 2)); done\nsh -c 'echo child $v'\n"},
      {"traced", "set -x\ni=0; while [ $i -lt 2 ]; do i=$((i + 1)); done\n", {}, true},
      {"IFS with digits", "IFS=1; i=0; while [ $i -lt 12 ]; do i=$((i + 1)); done; echo \"$i\"\n"},
      {"IFS written in the loop",
       "i=10; while [ $i -lt 14 ]; do IFS=$((i % 2)); echo $i; i=$((i + 1)); done\n"},
      {"division by zero inside",
       "i=3; z=0\nwhile [ $i -gt 0 ]; do i=$((i - 1)); x=$((10 / (i - 1))); echo $x; done\n"},
      {"in a function",
       "f() { n=0; while [ $n -lt $1 ]; do n=$((n + 2)); done; return $n; }\nf 7; echo $? $n\n"},
      {"fizzbuzz",
       "i=1\nwhile [ $i -le 20 ]; do\n  if [ $((i % 15)) -eq 0 ]; then echo FizzBuzz\n  elif [ "
       "$((i % 3)) -eq 0 ]; then echo Fizz\n"
       "  elif [ $((i % 5)) -eq 0 ]; then echo -n Buzz; echo\n  else echo $i \"$i\" 'a\\tb' "
       "\"x$i\"\n  fi\n  i=$((i + 1))\ndone\n"},
      {"echo of values whose text is not the number",
       "a=007; i=0\nwhile [ $i -lt 2 ]; do echo $a; i=$((i + 1)); done\n"
       "b=' 5'; i=0; while [ $i -lt 1 ]; do echo \"$b\" $((b + 1)); i=$((i + 1)); done\n"},
      {"echo with \\c and -n",
       "i=0\nwhile [ $i -lt 2 ]; do echo -n $i; echo ' x\\cy' $i; i=$((i + 1)); done; echo\n"},
      {"wrapping",
       "i=0; x=9223372036854775800; while [ $i -lt 10 ]; do x=$((x + 1)); i=$((i + 1)); done; echo "
       "$x\n"},
  });
}

// A value can be compared directly only if it stays one word. With IFS=t an unquoted start becomes
// s and ar, which is no valid test, while the quoted one is equal. The value [r]ef.s? expands to
// ref.sh when unquoted, and an unset unquoted variable leaves no word at all.
TEST(ShRun, StringTestsAndAssignments) {
  if (!can_run_aarch64()) GTEST_SKIP() << "qemu-aarch64 not found";
  // -O2 compares literals and plain variables itself when their values need
  // no splitting or globbing and cannot be operators.
  run::expect_like_dash({
      {"values",
       "for c in start stop 'a b' '' '-n' '!' '(' '[r]ef.s?' 'x\\\\y' st; do\n"
       "  [ \"$c\" = start ]; a=$?; [ $c != stop ]; b=$?; test \"$c\" = \"$c\"; d=$?\n"
       "  echo \"[$c] $a $b $d\"\ndone\n"},
      {"unset", "[ \"$nope\" = '' ]; echo $?\n[ $nope = x ]; echo $?\n"},
      {"IFS", "IFS=t; c=start; [ $c = start ]; echo $?; [ \"$c\" = start ]; echo $?\n"},
      {"literal patterns", "c=stx; [ $c = st? ]; echo $?\n"},
      {"literal assignments",
       "a=hello b='x y' c= d=~; echo \"$a|$b|$c|$d\"\nreadonly r=1\nr=2\necho not\n"},
      {"traced", "set -x\nc=go\n[ $c = go ]\n", {}, true},
      {"a function named test", "test() { echo mine \"$@\"; }\nc=a\ntest $c = a\n"},
  });
}
