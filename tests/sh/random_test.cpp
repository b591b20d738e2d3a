// Random scripts in the constructs the --sh mode compiles, run by dash and
// by the compiled program: stdout, status and whether stderr is empty must
// agree. The generator is this test's own: loops are bounded by counters
// that nothing else assigns, so every script ends.
//
// TORVA_SH_RANDOM_COUNT and TORVA_SH_RANDOM_SEED run a longer campaign; a
// failing script is printed whole, with its seed; TORVA_SH_RANDOM_PRINT
// prints every script.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "run.h"

namespace {

struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
  bool chance(int percent) { return below(100) < percent; }
  template <typename T>
  const T &pick(const std::vector<T> &v) {
    return v[static_cast<size_t>(below(static_cast<int>(v.size())))];
  }
};

const std::vector<std::string> kIntVars = {"a", "b", "c", "n"};
const std::vector<std::string> kStrVars = {"s", "t", "u"};
const std::vector<std::string> kPatterns = {"*", "?", "a*", "*b", "[ab]*", "\\*", "' '*"};
const std::vector<std::string> kAssignOps = {"+=", "-=", "*=", "=", "|=", "<<="};
const std::vector<std::string> kIfs = {"' '", "':'", "''", "' :'", "b"};
const std::vector<std::string> kTexts = {"x",  "abc", "a b", "",    "a*b",
                                         "-n", "1",   "07",  "a:b", " p "};

struct Gen {
  Rng rng;
  std::string out;
  int depth = 0;
  int loops = 0;  // loop counters handed out: w0, w1, ...
  int funcs = 0;
  int loop_depth = 0;
  bool in_func = false;
  explicit Gen(uint64_t seed) : rng(seed) {}

  void line(const std::string &s) {
    out += std::string(static_cast<size_t>(depth) * 2, ' ') + s + "\n";
  }

  std::string number() {
    static const std::vector<std::string> n = {"0",  "1",  "2",   "3",   "7",
                                               "10", "-4", "100", "012", "0x1f"};
    return rng.pick(n);
  }

  std::string arith(int d = 0) {
    if (d > 2 || rng.chance(35)) return rng.chance(50) ? number() : rng.pick(kIntVars);
    static const std::vector<std::string> ops = {
        "+", "-", "*", "/", "%", "<", "<=", "==", "!=", "&&", "||", "&", "|", "^", "<<", ">>"};
    switch (rng.below(6)) {
      case 0:
        return "(" + arith(d + 1) + ")";
      case 1:
        return "-" + arith(d + 1);
      case 2:
        return arith(d + 1) + " ? " + arith(d + 1) + " : " + arith(d + 1);
      default: {
        std::string op = rng.pick(ops);
        std::string rhs = arith(d + 1);
        if (op == "/" || op == "%") rhs = "(" + rhs + ")%5+5";  // never zero... mostly
        if (op == "<<" || op == ">>") rhs = std::to_string(rng.below(8));
        return arith(d + 1) + " " + op + " " + rhs;
      }
    }
  }

  std::string word() {
    switch (rng.below(17)) {
      case 9:
        return "$" + rng.pick(kStrVars);  // split by IFS
      case 10:
        return rng.chance(50) ? "\"$@\"" : "$*";
      case 11:
        return "\"${" + rng.pick(kStrVars) + "%" + rng.pick(kPatterns) + "}\"";
      case 12:
        return "${" + rng.pick(kStrVars) + "##" + rng.pick(kPatterns) + "}";
      case 13:
        return "\"${" + rng.pick(kStrVars) + ":+[" + rng.pick(kTexts) + "]}\"";
      case 14:
        return "$((" + rng.pick(kIntVars) + rng.pick(kAssignOps) + number() + "))";
      case 15:
        return "x\"$" + rng.pick(kStrVars) + "\"y$" + rng.pick(kIntVars);
      case 16:
        return "\"$1\"";
      case 0:
        return "\"$" + rng.pick(kStrVars) + "\"";
      case 1:
        return "$" + rng.pick(kIntVars);
      case 2:
        return "'" + rng.pick(kTexts) + "'";
      case 3:
        return "\"${" + rng.pick(kStrVars) + ":-" + rng.pick(kTexts) + "}\"";
      case 4:
        return "$((" + arith() + "))";
      case 5:
        return "\"${#" + rng.pick(kStrVars) + "}\"";
      case 6:
        return "\"$#\"";
      case 7:
        return "\"${" + rng.pick(kStrVars) + "#?}\"";
      default:
        return "w" + std::to_string(rng.below(10));
    }
  }

  std::string cond() {
    switch (rng.below(7)) {
      case 0:
        return "[ $" + rng.pick(kIntVars) + " -lt " + number() + " ]";
      case 1:
        return "[ \"$" + rng.pick(kStrVars) + "\" = " + word() + " ]";
      case 2:
        return "[ -n \"$" + rng.pick(kStrVars) + "\" ]";
      case 3:
        return rng.chance(50) ? "true" : "false";
      case 4:  // `! !` is a syntax error in dash
        return "! [ $" + rng.pick(kIntVars) + " -ge " + number() + " ]";
      case 5:
        return cond() + " && " + cond();
      default:
        return "[ $((" + arith() + ")) -ne 0 ]";
    }
  }

  void statement() {
    int k = rng.below(depth > 2 ? 6 : 17);
    switch (k) {
      case 0:
      case 1:
        line(rng.pick(kIntVars) + "=$((" + arith() + "))");
        break;
      case 2:
        line(rng.pick(kStrVars) + "=" + word());
        break;
      case 3:
      case 4: {
        std::string s = "echo";
        for (int i = rng.below(4); i >= 0; --i) s += " " + word();
        line(s);
        break;
      }
      case 5: {
        std::string s = "printf '%s|%d\\n' " + word() + " $" + rng.pick(kIntVars);
        line(s);
        break;
      }
      case 6:
        line("if " + cond() + "; then");
        block();
        if (rng.chance(50)) {
          line("else");
          block();
        }
        line("fi");
        break;
      case 7: {
        std::string v = "w" + std::to_string(loops++);
        line(v + "=0");
        line("while [ $" + v + " -lt " + std::to_string(rng.below(4)) + " ]; do");
        ++depth;
        line(v + "=$((" + v + "+1))");
        --depth;
        ++loop_depth;
        block();
        --loop_depth;
        line("done");
        break;
      }
      case 8: {
        std::string v = "f" + std::to_string(loops++);
        std::string items;
        for (int i = rng.below(4); i > 0; --i) items += " " + word();
        line("for " + v + " in" + items + "; do");
        ++depth;
        line("echo \"item $" + v + "\"");
        --depth;
        ++loop_depth;
        block();
        --loop_depth;
        line("done");
        break;
      }
      case 9:
        line("case " + word() + " in");
        ++depth;
        line("'x'|a*) echo case-a;;");
        line("[0-9]*) echo case-digit;;");
        line("*) echo case-other;;");
        --depth;
        line("esac");
        break;
      case 10:
        if (!in_func && funcs < 3) {
          std::string f = "fn" + std::to_string(funcs++);
          line(f + "() {");
          in_func = true;
          int saved_loops = loop_depth;
          loop_depth = 0;
          block();
          loop_depth = saved_loops;
          if (rng.chance(50)) line("  return " + std::to_string(rng.below(4)));
          in_func = false;
          line("}");
          line(f + " " + word() + " " + word());
          line("echo \"status $?\"");
        } else {
          line("set -- " + word() + " " + word());
        }
        break;
      case 12:
        line("IFS=" + rng.pick(kIfs));
        break;
      case 13:
        line("set -- " + word() + " " + word() + " " + word());
        break;
      case 14:
        line(in_func && rng.chance(60) ? "local " + rng.pick(kStrVars) + "=" + word()
                                       : "shift; echo \"shifted $#\"");
        break;
      case 15:
        if (loop_depth > 0) {
          line("if " + cond() + "; then " + (rng.chance(50) ? "break" : "continue") + "; fi");
        } else {
          line("printf '[%5s|%-3d|%x]\\n' " + word() + " $" + rng.pick(kIntVars) + " $" +
               rng.pick(kIntVars));
        }
        break;
      case 16:
        line("test " + word() + " = " + word() + "; echo \"test $?\"");
        break;
      default:
        line(cond() + " && echo yes || echo no");
        break;
    }
  }

  void block() {
    ++depth;
    for (int i = 1 + rng.below(3); i > 0; --i) statement();
    --depth;
  }

  std::string script() {
    line("a=1 b=2 c=3 n=0 s=abc t='a b' u=");
    for (int i = 4 + rng.below(8); i > 0; --i) statement();
    line("echo \"end $a $b $c $n [$s] [$t] [$u]\"");
    return out;
  }
};

uint64_t env_number(const char *name, uint64_t fallback) {
  const char *v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

TEST(ShRandom, ScriptsAgreeWithDash) {
  uint64_t count = env_number("TORVA_SH_RANDOM_COUNT", 120);
  uint64_t seed0 = env_number("TORVA_SH_RANDOM_SEED", 1);
  int failures = 0;
  for (uint64_t k = 0; k < count && failures < 5; ++k) {
    uint64_t seed = seed0 + k;
    std::string script = Gen(seed).script();
    if (std::getenv("TORVA_SH_RANDOM_PRINT"))
      std::printf("# seed %llu\n%s", static_cast<unsigned long long>(seed), script.c_str());
    TempDir dir;
    write_file(dir.file("t.sh"), script);
    RunResult want = run_process({"dash", dir.file("t.sh")}, "", dir.path, 30);
    for (const char *level : {"-O1", "-O2"}) {
      std::string exe = dir.file(std::string("p") + level);
      RunResult comp = run_process({torva_bin(), "-i", dir.file("t.sh"), "-o", exe, "--sh", level});
      bool ok = comp.status == 0;
      RunResult got;
      if (ok) {
        got = run_aarch64(exe, {}, "", 30);
        ok = got.out == want.out && got.status == want.status &&
             got.err.empty() == want.err.empty() && got.signal == 0;
      }
      if (!ok) {
        ++failures;
        ADD_FAILURE() << "seed " << seed << " at " << level << "\n--- script\n"
                      << script << "--- compile\n"
                      << comp.err << "--- dash (" << want.status << ")\n"
                      << want.out << want.err << "--- program (" << got.status << ")\n"
                      << got.out << got.err;
        break;
      }
    }
  }
}

}  // namespace
