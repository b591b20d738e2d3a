/*
 * Turns syntax trees and token lists into one-line text that tests can compare as strings. A
 * statement list is walked along its next links, and each statement's kind picks its form. Nested
 * bodies go back through the list printer inside braces, so the recursion follows the nesting of
 * the tree. Conditions and expressions have printers of their own, and string fields pass through
 * one escaping routine. The printers only read the nodes; the one function that parses a script
 * also frees the tree it gets.
 */
#include "tree_print.h"

#include <cstdio>

namespace {

// A null pointer gives null without quotes, so it stays distinct from the string "null". Quotes
// and backslashes are escaped too, so a quote inside the text can't be taken for its end.
std::string quote(const char *s) {
  if (!s) return "null";
  std::string out = "\"";
  // Read as unsigned, byte 0xc3 prints as \xc3; a negative char would be sign-extended and print
  // as a run of f digits.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; ++p) {
    if (*p < 0x20 || *p >= 0x7f || *p == '"' || *p == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", *p);
      out += buf;
    } else {
      out += static_cast<char>(*p);
    }
  }
  return out + "\"";
}

std::string word_print(const WordNode *w) {
  if (!w) return "null";
  // The name is escaped like other text, then loses its outer quotes: x becomes "x", then $x.
  if (w->kind == WORD_VAR) return "$" + quote(w->text).substr(1, quote(w->text).size() - 2);
  return quote(w->text);
}

std::string list_print(const StmtNode *list) { return "{" + tree_print(list) + "}"; }

std::string num_op(int32_t op) {
  switch (op) {
    case 'e':
      return "-eq";
    case 'n':
      return "-ne";
    case 'l':
      return "-lt";
    case 'L':
      return "-le";
    case 'g':
      return "-gt";
    case 'G':
      return "-ge";
    case 0:
      return "-?";
    default:
      return "-op" + std::to_string(op);
  }
}

// Needs a non-null s; the loop in tree_print guarantees that.
std::string stmt_print(const StmtNode *s) {
  std::string out;
  switch (s->kind) {
    case STMT_ASSIGN:
      out = "(= " + quote(s->var_name).substr(1, quote(s->var_name).size() - 2) + " ";
      if (s->value_expr)
        out += expr_print(s->value_expr);
      else
        out += quote(s->value_text);
      // A node with both value fields set gets a visible mark, so it can't match the text expected
      // for a proper assignment.
      if (s->value_expr && s->value_text) out += " BOTH";
      return out + ")";
    case STMT_ECHO:
      out = "(echo";
      // Zero words with a non-null array would otherwise print just like a plain empty echo.
      if (s->word_count == 0 && s->words) out += " NONNULL";
      for (int32_t i = 0; i < s->word_count; ++i) out += " " + word_print(s->words[i]);
      return out + ")";
    case STMT_IF:
      return "(if " + test_print(s->cond) + " " + list_print(s->then_body) + " " +
             list_print(s->else_body) + ")";
    case STMT_WHILE:
      return "(while " + test_print(s->cond) + " " + list_print(s->body) + ")";
    case STMT_FOR:
      out = "(for " + quote(s->loop_var).substr(1, quote(s->loop_var).size() - 2) + " (";
      if (s->item_count == 0 && s->items) out += "NONNULL";
      for (int32_t i = 0; i < s->item_count; ++i) out += (i ? " " : "") + quote(s->items[i]);
      return out + ") " + list_print(s->body) + ")";
    case STMT_COMMAND:
      out = "(cmd";
      for (int32_t i = 0; i < s->argc; ++i) out += " " + quote(s->argv[i]);
      return out + ")";
    case STMT_EXIT:
      return "(exit " + expr_print(s->exit_expr) + ")";
    default:
      return "(kind" + std::to_string(s->kind) + ")";
  }
}

}  // namespace

std::string tree_print(const StmtNode *list) {
  std::string out;
  // A null list gives an empty string, so an if without an else prints {} as its last part.
  for (const StmtNode *s = list; s; s = s->next) {
    if (!out.empty()) out += " ";
    out += stmt_print(s);
  }
  return out;
}

std::string expr_print(const ExprNode *e) {
  if (!e) return "null";
  switch (e->kind) {
    case EXPR_INT:
      return std::to_string(e->int_value);
    case EXPR_VAR:
      return "$" + quote(e->var_name).substr(1, quote(e->var_name).size() - 2);
    default: {
      std::string op(1, static_cast<char>(e->op));
      if (e->op < 0x20 || e->op >= 0x7f) op = "?" + std::to_string(e->op);
      // Parentheses around each operation expose the grouping: a + node over 1 and a * node of 2
      // and 3 prints (+ 1 (* 2 3)).
      return "(" + op + " " + expr_print(e->left) + " " + expr_print(e->right) + ")";
    }
  }
}

std::string test_print(const TestNode *t) {
  if (!t) return "-";
  switch (t->kind) {
    case TEST_FILE: {
      std::string op = (t->op >= 0x20 && t->op < 0x7f) ? std::string(1, static_cast<char>(t->op))
                                                       : "?" + std::to_string(t->op);
      return "[-" + op + " " + quote(t->path) + "]";
    }
    case TEST_NUM:
      return "[" + expr_print(t->left_expr) + " " + num_op(t->op) + " " +
             expr_print(t->right_expr) + "]";
    case TEST_STR:
      return "[" + word_print(t->left_word) + (t->op == '=' ? " = " : " != ") +
             word_print(t->right_word) + "]";
    default:
      return "[kind" + std::to_string(t->kind) + "]";
  }
}

std::string tokens_print(const TokenList *list) {
  std::string out;
  for (int32_t i = 0; i < list->count; ++i) {
    const Token &t = list->tokens[i];
    if (!out.empty()) out += " ";
    switch (t.kind) {
      case TOK_WORD:
        // is_var is tested first, so a token with both flags set prints as V.
        out += (t.is_var ? "V" : t.is_arith ? "A" : "W") + quote(t.text);
        break;
      case TOK_SEMI:
        out += ";";
        break;
      case TOK_NEWLINE:
        out += "NL";
        break;
      case TOK_END:
        out += "END";
        break;
      default:
        out += "?";
        break;
    }
  }
  return out;
}

std::string parse_print(const std::string &script) {
  StmtNode *list = ast_parse(script.c_str());
  if (!list) return "null";
  // The text must be built before ast_free, since printing reads the nodes.
  std::string out = tree_print(list);
  ast_free(list);
  return out;
}
