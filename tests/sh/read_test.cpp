// The read builtin of the runtime built for the host, against dash: the
// same sequence of reads runs in a child of this program (standard input a
// regular file, then a pipe) and in dash, and what each read assigned and
// returned must agree. One sequence shares one input, so each read must also
// consume exactly its own line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "rt.h"
#include "run.h"

using namespace std::string_literals;

namespace {

struct ReadCase {
  const char *ifs;                      // null: unset
  std::vector<std::string> args;        // after `read`
  const char *make_readonly = nullptr;  // NAME=1 and readonly before the read
};

// Single-quoted; a newline as "$NL" (set in dash's environment), so that
// each case stays on one line of the script.
std::string quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else if (c == '\n') {
      q += "'\"$NL\"'";
    } else {
      q += c;
    }
  }
  return q + "'";
}

bool is_name(const std::string &s) {
  if (s.empty() || !(isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// The operands that are names of variables (what the case prints afterwards).
std::vector<std::string> names_of(const ReadCase &c) {
  std::vector<std::string> names;
  size_t i = 0;
  while (i < c.args.size() && c.args[i].size() > 1 && c.args[i][0] == '-') {
    const std::string &a = c.args[i++];
    if (a == "--") break;
    if (a.back() == 'p' && a.find('p') == a.size() - 1) ++i;  // -p's value
  }
  for (; i < c.args.size(); ++i) {
    std::string n = c.args[i].substr(0, c.args[i].find('='));
    if (is_name(n)) names.push_back(n);
  }
  return names;
}

// One line of script per case (so that messages carry the case's number):
// set IFS, read, print $? and each variable.
std::string dash_script(const std::vector<ReadCase> &cases) {
  std::string s;
  std::set<std::string> readonly;
  for (const ReadCase &c : cases) {
    s += c.ifs ? "IFS=" + quote(c.ifs) + "; " : std::string("unset IFS; ");
    if (c.make_readonly) {
      s += std::string(c.make_readonly) + "=1; readonly " + c.make_readonly + "; ";
      readonly.insert(c.make_readonly);
    }
    std::string unset_names;
    for (const std::string &n : names_of(c))
      if (!n.empty() && !readonly.count(n)) unset_names += " " + n;
    if (!unset_names.empty()) s += "unset" + unset_names + "; ";
    s += "read";
    for (const std::string &a : c.args) s += " " + quote(a);
    s += "; printf '%s|' $?";
    for (const std::string &n : names_of(c))
      if (!n.empty()) s += " \"${" + n + "-<unset>}\"";
    s += "; echo\n";
  }
  return s;
}

RunResult run_dash(const std::vector<ReadCase> &cases, const std::string &input) {
  TempDir dir;
  write_file(dir.file("in"), input);
  return run_process({"sh", "-c", "NL=\"$3\" exec dash -c \"$1\" dash < \"$2\"", "sh",
                      dash_script(cases), dir.file("in"), "\n"});
}

std::string read_all(int fd) {
  std::string s;
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, size_t(n));
  return s;
}

// The same reads through rt_builtin_read in a child whose standard input
// is the input as a file or through a pipe.
RunResult run_ours(const std::vector<ReadCase> &cases, const std::string &input, bool pipe_input) {
  TempDir dir;
  write_file(dir.file("in"), input);
  FILE *out = tmpfile();
  FILE *err = tmpfile();
  int fds[2] = {-1, -1};
  if (pipe_input && pipe(fds) != 0) return {};
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (pipe_input) {
      dup2(fds[0], 0);
      close(fds[0]);
      close(fds[1]);
    } else {
      int in = open(dir.file("in").c_str(), O_RDONLY);
      dup2(in, 0);
      close(in);
    }
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    static RtProgram program = {0, 0, 0};
    static char path[] = "PATH=/usr/bin:/bin";
    static char *envp[] = {path, nullptr};
    rt_vars_init(&program, envp);
    rt_set_arg0("dash");
    for (size_t i = 0; i < cases.size(); ++i) {
      const ReadCase &c = cases[i];
      rt_line = uint32_t(i + 1);
      if (c.ifs) {
        rt_var_set("IFS", c.ifs, 0);
      } else {
        rt_var_unset("IFS");
      }
      if (c.make_readonly) rt_var_set(c.make_readonly, "1", RT_VAR_READONLY);
      for (const std::string &n : names_of(c))
        if (!n.empty() && !rt_var_is_readonly(n.c_str())) rt_var_unset(n.c_str());
      std::vector<std::string> copies = c.args;
      copies.insert(copies.begin(), "read");
      std::vector<char *> argv;
      for (std::string &a : copies) argv.push_back(a.data());
      argv.push_back(nullptr);
      int32_t status = rt_builtin_read(int32_t(copies.size()), argv.data());
      std::string line = std::to_string(status) + "|";
      for (const std::string &n : names_of(c)) {
        if (n.empty()) continue;
        const char *v = rt_var_get(n.c_str());
        line += std::string(v ? v : "<unset>") + "|";
      }
      line += "\n";
      rt_write(1, line.data(), line.size());
    }
    rt_flush();
    _exit(0);
  }
  if (pipe_input) {
    close(fds[0]);
    // Small inputs: the pipe holds them all.
    EXPECT_EQ(write(fds[1], input.data(), input.size()), ssize_t(input.size()));
    close(fds[1]);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  RunResult r;
  r.out = read_all(fileno(out));
  r.err = read_all(fileno(err));
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  fclose(out);
  fclose(err);
  return r;
}

void expect_as_dash(const std::vector<ReadCase> &cases, const std::string &input) {
  RunResult dash = run_dash(cases, input);
  ASSERT_EQ(dash.status, 0) << dash.err;
  for (bool pipe_input : {false, true}) {
    RunResult ours = run_ours(cases, input, pipe_input);
    // Line by line, to name the case that differs.
    size_t a = 0, b = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
      size_t ea = ours.out.find('\n', a), eb = dash.out.find('\n', b);
      std::string mine = ours.out.substr(a, ea - a), theirs = dash.out.substr(b, eb - b);
      if (mine != theirs) {
        std::string args;
        for (const std::string &x : cases[i].args) args += " [" + x + "]";
        ADD_FAILURE() << (pipe_input ? "pipe" : "file") << ", case " << i + 1
                      << ": IFS=" << (cases[i].ifs ? quote(cases[i].ifs) : "<unset>") << " read"
                      << args << "\n ours: " << mine << "\n dash: " << theirs;
        break;
      }
      if (ea == std::string::npos || eb == std::string::npos) break;
      a = ea + 1;
      b = eb + 1;
    }
    EXPECT_EQ(ours.out, dash.out) << (pipe_input ? "pipe" : "file");
    EXPECT_EQ(ours.err, dash.err) << (pipe_input ? "pipe" : "file");
  }
}

TEST(Read, ChosenLinesAsDash) {
  if (!have_tool("dash")) GTEST_SKIP() << "dash not found";
  const char *ws = " \t\n";
  const std::vector<ReadCase> cases = {
      {ws, {"a", "b"}},              // "x y z": the last gets the rest
      {ws, {"a"}},                   // "  lead  trail  "
      {ws, {"a", "b", "c", "d"}},    // fewer fields than names
      {":", {"a", "b", "c"}},        // "a:b::c:" empty fields, the rest kept
      {":", {"a", "b", "c"}},        // "a:b:c:" one field and its delimiter
      {": ", {"a", "b", "c"}},       // "a : b : c : " white space around ':'
      {"", {"a", "b"}},              // "  no split  "
      {nullptr, {"a", "b"}},         // unset IFS splits as the default
      {ws, {"a", "b"}},              // "a\ b c" escaped blank
      {ws, {"-r", "a", "b"}},        // "a\ b c" raw
      {ws, {"a", "b"}},              // "x y \c" escaped character behind the cut
      {ws, {"a"}},                   // "one\<newline>two" joined
      {ws, {"a", "y=z"}},            // "p q": the name before '='
      {ws, {"a", "1bad", "c"}},      // "p q r": a bad name stops there
      {ws, {"a", "=x"}},             // "p q"
      {ws, {"-p", "prompt:", "a"}},  // not a terminal: no prompt
      {ws, {"-rp", "P", "a"}},       // grouped options
      {ws, {"--", "a"}},             // "-- ends"
      {ws, {"-x", "a"}},             // illegal option: nothing read
      {ws, {}},                      // arg count: nothing read
      {ws, {"-p"}},                  // no arg for -p
      {ws, {"a", "b"}},              // a line longer than a block of a file
      {ws, {"a", "b"}},              // NUL bytes are dropped
      {ws, {"a", "b"}},              // ... also between a backslash and what it escapes
      {ws, {"a", "b"}},              // "tail\" at the end of input
      {ws, {"a"}},                   // end of input
  };
  const std::string input =
      "x y z\n"
      "  lead  trail  \n"
      "a b\n"
      "a:b::c:\n"
      "a:b:c:\n"
      "a : b : c : \n"
      "  no split  \n"
      "a  b  c\n"
      "a\\ b c\n"
      "a\\ b c\n"
      "x y \\c\n"
      "one\\\ntwo\n"
      "p q\n"
      "p q r\n"
      "p q\n"
      "pr\n"
      "a\\b\n"
      "-- ends\n"s +
      std::string(1500, 'x') + " " + std::string(700, 'y') + "\n" + "n\0u l\0\n"s + "p\\\0 q r\n"s +
      "tail\\";
  expect_as_dash(cases, input);
}

TEST(Read, ReadonlyVariablesAsDash) {
  if (!have_tool("dash")) GTEST_SKIP() << "dash not found";
  // The names before the readonly one are assigned, those behind it not.
  const std::vector<ReadCase> cases = {
      {" ", {"a", "b", "c"}, "b"},
      {" ", {"b", "a"}},
      {" ", {"-r", "a", "c", "b"}},
  };
  expect_as_dash(cases, "p q r\ns t\nu v w\n");
}

// Random lines over an alphabet of blanks, IFS characters and backslashes,
// with random IFS values and name counts.
TEST(Read, RandomLinesAsDash) {
  if (!have_tool("dash")) GTEST_SKIP() << "dash not found";
  std::mt19937 rng(20261222);
  const std::string alphabet = "ab :\t\\\\-\n";
  const char *const ifs_values[] = {" \t\n", ":", " :", ": -", "", "-", " ", "\\", nullptr};
  std::vector<ReadCase> cases;
  std::string input;
  for (int i = 0; i < 500; ++i) {
    size_t len = rng() % 13;
    for (size_t k = 0; k < len; ++k) input += alphabet[rng() % alphabet.size()];
    input += '\n';
    ReadCase c{ifs_values[rng() % 9], {}};
    if (rng() % 3 == 0) c.args.push_back("-r");
    size_t n = 1 + rng() % 4;
    for (size_t k = 0; k < n; ++k) c.args.push_back("v" + std::to_string(k));
    cases.push_back(c);
  }
  expect_as_dash(cases, input);
}

// What a terminal shows while argv runs on it (standard input, output and
// error): everything up to `wait_for`, then `answer` is typed, then the
// rest. Empty when `wait_for` did not appear within 20 seconds.
std::string terminal_session(const std::vector<std::string> &argv, const std::string &wait_for,
                             const std::string &answer) {
  PtyProcess p = pty_start(argv, PtyInput::TERMINAL);
  if (p.pid < 0) return "no pty";
  if (!pty_wait_for(p, wait_for, 20) || !pty_send(p, answer)) return "";
  return pty_finish(p, 20).out;
}

// On a terminal the prompt is shown, on standard error, after what the
// script printed before it (standard output is flushed before reading: the
// session waits for the prompt before it types the answer).
TEST(Read, PromptOnATerminalAfterTheOutput) {
  if (!have_tool("dash")) GTEST_SKIP() << "dash not found";
  if (!can_run_aarch64()) GTEST_SKIP() << "qemu-aarch64 not found";
  const std::string script = "printf 'before '\nread -p 'name? ' n\necho \"[$n]\"\n";
  TempDir dir;
  write_file(dir.file("t.sh"), script);
  RunResult comp = compile_script(dir, script, {"--sh"});
  ASSERT_EQ(comp.status, 0) << comp.err;
  const std::vector<std::string> prog = aarch64_argv(dir.file("prog"));
  std::string dash = terminal_session({"dash", dir.file("t.sh")}, "before name? ", "bob\n");
  std::string ours = terminal_session(prog, "before name? ", "bob\n");
  EXPECT_NE(dash.find("[bob]"), std::string::npos) << dash;
  EXPECT_EQ(ours, dash);
}

}  // namespace
