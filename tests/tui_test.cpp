// Interactive mode: whole transcripts fed to the built compiler started
// without arguments, and one dialog through a pseudo-terminal that answers
// each prompt only after it has appeared.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run.h"

namespace {

const std::string kBanner = "\n  Torvaquelindrum v1.1\n  ------------------------\n\n";
const std::string kScript = "script path: ";
const std::string kRelative = "  must be absolute path\n";
const std::string kLevel = "optimization level [1/2]: ";
const std::string kConfirm = "compile? (y/n): ";

std::string dir_prompt(const std::string &d) { return "output dir [" + d + "]: "; }
std::string name_prompt(const std::string &n) { return "output name [" + n + "]: "; }
std::string summary(const std::string &in, const std::string &out, int level) {
  return "\ninput : " + in + "\noutput: " + out + "\nlevel : O" + std::to_string(level) + "\n";
}
// The prompts up to the confirmation when the three after the script path
// are answered (or defaulted) to give out at the level.
std::string asked(const std::string &in, const std::string &dir, const std::string &name,
                  const std::string &out, int level) {
  return kBanner + kScript + dir_prompt(dir) + name_prompt(name) + kLevel +
         summary(in, out, level) + kConfirm;
}

struct Transcript {
  std::string name;
  std::string input;
  std::string out;
  std::string err;
};

void expect_transcript(const Transcript &t) {
  RunResult r = run_process({torva_bin()}, t.input);
  EXPECT_EQ(r.out, t.out) << t.name;
  EXPECT_EQ(r.err, t.err) << t.name;
  EXPECT_EQ(r.status, 0) << t.name;
}

TEST(Tui, EndOfInputAtEachPrompt) {
  TempDir d;
  const std::string s = d.file("t.sh"), t = d.file("t");
  write_file(s, "exit 3\n");
  const std::vector<Transcript> cases = {
      {"nothing at all", "", kBanner + kScript, ""},
      // Defaults are taken for the directory and the name, level 1.
      {"at output dir", s + "\n", asked(s, d.path, "t", t, 1), ""},
      {"at output name", s + "\n/elsewhere\n", asked(s, d.path, "t", "/elsewhere/t", 1), ""},
      {"at level", s + "\n/o\nn\n", asked(s, d.path, "t", "/o/n", 1), ""},
      {"at confirmation", s + "\n\n\n2\n", asked(s, d.path, "t", t, 2), ""},
      {"after relative paths", "rel.sh\n\n",
       kBanner + kScript + kRelative + kScript + kRelative + kScript, ""},
      // A last line without its newline is still an answer.
      {"unterminated confirmation", s + "\n\n\n\nn", asked(s, d.path, "t", t, 1) + "cancelled\n",
       ""},
  };
  for (const Transcript &c : cases) expect_transcript(c);
  EXPECT_FALSE(file_exists(t));
}

TEST(Tui, RelativePathsAreAskedAgain) {
  TempDir d;
  const std::string s = d.file("t.sh");
  write_file(s, "exit 3\n");
  std::string out = kBanner;
  for (int i = 0; i < 5; ++i) out += kScript + kRelative;
  out += kScript + dir_prompt(d.path) + name_prompt("t") + kLevel + summary(s, d.file("t"), 1) +
         kConfirm + "cancelled\n";
  // Empty, relative, dot-relative, a blank before the slash, a tilde.
  expect_transcript(
      {"relative loop", "\nt.sh\n./t.sh\n " + s + "\n~/t.sh\n" + s + "\n\n\n\nn\n", out, ""});
}

TEST(Tui, DefaultsAndAnswers) {
  TempDir d;
  const std::string s = d.file("t.sh");
  write_file(s, "exit 3\n");
  const std::vector<Transcript> cases = {
      {"all defaults", s + "\n\n\n\nn\n", asked(s, d.path, "t", d.file("t"), 1) + "cancelled\n",
       ""},
      // The root directory's script offers an empty directory.
      {"script in the root", "/t.sh\n\n\n\nn\n", asked("/t.sh", "", "t", "/t", 1) + "cancelled\n",
       ""},
      {"answers replace the defaults", s + "\n/x/y\nprog\n2\nn\n",
       asked(s, d.path, "t", "/x/y/prog", 2) + "cancelled\n", ""},
      // Answers are not checked: a name may hold a slash, a directory may be
      // relative.
      {"unchecked answers", s + "\nrel\na/b\n\nn\n",
       asked(s, d.path, "t", "rel/a/b", 1) + "cancelled\n", ""},
      {"last dot only", "/a.b/c.tar.sh\n\n\n\nn\n",
       asked("/a.b/c.tar.sh", "/a.b", "c.tar", "/a.b/c.tar", 1) + "cancelled\n", ""},
      {"no extension", "/x/noext\n\n\n\nn\n",
       asked("/x/noext", "/x", "noext", "/x/noext", 1) + "cancelled\n", ""},
      // Path answers are taken whole, however long: no rest of a line ever
      // answers the next prompt.
      {"long answers", s + "\n/" + std::string(700, 'd') + "\n" + std::string(300, 'n') + "\n\nn\n",
       asked(s, d.path, "t", "/" + std::string(700, 'd') + "/" + std::string(300, 'n'), 1) +
           "cancelled\n",
       ""},
      {"long relative path asked again once", std::string(600, 'r') + "\n",
       kBanner + kScript + kRelative + kScript, ""},
  };
  for (const Transcript &c : cases) expect_transcript(c);
}

// Path answers are bounded: up to 4096 bytes are an answer, a longer line is
// refused (its rest read and dropped, never answering the next prompt) and
// the question is asked again. A NUL ends the input, so /dev/zero ends at
// once; the mode keeps its status 0 throughout.
TEST(Tui, AnswerLinesAreBounded) {
  TempDir d;
  const std::string s = d.file("t.sh");
  write_file(s, "exit 3\n");
  const std::string kTooLong = "  answer too long (limit 4096 bytes)\n";
  const std::string fits = "/" + std::string(4095, 'p');
  const std::string over = "/" + std::string(4096, 'p');
  const std::string huge = "/" + std::string(20u << 20, 'p');
  const std::vector<Transcript> cases = {
      {"script path of 4096 bytes", fits + "\n/o\nn\nx\nn\n",
       asked(fits, "", std::string(4095, 'p'), "/o/n", 1) + "cancelled\n", ""},
      {"script path of 4097 bytes", over + "\n" + s + "\n\n\n\nn\n",
       kBanner + kScript + kTooLong + kScript + dir_prompt(d.path) + name_prompt("t") + kLevel +
           summary(s, d.file("t"), 1) + kConfirm + "cancelled\n",
       ""},
      {"20 MiB line, then the end", huge, kBanner + kScript + kTooLong + kScript, ""},
      {"directory too long, asked again", s + "\n" + over + "\n/o\n\n\nn\n",
       kBanner + kScript + dir_prompt(d.path) + kTooLong + dir_prompt(d.path) + name_prompt("t") +
           kLevel + summary(s, "/o/t", 1) + kConfirm + "cancelled\n",
       ""},
      {"name too long, then the end", s + "\n\n" + over,
       kBanner + kScript + dir_prompt(d.path) + name_prompt("t") + kTooLong + name_prompt("t") +
           kLevel + summary(s, d.file("t"), 1) + kConfirm,
       ""},
      {"NUL ends the input", std::string("rel\0", 4) + s + "\n\n\n\ny\n",
       kBanner + kScript + kRelative + kScript, ""},
      {"NUL after a path", s + std::string("\0\n\n\ny\n", 6), asked(s, d.path, "t", d.file("t"), 1),
       ""},
  };
  for (const Transcript &c : cases) expect_transcript(c);
  EXPECT_FALSE(file_exists(d.file("t")));
  RunResult zero = run_process({"sh", "-c", "exec \"$0\" < /dev/zero", torva_bin()}, "", "", 30);
  EXPECT_FALSE(zero.timed_out);
  EXPECT_EQ(zero.out, kBanner + kScript);
  EXPECT_EQ(zero.err, "");
  EXPECT_EQ(zero.status, 0);
}

TEST(Tui, LevelRule) {
  TempDir d;
  const std::string s = d.file("t.sh");
  write_file(s, "exit 3\n");
  const std::vector<std::pair<std::string, int>> answers = {
      {"2", 2}, {"20", 2}, {"2x", 2}, {"2 ", 2}, {"1", 1},  {"3", 1},
      {"x", 1}, {"", 1},   {" 2", 1}, {"12", 1}, {"O2", 1},
  };
  for (const auto &[answer, level] : answers) {
    expect_transcript({"level answer '" + answer + "'", s + "\n\n\n" + answer + "\nn\n",
                       asked(s, d.path, "t", d.file("t"), level) + "cancelled\n", ""});
  }
}

TEST(Tui, ConfirmationRule) {
  TempDir d;
  // A missing script: every accepted answer reaches the compile, which
  // reports the script as unreadable.
  const std::string s = d.file("missing.sh"), out = d.file("missing");
  const std::string before = asked(s, d.path, "missing", out, 1);
  for (const std::string yes : {"y", "Y", "yes", "Yes please", "y "}) {
    expect_transcript({"confirm '" + yes + "'", s + "\n\n\n\n" + yes + "\n",
                       before + "\ncompiling...\nfailed\n", "error: cannot read " + s + "\n"});
  }
  for (const std::string no : {"n", "", "ok", "N", " y", "no"}) {
    expect_transcript(
        {"refuse '" + no + "'", s + "\n\n\n\n" + no + "\n", before + "cancelled\n", ""});
  }
  EXPECT_FALSE(file_exists(out));
}

TEST(Tui, ShortAnswersAreCutAtTheirBuffers) {
  TempDir d;
  const std::string s = d.file("missing.sh");
  const std::string before2 = asked(s, d.path, "missing", d.file("missing"), 2);
  const std::string before1 = asked(s, d.path, "missing", d.file("missing"), 1);
  const std::vector<Transcript> cases = {
      // Seven characters fit; the rest of the line answers the confirmation.
      {"level rest refuses", s + "\n\n\n2222222222\n", before2 + "cancelled\n", ""},
      {"level rest confirms", s + "\n\n\n1234567yes\n", before1 + "\ncompiling...\nfailed\n",
       "error: cannot read " + s + "\n"},
      // Seven characters fill the buffer, so their newline is left over and
      // answers the confirmation with an empty line.
      {"seven leave the newline", s + "\n\n\n1234567\ny\n", before1 + "cancelled\n", ""},
      {"six take the newline", s + "\n\n\n123456\ny\n", before1 + "\ncompiling...\nfailed\n",
       "error: cannot read " + s + "\n"},
  };
  for (const Transcript &c : cases) expect_transcript(c);
}

TEST(Tui, FailedCompiles) {
  TempDir d;
  write_file(d.file("empty.sh"), "# only a comment\n");
  write_file(d.file("noext"), "exit 3\n");
  write_file(d.file("t.sh"), "exit 3\n");
  const std::string e = d.file("empty.sh"), n = d.file("noext"), t = d.file("t.sh");
  const std::vector<Transcript> cases = {
      {"no statements", e + "\n\n\n\ny\n",
       asked(e, d.path, "empty", d.file("empty"), 1) + "\ncompiling...\nfailed\n",
       "error: no valid statements\n"},
      // Taking the defaults for a script without an extension would write the
      // executable over the script.
      {"defaults name the script", n + "\n\n\n\ny\n",
       asked(n, d.path, "noext", n, 1) + "\ncompiling...\nfailed\n",
       "error: output would overwrite the input: " + n + "\n"},
      {"answers name the script", t + "\n" + d.path + "/.\nt.sh\n\ny\n",
       asked(t, d.path, "t", d.path + "/./t.sh", 1) + "\ncompiling...\nfailed\n",
       "error: output would overwrite the input: " + t + "\n"},
  };
  for (const Transcript &c : cases) expect_transcript(c);
  // Both streams into one pipe: the error line stands between "compiling..."
  // and "failed", although a pipe buffers standard output whole.
  RunResult both = run_process({"sh", "-c", "exec \"$0\" 2>&1", torva_bin()}, e + "\n\n\n\ny\n");
  EXPECT_EQ(both.out, asked(e, d.path, "empty", d.file("empty"), 1) +
                          "\ncompiling...\nerror: no valid statements\nfailed\n");
  EXPECT_EQ(both.status, 0);
  EXPECT_EQ(read_file(n), "exit 3\n");
  EXPECT_EQ(read_file(t), "exit 3\n");
  EXPECT_FALSE(file_exists(d.file("empty")));
}

// The ok line compile mode prints for the same script, output and level.
std::string compile_mode_ok_line(const std::string &script, const std::string &out, int level) {
  RunResult r = run_process({torva_bin(), "-i", script, "-o", out, "-O" + std::to_string(level)});
  unlink(out.c_str());
  size_t at = r.out.rfind("ok: ");
  return at == std::string::npos ? "<no ok line: " + r.err + ">" : r.out.substr(at);
}

TEST(Tui, SuccessfulCompiles) {
  TempDir d;
  const std::string s = d.file("t.sh");
  write_file(s, "exit 3\n");
  mkdir(d.file("bin").c_str(), 0755);
  struct Row {
    std::string name, answers, dir_out, name_out;
    int level;
  };
  const std::vector<Row> rows = {
      {"all defaults", "\n\n\ny\n", d.path, "t", 1},
      {"level 2 and Y", "\n\n2\nY\n", d.path, "t", 2},
      {"own directory and name, yes", d.file("bin") + "\nprog\n20\nyes\n", d.file("bin"), "prog",
       2},
  };
  for (const Row &r : rows) {
    const std::string out = r.dir_out + "/" + r.name_out;
    const std::string ok = compile_mode_ok_line(s, out, r.level);
    expect_transcript({r.name, s + "\n" + r.answers,
                       asked(s, d.path, "t", out, r.level) + "\ncompiling...\n" + ok + "done\n",
                       ""});
    expect_executable(out, 3);
    unlink(out.c_str());
  }
}

TEST(Tui, LongScriptPathIsNeverCut) {
  TempDir d;
  std::string dir = d.path;
  for (int i = 0; i < 7; ++i) {
    dir += "/" + std::string(120, static_cast<char>('a' + i));
    mkdir(dir.c_str(), 0755);
  }
  const std::string name = std::string(240, 'n');
  const std::string s = dir + "/" + name + ".sh", out = dir + "/" + name;
  ASSERT_GT(s.size(), 1024u);
  write_file(s, "exit 3\n");
  const std::string ok = compile_mode_ok_line(s, out, 1);
  expect_transcript({"long path", s + "\n\n\n\ny\n",
                     asked(s, dir, name, out, 1) + "\ncompiling...\n" + ok + "done\n", ""});
  expect_executable(out, 3);
}

TEST(Tui, OutputThatCannotBeWritten) {
  TempDir d;
  const std::string s = d.file("t.sh"), out = d.file("no/such/t");
  write_file(s, "exit 3\n");
  expect_transcript({"missing directory", s + "\n" + d.file("no/such") + "\n\n\ny\n",
                     asked(s, d.path, "t", out, 1) + "\ncompiling...\nfailed\n",
                     "error: cannot create " + out + "\nerror: ELF write failed\n"});
}

// A dialog with the interactive compiler: each step waits until everything
// the program has written equals what is expected so far, and only then
// sends the answer. A prompt left in a buffer stalls the program in its read,
// and the step fails after the deadline with what had arrived.
struct Step {
  std::string expect;  // the output that must have appeared before answering
  std::string answer;  // sent afterwards; kEof ends the input instead
};
const std::string kEof = "<end of input>";

void run_dialog(const std::string &name, PtyInput input, const std::vector<Step> &steps,
                const std::string &tail) {
  PtyProcess p = pty_start({torva_bin()}, input);
  ASSERT_GT(p.pid, 0) << name << ": cannot start the program";
  std::string want;
  for (size_t i = 0; i < steps.size(); ++i) {
    want += steps[i].expect;
    bool ok = pty_read_until(p, want, 10);
    EXPECT_TRUE(ok) << name << ", step " << i << ": expected\n"
                    << want << "\nbefore answering, got\n"
                    << p.out;
    if (!ok) break;
    if (steps[i].answer == kEof) {
      pty_end_input(p);
    } else {
      EXPECT_TRUE(pty_send(p, steps[i].answer)) << name << ", step " << i;
    }
  }
  // The rest, up to the program's end: nothing more may arrive.
  want += tail;
  pty_read_until(p, want, 10);
  pty_read_until(p, want + "\x01", 2);
  RunResult r = pty_finish(p, 10);
  EXPECT_EQ(r.out, want) << name;
  EXPECT_FALSE(r.timed_out) << name << ": the program did not end";
  EXPECT_EQ(r.signal, 0) << name;
  EXPECT_EQ(r.status, 0) << name;
}

TEST(Tui, EachPromptAppearsBeforeItsAnswerIsRead) {
  TempDir d;
  const std::string s = d.file("t.sh"), missing = d.file("missing.sh");
  write_file(s, "exit 3\n");
  const std::vector<Step> cancel = {
      {kBanner + kScript, "rel.sh\n"},
      {kRelative + kScript, s + "\n"},
      {dir_prompt(d.path), "\n"},
      {name_prompt("t"), "\n"},
      {kLevel, "2\n"},
      {summary(s, d.file("t"), 2) + kConfirm, "n\n"},
  };
  // The compile's error line on standard error comes between the two lines
  // on standard output.
  const std::vector<Step> failing = {
      {kBanner + kScript, missing + "\n"},
      {dir_prompt(d.path), "\n"},
      {name_prompt("missing"), "\n"},
      {kLevel, "\n"},
      {summary(missing, d.file("missing"), 1) + kConfirm, "y\n"},
  };
  const std::string failed_tail = "\ncompiling...\nerror: cannot read " + missing + "\nfailed\n";
  const std::vector<Step> eof_first = {{kBanner + kScript, kEof}};
  const std::vector<Step> eof_last = {
      {kBanner + kScript, s + "\n"},
      {dir_prompt(d.path), "\n"},
      {name_prompt("t"), "\n"},
      {kLevel, "\n"},
      {summary(s, d.file("t"), 1) + kConfirm, kEof},
  };
  for (PtyInput input : {PtyInput::TERMINAL, PtyInput::PIPE}) {
    const std::string how = input == PtyInput::TERMINAL ? "terminal" : "piped input";
    run_dialog(how + ", cancelled", input, cancel, "cancelled\n");
    run_dialog(how + ", failed compile", input, failing, failed_tail);
    run_dialog(how + ", end at the script path", input, eof_first, "");
    run_dialog(how + ", end at the confirmation", input, eof_last, "");
  }
  EXPECT_FALSE(file_exists(d.file("t")));
}

}  // namespace
