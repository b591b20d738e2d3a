// Redirections in the runtime built for the host: descriptors saved at 10
// and up with close-on-exec and put back as they were (closed ones closed),
// a failed list undone, here-documents larger than a pipe, standard output
// written before descriptor 1 changes.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "rt.h"
#include "run.h"

namespace {

// Each test calls this first. The static guard makes the second and later calls return at once, so
// the tests can run in any order within one process, and children forked afterwards inherit the
// initialised runtime.
void init_runtime() {
  static bool done = false;
  if (done) return;
  done = true;
  static RtProgram program = {0, 0, 0};
  static char e1[] = "PATH=/usr/bin:/bin";
  static char *envp[] = {e1, nullptr};
  rt_vars_init(&program, envp);
  // This name opens the diagnostics that the tests compare, as in "prog: 3: cannot open ...".
  rt_set_arg0("prog");
  rt_full_init();
}

// A list of redirections with literal words, as the code generator writes it.
struct Redirs {
  // Deques, because push_back leaves existing elements where they are. Parts and words hold raw
  // addresses of earlier elements, which a growing vector would leave dangling.
  std::deque<std::string> texts;
  std::deque<RtPart> parts;
  std::deque<RtWord> words;
  // The entries must be contiguous for the runtime, so this is a vector. It may move as it grows,
  // so its address is taken only in get().
  std::vector<RtRedir> redirs;
  RtRedirList list = {};

  const RtWord *word(const std::string &s) {
    texts.push_back(s);
    RtPart p = {};
    p.kind = RT_PART_LITERAL;
    p.flags = RT_PF_QUOTED;
    p.len = static_cast<uint32_t>(s.size());
    p.text = reinterpret_cast<uint64_t>(texts.back().c_str());
    parts.push_back(p);
    RtWord w = {};
    w.nparts = 1;
    // The line number that shows up in the expected messages after "prog: ".
    w.line = 3;
    w.parts = reinterpret_cast<uint64_t>(&parts.back());
    words.push_back(w);
    return &words.back();
  }
  // For RT_REDIR_DUP the target is the source descriptor written as text, such as "5". Returning
  // *this lets calls be chained, and the list keeps the order of the calls.
  Redirs &add(RtRedirKind kind, int fd, const std::string &target) {
    RtRedir r = {};
    r.kind = kind;
    r.fd = fd;
    r.word = reinterpret_cast<uint64_t>(word(target));
    redirs.push_back(r);
    return *this;
  }
  // The body goes in directly as address and length, without a word.
  Redirs &heredoc(int fd, const std::string &body) {
    texts.push_back(body);
    RtRedir r = {};
    r.kind = RT_REDIR_HEREDOC;
    r.fd = fd;
    r.text = reinterpret_cast<uint64_t>(texts.back().c_str());
    r.len = body.size();
    redirs.push_back(r);
    return *this;
  }
  // Call this after the last add() or heredoc(), since a further one may move the array. The
  // result points into this object, which must outlive its use.
  const RtRedirList *get() {
    list.count = static_cast<uint32_t>(redirs.size());
    list.line = 3;
    list.redirs = reinterpret_cast<uint64_t>(redirs.data());
    return &list;
  }
};

// The descriptors of this process from 10 up, with whether each closes on exec.
std::vector<std::pair<int, bool>> high_fds() {
  std::vector<std::pair<int, bool>> out;
  DIR *d = opendir("/proc/self/fd");
  // Listing the directory itself opens a descriptor. It is skipped below because it is gone once
  // this function returns.
  int self = dirfd(d);
  while (dirent *e = readdir(d)) {
    int fd = atoi(e->d_name);
    if (e->d_name[0] == '.' || fd < 10 || fd == self) continue;
    out.push_back({fd, (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0});
  }
  closedir(d);
  return out;
}

// Puts a newly opened descriptor at `to`.
void place(int fd, int to) {
  // Without this check dup2 would change nothing and the close would then shut the descriptor just
  // asked for.
  if (fd == to) return;
  dup2(fd, to);
  close(fd);
}

// Identifies the open file behind a descriptor, whatever its number; 0 if the descriptor is
// closed.
ino_t inode_of_fd(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

ino_t inode_of(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Runs f in a child with stdout and stderr in files; returns both.
template <typename F>
std::pair<std::string, std::string> in_child(const TempDir &tmp, F f) {
  std::string out = tmp.file("child.out"), err = tmp.file("child.err");
  // Stdio text still buffered at the fork would exist in both processes and could be written
  // twice.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    close(o);
    close(e);
    f();
    // _exit flushes nothing, so output the runtime still holds must be written first. _exit also
    // keeps the child from running the test program's own exit handlers.
    rt_flush();
    _exit(0);
  }
  int st = 0;
  // Waiting makes both files complete before they are read and leaves no child behind, which the
  // here-document test relies on.
  waitpid(pid, &st, 0);
  return {read_file(out), read_file(err)};
}

TEST(RtRedir, DescriptorsAreSavedHighWithCloseOnExecAndPutBack) {
  init_runtime();
  TempDir tmp;
  const std::string a = tmp.file("a"), b = tmp.file("b"), c = tmp.file("c");
  place(open(a.c_str(), O_WRONLY | O_CREAT, 0644), 5);
  close(6);
  const auto before = high_fds();
  Redirs r;
  // The order matters: 7 is duplicated from 5 after 5 has moved to b, so it must refer to b and
  // not a.
  r.add(RT_REDIR_OUT, 5, b).add(RT_REDIR_OUT, 6, c).add(RT_REDIR_DUP, 7, "5");
  ASSERT_EQ(rt_redir_push(r.get()), 0);
  EXPECT_EQ(inode_of_fd(5), inode_of(b));
  EXPECT_EQ(inode_of_fd(6), inode_of(c));
  EXPECT_EQ(inode_of_fd(7), inode_of(b));
  // The redirected descriptors themselves pass to children.
  EXPECT_EQ(fcntl(5, F_GETFD) & FD_CLOEXEC, 0);
  // Only 5 and 7 had something to keep (7 was closed: nothing to copy).
  auto during = high_fds();
  // One more than before: 5 was open and needs a saved copy, while 6 and 7 were closed.
  EXPECT_EQ(during.size(), before.size() + 1);
  for (const auto &fd : during) {
    if (std::find(before.begin(), before.end(), fd) == before.end()) {
      EXPECT_TRUE(fd.second) << "saved copy " << fd.first;
    }
  }
  rt_redir_pop();
  EXPECT_EQ(inode_of_fd(5), inode_of(a));
  EXPECT_EQ(fcntl(6, F_GETFD), -1);
  EXPECT_EQ(fcntl(7, F_GETFD), -1);
  EXPECT_EQ(high_fds(), before);
  close(5);
}

TEST(RtRedir, AFailedListIsUndoneAndReported) {
  init_runtime();
  TempDir tmp;
  auto got = in_child(tmp, [&] {
    place(open("/dev/null", O_RDONLY), 4);
    ino_t null_ino = inode_of_fd(4);
    Redirs r;
    // The first entry succeeds, the second fails on a missing file, and the third must never be
    // attempted.
    r.add(RT_REDIR_OUT, 4, tmp.file("made"))
        .add(RT_REDIR_IN, 5, tmp.file("missing"))
        .add(RT_REDIR_OUT, 6, tmp.file("never"));
    int32_t status = rt_redir_push(r.get());
    std::string report = "status " + std::to_string(status) + " $? " +
                         std::to_string(rt_get_status()) + " fd4 back " +
                         (inode_of_fd(4) == null_ino ? "yes" : "no") + " fd5 " +
                         (fcntl(5, F_GETFD) == -1 ? "closed" : "open") + "\n";
    rt_write(1, report.data(), report.size());
  });
  EXPECT_EQ(got.first, "status 2 $? 2 fd4 back yes fd5 closed\n");
  EXPECT_EQ(got.second, "prog: 3: cannot open " + tmp.file("missing") + ": No such file\n");
  // Undoing the list restores descriptors but does not remove a file already created.
  EXPECT_TRUE(file_exists(tmp.file("made")));
  EXPECT_FALSE(file_exists(tmp.file("never")));
}

// Without room for a copy at 10 or above, an open descriptor is left alone.
TEST(RtRedir, ADescriptorThatCannotBeSavedIsNotChanged) {
  init_runtime();
  TempDir tmp;
  auto got = in_child(tmp, [&] {
    place(open("/dev/null", O_WRONLY), 3);
    ino_t before = inode_of_fd(3);
    // A limit of 10 makes 9 the highest usable descriptor, so a copy at 10 or above is refused
    // with EINVAL.
    rlimit lim = {10, 10};
    setrlimit(RLIMIT_NOFILE, &lim);
    Redirs r;
    r.add(RT_REDIR_OUT, 3, tmp.file("f"));
    std::string report = std::to_string(rt_redir_push(r.get())) + " " +
                         (inode_of_fd(3) == before ? "kept" : "lost") + "\n";
    rt_write(1, report.data(), report.size());
  });
  EXPECT_EQ(got.first, "2 kept\n");
  // The first 3 is the line number, the second the descriptor.
  EXPECT_EQ(got.second, "prog: 3: 3: Invalid argument\n");
}

TEST(RtRedir, AHereDocumentLargerThanAPipeIsReadWhole) {
  init_runtime();
  std::string body;
  // At least 1 MiB, against a usual Linux pipe capacity of 64 KiB. Numbered lines make lost or
  // reordered pieces detectable.
  for (int i = 0; body.size() < (1u << 20); ++i) body += "line " + std::to_string(i) + "\n";
  int saved0 = dup(0);
  Redirs r;
  r.heredoc(0, body);
  ASSERT_EQ(rt_redir_push(r.get()), 0);
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = read(0, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  rt_redir_pop();
  EXPECT_EQ(got.size(), body.size());
  // A plain comparison keeps a mismatch from printing the whole body.
  EXPECT_TRUE(got == body);
  EXPECT_EQ(inode_of_fd(0), inode_of_fd(saved0));
  // The writer was no child of ours to wait for.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  // ECHILD means there are no children at all; one still running would have made waitpid return 0.
  EXPECT_EQ(errno, ECHILD);
  close(saved0);
}

TEST(RtRedir, StandardOutputIsWrittenBeforeItChanges) {
  init_runtime();
  TempDir tmp;
  const std::string f = tmp.file("f");
  auto got = in_child(tmp, [&] {
    rt_write(1, "before\n", 7);
    Redirs r;
    r.add(RT_REDIR_OUT, 1, f);
    if (rt_redir_push(r.get()) != 0) return;
    // This text must reach f before the pop puts the old descriptor 1 back, or it would land in
    // child.out.
    rt_write(1, "inside\n", 7);
    rt_redir_pop();
    rt_write(1, "after\n", 6);
  });
  EXPECT_EQ(got.first, "before\nafter\n");
  EXPECT_EQ(read_file(f), "inside\n");
}

TEST(RtRedir, NoclobberRefusesOnlyExistingRegularFiles) {
  init_runtime();
  TempDir tmp;
  write_file(tmp.file("exists"), "old\n");
  auto got = in_child(tmp, [&] {
    // Set inside the child, so the option does not carry over to other tests.
    rt_opts.noclobber = true;
    struct {
      RtRedirKind kind;
      std::string path;
    } rows[] = {{RT_REDIR_OUT, tmp.file("exists")},
                {RT_REDIR_CLOBBER, tmp.file("exists")},
                {RT_REDIR_APPEND, tmp.file("exists")},
                {RT_REDIR_OUT, "/dev/null"},
                {RT_REDIR_OUT, tmp.file("new")}};
    // The rows share one file and run in order: the refusal comes first, while the file still
    // holds "old", and the clobber row then empties it.
    for (const auto &row : rows) {
      Redirs r;
      r.add(row.kind, 5, row.path);
      int32_t s = rt_redir_push(r.get());
      // Only a successful push is popped, as a failed one has already undone itself.
      if (s == 0) rt_redir_pop();
      std::string line = std::to_string(s) + "\n";
      rt_write(1, line.data(), line.size());
    }
  });
  EXPECT_EQ(got.first, "2\n0\n0\n0\n0\n");
  EXPECT_EQ(got.second, "prog: 3: cannot create " + tmp.file("exists") + ": File exists\n");
  EXPECT_TRUE(file_exists(tmp.file("new")));
  EXPECT_EQ(read_file(tmp.file("exists")), "");  // >| truncated it
}

}  // namespace
