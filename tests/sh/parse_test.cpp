// Parser of the --sh mode: script text to a compact printed tree, dash's
// syntax errors with their positions, and the quoting of words.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "run.h"
#include "sh_ast.h"
#include "sh_diag.h"

namespace {

// ---- A compact printed form of the tree --------------------------------------
//
// Commands: simple commands as [assigns words redirs], compound commands as
// (kind ...). Words as their parts joined by `+`: a literal 'text' with a
// suffix q (quoted) and d (inside double quotes), ${...} parameters, ~user,
// $((arith)) with the parsed tree in braces, $(commands).

std::string print_word(const ShWord &w);
// Words hold command substitutions and commands hold words, so the printers call each other in a
// circle and need these declarations ahead of their bodies.
std::string print_list(const ShList &l);

// Puts parentheses around each operation, so the grouping the parser chose can be read from the
// text: 1-2-3 prints as ((1 - 2) - 3). A null tree, which the parser leaves when the expression is
// not one it represents, prints as "null".
std::string print_arith(const ShArith *a) {
  if (!a) return "null";
  // Indexed by the node's op, so the order must follow the operator enum. Entry 0 is empty for
  // plain assignment. Unary minus and plus are spelled as words to keep them apart from the binary
  // ones: -+x prints (neg (plus x)).
  static const char *const ops[] = {"",  "*",  "/",  "%",   "+",    "-",  "<<", ">>",
                                    "<", "<=", ">",  ">=",  "==",   "!=", "&",  "^",
                                    "|", "&&", "||", "neg", "plus", "!",  "~"};
  switch (a->kind) {
    case SH_ARITH_NUMBER:
      return std::to_string(a->value);
    case SH_ARITH_VAR:
      return a->name;
    case SH_ARITH_UNARY:
      return std::string("(") + ops[a->op] + " " + print_arith(a->lhs.get()) + ")";
    case SH_ARITH_BINARY:
      return "(" + print_arith(a->lhs.get()) + " " + ops[a->op] + " " + print_arith(a->rhs.get()) +
             ")";
    case SH_ARITH_ASSIGN:
      // The "=" is added here after the operator's text: the empty entry gives (x = 1), the entry
      // for + gives (x += 1).
      return "(" + a->name + " " + ops[a->op] + "= " + print_arith(a->rhs.get()) + ")";
    case SH_ARITH_TERNARY:
      return "(" + print_arith(a->cond.get()) + " ? " + print_arith(a->lhs.get()) + " : " +
             print_arith(a->rhs.get()) + ")";
  }
  // Reached only by a kind that no case handles. Without a default label the compiler can warn
  // when a new kind is missing from the switch.
  return "?";
}

std::string print_part(const ShPart &p) {
  std::string s;
  switch (p.kind) {
    case SH_PART_LITERAL:
      // The text goes in as it is, without escapes. A quote or newline inside it appears raw in
      // the expected trees: in "${x:-'a'}" the operand prints as ''a''qd, because the inner quotes
      // are part of the text.
      s = "'" + p.text + "'";
      if (p.quoted) s += "q";
      break;
    case SH_PART_PARAM: {
      // Only the special parameters are looked up here. The first two entries are blank because
      // named and positional parameters are printed from p.name and p.number instead. The order
      // must follow the enum.
      static const char *const kinds[] = {"", "", "@", "*", "#", "?", "-", "$", "!", "0"};
      // Two entries are labels, not shell syntax. "#len" keeps the length ${#x}, printed ${x
      // #len}, apart from the trim ${x#p}, printed ${x # 'p'}. "BAD" marks a bad substitution,
      // which the parser accepts and stores.
      static const char *const ops[] = {"",  "#len", "-", "=",  "?",  "+",
                                        "%", "%%",   "#", "##", "BAD"};
      std::string name = p.param == SH_PARAM_VAR          ? p.name
                         : p.param == SH_PARAM_POSITIONAL ? std::to_string(p.number)
                         : p.param == SH_PARAM_HOLE
                             ? "hole" + std::to_string(p.number) + (p.blank_split ? "b" : "")
                             : kinds[p.param];
      s = "${" + name;
      // The colon is printed only along with an operator, so ${x:-d} and ${x-d} differ as ":-" and
      // "-".
      if (p.op != SH_PARAM_PLAIN) s += std::string(" ") + (p.colon ? ":" : "") + ops[p.op];
      // An operand that is absent prints nothing, while one that is present but empty prints <>.
      // So ${##}, a length, gives ${# #len}, and ${###}, a trim with an empty pattern, gives ${#
      // ## <>}.
      if (p.arg) s += " " + print_word(*p.arg);
      s += "}";
      break;
    }
    case SH_PART_ARITH:
      // Prints the text as a word and the parsed tree next to it. With a null tree the word still
      // shows what was kept, as in $((${y}d+'+1' {null})) for $(($y+1)).
      s = "$((" + print_word(*p.arith_text) + " {" + print_arith(p.arith.get()) + "}))";
      break;
    case SH_PART_COMMAND:
      s = (p.backquoted ? "`" : "$(") + print_list(p.body) + (p.backquoted ? "`" : ")");
      break;
    case SH_PART_TILDE:
      // The mark ~? is for a tilde with decl_only set, as in an argument that merely looks like an
      // assignment: in X=~/a cmd a=~/x the first tilde prints ~ and the second ~?.
      s = (p.decl_only ? "~?" : "~") + p.user;
      break;
  }
  // Applies to parts of each kind, not just literals, and comes last, so a literal that is both
  // quoted and inside double quotes ends in qd.
  if (p.in_dquote) s += "d";
  return s;
}

// A word without parts prints <>, which differs from '' in the script: that is one empty quoted
// literal and prints ''q. Testing s.empty() for the separator works because no part prints as
// nothing; even an empty literal gives its two quotes.
std::string print_word(const ShWord &w) {
  std::string s;
  for (const ShPart &p : w.parts) s += (s.empty() ? "" : "+") + print_part(p);
  return s.empty() ? "<>" : s;
}

std::string print_redir(const ShRedir &r) {
  static const char *const ops[] = {"<", ">", ">|", ">>", "<>", "<&", ">&", "<<"};
  // A negative fd means that the script wrote no number. So >out prints without one, while 2>&1
  // prints 2>&'1'.
  std::string s = r.fd >= 0 ? std::to_string(r.fd) : "";
  s += ops[r.kind];
  if (r.strip_tabs) s += "-";
  s += print_word(*r.target);
  // For a here-document the target is the delimiter word and the body is a second word, printed in
  // braces. An empty body still shows: cat <<E followed at once by E gives <<'E'{''qd}.
  if (r.heredoc) s += "{" + print_word(*r.heredoc) + "}";
  return s;
}

std::string print_command(const ShCommand &c) {
  std::string s;
  std::string r;
  // Collected before the switch with a space in front of each, so a case can append r without a
  // separator. The pipeline, &&, ||, !, & and function cases leave r out, so a redirection stored
  // on such a node would not show in the tree.
  for (const ShRedir &x : c.redirs) r += " " + print_redir(x);
  switch (c.kind) {
    case SH_CMD_SIMPLE: {
      // Assignments, words and redirections come from three separate lists, so the output has them
      // in that order whatever the script's order was: >f while prints ['while' >'f'].
      for (const ShAssign &a : c.assigns)
        s += (s.empty() ? "" : " ") + a.name + "=" + print_word(*a.value);
      for (const auto &w : c.words) s += (s.empty() ? "" : " ") + print_word(*w);
      return "[" + s + r + "]";
    }
    case SH_CMD_PIPELINE:
      for (const auto &k : c.children) s += (s.empty() ? "" : " | ") + print_command(*k);
      return "(pipe " + s + ")";
    case SH_CMD_AND:
      return "(" + print_command(*c.children[0]) + " && " + print_command(*c.children[1]) + ")";
    case SH_CMD_OR:
      return "(" + print_command(*c.children[0]) + " || " + print_command(*c.children[1]) + ")";
    case SH_CMD_NOT:
      return "(! " + print_command(*c.children[0]) + ")";
    case SH_CMD_ASYNC:
      return "(& " + print_command(*c.children[0]) + ")";
    case SH_CMD_BRACE:
      // A file read in by the . command is also a brace group, with the file's commands as its
      // body. Only the included flag tells the two apart.
      return std::string(c.included ? "(dot " : "({ ") + print_list(c.body) + ")" + r;
    case SH_CMD_SUBSHELL:
      return "(sub " + print_list(c.body) + ")" + r;
    case SH_CMD_IF:
      // An elif is not a list of branches but an if nested in the else body, with is_elif set. So
      // if/elif/else prints as (if ... else (elif ... else ...)).
      s = std::string(c.is_elif ? "(elif " : "(if ") + print_list(c.cond) + " then " +
          print_list(c.body);
      if (!c.else_body.empty()) s += " else " + print_list(c.else_body);
      return s + ")" + r;
    case SH_CMD_WHILE:
    case SH_CMD_UNTIL:
      return std::string(c.kind == SH_CMD_WHILE ? "(while " : "(until ") + print_list(c.cond) +
             " do " + print_list(c.body) + ")" + r;
    case SH_CMD_FOR:
      s = "(for " + c.name;
      // Keeps "for j", with no list at all, apart from "for x in", with an empty one. The first
      // prints (for j do and the second (for x in do.
      if (c.has_in) {
        s += " in";
        for (const auto &w : c.items) s += " " + print_word(*w);
      }
      return s + " do " + print_list(c.body) + ")" + r;
    case SH_CMD_CASE:
      s = "(case " + print_word(*c.subject);
      // The closing ;; is printed after each item even if the script omits it on the last one, so
      // "b) esac" gives 'b') ;;.
      for (const ShCaseItem &it : c.case_items) {
        std::string pats;
        for (const auto &p : it.patterns) pats += (pats.empty() ? "" : "|") + print_word(*p);
        s += " " + pats + ") " + print_list(it.body) + ";;";
      }
      return s + ")" + r;
    case SH_CMD_FUNCTION:
      // A redirection written after the function belongs to its body command, so g() (echo sub)
      // >log prints it inside the fn, after the (sub ...).
      return "(fn " + c.name + " " + print_list(c.body) + ")";
    // Shows both things the node holds: its words, and after the arrow the list of commands in its
    // body.
    case SH_CMD_EVAL: {
      s = "(eval";
      for (const auto &w : c.words) s += " " + print_word(*w);
      return s + " -> " + print_list(c.body) + ")" + r;
    }
  }
  return "?";
}

// Commands ended by ; and by a newline print alike, joined with "; ". One ended by & differs
// because the parser wraps it in a node of its own. An empty list prints nothing, as in $().
std::string print_list(const ShList &l) {
  std::string s;
  for (const auto &c : l) s += (s.empty() ? "" : "; ") + print_command(*c);
  return s;
}

// Gives one string for both outcomes, so tree rows and error rows compare the same way and a tree
// row that fails to parse shows the message in the test's output. A printed tree cannot pass for
// an error, since commands start with a bracket or a parenthesis.
std::string parse_print(const std::string &text) {
  ShProgram prog;
  ShError err;
  if (!sh_parse("t.sh", text.c_str(), &prog, &err))
    return "error " + std::to_string(err.pos.line) + ":" + std::to_string(err.pos.column) + ": " +
           err.message;
  return print_list(prog.commands);
}

// What dash (the reference) says about a script's syntax: "ok", or the line
// and message of its first syntax error ("3: Syntax error: ...").
std::string dash_verdict(const TempDir &dir, const std::string &text) {
  std::string path = dir.file("c.sh");
  write_file(path, text);
  // With -n dash reads the script without executing it, so random and broken scripts can be passed
  // here.
  RunResult r = run_process({"dash", "-n", path});
  if (r.status == 0) return "ok";
  // Only the first line counts, as the parser under test also stops at its first error.
  std::string line = r.err.substr(0, r.err.find('\n'));
  std::string prefix = path + ": ";
  // Removes the path, which changes with the temporary directory: "<path>: 3: Syntax error: ..."
  // becomes "3: Syntax error: ...". A line in another form is returned whole, so that it appears
  // in the failed comparison.
  return line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size()) : line;
}

// One script and the exact text parse_print must return for it. Newlines in the script's literals
// appear as newlines in the tree too.
struct TreeCase {
  const char *script;
  const char *tree;
};

// Grammar, words and quoting flags. Printed form: [assigns words redirs] for
// simple commands; literal parts 'text' with q (quoted) and d (inside double
// quotes); ${name op word}; $((text {parsed})); `...` and $(...).
const TreeCase kTrees[] = {
    {"a=1 b=$a cmd arg1 'q' >out 2>&1", "[a='1' b=${a} 'cmd' 'arg1' 'q'q >'out' 2>&'1']"},
    {"echo a; echo b & echo c\necho d",
     "['echo' 'a']; (& ['echo' 'b']); ['echo' 'c']; ['echo' 'd']"},
    {"a && b || ! c | d", "((['a'] && ['b']) || (! (pipe ['c'] | ['d'])))"},
    {"! a && b", "((! ['a']) && ['b'])"},
    {"a | b | c", "(pipe ['a'] | ['b'] | ['c'])"},
    {"a &&\n\n b ||\n c |\n d", "((['a'] && ['b']) || (pipe ['c'] | ['d']))"},
    {"if a; then b; elif c; then d; elif e; then f; else g; fi",
     "(if ['a'] then ['b'] else (elif ['c'] then ['d'] else (elif ['e'] then ['f'] else ['g'])))"},
    {"while a; do b; done; until c; do d; done", "(while ['a'] do ['b']); (until ['c'] do ['d'])"},
    {"for i in 1 \"2 3\"; do echo $i; done; for j; do :; done; for k\ndo :; done",
     "(for i in '1' '2 3'qd do ['echo' ${i}]); (for j do [':']); (for k do [':'])"},
    {"for in in in; do :; done; for x in do; do :; done",
     "(for in in 'in' do [':']); (for x in 'do' do [':'])"},
    {"for x in; do :; done", "(for x in do [':'])"},
    {"case $x in\n(a|b) echo ab ;;\nc*) ;;\n*) echo other\nesac",
     "(case ${x} 'a'|'b') ['echo' 'ab'];; 'c*') ;; '*') ['echo' 'other'];;)"},
    {"case x in if) ;; esac; case in in in) ;; esac; case a in (esac) ;; esac",
     "(case 'x' 'if') ;;); (case 'in' 'in') ;;); (case 'a' 'esac') ;;)"},
    // dash reads a pattern where a token stands from the last word read.
    {"case x in (;;) echo hi;; esac", "(case 'x' 'in') ['echo' 'hi'];;)"},
    {"case a in esac; case a in a) ;; b) esac", "(case 'a'); (case 'a' 'a') ;; 'b') ;;)"},
    {"{ a; b; } >f; (c) 2>&1", "({ ['a']; ['b']) >'f'; (sub ['c']) 2>&'1'"},
    {"f() { echo \"$1\"; }; g() (echo sub) >log; h() echo simple; k()\n{ :; }",
     "(fn f ({ ['echo' ${1}d])); (fn g (sub ['echo' 'sub']) >'log'); (fn h ['echo' 'simple']); "
     "(fn k ({ [':']))"},
    // Reserved words only where the grammar looks for them.
    {"echo {; echo }; echo if then fi; x=1 if; >f while",
     "['echo' '{']; ['echo' '}']; ['echo' 'if' 'then' 'fi']; [x='1' 'if']; ['while' >'f']"},
    {"echo \"a$x\" 'b$x' c\\$x \"\\$ \\` \\\" \\\\ \\a\"",
     "['echo' 'a'qd+${x}d 'b$x'q 'c'+'$'q+'x' '$ ` \" \\ \\a'qd]"},
    {"echo '' \"\" a\"\"b", "['echo' ''q ''qd 'a'+''qd+'b']"},
    {"echo ${x} ${x-d} ${x:-d} ${x=d} ${x:=d} ${x?e} ${x:?e} ${x+a} ${x:+a}",
     "['echo' ${x} ${x - 'd'} ${x :- 'd'} ${x = 'd'} ${x := 'd'} ${x ? 'e'} ${x :? 'e'} ${x + 'a'} "
     "${x :+ 'a'}]"},
    {"echo ${x%p} ${x%%p} ${x#p} ${x##p} ${#x} ${x-a b}",
     "['echo' ${x % 'p'} ${x %% 'p'} ${x # 'p'} ${x ## 'p'} ${x #len} ${x - 'a b'}]"},
    {"echo $1 $9 $10 ${10} $0 ${0} $@ $* $# $? $- $$ $!",
     "['echo' ${1} ${9} ${1}+'0' ${10} ${0} ${0} ${@} ${*} ${#} ${?} ${-} ${$} ${!}]"},
    {"echo ${#} ${##} ${#-} ${#?x} ${#:-z} ${###}",
     "['echo' ${#} ${# #len} ${- #len} ${# ? 'x'} ${# :- 'z'} ${# ## <>}]"},
    // Inside double quotes an operator's word keeps the double quotes' rules,
    // a pattern does not.
    {"echo \"${x:-\"a b\"}\" \"${x:-'a'}\" \"${x#'a'}\" \"${x#*}\" \"${x-\\}}\"",
     "['echo' ${x :- 'a b'qd}d ${x :- ''a''qd}d ${x # 'a'q}d ${x # '*'}d ${x - '}'qd}d]"},
    // Bad substitutions parse; dash reports them when they are expanded.
    {"echo ${x!y} ${} ${1x} ${#x-y}", "['echo' ${x BAD 'y'} ${ BAD <>} ${1 BAD <>} ${x BAD '-y'}]"},
    {"x=5; echo ${x:}abc}", "[x='5']; ['echo' ${x}+'abc']"},
    {"echo $((1+2*3)) $(( (1+2) * 3 )) $((x+=2)) $((a?b:c)) $(($y+1)) $((\"1\"))",
     "['echo' $(('1+2*3' {(1 + (2 * 3))})) $((' (1+2) * 3 ' {((1 + 2) * 3)})) $(('x+=2' {(x += "
     "2)})) "
     "$(('a?b:c' {(a ? b : c)})) $((${y}d+'+1' {null})) $(('\"1\"' {null}))]"},
    {"echo $(( (1) ) ))", "['echo' $((' (1) ) ' {null}))]"},
    {"echo $(echo a; echo b) `echo c` \"$(echo \"d e\")\" \"`echo \\\"f\\\"`\" $()",
     "['echo' $(['echo' 'a']; ['echo' 'b']) `['echo' 'c']` $(['echo' 'd e'qd])d `['echo' 'f'qd]`d "
     "$()]"},
    {"echo `echo \\`echo in\\``", "['echo' `['echo' `['echo' 'in']`]`]"},
    // What follows a complete list inside backquotes is ignored, as dash does.
    {"echo `echo a; fi; echo b`", "['echo' `['echo' 'a']`]"},
    {"echo ~ ~/x ~root/y a~ ~\"/q\" \"~\" \\~ ~$x ${x-~}",
     "['echo' ~ ~+'/x' ~root+'/y' 'a~' '~'+'/q'qd '~'qd '~'q '~'+${x} ${x - ~}]"},
    {"X=~/a:~b:~ cmd a=~/x", "[X=~+'/a:'+~b+':'+~ 'cmd' 'a='+~?+'/x']"},
    {"cmd a=x:~u 'b=~' \"c\"=~ d=\\~ =~ ~",
     "['cmd' 'a='+'x:'+~?u 'b=~'q 'c'qd+'=~' 'd='+'~'q '=~' ~]"},
    {"echo \"${x#~}\" \"${x-~}\"; case ~ in ~/a) ;; esac",
     "['echo' ${x # ~}d ${x - '~'qd}d]; (case ~ ~+'/a') ;;)"},
    {"echo $ \"$\" $\"x\" a$", "['echo' '$' '$'qd '$'+'x'qd 'a$']"},
    // Here-documents: bodies after the line, several per line, <<- strips
    // tabs, a quoted delimiter (any quoting) keeps the body as text.
    {"cat <<A; cat <<-B\nline $x \\$ \\\" `c`\nA\n\tb\n\tB\necho end",
     "['cat' <<'A'{'line 'qd+${x}d+' $ \\\" 'qd+`['c']`d+'\n'qd}]; ['cat' <<-'B'{'b\n'qd}]; "
     "['echo' 'end']"},
    {"cat <<'A' <<\"B\" <<C\\D <<$x\n$a\nA\n$b\nB\n$c\nCD\n$d\n$x",
     "['cat' <<'A'q{'$a\n'qd} <<'B'qd{'$b\n'qd} <<'C'+'D'q{'$c\n'qd} <<'$x'{${d}d+'\n'qd}]"},
    {"cat <<E\nunterminated $x", "['cat' <<'E'{'unterminated 'qd+${x}d}]"},
    {"cat <<E\nE", "['cat' <<'E'{''qd}]"},
    {"echo $(cat <<E\nin\nE\n)", "['echo' $(['cat' <<'E'{'in\n'qd}])]"},
    // A body that does not follow inside the substitution is empty; dash
    // runs the next lines as commands.
    {"echo $(cat <<E)\nbody\nE", "['echo' $(['cat' <<'E'{''qd}])]; ['body']; ['E']"},
    {"exec 3<>f 4<&- 5>|g 6>>h <&0 >&2 <i 12>j",
     "['exec' '12' 3<>'f' 4<&'-' 5>|'g' 6>>'h' <&'0' >&'2' <'i' >'j']"},
    {"echo a >&2x >&$fd", "['echo' 'a' >&'2x' >&${fd}]"},
    // Line continuations go everywhere but in single quotes.
    {"echo a\\\nb; ec\\\nho c; echo 'x\\\ny' \"p\\\nq\"; true &\\\n& echo $\\\nx",
     "['echo' 'ab']; ['echo' 'c']; ['echo' 'x\\\ny'q 'pq'qd]; (['true'] && ['echo' ${x}])"},
    {"echo a # comment\n# whole line\necho b#c #d \\\necho e",
     "['echo' 'a']; ['echo' 'b#c']; ['echo' 'e']"},
};

TEST(ShParse, Trees) {
  // EXPECT, not ASSERT, so one wrong row does not hide the results of the rows after it. The
  // script is the failure's label, because rows have no names.
  for (const TreeCase &c : kTrees) EXPECT_EQ(parse_print(c.script), c.tree) << c.script;
}

struct ErrorCase {
  const char *script;
  const char *error;  // LINE:COLUMN: MESSAGE
};

// Each row is checked against dash: the same line and message.
const ErrorCase kErrors[] = {
    {"if true; then echo; fi fi", "1:24: Syntax error: \"fi\" unexpected"},
    {"echo a\nfi", "2:1: Syntax error: \"fi\" unexpected"},
    {"if true; echo", "1:14: Syntax error: end of file unexpected (expecting \"then\")"},
    {"if true; then\necho\n", "3:1: Syntax error: end of file unexpected (expecting \"fi\")"},
    {"if then", "1:4: Syntax error: \"then\" unexpected"},
    {"if true; then echo a; else; fi", "1:27: Syntax error: \";\" unexpected"},
    {"{ }", "1:3: Syntax error: \"}\" unexpected"},
    {"{ echo a }", "1:11: Syntax error: end of file unexpected (expecting \"}\")"},
    {"{echo a; }", "1:10: Syntax error: \"}\" unexpected"},
    {"{ echo a; } }", "1:13: Syntax error: \"}\" unexpected"},
    {"echo a (", "1:8: Syntax error: \"(\" unexpected"},
    {"echo )", "1:6: Syntax error: \")\" unexpected"},
    {"(echo a", "1:8: Syntax error: end of file unexpected (expecting \")\")"},
    {"while true; done", "1:13: Syntax error: \"done\" unexpected (expecting \"do\")"},
    {"until; do :; done", "1:6: Syntax error: \";\" unexpected"},
    {"for 1 in a; do :; done", "1:5: Syntax error: Bad for loop variable"},
    {"for \"x\" in a; do :; done", "1:5: Syntax error: Bad for loop variable"},
    {"for x in a b; echo; done", "1:15: Syntax error: word unexpected (expecting \"do\")"},
    {"for x; ; do :; done", "1:8: Syntax error: \";\" unexpected (expecting \"do\")"},
    {"case x in ;; esac", "1:14: Syntax error: word unexpected (expecting \")\")"},
    {"case x in a) echo a;& b) ;; esac", "1:21: Syntax error: \"&\" unexpected"},
    {"case x in x) echo a esac", "1:25: Syntax error: end of file unexpected (expecting \";;\")"},
    {"case x", "1:7: Syntax error: end of file unexpected (expecting \"in\")"},
    {"case esac in esac) ;; esac", "1:18: Syntax error: \")\" unexpected"},
    {"echo $(fi)", "1:8: Syntax error: \"fi\" unexpected (expecting \")\")"},
    {"echo $(echo", "1:12: Syntax error: end of file unexpected (expecting \")\")"},
    {"! ! true", "1:3: Syntax error: \"!\" unexpected"},
    {"true | ! false", "1:8: Syntax error: \"!\" unexpected"},
    {"a &&", "1:5: Syntax error: end of file unexpected"},
    {"| a", "1:1: Syntax error: \"|\" unexpected"},
    {"&& a", "1:1: Syntax error: \"&&\" unexpected"},
    {";", "1:1: Syntax error: \";\" unexpected"},
    {"echo ;;", "1:6: Syntax error: \";;\" unexpected"},
    {"echo a &; echo b", "1:9: Syntax error: \";\" unexpected"},
    {"echo a & & b", "1:10: Syntax error: \"&\" unexpected"},
    {"cat <<\n", "2:1: Syntax error: newline unexpected"},
    {"echo >", "1:7: Syntax error: end of file unexpected"},
    {"echo a 2>&\n", "2:1: Syntax error: newline unexpected"},
    {"f() ;", "1:5: Syntax error: \";\" unexpected"},
    {"f (x) { :; }", "1:4: Syntax error: word unexpected (expecting \")\")"},
    {"x=1 f() { :; }", "1:6: Syntax error: \"(\" unexpected"},
    {"f-x() { :; }", "1:1: Syntax error: Bad function name"},
    {"\"f\"() { :; }", "1:1: Syntax error: Bad function name"},
    {"break() { :; }", "1:1: Syntax error: Bad function name"},
    {"local() { :; }", "1:1: Syntax error: Bad function name"},
    {"echo 'abc", "1:10: Syntax error: Unterminated quoted string"},
    {"echo \"abc\ndef\n", "3:1: Syntax error: Unterminated quoted string"},
    {"echo ${x", "1:9: Syntax error: Missing '}'"},
    {"echo \"${x-a", "1:12: Syntax error: Unterminated quoted string"},
    {"echo \"${x#a", "1:12: Syntax error: Missing '}'"},
    {"echo ${x:", "1:10: Syntax error: Missing '}'"},
    {"echo `echo", "1:11: Syntax error: EOF in backquote substitution"},
    {"echo $((1+2", "1:12: Syntax error: Missing '))'"},
    {"echo $((1)x)", "1:13: Syntax error: Missing '))'"},
    {"echo $(( \" ))\" ))", "1:18: Syntax error: Unterminated quoted string"},
    {"cat <<E\n${x-a", "2:6: Syntax error: Missing '}'"},
    {"cat <<E\n\"${x-\"a", "2:8: Syntax error: Missing '}'"},
    // dash names the line it has read to: after a quoted newline or a line
    // continuation inside the token.
    {"for 'fi\n ' in a; do :; done", "2:3: Syntax error: Bad for loop variable"},
    {"true &\\\n\\\n| x", "3:1: Syntax error: \"|\" unexpected"},
    // A here-document is read after the line's error, not before it.
    {"cat <<E <\n${x\nE", "2:1: Syntax error: newline unexpected"},
    // The delimiter has no expansions: its quote runs to the end.
    {"cat <<E\"$(fi\n", "2:1: Syntax error: Unterminated quoted string"},
};

// Checks each row twice: the parser must give the line, column and message, and dash the same line
// and message. The second check tells whether a row itself is wrong, so a change of an expected
// message must pass both.
TEST(ShParse, SyntaxErrorsAsDash) {
  TempDir dir;
  for (const ErrorCase &c : kErrors) {
    std::string ours = parse_print(c.script);
    EXPECT_EQ(ours, std::string("error ") + c.error) << c.script;
    // dash gives the line and the message (it has no columns).
    std::string e = c.error;
    // For "1:24: Syntax error: ..." the first colon is at 1, which gives the line "1". The first
    // space is at 5, so the message starts at 6, and dash is expected to say "1: Syntax error:
    // ...".
    size_t colon = e.find(':');
    std::string line = e.substr(0, colon);
    std::string message = e.substr(e.find(' ') + 1);
    EXPECT_EQ(dash_verdict(dir, c.script), line + ": " + message) << c.script;
  }
}

// Scripts dash accepts (checked): every one must parse.
const char *const kAccepted[] = {
    "",
    " \t \n\n# only a comment",
    "#!/bin/sh\necho shebang",
    "! if true; then echo x; fi",
    "case a in a) echo x; esac; case a in a) echo x\nesac",
    "f()\n{\n  echo\n}\nf() { :; } 2>/dev/null >&2",
    "while read -r line; do echo \"$line\"; done < file",
    "x=$(\n  echo a\n  echo b\n)",
    "echo \"$(echo \"$(echo \"a b\")\")\"",
    "echo ${x:+\"$x\"} ${x:=1} ${x:?msg} ${x?} ${x=}",
    "echo ${x#\"${y}\"} \"${x%%/*}\" ${x##*[!0-9]}",
    "test -n \"$x\" && { echo a; echo b; } || (echo c)",
    "if [ -f x ]\nthen\n  :\nelif [ -d y ]\nthen\n  :\nelse\n  :\nfi",
    "cat <<EOF | tr a b\na\nEOF",
    "cat <<-\tEOF\n\tx\n\tEOF",
    "cat << 'x y'\nbody\nx y",
    "echo 'it''s' \"a\"'b'\\c",
    "{ echo a; } & echo a && echo b &",
    "echo a >| b 2>&- 3<>c <&3; exec 2>&1",
    "for i in 1 2; do for j in 3; do continue 2; done; done",
    "echo \"$(cat <<E\ninner\nE\n)\"",
    "(\n  echo sub\n)\nf() (\n  echo subshell body\n)",
    "echo !x ! -n; echo a|b",
    "echo ${x!y}; echo ${x:}}; echo a >&2x; echo $((x++)); echo $(( \"1\" + 2 ))",
    "echo ${x'}",
    "echo $(( $(echo 1) + 2 )) $(( ${x:-1} ))",
    "echo $(echo \")\") \"$(echo '(')\" $(case x in x) echo y;; esac)",
    "echo a &&\n# comment\necho b\necho a |\ncat",
    "for x in a b; do :; done <in >out",
    "echo -- \"$@\" ${@} ${*:-a}",
    "echo '\nmulti\nline' \"a\nb\"",
    "time",
    "echo x;\n",
};

TEST(ShParse, AcceptsWhatDashAccepts) {
  TempDir dir;
  for (const char *script : kAccepted) {
    // Tests the table, not the parser: a script that the installed dash rejects does not belong in
    // the list.
    EXPECT_EQ(dash_verdict(dir, script), "ok") << script;
    std::string tree = parse_print(script);
    // The result of rfind is 0 just when the text begins with "error ". The empty script prints an
    // empty tree, for which it returns npos, and so passes.
    EXPECT_NE(tree.rfind("error ", 0), 0u) << script << "\n" << tree;
  }
}

// Quote removal: the literal text of each word is what dash passes to a
// command for it.
TEST(ShParse, QuotingAsDash) {
  // Each entry must be a single word with no expansion, because the parts are required to be
  // literals below. An unquoted * or a blank would break the pairing of words with entries; {a,b}
  // is plain text here, as dash has no brace expansion.
  const char *const words[] = {
      "'a'\\''b'", "\"a\\\"b\"", "a\\ b",        "\"\\$x\"", "'\\n'",     "\"a\\\\b\"",
      "\"a\\b\"",  "\\\\\\\\",   "\"'\"",        "'\"'",     "a\"b\"'c'", "\"\\`\"",
      "\\\"",      "\"a\\\nb\"", "a\\\nb",       "''",       "\"\"",      "\"a'b'c\"",
      "'a\"b'",    "\\'",        "\"\\\"\\\\\"", "x'  'y",   "\\a\\b",    "'\\'",
      "\"#\"a#",   "\\#x",       "a}b",          "'$x'",     "\"\\}\"",   "{a,b}",
  };
  // printf repeats its format until the arguments run out, so dash prints each word on a line of
  // its own.
  std::string script = "printf '%s\\n'";
  for (const char *w : words) script += std::string(" ") + w;
  script += "\n";
  TempDir dir;
  write_file(dir.file("q.sh"), script);
  RunResult r = run_process({"dash", dir.file("q.sh")});
  ASSERT_EQ(r.status, 0) << r.err;

  ShProgram prog;
  ShError err;
  ASSERT_TRUE(sh_parse("q.sh", script.c_str(), &prog, &err)) << err.message;
  ASSERT_EQ(prog.commands.size(), 1u);
  const ShCommand &cmd = *prog.commands[0];
  std::string ours;
  // Words 0 and 1 are printf and its format. The rest are rebuilt by joining the texts of their
  // parts, which must already be free of quotes: 'a'\''b' has to come out as a'b.
  for (size_t k = 2; k < cmd.words.size(); k++) {
    for (const ShPart &p : cmd.words[k]->parts) {
      ASSERT_EQ(p.kind, SH_PART_LITERAL) << cmd.words[k]->source;
      ours += p.text;
    }
    ours += "\n";
  }
  EXPECT_EQ(ours, r.out);
  // Must hold before the loop below indexes cmd.words by the position in the list. It also shows
  // that no entry was split in two or joined to its neighbour.
  ASSERT_EQ(cmd.words.size(), 2 + sizeof words / sizeof words[0]);
  // Besides the text without quotes, a word keeps its source exactly as written, with quotes and
  // line continuations.
  for (size_t k = 0; k < sizeof words / sizeof words[0]; k++)
    EXPECT_EQ(cmd.words[k + 2]->source, words[k]);
}

// Here-document bodies without expansions: their text is what dash's cat
// prints (tab stripping, backslashes, delimiters that only look alike).
TEST(ShParse, HereDocumentTextAsDash) {
  // The scripts consist of cat with one here-document per command and no expansion in the bodies.
  // That makes dash's output the plain sequence of the body texts, which the loop below can build
  // from the tree alone.
  const char *const scripts[] = {
      "cat <<'E'\na\\b $x `c` \\\n d\n E\nE \nE\n",
      "cat <<E\na\\b \\$x \\\\ \\\"q\\\" \\`c\\` \\\nd\n\tt\nE\n",
      "cat <<-E\n\ta\n\t\tb\n  c\n\tE\n",
      "cat <<-'E'\n\ta\\\n\tb\n\tE\n",
      "cat <<A; cat <<B\na\nA\nb\nB\n",
      "cat <<\"E\"F\nx\nEF\n",
      "cat <<E\n\nE\n",
      "cat <<''\nempty delimiter\n\n",
  };
  TempDir dir;
  for (const char *script : scripts) {
    write_file(dir.file("h.sh"), script);
    RunResult r = run_process({"dash", dir.file("h.sh")});
    ASSERT_EQ(r.status, 0) << script << r.err;
    ShProgram prog;
    ShError err;
    ASSERT_TRUE(sh_parse("h.sh", script, &prog, &err)) << script << err.message;
    std::string ours;
    // Goes through the commands in script order, the order in which the cats print. For cat <<A;
    // cat <<B that gives the text of A, then that of B.
    for (const auto &cmd : prog.commands)
      for (const ShRedir &rd : cmd->redirs) {
        ASSERT_TRUE(rd.heredoc) << script;
        for (const ShPart &part : rd.heredoc->parts) {
          ASSERT_EQ(part.kind, SH_PART_LITERAL) << script;
          // Body text carries both flags whether or not the delimiter was quoted. A quoted
          // delimiter changes what is expanded, not how the remaining text is marked.
          EXPECT_TRUE(part.quoted && part.in_dquote) << script;
          ours += part.text;
        }
      }
    EXPECT_EQ(ours, r.out) << script;
  }
}

TEST(ShParse, Positions) {
  const char *script =
      "if true; then\n"
      "  echo \"a$x\" ${y:-`echo $z`}\n"
      "fi\n"
      "\tcase $v in (p) ;; esac; x=1 y=~/b cmd <in\n";
  ShProgram prog;
  ShError err;
  ASSERT_TRUE(sh_parse("p.sh", script, &prog, &err)) << err.message;
  ASSERT_EQ(prog.commands.size(), 3u);
  auto at = [](ShPos p) { return std::to_string(p.line) + ":" + std::to_string(p.column); };
  // These are references into prog's tree, so prog must not be parsed into again while they are in
  // use.
  const ShCommand &iff = *prog.commands[0];
  EXPECT_EQ(at(iff.pos), "1:1");
  EXPECT_EQ(at(iff.cond[0]->pos), "1:4");
  const ShCommand &echo = *iff.body[0];
  EXPECT_EQ(at(echo.pos), "2:3");
  // The word starts at its opening quote in column 8, while its first part starts at the text
  // behind the quote in column 9.
  EXPECT_EQ(at(echo.words[1]->pos), "2:8");
  EXPECT_EQ(at(echo.words[1]->parts[0].pos), "2:9");   // the quoted text
  EXPECT_EQ(at(echo.words[1]->parts[1].pos), "2:10");  // $x
  const ShPart &y = echo.words[2]->parts[0];
  EXPECT_EQ(at(y.pos), "2:14");
  // The operand starts behind the operator: ${ is at 14, y at 16, :- at 17 and 18, so the
  // backquote is at 19.
  EXPECT_EQ(at(y.arg->pos), "2:19");
  const ShPart &bq = y.arg->parts[0];
  EXPECT_EQ(at(bq.pos), "2:19");
  // Inside backquotes positions still name the script's bytes.
  EXPECT_EQ(at(bq.body[0]->words[1]->pos), "2:25");
  EXPECT_EQ(echo.words[2]->source, "${y:-`echo $z`}");

  const ShCommand &cs = *prog.commands[1];
  EXPECT_EQ(at(cs.pos), "4:2");
  EXPECT_EQ(at(cs.subject->pos), "4:7");
  // The item starts at its optional opening parenthesis, column 13, and its first pattern one
  // column later.
  EXPECT_EQ(at(cs.case_items[0].pos), "4:13");
  EXPECT_EQ(at(cs.case_items[0].patterns[0]->pos), "4:14");
  const ShCommand &simple = *prog.commands[2];
  // A simple command starts at its first assignment, x=1 in column 26, not at the command name in
  // column 36.
  EXPECT_EQ(at(simple.pos), "4:26");
  EXPECT_EQ(at(simple.redirs[0].pos), "4:40");
}

TEST(ShParse, AssignmentsAndRedirectionPositions) {
  ShProgram prog;
  ShError err;
  ASSERT_TRUE(sh_parse("p.sh", "x=1 y=~/b:~ cmd 2>out", &prog, &err)) << err.message;
  const ShCommand &c = *prog.commands[0];
  ASSERT_EQ(c.assigns.size(), 2u);
  EXPECT_EQ(c.assigns[1].name, "y");
  EXPECT_EQ(c.assigns[1].pos.column, 5);
  EXPECT_EQ(c.assigns[1].value->pos.column, 7);
  // The value is a word of its own: it starts after the "=" and its source leaves out the name.
  // Here y is in column 5 and the value in column 7.
  EXPECT_EQ(c.assigns[1].value->source, "~/b:~");
  // The tilde after the colon is expanded as well, so the value splits into ~, the text "/b:" and
  // ~. The last one is in column 11.
  ASSERT_EQ(c.assigns[1].value->parts.size(), 3u);
  EXPECT_EQ(c.assigns[1].value->parts[2].kind, SH_PART_TILDE);
  EXPECT_EQ(c.assigns[1].value->parts[2].pos.column, 11);
  ASSERT_EQ(c.redirs.size(), 1u);
  // The position of a redirection includes its number: the 2 is in column 17, the > in 18 and the
  // target in 19.
  EXPECT_EQ(c.redirs[0].pos.column, 17);
  EXPECT_EQ(c.redirs[0].fd, 2);
  EXPECT_EQ(c.redirs[0].target->pos.column, 19);
}

struct ArithCase {
  const char *text;
  const char *tree;  // "null": left to the program
};

// Numbers follow C: 010 is 8 and 0x1f is 31, while 08 and 0x are no numbers and give null. A
// number above the 64-bit range becomes the largest value, so 9223372036854775808 yields
// 9223372036854775807. An assignment may stand between ? and :, but after the : it gives null.
const ArithCase kArith[] = {
    {"1+2*3-4", "((1 + (2 * 3)) - 4)"},
    {"1-2-3", "((1 - 2) - 3)"},
    {"a||b&&c|d^e&f==g<h<<i+j*k",
     "(a || (b && (c | (d ^ (e & (f == (g < (h << (i + (j * k))))))))))"},
    {"1 != 2 <= 3 >= 4 > 5 >> 6 % 7 / 8", "(1 != (((2 <= 3) >= 4) > (5 >> ((6 % 7) / 8))))"},
    {"-+!~x", "(neg (plus (! (~ x))))"},
    {"1--1", "(1 - (neg 1))"},
    {"a ? b : c ? d : e", "(a ? b : (c ? d : e))"},
    {"1 ? y = 7 : 2", "(1 ? (y = 7) : 2)"},
    {"x = y += 2", "(x = (y += 2))"},
    {"a*=1, b", "null"},
    {"a*=b/=c%=d+=e-=f<<=g>>=h&=i^=j|=k",
     "(a *= (b /= (c %= (d += (e -= (f <<= (g >>= (h &= (i ^= (j |= k))))))))))"},
    {"010 + 0x1f + 0X10 + 9", "(((8 + 31) + 16) + 9)"},
    {"9223372036854775807", "9223372036854775807"},
    {"9223372036854775808", "9223372036854775807"},
    {"0xffffffffffffffffff", "9223372036854775807"},
    {" ( ( 1 ) ) ", "1"},
    {"08", "null"},
    {"0x", "null"},
    {"x++", "null"},
    {"2**3", "null"},
    {"1=2", "null"},
    {"1 ? 2 : y = 3", "null"},
    {"a[1]", "null"},
    {"", "null"},
    {"1 2", "null"},
    {"()", "null"},
};

TEST(ShParse, Arithmetic) {
  for (const ArithCase &c : kArith) {
    std::string script = std::string("echo $((") + c.text + "))";
    ShProgram prog;
    ShError err;
    // The parse must succeed for the null rows too. An expression the parser cannot represent is
    // no syntax error of the script; only its tree is missing.
    ASSERT_TRUE(sh_parse("a.sh", script.c_str(), &prog, &err)) << c.text << ": " << err.message;
    const ShPart &part = prog.commands[0]->words[1]->parts[0];
    ASSERT_EQ(part.kind, SH_PART_ARITH) << c.text;
    EXPECT_EQ(print_arith(part.arith.get()), c.tree) << c.text;
    // The text is kept with its blanks, so a null row still has the whole expression.
    EXPECT_EQ(part.arith_text->source, c.text);
  }
}

// Returns what sh_diag_print writes for an error at pos. The position is resolved through prog, so
// prog must be the one whose parse produced it, even though that parse failed.
std::string diag_text(const ShProgram &prog, ShPos pos, const std::string &message) {
  char *buf = nullptr;
  size_t size = 0;
  // open_memstream allocates the buffer itself and sets buf and size when the stream is flushed or
  // closed. So the stream is closed before the two are read, and the buffer is released with free
  // after the copy.
  FILE *f = open_memstream(&buf, &size);
  sh_diag_print(f, prog, pos, "error", message);
  std::fclose(f);
  std::string s(buf, size);
  std::free(buf);
  return s;
}

TEST(ShParse, DiagnosticLayout) {
  ShProgram prog;
  ShError err;
  ASSERT_FALSE(sh_parse("dir/s.sh", "echo a\n\tif x; then fi\n", &prog, &err));
  // The column is 13: the tab is 1, "if x; then " fills 2 to 12, and fi follows. The caret line
  // repeats the tab before its eleven spaces, so the caret stands under fi whatever the tab width
  // is.
  EXPECT_EQ(diag_text(prog, err.pos, err.message),
            "dir/s.sh:2:13: error: Syntax error: \"fi\" unexpected\n"
            "\tif x; then fi\n"
            "\t           ^\n");
  // At the end of a file that ends with a newline: the empty last line.
  ASSERT_FALSE(sh_parse("e.sh", "if x; then\n", &prog, &err));
  EXPECT_EQ(diag_text(prog, err.pos, err.message),
            "e.sh:2:1: error: Syntax error: end of file unexpected (expecting \"fi\")\n\n^\n");
}

// How far dash's parser has read when each top-level command runs (set -v
// writes that text): to the end of the line that ends the complete command,
// its here-document bodies included, shared by the commands on that line;
// nothing inside compound commands.
TEST(ShParse, ReadEndOfCompleteCommands) {
  // The comment beside each piece gives its start and end offset in bytes. The leading blank line
  // and comment belong to no command but still count, so the first command line ends at 12 and not
  // at 7.
  const std::string script =
      "\n# c\n"                   // 0..5
      "a; b &\n"                  // 5..12
      "if x; then\n  y\nfi; z\n"  // 12..33
      "cat <<E; d\nbody\nE\n"     // 33..51
      "e \\\n f && \n g\n"        // 51..65
      "last";                     // 65..69
  ShProgram prog;
  ShError err;
  ASSERT_TRUE(sh_parse("p.sh", script.c_str(), &prog, &err)) << err.message;
  std::vector<int32_t> ends;
  for (const auto &c : prog.commands) ends.push_back(c->read_end);
  // Eight commands on five complete lines: a and b share 12; the if and z share 33; cat and d
  // share 51, past the body and its delimiter; e f && g is one command ending at 65; last has no
  // newline and ends at 69.
  EXPECT_EQ(ends, (std::vector<int32_t>{12, 12, 33, 33, 51, 51, 65, 69}));
  // A command nested in another has no read end of its own and keeps -1.
  EXPECT_EQ(prog.commands[2]->body[0]->read_end, -1);
  EXPECT_EQ(prog.commands[2]->cond[0]->read_end, -1);
}

TEST(ShParse, DotIncludesLiteralFiles) {
  TempDir dir;
  std::string main = dir.file("main.sh");
  write_file(main,
             "echo start\n. lib/a.sh >log\n. \"./b.sh\"\n. $x\n. b.sh extra \"$@\"\n"
             ". b.sh $(x)\n. ./missing.sh\n");
  // The directory must exist before lib/a.sh can be written into it.
  ASSERT_EQ(::mkdir(dir.file("lib").c_str(), 0755), 0);
  // This file names b.sh without a directory. The path expected for it below is the one next to
  // main.sh, not one inside lib, so the search starts from the main script's directory even within
  // an included file.
  write_file(dir.file("lib/a.sh"), "echo in-a\n. b.sh\n");
  write_file(dir.file("b.sh"), "f() { echo b; }\n");
  std::string text = read_file(main);
  ShProgram prog;
  ShError err;
  ASSERT_TRUE(sh_parse(main.c_str(), text.c_str(), &prog, &err)) << err.message;
  // Relative names are found in the script's directory; operands after the
  // file (which dash ignores) too, unless expanding them could do something;
  // a computed name or such an operand leaves an ordinary command (refused
  // later).
  EXPECT_EQ(print_list(prog.commands),
            "['echo' 'start']; (dot ['echo' 'in-a']; (dot (fn f ({ ['echo' 'b'])))) >'log'; "
            "(dot (fn f ({ ['echo' 'b']))); ['.' ${x}]; (dot (fn f ({ ['echo' 'b']))); "
            "['.' 'b.sh' $(['x'])]; ['.' './missing.sh']");
  // A file missing now (often guarded by a test) is dash's error if it runs.
  EXPECT_TRUE(prog.commands[6]->dot_not_found);
  // Command 5 is also left as an ordinary command, but because of its operand $(x). Its file
  // exists, so the flag must stay false.
  EXPECT_FALSE(prog.commands[5]->dot_not_found);
  // A file is listed once however often it is included: b.sh is read in by lib/a.sh and by two
  // commands of main.sh. Entry 0 is the main script.
  ASSERT_EQ(prog.files.size(), 3u);
  EXPECT_EQ(prog.files[1], dir.file("lib/a.sh"));
  EXPECT_EQ(prog.files[2], dir.file("b.sh"));
  // The file field of a position is an index into prog.files, and the line and column then count
  // within that file.
  EXPECT_EQ(prog.commands[1]->body[0]->pos.file, 1);
  EXPECT_EQ(prog.commands[1]->body[1]->body[0]->pos.file, 2);
  EXPECT_EQ(prog.commands[1]->body[1]->body[0]->pos.line, 1);
  // Which file an inclusion read, and how far in it each of its commands.
  EXPECT_EQ(prog.commands[1]->included_file, 1);
  EXPECT_EQ(prog.commands[1]->body[1]->included_file, 2);
  // Offsets restart in each included file: "echo in-a\n" is 10 bytes, and ". b.sh\n" adds 7 to
  // make 17.
  EXPECT_EQ(prog.commands[1]->body[0]->read_end, 10);
  EXPECT_EQ(prog.commands[1]->body[1]->read_end, 17);
}

TEST(ShParse, DotErrors) {
  TempDir dir;
  // Only the path of m.sh is used, to find the included files beside it. Its text comes from the
  // table, and the file is not created.
  std::string main = dir.file("m.sh");
  write_file(dir.file("self.sh"), "echo x\n. ./self.sh\n");
  write_file(dir.file("bad.sh"), "echo ok\nif x; then\n");
  struct {
    std::string script;
    std::string error;  // FILE:LINE:COLUMN: message (first line of the diagnostic)
  } cases[] = {
      {". ./self.sh", dir.file("self.sh") +
                          ":2:3: error: .: ./self.sh includes itself: recursive `.` is not "
                          "supported"},
      {". ./bad.sh",
       dir.file("bad.sh") + ":3:1: error: Syntax error: end of file unexpected (expecting \"fi\")"},
  };
  for (const auto &c : cases) {
    ShProgram prog;
    ShError err;
    ASSERT_FALSE(sh_parse(main.c_str(), c.script.c_str(), &prog, &err)) << c.script;
    // The error lies in the included file, so the printed name must come from the position and not
    // from the script given to sh_parse.
    std::string d = diag_text(prog, err.pos, err.message);
    // The source line and the caret follow in the diagnostic and are cut off here; their layout
    // has its own test.
    EXPECT_EQ(d.substr(0, d.find('\n')), c.error) << c.script;
  }
}

TEST(ShParse, DeepNestingIsAnErrorNotACrash) {
  // Repeats open n times, then inner once, then close n times: "(", "echo", ")" and n = 2 give
  // ((echo)).
  auto nest = [](const std::string &open, const std::string &inner, const std::string &close,
                 int n) {
    std::string s;
    for (int k = 0; k < n; k++) s += open;
    s += inner;
    for (int k = 0; k < n; k++) s += close;
    return s;
  };
  const char *too_deep = "nesting is too deep (more than 1000 levels)";
  struct {
    std::string open, inner, close;
    int fits;  // levels that parse: each counts once, a quoted ${ twice
  } kinds[] = {
      {"{ ", "echo", "; }", 1000},  {"(", "echo", ")", 1000}, {"$(", "echo", ")", 1000},
      {"\"${x-", "a", "}\"", 500},  {"`", "", "`", 1},        {"if a; then ", "b", "; fi", 1000},
      {"echo $((", "1", "))", 999},
  };
  for (const auto &k : kinds) {
    ShProgram prog;
    ShError err;
    // Parses once at the depth that must still fit and once at 1001, which must fail. Where fits
    // is 1000 the two lie next to each other and pin the limit exactly. A quoted ${ uses two
    // levels, so 500 of them fill the 1000.
    std::string ok = nest(k.open, k.inner, k.close, k.fits);
    std::string deep = nest(k.open, k.inner, k.close, 1001);
    EXPECT_TRUE(sh_parse("d.sh", ok.c_str(), &prog, &err)) << k.open << err.message;
    if (k.open == "`") continue;  // backquotes do not nest without escapes
    EXPECT_FALSE(sh_parse("d.sh", deep.c_str(), &prog, &err)) << k.open;
    EXPECT_EQ(err.message, too_deep) << k.open;
  }
  // Long chains are bounded too.
  std::string chain = "true";
  // The operators && and || group to the left, so each link puts the tree so far one level deeper.
  // A flat line of text thus makes a tree as deep as the chain is long and needs the same limit.
  for (int k = 0; k < 5000; k++) chain += " && true";
  ShProgram prog;
  ShError err;
  EXPECT_FALSE(sh_parse("d.sh", chain.c_str(), &prog, &err));
  EXPECT_EQ(err.message, too_deep);
  // Arithmetic too deep for the tree is left to the program.
  std::string sum = "echo $((1";
  // Sums nest to the left in the same way, but here the limit costs only the arithmetic tree. The
  // script still parses, and the part is left with a null arith.
  for (int k = 0; k < 5000; k++) sum += "+1";
  sum += "))";
  ASSERT_TRUE(sh_parse("d.sh", sum.c_str(), &prog, &err)) << err.message;
  EXPECT_EQ(prog.commands[0]->words[1]->parts[0].arith, nullptr);
}

// Random token soup, run through dash as well: the same verdict and the same
// message. (Lines are compared by the tables above; here a few corners of
// dash's line counting, such as a newline read as a ${ operator, would
// differ.)
TEST(ShParse, RandomScriptsAgreeWithDash) {
  // Besides single tokens there are unfinished openings such as "${x" and "$((", and pieces with
  // their newline attached, so that short scripts still reach here-documents and compound
  // commands. The newline is listed twice to come up more often.
  static const char *const vocab[] = {
      "echo",      "a",          "x=1",     "if",        "then",  "else",       "elif",   "fi",
      "for",       "in",         "do",      "done",      "while", "until",      "case",   "esac",
      "{",         "}",          "(",       ")",         ";",     ";;",         "&",      "&&",
      "||",        "|",          "!",       "\n",        "\n",    " ",          ">",      "<",
      ">>",        "2>&1",       "<<E",     "<<-E",      "E",     "\tE",        "\"",     "'",
      "`",         "$x",         "${x",     "${x:-",     "$(",    "$((",        "))",     "1+2",
      "\\",        "\\\n",       "#c",      "f()",       "x)",    "*)",         "\"$@\"", "~/a",
      "${#",       "$",          "\"a b\"", "'a b'",     "(a|b)", "<&",         ">&-",    "E\n",
      "cat <<E\n", "$(cat <<E)", "${x#*}",  "\"${x:-\"", "'\\n'", "case x in ", "esac\n", "do\n",
      "done\n",    "then\n",     "fi\n",    "f(){",      "}\n",   ";;\n",       "&\n",    "|\n",
  };
  const size_t nvocab = sizeof vocab / sizeof vocab[0];
  std::mt19937 rng(2024);
  TempDir dir;
  int rejected = 0;
  for (int round = 0; round < 400; round++) {
    std::string script;
    // One to seven tokens, each followed by a space half the time. The others run into the next
    // token, so echo and a can become the single word echoa.
    int n = 1 + static_cast<int>(rng() % 7);
    for (int k = 0; k < n; k++) {
      script += vocab[rng() % nvocab];
      if (rng() % 2) script += " ";
    }
    std::string d = dash_verdict(dir, script);
    ShProgram prog;
    ShError err;
    bool ok = sh_parse("r.sh", script.c_str(), &prog, &err);
    if (d == "ok") {
      EXPECT_TRUE(ok) << script << "\n" << err.message;
    } else {
      EXPECT_FALSE(ok) << script << "\ndash: " << d;
      // The verdict is "LINE: message", so the message starts after the first space. The line
      // number is cut off, as the comment above the test explains.
      EXPECT_EQ(err.message, d.substr(d.find(' ') + 1)) << script;
      rejected++;
    }
  }
  // Both verdicts are well represented.
  EXPECT_GT(rejected, 40);
  EXPECT_LT(rejected, 360);
}

// Bytes from anywhere: mutations of the tables' scripts and random bytes.
// Every run ends with a tree or an error whose position lies in the text.
TEST(ShParse, AnyBytes) {
  // Starting from scripts that mean something, the edits get past the first token more often than
  // random bytes would.
  std::vector<std::string> seeds;
  for (const TreeCase &c : kTrees) seeds.push_back(c.script);
  for (const ErrorCase &c : kErrors) seeds.push_back(c.script);
  for (const char *s : kAccepted) seeds.push_back(s);
  std::mt19937 rng(12345);
  const std::string alphabet = "\\'\"`$(){}|&;<>#~=:-+?%*\n\t !0123456789abxyzEOF";
  // No dash runs here, so there is no verdict to compare. That permits bytes dash might read
  // differently, and far more rounds than a test that starts a process for each.
  for (int round = 0; round < 20000; round++) {
    std::string s = seeds[rng() % seeds.size()];
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; e++) {
      // The position may equal the size, so that insertions can append. Erasing needs a byte to
      // remove, hence the extra test in that case.
      size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
      switch (rng() % 4) {
        case 0:
          s.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        case 1:
          if (at < s.size()) s.erase(at, 1);
          break;
        case 2:
          // The value lies between 1 and 255. Zero is left out because sh_parse gets a C string,
          // which would end there.
          s.insert(at, 1, static_cast<char>(1 + rng() % 255));
          break;
        default:
          // Splices in the first eight bytes of another seed, often an opening such as "if true;"
          // or "cat <<E". A shorter seed goes in whole, and the empty one changes nothing.
          s.insert(at, seeds[rng() % seeds.size()].substr(0, 8));
          break;
      }
    }
    ShProgram prog;
    ShError err;
    // A script that parses needs no further check here; reaching this point is the result wanted.
    if (sh_parse("f.sh", s.c_str(), &prog, &err)) continue;
    ASSERT_FALSE(err.message.empty()) << s;
    ASSERT_GE(err.pos.line, 1) << s;
    ASSERT_GE(err.pos.column, 1) << s;
    size_t lines = 1;
    for (char c : s) lines += c == '\n';
    ASSERT_LE(static_cast<size_t>(err.pos.line), lines) << s;
  }
}

}  // namespace
