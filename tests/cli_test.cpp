// The command line as a user sees it: each row runs the built compiler in a
// fresh directory and compares standard output, standard error and status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "run.h"

namespace {

// Both the help rows and the unknown argument rows expect this same text on standard output; only
// standard error and the status tell the two apart.
const std::string kUsage = kUsageText;

// Rows fill this by position, so the field order is part of every table below. Paths in args and
// written are relative to the directory run_case creates, and an empty written means that the
// directory listing must not change.
struct CliCase {
  const char *name;
  std::vector<std::string> args;
  std::string out, err;
  int status;
  std::string written;  // file the compile must have produced, if any
};

// The whole standard input and output of one compiler run, in a directory
// with every fixture the rows name: exit 3 (896 bytes of text) in in.sh and
// beside it in subdirectories, scripts with no statements, one the optimizer
// empties (the empty program's 884 bytes), a NUL inside, and two that hit a
// limit. A row that writes nothing leaves the directory as it was.
void run_case(const CliCase &c) {
  TempDir dir;
  write_file(dir.file("in.sh"), "exit 3\n");
  write_file(dir.file("empty.sh"), "");
  write_file(dir.file("comments.sh"), "# nothing\n\n   # here\n");
  write_file(dir.file("hello"), "echo hi\n");
  // A directory with a script's name. It exists, so its row gets past the "file not found" check
  // and prints the header lines before failing with "cannot read".
  mkdir(dir.file("d.sh").c_str(), 0755);
  write_file(dir.file("gone.sh"), "if [ 1 -eq 2 ]; then echo a; fi\n");
  mkdir(dir.file("sub").c_str(), 0755);
  mkdir(dir.file("a.b").c_str(), 0755);
  write_file(dir.file("sub/x.sh"), "exit 3\n");
  write_file(dir.file("sub/noext"), "exit 3\n");
  write_file(dir.file("a.b/c.tar.sh"), "exit 3\n");
  // The NUL is appended as a char because a string literal converted to std::string would end at
  // it. The row for this file expects 896 bytes of text, the same as for exit 3 alone.
  write_file(dir.file("nul.sh"), std::string("exit 3\n") + '\0' + "echo a b c\n");
  std::string vars, big;
  for (int i = 0; i < 257; ++i) vars += "v" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  for (int i = 0; i < 2000; ++i) big += "echo " + std::string(40, 'a') + "\n";
  write_file(dir.file("vars.sh"), vars);
  write_file(dir.file("big.sh"), big);
  // Taken after the last fixture and before the compiler runs, so any difference comes from the
  // compiler. -A includes dot files and -R the subdirectories. The listing holds names only, not
  // contents.
  const std::string before = run_process({"ls", "-AR", dir.path}).out;
  std::vector<std::string> argv = {torva_bin()};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  // Running inside the directory is what makes the rows' relative names resolve, and default
  // outputs such as ./in land there too.
  RunResult r = run_process(argv, "", dir.path);
  EXPECT_EQ(r.out, c.out) << c.name;
  EXPECT_EQ(r.err, c.err) << c.name;
  EXPECT_EQ(r.status, c.status) << c.name;
  // Rows that write nothing stop here, since the mode and size checks below need a file.
  if (c.written.empty()) {
    EXPECT_EQ(run_process({"ls", "-AR", dir.path}).out, before) << c.name << ": a file appeared";
    return;
  }
  struct stat st {};
  // A failed ASSERT returns from run_case only, so the caller's loop still goes on to the next
  // row.
  ASSERT_EQ(stat(dir.file(c.written).c_str(), &st), 0) << c.name << ": no " << c.written;
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0755u) << c.name;
  // The size does not follow the script: rows with 884 and with 896 bytes of text both expect it.
  EXPECT_EQ(st.st_size, 67584) << c.name;
}

// A compile's whole standard output.
std::string compiled(const std::string &in, const std::string &out, int level, int text) {
  // The three header lines come before compilation starts, so rows that fail after them spell them
  // out by hand instead of calling this, which always adds the ok line.
  return "input : " + in + "\noutput: " + out + "\nlevel : O" + std::to_string(level) + "\n" +
         ok_line(out, level, text);
}

// The expected output shows how far a run gets. A bad first argument prints the usage text; a
// missing input or an output equal to the input stops with nothing on standard output; a read,
// compile or write failure comes after the three header lines; success adds the ok line.
TEST(Cli, DispatchAndArguments) {
  const std::string header_in = "input : in.sh\n";
  const std::vector<CliCase> cases = {
      {"help", {"-h"}, kUsage, "", 0, ""},
      {"long help ignores the rest", {"--help", "extra"}, kUsage, "", 0, ""},
      {"-help is unknown", {"-help"}, kUsage, "error: unknown argument\n", 1, ""},
      {"-r alone", {"-r"}, kUsage, "error: unknown argument\n", 1, ""},
      {"-r with two", {"-r", "a", "b"}, kUsage, "error: unknown argument\n", 1, ""},
      {"-i must come first",
       {"-o", "out", "-i", "in.sh"},
       kUsage,
       "error: unknown argument\n",
       1,
       ""},
      {"stray word", {"in.sh"}, kUsage, "error: unknown argument\n", 1, ""},
      {"-i alone", {"-i"}, "", "error: -i requires input file\n", 1, ""},
      {"missing input", {"-i", "nope.sh"}, "", "error: file not found: nope.sh\n", 1, ""},
      {"-o taken as input", {"-i", "-o", "out"}, "", "error: file not found: -o\n", 1, ""},
      {"missing input checked after the scan",
       {"-i", "nope.sh", "-O2", "-o", "x"},
       "",
       "error: file not found: nope.sh\n",
       1,
       ""},
      {"trailing -o ignored",
       {"-i", "in.sh", "-o"},
       header_in + "output: ./in\nlevel : O1\n" + ok_line("./in", 1, 896),
       "",
       0,
       "in"},
      {"later options override",
       {"-i", "in.sh", "-o", "a", "-o", "b", "-O2", "-O1"},
       header_in + "output: b\nlevel : O1\n" + ok_line("b", 1, 896),
       "",
       0,
       "b"},
      {"word after -o is the path",
       {"-i", "in.sh", "-o", "-O2"},
       header_in + "output: -O2\nlevel : O1\n" + ok_line("-O2", 1, 896),
       "",
       0,
       "-O2"},
      {"unknown words ignored",
       {"-i", "in.sh", "-O3", "extra"},
       header_in + "output: ./in\nlevel : O1\n" + ok_line("./in", 1, 896),
       "",
       0,
       "in"},
      {"level 2",
       {"-i", "in.sh", "-O2", "-o", "p"},
       header_in + "output: p\nlevel : O2\n" + ok_line("p", 2, 896),
       "",
       0,
       "p"},
      {"empty script",
       {"-i", "empty.sh", "-o", "p"},
       "input : empty.sh\noutput: p\nlevel : O1\n",
       "error: no valid statements\n",
       1,
       ""},
      {"comments only",
       {"-i", "comments.sh"},
       "input : comments.sh\noutput: ./comments\nlevel : O1\n",
       "error: no valid statements\n",
       1,
       ""},
      {"unreadable input",
       {"-i", "d.sh"},
       "input : d.sh\noutput: ./d\nlevel : O1\n",
       "error: cannot read d.sh\n",
       1,
       ""},
      {"no extension would overwrite the script",
       {"-i", "hello"},
       "",
       "error: output would overwrite the input: hello\n",
       1,
       ""},
      {"no extension with -o is fine",
       {"-i", "hello", "-o", "hello.out"},
       "input : hello\noutput: hello.out\nlevel : O1\n",
       "",
       0,
       "hello.out"},
      {"output cannot be created",
       {"-i", "in.sh", "-o", "no/such/dir/p"},
       header_in + "output: no/such/dir/p\nlevel : O1\n",
       "error: cannot create no/such/dir/p\nerror: ELF write failed\n",
       1,
       ""},
  };
  for (const CliCase &c : cases) {
    // The std::string on the right makes this compare characters, not pointers. The name must
    // match the row exactly: under another name the row would go to run_case and fail, because its
    // expected output has no ok line.
    if (c.name == std::string("no extension with -o is fine")) {
      // Its ok line depends on the echo's code size; check the rest.
      TempDir dir;
      write_file(dir.file("hello"), "echo hi\n");
      RunResult r = run_process({torva_bin(), "-i", "hello", "-o", "hello.out"}, "", dir.path);
      // rfind with position 0 can match only at the start, so this is a prefix test: the header
      // lines must come first and anything may follow.
      EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
      EXPECT_NE(r.out.find("ok: hello.out (O1, "), std::string::npos) << r.out;
      EXPECT_EQ(r.status, 0);
      // The script has no extension, so its default output would be itself; with -o it must keep
      // its contents.
      EXPECT_EQ(read_file(dir.file("hello")), "echo hi\n");
      continue;
    }
    run_case(c);
  }
}

TEST(Cli, NoArgumentsStartsInteractiveMode) {
  // The second argument is the standard input, empty here, so the prompt meets end of input at
  // once and the program still exits with 0.
  RunResult r = run_process({torva_bin()}, "");
  EXPECT_EQ(r.out, "\n  Torvaquelindrum v1.1\n  ------------------------\n\nscript path: ");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(Cli, ScriptFromStandardInput) {
  TempDir dir;
  RunResult r =
      run_process({torva_bin(), "-i", "/dev/stdin", "-o", dir.file("p")}, "exit 3\n", dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "input : /dev/stdin\noutput: " + dir.file("p") + "\nlevel : O1\n" +
                       ok_line(dir.file("p"), 1, 896));
  // Without -o the default would name /dev/stdin itself.
  r = run_process({torva_bin(), "-i", "/dev/stdin"}, "exit 3\n", dir.path);
  EXPECT_EQ(r.err, "error: output would overwrite the input: /dev/stdin\n");
  EXPECT_EQ(r.status, 1);
}

TEST(Cli, LongPathsAreNeverCut) {
  TempDir dir;
  std::string path = dir.path;
  for (int i = 0; i < 6; ++i) {
    // Six components of 121 bytes with their slashes make 726 bytes below the temporary directory,
    // while each name stays under the usual 255 byte limit. Each directory is the parent of the
    // next, so they are made in this order.
    path += "/" + std::string(120, static_cast<char>('a' + i));
    mkdir(path.c_str(), 0755);
  }
  // Only the final .sh may be dropped for the default output, so .tar has to survive in the name.
  const std::string base = std::string(200, 'n') + ".tar";
  write_file(path + "/" + base + ".sh", "exit 3\n");
  RunResult r = run_process({torva_bin(), "-i", path + "/" + base + ".sh"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The newline in the search string pins the end of the path: a shortened name or a leftover .sh
  // would not match.
  EXPECT_NE(r.out.find("output: " + path + "/" + base + "\n"), std::string::npos);
  EXPECT_TRUE(file_exists(path + "/" + base));
}

TEST(Cli, FailedCompileLeavesExistingOutputAlone) {
  TempDir dir;
  // A lone newline holds no statements, so the compile fails, and it must do so before the file
  // named by -o is opened for writing or truncated.
  write_file(dir.file("empty.sh"), "\n");
  write_file(dir.file("p"), "precious");
  RunResult r = run_process({torva_bin(), "-i", "empty.sh", "-o", "p"}, "", dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir.file("p")), "precious");
}

}  // namespace

namespace {

TEST(Cli, WorkedExample) {
  TempDir dir;
  write_file(dir.file("hello.sh"), "x=2\necho value $x\n");
  RunResult r = run_process({torva_bin(), "-i", "hello.sh"}, "", dir.path);
  // 972 is 884 fixed bytes, 8 for the assignment and four writes of 20: "value", the blank, "2"
  // and the newline. Each string takes one byte more than its length in rodata, hence 6 + 2 + 2 +
  // 2.
  EXPECT_EQ(r.out, "input : hello.sh\noutput: ./hello\nlevel : O1\n" +
                       ok_line("./hello", 1, 972, 6 + 2 + 2 + 2));
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.status, 0);
  struct stat st {};
  ASSERT_EQ(stat(dir.file("hello").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(st.st_size, 67584);
  RunResult p = run_aarch64(dir.file("hello"));
  EXPECT_EQ(p.out, "value 2\n");
  EXPECT_EQ(p.status, 0);
}

}  // namespace

namespace {

// Reading stops at the first NUL, the end of the script for every stage, and
// a stream longer than any script is refused instead of filling memory.
TEST(Cli, EndlessInputs) {
  TempDir dir;
  // The first byte is already a NUL, so the script counts as empty and not as too large.
  RunResult r = run_process({torva_bin(), "-i", "/dev/zero", "-o", dir.file("p")});
  EXPECT_EQ(r.err, "error: no valid statements\n");
  EXPECT_EQ(r.status, 1);
  // yes keeps writing until the compiler exits and the pipe closes; its complaint about that is
  // discarded so that standard error holds the compiler's message alone. A pipeline's status is
  // that of its last command, here the compiler.
  r = run_process(
      {"sh", "-c", "yes 'echo y' 2>/dev/null | '" + torva_bin() + "' -i /dev/stdin -o p"}, "",
      dir.path, 120);
  EXPECT_EQ(r.err, "error: script too large (limit 256 MiB): /dev/stdin\n");
  EXPECT_EQ(r.status, 1);
  // Both runs name this same file, so one check covers them.
  EXPECT_FALSE(file_exists(dir.file("p")));
}

// Argument rules and default output paths beyond the basic dispatch table.
// Every script here compiles to a known size: exit 3 is 896 bytes of text,
// an if that the optimizer decides away leaves the empty program's 884.
TEST(Cli, ArgumentScanAndDefaultOutputs) {
  // other.sh does not exist, so honouring the second -i would show up as "file not found". For
  // sub/ the default output equals the input, so it is refused before the header, unlike d.sh,
  // which fails only when read.
  const std::vector<CliCase> rows = {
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
  for (const CliCase &row : rows) run_case(row);
  // The script the optimizer empties runs, prints nothing and exits 0.
  TempDir dir;
  write_file(dir.file("gone.sh"), "if [ 1 -eq 2 ]; then echo a; fi\n");
  // The run below needs the file this compile produces, so a failure has to end the test here.
  ASSERT_EQ(run_process({torva_bin(), "-i", "gone.sh"}, "", dir.path).status, 0);
  RunResult p = run_aarch64(dir.file("gone"));
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.status, 0);
}

// The "ok:" line's sizes, worked out by hand from the code sequences:
// 884 bytes of text without statements, a write of literal text is five
// words, and every literal, blank and newline adds its own copy to rodata.
TEST(Cli, OkLineSizes) {
  struct Row {
    const char *script;
    const char *level;
    int text, rodata;  // rodata beyond the four command directories
  };
  // Example: "echo a b" makes four writes, for a, the blank, b and the newline, so 4 * 20 bytes of
  // text and 4 * 2 of rodata. The level matters too: the single loop with an empty body costs 64
  // bytes at O1 and nothing at O2.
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
  for (const Row &row : rows) {
    TempDir dir;
    write_file(dir.file("in.sh"), row.script);
    RunResult r = run_process({torva_bin(), "-i", "in.sh", "-o", "p", row.level}, "", dir.path);
    // The level is the third character of the option, so "-O2" gives 2; this holds for one digit
    // levels only.
    const std::string want = ok_line("p", row.level[2] - '0', row.text, row.rodata);
    // A search is enough, since the header lines before the ok line are compared in full by other
    // tests.
    EXPECT_NE(r.out.find(want), std::string::npos) << row.script << " " << row.level << "\n"
                                                   << r.out << r.err;
    EXPECT_EQ(r.status, 0) << row.script;
  }
}

}  // namespace
