// Random script generator, printer and evaluator. The tree here is the
// tests' own: it records what each piece of text means, the printer chooses
// one of the several spellings the language allows for it, and the
// evaluator runs the tree at a given optimization level. One tree, printer
// and evaluator for every mode; the modes differ in what they choose (and,
// for sh, in the spellings the printer may use).
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "difftest.h"

namespace {

// ---------------------------------------------------------------- random

struct Rng {
  uint64_t s;
  uint64_t next() {  // splitmix64: the same sequence on every platform
    uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
  bool chance(int percent) { return below(100) < percent; }
  template <class T>
  const T &pick(const std::vector<T> &v) {
    return v[static_cast<size_t>(below(static_cast<int>(v.size())))];
  }
};

// ---------------------------------------------------------------- values

int64_t wrap(uint64_t u) { return static_cast<int64_t>(u); }

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
}

// Decimal conversion of words: blanks, one sign, digits; clamped.
int64_t decimal(const std::string &t) {
  size_t i = 0;
  while (i < t.size() && is_space(t[i])) i++;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  uint64_t mag = 0;
  bool over = false;
  for (; i < t.size() && is_digit(t[i]); i++) {
    uint64_t d = static_cast<uint64_t>(t[i] - '0');
    if (mag > (UINT64_MAX - d) / 10) {
      over = true;
    } else {
      mag = mag * 10 + d;
    }
  }
  const uint64_t limit = neg ? (1ULL << 63) : (1ULL << 63) - 1;
  if (over || mag > limit) mag = limit;
  return neg ? wrap(0 - mag) : wrap(mag);
}

// Digits inside arithmetic text accumulate and wrap.
int64_t arith_digits(const std::string &t) {
  uint64_t v = 0;
  for (char c : t) v = v * 10 + static_cast<uint64_t>(c - '0');
  return wrap(v);
}

struct Value {
  bool is_str = false;
  int64_t i = 0;
  std::string s;
  int64_t as_int() const { return is_str ? decimal(s) : i; }
  std::string as_text() const { return is_str ? s : std::to_string(i); }
};

Value int_value(int64_t v) {
  Value x;
  x.i = v;
  return x;
}
Value str_value(std::string s) {
  Value x;
  x.is_str = true;
  x.s = std::move(s);
  return x;
}

// True when the text is an optional sign and one or more digits: the
// assignment rule that makes a value an integer.
bool integer_form(const std::string &t) {
  size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  if (i == t.size()) return false;
  for (; i < t.size(); i++) {
    if (!is_digit(t[i])) return false;
  }
  return true;
}

// ---------------------------------------------------------------- tree

struct Expr {
  enum Kind { NUM, VAR, BIN, NEG } kind = NUM;
  std::string digits;   // NUM, as written
  std::string name;     // VAR
  bool dollar = false;  // VAR written $name
  char op = '+';        // BIN
  std::unique_ptr<Expr> l, r;
  bool extra_parens = false;
};
using ExprP = std::unique_ptr<Expr>;

// A word of echo or of a string test.
struct Word {
  enum Kind { LIT, VAR, ARITH } kind = LIT;
  std::string text;    // LIT: the text; ARITH: the text between $(( and ))
  std::string name;    // VAR
  int quote = 0;       // LIT: 0 bare, 1 single, 2 double; VAR: 0 $x, 1 "$x", 2 "\$x"
  bool glued = false;  // printed right after the word before it, which must be
};

// An operand that is read as a number: numeric tests, exit.
struct Operand {
  enum Kind { LIT, VAR, ARITH } kind = LIT;
  Word lit;  // LIT: a plain word (decimal conversion)
  std::string name;
  ExprP expr;
};

struct Test {
  enum Kind { NONE, FILE_T, NUM, STR } kind = NONE;
  char op = 'e';
  std::string op_text;  // NUM: "-eq"..; STR: "=", "!=", "=="
  std::string path;     // FILE_T
  Operand l, r;         // NUM
  Word lw, rw;          // STR
};

struct Stmt;
using Body = std::vector<std::unique_ptr<Stmt>>;

struct Stmt {
  enum Kind { ASSIGN, ECHO, IF, WHILE, FOR, EXIT, COMMAND } kind = ECHO;
  // ASSIGN
  std::string target;
  enum ValKind { V_INT, V_ARITH, V_COPY, V_STR, V_EMPTY_END } val = V_INT;
  std::string val_text;  // V_INT digits form, V_STR text
  ExprP val_expr;
  std::string val_name;  // V_COPY
  int val_spelling = 0;
  // ECHO
  std::vector<Word> words;
  bool hash_tail = false;  // the last word is followed by #comment and a line end
  // IF (then + elifs + else), WHILE
  std::vector<Test> conds;   // IF: cond of the if and of each elif
  std::vector<Body> bodies;  // IF: one per cond, plus the else body if has_else
  bool has_else = false;
  // WHILE: counter loop
  std::string counter;
  bool count_down = false;
  int64_t bound = 0;
  Body body;
  // FOR
  std::string loop_var;
  std::vector<Word> items;  // printed tokens; the item is the token text
  // EXIT
  bool bare_exit = false;
  Operand exit_val;
  // COMMAND
  std::vector<std::string> argv;  // printed as given (already quoted)
  int cmd_status = 0;
  std::string cmd_out;
};

// ---------------------------------------------------------------- generator

// Bytes from 0x80 up and control bytes other than white space are word
// characters like letters.
const char kBareChars[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789=+-_.,:/@%^*!?(){}<>|&~\\"
    "\xc3\xa9\x01\x7f";
const char kQuotedChars[] =
    "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 "
    "=+-_.,:/@%^*!?(){}<>|&~#;[]$'\"\\`\t"
    "\xe2\x82\xac\r\n";

// clang-format off
struct Gen {
  Rng rng;
  DiffOptions opt;
  // "9" can only be read as $9; "fi" and "in" are keywords only where one
  // is due, never as the part of a word before "=".
  std::vector<std::string> ints = {"a", "b", "n", "x1", "cnt", "_v", "Val2", "big", "9", "fi", "in"};
  std::vector<std::string> strs = {"s", "t2", "msg", "w_x"};
  std::vector<std::string> all;  // kinds mode: every name is any kind
  int counters = 0;
  int budget = 0;  // statements left to generate
  std::vector<std::string> busy_counters;  // enclosing while counters: read-only

  bool kinds;      // DiffMode::KINDS
  bool sh_common;  // DiffMode::SH_COMMON: print only what sh reads the same way

  explicit Gen(uint64_t seed, const DiffOptions &o)
      : rng{seed}, opt(o), kinds(o.mode == DiffMode::KINDS),
        sh_common(o.mode == DiffMode::SH_COMMON) {
    all = ints;
    all.insert(all.end(), strs.begin(), strs.end());
  }

  // The kinds mode mostly uses a few names, so that one variable changes
  // kind often: across branches, loop iterations and copies.
  std::string mixed() { return rng.chance(70) ? all[static_cast<size_t>(rng.below(4))] : rng.pick(all); }
  std::string int_var() { return kinds ? mixed() : rng.pick(ints); }
  std::string str_var() { return kinds ? mixed() : rng.pick(strs); }
  std::string any_var() { return kinds ? mixed() : rng.pick(all); }
  // A variable that may be assigned or used as a for variable: never a
  // counter of an enclosing loop.
  std::string int_target() { return int_var(); }

  std::string digits_text() {
    switch (rng.below(10)) {
      case 0:
        return "0";
      case 1:
        return std::to_string(rng.next() % 10000000000000000000ULL);  // may exceed int64
      case 2:
        return rng.pick(std::vector<std::string>{"9223372036854775807", "9223372036854775808",
                                                 "18446744073709551615", "18446744073709551617",
                                                 "99999999999999999999", "4294967296"});
      case 3:
        return "0" + std::to_string(rng.below(100));
      default:
        return std::to_string(rng.below(rng.chance(50) ? 10 : 5000));
    }
  }

  ExprP expr(int depth) {
    auto e = std::make_unique<Expr>();
    int k = depth <= 0 ? rng.below(2) : rng.below(10);
    if (k == 0) {
      e->kind = Expr::NUM;
      e->digits = digits_text();
    } else if (k == 1 || k == 2) {
      e->kind = Expr::VAR;
      e->name = rng.chance(80) ? int_var() : any_var();
      if (!kinds && std::find(strs.begin(), strs.end(), e->name) != strs.end()) {
        e->name = int_var();
      }
      e->dollar = rng.chance(50);
    } else if (k == 3) {
      e->kind = Expr::NEG;
      e->l = expr(depth - 1);
    } else {
      e->kind = Expr::BIN;
      e->op = "+-*/%+-*"[rng.below(8)];
      e->l = expr(depth - 1);
      if (e->op == '%' && rng.chance(85)) {
        // Mostly a divisor that cannot be zero: a remainder by zero makes
        // the script unusable (it folds to 0 but runs as the dividend).
        e->r = std::make_unique<Expr>();
        e->r->digits = std::to_string(1 + rng.below(rng.chance(50) ? 9 : 100000));
      } else {
        e->r = expr(depth - 1);
      }
    }
    e->extra_parens = rng.chance(10);
    return e;
  }

  std::string random_text(const char *chars, int max_len) {
    std::string t;
    int n = rng.below(max_len + 1);
    size_t m = std::char_traits<char>::length(chars);
    for (int i = 0; i < n; i++) t += chars[rng.next() % m];
    return t;
  }

  // A literal word for echo, a string test or a string value.
  Word literal(bool for_value = false) {
    Word w;
    w.kind = Word::LIT;
    int q = rng.below(10);
    if (q < 5) {
      w.quote = 0;
      if (rng.chance(20)) {
        w.text = rng.pick(std::vector<std::string>{"if", "then", "fi", "do", "done", "for",
                                                   "while", "echo", "exit", "in", "else",
                                                   "elif", "-n", "-e", "=", "!=", "-eq", "x=1"});
      } else {
        do {
          w.text = random_text(kBareChars, 8);
        } while (w.text.empty());
      }
    } else if (q < 7) {
      w.quote = 1;
      do {
        w.text = random_text(kQuotedChars, 10);
      } while (w.text.find('\'') != std::string::npos);
    } else {
      w.quote = 2;
      w.text = random_text(kQuotedChars, 10);
      // Double-quoted content of $ and name characters only is a variable.
      if (!w.text.empty() && w.text[0] == '$') {
        bool all_name = true;
        for (size_t i = 1; i < w.text.size(); i++) all_name = all_name && is_name_char(w.text[i]);
        if (all_name) w.text += ' ';
      }
    }
    // String values must stay strings: not an optional sign and digits.
    if (for_value && integer_form(w.text)) w.text += "z";
    return w;
  }

  Word word_var(const std::string &name) {
    Word w;
    w.kind = Word::VAR;
    w.name = name;
    w.quote = rng.below(10) < 7 ? 0 : (rng.chance(70) ? 1 : 2);
    return w;
  }

  Word word_arith() {
    Word w;
    w.kind = Word::ARITH;
    // The blank keeps a closing parenthesis away from the "))" that ends
    // the substitution; it is part of the text that echo prints.
    w.text = print_arith(*expr(2)) + " ";
    return w;
  }

  // An operand of a string test. Integers as text only in the kinds mode;
  // a first operand of "-" and one character would make a file test.
  Word text_word(bool first) {
    int k = rng.below(10);
    Word w;
    if (k < 4) {
      w = literal();
    } else if (k < 7 || (k < 9 && !kinds)) {
      w = word_var(str_var());
    } else if (k < 9) {
      w = word_var(int_var());
    } else {
      w = word_arith();
    }
    if (first && w.kind != Word::VAR && w.text.size() == 2 && w.text[0] == '-') {
      w.text = (w.kind == Word::ARITH ? " " : "x") + w.text;
    }
    return w;
  }

  Operand num_operand(bool first) {
    Operand o;
    int k = rng.below(10);
    if (k < 4) {
      o.kind = Operand::VAR;
      o.name = int_var();
    } else if (k < 7) {
      o.kind = Operand::ARITH;
      o.expr = expr(2);
    } else {
      o.kind = Operand::LIT;
      o.lit.kind = Word::LIT;
      if (rng.chance(70)) {
        o.lit.quote = 0;
        o.lit.text = (rng.chance(30) ? "-" : "") + digits_text();
      } else {
        o.lit.quote = rng.chance(50) ? 1 : 2;
        o.lit.text = rng.pick(std::vector<std::string>{" 12", "-7", "+4", "3x", "abc", "",
                                                       "\t-0042z", "99999999999999999999"});
      }
    }
    // A first operand of "-" and one character would make a file test.
    if (first && o.kind == Operand::LIT && o.lit.text.size() == 2 && o.lit.text[0] == '-') {
      o.lit.text = o.lit.quote ? " " + o.lit.text : "-0" + o.lit.text.substr(1);
    }
    return o;
  }

  Test test(bool allow_none) {
    Test t;
    int k = rng.below(allow_none ? 11 : 10);
    if (k == 10) {
      t.kind = Test::NONE;
      return t;
    }
    if (k < 2) {
      t.kind = Test::FILE_T;
      t.op = "effffdddex"[rng.below(10)];
      t.path = rng.pick(std::vector<std::string>{"/", "/bin/sh", "/etc/passwd", "/nonexistent",
                                                 "/dev/null", "/tmp", "/no/such/dir"});
      return t;
    }
    if (k < 6) {
      t.kind = Test::NUM;
      int o = rng.below(6);
      t.op = "enlLgG"[o];
      static const char *const kOps[] = {"-eq", "-ne", "-lt", "-le", "-gt", "-ge"};
      t.op_text = kOps[o];
      if (rng.chance(4)) {
        t.op = 'e';  // any other word with a leading '-' compares for equality
        t.op_text = rng.chance(50) ? "-eqq" : "-x";
      }
      t.l = num_operand(true);
      t.r = num_operand(false);
      return t;
    }
    t.kind = Test::STR;
    int o = rng.below(10);
    t.op_text = o < 5 ? "=" : (o < 9 ? "!=" : "==");
    t.op = o < 5 ? '=' : '!';
    t.lw = text_word(true);
    t.rw = text_word(false);
    if (rng.chance(30)) t.rw = t.lw;  // equal more often than chance would give
    return t;
  }

  Body body(int depth, int max_len) {
    Body b;
    int n = rng.below(max_len + 1);
    for (int i = 0; i < n && budget > 0; i++) b.push_back(stmt(depth));
    return b;
  }

  std::unique_ptr<Stmt> assign() {
    auto s = std::make_unique<Stmt>();
    s->kind = Stmt::ASSIGN;
    bool string_value = rng.chance(kinds ? 40 : 15);
    s->target = kinds ? any_var() : (string_value ? str_var() : int_target());
    int k = rng.below(10);
    if (string_value) {
      int kk = rng.below(10);
      if (kk == 0) {
        s->val = Stmt::V_EMPTY_END;
      } else {
        s->val = Stmt::V_STR;
        Word w = literal(true);
        if (kinds && rng.chance(30)) {
          w.quote = 2;
          w.text = rng.pick(std::vector<std::string>{" 12abc", "-7", "+3x", "  42", "1+2",
                                                     "5", "-9223372036854775808", "", "0x10"});
        }
        s->val_text = w.text;
        s->val_spelling = w.quote;
      }
      return s;
    }
    if (k < 3) {
      s->val = Stmt::V_INT;
      s->val_text = (rng.chance(25) ? (rng.chance(50) ? "-" : "+") : "") + digits_text();
      s->val_spelling = rng.below(4);  // x=5, x="5", x= 5, x='5'
    } else if (k < 8) {
      s->val = Stmt::V_ARITH;
      s->val_expr = expr(3);
      s->val_spelling = rng.below(2);
    } else {
      s->val = Stmt::V_COPY;
      s->val_name = kinds ? any_var() : int_var();
      s->val_spelling = rng.below(3);
    }
    return s;
  }

  // Strings of the plain mode are set once, at the start, and never again,
  // so every use of them meets a string.
  std::unique_ptr<Stmt> string_init(const std::string &name) {
    auto s = std::make_unique<Stmt>();
    s->kind = Stmt::ASSIGN;
    s->target = name;
    if (rng.chance(10)) {
      s->val = Stmt::V_EMPTY_END;
      return s;
    }
    s->val = Stmt::V_STR;
    Word w = literal(true);
    s->val_text = w.text;
    s->val_spelling = w.quote;
    return s;
  }

  std::unique_ptr<Stmt> echo() {
    auto s = std::make_unique<Stmt>();
    s->kind = Stmt::ECHO;
    int n = rng.below(5);
    for (int i = 0; i < n; i++) {
      int k = rng.below(10);
      if (k < 4) {
        s->words.push_back(literal());
      } else if (k < 6) {
        s->words.push_back(word_var(int_var()));
      } else if (k < 8) {
        s->words.push_back(word_var(str_var()));
      } else if (k < 9) {
        if (rng.chance(90)) {
          s->words.push_back(word_arith());
        } else {
          s->words.push_back(word_var(""));  // a lone $: a variable never assigned
          s->words.back().quote = rng.chance(50) ? 0 : 1;
        }
      } else if (rng.chance(70)) {
        Word w;
        w.kind = Word::LIT;
        w.text = rng.chance(50) ? "[" : "]";
        s->words.push_back(w);
      } else {
        // Spellings that split into two words: ${x} is a lone $ and {x};
        // $(((1+2))) is the arithmetic text (1+2 and the word ).
        Word a, b;
        b.kind = Word::LIT;
        b.glued = true;
        if (rng.chance(50)) {
          a = word_var("");
          a.quote = 0;
          b.text = "{" + std::string(1, "xyz"[rng.below(3)]) + "}";
        } else {
          a.kind = Word::ARITH;
          a.text = "(" + std::to_string(rng.below(100)) + "+" + std::to_string(rng.below(100));
          b.text = ")";
        }
        s->words.push_back(a);
        s->words.push_back(b);
      }
    }
    // A # ends the last word and comments out the rest of the line.
    s->hash_tail = !s->words.empty() && s->words.back().kind == Word::LIT &&
                   s->words.back().quote == 0 && !s->words.back().glued && rng.chance(5);
    return s;
  }

  std::unique_ptr<Stmt> exit_stmt() {
    auto s = std::make_unique<Stmt>();
    s->kind = Stmt::EXIT;
    if (rng.chance(15)) {
      s->bare_exit = true;
    } else {
      s->exit_val = num_operand(false);
    }
    return s;
  }

  std::unique_ptr<Stmt> command() {
    auto s = std::make_unique<Stmt>();
    s->kind = Stmt::COMMAND;
    switch (rng.below(5)) {
      case 0:
        s->argv = {"true"};
        s->cmd_status = 0;
        break;
      case 1:
        s->argv = {"false"};
        s->cmd_status = 1;
        break;
      case 2: {
        int st = rng.below(256);
        s->argv = {"sh", "-c", "'exit " + std::to_string(st) + "'"};
        s->cmd_status = st;
        break;
      }
      case 3:
        s->argv = {"printf", "\"<%s>\"", "one", "'two words'"};
        s->cmd_out = "<one><two words>";
        s->cmd_status = 0;
        break;
      default:
        // Not found; the long name does not fit behind any directory.
        s->argv = {rng.chance(50) ? "torva_no_such_command" : std::string(150, 'z'), "arg"};
        s->cmd_status = 127;
        break;
    }
    return s;
  }

  std::unique_ptr<Stmt> if_stmt(int depth) {
    auto s = std::make_unique<Stmt>();
    s->kind = Stmt::IF;
    int conds = 1 + (rng.chance(40) ? rng.below(3) : 0);
    for (int i = 0; i < conds; i++) {
      s->conds.push_back(test(i == 0));
      s->bodies.push_back(body(depth + 1, 3));
    }
    s->has_else = rng.chance(50);
    if (s->has_else) s->bodies.push_back(body(depth + 1, 3));
    return s;
  }

  std::unique_ptr<Stmt> while_stmt(int depth) {
    auto s = std::make_unique<Stmt>();
    s->kind = Stmt::WHILE;
    s->counter = "w" + std::to_string(counters++);
    s->count_down = rng.chance(30);
    s->bound = rng.below(5);
    busy_counters.push_back(s->counter);
    s->body = body(depth + 1, 3);
    busy_counters.pop_back();
    return s;
  }

  std::unique_ptr<Stmt> for_stmt(int depth) {
    auto s = std::make_unique<Stmt>();
    s->kind = Stmt::FOR;
    s->loop_var = int_target();
    int n = rng.chance(10) ? rng.below(12) : rng.below(5);
    for (int i = 0; i < n; i++) {
      Word w;
      w.kind = Word::LIT;
      int k = rng.below(10);
      if (k < 6) {
        w.text = std::to_string(static_cast<int64_t>(rng.below(2000)) - 1000);
      } else if (k < 7) {
        w.text = rng.pick(std::vector<std::string>{"9223372036854775807", "-9223372036854775808",
                                                   "0", "-1"});
      } else {
        // Items whose text differs from their value: unrolled and looping
        // forms print them differently.
        w.text = rng.pick(std::vector<std::string>{"007", "+5", "abc", "12x", "-0",
                                                   "1234567890123456789012345678901234567890",
                                                   "99999999999999999999"});
        if (rng.chance(30)) {
          w.quote = rng.chance(50) ? 1 : 2;
          w.text = rng.pick(std::vector<std::string>{" 3 4", "x y", "", "-2"});
        } else if (rng.chance(15)) {
          // An item $x is the literal text x: items take no values.
          w.kind = Word::VAR;
          w.name = w.text = rng.pick(ints);
        }
      }
      s->items.push_back(w);
    }
    // Bodies of echo statements only are unrolled at -O2: make them common.
    if (rng.chance(50)) {
      int m = rng.below(3);
      for (int i = 0; i < m; i++) {
        auto e = echo();
        if (rng.chance(70)) e->words.insert(e->words.begin(), word_var(s->loop_var));
        s->body.push_back(std::move(e));
      }
    } else {
      s->body = body(depth + 1, 3);
    }
    return s;
  }

  std::unique_ptr<Stmt> stmt(int depth) {
    budget--;
    int k = rng.below(depth >= 3 ? 8 : 14);
    if (k < 3) return assign();
    if (k < 6) return echo();
    if (k == 6) return rng.chance(20) ? exit_stmt() : echo();
    if (k == 7) return rng.chance(15) ? command() : assign();
    if (k < 10) return if_stmt(depth);
    if (k < 12) return for_stmt(depth);
    return while_stmt(depth);
  }

  // ------------------------------------------------------------ sh-common mode

  // Four names start as numbers and two as texts; numeric places mostly
  // read the first four, since a text that is no number there stops sh.
  const std::vector<std::string> sh_names = {"a", "b", "c", "n", "s", "t"};
  const std::vector<std::string> sh_words = {"x", "yy", "go", "7", "-3", "0", "12"};
  const std::vector<std::string> sh_items = {"0", "1", "2", "5", "42", "-1", "-4", "100"};
  const std::vector<std::string> sh_paths = {"data", "data/a.txt", "nope", "data/sub"};
  int sh_loops = 0;

  std::string sh_var() { return rng.pick(sh_names); }
  std::string sh_num_var() { return sh_names[static_cast<size_t>(rng.below(4))]; }
  std::string sh_text_name() { return sh_names[static_cast<size_t>(4 + rng.below(2))]; }
  std::string sh_text_var() { return rng.below(10) ? sh_text_name() : sh_var(); }

  static ExprP num_expr(std::string digits) {
    auto e = std::make_unique<Expr>();
    e->kind = Expr::NUM;
    e->digits = std::move(digits);
    return e;
  }
  static ExprP bin_expr(char op, ExprP l, ExprP r) {
    auto e = std::make_unique<Expr>();
    e->kind = Expr::BIN;
    e->op = op;
    e->l = std::move(l);
    e->r = std::move(r);
    return e;
  }
  static ExprP in_parens(ExprP e) {
    e->extra_parens = true;
    return e;
  }

  ExprP sh_atom(int depth) {
    int r = rng.below(10);
    if (r < 5) {
      auto e = std::make_unique<Expr>();
      e->kind = Expr::VAR;
      e->name = sh_num_var();
      e->dollar = r == 4;
      return e;
    }
    if (r < 8 || depth > 2) return num_expr(std::to_string(rng.below(21)));
    return in_parens(sh_expr(depth + 1));
  }
  // Operators applied left to right; a remainder or quotient only by a
  // constant that is not zero (sh stops at a division by zero).
  ExprP sh_expr(int depth = 0) {
    ExprP e = sh_atom(depth);
    for (int i = rng.below(3); i > 0; --i) {
      const char op = "+-*%/"[rng.below(5)];
      ExprP r = op == '%' || op == '/' ? num_expr(std::to_string(1 + rng.below(9)))
                                       : sh_atom(depth);
      e = bin_expr(op, std::move(e), std::move(r));
    }
    return e;
  }

  Word sh_literal(std::string text) {
    Word w;
    w.kind = Word::LIT;
    w.text = std::move(text);
    return w;
  }
  Word sh_word_var(const std::string &name) {
    Word w = word_var(name);
    w.quote = rng.chance(80) ? 0 : 1;  // $x or "$x": the values hold no blanks
    return w;
  }

  Test sh_test() {
    Test t;
    int r = rng.below(20);
    if (r < 12) {
      t.kind = Test::NUM;
      int o = rng.below(6);
      t.op = "enlLgG"[o];
      static const char *const kOps[] = {"-eq", "-ne", "-lt", "-le", "-gt", "-ge"};
      t.op_text = kOps[o];
      t.l.kind = Operand::VAR;
      t.l.name = sh_num_var();
      if (rng.below(3) == 0) {
        t.r.kind = Operand::ARITH;
        t.r.expr = sh_expr();
      } else if (rng.below(2) == 0) {
        t.r.kind = Operand::VAR;
        t.r.name = sh_num_var();
      } else {
        t.r.kind = Operand::LIT;
        t.r.lit = sh_literal(rng.pick(sh_items));
      }
    } else if (r < 17) {
      t.kind = Test::STR;
      t.lw = sh_word_var(sh_var());
      if (rng.below(3) == 0) {
        t.rw = sh_word_var(sh_var());
      } else if (rng.below(2) == 0) {
        t.rw = sh_literal(std::to_string(rng.below(30) - 3));
      } else {
        t.rw = sh_literal(rng.pick(sh_words));
      }
      bool eq = rng.chance(50);
      t.op = eq ? '=' : '!';
      t.op_text = eq ? "=" : "!=";
    } else {
      t.kind = Test::FILE_T;
      t.op = "efd"[rng.below(3)];
      t.path = rng.pick(sh_paths);
    }
    return t;
  }

  std::unique_ptr<Stmt> sh_assign(const std::string &target) {
    auto s = std::make_unique<Stmt>();
    s->kind = Stmt::ASSIGN;
    s->target = target;
    return s;
  }
  // x=WORD: an integer when the word is one, as the language reads it.
  std::unique_ptr<Stmt> sh_assign_word(const std::string &target, const std::string &word) {
    auto s = sh_assign(target);
    s->val = integer_form(word) ? Stmt::V_INT : Stmt::V_STR;
    s->val_text = word;
    s->val_spelling = rng.chance(80) ? 0 : 1;  // x=w or x="w"
    return s;
  }
  // x=$(( ( e ) % 1000 )): values stay small, far from wrapping.
  std::unique_ptr<Stmt> sh_assign_arith(const std::string &target) {
    auto s = sh_assign(target);
    s->val = Stmt::V_ARITH;
    s->val_expr = bin_expr('%', in_parens(sh_expr()), num_expr("1000"));
    return s;
  }

  Body sh_body(int depth) {
    Body b;
    for (int i = 1 + rng.below(3); i > 0; --i) b.push_back(sh_stmt(depth + 1));
    return b;
  }

  std::unique_ptr<Stmt> sh_stmt(int depth) {
    int r = rng.below(100);
    if (r < 30 || depth > 2) return sh_assign_arith(sh_var());
    if (r < 36) return sh_assign_word(sh_text_var(), rng.pick(sh_words));
    if (r < 40) {
      // Mostly within the numbers or within the texts, now and then across.
      const int r2 = rng.below(10);
      std::string target = r2 < 4 ? sh_num_var() : r2 < 8 ? sh_text_name() : sh_var();
      auto s = sh_assign(target);
      s->val = Stmt::V_COPY;
      s->val_name = r2 < 4 ? sh_num_var() : sh_var();
      s->val_spelling = rng.chance(80) ? 0 : 1;  // x=$y or x="$y"
      return s;
    }
    auto s = std::make_unique<Stmt>();
    if (r < 58) {
      s->kind = Stmt::ECHO;
      for (int i = rng.below(4); i > 0; --i) {
        s->words.push_back(rng.below(3) ? sh_word_var(sh_var()) : sh_literal(rng.pick(sh_words)));
      }
    } else if (r < 74) {
      s->kind = Stmt::IF;
      s->conds.push_back(sh_test());
      s->bodies.push_back(sh_body(depth));
      if (rng.below(5) < 2) {
        s->conds.push_back(sh_test());
        s->bodies.push_back(sh_body(depth));
      }
      s->has_else = rng.chance(50);
      if (s->has_else) s->bodies.push_back(sh_body(depth));
    } else if (r < 86) {
      s->kind = Stmt::WHILE;
      s->counter = "k" + std::to_string(++sh_loops);
      s->count_down = rng.chance(30);
      s->bound = rng.below(5);
      s->body = sh_body(depth);
    } else if (r < 97) {
      s->kind = Stmt::FOR;
      s->loop_var = rng.below(3) ? sh_var() : "i";
      for (int i = rng.below(11); i > 0; --i) s->items.push_back(sh_literal(rng.pick(sh_items)));
      // An assignment first: a body of echoes only would be unrolled at -O2,
      // which prints the items as written.
      s->body.push_back(sh_assign_word("z", "1"));
      for (auto &b : sh_body(depth)) s->body.push_back(std::move(b));
    } else {
      // sh refuses a negative status.
      s->kind = Stmt::EXIT;
      s->exit_val.kind = Operand::ARITH;
      ExprP low = bin_expr('%', in_parens(sh_expr()), num_expr("256"));
      s->exit_val.expr =
          bin_expr('%', bin_expr('+', std::move(low), num_expr("256")), num_expr("256"));
    }
    return s;
  }

  Body sh_program() {
    Body b;
    const std::vector<std::string> start = {"1", "2", "3", "0", "x", "go"};
    for (size_t i = 0; i < sh_names.size(); i++) b.push_back(sh_assign_word(sh_names[i], start[i]));
    for (int i = 3 + rng.below(7); i > 0; --i) b.push_back(sh_stmt(0));
    return b;
  }

  // ------------------------------------------------------------ printing

  static int prec(const Expr &e) {
    if (e.kind == Expr::BIN) return (e.op == '+' || e.op == '-') ? 1 : 2;
    return 3;
  }

  std::string blank() {
    int k = rng.below(10);
    return k < 6 ? "" : (k < 9 ? " " : "\t");
  }

  // Closing parentheses are always followed by a blank or stand before one,
  // so the text never holds the "))" that would end the substitution.
  std::string paren(const std::string &inner) { return "(" + blank() + inner + " )"; }

  std::string print_arith(const Expr &e) {
    std::string t;
    switch (e.kind) {
      case Expr::NUM:
        t = e.digits;
        break;
      case Expr::VAR:
        t = (e.dollar || is_digit(e.name[0]) ? "$" : "") + e.name;
        break;
      case Expr::NEG: {
        std::string inner = print_arith(*e.l);
        if (prec(*e.l) < 3 && !e.l->extra_parens) inner = paren(inner);
        t = "-" + blank() + inner;
        break;
      }
      case Expr::BIN: {
        std::string a = print_arith(*e.l), b = print_arith(*e.r);
        if (prec(*e.l) < prec(e) && !e.l->extra_parens) a = paren(a);
        if (prec(*e.r) <= prec(e) && !e.r->extra_parens) b = paren(b);
        t = a + blank() + e.op + blank() + b;
        break;
      }
    }
    if (e.extra_parens) t = paren(t);
    return t;
  }

  static std::string dquote(const std::string &text, Rng &r) {
    std::string t = "\"";
    for (size_t i = 0; i < text.size(); i++) {
      char c = text[i];
      if (c == '\\' && i + 1 < text.size() && std::string("\"$\\`").find(text[i + 1]) == std::string::npos &&
          r.chance(50)) {
        t += '\\';  // a backslash before an ordinary byte stays as it is
      } else if (c == '"' || c == '$' || c == '\\' || c == '`') {
        t += '\\';
        t += c;
      } else {
        t += c;
      }
    }
    return t + "\"";
  }

  std::string print_word(const Word &w) {
    switch (w.kind) {
      case Word::LIT:
        if (w.quote == 1) return "'" + w.text + "'";
        if (w.quote == 2) return dquote(w.text, rng);
        return w.text;
      case Word::VAR:
        if (w.quote == 1) return "\"$" + w.name + "\"";
        if (w.quote == 2) return "\"\\$" + w.name + "\"";
        return "$" + w.name;
      case Word::ARITH:
        return "$((" + w.text + "))";
    }
    return "";
  }

  // Words that follow each other without a blank where the language ends a
  // word anyway; the tokens, and so the meaning, are the same.
  static bool can_glue(const std::string &prev, const Word &prev_w, const std::string &next) {
    if (prev.empty() || next.empty()) return false;
    char n = next[0];
    bool next_starts_token = n == '$' || n == '\'' || n == '"' || n == '[' || n == ']';
    if (prev_w.kind == Word::LIT && prev_w.quote == 0) {
      if (prev == "[" || prev == "]") return true;
      return next_starts_token;
    }
    if (prev_w.kind == Word::VAR && prev_w.quote == 0) return !prev_w.name.empty() && !is_name_char(n);
    return true;
  }

  std::string print_words(const std::vector<Word> &ws) {
    std::string t;
    std::string prev;
    for (size_t i = 0; i < ws.size(); i++) {
      std::string p = print_word(ws[i]);
      // sh joins glued words into one.
      if (i == 0 ||
          (!ws[i].glued && (sh_common || !(rng.chance(30) && can_glue(prev, ws[i - 1], p))))) {
        t += rng.chance(90) ? " " : "  ";
      }
      t += p;
      prev = p;
    }
    return t;
  }

  std::string print_operand(const Operand &o, bool first) {
    switch (o.kind) {
      case Operand::VAR:
        return rng.chance(80) ? "$" + o.name : "\"$" + o.name + "\"";
      case Operand::ARITH: {
        std::string t = print_arith(*o.expr);
        // A first operand of "-" and one character is a file test.
        if (first && t.size() == 2 && t[0] == '-') t = " " + t;
        return "$((" + t + " ))";
      }
      case Operand::LIT:
        return print_word(o.lit);
    }
    return "";
  }

  std::string print_test(const Test &t) {
    switch (t.kind) {
      case Test::NONE:
        return rng.chance(50) ? "true" : ":";
      case Test::FILE_T:
        return "[ -" + std::string(1, t.op) + " " + t.path + " ]";
      case Test::NUM:
        return "[ " + print_operand(t.l, true) + " " + t.op_text + " " + print_operand(t.r, false) +
               " ]";
      case Test::STR: {
        std::string l = print_word(t.lw);
        return "[ " + l + " " + t.op_text + " " + print_word(t.rw) + " ]";
      }
    }
    return "";
  }

  std::string indent(int depth) { return std::string(static_cast<size_t>(depth) * 2, ' '); }

  std::string sep() {
    int k = rng.below(10);
    // A carriage return is a blank here only.
    if (sh_common && k == 8) k = rng.chance(50) ? 9 : 0;
    if (k < 5) return "\n";
    if (k < 7) return "; ";
    if (k < 8) return ";\n";
    if (k < 9) return rng.chance(50) ? "  # note $x 'q\n" : "\r\n";  // carriage returns are blanks
    return "\n\n";
  }

  std::string print_body(const Body &b, int depth) {
    std::string t;
    for (const auto &s : b) {
      t += indent(depth) + print_stmt(*s, depth);
      // An assignment or an exit with a value takes no further word, so the
      // next statement may follow on the same line.
      // Not in sh, where x=1 cmd assigns for cmd only and exit takes the rest.
      bool one_word = !sh_common && ((s->kind == Stmt::ASSIGN && s->val != Stmt::V_EMPTY_END) ||
                                     (s->kind == Stmt::EXIT && !s->bare_exit));
      t += one_word && rng.chance(15) ? " " : sep();
    }
    return t;
  }

  std::string print_stmt(const Stmt &s, int depth) {
    switch (s.kind) {
      case Stmt::ASSIGN:
        return print_assign(s);
      case Stmt::ECHO:
        return "echo" + print_words(s.words) + (s.hash_tail ? "#;echo x\n" : "");
      case Stmt::EXIT:
        return s.bare_exit ? "exit" : "exit " + print_operand(s.exit_val, false);
      case Stmt::COMMAND: {
        std::string t;
        for (const auto &a : s.argv) t += (t.empty() ? "" : " ") + a;
        return t;
      }
      case Stmt::IF: {
        std::string t;
        for (size_t i = 0; i < s.conds.size(); i++) {
          t += (i == 0 ? "if " : indent(depth) + "elif ") + print_test(s.conds[i]);
          int form = sh_common ? 1 + rng.below(19) : rng.below(20);  // 0: no then
          t += form == 0 ? "\n" : (form < 12 ? "; then\n" : "\n" + indent(depth) + "then\n");
          t += print_body(s.bodies[i], depth + 1);
        }
        if (s.has_else) {
          t += indent(depth) + "else" + (sh_common ? "\n" : sep()) +
               print_body(s.bodies.back(), depth + 1);
        }
        return t + indent(depth) + "fi";
      }
      case Stmt::WHILE: {
        const std::string &c = s.counter;
        std::string init = c + "=" + std::to_string(s.count_down ? s.bound : 0);
        std::string cond = s.count_down ? "[ $" + c + " -gt 0 ]" : "[ $" + c + " -lt " + std::to_string(s.bound) + " ]";
        std::string step = s.count_down ? c + "=$((" + c + " - 1))" : c + "=$(( $" + c + "+1 ))";
        int form = sh_common ? 1 + rng.below(19) : rng.below(20);  // 0: no do
        return init + sep() + indent(depth) + "while " + cond +
               (form == 0 ? ";\n" : (form < 14 ? "; do\n" : "\ndo\n")) +
               print_body(s.body, depth + 1) + indent(depth + 1) + step + "\n" + indent(depth) + "done";
      }
      case Stmt::FOR: {
        std::string t = "for " + s.loop_var + " in";
        for (const auto &w : s.items) t += " " + print_word(w);
        int form = sh_common ? 1 + rng.below(19) : rng.below(20);  // 0: no do
        t += form == 0 ? "\n" : (form < 14 ? "; do\n" : "\ndo\n");
        return t + print_body(s.body, depth + 1) + indent(depth) + "done";
      }
    }
    return "";
  }

  std::string print_assign(const Stmt &s) {
    const std::string &x = s.target;
    switch (s.val) {
      case Stmt::V_INT:
        switch (s.val_spelling) {
          case 0:
            return x + "=" + s.val_text;
          case 1:
            return x + "=\"" + s.val_text + "\"";
          case 2:
            return x + "= " + s.val_text;
          default:
            return x + "='" + s.val_text + "'";
        }
      case Stmt::V_ARITH:
        return x + "=" + (s.val_spelling ? " " : "") + "$((" + print_arith(*s.val_expr) + " ))";
      case Stmt::V_COPY:
        if (s.val_spelling == 0) return x + "=$" + s.val_name;
        if (s.val_spelling == 1) return x + "=\"$" + s.val_name + "\"";
        return x + "= $" + s.val_name;
      case Stmt::V_STR: {
        Word w;
        w.text = s.val_text;
        w.quote = s.val_spelling;
        if (w.quote == 0 && w.text.empty()) w.quote = 1;
        return x + "=" + print_word(w);
      }
      case Stmt::V_EMPTY_END:
        return x + "=";
    }
    return "";
  }
};
// clang-format on

// ---------------------------------------------------------------- evaluator

struct Exit {
  int status;
};
struct Unusable {
  const char *why;
};

struct Eval {
  int level;
  std::string file_dir;  // where relative paths of file tests start
  std::map<std::string, Value> vars;
  std::string out;
  long steps = 0;

  Value get(const std::string &name) {
    auto it = vars.find(name);
    return it == vars.end() ? int_value(0) : it->second;
  }

  int64_t arith(const Expr &e) {
    switch (e.kind) {
      case Expr::NUM:
        return arith_digits(e.digits);
      case Expr::VAR:
        return get(e.name).as_int();
      case Expr::NEG:
        return wrap(0 - static_cast<uint64_t>(arith(*e.l)));
      case Expr::BIN: {
        int64_t a = arith(*e.l), b = arith(*e.r);
        uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
        switch (e.op) {
          case '+':
            return wrap(ua + ub);
          case '-':
            return wrap(ua - ub);
          case '*':
            return wrap(ua * ub);
          case '/':
            if (b == 0) return 0;
            if (a == INT64_MIN && b == -1) return INT64_MIN;
            return a / b;
          default:
            if (b == 0) throw Unusable{"remainder by zero"};  // folds to 0, runs as the dividend
            if (a == INT64_MIN && b == -1) return 0;
            return a % b;
        }
      }
    }
    return 0;
  }

  int64_t operand(const Operand &o) {
    switch (o.kind) {
      case Operand::VAR:
        return get(o.name).as_int();
      case Operand::ARITH:
        return arith(*o.expr);
      case Operand::LIT:
        return decimal(o.lit.text);
    }
    return 0;
  }

  std::string word_text(const Word &w) {
    if (w.kind == Word::VAR) return get(w.name).as_text();
    return w.text;  // literal text; an arithmetic word is its expression text
  }

  bool file_test(char op, const std::string &path) const {
    std::string at = path[0] == '/' || file_dir.empty() ? path : file_dir + "/" + path;
    struct stat st {};
    if (stat(at.c_str(), &st) != 0) return false;
    if (op == 'e') return true;
    if (op == 'f') return S_ISREG(st.st_mode);
    return S_ISDIR(st.st_mode);
  }

  bool test(const Test &t) {
    switch (t.kind) {
      case Test::NONE:
        return true;
      case Test::FILE_T:
        return file_test(t.op, t.path);
      case Test::NUM: {
        int64_t a = operand(t.l), b = operand(t.r);
        switch (t.op) {
          case 'e':
            return a == b;
          case 'n':
            return a != b;
          case 'l':
            return a < b;
          case 'L':
            return a <= b;
          case 'g':
            return a > b;
          default:
            return a >= b;
        }
      }
      case Test::STR: {
        bool eq = word_text(t.lw) == word_text(t.rw);
        return t.op == '=' ? eq : !eq;
      }
    }
    return false;
  }

  void echo(const std::vector<Word> &words, const std::string *loop_var, const std::string *item) {
    for (size_t i = 0; i < words.size(); i++) {
      if (i) out += ' ';
      if (loop_var && words[i].kind == Word::VAR && words[i].name == *loop_var) {
        out += item->substr(0, 31);
      } else {
        out += word_text(words[i]);
      }
    }
    out += '\n';
  }

  void run(const Body &b) {
    for (const auto &s : b) run(*s);
  }

  void run(const Stmt &s) {
    if (++steps > 100000) throw Unusable{"too many steps"};
    switch (s.kind) {
      case Stmt::ASSIGN:
        switch (s.val) {
          case Stmt::V_INT:
            vars[s.target] = int_value(decimal(s.val_text));
            break;
          case Stmt::V_ARITH:
            // $((y)) and $y give the same tree, a bare variable, and a bare
            // variable copies the value with its kind.
            vars[s.target] = s.val_expr->kind == Expr::VAR ? get(s.val_expr->name)
                                                           : int_value(arith(*s.val_expr));
            break;
          case Stmt::V_COPY:
            vars[s.target] = get(s.val_name);
            break;
          case Stmt::V_STR:  // a quoted number is still an integer
            vars[s.target] =
                integer_form(s.val_text) ? int_value(decimal(s.val_text)) : str_value(s.val_text);
            break;
          case Stmt::V_EMPTY_END:
            vars[s.target] = str_value("");
            break;
        }
        break;
      case Stmt::ECHO:
        echo(s.words, nullptr, nullptr);
        break;
      case Stmt::EXIT:
        throw Exit{
            static_cast<int>(static_cast<uint64_t>(s.bare_exit ? 0 : operand(s.exit_val)) & 255)};
      case Stmt::COMMAND:
        out += s.cmd_out;
        throw Exit{s.cmd_status};
      case Stmt::IF:
        for (size_t i = 0; i < s.conds.size(); i++) {
          if (test(s.conds[i])) {
            run(s.bodies[i]);
            return;
          }
        }
        if (s.has_else) run(s.bodies.back());
        break;
      case Stmt::WHILE:
        vars[s.counter] = int_value(s.count_down ? s.bound : 0);
        while (s.count_down ? get(s.counter).as_int() > 0 : get(s.counter).as_int() < s.bound) {
          run(s.body);
          vars[s.counter] = int_value(get(s.counter).as_int() + (s.count_down ? -1 : 1));
        }
        break;
      case Stmt::FOR: {
        bool echo_only = true;
        for (const auto &b : s.body) echo_only = echo_only && b->kind == Stmt::ECHO;
        bool unrolled = level >= 2 && !s.items.empty() && s.items.size() <= 8 && echo_only;
        for (const auto &item : s.items) {
          if (unrolled) {
            for (const auto &b : s.body) echo(b->words, &s.loop_var, &item.text);
          } else {
            vars[s.loop_var] = int_value(decimal(item.text));
            run(s.body);
          }
        }
        break;
      }
    }
  }
};

}  // namespace

DiffCase difftest_generate(uint64_t seed, const DiffOptions &options) {
  Gen g(seed, options);
  Body program;
  switch (options.mode) {
    case DiffMode::PLAIN:
      for (const auto &s : g.strs) program.push_back(g.string_init(s));
      break;
    case DiffMode::KINDS:
      // Start most of the busy names with a value of either kind.
      for (size_t i = 0; i < 4; i++) {
        if (g.rng.chance(40)) continue;
        auto s = g.rng.chance(50) ? g.string_init(g.all[i]) : g.assign();
        s->target = g.all[i];
        program.push_back(std::move(s));
      }
      break;
    case DiffMode::SH_COMMON:
      program = g.sh_program();
      break;
  }
  if (options.mode != DiffMode::SH_COMMON) {
    g.budget = options.max_statements + g.rng.below(options.max_statements + 1);
    while (g.budget > 0) program.push_back(g.stmt(0));
  }

  DiffCase c;
  c.script = g.rng.chance(20) ? "# generated\n" : "";
  c.script += g.print_body(program, 0);
  for (int level : {1, 2}) {
    Eval e;
    e.level = level;
    e.file_dir = options.file_dir;
    try {
      e.run(program);
      c.at[level].status = 0;
    } catch (const Exit &x) {
      c.at[level].status = x.status;
    } catch (const Unusable &u) {
      c.usable = false;
      c.unusable_reason = u.why;
    }
    c.at[level].out = e.out;
  }
  return c;
}
