// Path helpers, the decimal conversion and the temporary file's life.
#include "util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "run.h"

TEST(Util, PathParts) {
  struct Case {
    const char *path, *dir, *base, *stem;
  };
  const Case cases[] = {
      {"scripts/hello.sh", "scripts", "hello.sh", "hello"},
      {"hello.sh", ".", "hello.sh", "hello"},
      {"/hello.sh", "", "hello.sh", "hello"},
      {"a.b/c.tar.sh", "a.b", "c.tar.sh", "c.tar"},
      {"dir/", "dir", "", ""},
      {"x/.profile", "x", ".profile", ""},
      {"a.b.c", ".", "a.b.c", "a.b"},
      {"noext", ".", "noext", "noext"},
  };
  for (const Case &c : cases) {
    EXPECT_STREQ(util_dirname(c.path), c.dir) << c.path;
    EXPECT_STREQ(util_basename(c.path), c.base) << c.path;
    EXPECT_STREQ(util_strip_ext(util_basename(c.path)), c.stem) << c.path;
  }
}

TEST(Util, BuffersAreDistinctAndUnbounded) {
  std::string longpath = std::string(3000, 'd') + "/" + std::string(2000, 'f') + ".sh";
  const char *dir = util_dirname(longpath.c_str());
  const char *stem = util_strip_ext(util_basename(longpath.c_str()));
  EXPECT_EQ(std::string(dir), std::string(3000, 'd'));
  EXPECT_EQ(std::string(stem), std::string(2000, 'f'));
}

TEST(Util, TrimNewline) {
  const struct {
    const char *in, *out;
  } cases[] = {{"", ""}, {"x\n\n", "x\n"}, {"x\r\n", "x\r"}, {"x", "x"}, {"\n", ""}};
  for (const auto &c : cases) {
    char buf[16];
    std::strcpy(buf, c.in);
    util_trim_newline(buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
}

TEST(Util, DecimalConversion) {
  const struct {
    const char *text;
    int64_t value;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"-7", -7},
      {"+7", 7},
      {"  \t\n\v\f\r12", 12},
      {"3x", 3},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"+-5", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", INT64_MAX},
      {"99999999999999999999999", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", INT64_MIN},
      {"-99999999999999999999999", INT64_MIN},
      {"18446744073709551616", INT64_MAX},
  };
  for (const auto &c : cases) EXPECT_EQ(util_decimal(c.text), c.value) << c.text;
}

// The texts an assignment stores as numbers: a sign at most, then digits
// to the end (x=007 is a number, x=' 7' and x=7x are text).
TEST(Util, IntegerText) {
  for (const char *yes : {"0", "42", "-7", "+7", "007", "99999999999999999999999"}) {
    EXPECT_TRUE(util_is_integer_text(yes)) << yes;
  }
  for (const char *no : {"", "-", "+", "+-5", "--5", " 7", "7 ", "3x", "x3", "1.5", "0x10"}) {
    EXPECT_FALSE(util_is_integer_text(no)) << no;
  }
}

namespace {

std::string listing(const std::string &dir) { return run_process({"ls", "-A", dir}).out; }

// Runs body in a child process; returns its wait status.
template <typename Body>
int in_child(Body body) {
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    alarm(30);
    _exit(body());
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return st;
}

void note_handler(int) {
  static const char msg[] = "own handler\n";
  ssize_t n = write(1, msg, sizeof msg - 1);
  (void)n;
}

}  // namespace

// A temporary file never outlives the process: a catchable signal that ends
// it removes the file first (and the process still ends by that signal), as
// does running out of memory; a signal the caller ignores stays ignored, and
// the caller's own handlers come back once the file is gone.
TEST(UtilTemp, RemovedWhenTheProcessEnds) {
  TempDir d;
  const std::string prefix = d.file("out");
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE, SIGXFSZ,
                  SIGRTMIN + 1}) {
    int st = in_child([&] {
      signal(sig, SIG_DFL);  // whatever the test itself was started with
      UtilTempFile t;
      if (!util_temp_create(&t, prefix)) return 2;
      if (write(t.fd, "partial", 7) != 7) return 3;
      raise(sig);
      return 4;
    });
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << sig << ": status " << st;
    EXPECT_EQ(listing(d.path), "") << sig;
  }
  int oom = in_child([&] {
    UtilTempFile t;
    if (!util_temp_create(&t, prefix)) return 2;
    if (!std::freopen("/dev/null", "w", stderr)) return 5;
    util_out_of_memory();
  });
  EXPECT_TRUE(WIFEXITED(oom) && WEXITSTATUS(oom) == 1) << oom;
  EXPECT_EQ(listing(d.path), "");

  TempDir capture;
  int ignored = in_child([&] {
    if (!std::freopen(capture.file("out").c_str(), "w", stdout)) return 5;
    signal(SIGHUP, SIG_IGN);
    signal(SIGUSR1, note_handler);
    {
      UtilTempFile t;
      if (!util_temp_create(&t, prefix)) return 2;
      raise(SIGHUP);  // ignored: the file stays until its owner lets it go
      std::printf("held: %s\n", listing(d.path).c_str());
      std::fflush(stdout);
    }
    raise(SIGUSR1);
    std::printf("after: %s\n", listing(d.path).c_str());
    std::fflush(stdout);
    return 0;
  });
  EXPECT_TRUE(WIFEXITED(ignored) && WEXITSTATUS(ignored) == 0) << ignored;
  std::string out = read_file(capture.file("out"));
  EXPECT_EQ(out.substr(0, 10), "held: out.") << out;
  EXPECT_NE(out.find("\nown handler\nafter: \n"), std::string::npos) << out;
}

// Pieces are written one behind the other, whatever the writes take: a
// non-blocking pipe that a slow reader drains takes them in short writes
// that end inside a piece, and empty and repeated pieces change nothing.
TEST(Util, WriteAllPiecesGoesOnAfterShortWrites) {
  std::string a(70000, 'a'), b = "bc", zeros(4096, '\0'), d(100000, 'd');
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<char>('0' + i % 10);
  std::vector<UtilPiece> pieces = {{a.data(), a.size()},        {"", 0},
                                   {b.data(), b.size()},        {zeros.data(), zeros.size()},
                                   {zeros.data(), 1000},        {d.data(), d.size()},
                                   {zeros.data(), zeros.size()}};
  std::string want;
  for (const UtilPiece &p : pieces) want.append(static_cast<const char *>(p.bytes), p.size);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  std::string got;
  std::thread reader([&] {
    char buf[1000];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
      got.append(buf, static_cast<size_t>(n));
      usleep(20);
    }
  });
  bool ok = util_write_all_pieces(fds[1], pieces.data(), pieces.size());
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_TRUE(ok);
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

// A blocked file (the output writer's): an ending signal that comes while
// it is held waits, and ends the process when the file is let go, the file
// removed first and nothing renamed into place; a signal the process
// ignores or catches lets the commit go ahead.
TEST(UtilTemp, BlockedSignalsEndTheProcessWhenTheFileIsLetGo) {
  TempDir d;
  const std::string prefix = d.file(".out");
  const std::string target = d.file("out");
  for (bool commit : {true, false}) {
    for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGALRM, SIGRTMIN + 1}) {
      int st = in_child([&] {
        signal(sig, SIG_DFL);  // whatever the test itself was started with
        UtilTempFile t;
        if (!util_temp_create(&t, prefix, UTIL_TEMP_BLOCKED)) return 2;
        if (write(t.fd, "partial", 7) != 7) return 3;
        raise(sig);
        // Still here, the file still there: the signal waits.
        if (listing(d.path).find(".out.") == std::string::npos) return 6;
        if (commit) {
          util_temp_commit(&t, target.c_str());
        } else {
          util_temp_discard(&t);
        }
        return 4;
      });
      EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig)
          << sig << (commit ? " at commit" : " at discard") << ": status " << st;
      EXPECT_EQ(listing(d.path), "") << sig;
    }
  }
  TempDir capture;
  int st = in_child([&] {
    if (!std::freopen(capture.file("out").c_str(), "w", stdout)) return 5;
    signal(SIGHUP, SIG_IGN);
    signal(SIGUSR1, note_handler);
    UtilTempFile t;
    if (!util_temp_create(&t, prefix, UTIL_TEMP_BLOCKED)) return 2;
    if (write(t.fd, "whole", 5) != 5) return 3;
    raise(SIGHUP);
    raise(SIGUSR1);
    std::printf("before commit\n");
    std::fflush(stdout);
    if (!util_temp_commit(&t, target.c_str())) return 7;
    std::printf("committed\n");
    std::fflush(stdout);
    return 0;
  });
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_EQ(read_file(capture.file("out")), "before commit\nown handler\ncommitted\n");
  EXPECT_EQ(listing(d.path), "out\n");
  EXPECT_EQ(read_file(target), "whole");
  // The mask is the caller's again once the file is let go.
  sigset_t before, after;
  sigprocmask(SIG_SETMASK, nullptr, &before);
  {
    UtilTempFile t;
    ASSERT_TRUE(util_temp_create(&t, prefix, UTIL_TEMP_BLOCKED));
  }
  sigprocmask(SIG_SETMASK, nullptr, &after);
  for (int sig = 1; sig < 65; ++sig)
    EXPECT_EQ(sigismember(&before, sig), sigismember(&after, sig)) << sig;
}

// Names are this process's own: created with O_EXCL beside whatever is
// there, never opening or removing it; renamed into place whole.
TEST(UtilTemp, UniqueNamesAndCommit) {
  TempDir d;
  write_file(d.file("out"), "kept");
  UtilTempFile a, b;
  ASSERT_TRUE(util_temp_create(&a, d.file("out")));
  EXPECT_FALSE(util_temp_create(&b, d.file("out"))) << "only one is held at a time";
  EXPECT_EQ(a.path.rfind(d.file("out") + ".", 0), 0u) << a.path;
  EXPECT_EQ(a.path.size(), d.file("out").size() + 7);
  struct stat st {};
  ASSERT_EQ(stat(a.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(write(a.fd, "new", 3), 3);
  ASSERT_TRUE(util_temp_commit(&a, d.file("final").c_str()));
  EXPECT_FALSE(a.held);
  EXPECT_EQ(read_file(d.file("final")), "new");
  EXPECT_EQ(read_file(d.file("out")), "kept");
  EXPECT_EQ(listing(d.path), "final\nout\n");
  // A file that took the temporary name's place is not removed.
  UtilTempFile c;
  ASSERT_TRUE(util_temp_create(&c, d.file("x")));
  const std::string taken = c.path;
  ASSERT_EQ(unlink(taken.c_str()), 0);
  write_file(taken, "someone else's");
  util_temp_discard(&c);
  EXPECT_EQ(read_file(taken), "someone else's");
}
