// Random scripts in the constructs the --sh mode compiles, run by dash and
// by the compiled program in the same fresh fixture directory: stdout, status,
// stderr (byte for byte: messages name ./t and the line) and the files left
// behind must agree. The generator
// is this test's own: loops are bounded by counters that nothing else
// assigns, background jobs are waited for before their files are read, and
// nothing reads the terminal, so every script ends the same way twice.
//
// Constructs are grouped by feature (redirections, here-documents, pipelines,
// command substitution, subshells, background jobs, read, trap). A feature in
// kCompiled is generated everywhere; one that is not is generated only by
// the refusal test, whose scripts must be refused at the line of such a
// construct, as the compiler does for what it does not implement yet (and
// for good for what needs a shell at run time: eval, alias, a computed '.'
// or trap action, job control).
//
// TORVA_SH_RANDOM_COUNT and TORVA_SH_RANDOM_SEED run a longer campaign; a
// failing script is printed whole, with its seed; TORVA_SH_RANDOM_PRINT
// prints every script; TORVA_SH_RANDOM_MAX_FAILURES (default 5) is how many
// failing scripts end the run; TORVA_SH_RANDOM_FEATURES (a number, the bits of
// ShFeature) replaces kCompiled, to try a feature on a branch by hand.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "run.h"

namespace fs = std::filesystem;

namespace {

enum ShFeature : uint32_t {
  FEAT_REDIR = 1u << 0,     // > >> < 2>&1 n>&m, on simple and compound commands
  FEAT_HEREDOC = 1u << 1,   // << <<- with quoted and unquoted delimiters
  FEAT_PIPE = 1u << 2,      // pipelines of builtins, functions, groups and externals
  FEAT_CMDSUB = 1u << 3,    // $( ) and backquotes, nested, quoted, in assignments
  FEAT_SUBSHELL = 1u << 4,  // ( ) changing variables and the directory
  FEAT_ASYNC = 1u << 5,     // cmd &, wait, wait $!
  FEAT_READ = 1u << 6,      // read from here-documents, files and pipes
  FEAT_TRAP = 1u << 7,      // trap on EXIT and USR1, reset, ignore
  FEAT_EVAL = 1u << 9,      // eval of literal and computed text, computed names
  // What needs a shell when the program runs (eval, alias, a computed '.'
  // or trap action) and job control: refused for good.
  FEAT_RUN_TIME_SHELL = 1u << 8,
};

struct FeatureName {
  uint32_t bit;
  const char *name;
};
const FeatureName kFeatures[] = {
    {FEAT_REDIR, "redirections"}, {FEAT_HEREDOC, "here-documents"},
    {FEAT_PIPE, "pipelines"},     {FEAT_CMDSUB, "command substitution"},
    {FEAT_SUBSHELL, "subshells"}, {FEAT_ASYNC, "background jobs"},
    {FEAT_READ, "read"},          {FEAT_TRAP, "trap"},
    {FEAT_EVAL, "eval"},          {FEAT_RUN_TIME_SHELL, "what needs a shell at run time"},
};

// The features the compiler implements: each is added here when it does.
constexpr uint32_t kCompiled = FEAT_REDIR | FEAT_HEREDOC | FEAT_PIPE | FEAT_CMDSUB | FEAT_SUBSHELL |
                               FEAT_ASYNC | FEAT_READ | FEAT_TRAP | FEAT_EVAL;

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

const std::vector<std::string> kOutFiles = {"o1", "o2", "o3"};
const std::vector<std::string> kInFiles = {"a.txt", "b.txt", "o1"};

struct Gen {
  Rng rng;
  std::string out;
  int depth = 0;
  int loops = 0;  // loop counters handed out: w0, w1, ...
  int funcs = 0;
  int loop_depth = 0;
  bool in_func = false;
  uint32_t allowed;      // features that may be generated
  uint32_t refused;      // of those, the ones the compiler must refuse
  int lines = 0;         // lines written so far
  std::set<int> marked;  // lines holding a construct of a refused feature
  Gen(uint64_t seed, uint32_t allowed_features, uint32_t refused_features = 0)
      : rng(seed), allowed(allowed_features), refused(refused_features) {}

  void line(const std::string &s) {
    out += std::string(static_cast<size_t>(depth) * 2, ' ') + s + "\n";
    ++lines;
  }
  // Here-document bodies and delimiters: no indentation added.
  void raw_line(const std::string &s) {
    out += s + "\n";
    ++lines;
  }

  bool can(uint32_t features) { return (features & ~allowed) == 0; }

  // Inside a compound command whose output goes to one of the files kOutFiles
  // names, nothing reads those files: a reader there (tr, read) would find
  // its own output appended as it goes, and never end.
  int redirected = 0;
  const std::string &in_file() {
    static const std::vector<std::string> fixed = {"a.txt", "b.txt"};
    return redirected ? rng.pick(fixed) : rng.pick(kInFiles);
  }
  // The next line written holds a construct of these features.
  void mark(uint32_t features) {
    if (features & refused) marked.insert(lines + 1);
  }
  // A word of these features inside the line about to be written.
  std::string marked_word(uint32_t features, const std::string &w) {
    mark(features);
    return w;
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

  std::string cmdsub_word() {
    std::string inner;
    switch (rng.below(6)) {
      case 0:
        inner = "echo " + plain_word();
        break;
      case 1:
        inner = "printf '%s-' " + plain_word() + " " + plain_word();
        break;
      case 2:
        return marked_word(FEAT_CMDSUB, "\"`echo " + plain_word() + "`\"");
      case 3:
        inner = "echo \"$(echo " + plain_word() + ")\"x";
        break;
      case 4:
        if (can(FEAT_PIPE)) {
          mark(FEAT_PIPE);
          inner = "echo " + plain_word() + " | tr ab ba";
        } else {
          inner = "echo $((" + arith() + "))";
        }
        break;
      default:
        if (funcs > 0 && !in_func)
          inner = "fn" + std::to_string(rng.below(funcs)) + " " + plain_word();
        else
          inner = "echo \"$" + rng.pick(kStrVars) + "\"; false";
        break;
    }
    mark(FEAT_CMDSUB);
    return rng.chance(60) ? "\"$(" + inner + ")\"" : "$(" + inner + ")";
  }

  // A word without command substitution (for inside one).
  std::string plain_word() {
    bool saved = can(FEAT_CMDSUB);
    allowed &= ~FEAT_CMDSUB;
    std::string w = word();
    if (saved) allowed |= FEAT_CMDSUB;
    return w;
  }

  std::string word() {
    if (can(FEAT_CMDSUB) && rng.chance(8)) return cmdsub_word();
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
        // A function called in a condition: set -e does not apply inside.
        if (funcs > 0 && !in_func && rng.chance(40))
          return "fn" + std::to_string(rng.below(funcs)) + " " + word();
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
    if (allowed && rng.chance(30) && part2_statement()) return;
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
          bool redirected_body = can(FEAT_REDIR) && rng.chance(25);
          // A body reads no output file either: it may be called inside a
          // compound command whose output goes there.
          ++redirected;
          block();
          --redirected;
          loop_depth = saved_loops;
          if (rng.chance(50)) line("  return " + std::to_string(rng.below(4)));
          in_func = false;
          if (redirected_body) {
            // The definition's redirection applies at each call.
            mark(FEAT_REDIR);
            line("} >> " + rng.pick(kOutFiles) + " 2>&1");
          } else {
            line("}");
          }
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

  std::string words(int most) {
    std::string s;
    for (int i = rng.below(most + 1); i > 0; --i) s += " " + word();
    return s;
  }

  // A block run in a child process (subshell, pipeline element, background
  // job): break and continue do not reach the loops around it, and a signal
  // sent to $$ from there would reach the parent at no fixed time.
  bool in_child = false;
  void child_block() {
    int saved_loops = loop_depth;
    bool saved_child = in_child;
    loop_depth = 0;
    in_child = true;
    block();
    loop_depth = saved_loops;
    in_child = saved_child;
  }

  // Lines of a here-document body: expansions, quotes and backslashes that
  // an unquoted delimiter expands and a quoted one keeps.
  void heredoc_body(const std::string &delim, bool tabs, bool expands) {
    std::string lead = tabs ? "\t" : "";
    static const std::vector<std::string> bodies = {
        "line $s and ${t:-dflt} $((a * 2 + b))",
        "quotes 'q' \"dq\" \\$s \\\\ back",
        "[$u] $# ${#s}",
        "  indented $c",
        "",
        "tab\there $n",
    };
    for (int i = 1 + rng.below(3); i > 0; --i) raw_line(lead + rng.pick(bodies));
    if ((!expands || can(FEAT_CMDSUB)) && rng.chance(30)) {
      if (expands) mark(FEAT_CMDSUB);
      raw_line(lead + "sub $(echo in-body) `echo bq`");
    }
    raw_line(lead + delim);
  }

  // Commands that read standard input and write standard output. After a
  // producer of several writes only those that read all their input: one
  // that stops early (head) may end the producer by SIGPIPE at a moment that
  // depends on timing, with its later effects undone.
  std::string filter(bool after_several_writes = false) {
    static const std::vector<std::string> f = {"cat",     "tr a-z A-Z", "wc -l",     "sort",
                                               "sort -r", "tr -d ' '",  "tail -n 2", "head -n 1"};
    return f[static_cast<size_t>(rng.below(static_cast<int>(f.size()) - after_several_writes))];
  }

  std::string redirected_compound_open(int kind) {
    if (kind == 0) return "{";
    std::string v = "f" + std::to_string(loops++);
    return "for " + v + " in" + words(3) + "; do";
  }

  // One statement of this part's features, when one of those chosen can be
  // generated with the features allowed; false otherwise.
  bool part2_statement() {
    switch (rng.below(15)) {
      case 14: {  // eval: its text parsed with the script, the values filled in
        if (!can(FEAT_EVAL)) return false;
        mark(FEAT_EVAL);
        const std::string &v = rng.pick(kStrVars);
        const std::string &i = rng.pick(kIntVars);
        switch (rng.below(7)) {
          case 0:
            line("eval \"echo \\\"[$" + v + "]\\\" \\$" + v + " $" + v + "\"");
            break;
          case 1: {
            // A name made of a number without its sign (e_-1 is no name).
            const std::string n = "${" + i + "#-}";
            line("eval \"e_" + n + "=\\$" + v + "\"; eval \"echo \\\"\\$e_" + n + "\\\" \\${e_" +
                 n + "9:-none}\"");
            break;
          }
          case 2:
            line("eval \"" + i + "=\\$((" + i + " + $" + rng.pick(kIntVars) + "))\"");
            break;
          case 3: {
            // Inside the single-quoted text: a word with a quote of its own
            // would end the quotes and leave its text (a*b) a pattern among
            // eval's words, which is refused.
            std::string w = plain_word();
            while (w.find('\'') != std::string::npos) w = plain_word();
            line("eval '" + v + "=\"$" + v + " " + w + "\"'; echo \"[$" + v + "]\"");
            break;
          }
          case 4:
            line("eval \"case '$" + v + "' in a*) echo starts-a;; *) echo other;; esac\"");
            break;
          case 5:
            line("eval 'for e in 1 2; do echo \"e$e $" + v + "\"; done'");
            break;
          default:
            line("w=\"echo words $" + i + "\"; eval \"$w\" " + plain_word());
            break;
        }
        return true;
      }
      case 0: {  // output to a file
        if (!can(FEAT_REDIR)) return false;
        const std::string &f = rng.pick(kOutFiles);
        mark(FEAT_REDIR);
        if (rng.chance(50))
          line("echo" + words(3) + (rng.chance(50) ? " > " : " >> ") + f);
        else
          line("printf '%s\\n'" + words(3) + " >> " + f);
        if (rng.chance(40)) line("cat " + f);
        return true;
      }
      case 1: {  // input from a file (o1 may be missing: dash's message)
        if (!can(FEAT_REDIR)) return false;
        mark(FEAT_REDIR);
        line(filter() + " < " + in_file());
        return true;
      }
      case 2: {  // standard error and descriptor copies
        if (!can(FEAT_REDIR)) return false;
        const std::string &f = rng.pick(kOutFiles);
        mark(FEAT_REDIR);
        int k = rng.below(6);
        switch (k) {
          case 0:
            line("cd nosuch_dir 2>&1; echo \"cd $?\"");
            break;
          case 1:
            if (can(FEAT_PIPE)) {
              mark(FEAT_PIPE);
              line("ls nosuch_file 2>&1 | cat; echo \"ls $?\"");
            } else {
              line("ls nosuch_file 2>&1; echo \"ls $?\"");
            }
            break;
          case 2:
          case 3: {
            std::string cd = "cd nosuch_dir";
            if (k == 2) {
              line("{ echo out" + words(1) + "; " + cd + "; } > " + f + " 2>&1");
              line("cat " + f);
            } else {
              line("{ echo out; " + cd + "; } 2>&1 > " + f);
            }
            break;
          }
          case 4:
            line("echo to-err" + words(1) + " 1>&2");
            break;
          default:
            line("exec 3>" + f);
            mark(FEAT_REDIR);
            line("echo via-3" + words(2) + " >&3");
            mark(FEAT_REDIR);
            line("exec 3>&-");
            line("cat " + f);
            break;
        }
        return true;
      }
      case 3: {  // a compound command redirected, left by break/continue inside
        if (!can(FEAT_REDIR) || depth > 2) return false;
        const std::string &f = rng.pick(kOutFiles);
        int kind = rng.below(2);
        line(redirected_compound_open(kind));
        if (kind == 1) ++loop_depth;
        ++redirected;
        block();
        --redirected;
        if (kind == 1) --loop_depth;
        mark(FEAT_REDIR);
        line(std::string(kind == 0 ? "}" : "done") + (rng.chance(50) ? " > " : " >> ") + f);
        line("cat " + f);
        return true;
      }
      case 4: {  // here-documents
        if (!can(FEAT_HEREDOC)) return false;
        bool quoted = rng.chance(35);
        bool tabs = rng.chance(30);
        std::string op = tabs ? "<<-" : "<<";
        std::string delim = quoted ? (rng.chance(50) ? "'EOF'" : "\"EOF\"") : "EOF";
        std::string cmd = rng.chance(60) ? "cat" : filter();
        mark(FEAT_HEREDOC);
        if (can(FEAT_PIPE) && rng.chance(25)) {
          mark(FEAT_PIPE);
          line(cmd + " " + op + delim + " | " + filter());
        } else if (rng.chance(20)) {
          line("cat " + op + delim + "; cat <<END2");
          heredoc_body("EOF", tabs, !quoted);
          heredoc_body("END2", false, true);
          return true;
        } else {
          line(cmd + " " + op + delim);
        }
        heredoc_body("EOF", tabs, !quoted);
        return true;
      }
      case 5: {  // pipelines
        if (!can(FEAT_PIPE) || depth > 2) return false;
        mark(FEAT_PIPE);
        switch (rng.below(8)) {
          case 0:
            line("echo" + words(3) + " | " + filter());
            break;
          case 1:
            line("printf '%s\\n'" + words(4) + " | " + filter() + " | " + filter());
            break;
          case 2:
            line("! echo \"$s\" | grep -q b; echo \"not $?\"");
            break;
          case 3:
            line("echo x | false; echo \"last $?\"; false | true; echo \"last $?\"");
            break;
          case 4:
            if (funcs > 0 && !in_func) {
              line("fn" + std::to_string(rng.below(funcs)) + words(2) + " | " + filter(true));
            } else {
              line("echo \"$t\" | { " + rng.pick(kStrVars) + "=in-pipe; cat; }; echo \"[$s]\"");
            }
            break;
          case 5:
            line("if echo \"$s$t\" | grep -q a; then echo has-a; fi");
            break;
          case 6: {
            line("{");
            child_block();
            mark(FEAT_PIPE);
            line("} | " + filter(true));
            break;
          }
          default: {
            std::string v = "f" + std::to_string(loops++);
            line("for " + v + " in" + words(3) + "; do echo \"<$" + v + ">\"; done | " +
                 filter(true));
            break;
          }
        }
        return true;
      }
      case 6: {  // command substitution in assignments and as a command
        if (!can(FEAT_CMDSUB)) return false;
        const std::string &v = rng.pick(kStrVars);
        mark(FEAT_CMDSUB);
        switch (rng.below(6)) {
          case 0:
            line(v + "=" + cmdsub_word());
            break;
          case 1:
            line(v + "=`echo " + plain_word() + "`");
            break;
          case 2:
            line(v + "=$(exit " + std::to_string(rng.below(4)) + "); echo \"sub $?\"");
            break;
          case 3:
            line(v + "=$(printf 'a\\n\\n\\n'); echo \"[$" + v + "]\"");
            break;
          case 4:
            line("set -- $(echo " + plain_word() + " " + plain_word() + "); echo \"split $#\"");
            break;
          default:
            line(rng.pick(kIntVars) + "=$(( $(echo " + number() + ") + 1 ))");
            break;
        }
        return true;
      }
      case 7: {  // subshells
        if (!can(FEAT_SUBSHELL) || depth > 2) return false;
        mark(FEAT_SUBSHELL);
        switch (rng.below(4)) {
          case 0:
            line("(exit " + std::to_string(rng.below(4)) + "); echo \"sub $?\"");
            break;
          case 1:
            line("(cd dir && pwd; " + rng.pick(kStrVars) + "=in-sub); pwd; echo \"[$s]\"");
            break;
          case 2:
            line("(set -e; false; echo no); echo \"sub-e $?\"");
            break;
          default: {
            line("(");
            bool redir = can(FEAT_REDIR) && rng.chance(30);
            redirected += redir;
            child_block();
            redirected -= redir;
            if (redir) mark(FEAT_REDIR);
            line(redir ? ") > o3" : ")");
            line("echo \"after-sub $? $a [$s]\"");
            break;
          }
        }
        return true;
      }
      case 8: {  // background jobs, always waited for
        if (!can(FEAT_ASYNC)) return false;
        mark(FEAT_ASYNC);
        if (can(FEAT_SUBSHELL) && rng.chance(40)) {
          mark(FEAT_SUBSHELL);
          line("(exit " + std::to_string(rng.below(4)) + ") & wait $!; echo \"bg $?\"");
        } else if (can(FEAT_REDIR) && rng.chance(50)) {
          mark(FEAT_REDIR);
          line("echo bg" + words(2) + " > o2 & wait; cat o2");
        } else {
          line(std::string(rng.chance(50) ? "false" : "true") + " & wait $!; echo \"bg $?\"");
        }
        return true;
      }
      case 9:
      case 10: {  // read, from the sources that have landed
        if (!can(FEAT_READ)) return false;
        std::string names = rng.pick(kStrVars);
        if (rng.chance(50)) names += " " + rng.pick(kStrVars);
        std::string r = rng.chance(40) ? "read -r " : "read ";
        std::string show = "echo \"read $? [$s] [$t] [$u]\"";
        int choice = rng.below(7);
        if (choice == 0 && can(FEAT_HEREDOC)) {
          static const std::vector<std::string> inputs = {"one two three", "  lead  trail  ", "a\\",
                                                          "x:y:z", "back\\slash b"};
          const std::string &input = rng.pick(inputs);
          // Unquoted, a body's backslash before the newline joins the lines
          // (and would swallow the delimiter after it).
          bool quoted = input.back() == '\\' || rng.chance(50);
          mark(FEAT_READ | FEAT_HEREDOC);
          line(r + names + (quoted ? " <<'EOF'; " : " <<EOF; ") + show);
          raw_line(input);
          if (rng.chance(50)) raw_line("second line");
          raw_line("EOF");
        } else if (choice == 1 && can(FEAT_REDIR)) {
          mark(FEAT_READ | FEAT_REDIR);
          line("while " + r + names + "; do " + show + "; done < " + in_file());
        } else if (choice == 2 && can(FEAT_PIPE)) {
          mark(FEAT_READ | FEAT_PIPE);
          line("echo" + words(3) + " | { " + r + names + "; " + show + "; }");
        } else if (choice == 3 && can(FEAT_PIPE)) {
          mark(FEAT_READ | FEAT_PIPE);
          line("printf '%s\\n'" + words(3) + " | while " + r + names + "; do " + show + "; done");
        } else if (choice == 4 && can(FEAT_REDIR)) {
          // The lines read leave the rest of the file to the next reader,
          // an external command among them: read takes no more than a line.
          mark(FEAT_READ | FEAT_REDIR);
          line("{ " + r + names + "; head -n 1; " + r + "u; " + show + "; } < b.txt");
        } else if (choice == 5 && can(FEAT_REDIR)) {
          mark(FEAT_REDIR);
          line("exec 3< b.txt");
          mark(FEAT_READ | FEAT_REDIR);
          line(r + names + " <&3; " + r + "u <&3; " + show);
          mark(FEAT_REDIR);
          line("exec 3<&-");
        } else if (choice == 6 && can(FEAT_HEREDOC)) {
          mark(FEAT_READ | FEAT_HEREDOC);
          line("while " + r + names + "; do " + show + "; done <<EOF");
          raw_line("l1 $s a\\");
          raw_line("  l2 'q'  ");
          raw_line("EOF");
        } else {
          mark(FEAT_READ);
          line(r + names + "; " + show);  // standard input is empty
        }
        return true;
      }
      case 13: {  // features together, where each must leave the other alone
        switch (rng.below(6)) {
          case 0:
            if (!can(FEAT_SUBSHELL | FEAT_REDIR)) return false;
            mark(FEAT_SUBSHELL | FEAT_REDIR);
            line("(cd dir && echo" + words(2) + " > f4; cat f4); cat dir/f4");
            return true;
          case 1:
            if (!can(FEAT_CMDSUB | FEAT_REDIR)) return false;
            mark(FEAT_REDIR);
            line("exec 4>&1");
            mark(FEAT_CMDSUB | FEAT_REDIR);
            line("u=$(echo to-4 >&4; echo kept); echo \"[$u]\"");
            mark(FEAT_REDIR);
            line("exec 4>&-");
            return true;
          case 2:
            if (!can(FEAT_HEREDOC)) return false;
            // The body is expanded in the program: its assignment stays.
            mark(FEAT_HEREDOC);
            line("cat <<EOF; echo \"n=$n\"");
            raw_line("n=$((n+=1)) ${u:=set-in-body}");
            raw_line("EOF");
            return true;
          case 3:
            if (!can(FEAT_PIPE | FEAT_SUBSHELL)) return false;
            mark(FEAT_PIPE | FEAT_SUBSHELL);
            line("(exit 3) | (exit " + std::to_string(rng.below(5)) + "); echo \"st $?\"");
            return true;
          case 4:
            if (!can(FEAT_CMDSUB)) return false;
            mark(FEAT_CMDSUB);
            line("u=$(echo out; exit " + std::to_string(rng.below(4)) +
                 "; echo no); echo \"st $? [$u]\"");
            return true;
          default:
            if (!in_child) return false;
            line("exit " + std::to_string(rng.below(4)));
            return true;
        }
      }
      case 12: {  // never compiled: the refusal test's own
        if (!can(FEAT_RUN_TIME_SHELL)) return false;
        static const std::vector<std::string> forms = {"command -z eval 'echo \"$s\"'",
                                                       "alias l=ls",
                                                       ". \"./$s.sh\"",
                                                       "trap $s EXIT",
                                                       "unalias -a",
                                                       "trap \"$@\" USR1"};
        mark(FEAT_RUN_TIME_SHELL);
        line(rng.pick(forms));
        return true;
      }
      default: {  // traps
        if (!can(FEAT_TRAP)) return false;
        mark(FEAT_TRAP);
        if (can(FEAT_SUBSHELL) && rng.chance(30)) {
          mark(FEAT_SUBSHELL);
          line("(trap 'echo sub-exit $?' EXIT; echo in-sub" + words(1) + ")");
        } else if (!in_child && !in_func && rng.chance(50)) {
          // Not in a function either: one may be called in a child, whose
          // $$ is the parent, which would run the action at no fixed time.
          line(std::string(rng.chance(70) ? "trap 'echo \"usr1 $?\"' USR1" : "trap '' USR1") +
               "; kill -USR1 $$; echo \"after-kill $?\"");
        } else {
          line(rng.chance(50) ? "trap" : "trap - EXIT; trap");
        }
        return true;
      }
    }
  }

  std::string script() {
    // Under -v every line is written as dash's parser reads it.
    if (rng.chance(15)) line("set -v");
    if (rng.chance(12)) line("set -e");
    line("a=1 b=2 c=3 n=0 s=abc t='a b' u=");
    if (can(FEAT_TRAP) && rng.chance(30)) {
      mark(FEAT_TRAP);
      line("trap 'echo \"exit trap $? [$s]\"' EXIT");
    }
    for (int i = 4 + rng.below(8); i > 0; --i) statement();
    line("echo \"end $a $b $c $n [$s] [$t] [$u]\"");
    return out;
  }
};

uint64_t env_number(const char *name, uint64_t fallback) {
  const char *v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// The directory each run starts in: files to read, a directory to enter.
void make_fixture(const std::string &d) {
  fs::remove_all(d);
  fs::create_directories(d + "/dir");
  write_file(d + "/a.txt", "alpha\n");
  write_file(d + "/b.txt", "beta gamma\nalpha\n  delta  \n");
  write_file(d + "/dir/one", "1\n");
}

struct Outcome {
  RunResult run;
  std::string files;
};

// Runs ./t in a fresh fixture at d (the same path for dash and the program,
// so that pwd and messages agree) with a small fixed environment.
Outcome run_in_fixture(const std::string &d, const std::string &t, bool program) {
  make_fixture(d);
  fs::copy_file(t, d + "/t", fs::copy_options::overwrite_existing);
  chmod((d + "/t").c_str(), 0755);
  std::vector<std::string> argv = {"env", "-i", "PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + d,
                                   "LC_ALL=C"};
  for (const std::string &a :
       program ? aarch64_argv("./t") : std::vector<std::string>{"dash", "./t"})
    argv.push_back(a);
  Outcome o{run_process(argv, "", d, 30), ""};
  o.files = dir_state(d, "/t");
  return o;
}

uint32_t compiled_features() {
  return static_cast<uint32_t>(env_number("TORVA_SH_RANDOM_FEATURES", kCompiled));
}

// Compiles and runs one generated script at both levels; the first
// difference from dash, or empty.
std::string check_script(uint64_t seed, const std::string &script) {
  TempDir dir;
  std::string src = dir.file("t.sh"), work = dir.file("w");
  write_file(src, script);
  Outcome want = run_in_fixture(work, src, false);
  if (want.run.timed_out)
    return "seed " + std::to_string(seed) + ": dash timed out\n--- script\n" + script;
  for (const char *level : {"-O1", "-O2"}) {
    std::string exe = dir.file(std::string("p") + level);
    RunResult comp = run_process({torva_bin(), "-i", src, "-o", exe, "--sh", level});
    std::string why;
    Outcome got;
    if (comp.status != 0) {
      why = "refused:\n" + comp.err;
    } else {
      got = run_in_fixture(work, exe, true);
      if (got.run.out != want.run.out) why += "stdout differs\n";
      if (got.run.status != want.run.status || got.run.signal != want.run.signal)
        why += "status differs\n";
      if (got.run.err != want.run.err)
        why += "stderr differs:\n--- dash\n" + want.run.err + "--- program\n" + got.run.err;
      if (got.files != want.files)
        why += "files differ:\n--- dash\n" + want.files + "--- program\n" + got.files;
    }
    if (!why.empty())
      return "seed " + std::to_string(seed) + " at " + level + ": " + why + "--- script\n" +
             script + "--- dash (" + std::to_string(want.run.status) + ")\n" + want.run.out +
             want.run.err + "--- program (" + std::to_string(got.run.status) + ")\n" + got.run.out +
             got.run.err;
  }
  return "";
}

TEST(ShRandom, ScriptsAgreeWithDash) {
  uint64_t count = env_number("TORVA_SH_RANDOM_COUNT", 120);
  uint64_t seed0 = env_number("TORVA_SH_RANDOM_SEED", 1);
  int failures = 0;
  uint64_t most = env_number("TORVA_SH_RANDOM_MAX_FAILURES", 5);
  for (uint64_t k = 0; k < count && static_cast<uint64_t>(failures) < most; ++k) {
    uint64_t seed = seed0 + k;
    std::string script = Gen(seed, compiled_features()).script();
    if (std::getenv("TORVA_SH_RANDOM_PRINT"))
      std::printf("# seed %llu\n%s", static_cast<unsigned long long>(seed), script.c_str());
    std::string why = check_script(seed, script);
    if (!why.empty()) {
      ++failures;
      ADD_FAILURE() << why;
    }
  }
}

// A script of a feature the compiler does not implement yet must be refused
// as "PATH:LINE:COLUMN: error: ... is not supported" at a line that holds one
// of that feature's constructs: never compiled into a different program.
TEST(ShRandom, FeaturesNotYetCompiledAreRefusedAtTheirLine) {
  uint64_t count = env_number("TORVA_SH_RANDOM_COUNT", 120) / 4 + 1;
  uint64_t seed0 = env_number("TORVA_SH_RANDOM_SEED", 1);
  int features = 0;
  TempDir dir;
  std::string src = dir.file("t.sh");
  uint32_t compiled = compiled_features();
  for (const FeatureName &f : kFeatures) {
    if (compiled & f.bit) continue;
    ++features;
    int scripts = 0;
    for (uint64_t k = 0; k < count * 8 && scripts < static_cast<int>(count); ++k) {
      Gen g(seed0 + k, compiled | f.bit, f.bit);
      std::string script = g.script();
      if (g.marked.empty()) continue;
      ++scripts;
      if (std::getenv("TORVA_SH_RANDOM_PRINT"))
        std::printf("# %s, seed %llu\n%s", f.name, static_cast<unsigned long long>(seed0 + k),
                    script.c_str());
      write_file(src, script);
      RunResult comp =
          run_process({torva_bin(), "-i", src, "-o", dir.file("p"), "--sh", k % 2 ? "-O2" : "-O1"});
      std::string first = comp.err.substr(0, comp.err.find('\n'));
      std::string prefix = src + ":";
      int line = 0, column = 0;
      bool positioned = first.rfind(prefix, 0) == 0 &&
                        std::sscanf(first.c_str() + prefix.size(), "%d:%d:", &line, &column) == 2;
      EXPECT_TRUE(comp.status == 1 && positioned && g.marked.count(line) != 0 && column >= 1 &&
                  first.size() > 17 &&
                  first.compare(first.size() - 17, 17, " is not supported") == 0 &&
                  !file_exists(dir.file("p")))
          << f.name << ", seed " << seed0 + k << ": status " << comp.status << ", line " << line
          << "\n--- compile\n"
          << comp.err << "--- script\n"
          << script;
      if (HasFailure()) return;
    }
    EXPECT_GT(scripts, 0) << "no script of " << f.name << " was generated";
  }
  if (features == 0) GTEST_SKIP() << "every feature of the generator is compiled";
}

}  // namespace
