// How the compiler writes its output, end to end: every shape an output path
// can have (links, devices, FIFOs, read-only and full file systems, the
// script itself under other names, standard output), each compiled inside a
// private mount namespace on a fresh tmpfs, with the directory's state
// afterwards; and a program that keeps running while it is recompiled.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "run.h"

namespace {

std::string progress(const std::string &out) {
  return "input : t.sh\noutput: " + out + "\nlevel : O1\n" + ok_line(out, 1, 896);
}

const std::string kCannotCreate = "error: cannot create ";
const std::string kWriteFailed = "error: ELF write failed\n";
const std::string kSameFile = "error: output would overwrite the input: t.sh\n";

// The directory as the rows expect it: one line per entry, sorted, hidden
// ones included (a temporary file left behind shows up here). Regular files
// show mode, link count and contents: the program just compiled (new), the
// one compiled before (old), some other (partial) program, or their text.
const char kShow[] =
    "show() {\n"
    "  for f in $(ls -A \"$1\" | LC_ALL=C sort); do\n"
    "    p=\"$1/$f\"\n"
    "    if [ -L \"$p\" ]; then echo \"$2$f -> $(readlink \"$p\")\"\n"
    "    elif [ -p \"$p\" ]; then echo \"$2$f fifo $(stat -c %a \"$p\")\"\n"
    "    elif [ -c \"$p\" ]; then echo \"$2$f char $(stat -c '%t:%T %a' \"$p\")\"\n"
    "    elif [ -d \"$p\" ]; then echo \"$2$f/\"; (show \"$p\" \"$2  \")\n"
    "    else\n"
    "      if cmp -s \"$p\" \"$OUT/new\"; then c=new\n"
    "      elif cmp -s \"$p\" \"$OUT/old\"; then c=old\n"
    "      elif [ \"$(head -c 4 \"$p\")\" = \"$(printf '\\177ELF')\" ]; then\n"
    "        c=\"another program of $(stat -c %s \"$p\") bytes\"\n"
    "      else c=\"'$(cat \"$p\")'\"; fi\n"
    "      echo \"$2$f $(stat -c '%a %h' \"$p\") $c\"\n"
    "    fi\n"
    "  done\n"
    "}\n";

struct Shape {
  const char *name;
  std::string setup;    // shell lines in the fresh tmpfs holding t.sh ("exit 3")
  std::string compile;  // the compile command; $T is the compiler
  std::string err;      // the compiler's standard error
  int status;
  std::string state;   // the directory afterwards (see kShow)
  bool mknod = false;  // needs device nodes (and other owners), so real root
};

const std::string kScript = "t.sh 644 1 'exit 3'\n";

std::vector<Shape> shapes() {
  return {
      {"new file", "", "$T -i t.sh -o out", "", 0, "out 755 1 new\n" + kScript},
      {"older program is replaced", "cp $OUT/old out; chmod 700 out", "$T -i t.sh -o out", "", 0,
       "out 755 1 new\n" + kScript},
      {"read-only file is replaced", "printf old > out; chmod 444 out", "$T -i t.sh -o out", "", 0,
       "out 755 1 new\n" + kScript},
      {"symbolic link is replaced, its target kept",
       "printf secret > private; chmod 600 private; ln -s private link", "$T -i t.sh -o link", "",
       0, "link 755 1 new\nprivate 600 1 'secret'\n" + kScript},
      {"dangling symbolic link is replaced", "ln -s nowhere link", "$T -i t.sh -o link", "", 0,
       "link 755 1 new\n" + kScript},
      {"hard link keeps the old contents", "printf old > out; chmod 600 out; ln out other",
       "$T -i t.sh -o out", "", 0, "other 600 1 'old'\nout 755 1 new\n" + kScript},
      {"device node is written in place, mode kept", "mknod null c 1 3; chmod 620 null",
       "$T -i t.sh -o null", "", 0, "null char 1:3 620\n" + kScript, true},
      // A link to a device is followed when it is the user's own; one that
      // another user planted is replaced, never written through.
      {"own symbolic link to a device is followed",
       "mknod null c 1 3; chmod 620 null; ln -s null link", "$T -i t.sh -o link", "", 0,
       "link -> null\nnull char 1:3 620\n" + kScript, true},
      {"another user's symbolic link to a device is replaced",
       "mknod null c 1 3; chmod 620 null; ln -s null link; chown -h 4321 link",
       "$T -i t.sh -o link", "", 0, "link 755 1 new\nnull char 1:3 620\n" + kScript, true},
      {"link to a closed standard output is refused, not replaced", "ln -s /proc/self/fd/1 link",
       "$T -i t.sh -o link >&-", kCannotCreate + "link\n" + kWriteFailed, 1,
       "link -> /proc/self/fd/1\n" + kScript},
      {"device that fails writes", "mknod full c 1 7; chmod 666 full", "$T -i t.sh -o full",
       "error: cannot write full: No space left on device\n" + kWriteFailed, 1,
       "full char 1:7 666\n" + kScript, true},
      {"FIFO without a reader is refused", "mkfifo fifo; chmod 600 fifo", "$T -i t.sh -o fifo",
       kCannotCreate + "fifo\n" + kWriteFailed, 1, "fifo fifo 600\n" + kScript},
      // The shell holds the FIFO open both ways, so a reader is there before
      // the compile opens it. The reader has a read-only end of its own:
      // once the compiler and the shell have closed theirs it sees end of
      // file, so it holds exactly what was written, no more and no less. It
      // is started and waited for in the same shell: a wait in another one
      // returns at once, and the comparison would race the reader.
      {"FIFO with a reader gets the whole program", "mkfifo fifo; chmod 640 fifo",
       "exec 3<>fifo 4<fifo; cat <&4 > $OUT/read 3>&- 4>&- & reader=$!; exec 4<&-; "
       "$T -i t.sh -o fifo 3>&-; s=$?; exec 3>&-; wait $reader; cmp $OUT/read $OUT/new >&2; "
       "exit $s",
       "", 0, "fifo fifo 640\n" + kScript},
      {"directory at the path", "mkdir out", "$T -i t.sh -o out",
       kCannotCreate + "out\n" + kWriteFailed, 1, "out/\n" + kScript},
      {"missing directory", "", "$T -i t.sh -o no/such/out",
       kCannotCreate + "no/such/out\n" + kWriteFailed, 1, kScript},
      {"read-only directory",
       "mkdir ro; cp $OUT/old ro/out; mount --bind ro ro; mount -o remount,bind,ro ro",
       "$T -i t.sh -o ro/out", kCannotCreate + "ro/out\n" + kWriteFailed, 1,
       "ro/\n  out 755 1 old\n" + kScript},
      {"full file system keeps the older program",
       "mkdir small; mount -t tmpfs -o size=100k none small; cp $OUT/old small/out",
       "$T -i t.sh -o small/out",
       "error: cannot write small/out: No space left on device\n" + kWriteFailed, 1,
       "small/\n  out 755 1 old\n" + kScript},
      {"file size limit keeps the older program", "cp $OUT/old out",
       "(ulimit -f 40; exec $T -i t.sh -o out)",
       "error: cannot write out: File too large\n" + kWriteFailed, 1, "out 755 1 old\n" + kScript},
      // The script itself, however the output names it: refused before
      // anything is printed or written.
      {"same file: the same name", "", "$T -i t.sh -o t.sh", kSameFile, 1, kScript},
      {"same file: ./", "", "$T -i t.sh -o ./t.sh", kSameFile, 1, kScript},
      {"same file: absolute path", "", "$T -i t.sh -o \"$PWD/t.sh\"", kSameFile, 1, kScript},
      {"same file: through ..", "mkdir sub", "$T -i t.sh -o sub/../t.sh", kSameFile, 1,
       "sub/\n" + kScript},
      {"same file: hard link", "ln t.sh hard", "$T -i t.sh -o hard", kSameFile, 1,
       "hard 644 2 'exit 3'\nt.sh 644 2 'exit 3'\n"},
      {"same file: symbolic link", "ln -s t.sh soft", "$T -i t.sh -o soft", kSameFile, 1,
       "soft -> t.sh\n" + kScript},
      {"same file: bind mount", "touch bound; mount --bind t.sh bound", "$T -i t.sh -o bound",
       kSameFile, 1, "bound 644 1 'exit 3'\n" + kScript},
      {"same file: standard input", "", "$T -i t.sh -o /dev/stdin < t.sh", kSameFile, 1, kScript},
      // Standard output as the output: the program alone goes there, the
      // text lines to standard error.
      {"standard output redirected to a file", "", "$T -i t.sh -o /dev/stdout > prog",
       progress("/dev/stdout"), 0, "prog 644 1 new\n" + kScript},
      {"standard output into a pipe", "", "$T -i t.sh -o /dev/fd/1 | cat > prog",
       progress("/dev/fd/1"), 0, "prog 644 1 new\n" + kScript},
      // Appended, as any output to the stream: the program follows what was
      // there, whole.
      {"standard output appended to a file", "printf 'exit 3' > log",
       "$T -i t.sh -o /dev/stdout >> log; head -c 6 log > head; tail -c +7 log > tail; rm log",
       progress("/dev/stdout"), 0, "head 644 1 'exit 3'\n" + kScript + "tail 644 1 new\n"},
  };
}

// The namespace a row runs in: real root may make device nodes in a plain
// mount namespace; anyone else gets a user namespace as well.
std::vector<std::string> namespace_command(bool *can_mknod) {
  *can_mknod = geteuid() == 0;
  if (*can_mknod) return {"unshare", "--mount", "--propagation", "private"};
  return {"unshare", "--user", "--map-root-user", "--mount"};
}

TEST(Output, EveryShapeOfTheOutputPath) {
  bool can_mknod = false;
  std::vector<std::string> ns = namespace_command(&can_mknod);
  std::vector<std::string> probe = ns;
  probe.insert(probe.end(), {"sh", "-c", "mount -t tmpfs none /mnt"});
  RunResult p = run_process(probe);
  if (p.status != 0) GTEST_SKIP() << "no private mount namespace here: " << p.err;

  TempDir work;
  // The program t.sh compiles to, and an older one.
  write_file(work.file("t.sh"), "exit 3\n");
  write_file(work.file("old.sh"), "exit 4\n");
  ASSERT_EQ(run_process({torva_bin(), "-i", work.file("t.sh"), "-o", work.file("new")}).status, 0);
  ASSERT_EQ(run_process({torva_bin(), "-i", work.file("old.sh"), "-o", work.file("old")}).status,
            0);
  mkdir(work.file("fs").c_str(), 0755);

  for (const Shape &s : shapes()) {
    if (s.mknod && !can_mknod) {
      std::printf("skipped without root: %s\n", s.name);
      continue;
    }
    std::string script = std::string(kShow) +
                         "set -e\n"
                         "OUT=" +
                         work.path + "\nT=" + torva_bin() +
                         "\n"
                         "mount -t tmpfs -o mode=755 none $OUT/fs\n"
                         "cd $OUT/fs\n"
                         "umask 022\n"
                         "printf 'exit 3' > t.sh\n" +
                         s.setup +
                         "\n"
                         "set +e\n"
                         "(" +
                         s.compile +
                         ") >$OUT/stdout 2>$OUT/stderr\n"
                         "echo \"status=$?\"\n"
                         "show .\n";
    std::vector<std::string> argv = ns;
    argv.insert(argv.end(), {"sh", "-c", script});
    RunResult r = run_process(argv);
    EXPECT_EQ(r.err, "") << s.name;
    EXPECT_EQ(r.out, "status=" + std::to_string(s.status) + "\n" + s.state) << s.name;
    EXPECT_EQ(read_file(work.file("stderr")), s.err) << s.name;
    if (s.err.rfind(kSameFile, 0) == 0) {
      EXPECT_EQ(read_file(work.file("stdout")), "") << s.name << ": printed before refusing";
    }
  }
}

std::vector<std::string> entries(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A signal while the new file is complete but not yet in place (the compiler
// held by strace just before it sets the mode): the temporary file goes, the
// older program stays, and the compiler ends by that signal.
TEST(Output, SignalWhileWritingLeavesNothingBehind) {
  if (run_process({"strace", "-o", "/dev/null", "true"}).status != 0)
    GTEST_SKIP() << "strace is missing or may not trace here";
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    TempDir d;
    write_file(d.file("t.sh"), "exit 3\n");
    write_file(d.file("out"), "older program");
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t tracer = fork();
    ASSERT_GE(tracer, 0);
    if (tracer == 0) {
      if (chdir(d.path.c_str()) != 0) _exit(120);
      for (int s2 : {SIGTERM, SIGINT, SIGHUP}) signal(s2, SIG_DFL);
      execlp("strace", "strace", "-o", "/dev/null", "-e", "trace=fchmod", "-e",
             "inject=fchmod:delay_enter=2000000", torva_bin().c_str(), "-i", "t.sh", "-o", "out",
             static_cast<char *>(nullptr));
      _exit(127);
    }
    // The compiler is the tracer's child; its temporary file shows that it
    // is past the write.
    bool writing = false;
    for (int i = 0; i < 2000 && !writing; ++i) {
      for (const std::string &n : entries(d.path)) writing |= n.rfind(".out.", 0) == 0;
      if (!writing) usleep(10000);
    }
    ASSERT_TRUE(writing) << "no temporary file appeared";
    std::string children = read_file("/proc/" + std::to_string(tracer) + "/task/" +
                                     std::to_string(tracer) + "/children");
    pid_t compiler = static_cast<pid_t>(std::atoi(children.c_str()));
    if (compiler <= 0) {
      kill(tracer, SIGKILL);
      waitpid(tracer, nullptr, 0);
      GTEST_SKIP() << "this kernel does not list a process's children";
    }
    kill(compiler, sig);
    int st = 0;
    waitpid(tracer, &st, 0);
    // strace ends the way its child ended.
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << sig << ": status " << st;
    EXPECT_EQ(entries(d.path), (std::vector<std::string>{"out", "t.sh"})) << sig;
    EXPECT_EQ(read_file(d.file("out")), "older program") << sig;
  }
}

// A program running from the output while it is recompiled keeps its file:
// it runs to its end, and a descriptor opened on the old file (as the
// running program holds it) still reads the old program.
TEST(Output, RunningProgramKeepsItsFile) {
  if (!can_run_aarch64()) GTEST_SKIP() << "qemu-aarch64 is missing";
  TempDir d;
  write_file(d.file("old.sh"),
             "echo started\n"
             "i=0\n"
             "while [ $i -lt 600000000 ]; do\n"
             "  i=$((i + 1))\n"
             "done\n"
             "echo finished $i\n"
             "exit 5\n");
  write_file(d.file("t.sh"), "exit 3\n");
  ASSERT_EQ(run_process({torva_bin(), "-i", "old.sh", "-o", "before"}, "", d.path).status, 0);
  ASSERT_EQ(run_process({torva_bin(), "-i", "t.sh", "-o", "new"}, "", d.path).status, 0);
  const std::string runner = host_is_aarch64() ? "" : qemu_aarch64() + " ";
  RunResult r = run_process({"sh", "-c",
                             "T=" + torva_bin() +
                                 "\n"
                                 "$T -i old.sh -o prog > /dev/null || exit 9\n"
                                 "exec 3< prog\n"
                                 ": > run\n" +
                                 runner +
                                 "./prog > run &\n"
                                 "pid=$!\n"
                                 "while ! grep -q started run; do sleep 0.01; done\n"
                                 "$T -i t.sh -o prog > /dev/null\n"
                                 "echo \"compile=$?\"\n"
                                 "wait $pid\n"
                                 "echo \"old program=$?\"\n"
                                 "cat run\n"
                                 "cmp -s /dev/fd/3 before && echo \"held file unchanged\"\n"
                                 "cmp -s prog new && echo \"prog is the new program\"\n"
                                 "ls -A\n"},
                            "", d.path, 120);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "compile=0\n"
            "old program=5\n"
            "started\n"
            "finished 600000000\n"
            "held file unchanged\n"
            "prog is the new program\n"
            "before\nnew\nold.sh\nprog\nrun\nt.sh\n");
}

}  // namespace
