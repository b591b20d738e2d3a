// Parser of the --sh mode: script text to a compact printed tree, dash's
// syntax errors with their positions, and the quoting of words.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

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
std::string print_list(const ShList &l);

std::string print_arith(const ShArith *a) {
  if (!a) return "null";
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
      return "(" + a->name + " " + ops[a->op] + "= " + print_arith(a->rhs.get()) + ")";
    case SH_ARITH_TERNARY:
      return "(" + print_arith(a->cond.get()) + " ? " + print_arith(a->lhs.get()) + " : " +
             print_arith(a->rhs.get()) + ")";
  }
  return "?";
}

std::string print_part(const ShPart &p) {
  std::string s;
  switch (p.kind) {
    case SH_PART_LITERAL:
      s = "'" + p.text + "'";
      if (p.quoted) s += "q";
      break;
    case SH_PART_PARAM: {
      static const char *const kinds[] = {"", "", "@", "*", "#", "?", "-", "$", "!", "0"};
      static const char *const ops[] = {"",  "#len", "-", "=",  "?",  "+",
                                        "%", "%%",   "#", "##", "BAD"};
      std::string name = p.param == SH_PARAM_VAR          ? p.name
                         : p.param == SH_PARAM_POSITIONAL ? std::to_string(p.number)
                                                          : kinds[p.param];
      s = "${" + name;
      if (p.op != SH_PARAM_PLAIN) s += std::string(" ") + (p.colon ? ":" : "") + ops[p.op];
      if (p.arg) s += " " + print_word(*p.arg);
      s += "}";
      break;
    }
    case SH_PART_ARITH:
      s = "$((" + print_word(*p.arith_text) + " {" + print_arith(p.arith.get()) + "}))";
      break;
    case SH_PART_COMMAND:
      s = (p.backquoted ? "`" : "$(") + print_list(p.body) + (p.backquoted ? "`" : ")");
      break;
    case SH_PART_TILDE:
      s = "~" + p.user;
      break;
  }
  if (p.in_dquote) s += "d";
  return s;
}

std::string print_word(const ShWord &w) {
  std::string s;
  for (const ShPart &p : w.parts) s += (s.empty() ? "" : "+") + print_part(p);
  return s.empty() ? "<>" : s;
}

std::string print_redir(const ShRedir &r) {
  static const char *const ops[] = {"<", ">", ">|", ">>", "<>", "<&", ">&", "<<"};
  std::string s = r.fd >= 0 ? std::to_string(r.fd) : "";
  s += ops[r.kind];
  if (r.strip_tabs) s += "-";
  s += print_word(*r.target);
  if (r.heredoc) s += "{" + print_word(*r.heredoc) + "}";
  return s;
}

std::string print_command(const ShCommand &c) {
  std::string s;
  auto redirs = [&]() {
    std::string r;
    for (const ShRedir &x : c.redirs) r += " " + print_redir(x);
    return r;
  };
  switch (c.kind) {
    case SH_CMD_SIMPLE: {
      for (const ShAssign &a : c.assigns)
        s += (s.empty() ? "" : " ") + a.name + "=" + print_word(*a.value);
      for (const auto &w : c.words) s += (s.empty() ? "" : " ") + print_word(*w);
      return "[" + s + redirs() + "]";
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
      return std::string(c.included ? "(dot " : "({ ") + print_list(c.body) + redirs() + ")";
    case SH_CMD_SUBSHELL:
      return "(sub " + print_list(c.body) + redirs() + ")";
    case SH_CMD_IF:
      s = std::string(c.is_elif ? "(elif " : "(if ") + print_list(c.cond) + " then " +
          print_list(c.body);
      if (!c.else_body.empty()) s += " else " + print_list(c.else_body);
      return s + redirs() + ")";
    case SH_CMD_WHILE:
    case SH_CMD_UNTIL:
      return std::string(c.kind == SH_CMD_WHILE ? "(while " : "(until ") + print_list(c.cond) +
             " do " + print_list(c.body) + redirs() + ")";
    case SH_CMD_FOR:
      s = "(for " + c.name;
      if (c.has_in) {
        s += " in";
        for (const auto &w : c.items) s += " " + print_word(*w);
      }
      return s + " do " + print_list(c.body) + redirs() + ")";
    case SH_CMD_CASE:
      s = "(case " + print_word(*c.subject);
      for (const ShCaseItem &it : c.case_items) {
        std::string pats;
        for (const auto &p : it.patterns) pats += (pats.empty() ? "" : "|") + print_word(*p);
        s += " " + pats + ") " + print_list(it.body) + ";;";
      }
      return s + redirs() + ")";
    case SH_CMD_FUNCTION:
      return "(fn " + c.name + " " + print_list(c.body) + ")";
  }
  return "?";
}

std::string print_list(const ShList &l) {
  std::string s;
  for (const auto &c : l) s += (s.empty() ? "" : "; ") + print_command(*c);
  return s;
}

std::string parse_print(const std::string &text) {
  ShProgram prog;
  ShError err;
  if (!sh_parse("t.sh", text.c_str(), &prog, &err))
    return "error " + std::to_string(err.pos.line) + ":" + std::to_string(err.pos.column) + ": " +
           err.message;
  return print_list(prog.commands);
}

}  // namespace

TEST(ShParse, Scratch) {
  const char *s = getenv("SH_PARSE_SCRATCH");
  if (!s) GTEST_SKIP();
  std::ifstream f(s);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::printf("%s\n", parse_print(text).c_str());
}
