// What a variable slot holds, checked from outside: the size of the text and
// data of generated programs as the compiler reports it (tags, conversions
// and scratch buffers only where the kind analysis asks for them), and what
// they print and return when run.
//
// Sizes count words. Pieces used below: the empty program 884 bytes; a
// literal write (echo word, space or newline) 20; echo of an integer
// variable 8, of a string variable 32; x=5 or x=abc 8; exit N 12; the if
// frame (cmp, b.eq, b) 12; the while frame (cmp, b.eq, b) 12; the for frame
// without items (mov x20, cmp, b.hs, mov x10, add, b) 24; tests: null 4,
// [ $a -eq 1 ] or [ 1 -eq 1 ] 28, [ $x = 5 ] or [ a = a ] 32.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run.h"

namespace {

struct Report {
  int text = -1;
  int data = -1;
};

// The sizes from the compiler's "ok:" line.
Report sizes_of(const std::string &out) {
  Report r;
  auto field = [&](const char *key) {
    size_t at = out.find(key);
    return at == std::string::npos ? -1 : std::stoi(out.substr(at + std::string(key).size()));
  };
  r.text = field(" text=");
  r.data = field(" data=");
  return r;
}

struct Case {
  const char *name;
  std::string script;
  int text;  // -1: not checked
  std::string out;
  int status = 0;
  int data = 2048;  // -1: not checked
  // When -O2 differs (small echo-only loops unrolled with the items' texts,
  // their variable never assigned): the output at -O2.
  const char *out_o2 = nullptr;
};

void run_cases(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    for (const char *level : {"-O1", "-O2"}) {
      TempDir dir;
      RunResult comp = compile_script(dir, c.script, {level});
      ASSERT_EQ(comp.status, 0) << c.name << "\n" << comp.err;
      Report rep = sizes_of(comp.out);
      if (c.text >= 0) {
        EXPECT_EQ(rep.text, c.text) << c.name << " " << level << "\n" << c.script;
      }
      if (c.data >= 0) {
        EXPECT_EQ(rep.data, c.data) << c.name << " " << level << "\n" << c.script;
      }
      RunResult r = run_aarch64(dir.file("prog"));
      std::string want = c.out_o2 && std::string(level) == "-O2" ? c.out_o2 : c.out;
      EXPECT_EQ(r.out, want) << c.name << " " << level << "\n" << c.script;
      EXPECT_EQ(r.status, c.status) << c.name << " " << level << "\n" << c.script;
      EXPECT_EQ(r.signal, 0) << c.name << " " << level;
    }
  }
}

// Code that can never run is sound whatever it reads, so it reads its slots
// plainly: no tags, no conversions, no scratch buffers, and the data segment
// stays 2048 bytes.
TEST(Kinds, CodeThatNeverRunsReadsSlotsPlainly) {
  run_cases({
      {"body of a for without items", "for i in; do echo $x; x=abc; done\necho end\n",
       884 + 24 + 28 + 8 + 40, "end\n"},
      {"string test after exit", "echo hi\nexit 0\nif [ $x = 5 ]; then echo y; fi\n",
       884 + 40 + 12 + (32 + 12 + 40), "hi\n"},
      {"arithmetic and echo after a command",
       "echo hi\nx=abc\ntorva_missing_cmd\ny=$((x+1))\n"
       "echo $y $x\n",
       // the command: adr, adr, bl; y=$((x+1)): ldr, mov, mov, mov, mov, add, str
       884 + 40 + 8 + 12 + 28 + (8 + 20 + 32 + 20), "hi\n", 127},
      {"after a loop that is never left",
       "while [ 1 -eq 1 ]; do x=abc; echo $x; exit 2; done\necho $x\n",
       884 + 28 + 12 + (8 + 52 + 12) + 52, "abc\n", 2},
      {"after a loop whose test is no bracket test",
       "while true; do x=abc; echo $x; exit 2; done\necho $x\n", 884 + 4 + 12 + (8 + 52 + 12) + 52,
       "abc\n", 2},
      {"branch ruled out by a constant string test", "if [ a = a ]; then x=abc; fi\necho $x\n",
       884 + 32 + 12 + 8 + 52, "abc\n"},
  });
}

// A loop's head only takes in what its body can really assign: nothing
// behind an exit, in a for without items or in a ruled-out branch.
TEST(Kinds, LoopHeadsIgnoreAssignmentsThatNeverRun) {
  run_cases({
      {"for without items in a while body",
       "while [ $a -eq 0 ]; do echo $x; for i in; do x=abc; done; a=1; done\n",
       884 + 28 + 12 + 28 + (24 + 8) + 8, "0\n"},
      {"behind an exit in a while body",
       "while [ $a -eq 0 ]; do echo $x; a=1; exit 0; x=abc; done\n",
       884 + 28 + 12 + 28 + 8 + 12 + 8, "0\n"},
      {"behind an if whose branches both exit",
       "while [ $a -eq 0 ]; do echo $x; if [ $a -eq 0 ]; then exit 0; else exit 1; fi; x=abc; "
       "done\n",
       884 + 28 + 12 + 28 + (28 + 12 + 12 + 12) + 8, "0\n"},
      {"in a branch ruled out by a constant test",
       "while [ $a -eq 0 ]; do echo $x; if [ a = b ]; then x=abc; fi; a=1; done\n",
       884 + 28 + 12 + 28 + (32 + 12 + 8) + 8, "0\n"},
  });
}

// A loop's head holds what its body leaves at its end, not every kind that
// it assigns on the way: a variable that is briefly an integer inside the
// body but always a string at its end stays a string at the head, so it
// needs no tag.
TEST(Kinds, LoopHeadsHoldWhatTheBodyLeaves) {
  run_cases({
      {"integer in between, string at the end",
       "x=abc\nwhile [ $i -lt 2 ]; do echo $x; x=5; x=def; i=$((i+1)); done\necho $x\n",
       // i=$((i+1)): ldr, mov x21, mov, mov x1, mov x0, add, str
       884 + 8 + 28 + 12 + (52 + 8 + 8 + 28) + 52, "abc\ndef\ndef\n"},
      {"in a for nested in a for",
       "for i in 1 2; do y=abc; for j in 1; do echo $y; y=$j; y=s; done; echo $y; done\n",
       // outer for of two items 64; inner of one item with x20 kept 52
       884 + 64 + 8 + (52 + 52 + 8 + 8) + 52, "abc\ns\nabc\ns\n"},
      {"strings swapped through a copy",
       "a=abc\nb=def\nwhile [ $i -lt 2 ]; do echo $a; t=$a; a=$b; b=$t; i=$((i+1)); done\n",
       884 + 16 + 28 + 12 + (52 + 24 + 28), "abc\ndef\n"},
      {"a kind that travels down a chain of copies",
       "a=abc\nfor i in 1 2 3; do echo $c; c=$b; b=$a; a=$i; done\necho $a $b $c\n", -1,
       "0\n0\nabc\n3 2 1\n", 0, -1},
  });
}

// Deeply nested loops with many variables: the planning gives up iterating
// and takes the quick over-approximation; the program is still sound.
TEST(Kinds, DeeplyNestedLoopsStaySound) {
  const int depth = 120;
  std::string script = "x=abc\n";
  std::string out;
  for (int k = 0; k < depth; ++k) {
    std::string n = std::to_string(k);
    script += "while [ $w" + n + " -eq 0 ]; do w" + n + "=1; echo $v" + n + "; v" + n + "=$v" +
              std::to_string(k + 1) + "\n";
    out += "0\n";
  }
  script += "v" + std::to_string(depth) + "=$x\necho $v" + std::to_string(depth) + "\n";
  out += "abc\n";
  for (int k = 0; k < depth; ++k) script += "done\n";
  script += "echo $v0 $v" + std::to_string(depth) + "\n";
  out += "0 abc\n";
  run_cases({{"nested whiles", script, -1, out, 0, -1}});
}

// At -O2 an unrolled loop never assigns its variable: after it the variable
// keeps the kind it had before, at -O1 it is the last item's integer.
TEST(Kinds, UnrolledLoopsLeaveTheirVariable) {
  run_cases({
      {"string before the loop",
       "i=abc\nfor i in 1 2; do echo $i; done\necho $i\nif [ $i = abc ]; then echo s; fi\n"
       "if [ $i = 2 ]; then echo two; fi\n",
       -1, "1\n2\n2\ntwo\n", 0, -1, "1\n2\nabc\ns\n"},
      {"either kind before the loop",
       "if [ $a -eq 0 ]; then i=abc; fi\nfor i in 5; do echo $i; done\necho $i\n"
       "j=$((i+1))\necho $j\n",
       -1, "5\n5\n6\n", 0, -1, "5\nabc\n1\n"},
  });
}

// Where the constant test decides, the kind follows the branch that runs.
TEST(Kinds, ConstantTestsDecideTheKind) {
  run_cases({
      {"string test never true", "if [ a != a ]; then x=abc; fi\necho $x\n", -1, "0\n"},
      {"string test always true",
       "x=5\nif [ ab = ab ]; then x=abc; fi\nif [ $x = abc ]; then "
       "echo s; fi\necho $x\n",
       -1, "s\nabc\n"},
      {"numeric test of constants in a while",
       "i=0\nx=abc\nwhile [ 2 -lt 1 ]; do x=5; done\necho $x\n", -1, "abc\n"},
  });
}

}  // namespace
