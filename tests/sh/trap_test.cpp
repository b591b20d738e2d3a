// Traps in the host build of the runtime: what the conformance cases cannot
// reach from a script alone (the state a child of rt_fork starts with, the
// moment actions run, a wait interrupted by a caught signal). Everything
// runs in a forked child: dispositions and traps are per process.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "rt.h"

namespace {

std::string g_log;  // what the actions did, in order

int32_t action_usr1() {
  g_log += "usr1;";
  rt_write(1, "usr1\n", 5);
  rt_status = 99;  // an action's own status must not leak into $?
  return 99;
}
int32_t action_hup() {
  g_log += "hup;";
  return 0;
}
int32_t action_exit() {
  rt_write(1, "exit action\n", 12);
  return 0;
}

RtTrapAction entry(const char *text, int32_t (*code)()) {
  RtTrapAction a{};
  a.text = {reinterpret_cast<uint64_t>(text), std::strlen(text)};
  a.code = reinterpret_cast<uint64_t>(code);
  return a;
}

const RtTrapAction kActions[] = {entry("echo usr1", action_usr1), entry("echo hup", action_hup),
                                 entry("echo exit", action_exit)};
const RtTrapTable kTable = {3, reinterpret_cast<uint64_t>(kActions)};

int32_t trap(std::vector<const char *> args) {
  args.insert(args.begin(), "trap");
  std::vector<char *> argv;
  for (const char *a : args) argv.push_back(const_cast<char *>(a));
  argv.push_back(nullptr);
  return rt_builtin_trap(static_cast<int32_t>(args.size()), argv.data());
}

// 0 for the default disposition, 1 for ignored, 2 for a handler.
int handler_of(int sig) {
  struct sigaction old {};
  sigaction(sig, nullptr, &old);
  return old.sa_handler == SIG_DFL ? 0 : old.sa_handler == SIG_IGN ? 1 : 2;
}

struct Outcome {
  std::string out;
  int status = -1;
};

// Runs f in a forked child with standard output captured; the child ends
// through rt_exit (so its EXIT trap runs) with f's result.
template <typename F>
Outcome in_child(F f) {
  int out[2];
  if (pipe(out) != 0) return {};
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    rt_set_arg0("prog");
    rt_trap_actions(&kTable);
    rt_exit(f());
  }
  close(out[1]);
  Outcome o;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    o.out.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
  return o;
}

TEST(RtTrap, CaughtSignalsRunAtSafePointsInNumberOrderKeepingTheStatus) {
  Outcome o = in_child([] {
    if (trap({"echo usr1", "USR1"}) != 0 || trap({"echo hup", "1"}) != 0) return 10;
    kill(getpid(), SIGUSR1);
    kill(getpid(), SIGHUP);
    // The handler only records: nothing ran yet.
    if (!g_log.empty() || !rt_hook_trap_pending) return 11;
    if (rt_trap_pending_signal() != SIGHUP) return 12;
    rt_status = 7;
    rt_trap_run();
    if (g_log != "hup;usr1;" || rt_status != 7) return 13;
    if (rt_hook_trap_pending || rt_trap_pending_signal() != 0) return 14;
    // While a substitution captures the program's output in the program,
    // the actions wait for its end.
    RtBuf captured = {};
    rt_out_capture = &captured;
    kill(getpid(), SIGUSR1);
    rt_trap_run();
    rt_out_capture = nullptr;
    if (g_log != "hup;usr1;" || captured.len != 0) return 16;
    rt_trap_run();
    if (g_log != "hup;usr1;usr1;") return 17;
    // Ignored: nothing is recorded, the process lives on.
    trap({"", "USR1"});
    kill(getpid(), SIGUSR1);
    if (rt_hook_trap_pending || handler_of(SIGUSR1) != 1) return 15;
    return 0;
  });
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "usr1\nusr1\n");
}

TEST(RtTrap, ChildrenOfRtForkResetCaughtSignalsAndKeepIgnoredOnes) {
  Outcome o = in_child([] {
    trap({"echo usr1", "USR1"});
    trap({"", "USR2"});
    trap({"echo exit", "EXIT"});
    int64_t pid = rt_fork();
    if (pid == 0) {
      // Only the ignored signal is listed; no EXIT action runs at the end.
      bool ok = handler_of(SIGUSR1) == 0 && handler_of(SIGUSR2) == 1;
      trap({});
      rt_exit(ok ? 0 : 20);
    }
    int st = 0;
    waitpid(static_cast<pid_t>(pid), &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 21;
  });
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "trap -- '' USR2\nexit action\n");
}

TEST(RtTrap, ASignalIgnoredAtStartStaysIgnored) {
  Outcome o = in_child([] {
    signal(SIGUSR2, SIG_IGN);  // as the program's parent left it
    trap({"echo usr1", "USR2"});
    trap({});
    kill(getpid(), SIGUSR2);
    bool ok = handler_of(SIGUSR2) == 1 && !rt_hook_trap_pending;
    trap({"-", "USR2"});
    return ok && handler_of(SIGUSR2) == 1 ? 0 : 40;
  });
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "trap -- 'echo usr1' USR2\n");
}

TEST(RtTrap, AnUntrappedSignalWritesTheBufferedOutputThenEndsTheProgram) {
  Outcome o = in_child([] {
    signal(SIGHUP, SIG_IGN);  // the parent's choice stays
    rt_trap_init();
    if (handler_of(SIGHUP) != 1 || handler_of(SIGTERM) != 2 || handler_of(SIGPIPE) != 0) return 50;
    rt_write(1, "buffered", 8);
    kill(getpid(), SIGTERM);
    return 51;
  });
  EXPECT_EQ(o.status, -SIGTERM);
  EXPECT_EQ(o.out, "buffered");
}

TEST(RtTrap, ACaughtSignalInterruptsAWaitAndNamesItself) {
  Outcome o = in_child([] {
    trap({"echo usr1", "USR1"});
    pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
      usleep(100 * 1000);
      kill(parent, SIGUSR1);
      usleep(500 * 1000);
      _exit(0);
    }
    int raw = 0;
    bool interrupted = waitpid(child, &raw, 0) < 0 && errno == EINTR;
    int32_t sig = rt_trap_pending_signal();
    waitpid(child, &raw, 0);
    if (!interrupted) return 30;
    return sig == SIGUSR1 ? 0 : 31;
  });
  EXPECT_EQ(o.status, 0);
}

}  // namespace
