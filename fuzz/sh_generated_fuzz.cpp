// libFuzzer entry over valid `--sh` scripts only: the input bytes are the
// choices of a small generator of POSIX sh in the subset the mode compiles
// (no refused form), so coverage guidance steers among well-formed scripts
// that random bytes rarely reach: nested compound commands, every ${}
// operator, arithmetic, functions with local and return, break/continue n,
// and of the features in kCompiled: redirections, here-documents,
// pipelines, command substitution, subshells, background jobs, read, trap.
// Each script is compiled at both levels; it must be accepted (a refusal of
// a valid script is a finding) and compile to the same bytes twice.
//
// Every generated script ends when run: loops count with counters nothing
// else assigns, a function calls only functions defined before it. With
// SH_GEN_DUMP=DIR set, each input's script and its O1 and O2 programs are
// written there (NAME.sh, NAME.O1, NAME.O2) for running under qemu-aarch64.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core.h"

namespace {

// Choices come from the input bytes; an exhausted input chooses 0, which
// everywhere picks the shortest form, so every input makes a finite script.
struct Choices {
  const uint8_t *data;
  size_t size;
  size_t at = 0;
  uint32_t below(uint32_t n) { return at < size ? data[at++] % n : 0; }
  bool chance(uint32_t in_256) { return at < size && data[at++] < in_256; }
};

// Arithmetic reads and writes the number variables; text goes to the text
// variables, so most scripts run to their end instead of stopping at an
// "Illegal number".
const char *const kNumVars[] = {"a", "b", "n"};
const char *const kStrVars[] = {"s", "x"};
const char *const kVars[] = {"a", "b", "n", "s", "x"};
const char *const kTexts[] = {"x", "abc", "a b", "", "a*b", "-n", "1", "07", "a:b", " p ", "%s"};
const char *const kPatterns[] = {"*", "?", "a*", "*b", "[ab]*", "\\*", "' '*", "[!a]", "x"};
const char *const kParamOps[] = {"-", ":-", "=", ":=", "+", ":+", "#", "##", "%", "%%"};
const char *const kArithOps[] = {"+",  "-",  "*",  "/", "%", "<<", ">>", "<",  "<=", ">",
                                 ">=", "==", "!=", "&", "^", "|",  "&&", "||", ","};
const char *const kAssignOps[] = {"=", "+=", "-=", "*=", "|=", "&=", "^=", "<<="};
const char *const kTestOps[] = {"=", "!=", "-eq", "-ne", "-lt", "-le", "-gt", "-ge"};

enum ShFeature : uint32_t {
  FEAT_REDIR = 1u << 0,
  FEAT_HEREDOC = 1u << 1,
  FEAT_PIPE = 1u << 2,
  FEAT_CMDSUB = 1u << 3,
  FEAT_SUBSHELL = 1u << 4,
  FEAT_ASYNC = 1u << 5,
  FEAT_READ = 1u << 6,
  FEAT_TRAP = 1u << 7,
};
// The features the compiler implements: each is added here when it does
// (until then its scripts are refused, which this harness counts as a finding).
constexpr uint32_t kCompiled = FEAT_REDIR | FEAT_HEREDOC | FEAT_PIPE | FEAT_CMDSUB | FEAT_SUBSHELL |
                               FEAT_ASYNC | FEAT_READ | FEAT_TRAP;

bool compiled(uint32_t features) { return (features & ~kCompiled) == 0; }

const char *const kFiles[] = {"o1", "o2", "/dev/null", "$x"};
const char *const kFilters[] = {"cat", "tr a-z A-Z", "wc -l", "sort", "head -n 1"};

template <size_t N>
const char *pick(Choices *c, const char *const (&table)[N]) {
  return table[c->below(N)];
}

struct Gen {
  Choices c{nullptr, 0, 0};
  std::string out;
  int indent = 0;
  int loop_depth = 0;
  int counters = 0;  // loop counters handed out: c0, c1, ...
  int functions = 0;
  bool in_function = false;
  int statements = 0;

  void line(const std::string &s) {
    out.append(static_cast<size_t>(indent) * 2, ' ');
    out += s;
    out += '\n';
  }

  std::string number() {
    switch (c.below(5)) {
      case 0:
        return std::to_string(c.below(10));
      case 1:
        return std::to_string(c.below(1000));
      case 2:
        return "0x" + std::to_string(c.below(100));
      case 3:
        return "0" + std::to_string(c.below(8));
      default:
        return "-" + std::to_string(c.below(50));
    }
  }

  std::string arith(int depth) {
    if (depth > 2 || !c.chance(150)) {
      switch (c.below(3)) {
        case 0:
          return number();
        case 1:
          return pick(&c, kNumVars);
        default:
          return std::string("$") + pick(&c, kNumVars);
      }
    }
    switch (c.below(6)) {
      case 0:
        return "(" + arith(depth + 1) + ")";
      case 1:
        return std::string(c.chance(128) ? "-" : c.chance(128) ? "!" : "~") + arith(depth + 1);
      case 2:
        return arith(depth + 1) + " ? " + arith(depth + 1) + " : " + arith(depth + 1);
      case 3:
        // In parentheses: an assignment needs a variable on its left.
        return std::string("(") + pick(&c, kNumVars) + " " + pick(&c, kAssignOps) + " " +
               arith(depth + 1) + ")";
      default:
        return arith(depth + 1) + " " + pick(&c, kArithOps) + " " + arith(depth + 1);
    }
  }

  std::string single_quoted(const char *t) { return std::string("'") + t + "'"; }

  std::string param(int depth) {
    const char *v = pick(&c, kVars);
    switch (c.below(6)) {
      case 0:
        return std::string("$") + v;
      case 1:
        return std::string("${") + v + "}";
      case 2:
        return std::string("${#") + v + "}";
      case 3: {
        const char *special[] = {"$#", "$?", "$1", "${2}", "$@", "$*", "${10}", "$-"};
        return special[c.below(8)];
      }
      default: {
        const char *op = pick(&c, kParamOps);
        std::string arg;
        if (op[0] == '#' || op[0] == '%') {
          arg = pick(&c, kPatterns);
        } else if (depth < 2) {
          arg = word_body(depth + 1, false);
        } else {
          arg = "w";
        }
        return std::string("${") + v + op + arg + "}";
      }
    }
  }

  // The parts of a word without the surrounding quotes of a double-quoted one.
  std::string word_body(int depth, bool in_dquote) {
    std::string w;
    uint32_t parts = 1 + c.below(3);
    for (uint32_t k = 0; k < parts; k++) {
      if (compiled(FEAT_CMDSUB) && depth < 2 && c.chance(12)) {
        w += c.chance(128) ? "$(" + cmdsub_body(depth) + ")"
                           : "`echo " + std::string(pick(&c, kTexts)) + "`";
        continue;
      }
      switch (c.below(in_dquote ? 4 : 7)) {
        case 0:
          w += param(depth);
          break;
        case 1:
          w += "$((" + arith(0) + "))";
          break;
        case 2:
          w += in_dquote ? "lit" : "x";
          break;
        case 3:
          w += in_dquote ? "\\$\\\"" : "\\ ";
          break;
        case 4:
          w += single_quoted(pick(&c, kTexts));
          break;
        case 5:
          w += "\"" + word_body(depth + 1, true) + "\"";
          break;
        default:
          w += std::to_string(c.below(100));
          break;
      }
    }
    return w;
  }

  std::string word() {
    if (c.chance(100)) return "\"" + word_body(0, true) + "\"";
    return word_body(0, false);
  }

  // The commands of a $( ): a builtin, a function, a nested substitution or
  // (when compiled) a pipeline.
  std::string cmdsub_body(int depth) {
    switch (c.below(5)) {
      case 0:
        return "echo " + word_body(depth + 1, false);
      case 1:
        return "printf '%s\\n' " + word_body(depth + 1, false) + "; false";
      case 2:
        if (functions > 0 && !in_function)
          return "f" + std::to_string(c.below(static_cast<uint32_t>(functions)));
        return "echo \"$(echo " + word_body(depth + 1, true) + ")\"";
      case 3:
        if (compiled(FEAT_PIPE)) return "echo " + word_body(depth + 1, false) + " | tr a b";
        return "exit " + std::to_string(c.below(4));
      default:
        return "echo \"$(echo " + word_body(depth + 1, true) + ")\"";
    }
  }

  std::string redirection() {
    switch (c.below(6)) {
      case 0:
        return std::string(" > ") + pick(&c, kFiles);
      case 1:
        return std::string(" >> ") + pick(&c, kFiles);
      case 2:
        return std::string(" < ") + pick(&c, kFiles);
      case 3:
        return " 2>&1";
      case 4:
        return " 3>&1 >&3 3>&-";
      default:
        return std::string(" 2> ") + pick(&c, kFiles);
    }
  }

  // Lines of a here-document and its delimiter.
  void heredoc_body(bool tabs) {
    const char *lead = tabs ? "\t" : "";
    uint32_t n = c.below(3);
    for (uint32_t k = 0; k < n; k++) {
      out += lead;
      out += k % 2 ? "text $x ${a:-d} $((n + 1)) \\$ 'q'" : word_body(0, true);
      out += '\n';
    }
    out += lead;
    out += "EOF\n";
  }

  // A command of this part's features, or "" when the choice is not compiled.
  std::string part2_simple() {
    switch (c.below(7)) {
      case 0:
        if (!compiled(FEAT_REDIR)) return "";
        return (c.chance(128) ? "echo" + words(2) : std::string(pick(&c, kFilters))) +
               redirection();
      case 1:
        if (!compiled(FEAT_PIPE)) return "";
        return "echo" + words(2) + " | " + pick(&c, kFilters) +
               (c.chance(80) ? std::string(" | ") + pick(&c, kFilters) : "");
      case 2:
        if (!compiled(FEAT_CMDSUB)) return "";
        return std::string(pick(&c, kStrVars)) + "=$(" + cmdsub_body(0) + ")";
      case 3:
        if (!compiled(FEAT_SUBSHELL)) return "";
        return "(" + std::string(pick(&c, kStrVars)) + "=sub; cd /; exit " +
               std::to_string(c.below(3)) + ")";
      case 4:
        if (!compiled(FEAT_ASYNC)) return "";
        return std::string(c.chance(128) ? "true" : "false") + " & wait" +
               (c.chance(128) ? " $!" : "");
      case 5:
        if (!compiled(FEAT_READ)) return "";
        return std::string(c.chance(128) ? "read -r " : "read ") + pick(&c, kVars) + " " +
               pick(&c, kVars);
      default:
        if (!compiled(FEAT_TRAP)) return "";
        return c.chance(128) ? "trap 'echo bye $?' EXIT" : "trap - EXIT";
    }
  }

  std::string words(uint32_t most) {
    std::string s;
    uint32_t n = c.below(most + 1);
    for (uint32_t k = 0; k < n; k++) s += " " + word();
    return s;
  }

  std::string condition() {
    switch (c.below(6)) {
      case 0:
        return "true";
      case 1:
        return "false";
      case 2:
        return "[ \"$" + std::string(pick(&c, kNumVars)) + "\" " + pick(&c, kTestOps) + " " +
               number() + " ]";
      case 3:
        return "test -n " + word();
      case 4:
        return "[ " + word() + " = " + word() + " ]";
      default:
        return "! [ -z \"$" + std::string(pick(&c, kVars)) + "\" ]";
    }
  }

  std::string simple() {
    if (kCompiled != 0 && c.chance(40)) {
      std::string p = part2_simple();
      if (!p.empty()) return p;
    }
    switch (c.below(12)) {
      case 0:
        return std::string(pick(&c, kStrVars)) + "=" + word();
      case 1:
        return std::string(pick(&c, kNumVars)) + "=$((" + arith(0) + "))";
      case 2:
        return "echo" + words(3);
      case 3:
        return "printf '%s|%d|%x\\n'" + words(3);
      case 4:
        return "set --" + words(4);
      case 5:
        // shift without positional parameters ends the script, as in dash.
        return c.chance(128) ? "[ $# -gt 0 ] && shift" : ":";
      case 6:
        return condition() + (c.chance(128) ? " && echo yes" : " || echo no");
      case 7:
        return std::string(c.chance(128) ? "export " : "unset ") + pick(&c, kVars);
      case 8: {
        if (functions == 0) return "echo" + words(2);
        return "f" + std::to_string(c.below(static_cast<uint32_t>(functions))) + words(2);
      }
      case 9:
        if (loop_depth > 0) {
          std::string n = c.chance(60)
                              ? " " + std::to_string(1 + c.below(static_cast<uint32_t>(loop_depth)))
                              : "";
          return (c.chance(128) ? "break" : "continue") + n;
        }
        return "true";
      case 10:
        if (in_function)
          return c.chance(128) ? "local " + std::string(pick(&c, kVars)) + "=" + word()
                               : "return " + std::to_string(c.below(4));
        return "command -v echo";
      default:
        return "echo \"$?\" \"$#\"" + words(1);
    }
  }

  // A list run in a child (a subshell, a pipeline's group): the loops
  // around it are not its own for break and continue.
  void child_list(const std::string &open, const std::string &close, int depth) {
    line(open);
    indent++;
    int outer_loops = loop_depth;
    loop_depth = 0;
    list(depth + 1);
    loop_depth = outer_loops;
    indent--;
    line(close);
  }

  void list(int depth) {
    uint32_t n = 1 + c.below(3);
    for (uint32_t k = 0; k < n; k++) command(depth);
  }

  void command(int depth) {
    if (++statements > 200 || depth > 3) {
      line(simple());
      return;
    }
    switch (c.below(10)) {
      case 0: {
        line("if " + condition() + "; then");
        indent++;
        list(depth + 1);
        indent--;
        if (c.chance(100)) {
          line("elif " + condition() + "; then");
          indent++;
          list(depth + 1);
          indent--;
        }
        if (c.chance(128)) {
          line("else");
          indent++;
          list(depth + 1);
          indent--;
        }
        line("fi");
        break;
      }
      case 1:
      case 2: {
        // Counters are assigned only here, so every loop ends.
        std::string k = "c" + std::to_string(counters++);
        bool until = c.chance(80);
        line(k + "=0");
        line(std::string(until ? "until [ $" + k + " -ge " : "while [ $" + k + " -lt ") +
             std::to_string(1 + c.below(4)) + " ]; do");
        indent++;
        line(k + "=$((" + k + " + 1))");
        loop_depth++;
        list(depth + 1);
        loop_depth--;
        indent--;
        line("done");
        break;
      }
      case 3: {
        std::string items = c.chance(40) ? "" : " in" + words(4);
        line(std::string("for ") + pick(&c, kVars) + items + "; do");
        indent++;
        loop_depth++;
        list(depth + 1);
        loop_depth--;
        indent--;
        line("done");
        break;
      }
      case 4: {
        line("case " + word() + " in");
        indent++;
        uint32_t items = 1 + c.below(3);
        for (uint32_t k = 0; k < items; k++) {
          std::string pats = pick(&c, kPatterns);
          if (c.chance(80)) pats += std::string("|") + pick(&c, kPatterns);
          line(std::string(c.chance(60) ? "(" : "") + pats + ")");
          indent++;
          list(depth + 1);
          line(";;");
          indent--;
        }
        indent--;
        line("esac");
        break;
      }
      case 5: {
        line("{");
        indent++;
        list(depth + 1);
        indent--;
        line("}");
        break;
      }
      case 6: {
        if (in_function || depth > 0) {
          line(simple());
          break;
        }
        // Defined in order: f2 may call f0 and f1, never itself.
        std::string name = "f" + std::to_string(functions);
        line(name + "() {");
        indent++;
        in_function = true;
        int outer_loops = loop_depth;
        loop_depth = 0;
        list(depth + 1);
        loop_depth = outer_loops;
        in_function = false;
        indent--;
        line("}");
        functions++;
        break;
      }
      case 7:
        line(simple() + (c.chance(128) ? " && " : " || ") + simple());
        break;
      case 8:
        if (kCompiled != 0 && part2_compound(depth)) break;
        line(simple());
        break;
      default:
        line(simple());
        break;
    }
  }

  // A compound construct of this part's features; false when the choice is
  // not compiled.
  bool part2_compound(int depth) {
    switch (c.below(4)) {
      case 0: {  // a redirected group or loop
        if (!compiled(FEAT_REDIR)) return false;
        bool loop = c.chance(128);
        line(loop ? "for v in 1 2; do" : "{");
        indent++;
        if (loop) loop_depth++;
        list(depth + 1);
        if (loop) loop_depth--;
        indent--;
        line((loop ? "done" : "}") + redirection());
        return true;
      }
      case 1: {  // a here-document, maybe into a pipeline
        if (!compiled(FEAT_HEREDOC)) return false;
        bool tabs = c.chance(80);
        std::string delim = c.chance(100) ? "'EOF'" : "EOF";
        std::string cmd = std::string(pick(&c, kFilters)) + (tabs ? " <<-" : " <<") + delim;
        if (compiled(FEAT_PIPE) && c.chance(80)) cmd += std::string(" | ") + pick(&c, kFilters);
        if (compiled(FEAT_READ) && c.chance(60))
          cmd = std::string("read -r x a ") + (tabs ? "<<-" : "<<") + delim;
        line(cmd);
        heredoc_body(tabs);
        return true;
      }
      case 2: {  // a subshell block, maybe in the background
        if (!compiled(FEAT_SUBSHELL)) return false;
        child_list("(", compiled(FEAT_ASYNC) && c.chance(80) ? ") & wait" : ")", depth);
        return true;
      }
      default: {  // a group as a pipeline element
        if (!compiled(FEAT_PIPE)) return false;
        child_list("{", std::string("} | ") + pick(&c, kFilters), depth);
        return true;
      }
    }
  }
};

[[noreturn]] void fail(const char *what, const std::string &detail, const std::string &script) {
  std::fprintf(stderr, "sh_generated_fuzz: %s: %s\n--- script:\n%s", what, detail.c_str(),
               script.c_str());
  std::abort();
}

void dump(const char *dir, const std::string &script, const std::vector<uint8_t> &o1,
          const std::vector<uint8_t> &o2) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char ch : script) h = (h ^ ch) * 1099511628211ull;
  char name[32];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(h));
  std::string base = std::string(dir) + "/" + name;
  auto put = [](const std::string &path, const void *bytes, size_t n, bool exec) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes, 1, n, f);
    std::fclose(f);
    if (exec) chmod(path.c_str(), 0755);
  };
  put(base + ".sh", script.data(), script.size(), false);
  put(base + ".O1", o1.data(), o1.size(), true);
  put(base + ".O2", o2.data(), o2.size(), true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Gen g;
  g.c = Choices{data, size, 0};
  g.line("a=3 b=5 n=2 s='a b' x=abc");
  // The whole input is used: commands follow one another until it runs out.
  do g.command(0);
  while (g.c.at < size && g.statements < 200);
  if (g.c.chance(30)) g.line("exit " + std::to_string(g.c.below(4)));
  const std::string &script = g.out;

  std::vector<uint8_t> images[2];
  for (int32_t level : {1, 2}) {
    std::vector<uint8_t> &image = images[level - 1];
    std::vector<uint8_t> again;
    std::string error, error2;
    if (core_build_sh_image("gen.sh", script.c_str(), level, &image, &error) != 0) {
      fail(level == 1 ? "valid script refused at O1" : "valid script refused at O2", error, script);
    }
    if (core_build_sh_image("gen.sh", script.c_str(), level, &again, &error2) != 0 ||
        again != image) {
      fail("second compile differs", std::to_string(level), script);
    }
  }
  if (const char *dir = std::getenv("SH_GEN_DUMP")) dump(dir, script, images[0], images[1]);
  return 0;
}
