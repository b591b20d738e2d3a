// Arithmetic expansion parser: the text of $((...)) to an ShArith tree.
//
// Precedence and associativity are C's, restricted to what dash accepts:
// no comma, no ++/-- (so `1--1` is 1 - -1 and `x++` lacks an operand),
// assignment only to a variable name, constants read as strtoimax(.., 0)
// does (decimal, 0 octal, 0x hex; saturating at INT64_MAX).
#include <cstdint>
#include <memory>
#include <string>

#include "parse_internal.h"

namespace {

// Builds the tree by recursive descent over one current token, held in an ArithParser that the
// parsing functions share. arith_next reads a token; arith_assign, arith_ternary, arith_binary and
// arith_primary then go from the loosest binding to the tightest, and a parenthesis leads back to
// arith_assign. These four expect their first token to be read already and stop on the first token
// they do not use. A null result comes with `failed` set, and sh_arith_parse accepts a tree only
// if the whole text was used.
enum ArithTok : int32_t {
  AT_END,
  AT_NUMBER,
  AT_NAME,
  AT_LPAREN,
  AT_RPAREN,
  AT_QUESTION,
  AT_COLON,
  AT_OP,      // binary or unary operator in `op`
  AT_ASSIGN,  // `=` or `op=` (op SH_AOP_NONE for `=`)
  AT_BAD,
};

// `i` stands just past the current token. `op`, `value` and `name` keep old contents when a token
// does not set them, so read them only after checking `tok`. The text is borrowed and must outlive
// the parser.
struct ArithParser {
  const std::string *text;
  size_t i = 0;
  ArithTok tok = AT_END;
  ShArithOp op = SH_AOP_NONE;
  int64_t value = 0;
  std::string name;
  int depth = 0;
  // Once set it makes the whole parse fail, so error paths may return without giving back their
  // `depth`.
  bool failed = false;
};

bool arith_name_start(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool arith_name_char(int c) { return arith_name_start(c) || (c >= '0' && c <= '9'); }

int arith_digit(int c, int base) {
  // 36 is above every base used here, so a character that is no digit or letter gives -1.
  int d = 36;
  if (c >= '0' && c <= '9')
    d = c - '0';
  else if (c >= 'a' && c <= 'z')
    d = c - 'a' + 10;
  else if (c >= 'A' && c <= 'Z')
    d = c - 'A' + 10;
  return d < base ? d : -1;
}

// A constant the way strtoimax(text, &end, 0) reads it; the next token
// starts where it stops (so `08` is 0 followed by 8, an error).
int64_t arith_number(ArithParser *a) {
  const std::string &s = *a->text;
  int base = 10;
  if (s[a->i] == '0') {
    base = 8;
    // Reading at i + 1 is valid even at the end, where a std::string yields a null character. `0x`
    // counts as a prefix only with a hex digit after it; otherwise 0 is the number and `x` starts
    // the next token.
    if ((s[a->i + 1] == 'x' || s[a->i + 1] == 'X') && a->i + 2 < s.size() &&
        arith_digit(static_cast<unsigned char>(s[a->i + 2]), 16) >= 0) {
      base = 16;
      a->i += 2;
    }
  }
  const uint64_t limit = static_cast<uint64_t>(INT64_MAX);
  uint64_t mag = 0;
  bool over = false;
  while (a->i < s.size()) {
    int d = arith_digit(static_cast<unsigned char>(s[a->i]), base);
    if (d < 0) break;
    // Tests before multiplying, so `mag` cannot wrap. In base 10 with mag 922337203685477580, a 7
    // still fits and gives INT64_MAX, while an 8 sets `over`. The remaining digits are still
    // consumed, so they do not become a second number.
    if (mag > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
      over = true;
    else
      mag = mag * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    a->i++;
  }
  return over ? INT64_MAX : static_cast<int64_t>(mag);
}

void arith_next(ArithParser *a) {
  const std::string &s = *a->text;
  while (a->i < s.size() && (s[a->i] == ' ' || s[a->i] == '\t' || s[a->i] == '\n')) a->i++;
  if (a->i >= s.size()) {
    a->tok = AT_END;
    return;
  }
  int c = static_cast<unsigned char>(s[a->i]);
  // Past the end these are 0, which matches no operator character, so an operator is never read
  // beyond the text.
  int c1 = a->i + 1 < s.size() ? static_cast<unsigned char>(s[a->i + 1]) : 0;
  int c2 = a->i + 2 < s.size() ? static_cast<unsigned char>(s[a->i + 2]) : 0;
  if (c >= '0' && c <= '9') {
    a->tok = AT_NUMBER;
    a->value = arith_number(a);
    return;
  }
  if (arith_name_start(c)) {
    size_t start = a->i;
    while (a->i < s.size() && arith_name_char(static_cast<unsigned char>(s[a->i]))) a->i++;
    a->tok = AT_NAME;
    a->name.assign(s, start, a->i - start);
    return;
  }
  // Operators: longest match first.
  struct OpText {
    const char *text;
    ArithTok tok;
    ShArithOp op;
  };
  // Order matters, since the first match wins: `<<=` must precede `<<` and `<=`, and those must
  // precede `<`.
  static const OpText ops[] = {
      {"<<=", AT_ASSIGN, SH_AOP_SHL},   {">>=", AT_ASSIGN, SH_AOP_SHR},
      {"||", AT_OP, SH_AOP_OR},         {"&&", AT_OP, SH_AOP_AND},
      {"==", AT_OP, SH_AOP_EQ},         {"!=", AT_OP, SH_AOP_NE},
      {"<=", AT_OP, SH_AOP_LE},         {">=", AT_OP, SH_AOP_GE},
      {"<<", AT_OP, SH_AOP_SHL},        {">>", AT_OP, SH_AOP_SHR},
      {"*=", AT_ASSIGN, SH_AOP_MUL},    {"/=", AT_ASSIGN, SH_AOP_DIV},
      {"%=", AT_ASSIGN, SH_AOP_MOD},    {"+=", AT_ASSIGN, SH_AOP_ADD},
      {"-=", AT_ASSIGN, SH_AOP_SUB},    {"&=", AT_ASSIGN, SH_AOP_BITAND},
      {"^=", AT_ASSIGN, SH_AOP_BITXOR}, {"|=", AT_ASSIGN, SH_AOP_BITOR},
      {"<", AT_OP, SH_AOP_LT},          {">", AT_OP, SH_AOP_GT},
      {"=", AT_ASSIGN, SH_AOP_NONE},    {"*", AT_OP, SH_AOP_MUL},
      {"/", AT_OP, SH_AOP_DIV},         {"%", AT_OP, SH_AOP_MOD},
      {"+", AT_OP, SH_AOP_ADD},         {"-", AT_OP, SH_AOP_SUB},
      {"&", AT_OP, SH_AOP_BITAND},      {"^", AT_OP, SH_AOP_BITXOR},
      {"|", AT_OP, SH_AOP_BITOR},       {"!", AT_OP, SH_AOP_NOT},
      {"~", AT_OP, SH_AOP_BITNOT},      {"(", AT_LPAREN, SH_AOP_NONE},
      {")", AT_RPAREN, SH_AOP_NONE},    {"?", AT_QUESTION, SH_AOP_NONE},
      {":", AT_COLON, SH_AOP_NONE},
  };
  for (const OpText &o : ops) {
    size_t n = o.text[1] == 0 ? 1 : o.text[2] == 0 ? 2 : 3;
    if (c != o.text[0]) continue;
    if (n >= 2 && c1 != o.text[1]) continue;
    if (n == 3 && c2 != o.text[2]) continue;
    a->i += n;
    a->tok = o.tok;
    a->op = o.op;
    return;
  }
  // The position does not move, so another call gives AT_BAD again.
  a->tok = AT_BAD;
}

std::unique_ptr<ShArith> arith_node(ShArithKind kind, ShArithOp op) {
  auto n = std::make_unique<ShArith>();
  n->kind = kind;
  n->op = op;
  return n;
}

std::unique_ptr<ShArith> arith_assign(ArithParser *a);

// Counts one more level against SH_MAX_DEPTH, which bounds both the recursion and the tree. On
// success the caller gives the level back with `depth--`.
bool arith_enter(ArithParser *a) {
  if (++a->depth > SH_MAX_DEPTH) a->failed = true;
  return !a->failed;
}

// A unary operator takes another primary as its operand, so it binds tighter than any binary one:
// `-2*3` is (-2)*3, and `!~x` nests.
std::unique_ptr<ShArith> arith_primary(ArithParser *a) {
  if (!arith_enter(a)) return nullptr;
  std::unique_ptr<ShArith> n;
  switch (a->tok) {
    case AT_NUMBER:
      n = arith_node(SH_ARITH_NUMBER, SH_AOP_NONE);
      n->value = a->value;
      arith_next(a);
      break;
    case AT_NAME:
      n = arith_node(SH_ARITH_VAR, SH_AOP_NONE);
      n->name = a->name;
      arith_next(a);
      break;
    case AT_LPAREN:
      arith_next(a);
      n = arith_assign(a);
      if (!n || a->tok != AT_RPAREN) {
        a->failed = true;
        n = nullptr;
        break;
      }
      arith_next(a);
      break;
    case AT_OP:
      if (a->op == SH_AOP_SUB || a->op == SH_AOP_ADD || a->op == SH_AOP_NOT ||
          a->op == SH_AOP_BITNOT) {
        // The tokenizer gives `-` and `+` their binary codes; only the position, where an operand
        // is due, shows that they are unary.
        ShArithOp op = a->op == SH_AOP_SUB ? SH_AOP_NEG : a->op == SH_AOP_ADD ? SH_AOP_PLUS : a->op;
        arith_next(a);
        auto operand = arith_primary(a);
        if (!operand) break;
        n = arith_node(SH_ARITH_UNARY, op);
        n->lhs = std::move(operand);
        break;
      }
      a->failed = true;
      break;
    case AT_END:
    case AT_RPAREN:
    case AT_QUESTION:
    case AT_COLON:
    case AT_ASSIGN:
    case AT_BAD:
      a->failed = true;
      break;
  }
  a->depth--;
  return n;
}

// A higher number binds tighter. 0 marks operators that cannot join two operands and ends the loop
// in arith_binary, so `1 ! 2` leaves `!` unread and is rejected.
int arith_precedence(ShArithOp op) {
  switch (op) {
    case SH_AOP_OR:
      return 1;
    case SH_AOP_AND:
      return 2;
    case SH_AOP_BITOR:
      return 3;
    case SH_AOP_BITXOR:
      return 4;
    case SH_AOP_BITAND:
      return 5;
    case SH_AOP_EQ:
    case SH_AOP_NE:
      return 6;
    case SH_AOP_LT:
    case SH_AOP_LE:
    case SH_AOP_GT:
    case SH_AOP_GE:
      return 7;
    case SH_AOP_SHL:
    case SH_AOP_SHR:
      return 8;
    case SH_AOP_ADD:
    case SH_AOP_SUB:
      return 9;
    case SH_AOP_MUL:
    case SH_AOP_DIV:
    case SH_AOP_MOD:
      return 10;
    case SH_AOP_NONE:
    case SH_AOP_NEG:
    case SH_AOP_PLUS:
    case SH_AOP_NOT:
    case SH_AOP_BITNOT:
      return 0;
  }
  return 0;
}

// Binary operators at or above `min`, left-associative. The chain is built
// in a loop; `depth` still counts its height so the tree stays bounded.
std::unique_ptr<ShArith> arith_binary(ArithParser *a, int min) {
  auto lhs = arith_primary(a);
  int chain = 0;
  while (lhs && a->tok == AT_OP) {
    int prec = arith_precedence(a->op);
    if (prec == 0 || prec < min) break;
    ShArithOp op = a->op;
    arith_next(a);
    if (!arith_enter(a)) return nullptr;
    chain++;
    // Asking for prec + 1 makes equal operators group to the left: in `8-3-2` the right side takes
    // only 3, so the result is (8-3)-2. In `1+2*3` the right side takes 2*3.
    auto rhs = arith_binary(a, prec + 1);
    if (!rhs) return nullptr;
    auto n = arith_node(SH_ARITH_BINARY, op);
    n->lhs = std::move(lhs);
    n->rhs = std::move(rhs);
    lhs = std::move(n);
  }
  // Each operator puts the earlier tree one level lower, so its level is held until the chain
  // ends: `1+2+3` holds two and gives both back here.
  a->depth -= chain;
  return lhs;
}

std::unique_ptr<ShArith> arith_ternary(ArithParser *a) {
  auto cond = arith_binary(a, 1);
  if (!cond || a->tok != AT_QUESTION) return cond;
  if (!arith_enter(a)) return nullptr;
  arith_next(a);
  auto lhs = arith_assign(a);
  if (!lhs || a->tok != AT_COLON) {
    a->failed = true;
    return nullptr;
  }
  arith_next(a);
  // The last branch is another ternary, so `a?b:c?d:e` is a?b:(c?d:e). It is not an assignment:
  // `a?b:c=1` leaves `=` unread and is rejected, while the middle branch may assign.
  auto rhs = arith_ternary(a);
  if (!rhs) return nullptr;
  a->depth--;
  auto n = arith_node(SH_ARITH_TERNARY, SH_AOP_NONE);
  n->cond = std::move(cond);
  n->lhs = std::move(lhs);
  n->rhs = std::move(rhs);
  return n;
}

std::unique_ptr<ShArith> arith_assign(ArithParser *a) {
  if (a->tok == AT_NAME) {
    // NAME followed by an assignment operator: look one token ahead.
    ArithParser save = *a;
    // arith_next overwrites the token and the position, so the whole state was copied and is put
    // back if no assignment operator follows.
    arith_next(a);
    if (a->tok == AT_ASSIGN) {
      ShArithOp op = a->op;
      std::string name = save.name;
      arith_next(a);
      if (!arith_enter(a)) return nullptr;
      // Recursing here groups to the right: `a=b=3` assigns b=3 first and its result to a.
      auto rhs = arith_assign(a);
      if (!rhs) return nullptr;
      a->depth--;
      auto n = arith_node(SH_ARITH_ASSIGN, op);
      n->name = std::move(name);
      n->rhs = std::move(rhs);
      return n;
    }
    *a = save;
  }
  return arith_ternary(a);
}

}  // namespace

bool sh_arith_parse(const std::string &text, std::unique_ptr<ShArith> *out) {
  ArithParser a;
  a.text = &text;
  arith_next(&a);
  auto n = arith_assign(&a);
  // A valid start is not enough: `1 2` stops at the second number and fails. Empty text fails too,
  // in arith_primary, and `*out` is then left empty.
  if (a.failed || !n || a.tok != AT_END) {
    out->reset();
    return false;
  }
  *out = std::move(n);
  return true;
}
