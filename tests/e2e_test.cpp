// Scripts compiled by the built compiler and run (natively or under
// qemu-aarch64): each row gives the script, its standard output and exit
// status, at -O1 and -O2. Values that the optimizer cannot know (loop
// variables, never-assigned variables) make the generated code compute at
// run time instead of printing folded literals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run.h"

namespace {

// Checks the compiler from the outside: tables of short scripts go through expect_program, which
// compares what the compiled programs print and how they exit. Tests that need more than a table
// compile and run the program themselves: to put it in a private mount namespace or chroot, to
// read the compiler's size report, or to provoke a refusal. Rows come in pairs where folding and
// run-time code could disagree, so a row's loop or unassigned variable is often there just to hide
// a value from the optimizer. The fixtures live in temporary directories, and the namespace tests
// skip where the host does not allow them.
void run_cases(const std::vector<ProgramCase> &cases) {
  for (const ProgramCase &c : cases) expect_program(c);
}

// An empty quoted word still counts as a word: '' followed by x prints a blank and then x.
// Arithmetic given directly to echo is not evaluated, so $((1+2)) prints 1+2, while the same
// expression assigned to a variable is computed.
TEST(EndToEnd, Echo) {
  run_cases({
      {"literals", "echo hello world\n", "hello world\n"},
      {"bare", "echo\n", "\n"},
      {"quoted spaces", "echo 'a  b' \"c   d\"\n", "a  b c   d\n"},
      {"empty word", "echo '' x\n", " x\n"},
      {"arithmetic word is text", "echo $((1+2))\n", "1+2\n"},
      {"many statements before the first echo",
       "a=1\nb=2\nc=3\nd=s\ne=t\nif [ -d / ]; then f=1; fi\necho first\necho $d\n", "first\ns\n"},
      {"string variable", "x=abc\necho $x\n", "abc\n"},
      {"string with spaces", "x='hello   world'\necho $x\n", "hello   world\n"},
      {"empty string variable", "x=\necho a $x b\n", "a  b\n"},
  });
}

// z is never assigned, so it reads as 0 and keeps the sum out of constant folding. 42949672960 is
// 10 * 2^32, so code that kept just the low 32 bits would print 0. The minimum is reached in two
// steps because 9223372036854775808 itself does not fit a signed 64-bit number.
TEST(EndToEnd, Integers) {
  run_cases({
      {"zero", "x=$((z+0))\necho $x\n", "0\n"},
      {"negative", "x=$((z-5))\necho $x\n", "-5\n"},
      {"eleven digits", "x=$((z+42949672960))\necho $x\n", "42949672960\n"},
      {"maximum", "x=$((z+9223372036854775807))\necho $x\n", "9223372036854775807\n"},
      {"minimum", "x=$((z-9223372036854775807-1))\necho $x\n", "-9223372036854775808\n"},
      {"minimum by wrapping", "for i in 9223372036854775807; do x=$((i+1)); echo $x; done\n",
       "-9223372036854775808\n"},
      {"never assigned reads 0", "echo $nothing\n", "0\n"},
      {"folded constant", "x=2\necho value $x\n", "value 2\n"},
      {"several per line", "for i in 12; do echo $i x $i; done\n", "12 x 12\n"},
  });
}

// The operands are chosen so that a lost intermediate value changes the result. With i=7 the first
// row is 7*5 + 3 - 1 = 37; with a=2 the second is 2 + 2*3*(2+2*1) = 26, where the left operands
// must survive the evaluation of the right ones. Division by zero gives 0 and the remainder is
// then 7 - 0*0 = 7. 4294967296 squared is 2^64, which wraps to 0, so adding 1 prints 1.
TEST(EndToEnd, Arithmetic) {
  run_cases({
      {"precedence", "for i in 7; do x=$((i*(i-2)+i/2-i%3)); echo $x; done\n", "37\n"},
      {"right operand with operators",
       "for a in 2; do x=$((a+a*(a+1)*(a+a*(a-1) ) )); echo $x; done\n", "26\n"},
      {"nesting", "for a in 3; do x=$(( (a+1)*(a-(a-2)*2) )); echo $x; done\n", "4\n"},
      {"left-assoc minus", "for a in 10; do x=$((a-3-2)); echo $x; done\n", "5\n"},
      {"unary minus", "for i in 5; do x=$((-i)); echo $x; done\n", "-5\n"},
      {"division truncates", "for i in -7; do x=$((i/2)); y=$((i%2)); echo $x $y; done\n",
       "-3 -1\n"},
      {"division by zero", "for i in 7; do x=$((i/0)); y=$((i%0)); echo $x $y; done\n", "0 7\n"},
      {"multiplication wraps", "for i in 4294967296; do x=$((i*i+1)); echo $x; done\n", "1\n"},
      {"folded at compile time", "x=$((2+3*4))\ny=$((x*2))\necho $y\n", "28\n"},
      {"variables", "a=6\nfor b in 7; do c=$((a*b)); echo $c; done\n", "42\n"},
  });
}

// The loop compares 1, 2 and 3 with 2, so each expected output shows the operator's answer for
// less, equal and greater in that order. Three answers are enough to tell the six operators apart:
// -le gives y, y, n and -lt gives y, n, n. An unknown operator such as -xy has the same pattern as
// -eq.
TEST(EndToEnd, NumericTests) {
  // head and tail are plain character pointers, so each row wraps head in std::string before
  // adding the operator; two pointers cannot be added.
  const char *head = "for a in 1 2 3; do if [ $a ";
  const char *tail = " 2 ]; then echo y; else echo n; fi; done\n";
  run_cases({
      {"-eq", std::string(head) + "-eq" + tail, "n\ny\nn\n"},
      {"-ne", std::string(head) + "-ne" + tail, "y\nn\ny\n"},
      {"-lt", std::string(head) + "-lt" + tail, "y\nn\nn\n"},
      {"-le", std::string(head) + "-le" + tail, "y\ny\nn\n"},
      {"-gt", std::string(head) + "-gt" + tail, "n\nn\ny\n"},
      {"-ge", std::string(head) + "-ge" + tail, "n\ny\ny\n"},
      {"unknown operator compares for equality", std::string(head) + "-xy" + tail, "n\ny\nn\n"},
      {"signed", "for a in -5; do if [ $a -lt 0 ]; then echo neg; fi; done\n", "neg\n"},
      {"right operand with operators",
       "for a in 3; do if [ $a -eq $((a*2-a+0)) ]; then echo same; fi; done\n", "same\n"},
      {"decided at compile time", "x=4\nif [ $x -gt 3 ]; then echo big; else echo small; fi\n",
       "big\n"},
  });
}

// A prefix is tried on either side, abc against ab and ab against abc, because a comparison that
// stopped at the end of the shorter string would pass one of them wrongly. An empty variable
// remains an operand of the test instead of vanishing from it, so $x = '' holds when x is empty.
TEST(EndToEnd, StringTests) {
  run_cases({
      {"equal", "x=abc\nif [ $x = abc ]; then echo y; else echo n; fi\n", "y\n"},
      {"prefix differs", "x=abc\nif [ $x = ab ]; then echo y; else echo n; fi\n", "n\n"},
      {"longer differs", "x=ab\nif [ $x = abc ]; then echo y; else echo n; fi\n", "n\n"},
      {"not equal", "x=abc\nif [ $x != abd ]; then echo y; else echo n; fi\n", "y\n"},
      {"not equal, same", "if [ abc != abc ]; then echo y; else echo n; fi\n", "n\n"},
      {"empty strings", "x=\nif [ $x = '' ]; then echo y; else echo n; fi\n", "y\n"},
      {"case matters", "if [ A = a ]; then echo y; else echo n; fi\n", "n\n"},
      {"two variables", "a=xy\nb=xy\nif [ $a = $b ]; then echo y; fi\n", "y\n"},
  });
}

TEST(EndToEnd, FileTests) {
  TempDir dir;
  write_file(dir.file("file"), "x");
  mkdir(dir.file("dir").c_str(), 0755);
  ASSERT_EQ(symlink(dir.file("file").c_str(), dir.file("link").c_str()), 0);
  // The target is never created, so the link exists while what it points to does not. A test that
  // looked at the link itself instead of following it would answer y to -e here.
  ASSERT_EQ(symlink(dir.file("gone").c_str(), dir.file("dangling").c_str()), 0);
  // One fixture and the expected answers, y or n, to -e, -f and -d. The path is relative to the
  // temporary directory and also serves as the row's name.
  struct Probe {
    const char *path;
    const char *e, *f, *d;
  };
  const Probe probes[] = {
      {"file", "y", "y", "n"},     {"dir", "y", "n", "y"},     {"link", "y", "y", "n"},
      {"dangling", "n", "n", "n"}, {"missing", "n", "n", "n"},
  };
  std::vector<ProgramCase> cases;
  for (const Probe &p : probes) {
    std::string path = dir.file(p.path);
    std::string script;
    std::string out;
    // The first element spells out std::pair to fix the list's element type; the braced ones after
    // it are converted to that type. Script and expected output grow together, one line for each
    // operator, so their order must stay the same.
    for (auto [op, want] : {std::pair{"-e", p.e}, {"-f", p.f}, {"-d", p.d}}) {
      script += std::string("if [ ") + op + " " + path + " ]; then echo y; else echo n; fi\n";
      out += std::string(want) + "\n";
    }
    cases.push_back({p.path, script, out});
  }
  // An operator other than -e and -f asks for a directory, so -x says y to the directory and n to
  // the regular file. Program.FileTests repeats this with -z, an answer that no execute permission
  // could explain.
  cases.push_back({"other operator tests for a directory",
                   "if [ -x " + dir.file("dir") + " ]; then echo y; fi\nif [ -x " +
                       dir.file("file") + " ]; then echo y; else echo n; fi\n",
                   "y\nn\n"});
  run_cases(cases);
}

// The values 1, 2 and 3 send the chain through each of its three arms once. A condition without
// brackets is not run as a command: a command ends the program, so if true were really run, the
// echo after it would print nothing.
TEST(EndToEnd, Branches) {
  run_cases({
      {"if elif else",
       "for a in 1 2 3; do if [ $a -eq 1 ]; then echo one; elif [ $a -eq 2 ]; then echo two; else "
       "echo other; fi; done\n",
       "one\ntwo\nother\n"},
      {"if without else", "for a in 1 2; do if [ $a -eq 2 ]; then echo two; fi; done\necho end\n",
       "two\nend\n"},
      {"condition without brackets", "if true; then echo always; fi\n", "always\n"},
  });
}

// A fifth value in a row is the output expected when the loop is unrolled and its items are
// printed as written: a and 7x then stay text, where the run-time loop turns them into 0 and 7.
// The body x=1 in the loop-variable row prevents unrolling, so i really holds 5 afterwards.
TEST(EndToEnd, Loops) {
  run_cases({
      {"while", "i=0\nwhile [ $i -lt 3 ]; do echo $i; i=$((i+1)); done\necho done $i\n",
       "0\n1\n2\ndone 3\n"},
      {"while never runs", "i=5\nwhile [ $i -lt 3 ]; do echo no; done\necho ok\n", "ok\n"},
      {"for numeric", "for i in 1 2 3; do echo $i; done\n", "1\n2\n3\n"},
      {"for non-numeric items", "for i in a 7x -2; do echo $i; done\n", "0\n7\n-2\n", 0,
       "a\n7x\n-2\n"},
      {"for with a computing body", "s=0\nfor i in 1 2 3 4; do s=$((s+i)); done\necho $s\n",
       "10\n"},
      {"for without items", "for i in; do echo never; done\necho after\n", "after\n"},
      {"loop variable after the loop", "for i in 4 5; do x=1; done\necho $i\n", "5\n"},
      {"many items",
       [] {
         // Adds up 1000, 2000 and so on to 300000, which is 1000 * 300 * 301 / 2 = 45150000, so a
         // skipped or repeated item shows in the sum. The list is long but still compiles;
         // RefusedCompiles uses 500 items to cross the label limit.
         std::string s = "t=0\nfor i in";
         for (int k = 1; k <= 300; ++k) s += " " + std::to_string(k * 1000);
         return s + "; do t=$((t+i)); done\necho $t\n";
       }(),
       "45150000\n"},
  });
}

// An inner loop must start its list again on each pass of the outer one; if its position were
// kept, the second pass would print nothing. In the row with an if between the loops, i=2 is
// skipped, so the output goes from 12 straight to 31.
TEST(EndToEnd, NestedLoops) {
  run_cases({
      {"for in for", "for i in 1 2; do for j in 3 4 5; do echo $i $j; done; done\n",
       "1 3\n1 4\n1 5\n2 3\n2 4\n2 5\n"},
      {"three deep",
       "for i in 1 2; do for j in 1 2; do for k in 1 2; do echo $i $j $k; done; done; done\n",
       "1 1 1\n1 1 2\n1 2 1\n1 2 2\n2 1 1\n2 1 2\n2 2 1\n2 2 2\n"},
      {"for in while in for",
       "for i in 1 2; do n=0; while [ $n -lt 1 ]; do for j in 7 8; do echo $i $j; done; n=1; "
       "done; done\n",
       "1 7\n1 8\n2 7\n2 8\n"},
      {"for in if in for",
       "for i in 1 2 3; do if [ $i -ne 2 ]; then for j in 1 2; do x=$((i*10+j)); echo $x; done; "
       "fi; done\n",
       "11\n12\n31\n32\n"},
      {"while in while",
       "i=0\nwhile [ $i -lt 2 ]; do j=0; while [ $j -lt 2 ]; do echo $i $j; j=$((j+1)); done; "
       "i=$((i+1)); done\n",
       "0 0\n0 1\n1 0\n1 1\n"},
  });
}

// The system keeps the low 8 bits of the status: 256 becomes 0 and -1 becomes 255. An exit inside
// nested loops must end the whole program, not just the inner loop, so the last row stops with 2
// and never reaches i=3.
TEST(EndToEnd, ExitStatus) {
  run_cases({
      {"exit 3", "exit 3\n", "", 3},
      {"exit 255", "exit 255\n", "", 255},
      {"low 8 bits", "exit 256\n", "", 0},
      {"negative", "exit -1\n", "", 255},
      {"computed", "for i in 42; do exit $((i+0)); done\n", "", 42},
      {"variable", "for i in 7; do exit $i; done\n", "", 7},
      {"bare exit", "echo a\nexit\necho b\n", "a\n", 0},
      {"statements after exit do not run", "echo a\nexit 4\necho b\n", "a\n", 4},
      {"falls off the end", "x=1\n", "", 0},
      {"exit inside loops",
       "for i in 1 2 3; do for j in 1; do if [ $i -eq 2 ]; then exit $i; fi; done; done\n", "", 2},
  });
}

// A command replaces the running program, so nothing after it is executed and its status becomes
// the program's. Output echoed earlier must be written out before that point or it would be lost.
// In the path-buffer row, /bin/ takes 5 bytes and the name 106, which with the final NUL makes
// exactly 112. No such command exists, so a name that fits and one that is too long both end in
// 127.
TEST(EndToEnd, Commands) {
  run_cases({
      {"found in a search directory", "echo before\nprintf %s-%s a b\necho never\n", "before\na-b",
       0},
      {"arguments passed on", "printf '[%s]' 'x y' z\n", "[x y][z]", 0},
      {"status of the command", "false\n", "", 1},
      {"true", "true\necho never\n", "", 0},
      {"missing command", "echo a\nno_such_command_here x\necho never\n", "a\n", 127},
      {"name too long for the path buffer", "echo a\n" + std::string(120, 'q') + "\necho never\n",
       "a\n", 127},
      {"name that fills the path buffer", std::string(111 - 5, 'p') + "\n", "", 127},
      {"command in a loop ends the program", "for i in 1 2; do echo $i; printf x; done\n", "1\nx",
       0},
  });
}

// Slots read by what they hold at run time, not by what generation order
// suggests: none of these may crash or print an address.
TEST(EndToEnd, SlotKinds) {
  // A variable may hold an integer on one path and a string on another, so several rows run the
  // same echo, test or copy once with each kind. In the row with copies around a loop, the first
  // pass sets x=abc and y=1 and prints abc; the second sets x=1 and y=2 and prints 1; the last
  // echo gives 1 2. A string used as a number is read up to its first non-digit, so 9z is greater
  // than 6 and exits with 9.
  run_cases({
      {"integer compared as text", "x=5\nif [ $x = 5 ]; then echo yes; else echo no; fi\n",
       "yes\n"},
      {"never-assigned compared as text",
       "if [ $1 = start ]; then echo start; else echo other; fi\nif [ $1 = 0 ]; then echo zero; "
       "fi\n",
       "other\nzero\n"},
      {"string assigned in a branch that did not run", "if [ $a -eq 1 ]; then x=abc; fi\necho $x\n",
       "0\n"},
      {"branch that ran, and one that did not",
       "for a in 0 1; do if [ $a -eq 1 ]; then x=abc; fi; echo $x; done\n", "0\nabc\n"},
      {"number on one path, string on the other",
       "for a in 1 2; do if [ $a -eq 1 ]; then x=5; else x=abc; fi; echo $x; "
       "if [ $x = abc ]; then echo str; fi; if [ $x = 5 ]; then echo five; fi; done\n",
       "5\nfive\nabc\nstr\n"},
      {"string in arithmetic", "x=abc\ny=$((x+1))\necho $y\n", "1\n"},
      {"string with digits in arithmetic", "x=' 42abc'\ny=$((x+1))\nz=$((2*x))\necho $y $z\n",
       "43 84\n"},
      {"signed string in arithmetic", "x=' -12'\ny=$((x*2))\necho $y\n", "-24\n"},
      {"string beyond the range clamps",
       "x=' 99999999999999999999'\ny=$((x+0))\nz=' -99999999999999999999'\nw=$((z+0))\n"
       "echo $y $w\n",
       "9223372036854775807 -9223372036854775808\n"},
      {"string in a numeric test", "x=abc\nif [ $x -eq 0 ]; then echo zero; fi\n", "zero\n"},
      {"string as exit status", "x=7x\nexit $x\n", "", 7},
      {"copy keeps a string", "x=abc\ny=$x\necho $y\nif [ $y = abc ]; then echo same; fi\n",
       "abc\nsame\n"},
      {"copy of either kind",
       "for a in 1 2; do if [ $a -eq 1 ]; then x=5; else x=abc; fi; y=$x; echo $y; "
       "z=$((y+1)); echo $z; done\n",
       "5\n6\nabc\n1\n"},
      {"copies around a loop", "y=abc\nfor i in 1 2; do x=$y; y=$i; echo $x; done\necho $x $y\n",
       "abc\n1\n1 2\n"},
      {"kind changes inside a while",
       "i=0\nx=abc\nwhile [ $i -lt 2 ]; do echo $x; x=$i; i=$((i+1)); done\necho $x\n",
       "abc\n0\n1\n"},
      {"either kind in arithmetic",
       "for a in 1 2; do if [ $a -eq 1 ]; then x=5; else x=' 3'; fi; y=$((x*2)); echo $y; done\n",
       "10\n6\n"},
      {"either kind in a numeric test and exit",
       "for a in 1 2; do if [ $a -eq 1 ]; then x=5; else x=9z; fi; if [ $x -gt 6 ]; then exit $x; "
       "fi; done\n",
       "", 9},
      {"loop variable over a string", "i=abc\nfor i in 4 5; do echo $i; i=s; done\necho $i\n",
       "4\n5\ns\n"},
      {"two integers compared as text",
       "for i in 12; do for j in 12 13; do if [ $i = $j ]; then echo same; else echo differ; fi; "
       "done; done\n",
       "same\ndiffer\n"},
      {"the extremes as text",
       "for i in -9223372036854775808 9223372036854775807 0; do if [ $i = -9223372036854775808 "
       "]; then echo min; elif [ $i = 9223372036854775807 ]; then echo max; elif [ $i = 0 ]; then "
       "echo zero; fi; done\n",
       "min\nmax\nzero\n"},
      {"after exit in a branch the kind is known",
       "for a in 1; do if [ $a -eq 2 ]; then x=5; exit 1; else x=abc; fi; done\necho $x\n",
       "abc\n"},
  });
}

// The search goes through the directories in order and stops at the first
// that runs the command. A private mount namespace puts commands into
// /usr/local/bin, the last directory, for this test alone.
TEST(EndToEnd, CommandSearchOrder) {
  // Tries the same unshare options with a command that does nothing, so a host that forbids user
  // namespaces skips the test instead of failing it. Mapping to root inside the namespace is what
  // lets an ordinary user mount there.
  if (run_process({"unshare", "--user", "--map-root-user", "--mount", "true"}).status != 0) {
    GTEST_SKIP() << "no user and mount namespaces here (unshare refused)";
  }
  // The tmpfs needs an existing directory to be mounted on, and creating one would change the
  // host.
  if (!file_exists("/usr/local/bin")) GTEST_SKIP() << "no /usr/local/bin to mount over";
  struct Case {
    std::string script;
    std::string out;
    int status;
  };
  // The printf row can tell the order because a copy of the probe is also called printf in the
  // last directory: were that searched first, the output would be last: %s/%s p q instead of p/q.
  // The 97-byte name exists there as well, so its 127 can come only from the length check, not
  // from a missing file.
  const Case cases[] = {
      // only in the last directory: every earlier block fails over to it
      {"echo a\ntorva_probe x 'y z'\necho never\n", "a\nlast: x y z\n", 0},
      // also in /bin: that one runs, the last directory is never tried
      {"printf %s/%s p q\n", "p/q", 0},
      {"torva_missing\n", "", 127},
      // /usr/local/bin/ is 15 bytes: a 96-byte name fills the 112-byte path
      // buffer to its last byte with the NUL; one more byte and that
      // directory is skipped.
      {"echo a\n" + std::string(96, 'n') + "\n", "a\nlast:\n", 0},
      {"echo a\n" + std::string(97, 'n') + "\n", "a\n", 127},
  };
  for (const Case &c : cases) {
    TempDir dir;
    RunResult comp = compile_script(dir, c.script);
    ASSERT_EQ(comp.status, 0) << comp.err;
    const std::vector<std::string> runner = aarch64_argv(dir.file("prog"));
    std::string run;
    // The command line is pasted into a shell script, so each word is put in single quotes; a word
    // that contained a single quote itself would break this.
    for (const std::string &a : runner) run += " '" + a + "'";
    // This text is placed between single quotes in the setup script, so it may use double quotes
    // but no single ones. Without arguments "$@" adds no word, so the output is just last: with no
    // blank after it.
    std::string probe = "#!/bin/sh\necho last: \"$@\"\n";
    // Status 90 marks a failed mount, which no row expects, so it cannot pass for a result of the
    // program. The final exec puts the compiled program in the shell's place, so its own output
    // and status are what the test receives. The mount has to come first, or the copies would land
    // in the host's directory.
    std::string sh =
        "mount -t tmpfs none /usr/local/bin || exit 90\n"
        "printf '%s' '" +
        probe +
        "' > /usr/local/bin/torva_probe\n"
        "cd /usr/local/bin && for n in printf " +
        std::string(96, 'n') + " " + std::string(97, 'n') +
        "; do cp torva_probe $n; done\n"
        "chmod +x /usr/local/bin/*\n"
        "exec" +
        run + "\n";
    // The mount belongs to the new namespace and disappears with its last process, so there is
    // nothing to undo and tests running in parallel do not see the probe commands.
    RunResult r = run_process({"unshare", "--user", "--map-root-user", "--mount", "sh", "-c", sh});
    EXPECT_EQ(r.out, c.out) << c.script << r.err;
    EXPECT_EQ(r.status, c.status) << c.script << r.err;
  }
}

// The worked example: the compiler's report, the file and what it prints.
TEST(EndToEnd, SizesOfTheDesignedPrograms) {
  // The expected text size is exact, so a change in the generated code that alters it must update
  // these numbers even when the programs still behave the same.
  struct Case {
    std::string script;
    int text;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"if [ 1 -eq 2 ]; then echo no; fi\n", 884, 0, ""},  // optimized away: the empty program
      {"exit 3\n", 896, 3, ""},
      {"x=2\necho value $x\n", 972, 0, "value 2\n"},
  };
  for (const Case &c : cases) {
    TempDir dir;
    RunResult r = compile_script(dir, c.script);
    ASSERT_EQ(r.status, 0) << r.err;
    // The comma after the number, like the closing bracket after 2048 below, ends the match:
    // without it text=884 would also be found in text=8840.
    EXPECT_NE(r.out.find("text=" + std::to_string(c.text) + ","), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("data=2048)"), std::string::npos) << r.out;
    // The word struct is needed because stat is also the name of the function called on the next
    // line.
    struct stat st {};
    ASSERT_EQ(stat(dir.file("prog").c_str(), &st), 0);
    // The file has the same length in the three rows although their text sizes run from 884 to 972
    // bytes, so small changes in text do not show here; the report checked above is what catches
    // them.
    EXPECT_EQ(st.st_size, 67584);
    RunResult p = run_aarch64(dir.file("prog"));
    EXPECT_EQ(p.out, c.out);
    EXPECT_EQ(p.status, c.status);
  }
}

// A refused compile writes nothing and leaves an older file alone; its one
// line names the script and the line of the statement that crossed the limit.
TEST(EndToEnd, RefusedCompiles) {
  // The script must fail to compile, and the message is compared whole. The file name is left out
  // because it depends on the temporary directory.
  struct Case {
    std::string script;
    std::string err;  // after "FILE:"
  };
  std::string vars, labels;
  for (int i = 0; i < 257; ++i) vars += "v" + std::to_string(i) + "=s\n";
  labels = "for i in";
  for (int i = 0; i < 500; ++i) labels += " 1";
  labels += "; do echo $i; done\n";
  const Case cases[] = {
      {vars, "257: error: too many variables (limit 256)\n"},
      {labels, "1: error: too many labels (limit 512)\n"},
      {"echo " + std::string(70000, 'a') + "\n",
       "1: error: program too large (text and read-only data over 61440 bytes)\n"},
  };
  for (const Case &c : cases) {
    TempDir dir;
    // Stands in for the result of an earlier compile. The last check of the loop reads it back, so
    // a compiler that opened or emptied its output before it knew the program fits would fail.
    write_file(dir.file("prog"), "old");
    RunResult r = compile_script(dir, c.script);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dir.file("in.sh") + ":" + c.err);
    EXPECT_EQ(r.out.find("ok:"), std::string::npos);
    EXPECT_EQ(read_file(dir.file("prog")), "old");
  }
}

// ---------------------------------------------------------------------------
// Compiled programs, by what they do

// The values in these loops are unknown to the optimizer (a loop's variable
// is never a constant inside a loop that stays), so the arithmetic runs on
// the target; the rows written with constants show what folding gives.
TEST(Program, Arithmetic) {
  // Results below zero get 10 added before exit, because the status holds just 8 bits: -7/2 is -3
  // and leaves as 7 instead of 253. The remainder by zero has two rows on purpose, since run-time
  // code gives the dividend 7 and folding gives 0. The nested row is 2 + 2*(2+1) = 8. The scripts
  // end without a newline, so the last statement must also be accepted at the end of the input.
  const std::vector<ProgramCase> rows = {
      {"a right operand with an operator keeps the left", "for x in 2; do exit $((x+3*4)); done",
       "", 14},
      {"nested right operands", "for x in 2; do exit $((x+(x*(x+(x-1))))); done", "", 8},
      {"left-associative chains", "for x in 20; do exit $((x-4-3-x/2/2)); done", "", 8},
      {"remainder by zero at run time is the dividend", "for x in 7; do exit $((x%0)); done", "",
       7},
      {"remainder by zero folded is 0", "exit $((7%0))", "", 0},
      {"division by zero is 0", "for x in 7; do exit $((x/0+9)); done", "", 9},
      {"division truncates toward zero", "for x in -7; do exit $((x/2+10)); done", "", 7},
      {"remainder has the dividend's sign", "for x in -7; do exit $((x%2+10)); done", "", 9},
      {"remainder by a negative divisor", "for x in 7; do exit $((x%-2+10)); done", "", 11},
      {"unary minus", "for x in 5; do exit $((-x+10)); done", "", 5},
      {"addition wraps", "for x in 9223372036854775807; do y=$((x+1)); echo $y; done",
       "-9223372036854775808\n", 0},
      {"multiplication keeps the low 64 bits",
       "for x in 4294967296; do y=$((x*x+5)); echo $y; done", "5\n", 0},
      {"most negative value by -1",
       "for x in -9223372036854775808; do y=$((x/-1)); echo $y; y=$((x%-1)); echo $y; done",
       "-9223372036854775808\n0\n", 0},
      {"constants carried into exit", "x=5\ny=$((x+1))\nexit $((y*2))", "", 12},
      {"the exit status is the low 8 bits", "exit 256", "", 0},
      {"a negative exit status", "exit -1", "", 255},
      {"exit reads a number prefix", "exit 3x", "", 3},
      {"exit of a word is 0", "exit abc", "", 0},
      {"a bare exit", "echo a\nexit\necho b", "a\n", 0},
      {"statements after exit never run", "echo a; exit 4; echo b", "a\n", 4},
  };
  for (const ProgramCase &row : rows) expect_program(row);
}

// A variable reference ends its word, so text written right after it becomes a word of its own and
// gets a blank: $s! prints as abc !. In the first row y=0 is there to keep the loop from being
// unrolled; a body of nothing but echo would print the items' text and never reach the run-time
// conversion of integers.
TEST(Program, Output) {
  const std::vector<ProgramCase> rows = {
      {"integers at run time",
       "for x in 0 -5 42949672960 9223372036854775807 -9223372036854775808; do y=0; echo $x; "
       "done",
       "0\n-5\n42949672960\n9223372036854775807\n-9223372036854775808\n", 0},
      {"a variable never assigned prints 0", "echo $u", "0\n", 0},
      {"a known constant", "x=5\necho $x", "5\n", 0},
      {"words are joined by one blank", "echo a   b\tc", "a b c\n", 0},
      {"a bare echo is a newline", "echo\necho", "\n\n", 0},
      {"quoted words keep their blanks", "echo \"a  b\" 'c  d'", "a  b c  d\n", 0},
      {"arithmetic words are their text", "echo $((1+2)) $(( 3 ))", "1+2  3 \n", 0},
      {"keywords inside echo are words", "echo if then fi done", "if then fi done\n", 0},
      {"a backslash outside quotes stays", "echo a\\b", "a\\b\n", 0},
      {"carriage returns are blanks", "echo a\r\necho b\r\n", "a\nb\n", 0},
      {"a string variable", "s=abc\necho $s!", "abc !\n", 0},
      {"a quoted string value", "s=\"a b\"\necho [$s]", "[ a b ]\n", 0},
      {"an empty string value", "s=\necho a $s b", "a  b\n", 0},
      {"string flags follow generation order", "if [ -d / ]; then s=abc; fi\necho $s", "abc\n", 0},
      {"a later integer assignment", "x=abc\nx=5\necho $x", "5\n", 0},
      {"a later string assignment", "x=5\nx=abc\necho $x", "abc\n", 0},
  };
  for (const ProgramCase &row : rows) expect_program(row);
}

// Two operators differ from what a shell user expects: == tests for a difference, so abc == abc
// takes the else branch, and an unknown one such as -foo tests numbers for equality. With x=5, the
// row on right operands compares 9 with 5, then 1 with 5-4, then 6 with 10-6, and each of the
// three holds. A string test takes arithmetic as its text, so $((1+2)) equals 1+2 and not 3.
TEST(Program, Tests) {
  const std::vector<ProgramCase> rows = {
      {"string equality", "s=abc\nif [ $s = abc ]; then echo y; else echo n; fi", "y\n", 0},
      {"a prefix is not equal", "s=abc\nif [ $s = ab ]; then echo y; else echo n; fi", "n\n", 0},
      {"a longer string is not equal", "s=ab\nif [ $s = abc ]; then echo y; else echo n; fi", "n\n",
       0},
      {"empty strings are equal", "if [ \"\" = '' ]; then echo y; fi", "y\n", 0},
      {"!= holds for different strings", "s=abc\nif [ $s != abd ]; then echo y; fi", "y\n", 0},
      {"!= fails for equal strings", "s=abc\nif [ $s != abc ]; then echo y; else echo n; fi", "n\n",
       0},
      {"== is a difference test", "s=abc\nif [ $s == abc ]; then echo y; else echo n; fi", "n\n",
       0},
      {"case counts", "if [ A = a ]; then echo y; else echo n; fi", "n\n", 0},
      {"arithmetic operands are text", "if [ $((1+2)) = 1+2 ]; then echo y; fi", "y\n", 0},
      {"numeric operators at run time",
       "for x in 5; do\n"
       "if [ $x -eq 5 ]; then echo eq; fi\nif [ $x -ne 5 ]; then echo ne; fi\n"
       "if [ $x -lt 6 ]; then echo lt; fi\nif [ $x -lt 5 ]; then echo lt5; fi\n"
       "if [ $x -le 5 ]; then echo le; fi\nif [ $x -le 4 ]; then echo le4; fi\n"
       "if [ $x -gt 5 ]; then echo gt; fi\nif [ $x -gt 4 ]; then echo gt4; fi\n"
       "if [ $x -ge 6 ]; then echo ge; fi\nif [ $x -ge 5 ]; then echo ge5; fi\n"
       "if [ $x -foo 5 ]; then echo foo; fi\nif [ $x -foo 4 ]; then echo foo4; fi\n"
       "done",
       "eq\nlt\nle\ngt4\nge5\nfoo\n", 0},
      {"comparisons are signed", "for x in -1; do if [ $x -lt 0 ]; then echo neg; fi; done",
       "neg\n", 0},
      {"right operands with operators keep the left",
       "for x in 5; do if [ 9 -gt $((x*1)) ]; then echo gt; fi; "
       "if [ 1 -eq $((x-4)) ]; then echo eq; fi; "
       "if [ $((x+1)) -gt $((x*2-6)) ]; then echo y; fi; done",
       "gt\neq\ny\n", 0},
      {"a plain word in a numeric test is its number", "if [ x -eq 0 ]; then echo y; fi", "y\n", 0},
      {"decided at compile time", "if [ 1 -eq 1 ]; then echo a; else echo b; fi", "a\n", 0},
      {"an elif chain at run time",
       "for a in 2 3; do if [ $a -eq 1 ]; then echo one; elif [ $a -eq 2 ]; then echo two; "
       "else echo many; fi; done",
       "two\nmany\n", 0},
      {"a condition that is no test always holds", "if true; then echo t; else echo f; fi", "t\n",
       0},
      {"while without a test runs until exit", "while x; do exit 3; done; echo no", "", 3},
  };
  for (const ProgramCase &row : rows) expect_program(row);
}

// File tests against fixtures: "@" in a script stands for their directory.
TEST(Program, FileTests) {
  // The fixtures need a directory of their own that outlives the call to expect_program at the
  // end, as the compiled script looks at them while it runs.
  TempDir fx;
  write_file(fx.file("file"), "x");
  mkdir(fx.file("dir").c_str(), 0755);
  ASSERT_EQ(symlink(fx.file("file").c_str(), fx.file("to_file").c_str()), 0);
  ASSERT_EQ(symlink(fx.file("dir").c_str(), fx.file("to_dir").c_str()), 0);
  ASSERT_EQ(symlink(fx.file("gone").c_str(), fx.file("dangling").c_str()), 0);
  std::string script;
  for (const char *path : {"file", "dir", "to_file", "to_dir", "dangling", "missing"}) {
    // A test that holds prints its path and operator, and one that fails prints nothing. The 30
    // combinations therefore reduce to 12 lines, and a wrong answer shows up by name as an extra
    // or a missing line.
    for (const char *op : {"-e", "-f", "-d", "-x", "-z"}) {
      script += "if [ " + std::string(op) + " @/" + path + " ]; then echo " + path + op + "; fi\n";
    }
  }
  // The search starts from the beginning after each replacement, so the loop ends only because the
  // directory's path contains no @ itself.
  size_t at;
  while ((at = script.find('@')) != std::string::npos) script.replace(at, 1, fx.path);
  // -e: exists; -f: a regular file; any other operator: a directory. Links
  // are followed, and a dangling one is missing.
  expect_program({"file tests", script,
                  "file-e\nfile-f\ndir-e\ndir-d\ndir-x\ndir-z\nto_file-e\nto_file-f\n"
                  "to_dir-e\nto_dir-d\nto_dir-x\nto_dir-z\n",
                  0});
}

// Unrolling applies to at most eight items and a body of nothing but echo; the rows with eight
// items, nine items and an added x=1 mark that border. An unrolled loop prints the items as
// written and leaves its variable unassigned, so echo $i afterwards gives 0 where the run-time
// loop gives 5. The 40-digit item clamps to 9223372036854775807 at run time and is cut to its
// first 31 characters when unrolled.
TEST(Program, Loops) {
  const std::vector<ProgramCase> rows = {
      {"a counting while", "i=0\nwhile [ $i -lt 3 ]; do echo $i; i=$((i+1)); done\necho end",
       "0\n1\n2\nend\n", 0},
      {"a while that never runs", "i=5\nwhile [ $i -lt 3 ]; do echo no; done\necho end", "end\n",
       0},
      {"nested for loops", "for a in 1 2; do for b in 3 4; do echo $a $b; done; done",
       "1 3\n1 4\n2 3\n2 4\n", 0},
      {"three deep",
       "for a in 1 2; do for b in 1 2; do for c in 1 2; do echo $a$b$c; done; done; done",
       "1 1 1\n1 1 2\n1 2 1\n1 2 2\n2 1 1\n2 1 2\n2 2 1\n2 2 2\n", 0},
      {"a for inside a while inside a for",
       "for a in 1 2; do i=0; while [ $i -lt 1 ]; do for b in 7 8; do echo $a $b; done; "
       "i=$((i+1)); done; done",
       "1 7\n1 8\n2 7\n2 8\n", 0},
      {"a for without items never runs its body", "for i; do echo x; done\necho end", "end\n", 0},
      {"items are numbers at run time, texts when unrolled",
       "for i in a 7x -3 +4 007; do echo $i; done", "0\n7\n-3\n4\n7\n", 0, "a\n7x\n-3\n+4\n007\n"},
      {"eight items unroll", "for i in 1 2 3 4 5 6 7 08; do echo $i; done",
       "1\n2\n3\n4\n5\n6\n7\n8\n", 0, "1\n2\n3\n4\n5\n6\n7\n08\n"},
      {"nine items do not", "for i in 1 2 3 4 5 6 7 8 09; do echo $i; done",
       "1\n2\n3\n4\n5\n6\n7\n8\n9\n", 0},
      {"a body that is not only echo does not unroll", "for i in 007; do echo $i; x=1; done", "7\n",
       0},
      {"a long item clamps at run time and is cut when unrolled",
       "for i in 1234567890123456789012345678901234567890; do echo $i; done",
       "9223372036854775807\n", 0, "1234567890123456789012345678901\n"},
      {"the loop variable after the loop", "for i in 4 5; do echo; done\necho $i", "\n\n5\n", 0,
       "\n\n0\n"},
      {"exit from inside loops",
       "for i in 1 2 3; do if [ $i -eq 2 ]; then exit $i; fi; done\necho no", "", 2},
  };
  for (const ProgramCase &row : rows) expect_program(row);
}

// What the optimizer may assume: each row would end differently if a value
// were carried past a point where it may have changed.
TEST(Program, ConstantsAcrossControlFlow) {
  // The exit status shows which value the optimizer believed. In the first row the file system
  // decides the if, so x is no longer known after it; carrying the 1 past it would exit with 1
  // instead of 2. In the for row x is 4 before the loop and 4+1 = 5 after it. The rows with a
  // decided if check the reverse: the branch taken keeps its assignments and the dropped one
  // leaves x at 1.
  const std::vector<ProgramCase> rows = {
      {"an undecided if forgets", "x=1\nif [ -d / ]; then x=2; fi\nexit $x", "", 2},
      {"a while forgets", "x=1\nwhile [ $x -lt 3 ]; do x=$((x+1)); done\nexit $x", "", 3},
      {"a for forgets", "x=4\nfor i in 1; do x=$((x+i)); done\nexit $x", "", 5},
      {"a decided if keeps its branch's values", "x=1\nif [ $x -eq 1 ]; then y=7; fi\nexit $y", "",
       7},
      {"a dropped branch assigns nothing", "x=1\nif [ $x -eq 2 ]; then x=9; fi\nexit $x", "", 1},
      {"the then-branch's values stay out of the else-branch",
       "for i in 1; do x=1; if [ $i -eq 2 ]; then x=2; else exit $x; fi; done", "", 1},
      {"inside a loop, values before it are unknown",
       "x=1\nfor i in 1; do if [ $i -eq 1 ]; then x=3; fi; exit $x; done", "", 3},
      {"a string assignment forgets the number", "x=5\nx=abc\ny=6\nexit $y", "", 6},
  };
  for (const ProgramCase &row : rows) expect_program(row);
}

// Commands replace the program: the search directories are tried in order
// with the name appended as written, the vector is passed on unchanged, and
// the environment is empty.
TEST(Program, Commands) {
  // The name is always joined to a directory, so /bin/sh is looked up as /bin//bin/sh and not
  // found, while ../bin/sh becomes /bin/../bin/sh and runs. Arguments are not expanded: $b arrives
  // as the text b. There is no pipe either, so in the last row x is the inner shell's $0, and |
  // and wc are its two arguments, which makes $# print 2.
  const std::vector<ProgramCase> rows = {
      {"the command's status ends the program", "echo a\nsh -c 'exit 5'\necho b", "a\n", 5},
      {"not found is 127", "nosuchcommand_torva a\necho b", "", 127},
      {"an absolute name is appended to each directory", "/bin/sh -c 'exit 5'", "", 127},
      {"a relative name is appended too", "../bin/sh -c 'exit 6'", "", 6},
      {"arguments are passed as written", "sh -c 'echo \"$0|$1|$2|$#\"' a $b \"c d\"",
       "a|b|c d|2\n", 0},
      {"the first argument is the name as written", "sh -c 'echo $0'", "sh\n", 0},
      {"no environment", "env\necho no", "", 0},
      {"a variable reference names the command", "$sh -c 'exit 4'", "", 4},
      {"no pipes", "sh -c 'echo $#' x | wc", "2\n", 0},
  };
  for (const ProgramCase &row : rows) expect_program(row);
}

}  // namespace

// The development command directory comes first: in a private namespace, a
// chroot on a tmpfs holds it (and the host's system directories, bound in),
// and a command found there runs in preference to the one in /bin; one that
// is there but cannot run falls through to /bin.
TEST(Program, DevelopmentCommandDirectoryWinsTheSearch) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for the namespace and chroot";
  if (!can_run_aarch64()) GTEST_SKIP() << "qemu-aarch64 is missing";
  std::string qemu = host_is_aarch64() ? "" : qemu_aarch64();
  // rfind with position 0 can match only at the start, which makes this a prefix test. The
  // emulator is started inside the chroot, so it must lie in a directory that is bound in there.
  if (!host_is_aarch64() && qemu.rfind("/usr/", 0) != 0) {
    GTEST_SKIP() << "qemu-aarch64 is not under /usr, which the chroot binds in: " << qemu;
  }
  RunResult probe = run_process({"unshare", "--user", "--map-root-user", "--mount", "true"});
  if (probe.status != 0) GTEST_SKIP() << "unshare refused: " << probe.err;
  const std::string fakebin = TORVA_FAKEBIN_DIR;
  // The directory is appended directly to $r in the setup script, and command names are appended
  // directly to it, so it has to start with a slash and end with one.
  ASSERT_EQ(fakebin.front(), '/');

  struct Row {
    const char *name;
    std::string script;
    std::string fake_mode;  // mode of the fake printf; empty: none there
    std::string out;
    int status;
  };
  // The fake printf prints its arguments without formatting them, so fake: %s/%s p q and p/q tell
  // which of the two ran. Mode 644 leaves a file that is found but cannot be executed, even by
  // root, so the search has to go on after a failed attempt and not stop at the first name that
  // exists.
  const Row rows[] = {
      {"fake one runs, /bin's never", "echo before\nprintf %s/%s p q\necho never\n", "755",
       "before\nfake: %s/%s p q\n", 0},
      {"no fake one: /bin's runs", "printf %s/%s p q\n", "", "p/q", 0},
      {"fake one not executable: /bin's runs", "printf %s/%s p q\n", "644", "p/q", 0},
      {"only in the development directory", "torva_fake_only a\n", "755", "only: a\n", 0},
  };
  for (const Row &row : rows) {
    TempDir dir;
    RunResult c = compile_script(dir, row.script);
    ASSERT_EQ(c.status, 0) << c.err;
    write_file(dir.file("fake"), "#!/bin/sh\necho fake: \"$@\"\n");
    write_file(dir.file("only"), "#!/bin/sh\necho only: \"$@\"\n");
    // With set -e a failed step ends the script before the program starts, so a broken setup is
    // not mistaken for a result of the search. private_root_setup has to come first because the
    // lines after it use $r and the files under $r/work.
    std::string setup = "set -e\n" + private_root_setup(dir.path) + "mkdir -p $r" + fakebin +
                        "\n"
                        "cp $r/work/only $r" +
                        fakebin +
                        "torva_fake_only\n"
                        "chmod 755 $r" +
                        fakebin + "torva_fake_only\n";
    // A row without a mode gets no fake printf at all, which is a different case from one that is
    // present but not executable.
    if (!row.fake_mode.empty()) {
      setup += "cp $r/work/fake $r" + fakebin +
               "printf\n"
               "chmod " +
               row.fake_mode + " $r" + fakebin + "printf\n";
    }
    // On an AArch64 host qemu is empty and chroot starts the program directly; the extra blank in
    // the command means nothing to the shell. The program is named by its path inside the new
    // root, and exec lets its status reach the test unchanged.
    setup += "set +e\nexec chroot $r " + qemu + " /work/prog\n";
    RunResult r =
        run_process({"unshare", "--user", "--map-root-user", "--mount", "sh", "-c", setup});
    EXPECT_EQ(r.out, row.out) << row.name << "\n" << r.err;
    EXPECT_EQ(r.status, row.status) << row.name << "\n" << r.err;
  }
}
