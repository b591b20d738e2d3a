// test and [ as dash evaluates them.
//
// With three or four arguments POSIX's rules come first: a binary operator
// in the middle of three is applied directly; "( X )" loses its parentheses;
// a leading ! negates the rest, which is looked at again. Everything else
// goes to the expression parser, where ! binds tighter than -a, -a tighter
// than -o, and a unary operator followed by a lone argument or by a binary
// operator is itself an operand. Both sides of -a and -o are evaluated.
#include "rt.h"
#include "sys.h"

namespace {

// The kind steers lex and the parse functions. The TestOp beside it only matters once unary or
// binary has to pick the actual check.
enum TestKind {
  TEST_UNARY,   // -f FILE, -n STRING, ...
  TEST_BINARY,  // A = B, A -eq B, ...
  TEST_NOT,
  TEST_AND,
  TEST_OR,
  TEST_LPAREN,
  TEST_RPAREN,
};

enum TestOp {
  OP_READ,
  OP_WRITE,
  OP_EXEC,
  OP_EXISTS,
  OP_REGULAR,
  OP_DIR,
  OP_CHAR,
  OP_BLOCK,
  OP_FIFO,
  OP_SETUID,
  OP_SETGID,
  OP_STICKY,
  OP_NONEMPTY_FILE,
  OP_TTY,
  OP_EMPTY,
  OP_NONEMPTY,
  OP_SYMLINK,
  OP_SOCKET,
  OP_OWNER,
  OP_GROUP,
  OP_STR_EQ,
  OP_STR_NE,
  OP_STR_LT,
  OP_STR_GT,
  OP_INT_EQ,
  OP_INT_NE,
  OP_INT_LT,
  OP_INT_LE,
  OP_INT_GT,
  OP_INT_GE,
  OP_NEWER,
  OP_OLDER,
  OP_SAME_FILE,
  OP_NOT,
  OP_AND,
  OP_OR,
  OP_LPAREN,
  OP_RPAREN,
};

struct TestOpInfo {
  const char *text;
  TestKind kind;
  TestOp op;
};

// find_op compares whole words from the top down, so a new operator needs just a row here plus a
// case in unary or binary. -h and -L share one op. -a appears only as the "and" operator, so it is
// no file test here.
const TestOpInfo kOps[] = {
    {"-r", TEST_UNARY, OP_READ},
    {"-w", TEST_UNARY, OP_WRITE},
    {"-x", TEST_UNARY, OP_EXEC},
    {"-e", TEST_UNARY, OP_EXISTS},
    {"-f", TEST_UNARY, OP_REGULAR},
    {"-d", TEST_UNARY, OP_DIR},
    {"-c", TEST_UNARY, OP_CHAR},
    {"-b", TEST_UNARY, OP_BLOCK},
    {"-p", TEST_UNARY, OP_FIFO},
    {"-u", TEST_UNARY, OP_SETUID},
    {"-g", TEST_UNARY, OP_SETGID},
    {"-k", TEST_UNARY, OP_STICKY},
    {"-s", TEST_UNARY, OP_NONEMPTY_FILE},
    {"-t", TEST_UNARY, OP_TTY},
    {"-z", TEST_UNARY, OP_EMPTY},
    {"-n", TEST_UNARY, OP_NONEMPTY},
    {"-h", TEST_UNARY, OP_SYMLINK},
    {"-L", TEST_UNARY, OP_SYMLINK},
    {"-S", TEST_UNARY, OP_SOCKET},
    {"-O", TEST_UNARY, OP_OWNER},
    {"-G", TEST_UNARY, OP_GROUP},
    {"=", TEST_BINARY, OP_STR_EQ},
    {"!=", TEST_BINARY, OP_STR_NE},
    {"<", TEST_BINARY, OP_STR_LT},
    {">", TEST_BINARY, OP_STR_GT},
    {"-eq", TEST_BINARY, OP_INT_EQ},
    {"-ne", TEST_BINARY, OP_INT_NE},
    {"-lt", TEST_BINARY, OP_INT_LT},
    {"-le", TEST_BINARY, OP_INT_LE},
    {"-gt", TEST_BINARY, OP_INT_GT},
    {"-ge", TEST_BINARY, OP_INT_GE},
    {"-nt", TEST_BINARY, OP_NEWER},
    {"-ot", TEST_BINARY, OP_OLDER},
    {"-ef", TEST_BINARY, OP_SAME_FILE},
    {"!", TEST_NOT, OP_NOT},
    {"-a", TEST_AND, OP_AND},
    {"-o", TEST_OR, OP_OR},
    {"(", TEST_LPAREN, OP_LPAREN},
    {")", TEST_RPAREN, OP_RPAREN},
};

const TestOpInfo *find_op(const char *s) {
  if (s == nullptr) return nullptr;
  for (const TestOpInfo &o : kOps) {
    if (rt_strcmp(o.text, s) == 0) return &o;
  }
  return nullptr;
}

// What the lexer makes of one argument.
enum TestTok { TOK_END, TOK_OPERAND, TOK_OP };

// State shared by the lexer and the parse functions for one run. argv and argc may be narrowed by
// run_test before parsing, so pos counts from the narrowed argv, not from the caller's first word.
struct Test {
  const char *name;  // "test" or "[" for messages
  char **argv;
  int32_t argc;
  int32_t pos;           // the argument being looked at
  const TestOpInfo *op;  // the operator the last lex found, or null
  bool failed;           // a message was written: the status is 2
};

// Keeps only the first message: parsing goes on after an error, and later complaints would mostly
// be consequences of it.
void fail(Test *t, const char *what, const char *msg) {
  if (t->failed) return;
  t->failed = true;
  if (what != nullptr && what[0] != '\0') {  // dash leaves out an empty operand
    rt_error("%s: %s: %s", t->name, what, msg);
  } else {
    rt_error("%s: %s", t->name, msg);
  }
}

// The argument at i; null past either end (the parser looks past the end).
const char *arg_at(const Test *t, int32_t i) {
  return i >= 0 && i < t->argc ? t->argv[i] : nullptr;
}

// -a and -o have kinds of their own, so they do not count as binary here. That is why `a -a b`
// skips the three-argument shortcut and reaches parse_and.
bool is_binary(const char *s) {
  const TestOpInfo *o = find_op(s);
  return o != nullptr && o->kind == TEST_BINARY;
}

// Classifies argument i without moving t->pos. t->op is set only with TOK_OP and the next call
// overwrites it, so a caller that still needs the operator must save it first.
TestTok lex(Test *t, int32_t i) {
  t->op = nullptr;
  const char *s = arg_at(t, i);
  if (s == nullptr) return TOK_END;
  const TestOpInfo *o = find_op(s);
  if (o == nullptr) return TOK_OPERAND;
  if (o->kind == TEST_UNARY) {
    // A unary operator is an operand when nothing follows, or when a binary
    // operator and its right side do.
    const char *next = arg_at(t, i + 1);
    if (next == nullptr) return TOK_OPERAND;
    // With `-f = x`, the word after -f is binary and a third word exists, so -f is the left string
    // of a comparison. With only `-f =`, the file named "=" is tested.
    if (arg_at(t, i + 2) != nullptr && is_binary(next)) return TOK_OPERAND;
  }
  // A lone "(" at the end cannot open a group, so `test "("` is true as a non-empty string.
  if (o->kind == TEST_LPAREN && arg_at(t, i + 1) == nullptr) return TOK_OPERAND;
  t->op = o;
  return TOK_OP;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// An integer operand: blanks around, an optional sign, decimal digits.
int64_t number(Test *t, const char *s) {
  const char *p = s;
  while (is_space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // The negative range reaches one further than the positive one, so INT64_MIN can be read.
  uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  uint64_t v = 0;
  bool ok = is_digit(*p);
  for (; is_digit(*p); ++p) {
    uint64_t d = uint64_t(*p - '0');
    // Checked before multiplying, so v * 10 + d cannot wrap unnoticed. For 9223372036854775808, v
    // is 922337203685477580 at the last digit 8: the positive limit gives 922337203685477579, so
    // it is refused, while the negative limit gives 922337203685477580 and it passes.
    if (v > (limit - d) / 10) ok = false;
    v = v * 10 + d;
  }
  while (is_space(*p)) ++p;
  if (!ok || *p != '\0') {
    // Writes its own message instead of calling fail because the word comes last here, after
    // "Illegal number". It still obeys the rule of one message per run.
    if (!t->failed) {
      t->failed = true;
      rt_error("%s: Illegal number: %s", t->name, s);
    }
    // The 0 is a placeholder that the caller goes on to compare. run_test checks failed before the
    // result, so the comparison's answer is dropped.
    return 0;
  }
  // Negated while unsigned, because the magnitude of INT64_MIN does not fit in int64_t.
  return int64_t(negative ? 0 - v : v);
}

// The getgroups system call, whose number differs between arm64 and x86-64.
long supplementary_groups(uint32_t *groups, int max) {
#if defined(__aarch64__)
  const long nr = 158;
#else
  const long nr = 115;
#endif
  return rt_syscall(nr, max, long(groups));
}

// Permission with the effective ids, as access(2) with AT_EACCESS decides.
bool may(const RtStat &st, unsigned mode_bit /* 4 r, 2 w, 1 x */) {
  long euid = sys_geteuid();
  // Root may read and write whatever the mode says, but a non-directory is executable for it only
  // if at least one of the three x bits is set.
  if (euid == 0) {
    if (mode_bit != 1) return true;
    return (st.st_mode & 0111) != 0 || (st.st_mode & RT_S_IFMT) == RT_S_IFDIR;
  }
  unsigned shift = 0;
  // Exactly one class of bits decides, and the classes do not add up: an owner with mode 0077 is
  // refused even though group and others are allowed. For a group member, 0640 >> 3 leaves 4 in
  // the low digit, so reading passes and writing does not.
  if (st.st_uid == uint32_t(euid)) {
    shift = 6;
  } else {
    bool member = st.st_gid == uint32_t(sys_getegid());
    uint32_t groups[256];
    long n = member ? 0 : supplementary_groups(groups, 256);
    // A negative count from a failed call simply skips the loop, leaving the "others" bits to
    // decide.
    for (long i = 0; i < n && !member; ++i) member = groups[i] == st.st_gid;
    if (member) shift = 3;
  }
  return ((st.st_mode >> shift) & mode_bit) != 0;
}

bool file_type_is(const char *path, uint32_t type) {
  RtStat st;
  return sys_stat(path, &st) == 0 && (st.st_mode & RT_S_IFMT) == type;
}

bool unary(Test *t, TestOp op, const char *arg) {
  RtStat st;
  switch (op) {
    case OP_EMPTY:
      return arg[0] == '\0';
    case OP_NONEMPTY:
      return arg[0] != '\0';
    case OP_TTY: {
      int64_t fd = number(t, arg);
      // The failed check comes first because number returns 0 for a bad word, which would
      // otherwise ask about descriptor 0. The upper bound keeps the cast to int from turning a
      // huge value into some other descriptor.
      return !t->failed && fd >= 0 && fd <= INT32_MAX && sys_isatty(int(fd));
    }
    case OP_SYMLINK:
      // lstat looks at the link itself; stat would follow it and report the target's type.
      return sys_lstat(arg, &st) == 0 && (st.st_mode & RT_S_IFMT) == RT_S_IFLNK;
    case OP_REGULAR:
      return file_type_is(arg, RT_S_IFREG);
    case OP_DIR:
      return file_type_is(arg, RT_S_IFDIR);
    case OP_CHAR:
      return file_type_is(arg, RT_S_IFCHR);
    case OP_BLOCK:
      return file_type_is(arg, RT_S_IFBLK);
    case OP_FIFO:
      return file_type_is(arg, RT_S_IFIFO);
    case OP_SOCKET:
      return file_type_is(arg, RT_S_IFSOCK);
    case OP_EXISTS:
      return sys_stat(arg, &st) == 0;
    case OP_NONEMPTY_FILE:
      return sys_stat(arg, &st) == 0 && st.st_size > 0;
    case OP_SETUID:
      return sys_stat(arg, &st) == 0 && (st.st_mode & RT_S_ISUID) != 0;
    case OP_SETGID:
      return sys_stat(arg, &st) == 0 && (st.st_mode & RT_S_ISGID) != 0;
    case OP_STICKY:
      return sys_stat(arg, &st) == 0 && (st.st_mode & RT_S_ISVTX) != 0;
    case OP_OWNER:
      return sys_stat(arg, &st) == 0 && st.st_uid == uint32_t(sys_geteuid());
    case OP_GROUP:
      return sys_stat(arg, &st) == 0 && st.st_gid == uint32_t(sys_getegid());
    case OP_READ:
      return sys_stat(arg, &st) == 0 && may(st, 4);
    case OP_WRITE:
      return sys_stat(arg, &st) == 0 && may(st, 2);
    case OP_EXEC:
      return sys_stat(arg, &st) == 0 && may(st, 1);
    // The remaining operators belong to binary or to the parser. Naming them instead of using a
    // default lets a compiler that warns about switches point out a new TestOp left unhandled.
    case OP_STR_EQ:
    case OP_STR_NE:
    case OP_STR_LT:
    case OP_STR_GT:
    case OP_INT_EQ:
    case OP_INT_NE:
    case OP_INT_LT:
    case OP_INT_LE:
    case OP_INT_GT:
    case OP_INT_GE:
    case OP_NEWER:
    case OP_OLDER:
    case OP_SAME_FILE:
    case OP_NOT:
    case OP_AND:
    case OP_OR:
    case OP_LPAREN:
    case OP_RPAREN:
      break;
  }
  return false;
}

// mtime of a: -1 older than b, 0 same, 1 newer.
int compare_mtime(const RtStat &a, const RtStat &b) {
  if (a.st_mtime_sec != b.st_mtime_sec) return a.st_mtime_sec < b.st_mtime_sec ? -1 : 1;
  if (a.st_mtime_nsec != b.st_mtime_nsec) return a.st_mtime_nsec < b.st_mtime_nsec ? -1 : 1;
  return 0;
}

bool binary(Test *t, TestOp op, const char *a, const char *b) {
  switch (op) {
    case OP_STR_EQ:
      return rt_strcmp(a, b) == 0;
    case OP_STR_NE:
      return rt_strcmp(a, b) != 0;
    case OP_STR_LT:
      return rt_strcmp(a, b) < 0;
    case OP_STR_GT:
      return rt_strcmp(a, b) > 0;
    case OP_INT_EQ:
    case OP_INT_NE:
    case OP_INT_LT:
    case OP_INT_LE:
    case OP_INT_GT:
    case OP_INT_GE: {
      // Both sides are converted before comparing, so a bad right operand is noticed whatever the
      // left one is.
      int64_t x = number(t, a);
      int64_t y = number(t, b);
      if (op == OP_INT_EQ) return x == y;
      if (op == OP_INT_NE) return x != y;
      if (op == OP_INT_LT) return x < y;
      if (op == OP_INT_LE) return x <= y;
      if (op == OP_INT_GT) return x > y;
      return x >= y;
    }
    // Both files must exist: if either stat fails, -nt and -ot are both false.
    case OP_NEWER: {
      RtStat sa, sb;
      return sys_stat(a, &sa) == 0 && sys_stat(b, &sb) == 0 && compare_mtime(sa, sb) > 0;
    }
    case OP_OLDER: {
      RtStat sa, sb;
      return sys_stat(a, &sa) == 0 && sys_stat(b, &sb) == 0 && compare_mtime(sa, sb) < 0;
    }
    case OP_SAME_FILE: {
      RtStat sa, sb;
      // Inode numbers are unique only within one device, so both fields must match.
      return sys_stat(a, &sa) == 0 && sys_stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
             sa.st_ino == sb.st_ino;
    }
    case OP_READ:
    case OP_WRITE:
    case OP_EXEC:
    case OP_EXISTS:
    case OP_REGULAR:
    case OP_DIR:
    case OP_CHAR:
    case OP_BLOCK:
    case OP_FIFO:
    case OP_SETUID:
    case OP_SETGID:
    case OP_STICKY:
    case OP_NONEMPTY_FILE:
    case OP_TTY:
    case OP_EMPTY:
    case OP_NONEMPTY:
    case OP_SYMLINK:
    case OP_SOCKET:
    case OP_OWNER:
    case OP_GROUP:
    case OP_NOT:
    case OP_AND:
    case OP_OR:
    case OP_LPAREN:
    case OP_RPAREN:
      break;
  }
  return false;
}

// The binary operator after the operand at t->pos.
bool eval_binary(Test *t) {
  const char *a = arg_at(t, t->pos);
  lex(t, ++t->pos);
  const TestOpInfo *o = t->op;
  const char *b = arg_at(t, ++t->pos);
  if (b == nullptr) {
    fail(t, o->text, "argument expected");
    --t->pos;
    return false;
  }
  return binary(t, o->op, a, b);
}

// The parse functions share a contract. k and t->op come from lexing the word at t->pos. On return
// t->pos is on the last word used, or just past the end if an operand was missing, so a caller
// looks ahead with ++t->pos and steps back if the operator is not its own.
bool parse_or(Test *t, TestTok k);

bool parse_primary(Test *t, TestTok k) {
  if (k == TOK_END) return false;
  if (k == TOK_OP && t->op->kind == TEST_LPAREN) {
    TestTok inner = lex(t, ++t->pos);
    // An empty group is false, and t->pos already rests on its closing parenthesis.
    if (inner == TOK_OP && t->op->kind == TEST_RPAREN) return false;
    bool r = parse_or(t, inner);
    TestTok close = lex(t, ++t->pos);
    if (!(close == TOK_OP && t->op->kind == TEST_RPAREN)) {
      fail(t, nullptr, "closing paren expected");
      --t->pos;
    }
    return r;
  }
  if (k == TOK_OP && t->op->kind == TEST_UNARY) {
    const TestOpInfo *o = t->op;
    const char *arg = arg_at(t, ++t->pos);
    if (arg == nullptr) {
      fail(t, o->text, "argument expected");
      --t->pos;
      return false;
    }
    return unary(t, o->op, arg);
  }
  // An operator word standing where an operand belongs, such as a leading "=", also lands here and
  // is treated as a plain string.
  if (lex(t, t->pos + 1) == TOK_OP && t->op->kind == TEST_BINARY) return eval_binary(t);
  return arg_at(t, t->pos)[0] != '\0';
}

bool parse_not(Test *t, TestTok k) {
  if (k == TOK_OP && t->op->kind == TEST_NOT) return !parse_not(t, lex(t, ++t->pos));
  return parse_primary(t, k);
}

bool parse_and(Test *t, TestTok k) {
  bool r = parse_not(t, k);
  TestTok n = lex(t, ++t->pos);
  if (n == TOK_OP && t->op->kind == TEST_AND) {
    // The right side is parsed before the results are combined, since its words must be consumed
    // and its errors reported. `"" -a x -eq 1` therefore gives 2 for the bad number, not 1.
    bool rest = parse_and(t, lex(t, ++t->pos));
    return rest && r;
  }
  --t->pos;
  return r;
}

bool parse_or(Test *t, TestTok k) {
  // Taking a whole -a chain as each operand is what makes -a bind tighter: `x -o "" -a ""` is x or
  // (empty and empty), hence true.
  bool r = parse_and(t, k);
  TestTok n = lex(t, ++t->pos);
  if (n == TOK_OP && t->op->kind == TEST_OR) {
    bool rest = parse_or(t, lex(t, ++t->pos));
    return rest || r;
  }
  --t->pos;
  return r;
}

int32_t run_test(const char *name, int32_t argc, char **argv) {
  // A copy: the rules below drop arguments from both ends.
  char **args = static_cast<char **>(rt_alloc(sizeof(char *) * (size_t(argc) + 1)));
  for (int32_t i = 0; i < argc; ++i) args[i] = argv[i];
  args[argc] = nullptr;
  Test t = {name, args, argc, 0, nullptr, false};
  bool negate = false;
  bool result = false;
  bool done = false;
  for (;;) {
    if (argc == 0) {
      result = false;
      done = true;
      break;
    }
    // Tested before the parenthesis and ! rules, so `! = x` and `( = )` compare strings.
    if (argc == 3 && is_binary(t.argv[1])) {
      t.pos = 0;
      result = eval_binary(&t);
      done = true;
      break;
    }
    if (argc == 3 || argc == 4) {
      if (rt_strcmp(t.argv[0], "(") == 0 && rt_strcmp(t.argv[argc - 1], ")") == 0) {
        ++t.argv;
        argc -= 2;
        // The ")" is still in the array; shrinking t.argc is what hides it from arg_at. At most
        // two words remain, so the parser takes over.
        t.argc = argc;
        break;
      }
      if (rt_strcmp(t.argv[0], "!") == 0) {
        negate = true;
        ++t.argv;
        --argc;
        t.argc = argc;
        // Goes round again so that `! a = b`, now three words, meets the direct binary rule.
        continue;
      }
    }
    break;
  }
  if (!done) {
    t.pos = 0;
    result = parse_or(&t, lex(&t, 0));
    // A word left over means the expression ended early. The message names the last word used:
    // `test a b` stops on a and reports "a: unexpected operator".
    if (!t.failed && arg_at(&t, t.pos) != nullptr && arg_at(&t, t.pos + 1) != nullptr) {
      fail(&t, arg_at(&t, t.pos), "unexpected operator");
    }
  }
  // Frees the start of the copy, not t.argv, which may have moved forward. The strings themselves
  // stay the caller's.
  rt_free(args);
  if (t.failed) return 2;
  // Shell statuses are reversed: 0 is true. With one leading !, a true result equals negate and
  // gives 1.
  return result != negate ? 0 : 1;
}

}  // namespace

int32_t rt_builtin_test(int32_t argc, char **argv) { return run_test("test", argc - 1, argv + 1); }

int32_t rt_builtin_bracket(int32_t argc, char **argv) {
  // dash looks only at the last word's first byte: `]x` (or `]\r` from a
  // CRLF script) closes the test too.
  if (argc < 2 || argv[argc - 1][0] != ']') {
    rt_error("[: missing ]");
    return 2;
  }
  // Drops both the command name and the closing word, so `[ ]` runs with no arguments and returns
  // 1.
  return run_test("[", argc - 2, argv + 1);
}
