/*
 * Runs a list of commands either through the runtime's own functions or as text fed to dash, and
 * compares the captured output, error text and exit status. Both runners put the fixture's path in
 * place of @ROOT on the way in and turn it back on the way out, so expected texts do not depend on
 * the temporary directory. Each forks a child that enters the fixture, sets the umask to 022 and
 * writes to temporary files, which the parent reads once the child has ended. Runtime state
 * therefore starts afresh for each script, while changes to files in the fixture stay for later
 * ones.
 */
#include "rt_script.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "rt.h"

namespace {

// The search goes on after the inserted text, so a replacement that contains the pattern is not
// replaced again: "a" to "aa" turns "aba" into "aabaa".
std::string replace_all(std::string s, const std::string &from, const std::string &to) {
  // An empty pattern is found at any position, the end included, so the loop below would not
  // finish.
  if (from.empty()) return s;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

std::string read_fd(int fd) {
  std::string s;
  // The child wrote through a duplicate of this descriptor, which shares its file offset. Without
  // the seek, reading would begin where the child stopped writing.
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, size_t(n));
  return s;
}

void say(const std::string &s) { rt_write(1, s.data(), s.size()); }

RtBuiltinFn builtin_named(const std::string &name) {
  if (name == "echo") return rt_builtin_echo;
  if (name == "printf") return rt_builtin_printf;
  if (name == "test") return rt_builtin_test;
  if (name == "[") return rt_builtin_bracket;
  if (name == "getopts") return rt_builtin_getopts;
  if (name == "cd") return rt_builtin_cd;
  if (name == "pwd") return rt_builtin_pwd;
  if (name == "umask") return rt_builtin_umask;
  return nullptr;
}

// The callers' positional parameters while an "enter" is in effect.
struct Frame {
  char **items;
  int32_t count;
  size_t scope;  // what rt_function_leave needs
};
// A stack, so that "enter" can nest. It is filled after the fork, in the child, and so starts
// empty for each script.
std::vector<Frame> frames;

// Operands are fetched with at(), so a table row that is too short throws instead of reading past
// the vector. Of the commands here, builtins alone print a status line.
void run_command(const std::vector<std::string> &cmd) {
  const std::string &k = cmd.at(0);
  if (k == "=") {
    rt_var_set(cmd.at(1).c_str(), cmd.at(2).c_str(), 0);
  } else if (k == "readonly") {
    rt_var_set(cmd.at(1).c_str(), cmd.at(2).c_str(), RT_VAR_READONLY);
  } else if (k == "unset") {
    rt_var_unset(cmd.at(1).c_str());
  } else if (k == "set") {
    std::vector<char *> argv;
    for (size_t i = 1; i < cmd.size(); ++i) argv.push_back(const_cast<char *>(cmd[i].c_str()));
    rt_pos_set(int32_t(argv.size()), argv.data());
  } else if (k == "show") {
    // Null means unset, which must look different from a variable that is set but empty; that one
    // prints an empty line.
    const char *v = rt_var_get(cmd.at(1).c_str());
    say(std::string(v != nullptr ? v : "<unset>") + "\n");
  } else if (k == "arith") {
    say(std::to_string(rt_arith_text(cmd.at(1).c_str())) + "\n");
  } else if (k == "match") {
    say(rt_match(cmd.at(1).c_str(), cmd.at(2).c_str()) ? "1\n" : "0\n");
  } else if (k == "trim") {
    const std::string &op = cmd.at(1), &s = cmd.at(3);
    bool longest = op.size() == 2;
    if (op[0] == '#') {
      int64_t n = rt_match_prefix(cmd.at(2).c_str(), s.c_str(), longest);
      // The match length counts bytes from the front, negative for no match: 2 matched in "abcd"
      // prints "cd", no match prints the value whole.
      say((n < 0 ? s : s.substr(size_t(n))) + "\n");
    } else {
      int64_t n = rt_match_suffix(cmd.at(2).c_str(), s.c_str(), longest);
      // Here the length counts from the end: 2 matched in "abcdef" keeps the first 4 bytes,
      // "abcd".
      say((n < 0 ? s : s.substr(0, s.size() - size_t(n))) + "\n");
    }
  } else if (k == "glob") {
    RtVec out = {nullptr, 0, 0};
    size_t n = rt_glob(cmd.at(1).c_str(), &out);
    if (n == 0) say("<none>\n");
    for (size_t i = 0; i < out.count; ++i) say(std::string(out.items[i]) + "\n");
    rt_vec_free(&out);
  } else if (k == "enter") {
    // A function call's own positional parameters, as rt_simple sets them.
    Frame f = {nullptr, 0, rt_function_enter()};
    // One slot for each argument and one for the closing null: {"enter", "a", "b"} has size 3,
    // giving two items, the null at index 2 and a count of 2.
    f.items = static_cast<char **>(rt_alloc(sizeof(char *) * cmd.size()));
    for (size_t i = 1; i < cmd.size(); ++i) f.items[i - 1] = rt_strdup(cmd[i].c_str());
    f.items[cmd.size() - 1] = nullptr;
    f.count = int32_t(cmd.size() - 1);
    // After the swap f holds the caller's parameters, which is what the stack has to keep.
    rt_pos_swap(&f.items, &f.count);
    frames.push_back(f);
  } else if (k == "leave") {
    Frame f = frames.back();
    frames.pop_back();
    // The swap puts the caller's parameters back and leaves the function's own in f, so those are
    // what gets freed next.
    rt_pos_swap(&f.items, &f.count);
    rt_pos_free(f.items, f.count);
    rt_function_leave(f.scope);
  } else {
    RtBuiltinFn fn = builtin_named(k);
    if (fn == nullptr && rt_find_builtin(k.c_str()) != nullptr) fn = rt_find_builtin(k.c_str())->fn;
    if (fn == nullptr) {
      say("unknown command " + k + "\n");
      return;
    }
    // The builtins take writable strings, so they get copies and the command list stays as it was.
    std::vector<std::string> copies(cmd);
    std::vector<char *> argv;
    for (std::string &a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    int32_t status = fn(int32_t(copies.size()), argv.data());
    say("[" + std::to_string(status) + "]\n");
  }
}

// A quote inside the text closes the string, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'. Empty text gives '', which the shell still counts as a word.
std::string quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

// The shell text of one command, a line of its own so that dash's line
// numbers in messages are the command numbers rt_run_script uses.
std::string dash_line(const std::vector<std::string> &cmd) {
  const std::string &k = cmd.at(0);
  // The name stays outside the quotes: with a quoted name dash would take the word for a command,
  // not an assignment.
  if (k == "=") return cmd.at(1) + "=" + quote(cmd.at(2));
  if (k == "readonly") return "readonly " + cmd.at(1) + "=" + quote(cmd.at(2));
  if (k == "unset") return "unset " + cmd.at(1);
  // printf, not echo: dash's echo would read backslashes in the value.
  if (k == "show") return "printf '%s\\n' \"${" + cmd.at(1) + "-<unset>}\"";
  if (k == "arith") return "__e=" + quote(cmd.at(1)) + "; echo $(($__e))";
  if (k == "match") {
    return "__p=" + quote(cmd.at(1)) + "; __s=" + quote(cmd.at(2)) +
           "; case $__s in $__p) echo 1;; *) echo 0;; esac";
  }
  if (k == "trim") {
    return "__p=" + quote(cmd.at(2)) + "; __s=" + quote(cmd.at(3)) + "; printf '%s\\n' \"${__s" +
           cmd.at(1) + "$__p}\"";
  }
  if (k == "glob") {
    // Unsplit, and "<none>" when dash kept the word (no pattern here names
    // itself).
    return "__p=" + quote(cmd.at(1)) +
           "; IFS=; set -- $__p; unset IFS; if [ \"$#\" = 1 ] && [ \"$1\" = \"$__p\" ]; then "
           "echo '<none>'; else printf '%s\\n' \"$@\"; fi";
  }
  std::string line;
  if (k == "set") line = "set --";
  // The loop skips "set" itself, already written with its "--". Thus {"echo", "a b"} becomes
  // 'echo' 'a b' followed by the status line that run_command prints too.
  for (size_t i = k == "set" ? 1 : 0; i < cmd.size(); ++i)
    line += (line.empty() ? "" : " ") + quote(cmd[i]);
  if (k != "set") line += "; echo \"[$?]\"";
  return line;
}

}  // namespace

RtScriptResult rt_run_dash(const std::vector<std::vector<std::string>> &commands) {
  const std::string &root = rt_fixture_root();
  std::string script;
  for (const auto &c : commands) {
    std::vector<std::string> cmd = c;
    for (std::string &a : cmd) a = replace_all(a, "@ROOT", root);
    script += dash_line(cmd) + "\n";
  }
  // The script on standard input: a long one does not fit in an argument.
  FILE *in = tmpfile();
  fwrite(script.data(), 1, script.size(), in);
  fflush(in);
  // Dash reads the descriptor, not the FILE, so the text must be written out and the shared offset
  // be back at the start before the fork.
  rewind(in);
  FILE *out = tmpfile();
  FILE *err = tmpfile();
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fileno(in), 0);
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    // Failures leave through _exit, because a normal exit would run the handler that deletes the
    // fixture the parent still uses.
    if (chdir(root.c_str()) != 0) _exit(99);
    umask(022);
    std::string path = "PATH=/usr/bin:/bin", pwd = "PWD=" + root;
    char *envp[] = {path.data(), pwd.data(), nullptr};
    char *argv[] = {const_cast<char *>("dash"), nullptr};
    // The search for dash goes by the test program's own PATH; envp is just what dash itself will
    // see.
    execvpe("dash", argv, envp);
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  RtScriptResult r;
  r.out = replace_all(read_fd(fileno(out)), root, "@ROOT");
  r.err = replace_all(read_fd(fileno(err)), root, "@ROOT");
  // Death by a signal is folded into the shell's convention: signal 11 gives 139.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  fclose(in);
  fclose(out);
  fclose(err);
  return r;
}

// Made at the first call, which both runners make before they fork. Made in a child instead, the
// directory would be unknown to the parent and to later children.
const std::string &rt_fixture_root() {
  static std::string root = [] {
    const char *tmp = getenv("TMPDIR");
    std::string base = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp");
    std::string templ = base + "/torva_rt_XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) abort();
    // The physical path, so that a symbolic link in TMPDIR does not show.
    std::string dir = std::filesystem::canonical(templ).string();
    for (const char *d : {"d1", "d1/sub", "d2", ".hd", "empty"})
      mkdir((dir + "/" + d).c_str(), 0755);
    for (const char *f : {"a", "b", "c", "ab", "B", "_z", ".h1", "x*y", "sp ace", "d1/f1", "d1/.hf",
                          "d2/f2", "d1/sub/g"}) {
      std::ofstream(dir + "/" + f);
    }
    // The one file with content, so that a test of file size can come out either way.
    std::ofstream(dir + "/ab") << "x";
    // A file older than the others, for -nt and -ot.
    std::ofstream(dir + "/old");
    struct timespec times[2] = {{978307200, 0}, {978307200, 0}};
    if (utimensat(AT_FDCWD, (dir + "/old").c_str(), times, 0) != 0) abort();
    if (symlink("d1", (dir + "/l1").c_str()) != 0) abort();
    if (symlink("nowhere", (dir + "/dangling").c_str()) != 0) abort();
    // A function given to atexit cannot capture, so the path needs static storage. Being
    // constructed before the handler is registered, the string is still alive when the handler
    // runs.
    static std::string cleanup;
    cleanup = dir;
    atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(cleanup, ec);
    });
    return dir;
  }();
  return root;
}

RtScriptResult rt_run_script(const std::vector<std::vector<std::string>> &commands) {
  const std::string &root = rt_fixture_root();
  std::vector<std::vector<std::string>> cmds = commands;
  for (auto &c : cmds) {
    for (std::string &a : c) a = replace_all(a, "@ROOT", root);
  }
  FILE *out = tmpfile();
  FILE *err = tmpfile();
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    if (chdir(root.c_str()) != 0) _exit(99);
    umask(022);
    // The runtime as rt_start leaves it, with the environment dash had.
    static RtProgram program = {0, 0, 0};
    std::string path = "PATH=/usr/bin:/bin", pwd = "PWD=" + root;
    char *envp[] = {path.data(), pwd.data(), nullptr};
    rt_vars_init(&program, envp);
    // As rt_full_init leaves it for a program that runs getopts.
    rt_getopts_init();
    rt_set_arg0("dash");
    for (size_t i = 0; i < cmds.size(); ++i) {
      rt_line = uint32_t(i + 1);  // the dash script has a line for each command
      run_command(cmds[i]);
    }
    // _exit does not write out the runtime's buffer, so output still held there would be lost
    // without this.
    rt_flush();
    _exit(0);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  RtScriptResult r;
  r.out = replace_all(read_fd(fileno(out)), root, "@ROOT");
  r.err = replace_all(read_fd(fileno(err)), root, "@ROOT");
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  fclose(out);
  fclose(err);
  return r;
}

void rt_expect_same_output(const RtScriptResult &ours, const RtScriptResult &dash) {
  for (const auto &[mine, theirs] :
       {std::pair{&ours.out, &dash.out}, std::pair{&ours.err, &dash.err}}) {
    size_t at = 0;
    while (at < mine->size() && at < theirs->size() && (*mine)[at] == (*theirs)[at]) ++at;
    if (at == mine->size() && at == theirs->size()) continue;
    // Back to the start of the line, and eleven lines before it.
    size_t start = at;
    for (int lines = 0; start > 0 && lines < 12; --start) {
      // The first newline met ends the line before the differing one, so the twelfth lies eleven
      // full lines back. Breaking before the decrement leaves start just after it.
      if ((*mine)[start - 1] == '\n' && ++lines == 12) break;
    }
    // When no newline follows, find gives npos and substr cuts the huge length down to the end of
    // the text.
    ADD_FAILURE() << "same up to here:\n"
                  << mine->substr(start, at - start)
                  << "\nthen ours:  " << mine->substr(at, mine->find('\n', at) - at)
                  << "\nthen dash's: " << theirs->substr(at, theirs->find('\n', at) - at);
  }
  EXPECT_EQ(ours.status, dash.status);
}

void rt_check_cases(const std::vector<RtScriptCase> &cases) {
  for (const RtScriptCase &c : cases) {
    RtScriptResult r = rt_run_script(c.commands);
    std::ostringstream script;
    for (const auto &cmd : c.commands) {
      // Brackets make empty operands and blanks visible in the failure message.
      for (const std::string &a : cmd) script << " [" << a << "]";
      script << "\n";
    }
    EXPECT_EQ(r.out, c.out) << "case: " << c.name << "\n" << script.str();
    EXPECT_EQ(r.err, c.err) << "case: " << c.name << "\n" << script.str();
    EXPECT_EQ(r.status, c.status) << "case: " << c.name << "\n" << script.str();
  }
}
