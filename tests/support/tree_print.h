// Compact one-line text of syntax trees and token lists, for tests.
//
//   list       statements separated by blanks; nested lists in { }
//   assignment (= name EXPR) or (= name "text")
//   echo       (echo WORD...)    WORD: "literal" or $name
//   if         (if TEST {then} {else})   TEST "-" when the condition is null
//   while      (while TEST {body})
//   for        (for name ("item"...) {body})
//   command    (cmd "name" "arg"...)
//   exit       (exit EXPR)
//   EXPR       42, $name, (+ EXPR EXPR)
//   TEST       [-d "path"], [EXPR -lt EXPR], ["a" = $b], ["a" != $b]
//   tokens     W"word" V"name" A"text" ; NL END
// Bytes outside printable ASCII, '"' and '\' are written as \xNN.
#pragma once

#include <string>

#include "ast.h"

std::string tree_print(const StmtNode *list);
std::string expr_print(const ExprNode *e);
std::string test_print(const TestNode *t);
std::string tokens_print(const TokenList *list);
// Parses the script and prints the tree ("null" when there is none).
std::string parse_print(const std::string &script);
