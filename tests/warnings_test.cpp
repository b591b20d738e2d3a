// Compile-time warnings: the exact diagnostics for script fragments, the
// command-line words that control them, no warning for any script that
// behaves as sh does, and generated programs that stay byte for byte the same.
#include "warnings.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ast.h"
#include "core.h"
#include "run.h"

namespace {

// The root of the source tree, set when the tests are built. Suffixes are glued on with no
// separator, so those used below begin with a slash.
const std::string kSource = TORVA_SOURCE_DIR;

// The diagnostics of one script as the compiler prints them for "t.sh".
std::string diagnose(const std::string &script, int32_t level, const WarnOptions &options = {}) {
  // The token list is freed before a single warning is formatted, so a Warning has to carry its
  // own offset, position and message. Formatting goes back to the script text alone to cut out the
  // line it shows.
  TokenList *tokens = tokenize(script.c_str());
  std::vector<Warning> found = warnings_check(script.c_str(), tokens, level, options);
  tok_list_free(tokens);
  std::string out;
  for (const Warning &w : found) out += warnings_format("t.sh", script.c_str(), w);
  return out;
}

// The same, read as the compiler reads a script: a statement at a time.
std::string streamed(const std::string &script, int32_t level) {
  // The scan is opened before the first statement is read and gets the stream's tokens once after
  // each statement. Its findings come out of warnings_end, which closes the scan, so the calls
  // have to keep this order. WalkAgreesWithTheParser compares this result with that of diagnose.
  WarnScan *scan = warnings_begin(script.c_str(), level, WarnOptions{});
  AstStream *stream = ast_stream_new(script.c_str());
  // The flag is not looked at here: the loop simply stops at the first null statement. The caller
  // asserts beforehand, through ast_parse, that the same text is not nested too deeply.
  bool too_deep = false;
  while (StmtNode *s = ast_stream_next(stream, &too_deep)) {
    // The tree is not needed for the warnings: the statement can go first because the scan is fed
    // from the stream's tokens, which have to outlive the statement they were parsed into.
    ast_free(s);
    warnings_statement(scan, ast_stream_tokens(stream));
  }
  // The stream and its tokens are gone before the findings are collected, so the scan may not
  // still need a token when warnings_end runs.
  ast_stream_free(stream);
  std::string out;
  for (const Warning &w : warnings_end(scan)) out += warnings_format("t.sh", script.c_str(), w);
  return out;
}

// Full paths of the .sh files directly in one directory, without going into subdirectories. A
// directory that cannot be opened gives an empty list and no error, so a test that would pass on
// an empty list has to check for it.
std::vector<std::string> scripts_in(const std::string &dir) {
  std::vector<std::string> paths;
  DIR *d = opendir(dir.c_str());
  if (!d) return paths;
  while (dirent *e = readdir(d)) {
    std::string name = e->d_name;
    // The length test comes first because size() - 3 would wrap around for shorter names and make
    // compare throw. It also drops a file named just ".sh".
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".sh") == 0) {
      paths.push_back(dir + "/" + name);
    }
  }
  closedir(d);
  // readdir gives no fixed order; sorting makes the runs and their failure messages come in the
  // same order everywhere.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The expected diagnostics once the sh mode's hint is switched on: every
// warning but those about -O2's loop unrolling ends with it.
std::string hinted(const std::string &expected) {
  std::string out;
  size_t start = 0;
  while (start < expected.size()) {
    size_t end = expected.find('\n', start);
    // A last line without a line feed: end is set to the last character, so the line is taken
    // whole and start lands on expected.size(), which ends the loop.
    if (end == std::string::npos) end = expected.size() - 1;
    std::string line = expected.substr(start, end - start + 1);
    // The group stands last on its line, so the search runs from the end: a script text quoted in
    // the message cannot be mistaken for it. The source and caret lines lack ": warning: " and
    // pass through unchanged, as do the closing "error:" lines.
    size_t group = line.rfind(" [-W");
    if (line.find(": warning: ") != std::string::npos && group != std::string::npos &&
        line.find("at -O2 this loop is unrolled") == std::string::npos) {
      // Inserting at the blank before the bracket puts the hint between message and group: "... no
      // pipes", then the hint, then " [-Wsh-syntax]".
      line.insert(group, warnings_sh_hint());
    }
    out += line;
    start = end + 1;
  }
  return out;
}

// Counts occurrences from left to right. The search goes on one character after each hit, so
// overlapping hits would count too; the texts looked for here cannot overlap themselves.
size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One case of the table, used by three tests: through the library call, through the compiler's
// standard error, and as an example in the manual page. A new row therefore needs its fragment in
// the manual page as well.
struct Row {
  // The optimization level, 1 or 2. The loop unrolling warnings appear at 2, so their rows ask for
  // it; the others use 1.
  int32_t level;
  const char *fragment;  // one line; the script is this and a line feed
  // The whole output, all findings in order, written without the sh mode's hint. The tests pass it
  // through hinted() before they compare.
  const char *expected;
};

// Grouped by the warning's group; each fragment is something a user writes,
// and each expected text is what the compiler prints for it in full.
const Row kRows[] = {
    // -Wsh-syntax
    {1, R"~(echo a | cat)~",
     R"~(t.sh:1:8: warning: '|' is an ordinary word: there are no pipes [-Wsh-syntax]
echo a | cat
       ^
)~"},
    {1, R"~(ls && echo yes)~",
     R"~(t.sh:1:4: warning: '&&' is an ordinary word: there are no '&&' and '||' lists [-Wsh-syntax]
ls && echo yes
   ^
)~"},
    {1, R"~(echo x > out.txt)~",
     R"~(t.sh:1:8: warning: '>' is an ordinary word: there are no redirections [-Wsh-syntax]
echo x > out.txt
       ^
)~"},
    {1, R"~(echo 2>&1)~",
     R"~(t.sh:1:6: warning: '2>&1' is an ordinary word: there are no redirections [-Wsh-syntax]
echo 2>&1
     ^
)~"},
    {1, R"~(sleep 1 &)~",
     R"~(t.sh:1:9: warning: '&' is an ordinary word: there are no background jobs [-Wsh-syntax]
sleep 1 &
        ^
)~"},
    {1, R"~(x=$(date))~",
     R"~(t.sh:1:3: warning: command substitution '$(...)' is not supported: '$' reads 0 and '(date)' is a word [-Wsh-syntax]
x=$(date)
  ^
)~"},
    {1, R"~(echo `date`)~",
     R"~(t.sh:1:6: warning: command substitution with backquotes is not supported [-Wsh-syntax]
echo `date`
     ^
)~"},
    {1, R"~(echo "now: `date`")~",
     R"~(t.sh:1:12: warning: command substitution with backquotes is not supported [-Wsh-syntax]
echo "now: `date`"
           ^
)~"},
    {1, R"~(echo ${HOME})~",
     R"~(t.sh:1:6: warning: '${...}' is not supported: '$' reads 0 and '{HOME}' is a word [-Wsh-syntax]
echo ${HOME}
     ^
)~"},
    {1, R"~(echo "$(pwd)")~",
     R"~(t.sh:1:7: warning: command substitution inside double quotes is not supported [-Wsh-syntax]
echo "$(pwd)"
      ^
)~"},
    {1, R"~(echo "$((1+2))")~",
     R"~(t.sh:1:7: warning: arithmetic inside double quotes is not computed: the text is kept [-Wsh-syntax]
echo "$((1+2))"
      ^
)~"},
    {1, R"~(echo $1)~",
     R"~(t.sh:1:6: warning: positional parameter '$1' is not supported: it reads 0 [-Wsh-syntax]
echo $1
     ^
)~"},
    {1, R"~(echo $@)~",
     R"~(t.sh:1:6: warning: special parameter '$@' is not supported: '$' reads 0 [-Wsh-syntax]
echo $@
     ^
)~"},
    {1, R"~(echo $# $?)~",
     R"~(t.sh:1:6: warning: special parameter '$#' is not supported: '$' reads 0 and '#' starts a comment [-Wsh-syntax]
echo $# $?
     ^
)~"},
    {1, R"~(echo "$#")~",
     R"~(t.sh:1:7: warning: special parameter '$#' is not supported: the text is kept [-Wsh-syntax]
echo "$#"
      ^
)~"},
    {1, R"~(echo $)~",
     R"~(t.sh:1:6: warning: a lone '$' is a variable with an empty name here: it reads 0 [-Wsh-syntax]
echo $
     ^
)~"},
    {1, R"~(echo a#b)~",
     R"~(t.sh:1:7: warning: '#' starts a comment even inside a word: the word ends at 'a' [-Wsh-syntax]
echo a#b
      ^
)~"},
    {1, R"~(echo a;; echo b)~",
     R"~(t.sh:1:7: warning: ';;' ends a case item, and there is no case statement [-Wsh-syntax]
echo a;; echo b
      ^
)~"},
    {1, R"~(echo (a))~",
     R"~(t.sh:1:6: warning: '(a)' is an ordinary word: there are no subshells or function definitions [-Wsh-syntax]
echo (a)
     ^
)~"},
    {1, R"~(echo *.txt)~",
     R"~(t.sh:1:6: warning: '*.txt' is not expanded to file names [-Wsh-syntax]
echo *.txt
     ^
)~"},
    {1, R"~(echo ~/x)~",
     R"~(t.sh:1:6: warning: '~/x': '~' is not expanded to a home directory [-Wsh-syntax]
echo ~/x
     ^
)~"},
    {1, R"~(echo a\ b)~",
     R"~(t.sh:1:6: warning: a backslash outside quotes stays in the word: 'a\' [-Wsh-syntax]
echo a\ b
     ^
)~"},
    {1, R"~(echo "it)~",
     R"~(t.sh:1:6: warning: this double quote is never closed: it runs to the end of the script [-Wsh-syntax]
echo "it
     ^
)~"},
    {1, R"~(x=$((2*(3+1))))~",
     R"~(t.sh:1:3: warning: the first '))' ends the arithmetic substitution: it computes '2*(3+1' and what follows is a word of its own [-Wsh-syntax]
x=$((2*(3+1)))
  ^
)~"},
    {1, R"~(x=$((1+2)~",
     R"~(t.sh:1:3: warning: '$((' has no '))': it runs to the end of the script [-Wsh-syntax]
x=$((1+2
  ^
)~"},
    {1, R"~(if [ 1 -eq 1 ]; then echo a)~",
     R"~(t.sh:1:1: warning: 'if' has no matching 'fi'; sh refuses the script [-Wsh-syntax]
if [ 1 -eq 1 ]; then echo a
^
)~"},
    {1, R"~(while [ 1 -eq 0 ]; do echo a)~",
     R"~(t.sh:1:1: warning: 'while' has no matching 'done'; sh refuses the script [-Wsh-syntax]
while [ 1 -eq 0 ]; do echo a
^
)~"},
    {1, R"~(x= "a b")~",
     R"~(t.sh:1:4: warning: the value after a blank is still assigned here; sh assigns 'x' the empty text and runs 'a b' as a command [-Wsh-syntax]
x= "a b"
   ^
)~"},
    // -Wword-split
    {1, R"~(x=5; echo a$x)~",
     R"~(t.sh:1:12: warning: 'a' and '$x' are two words here (sh reads one word); echo prints a blank between them [-Wword-split]
x=5; echo a$x
           ^
)~"},
    {1, R"~(d=/tmp; echo $d/cache)~",
     R"~(t.sh:1:16: warning: '$d' and '/cache' are two words here (sh reads one word); echo prints a blank between them [-Wword-split]
d=/tmp; echo $d/cache
               ^
)~"},
    {1, R"~(x=5; echo "$x y")~",
     R"~(t.sh:1:12: warning: '$x y' is kept as it is written: inside double quotes a variable counts only with nothing else in the quotes [-Wword-split]
x=5; echo "$x y"
           ^
)~"},
    {1, R"~(x=5; echo "$x$x")~",
     R"~(t.sh:1:12: warning: '$x$x' is kept as it is written: inside double quotes a variable counts only with nothing else in the quotes [-Wword-split]
x=5; echo "$x$x"
           ^
)~"},
    {1, R"~(echo a"b")~",
     R"~(t.sh:1:7: warning: 'a' and 'b' are two words here (sh reads one word); echo prints a blank between them [-Wword-split]
echo a"b"
      ^
)~"},
    {1, R"~(echo a[1])~",
     R"~(t.sh:1:7: warning: 'a' and '[' are two words here (sh reads one word); echo prints a blank between them [-Wword-split]
echo a[1]
      ^
)~"},
    {1, R"~(x=a$y)~",
     R"~(t.sh:1:4: warning: 'x=a' and '$y' are two words here (sh reads one word); the second starts a statement of its own [-Wword-split]
x=a$y
   ^
t.sh:1:4: warning: the command name is the text 'y', not the value of '$y': it runs as 'y' [-Wcommand-args]
x=a$y
   ^
)~"},
    // -Wcommand-args
    {1, R"~(d=/tmp; rm -rf $d/cache)~",
     R"~(t.sh:1:16: warning: 'rm' receives the text 'd', not the value of '$d': it runs as 'rm -rf d /cache' [-Wcommand-args]
d=/tmp; rm -rf $d/cache
               ^
t.sh:1:18: warning: '$d' and '/cache' are two words here (sh reads one word); the command receives two arguments [-Wword-split]
d=/tmp; rm -rf $d/cache
                 ^
)~"},
    {1, R"~(x=ls; $x -l)~",
     R"~(t.sh:1:7: warning: the command name is the text 'x', not the value of '$x': it runs as 'x -l' [-Wcommand-args]
x=ls; $x -l
      ^
)~"},
    {1, R"~(ls $((1+2)))~",
     R"~(t.sh:1:4: warning: 'ls' receives the text '1+2', not the value of '$((1+2))': it runs as 'ls 1+2' [-Wcommand-args]
ls $((1+2))
   ^
)~"},
    {1, R"~(x=1; printf '%s\n' "$x")~",
     R"~(t.sh:1:20: warning: 'printf' receives the text 'x', not the value of '$x': it runs as 'printf %s\n x' [-Wcommand-args]
x=1; printf '%s\n' "$x"
                   ^
)~"},
    {1, R"~(for f in $list; do echo $f; done)~",
     R"~(t.sh:1:10: warning: the loop item is the text 'list', not the value of '$list' [-Wcommand-args]
for f in $list; do echo $f; done
         ^
t.sh:1:10: warning: the loop variable takes the integer value of each item: 'list' gives 0 [-Wvalues]
for f in $list; do echo $f; done
         ^
)~"},
    {1, R"~(for f in a.txt; do cat $f; done)~",
     R"~(t.sh:1:24: warning: 'cat' receives the text 'f', not the value of '$f': it runs as 'cat f' [-Wcommand-args]
for f in a.txt; do cat $f; done
                       ^
)~"},
    {1, R"~(for f in a b; do cat $f; done)~",
     R"~(t.sh:1:18: warning: the command 'cat' replaces the program: the loop does not go on after it [-Wunreachable]
for f in a b; do cat $f; done
                 ^
t.sh:1:22: warning: 'cat' receives the text 'f', not the value of '$f': it runs as 'cat f' [-Wcommand-args]
for f in a b; do cat $f; done
                     ^
)~"},
    // -Wcommands
    {1, R"~(break)~",
     R"~(t.sh:1:1: warning: 'break' is no keyword here: it runs a command of that name [-Wcommands]
break
^
)~"},
    {1, R"~(cd /tmp)~",
     R"~(t.sh:1:1: warning: 'cd' is no builtin here: it runs a command of that name [-Wcommands]
cd /tmp
^
)~"},
    {1, R"~(read line)~",
     R"~(t.sh:1:1: warning: 'read' is no builtin here: it runs a command of that name [-Wcommands]
read line
^
)~"},
    {1, R"~(export A=1)~",
     R"~(t.sh:1:1: warning: 'export' is no builtin here: it runs a command of that name [-Wcommands]
export A=1
^
)~"},
    {1, R"~(until [ 1 -eq 1 ]; do echo a; done)~",
     R"~(t.sh:1:1: warning: 'until' is no keyword here: it runs a command of that name [-Wcommands]
until [ 1 -eq 1 ]; do echo a; done
^
t.sh:1:20: warning: this statement never runs: the command 'until' on line 1 replaces the program [-Wunreachable]
until [ 1 -eq 1 ]; do echo a; done
                   ^
t.sh:1:20: warning: 'do' closes nothing here: it runs a command of that name [-Wcommands]
until [ 1 -eq 1 ]; do echo a; done
                   ^
t.sh:1:31: warning: 'done' closes nothing here: it runs a command of that name [-Wcommands]
until [ 1 -eq 1 ]; do echo a; done
                              ^
)~"},
    {1, R"~(f() { echo a; })~",
     R"~(t.sh:1:1: warning: function definitions are not supported: 'f()' runs as a command [-Wcommands]
f() { echo a; }
^
t.sh:1:15: warning: this statement never runs: the command 'f()' on line 1 replaces the program [-Wunreachable]
f() { echo a; }
              ^
t.sh:1:15: warning: '}' is no keyword here: it runs a command of that name [-Wcommands]
f() { echo a; }
              ^
)~"},
    {1, R"~(fi)~",
     R"~(t.sh:1:1: warning: 'fi' closes nothing here: it runs a command of that name [-Wcommands]
fi
^
)~"},
    {1, R"~(/bin/echo hi)~",
     R"~(t.sh:1:1: warning: a command name with '/' is never found: '/bin/echo' is appended to every search directory [-Wcommands]
/bin/echo hi
^
)~"},
    {1, R"~([ -f x ] && echo y)~",
     R"~(t.sh:1:1: warning: a bracket test is a condition only after 'if', 'elif' and 'while': here '[' runs as a command [-Wcommands]
[ -f x ] && echo y
^
t.sh:1:10: warning: '&&' is an ordinary word: there are no '&&' and '||' lists [-Wsh-syntax]
[ -f x ] && echo y
         ^
)~"},
    // -Wtest
    {1, R"~(if false; then echo a; fi)~",
     R"~(t.sh:1:4: warning: the condition 'false' is not a bracket test: it is not run, and the condition always holds [-Wtest]
if false; then echo a; fi
   ^
)~"},
    {1, R"~(while ls; do echo a; done)~",
     R"~(t.sh:1:7: warning: the condition 'ls' is not a bracket test: it is not run, and the condition always holds [-Wtest]
while ls; do echo a; done
      ^
)~"},
    {1, R"~(f=/etc/passwd; if [ -f $f ]; then echo a; fi)~",
     R"~(t.sh:1:24: warning: the test looks at the path 'f', not at the value of '$f' [-Wtest]
f=/etc/passwd; if [ -f $f ]; then echo a; fi
                       ^
)~"},
    {1, R"~(if [ -s data ]; then echo a; fi)~",
     R"~(t.sh:1:6: warning: '-s' tests for a directory here, as -d does: the test holds when 'data' is a directory [-Wtest]
if [ -s data ]; then echo a; fi
     ^
)~"},
    {1, R"~(s=a; if [ -n "$s" ]; then echo a; fi)~",
     R"~(t.sh:1:11: warning: '-n' tests for a directory here, as -d does: the test holds when 's' is a directory [-Wtest]
s=a; if [ -n "$s" ]; then echo a; fi
          ^
t.sh:1:14: warning: the test looks at the path 's', not at the value of '$s' [-Wtest]
s=a; if [ -n "$s" ]; then echo a; fi
             ^
)~"},
    {1, R"~(if [ -3 -lt 2 ]; then echo a; fi)~",
     R"~(t.sh:1:6: warning: '-3' is read as a unary test operator, not as a number: the test looks at the path '-lt' [-Wtest]
if [ -3 -lt 2 ]; then echo a; fi
     ^
t.sh:1:18: warning: this statement never runs: the command ']' on line 1 replaces the program [-Wunreachable]
if [ -3 -lt 2 ]; then echo a; fi
                 ^
t.sh:1:18: warning: 'then' closes nothing here: it runs a command of that name [-Wcommands]
if [ -3 -lt 2 ]; then echo a; fi
                 ^
)~"},
    {1, R"~(if [ a == a ]; then echo a; fi)~",
     R"~(t.sh:1:8: warning: '==' means '!=' here: the test holds when the operands differ [-Wtest]
if [ a == a ]; then echo a; fi
       ^
)~"},
    {1, R"~(if [ 1 -a 1 ]; then echo a; fi)~",
     R"~(t.sh:1:8: warning: '-a' is no numeric comparison: the test holds when the operands are equal numbers [-Wtest]
if [ 1 -a 1 ]; then echo a; fi
       ^
)~"},
    {1, R"~(if [ abc -eq 0 ]; then echo a; fi)~",
     R"~(t.sh:1:6: warning: 'abc' is not a number: the test reads it as 0 [-Wtest]
if [ abc -eq 0 ]; then echo a; fi
     ^
)~"},
    {1, R"~(if [ $((1+1)) = 2 ]; then echo a; fi)~",
     R"~(t.sh:1:6: warning: a string test compares the text '1+1' of an arithmetic substitution, not its value [-Wtest]
if [ $((1+1)) = 2 ]; then echo a; fi
     ^
)~"},
    {1, R"~(if [ a = a b ]; then echo a; fi)~",
     R"~(t.sh:1:12: warning: a bracket test takes three words: 'b' stands where its ']' belongs [-Wtest]
if [ a = a b ]; then echo a; fi
           ^
t.sh:1:17: warning: this statement never runs: the command ']' on line 1 replaces the program [-Wunreachable]
if [ a = a b ]; then echo a; fi
                ^
t.sh:1:17: warning: 'then' closes nothing here: it runs a command of that name [-Wcommands]
if [ a = a b ]; then echo a; fi
                ^
)~"},
    {1, R"~(if [ a = a)~",
     R"~(t.sh:1:1: warning: 'if' has no matching 'fi'; sh refuses the script [-Wsh-syntax]
if [ a = a
^
t.sh:1:4: warning: the end of the script cuts this bracket test off [-Wtest]
if [ a = a
   ^
)~"},
    // -Wunreachable
    {1, R"~(ls; echo after)~",
     R"~(t.sh:1:5: warning: this statement never runs: the command 'ls' on line 1 replaces the program [-Wunreachable]
ls; echo after
    ^
)~"},
    {1, R"~(if [ -d / ]; then ls; echo a; echo b; fi)~",
     R"~(t.sh:1:23: warning: this statement never runs: the command 'ls' on line 1 replaces the program [-Wunreachable]
if [ -d / ]; then ls; echo a; echo b; fi
                      ^
)~"},
    {1, R"~(while [ 1 -eq 1 ]; do ls; done)~",
     R"~(t.sh:1:23: warning: the command 'ls' replaces the program: the loop does not go on after it [-Wunreachable]
while [ 1 -eq 1 ]; do ls; done
                      ^
)~"},
    // -Wvalues
    {1, R"~(echo $((1+2)))~",
     R"~(t.sh:1:6: warning: echo prints an arithmetic substitution as its text: '1+2'; assign it first and echo the variable [-Wvalues]
echo $((1+2))
     ^
)~"},
    {1, R"~(echo -n hi)~",
     R"~(t.sh:1:6: warning: echo prints '-n' as a word; sh's echo reads it as an option [-Wvalues]
echo -n hi
     ^
)~"},
    {1, R"~(echo 'a\tb')~",
     R"~(t.sh:1:6: warning: echo writes '\t' as it stands; sh's echo reads it as an escape [-Wvalues]
echo 'a\tb'
     ^
)~"},
    {1, R"~(exit abc)~",
     R"~(t.sh:1:6: warning: exit takes the leading digits of 'abc': the status is 0 [-Wvalues]
exit abc
     ^
)~"},
    {1, R"~(exit 3x)~",
     R"~(t.sh:1:6: warning: exit takes the leading digits of '3x': the status is 3 [-Wvalues]
exit 3x
     ^
)~"},
    {1, R"~(exit -1)~",
     R"~(t.sh:1:6: warning: a negative exit value keeps its low 8 bits: the status is 255; sh refuses it [-Wvalues]
exit -1
     ^
)~"},
    {1, R"~(exit $((0-1)))~",
     R"~(t.sh:1:6: warning: a negative exit value keeps its low 8 bits: the status is 255; sh refuses it [-Wvalues]
exit $((0-1))
     ^
)~"},
    {1, R"~(x=007)~",
     R"~(t.sh:1:1: warning: '007' is stored as the number 7 and prints so [-Wvalues]
x=007
^
)~"},
    {1, R"~(x="+5")~",
     R"~(t.sh:1:3: warning: '+5' is stored as the number 5 and prints so [-Wvalues]
x="+5"
  ^
)~"},
    {1, R"~(r=$((7/0)))~",
     R"~(t.sh:1:3: warning: division by zero gives a number here; sh stops with an error [-Wvalues]
r=$((7/0))
  ^
)~"},
    {1, R"~(r=$((7 % 0)))~",
     R"~(t.sh:1:3: warning: remainder by zero gives a number here; sh stops with an error [-Wvalues]
r=$((7 % 0))
  ^
)~"},
    {1, R"~(x="a   b"; echo $x)~",
     R"~(t.sh:1:17: warning: '$x' prints its text as stored; sh splits it into words, and an empty one into none (write "$x") [-Wvalues]
x="a   b"; echo $x
                ^
)~"},
    {1, R"~(e=""; echo [ $e ])~",
     R"~(t.sh:1:14: warning: '$e' prints its text as stored; sh splits it into words, and an empty one into none (write "$e") [-Wvalues]
e=""; echo [ $e ]
             ^
)~"},
    {1, R"~(echo $never)~",
     R"~(t.sh:1:6: warning: '$never' is never assigned in this script: it reads 0 (the environment is not visible) [-Wvalues]
echo $never
     ^
)~"},
    {1, R"~(for i in 007 abc; do echo $i; done)~",
     R"~(t.sh:1:10: warning: the loop variable takes the integer value of each item: '007' gives 7 [-Wvalues]
for i in 007 abc; do echo $i; done
         ^
t.sh:1:14: warning: the loop variable takes the integer value of each item: 'abc' gives 0 [-Wvalues]
for i in 007 abc; do echo $i; done
             ^
)~"},
    {2, R"~(i=9; for i in 1 2; do echo $i; done; echo $i)~",
     R"~(t.sh:1:10: warning: at -O2 this loop is unrolled and does not assign 'i': line 1 reads what it held before the loop [-Wvalues]
i=9; for i in 1 2; do echo $i; done; echo $i
         ^
)~"},
    {2, R"~(for w in abcdefghijklmnopqrstuvwxyz0123456789; do echo $w; done)~",
     R"~(t.sh:1:10: warning: at -O2 this loop is unrolled and its items are cut to 31 characters: 'abcdefghijklmnopqrstuvwxyz01234' is what the loop sees [-Wvalues]
for w in abcdefghijklmnopqrstuvwxyz0123456789; do echo $w; done
         ^
)~"},
};

// The whole output is compared, so a row fails on an additional finding, a different order or a
// caret one column off just as it does on a changed message.
TEST(Warnings, DiagnosticTable) {
  for (const Row &row : kRows) {
    EXPECT_EQ(diagnose(std::string(row.fragment) + "\n", row.level), hinted(row.expected))
        << row.fragment;
  }
}

// The compiler prints exactly the same on its standard error, before the
// compile goes on as usual.
TEST(Warnings, CompilerPrintsTheTable) {
  // One directory serves all rows: t.sh and p are overwritten each time. A file p may thus be left
  // from the row before, which is why the test looks at the status and the "ok: p" line instead of
  // the file.
  TempDir dir;
  for (const Row &row : kRows) {
    write_file(dir.file("t.sh"), std::string(row.fragment) + "\n");
    // The process runs inside the directory and is given the bare name, so its diagnostics begin
    // with "t.sh:" as the table has them.
    RunResult r = run_process(
        {torva_bin(), "-i", "t.sh", "-o", "p", row.level == 2 ? "-O2" : "-O1"}, "", dir.path);
    EXPECT_EQ(r.err, hinted(row.expected)) << row.fragment;
    // Warnings alone do not fail a compile, not even for a fragment that sh would refuse, such as
    // an 'if' without its 'fi'.
    EXPECT_EQ(r.status, 0) << row.fragment;
    EXPECT_NE(r.out.find("ok: p"), std::string::npos) << row.fragment;
  }
}

// Positions: lines and byte columns from 1, a tab kept in the caret line so
// that the caret stands under the word, a carriage return left out, and a
// finding on a later line of a word that spans lines.
TEST(Warnings, PositionsAndCaretLine) {
  EXPECT_EQ(diagnose("x=1\n\t echo \"a\nb\" $((x))\n", 1),
            hinted("t.sh:3:4: warning: echo prints an arithmetic substitution as its text: 'x'; "
                   "assign it first and echo the variable [-Wvalues]\n"
                   "b\" $((x))\n"
                   "   ^\n"));
  // The first tab is column 1, echo takes columns 2 to 5 and the second tab is column 6, which
  // puts '$((' at 7: a tab counts as one column. The caret line repeats both tabs and replaces the
  // four letters with blanks.
  EXPECT_EQ(diagnose("\techo\t$((1))\r\n", 1),
            hinted("t.sh:1:7: warning: echo prints an arithmetic substitution as its text: '1'; "
                   "assign it first and echo the variable [-Wvalues]\n"
                   "\techo\t$((1))\n"
                   "\t    \t^\n"));
  // Inside a quoted word that spans lines, the finding's own line.
  EXPECT_EQ(diagnose("echo \"a\nb $x c\"\n", 1),
            hinted("t.sh:2:3: warning: 'a?b $x c' is kept as it is written: inside double quotes a "
                   "variable counts only with nothing else in the quotes [-Wword-split]\n"
                   "b $x c\"\n"
                   "  ^\n"));
  // Far into a long line only a window around the column is shown.
  std::string line = "echo " + std::string(1000, 'a') + " $((2))";
  // "echo " is 5 characters, then come 1000 letters and a blank: 1006 in front of '$((', hence
  // column 1007 below.
  std::string shown = diagnose(line + "\n", 1);
  // rfind with position 0 can match only at the very start, so this is a test for a prefix; other
  // tests use the same form.
  EXPECT_EQ(shown.rfind("t.sh:1:1007: warning: ", 0), 0u) << shown.substr(0, 80);
  // The source line alone is 1012 characters, so a diagnostic below 800 in total proves that the
  // line was cut. The column in the message still counts from the start of the real line.
  EXPECT_LT(shown.size(), 800u);
  // At least 256 blanks stand before the caret: it is placed by the window that is shown, not by
  // the real column, which would need 1006.
  EXPECT_NE(shown.find(std::string(256, ' ') + "^\n"), std::string::npos);
}

// Huge words: one finding each, shown as a window of the line.
TEST(Warnings, HugeWordsStayShort) {
  // 4u << 20 is 4194304 letters, with neither a closing quote nor a line feed after them, so the
  // word runs to the end of the script.
  const std::string big(4u << 20, 'q');
  const std::string quote = diagnose("echo \"" + big, 1);
  EXPECT_EQ(quote.rfind("t.sh:1:6: warning: this double quote is never closed", 0), 0u)
      << quote.substr(0, 100);
  EXPECT_EQ(count_of(quote, ": warning: "), 1u);
  // The limit covers message, source line and caret line together, so none of the three may carry
  // the word in full.
  EXPECT_LT(quote.size(), 1000u);
  const std::string arith = diagnose("x=1\nexit $((" + big, 1);
  EXPECT_EQ(arith.rfind("t.sh:2:6: warning: '$((' has no '))'", 0), 0u) << arith.substr(0, 100);
  EXPECT_LT(arith.size(), 1000u);
}

// Checks the offsets the tokenizer stores by turning them back into lines and columns. The
// warnings are placed by such positions, so a shift here would move their carets.
TEST(Warnings, TokenPositions) {
  const char *text = "a  'b c'\n\t$x;\"d\ne\" $((1))";
  TokenList *t = tokenize(text);
  struct Pos {
    int32_t kind, line, column;
  } expected[] = {{TOK_WORD, 1, 1}, {TOK_WORD, 1, 4}, {TOK_NEWLINE, 1, 9}, {TOK_WORD, 2, 2},
                  {TOK_SEMI, 2, 4}, {TOK_WORD, 2, 5}, {TOK_WORD, 3, 4},    {TOK_END, 3, 10}};
  // The end token is counted. The assertion has to stop the test here, because the loops index
  // expected, which has eight entries, by the token count.
  ASSERT_EQ(t->count, 8);
  TextLines lines;
  // One TextLines serves both loops. The first asks for rising offsets, the second for falling
  // ones, so an answer may not depend on which offset was asked for before.
  text_lines_init(&lines, text);
  for (int32_t i = 0; i < t->count; ++i) {
    EXPECT_EQ(t->tokens[i].kind, expected[i].kind) << i;
    int32_t line = 0;
    int32_t column = 0;
    text_lines_find(&lines, t->tokens[i].offset, &line, &column);
    EXPECT_EQ(line, expected[i].line) << i;
    EXPECT_EQ(column, expected[i].column) << i;
  }
  // Asked out of order, the same positions.
  for (int32_t i = t->count - 1; i >= 0; --i) {
    int32_t line = 0;
    int32_t column = 0;
    text_lines_find(&lines, t->tokens[i].offset, &line, &column);
    EXPECT_EQ(line, expected[i].line) << i;
    EXPECT_EQ(column, expected[i].column) << i;
  }
  tok_list_free(t);
}

// No false alarms: every script that the conformance suite shows to behave
// as sh does, and every example, compiles without a single warning at both
// levels.
TEST(Warnings, NoneForScriptsThatBehaveAsSh) {
  // The dialect directory is left out on purpose: its scripts show differences from sh, and
  // EveryDialectDifferenceWarns demands a warning for each of them.
  std::vector<std::string> scripts;
  for (const char *dir : {"/tests/conformance/sh", "/tests/conformance/mixed", "/examples"}) {
    std::vector<std::string> found = scripts_in(kSource + dir);
    // An empty or unreadable directory would otherwise add no scripts and let the test pass
    // without having checked them.
    EXPECT_FALSE(found.empty()) << dir;
    scripts.insert(scripts.end(), found.begin(), found.end());
  }
  TempDir dir;
  for (const std::string &script : scripts) {
    for (const char *level : {"-O1", "-O2"}) {
      // With -Werror a finding shows twice, as text on standard error and as a failing status, so
      // a warning cannot slip by through either one alone.
      RunResult r = run_process({torva_bin(), "-i", script, "-o", dir.file("p"), level, "-Werror"});
      EXPECT_EQ(r.err, "") << script << " " << level;
      EXPECT_EQ(r.status, 0) << script << " " << level;
    }
  }
}

// Every documented difference that a dialect script shows is seen by at
// least one warning at a level where it shows.
TEST(Warnings, EveryDialectDifferenceWarns) {
  std::vector<std::string> scripts = scripts_in(kSource + "/tests/conformance/dialect");
  ASSERT_FALSE(scripts.empty());
  for (const std::string &script : scripts) {
    std::string text = read_file(script);
    size_t warnings = 0;
    // Findings of both levels are added up, so a script whose difference shows only at -O2 still
    // counts. The sum may count one finding twice; it is compared with zero only.
    for (int32_t level : {1, 2}) warnings += count_of(diagnose(text, level), ": warning: ");
    EXPECT_GT(warnings, 0u) << script;
  }
}

// Warnings change no byte of a program: with them on, off, turned into
// errors for a clean script, and in memory without any.
TEST(Warnings, ProgramsAreTheSameBytes) {
  // The dialect scripts are the ones that do warn, so for them the runs with and without -w really
  // take different paths. The examples, which compile without a warning, serve for the -Werror
  // comparison further down.
  std::vector<std::string> scripts = scripts_in(kSource + "/tests/conformance/dialect");
  std::vector<std::string> clean = scripts_in(kSource + "/examples");
  TempDir dir;
  for (const std::string &script : scripts) {
    for (const char *level : {"-O1", "-O2"}) {
      // The two builds go to different output names, so the comparison also needs the program not
      // to depend on the name it is written under.
      RunResult on = run_process({torva_bin(), "-i", script, "-o", dir.file("on"), level});
      RunResult off = run_process({torva_bin(), "-i", script, "-o", dir.file("off"), level, "-w"});
      ASSERT_EQ(on.status, 0) << script << on.err;
      ASSERT_EQ(off.status, 0) << script << off.err;
      // -w silences everything: standard error has to be empty, not merely free of warnings.
      EXPECT_EQ(off.err, "") << script;
      std::string bytes = read_file(dir.file("on"));
      EXPECT_EQ(bytes, read_file(dir.file("off"))) << script << " " << level;
      std::vector<uint8_t> image;
      std::string error;
      // The third build goes through the library call with the script's text and no warning
      // options. level[2] is the digit of "-O1" or "-O2", and subtracting '0' turns it into 1 or
      // 2.
      ASSERT_EQ(core_build_image(read_file(script).c_str(), level[2] - '0', &image, &error), 0);
      EXPECT_EQ(bytes, std::string(image.begin(), image.end())) << script << " " << level;
    }
  }
  // A clean script passes under -Werror, so both builds write a file and the files can be
  // compared. Neither names a level, so the compiler's default applies to both.
  for (const std::string &script : clean) {
    RunResult strict = run_process({torva_bin(), "-i", script, "-o", dir.file("a"), "-Werror"});
    RunResult plain = run_process({torva_bin(), "-i", script, "-o", dir.file("b")});
    ASSERT_EQ(strict.status, 0) << script;
    ASSERT_EQ(plain.status, 0) << script;
    EXPECT_EQ(read_file(dir.file("a")), read_file(dir.file("b"))) << script;
  }
}

// One command line and all it should lead to. The expected standard error is put together from two
// fields: the two warnings if warns is set, then last_line if there is one.
struct OptionRow {
  const char *name;
  std::vector<std::string> options;  // after -i t.sh -o p
  bool warns;                        // the two warnings are printed
  int status;
  // Checked in two ways: the file p exists exactly when this is true, and so does an "ok:" on
  // standard output.
  bool written;
  // Null when nothing follows the warnings. The text is given without its line feed, which the
  // loop adds.
  const char *last_line;  // of stderr, when not a warning's caret line
};

// -w, -Werror and the group words, wherever the option scan reads options;
// later words win, and words it does not know stay ignored without a message.
TEST(Warnings, CommandLineWords) {
  // One finding in each of two groups, sh-syntax and values. There is no loop in it, so -O2 adds
  // nothing and the same expected text serves the row that asks for that level.
  const std::string script = "echo a | cat\nexit abc\n";
  // This comes from the compiler's own formatting and already holds the sh mode's hint, so it is
  // not passed through hinted().
  const std::string both = diagnose(script, 1);
  // The refusal text below says "2 warnings"; this check ties that number to the script.
  ASSERT_EQ(count_of(both, ": warning: "), 2u);
  const char *kRefused = "error: 2 warnings treated as errors (-Werror): nothing written";
  // The rows show that the last word decides: -Werror followed by -w prints nothing and writes the
  // program, while -w followed by -Wall prints both warnings again.
  const OptionRow rows[] = {
      {"default", {}, true, 0, true, nullptr},
      {"-w", {"-w"}, false, 0, true, nullptr},
      {"-Werror", {"-Werror"}, true, 1, false, kRefused},
      {"-Werror before -o", {}, true, 1, false, kRefused},
      {"-Werror then -Wno-error", {"-Werror", "-Wno-error"}, true, 0, true, nullptr},
      {"-w with -Werror", {"-Werror", "-w"}, false, 0, true, nullptr},
      {"-w then -Wall", {"-w", "-Wall"}, true, 0, true, nullptr},
      {"unknown -W words", {"-Wfoo", "-W", "-Wno-bar", "-Wextra"}, true, 0, true, nullptr},
      {"-Werror -O2", {"-O2", "-Werror"}, true, 1, false, kRefused},
  };
  for (const OptionRow &row : rows) {
    // A new directory for each row: a p left by an earlier row would make a refused compile look
    // as if it had written one.
    TempDir dir;
    write_file(dir.file("t.sh"), script);
    std::vector<std::string> argv = {torva_bin(), "-i", "t.sh"};
    // This row is recognized by its name, since its word has to stand between the input and -o,
    // where options cannot put it. Its name is therefore part of the logic and must match the
    // table.
    if (std::string(row.name) == "-Werror before -o") argv.push_back("-Werror");
    argv.insert(argv.end(), {"-o", "p"});
    argv.insert(argv.end(), row.options.begin(), row.options.end());
    RunResult r = run_process(argv, "", dir.path);
    EXPECT_EQ(r.status, row.status) << row.name;
    std::string expected = row.warns ? both : "";
    if (row.last_line) expected += std::string(row.last_line) + "\n";
    EXPECT_EQ(r.err, expected) << row.name;
    struct stat st;
    // stat returns 0 when the file exists, so the left side reads "p was written". A refusal has
    // to leave no file at all, not an empty one.
    EXPECT_EQ(stat(dir.file("p").c_str(), &st) == 0, row.written) << row.name;
    EXPECT_EQ(r.out.find("ok:") != std::string::npos, row.written) << row.name;
  }
}

TEST(Warnings, GroupsTurnOffOneByOne) {
  const std::string script = "echo a | cat\nexit abc\n";
  WarnOptions no_syntax;
  // disabled is a bit mask with a group's enum value as its bit number; a set bit turns the group
  // off.
  no_syntax.disabled = 1u << WARN_SH_SYNTAX;
  EXPECT_EQ(diagnose(script, 1, no_syntax),
            hinted("t.sh:2:6: warning: exit takes the leading digits of 'abc': the status is 0 "
                   "[-Wvalues]\nexit abc\n     ^\n"));
  TempDir dir;
  write_file(dir.file("t.sh"), script);
  // A group that is turned off does not count for -Werror either: of the two findings one is left,
  // and the closing line uses the singular, "1 warning treated as error".
  RunResult r =
      run_process({torva_bin(), "-i", "t.sh", "-o", "p", "-Wno-values", "-Werror"}, "", dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, hinted("t.sh:1:8: warning: '|' is an ordinary word: there are no pipes "
                          "[-Wsh-syntax]\necho a | cat\n       ^\n"
                          "error: 1 warning treated as error (-Werror): nothing written\n"));
  // Turned off and on again: the later word wins; after -w a group turned
  // on is the only one on.
  r = run_process({torva_bin(), "-i", "t.sh", "-o", "p", "-Wno-values", "-Wvalues"}, "", dir.path);
  EXPECT_EQ(r.err, diagnose(script, 1));
  r = run_process({torva_bin(), "-i", "t.sh", "-o", "p", "-w", "-Wvalues"}, "", dir.path);
  WarnOptions values_only;
  // All bits but one are set, which is what -w followed by -Wvalues has to amount to.
  values_only.disabled = ~(1u << WARN_VALUES);
  EXPECT_EQ(r.err, diagnose(script, 1, values_only));
  // Guards the comparison above: two empty texts would be equal as well.
  EXPECT_EQ(count_of(r.err, ": warning: "), 1u);
  // Each group's name has to lead back to the same group. A new group whose name the lookup does
  // not know, or that shares a name with another, fails here. The assertion also keeps back from
  // being read when the lookup has not set it.
  for (int32_t g = 0; g < WARN_GROUP_COUNT; ++g) {
    WarnGroup back;
    ASSERT_TRUE(warn_group_from_name(warn_group_name(static_cast<WarnGroup>(g)), &back));
    EXPECT_EQ(back, g);
  }
}

// Compiled as POSIX sh the script is what sh reads: none of the dialect's
// warnings, also with -Werror.
TEST(Warnings, NoneWithSh) {
  TempDir dir;
  write_file(dir.file("t.sh"), "x=007\necho $x\n");
  // The first run shows that this script does warn in the dialect; without it, the silence under
  // --sh would prove nothing.
  RunResult dialect = run_process({torva_bin(), "-i", "t.sh", "-o", "p", "-Werror"}, "", dir.path);
  EXPECT_EQ(dialect.status, 1);
  RunResult r =
      run_process({torva_bin(), "-i", "t.sh", "-o", "p", "--sh", "-Werror"}, "", dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// -Werror leaves an existing output file as it was.
TEST(Warnings, WerrorKeepsAnOlderOutput) {
  TempDir dir;
  write_file(dir.file("t.sh"), "echo $((1+2))\n");
  // The content is no program, so a file that was rewritten, truncated or removed would all show
  // in the comparison below.
  write_file(dir.file("p"), "old");
  RunResult r = run_process({torva_bin(), "-i", "t.sh", "-o", "p", "-Werror"}, "", dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir.file("p")), "old");
}

// Started without arguments, the compiler reads its answers from standard input: the script's
// path, two empty lines, 1 and y, one to a line. A change in the number or order of the questions
// needs a change to this text.
TEST(Warnings, InteractiveModePrintsThem) {
  TempDir dir;
  const std::string script = dir.file("t.sh");
  write_file(script, "echo a > b\n");
  RunResult r = run_process({torva_bin()}, script + "\n\n\n1\ny\n");
  EXPECT_EQ(r.status, 0);
  // The script was named by its full path, and the diagnostic repeats the name as it was given
  // instead of shortening it to "t.sh".
  EXPECT_EQ(r.err,
            hinted(script + ":1:8: warning: '>' is an ordinary word: there are no redirections "
                            "[-Wsh-syntax]\necho a > b\n       ^\n"));
  EXPECT_NE(r.out.find("done\n"), std::string::npos) << r.out;
}

// A script full of findings prints the first WARN_MAX_REPORTED and one line
// for the rest.
TEST(Warnings, ManyFindingsAreCut) {
  std::string script;
  for (int i = 0; i < 1500; ++i) script += "exit " + std::to_string(i) + "x\n";
  TempDir dir;
  write_file(dir.file("t.sh"), script);
  RunResult r = run_process({torva_bin(), "-i", "t.sh", "-o", "p"}, "", dir.path);
  EXPECT_EQ(r.status, 0);
  // The constant is used here, but the positions and closing messages below spell out 1000, so a
  // different limit means changing them too.
  EXPECT_EQ(count_of(r.err, ": warning: exit takes"), WARN_MAX_REPORTED);
  EXPECT_NE(r.err.find("t.sh:1000:6: warning: "), std::string::npos);
  EXPECT_EQ(r.err.find("t.sh:1001:6: warning: "), std::string::npos);
  const std::string last = "t.sh: warning: more than 1000 warnings; the rest are not shown\n";
  // Without this check the subtraction in the next line could wrap around on a short output and
  // make substr throw.
  ASSERT_GE(r.err.size(), last.size());
  EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
  r = run_process({torva_bin(), "-i", "t.sh", "-o", "p", "-Werror"}, "", dir.path);
  EXPECT_EQ(r.status, 1);
  // Past the limit the refusal no longer gives an exact count: it says "over 1000" although there
  // are 1500 findings.
  EXPECT_NE(r.err.find("error: over 1000 warnings treated as errors (-Werror): nothing written\n"),
            std::string::npos);
}

// A refusal at a limit names the line of the statement that crosses it: the
// script up to the line before is not refused with that message (it may
// cross another limit: a thousand nested loops also take too many labels),
// up to that line it is.
TEST(Warnings, LimitNamesTheLineThatCrossesIt) {
  // Four scripts, each growing in a different way until the compiler refuses it, so that the line
  // is checked for more than one kind of limit.
  std::string vars, size, labels, nested;
  for (int i = 0; i < 300; ++i) {
    // 300 different names, a new one on each line. Every seventh line, from the first on, reads
    // its variable instead of assigning it, so names that are only read come up as well.
    vars += i % 7 == 0 ? "echo $v" + std::to_string(i) + "\n" : "v" + std::to_string(i) + "=1\n";
  }
  for (int i = 0; i < 900; ++i) {
    // Two lines in three print 30 to 79 letters and the third does arithmetic on x, so text and
    // code grow while x stays the one variable.
    size += i % 3 ? "echo " + std::string(30 + i % 50, 'a') + "\n"
                  : "x=$((x+" + std::to_string(i) + "))\n";
  }
  // The loops stand one after the other, not inside each other, so the script grows in loops
  // without growing in depth.
  for (int i = 0; i < 300; ++i) labels += "while [ $i -lt 1 ]; do i=1; done\n";
  // 1100 openings, 'while' and 'if' in turn, and none of them closed: the depth grows by one with
  // each line.
  for (int i = 0; i < 1100; ++i)
    nested += i % 2 ? "if [ -d / ]; then\n" : "while [ 1 -eq 0 ]; do\n";
  TempDir dir;
  for (const std::string *script : {&vars, &size, &labels, &nested}) {
    write_file(dir.file("in.sh"), *script);
    // -w keeps warnings off standard error, so the text begins with the refusal itself, as the
    // parsing below needs.
    RunResult r = run_process({torva_bin(), "-i", dir.file("in.sh"), "-o", dir.file("p"), "-w"});
    ASSERT_EQ(r.status, 1) << r.err;
    const std::string prefix = dir.file("in.sh") + ":";
    ASSERT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    // The refusal reads path, colon, line number, colon, blank, message. The search starts behind
    // the path and its colon, and colon + 2 further down skips the blank too, so message begins
    // with "error: ".
    size_t colon = r.err.find(':', prefix.size());
    int line = std::stoi(r.err.substr(prefix.size(), colon - prefix.size()));
    std::string message = r.err.substr(colon + 2);
    // The script is built again from line - 1 lines below, and that has to be at least one.
    ASSERT_GT(line, 1) << r.err;
    // The first n lines with their line feeds: for "a\nb\nc\n" and n = 2, at goes from 0 to 2 to
    // 4. The script must have at least n lines, since a failed find plus one would wrap to 0 and
    // start over.
    auto first_lines = [&](int n) {
      size_t at = 0;
      for (int k = 0; k < n; ++k) at = script->find('\n', at) + 1;
      return script->substr(0, at);
    };
    std::vector<uint8_t> image;
    std::string error;
    bool refused = core_build_image(first_lines(line - 1).c_str(), 1, &image, &error) != 0;
    // Read as refused and (text equals message). The shorter script may be refused for another
    // reason, but not with this same message, or the reported line would be too late.
    EXPECT_FALSE(refused && "error: " + error + "\n" == message) << r.err;
    // One line more has to bring the refusal, and the next check wants the same words as on the
    // command line, apart from the path and line in front.
    ASSERT_EQ(core_build_image(first_lines(line).c_str(), 1, &image, &error), 1) << r.err;
    EXPECT_EQ("error: " + error + "\n", message);
  }
}

// The manual page lists every group, and every fragment of the table (less a
// leading assignment that only sets the scene) as an example.
TEST(Warnings, ManualPageListsThem) {
  // groff is not part of the build, so a machine without it skips this test instead of failing it.
  if (run_process({"sh", "-c", "command -v groff"}).status != 0) GTEST_SKIP() << "no groff";
  // The options for the output driver turn off escape sequences and overstriking, which would
  // break up the words looked for. Lines of 200 characters leave fewer places where the text is
  // wrapped.
  RunResult r = run_process(
      {"groff", "-man", "-Tutf8", "-P-cbou", "-rLL=200n", kSource + "/docs/torvaquelindrum.1"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Turns each run of blanks, tabs and line feeds into one blank and drops those at both ends: "
  // a \n b " becomes "a b". The page and the examples both go through it, so indentation and
  // wrapping do not matter.
  auto squeeze = [](const std::string &text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
      if (c == ' ' || c == '\n' || c == '\t') {
        // A blank is only noted here and written when another character follows, which is what
        // drops trailing ones; the test on out drops leading ones.
        blank = !out.empty();
        continue;
      }
      if (blank) out += ' ';
      blank = false;
      out += c;
    }
    return out;
  };
  const std::string page = squeeze(r.out);
  for (int32_t g = 0; g < WARN_GROUP_COUNT; ++g) {
    std::string name = std::string("-W") + warn_group_name(static_cast<WarnGroup>(g)) + ":";
    EXPECT_NE(page.find(name), std::string::npos) << name;
  }
  for (const Row &row : kRows) {
    std::string example = row.fragment;
    size_t eq = example.find('=');
    size_t semi = example.find("; ");
    // The part before "; " is cut when it is an assignment without a blank in it. "d=/tmp; rm -rf
    // $d/cache" has its first blank right behind the semicolon and becomes "rm -rf $d/cache". In
    // x="a   b"; echo $x the first blank comes earlier, so the fragment is looked for whole.
    if (eq != std::string::npos && semi != std::string::npos && eq < semi &&
        example.find(' ') > eq && example.find(' ') >= semi + 1) {
      example = example.substr(semi + 2);
    }
    EXPECT_NE(page.find(squeeze(example)), std::string::npos) << row.fragment;
  }
}

// The README's example is what the compiler prints for its script.
TEST(Warnings, ReadmeExample) {
  TempDir dir;
  write_file(dir.file("build.sh"), "dir=build\nx=1\nrm -rf $dir/cache\n");
  RunResult r = run_process({torva_bin(), "-i", "build.sh", "-o", "p"}, "", dir.path);
  ASSERT_EQ(r.status, 0);
  // The first diagnostic starts the output with no line feed before it, so this search finds the
  // second one. The text up to and including that line feed is the first diagnostic, and the
  // README has to hold it character for character, hint included.
  size_t first = r.err.find("\nbuild.sh:");  // the first of the two diagnostics
  ASSERT_NE(first, std::string::npos) << r.err;
  EXPECT_NE(read_file(kSource + "/README.md").find(r.err.substr(0, first + 1)), std::string::npos)
      << r.err;
}

// A small linear congruential generator with fixed seeds, so the random scripts are the same on
// every run and platform, and a failure can be repeated by its number. The arithmetic is modulo
// 2^64, which unsigned types define.
struct Rng {
  uint64_t s;
  uint64_t next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of such a generator repeat after short periods, so the upper 31 are used;
    // results are below 2^31.
    return s >> 33;
  }
};

// Counts a statement list with all that is nested in it. The list is followed in a loop and only
// bodies recurse, so the call depth grows with the nesting, not with the script's length. A null
// list counts 0, and an 'if' around one echo counts 2.
size_t tree_size(const StmtNode *s) {
  size_t n = 0;
  for (; s; s = s->next) {
    n += 1 + tree_size(s->then_body) + tree_size(s->else_body) + tree_size(s->body);
  }
  return n;
}

// Pieces for random scripts, used by the two tests below. Many carry a blank on one side or none,
// so neighbours run together into words, and openings such as '$((' or a quote often go without
// their end.
const char *const kPieces[] = {"echo ", "if ", "then ", "fi ", "elif ", "else ", "for ", " in ",
                               "do ", "done ", "while ", "[ ", " ]", " -eq ", " -z ",
                               " == ", "x=", "$x", "$", "$((", "))", "(", ")", "'", "\"", "\\", ";",
                               "\n", "#", "`", "|", ">", "&", "*", "~", "-3 ", "abc", "\t", "\r",
                               "ls ", "exit ", "x= ", "1 ",
                               // Whole statements of the shapes the warnings read on a quick path,
                               // so that near misses of those shapes come up too.
                               "x=$((x * 3 + 7))\n", "y=$((x / 0))\n", "echo line $x and $y\n",
                               "echo -n a\n", "x=007\n", "n=12;", "y=$x\n", "echo $1 $\n"};

// The warnings walk the statements as the parser does: one statement start
// for each statement of the tree, for every conforming script and for
// random runs of the language's pieces.
TEST(Warnings, WalkAgreesWithTheParser) {
  std::vector<std::string> texts;
  for (const char *dir : {"/tests/conformance/sh", "/tests/conformance/mixed",
                          "/tests/conformance/dialect", "/examples"}) {
    for (const std::string &path : scripts_in(kSource + dir)) texts.push_back(read_file(path));
  }
  // The seed is fixed, so it is the same 3000 texts each time; a change to kPieces changes them
  // all.
  Rng rng{11};
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    // A length to reach, from 0 to 299: the last piece may go beyond it, and 0 gives the empty
    // script.
    size_t len = rng.next() % 300;
    while (text.size() < len) text += kPieces[rng.next() % (sizeof kPieces / sizeof *kPieces)];
    texts.push_back(text);
  }
  for (const std::string &text : texts) {
    bool too_deep = false;
    StmtNode *tree = ast_parse(text.c_str(), &too_deep);
    // A tree given up for its depth could not be compared by size, so none of these texts may come
    // near that limit.
    ASSERT_FALSE(too_deep);
    // Two ways to the statement starts are held against the parser and each other: a scan asked
    // for its count and then by index, and a walk that returns them all in a list.
    StatementScan *scan = warnings_starts_begin(text.c_str());
    EXPECT_EQ(warnings_start_count(scan), tree_size(tree)) << text;
    std::vector<StatementStart> walked = warnings_walk_starts(text.c_str());
    // This has to stop the test on a mismatch, because the loop below indexes walked by the scan's
    // numbering.
    ASSERT_EQ(walked.size(), tree_size(tree)) << text;
    StatementStart start{};
    // The loop ends when warnings_start_at returns false, that is, when k is past the last start.
    for (size_t k = 0; warnings_start_at(scan, k, &start); ++k) {
      ASSERT_LT(start.offset, text.size() + 1) << text;
      ASSERT_EQ(start.line, walked[k].line) << k << "\n" << text;
      ASSERT_EQ(start.offset, walked[k].offset) << k << "\n" << text;
    }
    warnings_starts_end(scan);
    // Read a statement at a time, as the compiler reads a script, the
    // findings are those of the whole token list.
    for (int32_t level : {1, 2}) EXPECT_EQ(streamed(text, level), diagnose(text, level)) << text;
    ast_free(tree);
    // A failed EXPECT does not leave the test by itself; stopping at the first bad text keeps
    // thousands of further ones from burying it.
    if (HasFailure()) return;
  }
}

// Hostile text: the checks never fail, and every finding points into the
// text with a one-line message and a three-line diagnostic.
TEST(Warnings, AnyTextIsSafe) {
  Rng rng{7};
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    size_t len = rng.next() % 400;
    // Odd rounds use raw bytes from 1 to 255. Zero is left out because the text is passed on as a
    // C string, which would end there while text.size() went on. Even rounds use the pieces, which
    // get further into the checks.
    if (i % 2) {
      for (size_t k = 0; k < len; ++k) text += static_cast<char>(1 + rng.next() % 255);
    } else {
      while (text.size() < len) text += kPieces[rng.next() % (sizeof kPieces / sizeof *kPieces)];
    }
    TokenList *tokens = tokenize(text.c_str());
    // The level follows the kind of text: raw bytes are checked at level 2, pieces at level 1.
    std::vector<Warning> found = warnings_check(text.c_str(), tokens, 1 + i % 2, WarnOptions{});
    tok_list_free(tokens);
    for (const Warning &w : found) {
      // An offset equal to the size is allowed: a finding may stand at the very end of the text.
      ASSERT_LE(w.offset, text.size()) << i;
      ASSERT_GE(w.line, 1) << i;
      ASSERT_GE(w.column, 1) << i;
      // Words quoted in a message can hold line feeds, so this shows that they are replaced before
      // the message is built in.
      ASSERT_EQ(w.message.find('\n'), std::string::npos) << i;
      std::string shown = warnings_format("t.sh", text.c_str(), w);
      // Three line feeds are the message, the source line and the caret line, whatever bytes the
      // source line holds.
      ASSERT_EQ(count_of(shown, "\n"), 3u) << i << ": " << shown;
    }
  }
}

}  // namespace
