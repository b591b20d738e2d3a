// Word expansion in the runtime (runtime/expand.cpp), through torva_rt_host.
//
// Each row is a setup (positional parameters, variables, options), a word
// as sh text beside the same word built from parts, and what dash makes of
// it: "N:[field]..." or "!message" for an error that ends the shell with
// status 2. One test runs dash on every row's text so that the table stays
// dash's; the others expand the parts in a forked child (rt_die ends the
// process) started like a generated program, in a directory of fixture
// files for pathname expansion.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "rt.h"
#include "run.h"

namespace {

// ---- Words from parts -------------------------------------------------------------

// Variable numbers of the pretend program.
const char *const kNames[] = {"x", "y", "z", "u", "r", "e", "IFS", "HOME"};
// The position of a name in kNames is its variable number, both in the parts built by V and in the
// var_names table that start_runtime hands over. Inserting a name is therefore harmless as long as
// both read this array, but a new name must also join the `unset` list in sh_setup, or dash may
// start the row with a value from the test's own environment.
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

// Linear search by name. An unknown name records a test failure and falls back on 0, the number of
// x, so the table can still be built and the failure is seen beside the row results.
uint32_t var_number(const char *name) {
  for (uint32_t i = 0; i < kNameCount; ++i)
    if (std::strcmp(kNames[i], name) == 0) return i;
  ADD_FAILURE() << "no variable number for " << name;
  return 0;
}

// Descriptors point at each other by address: keep them where they are.
std::deque<std::string> g_texts;
// A deque keeps existing elements in place on push_back, where a vector would move them as it
// grows and leave the stored addresses dangling. Nothing is taken out again, so calling a table
// function twice simply adds a second set of descriptors.
std::deque<std::vector<RtPart>> g_parts;
std::deque<RtWord> g_words;
std::deque<RtArith> g_ariths;

// Descriptors hold addresses as 64-bit integers. A null pointer becomes 0, which is how a part
// without an argument word or an expression without compiled code is written.
uint64_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// Stores the parts first and takes their address from the stored vector, because the argument dies
// on return. Nested calls work from the inside out: the inner W has stored its word before the
// outer part records its address. `W({})` is a word with zero parts, as in `${u-}`, and is not the
// same as a null argument.
const RtWord *W(std::vector<RtPart> parts) {
  g_parts.push_back(std::move(parts));
  RtWord w = {};
  w.nparts = static_cast<uint32_t>(g_parts.back().size());
  w.line = 1;
  w.parts = addr(g_parts.back().data());
  g_words.push_back(w);
  return &g_words.back();
}

// Copies the text into g_texts and points at that copy, since `s` is usually a temporary made from
// a literal. The length is stored beside the NUL-terminated text, so empty text such as DQL("") is
// still a part with length 0; that is what keeps an empty quoted word as one field.
RtPart text_part(RtPartKind kind, const std::string &s, uint32_t flags) {
  g_texts.push_back(s);
  RtPart p = {};
  p.kind = kind;
  p.flags = flags;
  p.len = static_cast<uint32_t>(s.size());
  p.text = addr(g_texts.back().c_str());
  return p;
}

// Unquoted literal text; quoted ('...' or backslash); inside "...".
RtPart L(const std::string &s) { return text_part(RT_PART_LITERAL, s, 0); }
RtPart Q(const std::string &s) { return text_part(RT_PART_LITERAL, s, RT_PF_QUOTED); }
// Carries both flags, whereas Q carries just RT_PF_QUOTED. Text within a word that is itself
// inside "${...}" is written with plain L in the rows, the quoting then coming from the enclosing
// part.
RtPart DQL(const std::string &s) {
  return text_part(RT_PART_LITERAL, s, RT_PF_QUOTED | RT_PF_DQUOTE);
}
// The part covers the tilde and the user name but not the slash, so `~root/x` is T("root")
// followed by L("/x"). An empty user is the plain `~` that takes HOME.
RtPart T(const std::string &user = "") { return text_part(RT_PART_TILDE, user, 0); }

// Shared builder for V, Pos and S. `index` is the variable number, the parameter's position, or 0
// for the special parameters. `colon` makes the difference between `${x-w}` and `${x:-w}`: with x
// set but empty the first gives nothing and the second gives w.
RtPart param(RtParamKind kind, uint32_t index, RtParamOp op = RT_OP_PLAIN,
             const RtWord *arg = nullptr, bool colon = false) {
  RtPart p = {};
  p.kind = RT_PART_PARAM;
  p.param = kind;
  p.index = index;
  p.op = op;
  p.flags = colon ? uint32_t{RT_PF_COLON} : 0u;
  p.arg = addr(arg);
  return p;
}
// Names a variable by its text and stores its number, so the name must be one of kNames.
RtPart V(const char *name, RtParamOp op = RT_OP_PLAIN, const RtWord *arg = nullptr,
         bool colon = false) {
  return param(RT_PARAM_VAR, var_number(name), op, arg, colon);
}
// `n` is the full number, not a digit: Pos(10) is `${10}`, the tenth parameter.
RtPart Pos(uint32_t n, RtParamOp op = RT_OP_PLAIN, const RtWord *arg = nullptr,
           bool colon = false) {
  return param(RT_PARAM_POSITIONAL, n, op, arg, colon);
}
// Parameters without a number or name, such as `$@`, `$#` or `$?`; the kind alone identifies them.
RtPart S(RtParamKind kind, RtParamOp op = RT_OP_PLAIN, const RtWord *arg = nullptr,
         bool colon = false) {
  return param(kind, 0, op, arg, colon);
}
// The part inside double quotes.
RtPart D(RtPart p) {
  // Adds the flag to the copy of the part and keeps the flags it already has, a colon included.
  // The parts of its argument word are left as they are: for "${u-a b}" the inner L("a b") stays
  // unmarked, and the expected single field [a b] depends on the outer flag being applied to it
  // during expansion.
  p.flags |= RT_PF_DQUOTE;
  return p;
}

// Plays the part of code compiled for `$((3+4))`. The row passes the same expression as text, so
// dash and the runtime have the same answer to give.
int64_t compiled_seven() { return 7; }

// $((...)): compiled (code) or evaluated from its expanded text.
RtPart A(int64_t (*code)(), const RtWord *text) {
  // With `code` null the address stays 0 and the value has to come from `text`; with a function
  // its address is stored as a number like the other pointers. The record goes into g_ariths
  // because the part refers to it by address.
  RtArith a = {};
  a.code = addr(reinterpret_cast<const void *>(code));
  a.text = addr(text);
  a.line = 1;
  g_ariths.push_back(a);
  RtPart p = {};
  p.kind = RT_PART_ARITH;
  p.arg = addr(&g_ariths.back());
  return p;
}

// ---- Running a child --------------------------------------------------------------

struct ChildResult {
  std::string out, err;
  // Stays -1 when the pipes cannot be made. That matches neither success nor a shell error, so
  // outcome() turns it into a "status -1" text that no row expects.
  int status = -1;
};

// Set once by ExpandEnv::SetUp before the tests run, and read by run_child in the child after the
// fork.
std::string g_fixture_dir;

// Reads until end of file or an error and closes the descriptor, so the caller gives it up. End of
// file comes once no process holds the write end open any more.
std::string read_all(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  close(fd);
  return s;
}

// Runs `body` in a child in the fixture directory; its stdout and stderr
// are collected (the child must end itself).
ChildResult run_child(const std::function<void()> &body) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  // The child gets a copy of the whole address space, so words built in the parent are valid there
  // at the same addresses. In the other direction nothing comes back but the two pipes and the
  // exit status: variables, options and positional parameters that a row changes disappear with
  // the child.
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    // After the dup2 calls the child needs the pipes only as descriptors 1 and 2. The originals
    // are closed so that they are not passed on to dash by exec.
    close(out[0]);
    close(err[0]);
    close(out[1]);
    close(err[1]);
    // The statuses 99 here, 98 for a body that returns and 127 for a dash that could not be
    // started lie outside the 0 and 2 that outcome() interprets, so each shows up by number in the
    // failure text.
    if (chdir(g_fixture_dir.c_str()) != 0) _exit(99);
    body();
    _exit(98);
  }
  // The parent must drop its own write ends before reading; while it held them, read_all would
  // wait forever for an end of file.
  close(out[1]);
  close(err[1]);
  ChildResult r;
  // Outputs are small: read one after the other.
  r.out = read_all(out[0]);
  // Standard output is drained first, so it may be far larger than a pipe holds, which
  // LongValuesAndManyFields relies on. A child that filled the stderr pipe while stdout was still
  // open would block, as nobody reads it until now.
  r.err = read_all(err[0]);
  int st = 0;
  // Waiting comes after reading: a child blocked on a full pipe would not exit, and a waitpid
  // placed earlier would then not return.
  waitpid(pid, &st, 0);
  // Death by a signal is folded into the status the way shells do it: SIGSEGV, number 11, gives
  // 139.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// "N:[a][b]" for success; "!message" for a shell error with status 2 (the
// message without dash's "NAME: LINE: " prefix).
std::string outcome(const ChildResult &r) {
  // Status 0 alone is not enough. Any text on stderr sends the result to the last return, so a
  // stray warning fails the row.
  if (r.status == 0 && r.err.empty()) return r.out;
  if (r.status == 2) {
    std::string e = r.err;
    // Cuts after the second ": ". For "expand_test: 1: u: parameter not set" the first ends the
    // name and the second the line number, which leaves "u: parameter not set". Dash's own name
    // differs from expand_test, so the comparison depends on this cut. With fewer than two
    // separators the text is kept whole.
    size_t a = e.find(": ");
    size_t b = a == std::string::npos ? a : e.find(": ", a + 2);
    if (b != std::string::npos) e = e.substr(b + 2);
    // Removes one newline and nothing else: the row for `${u?""}` expects "!u: " with its trailing
    // blank.
    if (!e.empty() && e.back() == '\n') e.pop_back();
    return "!" + e;
  }
  return "status " + std::to_string(r.status) + " out '" + r.out + "' err '" + r.err + "'";
}

// Writes the same format as the shell function p in sh_setup, so one expected text serves both
// runs. The count in front tells no fields, "0:", from one empty field, "1:[]".
std::string fields_text(const RtVec &v) {
  std::string s = std::to_string(v.count) + ":";
  for (size_t i = 0; i < v.count; ++i) s += "[" + std::string(v.items[i]) + "]";
  return s;
}

// Uses write(2) because the child leaves through _exit, which does not flush stdio buffers. A
// write may take just part of the text, hence the loop; on an error the output stays short and the
// comparison fails.
void write_out(const std::string &s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = write(1, s.data() + off, s.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
}

// ---- Env -----------------------------------------------------------------------------

struct Env {
  // The positional parameters from $1 on. start_runtime stores pointers into these strings, so the
  // Env must live until the child is done with them.
  std::vector<std::string> pos;
  // Value null: unset.
  std::vector<std::pair<const char *, const char *>> vars;
  // Used in two ways: sh_setup pastes the text after `set`, while start_runtime looks at it letter
  // by letter. A new option letter therefore needs a branch in start_runtime as well.
  const char *options = "";        // for `set`: "-u", "-f"
  const char *readonly = nullptr;  // a variable made readonly (after vars)
};

// Within single quotes nothing but the quote itself is special, so that one character is written
// by closing the string, adding an escaped quote and opening it again: it's becomes 'it'\''s'.
std::string sh_quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// The same setup as dash commands.
std::string sh_setup(const Env &s) {
  // p prints the number of its arguments and then each one in brackets. Calling it with the row's
  // word shows exactly which fields dash made of that word.
  std::string t = "p() { printf '%d:' $#; for a; do printf '[%s]' \"$a\"; done; }; ";
  // Dash inherits the test's environment, so the names are unset first. Without that, HOME would
  // be set and the row expecting `~/x` to stay [~/x] would fail. `set --` with nothing after it
  // clears the positional parameters.
  t += "unset x y z u r e HOME; set --";
  for (const auto &a : s.pos) t += " " + sh_quote(a);
  t += "; ";
  for (const auto &[name, value] : s.vars) {
    // A null value and an empty one are different states: `${x-def}` gives def for an unset x and
    // nothing for an empty one.
    if (value)
      t += std::string(name) + "=" + sh_quote(value) + "; ";
    else
      t += std::string("unset ") + name + "; ";
  }
  // Readonly follows the assignments, since a variable could not be assigned after it.
  // start_runtime applies its steps in the same order; the two have to be changed together.
  if (s.readonly) t += std::string("readonly ") + s.readonly + "; ";
  if (*s.options) t += std::string("set ") + s.options + "; ";
  return t;
}

// This and the name table are globals because the runtime is given their addresses and goes on
// running after start_runtime has returned.
RtProgram g_program;
std::vector<RtStr> g_var_names;

// In the child: the runtime started as a program with these arguments,
// then the setup applied.
void start_runtime(const Env &s) {
  // Filled completely before its data() address is taken below, as push_back may move the elements
  // while the vector grows.
  g_var_names.clear();
  for (const char *n : kNames) g_var_names.push_back({addr(n), std::strlen(n)});
  g_program = {};
  g_program.nvars = static_cast<uint32_t>(kNameCount);
  g_program.var_names = addr(g_var_names.data());
  // argc, argv..., 0, envp (empty)..., 0, auxv AT_NULL.
  static std::vector<uint64_t> stack;
  // This is `$0` and the name in front of error messages; the tests for the message prefix and for
  // the program name spell it out in what they expect.
  static const char arg0[] = "expand_test";
  stack.clear();
  // Lays out the initial process stack. For the parameters "a b" and "c" it holds 3, the addresses
  // of arg0, "a b" and "c", and then four zeros: the end of argv, the end of an empty environment,
  // and the type and value of the closing auxv entry.
  stack.push_back(1 + s.pos.size());
  stack.push_back(addr(arg0));
  for (const auto &a : s.pos) stack.push_back(addr(a.c_str()));
  stack.push_back(0);
  stack.push_back(0);
  stack.push_back(0);
  stack.push_back(0);
  // Must come before the setup below, which changes variables and options of a runtime that is
  // already started. The environment is empty, so HOME is unset unless the row sets it.
  rt_start(stack.data(), &g_program);
  for (const auto &[name, value] : s.vars) {
    if (value)
      rt_var_set(name, value, 0);
    else
      rt_var_unset(name);
  }
  // Marks the variable by setting it once more to the value it has, or to the empty string if it
  // has none.
  if (s.readonly)
    rt_var_set(s.readonly, rt_var_get(s.readonly) ? rt_var_get(s.readonly) : "", RT_VAR_READONLY);
  // The dash in "-u" matches neither branch and is passed over.
  for (const char *o = s.options; *o; ++o) {
    if (*o == 'u') rt_opts.nounset = true;
    if (*o == 'f') rt_opts.noglob = true;
  }
}

ChildResult run_dash(const std::string &script) {
  // The script goes in with -c, so it needs no file, and relative patterns are matched in the
  // fixture directory like those of the runtime.
  return run_child([&] {
    execlp("dash", "dash", "-c", script.c_str(), static_cast<char *>(nullptr));
    // Reached only when execlp fails, since a successful exec does not return.
    _exit(127);
  });
}

// ---- The fixture directory ------------------------------------------------------------------

class ExpandEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    // An array rather than a pointer to a literal, because mkdtemp writes the final name over the
    // X characters.
    char tmpl[] = "/tmp/expand_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    g_fixture_dir = tmpl;
    // The names are chosen for the pathname rows: a literal star, a backslash, a blank and a
    // hidden file. Adding one changes expected texts; `*` for instance lists nine entries, eight
    // of these files and sub, with .h left out.
    for (const char *f : {"a*", "ab", "a\\b", "ac", "b", ".h", "c.txt", "d d", "e.txt"}) {
      std::string path = g_fixture_dir + "/" + f;
      int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
      ASSERT_GE(fd, 0) << path;
      close(fd);
    }
    ASSERT_EQ(mkdir((g_fixture_dir + "/sub").c_str(), 0755), 0);
    int fd = open((g_fixture_dir + "/sub/f").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + g_fixture_dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }
};

// The initializer does the work: it registers the environment before main runs, so that SetUp
// comes before the first test. GoogleTest owns the object and deletes it, so it must not be
// deleted here.
[[maybe_unused]] ::testing::Environment *const g_env =
    ::testing::AddGlobalTestEnvironment(new ExpandEnv);

// ---- Tables ------------------------------------------------------------------------------------

struct Row {
  // The same case in two notations, `sh` for dash and `word` for the runtime. They are tied
  // together only through the shared `expect`, so a change to one has to be made by hand in the
  // other.
  Env setup;
  std::string sh;  // the word as written
  const RtWord *word;
  std::string expect;
};

// Serves both as the script given to dash and as the label of a failing row, so a failure can be
// pasted into a shell in a directory with the same files.
std::string row_name(const Row &r) { return sh_setup(r.setup) + "p " + r.sh; }

// Fields of command words.
std::vector<Row> field_rows() {
  // Builds its descriptors anew on every call. The variable values are plain pointers, here to
  // string literals, and must outlive the rows.
  const Env none;
  const Env ab_c = {{"a b", "c"}, {}, "", nullptr};
  // With IFS set to a colon, "a::b" splits into three fields with an empty one in the middle,
  // while the blank in "a b" no longer separates anything.
  const Env colon_ifs = {{"a b", "c"}, {{"IFS", ":"}, {"x", "a::b"}}, "", nullptr};
  auto with = [](std::vector<std::string> pos, std::vector<std::pair<const char *, const char *>> v,
                 const char *opts = "") {
    return Env{std::move(pos), std::move(v), opts, nullptr};
  };
  // How blanks and other IFS characters differ, with IFS " :" and x " a : b  ::c ": the leading
  // blank is dropped, " : " counts as one delimiter after a, "  :" as one after b, and the next
  // colon ends an empty field before c. That gives 4:[a][b][][c]. A delimiter at the very end
  // opens no further field, so "a:" is 1:[a], unless a quoted part follows.
  std::vector<Row> rows = {
      // Literal text is never split; quotes keep empty words.
      {none, "a", W({L("a")}), "1:[a]"},
      {none, "'a b'", W({Q("a b")}), "1:[a b]"},
      {none, "\"\"", W({DQL("")}), "1:[]"},
      {none, "''", W({Q("")}), "1:[]"},
      {with({}, {{"IFS", "a"}}), "xay", W({L("xay")}), "1:[xay]"},

      // Field splitting of unquoted expansions.
      {colon_ifs, "$x", W({V("x")}), "3:[a][][b]"},
      {with({}, {{"IFS", ":"}, {"x", "a:"}}), "$x", W({V("x")}), "1:[a]"},
      {with({}, {{"IFS", ":"}, {"x", ":"}}), "$x", W({V("x")}), "1:[]"},
      {with({}, {{"IFS", ":"}, {"x", "::"}}), "$x", W({V("x")}), "2:[][]"},
      {with({}, {{"IFS", ":"}, {"x", ":a"}}), "$x", W({V("x")}), "2:[][a]"},
      {with({}, {{"IFS", ":"}, {"x", "a:"}}), "$x\"\"", W({V("x"), DQL("")}), "2:[a][]"},
      {with({}, {{"IFS", ":"}, {"x", "a:"}}), "$x\"b\"", W({V("x"), DQL("b")}), "2:[a][b]"},
      {with({}, {{"IFS", " :"}, {"x", " a : b  ::c "}}), "$x", W({V("x")}), "4:[a][b][][c]"},
      {with({}, {{"IFS", " :"}, {"x", " : a"}}), "$x", W({V("x")}), "2:[][a]"},
      {with({}, {{"IFS", " :"}, {"x", "a :  :"}}), "$x", W({V("x")}), "2:[a][]"},
      {with({}, {{"IFS", " :"}, {"x", "a: :b"}}), "$x", W({V("x")}), "3:[a][][b]"},
      {with({}, {{"x", " a \t b\n"}}), "$x", W({V("x")}), "2:[a][b]"},
      {with({}, {{"x", " a  b "}}), "y$x\"z\"", W({L("y"), V("x"), DQL("z")}), "4:[y][a][b][z]"},
      {with({}, {{"x", " "}}), "$x", W({V("x")}), "0:"},
      {with({}, {{"x", " "}}), "a$x\"\"", W({L("a"), V("x"), DQL("")}), "2:[a][]"},
      {with({}, {{"x", " "}}), "\"\"$x\"\"", W({DQL(""), V("x"), DQL("")}), "2:[][]"},
      {with({}, {{"x", " a"}}), "\"\"$x", W({DQL(""), V("x")}), "2:[][a]"},
      {with({}, {{"IFS", ""}, {"x", " a  b "}}), "$x", W({V("x")}), "1:[ a  b ]"},
      {with({}, {{"IFS", nullptr}, {"x", " a\tb "}}), "$x", W({V("x")}), "2:[a][b]"},
      {with({}, {{"IFS", "b"}, {"x", "abba"}}), "$x", W({V("x")}), "3:[a][][a]"},
      {with({}, {{"x", "a b"}}), "\"$x\"", W({D(V("x"))}), "1:[a b]"},
      {with({}, {{"x", ""}}), "$x", W({V("x")}), "0:"},
      {with({}, {{"x", ""}}), "\"$x\"", W({D(V("x"))}), "1:[]"},
      {none, "$u", W({V("u")}), "0:"},
      {none, "\"$u\"", W({D(V("u"))}), "1:[]"},
      {with({}, {{"x", "1 2"}, {"y", "3 4"}}), "$x-\"$y\"-$x",
       W({V("x"), L("-"), D(V("y")), L("-"), V("x")}), "3:[1][2-3 4-1][2]"},

      // "$@", "$*", $@, $* with none, one and several parameters.
      {none, "\"$@\"", W({D(S(RT_PARAM_AT))}), "0:"},
      {none, "\"$@\"\"\"", W({D(S(RT_PARAM_AT)), DQL("")}), "1:[]"},
      {none, "\"${@-}${@#x}\"",
       W({D(S(RT_PARAM_AT, RT_OP_DEFAULT, W({}))),
          D(S(RT_PARAM_AT, RT_OP_TRIM_SMALL_PREFIX, W({L("x")})))}),
       "1:[]"},
      {with({"a", "b"}, {}), "\"${@+}\"", W({D(S(RT_PARAM_AT, RT_OP_ALTERNATIVE, W({})))}), "1:[]"},
      {none, "x\"$@\"y", W({L("x"), D(S(RT_PARAM_AT)), L("y")}), "1:[xy]"},
      {none, "\"$@$@\"", W({D(S(RT_PARAM_AT)), D(S(RT_PARAM_AT))}), "1:[]"},
      {none, "\"$@$u\"$@", W({D(S(RT_PARAM_AT)), D(V("u")), S(RT_PARAM_AT)}), "1:[]"},
      {none, "\"$@\"$@'$@'", W({D(S(RT_PARAM_AT)), S(RT_PARAM_AT), Q("$@")}), "1:[$@]"},
      {none, "\"$*\"", W({D(S(RT_PARAM_STAR))}), "1:[]"},
      {none, "$*", W({S(RT_PARAM_STAR)}), "0:"},
      {with({""}, {}), "\"$@\"", W({D(S(RT_PARAM_AT))}), "1:[]"},
      {with({"", ""}, {}), "\"$@\"", W({D(S(RT_PARAM_AT))}), "2:[][]"},
      {with({"", ""}, {}), "$@", W({S(RT_PARAM_AT)}), "0:"},
      {with({"", ""}, {}), "$@\"\"", W({S(RT_PARAM_AT), DQL("")}), "1:[]"},
      {with({"", ""}, {}), "\"\"$@", W({DQL(""), S(RT_PARAM_AT)}), "1:[]"},
      {with({"a", ""}, {}), "$@\"\"", W({S(RT_PARAM_AT), DQL("")}), "2:[a][]"},
      {ab_c, "\"$@\"", W({D(S(RT_PARAM_AT))}), "2:[a b][c]"},
      {with({"a", "b"}, {}), "x\"$@\"y", W({L("x"), D(S(RT_PARAM_AT)), L("y")}), "2:[xa][by]"},
      {ab_c, "$@", W({S(RT_PARAM_AT)}), "3:[a][b][c]"},
      {ab_c, "\"$*\"", W({D(S(RT_PARAM_STAR))}), "1:[a b c]"},
      {with({"a b", "c"}, {{"IFS", ":-"}}), "\"$*\"", W({D(S(RT_PARAM_STAR))}), "1:[a b:c]"},
      {with({"a b", "c"}, {{"IFS", ""}}), "\"$*\"", W({D(S(RT_PARAM_STAR))}), "1:[a bc]"},
      {with({"a b", "c"}, {{"IFS", ""}}), "$*", W({S(RT_PARAM_STAR)}), "2:[a b][c]"},
      {with({"a b", "c d"}, {{"IFS", ""}}), "x$@y", W({L("x"), S(RT_PARAM_AT), L("y")}),
       "2:[xa b][c dy]"},
      {with({"", "a", ""}, {{"IFS", ":"}}), "$@", W({S(RT_PARAM_AT)}), "1:[a]"},
      {with({"a", "", "b"}, {{"IFS", ":"}}), "$*", W({S(RT_PARAM_STAR)}), "2:[a][b]"},
      {with({"a:", ":b"}, {{"IFS", ":"}}), "x$@y", W({L("x"), S(RT_PARAM_AT), L("y")}),
       "3:[xa][][by]"},
      {with({"a", ":b"}, {{"IFS", ":"}}), "$@", W({S(RT_PARAM_AT)}), "2:[a][b]"},
      {with({"a "}, {{"IFS", " :"}}), "$@\":b\"", W({S(RT_PARAM_AT), DQL(":b")}), "2:[a][:b]"},
      {with({"a", "b"}, {{"x", " 1 "}}), "$x\"$@\"$x", W({V("x"), D(S(RT_PARAM_AT)), V("x")}),
       "4:[1][a][b][1]"},
      {with({"a", ""}, {{"x", ":c"}, {"IFS", ":"}}), "\"$@\"$x", W({D(S(RT_PARAM_AT)), V("x")}),
       "3:[a][][c]"},
      {with({}, {{"x", ":c"}, {"IFS", ":"}}), "\"$@\"$x", W({D(S(RT_PARAM_AT)), V("x")}),
       "2:[][c]"},

      {with({"a", "b"}, {}), "\"$@$@\"", W({D(S(RT_PARAM_AT)), D(S(RT_PARAM_AT))}), "3:[a][ba][b]"},
      {with({"a", "", "b"}, {}), "\"-$@-\"", W({DQL("-"), D(S(RT_PARAM_AT)), DQL("-")}),
       "3:[-a][][b-]"},
      {with({"a*", "b"}, {}), "x$@", W({L("x"), S(RT_PARAM_AT)}), "2:[xa*][b]"},
      {with({"a*", "b"}, {}), "$@", W({S(RT_PARAM_AT)}), "5:[a*][a\\b][ab][ac][b]"},
      {with({}, {{"IFS", "*"}, {"x", "a*b"}}), "$x", W({V("x")}), "2:[a][b]"},

      // After a "$@" with parameters, dash delimits at each IFS white-space
      // character (and between the parameters of $@) as at other IFS
      // characters.
      {with({"c"}, {{"x", "a  b"}}), "$x\"$@\"$x", W({V("x"), D(S(RT_PARAM_AT)), V("x")}),
       "4:[a][bca][][b]"},
      {with({"c"}, {{"x", "  a   "}}), "\"$@\"$x", W({D(S(RT_PARAM_AT)), V("x")}),
       "5:[c][][a][][]"},
      {with({}, {{"x", "a  b"}}), "\"$@\"$x", W({D(S(RT_PARAM_AT)), V("x")}), "2:[a][b]"},
      {with({"c"}, {{"x", "a  b"}}), "\"$*\"$x", W({D(S(RT_PARAM_STAR)), V("x")}), "2:[ca][b]"},
      {with({"c"}, {{"x", "a  b"}}), "\"$@\"$x$x", W({D(S(RT_PARAM_AT)), V("x"), V("x")}),
       "4:[ca][][ba][b]"},
      {with({"c"}, {{"x", "a  b"}, {"e", ""}}), "\"$@\"$e$x",
       W({D(S(RT_PARAM_AT)), V("e"), V("x")}), "2:[ca][b]"},
      {with({"c"}, {{"x", "a  b"}}), "\"$@\"y\"$x\"~$x",
       W({D(S(RT_PARAM_AT)), L("y"), D(V("x")), L("~"), V("x")}), "3:[cya  b~a][][b]"},
      {with({"c"}, {{"x", "a  b"}}), "\"$@\"$u${u:-\"\"}$x",
       W({D(S(RT_PARAM_AT)), V("u"), V("u", RT_OP_DEFAULT, W({DQL("")}), true), V("x")}),
       "3:[ca][][b]"},
      {with({"c"}, {{"x", "a  b"}}), "\"$@\"${u-x  y$x}",
       W({D(S(RT_PARAM_AT)), V("u", RT_OP_DEFAULT, W({L("x  y"), V("x")}))}), "4:[cx][][ya][b]"},
      {with({"ab", "-", ":a:"}, {{"IFS", " :"}}), "\"$@\"$1$*",
       W({D(S(RT_PARAM_AT)), Pos(1), S(RT_PARAM_STAR)}), "5:[ab][-][:a:abab][-][a]"},
      {with({"c"}, {{"x", "a  b"}}), "${u=\"$@\"$x}",
       W({V("u", RT_OP_ASSIGN, W({D(S(RT_PARAM_AT)), V("x")}))}), "3:[ca][][b]"},
      {with({"c"}, {{"x", "a  b"}}), "${u=\"$@$x$e\"}",
       W({V("u", RT_OP_ASSIGN, W({D(S(RT_PARAM_AT)), D(V("x")), V("e")}))}), "3:[ca][][b]"},
      {with({"c"}, {{"x", "a  b"}, {"e", ""}}), "${u=\"$@\"$e$x}",
       W({V("u", RT_OP_ASSIGN, W({D(S(RT_PARAM_AT)), V("e"), V("x")}))}), "3:[ca][][b]"},
      {with({"c"}, {{"x", "a  b"}, {"e", ""}}), "${u=\"$@${y:=$x}\"}",
       W({V("u", RT_OP_ASSIGN,
            W({D(S(RT_PARAM_AT)), D(V("y", RT_OP_ASSIGN, W({V("x")}), true))}))}),
       "3:[ca][][b]"},
      {with({"c"}, {{"x", "a  b"}}), "${x#\"$@\"}$x",
       W({V("x", RT_OP_TRIM_SMALL_PREFIX, W({D(S(RT_PARAM_AT))})), V("x")}), "3:[a][ba][b]"},
      {with({"c", "", "d"}, {}), "\"$@\"$@", W({D(S(RT_PARAM_AT)), S(RT_PARAM_AT)}),
       "5:[c][][dc][][d]"},
      {with({"c"}, {{"y", "a : b"}, {"IFS", " :"}}), "${u-\"$@\"}$y",
       W({V("u", RT_OP_DEFAULT, W({D(S(RT_PARAM_AT))})), V("y")}), "4:[ca][][][b]"},

      // Other special and positional parameters.
      {ab_c, "$#-$1-${2}", W({S(RT_PARAM_COUNT), L("-"), Pos(1), L("-"), Pos(2)}), "2:[2-a][b-c]"},
      {with({"1", "2", "3", "4", "5", "6", "7", "8", "9", "ten", "eleven"}, {}), "${10}${11}$3",
       W({Pos(10), Pos(11), Pos(3)}), "1:[teneleven3]"},
      {ab_c, "\"$3\"", W({D(Pos(3))}), "1:[]"},
      {none, "$?", W({S(RT_PARAM_STATUS)}), "1:[0]"},
      {with({}, {}, "-u"), "$-", W({S(RT_PARAM_FLAGS)}), "1:[u]"},
      {none, "$!", W({S(RT_PARAM_BG_PID)}), "0:"},

      // ${#x}
      {with({}, {{"x", "abc def"}}), "${#x}", W({V("x", RT_OP_LENGTH)}), "1:[7]"},
      {none, "${#u}", W({V("u", RT_OP_LENGTH)}), "1:[0]"},
      {with({"a b", "c"}, {{"IFS", ":"}}), "${#*}${#@}${#1}",
       W({S(RT_PARAM_STAR, RT_OP_LENGTH), S(RT_PARAM_AT, RT_OP_LENGTH), Pos(1, RT_OP_LENGTH)}),
       "1:[553]"},
      {with({}, {{"IFS", "1"}, {"x", "01234567890"}}), "${#x}", W({V("x", RT_OP_LENGTH)}),
       "2:[][]"},

      // ${x-w} ${x:-w} ${x+w} ${x:+w}: the word is part of the result.
      {none, "${u-}", W({V("u", RT_OP_DEFAULT, W({}))}), "0:"},
      {none, "\"${u-}\"", W({D(V("u", RT_OP_DEFAULT, W({})))}), "1:[]"},
      {none, "${u-\"\"}", W({V("u", RT_OP_DEFAULT, W({DQL("")}))}), "1:[]"},
      {none, "${u-a b}", W({V("u", RT_OP_DEFAULT, W({L("a b")}))}), "2:[a][b]"},
      {none, "${u-\"a b\"}", W({V("u", RT_OP_DEFAULT, W({DQL("a b")}))}), "1:[a b]"},
      {none, "\"${u-a b}\"", W({D(V("u", RT_OP_DEFAULT, W({L("a b")})))}), "1:[a b]"},
      {with({}, {{"x", "1 2"}}), "${u-\"$x\"z$x}",
       W({V("u", RT_OP_DEFAULT, W({D(V("x")), L("z"), V("x")}))}), "2:[1 2z1][2]"},
      {with({}, {{"x", "1 2"}}), "\"${u-$x}\"", W({D(V("u", RT_OP_DEFAULT, W({V("x")})))}),
       "1:[1 2]"},
      {ab_c, "${u-\"$@\"}", W({V("u", RT_OP_DEFAULT, W({D(S(RT_PARAM_AT))}))}), "2:[a b][c]"},
      {ab_c, "${u-$@}", W({V("u", RT_OP_DEFAULT, W({S(RT_PARAM_AT)}))}), "3:[a][b][c]"},
      {with({}, {{"x", ""}}), "${x-def}${x:-def}",
       W({V("x", RT_OP_DEFAULT, W({L("def")})), V("x", RT_OP_DEFAULT, W({L("def")}), true)}),
       "1:[def]"},
      {with({}, {{"x", "v"}}), "${x:-def}", W({V("x", RT_OP_DEFAULT, W({L("def")}), true)}),
       "1:[v]"},
      {with({}, {{"x", "5"}}), "${x+set}${u+set}${x:+set}",
       W({V("x", RT_OP_ALTERNATIVE, W({L("set")})), V("u", RT_OP_ALTERNATIVE, W({L("set")})),
          V("x", RT_OP_ALTERNATIVE, W({L("set")}), true)}),
       "1:[setset]"},
      {with({}, {{"x", ""}}), "${x+set}-${x:+set}-\"${x:+set}\"",
       W({V("x", RT_OP_ALTERNATIVE, W({L("set")})), L("-"),
          V("x", RT_OP_ALTERNATIVE, W({L("set")}), true), L("-"),
          D(V("x", RT_OP_ALTERNATIVE, W({L("set")}), true))}),
       "1:[set--]"},
      {none, "${@-def}${@+alt}",
       W({S(RT_PARAM_AT, RT_OP_DEFAULT, W({L("def")})),
          S(RT_PARAM_AT, RT_OP_ALTERNATIVE, W({L("alt")}))}),
       "1:[alt]"},
      {none, "${*:-d}", W({S(RT_PARAM_STAR, RT_OP_DEFAULT, W({L("d")}), true)}), "1:[d]"},
      {with({""}, {}), "\"${@:-def}\"", W({D(S(RT_PARAM_AT, RT_OP_DEFAULT, W({L("def")}), true))}),
       "1:[def]"},
      {with({"", ""}, {}), "\"${@:-def}\"",
       W({D(S(RT_PARAM_AT, RT_OP_DEFAULT, W({L("def")}), true))}), "2:[][]"},
      {with({"", ""}, {{"IFS", ""}}), "${*:+alt}\"${@:-def}\"",
       W({S(RT_PARAM_STAR, RT_OP_ALTERNATIVE, W({L("alt")}), true),
          D(S(RT_PARAM_AT, RT_OP_DEFAULT, W({L("def")}), true))}),
       "2:[][]"},
      {none, "\"${u:-\"$@\"}\"", W({D(V("u", RT_OP_DEFAULT, W({D(S(RT_PARAM_AT))}), true))}),
       "1:[]"},
      {none, "${u:-\"$@\"}", W({V("u", RT_OP_DEFAULT, W({D(S(RT_PARAM_AT))}), true)}), "0:"},
      {with({"a", "b"}, {}), "\"${u:-$@}\"",
       W({D(V("u", RT_OP_DEFAULT, W({D(S(RT_PARAM_AT))}), true))}), "2:[a][b]"},
      {with({"a", "b"}, {{"x", "1"}}), "\"${x:+$*}\"",
       W({D(V("x", RT_OP_ALTERNATIVE, W({D(S(RT_PARAM_STAR))}), true))}), "1:[a b]"},
      {none, "${!-none}", W({S(RT_PARAM_BG_PID, RT_OP_DEFAULT, W({L("none")}))}), "1:[none]"},

      // ${x=w} ${x:=w}: assigns, then expands the variable.
      {none, "${u=a  b}", W({V("u", RT_OP_ASSIGN, W({L("a  b")}))}), "2:[a][b]"},
      {none, "${u=\"a  b\"}$u", W({V("u", RT_OP_ASSIGN, W({DQL("a  b")})), V("u")}),
       "3:[a][ba][b]"},
      {with({}, {{"u", ""}}), "\"${u:=a  b}\"", W({D(V("u", RT_OP_ASSIGN, W({L("a  b")}), true))}),
       "1:[a  b]"},
      {with({}, {{"u", "k"}}), "${u:=a}", W({V("u", RT_OP_ASSIGN, W({L("a")}), true)}), "1:[k]"},
      {ab_c, "${u=$@}", W({V("u", RT_OP_ASSIGN, W({S(RT_PARAM_AT)}))}), "3:[a][b][c]"},
      {with({"a b", "c"}, {{"IFS", ":"}}), "${u=$*}\"$u\"",
       W({V("u", RT_OP_ASSIGN, W({S(RT_PARAM_STAR)})), D(V("u"))}), "2:[a b][ca b:c]"},
      {with({}, {{"HOME", "/h"}}), "${u=~/x}", W({V("u", RT_OP_ASSIGN, W({T(), L("/x")}))}),
       "1:[/h/x]"},
      {with({}, {{"r", "1"}}), "${r=x}", W({V("r", RT_OP_ASSIGN, W({L("x")}))}), "1:[1]"},
      {Env{{}, {{"r", ""}}, "", "r"}, "${r:=x}", W({V("r", RT_OP_ASSIGN, W({L("x")}), true)}),
       "!r: is read only"},
      {none, "${3=x}", W({Pos(3, RT_OP_ASSIGN, W({L("x")}))}), "!3: bad variable name"},
      {with({"a"}, {}), "${1=x}", W({Pos(1, RT_OP_ASSIGN, W({L("x")}))}), "1:[a]"},
      {none, "${@:=x}", W({S(RT_PARAM_AT, RT_OP_ASSIGN, W({L("x")}), true)}),
       "!@: bad variable name"},

      // ${x?w} ${x:?w}
      {none, "${u?}", W({V("u", RT_OP_ERROR)}), "!u: parameter not set"},
      {with({}, {{"u", ""}}), "${u:?}", W({V("u", RT_OP_ERROR, nullptr, true)}),
       "!u: parameter not set or null"},
      {with({}, {{"x", "v"}}), "${u?oops $x}", W({V("u", RT_OP_ERROR, W({L("oops "), V("x")}))}),
       "!u: oops v"},
      {with({}, {{"u", ""}}), "${u:?\"x  y\"}", W({V("u", RT_OP_ERROR, W({DQL("x  y")}), true)}),
       "!u: x  y"},
      {none, "${u?\"\"}", W({V("u", RT_OP_ERROR, W({DQL("")}))}), "!u: "},
      {with({}, {{"u", ""}}), "${u?}", W({V("u", RT_OP_ERROR)}), "0:"},
      {none, "${1?}", W({Pos(1, RT_OP_ERROR)}), "!1: parameter not set"},
      {none, "${@?}${*:?x}",
       W({S(RT_PARAM_AT, RT_OP_ERROR), S(RT_PARAM_STAR, RT_OP_ERROR, W({L("x")}), true)}), "!*: x"},
      {none, "${!?}", W({S(RT_PARAM_BG_PID, RT_OP_ERROR)}), "!!: parameter not set"},

      {with({}, {{"x", "1"}}), "${x-${y!z}}", W({V("x", RT_OP_DEFAULT, W({V("y", RT_OP_BAD)}))}),
       "1:[1]"},
      {with({}, {}, "-u"), "a${x!y}b", W({L("a"), V("x", RT_OP_BAD), L("b")}), "!Bad substitution"},

      // set -u
      {with({}, {}, "-u"), "$u", W({V("u")}), "!u: parameter not set"},
      {with({}, {}, "-u"), "${#u}", W({V("u", RT_OP_LENGTH)}), "!u: parameter not set"},
      {with({}, {}, "-u"), "$1", W({Pos(1)}), "!1: parameter not set"},
      {with({}, {}, "-u"), "${u%a}", W({V("u", RT_OP_TRIM_SMALL_SUFFIX, W({L("a")}))}),
       "!u: parameter not set"},
      {with({}, {}, "-u"), "$!", W({S(RT_PARAM_BG_PID)}), "!!: parameter not set"},
      {with({}, {}, "-u"), "$@\"$@\"$*\"$*\"",
       W({S(RT_PARAM_AT), D(S(RT_PARAM_AT)), S(RT_PARAM_STAR), D(S(RT_PARAM_STAR))}), "1:[]"},
      {with({}, {}, "-u"), "${u-x}${u+y}${u:-z}",
       W({V("u", RT_OP_DEFAULT, W({L("x")})), V("u", RT_OP_ALTERNATIVE, W({L("y")})),
          V("u", RT_OP_DEFAULT, W({L("z")}), true)}),
       "1:[xz]"},

      // Trimming with patterns; quoted parts of a pattern are literal.
      {with({}, {{"x", "abcabc"}}), "${x#*b}/${x##*b}/${x%b*}/${x%%b*}/${x#x}/${x%}",
       W({V("x", RT_OP_TRIM_SMALL_PREFIX, W({L("*b")})), L("/"),
          V("x", RT_OP_TRIM_LARGE_PREFIX, W({L("*b")})), L("/"),
          V("x", RT_OP_TRIM_SMALL_SUFFIX, W({L("b*")})), L("/"),
          V("x", RT_OP_TRIM_LARGE_SUFFIX, W({L("b*")})), L("/"),
          V("x", RT_OP_TRIM_SMALL_PREFIX, W({L("x")})), L("/"),
          V("x", RT_OP_TRIM_SMALL_SUFFIX, W({}))}),
       "1:[cabc/c/abca/a/abcabc/abcabc]"},
      {with({}, {{"x", "/usr/lib/file.tar.gz"}}), "${x##*/},${x%/*},${x%%.*},${x#*.}",
       W({V("x", RT_OP_TRIM_LARGE_PREFIX, W({L("*/")})), L(","),
          V("x", RT_OP_TRIM_SMALL_SUFFIX, W({L("/*")})), L(","),
          V("x", RT_OP_TRIM_LARGE_SUFFIX, W({L(".*")})), L(","),
          V("x", RT_OP_TRIM_SMALL_PREFIX, W({L("*.")}))}),
       "1:[file.tar.gz,/usr/lib,/usr/lib/file,tar.gz]"},
      {with({}, {{"y", "a*bc"}}), "${y#\"a*\"}${y#a\\*}${y%%*}",
       W({V("y", RT_OP_TRIM_SMALL_PREFIX, W({DQL("a*")})),
          V("y", RT_OP_TRIM_SMALL_PREFIX, W({L("a"), Q("*")})),
          V("y", RT_OP_TRIM_LARGE_SUFFIX, W({L("*")}))}),
       "1:[bcbc]"},
      {with({}, {{"y", "a*bc"}}), "\"${y#a*}\"",
       W({D(V("y", RT_OP_TRIM_SMALL_PREFIX, W({L("a*")})))}), "1:[*bc]"},
      {with({}, {{"x", "a*"}, {"y", "abc"}}), "${y#$x}/${y#\"$x\"}",
       W({V("y", RT_OP_TRIM_SMALL_PREFIX, W({V("x")})), L("/"),
          V("y", RT_OP_TRIM_SMALL_PREFIX, W({D(V("x"))}))}),
       "1:[bc/abc]"},
      {with({}, {{"x", "a\\*"}, {"y", "a*bc"}}), "\"${y#$x}\"",
       W({D(V("y", RT_OP_TRIM_SMALL_PREFIX, W({V("x")})))}), "1:[bc]"},
      {with({}, {{"x", "abc"}}), "${x%[bc]}${x%%[bc]*}${x#?}",
       W({V("x", RT_OP_TRIM_SMALL_SUFFIX, W({L("[bc]")})),
          V("x", RT_OP_TRIM_LARGE_SUFFIX, W({L("[bc]*")})),
          V("x", RT_OP_TRIM_SMALL_PREFIX, W({L("?")}))}),
       "1:[ababc]"},
      {with({}, {{"y", ""}}), "${u#${x=z}}-${y#${e=z}}-$x-$e",
       W({V("u", RT_OP_TRIM_SMALL_PREFIX, W({V("x", RT_OP_ASSIGN, W({L("z")}))})), L("-"),
          V("y", RT_OP_TRIM_SMALL_PREFIX, W({V("e", RT_OP_ASSIGN, W({L("z")}))})), L("-"), V("x"),
          L("-"), V("e")}),
       "1:[---z]"},
      {with({}, {{"x", "a b  c"}}), "${x#a}", W({V("x", RT_OP_TRIM_SMALL_PREFIX, W({L("a")}))}),
       "2:[b][c]"},
      {with({"a", "b"}, {}), "\"${@#a}\"",
       W({D(S(RT_PARAM_AT, RT_OP_TRIM_SMALL_PREFIX, W({L("a")})))}), "2:[][b]"},
      {with({"ab", "b"}, {}), "\"${*#a}\"x\"${@%b}\"y",
       W({D(S(RT_PARAM_STAR, RT_OP_TRIM_SMALL_PREFIX, W({L("a")}))), L("x"),
          D(S(RT_PARAM_AT, RT_OP_TRIM_SMALL_SUFFIX, W({L("b")}))), L("y")}),
       "2:[b bxab][y]"},
      {with({"ab", "cd"}, {{"IFS", ":"}}), "\"${*%%:*}\"${@%%:*}",
       W({D(S(RT_PARAM_STAR, RT_OP_TRIM_LARGE_SUFFIX, W({L(":*")}))),
          S(RT_PARAM_AT, RT_OP_TRIM_LARGE_SUFFIX, W({L(":*")}))}),
       "2:[abab][cd]"},
      {with({"a", "b"}, {}), "\"${@##*}\"",
       W({D(S(RT_PARAM_AT, RT_OP_TRIM_LARGE_PREFIX, W({L("*")})))}), "1:[]"},

      // Tilde.
      {with({}, {{"HOME", "/a b"}}), "~", W({T()}), "1:[/a b]"},
      {with({}, {{"HOME", "/a b"}}), "~/x", W({T(), L("/x")}), "1:[/a b/x]"},
      {with({}, {{"HOME", ""}}), "~", W({T()}), "0:"},
      {none, "~/x", W({T(), L("/x")}), "1:[~/x]"},
      {with({}, {{"HOME", "/a b"}}), "${u-~}", W({V("u", RT_OP_DEFAULT, W({T()}))}), "1:[/a b]"},
      {none, "~root/x", W({T("root"), L("/x")}), "1:[/root/x]"},
      {none, "~nosuchuser7/x", W({T("nosuchuser7"), L("/x")}), "1:[~nosuchuser7/x]"},
      {with({}, {{"HOME", "*"}}), "~", W({T()}), "1:[*]"},

      // Arithmetic: the value, split like any unquoted expansion.
      {with({}, {{"x", "5"}}), "$((1+$x))", W({A(nullptr, W({L("1+"), V("x")}))}), "1:[6]"},
      {with({}, {{"IFS", "1"}}), "$((110+1))\"$((111))\"",
       W({A(nullptr, W({L("110+1")})), D(A(nullptr, W({L("111")})))}), "4:[][][][111]"},
      {none, "a$((3+4))", W({L("a"), A(compiled_seven, W({L("3+4")}))}), "1:[a7]"},

      // Pathname expansion.
      {none, "*", W({L("*")}), "9:[a*][a\\b][ab][ac][b][c.txt][d d][e.txt][sub]"},
      {none, "a?", W({L("a?")}), "3:[a*][ab][ac]"},
      {none, "a\"*\"", W({L("a"), DQL("*")}), "1:[a*]"},
      {none, "a\\?", W({L("a"), Q("?")}), "1:[a?]"},
      {none, ".*", W({L(".*")}), "3:[.][..][.h]"},
      {none, "[!a]*", W({L("[!a]*")}), "5:[b][c.txt][d d][e.txt][sub]"},
      {none, "*.txt", W({L("*.txt")}), "2:[c.txt][e.txt]"},
      {none, "s*/*", W({L("s*/*")}), "1:[sub/f]"},
      {none, "nomatch*", W({L("nomatch*")}), "1:[nomatch*]"},
      {none, "'no'\"match\"*\\*", W({Q("no"), DQL("match"), L("*"), Q("*")}), "1:[nomatch**]"},
      {none, "a[", W({L("a[")}), "1:[a[]"},
      {with({}, {{"x", "a*"}}), "$x", W({V("x")}), "4:[a*][a\\b][ab][ac]"},
      {with({}, {{"x", "a*"}}), "\"$x\"", W({D(V("x"))}), "1:[a*]"},
      {with({}, {{"x", "a\\*"}}), "$x", W({V("x")}), "1:[a\\*]"},
      {with({}, {{"x", "a\\b*"}}), "$x", W({V("x")}), "1:[ab]"},
      // A backslash from an expansion escapes the next character of the
      // pattern, a quoted one too.
      {with({}, {{"x", "a\\"}}), "$x\"*\"", W({V("x"), DQL("*")}), "1:[a\\b]"},
      {with({}, {{"x", "a\\"}}), "$x*", W({V("x"), L("*")}), "1:[a\\*]"},
      {with({}, {{"x", "a\\"}}), "$x\"b\"*", W({V("x"), DQL("b"), L("*")}), "1:[ab]"},
      {with({}, {{"x", "a\\"}}), "$x\"b\"", W({V("x"), DQL("b")}), "1:[a\\b]"},
      {with({}, {{"x", "d*"}}), "$x", W({V("x")}), "1:[d d]"},
      {with({}, {{"x", "c.* e.*"}}), "$x", W({V("x")}), "2:[c.txt][e.txt]"},
      {with({}, {}, "-f"), "*", W({L("*")}), "1:[*]"},
      {with({}, {{"x", "a*"}}, "-f"), "$x", W({V("x")}), "1:[a*]"},
      {none, "${u-a*}", W({V("u", RT_OP_DEFAULT, W({L("a*")}))}), "4:[a*][a\\b][ab][ac]"},
      {none, "${u-\"a*\"}", W({V("u", RT_OP_DEFAULT, W({DQL("a*")}))}), "1:[a*]"},
  };
  // The rows do not depend on each other's order: each is expanded in its own process, so what
  // `${u=a  b}` assigns is gone before the next row starts.
  return rows;
}

// One string: case subjects and assignment values (no splitting, no globbing).
std::vector<Row> string_rows() {
  auto with = [](std::vector<std::string> pos,
                 std::vector<std::pair<const char *, const char *>> v) {
    return Env{std::move(pos), std::move(v), "", nullptr};
  };
  // The expected text has no count, as the result is one string whatever the word holds. Several
  // parameters are joined with the first character of IFS: "a b" and "c" give "a b:c" for a colon,
  // "a bc" for an empty IFS and "a b c" for an unset one.
  return {
      {with({"a b", "c"}, {{"IFS", ":"}}), "$@", W({S(RT_PARAM_AT)}), "[a b:c]"},
      {with({"a b", "c"}, {{"IFS", ":"}}), "\"$@\"", W({D(S(RT_PARAM_AT))}), "[a b:c]"},
      {with({"a b", "c"}, {{"IFS", ""}}), "$*", W({S(RT_PARAM_STAR)}), "[a bc]"},
      {with({"a b", "c"}, {{"IFS", nullptr}}), "$*", W({S(RT_PARAM_STAR)}), "[a b c]"},
      {with({}, {{"x", " a  *  "}}), "$x", W({V("x")}), "[ a  *  ]"},
      {with({}, {{"x", "v"}}), "'$x'\"$x\"${u-\"q\"}",
       W({Q("$x"), D(V("x")), V("u", RT_OP_DEFAULT, W({DQL("q")}))}), "[$xvq]"},
      {with({}, {{"HOME", "/h"}}), "~/a:~/b", W({T(), L("/a:"), T(), L("/b")}), "[/h/a:/h/b]"},
      {with({}, {}), "", W({}), "[]"},
  };
}

std::string string_script(const Row &r) {
  // An assignment is the context in which dash neither splits nor globs. The value is printed in
  // double quotes so that it is not split afterwards either, which " a  *  " would reveal.
  return sh_setup(r.setup) + "v=" + r.sh + "; printf '[%s]' \"$v\"";
}

// Case patterns: quoted characters and quoted expansions are literal.
struct CaseRow {
  // `subject` is plain text: sh_quote protects it for dash and rt_case_match receives it as it
  // stands. `sh`, in contrast, is shell source and is pasted in with its own quotes.
  Env setup;
  std::string subject;
  std::string sh;  // the pattern as written
  const RtWord *pattern;
  bool match;
};

std::vector<CaseRow> case_rows() {
  auto with = [](std::vector<std::pair<const char *, const char *>> v) {
    return Env{{}, std::move(v), "", nullptr};
  };
  return {
      {with({}), "abc", "a*", W({L("a*")}), true},
      {with({}), "abc", "'a*'", W({Q("a*")}), false},
      {with({}), "a*", "'a*'", W({Q("a*")}), true},
      {with({}), "a*", "\"a\"\\*", W({DQL("a"), Q("*")}), true},
      {with({}), "abc", "a\"*\"", W({L("a"), DQL("*")}), false},
      {with({{"x", "*"}}), "abc", "$x", W({V("x")}), true},
      {with({{"x", "*"}}), "abc", "\"$x\"", W({D(V("x"))}), false},
      {with({{"x", "\\*"}}), "*", "$x", W({V("x")}), true},
      {with({{"x", "\\*"}}), "a", "$x", W({V("x")}), false},
      {with({{"x", "[ab]"}}), "[ab]", "\"$x\"", W({D(V("x"))}), true},
      {with({{"x", "[ab]"}}), "b", "\"$x\"", W({D(V("x"))}), false},
      {with({}), "-", "[a\"-\"z]", W({L("[a"), DQL("-"), L("z]")}), true},
      {with({}), "m", "[a\"-\"z]", W({L("[a"), DQL("-"), L("z]")}), false},
      {with({}), "a\\b", "a\\\\b", W({L("a"), Q("\\"), L("b")}), true},
      {with({}), "?", "[?]", W({L("[?]")}), true},
      {with({{"x", "a b"}}), "a b", "$x", W({V("x")}), true},
      {with({{"x", "a\\"}}), "ab", "$x\"b\"", W({V("x"), DQL("b")}), true},
      {with({{"x", "a\\"}}), "a\\b", "$x\"b\"", W({V("x"), DQL("b")}), false},
      {with({{"x", "a\\"}}), "a*", "$x\"*\"", W({V("x"), DQL("*")}), false},
      {with({{"x", "a\\"}}), "a\\zz", "$x\"*\"", W({V("x"), DQL("*")}), true},
      {with({{"x", "a\\"}}), "a\\", "$x", W({V("x")}), true},
  };
}

std::string case_script(const CaseRow &r) {
  // The second branch makes dash print 0 instead of nothing when the pattern does not match, the
  // same two answers that the CasePatterns test writes.
  return sh_setup(r.setup) + "case " + sh_quote(r.subject) + " in " + r.sh +
         ") echo 1;; *) echo 0;; esac";
}

// ---- Tests
// ---------------------------------------------------------------------------------------

TEST(ExpandTables, AreDashsBehaviour) {
  // Just this check of the tables needs dash; the tests below compare the runtime with the
  // expected texts and run without it.
  if (!have_tool("dash")) GTEST_SKIP() << "dash is not installed";
  for (const Row &r : field_rows()) {
    std::string script = row_name(r);
    EXPECT_EQ(outcome(run_dash(script)), r.expect) << script;
  }
  for (const Row &r : string_rows()) {
    std::string script = string_script(r);
    EXPECT_EQ(outcome(run_dash(script)), r.expect) << script;
  }
  for (const CaseRow &r : case_rows()) {
    std::string script = case_script(r);
    EXPECT_EQ(outcome(run_dash(script)), r.match ? "1\n" : "0\n") << script;
  }
}

TEST(Expand, FieldsOfCommandWords) {
  for (const Row &r : field_rows()) {
    // One child per row, because a row that expects an error ends its process inside
    // rt_expand_fields. The lines after that call are then not reached, and the status 2 and the
    // message on stderr make up the result.
    ChildResult res = run_child([&] {
      start_runtime(r.setup);
      RtVec v = {};
      rt_expand_fields(r.word, &v);
      write_out(fields_text(v));
      rt_vec_free(&v);
      // Returning instead would end in status 98. _exit also keeps the forked copy of the test
      // program from running its exit handlers or going on with further tests.
      _exit(0);
    });
    EXPECT_EQ(outcome(res), r.expect) << row_name(r);
  }
}

TEST(Expand, OneStringForCaseSubjectsAndAssignments) {
  for (const Row &r : string_rows()) {
    ChildResult res = run_child([&] {
      start_runtime(r.setup);
      // The row is expanded twice in the same process, once as an assignment value and once as a
      // plain string.
      char *a = rt_expand_word(r.word, RT_EXPAND_ASSIGN);
      char *s = rt_expand_string(r.word);
      // Without tilde parts the two modes agree.
      write_out("[" + std::string(a) + "]");
      // No row expects this suffix, so the two results have to be equal for every row of the
      // table.
      if (std::strcmp(a, s) != 0) write_out(" string mode: [" + std::string(s) + "]");
      rt_free(a);
      rt_free(s);
      _exit(0);
    });
    EXPECT_EQ(outcome(res), r.expect) << string_script(r);
  }
}

TEST(Expand, CasePatterns) {
  for (const CaseRow &r : case_rows()) {
    ChildResult res = run_child([&] {
      start_runtime(r.setup);
      // Takes the unexpanded pattern word: expansion and matching both happen inside the call, so
      // quoting is known where the pattern is built.
      write_out(rt_case_match(r.subject.c_str(), r.pattern) ? "1\n" : "0\n");
      _exit(0);
    });
    EXPECT_EQ(outcome(res), r.match ? "1\n" : "0\n") << case_script(r);
  }
}

TEST(Expand, PatternModeEscapesQuotedCharacters) {
  ChildResult res = run_child([&] {
    start_runtime(Env{{}, {{"x", "*\\?"}, {"y", "[-]"}}, "", nullptr});
    // The four parts show the rule. The unquoted star stays bare; in the quoted text each special
    // character gets a backslash and the letter a does not; `$x` unquoted passes through with the
    // backslash it already had; "$y" turns [-] into \[\-\].
    const RtWord *w = W({L("*"), Q("*?[]\\-!^a"), V("x"), D(V("y"))});
    char *p = rt_expand_word(w, RT_EXPAND_PATTERN);
    write_out(p);
    rt_free(p);
    _exit(0);
  });
  EXPECT_EQ(outcome(res), "*\\*\\?\\[\\]\\\\\\-\\!\\^a*\\?\\[\\-\\]");
}

TEST(Expand, ListsForLoops) {
  ChildResult res = run_child([&] {
    start_runtime(Env{{"p 1", "", "p3"}, {{"x", "1 2"}}, "", nullptr});
    // The words are copied into one vector because a word list is an address and a count over
    // adjacent words, whereas W leaves them separately in a deque. The copies still refer to the
    // same stored parts.
    std::vector<RtWord> words = {*W({V("x")}), *W({D(S(RT_PARAM_AT))}), *W({L("a*")}),
                                 *W({V("u")})};
    RtWordList wl = {static_cast<uint32_t>(words.size()), 0, addr(words.data())};
    std::string s;
    // The first round expands the four words, the second takes the positional parameters directly,
    // as a loop without a word list does. The first yields nine items: two from `$x`, three from
    // "$@" with the empty one kept, four files from `a*`, and none from the unset `$u`.
    for (int round = 0; round < 2; ++round) {
      RtList *l = round == 0 ? rt_expand_list(&wl) : rt_positional_list();
      char **items = reinterpret_cast<char **>(static_cast<uintptr_t>(l->items));
      s += std::to_string(l->count) + ":";
      for (uint64_t i = 0; i < l->count; ++i) s += "[" + std::string(items[i]) + "]";
      s += "\n";
      rt_list_free(l);
    }
    // A list without words has a null address as well as a zero count and must yield an empty
    // list, not a failure.
    RtWordList empty = {0, 0, 0};
    RtList *l = rt_expand_list(&empty);
    s += std::to_string(l->count);
    rt_list_free(l);
    write_out(s);
    _exit(0);
  });
  // dash: set -- "p 1" "" p3; x="1 2"; for i in $x "$@" a* $u; do ...
  EXPECT_EQ(outcome(res), "9:[1][2][p 1][][p3][a*][a\\b][ab][ac]\n3:[p 1][][p3]\n0");
}

TEST(Expand, MessagesNameTheLineOfTheWord) {
  // for-lists and case subjects are expanded outside rt_simple: their words
  // carry the line for dash's "NAME: LINE: " prefix.
  for (int entry = 0; entry < 2; ++entry) {
    ChildResult res = run_child([&] {
      start_runtime(Env{});
      // A copy, so that the line can be changed without touching the stored word. 7 differs from
      // the 1 that W fills in, which shows that the number in the message was taken from this
      // word.
      RtWord w = *W({L("a"), V("u", RT_OP_ERROR)});
      w.line = 7;
      if (entry == 0) {
        RtWordList wl = {1, 0, addr(&w)};
        rt_expand_list(&wl);
      } else {
        rt_expand_string(&w);
      }
      // Reached if no error was raised; the status is then 0 and the check for 2 below fails.
      _exit(0);
    });
    EXPECT_EQ(res.status, 2) << entry;
    // Compares the raw stderr, because outcome() would cut off the very prefix this test is about.
    EXPECT_EQ(res.err, "expand_test: 7: u: parameter not set\n") << entry;
  }
}

TEST(Expand, ProgramNameAndProcessId) {
  // $0 is the program's argv[0]; $$ its process id, the same each time.
  ChildResult res = run_child([&] {
    start_runtime(Env{});
    RtVec v = {};
    rt_expand_fields(W({S(RT_PARAM_ZERO), L(":"), S(RT_PARAM_PID), L(":"), D(S(RT_PARAM_PID))}),
                     &v);
    // The child adds its own process id since run_child does not tell the parent which one it was.
    write_out(fields_text(v) + " " + std::to_string(getpid()));
    rt_vec_free(&v);
    _exit(0);
  });
  ASSERT_EQ(res.status, 0) << res.err;
  // Neither the program name nor a process id contains a blank, so the first one ends the fields
  // and the rest is the id from getpid.
  size_t sp = res.out.find(' ');
  ASSERT_NE(sp, std::string::npos) << res.out;
  std::string pid = res.out.substr(sp + 1);
  EXPECT_EQ(res.out.substr(0, sp), "1:[expand_test:" + pid + ":" + pid + "]");
}

TEST(Expand, LongValuesAndManyFields) {
  // Values far beyond any fixed buffer, split into many fields.
  std::string big, expect = "20001:[<w0]";
  // Every third word, from w0 on, is followed by a tab, a newline and a blank, the others by one
  // blank; a run of white space must still count as one separator. "<" joins w0, while the white
  // space after the last word leaves ">" as a field of its own, so 20000 words make 20001 fields.
  for (int i = 0; i < 20000; ++i) {
    big += "w" + std::to_string(i) + (i % 3 ? " " : "\t\n ");
    if (i) expect += "[w" + std::to_string(i) + "]";
  }
  expect += "[>]";
  ChildResult res = run_child([&] {
    start_runtime(Env{{}, {{"x", big.c_str()}}, "", nullptr});
    RtVec v = {};
    rt_expand_fields(W({Q("<"), V("x"), Q(">")}), &v);
    write_out(fields_text(v));
    rt_vec_free(&v);
    _exit(0);
  });
  EXPECT_EQ(res.status, 0);
  // A plain comparison of equality would print both texts on failure, each well over a hundred
  // thousand characters; this shows the first 200.
  EXPECT_TRUE(res.out == expect) << res.out.substr(0, 200);
}

}  // namespace
