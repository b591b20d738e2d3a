// Run mode: copies an executable into an Android app's private directory,
// runs the copy as a child process, removes it and returns the child's status.
// The copy has a name of its own per run, and is removed on every path:
// failures, the child's end, and signals to run mode (forwarded to the child
// while it runs, or removing the copy first when none runs yet).
#include "runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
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
// The first bytes of the copy, enough for the ELF header's machine field.
struct RunnerHead {
  unsigned char bytes[20];
  size_t size = 0;
};

RunnerCopyResult runner_copy(int src, int dst, RunnerHead *head) {
  char buf[kCopyChunk];
  for (;;) {
    ssize_t n = read(src, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return RUNNER_READ_FAILED;
    if (n == 0) return RUNNER_COPIED;
    size_t take = std::min(sizeof head->bytes - head->size, static_cast<size_t>(n));
    std::memcpy(head->bytes + head->size, buf, take);
    head->size += take;
    if (!util_write_all(dst, buf, static_cast<size_t>(n))) return RUNNER_WRITE_FAILED;
  }
}

#if defined(__aarch64__)
constexpr unsigned kHostMachine = 183;  // EM_AARCH64
#elif defined(__x86_64__)
constexpr unsigned kHostMachine = 62;  // EM_X86_64
#else
constexpr unsigned kHostMachine = 0;  // not known: the copy stays until the end
#endif

// A 64-bit little-endian ELF file for this machine is loaded by the kernel
// itself: once execl has succeeded nothing opens it by its path again. A
// script's interpreter, or an emulator that binfmt_misc starts for another
// machine's program, does open it after the exec.
bool runner_runs_natively(const RunnerHead &head) {
  if (kHostMachine == 0 || head.size < 20) return false;
  if (std::memcmp(head.bytes,
                  "\x7f"
                  "ELF\x02\x01",
                  6) != 0)
    return false;
  return (head.bytes[18] | unsigned{head.bytes[19]} << 8) == kHostMachine;
}

void runner_report_unwritable(const std::string &temp) {
  std::fprintf(stderr, "错误: 无法写入 %s\n", temp.c_str());
}

// The child being waited for, for the forwarding handler; 0 when there is
// none (set and cleared only while the forwarded signals are blocked, so a
// signal never reaches a process id that was reaped and handed out again).
volatile sig_atomic_t g_runner_child = 0;

// An interrupt from the terminal (sent by the kernel) already reached the
// whole foreground process group, the child included when it is still in
// ours: passing it on would deliver it twice.
extern "C" void runner_forward(int sig, siginfo_t *info, void *) {
  pid_t child = g_runner_child;
  if (child <= 0) return;
  if (sig == SIGINT && info && info->si_code == SI_KERNEL && getpgid(child) == getpgrp()) return;
  kill(child, sig);
}

constexpr int kForwarded[] = {SIGHUP, SIGTERM, SIGINT};
constexpr size_t kForwardedCount = std::size(kForwarded);

// The parent's signal dispositions while it waits. A closed terminal, a
// killed session or an interrupt reach the child through the parent, which
// lives on to wait for it and remove the copy; a quit from the terminal
// reaches the child itself. An ignored SIGCHLD inherited from the caller
// would make the child's status unobtainable, so the default is put back for
// the wait. A forwarded signal the caller ignored stays ignored.
struct RunnerSignals {
  struct sigaction forwarded_old[kForwardedCount];
  struct sigaction quit_old, chld_old;
};

void runner_block_forwarded(sigset_t *old) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kForwarded) sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, old);
}

void runner_set_mask(const sigset_t *mask) { sigprocmask(SIG_SETMASK, mask, nullptr); }

// Installs the dispositions; call with the forwarded signals blocked.
void runner_signals_for_wait(RunnerSignals *saved) {
  struct sigaction forward {};
  forward.sa_sigaction = runner_forward;
  forward.sa_flags = SA_RESTART | SA_SIGINFO;
  sigemptyset(&forward.sa_mask);
  for (int sig : kForwarded) sigaddset(&forward.sa_mask, sig);
  for (size_t i = 0; i < kForwardedCount; ++i) {
    sigaction(kForwarded[i], nullptr, &saved->forwarded_old[i]);
    bool ignored = !(saved->forwarded_old[i].sa_flags & SA_SIGINFO) &&
                   saved->forwarded_old[i].sa_handler == SIG_IGN;
    if (!ignored) sigaction(kForwarded[i], &forward, nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGQUIT, &ignore, &saved->quit_old);
  sigaction(SIGCHLD, &dfl, &saved->chld_old);
}

// Puts the dispositions back; the signals stay blocked.
void runner_signals_restore(const RunnerSignals *saved) {
  for (size_t i = 0; i < kForwardedCount; ++i)
    sigaction(kForwarded[i], &saved->forwarded_old[i], nullptr);
  sigaction(SIGQUIT, &saved->quit_old, nullptr);
  sigaction(SIGCHLD, &saved->chld_old, nullptr);
}

// A size limit makes a write of the copy fail (and be reported) instead of
// ending run mode; the caller's disposition is back before the child starts.
struct RunnerQuietSizeLimit {
  struct sigaction old;
  RunnerQuietSizeLimit() {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGXFSZ, &ign, &old);
  }
  ~RunnerQuietSizeLimit() { sigaction(SIGXFSZ, &old, nullptr); }
  RunnerQuietSizeLimit(const RunnerQuietSizeLimit &) = delete;
  RunnerQuietSizeLimit &operator=(const RunnerQuietSizeLimit &) = delete;
};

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
  // The copy gets a name of its own (temp_NAME and a random suffix, created
  // with O_EXCL): two runs of files with the same name never share a copy,
  // and a file already in the directory is never opened or removed.
  UtilTempFile copy;
  if (!util_temp_create(&copy, temp)) {
    src.close_now();
    runner_report_unwritable(copy.path);
    return 1;
  }
  RunnerCopyResult copied;
  RunnerHead head;
  {
    RunnerQuietSizeLimit quiet;
    copied = runner_copy(src.fd, copy.fd, &head);
  }
  src.close_now();
  // The mode through the descriptor, exactly 0755 whatever the umask.
  int moded = fchmod(copy.fd, kExecutableMode);
  (void)moded;
  if (!util_temp_close(&copy) && copied == RUNNER_COPIED) copied = RUNNER_WRITE_FAILED;
  if (copied != RUNNER_COPIED) {
    // A truncated program is never run.
    util_temp_discard(&copy);
    if (copied == RUNNER_READ_FAILED)
      std::fprintf(stderr, "错误: 无法读取 %s\n", path);
    else
      runner_report_unwritable(copy.path);
    return 1;
  }

  // Nothing buffered may be written twice by a child that fails to exec.
  std::fflush(stdout);
  std::fflush(stderr);
  // For a native program, a pipe that closes when the exec succeeds tells
  // the parent that the copy is no longer needed.
  int exec_pipe[2] = {-1, -1};
  if (runner_runs_natively(head) && pipe2(exec_pipe, O_CLOEXEC) != 0) exec_pipe[0] = -1;
  RunnerFd exec_read(exec_pipe[0]), exec_write(exec_pipe[1]);
  sigset_t mask_old;
  runner_block_forwarded(&mask_old);
  RunnerSignals saved;
  runner_signals_for_wait(&saved);
  pid_t pid = fork();
  if (pid < 0) {
    runner_signals_restore(&saved);
    runner_set_mask(&mask_old);
    util_temp_discard(&copy);
    std::fputs("错误: 无法创建子进程\n", stderr);
    return 1;
  }
  if (pid == 0) {
    // The child starts with the caller's dispositions and mask; the copy
    // is the parent's to remove.
    runner_signals_restore(&saved);
    util_temp_forget_in_child();
    runner_set_mask(&mask_old);
    execl(copy.path.c_str(), copy.path.c_str(), static_cast<char *>(nullptr));
    int err = errno;
    if (exec_write.fd >= 0) {
      ssize_t told = write(exec_write.fd, &err, sizeof err);
      (void)told;
    }
    errno = err;
    std::perror("execl");
    _exit(1);
  }
  g_runner_child = pid;
  runner_set_mask(&mask_old);
  if (exec_read.fd >= 0) {
    exec_write.close_now();
    int err = 0;
    ssize_t n;
    do {
      n = read(exec_read.fd, &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
      // Exec'd: the copy goes now, so that not even a run mode killed
      // outright (SIGKILL) can leave it behind. Its signal handlers are
      // taken down and the forwarding put back on top.
      sigset_t during;
      runner_block_forwarded(&during);
      runner_signals_restore(&saved);
      util_temp_discard(&copy);
      runner_signals_for_wait(&saved);
      runner_set_mask(&during);
    }
  }
  // Wait for the end without reaping, so that the process id stays the
  // child's until forwarding has stopped.
  siginfo_t info{};
  int waited;
  do {
    waited = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  } while (waited < 0 && errno == EINTR);
  sigset_t during_reap;
  runner_block_forwarded(&during_reap);
  g_runner_child = 0;
  int status = 0;
  pid_t reaped;
  do {
    reaped = waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  runner_signals_restore(&saved);
  // Otherwise the copy goes as soon as the child has ended: a script's
  // interpreter (or an emulator) may open it by its path while it runs.
  util_temp_discard(&copy);
  runner_set_mask(&mask_old);
  if (reaped < 0) return 1;
  if ((status & 0x7f) != 0) return 1;
  return (status >> 8) & 0xff;
}

int runner_exec(const char *path) { return runner_exec_in(path, private_dirs); }
