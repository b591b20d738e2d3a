// The runtime core built for the host (torva_rt_host): memory, strings,
// numbers, variables, parameters, commands. Whatever ends the process
// (rt_die, exit, exec) runs in a forked child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "rt.h"
#include "run.h"

namespace {

// ---- A program around the runtime --------------------------------------------------

// The test program's variable numbers.
enum : uint32_t { VX, VY, VA, VPATH, VB, VN, VCOUNT };
// Indexed by the enum above, so both must keep the same order: VA is 2 and kNames[2] is "A".
const char *const kNames[VCOUNT] = {"x", "y", "A", "PATH", "B", "n"};

// The runtime's state is per process: set up once, like rt_start, with an
// environment of our own. Tests that change much run in a child.
// $PPID as the runtime set it: the test program's parent.
pid_t g_ppid;

// Later calls return at once, and a forked child inherits the finished state together with the
// flag. A test that works in the test process itself therefore sees what earlier ones of that kind
// left behind.
void init_runtime() {
  static bool done = false;
  if (done) return;
  done = true;
  g_ppid = getppid();
  // The program record holds addresses as plain integers, so the names and the record are static
  // to outlive this call.
  static RtStr names[VCOUNT];
  for (uint32_t i = 0; i < VCOUNT; ++i) {
    names[i] = {reinterpret_cast<uint64_t>(kNames[i]), std::strlen(kNames[i])};
  }
  static RtProgram program = {VCOUNT, 0, reinterpret_cast<uint64_t>(names)};
  // The entries cover the import rules: a value with a blank, a name that is no valid identifier,
  // an entry without "=", and x, which is also a program variable.
  static char e1[] = "HOME=/home/t", e2[] = "FROM_ENV=a b", e3[] = "bad-name=1",
              e4[] = "PATH=/usr/bin:/bin", e5[] = "noequals", e6[] = "x=from env";
  static char *envp[] = {e1, e2, e3, e4, e5, e6, nullptr};
  rt_vars_init(&program, envp);
  // The facts a program reads when it first needs them, here in the test
  // process itself: the children below stand for the program.
  rt_process_facts();
  // This name begins the error messages that the tests expect, as in "prog: 4: y: is read only".
  rt_set_arg0("prog");
}

struct Outcome {
  std::string out, err;
  // Stays -1 when the pipes cannot be made. A child killed by signal 9 gives -9, which no exit
  // status can be mistaken for.
  int status = -1;  // exit status, or -signal
};

// Runs f in a forked child whose standard output and error are captured;
// the child ends through rt_exit with $? unless f ends it first.
template <typename F>
Outcome in_child(F f) {
  // Must come before the fork: the parent process recorded for $PPID would otherwise be the test
  // program itself.
  init_runtime();
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  // Text waiting in stdio buffers would be copied into the child by the fork and could come out
  // twice.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    close(out[1]);
    close(err[1]);
    f();
    rt_exit(rt_get_status());
  }
  // A pipe reports its end once the last write end is closed, so the loop below would not see the
  // end while the parent kept these.
  close(out[1]);
  close(err[1]);
  Outcome o;
  // Both pipes are watched together. Reading one to its end first could block for good, with the
  // child stuck on the other once that is full.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    // Twenty seconds without output, or an error from poll, ends the collecting with what has
    // arrived so far.
    if (poll(fds, 2, 20000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      // A hangup counts as readable, since the read that returns 0 is what closes the descriptor
      // and lowers the count.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, so a finished pipe no longer wakes it.
        fds[i].fd = -1;
        --open_count;
      } else {
        (i == 0 ? o.out : o.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  int st = 0;
  waitpid(pid, &st, 0);
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
  return o;
}

// A simple command built from literal words, as the code generator would
// describe it (quoted where a shell script would have to quote them).
struct Cmd {
  // The runtime's records hold raw addresses of these elements. A deque does not move its elements
  // when it grows at the end, so addresses taken while the command is still being built stay
  // valid.
  std::deque<std::string> texts;
  std::deque<RtPart> parts;
  std::deque<std::vector<RtPart>> blocks;
  std::deque<RtWord> values;
  // The runtime reads words and assignments as arrays, which needs vectors. Growing may move them,
  // so their addresses are taken after the last element is in.
  std::vector<RtWord> words;
  std::vector<RtAssign> assigns;
  // Points into the members above, so a Cmd has to be used where it was built: the record in a
  // copy would still point at the original's words.
  RtSimple simple = {};

  void add_literal(const std::string &s) {
    texts.push_back(s);
    RtPart p = {};
    p.kind = RT_PART_LITERAL;
    // Written in quotes where the shell would need them.
    if (s.empty() || s.find_first_of(" \t\n*?[]'\"\\$") != std::string::npos)
      p.flags = RT_PF_QUOTED;
    p.len = static_cast<uint32_t>(s.size());
    p.text = reinterpret_cast<uint64_t>(texts.back().c_str());
    parts.push_back(p);
  }
  // Literal text, where "@{NAME}" stands for $NAME of a program variable.
  RtWord literal(const std::string &s, uint32_t line) {
    // Splits "a@{x}b" into three parts: the literal "a", a parameter with index 0 for x, and the
    // literal "b". Each "@{" needs its closing brace and a name listed in kNames.
    const size_t first = parts.size();
    size_t at = 0;
    for (size_t open; (open = s.find("@{", at)) != std::string::npos;) {
      size_t close = s.find('}', open);
      if (open > at) add_literal(s.substr(at, open - at));
      const std::string name = s.substr(open + 2, close - open - 2);
      RtPart p = {};
      p.kind = RT_PART_PARAM;
      p.param = RT_PARAM_VAR;
      for (uint32_t v = 0; v < VCOUNT; ++v) {
        if (name == kNames[v]) p.index = v;
      }
      parts.push_back(p);
      at = close + 1;
    }
    // Text left after the last variable becomes a part. An empty string also gets one, marked as
    // quoted, so that it is passed on as an empty argument instead of vanishing.
    if (at < s.size() || parts.size() == first) add_literal(s.substr(at));
    // The parts of one word must be contiguous: copy them into their own block.
    const size_t n = parts.size() - first;
    blocks.emplace_back(parts.begin() + static_cast<std::ptrdiff_t>(first), parts.end());
    return RtWord{static_cast<uint32_t>(n), line, reinterpret_cast<uint64_t>(blocks.back().data())};
  }
  Cmd(std::vector<std::string> argv, std::vector<std::pair<uint32_t, std::string>> as = {},
      uint32_t line = 1) {
    for (const auto &a : argv) words.push_back(literal(a, line));
    for (const auto &[var, value] : as) {
      values.push_back(literal(value, line));
      // Takes the address of the element just added to the deque, which later assignments do not
      // move.
      assigns.push_back(RtAssign{var, 0, reinterpret_cast<uint64_t>(&values.back())});
    }
    // Filled in last, when both vectors have reached their final size and place.
    simple.line = line;
    simple.nassigns = static_cast<uint32_t>(assigns.size());
    simple.assigns = reinterpret_cast<uint64_t>(assigns.data());
    simple.nwords = static_cast<uint32_t>(words.size());
    simple.words = reinterpret_cast<uint64_t>(words.data());
  }
  int32_t run() { return rt_simple(&simple); }
};

// The command lives just for this call. A test that needs the record afterwards, or wants it
// without running it, builds a Cmd of its own.
int32_t run(std::vector<std::string> argv, std::vector<std::pair<uint32_t, std::string>> as = {},
            uint32_t line = 1) {
  Cmd c(std::move(argv), std::move(as), line);
  return c.run();
}

// Writes through the runtime's output, so that its order with the output of builtins and children
// is tested as well.
void print(const std::string &s) { rt_write(1, s.data(), s.size()); }
// Tells an unset variable, "unset", from one that is set but empty, "[]".
std::string show(const char *v) { return v ? std::string("[") + v + "]" : "unset"; }

TEST(RtMemory, BlocksKeepTheirContentsAcrossReuseAndGrowth) {
  // Sizes across every class and the large (own mapping) path; freed blocks
  // are reused and must not overlap live ones.
  std::vector<std::pair<unsigned char *, size_t>> live;
  // The sizes are all different, because the check below finds a block's fill value again from its
  // size.
  const size_t sizes[] = {0, 1, 15, 16, 17, 100, 4000, 65519, 65520, 70000, 1 << 20};
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
      size_t n = sizes[i];
      auto *p = static_cast<unsigned char *>(rt_alloc(n));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
      // Each size has a fill value of its own, so a block that overlaps one of another size shows
      // up as a wrong byte.
      std::memset(p, static_cast<int>(i + 1), n);
      live.push_back({p, n});
    }
    // Freeing every second block leaves old and new ones side by side: 5 of 11 survive the first
    // round, 8 of 16 the second and 9 of 19 the third.
    for (size_t k = 0; k < live.size(); k += 2) {
      rt_free(live[k].first);
      live[k].first = nullptr;
    }
    for (auto &[p, n] : live) {
      if (!p) continue;
      size_t i = 0;
      while (sizes[i] != n) ++i;
      for (size_t j = 0; j < n; ++j) ASSERT_EQ(p[j], static_cast<unsigned char>(i + 1));
    }
    std::erase_if(live, [](auto &e) { return e.first == nullptr; });
  }
  // A freed block is the next one of its size handed out, in every class
  // (its free-list link overwrites the header it was freed from).
  for (size_t n : {size_t{1}, size_t{100}, size_t{5000}, size_t{100000}, size_t{3} << 20}) {
    void *a = rt_alloc(n);
    void *b = rt_alloc(n);
    rt_free(a);
    rt_free(b);
    // The block freed last comes back first, so b is expected before a.
    EXPECT_EQ(rt_alloc(n), b) << n;
    EXPECT_EQ(rt_alloc(n), a) << n;
    rt_free(a);
    rt_free(b);
  }
  // realloc keeps the prefix when it grows, in place or moved.
  auto *r = static_cast<char *>(rt_alloc(3));
  std::memcpy(r, "abc", 3);
  // The last size is smaller than the one before it, so shrinking is covered too; 5 bytes still
  // hold the three that are checked.
  for (size_t n : {size_t{10}, size_t{1000}, size_t{100000}, size_t{5}}) {
    r = static_cast<char *>(rt_realloc(r, n));
    EXPECT_EQ(std::string(r, 3), "abc") << n;
  }
  rt_free(r);
  // Freeing null has to be accepted and do nothing.
  rt_free(nullptr);
  for (auto &e : live) rt_free(e.first);
}

TEST(RtStrings, BuffersAndVectors) {
  RtBuf b = {};
  // Taking from a buffer that was never written yields an empty string that the caller frees, not
  // null. The same buffer is then filled again.
  char *empty = rt_buf_take(&b);
  EXPECT_STREQ(empty, "");
  rt_free(empty);
  for (int i = 0; i < 1000; ++i) rt_buf_addc(&b, static_cast<char>('a' + i % 26));
  rt_buf_adds(&b, "|");
  rt_buf_add_int(&b, -42);
  rt_buf_add(&b, "xyz", 2);
  // 1000 letters, one bar, three characters for -42 and two of "xyz" make 1006.
  ASSERT_EQ(b.len, 1006u);
  // 995 is 7 more than a multiple of 26, so the last five letters run from h to l.
  EXPECT_EQ(std::string(b.data + 995), "hijkl|-42xy");
  EXPECT_EQ(rt_strlen(b.data), b.len);
  rt_buf_free(&b);

  RtVec v = {};
  for (int i = 0; i < 50; ++i) rt_vec_push(&v, rt_strdup(std::to_string(i).c_str()));
  ASSERT_EQ(v.count, 50u);
  EXPECT_STREQ(v.items[49], "49");
  EXPECT_EQ(v.items[50], nullptr);  // terminated, usable as an argv
  rt_vec_free(&v);
  EXPECT_EQ(v.count, 0u);

  EXPECT_LT(rt_strcmp("a", "b"), 0);
  // As a signed char \xff would be -1 and sort before "a".
  EXPECT_GT(rt_strcmp("\xff", "a"), 0);  // bytes compare unsigned
  EXPECT_EQ(rt_strcmp("abc", "abc"), 0);
  EXPECT_LT(rt_strcmp("ab", "abc"), 0);
  EXPECT_EQ(rt_strncmp("abcd", "abce", 3), 0);
  EXPECT_NE(rt_strncmp("abcd", "abce", 4), 0);
  char *d = rt_strndup("hello", 3);
  EXPECT_STREQ(d, "hel");
  rt_free(d);
}

TEST(RtStrings, DecimalNumbers) {
  struct Case {
    const char *text;
    bool ok;
    int64_t value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"-7", true, -7},
      {"+7", true, 7},
      {"007", true, 7},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"12a", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"0x10", false, 0},
  };
  // Leading zeros do not mean octal here: "007" is 7. The first value past either end of the
  // 64-bit range is refused, as are blanks and trailing text.
  for (const Case &c : cases) {
    int64_t v = -1;
    EXPECT_EQ(rt_parse_decimal(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  for (int64_t v : {int64_t{0}, int64_t{-1}, int64_t{123456789}, INT64_MAX, INT64_MIN}) {
    // The longest value, INT64_MIN, takes 20 characters with its sign, and the closing null must
    // fit as well.
    char buf[24];
    size_t n = rt_format_int(v, buf);
    EXPECT_EQ(std::string(buf, n), std::to_string(v));
    EXPECT_EQ(buf[n], 0);
  }
}

// ---- Files for command search ---------------------------------------------------------

// p1/tool cannot run, p2/tool can; only/noexe cannot; plain has no #! line.
const std::string &fixture_dir() {
  static TempDir dir;
  static bool made = false;
  if (!made) {
    made = true;
    std::filesystem::create_directories(dir.file("p1"));
    std::filesystem::create_directories(dir.file("p2"));
    std::filesystem::create_directories(dir.file("only"));
    std::filesystem::create_directories(dir.file("adir"));
    write_file(dir.file("p1/tool"), "#!/bin/sh\necho p1 tool\n");
    write_file(dir.file("p2/tool"), "#!/bin/sh\necho \"p2 tool $*\"\n");
    write_file(dir.file("only/noexe"), "#!/bin/sh\necho noexe\n");
    write_file(dir.file("plain"), "echo \"plain script $1\"\n");
    // The modes are set explicitly, so whether a file can run does not depend on the umask of
    // whoever starts the tests.
    chmod(dir.file("p2/tool").c_str(), 0755);
    chmod(dir.file("plain").c_str(), 0755);
    chmod(dir.file("p1/tool").c_str(), 0644);
    chmod(dir.file("only/noexe").c_str(), 0644);
  }
  return dir.path;
}
std::string fx(const std::string &name) { return fixture_dir() + "/" + name; }

void set_path(const std::string &p) { rt_var_set_index(VPATH, p.c_str()); }

// ---- Variables ----------------------------------------------------------------------------

TEST(RtVars, EnvironmentImportAndDefaults) {
  Outcome o = in_child([] {
    // Program names and environment names share cells.
    print(show(rt_var_get_index(VX)) + show(rt_var_get("x")) + "\n");
    // An entry whose name is no valid identifier and one without "=" are both expected to leave
    // nothing behind.
    print(show(rt_var_get("HOME")) + show(rt_var_get("FROM_ENV")) + show(rt_var_get("bad-name")) +
          show(rt_var_get("noequals")) + "\n");
    print(show(rt_var_get("IFS")) + show(rt_var_get("PS4")) + show(rt_var_get("OPTIND")) +
          show(rt_var_get("PATH")) + "\n");
    // Compared with the value saved before the fork: in this child getppid would name the test
    // program.
    print(std::string(rt_var_get("PPID")) == std::to_string(g_ppid) ? "ppid ok\n" : "ppid bad\n");
    // Children get exported variables only: the environment's and PWD.
    for (char **e = rt_var_environ(); *e; ++e) {
      // PWD is left out because it depends on where the tests are started.
      if (std::strncmp(*e, "PWD=", 4) != 0) print(std::string(*e) + "\n");
    }
  });
  EXPECT_EQ(o.out,
            "[from env][from env]\n"
            "[/home/t][a b]unsetunset\n"
            "[ \t\n][+ ][1][/usr/bin:/bin]\n"
            "ppid ok\n"
            // dash's order (its hash buckets), as `env -i ... dash -c env` prints them
            "FROM_ENV=a b\nHOME=/home/t\nx=from env\nPATH=/usr/bin:/bin\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
}

TEST(RtVars, ChildrenGetTheEnvironmentInDashsOrder) {
  // As `env -i B=1 A=1 C=1 PATH=/usr/bin:/bin dash -c 'export Z=9 AA=1 Q=1; unset Q;
  // export Q=2; env'` prints them.
  Outcome o = in_child([] {
    // Removes what init_runtime imported, apart from PATH, to match the environment of the dash
    // command above.
    run({"unset", "FROM_ENV", "HOME", "x"});
    for (const char *name : {"B", "A", "C"}) rt_var_set(name, "1", RT_VAR_EXPORT);
    run({"export", "Z=9", "AA=1", "Q=1"});
    run({"unset", "Q"});
    run({"export", "Q=2"});  // created again: after the others of its bucket
    for (char **e = rt_var_environ(); *e; ++e) {
      if (std::strncmp(*e, "PWD=", 4) != 0) print(std::string(*e) + "\n");
    }
  });
  EXPECT_EQ(o.out, "AA=1\nC=1\nZ=9\nQ=2\nA=1\nPATH=/usr/bin:/bin\nB=1\n");
}

TEST(RtVars, SetUnsetReadonlyExport) {
  Outcome o = in_child([] {
    // These calls do not go through a command that carries a line, so the line in the messages
    // comes from here.
    rt_line = 4;
    EXPECT_EQ(rt_var_set_index(VY, "one"), 0);
    print(show(rt_var_get("y")) + "\n");
    EXPECT_EQ(rt_var_set("y", "two", RT_VAR_READONLY), 0);
    EXPECT_EQ(rt_var_set("y", "three", 0), 1);   // message
    EXPECT_EQ(rt_var_set_index(VY, "four"), 1);  // message
    // Refused like the others but without a message: four attempts fail in a row and three lines
    // are expected on standard error.
    EXPECT_EQ(rt_var_set("y", "five", RT_VAR_QUIET), 1);
    EXPECT_EQ(rt_var_unset("y"), 1);  // message
    print(show(rt_var_get_index(VY)) + "\n");
    // Export: in the environment until unset; unset also drops the mark.
    rt_var_set("n", "5", RT_VAR_EXPORT);
    rt_var_set("B", "not exported", 0);
    auto env = [] {
      std::string s;
      for (char **e = rt_var_environ(); *e; ++e) {
        if (*e[0] == 'n' || *e[0] == 'B') s += std::string(*e) + ";";
      }
      return s + "\n";
    };
    print(env());
    rt_var_set("n", "6", 0);  // still exported
    print(env());
    // The export mark goes with the variable, so the value 7 set next is missing from the
    // environment and the last line printed is empty.
    EXPECT_EQ(rt_var_unset("n"), 0);
    rt_var_set("n", "7", 0);
    print(env());
    EXPECT_EQ(rt_var_unset("never_set"), 0);
  });
  EXPECT_EQ(o.out, "[one]\n[two]\nn=5;\nn=6;\n\n");
  EXPECT_EQ(o.err,
            "prog: 4: y: is read only\n"
            "prog: 4: y: is read only\n"
            "prog: 4: unset: y: is read only\n");
  EXPECT_EQ(o.status, 0);
}

TEST(RtVars, ArithmeticReadsAndWritesThroughTheIntegerCache) {
  struct Case {
    const char *text;  // nullptr: unset
    int64_t value;
  };
  // Each as dash reads it in $((x)).
  const Case cases[] = {{nullptr, 0},
                        {"", 0},
                        {"12", 12},
                        {"-3", -3},
                        {"+7", 7},
                        {"010", 8},
                        {"-010", -8},
                        {"0", 0},
                        {" 3 ", 3},
                        {"0x1f", 31},
                        {"9223372036854775807", INT64_MAX}};
  // Runs in the test process, so n keeps its value from one case to the next; each case first sets
  // or unsets it. A leading zero means octal here: "010" is 8.
  for (const Case &c : cases) {
    init_runtime();
    if (c.text) {
      rt_var_set_index(VN, c.text);
    } else {
      rt_var_unset("n");
    }
    EXPECT_EQ(rt_arith_get(VN, nullptr), c.value) << (c.text ? c.text : "unset");
    // Reading as a number leaves the text as it was.
    EXPECT_EQ(show(rt_var_get_index(VN)), c.text ? show(c.text) : "unset");
  }
  // A stored integer reads back as its decimal text, also after counting.
  rt_arith_set(VN, -42);
  EXPECT_STREQ(rt_var_get_index(VN), "-42");
  // A thousand steps up from -42 end at 958.
  for (int i = 0; i < 1000; ++i) rt_arith_set(VN, rt_arith_get(VN, nullptr) + 1);
  EXPECT_STREQ(rt_var_get("n"), "958");
  rt_var_set_int(VN, INT64_MIN);
  EXPECT_STREQ(rt_var_get_index(VN), "-9223372036854775808");
  rt_var_set_index(VN, "5");
  EXPECT_EQ(rt_arith_get(VN, nullptr), 5);  // the text replaced the integer

  // Not a number: dash's message at the expansion's line, status 2.
  Outcome bad = in_child([] {
    rt_var_set_index(VN, "abc");
    // The third field is the line that the message reports, here 9, whatever rt_line holds.
    RtArith where = {0, 0, 9, 0};
    rt_arith_get(VN, &where);
    print("not reached\n");
  });
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "prog: 9: Illegal number: abc\n");
  EXPECT_EQ(bad.status, 2);
  // A variable's text must be one number: "08" has a digit that octal lacks, and "1+2" is not
  // evaluated as an expression.
  for (const char *text : {"08", "1 2", "1+2"}) {
    static const char *current;
    current = text;
    Outcome o = in_child([] {
      rt_line = 1;
      rt_var_set_index(VN, current);
      rt_arith_get(VN, nullptr);
    });
    EXPECT_EQ(o.err, std::string("prog: 1: Illegal number: ") + text + "\n");
    EXPECT_EQ(o.status, 2);
  }
  Outcome ro = in_child([] {
    rt_line = 3;
    rt_var_set("n", "1", RT_VAR_READONLY);
    // Assigning to a readonly variable in arithmetic ends the process with status 2, where
    // rt_var_set just returns 1.
    rt_arith_set(VN, 2);
  });
  EXPECT_EQ(ro.err, "prog: 3: n: is read only\n");
  EXPECT_EQ(ro.status, 2);
}

int64_t compiled_42() { return 42; }

TEST(RtVars, ArithmeticExpansionsWithoutAndWithCompiledCode) {
  init_runtime();
  static Cmd text({"2*3+1"});  // its first word serves as the expression text
  RtArith by_text = {0, reinterpret_cast<uint64_t>(&text.words[0]), 5, 0};
  EXPECT_EQ(rt_arith_eval(&by_text), 7);
  // With a code address in the first field the compiled function gives the value, and the
  // expression text can be left out.
  RtArith compiled = {reinterpret_cast<uint64_t>(compiled_42), 0, 5, 0};
  EXPECT_EQ(rt_arith_eval(&compiled), 42);
  Outcome o = in_child([] {
    static Cmd expr({"7/0"});
    RtArith where = {0, reinterpret_cast<uint64_t>(&expr.words[0]), 4, 0};
    // Reports the division by zero with the expression's text and its line, then ends the process;
    // nothing returns to this function.
    rt_arith_fail(&where);
  });
  EXPECT_EQ(o.err, "prog: 4: arithmetic expression: division by zero: \"7/0\"\n");
  EXPECT_EQ(o.status, 2);
}

TEST(RtVars, LocalScopesAreDynamicAndRestoredAtFunctionExit) {
  Outcome o = in_child([] {
    rt_var_set_index(VX, "outer");
    rt_var_set("y", "outer-y", RT_VAR_EXPORT);
    // The returned value marks this scope. rt_function_leave takes it to undo the saves made since
    // then, so each enter needs its leave with the same value.
    size_t f = rt_function_enter();
    rt_scope_save("x");  // `local x`: keeps the value
    print(show(rt_var_get("x")) + "\n");
    rt_var_set("x", "in-f", 0);
    rt_scope_save("y");
    // Unsetting after the save hides the outer y for the rest of the function; leaving brings back
    // its value and its export mark.
    rt_var_unset("y");
    rt_scope_save("fresh");
    rt_var_set("fresh", "1", 0);
    rt_scope_save_options();  // `local -`
    // Saves the option flags like a variable: errexit, turned on next, shows as "e" inside the
    // function and is gone after it.
    rt_opts.errexit = true;
    {
      size_t g = rt_function_enter();  // a callee sees and changes the caller's locals
      print(show(rt_var_get("x")) + "\n");
      // g has not saved x yet, so this changes f's local and is still there after g has left. The
      // later "g-local" is undone at that point.
      rt_var_set("x", "from-g", 0);
      rt_scope_save("x");  // a local of its own: restored at g's exit only
      rt_var_set("x", "g-local", 0);
      rt_function_leave(g);
    }
    print(show(rt_var_get("x")) + show(rt_var_get("y")) + std::string(rt_flags_string()) + "\n");
    // If this save replaced the first one, leaving f would bring back "from-g" instead of "outer".
    rt_scope_save("x");  // again in the same frame: the first save wins
    rt_function_leave(f);
    print(show(rt_var_get("x")) + show(rt_var_get("y")) + show(rt_var_get("fresh")) + "[" +
          rt_flags_string() + "]\n");
    // y is exported again after the restore.
    bool y_exported = false;
    for (char **e = rt_var_environ(); *e; ++e) y_exported |= std::strcmp(*e, "y=outer-y") == 0;
    print(y_exported ? "y exported\n" : "y not exported\n");
  });
  EXPECT_EQ(o.out, "[outer]\n[in-f]\n[from-g]unsete\n[outer][outer-y]unset[]\ny exported\n");
  EXPECT_EQ(o.status, 0);
}

TEST(RtParams, PositionalParametersAndFlags) {
  Outcome o = in_child([] {
    char a[] = "a", b[] = "b c", c[] = "";
    char *argv[] = {a, b, c};
    rt_pos_set(3, argv);
    auto dump = [] {
      std::string s = std::to_string(rt_pos_count()) + ":";
      // Asks for one parameter past the last on purpose; that one must read as unset, as the end
      // of each expected line shows.
      for (int i = 1; i <= rt_pos_count() + 1; ++i) s += show(rt_pos_get(i));
      print(s + "\n");
    };
    dump();
    char **saved = nullptr;
    int32_t count = 0;
    char *items0 = nullptr;
    // A list without arguments is still a block of its own, holding just the closing null, so that
    // rt_pos_free can be given it below.
    char **items = static_cast<char **>(rt_alloc(sizeof(char *)));
    items[0] = items0;
    saved = items;
    rt_pos_swap(&saved, &count);  // a function with no arguments
    dump();
    // The first swap left the three original parameters in saved. This one puts them back and
    // returns the empty list, which is then freed.
    rt_pos_swap(&saved, &count);
    rt_pos_free(saved, count);
    dump();
    // Drops a and "b c". The parameter that is left is the empty one, so it shows as "[]" and the
    // count as 1.
    rt_pos_shift(2);
    dump();
    rt_pos_shift(1);
    dump();
    print(std::string("[") + rt_arg0() + "]\n");
  });
  EXPECT_EQ(o.out, "3:[a][b c][]unset\n0:unset\n3:[a][b c][]unset\n1:[]unset\n0:unset\n[prog]\n");
}

// ---- Commands -------------------------------------------------------------------------------

struct CommandCase {
  const char *name;
  // A plain function pointer, so the bodies cannot capture anything; what they need comes from
  // functions such as fx or from static variables.
  void (*body)();
  std::string out, err;
  // How the child ended. For a body that runs to its end this is the last $?, because in_child
  // exits with it.
  int status;
};

void expect_cases(const std::vector<CommandCase> &cases) {
  fixture_dir();  // made before any child, so all share it
  for (const CommandCase &c : cases) {
    // Each case gets its own child, so variables, functions and directory changes do not reach the
    // next case.
    Outcome o = in_child(c.body);
    std::string err = o.err;
    // The fixture's path differs from run to run, so it is written as DIR in expected texts. The
    // search may restart from the front, since DIR does not contain the path.
    for (size_t at; (at = err.find(fixture_dir())) != std::string::npos;) {
      err.replace(at, fixture_dir().size(), "DIR");
    }
    std::string out = o.out;
    for (size_t at; (at = out.find(fixture_dir())) != std::string::npos;) {
      out.replace(at, fixture_dir().size(), "DIR");
    }
    EXPECT_EQ(out, c.out) << c.name;
    EXPECT_EQ(err, c.err) << c.name;
    EXPECT_EQ(o.status, c.status) << c.name;
  }
}

void say_status(int32_t s) { print("status " + std::to_string(s) + "\n"); }

TEST(RtCommands, ExternalCommandsSearchAndStatus) {
  fixture_dir();
  expect_cases({
      {"not found",
       [] {
         say_status(run({"no_such_command_xyz", "arg"}, {}, 7));
       },
       "status 127\n", "prog: 7: no_such_command_xyz: not found\n", 127},
      {"status of a child",
       [] {
         say_status(run({"sh", "-c", "exit 3"}));
       },
       "status 3\n", "", 3},
      {"arguments reach the child",
       [] {
         set_path(fx("p2"));
         say_status(run({"tool", "a b", "", "c"}));
       },
       "p2 tool a b  c\nstatus 0\n", "", 0},
      {"PATH order skips files that cannot run",
       [] {
         // p1 comes first but its tool is not executable, so the search has to go on to p2 instead
         // of stopping at the first file with the right name.
         set_path(fx("p1") + ":" + fx("p2"));
         say_status(run({"tool"}));
       },
       "p2 tool \nstatus 0\n", "", 0},
      {"empty PATH element is the current directory",
       [] {
         if (chdir(fx("p2").c_str()) != 0) return;
         // The two colons enclose an empty element, which stands for the current directory. The
         // wholly empty PATH tried next means the same.
         set_path("/nonexistent::/also-not");
         say_status(run({"tool", "here"}));
         set_path("");
         say_status(run({"tool"}));
       },
       "p2 tool here\nstatus 0\np2 tool \nstatus 0\n", "", 0},
      {"found through PATH but not runnable: 127",
       [] {
         set_path(fx("only") + ":" + fixture_dir());
         // Both names exist on the PATH, one without execute permission and one a directory. The
         // message says so, yet the status is 127.
         say_status(run({"noexe"}, {}, 2));
         say_status(run({"adir"}, {}, 3));
       },
       "status 127\nstatus 127\n",
       "prog: 2: noexe: Permission denied\nprog: 3: adir: Permission denied\n", 127},
      {"a path that cannot run: 126, missing: 127",
       [] {
         // Named by a path, the same two files give 126 instead. The last name treats a regular
         // file as a directory and counts as not found.
         say_status(run({fx("only/noexe")}));
         say_status(run({fx("adir")}));
         say_status(run({fx("missing")}));
         say_status(run({fx("plain/x")}));
       },
       "status 126\nstatus 126\nstatus 127\nstatus 127\n",
       "prog: 1: DIR/only/noexe: Permission denied\nprog: 1: DIR/adir: Permission denied\n"
       "prog: 1: DIR/missing: not found\nprog: 1: DIR/plain/x: not found\n",
       127},
      {"a file without #! runs as a script",
       [] {
         // The kernel refuses to execute a file without "#!", so the runtime has to have it run as
         // shell text, with its argument.
         say_status(run({fx("plain"), "arg"}));
       },
       "plain script arg\nstatus 0\n", "", 0},
      {"PATH changes reach the search (no stale cache)",
       [] {
         set_path(fx("p2"));
         say_status(run({"tool"}));
         // Now p1 alone is searched. If the place found before were still used, p2/tool would run
         // again instead of failing.
         set_path(fx("p1"));
         say_status(run({"tool"}));
       },
       "p2 tool \nstatus 0\nstatus 127\n", "prog: 1: tool: Permission denied\n", 127},
      {"killed by a signal: 128+n and its name",
       [] {
         // The status is 128 plus the signal: 137, 143, 130, 141 and 138. Signals 2 and 13 are
         // expected to print no name, so five deaths give three lines.
         say_status(run({"sh", "-c", "kill -9 $$"}));
         say_status(run({"sh", "-c", "kill -15 $$"}));
         say_status(run({"sh", "-c", "kill -2 $$"}));
         say_status(run({"sh", "-c", "kill -13 $$"}));
         say_status(run({"sh", "-c", "kill -10 $$"}));
       },
       "status 137\nstatus 143\nstatus 130\nstatus 141\nstatus 138\n",
       "Killed\nTerminated\nUser defined signal 1\n", 138},
      {"output before a child comes first",
       [] {
         // Standard output is a pipe here and this text stays in the runtime's buffer; it must be
         // written out before the child starts.
         print("before ");
         run({"sh", "-c", "echo child"});
         print("after\n");
       },
       "before child\nafter\n", "", 0},
  });
}

int32_t fn_show_args() {
  print(std::to_string(rt_pos_count()) + ":" + show(rt_pos_get(1)) + show(rt_pos_get(2)) +
        " A=" + show(rt_var_get("A")) + "\n");
  // A status other than 0 or 1, so that it can be told from what a builtin would return.
  return 5;
}

// n(): prints $1 and calls itself with $1 - 1 down to 0.
int32_t fn_countdown() {
  int64_t v = 0;
  rt_parse_decimal(rt_pos_get(1), &v);
  print(std::to_string(v) + (v ? " " : "\n"));
  if (v == 0) return 0;
  // One more than the inner call's status, so the result counts the calls below this one: 5
  // returns 5, and 999 returns 999 without being cut to a byte.
  return run({"countdown", std::to_string(v - 1)}) + 1;
}

void define(const char *name, int32_t (*fn)()) {
  // The record holds the name's address, so callers pass string literals, which last as long as
  // the program.
  RtStr n = {reinterpret_cast<uint64_t>(name), std::strlen(name)};
  rt_define_function(&n, reinterpret_cast<uint64_t>(fn));
}

TEST(RtCommands, AssignmentsFunctionsAndBuiltins) {
  fixture_dir();
  expect_cases({
      {"assignments only: for good, status 0",
       [] {
         // Leaves status 1 behind, so that the 0 expected next can come from the assignments
         // alone.
         run({"false"});
         say_status(run({}, {{VA, "1"}, {VB, "2"}}));
         print(show(rt_var_get("A")) + show(rt_var_get("B")) + "\n");
       },
       "status 0\n[1][2]\n", "", 0},
      {"prefix assignment: the child's environment only",
       [] {
         say_status(run({"sh", "-c", "echo \"A=$A y=$y\""}, {{VA, "1"}}));
         print(show(rt_var_get("A")) + "\n");
       },
       "A=1 y=\nstatus 0\nunset\n", "", 0},
      {"each prefix assignment sees the ones before it; words come first",
       [] {
         run({"sh", "-c", "echo \"B=$B\""}, {{VA, "1"}, {VB, "@{A}"}});
         // The words are expanded before the assignment is made, so n becomes empty. A keeps the 5
         // afterwards because export is a special builtin.
         run({"export", "n=@{A}"}, {{VA, "5"}});
         print(show(rt_var_get("n")) + show(rt_var_get("A")) + "\n");
       },
       "B=1\n[][5]\n", "", 0},
      {"NAME=value operands of export are not split, other words are",
       [] {
         rt_var_set("y", "1  2", 0);
         run({"export", "n=@{y}"});
         print(show(rt_var_get("n")) + "\n");
         // The part before "=" is a variable, so this word is not treated as an assignment. It
         // splits into "1" and "2=x", and "1" is refused as a name.
         run({"export", "@{y}=x"});
       },
       "[1  2]\n", "prog: 1: export: 1: bad variable name\n", 2},
      {"a prefix PATH is the one searched",
       [] {
         set_path("/nonexistent");
         // The search uses the PATH given with the command. Afterwards the old value is back, and
         // the same name is no longer found.
         say_status(run({"tool", "via prefix"}, {{VPATH, fx("p2")}}));
         print(show(rt_var_get("PATH")) + "\n");
         say_status(run({"tool"}));
       },
       "p2 tool via prefix\nstatus 0\n[/nonexistent]\nstatus 127\n", "prog: 1: tool: not found\n",
       127},
      {"exported variables reach children",
       [] {
         rt_var_set("A", "exp", RT_VAR_EXPORT);
         rt_var_set("y", "not", 0);
         run({"sh", "-c", "echo \"A=$A y=$y x=$x\""});
       },
       "A=exp y= x=from env\n", "", 0},
      {"before a special builtin assignments stay, before a regular one not",
       [] {
         run({":"}, {{VA, "special"}});
         run({"true"}, {{VB, "regular"}});
         print(show(rt_var_get("A")) + show(rt_var_get("B")) + "\n");
       },
       "[special]unset\n", "", 0},
      {"functions: own positional parameters, temporary assignments, status",
       [] {
         define("f", fn_show_args);
         run({"set", "--", "top1", "top2", "top3"});
         say_status(run({"f", "x y"}, {{VA, "tmp"}}));
         print(std::to_string(rt_pos_count()) + show(rt_pos_get(1)) + show(rt_var_get("A")) + "\n");
         // The function's status is still $? here, since the writes in between do not set it.
         say_status(rt_get_status());
       },
       "1:[x y]unset A=[tmp]\nstatus 5\n3[top1]unset\nstatus 5\n", "", 5},
      {"recursion",
       [] {
         define("countdown", fn_countdown);
         say_status(run({"countdown", "5"}));
       },
       "5 4 3 2 1 0\nstatus 5\n", "", 5},
      {"recursion stops at dash's depth of 1000",
       [] {
         define("countdown", fn_countdown);
         say_status(run({"countdown", "999"}));  // 1000 calls deep
         run({"countdown", "1000"}, {}, 4);
       },
       std::string("999 ") +
           [] {
             std::string s;
             for (int i = 998; i > 0; --i) s += std::to_string(i) + " ";
             return s;
           }() +
           "0\nstatus 999\n" +
           [] {
             std::string s;
             for (int i = 1000; i > 0; --i) s += std::to_string(i) + " ";
             return s;
           }(),
       "prog: 1: Maximum function recursion depth (1000) reached\n", 2},
      {"unset -f removes a function; command skips functions",
       [] {
         // A function hides a builtin of the same name. Its line is expected once: "command"
         // passes over it, and after unset -f the builtin is back.
         define("true", fn_show_args);
         run({"true"});
         say_status(run({"command", "true"}));
         run({"unset", "-f", "true"});
         say_status(run({"true"}));
       },
       "0:unsetunset A=unset\nstatus 0\nstatus 0\n", "", 0},
      {"readonly variable before an external command ends the script",
       [] {
         run({"readonly", "A=1"});
         run({"sh", "-c", "echo no"}, {{VA, "2"}}, 6);
         print("not reached\n");
       },
       "", "prog: 6: A: is read only\n", 2},
      {"readonly assignment without command ends the script",
       [] {
         // Marks a variable that has no value; being unset does not make it open to assignment.
         run({"readonly", "B"});
         run({}, {{VB, "2"}}, 8);
       },
       "", "prog: 8: B: is read only\n", 2},
  });
}

TEST(RtCommands, SpecialBuiltinErrorsEndTheScript) {
  fixture_dir();
  expect_cases({
      {"shift too far",
       [] {
         // The child starts without positional parameters, so a shift by 2 asks for more than
         // there are.
         run({"shift", "2"}, {}, 3);
       },
       "", "prog: 3: shift: can't shift that many\n", 2},
      {"shift of a bad number",
       [] {
         run({"shift", "-1"});
       },
       "", "prog: 1: shift: Illegal number: -1\n", 2},
      {"exit of a bad number",
       [] {
         run({"exit", "abc"});
       },
       "", "prog: 1: exit: Illegal number: abc\n", 2},
      {"exit past 2^31-1",
       [] {
         // One more than the largest 32-bit signed value, which is the limit for the operand.
         run({"exit", "2147483648"});
       },
       "", "prog: 1: exit: Illegal number: 2147483648\n", 2},
      {"set with a bad option",
       [] {
         run({"set", "-Q"});
       },
       "", "prog: 1: set: Illegal option -Q\n", 2},
      {"set -o with a bad name",
       [] {
         run({"set", "-o", "nosuch"});
       },
       "", "prog: 1: set: Illegal option -o nosuch\n", 2},
      {"export of a bad name",
       [] {
         run({"export", "1a=2"});
       },
       "", "prog: 1: export: 1a: bad variable name\n", 2},
      {"export of a readonly variable",
       [] {
         run({"readonly", "A=1"});
         // Without a value export just adds its mark, which readonly allows; the child started
         // below sees A=1. The attempt to change the value is what ends the script.
         run({"export", "A"});  // only marks it: fine
         run({"readonly", "A"});
         run({"sh", "-c", "echo \"A=$A\""});
         run({"export", "A=3"});
       },
       "A=1\n", "prog: 1: export: A: is read only\n", 2},
      {"unset of a readonly variable",
       [] {
         run({"readonly", "A=1"});
         run({"unset", "A"});
       },
       "", "prog: 1: unset: A: is read only\n", 2},
      {"unset of a bad name",
       [] {
         run({"unset", "a-b"});
       },
       "", "prog: 1: unset: a-b: bad variable name\n", 2},
      {"unset with a bad option",
       [] {
         run({"unset", "-x", "a"});
       },
       "", "prog: 1: unset: Illegal option -x\n", 2},
      {"local outside a function",
       [] {
         run({"local", "x"});
       },
       "", "prog: 1: local: not in a function\n", 2},
      {"exec of a missing command",
       [] {
         // A failed exec ends the script with its own status, 127 for a missing command and 126
         // for a file that cannot run, where the cases above give 2.
         run({"exec", "no_such_command_xyz"});
       },
       "", "prog: 1: exec: no_such_command_xyz: not found\n", 127},
      {"exec of a file that cannot run",
       [] {
         run({"exec", fx("only/noexe")});
       },
       "", "prog: 1: exec: DIR/only/noexe: Permission denied\n", 126},
  });
}

TEST(RtCommands, SpecialBuiltinErrorsUnderCommandAreStatuses) {
  fixture_dir();
  expect_cases({
      {"errors return 2 and the script goes on",
       [] {
         run({"readonly", "A=1"});
         // "command" takes away the special standing of these builtins, so their errors come back
         // as status 2 and the next line still runs.
         say_status(run({"command", "set", "-Q"}));
         say_status(run({"command", "set", "-o", "nosuch"}));
         say_status(run({"command", "shift", "5"}));
         say_status(run({"command", "shift", "x"}));
         say_status(run({"command", "export", "A=2"}));
         say_status(run({"command", "readonly", "1a"}));
         say_status(run({"command", "unset", "A"}));
         say_status(run({"command", "exit", "abc"}));
         say_status(run({"command", "local", "x"}));  // outside a function: no error
         // The same error as in the first call, now without "command", ends the process before
         // anything more is printed.
         say_status(run({"set", "-Q"}));              // without command: the end
         print("not reached\n");
       },
       "status 2\nstatus 2\nstatus 2\nstatus 2\nstatus 2\nstatus 2\nstatus 2\nstatus 2\n"
       "status 0\n",
       "prog: 1: set: Illegal option -Q\nprog: 1: set: Illegal option -o nosuch\n"
       "prog: 1: shift: can't shift that many\nprog: 1: shift: Illegal number: x\n"
       "prog: 1: export: A: is read only\nprog: 1: readonly: 1a: bad variable name\n"
       "prog: 1: unset: A: is read only\nprog: 1: exit: Illegal number: abc\n"
       "prog: 1: set: Illegal option -Q\n",
       2},
      {"command local makes variables in a scope of its own",
       [] {
         rt_var_set("y", "outer", 0);
         size_t f = rt_function_enter();
         // The scope belongs to "command" and ends with it, so right afterwards y is "outer" again
         // and z is unset, although the function has not been left.
         say_status(run({"command", "local", "y=inner", "z=1"}));
         print(show(rt_var_get("y")) + show(rt_var_get("z")) + "\n");
         rt_function_leave(f);
       },
       "status 0\n[outer]unset\n", "", 0},
      {"exec failing under command still ends the script",
       [] {
         run({"command", "exec", fx("only/noexe")});
         print("not reached\n");
       },
       "", "prog: 1: exec: DIR/only/noexe: Permission denied\n", 126},
      {"exec of nothing found under command too",
       [] {
         run({"command", "exec", "no_such_command_xyz"});
         print("not reached\n");
       },
       "", "prog: 1: exec: no_such_command_xyz: not found\n", 127},
  });
}

TEST(RtCommands, ExitAndShiftOperands) {
  // dash: decimal 0..2^31-1, blanks around and '+' allowed, status mod 256.
  const std::pair<const char *, int> exits[] = {
      {"3", 3}, {"256", 0}, {"+5", 5}, {" 7 ", 7}, {"010", 10}, {"-0", 0}, {"2147483647", 255}};
  // The status is the operand modulo 256: 256 gives 0 and 2147483647 gives 255. "010" is read as
  // decimal 10, not as octal.
  for (const auto &[arg, status] : exits) {
    static const char *current;
    current = arg;
    Outcome o = in_child([] { run({"exit", current}); });
    EXPECT_EQ(o.status, status) << arg;
    EXPECT_EQ(o.err, "") << arg;
  }
  Outcome o = in_child([] {
    run({"false"});
    run({"exit"});
  });
  EXPECT_EQ(o.status, 1);  // no operand: $?
  Outcome s = in_child([] {
    run({"set", "--", "a", "b", "c", "d"});
    run({"shift"});
    // Of a b c d the first shift leaves b c d, and this one leaves d. The blank before the number
    // is allowed, and the shift by 0 further down changes nothing.
    run({"shift", " 2"});
    print(std::to_string(rt_pos_count()) + show(rt_pos_get(1)) + "\n");
    run({"shift", "0"});
    print(std::to_string(rt_pos_count()) + "\n");
  });
  EXPECT_EQ(s.out, "1[d]\n1\n");
}

TEST(RtCommands, SetOptionsAndListings) {
  expect_cases({
      {"$- in dash's order",
       [] {
         // The flags come out in a fixed order, not in the order given: -eu reads back as "ue".
         run({"set", "-eu"});
         print(std::string(rt_flags_string()) + "\n");
         run({"set", "+e", "-f", "-a", "-C", "-v"});
         print(std::string(rt_flags_string()) + "\n");
         // One call turns the letter options off and then two others on by name, so "ue" alone is
         // left.
         run({"set", "+ufaCv", "-o", "errexit", "-o", "nounset"});
         print(std::string(rt_flags_string()) + "\n");
         run({"set", "+o", "errexit", "+o", "nounset", "-b"});
         print(std::string(rt_flags_string()) + "\n");
       },
       "ue\nuaCvf\nue\nb\n", "", 0},
      {"set -- and set - replace the positional parameters",
       [] {
         run({"set", "--", "a", "b"});
         run({"set", "-e"});  // options only: parameters kept
         print(std::to_string(rt_pos_count()) + "\n");
         run({"set", "-", "x"});
         print(std::to_string(rt_pos_count()) + show(rt_pos_get(1)) + "\n");
         // "--" with nothing after it clears the parameters, whereas options alone kept them
         // above.
         run({"set", "-e", "--"});
         print(std::to_string(rt_pos_count()) + "\n");
         // The first word that is not an option ends the options, so "-q" becomes the second
         // parameter.
         run({"set", "p", "-q"});
         print(std::to_string(rt_pos_count()) + show(rt_pos_get(2)) + "\n");
       },
       "2\n1[x]\n0\n2[-q]\n", "", 0},
      {"set -x traces commands with PS4",
       [] {
         run({"set", "-x"});
         // The empty last argument shows in the trace as a blank before the newline.
         run({"true", "a b", ""});
         run({}, {{VA, "1"}});
         run({"sh", "-c", ":"}, {{VB, "2 3"}});
         rt_var_set("PS4", "> ", 0);
         // "set -" also turns tracing off: the command itself is still traced, with the new PS4,
         // and the next one is not.
         run({"set", "-", "z"});
         run({"true"});
         run({"set", "-x", "--", "p1"});
         // Expanded anew for each trace line: $? shows 0 before false and 1 after it. An unset
         // name gives nothing, and a "$" that begins no parameter stays as it is.
         rt_var_set("PS4", "[$A ${A}|$1|$?|$#|${nope}|$|$@] ", 0);
         run({"false"});
         run({"true"});
       },
       "",
       "+ true a b \n+ A=1\n+ B=2 3 sh -c :\n> set - z\n"
       "[1 1|p1|0|1||$|p1] false\n[1 1|p1|1|1||$|p1] true\n",
       0},
      {"set -o and set +o list every option",
       [] {
         run({"set", "-e"});
         run({"set", "-o"});
         run({"set", "+o"});
       },
       "Current option settings\nerrexit         on\nnoglob          off\nignoreeof       off\n"
       "interactive     off\nmonitor         off\nnoexec          off\nstdin           off\n"
       "xtrace          off\nverbose         off\nvi              off\nemacs           off\n"
       "noclobber       off\nallexport       off\nnotify          off\nnounset         off\n"
       "privileged      off\nnolog           off\ndebug           off\n"
       "set -o errexit\nset +o noglob\nset +o ignoreeof\nset +o interactive\nset +o monitor\n"
       "set +o noexec\nset +o stdin\nset +o xtrace\nset +o verbose\nset +o vi\nset +o emacs\n"
       "set +o noclobber\nset +o allexport\nset +o notify\nset +o nounset\nset +o privileged\n"
       "set +o nolog\nset +o debug\n",
       "", 0},
      {"set -v writes the source text it is given",
       [] {
         rt_verbose_source("echo hidden\n", 12);
         run({"set", "-v"});
         print("out;");
         // The second argument is the length in bytes: 11, 4 and 3 for the three lines make 18.
         // The text goes to standard error, and just while the option is on.
         rt_verbose_source("if x; then\n  y\nfi\n", 18);
         run({"set", "+v"});
         rt_verbose_source("z\n", 2);
       },
       "out;", "if x; then\n  y\nfi\n", 0},
      {"set -n runs nothing more",
       [] {
         run({"false"});
         // From here on the runtime itself has to end the process, with status 0 although the
         // command before this one failed.
         run({"set", "-n"});
         print("not reached\n");
       },
       "", "", 0},
      {"set -a exports every assignment",
       [] {
         run({"set", "-a"});
         run({}, {{VY, "auto"}});
         run({"sh", "-c", "echo \"y=$y\""});
       },
       "y=auto\n", "", 0},
  });
}

std::string pwd_now() { return std::filesystem::current_path().string(); }

TEST(RtCommands, ListingsAsDashPrintsThem) {
  Outcome o = in_child([] {
    run({"unset", "FROM_ENV", "HOME", "PS1"});
    run({}, {{VY, "it's"}, {VB, "a\nb"}});
    // A has no value, so it is listed as a bare name by export -p and does not appear in the
    // listing of set.
    run({"export", "A", "n=1"});
    run({"readonly", "B", "ro"});
    run({"set"});
    print("--\n");
    run({"export", "-p"});
    print("--\n");
    run({"readonly"});
  });
  // The child does not change directory, so the PWD it lists is this process's own.
  const std::string pwd = pwd_now();
  EXPECT_EQ(o.out, "B='a\nb'\nIFS=' \t\n'\nOPTIND='1'\nPATH='/usr/bin:/bin'\nPPID='" +
                       std::to_string(g_ppid) + "'\nPS2='> '\nPS4='+ '\nPWD='" + pwd +
                       "'\nn='1'\nx='from env'\ny='it'\"'\"'s'\n"
                       "--\nexport A\nexport PATH='/usr/bin:/bin'\nexport PWD='" +
                       pwd +
                       "'\nexport n='1'\nexport x='from env'\n"
                       "--\nreadonly B='a\nb'\nreadonly ro\n");
  EXPECT_EQ(o.err, "");
}

TEST(RtCommands, CommandDescribesAndRuns) {
  fixture_dir();
  expect_cases({
      {"command -v",
       [] {
         define("f", fn_show_args);
         set_path(fx("p1") + ":" + fx("p2"));
         // Covers a regular builtin, a special one, a keyword, a function, a file and two names
         // that do not exist. For those nothing is printed and the status is 127.
         for (const char *n : {"true", "exit", "if", "f", "tool", "no_such", "./no/such"}) {
           say_status(run({"command", "-v", n}));
         }
       },
       "true\nstatus 0\nexit\nstatus 0\nif\nstatus 0\nf\nstatus 0\nDIR/p2/tool\nstatus 0\n"
       "status 127\nstatus 127\n",
       "", 127},
      {"command -V",
       [] {
         define("f", fn_show_args);
         set_path(fx("p2"));
         // tool is asked for twice: the first answer comes from the search, the second says that
         // its place is already remembered.
         for (const char *n : {"echo", "shift", "local", "while", "f", "tool", "tool", "nope"}) {
           run({"command", "-V", n});
         }
         set_path(fx("p2"));  // a new PATH forgets what was found
         run({"command", "-V", "tool"});
       },
       "echo is a shell builtin\nshift is a special shell builtin\n"
       "local is a special shell builtin\nwhile is a shell keyword\nf is a shell function\n"
       "tool is DIR/p2/tool\ntool is a tracked alias for DIR/p2/tool\nnope: not found\n"
       "tool is DIR/p2/tool\n",
       "", 0},
      {"command runs builtins and externals, not functions; bad option is status 2",
       [] {
         set_path(fx("p2"));
         say_status(run({"command", "tool", "x"}));
         say_status(run({"command", "-x"}));
         // The PATH set above has no sh in it; -p searches a default path instead and leaves the
         // variable alone.
         say_status(run({"command", "-p", "sh", "-c", "exit 4"}));
         print(show(rt_var_get("PATH")) + "\n");
         run({"command", "exit", "6"});
       },
       "p2 tool x\nstatus 0\nstatus 2\nstatus 4\n[DIR/p2]\n",
       "prog: 1: command: Illegal option -x\n", 6},
      {"exec replaces the program, with the assignments exported",
       [] {
         // exec replaces the process with all its memory, so text still in the output buffer has
         // to be written before that.
         print("flushed first\n");
         run({"exec", "sh", "-c", "echo \"in exec A=$A\"; exit 4"}, {{VA, "1"}});
       },
       "flushed first\nin exec A=1\n", "", 4},
      {"exec without a command keeps its assignments",
       [] {
         say_status(run({"exec"}, {{VA, "kept"}}));
         print(show(rt_var_get("A")) + "\n");
       },
       "status 0\n[kept]\n", "", 0},
  });
}

TEST(RtCommands, ErrexitAndReturnStatus) {
  expect_cases({
      {"errexit ends on failure unless suppressed",
       [] {
         rt_errexit(1);  // off: goes on
         run({"set", "-e"});
         rt_errexit(0);
         // Suppression goes up and down by steps: while it is in force a failing status is handed
         // back, and after the matching -1 the next failure ends the process.
         rt_errexit_suppress(1);
         say_status(rt_errexit(3));
         rt_errexit_suppress(-1);
         rt_errexit(4);
         print("not reached\n");
       },
       "status 3\n", "", 4},
      {"return and exit operands",
       [] {
         Cmd ret({"return", "300"});
         // The status of a return is not cut to a byte, so 300 stays 300.
         say_status(rt_return_status(&ret.simple));
         run({"false"});
         // Without an operand the status is that of the last command, here the 1 from false.
         Cmd bare({"return"});
         say_status(rt_return_status(&bare.simple));
         Cmd bad({"return", "x"}, {}, 12);
         rt_return_status(&bad.simple);
       },
       "status 300\nstatus 1\n", "prog: 12: return: Illegal number: x\n", 2},
  });
}

// Standard output on a terminal: each line appears when it is written; a
// partial line waits for the next newline or the end.
TEST(RtOutput, TerminalGetsEachLineAtOnce) {
  init_runtime();
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    GTEST_SKIP() << "no pseudo-terminals here";
  }
  // The child writes to this side, which it sees as a terminal; what it writes is read from the
  // master side.
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(slave, 1);
    rt_write_str(1, "first line\n");
    rt_write_str(1, "rest");
    char c;
    // Holds the child before its exit. If "rest" were written early, it would show up in the
    // parent's first read.
    if (read(go[0], &c, 1) != 1) _exit(3);  // wait until the parent has read
    rt_exit(0);
  }
  close(slave);
  close(go[0]);
  auto read_some = [&](int timeout_ms) {
    std::string got;
    pollfd p = {master, POLLIN, 0};
    while (poll(&p, 1, timeout_ms) > 0) {
      char buf[256];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      // The first wait is long, to give the child time to start. After that 200 ms of silence
      // count as the end of this batch.
      timeout_ms = 200;
    }
    return got;
  };
  EXPECT_EQ(read_some(5000), "first line\r\n");  // the terminal adds the \r
  // One byte lets the child go on to rt_exit, which has to write out the partial line.
  ASSERT_EQ(write(go[1], "x", 1), 1);
  EXPECT_EQ(read_some(5000), "rest");
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  close(go[1]);
  close(master);
}

// Not a terminal: nothing is written before the buffer fills or the end,
// and long output comes out whole and in order.
TEST(RtOutput, PipeOutputIsBufferedAndComplete) {
  Outcome o = in_child([] {
    std::string big;
    // The numbers and commas come to 13890 bytes, more than in_child takes in a single read.
    for (int i = 0; i < 3000; ++i) big += std::to_string(i) + ",";
    print("head;");
    print(big);
    rt_write_str(2, "err;");  // unbuffered: the stdout written before it goes first
    print("tail");
  });
  std::string want = "head;";
  for (int i = 0; i < 3000; ++i) want += std::to_string(i) + ",";
  // The two streams arrive through separate pipes, so this checks that each is complete, not their
  // order to one another.
  EXPECT_EQ(o.out, want + "tail");
  EXPECT_EQ(o.err, "err;");
}

}  // namespace

// times prints the program's and its children's user and system times as
// dash does: minutes, then seconds with six decimals; after a child that
// used the processor, its time is counted in the second line.
TEST(RtCommands, TimesPrintsMinutesAndSeconds) {
  Outcome o = in_child([] {
    pid_t pid = fork();
    if (pid == 0) {
      // volatile keeps the compiler from dropping the loop, which has to use real processor time.
      volatile uint64_t spin = 0;
      struct timespec start, now;
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
      do {
        for (int i = 0; i < 100000; ++i) spin = spin + 1;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
      } while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 < 30);
      _exit(0);
    }
    // The system adds a child's times to its parent's account once it has been waited for, so this
    // must come before the call to times.
    waitpid(pid, nullptr, 0);
    char name[] = "times";
    char *argv[] = {name, nullptr};
    rt_set_status(rt_builtin_times(1, argv));
  });
  ASSERT_EQ(o.status, 0) << o.err;
  const std::regex shape(
      "("
      "[0-9]+m[0-9]+\\.[0-9]{6}s [0-9]+m[0-9]+\\.[0-9]{6}s\n"
      "){2}");
  // The whole output must match, so exactly two lines of two times each are accepted.
  EXPECT_TRUE(std::regex_match(o.out, shape)) << o.out;
  // The child's 30 ms of user time show in the second line.
  const std::string second = o.out.substr(o.out.find('\n') + 1);
  // Looks at the text up to the first blank, the user time of the children.
  EXPECT_NE(second.substr(0, second.find(' ')), "0m0.000000s") << o.out;
}
