// Run mode: the copy, run and removal cycle through runner_exec_in with
// temporary candidate directories, and one end-to-end run of a generated
// program from the real candidate list inside a private namespace.
#include "runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "run.h"

namespace {

struct Outcome {
  int status = -1;          // runner_exec_in's result
  std::string out;          // standard output of the run (the child program's)
  std::string err;          // standard error of the run
  std::string after;        // what the after hook reported
  std::string setup_error;  // why the setup refused, when it did
  int signal = 0;           // the signal that ended run mode, else 0
};

// Everything a run may change in its process (signal dispositions, limits,
// mounts, seccomp filters) happens in a forked child, so each case starts clean
// and its standard output and error can be captured.
struct Isolated {
  std::string cwd{};
  std::string stdin_file{};
  // Runs in the child before run mode; returns an empty string, or the reason
  // the case cannot be set up here.
  std::function<std::string()> setup{};
  // Runs in the child after run mode; its text is returned in Outcome::after.
  std::function<std::string()> after{};
  // Runs in the test while run mode runs, with run mode's process id.
  std::function<void(pid_t)> meanwhile{};
};

// A clean start for a child of the test, however the test itself was started
// (a background job of a shell ignores interrupt and quit): the signals run
// mode deals with at their defaults, nothing blocked.
void reset_signals() {
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ, SIGCHLD, SIGUSR1, SIGALRM})
    signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

Outcome run_isolated(const std::string &path, const std::vector<std::string> &dirs,
                     const Isolated &opt = {}) {
  TempDir capture;
  const std::string out_file = capture.file("out"), err_file = capture.file("err"),
                    after_file = capture.file("after"), setup_file = capture.file("setup");
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return {};
  }
  if (pid == 0) {
    reset_signals();
    // A run mode that hangs is ended here rather than by the test timeout.
    alarm(60);
    int in = open(opt.stdin_file.empty() ? "/dev/null" : opt.stdin_file.c_str(), O_RDONLY);
    int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(120);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) _exit(121);
    if (opt.setup) {
      std::string why = opt.setup();
      if (!why.empty()) {
        write_file(setup_file, why);
        _exit(122);
      }
    }
    std::vector<const char *> list;
    for (const auto &d : dirs) list.push_back(d.c_str());
    list.push_back(nullptr);
    int rc = runner_exec_in(path.c_str(), list.data());
    std::fflush(stdout);
    std::fflush(stderr);
    if (opt.after) write_file(after_file, opt.after());
    _exit(rc);
  }
  if (opt.meanwhile) opt.meanwhile(pid);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  Outcome o;
  if (!WIFEXITED(st)) {
    // The status stays -1, so a case that expects one fails on it.
    o.signal = WIFSIGNALED(st) ? WTERMSIG(st) : -1;
    return o;
  }
  o.status = WEXITSTATUS(st);
  o.out = read_file(out_file);
  o.err = read_file(err_file);
  o.after = read_file(after_file);
  if (file_exists(setup_file)) o.setup_error = read_file(setup_file);
  return o;
}

std::vector<std::string> list_dir(const std::string &path) {
  std::vector<std::string> names;
  DIR *d = opendir(path.c_str());
  if (!d) return {"<cannot open " + path + ">"};
  while (dirent *e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

using Names = std::vector<std::string>;

// Each run names its copy temp_NAME plus a dot and six random letters or
// digits; this writes the suffix as .XXXXXX so that expectations are fixed.
std::string unsuffixed(const std::string &text) {
  static const std::regex suffix("(temp_[^/\\s]*)\\.[A-Za-z0-9]{6}(?![A-Za-z0-9])");
  return std::regex_replace(text, suffix, "$1.XXXXXX");
}

void write_script(const std::string &path, const std::string &body, mode_t mode = 0644) {
  write_file(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), mode);
}

// Shows how the child was started: its program path, its argument count and
// the copy's permission bits.
const char kReport[] = "echo \"0=$0 #=$# mode=$(stat -c %a \"$0\")\"\n";

TEST(Runner, FixedCandidateList) {
  const char *const expected[] = {
      "/data/data/bin.mt.plus/files",
      "/data/data/bin.mt.manager/files",
      "/data/data/bin.mt.plus.test/files",
      "/data/data/com.termux/files/home",
  };
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_NE(private_dirs[i], nullptr) << i;
    EXPECT_STREQ(private_dirs[i], expected[i]) << i;
  }
  EXPECT_EQ(private_dirs[4], nullptr);
}

TEST(Runner, ChildStatusBecomesTheResultAndTheCopyIsRemoved) {
  struct Case {
    const char *name;
    std::string body;
    int status;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"exit 0", "exit 0\n", 0, ""},
      {"exit 3", "echo three\nexit 3\n", 3, "three\n"},
      {"exit 255", "exit 255\n", 255, ""},
      {"killed", "echo before\nkill -KILL $$\necho after\n", 1, "before\n"},
      {"terminated", "kill -TERM $$\n", 1, ""},
      {"segfault signal", "kill -SEGV $$\n", 1, ""},
      // The highest signal number uses every one of the seven signal bits.
      {"signal 64", "kill -64 $$\n", 1, ""},
  };
  for (const Case &c : cases) {
    TempDir src, home;
    write_script(src.file("child.sh"), c.body);
    Outcome o = run_isolated(src.file("child.sh"), {home.path});
    EXPECT_EQ(o.status, c.status) << c.name;
    EXPECT_EQ(o.out, c.out) << c.name;
    EXPECT_EQ(o.err, "") << c.name;
    EXPECT_EQ(list_dir(home.path), Names{}) << c.name << ": the copy was left behind";
    EXPECT_EQ(list_dir(src.path), Names{"child.sh"}) << c.name;
  }
}

TEST(Runner, CopyIsStartedByItsPathAloneWithMode0755) {
  TempDir src, home;
  // The source is not executable and the umask would take bits away: the
  // copy still gets exactly 0755.
  write_script(src.file("prog"),
               std::string(kReport) + "cmp \"$0\" " + src.file("prog") + " && echo same\n", 0600);
  Outcome o = run_isolated(src.file("prog"), {home.path}, {.setup = [] {
                             umask(077);
                             return std::string();
                           }});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(unsuffixed(o.out), "0=" + home.file("temp_prog") + ".XXXXXX #=0 mode=755\nsame\n");
  EXPECT_EQ(list_dir(home.path), Names{});
}

TEST(Runner, FirstExistingCandidateIsUsed) {
  TempDir src, a, b;
  write_script(src.file("p.sh"), kReport);
  struct Case {
    const char *name;
    std::vector<std::string> dirs;
    std::string used;
  };
  const std::vector<Case> cases = {
      {"first of two", {a.path, b.path}, a.path},
      {"missing ones skipped", {a.file("no"), src.file("gone/x"), b.path, a.path}, b.path},
      {"only the last", {a.file("no"), b.file("no"), src.file("no"), a.path}, a.path},
  };
  for (const Case &c : cases) {
    Outcome o = run_isolated(src.file("p.sh"), c.dirs);
    EXPECT_EQ(o.status, 0) << c.name << ": " << o.err;
    EXPECT_EQ(unsuffixed(o.out), "0=" + c.used + "/temp_p.sh.XXXXXX #=0 mode=755\n") << c.name;
  }
  EXPECT_EQ(list_dir(a.path), Names{});
  EXPECT_EQ(list_dir(b.path), Names{});
}

TEST(Runner, NoCandidateDirectory) {
  TempDir src;
  write_script(src.file("p.sh"), "exit 0\n");
  const std::string none = "错误: 未找到私有目录 (MT/Termux)\n";
  for (const std::string &input : {src.file("p.sh"), src.file("missing")}) {
    Outcome o = run_isolated(input, {src.file("a"), src.file("b")});
    EXPECT_EQ(o.status, 1) << input;
    EXPECT_EQ(o.err, none) << input;
    EXPECT_EQ(o.out, "");
  }
  Outcome o = run_isolated(src.file("p.sh"), {});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, none);
}

TEST(Runner, GivenPathFormsAllNameTheCopyByTheLastComponent) {
  TempDir src, home;
  mkdir(src.file("build").c_str(), 0755);
  write_script(src.file("out"), kReport);
  write_script(src.file("build/out"), kReport);
  const std::string expected = "0=" + home.file("temp_out") + ".XXXXXX #=0 mode=755\n";
  for (const std::string &given : {std::string("out"), std::string("build/out"),
                                   std::string("./build/../out"), src.file("build/out")}) {
    Outcome o = run_isolated(given, {home.path}, {.cwd = src.path});
    EXPECT_EQ(o.status, 0) << given << ": " << o.err;
    EXPECT_EQ(unsuffixed(o.out), expected) << given;
    EXPECT_EQ(list_dir(home.path), Names{}) << given;
  }
}

TEST(Runner, GivenPathEndingInSlash) {
  TempDir src, home;
  mkdir(src.file("sub").c_str(), 0755);
  write_script(src.file("prog"), "exit 0\n");
  // A directory opens but cannot be read: the given path is reported as
  // unreadable, and the copy, named "temp_", is removed.
  Outcome dir = run_isolated("sub/", {home.path}, {.cwd = src.path});
  EXPECT_EQ(dir.status, 1);
  EXPECT_EQ(dir.err, "错误: 无法读取 sub/\n");
  EXPECT_EQ(list_dir(home.path), Names{});
  // A file with a slash after it does not open at all.
  Outcome file = run_isolated("prog/", {home.path}, {.cwd = src.path});
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.err, "错误: 无法读取 prog/\n");
  EXPECT_EQ(list_dir(home.path), Names{});
}

TEST(Runner, MissingInput) {
  TempDir home;
  Outcome o = run_isolated(home.file("nope"), {home.path});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "错误: 无法读取 " + home.file("nope") + "\n");
  EXPECT_EQ(list_dir(home.path), Names{});
}

TEST(Runner, CandidateThatIsARegularFileCannotBeWritten) {
  TempDir src;
  write_script(src.file("p.sh"), "touch " + src.file("ran") + "\n");
  write_file(src.file("plain"), "");
  // The candidate exists, so it is chosen, but nothing can be created under it.
  Outcome o = run_isolated(src.file("p.sh"), {src.file("plain")});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(unsuffixed(o.err), "错误: 无法写入 " + src.file("plain") + "/temp_p.sh.XXXXXX\n");
  EXPECT_FALSE(file_exists(src.file("ran")));
  // The source is opened first: a missing input is reported as unreadable.
  Outcome missing = run_isolated(src.file("none"), {src.file("plain")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "错误: 无法读取 " + src.file("none") + "\n");
}

// Makes dir read-only for this process alone: a private mount namespace with
// a read-only bind mount of the directory on itself. Root may write anywhere
// else, so the probe shows the directory really refuses new files.
std::string make_read_only(const std::string &dir) {
  if (unshare(CLONE_NEWNS) != 0) {
    // Without the privilege for a mount namespace, a user namespace gives it.
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return std::string("unshare refused: ") + std::strerror(errno);
    write_file("/proc/self/setgroups", "deny");
    write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("making / private failed: ") + std::strerror(errno);
  if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
    return std::string("read-only bind mount failed: ") + std::strerror(errno);
  std::string probe = dir + "/probe";
  int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd >= 0) {
    close(fd);
    unlink(probe.c_str());
    return "the read-only mount still accepts new files";
  }
  if (errno != EROFS) return std::string("probe failed otherwise: ") + std::strerror(errno);
  return "";
}

TEST(Runner, ReadOnlyCandidateDirectory) {
  TempDir src, home;
  write_script(src.file("p.sh"), "touch " + src.file("ran") + "\n");
  Isolated ro{.setup = [&] { return make_read_only(home.path); }};
  Outcome o = run_isolated(src.file("p.sh"), {home.path}, ro);
  if (!o.setup_error.empty()) GTEST_SKIP() << o.setup_error;
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(unsuffixed(o.err), "错误: 无法写入 " + home.file("temp_p.sh") + ".XXXXXX\n");
  EXPECT_FALSE(file_exists(src.file("ran")));
  Outcome missing = run_isolated(src.file("none"), {home.path}, ro);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "错误: 无法读取 " + src.file("none") + "\n");
  // The same directory writable: the program runs.
  Outcome writable = run_isolated(src.file("p.sh"), {home.path});
  EXPECT_EQ(writable.status, 0) << writable.err;
  EXPECT_TRUE(file_exists(src.file("ran")));
  EXPECT_EQ(list_dir(home.path), Names{});
}

// Whatever is already in the directory under the copy's plain name is
// neither opened nor removed: the run takes a name of its own beside it.
TEST(Runner, FilesAlreadyInTheDirectoryAreLeftAlone) {
  struct Case {
    const char *name;
    // Puts something at home/temp_p.sh; may leave a file elsewhere that must
    // keep its contents.
    std::function<void(const TempDir &home, const TempDir &src)> place;
  };
  const std::vector<Case> cases = {
      {"regular file",
       [](const TempDir &home, const TempDir &) {
         write_file(home.file("temp_p.sh"), "old contents that are longer than the new\n");
         chmod(home.file("temp_p.sh").c_str(), 0600);
       }},
      {"hard link",
       [](const TempDir &home, const TempDir &src) {
         write_file(src.file("keep"), "old\n");
         link(src.file("keep").c_str(), home.file("temp_p.sh").c_str());
       }},
      {"symbolic link",
       [](const TempDir &home, const TempDir &src) {
         write_file(src.file("keep"), "old\n");
         symlink(src.file("keep").c_str(), home.file("temp_p.sh").c_str());
       }},
      {"read-only file",
       [](const TempDir &home, const TempDir &) {
         write_file(home.file("temp_p.sh"), "old\n");
         chmod(home.file("temp_p.sh").c_str(), 0444);
       }},
      {"directory",
       [](const TempDir &home, const TempDir &) {
         mkdir(home.file("temp_p.sh").c_str(), 0755);
         write_file(home.file("temp_p.sh/inside"), "x");
       }},
  };
  auto state = [](const std::string &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return std::string("<missing>");
    std::string s = std::to_string(st.st_mode) + " " + std::to_string(st.st_ino);
    if (S_ISREG(st.st_mode)) s += " " + read_file(path);
    return s;
  };
  for (const Case &c : cases) {
    TempDir src, home;
    write_script(src.file("p.sh"), std::string(kReport) + "cat \"$0\" | wc -c\n");
    c.place(home, src);
    ASSERT_EQ(list_dir(home.path), Names{"temp_p.sh"}) << c.name;
    const std::string before = state(home.file("temp_p.sh"));
    Outcome o = run_isolated(src.file("p.sh"), {home.path});
    EXPECT_EQ(o.status, 0) << c.name << ": " << o.err;
    std::string size = std::to_string(read_file(src.file("p.sh")).size());
    EXPECT_EQ(unsuffixed(o.out),
              "0=" + home.file("temp_p.sh") + ".XXXXXX #=0 mode=755\n" + size + "\n")
        << c.name;
    EXPECT_EQ(list_dir(home.path), Names{"temp_p.sh"}) << c.name;
    EXPECT_EQ(state(home.file("temp_p.sh")), before) << c.name;
    if (file_exists(src.file("keep"))) {
      EXPECT_EQ(read_file(src.file("keep")), "old\n") << c.name << ": written through the link";
    }
  }
}

TEST(Runner, ShortCopyIsNeverRun) {
  TempDir src, home;
  // The script's first line alone would do its work: a truncated copy that
  // ran would leave the marker.
  std::string body = "touch " + src.file("ran") + "\nexit 5\n";
  body += "# " + std::string(20000, 'x') + "\n";
  write_script(src.file("big.sh"), body);
  // Writes beyond 1000 bytes fail: with EFBIG where the caller ignores
  // SIGXFSZ, and also where it does not, since run mode ignores it while it
  // copies rather than be ended by it.
  for (bool caller_ignores : {true, false}) {
    Isolated limited{.setup = [caller_ignores] {
      signal(SIGXFSZ, caller_ignores ? SIG_IGN : SIG_DFL);
      rlimit lim{1000, 1000};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return std::string("setrlimit failed");
      return std::string();
    }};
    Outcome o = run_isolated(src.file("big.sh"), {home.path}, limited);
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(o.signal, 0) << caller_ignores;
    EXPECT_EQ(o.status, 1) << caller_ignores;
    EXPECT_EQ(unsuffixed(o.err), "错误: 无法写入 " + home.file("temp_big.sh") + ".XXXXXX\n");
    EXPECT_EQ(list_dir(home.path), Names{}) << "the partial copy was left behind";
    EXPECT_FALSE(file_exists(src.file("ran")));
  }
  // Under a limit the copy fits, the program starts with the caller's
  // SIGXFSZ disposition (default: bit 25 of the mask clear).
  write_script(src.file("small.sh"), "grep SigIgn /proc/$$/status\n");
  Outcome fits = run_isolated(src.file("small.sh"), {home.path}, {.setup = [] {
                                rlimit lim{1000, 1000};
                                setrlimit(RLIMIT_FSIZE, &lim);
                                return std::string();
                              }});
  EXPECT_EQ(fits.status, 0) << fits.err;
  EXPECT_EQ(fits.out, "SigIgn:\t0000000000000000\n");
  // Without the limit the same file runs.
  Outcome full = run_isolated(src.file("big.sh"), {home.path});
  EXPECT_EQ(full.status, 5) << full.err;
  EXPECT_TRUE(file_exists(src.file("ran")));
}

TEST(Runner, TemporaryPathLimit) {
  TempDir src, home;
  // A candidate directory of 300 bytes exactly, then names that make the
  // temporary path 511 and 512 bytes long.
  std::string dir = home.path;
  size_t rest = 300 - dir.size() - 2;
  dir += "/" + std::string(rest / 2, 'd');
  mkdir(dir.c_str(), 0755);
  dir += "/" + std::string(rest - rest / 2, 'e');
  mkdir(dir.c_str(), 0755);
  ASSERT_EQ(dir.size(), 300u);
  const std::string fits(511 - 300 - 6, 'f'), too_long(512 - 300 - 6, 'g');
  write_script(src.file(fits), kReport);
  write_script(src.file(too_long), "touch " + src.file("ran") + "\n");

  Outcome ok = run_isolated(src.file(fits), {dir});
  EXPECT_EQ(ok.status, 0) << ok.err;
  ASSERT_EQ((dir + "/temp_" + fits).size(), 511u);
  // The limit is on the plain name; the run's suffix comes on top.
  EXPECT_EQ(unsuffixed(ok.out), "0=" + dir + "/temp_" + fits + ".XXXXXX #=0 mode=755\n");

  Outcome refused = run_isolated(src.file(too_long), {dir});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "错误: 无法写入 " + dir + "/temp_" + too_long + "\n");
  EXPECT_FALSE(file_exists(src.file("ran")));
  EXPECT_EQ(list_dir(dir), Names{});
}

TEST(Runner, CopyThatCannotBeExecuted) {
  struct Case {
    const char *name;
    std::string contents;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"not a program", "just some text\n", "execl: Exec format error\n"},
      {"missing interpreter", "#!/nonexistent/interpreter\n", "execl: No such file or directory\n"},
  };
  for (const Case &c : cases) {
    TempDir src, home;
    write_file(src.file("f"), c.contents);
    Outcome o = run_isolated(src.file("f"), {home.path});
    EXPECT_EQ(o.status, 1) << c.name;
    EXPECT_EQ(o.err, c.err) << c.name;
    EXPECT_EQ(list_dir(home.path), Names{}) << c.name;
  }
}

// A program for this machine is loaded by the kernel: its copy is removed as
// soon as the exec has succeeded, while the program runs. A script's copy
// stays until it ends (its interpreter opens it by its path), as the other
// cases here show.
TEST(Runner, NativeProgramsCopyGoesOnceItRuns) {
  TempDir src, home;
  // Waits up to `tries` tenths of a second for its own copy to go.
  auto commands = [](int tries) {
    return "i=0\n"
           "while [ -e \"$0\" ] && [ $i -lt " +
           std::to_string(tries) +
           " ]; do i=$((i + 1)); sleep 0.1; done\n"
           "if [ -e \"$0\" ]; then echo copy still there; else echo copy gone; fi\n"
           "echo \"$0\"\n"
           "exit 3\n";
  };
  // The system's shell binary, copied and run with the commands on its input.
  write_file(src.file("input"), commands(100));
  Outcome o = run_isolated("/bin/sh", {home.path}, {.stdin_file = src.file("input")});
  EXPECT_EQ(o.status, 3) << o.err;
  EXPECT_EQ(unsuffixed(o.out), "copy gone\n" + home.file("temp_sh") + ".XXXXXX\n");
  EXPECT_EQ(list_dir(home.path), Names{});
  // The same commands from a script copy: it is there while it runs.
  write_script(src.file("sh"), commands(2));
  Outcome script = run_isolated(src.file("sh"), {home.path});
  EXPECT_EQ(script.status, 3) << script.err;
  EXPECT_EQ(unsuffixed(script.out), "copy still there\n" + home.file("temp_sh") + ".XXXXXX\n");
  EXPECT_EQ(list_dir(home.path), Names{});
}

TEST(Runner, ChildInheritsStandardStreamsAndEnvironment) {
  TempDir src, home;
  write_file(src.file("input"), "a line\n");
  write_script(src.file("p.sh"),
               "read line\necho \"in=$line env=$TORVA_PROBE\"\necho to-stderr >&2\nexit 7\n");
  Outcome o =
      run_isolated(src.file("p.sh"), {home.path}, {.stdin_file = src.file("input"), .setup = [] {
                                                     setenv("TORVA_PROBE", "inherited", 1);
                                                     return std::string();
                                                   }});
  EXPECT_EQ(o.status, 7);
  EXPECT_EQ(o.out, "in=a line env=inherited\n");
  EXPECT_EQ(o.err, "to-stderr\n");
}

const char *sig_name(int sig) {
  switch (sig) {
    case SIGHUP:
      return "HUP";
    case SIGINT:
      return "INT";
    case SIGQUIT:
      return "QUIT";
    case SIGTERM:
      return "TERM";
    case SIGUSR1:
      return "USR1";
    case SIGALRM:
      return "ALRM";
  }
  return "?";
}

std::string sig_masks() {
  std::string status = read_file("/proc/self/status"), masks;
  for (const char *field : {"SigBlk:", "SigIgn:", "SigCgt:"}) {
    size_t at = status.find(field);
    masks += at == std::string::npos ? "?" : status.substr(at, status.find('\n', at) - at + 1);
  }
  return masks;
}

std::string sig_ignored_mask() {
  std::string masks = sig_masks();
  size_t at = masks.find("SigIgn:");
  return masks.substr(at, masks.find('\n', at) - at);
}

// Waits (up to 20 seconds) until the file exists.
bool wait_for_file(const std::string &path) {
  for (int i = 0; i < 2000; ++i) {
    if (file_exists(path)) return true;
    usleep(10000);
  }
  return false;
}

TEST(Runner, SignalsWhileWaiting) {
  TempDir src, home;
  // A hang-up, a termination and an interrupt sent to run mode reach the
  // child (here trapped, so it can tell); a quit stays with the terminal's
  // process group and run mode ignores it. Run mode outlives all four to
  // remove the copy and report the child's status.
  write_script(src.file("p.sh"),
               "grep SigIgn /proc/$$/status\n"
               "got=\n"
               "trap 'got=\"$got QUIT\"' QUIT\n"
               "for s in INT TERM HUP; do\n"
               "  trap 'got=\"$got '$s'\"' $s\n"
               "done\n"
               "kill -QUIT $PPID\n"
               "want=\n"
               "for s in INT TERM HUP; do\n"
               "  want=\"$want $s\"\n"
               "  kill -$s $PPID\n"
               "  while [ \"$got\" != \"$want\" ]; do :; done\n"
               "done\n"
               "echo \"got=$got\"\n"
               "exit 4\n");
  // Compared in the child: the masks just before run mode and just after.
  static std::string before;
  Outcome o = run_isolated(src.file("p.sh"), {home.path},
                           {.setup =
                                [] {
                                  before = sig_masks();
                                  return std::string();
                                },
                            .after =
                                [] {
                                  std::string now = sig_masks();
                                  return now == before ? std::string("unchanged") : before + now;
                                }});
  EXPECT_EQ(o.status, 4) << o.err;
  // The child gets the caller's dispositions, and the caller gets them back:
  // nothing blocked, ignored or caught is left over.
  EXPECT_EQ(o.out, "SigIgn:\t0000000000000000\ngot= INT TERM HUP\n");
  EXPECT_EQ(o.after, "unchanged");
  EXPECT_EQ(list_dir(home.path), Names{});

  // An ignored SIGCHLD would let the kernel reap the child before the wait
  // could see its status; it stays ignored for the child and the caller. The
  // shell resets SIGCHLD, so grep itself shows what the child inherited.
  write_file(src.file("q.sh"), "#!/usr/bin/env -S grep -h ^SigIgn: /proc/self/status\n");
  Outcome ign = run_isolated(src.file("q.sh"), {home.path},
                             {.setup =
                                  [] {
                                    signal(SIGCHLD, SIG_IGN);
                                    return std::string();
                                  },
                              .after = sig_ignored_mask});
  EXPECT_EQ(ign.status, 0) << ign.err;
  EXPECT_EQ(ign.out, "SigIgn:\t0000000000010000\n");
  EXPECT_EQ(ign.after, "SigIgn:\t0000000000010000");
}

// Signals from outside (a closed terminal, a killed session, kill(1)) to run
// mode while its program runs: forwarded to the program, which ends by them
// or handles them; run mode waits, removes the copy and returns as always.
// A hang-up the caller ignores (nohup) stays ignored by both.
TEST(Runner, SignalsFromOutsideAreForwardedToTheProgram) {
  struct Case {
    const char *name;
    int sig;
    bool trapped;
    bool nohup;
    int status;
  };
  const Case cases[] = {
      {"hang-up ends it", SIGHUP, false, false, 1},
      {"termination ends it", SIGTERM, false, false, 1},
      {"interrupt ends it", SIGINT, false, false, 1},
      {"hang-up handled", SIGHUP, true, false, 11},
      {"termination handled", SIGTERM, true, false, 11},
      {"interrupt handled", SIGINT, true, false, 11},
  };
  for (const Case &c : cases) {
    TempDir src, home;
    const std::string started = src.file("started");
    const char *name = sig_name(c.sig);
    std::string body = c.trapped ? "trap 'echo got " + std::string(name) + "; exit 11' " + name +
                                       "\ntouch " + started + "\nwhile :; do :; done\n"
                                 : "touch " + started + "\nexec sleep 60\n";
    write_script(src.file("p.sh"), body);
    Outcome o = run_isolated(src.file("p.sh"), {home.path}, {.meanwhile = [&](pid_t runner) {
                               ASSERT_TRUE(wait_for_file(started)) << c.name;
                               kill(runner, c.sig);
                             }});
    EXPECT_EQ(o.signal, 0) << c.name << ": run mode itself was ended";
    EXPECT_EQ(o.status, c.status) << c.name << ": " << o.err;
    EXPECT_EQ(o.out, c.trapped ? "got " + std::string(name) + "\n" : "") << c.name;
    EXPECT_EQ(list_dir(home.path), Names{}) << c.name << ": the copy was left behind";
  }
  // Ignored by the caller: the program goes on and ends by itself.
  TempDir src, home;
  write_script(src.file("p.sh"), "touch " + src.file("started") + "\nsleep 1\nexit 6\n");
  Outcome o = run_isolated(src.file("p.sh"), {home.path},
                           {.setup =
                                [] {
                                  signal(SIGHUP, SIG_IGN);
                                  return std::string();
                                },
                            .meanwhile =
                                [&](pid_t runner) {
                                  ASSERT_TRUE(wait_for_file(src.file("started")));
                                  kill(runner, SIGHUP);
                                }});
  EXPECT_EQ(o.status, 6) << o.err;
  EXPECT_EQ(list_dir(home.path), Names{});
}

// An interrupt typed at the terminal reaches the whole foreground process
// group, the program included; run mode does not pass it on a second time.
TEST(Runner, InterruptFromTheTerminalArrivesOnce) {
  TempDir src, home;
  const std::string ready = src.file("ready");
  write_script(src.file("p.sh"),
               "n=0\n"
               "trap 'n=$((n + 1))' INT\n"
               "touch " +
                   ready +
                   "\n"
                   "while [ $n -eq 0 ]; do :; done\n"
                   "i=0\n"
                   "while [ $i -lt 20000 ]; do i=$((i + 1)); done\n"
                   "echo \"interrupts=$n\"\n"
                   "exit 0\n");
  int master = -1;
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A session of its own with the terminal as controlling terminal, in
    // its foreground process group, as a shell would start it.
    reset_signals();
    alarm(60);
    const char *dirs[] = {home.path.c_str(), nullptr};
    int rc = runner_exec_in(src.file("p.sh").c_str(), dirs);
    std::fflush(stdout);
    _exit(rc);
  }
  ASSERT_TRUE(wait_for_file(ready));
  ASSERT_EQ(write(master, "\x03", 1), 1);  // the terminal's interrupt character
  std::string out;
  char buf[256];
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  int st = 0;
  waitpid(pid, &st, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_NE(out.find("interrupts=1\r\n"), std::string::npos) << out;
  EXPECT_EQ(list_dir(home.path), Names{});
}

// A signal while the copy is being made (the source is a FIFO that the test
// feeds slowly): no program runs yet, so run mode removes the copy and ends
// by the signal.
TEST(Runner, SignalWhileCopyingRemovesTheCopy) {
  for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGUSR1, SIGALRM}) {
    TempDir src, home;
    const std::string fifo = src.file("prog");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    Outcome o = run_isolated(
        fifo, {home.path}, {.meanwhile = [&](pid_t runner) {
          int fd = open(fifo.c_str(), O_WRONLY);
          ASSERT_GE(fd, 0);
          ASSERT_EQ(write(fd, "#!/bin/sh\n", 10), 10);
          bool copying = false;
          for (int i = 0; i < 2000 && !copying; ++i) {
            Names now = list_dir(home.path);
            copying = now.size() == 1 && now[0].rfind("temp_prog.", 0) == 0;
            if (!copying) usleep(10000);
          }
          EXPECT_TRUE(copying) << sig_name(sig);
          kill(runner, sig);
          // Stop feeding only once run mode has ended.
          for (int i = 0; i < 2000; ++i) {
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(runner), &info, WEXITED | WNOWAIT | WNOHANG) == 0 &&
                info.si_pid == runner)
              break;
            usleep(10000);
          }
          close(fd);
        }});
    EXPECT_EQ(o.signal, sig) << sig_name(sig);
    EXPECT_EQ(list_dir(home.path), Names{}) << sig_name(sig) << ": the copy was left behind";
  }
}

// Many runs at once of different programs that share one file name: each
// runs its own program and returns its own status, and no copy remains.
TEST(Runner, ConcurrentRunsOfFilesWithTheSameName) {
  constexpr int kPairs = 300;
  constexpr int kWave = 12;  // pairs started together
  TempDir home, work;
  struct Run {
    std::string id, path, out;
    int status;
    pid_t pid = -1;
  };
  std::vector<Run> runs;
  for (int i = 0; i < kPairs; ++i) {
    for (int side = 0; side < 2; ++side) {
      Run r;
      r.id = std::to_string(i) + (side ? "b" : "a");
      std::string dir = work.file(r.id);
      mkdir(dir.c_str(), 0755);
      r.path = dir + "/prog";
      r.out = dir + ".out";
      r.status = 1 + (i % 100) + side * 100;
      write_script(r.path, "echo " + r.id + "\nexit " + std::to_string(r.status) + "\n");
      runs.push_back(r);
    }
  }
  int wrong = 0;
  for (size_t first = 0; first < runs.size(); first += 2 * kWave) {
    size_t end = std::min(runs.size(), first + 2 * kWave);
    std::fflush(stdout);
    std::fflush(stderr);
    for (size_t k = first; k < end; ++k) {
      runs[k].pid = fork();
      ASSERT_GE(runs[k].pid, 0);
      if (runs[k].pid == 0) {
        alarm(60);
        int out = open(runs[k].out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0) _exit(120);
        dup2(out, 1);
        const char *dirs[] = {home.path.c_str(), nullptr};
        _exit(runner_exec_in(runs[k].path.c_str(), dirs));
      }
    }
    for (size_t k = first; k < end; ++k) {
      int st = 0;
      while (waitpid(runs[k].pid, &st, 0) < 0 && errno == EINTR) {
      }
      bool own = WIFEXITED(st) && WEXITSTATUS(st) == runs[k].status &&
                 read_file(runs[k].out) == runs[k].id + "\n";
      if (!own && wrong++ < 5) {
        ADD_FAILURE() << runs[k].path << ": status " << st << ", printed "
                      << read_file(runs[k].out);
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "runs that did not run their own program";
  EXPECT_EQ(list_dir(home.path), Names{});
}

// A seccomp filter that makes every way of creating a process fail with
// EAGAIN, as fork does when the process limit is reached.
std::string forbid_fork() {
  std::vector<sock_filter> prog;
  prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  std::vector<int> calls = {SYS_clone};
#ifdef SYS_clone3
  calls.push_back(SYS_clone3);
#endif
#ifdef SYS_fork
  calls.push_back(SYS_fork);
#endif
#ifdef SYS_vfork
  calls.push_back(SYS_vfork);
#endif
  for (size_t i = 0; i < calls.size(); ++i) {
    auto skip = static_cast<unsigned char>(calls.size() - i);
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(calls[i]), skip, 0));
  }
  prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN));
  sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) != 0)
    return std::string("seccomp refused: ") + std::strerror(errno);
  pid_t probe = fork();
  if (probe == 0) _exit(0);
  if (probe > 0) {
    waitpid(probe, nullptr, 0);
    return "the filter did not stop fork";
  }
  if (errno != EAGAIN) return std::string("fork failed otherwise: ") + std::strerror(errno);
  return "";
}

TEST(Runner, ChildCannotBeCreated) {
  TempDir src, home;
  write_script(src.file("p.sh"), "exit 0\n");
  Outcome o = run_isolated(src.file("p.sh"), {home.path}, {.setup = forbid_fork});
  if (!o.setup_error.empty()) GTEST_SKIP() << o.setup_error;
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "错误: 无法创建子进程\n");
  EXPECT_EQ(list_dir(home.path), Names{}) << "the copy was left behind";
}

TEST(Runner, CommandLineWithoutAnyAppDirectory) {
  for (size_t i = 0; private_dirs[i]; ++i) {
    if (file_exists(private_dirs[i])) GTEST_SKIP() << private_dirs[i] << " exists here";
  }
  TempDir src;
  write_script(src.file("p.sh"), "touch " + src.file("ran") + "\n", 0755);
  RunResult r = run_process({torva_bin(), "-r", src.file("p.sh")});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "错误: 未找到私有目录 (MT/Termux)\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(file_exists(src.file("ran")));
}

// The binfmt_misc entry that hands AArch64 executables to qemu-aarch64.
const char kBinfmtEntry[] =
    ":qemu-aarch64:M::\\x7fELF\\x02\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00"
    "\\x02\\x00\\xb7\\x00:\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\x00\\xff\\xff\\xff\\xff\\xff"
    "\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:QEMU:F";

TEST(Runner, EndToEndInPrivateNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for the namespace and chroot";
  if (!can_run_aarch64()) GTEST_SKIP() << "qemu-aarch64 is missing";
  RunResult probe = run_process({"unshare", "--user", "--map-root-user", "--mount", "true"});
  if (probe.status != 0) GTEST_SKIP() << "unshare refused: " << probe.err;
  if (!host_is_aarch64()) {
    // A namespace's own binfmt_misc needs Linux 6.7 or later.
    RunResult own = run_process({"unshare", "--user", "--map-root-user", "--mount", "mount", "-t",
                                 "binfmt_misc", "binfmt_misc", "/proc/sys/fs/binfmt_misc"});
    if (own.status != 0) GTEST_SKIP() << "no binfmt_misc of the namespace's own: " << own.err;
  }

  TempDir dir;
  const std::string home = "/data/data/com.termux/files/home";
  // The program shows the directory it runs from, through a command that
  // then ends it with status 7.
  RunResult c = compile_script(dir, "echo hello\nsh -c 'ls " + home + "; exit 7'\n");
  ASSERT_EQ(c.status, 0) << c.err;
  RunResult bin = run_process({"cp", torva_bin(), dir.file("torvaquelindrum")});
  ASSERT_EQ(bin.status, 0) << bin.err;

  // Inside: qemu registered in the namespace's own binfmt_misc, and a chroot
  // on a tmpfs with the host's system directories bound in and only the
  // Termux home among the candidates.
  std::string binfmt = kBinfmtEntry;
  std::string qemu = host_is_aarch64() ? "" : qemu_aarch64();
  std::string setup = "set -e\n";
  if (!qemu.empty()) {
    binfmt.replace(binfmt.find("QEMU"), 4, qemu);
    setup += "mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc\n";
    // The kernel decodes the \\x escapes itself.
    write_file(dir.file("binfmt"), binfmt);
    setup += "cat " + dir.file("binfmt") + " > /proc/sys/fs/binfmt_misc/register\n";
  }
  setup += private_root_setup(dir.path) + "mkdir -p $r" + home +
           "\n"
           "cd $r\n"
           "set +e\n"
           "chroot $r /work/torvaquelindrum -r /work/prog\n"
           "echo \"status=$?\"\n"
           "echo \"left=$(ls -A $r" +
           home +
           ")\"\n"
           "echo \"dirs=$(ls $r/data/data)\"\n";
  RunResult r = run_process({"unshare", "--user", "--map-root-user", "--mount", "sh", "-c", setup});
  EXPECT_EQ(r.err, "");
  // Under qemu the copy is there while the program runs; a native program's
  // copy is already gone.
  EXPECT_EQ(unsuffixed(r.out), "hello\n" +
                                   std::string(host_is_aarch64() ? "" : "temp_prog.XXXXXX\n") +
                                   "status=7\n"
                                   "left=\n"
                                   "dirs=com.termux\n");
  EXPECT_EQ(r.status, 0);
}

// Run mode as a whole process, its messages compared.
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
TEST(Runner, SourceThatOpensButCannotBeRead) {
  TempDir src, home;
  const std::string given = src.file("prog");
  ASSERT_EQ(mkdir(given.c_str(), 0755), 0);
  RunModeOutcome o = run_mode(given, home.path);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "错误: 无法读取 " + given + "\n");
  EXPECT_TRUE(dir_is_empty(home.path));
}

}  // namespace
