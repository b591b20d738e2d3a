// Raw Linux system calls for the runtime: the generated programs have no C
// library. AArch64 is the target; x86-64 is for the host build that unit
// tests link. Every call returns the kernel's result: a negative errno on
// failure.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(__aarch64__)

// Lets the runtime talk to the Linux kernel directly, through inline wrappers over one trap
// instruction. The architecture branch supplies the call numbers and the register setup; the code
// after it is shared, apart from the stat layout and one open flag. Most wrappers pass up to four
// arguments through rt_syscall to rt_syscall6, while sys_mmap needs all six and sys_exit_group
// uses the one-argument form. There is no errno variable: callers test the returned value itself,
// and the structs must match the kernel's layout byte for byte.
enum : long {
  SYS_getcwd = 17,
  SYS_dup3 = 24,
  SYS_fcntl = 25,
  SYS_ioctl = 29,
  SYS_mkdirat = 34,
  SYS_unlinkat = 35,
  SYS_faccessat = 48,
  SYS_chdir = 49,
  SYS_fchdir = 50,
  SYS_openat = 56,
  SYS_close = 57,
  SYS_pipe2 = 59,
  SYS_getdents64 = 61,
  SYS_lseek = 62,
  SYS_read = 63,
  SYS_write = 64,
  SYS_readlinkat = 78,
  SYS_newfstatat = 79,
  SYS_fstat = 80,
  SYS_exit = 93,
  SYS_exit_group = 94,
  SYS_nanosleep = 101,
  SYS_kill = 129,
  SYS_rt_sigaction = 134,
  SYS_rt_sigprocmask = 135,
  SYS_times = 153,
  SYS_setpgid = 154,
  SYS_uname = 160,
  SYS_umask = 166,
  SYS_getpid = 172,
  SYS_getppid = 173,
  SYS_getuid = 174,
  SYS_geteuid = 175,
  SYS_getgid = 176,
  SYS_getegid = 177,
  SYS_munmap = 215,
  SYS_clone = 220,
  SYS_execve = 221,
  SYS_mmap = 222,
  SYS_wait4 = 260,
  SYS_prlimit64 = 261,
};

// The number goes in x8 and the arguments in x0 to x5. The register variables pin each value to
// its place, since the asm text names no operands.
static inline long rt_syscall6(long n, long a, long b, long c, long d, long e, long f) {
  register long x8 __asm__("x8") = n;
  register long x0 __asm__("x0") = a;
  register long x1 __asm__("x1") = b;
  register long x2 __asm__("x2") = c;
  register long x3 __asm__("x3") = d;
  register long x4 __asm__("x4") = e;
  register long x5 __asm__("x5") = f;
  // x0 is both first argument and result, hence "+r". The "memory" clobber makes the compiler
  // finish pending stores before the call and reload afterwards, as the kernel reads and writes
  // through pointers it sees only as integers.
  __asm__ volatile("svc #0"
                   : "+r"(x0)
                   : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x5)
                   : "memory", "cc");
  return x0;
}
// One argument: the end of a program sets no other register.
static inline long rt_syscall1(long n, long a) {
  register long x8 __asm__("x8") = n;
  register long x0 __asm__("x0") = a;
  __asm__ volatile("svc #0" : "+r"(x0) : "r"(x8) : "memory", "cc");
  return x0;
}

#elif defined(__x86_64__)

// The same names as in the AArch64 list with this architecture's numbers, so the wrappers below
// need no conditionals. A call added to one list has to be added to the other.
enum : long {
  SYS_read = 0,
  SYS_write = 1,
  SYS_close = 3,
  SYS_fstat = 5,
  SYS_lseek = 8,
  SYS_mmap = 9,
  SYS_munmap = 11,
  SYS_rt_sigaction = 13,
  SYS_rt_sigprocmask = 14,
  SYS_ioctl = 16,
  SYS_nanosleep = 35,
  SYS_getpid = 39,
  SYS_clone = 56,
  SYS_execve = 59,
  SYS_exit = 60,
  SYS_wait4 = 61,
  SYS_kill = 62,
  SYS_uname = 63,
  SYS_fcntl = 72,
  SYS_getcwd = 79,
  SYS_chdir = 80,
  SYS_fchdir = 81,
  SYS_umask = 95,
  SYS_times = 100,
  SYS_getuid = 102,
  SYS_getgid = 104,
  SYS_geteuid = 107,
  SYS_getegid = 108,
  SYS_setpgid = 109,
  SYS_getppid = 110,
  SYS_getdents64 = 217,
  SYS_prlimit64 = 302,
  SYS_exit_group = 231,
  SYS_openat = 257,
  SYS_mkdirat = 258,
  SYS_newfstatat = 262,
  SYS_unlinkat = 263,
  SYS_readlinkat = 267,
  SYS_faccessat = 269,
  SYS_dup3 = 292,
  SYS_pipe2 = 293,
};

static inline long rt_syscall6(long n, long a, long b, long c, long d, long e, long f) {
  long ret;
  // The fourth argument travels in r10, not rcx as in an ordinary function call, because the
  // syscall instruction overwrites rcx with the return address and r11 with the flags.
  register long r10 __asm__("r10") = d;
  register long r8 __asm__("r8") = e;
  register long r9 __asm__("r9") = f;
  __asm__ volatile("syscall"
                   : "=a"(ret)
                   : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                   : "rcx", "r11", "memory", "cc");
  return ret;
}
static inline long rt_syscall1(long n, long a) { return rt_syscall6(n, a, 0, 0, 0, 0, 0); }

#else
#error "the sh runtime knows the system calls of aarch64 and x86_64 only"
#endif

// Unused arguments default to zero. A call that takes a fifth or sixth argument must use
// rt_syscall6 directly, as those two are fixed at zero here.
static inline long rt_syscall(long n, long a = 0, long b = 0, long c = 0, long d = 0) {
  return rt_syscall6(n, a, b, c, d, 0, 0);
}

// ---- Constants (the same on both architectures) ---------------------------------

enum : int {
  // Stored positive, while the calls return them negated: a missing file shows up as -RT_ENOENT,
  // that is -2.
  RT_EPERM = 1,
  RT_ENOENT = 2,
  RT_ESRCH = 3,
  RT_EINTR = 4,
  RT_E2BIG = 7,
  RT_ENOEXEC = 8,
  RT_ECHILD = 10,
  RT_ENOMEM = 12,
  RT_EACCES = 13,
  RT_EEXIST = 17,
  RT_ENOTDIR = 20,
  RT_EISDIR = 21,
  RT_EINVAL = 22,
  RT_ENOTTY = 25,
  RT_EPIPE = 32,
  RT_ENAMETOOLONG = 36,
  RT_ELOOP = 40,
};

enum : int {
  // Given as the directory descriptor, it makes a relative path start from the current directory.
  RT_AT_FDCWD = -100,
  RT_AT_EACCESS = 0x200,
  RT_AT_SYMLINK_NOFOLLOW = 0x100,
  RT_F_OK = 0,
  RT_X_OK = 1,
  RT_W_OK = 2,
  RT_R_OK = 4,
};

enum : int {
  RT_O_RDONLY = 0,
  RT_O_WRONLY = 1,
  RT_O_RDWR = 2,
  // These values are octal, as the leading zero says: 0100 is 64. They are bits to be combined
  // with one of the three access modes above.
  RT_O_CREAT = 0100,
  RT_O_EXCL = 0200,
  RT_O_NOCTTY = 0400,
  RT_O_TRUNC = 01000,
  RT_O_APPEND = 02000,
  RT_O_NONBLOCK = 04000,
#if defined(__aarch64__)
  RT_O_DIRECTORY = 040000,
#else
  // This flag's bit differs between the architectures, so it can't move to the shared list.
  RT_O_DIRECTORY = 0200000,
#endif
  RT_O_CLOEXEC = 02000000,
};

enum : int {
  RT_F_GETFD = 1,
  RT_F_SETFD = 2,
  RT_F_GETFL = 3,
  // Duplicates to the lowest free descriptor at or above the argument and sets close-on-exec in
  // the same step.
  RT_F_DUPFD_CLOEXEC = 1030,
  RT_F_GETPIPE_SZ = 1032,
};

enum : int {
  RT_PROT_READ = 1,
  RT_PROT_WRITE = 2,
  // Shares the value 2 with RT_PROT_WRITE, but the two belong to different arguments of sys_mmap
  // and must not be mixed.
  RT_MAP_PRIVATE = 2,
  RT_MAP_ANONYMOUS = 0x20,
};

enum : int {
  RT_SIGHUP = 1,
  RT_SIGINT = 2,
  RT_SIGQUIT = 3,
  RT_SIGKILL = 9,
  RT_SIGPIPE = 13,
  RT_SIGTERM = 15,
  RT_SIGCHLD = 17,
};

// File types in st_mode.
enum : uint32_t {
  // Mask st_mode with this and compare for equality; testing a single type's bits is not enough. A
  // block device, 0060000, also contains the directory bits 0040000.
  RT_S_IFMT = 0170000,
  RT_S_IFSOCK = 0140000,
  RT_S_IFLNK = 0120000,
  RT_S_IFREG = 0100000,
  RT_S_IFBLK = 0060000,
  RT_S_IFDIR = 0040000,
  RT_S_IFCHR = 0020000,
  RT_S_IFIFO = 0010000,
  RT_S_ISUID = 04000,
  RT_S_ISGID = 02000,
  RT_S_ISVTX = 01000,
};

// The kernel's struct stat, which differs between the two architectures;
// only the fields the runtime reads have names.
#if defined(__aarch64__)
struct RtStat {
  // Field order and widths put st_size at byte 48 and make the struct 128 bytes. The padding
  // fields must stay, or later fields would be read from the wrong offsets.
  uint64_t st_dev;
  uint64_t st_ino;
  uint32_t st_mode;
  uint32_t st_nlink;
  uint32_t st_uid;
  uint32_t st_gid;
  uint64_t st_rdev;
  uint64_t pad1;
  int64_t st_size;
  int32_t st_blksize;
  int32_t pad2;
  int64_t st_blocks;
  int64_t st_atime_sec, st_atime_nsec;
  int64_t st_mtime_sec, st_mtime_nsec;
  int64_t st_ctime_sec, st_ctime_nsec;
  uint32_t unused[2];
};
#else
struct RtStat {
  // Here st_nlink is 64 bits wide and comes before st_mode, and the struct is 144 bytes. Code that
  // uses the fields by name works with either layout.
  uint64_t st_dev;
  uint64_t st_ino;
  uint64_t st_nlink;
  uint32_t st_mode;
  uint32_t st_uid;
  uint32_t st_gid;
  uint32_t pad0;
  uint64_t st_rdev;
  int64_t st_size;
  int64_t st_blksize;
  int64_t st_blocks;
  int64_t st_atime_sec, st_atime_nsec;
  int64_t st_mtime_sec, st_mtime_nsec;
  int64_t st_ctime_sec, st_ctime_nsec;
  int64_t unused[3];
};
#endif

// One record of getdents64.
struct RtDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  // Distance in bytes from this record to the next. Step by it, not by sizeof, since the name runs
  // past the one-element array and records vary in length.
  uint16_t d_reclen;
  uint8_t d_type;
  char d_name[1];  // NUL-terminated, d_reclen bounds the record
};

// The kernel's struct sigaction for rt_sigaction (8-byte signal set).
struct RtSigaction {
  uint64_t handler;  // 0 = SIG_DFL, 1 = SIG_IGN
  uint64_t flags;
  uint64_t restorer;
  // One bit per signal, with signal n at bit n - 1; its 8 bytes are the size passed by the signal
  // wrappers below.
  uint64_t mask;
};

struct RtTimespec {
  int64_t sec;
  int64_t nsec;
};

// ---- Calls ----------------------------------------------------------------------

static inline long sys_read(int fd, void *p, size_t n) {
  return rt_syscall(SYS_read, fd, (long)p, (long)n);
}
// A short count is possible, so a caller that must write everything has to loop over the rest.
static inline long sys_write(int fd, const void *p, size_t n) {
  return rt_syscall(SYS_write, fd, (long)p, (long)n);
}
static inline long sys_openat(int dirfd, const char *path, int flags, int mode) {
  return rt_syscall(SYS_openat, dirfd, (long)path, flags, mode);
}
static inline long sys_open(const char *path, int flags, int mode) {
  return sys_openat(RT_AT_FDCWD, path, flags, mode);
}
static inline long sys_close(int fd) { return rt_syscall(SYS_close, fd); }
static inline long sys_lseek(int fd, int64_t off, int whence) {
  return rt_syscall(SYS_lseek, fd, (long)off, whence);
}
// Unlike dup2, the kernel refuses equal descriptors with -RT_EINVAL, so a caller has to handle
// from == to itself.
static inline long sys_dup3(int from, int to, int flags) {
  return rt_syscall(SYS_dup3, from, to, flags);
}
static inline long sys_fcntl(int fd, int cmd, long arg) {
  return rt_syscall(SYS_fcntl, fd, cmd, arg);
}
// On success fds[0] is the read end and fds[1] the write end.
static inline long sys_pipe2(int fds[2], int flags) {
  return rt_syscall(SYS_pipe2, (long)fds, flags);
}
static inline long sys_ioctl(int fd, unsigned long req, void *arg) {
  return rt_syscall(SYS_ioctl, fd, (long)req, (long)arg);
}
static inline void *sys_mmap(void *addr, size_t n, int prot, int flags, int fd, long off) {
  // Failure is a negative errno cast to a pointer, not null: out of memory comes back as (void
  // *)-12. A null check would miss it.
  return (void *)rt_syscall6(SYS_mmap, (long)addr, (long)n, prot, flags, fd, off);
}
static inline long sys_munmap(void *addr, size_t n) {
  return rt_syscall(SYS_munmap, (long)addr, (long)n);
}
// Always in place: the end of every program is a call fewer (each call and
// return is a block for an emulator to translate at start-up).
__attribute__((noreturn, always_inline)) static inline void sys_exit_group(int status) {
  // The loop never repeats in practice, as the call doesn't return; it makes the noreturn promise
  // hold for the compiler.
  for (;;) rt_syscall1(SYS_exit_group, status);
}
static inline long sys_getpid() { return rt_syscall(SYS_getpid); }
static inline long sys_getppid() { return rt_syscall(SYS_getppid); }
static inline long sys_getuid() { return rt_syscall(SYS_getuid); }
static inline long sys_geteuid() { return rt_syscall(SYS_geteuid); }
static inline long sys_getgid() { return rt_syscall(SYS_getgid); }
static inline long sys_getegid() { return rt_syscall(SYS_getegid); }
// Returns only on failure, since success replaces the program. Both arrays must end in a null
// pointer.
static inline long sys_execve(const char *path, char *const *argv, char *const *envp) {
  return rt_syscall(SYS_execve, (long)path, (long)argv, (long)envp);
}
// fork: AArch64 has no fork call; clone with only the exit signal is one on
// both architectures. 0 in the child, the child's pid in the parent.
static inline long sys_fork() { return rt_syscall(SYS_clone, RT_SIGCHLD, 0, 0, 0); }
static inline long sys_wait4(long pid, int *status, int options) {
  // The final zero is a null rusage pointer: no resource usage is collected.
  return rt_syscall(SYS_wait4, pid, (long)status, options, 0);
}
static inline long sys_kill(long pid, int sig) { return rt_syscall(SYS_kill, pid, sig); }
static inline long sys_stat(const char *path, RtStat *st) {
  return rt_syscall(SYS_newfstatat, RT_AT_FDCWD, (long)path, (long)st, 0);
}
static inline long sys_lstat(const char *path, RtStat *st) {
  return rt_syscall(SYS_newfstatat, RT_AT_FDCWD, (long)path, (long)st, RT_AT_SYMLINK_NOFOLLOW);
}
static inline long sys_fstat(int fd, RtStat *st) { return rt_syscall(SYS_fstat, fd, (long)st); }
// Fills buf with as many whole records as fit and returns the bytes used; 0 marks the end of the
// directory.
static inline long sys_getdents64(int fd, void *buf, size_t n) {
  return rt_syscall(SYS_getdents64, fd, (long)buf, (long)n);
}
static inline long sys_chdir(const char *path) { return rt_syscall(SYS_chdir, (long)path); }
static inline long sys_fchdir(int fd) { return rt_syscall(SYS_fchdir, fd); }
// The count returned on success includes the terminating NUL.
static inline long sys_getcwd(char *buf, size_t n) {
  return rt_syscall(SYS_getcwd, (long)buf, (long)n);
}
static inline long sys_umask(int mask) { return rt_syscall(SYS_umask, mask); }
static inline long sys_faccessat(int dirfd, const char *path, int mode, int flags) {
  return rt_syscall(SYS_faccessat, dirfd, (long)path, mode, flags);
}
static inline long sys_access(const char *path, int mode) {
  return sys_faccessat(RT_AT_FDCWD, path, mode, 0);
}
// The kernel adds no NUL and silently cuts a target longer than n, so a result equal to n may be
// incomplete.
static inline long sys_readlink(const char *path, char *buf, size_t n) {
  return rt_syscall(SYS_readlinkat, RT_AT_FDCWD, (long)path, (long)buf, (long)n);
}
static inline long sys_unlink(const char *path) {
  return rt_syscall(SYS_unlinkat, RT_AT_FDCWD, (long)path, 0);
}
static inline long sys_mkdir(const char *path, int mode) {
  return rt_syscall(SYS_mkdirat, RT_AT_FDCWD, (long)path, mode);
}
static inline long sys_rt_sigaction(int sig, const RtSigaction *act, RtSigaction *old) {
  // The kernel insists on the signal set's size, 8 bytes, and answers -RT_EINVAL to another value.
  return rt_syscall(SYS_rt_sigaction, sig, (long)act, (long)old, 8);
}
static inline long sys_rt_sigprocmask(int how, const uint64_t *set, uint64_t *old) {
  return rt_syscall(SYS_rt_sigprocmask, how, (long)set, (long)old, 8);
}
static inline long sys_nanosleep(const RtTimespec *t, RtTimespec *rem) {
  return rt_syscall(SYS_nanosleep, (long)t, (long)rem);
}
struct RtRlimit {
  uint64_t cur;
  uint64_t max;
};
struct RtTms {
  int64_t utime, stime, cutime, cstime;  // clock ticks (100 a second)
};
static inline long sys_prlimit(int resource, const RtRlimit *set, RtRlimit *old) {
  // Process 0 means the caller. A null set only reads the limit, and a null old skips reporting
  // the previous one.
  return rt_syscall(SYS_prlimit64, 0, resource, (long)set, (long)old);
}
static inline long sys_times(RtTms *t) { return rt_syscall(SYS_times, (long)t); }
static inline long sys_setpgid(long pid, long pgid) { return rt_syscall(SYS_setpgid, pid, pgid); }

// Whether fd is a terminal (TCGETS succeeds).
static inline bool sys_isatty(int fd) {
  // Larger than the 36 bytes the kernel's termios takes on both architectures, so the ioctl can't
  // write past it.
  unsigned char termios[64];
  return sys_ioctl(fd, 0x5401, termios) == 0;
}

// Decoding wait4's status word.
static inline bool rt_wifexited(int s) { return (s & 0x7f) == 0; }
// Meaningful only when rt_wifexited holds: exit 3 gives the status 0x0300, which shifts down to 3.
static inline int rt_wexitstatus(int s) { return (s >> 8) & 0xff; }
// The low seven bits hold the signal, with 0 for a normal exit and 0x7f for a stopped child, so
// both are excluded.
static inline bool rt_wifsignaled(int s) { return (s & 0x7f) != 0 && (s & 0x7f) != 0x7f; }
static inline int rt_wtermsig(int s) { return s & 0x7f; }
// Bit 0x80 sits beside the signal number: status 0x8b is signal 11 with a core dump.
static inline bool rt_wcoredump(int s) { return (s & 0x80) != 0; }
