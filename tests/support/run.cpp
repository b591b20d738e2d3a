/*
 * Starts programs for the tests and collects what they write and how they end, over pipes or a
 * pseudo-terminal. run_process carries the pipe side: compiling a script, running an AArch64
 * binary and probing for a tool all go through it, and compile_and_run chains the first two inside
 * a TempDir. The terminal side shares one PtyProcess: pty_start fills it, the read and send
 * functions grow its out field, and pty_finish closes it and reaps the process. The remaining
 * helpers handle files, describe a directory tree as text, and check a program's results with
 * gtest.
 */
#include "run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

// One poll loop feeds input and drains both outputs together, so neither process can block for
// good on a full pipe. Exit status 126 means the directory change failed, 127 that the program
// could not be executed. Of status and signal only the one that applies is set; the other keeps
// its initial value.
RunResult run_process(const std::vector<std::string> &argv, const std::string &input,
                      const std::string &cwd, int timeout_sec) {
  RunResult r;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A group of its own lets the timeout below also kill processes that the child started.
    setpgid(0, 0);
    // The parent ignores SIGPIPE (below); a child starts as from a terminal,
    // where a write to a closed pipe ends the writer.
    signal(SIGPIPE, SIG_DFL);
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The child must drop its copy of in_pipe[1], or its own standard input would never reach end
    // of file.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      close(fd);
    }
    // _exit skips the exit handlers and stdio buffers inherited from the test process, which would
    // otherwise run and be flushed twice.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  // While the parent holds a write end, reading that pipe never reports end of file and the loop
  // would run to the deadline.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // A child that exits without reading its input must give a failed write here, not end the test
  // process.
  signal(SIGPIPE, SIG_IGN);
  // A writable pipe may have room for only part of the input; a blocking write would then stall
  // while the child waits for its output to be read.
  fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  size_t written = 0;
  if (input.empty()) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_sec);
  bool out_open = true, err_open = true;
  char buf[65536];
  // The loop ends when both outputs are closed, not when the child exits, so a descendant that
  // keeps one open holds it until the deadline.
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    // Slots depend on what is still open: with standard output closed, standard error takes slot 0
    // and the input slot 1; -1 means not polled.
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_open) {
      fds[n] = {out_pipe[0], POLLIN, 0};
      out_i = n++;
    }
    if (err_open) {
      fds[n] = {err_pipe[0], POLLIN, 0};
      err_i = n++;
    }
    if (in_pipe[1] >= 0) {
      fds[n] = {in_pipe[1], POLLOUT, 0};
      in_i = n++;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      r.timed_out = true;
      kill(-pid, SIGKILL);
      // Reaches a child that has not yet made its own group, when the kill above finds none.
      kill(pid, SIGKILL);
      break;
    }
    int rc = poll(fds, n, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    // On a poll timeout the next turn finds no time left and takes the kill branch.
    if (rc <= 0) continue;
    // Any event counts, a hangup included: the read then returns 0 and marks the stream closed.
    if (out_i >= 0 && fds[out_i].revents) {
      ssize_t k = read(out_pipe[0], buf, sizeof buf);
      if (k > 0)
        r.out.append(buf, static_cast<size_t>(k));
      else
        out_open = false;
    }
    if (err_i >= 0 && fds[err_i].revents) {
      ssize_t k = read(err_pipe[0], buf, sizeof buf);
      if (k > 0)
        r.err.append(buf, static_cast<size_t>(k));
      else
        err_open = false;
    }
    if (in_i >= 0 && fds[in_i].revents) {
      ssize_t k = write(in_pipe[1], input.data() + written, input.size() - written);
      if (k > 0) written += static_cast<size_t>(k);
      // A failed write, as when the child no longer reads, ends the input just as sending the last
      // byte does.
      if (k < 0 || written == input.size()) {
        close(in_pipe[1]);
        in_pipe[1] = -1;
      }
    }
  }
  if (in_pipe[1] >= 0) close(in_pipe[1]);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int st = 0;
  // Without the retry an interrupted wait would leave st at 0, which reads as exit status 0.
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
  return r;
}

PtyProcess::PtyProcess(PtyProcess &&other) noexcept
    : pid(other.pid),
      to(other.to),
      from(other.from),
      input(other.input),
      out(std::move(other.out)) {
  // The emptied object's destructor must neither close the descriptors nor kill the process that
  // now belong to the new one.
  other.pid = other.to = other.from = -1;
}

PtyProcess::~PtyProcess() {
  // On a terminal both directions are one descriptor, which must be closed once.
  if (to >= 0 && to != from) close(to);
  if (from >= 0) close(from);
  // The guard matters: kill with -1 would signal every process it may reach.
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

namespace {

[[noreturn]] void exec_argv(const std::vector<std::string> &argv) {
  // A child starts as from a terminal, whatever the test process ignores.
  signal(SIGPIPE, SIG_DFL);
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

}  // namespace

PtyProcess pty_start(const std::vector<std::string> &argv, PtyInput input) {
  PtyProcess p;
  p.input = input;
  termios t{};
  // Raw mode turns off echo and newline translation, so out holds the bytes the process wrote,
  // with neither typed input nor "\r\n" in it.
  cfmakeraw(&t);
  int master = -1;
  if (input == PtyInput::TERMINAL) {
    // Lines as a user types them: ^D ends the input, ^C interrupts.
    t.c_lflag |= ICANON | ISIG;
    // This is the byte pty_end_input sends.
    t.c_cc[VEOF] = 4;
    t.c_cc[VMIN] = 1;
    p.pid = forkpty(&master, nullptr, &t, nullptr);
    if (p.pid == 0) exec_argv(argv);
    if (p.pid < 0) return p;
    p.to = p.from = master;
    return p;
  }
  // Output to the terminal, input from a pipe: the C library then flushes
  // nothing by itself before a read, so only the process's own flush shows
  // what it wrote.
  int slave = -1, in[2];
  if (openpty(&master, &slave, nullptr, &t, nullptr) != 0) return p;
  if (pipe(in) != 0) {
    close(master);
    close(slave);
    return p;
  }
  p.pid = fork();
  if (p.pid == 0) {
    dup2(in[0], 0);
    dup2(slave, 1);
    dup2(slave, 2);
    for (int fd : {in[0], in[1], master, slave}) close(fd);
    exec_argv(argv);
  }
  close(in[0]);
  // With the slave still open here, the master would never report that the process has closed its
  // side.
  close(slave);
  if (p.pid < 0) {
    close(in[1]);
    close(master);
    return p;
  }
  p.to = in[1];
  p.from = master;
  return p;
}

namespace {

using Clock = std::chrono::steady_clock;

// Reads once what has arrived, waiting until the deadline: true when bytes
// came, false when the other side has closed (EIO from a pseudo-terminal)
// or the deadline passed.
bool pty_read_some(PtyProcess &p, Clock::time_point deadline) {
  // Turns again only after an interrupted call, and recomputes the time left so that signals
  // cannot stretch the deadline.
  while (p.from >= 0) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{p.from, POLLIN, 0};
    int n = poll(&fd, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    char buf[4096];
    ssize_t k = read(p.from, buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p.out.append(buf, static_cast<size_t>(k));
    return true;
  }
  return false;
}

}  // namespace

// Compares everything written since the start, and gives up as soon as it cannot match: for "ab",
// an out of "a" reads on, while "x" or "abc" fails without waiting.
bool pty_read_until(PtyProcess &p, const std::string &want, int timeout_sec) {
  auto deadline = Clock::now() + std::chrono::seconds(timeout_sec);
  while (p.out != want) {
    if (p.out.size() >= want.size() || want.compare(0, p.out.size(), p.out) != 0) return false;
    if (!pty_read_some(p, deadline)) return false;
  }
  return true;
}

// Searches all output so far, so text that arrived before the call counts too.
bool pty_wait_for(PtyProcess &p, const std::string &text, int timeout_sec) {
  auto deadline = Clock::now() + std::chrono::seconds(timeout_sec);
  while (p.out.find(text) == std::string::npos) {
    if (!pty_read_some(p, deadline)) return false;
  }
  return true;
}

bool pty_send(PtyProcess &p, const std::string &bytes) {
  if (p.to < 0) return false;
  return write(p.to, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// A terminal has no separate input end to close, so it gets ^D, which ends the input only at the
// start of a line; a pipe is closed.
void pty_end_input(PtyProcess &p) {
  if (p.input == PtyInput::TERMINAL) {
    pty_send(p, "\x04");
  } else if (p.to >= 0) {
    close(p.to);
    p.to = -1;
  }
}

// A single deadline covers both draining and waiting. The result's out is the whole output since
// the start, with standard error mixed in, as both go to the terminal.
RunResult pty_finish(PtyProcess &p, int timeout_sec) {
  RunResult r;
  auto deadline = Clock::now() + std::chrono::seconds(timeout_sec);
  // What the process still writes, up to its end.
  while (pty_read_some(p, deadline)) {
  }
  if (p.to >= 0 && p.to != p.from) close(p.to);
  if (p.from >= 0) close(p.from);
  p.to = p.from = -1;
  r.out = p.out;
  if (p.pid <= 0) return r;
  int st = 0;
  pid_t done;
  // Polls because waitpid has no timeout. It is called at least once even past the deadline, so a
  // process that has already ended still gives its status.
  while ((done = waitpid(p.pid, &st, WNOHANG)) == 0 && Clock::now() < deadline) {
    usleep(20 * 1000);
  }
  if (done < 0) {
    p.pid = -1;
    return r;
  }
  if (done == 0) {
    r.timed_out = true;
    kill(p.pid, SIGKILL);
    waitpid(p.pid, &st, 0);
  }
  // The reaped number may be reused, so the destructor must not signal it.
  p.pid = -1;
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
  return r;
}

bool host_is_aarch64() {
  utsname u{};
  uname(&u);
  return std::strcmp(u.machine, "aarch64") == 0;
}

// Looks in these fixed places, not in PATH; an empty result means none was found.
std::string qemu_aarch64() {
  for (const char *p :
       {"/usr/bin/qemu-aarch64", "/usr/bin/qemu-aarch64-static", "/usr/local/bin/qemu-aarch64"}) {
    if (access(p, X_OK) == 0) return p;
  }
  return "";
}

bool can_run_aarch64() { return host_is_aarch64() || !qemu_aarch64().empty(); }

std::vector<std::string> aarch64_argv(const std::string &exe,
                                      const std::vector<std::string> &args) {
  std::vector<std::string> argv;
  if (!host_is_aarch64()) {
    std::string q = qemu_aarch64();
    if (q.empty()) throw std::runtime_error("qemu-aarch64 not found (install qemu-user)");
    argv.push_back(q);
  }
  argv.push_back(exe);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

RunResult run_aarch64(const std::string &exe, const std::vector<std::string> &args,
                      const std::string &input, int timeout_sec, const std::string &cwd) {
  return run_process(aarch64_argv(exe, args), input, cwd, timeout_sec);
}

bool have_tool(const std::string &name) {
  // The name travels as $0, so the shell does not parse it as code.
  return run_process({"sh", "-c", "command -v \"$0\" >/dev/null", name}).status == 0;
}

std::string torva_bin() { return TORVA_BIN; }

TempDir::TempDir() {
  const char *base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/torva-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path = buf.data();
}

TempDir::~TempDir() {
  // The error_code forms keep the filesystem calls from throwing out of a destructor.
  std::error_code ec;
  // Tests may leave read-only directories behind; make them removable.
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // The iterator yields a directory before it descends, so the mode is changed in time for the
    // next increment to open it.
    if (it->is_directory(ec)) chmod(it->path().c_str(), 0700);
  }
  chmod(path.c_str(), 0700);
  fs::remove_all(path, ec);
}

void write_file(const std::string &path, const std::string &contents) {
  std::ofstream f(path, std::ios::binary);
  f << contents;
  if (!f) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Follows symbolic links, so a dangling link counts as absent.
bool file_exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Makes one row per entry, so comparing two results shows changes in names, kinds, modes and
// contents, but not in times. A file /a holding "abc" with mode 0644 gives "/a 3 [abc] 644". The
// skip path is relative to dir with its leading slash, and leaves out that one row, not what lies
// below it.
std::string dir_state(const std::string &dir, const std::string &skip) {
  std::vector<std::string> rows;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::string rel = it->path().string().substr(dir.size());
    if (!skip.empty() && rel == skip) continue;
    struct stat st {};
    if (lstat(it->path().c_str(), &st) != 0) continue;
    std::string row = rel;
    if (S_ISDIR(st.st_mode)) {
      row += "/";
    } else if (S_ISLNK(st.st_mode)) {
      row += " -> " + fs::read_symlink(it->path(), ec).string();
    } else {
      std::string bytes = read_file(it->path().string());
      row += " " + std::to_string(st.st_size);
      // Short contents appear in full, which keeps a failed comparison readable; longer ones are
      // reduced to a hash.
      if (bytes.size() < 4096) {
        row += " [" + bytes + "]";
      } else {
        uint64_t h = 14695981039346656037ULL;  // FNV-1a
        for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ULL;
        row += " #" + std::to_string(h);
      }
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, " %o", st.st_mode & 07777);
    rows.push_back(row + mode);
  }
  // Directory iteration has no defined order, so unsorted rows could differ for equal trees.
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (const auto &r : rows) out += r + "\n";
  return out;
}

RunResult compile_script(const TempDir &dir, const std::string &script,
                         const std::vector<std::string> &extra, const std::string &out_name,
                         int timeout_sec) {
  write_file(dir.file("in.sh"), script);
  std::vector<std::string> argv = {torva_bin(), "-i", dir.file("in.sh"), "-o", dir.file(out_name)};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return run_process(argv, "", "", timeout_sec);
}

// The rodata argument excludes the share that dirs_rodata_size adds.
std::string ok_line(const std::string &out, int level, int text, int rodata) {
  return "ok: " + out + " (O" + std::to_string(level) + ", text=" + std::to_string(text) +
         ", rodata=" + std::to_string(rodata + dirs_rodata_size()) + ", data=2048)\n";
}

std::string repeat(const std::string &s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

RunResult compile_and_run(const std::string &script, const std::string &level,
                          const std::vector<std::string> &args) {
  TempDir dir;
  RunResult c = compile_script(dir, script, {level});
  if (c.status != 0) {
    RunResult fail;
    // No exit status can be -2, so a refused script cannot pass for a program's result; err then
    // holds the compiler's message.
    fail.status = -2;
    fail.err = c.err;
    return fail;
  }
  return run_aarch64(dir.file("prog"), args);
}

const char *const kUsageText =
    "Torvaquelindrum v1.1\n"
    "\n"
    "  ./torvaquelindrum                  interactive mode\n"
    "  ./torvaquelindrum -i in.sh -o out  compile mode\n"
    "  ./torvaquelindrum -i in.sh -o out -O2\n"
    "  ./torvaquelindrum -r file           run mode\n"
    "  ./torvaquelindrum -h                help\n";

// Grows with the length of TORVA_FAKEBIN_DIR, so expected sizes follow the configured path.
int dirs_rodata_size() {
  return static_cast<int>(std::strlen(TORVA_FAKEBIN_DIR)) + 1 + 6 + 10 + 16;
}

// Only builds the shell text; running it needs the right to mount. Top-level links are copied as
// links, real directories are bound, and missing names are skipped.
std::string private_root_setup(const std::string &work_dir) {
  return "mount -t tmpfs none /mnt\n"
         "r=/mnt/root\n"
         "mkdir -p $r/work $r/proc $r/dev $r/tmp\n"
         "for d in usr bin sbin lib lib32 lib64 libx32 etc; do\n"
         "  if [ -L /$d ]; then cp -P /$d $r/$d\n"
         "  elif [ -d /$d ]; then mkdir $r/$d && mount --rbind /$d $r/$d; fi\n"
         "done\n"
         "mount --rbind /proc $r/proc\n"
         "mount --rbind /dev $r/dev\n"
         "mount --bind " +
         work_dir + " $r/work\n";
}

// The -O2 fields override only when given: with status 3 and status_o2 -1, both levels expect 3.
void expect_program(const ProgramCase &c) {
  for (const char *level : {"-O1", "-O2"}) {
    bool o2 = std::strcmp(level, "-O2") == 0;
    std::string want = o2 && c.out_o2 ? c.out_o2 : c.out;
    int want_status = o2 && c.status_o2 >= 0 ? c.status_o2 : c.status;
    RunResult r = compile_and_run(c.script, level);
    EXPECT_EQ(r.out, want) << c.name << " at " << level << "\n" << c.script << "\n" << r.err;
    EXPECT_EQ(r.status, want_status) << c.name << " at " << level << "\n"
                                     << c.script << "\n"
                                     << r.err;
    EXPECT_EQ(r.signal, 0) << c.name << " at " << level;
  }
}

void expect_executable(const std::string &path, int status) {
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
  EXPECT_EQ(st.st_mode & 0777, 0755u) << path;
  RunResult p = run_aarch64(path);
  EXPECT_EQ(p.status, status) << path << "\n" << p.err;
  EXPECT_EQ(p.signal, 0) << path;
}
