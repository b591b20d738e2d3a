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
  int32_t copy;  // -1: fd was closed before
  bool failing;  // rt_out_failing then (for descriptor 1)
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
bool save(int fd) {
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
  saved[saved_count].failing = rt_out_failing;
  ++saved_count;
  return true;
}

// Puts back every descriptor saved since `start`, the last first.
void restore_to(size_t start) {
  while (saved_count > start) {
    const Saved &s = saved[--saved_count];
    if (s.fd == 1) {
      rt_out_switch();
      rt_out_failing = s.failing;
    }
    if (s.copy >= 0) {
      sys_dup3(s.copy, s.fd, 0);
      sys_close(s.copy);
    } else {
      sys_close(s.fd);
    }
  }
}

// Before fd changes: its buffered output first, and its old self saved
// unless the change is for good.
bool prepare(int fd, bool permanent) {
  if (fd == 1) rt_out_switch();
  return permanent || save(fd);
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

// Where an error while a here-document's body is expanded goes back to:
// dash ends only the command then (status 2), as for a file that cannot be
// opened. rt_catch_set saves the callee-saved registers, the stack pointer
// and the return address and returns 0; rt_catch_throw makes that call
// return again, with 1.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RT_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(RT_ASAN)
#define RT_ASAN 1
#endif
#ifdef RT_ASAN
extern "C" void __asan_handle_no_return(void);
#endif

struct CatchBuf {
  uint64_t regs[21];
};

extern "C" __attribute__((returns_twice)) int rt_catch_set(CatchBuf *buf);
extern "C" __attribute__((noreturn)) void rt_catch_throw(CatchBuf *buf);

CatchBuf *body_catch;

void body_error() {
  CatchBuf *c = body_catch;
  body_catch = nullptr;
  rt_hook_die = nullptr;
#ifdef RT_ASAN
  __asan_handle_no_return();  // the frames left behind are no longer poisoned
#endif
  rt_catch_throw(c);
}

// The body's text, or null after an error's message. What an error could
// leave half done is put back: an inline substitution's capture, the
// status and -e's suppression.
char *expand_body(const RtWord *word) {
  static CatchBuf buf;  // bodies do not nest: substitutions run in children
  RtBuf *capture = rt_out_capture;
  int32_t status = rt_status, suppressed = rt_errexit_suppressed;
  uint32_t line = rt_line;
  if (rt_catch_set(&buf) != 0) {
    rt_out_capture = capture;
    rt_status = status;
    rt_errexit_suppressed = suppressed;
    rt_line = line;
    return nullptr;
  }
  body_catch = &buf;
  rt_hook_die = body_error;
  char *body = rt_expand_word(word, RT_EXPAND_STRING);
  rt_hook_die = nullptr;
  body_catch = nullptr;
  return body;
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

// Descriptor 1 now refuses writes or not: builtins check their output
// while it does.
void note_fd1(int fd, bool failing) {
  if (fd == 1) rt_out_failing = failing;
}

// How a list's changes are made: saved and put back after the command, for
// good (exec), or in a child that a subshell or a background compound
// command starts (nothing saved; dash lets go of no descriptor first there,
// so a failed dup's message still reaches standard error).
enum RedirMode { REDIR_SAVED, REDIR_EXEC, REDIR_CHILD };

// One redirection; `name` is its expanded word (null for a here-document).
// False after dash's message.
bool apply_one(const RtRedir *r, const char *name, RedirMode mode, uint32_t *touched) {
  const bool permanent = mode != REDIR_SAVED;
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
        note_fd1(fd, true);
        *touched |= 1u << fd;
        return true;
      }
      // n>&n changes nothing, open or not.
      if (from == fd) return true;
      // Its flags (a closed descriptor has none): whether it refuses writes.
      long flags = sys_fcntl(from, RT_F_GETFL, 0);
      if (flags < 0) {
        // dash has let go of fd by then unless the list changed it before:
        // the message is lost when fd is 2, and exec leaves fd closed.
        if (mode != REDIR_CHILD && !(*touched & (1u << fd))) {
          if (!prepare(fd, permanent)) return false;
          sys_close(fd);
          note_fd1(fd, true);
        }
        rt_error("%d: %s", int64_t{from}, "Bad file descriptor");
        return false;
      }
      if (!prepare(fd, permanent)) return false;
      *touched |= 1u << fd;
      sys_dup3(from, fd, 0);
      note_fd1(fd, (flags & 3) == RT_O_RDONLY);
      return true;
    }
    case RT_REDIR_HEREDOC: {
      char *body = nullptr;
      const char *text = reinterpret_cast<const char *>(r->text);
      size_t len = static_cast<size_t>(r->len);
      if (r->word) {
        body = expand_body(reinterpret_cast<const RtWord *>(r->word));
        if (!body) return false;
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
  if (fd == 1)
    note_fd1(fd, r->kind == RT_REDIR_IN || r->kind == RT_REDIR_HEREDOC ||
                     rt_strcmp(name, "/dev/full") == 0);
  *touched |= 1u << fd;
  return true;
}

// A list's words, expanded in order (file names and descriptor words,
// without splitting or globbing; null for a here-document, whose body is
// expanded when its turn comes).
char **expand_names(const RtRedirList *list, char **small) {
  const RtRedir *rs = reinterpret_cast<const RtRedir *>(list->redirs);
  const uint32_t n = list->count;
  char **names = small ? small : static_cast<char **>(rt_alloc((n ? n : 1) * sizeof(char *)));
  for (uint32_t i = 0; i < n; ++i) {
    names[i] = nullptr;
    if (rs[i].kind == RT_REDIR_HEREDOC) continue;
    names[i] = rt_expand_word(reinterpret_cast<const RtWord *>(rs[i].word), RT_EXPAND_STRING);
    if (rs[i].kind == RT_REDIR_DUP) {
      rt_line = list->line;
      dup_source(names[i]);
    }
  }
  return names;
}

void free_names(const RtRedirList *list, char **names, char **small) {
  for (uint32_t i = 0; i < list->count; ++i) rt_free(names[i]);
  if (names != small) rt_free(names);
}

// Then each redirection in order. On failure what was applied is undone
// (unless the changes are for good) and the result is 2.
int32_t apply_names(const RtRedirList *list, char **names, RedirMode mode) {
  const RtRedir *rs = reinterpret_cast<const RtRedir *>(list->redirs);
  const uint32_t n = list->count;
  // What the program has buffered for descriptor 1 goes out first: a file
  // opened here may be the one it writes to (truncated, or written through
  // another descriptor).
  rt_flush();
  frame_begin();
  int32_t status = 0;
  uint32_t touched = 0;  // descriptors this list has changed
  for (uint32_t i = 0; i < n && status == 0; ++i) {
    rt_line = list->line;
    if (!apply_one(&rs[i], names[i], mode, &touched)) status = 2;
  }
  rt_line = list->line;
  if (status != 0 || mode != REDIR_SAVED) {
    restore_to(frames[--frame_count]);
  }
  return status;
}

int32_t apply_list(const RtRedirList *list, bool permanent) {
  char *small[4];
  char **use_small = list->count <= 4 ? small : nullptr;
  char **names = expand_names(list, use_small);
  int32_t status = apply_names(list, names, permanent ? REDIR_EXEC : REDIR_SAVED);
  free_names(list, names, use_small);
  return status;
}

// A subshell's or background compound command's list: its words expanded
// by the parent, applied by the child.
const RtRedirList *child_list;
char **child_names;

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

// `exec` without a command, also as `command [-p] exec`: its redirections
// stay. With a command they are saved like any command's: the program is
// replaced when the exec works (the copies are close-on-exec), and when it
// fails the script ends with them put back before its EXIT action, as in
// dash.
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
  return i + 1 == argc && rt_strcmp(argv[i], "exec") == 0;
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
  if (apply_list(list, permanent) != 0) return -1;
  if (rt_opts.xtrace) {
    int32_t fd = permanent ? trace_copy_plus1 - 1 : saved_copy(2);
    rt_trace_fd = fd == 2 ? 0 : fd;
  }
  return permanent ? 0 : 1;
}

}  // namespace

int32_t rt_redir_push(const RtRedirList *list) {
  int32_t status = apply_list(list, false);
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

#if defined(__aarch64__)
asm(".pushsection .text.rt_catch_set,\"ax\",%progbits\n"
    ".globl rt_catch_set\n"
    ".type rt_catch_set,%function\n"
    "rt_catch_set:\n"
    "  stp x19, x20, [x0, #0]\n"
    "  stp x21, x22, [x0, #16]\n"
    "  stp x23, x24, [x0, #32]\n"
    "  stp x25, x26, [x0, #48]\n"
    "  stp x27, x28, [x0, #64]\n"
    "  stp x29, x30, [x0, #80]\n"
    "  mov x1, sp\n"
    "  str x1, [x0, #96]\n"
    "  stp d8, d9, [x0, #104]\n"
    "  stp d10, d11, [x0, #120]\n"
    "  stp d12, d13, [x0, #136]\n"
    "  stp d14, d15, [x0, #152]\n"
    "  mov w0, #0\n"
    "  ret\n"
    ".popsection\n"
    ".pushsection .text.rt_catch_throw,\"ax\",%progbits\n"
    ".globl rt_catch_throw\n"
    ".type rt_catch_throw,%function\n"
    "rt_catch_throw:\n"
    "  ldp x19, x20, [x0, #0]\n"
    "  ldp x21, x22, [x0, #16]\n"
    "  ldp x23, x24, [x0, #32]\n"
    "  ldp x25, x26, [x0, #48]\n"
    "  ldp x27, x28, [x0, #64]\n"
    "  ldp x29, x30, [x0, #80]\n"
    "  ldr x1, [x0, #96]\n"
    "  mov sp, x1\n"
    "  ldp d8, d9, [x0, #104]\n"
    "  ldp d10, d11, [x0, #120]\n"
    "  ldp d12, d13, [x0, #136]\n"
    "  ldp d14, d15, [x0, #152]\n"
    "  mov w0, #1\n"
    "  ret\n"
    ".popsection\n");
#else
asm(".pushsection .text.rt_catch_set,\"ax\",@progbits\n"
    ".globl rt_catch_set\n"
    ".type rt_catch_set,@function\n"
    "rt_catch_set:\n"
    "  movq %rbx, 0(%rdi)\n"
    "  movq %rbp, 8(%rdi)\n"
    "  movq %r12, 16(%rdi)\n"
    "  movq %r13, 24(%rdi)\n"
    "  movq %r14, 32(%rdi)\n"
    "  movq %r15, 40(%rdi)\n"
    "  leaq 8(%rsp), %rdx\n"
    "  movq %rdx, 48(%rdi)\n"
    "  movq (%rsp), %rdx\n"
    "  movq %rdx, 56(%rdi)\n"
    "  xorl %eax, %eax\n"
    "  ret\n"
    ".popsection\n"
    ".pushsection .text.rt_catch_throw,\"ax\",@progbits\n"
    ".globl rt_catch_throw\n"
    ".type rt_catch_throw,@function\n"
    "rt_catch_throw:\n"
    "  movq 0(%rdi), %rbx\n"
    "  movq 8(%rdi), %rbp\n"
    "  movq 16(%rdi), %r12\n"
    "  movq 24(%rdi), %r13\n"
    "  movq 32(%rdi), %r14\n"
    "  movq 40(%rdi), %r15\n"
    "  movq 48(%rdi), %rsp\n"
    "  movl $1, %eax\n"
    "  jmpq *56(%rdi)\n"
    ".popsection\n");
#endif

void rt_redir_child_words(const RtRedirList *list) {
  char **names = expand_names(list, nullptr);
  child_list = list;
  child_names = names;
}

void rt_redir_child_apply(void) {
  const RtRedirList *list = child_list;
  if (!list) return;
  child_list = nullptr;
  int32_t status = apply_names(list, child_names, REDIR_CHILD);
  free_names(list, child_names, nullptr);
  child_names = nullptr;
  if (status) rt_die(status);
}

void rt_redir_child_forget(void) {
  if (!child_list) return;
  free_names(child_list, child_names, nullptr);
  child_list = nullptr;
  child_names = nullptr;
}

void rt_redir_init(void) {
  rt_hook_redir_apply = simple_apply;
  rt_hook_redir_pop = simple_pop;
}
