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
#include <string>
#include <vector>

#include "run.h"
#include "runner.h"

namespace {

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

}  // namespace
