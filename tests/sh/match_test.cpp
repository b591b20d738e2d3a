// Pattern matching, ${x#p}-style trimming and pathname expansion against
// dash: every expected value is what dash 0.5.12 printed for the same
// pattern (globs in the fixture of rt_script.cpp).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "rt.h"
#include "rt_script.h"

using namespace std::string_literals;

namespace {

// clang-format off
const std::vector<RtScriptCase> kMatchCases = {
    // rows: match
    {"literal and wildcards", {{"match", "abc", "abc"}, {"match", "abc", "abd"}, {"match", "a?c", "abc"}, {"match", "a?c", "ac"}, {"match", "*", ""}, {"match", "*", "/"}, {"match", "a*c*", "abc"}, {"match", "*a", ".a"}, {"match", "a*b*c", "aXbYbZc"}, {"match", "a*b*c", "aXbYbZ"}, {"match", "**", "x"}, {"match", "?", ""}, {"match", "??", "\303\251"}, {"match", "?", "\303\251"}, {"match", "*x*y*", "axxbyy"}}, "1\n0\n1\n0\n1\n1\n1\n1\n1\n0\n1\n0\n1\n0\n1\n"s, ""s, 0},
    {"backslash escapes", {{"match", "\\*", "*"}, {"match", "\\*", "a"}, {"match", "a\\", "a\\"}, {"match", "a\\", "a"}, {"match", "\\?\\[", "?["}, {"match", "\\a", "a"}}, "1\n0\n1\n0\n1\n1\n"s, ""s, 0},
    {"brackets", {{"match", "[abc]", "b"}, {"match", "[abc]", "d"}, {"match", "[a-c]", "b"}, {"match", "[c-a]", "b"}, {"match", "[!a]", "b"}, {"match", "[!a]", "a"}, {"match", "[^a]", "b"}, {"match", "[^a]", "^"}, {"match", "[]]", "]"}, {"match", "[!]]", "a"}, {"match", "[!]]", "]"}, {"match", "[a-]", "-"}, {"match", "[a-]]", "]"}, {"match", "[a-]]", "-]"}, {"match", "[\\]]", "]"}, {"match", "[\\\\]", "\\"}, {"match", "[!a-z]", "a"}, {"match", "[!]", "!"}, {"match", "[!]", "[!]"}}, "1\n0\n1\n0\n1\n0\n0\n1\n1\n1\n0\n1\n0\n1\n1\n1\n0\n0\n1\n"s, ""s, 0},
    {"unclosed brackets are literal", {{"match", "[", "["}, {"match", "[a", "[a"}, {"match", "[a\\]", "[a]"}, {"match", "[a\\]", "a"}, {"match", "[a*", "[abc"}, {"match", "[[:foo]", "f"}, {"match", "[[:foo]", ":"}}, "1\n1\n1\n0\n1\n1\n1\n"s, ""s, 0},
    {"classes", {{"match", "[[:alpha:]]", "x"}, {"match", "[[:alpha:]]", "1"}, {"match", "[[:lower:]]", "B"}, {"match", "[![:lower:]]", "x"}, {"match", "[[:digit:][:alpha:]]", "5"}, {"match", "[[:blank:]]", " "}, {"match", "[[:space:]]", "\n"}, {"match", "[[:upper:]]", "Q"}, {"match", "[[:alnum:]]", "_"}, {"match", "[[:punct:]]", "_"}, {"match", "[[:xdigit:]]", "F"}, {"match", "[[:xdigit:]]", "g"}, {"match", "[[:cntrl:]]", "\t"}, {"match", "[[:print:]]", " "}, {"match", "[[:graph:]]", " "}, {"match", "[[:foo:]]", "x"}, {"match", "[[:foo:]]", "["}, {"match", "[a[:digit:]]", "a"}, {"match", "[[:digit:]-z]", "-"}}, "1\n0\n0\n0\n1\n1\n1\n1\n0\n1\n1\n0\n1\n1\n0\n0\n0\n1\n1\n"s, ""s, 0},
    {"prefixes", {{"trim", "#", "*.", "a.b.c"}, {"trim", "##", "*.", "a.b.c"}, {"trim", "#", "x", "a.b.c"}, {"trim", "#", "", "abc"}, {"trim", "##", "*", "abc"}, {"trim", "#", "*", "abc"}, {"trim", "#", "a\\*", "a*b"}, {"trim", "#", "[ab]", "bca"}, {"trim", "##", "[ab]*", "bca"}}, "b.c\nc\na.b.c\nabc\n\nabc\nb\nca\n\n"s, ""s, 0},
    {"suffixes", {{"trim", "%", ".*", "a.b.c"}, {"trim", "%%", ".*", "a.b.c"}, {"trim", "%", "x", "a.b.c"}, {"trim", "%%", "*", "abc"}, {"trim", "%", "*", "abc"}, {"trim", "%", "?", ""}, {"trim", "%", "\\.c", "a.b.c"}, {"trim", "%%", "b*", "abcb"}, {"trim", "%", "b*", "abcb"}}, "a.b\na\na.b.c\n\nabc\n\na.b\na\nabc\n"s, ""s, 0},
    {"patterns that match only their own text", {{"trim", "#", "ab", "abab"}, {"trim", "##", "ab", "abab"}, {"trim", "%", "ab", "abab"}, {"trim", "%%", "ab", "abab"}, {"trim", "#", "[a", "[ab"}, {"trim", "%", "b\\", "ab\\"}, {"trim", "#", "a\\*", "a*b"}, {"trim", "%", "abcd", "bcd"}, {"trim", "#", "x\\yz", "xyzw"}, {"trim", "%%", "\\[a]", "q[a]"}}, "ab\nab\nab\nab\nb\na\nb\nbcd\nw\nq\n"s, ""s, 0},
    {"glob: one directory", {{"glob", "*"}, {"glob", "?"}, {"glob", "a*"}, {"glob", "[ab]*"}, {"glob", "*[!a-z]*"}, {"glob", "x\\*?"}, {"glob", "*z"}, {"glob", "no*"}}, "B\n_z\na\nab\nb\nc\nd1\nd2\ndangling\nempty\nl1\nold\nsp ace\nx*y\nB\na\nb\nc\na\nab\na\nab\nb\nB\n_z\nd1\nd2\nl1\nsp ace\nx*y\nx*y\n_z\n<none>\n"s, ""s, 0},
    {"glob: hidden files", {{"glob", ".*"}, {"glob", "\\.*"}, {"glob", "[.]*"}, {"glob", ".h*"}, {"glob", "*h*"}}, ".\n..\n.h1\n.hd\n.\n..\n.h1\n.hd\n<none>\n.h1\n.hd\n<none>\n"s, ""s, 0},
    {"glob: directories", {{"glob", "*/"}, {"glob", "*/f*"}, {"glob", "*/.*"}, {"glob", "d1/*"}, {"glob", "d*/sub"}, {"glob", "d*/nosuch"}, {"glob", "d*/sub/"}, {"glob", "d*/*/g"}, {"glob", "nosuch/*"}, {"glob", "a*/"}, {"glob", "*/sub/*"}}, "d1/\nd2/\nempty/\nl1/\nd1/f1\nd2/f2\nl1/f1\nd1/.\nd1/..\nd1/.hf\nd2/.\nd2/..\nempty/.\nempty/..\nl1/.\nl1/..\nl1/.hf\nd1/f1\nd1/sub\nd1/sub\n<none>\nd1/sub/\nd1/sub/g\n<none>\n<none>\nd1/sub/g\nl1/sub/g\n"s, ""s, 0},
    {"glob: separators as written", {{"glob", "./a*"}, {"glob", ".//a*"}, {"glob", "d1//*"}, {"glob", "@ROOT/a*"}, {"glob", "@ROOT//d*/f*"}}, "./a\n./ab\n.//a\n.//ab\nd1//f1\nd1//sub\n@ROOT/a\n@ROOT/ab\n@ROOT//d1/f1\n@ROOT//d2/f2\n"s, ""s, 0},
    {"glob: links", {{"glob", "dang*"}, {"glob", "l1/*"}, {"glob", "dangling/*"}}, "dangling\nl1/f1\nl1/sub\n<none>\n"s, ""s, 0},
    {"glob: a quoted slash separates", {{"glob", "d1\\/f*"}, {"glob", "d\\//\\/*"}, {"glob", "\\/nosuchdir*"}}, "d1/f1\n<none>\n<none>\n"s, ""s, 0},
    {"glob: escaped parts", {{"glob", "sp\\ a*"}, {"glob", "\\d1/*"}, {"glob", "[d]1/\\f*"}}, "sp ace\nd1/f1\nd1/sub\nd1/f1\n"s, ""s, 0},
};
// clang-format on

}  // namespace

TEST(ShMatch, AgainstDash) { rt_check_cases(kMatchCases); }

namespace {

// Splits at newlines and keeps empty lines, which a trim that removes the whole subject prints.
// "a\n\nb\n" gives "a", "", "b": the final newline ends the last line and does not start another
// one. Empty text gives no lines.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> v;
  for (size_t s = 0, e; s < text.size(); s = e + 1) {
    e = text.find('\n', s);
    // Without a final newline the last line runs to the end of the text; s then becomes
    // text.size() + 1 and the loop stops.
    if (e == std::string::npos) e = text.size();
    v.push_back(text.substr(s, e - s));
  }
  return v;
}

}  // namespace

// Random patterns over the characters that mean something in them, matched
// and trimmed by the runtime and by dash (run now, as the oracle).
TEST(ShMatch, RandomPatternsAgreeWithDash) {
  // The seed is fixed and the draws use % instead of the library's distributions, whose results
  // may differ between implementations, so a failing round comes back on the next run. Adding or
  // removing a draw changes the patterns that follow it.
  std::mt19937 rng(20261222);
  // Neither set of bytes holds a newline. Answers are paired with commands by line number below,
  // so a newline in a subject would put the later pairs out of step.
  const std::string pattern_bytes = "ab*?[]!-^\\:";
  const std::string subject_bytes = "ab-]![\\^:";
  // Builds a string from up to max_len pieces, not bytes. A piece can be a class name of nine
  // bytes, so a subject drawn with max_len 3 can reach 27 bytes. Zero pieces are allowed and give
  // empty patterns and subjects.
  auto pick = [&](const std::string &from, size_t max_len) {
    std::string s;
    size_t n = rng() % (max_len + 1);
    for (size_t i = 0; i < n; ++i) {
      // One draw in twelve gives a class name and one in twelve a bracket expression; the other
      // ten give a single byte of the set.
      unsigned r = rng() % 12;
      if (r == 0) {
        // The name comes without outer brackets. It acts as a class only where neighbouring pieces
        // put it inside a bracket expression; elsewhere it is a bracket expression of its own
        // characters.
        s += (rng() % 2) ? "[:alpha:]" : "[:punct:]";
      } else if (r == 1) {
        // A whole bracket expression, which random bytes seldom make.
        const char *starts[] = {"[", "[!", "[^", "[]", "[!]"};
        s += starts[rng() % 5];
        // One to three members. When the last is a backslash it quotes the closing bracket, so the
        // expression stays open, like [a\] in the table of unclosed brackets.
        for (size_t k = rng() % 3 + 1; k > 0; --k) s += "ab-^!\\"[rng() % 6];
        s += ']';
      } else {
        s += from[rng() % from.size()];
      }
    }
    return s;
  };
  std::vector<std::vector<std::string>> cmds;
  const char *trims[] = {"#", "##", "%", "%%"};
  for (int i = 0; i < 3000; ++i) {
    // Short patterns over few bytes match often; longer ones reach more forms.
    bool small = i % 3 != 0;
    // Two rounds in three are short. Since i % 3 and i % 2 are independent, both commands get both
    // sizes: of rounds 0 to 5, 0 is a long match, 3 a long trim, 2 and 4 short matches, 1 and 5
    // short trims.
    std::string p = small ? pick("ab*?[]!^-", 5) : pick(pattern_bytes, 8);
    std::string s = small ? pick("ab^!-]", 3) : pick(subject_bytes, 6);
    if (i % 2 == 0) {
      cmds.push_back({"match", p, s});
    } else {
      cmds.push_back({"trim", trims[rng() % 4], p, s});
    }
  }
  RtScriptResult ours = rt_run_script(cmds), dash = rt_run_dash(cmds);
  EXPECT_EQ(ours.err, dash.err);
  std::vector<std::string> a = lines_of(ours.out), b = lines_of(dash.out);
  // The loop below uses one index for both outputs and for the commands, so the counts must agree
  // first. A missing or extra line would also blame the wrong pattern for each later difference.
  ASSERT_EQ(a.size(), cmds.size());
  ASSERT_EQ(b.size(), cmds.size());
  for (size_t i = 0; i < a.size(); ++i) {
    const std::vector<std::string> &c = cmds[i];
    // A match has three entries and a trim four, with the operator before the pattern, so c[3] may
    // be read only after the size test.
    EXPECT_EQ(a[i], b[i]) << c[0] << " [" << c[1] << "] [" << c[2] << "]"
                          << (c.size() > 3 ? " [" + c[3] + "]" : "");
  }
}

namespace {

// Whether a pattern stays in the fixture: not absolute, and no component
// but the last able to match "..", whose directories other tests change.
bool inside_fixture(const std::string &p) {
  std::string normal;  // "\\/" is a separator as well
  for (size_t i = 0; i < p.size(); ++i) {
    // Drops just the backslash; the slash is copied in the next round, so d1\/f becomes d1/f and
    // \/x is seen as absolute. Other backslashes stay, which is why the component test also looks
    // for an escaped dot.
    if (p[i] == '\\' && i + 1 < p.size() && p[i + 1] == '/') continue;
    normal += p[i];
  }
  if (normal.empty() || normal[0] == '/') return false;
  // Visits the components that end in a slash. What follows the last slash is not tested, so .* is
  // accepted while ./a* is refused.
  for (size_t start = 0, slash; (slash = normal.find('/', start)) != std::string::npos;
       start = slash + 1) {
    std::string component = normal.substr(start, slash - start);
    // A search with rfind from position 0 is a test for a prefix. This refuses hidden directories
    // along with "..", more than needed. A bracket such as [.] needs no test, because it does not
    // match a leading dot (see "glob: hidden files").
    if (component.rfind(".", 0) == 0 || component.rfind("\\.", 0) == 0) return false;
  }
  return true;
}

}  // namespace

// Random pathname patterns over the fixture's names, expanded by the
// runtime and by dash; each pattern's matches follow the pattern itself.
TEST(ShMatch, RandomGlobsAgreeWithDash) {
  std::mt19937 rng(404);
  const std::string bytes = "ad1l*?[]!/.\\";
  std::vector<std::vector<std::string>> cmds;
  // The loop header has no step: the count goes up only when a pattern is accepted, so rejected
  // draws do not reduce the 1500 patterns compared.
  for (int patterns = 0; patterns < 1500;) {
    std::string p;
    for (size_t n = rng() % 7 + 1; n > 0; --n) p += bytes[rng() % bytes.size()];
    if (!rt_has_glob(p.c_str()) || !inside_fixture(p)) continue;
    // A glob prints a varying number of lines, so its output alone would not tell which pattern it
    // belongs to. Storing the pattern in P and showing it first puts a marker before each group of
    // matches.
    cmds.push_back({"=", "P", p});
    cmds.push_back({"show", "P"});
    cmds.push_back({"glob", p});
    ++patterns;
  }
  // C++ does not fix the order in which the two arguments are evaluated, so neither run may rely
  // on the other having gone first.
  rt_expect_same_output(rt_run_script(cmds), rt_run_dash(cmds));
}
