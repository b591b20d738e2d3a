#include "util.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

char *util_read_file(const char *path, bool *too_large) {
  if (too_large) *too_large = false;
  FILE *f = std::fopen(path, "rb");
  if (!f) return nullptr;
  // Read by streaming rather than seeking, so that pipes, terminals and
  // /dev/stdin give the whole script too. A NUL ends the script for every
  // later stage, so reading stops there (and /dev/zero ends at once).
  size_t size = 0, cap = 4096;
  char *buf = static_cast<char *>(util_malloc(cap));
  bool failed = false;
  for (;;) {
    if (size > UTIL_MAX_SCRIPT) {
      if (too_large) *too_large = true;
      failed = true;
      break;
    }
    if (cap - size < 4096) {
      cap *= 2;
      buf = static_cast<char *>(util_realloc(buf, cap));
    }
    size_t got = std::fread(buf + size, 1, cap - size - 1, f);
    if (const void *nul = std::memchr(buf + size, 0, got)) {
      size = static_cast<size_t>(static_cast<const char *>(nul) - buf);
      break;
    }
    size += got;
    if (got == 0) {
      failed = std::ferror(f) != 0;
      break;
    }
  }
  std::fclose(f);
  if (failed) {
    util_free(buf);
    return nullptr;
  }
  buf[size] = '\0';
  return buf;
}

const char *util_dirname(const char *path) {
  static std::string buf;
  buf = path;
  size_t slash = buf.rfind('/');
  if (slash == std::string::npos)
    buf = ".";
  else
    buf.resize(slash);
  return buf.c_str();
}

const char *util_basename(const char *path) {
  static std::string buf;
  buf = path;
  size_t slash = buf.rfind('/');
  if (slash != std::string::npos) buf.erase(0, slash + 1);
  return buf.c_str();
}

const char *util_strip_ext(const char *name) {
  static std::string buf;
  buf = name;
  size_t dot = buf.rfind('.');
  if (dot != std::string::npos) buf.resize(dot);
  return buf.c_str();
}

int util_file_exists(const char *path) { return access(path, F_OK) == 0 ? 1 : 0; }

void util_trim_newline(char *s) {
  size_t n = std::strlen(s);
  if (n > 0 && s[n - 1] == '\n') s[n - 1] = '\0';
}

bool util_same_file(const char *a, const char *b) {
  if (std::strcmp(a, b) == 0) return true;
  struct stat sa, sb;
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool util_is_integer_text(const char *text) {
  if (*text == '+' || *text == '-') ++text;
  if (*text < '0' || *text > '9') return false;
  while (*text >= '0' && *text <= '9') ++text;
  return *text == '\0';
}

int64_t util_decimal(const char *text) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  while (util_is_space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // The magnitude saturates at 2^63, the largest one any result needs.
  // Eighteen digits stay below it whatever they are: only later ones are
  // checked.
  const uint64_t limit = uint64_t{1} << 63;
  uint64_t mag = 0;
  for (int n = 0; n < 18 && *p >= '0' && *p <= '9'; ++n, ++p) mag = mag * 10 + (*p - '0');
  for (; *p >= '0' && *p <= '9'; ++p) {
    uint64_t digit = *p - '0';
    mag = mag > (limit - digit) / 10 ? limit : mag * 10 + digit;
  }
  if (negative) return static_cast<int64_t>(uint64_t{0} - mag);
  if (mag >= limit) return INT64_MAX;
  return static_cast<int64_t>(mag);
}

// ---------------------------------------------------------------------------
// The temporary file and the signals that must not leave it behind.

namespace {

// What a signal handler may read: set only while the signals below are
// blocked, so a handler sees either nothing or a complete record.
const char *volatile g_temp_path = nullptr;
dev_t g_temp_dev = 0;
ino_t g_temp_ino = 0;

// Catchable signals whose default action ends the process. SIGSEGV and the
// other faults are left alone: they mean the process is no longer sound.
const int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGALRM, SIGUSR1, SIGUSR2,
                              SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};
constexpr int kMaxSignal = 65;

struct sigaction g_saved[kMaxSignal];
bool g_installed[kMaxSignal];
// The mask from before a UTIL_TEMP_BLOCKED file was created, put back when
// it is let go.
sigset_t g_blocked_old;
bool g_blocked = false;

// Removes the file, if the path still names it: a file that took its place
// is not ours. Async-signal-safe.
void temp_unlink_if_ours(const char *path, dev_t dev, ino_t ino) {
  struct stat st;
  if (lstat(path, &st) == 0 && st.st_dev == dev && st.st_ino == ino) unlink(path);
}

extern "C" void temp_on_signal(int sig) {
  const char *path = g_temp_path;
  if (path) temp_unlink_if_ours(path, g_temp_dev, g_temp_ino);
  // Then end as the signal would have: it is delivered again once the
  // handler returns and the signal is no longer blocked.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

void ending_signal_set(sigset_t *set) {
  sigemptyset(set);
  for (int sig : kEndingSignals) sigaddset(set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX && sig < kMaxSignal; ++sig) sigaddset(set, sig);
}

// Every ending signal that is not ignored gets the removing handler; an
// ignored one (nohup's SIGHUP, a writer's SIGPIPE) stays ignored.
void temp_install_handlers() {
  sigset_t all;
  ending_signal_set(&all);
  struct sigaction act {};
  act.sa_handler = temp_on_signal;
  act.sa_mask = all;
  for (int sig = 1; sig < kMaxSignal; ++sig) {
    g_installed[sig] = false;
    if (sigismember(&all, sig) != 1) continue;
    if (sigaction(sig, nullptr, &g_saved[sig]) != 0) continue;
    if (!(g_saved[sig].sa_flags & SA_SIGINFO) && g_saved[sig].sa_handler == SIG_IGN) continue;
    g_installed[sig] = sigaction(sig, &act, nullptr) == 0;
  }
}

void temp_restore_handlers() {
  for (int sig = 1; sig < kMaxSignal; ++sig) {
    if (g_installed[sig]) sigaction(sig, &g_saved[sig], nullptr);
    g_installed[sig] = false;
  }
}

// Blocks the ending signals for the life of the object.
struct SignalBlock {
  sigset_t old;
  SignalBlock() {
    sigset_t all;
    ending_signal_set(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &old, nullptr); }
  SignalBlock(const SignalBlock &) = delete;
  SignalBlock &operator=(const SignalBlock &) = delete;
};

// Six letters or digits from the kernel's random source; a clock and a
// counter stand in where it is missing. Uniqueness comes from O_EXCL, the
// randomness only keeps the name from being guessed in advance.
std::string temp_suffix() {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char raw[6];
  if (getrandom(raw, sizeof raw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof raw)) {
    static unsigned counter = 0;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t v = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32) ^
                 (uint64_t{++counter} * 0x9e3779b97f4a7c15u);
    for (unsigned char &c : raw) {
      c = static_cast<unsigned char>(v);
      v = v >> 8 | v << 56;
    }
  }
  std::string s;
  for (unsigned char c : raw) s += alphabet[c % (sizeof alphabet - 1)];
  return s;
}

}  // namespace

UtilTempFile::~UtilTempFile() { util_temp_discard(this); }

namespace {

// Creates and opens the file, the ending signals blocked by the caller.
bool temp_open(UtilTempFile *t, const std::string &prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    t->path = prefix + "." + temp_suffix();
    int fd = open(t->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      int saved = errno;
      close(fd);
      unlink(t->path.c_str());
      errno = saved;
      return false;
    }
    t->fd = fd;
    t->held = true;
    t->dev = st.st_dev;
    t->ino = st.st_ino;
    g_temp_dev = st.st_dev;
    g_temp_ino = st.st_ino;
    g_temp_path = t->path.c_str();
    return true;
  }
  errno = EEXIST;
  return false;
}

// Whether an ending signal waits, blocked, that would end the process once
// delivered (its action is the default one).
bool ending_signal_waiting() {
  sigset_t all, waiting;
  ending_signal_set(&all);
  if (sigpending(&waiting) != 0) return false;
  for (int sig = 1; sig < kMaxSignal; ++sig) {
    if (sigismember(&all, sig) != 1 || sigismember(&waiting, sig) != 1) continue;
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) != 0) continue;
    if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_DFL) return true;
  }
  return false;
}

// Puts back the mask from before a UTIL_TEMP_BLOCKED file: a signal that
// came meanwhile is delivered here.
void blocked_release() {
  if (!g_blocked) return;
  g_blocked = false;
  int saved = errno;
  sigprocmask(SIG_SETMASK, &g_blocked_old, nullptr);
  errno = saved;
}

}  // namespace

bool util_temp_create(UtilTempFile *t, const std::string &prefix, UtilTempGuard guard) {
  if (g_temp_path) {
    errno = EBUSY;
    return false;
  }
  t->guard = guard;
  if (guard == UTIL_TEMP_BLOCKED) {
    sigset_t all;
    ending_signal_set(&all);
    sigprocmask(SIG_BLOCK, &all, &g_blocked_old);
    g_blocked = true;
    if (temp_open(t, prefix)) return true;  // blocked until it is let go
    blocked_release();
    return false;
  }
  SignalBlock block;
  if (!temp_open(t, prefix)) return false;
  temp_install_handlers();
  return true;
}

bool util_temp_close(UtilTempFile *t) {
  if (t->fd < 0) return true;
  int fd = t->fd;
  t->fd = -1;
  return close(fd) == 0;
}

// The file is no longer ours to remove: forget it and put the handlers back
// (a blocked file's mask comes back after this, from the caller).
static void temp_release(UtilTempFile *t) {
  t->held = false;
  g_temp_path = nullptr;
  if (t->guard == UTIL_TEMP_HANDLERS) temp_restore_handlers();
}

bool util_temp_commit(UtilTempFile *t, const char *target) {
  if (!t->held) {
    errno = ENOENT;
    return false;
  }
  util_temp_close(t);
  if (t->guard == UTIL_TEMP_BLOCKED) {
    // A signal that came while the file was written ends the process now,
    // as it would have then: the file goes first, and nothing is renamed.
    if (ending_signal_waiting()) {
      temp_unlink_if_ours(t->path.c_str(), t->dev, t->ino);
      temp_release(t);
      blocked_release();
      errno = EINTR;
      return false;
    }
    if (rename(t->path.c_str(), target) != 0) return false;
    temp_release(t);
    blocked_release();
    return true;
  }
  SignalBlock block;
  if (rename(t->path.c_str(), target) != 0) return false;
  temp_release(t);
  return true;
}

void util_temp_discard(UtilTempFile *t) {
  util_temp_close(t);
  if (!t->held) return;
  if (t->guard == UTIL_TEMP_BLOCKED) {
    temp_unlink_if_ours(t->path.c_str(), t->dev, t->ino);
    temp_release(t);
    blocked_release();
    return;
  }
  SignalBlock block;
  temp_unlink_if_ours(t->path.c_str(), t->dev, t->ino);
  temp_release(t);
}

void util_temp_forget_in_child() {
  g_temp_path = nullptr;
  temp_restore_handlers();
  blocked_release();
}

// Writes everything, waiting where a descriptor that is not ours was left
// non-blocking. False with errno set.
bool util_write_all(int fd, const void *bytes, size_t n) {
  UtilPiece piece{bytes, n};
  return util_write_all_pieces(fd, &piece, 1);
}

bool util_write_all_pieces(int fd, const UtilPiece *pieces, size_t count) {
  // Up to this many pieces a call; a short write goes on from where it ended.
  constexpr size_t kBatch = 64;
  size_t next = 0, done = 0;  // the first piece not yet written whole, and its bytes written
  while (next < count) {
    if (pieces[next].size == done) {
      ++next;
      done = 0;
      continue;
    }
    iovec iov[kBatch];
    size_t n = 0;
    for (size_t i = next; i < count && n < kBatch; ++i) {
      size_t skip = i == next ? done : 0;
      if (pieces[i].size == skip) continue;
      iov[n].iov_base =
          const_cast<unsigned char *>(static_cast<const unsigned char *>(pieces[i].bytes) + skip);
      iov[n].iov_len = pieces[i].size - skip;
      ++n;
    }
    ssize_t k = writev(fd, iov, static_cast<int>(n));
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{fd, POLLOUT, 0};
      if (poll(&pfd, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    if (k < 0) return false;
    if (k == 0) {
      errno = EIO;
      return false;
    }
    for (size_t left = static_cast<size_t>(k); left > 0;) {
      size_t room = pieces[next].size - done;
      if (left < room) {
        done += left;
        break;
      }
      left -= room;
      ++next;
      done = 0;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// The output file.

namespace {

// A size limit (SIGXFSZ) and a FIFO or pipe whose reader is gone (SIGPIPE)
// become write errors while the output is written.
struct QuietWriteSignals {
  struct sigaction xfsz, pipe;
  QuietWriteSignals() {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGXFSZ, &ign, &xfsz);
    sigaction(SIGPIPE, &ign, &pipe);
  }
  ~QuietWriteSignals() {
    sigaction(SIGXFSZ, &xfsz, nullptr);
    sigaction(SIGPIPE, &pipe, nullptr);
  }
  QuietWriteSignals(const QuietWriteSignals &) = delete;
  QuietWriteSignals &operator=(const QuietWriteSignals &) = delete;
};

int report_cannot_create(const char *path) {
  std::fprintf(stderr, "error: cannot create %s\n", path);
  return -1;
}

int report_cannot_write(const char *path, int err) {
  std::fprintf(stderr, "error: cannot write %s: %s\n", path, std::strerror(err));
  return -1;
}

int write_to_stdout(const char *path, const UtilPiece *pieces, size_t count) {
  // Text already printed comes first, as it would on the stream.
  std::fflush(stdout);
  struct stat st {};
  off_t start = fstat(1, &st) == 0 && S_ISREG(st.st_mode) ? lseek(1, 0, SEEK_CUR) : -1;
  if (util_write_all_pieces(1, pieces, count)) return 0;
  int err = errno;
  // No partial image in a file: cut it back to where the image began.
  if (start >= 0) {
    int cut = ftruncate(1, start);
    (void)cut;
  }
  return report_cannot_write(path, err);
}

// A device, a FIFO: written where it is. Returns 1 when the path turned out
// to name a regular file by the time it was opened (then it is replaced).
int write_in_place(const char *path, const UtilPiece *pieces, size_t count) {
  // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) instead of
  // blocking the open forever.
  int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return report_cannot_create(path);
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    close(fd);
    return 1;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  bool ok = util_write_all_pieces(fd, pieces, count);
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  return ok ? 0 : report_cannot_write(path, err);
}

int replace_file(const char *path, const UtilPiece *pieces, size_t count, mode_t mode) {
  // The new file sits beside the output, so that the rename stays on one
  // file system; a hidden name with a part of the output's name, cut so that
  // the whole name stays within NAME_MAX.
  std::string p = path;
  size_t slash = p.rfind('/');
  std::string prefix = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
  prefix += '.';
  prefix += p.substr(slash == std::string::npos ? 0 : slash + 1, 200);
  // Only written and renamed: the ending signals wait until the file is
  // either in place or gone.
  UtilTempFile temp;
  if (!util_temp_create(&temp, prefix, UTIL_TEMP_BLOCKED)) return report_cannot_create(path);
  if (!util_write_all_pieces(temp.fd, pieces, count)) {
    int err = errno;
    util_temp_discard(&temp);
    return report_cannot_write(path, err);
  }
  // The mode through the descriptor, so nothing else can be reached by it;
  // exactly this mode, whatever the umask. Not checked, like chmod would not be.
  int moded = fchmod(temp.fd, mode);
  (void)moded;
  if (!util_temp_close(&temp)) {
    int err = errno;
    util_temp_discard(&temp);
    return report_cannot_write(path, err);
  }
  if (!util_temp_commit(&temp, path)) {
    util_temp_discard(&temp);
    return report_cannot_create(path);
  }
  return 0;
}

}  // namespace

bool util_output_is_stdout(const char *path) {
  struct stat out, target;
  if (fstat(1, &out) != 0 || stat(path, &target) != 0) return false;
  if (!S_ISREG(out.st_mode) && !S_ISFIFO(out.st_mode) && !S_ISSOCK(out.st_mode)) return false;
  return out.st_dev == target.st_dev && out.st_ino == target.st_ino;
}

int util_write_output(const char *path, const void *bytes, size_t size, mode_t mode) {
  UtilPiece piece{bytes, size};
  return util_write_output_pieces(path, &piece, 1, mode);
}

int util_write_output_pieces(const char *path, const UtilPiece *pieces, size_t count, mode_t mode) {
  QuietWriteSignals quiet;
  // A symbolic link at the path is followed only when it is trusted: the
  // user's own or root's (/dev/stdout). One that someone else planted (in a
  // shared sticky directory, say) is replaced, wherever it points.
  struct stat link {};
  bool is_link = lstat(path, &link) == 0 && S_ISLNK(link.st_mode);
  if (is_link && link.st_uid != geteuid() && link.st_uid != 0) {
    return replace_file(path, pieces, count, mode);
  }
  if (util_output_is_stdout(path)) return write_to_stdout(path, pieces, count);
  // A link into /proc names a process's descriptor (/dev/stdout while
  // standard output is closed): written or refused, never replaced.
  bool descriptor_link = false;
  if (is_link) {
    char target[7];
    ssize_t n = readlink(path, target, sizeof target);
    descriptor_link = n >= 6 && std::memcmp(target, "/proc/", 6) == 0;
  }
  struct stat st {};
  if (descriptor_link || (stat(path, &st) == 0 && !S_ISREG(st.st_mode))) {
    int rc = write_in_place(path, pieces, count);
    if (rc <= 0) return rc;
  }
  return replace_file(path, pieces, count, mode);
}

void util_out_of_memory() {
  // A temporary file is not left behind by this exit either.
  if (const char *path = g_temp_path) temp_unlink_if_ours(path, g_temp_dev, g_temp_ino);
  static const char msg[] = "error: out of memory\n";
  ssize_t ignored = write(2, msg, sizeof msg - 1);
  (void)ignored;
  _exit(1);
}

void *util_malloc(size_t size) {
  void *p = std::malloc(size ? size : 1);
  if (!p) util_out_of_memory();
  return p;
}

void *util_calloc(size_t count, size_t size) {
  void *p = std::calloc(count ? count : 1, size ? size : 1);
  if (!p) util_out_of_memory();
  return p;
}

void *util_realloc(void *p, size_t size) {
  void *q = std::realloc(p, size ? size : 1);
  if (!q) util_out_of_memory();
  return q;
}

char *util_strdup(const char *s) { return util_strndup(s, std::strlen(s)); }

char *util_strndup(const char *s, size_t n) {
  char *p = static_cast<char *>(util_malloc(n + 1));
  std::memcpy(p, s, n);
  p[n] = '\0';
  return p;
}

void util_free(void *p) { std::free(p); }
