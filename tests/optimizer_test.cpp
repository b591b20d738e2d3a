// Optimizer tests: script text in, optimized tree text out, at both levels;
// plus the constant table and the expression rewriters on their own.
#include "optimizer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ast.h"
#include "core.h"
#include "difftest.h"
#include "optimizer_internal.h"
#include "run.h"
#include "tree_print.h"

namespace {

// Parses, optimizes at the level and prints the result ("null" for an
// empty list). Every run must leave the table empty behind it.
std::string opt(const std::string &script, int32_t level) {
  // The helper returns a string, so a fatal ASSERT cannot be used here. After a failed parse the
  // null list goes on to optimizer_run, which hands null back, and the function returns "null"
  // with the failure already recorded.
  StmtNode *list = ast_parse(script.c_str());
  EXPECT_NE(list, nullptr) << "script did not parse:\n" << script;
  // The run takes over the parsed tree: list must not be used or freed after this call, and just
  // the returned tree is freed below.
  StmtNode *out = optimizer_run(list, level);
  EXPECT_EQ(g_const_count, 0) << "table not reset after the run";
  // The tree has to be printed before ast_free, because the text is built from its nodes. A script
  // whose statements all fold away gives a null tree, which the rows expect as "null".
  std::string text = out ? tree_print(out) : "null";
  ast_free(out);
  return text;
}

// One script with the tree text expected at each level. The pointers are borrowed, so strings
// built at run time must outlive the check_rows call that reads them.
struct Row {
  const char *name;
  const char *script;
  const char *o1;
  const char *o2;  // null: the same as at level 1
};

// Runs each script twice from its text, since a run consumes the tree it is given and the second
// level needs a fresh parse. The trace puts the row's name into failure messages.
void check_rows(const std::vector<Row> &rows) {
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(opt(r.script, 1), r.o1) << "level 1, script:\n" << r.script;
    EXPECT_EQ(opt(r.script, 2), r.o2 ? r.o2 : r.o1) << "level 2, script:\n" << r.script;
  }
}

// ---------------------------------------------------------------------------
// Straight-line code

TEST(OptimizerScript, ConstantsCarriedForward) {
  // In the printed trees a quoted word is literal text and $x is a reference still read at run
  // time, so "5" in place of $x shows that the value was carried. An assignment's right side is
  // rewritten with the old value before the new one is recorded: x=5 then x=$((x*x)) gives 25, and
  // the echo after it prints "25". A value that is no integer constant, such as abc or y+1 with y
  // unknown, makes the name unknown again.
  check_rows({
      {"echo of a known variable", "x=5\necho $x", "(= x 5) (echo \"5\")", nullptr},
      {"words around the variable stay", "x=5\necho a $x b $y",
       "(= x 5) (echo \"a\" \"5\" \"b\" $y)", nullptr},
      {"negative value", "x=-5\necho $x", "(= x -5) (echo \"-5\")", nullptr},
      {"most negative value prints in full", "x=$((-9223372036854775807-1))\necho $x",
       "(= x -9223372036854775808) (echo \"-9223372036854775808\")", nullptr},
      {"expression of a known variable", "x=5\ny=$((x+1))\necho $y", "(= x 5) (= y 6) (echo \"6\")",
       nullptr},
      {"copy of a known variable", "x=5\ny=$x\necho $y", "(= x 5) (= y 5) (echo \"5\")", nullptr},
      {"self-referencing update", "x=5\nx=$((x*x))\necho $x", "(= x 5) (= x 25) (echo \"25\")",
       nullptr},
      {"string assignment forgets", "x=5\nx=abc\necho $x", "(= x 5) (= x \"abc\") (echo $x)",
       nullptr},
      {"unknown expression forgets", "x=5\nx=$((y+1))\necho $x", "(= x 5) (= x (+ $y 1)) (echo $x)",
       nullptr},
      {"forgotten then known again", "x=5\nx=abc\nx=7\necho $x",
       "(= x 5) (= x \"abc\") (= x 7) (echo \"7\")", nullptr},
      {"command does not disturb", "x=5\nls -l $x\necho $x",
       "(= x 5) (cmd \"ls\" \"-l\" \"x\") (echo \"5\")", nullptr},
      {"unknown variable partially folded", "y=$((2*3+z))\necho $y", "(= y (+ 6 $z)) (echo $y)",
       nullptr},
      {"exit of an expression", "x=4\nexit $((x+1))", "(= x 4) (exit 5)", nullptr},
      {"exit of a variable", "x=4\nexit $x", "(= x 4) (exit 4)", nullptr},
      {"exit folds without knowing", "exit $((2*3+z))", "(exit (+ 6 $z))", nullptr},
      {"exit does not touch the table", "x=4\nexit 9\necho $x", "(= x 4) (exit 9) (echo \"4\")",
       nullptr},
      {"empty-named variable stays", "echo $", "(echo $)", nullptr},
  });
}

// ---------------------------------------------------------------------------
// if

TEST(OptimizerScript, DecidedIf) {
  // The test is rewritten with the known values before it is decided: with n=3, $((n*2)) becomes
  // 6, and 6 -ge 6 keeps the then-branch. The kept branch is treated as straight-line code in the
  // place of the if, so what it assigns stays known afterwards (x=2 reaches the last echo of the
  // first row). The dropped branch is discarded without being walked, or its x=2 would replace the
  // known 1.
  check_rows({
      {"true: then-branch in place, optimized; else dropped",
       "if [ 1 -eq 1 ]; then x=2; echo $x; else y=3; fi\necho $x $y",
       "(= x 2) (echo \"2\") (echo \"2\" $y)", nullptr},
      {"false with else", "if [ 1 -eq 2 ]; then echo a; else z=4; echo $z; fi",
       "(= z 4) (echo \"4\")", nullptr},
      {"false without else: the only statement goes", "if [ 1 -eq 2 ]; then echo a; fi", "null",
       nullptr},
      {"false without else between statements", "echo a\nif [ 2 -lt 1 ]; then echo b; fi\necho c",
       "(echo \"a\") (echo \"c\")", nullptr},
      {"dropped branch's assignments never reach the table",
       "x=1\nif [ 1 -eq 2 ]; then x=2; fi\necho $x", "(= x 1) (echo \"1\")", nullptr},
      {"decided through known variables",
       "n=3\nif [ $((n*2)) -ge 6 ]; then echo big; else echo small; fi", "(= n 3) (echo \"big\")",
       nullptr},
      {"elif decided in its turn",
       "x=2\nif [ $x -eq 1 ]; then echo one; elif [ $x -eq 2 ]; then echo two; else echo many; "
       "fi",
       "(= x 2) (echo \"two\")", nullptr},
      {"elif left undecided takes the if's place",
       "if [ 1 -eq 2 ]; then echo a; elif [ $y -eq 2 ]; then echo b; fi",
       "(if [$y -eq 2] {(echo \"b\")} {})", nullptr},
      {"true with an empty then-branch", "if [ 1 -eq 1 ]; then fi\necho a", "(echo \"a\")",
       nullptr},
      {"kept branch with a nested decided if",
       "if [ 1 -eq 1 ]; then if [ 2 -eq 3 ]; then echo a; else echo b; fi; fi", "(echo \"b\")",
       nullptr},
  });
}

// Crosses the six numeric operators with a smaller, an equal and a larger left operand, and checks
// at both levels that the one branch left is the right one.
TEST(OptimizerScript, DecidedIfEveryOperator) {
  struct Op {
    const char *text;
    bool lt, eq, gt;  // whether the then-branch runs for L < R, L = R, L > R
  };
  // The three flags stand in the order of the operand pairs below: less, equal, greater. An
  // unsigned comparison would fail the outer pairs, since -10 would count as larger than 1 and
  // 9223372036854775807 as smaller than -1.
  const Op ops[] = {{"-eq", false, true, false}, {"-ne", true, false, true},
                    {"-lt", true, false, false}, {"-le", true, true, false},
                    {"-gt", false, false, true}, {"-ge", false, true, true}};
  // Signed comparison: -10 is less than 1. (A two-character "-1" first
  // operand would make a file test.)
  const char *pairs[3][2] = {{"-10", "1"}, {"7", "7"}, {"9223372036854775807", "-1"}};
  for (const Op &op : ops) {
    // Index k selects both the flag here and the pair in the script, so the two orders must change
    // together. For -ge and k = 0 the script tests -10 -ge 1, the flag is false, and the echo of f
    // must remain.
    const bool expect[3] = {op.lt, op.eq, op.gt};
    for (int k = 0; k < 3; ++k) {
      std::string script = std::string("if [ ") + pairs[k][0] + " " + op.text + " " + pairs[k][1] +
                           " ]; then echo t; else echo f; fi";
      std::string want = expect[k] ? "(echo \"t\")" : "(echo \"f\")";
      EXPECT_EQ(opt(script, 1), want) << script;
      EXPECT_EQ(opt(script, 2), want) << script;
    }
  }
}

TEST(OptimizerScript, UndecidedIf) {
  // When the test cannot be decided, both branches are kept and each is optimized from the values
  // known before the if. Afterwards nothing is known, not even a name that neither branch
  // assigned: in the first row x is 1 in both branches but prints as $x after the fi. In the
  // nested row the inner else sees x as 2 and the outer else sees 1, so an inner restore must not
  // disturb the outer snapshot.
  check_rows({
      {"both branches start from the table before the if; nothing known after",
       "x=1\nif [ $y -eq 1 ]; then z=2; echo $x $z; else echo $x $z; fi\necho $x $z",
       "(= x 1) (if [$y -eq 1] {(= z 2) (echo \"1\" \"2\")} {(echo \"1\" $z)}) (echo $x $z)",
       nullptr},
      {"a value the then-branch changed is restored for the else-branch",
       "x=1\nif [ $y -eq 1 ]; then x=2; echo $x; else echo $x; fi",
       "(= x 1) (if [$y -eq 1] {(= x 2) (echo \"2\")} {(echo \"1\")})", nullptr},
      {"a value the then-branch forgot is restored for the else-branch",
       "x=1\nif [ $y -eq 1 ]; then x=abc; else echo $x; fi",
       "(= x 1) (if [$y -eq 1] {(= x \"abc\")} {(echo \"1\")})", nullptr},
      {"else-branch constants are unknown after the if",
       "if [ $y -eq 1 ]; then echo a; else w=3; echo $w; fi\necho $w",
       "(if [$y -eq 1] {(echo \"a\")} {(= w 3) (echo \"3\")}) (echo $w)", nullptr},
      {"the test keeps its rewritten form", "x=5\nif [ $x -lt $y ]; then echo a; fi",
       "(= x 5) (if [5 -lt $y] {(echo \"a\")} {})", nullptr},
      {"test expressions folded around unknowns",
       "x=5\nif [ $((x*2)) -gt $((y+2*3)) ]; then echo a; fi",
       "(= x 5) (if [10 -gt (+ $y 6)] {(echo \"a\")} {})", nullptr},
      {"unknown numeric operator is not decided", "if [ 1 -foo 1 ]; then echo a; fi",
       "(if [1 -? 1] {(echo \"a\")} {})", nullptr},
      {"string test neither rewritten nor decided", "x=5\nif [ $x = 5 ]; then echo a; fi\necho $x",
       "(= x 5) (if [$x = \"5\"] {(echo \"a\")} {}) (echo $x)", nullptr},
      {"file test untouched", "x=5\nif [ -f $x ]; then echo $x; fi",
       "(= x 5) (if [-f \"x\"] {(echo \"5\")} {})", nullptr},
      {"no test at all", "if true; then x=1; fi\necho $x", "(if - {(= x 1)} {}) (echo $x)",
       nullptr},
      {"nested undecided ifs each restore their own snapshot",
       "x=1\nif [ $a -eq 1 ]; then x=2; if [ $b -eq 1 ]; then x=3; else echo $x; fi; echo $x; "
       "else echo $x; fi",
       "(= x 1) (if [$a -eq 1] {(= x 2) (if [$b -eq 1] {(= x 3)} {(echo \"2\")}) (echo $x)} "
       "{(echo \"1\")})",
       nullptr},
      {"undecided elif chain",
       "x=1\nif [ $a -eq 1 ]; then x=2; elif [ $x -eq 1 ]; then echo $x; fi",
       "(= x 1) (if [$a -eq 1] {(= x 2)} {(echo \"1\")})", nullptr},
  });
}

// ---------------------------------------------------------------------------
// Loops

TEST(OptimizerScript, While) {
  // The test and the body run again after the body has assigned, so values from before the loop
  // must not be put into either: with x=5 the test stays $x -lt 10. Inside the body, knowledge
  // builds up again from its own assignments, which is why the echo after x=7 prints "7". A
  // constant test such as 6 -eq 6 is folded, but the loop remains.
  check_rows({
      {"constant test folded, kept", "while [ $((2*3)) -eq 6 ]; do echo a; done",
       "(while [6 -eq 6] {(echo \"a\")})", nullptr},
      {"nothing known enters or leaves the loop",
       "x=5\nwhile [ $x -lt 10 ]; do echo $x; x=7; echo $x; done\necho $x",
       "(= x 5) (while [$x -lt 10] {(echo $x) (= x 7) (echo \"7\")}) (echo $x)", nullptr},
      {"undecided if inside the body",
       "while [ $i -lt 3 ]; do if [ 1 -eq 1 ]; then k=1; fi; echo $k; done",
       "(while [$i -lt 3] {(= k 1) (echo \"1\")})", nullptr},
  });
}

// At level 1 a for loop is kept. At level 2 a loop over one to eight items whose body holds just
// echoes is replaced by one copy of the body per item, with the item's text in place of the loop
// variable.
TEST(OptimizerScript, ForAndUnrolling) {
  // Forty characters, longer than the 31 that an unrolled copy keeps of an item.
  const std::string item40 = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  const std::string nine = "for i in 1 2 3 4 5 6 7 8 9; do echo $i; done";
  const std::string eight = "for i in 1 2 3 4 5 6 7 8; do echo $i; done";
  // These strings are named locals because the rows hold pointers into them through c_str(); a
  // temporary would be gone before check_rows reads it.
  const std::string long_script = "for i in " + item40 + "; do echo $i; done";
  const std::string long_o1 = "(for i (\"" + item40 + "\") {(echo $i)})";
  // The first 31 characters are the 26 letters and the digits 0 to 4, so the expected word ends in
  // "z01234". Level 1 keeps the loop and with it the whole item.
  const std::string long_o2 = "(echo \"" + item40.substr(0, 31) + "\")";
  // Unrolling leaves the table alone, as the row with x=5 and i=1 shows: the copies keep $x as a
  // reference, yet after them x is still known as 5 and i as 1, because no copy assigns i. At
  // level 1 the same loop makes both unknown. In the nested row the inner loop is unrolled at
  // level 2 while the outer one stays, even though its rewritten body is a single echo.
  check_rows({
      {"three items, echo of the loop variable", "for i in a b c; do echo $i; done",
       "(for i (\"a\" \"b\" \"c\") {(echo $i)})", "(echo \"a\") (echo \"b\") (echo \"c\")"},
      {"several echoes, copies in item order", "for i in 1 2; do echo i $i; echo; echo $i$i; done",
       "(for i (\"1\" \"2\") {(echo \"i\" $i) (echo) (echo $i $i)})",
       "(echo \"i\" \"1\") (echo) (echo \"1\" \"1\") (echo \"i\" \"2\") (echo) (echo \"2\" "
       "\"2\")"},
      {"items are the text as written", "for i in 007 +7 -7; do echo $i; done",
       "(for i (\"007\" \"+7\" \"-7\") {(echo $i)})", "(echo \"007\") (echo \"+7\") (echo \"-7\")"},
      {"other variables stay references, table untouched; loop variable not assigned",
       "x=5\ni=1\nfor i in 3 4; do echo $x $i; done\necho $x $i",
       "(= x 5) (= i 1) (for i (\"3\" \"4\") {(echo $x $i)}) (echo $x $i)",
       "(= x 5) (= i 1) (echo $x \"3\") (echo $x \"4\") (echo \"5\" \"1\")"},
      {"eight items unrolled", eight.c_str(),
       "(for i (\"1\" \"2\" \"3\" \"4\" \"5\" \"6\" \"7\" \"8\") {(echo $i)})",
       "(echo \"1\") (echo \"2\") (echo \"3\") (echo \"4\") (echo \"5\") (echo \"6\") "
       "(echo \"7\") (echo \"8\")"},
      {"nine items not unrolled", nine.c_str(),
       "(for i (\"1\" \"2\" \"3\" \"4\" \"5\" \"6\" \"7\" \"8\" \"9\") {(echo $i)})", nullptr},
      {"no items not unrolled", "for i; do echo $i; done", "(for i () {(echo $i)})", nullptr},
      {"assignment in the body: not unrolled, nothing known in or after",
       "x=5\nfor i in 1 2; do echo $x; x=3; echo $x; done\necho $x",
       "(= x 5) (for i (\"1\" \"2\") {(echo $x) (= x 3) (echo \"3\")}) (echo $x)", nullptr},
      {"nested loop in the body: not unrolled",
       "for i in 1 2; do for j in 3; do echo $i $j; done; done",
       "(for i (\"1\" \"2\") {(for j (\"3\") {(echo $i $j)})})",
       "(for i (\"1\" \"2\") {(echo $i \"3\")})"},
      {"long item cut to 31 characters", long_script.c_str(), long_o1.c_str(), long_o2.c_str()},
      {"empty body: the loop disappears", "for i in 1 2; do done\necho a",
       "(for i (\"1\" \"2\") {}) (echo \"a\")", "(echo \"a\")"},
  });  // Any level above 2 unrolls as level 2 does.
  EXPECT_EQ(opt("for i in a b; do echo $i; done", 3), "(echo \"a\") (echo \"b\")");
}

// ---------------------------------------------------------------------------
// The table filling up

// "v<i>=<i>" and a line feed. (Built by appending: "literal" + std::string
// trips a false -Wrestrict in g++ 12 at -O3.)
std::string numbered_assign(int i) {
  std::string s = "v";
  s += std::to_string(i);
  s += '=';
  s += std::to_string(i);
  s += '\n';
  return s;
}

// Checks what happens once the names v0 to v255 have taken the whole table: a new name stays
// unknown, while names that already have a row can still change, be forgotten and be learned
// again.
TEST(OptimizerScript, FullTable) {
  std::string script;
  for (int i = 0; i < 256; ++i) script += numbered_assign(i);
  // The expected text of the long first part comes from the optimizer itself. That is sound
  // because later statements do not change how earlier assignments print; the added blank is the
  // separator between statements.
  const std::string prefix = opt(script, 1) + " ";
  // The 257th name is not recorded; known names are still updated in their
  // rows, and a forgotten name gets its row back.
  const std::string tail =
      "z=1\necho $z $v255\nv3=abc\necho $v3\nv3=33\necho $v3\nv255=-1\necho $v255";
  // z has no row, so its echo keeps $z, while v255, the last name recorded, prints as "255". After
  // v3=abc the value is gone but the row is kept, and v3=33 can use it although the table is full.
  const std::string want =
      "(= z 1) (echo $z \"255\") (= v3 \"abc\") (echo $v3) (= v3 33) (echo \"33\") "
      "(= v255 -1) (echo \"-1\")";
  EXPECT_EQ(opt(script + tail, 1), prefix + want);
  EXPECT_EQ(opt(script + tail, 2), prefix + want);
}

TEST(OptimizerScript, ThenBranchRowsAreDropped) {
  // 255 rows in use: the then-branch takes the last free row, and the
  // else-branch finds it free again. The else-branch's row stays (unknown)
  // after the if, so the table is full for the next new name.
  std::string script;
  // Records v0 to v254, which leaves exactly one row free for the names in the tail.
  for (int i = 0; i < 255; ++i) script += numbered_assign(i);
  const std::string prefix = opt(script, 1) + " ";
  const std::string tail =
      "if [ $a -eq 1 ]; then t=1; echo $t; else w=2; echo $w; fi\necho $w\nu=3\necho $u";
  // Each echo tells whether a row was there. If t still held the last row in the else-branch, w
  // could not be recorded and would print as $w instead of "2". If w's row were given up after the
  // fi, u would find room and the last echo would print "3".
  const std::string want =
      "(if [$a -eq 1] {(= t 1) (echo \"1\")} {(= w 2) (echo \"2\")}) (echo $w) (= u 3) "
      "(echo $u)";
  EXPECT_EQ(opt(script + tail, 1), prefix + want);
  EXPECT_EQ(opt(script + tail, 2), prefix + want);
}

// ---------------------------------------------------------------------------
// Runs share no state

TEST(OptimizerScript, TwoRunsInOneProcessAreIndependent) {
  // Leftover rows from the first run would make the second see x as 5.
  EXPECT_EQ(opt("x=5\necho $x", 1), "(= x 5) (echo \"5\")");
  EXPECT_EQ(opt("echo $x", 1), "(echo $x)");
  // A run that ends inside a then-branch's additions leaves nothing either.
  EXPECT_EQ(opt("if [ $a -eq 1 ]; then q=1; fi", 1), "(if [$a -eq 1] {(= q 1)} {})");
  EXPECT_EQ(opt("echo $q", 2), "(echo $q)");
  EXPECT_EQ(opt("x=5\necho $x", 1), "(= x 5) (echo \"5\")");
}

TEST(OptimizerScript, NullListAndLeftoverTable) {
  EXPECT_EQ(optimizer_run(nullptr, 1), nullptr);
  EXPECT_EQ(optimizer_run(nullptr, 2), nullptr);
  // Whatever stands in the table before a run is not used by it.
  const_set("x", 5);
  // The row for x was set before the run, so a table cleared just at the end would let the echo
  // print "5". The helper also checks that the run has removed the leftover row.
  EXPECT_EQ(opt("echo $x", 1), "(echo $x)");
}

// ---------------------------------------------------------------------------
// Deep trees: the parser accepts up to AST_MAX_DEPTH levels.

std::string nested_ifs(int depth, const char *test) {
  // Wraps one assignment and one echo in depth nested ifs with the same test. There must be as
  // many fi lines as if lines for the script to parse.
  std::string s;
  for (int i = 0; i < depth; ++i) s += std::string("if ") + test + "; then\n";
  s += "x=1\necho $x\n";
  for (int i = 0; i < depth; ++i) s += "fi\n";
  return s;
}

// Builds one if with depth - 1 elifs and no else, where branch i tests $a against i and echoes i.
// The values run from 0 to depth - 1, so a value of a outside that range matches no branch.
std::string elif_chain(int depth) {
  std::string s = "if [ $a -eq 0 ]; then echo 0\n";
  for (int i = 1; i < depth; ++i) {
    s += "elif [ $a -eq " + std::to_string(i) + " ]; then echo " + std::to_string(i) + "\n";
  }
  return s + "fi\n";
}

TEST(OptimizerScript, DeepNesting) {
  const int depth = AST_MAX_DEPTH;
  // Decided at every level: all of them fold away.
  EXPECT_EQ(opt(nested_ifs(depth, "[ 1 -eq 1 ]"), 1), "(= x 1) (echo \"1\")");
  // Undecided at every level: each holds a snapshot while its branch runs.
  std::string want;
  // The expected text opens once per level and closes the same number of times with an empty else.
  // For two levels it reads (if [$a -eq 1] {(if [$a -eq 1] {(= x 1) (echo "1")} {})} {}).
  for (int i = 0; i < depth; ++i) want += "(if [$a -eq 1] {";
  want += "(= x 1) (echo \"1\")";
  for (int i = 0; i < depth; ++i) want += "} {})";
  EXPECT_EQ(opt(nested_ifs(depth, "[ $a -eq 1 ]"), 2), want);

  // An elif chain decided half-way down: the kept branch alone remains.
  EXPECT_EQ(opt("a=" + std::to_string(depth / 2) + "\n" + elif_chain(depth), 1),
            "(= a " + std::to_string(depth / 2) + ") (echo \"" + std::to_string(depth / 2) + "\")");
  // Decided false all the way down without an else: nothing remains.
  EXPECT_EQ(opt("a=-1\n" + elif_chain(depth), 1), "(= a -1)");

  // A deep left-leaning sum folds to one literal.
  std::string sum = "1";
  // The leading 1 and depth - 1 further ones add up to depth, which is the number expected in both
  // statements. Addition groups to the left, so each "+1" puts one more level on top of the tree.
  for (int i = 1; i < depth; ++i) sum += "+1";
  EXPECT_EQ(opt("y=$((" + sum + "))\nexit $y", 1),
            "(= y " + std::to_string(depth) + ") (exit " + std::to_string(depth) + ")");
}

TEST(OptimizerScript, OptimizeStmtOnItsOwn) {
  // One detached statement in, the chain that replaces it out.
  StmtNode *s = ast_parse("if [ 2 -gt 1 ]; then echo a; echo b; fi");
  ASSERT_NE(s, nullptr);
  // The call takes over the statement and returns what stands in its place, which can be several
  // statements or none. That is why just the chain is freed here, and s is not freed after the
  // null result below.
  StmtNode *chain = optimize_stmt(s, 1);
  EXPECT_EQ(tree_print(chain), "(echo \"a\") (echo \"b\")");
  ast_free(chain);
  s = ast_parse("for i in x; do done");
  ASSERT_NE(s, nullptr);
  // One item and an empty body unroll into a single empty copy, so nothing is left to return.
  EXPECT_EQ(optimize_stmt(s, 2), nullptr);
  EXPECT_EQ(optimize_stmt(nullptr, 1), nullptr);
  // optimize_stmt was called directly, without the clearing that optimizer_run does, so the test
  // empties the table itself before another test uses it.
  const_reset();
}

// ---------------------------------------------------------------------------
// Expression rewriters on their own

class ConstTable : public ::testing::Test {
 protected:
  // The table is global to the process. Clearing it on both sides keeps rows of other tests out of
  // these and the rows set here out of later ones.
  void SetUp() override { const_reset(); }
  void TearDown() override { const_reset(); }
};

// The expectations form a sequence: propagated is the result of expr_propagate on the tree that
// expr_fold has already rewritten, not on the parsed one. The value field counts just for rows
// marked constant.
struct ExprRow {
  const char *text;  // arithmetic text
  bool constant;     // expr_const_eval succeeds on the parsed tree
  int64_t value;
  const char *folded;      // expr_fold
  const char *propagated;  // expr_propagate with x = 5 known, y unknown
};

TEST_F(ConstTable, Rewriters) {
  // The constant rows fix the arithmetic: division and remainder by zero give 0, quotients are cut
  // towards zero (-7/2 is -3, with remainder -1), and overflow wraps at 64 bits, so
  // 4000000000*4000000000 is 16000000000000000000 - 18446744073709551616 = -2446744073709551616.
  // The smallest value divided by -1 overflows in C++ and needs its own case. The other rows show
  // that no algebra is applied: y*(4-4) stays (* $y 0), and y+1+2 is not regrouped to y+3.
  const ExprRow rows[] = {
      {"7/0", true, 0, "0", "0"},
      {"7%0", true, 0, "0", "0"},
      {"-7/2", true, -3, "-3", "-3"},
      {"-7%2", true, -1, "-1", "-1"},
      {"7%-2", true, 1, "1", "1"},
      {"-7/-2", true, 3, "3", "3"},
      {"9223372036854775807+1", true, INT64_MIN, "-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775807-2", true, INT64_MAX, "9223372036854775807", "9223372036854775807"},
      {"4000000000*4000000000", true, -2446744073709551616LL, "-2446744073709551616",
       "-2446744073709551616"},
      {"(-9223372036854775807-1)/-1", true, INT64_MIN, "-9223372036854775808",
       "-9223372036854775808"},
      {"(-9223372036854775807-1)%-1", true, 0, "0", "0"},
      {"(-9223372036854775807-1)*-1", true, INT64_MIN, "-9223372036854775808",
       "-9223372036854775808"},
      {"(-9223372036854775807-1)/2", true, -4611686018427387904LL, "-4611686018427387904",
       "-4611686018427387904"},
      {"x", false, 0, "$x", "5"},
      {"y", false, 0, "$y", "$y"},
      {"x+1", false, 0, "(+ $x 1)", "6"},
      {"(1+2)*x", false, 0, "(* 3 $x)", "15"},
      {"x+2*3", false, 0, "(+ $x 6)", "11"},
      {"x*(4-4)", false, 0, "(* $x 0)", "0"},
      {"y*(4-4)", false, 0, "(* $y 0)", "(* $y 0)"},
      {"(x+y)*(2+3)", false, 0, "(* (+ $x $y) 5)", "(* (+ 5 $y) 5)"},
      {"2*3+y*x", false, 0, "(+ 6 (* $y $x))", "(+ 6 (* $y 5))"},
      {"y+1+2", false, 0, "(+ (+ $y 1) 2)", "(+ (+ $y 1) 2)"},
  };
  // x is known before evaluation and folding run, yet those two must still treat it as a variable:
  // x+1 folds to (+ $x 1), and just propagation turns it into 6.
  const_set("x", 5);
  for (const ExprRow &r : rows) {
    SCOPED_TRACE(r.text);
    ExprNode *e = parse_arith_expr(r.text);
    // A marker that is no row's value, so a failed evaluation that wrote to the output would be
    // noticed.
    int64_t v = 12345;
    EXPECT_EQ(expr_const_eval(e, &v), r.constant ? 1 : 0);
    EXPECT_EQ(v, r.constant ? r.value : 12345);  // untouched when not constant
    // Both rewriters may return a different node from the one passed in, so e has to be replaced
    // by the result each time. The final tree is then freed once.
    e = expr_fold(e);
    EXPECT_EQ(expr_print(e), r.folded);
    e = expr_propagate(e);
    EXPECT_EQ(expr_print(e), r.propagated);
    expr_free(e);
  }
}

TEST_F(ConstTable, UnknownOperatorAndNull) {
  // The operator is forced in by a cast. Even with two constant operands the node must be reported
  // as not constant and left in place, with v unwritten.
  ExprNode *e = expr_new_binop(static_cast<ArithOp>('^'), expr_new_int(1), expr_new_int(2));
  int64_t v = 7;
  EXPECT_EQ(expr_const_eval(e, &v), 0);
  EXPECT_EQ(v, 7);
  e = expr_fold(e);
  e = expr_propagate(e);
  EXPECT_EQ(expr_print(e), "(^ 1 2)");
  // Its constant operands still fold beneath it.
  e = expr_new_binop(static_cast<ArithOp>('^'),
                     expr_new_binop(ARITH_ADD, expr_new_int(1), expr_new_int(2)), e);
  // The previous tree is now the right operand of this one, so a single expr_free releases both.
  // The left operand 1+2 still becomes 3, although the node above it cannot be folded.
  e = expr_fold(e);
  EXPECT_EQ(expr_print(e), "(^ 3 (^ 1 2))");
  expr_free(e);

  EXPECT_EQ(expr_const_eval(nullptr, &v), 0);
  EXPECT_EQ(expr_fold(nullptr), nullptr);
  EXPECT_EQ(expr_propagate(nullptr), nullptr);
}

// Evaluation succeeds on literals alone: a known x in the table does not make x+1 constant.
TEST_F(ConstTable, EvalDoesNotConsultTable) {
  const_set("x", 5);
  ExprNode *e = parse_arith_expr("x+1");
  int64_t v = 0;
  EXPECT_EQ(expr_const_eval(e, &v), 0);
  expr_free(e);
}

// Follows two rows through being set, forgotten and set again, reading the global array directly
// to tell a row marked invalid from a row that is gone. The output value must stay untouched on
// each failed lookup, which is what the 99 is for.
TEST_F(ConstTable, GetSetInvalidate) {
  int64_t v = 99;
  EXPECT_EQ(const_get("a", &v), 0);  // no row
  EXPECT_EQ(v, 99);
  const_set("a", 1);
  const_set("b", 2);
  EXPECT_EQ(const_get("a", &v), 1);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(const_get("ab", &v), 0);  // whole names only

  const_invalidate("a");
  v = 99;
  EXPECT_EQ(const_get("a", &v), 0);  // row with valid 0
  EXPECT_EQ(v, 99);
  // Fatal, because the next lines read g_consts[0] and mean nothing if the row has gone.
  ASSERT_EQ(g_const_count, 2);  // the row stays
  EXPECT_STREQ(g_consts[0].name, "a");
  EXPECT_EQ(g_consts[0].valid, 0);

  const_set("a", -4);  // same row, valid again
  ASSERT_EQ(g_const_count, 2);
  EXPECT_STREQ(g_consts[0].name, "a");
  EXPECT_EQ(g_consts[0].valid, 1);
  EXPECT_EQ(const_get("a", &v), 1);
  EXPECT_EQ(v, -4);

  const_invalidate("nope");  // no row: nothing happens
  EXPECT_EQ(g_const_count, 2);

  // Forgets the values but keeps the rows, so the count stays 2; const_reset below is what brings
  // it back to 0.
  const_invalidate_all();
  EXPECT_EQ(const_get("a", &v), 0);
  EXPECT_EQ(const_get("b", &v), 0);
  EXPECT_EQ(g_const_count, 2);

  const_reset();
  EXPECT_EQ(g_const_count, 0);
  EXPECT_EQ(const_get("a", &v), 0);
}

TEST_F(ConstTable, FullTableRecordsNothingNew) {
  // Fills the table with n0 up to n(CONST_MAX - 1), so the next new name is the first without a
  // row.
  for (int i = 0; i < CONST_MAX; ++i) {
    std::string name = "n";
    name += std::to_string(i);
    const_set(name.c_str(), i);
  }
  ASSERT_EQ(g_const_count, CONST_MAX);
  const_set("extra", 1);
  int64_t v = 0;
  EXPECT_EQ(g_const_count, CONST_MAX);
  EXPECT_EQ(const_get("extra", &v), 0);
  // This relies on CONST_MAX being at least 256. With a smaller table n255 would itself be a new
  // name, and the lookup below would fail.
  const_set("n255", -1);  // existing rows still update
  EXPECT_EQ(const_get("n255", &v), 1);
  EXPECT_EQ(v, -1);
}

// ---------------------------------------------------------------------------
// Generated programs: optimized and unoptimized builds of a script behave
// alike, except where the folding rules differ from run time on purpose.

// Builds the script at the level (0: no optimizer) in memory and runs the
// program from dir; a refused build is a failure, with the message in err.
RunResult run_image(const std::string &script, int32_t level, const TempDir &dir,
                    int timeout_sec = 30) {
  std::vector<uint8_t> image;
  std::string error;
  // A nonzero result means that no program was built. The returned error text lets a caller tell
  // this from a run, as the level comparison at the end does by requiring an empty err.
  if (core_build_image(script.c_str(), level, &image, &error) != 0) {
    ADD_FAILURE() << "level " << level << ": " << error << "\n" << script;
    RunResult r;
    r.err = "compile failed: " + error;
    return r;
  }
  // The level is part of the name, so programs of different levels can share a directory. A later
  // script at the same level overwrites the file, which is fine because each run has ended before
  // the next build.
  const std::string exe = dir.file("prog" + std::to_string(level));
  write_file(exe, std::string(image.begin(), image.end()));
  chmod(exe.c_str(), 0755);
  return run_aarch64(exe, {}, "", timeout_sec);
}

RunResult build_and_run(const std::string &script, int32_t level) {
  // Must live until the run is over, since the program is started from this directory.
  TempDir dir;
  return run_image(script, level, dir);
}

// There is one expected output and one exit status per script, because these scripts have to
// behave the same with and without the optimizer.
struct RunRow {
  const char *name;
  const char *script;
  const char *out;
  int status;
};

TEST(OptimizerRun, SameBehaviourAtEveryLevel) {
  if (!can_run_aarch64()) GTEST_SKIP() << "qemu-aarch64 is missing";
  // Values that the optimizer must not know are assigned inside a for loop, since a loop leaves
  // nothing known behind; y ends as 2 that way, and the ifs on it are really taken at run time.
  // Remainder by zero is absent, and the unrolled items 1, -7 and 30 print the same as text and as
  // numbers, because the levels differ on the other cases. In the second row y is 5*3+1 = 16, so
  // the exit status is 16-10 = 6.
  const RunRow rows[] = {
      {"worked example", "x=2\necho value $x", "value 2\n", 0},
      {"carried and folded", "x=5\ny=$((x*3+1))\necho $x $y\nexit $((y-10))", "5 16\n", 6},
      {"wrapping, and the most negative value by -1",
       "a=9223372036854775807\nb=$((a+1))\necho $b\nm=$((b/-1))\nr=$((b%-1))\necho $m $r",
       "-9223372036854775808\n-9223372036854775808 0\n", 0},
      {"signs of quotient and remainder; division by zero",
       "d=$((-7/2))\ne=$((-7%2))\nf=$((7%-2))\ng=$((7/0))\necho $d $e $f $g", "-3 -1 1 0\n", 0},
      {"decided elif",
       "n=3\nif [ $n -eq 1 ]; then echo one; elif [ $n -eq 3 ]; then echo three; m=9; else echo "
       "other; fi\necho $m",
       "three\n9\n", 0},
      {"undecided ifs on a value the loop left",
       "y=0\nfor i in 1 2; do y=$i; done\nx=1\n"
       "if [ $y -eq 2 ]; then x=2; echo then $x; else echo else $x; fi\necho $x\n"
       "x=1\nif [ $y -eq 5 ]; then x=2; echo then $x; else echo else $x; fi\necho $x",
       "then 2\n2\nelse 1\n1\n", 0},
      {"nested undecided ifs",
       "x=1\nfor i in 1; do a=1; b=0; done\n"
       "if [ $a -eq 1 ]; then x=2; if [ $b -eq 1 ]; then x=3; else echo in $x; fi; echo mid $x; "
       "else echo out $x; fi\necho end $x",
       "in 2\nmid 2\nend 2\n", 0},
      {"while loop", "i=0\ns=0\nwhile [ $i -lt 4 ]; do s=$((s+i)); i=$((i+1)); done\necho $i $s",
       "4 6\n", 0},
      {"unrolled loop with items that print as written",
       "for i in 1 -7 30; do echo i $i; done\necho after", "i 1\ni -7\ni 30\nafter\n", 0},
      {"nine items stay a loop", "for i in 1 2 3 4 5 6 7 8 9; do echo $i; done",
       "1\n2\n3\n4\n5\n6\n7\n8\n9\n", 0},
      {"string replaces a constant", "x=5\nx=abc\necho $x", "abc\n", 0},
      {"exit of a known value", "x=4\nexit $((x+1))\necho never", "", 5},
      {"dropped branch leaves the table alone", "x=1\nif [ 1 -eq 2 ]; then x=2; fi\necho $x", "1\n",
       0},
      {"decided comparisons are signed and inclusive",
       "if [ 3 -le 3 ]; then echo le; fi\nif [ 3 -ge 3 ]; then echo ge; fi\n"
       "if [ -10 -lt 1 ]; then echo lt; fi\nif [ -10 -gt 1 ]; then echo gt; fi",
       "le\nge\nlt\n", 0},
      {"a loop that never runs forgets what its body assigned",
       "x=5\nwhile [ $x -lt 3 ]; do x=7; done\necho $x\nfor i; do x=8; done\necho $x", "5\n5\n", 0},
      {"a forgotten name learned again is forgotten again",
       "for i in 3; do y=$i; done\nx=1\nx=abc\nx=2\nx=$y\necho $x", "3\n", 0},
  };
  for (const RunRow &r : rows) {
    SCOPED_TRACE(r.name);
    // Level 0 is included so that the expected text is also checked against the program built
    // without the optimizer.
    for (int32_t level = 0; level <= 2; ++level) {
      RunResult p = build_and_run(r.script, level);
      EXPECT_EQ(p.out, r.out) << "level " << level << ", script:\n" << r.script;
      EXPECT_EQ(p.status, r.status) << "level " << level << ", script:\n" << r.script;
    }
  }
}

TEST(OptimizerRun, WhereFoldingDiffersFromRunTime) {
  if (!can_run_aarch64()) GTEST_SKIP() << "qemu-aarch64 is missing";
  struct Row {
    const char *script;
    const char *out[3];  // levels 0, 1, 2
  };
  // The loop variable holds a number at run time, so 007 prints as 7, abc as 0, and the 39-digit
  // item as the largest 64-bit value. An unrolled copy prints the characters instead. In the i=5
  // row the loop leaves i at its last item, 2, while the unrolled form leaves it at 5.
  const Row rows[] = {
      // A folded remainder by zero is 0; at run time it is the dividend.
      {"r=$((7%0))\necho $r", {"7\n", "0\n", "0\n"}},
      // Unrolled copies print the item's text; the loop prints its value.
      {"for i in 007 abc; do echo $i; done", {"7\n0\n", "7\n0\n", "007\nabc\n"}},
      // An unrolled loop does not assign its variable.
      {"i=5\nfor i in 1 2; do echo $i; done\necho $i", {"1\n2\n2\n", "1\n2\n2\n", "1\n2\n5\n"}},
      // Unrolled copies hold at most 31 bytes of an item.
      {"for i in 123456789012345678901234567890123456789; do echo $i; done",
       {"9223372036854775807\n", "9223372036854775807\n", "1234567890123456789012345678901\n"}},
  };
  for (const Row &r : rows) {
    for (int32_t level = 0; level <= 2; ++level) {
      RunResult p = build_and_run(r.script, level);
      // The level is the index into out, so the three texts must stay in the order 0, 1, 2.
      EXPECT_EQ(p.out, r.out[level]) << "level " << level << ", script:\n" << r.script;
      EXPECT_EQ(p.status, 0) << "level " << level << ", script:\n" << r.script;
    }
  }
}

// ---------------------------------------------------------------------------
// The optimizer against no optimizer

// Scripts from the shared random generator (tests/difftest), with the
// integer-only rules (strings only assigned at the start) and without the
// ones whose evaluation meets a remainder by zero (folded it is 0, computed
// the dividend): the program without the optimizer must do what the
// evaluator says level 1 does, and levels 1 and 2 what it says for them.
TEST(OptimizerLevels, LevelsAgreeWithTheUnoptimizedProgram) {
  TempDir dir;
  int compared = 0;
  // Cases that are not usable are passed over without being counted, so the loop goes through up
  // to 1999 seeds to find 300. Seeds are fixed, and a failure message names the one to repeat.
  for (uint64_t seed = 300001; compared < 300 && seed < 302000; ++seed) {
    DiffCase c = difftest_generate(seed, DiffOptions{});
    if (!c.usable) continue;
    RunResult base = run_image(c.script, 0, dir, 10);
    // These three checks are fatal: if the unoptimized program was not built, died by a signal or
    // ran out of time, its output is no basis for comparing the levels.
    ASSERT_TRUE(base.err.empty()) << c.script << base.err;
    ASSERT_EQ(base.signal, 0) << c.script;
    ASSERT_FALSE(base.timed_out) << c.script;
    EXPECT_EQ(base.out, c.at[1].out) << "seed " << seed << " level 0\n" << c.script;
    EXPECT_EQ(base.status, c.at[1].status) << "seed " << seed << " level 0\n" << c.script;
    // Each level is held to its own prediction rather than to the output of level 0, because
    // unrolling at level 2 can change what is printed, for instance the loop variable's value
    // after the loop.
    for (int level : {1, 2}) {
      RunResult r = run_image(c.script, level, dir, 10);
      EXPECT_EQ(r.out, c.at[level].out) << "seed " << seed << " level " << level << "\n"
                                        << c.script;
      EXPECT_EQ(r.status, c.at[level].status) << "seed " << seed << " level " << level << "\n"
                                              << c.script;
    }
    ++compared;
  }
  // Without this check, running out of seeds would let the test pass after comparing few programs
  // or none.
  EXPECT_EQ(compared, 300);
}

}  // namespace
