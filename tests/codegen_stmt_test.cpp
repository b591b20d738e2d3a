// Statement, expression and test generation as word tables: each row is a
// script (parsed, not optimized), the words its statements generate and the
// read-only data they add. Calls of runtime routines stay placeholders
// (0x94000000) because the routines come after the statements.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ast.h"
#include "codegen_arm64/codegen_internal.h"
#include "decode.h"
#include "run.h"

namespace {

// An expected word: a fixed word, or an ADR of a register to a read-only
// data offset (the statements are generated at text offset 0 with text_size
// 0, so the ADR's displacement is the offset minus its own position).
struct Exp {
  uint32_t word;
  int32_t adr_reg = -1;
  int32_t adr_off = 0;
};
Exp Adr(int32_t reg, int32_t off) { return {0, reg, off}; }

constexpr uint32_t kBlPending = 0x94000000;

// One generation's buffers and state, with the six labels that a pass takes
// before the statements.
struct Gen {
  CodeBuffer *text = codebuf_new();
  CodeBuffer *rodata = codebuf_new();
  CodeBuffer *data = codebuf_new();
  VarTable vars{};
  KindPlan plan;
  CodegenState st{};
  Gen() {
    g_label_count = 0;
    g_label_error = CODEGEN_OK;
    st.text_buf = text;
    st.rodata_buf = rodata;
    st.data_buf = data;
    st.vars = &vars;
    st.plan = &plan;
    st.label_int_to_str = -1;
    st.label_str_to_int = -1;
    int32_t first = label_alloc(6);
    st.label_print_int = first;
    st.label_str_compare = first + 1;
    st.label_strlen = first + 2;
    st.label_run_command = first + 3;
    st.label_file_test = first + 4;
  }
  ~Gen() {
    codebuf_free(text);
    codebuf_free(rodata);
    codebuf_free(data);
    vartable_release(&vars);
  }
  void run(const std::string &script) {
    std::unique_ptr<StmtNode, decltype(&ast_free)> list(ast_parse(script.c_str()), ast_free);
    ASSERT_TRUE(list) << script;
    kinds_plan(list.get(), &plan);
    for (StmtNode *s = list.get(); s; s = s->next) codegen_stmt(&st, s);
  }
  std::string rodata_bytes() const {
    return std::string(reinterpret_cast<char *>(rodata->bytes), static_cast<size_t>(rodata->size));
  }
};

void expect_words(const CodeBuffer *text, const std::vector<Exp> &want, const std::string &what) {
  ASSERT_EQ(text->size, static_cast<int32_t>(4 * want.size())) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    int32_t pos = static_cast<int32_t>(4 * i);
    uint32_t got = codebuf_read_uint32(text, pos);
    if (want[i].adr_reg < 0) {
      EXPECT_EQ(got, want[i].word)
          << what << ": word " << i << std::hex << " got 0x" << got << " want 0x" << want[i].word;
    } else {
      EXPECT_EQ(got & 0x9f00001f, 0x10000000u | static_cast<uint32_t>(want[i].adr_reg))
          << what << ": word " << i << " is not adr x" << want[i].adr_reg;
      EXPECT_EQ(pos + decode_adr_offset(got), want[i].adr_off) << what << ": word " << i;
    }
  }
}

// The words of a write(1, rodata + off, n) of literal text.
std::vector<Exp> write_of(int32_t off, uint32_t mov_x2) {
  return {{0xd2800808}, {0xd2800020}, Adr(1, off), {mov_x2}, {0xd4000001}};
}

std::vector<Exp> cat(std::initializer_list<std::vector<Exp>> parts) {
  std::vector<Exp> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Case {
  const char *script;
  std::vector<Exp> words;
  std::string rodata;
};

const std::vector<Exp> kExit = {{0xd2800ba8}, {0xd4000001}};  // mov x8, #93; svc #0

// clang-format off
TEST(Statements, WordTables) {
  const Case cases[] = {
      {"x=5", {{0xd28000a0}, {0xf9000260}}, ""},
      {"x=abc", {Adr(0, 0), {0xf9000260}}, std::string("abc\0", 4)},
      {"x=", {Adr(0, 0), {0xf9000260}}, std::string("\0", 1)},
      {"x=-1", {{0xd29fffe0}, {0xf2bfffe0}, {0xf2dfffe0}, {0xf2ffffe0}, {0xf9000260}}, ""},
      {"echo", write_of(0, 0xd2800022), std::string("\n\0", 2)},
      {"echo a b",
       cat({write_of(0, 0xd2800022), write_of(2, 0xd2800022), write_of(4, 0xd2800022),
            write_of(6, 0xd2800022)}),
       std::string("a\0 \0b\0\n\0", 8)},
      {"echo ''", cat({write_of(0, 0xaa1f03e2), write_of(1, 0xd2800022)}),
       std::string("\0\n\0", 3)},
      // integer variable: ldr, bl rt_print_int
      {"echo $x", cat({{{0xf9400260}, {kBlPending}}, write_of(0, 0xd2800022)}),
       std::string("\n\0", 2)},
      // string variable: the eight words around rt_strlen
      {"x=abc\necho $x",
       cat({{Adr(0, 0), {0xf9000260}, {0xf9400260}, {0xaa0003e3}, {kBlPending}, {0xaa0003e2},
             {0xaa0303e1}, {0xd2800808}, {0xd2800020}, {0xd4000001}},
            write_of(4, 0xd2800022)}),
       std::string("abc\0\n\0", 6)},
      {"exit 3", cat({{{0xd2800060}}, kExit}), ""},
      {"exit", cat({{{0xaa1f03e0}}, kExit}), ""},
      // x + 1 with x in slot 2
      {"a=1\nb=2\nexit $((x+1))",
       cat({{{0xd2800020}, {0xf9000260}, {0xd2800040}, {0xf9000660}, {0xf9400a60}, {0xaa0003f5},
             {0xd2800020}, {0xaa0003e1}, {0xaa1503e0}, {0x8b010000}},
            kExit}),
       ""},
      // an operator on the right: x21 is kept on the stack around it
      {"exit $((2+3*4))",
       cat({{{0xd2800040}, {0xaa0003f5}, {0xf81f0ff5}, {0xd2800060}, {0xaa0003f5}, {0xd2800080},
             {0xaa0003e1}, {0xaa1503e0}, {0x9b017c00}, {0xf84107f5}, {0xaa0003e1}, {0xaa1503e0},
             {0x8b010000}},
            kExit}),
       ""},
      // on the left it needs nothing
      {"exit $((2*3-4))",
       cat({{{0xd2800040}, {0xaa0003f5}, {0xd2800060}, {0xaa0003e1}, {0xaa1503e0}, {0x9b017c00},
             {0xaa0003f5}, {0xd2800080}, {0xaa0003e1}, {0xaa1503e0}, {0xcb010000}},
            kExit}),
       ""},
      {"exit $((7%2))",
       cat({{{0xd28000e0}, {0xaa0003f5}, {0xd2800040}, {0xaa0003e1}, {0xaa1503e0}, {0x9ac10c02},
             {0x9b018040}},
            kExit}),
       ""},
      {"exit $((7/2))",
       cat({{{0xd28000e0}, {0xaa0003f5}, {0xd2800040}, {0xaa0003e1}, {0xaa1503e0}, {0x9ac10c00}},
            kExit}),
       ""},
      // the worked if: x -lt 10, then exit 1, no else
      {"if [ $x -lt 10 ]; then exit 1; fi",
       {{0xf9400260}, {0xaa0003f5}, {0xd2800140}, {0xaa0003e1}, {0xaa1503e0}, {0xeb01001f},
        {0x9a9fa7e0}, {0xf100001f}, {0x540000a0}, {0xd2800020}, {0xd2800ba8}, {0xd4000001},
        {0x14000001}},
       ""},
      // an unknown numeric operator compares for equality
      {"if [ 1 -foo 2 ]; then exit 1; fi",
       {{0xd2800020}, {0xaa0003f5}, {0xd2800040}, {0xaa0003e1}, {0xaa1503e0}, {0xeb01001f},
        {0x9a9f17e0}, {0xf100001f}, {0x540000a0}, {0xd2800020}, {0xd2800ba8}, {0xd4000001},
        {0x14000001}},
       ""},
      {"if [ -e p ]; then exit 1; fi",
       {Adr(0, 0), {0xd2800ca1}, {kBlPending}, {0xf100001f}, {0x540000a0}, {0xd2800020},
        {0xd2800ba8}, {0xd4000001}, {0x14000001}},
       std::string("p\0", 2)},
      {"a=s\nif [ $a = x ]; then exit 1; fi",
       {Adr(0, 0), {0xf9000260}, {0xf9400260}, {0xaa0003f5}, Adr(0, 2), {0xaa0003e1},
        {0xaa1503e0}, {kBlPending}, {0xf100001f}, {0x9a9f17e0}, {0xf100001f}, {0x540000a0},
        {0xd2800020}, {0xd2800ba8}, {0xd4000001}, {0x14000001}},
       std::string("s\0x\0", 4)},
      {"a=s\nif [ x != $a ]; then exit 1; else exit 2; fi",
       {Adr(0, 0), {0xf9000260}, Adr(0, 2), {0xaa0003f5}, {0xf9400260}, {0xaa0003e1},
        {0xaa1503e0}, {kBlPending}, {0xf100001f}, {0x9a9f07e0}, {0xf100001f}, {0x540000a0},
        {0xd2800020}, {0xd2800ba8}, {0xd4000001}, {0x14000004}, {0xd2800040}, {0xd2800ba8},
        {0xd4000001}},
       std::string("s\0x\0", 4)},
      // an integer operand is compared as its decimal text: converted into
      // the left (x19+2048) or right (x19+2080) scratch buffer
      {"if [ $a = x ]; then exit 1; fi",
       {{0xf9400260}, {0x91200261}, {kBlPending}, {0xaa0003f5}, Adr(0, 0), {0xaa0003e1},
        {0xaa1503e0}, {kBlPending}, {0xf100001f}, {0x9a9f17e0}, {0xf100001f}, {0x540000a0},
        {0xd2800020}, {0xd2800ba8}, {0xd4000001}, {0x14000001}},
       std::string("x\0", 2)},
      {"if [ x != $a ]; then exit 1; fi",
       {Adr(0, 0), {0xaa0003f5}, {0xf9400260}, {0x91208261}, {kBlPending}, {0xaa0003e1},
        {0xaa1503e0}, {kBlPending}, {0xf100001f}, {0x9a9f07e0}, {0xf100001f}, {0x540000a0},
        {0xd2800020}, {0xd2800ba8}, {0xd4000001}, {0x14000001}},
       std::string("x\0", 2)},
      // a condition that is no bracket test always holds
      {"while true; do exit 1; done",
       {{0xd2800020}, {0xf100001f}, {0x540000a0}, {0xd2800020}, {0xd2800ba8}, {0xd4000001},
        {0x17fffffa}},
       ""},
      // the worked for: items 1 and 2, empty body
      {"for i in 1 2; do done",
       {{0xaa1f03f4}, {0xf1000a9f}, {0x540001c2}, {0xf100029f}, {0x54000081}, {0xd2800020},
        {0xf9000260}, {0x14000006}, {0xf100069f}, {0x54000081}, {0xd2800040}, {0xf9000260},
        {0x14000001}, {0xd280002a}, {0x8b0a0294}, {0x17fffff2}},
       ""},
      // items that are no numbers give their decimal conversion
      {"for i in a 7x; do done",
       {{0xaa1f03f4}, {0xf1000a9f}, {0x540001c2}, {0xf100029f}, {0x54000081}, {0xaa1f03e0},
        {0xf9000260}, {0x14000006}, {0xf100069f}, {0x54000081}, {0xd28000e0}, {0xf9000260},
        {0x14000001}, {0xd280002a}, {0x8b0a0294}, {0x17fffff2}},
       ""},
      // no items: the body is present but never runs
      {"for i in; do exit 1; done",
       {{0xaa1f03f4}, {0xf100029f}, {0x540000e2}, {0xd2800020}, {0xd2800ba8}, {0xd4000001},
        {0xd280002a}, {0x8b0a0294}, {0x17fffff9}},
       ""},
      // a nested for keeps the outer counter on the stack; the outer one is
      // generated as designed
      {"for i in 5; do for j in 6; do done; done",
       {{0xaa1f03f4}, {0xf100069f}, {0x540002c2}, {0xf100029f}, {0x54000081}, {0xd28000a0},
        {0xf9000260}, {0x14000001}, {0xf81f0ff4}, {0xaa1f03f4}, {0xf100069f}, {0x54000122},
        {0xf100029f}, {0x54000081}, {0xd28000c0}, {0xf9000660}, {0x14000001}, {0xd280002a},
        {0x8b0a0294}, {0x17fffff7}, {0xf84107f4}, {0xd280002a}, {0x8b0a0294}, {0x17ffffea}},
       ""},
      // ls -l: two strings, then the argument vector of absolute addresses
      {"ls -l", {Adr(0, 0), Adr(1, 6), {kBlPending}},
       std::string("ls\0-l\0", 6) + std::string("\x00\x10\x40\0\0\0\0\0", 8) +
           std::string("\x03\x10\x40\0\0\0\0\0", 8) + std::string(8, '\0')},
  };
  for (const Case &c : cases) {
    Gen g;
    g.run(c.script);
    expect_words(g.text, c.words, c.script);
    EXPECT_EQ(g.rodata_bytes(), c.rodata) << c.script;
    EXPECT_EQ(g.st.error, CODEGEN_OK) << c.script;
  }
}
// clang-format on

TEST(Statements, StringFlagsFollowGenerationOrder) {
  Gen g;
  g.run("x=abc\ny=$((1+2))\nfor z in 1; do done\nif [ 1 -eq 1 ]; then y=s; else y=5; fi");
  ASSERT_EQ(g.vars.var_count, 3);
  EXPECT_STREQ(g.vars.names[0], "x");
  EXPECT_EQ(g.vars.is_string[0], 1);
  EXPECT_EQ(g.vars.is_string[1], 0);  // the last assignment generated stored a number
  EXPECT_EQ(g.vars.is_string[2], 0);
}

TEST(Statements, RoutineCallsWaitForTheRoutines) {
  Gen g;
  g.run("echo $a $b\nif [ -d x ]; then ls; fi\nif [ a = b ]; then exit; fi\nx=s\necho $x");
  EXPECT_EQ(g_labels[g.st.label_print_int].fixup_count, 2);
  EXPECT_EQ(g_labels[g.st.label_file_test].fixup_count, 1);
  EXPECT_EQ(g_labels[g.st.label_run_command].fixup_count, 1);
  EXPECT_EQ(g_labels[g.st.label_str_compare].fixup_count, 1);
  EXPECT_EQ(g_labels[g.st.label_strlen].fixup_count, 1);
}

// clang-format off
// Trees the parser never makes still generate something harmless.
TEST(Statements, OddTrees) {
  Gen g;
  StmtNode *unknown = stmt_new(static_cast<StmtKind>(42));
  codegen_stmt(&g.st, unknown);
  EXPECT_EQ(g.text->size, 0);
  TestNode *t = test_new_str(STR_OP_EQ, nullptr, word_new_literal("a"));
  codegen_test(&g.st, t);
  TestNode *odd = test_new_file('e', "p");
  odd->kind = static_cast<TestKind>(9);
  codegen_test(&g.st, odd);
  ExprNode *e = expr_new_binop(static_cast<ArithOp>('^'), expr_new_int(6), expr_new_int(7));
  codegen_expr(&g.st, e);
  expect_words(g.text,
               {Adr(0, 0), {0xaa0003f5}, Adr(0, 1), {0xaa0003e1}, {0xaa1503e0}, {kBlPending},
                {0xf100001f}, {0x9a9f17e0}, {0xd28000c0}, {0xaa0003f5}, {0xd28000e0},
                {0xaa0003e1}, {0xaa1503e0}},
               "odd trees");
  ast_free(unknown);
  test_free(t);
  odd->kind = TEST_FILE;  // so that its path is freed
  test_free(odd);
  expr_free(e);
}
// clang-format on

// ---- Slot kinds ----------------------------------------------------------------

struct PlanCase {
  const char *script;
  std::vector<std::string> tags;  // in tag order
  bool scratch;
};

// clang-format off
TEST(Kinds, PlanTagsOnlyWhatNoAnalysisKnows) {
  const PlanCase cases[] = {
      {"x=abc\necho $x", {}, false},
      {"x=5\necho $x\nexit $x", {}, false},
      {"x=5\nif [ $x = 5 ]; then echo y; fi", {}, true},
      {"x=abc\nif [ $x = $x ]; then echo y; fi", {}, false},
      {"if [ $a -eq 1 ]; then x=abc; fi\necho $x", {"x"}, false},
      {"if [ $a -eq 1 ]; then x=abc; fi\nif [ $x = s ]; then echo; fi", {"x"}, true},
      {"if [ $a -eq 1 ]; then x=abc; fi\nx=1\necho $x", {}, false},
      // a path that ends in exit or a command joins nothing
      {"if [ $a -eq 1 ]; then x=abc; else exit 1; fi\necho $x", {}, false},
      {"if [ $a -eq 1 ]; then ls; else x=abc; fi\necho $x", {}, false},
      // a copy keeps the kind; an unknown one needs the source's tag too
      {"x=abc\ny=$x\necho $y", {}, false},
      {"if [ $a -eq 1 ]; then x=5; else x=abc; fi\ny=$x\necho $y", {"y", "x"}, false},
      {"if [ $a -eq 1 ]; then x=5; else x=abc; fi\ny=$x", {}, false},
      // loops: the head covers what the body assigns anywhere inside it
      {"x=abc\nwhile [ 1 -eq 1 ]; do echo $x; x=1; done", {"x"}, false},
      {"x=abc\nwhile [ $n -eq 1 ]; do if [ $n -eq 1 ]; then for i in 1; do x=1; done; fi; done\n"
       "echo $x",
       {"x"}, false},
      {"y=abc\nfor i in 1 2; do x=$y; y=$i; done\necho $x", {"x", "y"}, false},
      {"y=abc\nfor i in 1 2; do x=$y; done\necho $x", {}, false},
      // after a for loop with items: as its body left things
      {"i=abc\nfor i in 1 2; do echo $i; done\necho $i", {}, false},
      {"i=abc\nfor i in 1 2; do i=s; done\necho $i", {}, false},
      {"for i in 1 2; do if [ $i -eq 1 ]; then x=s; fi; done\necho $x", {"x"}, false},
      {"for i in 1 2; do x=s; exit; done\necho $x", {}, false},
      {"for i in 4; do if [ $i -eq 5 ]; then i=s; fi; exit $i; done", {"i"}, false},
      {"i=abc\nfor i in; do echo $i; done\necho $i", {}, false},
      // string operands in arithmetic need no tag
      {"x=abc\ny=$((x+1))", {}, false},
  };
  for (const PlanCase &c : cases) {
    std::unique_ptr<StmtNode, decltype(&ast_free)> list(ast_parse(c.script), ast_free);
    ASSERT_TRUE(list) << c.script;
    KindPlan plan;
    kinds_plan(list.get(), &plan);
    std::vector<std::string> got(plan.tags.size());
    for (const auto &[name, tag] : plan.tags) got.at(static_cast<size_t>(tag)) = name;
    EXPECT_EQ(got, c.tags) << c.script;
    EXPECT_EQ(plan.scratch, c.scratch) << c.script;
  }
}
// clang-format on

TEST(Kinds, JoinAndLoopHead) {
  KindState a, b;
  kinds_set(&a, "s", KIND_STR);
  kinds_set(&b, "t", KIND_STR);
  kinds_set(&b, "s", KIND_STR);
  kinds_join(&a, b);
  EXPECT_EQ(kinds_get(a, "s"), KIND_STR);
  EXPECT_EQ(kinds_get(a, "t"), KIND_ANY);  // an integer on a's path
  EXPECT_EQ(kinds_get(a, "u"), KIND_INT);
  KindState dead;
  dead.reachable = false;
  kinds_set(&dead, "u", KIND_STR);
  kinds_join(&a, dead);
  EXPECT_EQ(kinds_get(a, "u"), KIND_INT);
  kinds_join(&dead, b);
  EXPECT_TRUE(dead.reachable);
  EXPECT_EQ(kinds_get(dead, "u"), KIND_INT);

  std::unique_ptr<StmtNode, decltype(&ast_free)> loop(
      ast_parse("while [ 1 -eq 1 ]; do a=$b; b=$c; c=s; d=$((1)); done"), ast_free);
  KindState entry;
  kinds_set(&entry, "d", KIND_STR);
  KindState head = kinds_loop_head(entry, loop->body);
  EXPECT_EQ(kinds_get(head, "a"), KIND_ANY);  // through two copies
  EXPECT_EQ(kinds_get(head, "b"), KIND_ANY);
  EXPECT_EQ(kinds_get(head, "c"), KIND_ANY);
  EXPECT_EQ(kinds_get(head, "d"), KIND_ANY);
  EXPECT_EQ(kinds_get(head, "e"), KIND_INT);
}

constexpr uint32_t kLdrTag0 = 0xf9440260;  // ldr x0, [x19, #2048]

// clang-format off
TEST(Kinds, WordsWhereTheKindIsOnlyKnownAtRunTime) {
  // a -eq 1 and the assignment of abc to x in its then-branch
  const std::vector<Exp> cond_then = {
      {0xf9400260}, {0xaa0003f5}, {0xd2800020}, {0xaa0003e1}, {0xaa1503e0}, {0xeb01001f},
      {0x9a9f17e0}, {0xf100001f}, {0x540000c0}, Adr(0, 0),  {0xf9000660}, {0xd2800020},
      {0xf9040260},  // str x0, [x19, #2048]: x's tag says string
      {0x14000001}};
  const Case cases[] = {
      // echo: test the tag, then the integer's two words or the string's eight
      {"if [ $a -eq 1 ]; then x=abc; fi\necho $x",
       cat({cond_then,
            {{kLdrTag0}, {0xb5000080}, {0xf9400660}, {kBlPending}, {0x14000009}, {0xf9400660},
             {0xaa0003e3}, {kBlPending}, {0xaa0003e2}, {0xaa0303e1}, {0xd2800808}, {0xd2800020},
             {0xd4000001}},
            write_of(4, 0xd2800022)}),
       std::string("abc\0\n\0", 6)},
      // arithmetic: convert only a string
      {"if [ $a -eq 1 ]; then x=abc; fi\nexit $x",
       cat({cond_then, {{0xf9440261}, {0xf9400660}, {0xb4000041}, {kBlPending}}, kExit}),
       std::string("abc\0", 4)},
      // a known string is converted without a test
      {"x=abc\nexit $x", cat({{Adr(0, 0), {0xf9000260}, {0xf9400260}, {kBlPending}}, kExit}),
       std::string("abc\0", 4)},
      // string tests: convert only an integer; the scratch buffers come before the tag
      {"if [ $a -eq 1 ]; then x=abc; fi\nif [ $x = s ]; then exit; fi",
       cat({{{0xf9400260}, {0xaa0003f5}, {0xd2800020}, {0xaa0003e1}, {0xaa1503e0}, {0xeb01001f},
             {0x9a9f17e0}, {0xf100001f}, {0x540000c0}, Adr(0, 0), {0xf9000660}, {0xd2800020},
             {0xf9042260},  // str x0, [x19, #2112]
             {0x14000001}, {0xf9442261}, {0xf9400660}, {0xb5000061}, {0x91200261}, {kBlPending},
             {0xaa0003f5}, Adr(0, 4), {0xaa0003e1}, {0xaa1503e0}, {kBlPending}, {0xf100001f},
             {0x9a9f17e0}, {0xf100001f}, {0x540000a0}, {0xaa1f03e0}},
            kExit, {{0x14000001}}}),
       std::string("abc\0s\0", 6)},
      // a copy of an unknown copies the tag; y's tag is 0, x's 1
      {"if [ $a -eq 1 ]; then x=abc; fi\ny=$x\necho $y",
       cat({{{0xf9400260}, {0xaa0003f5}, {0xd2800020}, {0xaa0003e1}, {0xaa1503e0}, {0xeb01001f},
             {0x9a9f17e0}, {0xf100001f}, {0x540000c0}, Adr(0, 0), {0xf9000660}, {0xd2800020},
             {0xf9040660},  // str x0, [x19, #2056]
             {0x14000001}, {0xf9400660}, {0xf9000a60}, {0xf9440660}, {0xf9040260}, {kLdrTag0},
             {0xb5000080}, {0xf9400a60}, {kBlPending}, {0x14000009}, {0xf9400a60}, {0xaa0003e3},
             {kBlPending}, {0xaa0003e2}, {0xaa0303e1}, {0xd2800808}, {0xd2800020}, {0xd4000001}},
            write_of(4, 0xd2800022)}),
       std::string("abc\0\n\0", 6)},
  };
  for (const Case &c : cases) {
    Gen g;
    g.run(c.script);
    expect_words(g.text, c.words, c.script);
    EXPECT_EQ(g.rodata_bytes(), c.rodata) << c.script;
  }
}
// clang-format on

// A tagged loop variable is an integer again in every iteration: its tag is
// cleared where the body starts.
TEST(Kinds, LoopVariableTagClearedAtTheBody) {
  Gen g;
  g.run("for i in 4; do if [ $i -eq 5 ]; then i=s; fi; exit $i; done");
  ASSERT_GT(g.text->size, 40);
  // mov x20; cmp; b.hs; cmp; b.ne; mov x0, #4; str; b; then the body
  EXPECT_EQ(codebuf_read_uint32(g.text, 32), 0xf904027fu);  // str xzr, [x19, #2048]
  int stores = 0;
  for (int32_t p = 0; p < g.text->size; p += 4)
    stores += codebuf_read_uint32(g.text, p) == 0xf904027f;
  EXPECT_EQ(stores, 1);
}

// clang-format off
TEST(Kinds, ExtraRoutinesAndDataOnlyWhenUsed) {
  struct Size {
    const char *script;
    int32_t text_extra;  // beyond the statements and the designed 884 bytes
    int32_t data;
    int32_t labels;
  };
  const Size cases[] = {
      {"x=abc\necho $x", 0, 2048, 35},
      {"x=abc\nexit $x", 160, 2048, 36},                                        // rt_str_to_int
      {"for i in 1; do if [ $i = 1 ]; then exit; fi; done", 84, 2048 + 64, 42},  // rt_int_to_str
      {"if [ $a -eq 1 ]; then x=abc; fi\necho $x\nif [ $x = $a ]; then exit $x; fi", 244,
       2048 + 64 + 8, 41},
  };
  for (const Size &c : cases) {
    std::unique_ptr<StmtNode, decltype(&ast_free)> list(ast_parse(c.script), ast_free);
    Gen g;  // the statements alone, to measure the routines
    g.run(c.script);
    int32_t statements = g.text->size;
    CodeBuffer *text = codebuf_new(), *rodata = codebuf_new(), *data = codebuf_new();
    VarTable vars{};
    ASSERT_EQ(codegen_arm64(list.get(), text, rodata, data, &vars, 1), CODEGEN_OK);
    EXPECT_EQ(text->size - statements - EMPTY_PROGRAM_SIZE, c.text_extra) << c.script;
    EXPECT_EQ(data->size, c.data) << c.script;
    for (int32_t i = 0; i < data->size; ++i) ASSERT_EQ(data->bytes[i], 0);
    EXPECT_EQ(g_label_count, c.labels) << c.script;
    codebuf_free(text);
    codebuf_free(rodata);
    codebuf_free(data);
    vartable_release(&vars);
  }
}
// clang-format on

// ---- Refusals ----------------------------------------------------------------

struct Refusal {
  std::string script;
  int32_t code;
  const char *line;
};

std::string many_vars(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "v" + std::to_string(i) + "=1\n";
  return s;
}

std::string for_items(int n) {
  std::string s = "for i in";
  for (int i = 0; i < n; ++i) s += " " + std::to_string(i);
  return s + "; do done\n";
}

// The length of the literal that one echo needs to fill text and read-only
// data to exactly 61440 bytes: the empty program, two writes, the literal's
// and the newline's strings, and the command directories.
const int32_t kDirsSize = static_cast<int32_t>(std::strlen(TORVA_FAKEBIN_DIR) + 1 + 6 + 10 + 16);
const int32_t kFullEcho = 61440 - 884 - 2 * 20 - 2 - 1 - kDirsSize;

// (Waiting branches beyond 2048 cannot be reached within 61440 bytes from a
// script - every call costs at least 28 bytes - so the label tests check that
// limit at the emitters.)
TEST(Refusals, LimitsAreReportedAndNothingOverruns) {
  EXPECT_STREQ(codegen_error_text(CODEGEN_TOO_MANY_FIXUPS),
               "too many branches to one label (limit 2048)");
  const Refusal cases[] = {
      {many_vars(257), CODEGEN_TOO_MANY_VARS, "too many variables (limit 256)"},
      {for_items(480), CODEGEN_TOO_MANY_LABELS, "too many labels (limit 512)"},
      {repeat("if [ 1 -eq 1 ]; then exit; fi\n", 240), CODEGEN_TOO_MANY_LABELS,
       "too many labels (limit 512)"},
      {"echo " + std::string(kFullEcho + 1, 'a') + "\n", CODEGEN_TOO_LARGE,
       "program too large (text and read-only data over 61440 bytes)"},
      {repeat("x=1\n", 15400), CODEGEN_TOO_LARGE,
       "program too large (text and read-only data over 61440 bytes)"},
      // too many statements to fit, refused before any code is made
      {repeat("x=1\n", 7570), CODEGEN_TOO_LARGE,
       "program too large (text and read-only data over 61440 bytes)"},
      {"while [ 1 -eq 1 ]; do\n" + repeat("x=1\n", 7569) + "done\n", CODEGEN_TOO_LARGE,
       "program too large (text and read-only data over 61440 bytes)"},
  };
  for (const Refusal &c : cases) {
    std::unique_ptr<StmtNode, decltype(&ast_free)> list(ast_parse(c.script.c_str()), ast_free);
    ASSERT_TRUE(list);
    CodeBuffer *text = codebuf_new(), *rodata = codebuf_new(), *data = codebuf_new();
    VarTable vars{};
    EXPECT_EQ(codegen_arm64(list.get(), text, rodata, data, &vars, 1), c.code) << c.line;
    EXPECT_STREQ(codegen_error_text(c.code), c.line);
    EXPECT_EQ(data->size, 0) << c.line;
    codebuf_free(text);
    codebuf_free(rodata);
    codebuf_free(data);
    vartable_release(&vars);
  }
}

TEST(Refusals, AtTheLimitsEverythingFits) {
  const std::string ok[] = {
      many_vars(256),
      repeat("x=1\n", (61440 - 884 - kDirsSize) / 8),  // two words each
      for_items(474),                                  // 6 + 477 + 29 labels
      "echo" + repeat(" $x", 2000),                    // 2000 waiting calls of rt_print_int
      "echo " + std::string(kFullEcho, 'a') + "\n",
  };
  for (const std::string &s : ok) {
    std::unique_ptr<StmtNode, decltype(&ast_free)> list(ast_parse(s.c_str()), ast_free);
    CodeBuffer *text = codebuf_new(), *rodata = codebuf_new(), *data = codebuf_new();
    VarTable vars{};
    EXPECT_EQ(codegen_arm64(list.get(), text, rodata, data, &vars, 1), CODEGEN_OK)
        << s.substr(0, 40);
    EXPECT_LE(text->size + rodata->size, 61440);
    codebuf_free(text);
    codebuf_free(rodata);
    codebuf_free(data);
    vartable_release(&vars);
  }
}

// A pass stops once it is known to be too large: it never runs far past the
// limit, however long the script.
TEST(Refusals, APassStopsEarly) {
  std::string script = repeat("echo aaaaaaaa\n", 100000);
  std::unique_ptr<StmtNode, decltype(&ast_free)> list(ast_parse(script.c_str()), ast_free);
  Gen g;
  codegen_pass(&g.st, list.get());
  EXPECT_EQ(g.st.error, CODEGEN_TOO_LARGE);
  EXPECT_LT(g.text->size + g.rodata->size, 61440 + 64);
}

}  // namespace
