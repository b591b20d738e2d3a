// The command line as a user sees it: each row runs the built compiler in a
// fresh directory and compares standard output, standard error and status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "run.h"

namespace {

const std::string kUsage = kUsageText;

std::string dirs_rodata() { return std::to_string(dirs_rodata_size()); }

std::string ok_line(const std::string &out, int level, int text) {
  return "ok: " + out + " (O" + std::to_string(level) + ", text=" + std::to_string(text) +
         ", rodata=" + dirs_rodata() + ", data=2048)\n";
}

struct CliCase {
  const char *name;
  std::vector<std::string> args;
  std::string out, err;
  int status;
  std::string written;  // file the compile must have produced, if any
};

void run_case(const CliCase &c) {
  TempDir dir;
  write_file(dir.file("in.sh"), "exit 3\n");
  write_file(dir.file("empty.sh"), "");
  write_file(dir.file("comments.sh"), "# nothing\n\n   # here\n");
  write_file(dir.file("hello"), "echo hi\n");
  mkdir(dir.file("d.sh").c_str(), 0755);
  std::vector<std::string> argv = {torva_bin()};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  RunResult r = run_process(argv, "", dir.path);
  EXPECT_EQ(r.out, c.out) << c.name;
  EXPECT_EQ(r.err, c.err) << c.name;
  EXPECT_EQ(r.status, c.status) << c.name;
  if (!c.written.empty()) {
    struct stat st {};
    ASSERT_EQ(stat(dir.file(c.written).c_str(), &st), 0) << c.name << ": no " << c.written;
    EXPECT_EQ(st.st_mode & 0777, 0755u) << c.name;
    EXPECT_EQ(st.st_size, 67584) << c.name;
  }
}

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
    if (c.name == std::string("no extension with -o is fine")) {
      // Its ok line depends on the echo's code size; check the rest.
      TempDir dir;
      write_file(dir.file("hello"), "echo hi\n");
      RunResult r = run_process({torva_bin(), "-i", "hello", "-o", "hello.out"}, "", dir.path);
      EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
      EXPECT_NE(r.out.find("ok: hello.out (O1, "), std::string::npos) << r.out;
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(read_file(dir.file("hello")), "echo hi\n");
      continue;
    }
    run_case(c);
  }
}

TEST(Cli, NoArgumentsStartsInteractiveMode) {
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
    path += "/" + std::string(120, static_cast<char>('a' + i));
    mkdir(path.c_str(), 0755);
  }
  const std::string base = std::string(200, 'n') + ".tar";
  write_file(path + "/" + base + ".sh", "exit 3\n");
  RunResult r = run_process({torva_bin(), "-i", path + "/" + base + ".sh"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("output: " + path + "/" + base + "\n"), std::string::npos);
  EXPECT_TRUE(file_exists(path + "/" + base));
}

TEST(Cli, FailedCompileLeavesExistingOutputAlone) {
  TempDir dir;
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
  const std::string rodata = std::to_string(6 + 2 + 2 + 2 + std::stoi(dirs_rodata()));
  EXPECT_EQ(r.out,
            "input : hello.sh\noutput: ./hello\nlevel : O1\nok: ./hello (O1, text=972, rodata=" +
                rodata + ", data=2048)\n");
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
  RunResult r = run_process({torva_bin(), "-i", "/dev/zero", "-o", dir.file("p")});
  EXPECT_EQ(r.err, "error: no valid statements\n");
  EXPECT_EQ(r.status, 1);
  r = run_process(
      {"sh", "-c", "yes 'echo y' 2>/dev/null | '" + torva_bin() + "' -i /dev/stdin -o p"}, "",
      dir.path, 120);
  EXPECT_EQ(r.err, "error: script too large (limit 256 MiB): /dev/stdin\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(file_exists(dir.file("p")));
}

}  // namespace
