// Run mode: copies an executable into an Android app's private directory,
// runs the copy as a child process, removes it and returns the child's status.
#include "runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "util.h"

const char *const private_dirs[] = {
    "/data/data/bin.mt.plus/files",
    "/data/data/bin.mt.manager/files",
    "/data/data/bin.mt.plus.test/files",
    "/data/data/com.termux/files/home",
    nullptr,
};

namespace {

constexpr mode_t kExecutableMode = 0755;
// The longest temporary path taken; a longer one is refused, never cut into
// the name of some other file.
constexpr size_t kTempPathMax = 511;
constexpr size_t kCopyChunk = 4096;

// Owns one open descriptor; closes it when the owner leaves scope.
struct RunnerFd {
  int fd = -1;
  explicit RunnerFd(int f) : fd(f) {}
  RunnerFd(const RunnerFd &) = delete;
  RunnerFd &operator=(const RunnerFd &) = delete;
  ~RunnerFd() {
    if (fd >= 0) close(fd);
  }
  // Closes now and reports whether the close succeeded: for the copy a failed
  // close can mean lost data.
  bool close_now() {
    int f = fd;
    fd = -1;
    return close(f) == 0;
  }
};

const char *runner_pick_dir(const char *const *dirs) {
  for (; *dirs; ++dirs) {
    if (access(*dirs, F_OK) == 0) return *dirs;
  }
  return nullptr;
}

// "%s/temp_%s" of the directory and the last component of the path.
std::string runner_temp_path(const char *dir, const char *path) {
  const char *slash = std::strrchr(path, '/');
  std::string temp = dir;
  temp += "/temp_";
  temp += slash ? slash + 1 : path;
  return temp;
}

enum RunnerCopyResult { RUNNER_COPIED, RUNNER_READ_FAILED, RUNNER_WRITE_FAILED };

// Copies until the source ends. A read error is the given file's fault (a
// directory opens but cannot be read), a write error the copy's.
RunnerCopyResult runner_copy(int src, int dst) {
  char buf[kCopyChunk];
  for (;;) {
    ssize_t n = read(src, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return RUNNER_READ_FAILED;
    if (n == 0) return RUNNER_COPIED;
    if (!util_write_all(dst, buf, static_cast<size_t>(n))) return RUNNER_WRITE_FAILED;
  }
}

void runner_report_unwritable(const std::string &temp) {
  std::fprintf(stderr, "错误: 无法写入 %s\n", temp.c_str());
}

// The parent's signal dispositions while it waits. Interrupt and quit from the
// terminal reach the child, while the parent lives on to remove the copy; an
// ignored SIGCHLD inherited from the caller would make the child's status
// unobtainable, so the default is put back for the wait.
struct RunnerSignals {
  struct sigaction int_old, quit_old, chld_old;
};

void runner_signals_for_wait(RunnerSignals *saved) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGINT, &ignore, &saved->int_old);
  sigaction(SIGQUIT, &ignore, &saved->quit_old);
  sigaction(SIGCHLD, &dfl, &saved->chld_old);
}

void runner_signals_restore(const RunnerSignals *saved) {
  sigaction(SIGINT, &saved->int_old, nullptr);
  sigaction(SIGQUIT, &saved->quit_old, nullptr);
  sigaction(SIGCHLD, &saved->chld_old, nullptr);
}

}  // namespace

int runner_exec_in(const char *path, const char *const *dirs) {
  const char *dir = runner_pick_dir(dirs);
  if (!dir) {
    std::fputs("错误: 未找到私有目录 (MT/Termux)\n", stderr);
    return 1;
  }
  std::string temp = runner_temp_path(dir, path);

  // The source is opened first, so a missing input is reported as such even
  // where the directory cannot be written.
  RunnerFd src(open(path, O_RDONLY | O_CLOEXEC));
  if (src.fd < 0) {
    std::fprintf(stderr, "错误: 无法读取 %s\n", path);
    return 1;
  }
  if (temp.size() > kTempPathMax) {
    src.close_now();
    runner_report_unwritable(temp);
    return 1;
  }
  // A file already at the temporary path is replaced, never written through:
  // it may be a link to a file that is not ours.
  unlink(temp.c_str());
  RunnerFd dst(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kExecutableMode));
  if (dst.fd < 0) {
    src.close_now();
    runner_report_unwritable(temp);
    return 1;
  }
  RunnerCopyResult copied = runner_copy(src.fd, dst.fd);
  src.close_now();
  if (!dst.close_now() && copied == RUNNER_COPIED) copied = RUNNER_WRITE_FAILED;
  if (copied != RUNNER_COPIED) {
    // A truncated program is never run.
    unlink(temp.c_str());
    if (copied == RUNNER_READ_FAILED)
      std::fprintf(stderr, "错误: 无法读取 %s\n", path);
    else
      runner_report_unwritable(temp);
    return 1;
  }
  chmod(temp.c_str(), kExecutableMode);

  // Nothing buffered may be written twice by a child that fails to exec.
  std::fflush(stdout);
  std::fflush(stderr);
  RunnerSignals saved;
  runner_signals_for_wait(&saved);
  pid_t pid = fork();
  if (pid < 0) {
    runner_signals_restore(&saved);
    unlink(temp.c_str());
    std::fputs("错误: 无法创建子进程\n", stderr);
    return 1;
  }
  if (pid == 0) {
    runner_signals_restore(&saved);
    execl(temp.c_str(), temp.c_str(), static_cast<char *>(nullptr));
    std::perror("execl");
    _exit(1);
  }
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  runner_signals_restore(&saved);
  unlink(temp.c_str());
  if (waited < 0) return 1;
  if ((status & 0x7f) != 0) return 1;
  return (status >> 8) & 0xff;
}

int runner_exec(const char *path) { return runner_exec_in(path, private_dirs); }
