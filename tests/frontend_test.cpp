// The front end as tables: script text to tokens, arithmetic text to trees,
// test tokens to test nodes, and whole scripts to statement trees, all in the
// compact text of tree_print.h. A failing row names its input, what came out
// and what was expected.
#include "frontend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "arena.h"
#include "ast.h"
#include "optimizer.h"
#include "run.h"
#include "tree_print.h"
#include "util.h"

namespace {

// Input text with control and non-ASCII bytes made visible.
std::string shown(const std::string &s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

struct Row {
  std::string input;
  std::string expected;
};

template <typename F>
void check_rows(const std::vector<Row> &rows, F print) {
  for (const Row &r : rows) {
    EXPECT_EQ(print(r.input), r.expected) << "input: " << shown(r.input);
  }
}

std::string tokens_of(const std::string &text) {
  TokenList *list = tokenize(text.c_str());
  std::string out = tokens_print(list);
  tok_list_free(list);
  return out;
}

std::string arith_of(const std::string &text) {
  ExprNode *e = parse_arith_expr(text.c_str());
  std::string out = expr_print(e);
  expr_free(e);
  return out;
}

// The test parsed from the start of the text, then what it left unread.
std::string test_of(const std::string &text) {
  TokenList *list = tokenize(text.c_str());
  TestNode *t = parse_test(list);
  TokenList rest = *list;
  rest.tokens += list->pos;
  rest.count -= list->pos;
  std::string out = test_print(t) + " | " + tokens_print(&rest);
  test_free(t);
  tok_list_free(list);
  return out;
}

// ---------------------------------------------------------------------------
// Tokenizer
// ---------------------------------------------------------------------------

TEST(Tokenizer, WordsSeparatorsAndComments) {
  check_rows(
      {
          {"", "END"},
          {"   \t ", "END"},
          {"\n\n", "NL NL END"},
          {"# only a comment\n  # another\n", "NL NL END"},
          {"# no line feed at the end", "END"},
          {"echo a # trailing", "W\"echo\" W\"a\" END"},
          {"echo a;echo b", "W\"echo\" W\"a\" ; W\"echo\" W\"b\" END"},
          {"a ;; b\n", "W\"a\" ; ; W\"b\" NL END"},
          {"abc#def ghi\nx", "W\"abc\" NL W\"x\" END"},
          {"abc$x", "W\"abc\" V\"x\" END"},
          {"a[1]", "W\"a\" W\"[\" W\"1\" W\"]\" END"},
          {"[[x]]", "W\"[\" W\"[\" W\"x\" W\"]\" W\"]\" END"},
          {"a\\b c\\", "W\"a\\x5cb\" W\"c\\x5c\" END"},
          {"x=(a)|{b}<>&*!-", "W\"x=(a)|{b}<>&*!-\" END"},
          {"\x80\xff\x01\x7f", "W\"\\x80\\xff\\x01\\x7f\" END"},
          // Carriage return, vertical tab and form feed are skipped like blanks.
          {"echo a\r\nb\vc\fd\r", "W\"echo\" W\"a\" NL W\"b\" W\"c\" W\"d\" END"},
          {"\r\n\r\n", "NL NL END"},
      },
      tokens_of);
}

TEST(Tokenizer, Quoting) {
  check_rows(
      {
          {"'it''s'", "W\"it\" W\"s\" END"},
          {"''", "W\"\" END"},
          {"\"\"", "W\"\" END"},
          {"'a \"b\" $c \\d # e'", "W\"a \\x22b\\x22 $c \\x5cd # e\" END"},
          {"'unterminated", "W\"unterminated\" END"},
          {"abc\"def\"", "W\"abc\" W\"def\" END"},
          {"x=\"a b\"", "W\"x=\" W\"a b\" END"},
          {"\"a;b#c'd\nx\"", "W\"a;b#c'd\\x0ax\" END"},
          // Escapes inside double quotes.
          {"\"a\\qb\"", "W\"a\\x5cqb\" END"},
          {"\"a\\\"b\"", "W\"a\\x22b\" END"},
          {"\"a\\\\b\"", "W\"a\\x5cb\" END"},
          {"\"a\\`b\\$c\"", "W\"a`b$c\" END"},
          {"\"a\\nb\"", "W\"a\\x5cnb\" END"},
          {"\"a\\\\\"b", "W\"a\\x5c\" W\"b\" END"},
          {"\"ab\\", "W\"ab\\x5c\" END"},
          {"\"unterminated $x", "W\"unterminated $x\" END"},
          // `$` in double quotes: a reference only when it is the whole content.
          {"\"$HOME\"", "V\"HOME\" END"},
          {"\"$HOME/x\"", "W\"$HOME/x\" END"},
          {"\"\\$x\"", "V\"x\" END"},
          {"\"$\"", "V\"\" END"},
          {"\"$a_1B\"", "V\"a_1B\" END"},
          {"\"$x y\"", "W\"$x y\" END"},
          {"\"${x}\"", "W\"${x}\" END"},
          {"\"$x$y\"", "W\"$x$y\" END"},
          {"\" $x\"", "W\" $x\" END"},
          {"'$x'", "W\"$x\" END"},
      },
      tokens_of);
}

TEST(Tokenizer, DollarForms) {
  check_rows(
      {
          {"$x", "V\"x\" END"},
          {"$1 $2x $_a", "V\"1\" V\"2x\" V\"_a\" END"},
          {"$x-y", "V\"x\" W\"-y\" END"},
          {"$", "V\"\" END"},
          {"$ a", "V\"\" W\"a\" END"},
          {"${x}", "V\"\" W\"{x}\" END"},
          {"$#", "V\"\" END"},
          {"$?", "V\"\" W\"?\" END"},
          {"$(ls)", "V\"\" W\"(ls)\" END"},
          {"$((1 + 2))", "A\"1 + 2\" END"},
          {"$(())", "A\"\" END"},
          {"$(((1+2)))", "A\"(1+2\" W\")\" END"},
          {"$((a;b#c'd\"))x", "A\"a;b#c'd\\x22\" W\"x\" END"},
          {"$((1+2", "A\"1+2\" END"},
          {"$((1+2)", "A\"1+2)\" END"},
          {"a$((1))b", "W\"a\" A\"1\" W\"b\" END"},
      },
      tokens_of);
}

TEST(Tokenizer, ArrayGrowsFrom16To32AtThe17thToken) {
  // Fifteen words and the end token fill the first 16 slots exactly.
  TokenList *list = tokenize(repeat("w ", 15).c_str());
  EXPECT_EQ(list->count, 16);
  EXPECT_EQ(list->capacity, 16);
  EXPECT_EQ(list->pos, 0);
  tok_list_free(list);

  list = tokenize(repeat("w ", 16).c_str());
  EXPECT_EQ(list->count, 17);
  EXPECT_EQ(list->capacity, 32);
  EXPECT_EQ(list->tokens[16].kind, TOK_END);
  EXPECT_EQ(list->tokens[16].text, nullptr);
  tok_list_free(list);

  // tok_add on an empty list: copies the text, keeps a null one null.
  TokenList empty{};
  char word[] = "abc";
  for (int i = 0; i < 16; ++i) tok_add(&empty, TOK_WORD, word, 0, 1);
  EXPECT_EQ(empty.capacity, 16);
  tok_add(&empty, TOK_SEMI, nullptr, 0, 0);
  EXPECT_EQ(empty.count, 17);
  EXPECT_EQ(empty.capacity, 32);
  EXPECT_NE(empty.tokens[0].text, word);
  word[0] = 'x';
  EXPECT_STREQ(empty.tokens[15].text, "abc");
  EXPECT_EQ(empty.tokens[15].is_arith, 1);
  EXPECT_EQ(empty.tokens[16].text, nullptr);
  EXPECT_EQ(empty.tokens[16].kind, TOK_SEMI);
  tok_list_clear(&empty);
  EXPECT_EQ(empty.count, 0);
}

TEST(TokenizerDeathTest, TokenCountNeverWraps) {
  // A list whose count has reached the signed 32-bit maximum cannot take one
  // more token: that ends like any other exhaustion, before any allocation.
  EXPECT_EXIT(
      {
        TokenList full{};
        full.count = INT32_MAX;
        full.capacity = INT32_MAX;
        tok_add(&full, TOK_WORD, "x", 0, 0);
      },
      ::testing::ExitedWithCode(1), "^error: out of memory\n$");
}

TEST(Tokenizer, WordsOfAnyLength) {
  const std::string big(100000, 'q');
  for (const std::string &script : {big, "'" + big + "'", "\"" + big + "\"", "\"$" + big + "\"",
                                    "$" + big, "$((" + big + "))"}) {
    TokenList *list = tokenize(("a " + script + " b").c_str());
    ASSERT_EQ(list->count, 4) << shown(script.substr(0, 8));
    EXPECT_EQ(std::strlen(list->tokens[1].text), big.size()) << shown(script.substr(0, 8));
    EXPECT_EQ(list->tokens[1].text, big) << shown(script.substr(0, 8));
    EXPECT_STREQ(list->tokens[2].text, "b");
    tok_list_free(list);
  }
  // Escapes resolved across the whole length of a long quoted word.
  TokenList *list = tokenize(("\"" + repeat("\\\"x", 50000) + "\"").c_str());
  EXPECT_EQ(list->tokens[0].text, repeat("\"x", 50000));
  tok_list_free(list);
}

// ---------------------------------------------------------------------------
// Arithmetic
// ---------------------------------------------------------------------------

TEST(Arithmetic, PrecedenceAssociativityAndGroups) {
  check_rows(
      {
          {"1+2*3", "(+ 1 (* 2 3))"},
          {"10-4-3", "(- (- 10 4) 3)"},
          {"7%3*2", "(* (% 7 3) 2)"},
          {"8/2/2", "(/ (/ 8 2) 2)"},
          {"1*2+3*4-5", "(- (+ (* 1 2) (* 3 4)) 5)"},
          {"(1+2)*3", "(* (+ 1 2) 3)"},
          {"((1+2)*3)+4", "(+ (* (+ 1 2) 3) 4)"},
          {"2*(3+(4-1))", "(* 2 (+ 3 (- 4 1)))"},
          {"(((7)))", "7"},
          {"  1 \t+\t 2 ", "(+ 1 2)"},
          {"( 1 + 2 ) * 3", "(* (+ 1 2) 3)"},
      },
      arith_of);
}

TEST(Arithmetic, UnaryMinusAndSigns) {
  check_rows(
      {
          {"-5", "(- 0 5)"},
          {"-2*3", "(* (- 0 2) 3)"},
          {"2*-3", "(* 2 (- 0 3))"},
          {"--5", "(- 0 (- 0 5))"},
          {"-(1+2)", "(- 0 (+ 1 2))"},
          {"1--1", "(- 1 (- 0 1))"},
          {"-x", "(- 0 $x)"},
          // No unary plus: the missing number before it is 0.
          {"+5", "(+ 0 5)"},
          {"*5", "(* 0 5)"},
          {"1+", "(+ 1 0)"},
      },
      arith_of);
}

TEST(Arithmetic, NamesNumbersAndMalformedText) {
  check_rows(
      {
          {"x+$y", "(+ $x $y)"},
          {"$1+_a9*B", "(+ $1 (* $_a9 $B))"},
          {"$+1", "(+ $ 1)"},
          {"$2x", "$2x"},
          {"", "0"},
          {"   ", "0"},
          {"1 2", "1"},
          {"2x", "2"},
          {"(1+2", "(+ 1 2)"},
          {"(1+2 junk) * 3", "(* (+ 1 2) 3)"},
          {"()", "0"},
          {"1)+2", "1"},
          {"1\n+2", "1"},
          {"007", "7"},
          // Digits wrap modulo 2^64 rather than clamp.
          {"9223372036854775807", "9223372036854775807"},
          {"9223372036854775808", "-9223372036854775808"},
          {"18446744073709551615", "-1"},
          {"18446744073709551616", "0"},
          {"99999999999999999999", "7766279631452241919"},
      },
      arith_of);
}

TEST(Arithmetic, NamesOfAnyLength) {
  const std::string name(100000, 'n');
  EXPECT_EQ(arith_of(name + "+$" + name), "(+ $" + name + " $" + name + ")");
  EXPECT_EQ(parse_print("x=$((" + name + "*2))"), "(= x (* $" + name + " 2))");
}

// ---------------------------------------------------------------------------
// Bracket tests
// ---------------------------------------------------------------------------

TEST(TestParser, Forms) {
  check_rows(
      {
          {"[ $a -lt 10 ]", "[$a -lt 10] | END"},
          {"[ x -eq 1 ]", "[0 -eq 1] | END"},
          {"[ 1 -ne 2 ]", "[1 -ne 2] | END"},
          {"[ 1 -le 2 ]", "[1 -le 2] | END"},
          {"[ 1 -gt 2 ]", "[1 -gt 2] | END"},
          {"[ 1 -ge 2 ]", "[1 -ge 2] | END"},
          {"[ 1 -foo 2 ]", "[1 -? 2] | END"},
          {"[ 1 -EQ 2 ]", "[1 -? 2] | END"},
          {"[ $((a+1)) -ge $b ]", "[(+ $a 1) -ge $b] | END"},
          {"[ 3x -eq \" -4\" ]", "[3 -eq -4] | END"},
          {"[ 99999999999999999999 -gt -99999999999999999999 ]",
           "[9223372036854775807 -gt -9223372036854775808] | END"},
          {"[ -d /tmp ]", "[-d \"/tmp\"] | END"},
          {"[ -z $s ]", "[-z \"s\"] | END"},
          {"[ -f $((1+2)) ]", "[-f \"1+2\"] | END"},
          {"[ -- x ]", "[-- \"x\"] | END"},
          {"[ \"-e\" x ]", "[-e \"x\"] | END"},
          // Not exactly two characters: no unary operator.
          {"[ -ab x ]", "[\"-ab\" != \"]\"] | END"},
          {"[ - x ]", "[\"-\" != \"]\"] | END"},
          {"[ -1 -lt 5 ]", "[-1 \"-lt\"] | W\"]\" END"},
          {"[ $s = abc ]", "[$s = \"abc\"] | END"},
          {"[ $s != abc ]", "[$s != \"abc\"] | END"},
          {"[ $s == abc ]", "[$s != \"abc\"] | END"},
          {"[ a b c ]", "[\"a\" != \"c\"] | END"},
          {"[ \"$x\" = \"\" ]", "[$x = \"\"] | END"},
          {"[ $((a+1)) = x ]", "[\"a+1\" = \"x\"] | END"},
          {"'[' a '=' b ']'", "[\"a\" = \"b\"] | END"},
          // The bracket is compared by text only; flags play no part for it.
          {"\"[\" -f x \"]\" y", "[-f \"x\"] | W\"y\" END"},
      },
      test_of);
}

TEST(TestParser, SeparatorsMissingBracketsAndCutOffInput) {
  check_rows(
      {
          {"[\n$a\n-gt\n\n3\n]", "[$a -gt 3] | END"},
          {"[ 1 -eq 1 ;\n] ; x", "[1 -eq 1] | ; W\"x\" END"},
          {";\n[ -f x ]", "[-f \"x\"] | END"},
          // No "[": no test, and that one token is consumed.
          {"true; then", "- | ; W\"then\" END"},
          {"$x y", "- | W\"y\" END"},
          // A missing "]" swallows the next word.
          {"[ $a -eq 1 ; then echo", "[$a -eq 1] | W\"echo\" END"},
          // Cut off by the end: missing elements read as empty words, and the
          // end token is never consumed.
          {"", "- | END"},
          {"\n;", "- | END"},
          {"[", "[\"\" != \"\"] | END"},
          {"[ -f", "[-f \"\"] | END"},
          {"[ a", "[\"a\" != \"\"] | END"},
          {"[ a =", "[\"a\" = \"\"] | END"},
          {"[ $a -lt", "[$a -lt 0] | END"},
          {"[ $a -lt 3", "[$a -lt 3] | END"},
          {"[ -f x\n", "[-f \"x\"] | END"},
      },
      test_of);
}

TEST(TestParser, TokenToWord) {
  WordNode *v = token_to_word("name", 1);
  WordNode *l = token_to_word("text", 0);
  EXPECT_EQ(v->kind, WORD_VAR);
  EXPECT_STREQ(v->text, "name");
  EXPECT_EQ(l->kind, WORD_LITERAL);
  EXPECT_STREQ(l->text, "text");
  word_free(v);
  word_free(l);
}

// ---------------------------------------------------------------------------
// Statements
// ---------------------------------------------------------------------------

TEST(Parser, EmptyScriptsHaveNoStatements) {
  check_rows(
      {
          {"", "null"},
          {"\n\n   \n", "null"},
          {"# comment\n\n  # another", "null"},
          {";;\n;", "null"},
          {"\r\n\r\n", "null"},
      },
      parse_print);
}

TEST(Parser, Assignments) {
  check_rows(
      {
          {"x=5", "(= x 5)"},
          {"x=-5", "(= x -5)"},
          {"x=+5", "(= x 5)"},
          {"x=007", "(= x 7)"},
          {"x=99999999999999999999", "(= x 9223372036854775807)"},
          {"x=abc", "(= x \"abc\")"},
          {"x=1+2", "(= x \"1+2\")"},
          {"x=5a", "(= x \"5a\")"},
          {"x=-", "(= x \"-\")"},
          {"x=+", "(= x \"+\")"},
          {"x=+-5", "(= x \"+-5\")"},
          {"a=b=c", "(= a \"b=c\")"},
          {"x==", "(= x \"=\")"},
          {"a-b=1", "(= a-b 1)"},
          {"\"x=1\"", "(= x 1)"},
          // The value in the next token, when the word ends with "=".
          {"x=\"5\"", "(= x 5)"},
          {"x='-7'", "(= x -7)"},
          {"x=\"a b\"", "(= x \"a b\")"},
          {"x=\"\"", "(= x \"\")"},
          {"x=\" 5\"", "(= x \" 5\")"},
          {"x=$y", "(= x $y)"},
          {"x=\"$y\"", "(= x $y)"},
          {"x=$((y+1))", "(= x (+ $y 1))"},
          {"x=$(())", "(= x 0)"},
          {"x= 5", "(= x 5)"},
          {"x= abc def", "(= x \"abc\") (cmd \"def\")"},
          // Nothing follows the "=": the empty string, nothing more consumed.
          {"x=", "(= x \"\")"},
          {"x=\necho a", "(= x \"\") (echo \"a\")"},
          {"x=;echo a", "(= x \"\") (echo \"a\")"},
          // A value in the same word leaves the next word alone.
          {"x=1 y=2", "(= x 1) (= y 2)"},
          {"x=1 echo b", "(= x 1) (echo \"b\")"},
          {"x=a $y", "(= x \"a\") (cmd \"y\")"},
          // Not assignments.
          {"=x", "(cmd \"=x\")"},
          {"$x=1", "(cmd \"x\" \"=1\")"},
      },
      parse_print);
}

TEST(Parser, EchoCommandsAndExit) {
  check_rows(
      {
          {"echo", "(echo)"},
          {"echo hello $name", "(echo \"hello\" $name)"},
          {"echo $((1+2))", "(echo \"1+2\")"},
          {"echo \"$x\" '$x' \"a b\"", "(echo $x \"$x\" \"a b\")"},
          {"echo a > f", "(echo \"a\" \">\" \"f\")"},
          {"echo if then fi done x=1", "(echo \"if\" \"then\" \"fi\" \"done\" \"x=1\")"},
          {"echo a;echo b\necho c", "(echo \"a\") (echo \"b\") (echo \"c\")"},
          {"ls -l $dir", "(cmd \"ls\" \"-l\" \"dir\")"},
          {"ls | wc", "(cmd \"ls\" \"|\" \"wc\")"},
          {"$cmd a $((1+2))", "(cmd \"cmd\" \"a\" \"1+2\")"},
          {"$((1+2)) a", "(cmd \"1+2\" \"a\")"},
          {"\"$x\" = y", "(cmd \"x\" \"=\" \"y\")"},
          {"break; continue; until x; case y",
           "(cmd \"break\") (cmd \"continue\") "
           "(cmd \"until\" \"x\") (cmd \"case\" \"y\")"},
          {"exit", "(exit 0)"},
          {"exit;", "(exit 0)"},
          {"exit 3", "(exit 3)"},
          {"exit -1", "(exit -1)"},
          {"exit abc", "(exit 0)"},
          {"exit 3x", "(exit 3)"},
          {"exit $s", "(exit $s)"},
          {"exit $((2*3))", "(exit (* 2 3))"},
          {"exit 1 2", "(exit 1) (cmd \"2\")"},
          {"exit 1 echo a", "(exit 1) (echo \"a\")"},
          {"exit\n5", "(exit 0) (cmd \"5\")"},
      },
      parse_print);
}

TEST(Parser, KeywordsAtTheTopLevelAreCommands) {
  check_rows(
      {
          {"fi", "(cmd \"fi\")"},
          {"done x", "(cmd \"done\" \"x\")"},
          {"then; do; in; elif; else",
           "(cmd \"then\") (cmd \"do\") (cmd \"in\") (cmd \"elif\") "
           "(cmd \"else\")"},
          {"foo bar; baz", "(cmd \"foo\" \"bar\") (cmd \"baz\")"},
          // Quoted keywords are keywords.
          {"\"echo\" a", "(echo \"a\")"},
          {"'if' [ -f x ]; \"then\" echo a; 'fi'", "(if [-f \"x\"] {(echo \"a\")} {})"},
          // A variable reference is never a keyword.
          {"$echo a", "(cmd \"echo\" \"a\")"},
      },
      parse_print);
}

TEST(Parser, IfChains) {
  const std::string chain =
      "(if [$a -eq 1] {(echo \"one\")} {(if [$a -eq 2] {(echo \"two\")} {(echo \"many\")})})";
  check_rows(
      {
          {"if [ $a -eq 1 ]; then echo one; elif [ $a -eq 2 ]; then echo two; else echo many; fi",
           chain},
          {"if [ $a -eq 1 ]\nthen\n  echo one\nelif [ $a -eq 2 ]\nthen\n  echo two\nelse\n"
           "  echo many\nfi\n",
           chain},
          {"if\n[\n$a\n-eq\n1\n]\n\nthen\n\necho one\n\nelif [ $a -eq 2 ]; then\necho two\n"
           "else\n\necho many\n\nfi",
           chain},
          {"if true; then echo a; fi", "(if - {(echo \"a\")} {})"},
          {"if [ 1 -eq 1 ]; then fi; echo x", "(if [1 -eq 1] {} {}) (echo \"x\")"},
          {"if [ $x = a ]; then echo; else fi", "(if [$x = \"a\"] {(echo)} {})"},
          {"if [ -f x ]; then echo a; fi; echo b",
           "(if [-f \"x\"] {(echo \"a\")} {}) (echo \"b\")"},
          {"if [ -f x ]; then echo a; elif [ -f y ]; then echo b; fi",
           "(if [-f \"x\"] {(echo \"a\")} {(if [-f \"y\"] {(echo \"b\")} {})})"},
          {"if [ -f x ]; then echo a; elif [ -f y ]; then elif [ -f z ]; then echo c; else echo d; "
           "fi",
           "(if [-f \"x\"] {(echo \"a\")} {(if [-f \"y\"] {} {(if [-f \"z\"] {(echo \"c\")} "
           "{(echo \"d\")})})})"},
          {"if [ -f x ]; then if [ -f y ]; then echo in; fi; echo out; fi",
           "(if [-f \"x\"] {(if [-f \"y\"] {(echo \"in\")} {}) (echo \"out\")} {})"},
          // Missing keywords are not required.
          {"if [ 1 -eq 1 ]; echo a; fi", "(if [1 -eq 1] {(echo \"a\")} {})"},
          {"if [ 1 -eq 1 ]\necho a", "(if [1 -eq 1] {(echo \"a\")} {})"},
          {"if [ -f x ]; then", "(if [-f \"x\"] {} {})"},
          {"if", "(if - {} {})"},
          {"if [ -f", "(if [-f \"\"] {} {})"},
          // A missing "]" swallows "then", which is then not needed.
          {"if [ -f x then echo a; fi", "(if [-f \"x\"] {(echo \"a\")} {})"},
          // "fi" inside an echo is a word, so the if has no fi.
          {"if [ -f x ]; then echo a fi", "(if [-f \"x\"] {(echo \"a\" \"fi\")} {})"},
          // The unary test takes "-lt" as its path and "5" as its bracket.
          {"if [ -1 -lt 5 ]; then echo a; fi",
           "(if [-1 \"-lt\"] {(cmd \"]\") (cmd \"then\" \"echo\" \"a\")} {})"},
          // An "else" after the else branch ends it; the top level takes it.
          {"if x; then a; else b; else c; fi",
           "(if - {(cmd \"a\")} {(cmd \"b\")}) (cmd \"else\" \"c\") (cmd \"fi\")"},
          // Inside an if branch only fi, elif and else end the list.
          {"if x; then done; fi", "(if - {(cmd \"done\")} {})"},
      },
      parse_print);
}

TEST(Parser, Loops) {
  const std::string counted = "(while [$i -lt 3] {(= i (+ $i 1))})";
  const std::string items = "(for i (\"1\" \"2\" \"3\") {(echo $i)})";
  check_rows(
      {
          {"while [ $i -lt 3 ]; do i=$((i+1)); done", counted},
          {"while [ $i -lt 3 ]\ndo\n  i=$((i+1))\ndone\n", counted},
          {"while [ $i -lt 3 ]; i=$((i+1)); done", counted},
          {"while [ $i -lt 3 ]; do i=$((i+1))", counted},
          {"while x; do done", "(while - {})"},
          {"while [ -f x ]; do echo a; fi; done", "(while [-f \"x\"] {(echo \"a\") (cmd \"fi\")})"},
          {"while [ -f x ]; do echo a; else echo b; done",
           "(while [-f \"x\"] {(echo \"a\")}) (cmd \"else\" \"echo\" \"b\") (cmd \"done\")"},
          {"for i in 1 2 3; do echo $i; done", items},
          {"for i in 1 2 3\ndo\n  echo $i\ndone", items},
          {"for i in 1 2 3 do echo $i; done", items},
          {"for i 1 2 3; do echo $i; done", items},
          {"for i; do echo $i; done", "(for i () {(echo $i)})"},
          {"for i in; do echo $i; done", "(for i () {(echo $i)})"},
          {"for $i in $list \"a b\" $((1+1)); do echo; done",
           "(for i (\"list\" \"a b\" \"1+1\") {(echo)})"},
          {"for i in a \"do\" b; do echo; done",
           "(for i (\"a\") {(cmd \"b\") (cmd \"do\" \"echo\")})"},
          // Items do not continue past a separator.
          {"for i in\na b; do echo; done", "(for i () {(cmd \"a\" \"b\") (cmd \"do\" \"echo\")})"},
          {"for i in a b; do echo $i", "(for i (\"a\" \"b\") {(echo $i)})"},
          // No loop variable: the empty name; the separator stays for the
          // rest of the statement.
          {"for", "(for  () {})"},
          {"for; do echo a; done", "(for  () {(echo \"a\")})"},
          {"for\ni in 1; do echo; done", "(for  (\"i\" \"in\" \"1\") {(echo)})"},
          {"for i in 1; do while [ $i -lt 2 ]; do if [ -d /tmp ]; then echo d; fi; done; done",
           "(for i (\"1\") {(while [$i -lt 2] {(if [-d \"/tmp\"] {(echo \"d\")} {})})})"},
      },
      parse_print);
}

TEST(Parser, StatementListStopsAtItsStopWord) {
  // Stops before "fi", "elif" and "else" without consuming them.
  for (const char *stop : {"fi", "elif", "else"}) {
    std::string script = std::string("echo a; x=1\n") + stop + " echo b";
    TokenList *list = tokenize(script.c_str());
    StmtNode *head = parse_statement_list(list, "fi");
    EXPECT_EQ(tree_print(head), "(echo \"a\") (= x 1)") << stop;
    ASSERT_EQ(list->tokens[list->pos].kind, TOK_WORD) << stop;
    EXPECT_STREQ(list->tokens[list->pos].text, stop);
    ast_free(head);
    tok_list_free(list);
  }
  // Without a stop word the same words are commands, and pos ends at the end.
  TokenList *list = tokenize("echo a\nfi x");
  bool too_deep = false;
  StmtNode *head = parse_statement_list(list, nullptr, &too_deep);
  EXPECT_EQ(tree_print(head), "(echo \"a\") (cmd \"fi\" \"x\")");
  EXPECT_EQ(list->tokens[list->pos].kind, TOK_END);
  EXPECT_FALSE(too_deep);
  ast_free(head);
  tok_list_free(list);
}

TEST(Parser, BareEchoAndItemlessForHaveNullArrays) {
  StmtNode *head = ast_parse("echo\nfor i; do echo; done\n");
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->word_count, 0);
  EXPECT_EQ(head->words, nullptr);
  ASSERT_NE(head->next, nullptr);
  EXPECT_EQ(head->next->item_count, 0);
  EXPECT_EQ(head->next->items, nullptr);
  ast_free(head);
}

TEST(Parser, CrlfScriptsParseLikeLfScripts) {
  const std::string lf =
      "x=5\nif [ $x -gt 3 ]; then\n  echo big\nelse\n  echo small\nfi\n"
      "for i in a b; do\n  echo $i\ndone\nexit $x\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string expected =
      "(= x 5) (if [$x -gt 3] {(echo \"big\")} {(echo \"small\")}) "
      "(for i (\"a\" \"b\") {(echo $i)}) (exit $x)";
  EXPECT_EQ(parse_print(lf), expected);
  EXPECT_EQ(parse_print(crlf), expected);
}

TEST(Parser, LongWordsAndLongScripts) {
  const std::string big(100000, 'w');
  EXPECT_EQ(parse_print("echo " + big + " '" + big + "'"),
            "(echo \"" + big + "\" \"" + big + "\")");
  EXPECT_EQ(parse_print(big + "=\"" + big + "\""), "(= " + big + " \"" + big + "\")");

  // Length is not nesting: many statements and many words are all kept.
  StmtNode *head = ast_parse(repeat("if [ -f x ]; then echo a; fi\n", 100000).c_str());
  int32_t n = 0;
  for (StmtNode *s = head; s; s = s->next) ++n;
  EXPECT_EQ(n, 100000);
  ast_free(head);
  head = ast_parse(("echo" + repeat(" w", 100000)).c_str());
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->word_count, 100000);
  ast_free(head);
}

// Random scripts from the pieces the grammar reacts to. Whatever the mix, the
// token list ends in exactly one end token, a list without a stop word reads
// up to that end token and never past it, and a list with "fi" as its stop
// word ends at the end token or at fi, elif or else, unconsumed.
TEST(Parser, RandomScriptsKeepTheTokenInvariants) {
  static const char *const kPieces[] = {
      "if",  "then", "elif", "else", "fi",  "while", "for", "in",     "do",  "done", "echo", "exit",
      "[",   "]",    "-f",   "-eq",  "-lt", "=",     "!=",  "x=",     "x=1", "=y",   "$v",   "$",
      "$((", "))",   "(",    ")",    "-",   "+",     "*",   "1",      "007", "'",    "\"",   "\\",
      "#",   ";",    "\n",   "\r",   "\t",  " ",     "a",   "\"$q\"", "''"};
  const size_t n_pieces = sizeof kPieces / sizeof kPieces[0];
  uint64_t seed = 0x9e3779b97f4a7c15u;
  auto next = [&seed]() {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string script;
    size_t len = next() % 40;
    for (size_t i = 0; i < len; ++i) {
      script += kPieces[next() % n_pieces];
      if (next() % 2) script += ' ';
    }
    TokenList *list = tokenize(script.c_str());
    ASSERT_GT(list->count, 0);
    for (int32_t i = 0; i < list->count; ++i) {
      const Token &t = list->tokens[i];
      ASSERT_EQ(t.kind == TOK_END, i == list->count - 1) << shown(script);
      ASSERT_EQ(t.text != nullptr, t.kind == TOK_WORD) << shown(script);
      ASSERT_FALSE(t.is_var && t.is_arith) << shown(script);
    }
    StmtNode *whole = parse_statement_list(list, nullptr);
    ASSERT_EQ(list->pos, list->count - 1) << shown(script);
    std::string printed = tree_print(whole);
    ast_free(whole);

    list->pos = 0;
    StmtNode *branch = parse_statement_list(list, "fi");
    ASSERT_LT(list->pos, list->count) << shown(script);
    const Token &stop = list->tokens[list->pos];
    if (stop.kind != TOK_END) {
      ASSERT_TRUE(stop.kind == TOK_WORD && !stop.is_var && !stop.is_arith) << shown(script);
      std::string word = stop.text;
      ASSERT_TRUE(word == "fi" || word == "elif" || word == "else") << shown(script);
    }
    ast_free(branch);
    tok_list_free(list);

    bool too_deep = true;
    StmtNode *parsed = ast_parse(script.c_str(), &too_deep);
    EXPECT_FALSE(too_deep) << shown(script);
    EXPECT_EQ(tree_print(parsed), printed) << shown(script);
    ast_free(parsed);
  }
}

// ---------------------------------------------------------------------------
// Syntax-tree records
// ---------------------------------------------------------------------------

TEST(Tree, ConstructorsCopyAndZeroFill) {
  char name[] = "v";
  ExprNode *var = expr_new_var(name);
  EXPECT_NE(var->var_name, name);
  name[0] = 'z';
  EXPECT_STREQ(var->var_name, "v");
  ExprNode *sum = expr_new_binop(ARITH_ADD, expr_new_int(-3), var);
  EXPECT_EQ(expr_print(sum), "(+ -3 $v)");
  EXPECT_EQ(sum->var_name, nullptr);
  EXPECT_EQ(sum->int_value, 0);

  char path[] = "/p";
  TestNode *file = test_new_file('f', path);
  EXPECT_NE(file->path, path);
  EXPECT_EQ(file->left_expr, nullptr);
  EXPECT_EQ(file->left_word, nullptr);
  TestNode *str = test_new_str(STR_OP_EQ, word_new_literal("a"), word_new_var("b"));
  EXPECT_EQ(test_print(str), "[\"a\" = $b]");
  EXPECT_EQ(str->path, nullptr);
  TestNode *num = test_new_num(NUM_OP_LT, sum, expr_new_int(1));
  EXPECT_EQ(test_print(num), "[(+ -3 $v) -lt 1]");

  StmtNode *s = stmt_new(STMT_WHILE);
  EXPECT_EQ(s->kind, STMT_WHILE);
  const char *bytes = reinterpret_cast<const char *>(s);
  for (size_t i = sizeof(int32_t); i < sizeof *s; ++i) ASSERT_EQ(bytes[i], 0) << i;
  s->cond = num;
  ast_free(s);
  test_free(file);
  test_free(str);

  // Null is accepted everywhere; a string test with null words frees too.
  expr_free(nullptr);
  word_free(nullptr);
  test_free(nullptr);
  ast_free(nullptr);
  test_free(test_new_str(STR_OP_NE, nullptr, word_new_literal("x")));

  // Nodes of an unknown or changed kind give back all they hold (checked by
  // LeakSanitizer).
  TestNode *odd = test_new_file('e', "p");
  odd->kind = static_cast<TestKind>(9);
  test_free(odd);
  ExprNode *var_as_int = expr_new_var("v");
  var_as_int->kind = EXPR_INT;
  expr_free(var_as_int);
  ExprNode *binop_as_var = expr_new_binop(ARITH_ADD, expr_new_int(1), expr_new_var("w"));
  binop_as_var->kind = static_cast<ExprKind>(7);
  expr_free(binop_as_var);
}

// Every statement kind, every test kind and every expression kind in one
// tree; LeakSanitizer reports anything ast_free misses.
TEST(Tree, EveryKindIsFreed) {
  const char *script =
      "a=1\nb=text\nc=$a\nd=$((a*(2-b)%3/-4))\ne=\necho x $y $((1))\nls -l $d\nexit $((5))\n"
      "if [ -f p ]; then echo f; elif [ $a -lt $((2)) ]; then echo n; "
      "elif [ $s = $((t)) ]; then echo s; else echo e; fi\n"
      "while [ $a != b ]; do for i in 1 $j; do exit $i; done; done\n"
      "for k; do if x; then echo; fi; done\n";
  StmtNode *head = ast_parse(script);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(tree_print(head),
            "(= a 1) (= b \"text\") (= c $a) (= d (/ (% (* $a (- 2 $b)) 3) (- 0 4))) (= e \"\") "
            "(echo \"x\" $y \"1\") (cmd \"ls\" \"-l\" \"d\") (exit 5) "
            "(if [-f \"p\"] {(echo \"f\")} {(if [$a -lt 2] {(echo \"n\")} "
            "{(if [$s = \"t\"] {(echo \"s\")} {(echo \"e\")})})}) "
            "(while [$a != \"b\"] {(for i (\"1\" \"j\") {(exit $i)})}) "
            "(for k () {(if - {(echo)} {})})");
  ast_free(head);
}

// ---------------------------------------------------------------------------
// Nesting limit
// ---------------------------------------------------------------------------

struct DepthResult {
  bool parsed;
  bool too_deep;
};

DepthResult parse_depth(const std::string &script) {
  bool too_deep = false;
  StmtNode *head = ast_parse(script.c_str(), &too_deep);
  DepthResult r{head != nullptr, too_deep};
  ast_free(head);
  return r;
}

DepthResult arith_depth(const std::string &text) {
  bool too_deep = false;
  ExprNode *e = parse_arith_expr(text.c_str(), &too_deep);
  DepthResult r{e != nullptr, too_deep};
  expr_free(e);
  return r;
}

// A tree N levels deep for each way arithmetic can nest.
std::vector<std::pair<const char *, std::string>> arith_shapes(size_t n) {
  return {
      {"groups", repeat("(", n) + "1" + repeat(")", n)},
      {"unary minus", repeat("-", n) + "1"},
      {"operator chain", "1" + repeat("+1", n)},
      {"product chain", "2" + repeat("*2", n)},
      {"groups around a chain",
       repeat("(", n / 2) + "1" + repeat("-1", n - n / 2) + repeat(")", n / 2)},
      // Two levels per step; an odd count ends in one unary minus.
      {"right nesting", repeat("1+(", n / 2) + (n % 2 ? "-1" : "1") + repeat(")", n / 2)},
      {"unary over groups", repeat("-(", n / 2) + (n % 2 ? "-1" : "1") + repeat(")", n / 2)},
  };
}

TEST(Depth, ArithmeticAtTheLimitParsesAndOneMoreIsRefused) {
  const size_t limit = AST_MAX_DEPTH;
  for (const auto &[shape, text] : arith_shapes(limit)) {
    DepthResult r = arith_depth(text);
    EXPECT_TRUE(r.parsed) << shape;
    EXPECT_FALSE(r.too_deep) << shape;
    r = parse_depth("x=$((" + text + "))");
    EXPECT_TRUE(r.parsed && !r.too_deep) << shape;
  }
  for (const auto &[shape, text] : arith_shapes(limit + 1)) {
    DepthResult r = arith_depth(text);
    EXPECT_FALSE(r.parsed) << shape;
    EXPECT_TRUE(r.too_deep) << shape;
    // Every place that parses arithmetic passes the refusal on.
    for (const std::string &script :
         {"x=$((" + text + "))", "exit $((" + text + "))", "if [ 1 -eq $((" + text + ")) ]; fi",
          "while [ 1 -lt $((" + text + ")) ]; do echo; done", "echo a\nx=$((" + text + "))"}) {
      r = parse_depth(script);
      EXPECT_FALSE(r.parsed) << shape << ": " << script.substr(0, 12);
      EXPECT_TRUE(r.too_deep) << shape << ": " << script.substr(0, 12);
    }
  }
  // Where arithmetic text is only a word, it is never parsed, so never refused.
  const std::string deep = arith_shapes(limit + 1)[0].second;
  EXPECT_TRUE(parse_depth("echo $((" + deep + "))").parsed);
  EXPECT_TRUE(parse_depth("if [ $((" + deep + ")) = a ]; then echo; fi").parsed);
  EXPECT_TRUE(parse_depth("for i in $((" + deep + ")); do $((" + deep + ")); done").parsed);
}

// Compound statements N deep, in each way they can nest.
std::vector<std::pair<const char *, std::string>> stmt_shapes(size_t n) {
  std::string mixed;
  for (size_t i = 0; i < n; ++i) {
    const char *open[] = {"if [ -f x ]; then\n", "while [ $i -lt 3 ]; do\n", "for i in 1; do\n"};
    mixed += open[i % 3];
  }
  mixed += "echo a\n";
  for (size_t i = n; i-- > 0;) mixed += i % 3 == 0 ? "fi\n" : "done\n";
  return {
      {"ifs", repeat("if [ -f x ]; then\n", n) + "echo a\n" + repeat("fi\n", n)},
      {"ifs without fi", repeat("if x\n", n) + "echo a\n"},
      {"whiles", repeat("while x; do ", n) + "echo" + repeat("; done", n)},
      {"elif chain", "if x; then echo; " + repeat("elif x; then echo; ", n - 1) + "else echo; fi"},
      {"elif chain, then nested", "if x; then echo; " + repeat("elif x; then echo; ", n / 2 - 1) +
                                      "else " + repeat("if x; then ", n - n / 2) + "echo" +
                                      repeat("; fi", n - n / 2 + 1)},
      {"mixed", mixed},
  };
}

size_t tree_depth(const StmtNode *list) {
  size_t deepest = 0;
  for (const StmtNode *s = list; s; s = s->next) {
    if (s->kind != STMT_IF && s->kind != STMT_WHILE && s->kind != STMT_FOR) continue;
    size_t d = std::max({tree_depth(s->then_body), tree_depth(s->else_body), tree_depth(s->body)});
    deepest = std::max(deepest, d + 1);
  }
  return deepest;
}

TEST(Depth, StatementsAtTheLimitParseAndOneMoreIsRefused) {
  const size_t limit = AST_MAX_DEPTH;
  for (const auto &[shape, script] : stmt_shapes(limit)) {
    bool too_deep = true;  // ast_parse clears it
    StmtNode *head = ast_parse(script.c_str(), &too_deep);
    EXPECT_FALSE(too_deep) << shape;
    ASSERT_NE(head, nullptr) << shape;
    EXPECT_EQ(tree_depth(head), limit) << shape;
    ast_free(head);
  }
  for (const auto &[shape, script] : stmt_shapes(limit + 1)) {
    DepthResult r = parse_depth(script);
    EXPECT_FALSE(r.parsed) << shape;
    EXPECT_TRUE(r.too_deep) << shape;
    // Also when other statements were parsed before it.
    r = parse_depth("echo a; x=1\n" + script);
    EXPECT_FALSE(r.parsed) << shape;
    EXPECT_TRUE(r.too_deep) << shape;
  }
  // Without the out-parameter the refusal is still a null list.
  EXPECT_EQ(ast_parse(stmt_shapes(limit + 1)[0].second.c_str()), nullptr);
}

TEST(Depth, MillionFoldNestingIsRefusedQuickly) {
  const size_t million = 1000000;
  const std::vector<std::pair<const char *, std::string>> scripts = {
      {"parentheses", "x=$((" + repeat("(", million) + "1))"},
      {"parentheses, unclosed", "exit $((" + repeat("(", million)},
      {"unary minus", "exit $((" + repeat("-", million) + "1))"},
      {"operator chain", "x=$((1" + repeat("+1", million) + "))"},
      {"ifs", repeat("if x; then\n", million)},
      {"whiles", repeat("while while ", million / 2)},
      {"elifs", "if x; then echo; " + repeat("elif x; then echo; ", million)},
  };
  for (const auto &[shape, script] : scripts) {
    auto start = std::chrono::steady_clock::now();
    DepthResult r = parse_depth(script);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(r.parsed) << shape;
    EXPECT_TRUE(r.too_deep) << shape;
    std::printf("%-22s refused in %.3f s\n", shape, seconds);
  }
  // Directly on the arithmetic parser, with and without the flag.
  const std::string parens = repeat("(", million);
  EXPECT_FALSE(arith_depth(parens).parsed);
  EXPECT_EQ(parse_arith_expr(parens.c_str()), nullptr);
}

TEST(Depth, CompilerReportsTooDeepNesting) {
  TempDir dir;
  RunResult r = compile_script(dir, stmt_shapes(AST_MAX_DEPTH + 1)[0].second, {"-w"});
  EXPECT_EQ(r.status, 1);
  // The statement that crossed the limit: the 1001st on its own line.
  EXPECT_EQ(r.err, dir.file("in.sh") + ":1001: error: nesting too deep (limit 1000 levels)\n");
  EXPECT_FALSE(file_exists(dir.file("prog")));
}

// A script that is one long statement is refused as it always was: the same
// message and the same line, whether the statement that crosses a limit is
// deep inside it or the limit is nesting met after the point where nothing
// more is kept; and a long branch that never runs still compiles.
TEST(Depth, RefusalsInsideOneLongStatementKeepTheirLine) {
  // n assignments to x, or to n variables v0, v1, ...
  auto lines = [](int n, const char *name) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      out += name[0] == 'v' ? "v" + std::to_string(i) : std::string(name);
      out += "=" + std::to_string(i) + "\n";
    }
    return out;
  };
  const std::string too_large =
      ": error: program too large (text and read-only data over 61440 bytes)\n";
  const struct {
    const char *name;
    std::string script, message;
  } rows[] = {
      {"if", "if [ 1 -eq 1 ]; then\n" + lines(20000, "x") + "fi\n", ":7564" + too_large},
      {"while", "while [ $x -lt 3 ]; do\n" + lines(20000, "x") + "done\n", ":7559" + too_large},
      {"unrolled for", "for i in 1 2; do\n" + repeat("echo a $i\n", 20000) + "done\n",
       ":345" + too_large},
      {"for", "for i in 1 2; do\n" + repeat("echo a $i\n", 20000) + "x=1\ndone\n",
       ":345" + too_large},
      {"variables", "if [ $q -eq 1 ]; then\n" + lines(300, "v") + "fi\n",
       ":257: error: too many variables (limit 256)\n"},
      {"labels",
       "while [ $q -eq 1 ]; do\n" + repeat("if [ $q -eq 2 ]; then\necho a\nfi\n", 600) + "done\n",
       ":713: error: too many labels (limit 512)\n"},
      {"nesting past the cut",
       "if [ $q -eq 1 ]; then\n" + lines(9000, "x") + repeat("if [ $q -eq 1 ]; then\n", 1000) +
           repeat("fi\n", 1001),
       ":10001: error: nesting too deep (limit 1000 levels)\n"},
  };
  for (const auto &row : rows) {
    TempDir dir;
    RunResult r = compile_script(dir, row.script, {"-O2", "-w"});
    EXPECT_EQ(r.status, 1) << row.name;
    EXPECT_EQ(r.err, dir.file("in.sh") + row.message) << row.name;
    EXPECT_FALSE(file_exists(dir.file("prog"))) << row.name;
  }
  RunResult dead =
      compile_and_run("if [ 1 -eq 2 ]; then\n" + lines(20000, "x") + "fi\necho ok\n", "-O2");
  EXPECT_EQ(dead.status, 0);
  EXPECT_EQ(dead.out, "ok\n");
}

// Which token each construct takes, where statements meet.
TEST(Parser, WhichTokensEachConstructTakes) {
  const struct {
    const char *script, *tree;
  } rows[] = {
      // The closing bracket is taken after separators, whatever it is.
      {"if [ -e ]; then echo a; fi", "(if [-e \"]\"] {(echo \"a\")} {})"},
      {"if [ a = b ] then echo x fi", "(if [\"a\" = \"b\"] {(echo \"x\" \"fi\")} {})"},
      {"while [ 1 -lt 2 ] do done", "(while [1 -lt 2] {})"},
      // An elif without a test takes its next word as the condition.
      {"if x; then echo; elif; then echo b; fi", "(if - {(echo)} {(if - {(echo \"b\")} {})})"},
      // An assignment ending in = takes exactly one word, keyword or not.
      {"x= if", "(= x \"if\")"},
      {"x= $((1+2)) y", "(= x (+ 1 2)) (cmd \"y\")"},
      {"x=$((1+2))$y", "(= x (+ 1 2)) (cmd \"y\")"},
      {"a=1=2", "(= a \"1=2\")"},
      {"x=1;y=$x;echo $y", "(= x 1) (= y $x) (echo $y)"},
      // exit takes one word; the next one starts a statement.
      {"exit $x y", "(exit $x) (cmd \"y\")"},
      {"exit $((1+2))x", "(exit (+ 1 2)) (cmd \"x\")"},
      // for: the variable is any word, "in" is a marker once, "do" ends items.
      {"for in in in; do echo; done", "(for in (\"in\") {(echo)})"},
      {"for i in do; done", "(for i () {})"},
      {"for i in 1 2 # c\ndo echo $i; done", "(for i (\"1\" \"2\") {(echo $i)})"},
      {"if [ 1 -eq 1 ] # c\nthen echo a\nfi", "(if [1 -eq 1] {(echo \"a\")} {})"},
      // At the top level a bracket or a terminator is a command.
      {"[ -f x ]", "(cmd \"[\" \"-f\" \"x\" \"]\")"},
      {"echo a; fi; echo b", "(echo \"a\") (cmd \"fi\") (echo \"b\")"},
      // Quotes split words but leave no mark.
      {"\"echo\"hi", "(echo \"hi\")"},
      {"e'cho' a", "(cmd \"e\" \"cho\" \"a\")"},
      {"echo \"$\" $", "(echo $ $)"},
  };
  for (const auto &row : rows) EXPECT_EQ(parse_print(row.script), row.tree) << row.script;
}

}  // namespace

// The piecemeal front end (parse and optimize one top-level statement at a
// time) gives the tree that parsing the whole script and optimizing the list
// gives, at every level.
TEST(FrontendRun, MatchesTheWholeListRun) {
  std::vector<std::string> scripts = {
      "x=1\ny=$((x+2))\necho $y\n",
      "x=5\nif [ $x -gt 3 ]\nthen\necho big\nx=9\nelse\necho small\nfi\necho $x\n",
      "x=1\nif [ $q -eq 1 ]; then x=2; fi\necho $x\nwhile [ $x -lt 3 ]; do x=$((x+1)); done\n",
      "for i in 1 2 3\ndo\necho $i $j\ndone\nj=4\nfor k in a; do echo $k; j=$k; done\necho $j\n",
      "if [ 1 -eq 2 ]\nthen\necho never\nfi\n",
      "a=3; b=$a; exit $((a*b))\n",
      "; ;\n# only a comment\n",
  };
  for (const auto &entry : std::filesystem::directory_iterator(TORVA_SOURCE_DIR "/fuzz/corpus")) {
    scripts.push_back(read_file(entry.path().string()));
  }
  for (const std::string &script : scripts) {
    for (int32_t level : {0, 1, 2}) {
      StmtNode *whole = ast_parse(script.c_str());
      bool had = whole != nullptr;
      if (level > 0) whole = optimizer_run(whole, level);
      FrontendResult piecemeal = frontend_run(script.c_str(), level, INT64_MAX);
      EXPECT_EQ(tree_print(piecemeal.list), tree_print(whole)) << level << "\n" << script;
      EXPECT_EQ(piecemeal.no_statements, !had) << script;
      EXPECT_FALSE(piecemeal.too_deep);
      ast_free(whole);
      ast_free(piecemeal.list);
    }
  }
}

// Statements past `keep` are dropped, but the nesting limit still holds for
// the whole script.
TEST(FrontendRun, DropsWhatCannotFitButStillChecksNesting) {
  std::string flat = repeat("x=1\n", 5000);
  FrontendResult r = frontend_run(flat.c_str(), 1, 100);
  int32_t kept = 0;
  for (const StmtNode *s = r.list; s; s = s->next) ++kept;
  EXPECT_EQ(kept, 100);
  ast_free(r.list);

  std::string deep = flat + repeat("while [ 1 -eq 1 ]\ndo\n", AST_MAX_DEPTH + 1) + "x=2\n" +
                     repeat("done\n", AST_MAX_DEPTH + 1);
  r = frontend_run(deep.c_str(), 1, 100);
  EXPECT_TRUE(r.too_deep);
  EXPECT_EQ(r.list, nullptr);

  r = frontend_run("# nothing\n", 1, 100);
  EXPECT_TRUE(r.no_statements);
  EXPECT_EQ(r.list, nullptr);
}

namespace {

// Scripts of nested ifs (decided or not, with elif and else), loops (for
// loops that -O2 may unroll among them) and assignments that the optimizer
// folds, from a fixed seed; some are cut off anywhere.
struct ScriptMaker {
  uint64_t seed;
  uint64_t next() {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  }
  std::string cond() {
    static const char *const kConds[] = {"[ 1 -eq 1 ]",  "[ 1 -eq 2 ]", "[ $x -lt 3 ]",
                                         "[ $y -eq 4 ]", "[ a = b ]",   "[ $x -ne 1 ]"};
    return kConds[next() % 6];
  }
  std::string list(int depth) {
    std::string out;
    for (uint64_t n = next() % 5; n > 0; --n) out += statement(depth);
    return out;
  }
  std::string statement(int depth) {
    uint64_t pick = next() % (depth > 3 ? 5 : 9);
    switch (pick) {
      case 0:
        return "x=" + std::to_string(next() % 4) + "\n";
      case 1:
        return "y=$((x+" + std::to_string(next() % 3) + "))\n";
      case 2:
      case 3:
        return next() % 2 ? "echo $x $i a\n" : "echo $y\n";
      case 4:
        return next() % 4 ? "x=$y\n" : "cmd $x\n";
      case 5:
      case 6: {
        std::string s = "if " + cond() + "; then\n" + list(depth + 1);
        for (uint64_t e = next() % 3; e > 0; --e)
          s += "elif " + cond() + "; then\n" + list(depth + 1);
        if (next() % 2) s += "else\n" + list(depth + 1);
        return s + "fi\n";
      }
      case 7:
        return "while " + cond() + "; do\n" + list(depth + 1) + "done\n";
      default: {
        std::string s = "for i in";
        for (uint64_t k = next() % 10; k > 0; --k) s += " " + std::to_string(k);
        s += "; do\n";
        if (next() % 2) {
          for (uint64_t k = next() % 4; k > 0; --k) s += "echo $i $x\n";
        }
        return s + list(depth + 1) + "done\n";
      }
    }
  }
  std::string script() {
    std::string s = list(0) + statement(0) + list(0);
    if (next() % 8 == 0) s.resize(next() % (s.size() + 1));
    return s;
  }
};

// A statement by itself, its lists left out, in tree_print's text.
std::string node_print(const StmtNode *s) {
  StmtNode alone = *s;
  alone.next = nullptr;
  alone.then_body = alone.else_body = alone.body = nullptr;
  return tree_print(&alone);
}

void preorder(const StmtNode *list, std::vector<std::string> *out) {
  for (const StmtNode *s = list; s; s = s->next) {
    out->push_back(node_print(s));
    preorder(s->then_body, out);
    preorder(s->else_body, out);
    preorder(s->body, out);
  }
}

}  // namespace

// The front end optimizes as it reads: at every level it gives the tree
// that parsing the whole script and optimizing the list gives, and, cut at
// `keep` statements, it begins with the same first `keep` statements in
// script order (nested ones counted), which is all code generation reads of
// a list that long; with the tree in an arena too, where what is dropped is
// given back as it is read.
TEST(FrontendRun, CutListsBeginAsTheWholeRun) {
  ScriptMaker maker{0x2545f4914f6cdd1du};
  for (int round = 0; round < 1000; ++round) {
    std::string script = maker.script();
    for (int32_t level : {0, 1, 2}) {
      StmtNode *whole = ast_parse(script.c_str());
      if (level > 0) whole = optimizer_run(whole, level);
      std::vector<std::string> expected;
      preorder(whole, &expected);
      for (int64_t keep : {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{5}, int64_t{8}, int64_t{13},
                           int64_t{40}, INT64_MAX}) {
        Arena *arena = round % 2 ? arena_new() : nullptr;
        ast_use_arena(arena);
        FrontendResult cut = frontend_run(script.c_str(), level, keep);
        std::vector<std::string> got;
        preorder(cut.list, &got);
        if (keep == INT64_MAX) {
          ASSERT_EQ(tree_print(cut.list), tree_print(whole)) << level << "\n" << script;
        }
        size_t n = std::min(expected.size(), static_cast<size_t>(std::min<int64_t>(keep, 1 << 20)));
        ASSERT_GE(got.size(), n) << level << " " << keep << "\n" << script;
        got.resize(n);
        ASSERT_EQ(got, std::vector<std::string>(expected.begin(), expected.begin() + n))
            << level << " " << keep << "\n"
            << script;
        ast_free(cut.list);
        ast_use_arena(nullptr);
        arena_free(arena);
      }
      ast_free(whole);
    }
  }
}
