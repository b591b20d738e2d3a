// Test helpers: run processes, run generated programs, temporary files.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit code when the process exited
  int signal = 0;   // the signal that ended it, else 0
  bool timed_out = false;
};

// Runs argv[0] (searched in PATH when it has no '/') with the given standard
// input, in cwd when not empty; kills it after timeout_sec.
RunResult run_process(const std::vector<std::string> &argv, const std::string &input = "",
                      const std::string &cwd = "", int timeout_sec = 60);

// A process talked to as a user at a terminal talks to it: its standard
// output and error on a pseudo-terminal (raw: no echo, no output
// processing, so only the process's own bytes arrive), read as they come,
// and its input sent piece by piece. The owner kills a process still
// running when it dies.
enum class PtyInput {
  TERMINAL,  // standard input on the same terminal (canonical, ^D ends it)
  PIPE,      // standard input from a pipe
};
struct PtyProcess {
  pid_t pid = -1;  // -1 when it could not be started
  int to = -1;     // its standard input
  int from = -1;   // its standard output and error
  PtyInput input = PtyInput::PIPE;
  std::string out;  // everything read from it so far
  PtyProcess() = default;
  PtyProcess(PtyProcess &&other) noexcept;
  PtyProcess &operator=(PtyProcess &&) = delete;
  PtyProcess(const PtyProcess &) = delete;
  ~PtyProcess();
};

// Starts argv[0] (searched in PATH when it has no '/').
PtyProcess pty_start(const std::vector<std::string> &argv, PtyInput input);
// Reads until out equals want; false when out can no longer become want,
// the process has closed its side, or the deadline passed.
bool pty_read_until(PtyProcess &p, const std::string &want, int timeout_sec);
// Reads until out contains text (false as above).
bool pty_wait_for(PtyProcess &p, const std::string &text, int timeout_sec);
bool pty_send(PtyProcess &p, const std::string &bytes);
// Ends the input: ^D on a terminal, closing the pipe otherwise.
void pty_end_input(PtyProcess &p);
// Reads what it still writes until it closes its side, closes the streams
// and waits for it; a process still running at the deadline is killed
// (timed_out). out holds everything read.
RunResult pty_finish(PtyProcess &p, int timeout_sec);

// How generated AArch64 programs are started here: nothing on an AArch64
// host, else the path of qemu-aarch64 (empty when it is missing).
bool host_is_aarch64();
std::string qemu_aarch64();

// Whether generated programs can run here.
bool can_run_aarch64();

// The command line that runs a generated program here: exe and args, behind
// qemu-aarch64 unless the host is AArch64 (throws when qemu is missing).
std::vector<std::string> aarch64_argv(const std::string &exe,
                                      const std::vector<std::string> &args = {});

// Runs a generated program natively or under qemu-aarch64, in cwd when not
// empty.
RunResult run_aarch64(const std::string &exe, const std::vector<std::string> &args = {},
                      const std::string &input = "", int timeout_sec = 30,
                      const std::string &cwd = "");

// True when a command of that name is found in PATH (or is the shell's own).
bool have_tool(const std::string &name);

// The built compiler.
std::string torva_bin();

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object dies.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::string path;
  std::string file(const std::string &name) const { return path + "/" + name; }
};

void write_file(const std::string &path, const std::string &contents);
// Everything below dir but dir + skip, one sorted line each: the relative
// path with "/" for a directory, " -> TARGET" for a symbolic link, else the
// size and the contents (a hash of them from 4096 bytes on); then the mode.
// For comparing what two runs left behind.
std::string dir_state(const std::string &dir, const std::string &skip = "");
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);

// Compiles script text with the built compiler (extra arguments after
// "-i in.sh -o out"); returns the compiler's run. The executable is out.
RunResult compile_script(const TempDir &dir, const std::string &script,
                         const std::vector<std::string> &extra = {},
                         const std::string &out_name = "prog", int timeout_sec = 60);

// The "ok:" line compile mode prints for a program of the dialect: text
// bytes, read-only data beyond the command search directories'
// (dirs_rodata_size) and the default data segment.
std::string ok_line(const std::string &out, int level, int text, int rodata = 0);

// s, n times.
std::string repeat(const std::string &s, size_t n);

// One compiled program and what it must do at -O1 and at -O2.
struct ProgramCase {
  const char *name;
  std::string script;
  std::string out;
  int status = 0;
  // Where -O2 differs (small echo-only loops unrolled with the items' texts).
  const char *out_o2 = nullptr;
  int status_o2 = -1;  // -1: as at -O1
};

// Compiles and runs the script at both levels (GoogleTest expectations):
// output, exit status, and no signal.
void expect_program(const ProgramCase &c);

// The file is an executable of mode 0755 that ends with status when run
// (GoogleTest expectations).
void expect_executable(const std::string &path, int status);

// The usage text the compiler prints for -h.
extern const char *const kUsageText;

// Bytes of read-only data every program carries: the four command search
// directories, each with its NUL.
int dirs_rodata_size();

// Shell lines, for a root shell in a private mount namespace, that build a
// private root at $r (a tmpfs over /mnt) for chroot: the host's system
// directories bound in, /proc, /dev, an empty /tmp, and work_dir at /work.
std::string private_root_setup(const std::string &work_dir);

// Compiles and runs: the generated program's run, or a failed RunResult with
// the compiler's stderr in err when compiling failed (status -2).
RunResult compile_and_run(const std::string &script, const std::string &level = "-O1",
                          const std::vector<std::string> &args = {});
