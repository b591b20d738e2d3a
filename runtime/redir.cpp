// Redirections and here-documents: opening, duplicating and closing
// descriptors around commands, and putting them back.
//
// Each redirected command pushes a frame: every descriptor it changes is
// first copied to a descriptor >= 10 with FD_CLOEXEC (or noted as closed),
// and popping the frame puts the copies back. `exec` without a command
// changes descriptors for good: no frame. Standard output is buffered in the
// program, so it is flushed before descriptor 1 changes.
#include "rt.h"
#include "sys.h"

uint32_t rt_redir_parse_line;
int32_t (*rt_hook_redir_apply)(const RtRedirList *list, int32_t argc, char **argv, bool builtin);
int32_t (*rt_hook_redir_pop)(const char *builtin);

namespace {

enum : int {
  RT_EPERM = 1,
  RT_ENXIO = 6,
  RT_EBADF = 9,
  RT_EBUSY = 16,
  RT_ENODEV = 19,
  RT_EMFILE = 24,
  RT_ETXTBSY = 26,
  RT_EFBIG = 27,
  RT_ENOSPC = 28,
  RT_EROFS = 30,
};

// The first descriptor a saved copy may take: the script can name 0..9 only.
constexpr int kSaveBase = 10;

struct Saved {
  int32_t fd;
  int32_t copy;        // -1: fd was closed before
  uint32_t out_state;  // for fd 1: what was known of it (rt_out_state)
};

Saved *saved;
size_t saved_count, saved_cap;
size_t *frames;  // index in `saved` where each frame starts
size_t frame_count, frame_cap;

const char *error_text(long e) {
  switch (-e) {
    case RT_EPERM:
      return "Operation not permitted";
    case RT_ENOENT:
      return "No such file or directory";
    case RT_EINTR:
      // A trapped signal while a FIFO's open waits for the other end.
      return "Interrupted system call";
    case RT_ENXIO:
      return "No such device or address";
    case RT_EBADF:
      return "Bad file descriptor";
    case RT_EACCES:
      return "Permission denied";
    case RT_EBUSY:
      return "Device or resource busy";
    case RT_EEXIST:
      return "File exists";
    case RT_ENODEV:
      return "No such device";
    case RT_ENOTDIR:
      return "Not a directory";
    case RT_EISDIR:
      return "Is a directory";
    case RT_EINVAL:
      return "Invalid argument";
    case RT_EMFILE:
      return "Too many open files";
    case RT_ETXTBSY:
      return "Text file busy";
    case RT_EFBIG:
      return "File too large";
    case RT_ENOSPC:
      return "No space left on device";
    case RT_EROFS:
      return "Read-only file system";
    case RT_ENAMETOOLONG:
      return "File name too long";
    case RT_ELOOP:
      return "Too many levels of symbolic links";
  }
  return "Unknown error";
}

// dash's wording: a missing file or directory is named for what the
// operator needed.
void report_open(const char *name, long e) {
  const char *why = e == -RT_ENOENT || e == -RT_ENOTDIR ? "No such file" : error_text(e);
  rt_error("cannot open %s: %s", name, why);
}

void report_create(const char *name, long e) {
  const char *why = e == -RT_ENOENT || e == -RT_ENOTDIR ? "Directory nonexistent" : error_text(e);
  rt_error("cannot create %s: %s", name, why);
}

void frame_begin() {
  if (frame_count == frame_cap) {
    frame_cap = frame_cap ? frame_cap * 2 : 16;
    frames = static_cast<size_t *>(rt_realloc(frames, frame_cap * sizeof(size_t)));
  }
  frames[frame_count++] = saved_count;
}

// Remembers what fd is now, once per frame. False (after a message) when
// no copy can be made of an open descriptor: changing it would lose it.
bool save(int fd, uint32_t out_state) {
  size_t start = frame_count ? frames[frame_count - 1] : 0;
  for (size_t i = start; i < saved_count; ++i)
    if (saved[i].fd == fd) return true;
  long copy = sys_fcntl(fd, RT_F_DUPFD_CLOEXEC, kSaveBase);
  if (copy < 0 && copy != -RT_EBADF) {
    rt_error("%d: %s", int64_t{fd}, error_text(copy));
    return false;
  }
  if (saved_count == saved_cap) {
    saved_cap = saved_cap ? saved_cap * 2 : 16;
    saved = static_cast<Saved *>(rt_realloc(saved, saved_cap * sizeof(Saved)));
  }
  saved[saved_count].fd = fd;
  saved[saved_count].copy = copy < 0 ? -1 : static_cast<int32_t>(copy);
  saved[saved_count].out_state = out_state;
  ++saved_count;
  return true;
}

// Puts back every descriptor saved since `start`, the last first.
void restore_to(size_t start) {
  while (saved_count > start) {
    const Saved &s = saved[--saved_count];
    if (s.fd == 1) rt_out_switch();
    if (s.copy >= 0) {
      sys_dup3(s.copy, s.fd, 0);
      sys_close(s.copy);
    } else {
      sys_close(s.fd);
    }
    if (s.fd == 1) rt_out_state_restore(s.out_state);
  }
}

// Before fd changes: its buffered output first, and its old self saved
// unless the change is for good.
bool prepare(int fd, bool permanent) {
  uint32_t out_state = fd == 1 ? rt_out_state() : 0;
  if (fd == 1) rt_out_switch();
  return permanent || save(fd, out_state);
}

// `from` becomes `to` (without close-on-exec); `from` is closed.
void move_fd(int from, int to) {
  if (from == to) {
    sys_fcntl(to, RT_F_SETFD, 0);
    return;
  }
  sys_dup3(from, to, 0);
  sys_close(from);
}

void write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    long k = sys_write(fd, p, n);
    if (k == -RT_EINTR) continue;
    if (k <= 0) return;
    p += k;
    n -= static_cast<size_t>(k);
  }
}

// A here-document: a pipe holding the body, its read end returned. A body
// the pipe cannot hold at once is written by a process of its own (a
// grandchild, so that nothing waits for it later), while the command reads.
long open_heredoc(const char *text, size_t len) {
  int p[2];
  long e = sys_pipe2(p, RT_O_CLOEXEC);
  if (e < 0) return e;
  long cap = sys_fcntl(p[1], RT_F_GETPIPE_SZ, 0);
  if (cap <= 0) cap = 4096;
  if (len <= static_cast<size_t>(cap)) {
    write_all(p[1], text, len);
  } else {
    int64_t pid = rt_fork_no_job();
    if (pid == 0) {
      if (rt_fork() == 0) {
        // Only the pipe: the script's own descriptors must not stay open
        // (a reader of its output would wait for this writer too).
        for (int fd = 0; fd < kSaveBase; ++fd)
          if (fd != p[1]) sys_close(fd);
        for (size_t i = 0; i < saved_count; ++i)
          if (saved[i].copy >= 0) sys_close(saved[i].copy);
        sys_close(p[0]);
        write_all(p[1], text, len);
      }
      sys_exit_group(0);
    }
    if (pid < 0) {
      sys_close(p[0]);
      sys_close(p[1]);
      return pid;
    }
    int raw = 0;
    while (sys_wait4(pid, &raw, 0) == -RT_EINTR) {
    }
  }
  sys_close(p[1]);
  return p[0];
}

// "Bad fd number": dash finds it when it reads the command, so it is a
// syntax error that ends the script, at the line its parser had reached.
__attribute__((noreturn)) void bad_fd_number() {
  if (rt_redir_parse_line) rt_line = rt_redir_parse_line;
  rt_error("Syntax error: Bad fd number");
  rt_die(2);
}

// The descriptor a dup's word names: 0..9, or -1 for `-`.
int dup_source(const char *w) {
  if (w[0] == '-' && w[1] == 0) return -1;
  if (w[0] >= '0' && w[0] <= '9' && w[1] == 0) return w[0] - '0';
  bad_fd_number();
}

// Opens a file for `>` under set -C: a regular file that exists is not
// replaced; anything else (a terminal, /dev/null, a fifo) is opened as it is.
long open_noclobber(const char *name, bool *as_open) {
  RtStat st;
  *as_open = false;
  if (sys_stat(name, &st) < 0) return sys_open(name, RT_O_WRONLY | RT_O_CREAT | RT_O_EXCL, 0666);
  if ((st.st_mode & RT_S_IFMT) == RT_S_IFREG) return -RT_EEXIST;
  long f = sys_open(name, RT_O_WRONLY, 0666);
  if (f < 0) {
    *as_open = true;
    return f;
  }
  // It became a regular file in between.
  if (sys_fstat(static_cast<int>(f), &st) == 0 && (st.st_mode & RT_S_IFMT) == RT_S_IFREG) {
    sys_close(static_cast<int>(f));
    return -RT_EEXIST;
  }
  return f;
}

// One redirection; `name` is its expanded word (null for a here-document).
// False after dash's message.
bool apply_one(const RtRedir *r, const char *name, bool permanent, uint32_t *touched) {
  int fd = r->fd;
  long f = -1;
  // Saved before anything is opened: a new descriptor may take fd's number
  // when fd is closed.
  if (r->kind != RT_REDIR_DUP && !prepare(fd, permanent)) return false;
  switch (static_cast<RtRedirKind>(r->kind)) {
    case RT_REDIR_IN:
      f = sys_open(name, RT_O_RDONLY, 0);
      if (f < 0) {
        report_open(name, f);
        return false;
      }
      break;
    case RT_REDIR_OUT:
      if (rt_opts.noclobber) {
        bool as_open = false;
        f = open_noclobber(name, &as_open);
        if (f < 0) {
          if (as_open)
            report_open(name, f);
          else
            report_create(name, f);
          return false;
        }
        break;
      }
      [[fallthrough]];
    case RT_REDIR_CLOBBER:
      f = sys_open(name, RT_O_WRONLY | RT_O_CREAT | RT_O_TRUNC, 0666);
      if (f < 0) {
        report_create(name, f);
        return false;
      }
      break;
    case RT_REDIR_APPEND:
      f = sys_open(name, RT_O_WRONLY | RT_O_CREAT | RT_O_APPEND, 0666);
      if (f < 0) {
        report_create(name, f);
        return false;
      }
      break;
    case RT_REDIR_INOUT:
      f = sys_open(name, RT_O_RDWR | RT_O_CREAT, 0666);
      if (f < 0) {
        report_create(name, f);
        return false;
      }
      break;
    case RT_REDIR_DUP: {
      int from = dup_source(name);
      if (from < 0) {
        if (!prepare(fd, permanent)) return false;
        sys_close(fd);
        *touched |= 1u << fd;
        return true;
      }
      // n>&n changes nothing, open or not.
      if (from == fd) return true;
      if (sys_fcntl(from, RT_F_GETFD, 0) < 0) {
        // dash has let go of fd by then unless the list changed it before:
        // the message is lost when fd is 2, and exec leaves fd closed.
        if (!(*touched & (1u << fd))) {
          if (!prepare(fd, permanent)) return false;
          sys_close(fd);
        }
        rt_error("%d: %s", int64_t{from}, "Bad file descriptor");
        return false;
      }
      if (!prepare(fd, permanent)) return false;
      *touched |= 1u << fd;
      sys_dup3(from, fd, 0);
      return true;
    }
    case RT_REDIR_HEREDOC: {
      char *body = nullptr;
      const char *text = reinterpret_cast<const char *>(r->text);
      size_t len = static_cast<size_t>(r->len);
      if (r->word) {
        body = rt_expand_word(reinterpret_cast<const RtWord *>(r->word), RT_EXPAND_STRING);
        text = body;
        len = rt_strlen(body);
      }
      f = open_heredoc(text, len);
      rt_free(body);
      if (f < 0) {
        rt_error("%s", error_text(f));
        return false;
      }
      break;
    }
  }
  move_fd(static_cast<int>(f), fd);
  *touched |= 1u << fd;
  return true;
}

// Applies a list: the words first (file names and descriptor words, without
// splitting or globbing), then each redirection in order, a here-document's
// body expanded when its turn comes. On failure what was applied is undone
// (unless permanent) and the result is 2. `lasting`: for a compound command
// or for good, when a new descriptor 1 is examined (its builtins' output is
// checked as each ends when it may fail).
int32_t apply_list(const RtRedirList *list, bool permanent, bool lasting) {
  const RtRedir *rs = reinterpret_cast<const RtRedir *>(list->redirs);
  const uint32_t n = list->count;
  char *names_small[4];
  char **names = n <= 4 ? names_small : static_cast<char **>(rt_alloc(n * sizeof(char *)));
  for (uint32_t i = 0; i < n; ++i) {
    names[i] = nullptr;
    if (rs[i].kind == RT_REDIR_HEREDOC) continue;
    names[i] = rt_expand_word(reinterpret_cast<const RtWord *>(rs[i].word), RT_EXPAND_STRING);
    if (rs[i].kind == RT_REDIR_DUP) {
      rt_line = list->line;
      dup_source(names[i]);
    }
  }
  // What the program has buffered for descriptor 1 goes out first: a file
  // opened here may be the one it writes to (truncated, or written through
  // another descriptor).
  rt_flush();
  frame_begin();
  int32_t status = 0;
  uint32_t touched = 0;  // descriptors this list has changed
  for (uint32_t i = 0; i < n && status == 0; ++i) {
    rt_line = list->line;
    if (!apply_one(&rs[i], names[i], permanent, &touched)) status = 2;
  }
  rt_line = list->line;
  for (uint32_t i = 0; i < n; ++i) rt_free(names[i]);
  if (names != names_small) rt_free(names);
  if (status != 0 || permanent) {
    restore_to(frames[--frame_count]);
  }
  if (status == 0 && lasting && (touched & 2u)) rt_out_examine();
  return status;
}

void pop_frame() {
  if (frame_count == 0) return;
  restore_to(frames[--frame_count]);
}

int32_t simple_pop(const char *builtin) {
  int32_t status = 0;
  if (builtin && !rt_out_switch()) {
    rt_error("%s: %s: I/O error", builtin, builtin);
    status = 1;
  }
  pop_frame();
  return status;
}

// What fd was before the last frame changed it.
int32_t saved_copy(int32_t fd) {
  if (frame_count == 0) return fd;
  for (size_t i = frames[frame_count - 1]; i < saved_count; ++i)
    if (saved[i].fd == fd) return saved[i].copy;
  return fd;
}

// `exec`, also as `command [-p] exec`: its redirections stay.
bool runs_exec(int32_t argc, char **argv) {
  int32_t i = 0;
  if (rt_strcmp(argv[0], "command") == 0) {
    for (i = 1; i < argc && argv[i][0] == '-' && argv[i][1]; ++i) {
      if (rt_strcmp(argv[i], "--") == 0) {
        ++i;
        break;
      }
      if (rt_strchr(argv[i], 'v') || rt_strchr(argv[i], 'V')) return false;
    }
  }
  return i < argc && rt_strcmp(argv[i], "exec") == 0;
}

// The copy of standard error that exec's trace went to (set -x), closed at
// the next command's redirections; 0 for none (the runtime keeps no
// initialised data), so the descriptor plus one.
int trace_copy_plus1;

int32_t simple_apply(const RtRedirList *list, int32_t argc, char **argv, bool builtin) {
  if (trace_copy_plus1 > 0) sys_close(trace_copy_plus1 - 1);
  trace_copy_plus1 = 0;
  const bool permanent = builtin && runs_exec(argc, argv);
  // The trace of set -x goes to the standard error from before.
  if (permanent && rt_opts.xtrace)
    trace_copy_plus1 = static_cast<int>(sys_fcntl(2, RT_F_DUPFD_CLOEXEC, kSaveBase)) + 1;
  if (apply_list(list, permanent, permanent || !builtin) != 0) return -1;
  if (rt_opts.xtrace) {
    int32_t fd = permanent ? trace_copy_plus1 - 1 : saved_copy(2);
    rt_trace_fd = fd == 2 ? 0 : fd;
  }
  return permanent ? 0 : 1;
}

}  // namespace

int32_t rt_redir_push(const RtRedirList *list) {
  int32_t status = apply_list(list, false, true);
  if (status) {
    rt_status = status;
    // The command ends here: a safe point (a trapped signal may be why an
    // open failed).
    if (rt_hook_trap_pending) rt_hook_trap_pending();
  }
  return status;
}

void rt_redir_pop(void) { pop_frame(); }

namespace {
// Frames a child inherited: its parent's commands, which the child never
// leaves (its EXIT action still writes into them).
size_t inherited_frames;
}  // namespace

void rt_redir_fork_child(void) { inherited_frames = frame_count; }

void rt_redir_unwind(void) {
  if (frame_count <= inherited_frames) return;
  rt_out_switch();  // what was written inside still goes where it was going
  while (frame_count > inherited_frames) pop_frame();
}

void rt_redir_fail_special(void) { rt_die(2); }

void rt_redir_init(void) {
  rt_hook_redir_apply = simple_apply;
  rt_hook_redir_pop = simple_pop;
}
