// Independent checks of the finished modules: the command line through the
// built compiler, run mode through runner_exec_in, and what compiled programs
// do when they run, each row an input with the expected result.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core.h"
#include "run.h"
#include "runner.h"
#include "tree_print.h"

namespace {

// ---------------------------------------------------------------------------
// Front end: which token each construct takes, where statements meet

TEST(AuditParser, WhichTokensEachConstructTakes) {
  const struct {
    const char *script, *tree;
  } rows[] = {
      // The closing bracket is taken after separators, whatever it is.
      {"if [ -e ]; then echo a; fi", "(if [-e \"]\"] {(echo \"a\")} {})"},
      {"if [ a = b ] then echo x fi", "(if [\"a\" = \"b\"] {(echo \"x\" \"fi\")} {})"},
      {"while [ 1 -lt 2 ] do done", "(while [1 -lt 2] {})"},
      // An elif without a test takes its next word as the condition.
      {"if x; then echo; elif; then echo b; fi", "(if - {(echo)} {(if - {(echo \"b\")} {})})"},
      // An assignment ending in = takes exactly one word, keyword or not.
      {"x= if", "(= x \"if\")"},
      {"x= $((1+2)) y", "(= x (+ 1 2)) (cmd \"y\")"},
      {"x=$((1+2))$y", "(= x (+ 1 2)) (cmd \"y\")"},
      {"a=1=2", "(= a \"1=2\")"},
      {"x=1;y=$x;echo $y", "(= x 1) (= y $x) (echo $y)"},
      // exit takes one word; the next one starts a statement.
      {"exit $x y", "(exit $x) (cmd \"y\")"},
      {"exit $((1+2))x", "(exit (+ 1 2)) (cmd \"x\")"},
      // for: the variable is any word, "in" is a marker once, "do" ends items.
      {"for in in in; do echo; done", "(for in (\"in\") {(echo)})"},
      {"for i in do; done", "(for i () {})"},
      {"for i in 1 2 # c\ndo echo $i; done", "(for i (\"1\" \"2\") {(echo $i)})"},
      {"if [ 1 -eq 1 ] # c\nthen echo a\nfi", "(if [1 -eq 1] {(echo \"a\")} {})"},
      // At the top level a bracket or a terminator is a command.
      {"[ -f x ]", "(cmd \"[\" \"-f\" \"x\" \"]\")"},
      {"echo a; fi; echo b", "(echo \"a\") (cmd \"fi\") (echo \"b\")"},
      // Quotes split words but leave no mark.
      {"\"echo\"hi", "(echo \"hi\")"},
      {"e'cho' a", "(cmd \"e\" \"cho\" \"a\")"},
      {"echo \"$\" $", "(echo $ $)"},
  };
  for (const auto &row : rows) EXPECT_EQ(parse_print(row.script), row.tree) << row.script;
}

// ---------------------------------------------------------------------------
// Run mode

struct RunModeOutcome {
  int status = -1;
  std::string err;
};

// runner_exec_in in a forked child with its standard error in a file, so the
// messages can be compared and nothing of the test process is changed.
RunModeOutcome run_mode(const std::string &path, const std::string &dir) {
  TempDir capture;
  const std::string err_file = capture.file("err");
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    alarm(60);
    if (!std::freopen(err_file.c_str(), "w", stderr)) _exit(120);
    const char *dirs[] = {dir.c_str(), nullptr};
    int rc = runner_exec_in(path.c_str(), dirs);
    std::fflush(stderr);
    _exit(rc);
  }
  RunModeOutcome o;
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(st)) {
    ADD_FAILURE() << "run mode ended by a signal";
    return o;
  }
  o.status = WEXITSTATUS(st);
  o.err = read_file(err_file);
  return o;
}

bool dir_is_empty(const std::string &path) {
  RunResult r = run_process({"ls", "-A", path});
  return r.status == 0 && r.out.empty();
}

// A given path that opens but cannot be read (a directory) is the given
// file's fault, not the temporary copy's: the unreadable line names the given
// path, and no copy is left or run.
TEST(AuditRunMode, SourceThatOpensButCannotBeRead) {
  TempDir src, home;
  const std::string given = src.file("prog");
  ASSERT_EQ(mkdir(given.c_str(), 0755), 0);
  RunModeOutcome o = run_mode(given, home.path);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "错误: 无法读取 " + given + "\n");
  EXPECT_TRUE(dir_is_empty(home.path));
}

// ---------------------------------------------------------------------------
// Command line

std::string dirs_rodata() { return std::to_string(dirs_rodata_size()); }

std::string compiled(const std::string &in, const std::string &out, int level, int text) {
  return "input : " + in + "\noutput: " + out + "\nlevel : O" + std::to_string(level) +
         "\nok: " + out + " (O" + std::to_string(level) + ", text=" + std::to_string(text) +
         ", rodata=" + dirs_rodata() + ", data=2048)\n";
}

const std::string kUsage = kUsageText;

struct CliRow {
  const char *name;
  std::vector<std::string> args;
  std::string out, err;
  int status;
  std::string written;  // the executable the row must have produced, if any
};

// Argument rules and default output paths beyond the basic dispatch table.
// Every script here compiles to a known size: exit 3 is 896 bytes of text,
// an if that the optimizer decides away leaves the empty program's 884.
TEST(AuditCli, ArgumentScanAndDefaultOutputs) {
  const std::vector<CliRow> rows = {
      {"a second -i is a stray word",
       {"-i", "in.sh", "-i", "other.sh"},
       compiled("in.sh", "./in", 1, 896),
       "",
       0,
       "in"},
      {"help after -i is a stray word",
       {"-i", "in.sh", "--help", "-h"},
       compiled("in.sh", "./in", 1, 896),
       "",
       0,
       "in"},
      {"an unknown level leaves the earlier one",
       {"-i", "in.sh", "-O2", "-O3", "-O"},
       compiled("in.sh", "./in", 2, 896),
       "",
       0,
       "in"},
      {"-o after -o is the path",
       {"-i", "in.sh", "-o", "-o"},
       compiled("in.sh", "-o", 1, 896),
       "",
       0,
       "-o"},
      {"-h as the input path", {"-i", "-h"}, "", "error: file not found: -h\n", 1, ""},
      {"an empty first argument", {""}, kUsage, "error: unknown argument\n", 1, ""},
      {"default output beside the script",
       {"-i", "sub/x.sh"},
       compiled("sub/x.sh", "sub/x", 1, 896),
       "",
       0,
       "sub/x"},
      {"dots in directories never count",
       {"-i", "a.b/c.tar.sh"},
       compiled("a.b/c.tar.sh", "a.b/c.tar", 1, 896),
       "",
       0,
       "a.b/c.tar"},
      {"a leading ./ stays", {"-i", "./in.sh"}, compiled("./in.sh", "./in", 1, 896), "", 0, "in"},
      {"a script in a subdirectory without extension",
       {"-i", "sub/noext"},
       "",
       "error: output would overwrite the input: sub/noext\n",
       1,
       ""},
      {"a directory given with its slash",
       {"-i", "sub/"},
       "",
       "error: output would overwrite the input: sub/\n",
       1,
       ""},
      {"everything optimized away still compiles",
       {"-i", "gone.sh", "-o", "g"},
       compiled("gone.sh", "g", 1, 884),
       "",
       0,
       "g"},
      {"everything optimized away at level 2",
       {"-i", "gone.sh", "-O2", "-o", "g"},
       compiled("gone.sh", "g", 2, 884),
       "",
       0,
       "g"},
      {"a NUL ends the script",
       {"-i", "nul.sh", "-o", "n"},
       compiled("nul.sh", "n", 1, 896),
       "",
       0,
       "n"},
      {"a refused limit writes nothing",
       {"-i", "vars.sh", "-o", "v"},
       "input : vars.sh\noutput: v\nlevel : O1\n",
       "vars.sh:257: error: too many variables (limit 256)\n",
       1,
       ""},
      {"a refused size writes nothing",
       {"-i", "big.sh", "-o", "b"},
       "input : big.sh\noutput: b\nlevel : O1\n",
       "big.sh:729: error: program too large (text and read-only data over 61440 bytes)\n",
       1,
       ""},
  };
  std::string vars, big;
  for (int i = 0; i < 257; ++i) vars += "v" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  for (int i = 0; i < 2000; ++i) big += "echo " + std::string(40, 'a') + "\n";
  for (const CliRow &row : rows) {
    TempDir dir;
    write_file(dir.file("in.sh"), "exit 3\n");
    write_file(dir.file("gone.sh"), "if [ 1 -eq 2 ]; then echo a; fi\n");
    mkdir(dir.file("sub").c_str(), 0755);
    mkdir(dir.file("a.b").c_str(), 0755);
    write_file(dir.file("sub/x.sh"), "exit 3\n");
    write_file(dir.file("sub/noext"), "exit 3\n");
    write_file(dir.file("a.b/c.tar.sh"), "exit 3\n");
    write_file(dir.file("nul.sh"), std::string("exit 3\n") + '\0' + "echo a b c\n");
    write_file(dir.file("vars.sh"), vars);
    write_file(dir.file("big.sh"), big);
    const std::string before = run_process({"ls", "-AR", dir.path}).out;
    std::vector<std::string> argv = {torva_bin()};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    RunResult r = run_process(argv, "", dir.path);
    EXPECT_EQ(r.out, row.out) << row.name;
    EXPECT_EQ(r.err, row.err) << row.name;
    EXPECT_EQ(r.status, row.status) << row.name;
    if (row.written.empty()) {
      EXPECT_EQ(run_process({"ls", "-AR", dir.path}).out, before)
          << row.name << ": a file appeared";
      continue;
    }
    struct stat st {};
    ASSERT_EQ(stat(dir.file(row.written).c_str(), &st), 0) << row.name;
    EXPECT_EQ(st.st_mode & 0777, 0755u) << row.name;
  }
  // The script the optimizer empties runs, prints nothing and exits 0.
  TempDir dir;
  write_file(dir.file("gone.sh"), "if [ 1 -eq 2 ]; then echo a; fi\n");
  ASSERT_EQ(run_process({torva_bin(), "-i", "gone.sh"}, "", dir.path).status, 0);
  RunResult p = run_aarch64(dir.file("gone"));
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.status, 0);
}

// The "ok:" line's sizes, worked out by hand from the designed sequences:
// 884 bytes of text without statements, a write of literal text is five
// words, and every literal, blank and newline adds its own copy to rodata.
TEST(AuditCli, OkLineSizes) {
  struct Row {
    const char *script;
    const char *level;
    int text, rodata;  // rodata beyond the four command directories
  };
  const Row rows[] = {
      {"echo", "-O1", 884 + 20, 2},
      {"echo a b", "-O1", 884 + 4 * 20, 8},
      {"x=abc", "-O1", 884 + 8, 4},
      {"x=5\necho $x", "-O2", 884 + 8 + 2 * 20, 4},
      {"s=abc\necho $s", "-O1", 884 + 8 + 32 + 20, 6},
      {"if [ $x -lt 10 ]; then exit 1; fi", "-O1", 884 + 52, 0},
      {"for i in 1 2; do done", "-O1", 884 + 64, 0},
      {"for i in 1 2; do done", "-O2", 884, 0},
      {"for a in 1; do for b in 2; do done; done", "-O1", 884 + 44 + 8 + 44, 0},
      {"ls -l", "-O1", 884 + 12, 3 + 3 + 3 * 8},
      {"if [ -e / ]; then fi", "-O1", 884 + 24, 2},
      {"if [ a = b ]; then fi", "-O1", 884 + 44, 4},
      {"exit -1", "-O1", 884 + 24, 0},
      {"exit $((2+3))", "-O1", 884 + 12, 0},
      {"while [ 1 -eq 1 ]; do exit 2; done", "-O1", 884 + 52, 0},
  };
  const int dirs = std::stoi(dirs_rodata());
  for (const Row &row : rows) {
    TempDir dir;
    write_file(dir.file("in.sh"), row.script);
    RunResult r = run_process({torva_bin(), "-i", "in.sh", "-o", "p", row.level}, "", dir.path);
    const std::string want = std::string("ok: p (O") + row.level[2] +
                             ", text=" + std::to_string(row.text) +
                             ", rodata=" + std::to_string(row.rodata + dirs) + ", data=2048)\n";
    EXPECT_NE(r.out.find(want), std::string::npos) << row.script << " " << row.level << "\n"
                                                   << r.out << r.err;
    EXPECT_EQ(r.status, 0) << row.script;
  }
}

// ---------------------------------------------------------------------------
// Compiled programs

// The values in these loops are unknown to the optimizer (a loop's variable
// is never a constant inside a loop that stays), so the arithmetic runs on
// the target; the rows written with constants show what folding gives.
TEST(AuditProgram, Arithmetic) {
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

TEST(AuditProgram, Output) {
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

TEST(AuditProgram, Tests) {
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
TEST(AuditProgram, FileTests) {
  TempDir fx;
  write_file(fx.file("file"), "x");
  mkdir(fx.file("dir").c_str(), 0755);
  ASSERT_EQ(symlink(fx.file("file").c_str(), fx.file("to_file").c_str()), 0);
  ASSERT_EQ(symlink(fx.file("dir").c_str(), fx.file("to_dir").c_str()), 0);
  ASSERT_EQ(symlink(fx.file("gone").c_str(), fx.file("dangling").c_str()), 0);
  std::string script;
  for (const char *path : {"file", "dir", "to_file", "to_dir", "dangling", "missing"}) {
    for (const char *op : {"-e", "-f", "-d", "-x", "-z"}) {
      script += "if [ " + std::string(op) + " @/" + path + " ]; then echo " + path + op + "; fi\n";
    }
  }
  size_t at;
  while ((at = script.find('@')) != std::string::npos) script.replace(at, 1, fx.path);
  // -e: exists; -f: a regular file; any other operator: a directory. Links
  // are followed, and a dangling one is missing.
  expect_program({"file tests", script,
                  "file-e\nfile-f\ndir-e\ndir-d\ndir-x\ndir-z\nto_file-e\nto_file-f\n"
                  "to_dir-e\nto_dir-d\nto_dir-x\nto_dir-z\n",
                  0});
}

TEST(AuditProgram, Loops) {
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
TEST(AuditProgram, ConstantsAcrossControlFlow) {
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
TEST(AuditProgram, Commands) {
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

// ---------------------------------------------------------------------------
// The optimizer against no optimizer

// Random integer-only scripts, kept inside what every level must agree on:
// no remainder (a folded remainder by zero is 0, a computed one the
// dividend), no strings (a dropped branch changes which slots generation
// order marks as strings), canonical loop items, and loop variables read only
// inside their own loops (an unrolled loop leaves its variable alone). Within
// those rules levels 1 and 2 must print and exit exactly as the unoptimized
// program does. A ')' always follows a blank, so the first "))" of a
// substitution is its end.
struct ScriptGen {
  std::mt19937 rng;
  int depth = 0;
  int counters = 0;  // while counters in use, w0, w1, ...
  std::vector<std::string> loop_vars;

  explicit ScriptGen(unsigned seed) : rng(seed) {}
  int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

  std::string var() {
    static const char *const names[] = {"a", "b", "c", "d"};
    if (!loop_vars.empty() && pick(3) == 0)
      return loop_vars[static_cast<size_t>(pick(static_cast<int>(loop_vars.size())))];
    return names[pick(4)];
  }
  std::string number() {
    static const char *const big[] = {"9223372036854775807", "4294967296", "1000000007"};
    if (pick(10) == 0) return big[pick(3)];
    return std::to_string(pick(41) - 20);
  }
  std::string operand(int level) {
    switch (pick(level > 2 ? 2 : 4)) {
      case 0:
        return number();
      case 1:
        return "$" + var();
      case 2:
        return "(" + expr(level + 1) + " )";
      default:
        return "-" + operand(level + 1);
    }
  }
  std::string expr(int level = 0) {
    static const char ops[] = {'+', '-', '*', '/'};
    std::string e = operand(level);
    for (int n = pick(3); n > 0; --n) e += std::string(1, ops[pick(4)]) + operand(level);
    return e;
  }
  // A numeric test operand: a number, a variable or arithmetic.
  std::string num_operand() {
    switch (pick(4)) {
      case 0:
        return number();
      case 1:
        return std::to_string(pick(3) - 1);  // often equal: every operator's edge
      case 2:
        return "$" + var();
      default:
        return "$((" + expr() + " ))";
    }
  }
  std::string test() {
    static const char *const ops[] = {"-eq", "-ne", "-lt", "-le", "-gt", "-ge"};
    // File tests are never decided at compile time: "/" is a directory and
    // no regular file, so both branches of an undecided if get to run.
    switch (pick(9)) {
      case 0:
        return "[ -d / ]";
      case 8:
        return "[ -f / ]";
      case 1:
        return pick(2) ? "[ ab = ab ]" : "[ ab != abc ]";
      case 2:
        return "true";
      default:
        return "[ " + num_operand() + " " + ops[pick(6)] + " " + num_operand() + " ]";
    }
  }
  std::string echo() {
    std::string line = "echo";
    for (int n = pick(4); n > 0; --n)
      line += pick(2) ? " $" + var() : " w" + std::to_string(pick(9));
    return line + "\n";
  }
  std::string body(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += stmt();
    return out;
  }
  std::string stmt() {
    int kind = pick(depth >= 3 ? 3 : 7);
    switch (kind) {
      case 0:
      case 1: {
        std::string v = var();
        // Loop variables are only read: assigning one would leak past its loop.
        for (const std::string &l : loop_vars)
          if (v == l) v = "a";
        return v + (kind ? "=$((" + expr() + " ))\n" : "=" + std::to_string(pick(3) - 1) + "\n");
      }
      case 2:
        return echo();
      case 3: {
        ++depth;
        std::string out = "if " + test() + "; then\n" + body(1 + pick(2));
        if (pick(2)) out += "elif " + test() + "; then\n" + body(1);
        if (pick(2)) out += "else\n" + body(1 + pick(2));
        --depth;
        return out + "fi\n";
      }
      case 4: {
        ++depth;
        std::string loop_var = "i" + std::to_string(loop_vars.size());
        std::string out = "for " + loop_var + " in";
        for (int n = pick(10); n > 0; --n) out += " " + number();
        loop_vars.push_back(loop_var);
        // Half of the bodies only echo, so level 2 unrolls them.
        out += "; do\n" + (pick(2) ? echo() + echo() : body(1 + pick(2))) + "done\n";
        loop_vars.pop_back();
        --depth;
        return out;
      }
      case 5: {
        ++depth;
        std::string w = "w" + std::to_string(counters++);
        std::string out = w + "=0\nwhile [ $" + w + " -lt " + std::to_string(pick(4)) + " ]; do\n" +
                          body(1 + pick(2)) + w + "=$((" + w + "+1))\ndone\n";
        --counters;
        --depth;
        return out;
      }
      default:
        return pick(4) ? echo() : "exit $((" + expr() + " ))\n";
    }
  }
  std::string script() {
    // Known values first, so that many tests are decided at compile time.
    std::string out;
    for (const char *v : {"a", "b", "c", "d"})
      if (pick(4)) out += std::string(v) + "=" + std::to_string(pick(5) - 2) + "\n";
    out += body(3 + pick(6));
    if (pick(3) == 0) out += "exit $((" + expr() + " ))\n";
    return out;
  }
};

RunResult run_image(const std::string &script, int level, const TempDir &dir) {
  std::vector<uint8_t> image;
  std::string error;
  if (core_build_image(script.c_str(), level, &image, &error) != 0) {
    RunResult r;
    r.err = "compile failed: " + error;
    return r;
  }
  const std::string exe = dir.file("prog" + std::to_string(level));
  write_file(exe, std::string(image.begin(), image.end()));
  chmod(exe.c_str(), 0755);
  return run_aarch64(exe, {}, "", 10);
}

TEST(AuditOptimizer, LevelsAgreeWithTheUnoptimizedProgram) {
  TempDir dir;
  int compared = 0;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    const std::string script = ScriptGen(seed).script();
    RunResult base = run_image(script, 0, dir);
    ASSERT_TRUE(base.err.empty()) << script << base.err;
    ASSERT_EQ(base.signal, 0) << script;
    ASSERT_FALSE(base.timed_out) << script;
    for (int level : {1, 2}) {
      RunResult r = run_image(script, level, dir);
      EXPECT_EQ(r.out, base.out) << "seed " << seed << " level " << level << "\n" << script;
      EXPECT_EQ(r.status, base.status) << "seed " << seed << " level " << level << "\n" << script;
    }
    ++compared;
  }
  EXPECT_EQ(compared, 300);
}

}  // namespace
