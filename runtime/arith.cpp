// Arithmetic on text, as dash evaluates $((...)) when no compiled code
// stands for the expression: C's operators and precedence without ++, --
// and the comma, assignment operators, variables by name whose text is read
// as a number. Values wrap on 64 bits; every error ends the program.
//
// Grammar (lowest binding first):
//   assign := NAME assign-op assign | cond
//   cond   := or [ '?' assign ':' cond ]
//   or := and { '||' and } ... down the C levels ... mul := unary { '*' unary }
//   unary  := ('-' | '+' | '!' | '~') unary | primary
//   primary := NUMBER | NAME | '(' assign ')'
#include "rt.h"

namespace {

enum ArithTok {
  ARITH_EOF,
  ARITH_NUM,
  ARITH_NAME,
  ARITH_LPAREN,
  ARITH_RPAREN,
  ARITH_QUESTION,
  ARITH_COLON,
  ARITH_OROR,
  ARITH_ANDAND,
  ARITH_OR,
  ARITH_XOR,
  ARITH_AND,
  ARITH_EQ,
  ARITH_NE,
  ARITH_LT,
  ARITH_LE,
  ARITH_GT,
  ARITH_GE,
  ARITH_SHL,
  ARITH_SHR,
  ARITH_ADD,
  ARITH_SUB,
  ARITH_MUL,
  ARITH_DIV,
  ARITH_REM,
  ARITH_NOT,
  ARITH_BITNOT,
  ARITH_ASSIGN,  // '='; the compound ones carry their operator in `op`
  ARITH_BAD,     // a byte no token starts with
};

struct ArithToken {
  ArithTok kind;
  ArithTok op;  // ARITH_ASSIGN: the operator applied first, or ARITH_EOF for '='
  uint64_t value;
  const char *start;
  size_t len;
};

struct Arith {
  const char *text;  // the whole expression, for messages
  const char *pos;
  ArithToken tok;
  int skip;  // > 0 inside the untaken side of && || ?: (no effects, no errors but syntax)
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// Between an expression's tokens only these: a carriage return or form
// feed is a character that starts no token.
bool is_token_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

int digit_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Reads a C integer constant (0x.. hex, 0.. octal, else decimal) without
// sign at p; returns the text after it. `overflow` reports a value beyond
// the unsigned limit `max`, which is then the value.
const char *read_constant(const char *p, uint64_t max, uint64_t *out, bool *overflow) {
  unsigned base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  uint64_t v = 0;
  bool over = false;
  for (; digit_value(*p) < int(base); ++p) {
    uint64_t d = uint64_t(digit_value(*p));
    if (v > (max - d) / base) over = true;
    if (!over) v = v * base + d;
  }
  *out = over ? max : v;
  *overflow = over;
  return p;
}

__attribute__((noreturn)) void fail(Arith *a, const char *what) {
  rt_error("arithmetic expression: %s: \"%s\"", what, a->text);
  rt_die(2);
}

void next(Arith *a) {
  const char *p = a->pos;
  while (is_token_space(*p)) ++p;
  ArithToken t = {ARITH_EOF, ARITH_EOF, 0, p, 0};
  struct Op {
    const char *text;
    ArithTok kind;
    ArithTok op;
  };
  // Longest first, so that "<<=" is not read as "<<" then "=".
  static const Op ops[] = {
      {"<<=", ARITH_ASSIGN, ARITH_SHL}, {">>=", ARITH_ASSIGN, ARITH_SHR},
      {"||", ARITH_OROR, ARITH_EOF},    {"&&", ARITH_ANDAND, ARITH_EOF},
      {"==", ARITH_EQ, ARITH_EOF},      {"!=", ARITH_NE, ARITH_EOF},
      {"<=", ARITH_LE, ARITH_EOF},      {">=", ARITH_GE, ARITH_EOF},
      {"<<", ARITH_SHL, ARITH_EOF},     {">>", ARITH_SHR, ARITH_EOF},
      {"+=", ARITH_ASSIGN, ARITH_ADD},  {"-=", ARITH_ASSIGN, ARITH_SUB},
      {"*=", ARITH_ASSIGN, ARITH_MUL},  {"/=", ARITH_ASSIGN, ARITH_DIV},
      {"%=", ARITH_ASSIGN, ARITH_REM},  {"&=", ARITH_ASSIGN, ARITH_AND},
      {"^=", ARITH_ASSIGN, ARITH_XOR},  {"|=", ARITH_ASSIGN, ARITH_OR},
      {"(", ARITH_LPAREN, ARITH_EOF},   {")", ARITH_RPAREN, ARITH_EOF},
      {"?", ARITH_QUESTION, ARITH_EOF}, {":", ARITH_COLON, ARITH_EOF},
      {"|", ARITH_OR, ARITH_EOF},       {"^", ARITH_XOR, ARITH_EOF},
      {"&", ARITH_AND, ARITH_EOF},      {"<", ARITH_LT, ARITH_EOF},
      {">", ARITH_GT, ARITH_EOF},       {"+", ARITH_ADD, ARITH_EOF},
      {"-", ARITH_SUB, ARITH_EOF},      {"*", ARITH_MUL, ARITH_EOF},
      {"/", ARITH_DIV, ARITH_EOF},      {"%", ARITH_REM, ARITH_EOF},
      {"!", ARITH_NOT, ARITH_EOF},      {"~", ARITH_BITNOT, ARITH_EOF},
      {"=", ARITH_ASSIGN, ARITH_EOF},
  };
  if (*p == '\0') {
    t.kind = ARITH_EOF;
  } else if (is_digit(*p)) {
    bool overflow = false;
    // Constants saturate at the largest signed value, as strtoimax does.
    const char *end = read_constant(p, uint64_t(INT64_MAX), &t.value, &overflow);
    t.kind = ARITH_NUM;
    t.len = size_t(end - p);
  } else if (is_name_start(*p)) {
    const char *q = p;
    while (is_name_char(*q)) ++q;
    t.kind = ARITH_NAME;
    t.len = size_t(q - p);
  } else {
    t.kind = ARITH_BAD;
    t.len = 1;
    for (const Op &o : ops) {
      size_t n = rt_strlen(o.text);
      if (rt_strncmp(p, o.text, n) == 0) {
        t.kind = o.kind;
        t.op = o.op;
        t.len = n;
        break;
      }
    }
  }
  a->tok = t;
  a->pos = p + t.len;
}

uint64_t var_value(Arith *a, const char *name) {
  if (a->skip > 0) return 0;
  const char *text = rt_var_get(name);
  int64_t v = 0;
  if (text != nullptr && !rt_arith_number(text, &v)) {
    rt_error("Illegal number: %s", text);
    rt_die(2);
  }
  return uint64_t(v);
}

// The binary operators apart from && || and assignment: wrapping on
// unsigned values, signed where C's result depends on the sign.
uint64_t apply(Arith *a, ArithTok op, uint64_t x, uint64_t y) {
  int64_t sx = int64_t(x), sy = int64_t(y);
  switch (op) {
    case ARITH_OR:
      return x | y;
    case ARITH_XOR:
      return x ^ y;
    case ARITH_AND:
      return x & y;
    case ARITH_EQ:
      return x == y;
    case ARITH_NE:
      return x != y;
    case ARITH_LT:
      return sx < sy;
    case ARITH_LE:
      return sx <= sy;
    case ARITH_GT:
      return sx > sy;
    case ARITH_GE:
      return sx >= sy;
    // Shift counts are taken modulo 64, as both x86-64 and AArch64 do.
    case ARITH_SHL:
      return x << (y & 63);
    case ARITH_SHR:
      return uint64_t(sx >> (y & 63));
    case ARITH_ADD:
      return x + y;
    case ARITH_SUB:
      return x - y;
    case ARITH_MUL:
      return x * y;
    case ARITH_DIV:
    case ARITH_REM:
      if (a->skip > 0) return 0;
      if (y == 0) fail(a, "division by zero");
      // INT64_MIN / -1 overflows: the wrapped quotient, remainder 0.
      if (sy == -1) return op == ARITH_DIV ? 0 - x : 0;
      return op == ARITH_DIV ? uint64_t(sx / sy) : uint64_t(sx % sy);
    case ARITH_EOF:
    case ARITH_NUM:
    case ARITH_NAME:
    case ARITH_LPAREN:
    case ARITH_RPAREN:
    case ARITH_QUESTION:
    case ARITH_COLON:
    case ARITH_OROR:
    case ARITH_ANDAND:
    case ARITH_NOT:
    case ARITH_BITNOT:
    case ARITH_ASSIGN:
    case ARITH_BAD:
      break;
  }
  return 0;
}

uint64_t parse_assign(Arith *a);
uint64_t parse_cond(Arith *a);

uint64_t parse_unary(Arith *a) {
  ArithTok k = a->tok.kind;
  if (k == ARITH_SUB || k == ARITH_ADD || k == ARITH_NOT || k == ARITH_BITNOT) {
    next(a);
    uint64_t v = parse_unary(a);
    if (k == ARITH_SUB) return 0 - v;
    if (k == ARITH_NOT) return v == 0;
    if (k == ARITH_BITNOT) return ~v;
    return v;
  }
  if (k == ARITH_NUM) {
    uint64_t v = a->tok.value;
    next(a);
    return v;
  }
  if (k == ARITH_NAME) {
    char *name = rt_strndup(a->tok.start, a->tok.len);
    uint64_t v = var_value(a, name);
    rt_free(name);
    next(a);
    return v;
  }
  if (k == ARITH_LPAREN) {
    next(a);
    uint64_t v = parse_assign(a);
    if (a->tok.kind != ARITH_RPAREN) fail(a, "expecting ')'");
    next(a);
    return v;
  }
  fail(a, "expecting primary");
}

// Binding strength of a binary operator for parse_binary; 0 for others.
int binary_level(ArithTok k) {
  switch (k) {
    case ARITH_OROR:
      return 1;
    case ARITH_ANDAND:
      return 2;
    case ARITH_OR:
      return 3;
    case ARITH_XOR:
      return 4;
    case ARITH_AND:
      return 5;
    case ARITH_EQ:
    case ARITH_NE:
      return 6;
    case ARITH_LT:
    case ARITH_LE:
    case ARITH_GT:
    case ARITH_GE:
      return 7;
    case ARITH_SHL:
    case ARITH_SHR:
      return 8;
    case ARITH_ADD:
    case ARITH_SUB:
      return 9;
    case ARITH_MUL:
    case ARITH_DIV:
    case ARITH_REM:
      return 10;
    case ARITH_EOF:
    case ARITH_NUM:
    case ARITH_NAME:
    case ARITH_LPAREN:
    case ARITH_RPAREN:
    case ARITH_QUESTION:
    case ARITH_COLON:
    case ARITH_NOT:
    case ARITH_BITNOT:
    case ARITH_ASSIGN:
    case ARITH_BAD:
      return 0;
  }
  return 0;
}

// Left-associative operators binding at least as strongly as `level`.
uint64_t parse_binary(Arith *a, int level) {
  uint64_t x = level > 10 ? parse_unary(a) : parse_binary(a, level + 1);
  if (level > 10) return x;
  while (binary_level(a->tok.kind) == level) {
    ArithTok op = a->tok.kind;
    next(a);
    if (op == ARITH_OROR || op == ARITH_ANDAND) {
      // The right side is parsed either way, evaluated only when it decides.
      bool decided = op == ARITH_OROR ? x != 0 : x == 0;
      if (decided) ++a->skip;
      uint64_t y = parse_binary(a, level + 1);
      if (decided) --a->skip;
      x = decided ? (op == ARITH_OROR) : (y != 0);
    } else {
      uint64_t y = parse_binary(a, level + 1);
      x = apply(a, op, x, y);
    }
  }
  return x;
}

uint64_t parse_cond(Arith *a) {
  uint64_t c = parse_binary(a, 1);
  if (a->tok.kind != ARITH_QUESTION) return c;
  next(a);
  if (c == 0) ++a->skip;
  uint64_t yes = parse_assign(a);
  if (c == 0) --a->skip;
  if (a->tok.kind != ARITH_COLON) fail(a, "expecting ':'");
  next(a);
  if (c != 0) ++a->skip;
  uint64_t no = parse_cond(a);
  if (c != 0) --a->skip;
  return c != 0 ? yes : no;
}

uint64_t parse_assign(Arith *a) {
  if (a->tok.kind == ARITH_NAME) {
    // A name is assigned to only when an assignment operator follows it.
    Arith look = *a;
    next(&look);
    if (look.tok.kind == ARITH_ASSIGN) {
      char *name = rt_strndup(a->tok.start, a->tok.len);
      ArithTok op = look.tok.op;
      *a = look;
      next(a);
      uint64_t rhs = parse_assign(a);
      uint64_t v = rhs;
      if (op != ARITH_EOF) v = apply(a, op, var_value(a, name), rhs);
      if (a->skip == 0) {
        char buf[24];
        buf[rt_format_int(int64_t(v), buf)] = '\0';
        if (rt_var_set(name, buf, 0) != 0) rt_die(2);
      }
      rt_free(name);
      return v;
    }
  }
  return parse_cond(a);
}

}  // namespace

int64_t rt_arith_text(const char *text) {
  Arith a = {text, text, {ARITH_EOF, ARITH_EOF, 0, text, 0}, 0};
  next(&a);
  uint64_t v = parse_assign(&a);
  if (a.tok.kind != ARITH_EOF) fail(&a, "expecting EOF");
  return int64_t(v);
}

bool rt_arith_number(const char *text, int64_t *out) {
  const char *p = text;
  while (is_space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  int64_t v = 0;
  if (is_digit(*p)) {
    uint64_t mag = 0;
    bool overflow = false;
    p = read_constant(p, negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX), &mag, &overflow);
    if (overflow) return false;
    v = int64_t(negative ? 0 - mag : mag);
  } else {
    p = text;  // no digits: nothing converted, like strtoimax
    while (is_space(*p)) ++p;
    if (*p != '\0') return false;
  }
  while (is_space(*p)) ++p;
  if (*p != '\0') return false;
  *out = v;
  return true;
}
