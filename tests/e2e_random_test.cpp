// Random scripts that mix integers and strings in the same variables across
// branches, loops and copies, compiled at -O1 and -O2 and run; the output
// and status must be what a small evaluator of the dialect says: an integer
// used as text is its decimal form, a string used as a number is its
// decimal conversion, a copy keeps the value's kind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "run.h"

namespace {

struct Value {
  bool is_string = false;
  int64_t number = 0;
  std::string text;
};

std::string as_text(const Value &v) { return v.is_string ? v.text : std::to_string(v.number); }
// The language's decimal conversion, written here from its rule rather than
// taken from the compiler: leading white space, one optional sign, digits up
// to the first other byte; none give 0; beyond the 64-bit range, the limit.
int64_t decimal(const std::string &t) {
  size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || (t[i] >= '\t' && t[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    uint64_t digit = static_cast<uint64_t>(t[i] - '0');
    magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
  }
  return static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
}

int64_t as_number(const Value &v) { return v.is_string ? decimal(v.text) : v.number; }

// The script and its meaning are built together: every generated statement
// is also run on the evaluator's state.
struct Builder {
  std::mt19937 rng;
  std::map<std::string, Value> vars;
  std::string out;
  int loops = 0;
  int budget = 0;  // statements left (loops multiply what runs, not what is built)
  int level = 1;
  bool last_was_echo = false;
  // An exit ran: nothing after it runs, and status is the program's.
  bool ended = false;
  int status = 0;
  // At -O2 a for loop of 1 to 8 items whose body only echoes is unrolled:
  // its variable's words become the items' texts, and it is never assigned.
  std::map<std::string, std::string> unrolled;

  explicit Builder(uint32_t seed) : rng(seed) {}

  int pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }
  std::string var() {
    static const char *names[] = {"a", "b", "c", "d"};
    return names[pick(4)];
  }
  Value get(const std::string &name) { return vars.count(name) ? vars[name] : Value{}; }

  using Action = std::function<void(Builder &)>;

  std::string block(int depth, std::vector<Action> *actions, bool *all_echo = nullptr) {
    std::string text;
    int n = 1 + pick(3);
    bool echoes = true;
    for (int i = 0; i < n && budget > 0; ++i) {
      text += stmt(depth, actions) + "\n";
      echoes = echoes && last_was_echo;
    }
    if (all_echo) *all_echo = echoes;
    return text;
  }
  std::string shown(const std::string &name) {
    auto it = unrolled.find(name);
    return it != unrolled.end() ? it->second : as_text(get(name));
  }

  // Runs actions in order until an exit ends the program.
  static void run(Builder &b, const std::vector<Action> &list) {
    for (const Action &a : list) {
      if (b.ended) return;
      a(b);
    }
  }

  std::string stmt(int depth, std::vector<Action> *actions) {
    --budget;
    // 6: an exit behind a test; 10, 11: bodies that never run.
    int kind = pick(depth >= 3 ? 7 : 12);
    last_was_echo = kind == 4 || kind == 5;
    std::string x = var(), y = var();
    switch (kind) {
      case 0: {
        static const int64_t ints[] = {0, 1, -1, 5, 42, INT64_MAX, INT64_MIN};
        int64_t v = ints[pick(7)];
        actions->push_back([x, v](Builder &b) { b.vars[x] = Value{false, v, ""}; });
        return x + "=" + std::to_string(v);
      }
      case 1: {
        static const char *strs[] = {"abc", "7x", " 42", "-9z", "x y", " -3"};
        std::string s = strs[pick(6)];
        actions->push_back([x, s](Builder &b) { b.vars[x] = Value{true, 0, s}; });
        return x + "='" + s + "'";
      }
      case 2:
        actions->push_back([x, y](Builder &b) { b.vars[x] = b.get(y); });
        return x + "=$" + y;
      case 3: {
        std::string z = var();
        char op = "+-*"[pick(3)];
        actions->push_back([x, y, z, op](Builder &b) {
          uint64_t l = static_cast<uint64_t>(as_number(b.get(y)));
          uint64_t r = static_cast<uint64_t>(as_number(b.get(z)));
          uint64_t v = op == '+' ? l + r : op == '-' ? l - r : l * r;
          b.vars[x] = Value{false, static_cast<int64_t>(v), ""};
        });
        return x + "=$((" + y + op + z + "))";
      }
      case 4:
      case 5: {
        bool lit = pick(3) == 0;
        std::string w = lit ? "lit" : "$" + y;
        actions->push_back([x, y, lit](Builder &b) {
          b.out += b.shown(x) + " " + (lit ? std::string("lit") : b.shown(y)) + "\n";
        });
        return "echo $" + x + " " + w;
      }
      case 6: {
        // an exit in a branch: paths that end join nothing
        bool numeric = pick(2) == 0;
        int code = 3 + pick(3);
        actions->push_back([=](Builder &b) {
          bool holds = numeric ? as_number(b.get(x)) == 5 : as_text(b.get(x)) == "abc";
          if (holds) {
            b.ended = true;
            b.status = code;
          }
        });
        last_was_echo = false;
        return std::string("if [ $") + x + (numeric ? " -eq 5" : " = abc") + " ]; then exit " +
               std::to_string(code) + "; fi";
      }
      case 10: {
        // a for without items: its body never runs
        std::vector<Action> body;
        std::string body_text = block(depth + 1, &body);
        last_was_echo = false;
        return "for " + x + " in; do\n" + body_text + "done";
      }
      case 11: {
        // a constant string test: one branch never runs
        bool holds = pick(2) == 0;
        std::vector<Action> then_actions, else_actions;
        std::string then_text = block(depth + 1, &then_actions);
        std::string else_text = block(depth + 1, &else_actions);
        last_was_echo = false;
        actions->push_back([=](Builder &b) { run(b, holds ? then_actions : else_actions); });
        return std::string("if [ k = ") + (holds ? "k" : "j") + " ]; then\n" + then_text + "else\n" +
               else_text + "fi";
      }
      case 7: {
        // if with a string or numeric test
        bool numeric = pick(2) == 0;
        bool equal = pick(2) == 0;
        std::string rhs = pick(3) == 0 ? (numeric ? "5" : "abc") : "$" + y;
        std::vector<Action> then_actions, else_actions;
        std::string then_text = block(depth + 1, &then_actions);
        std::string else_text = pick(2) ? block(depth + 1, &else_actions) : "";
        last_was_echo = false;
        actions->push_back([=](Builder &b) {
          Value r = rhs[0] == '$' ? b.get(y) : Value{!numeric, 5, "abc"};
          bool holds = numeric ? as_number(b.get(x)) < as_number(r)
                               : (as_text(b.get(x)) == as_text(r)) == equal;
          run(b, holds ? then_actions : else_actions);
        });
        std::string test = numeric ? "[ $" + x + " -lt " + rhs + " ]"
                                   : "[ $" + x + (equal ? " = " : " != ") + rhs + " ]";
        return "if " + test + "; then\n" + then_text + (else_text.empty() ? "" : "else\n" + else_text) +
               "fi";
      }
      case 8: {
        // for over numeric items; the loop variable may be any variable
        std::vector<Action> body;
        bool all_echo = false;
        std::string body_text = block(depth + 1, &body, &all_echo);
        int items = 1 + pick(3);
        std::string list;
        for (int i = 1; i <= items; ++i) list += " " + std::to_string(i * 3);
        actions->push_back([=](Builder &b) {
          for (int i = 1; i <= items; ++i) {
            if (b.level >= 2 && all_echo) {
              b.unrolled[x] = std::to_string(i * 3);
            } else {
              b.vars[x] = Value{false, i * 3, ""};
            }
            run(b, body);
            if (b.ended) return;
          }
          b.unrolled.erase(x);
        });
        last_was_echo = false;
        return "for " + x + " in" + list + "; do\n" + body_text + "done";
      }
      default: {
        // while with its own counter
        std::string n = "n" + std::to_string(loops++);
        std::vector<Action> body;
        std::string body_text = block(depth + 1, &body);
        last_was_echo = false;
        actions->push_back([=](Builder &b) {
          b.vars[n] = Value{};
          while (as_number(b.get(n)) < 2) {
            run(b, body);
            if (b.ended) return;
            b.vars[n] = Value{false, as_number(b.get(n)) + 1, ""};
          }
        });
        return n + "=0\nwhile [ $" + n + " -lt 2 ]; do\n" + body_text + n + "=$((" + n +
               "+1))\ndone";
      }
    }
  }
};

TEST(RandomScripts, MixedKindsAgreeWithTheEvaluator) {
  int with_tags = 0, runs = 0;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    Builder b(seed);
    b.budget = 16;
    std::vector<Builder::Action> actions;
    std::string script;
    while (b.budget > 0) script += b.stmt(0, &actions) + "\n";
    // End with an exit of one variable: its number's low 8 bits.
    std::string last = b.var();
    script += "echo $a $b $c $d\nexit $" + last + "\n";
    for (int level : {1, 2}) {
      b.level = level;
      b.vars.clear();
      b.out.clear();
      b.ended = false;
      Builder::run(b, actions);
      int status = b.status;
      if (!b.ended) {
        for (const char *v : {"a", "b", "c", "d"}) {
          b.out += as_text(b.get(v)) + (v[0] == 'd' ? "\n" : " ");
        }
        status = static_cast<int>(static_cast<uint64_t>(as_number(b.get(last))) & 0xff);
      }
      TempDir dir;
      RunResult c = compile_script(dir, script, {level == 1 ? "-O1" : "-O2"});
      ASSERT_EQ(c.status, 0) << c.err << script;
      // Programs whose slots need run-time tags or scratch buffers have a
      // larger data segment.
      with_tags += c.out.find("data=2048)") == std::string::npos;
      ++runs;
      RunResult r = run_aarch64(dir.file("prog"));
      EXPECT_EQ(r.signal, 0) << "seed " << seed << " " << level << "\n" << script;
      EXPECT_EQ(r.out, b.out) << "seed " << seed << " " << level << "\n" << script << r.err;
      EXPECT_EQ(r.status, status) << "seed " << seed << " " << level << "\n" << script;
    }
  }
  // The generator must keep exercising what it is for.
  EXPECT_GT(with_tags, runs / 4) << with_tags << " of " << runs;
}

}  // namespace
