// The front end: syntax-tree records, the tokenizer, the arithmetic and test
// parsers and the statement parser. Nothing here reports an error; the only
// input that is refused is one nesting deeper than AST_MAX_DEPTH.
#include "ast.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "arena.h"
#include "util.h"

// ---------------------------------------------------------------------------
// Syntax tree: constructors and destructors
// ---------------------------------------------------------------------------

namespace {

Arena *g_arena = nullptr;  // see ast_use_arena

template <typename T>
T *node_alloc() {
  return static_cast<T *>(ast_alloc(sizeof(T)));
}

}  // namespace

void ast_use_arena(Arena *arena) { g_arena = arena; }

Arena *ast_arena() { return g_arena; }

void *ast_alloc(size_t size) { return g_arena ? arena_alloc(g_arena, size) : util_calloc(1, size); }

char *ast_strndup(const char *s, size_t n) {
  if (!g_arena) return util_strndup(s, n);
  size_t len = 0;
  while (len < n && s[len]) ++len;
  char *copy = static_cast<char *>(arena_alloc(g_arena, len + 1));
  std::memcpy(copy, s, len);
  return copy;  // zero-filled: the NUL is there
}

char *ast_strdup(const char *s) { return ast_strndup(s, std::strlen(s)); }

void *ast_grow(void *p, size_t old_size, size_t new_size) {
  if (!g_arena) return util_realloc(p, new_size);
  void *bigger = arena_alloc(g_arena, new_size);
  if (old_size > 0) std::memcpy(bigger, p, old_size);
  return bigger;
}

void ast_release(void *p) {
  if (!g_arena) util_free(p);
}

ExprNode *expr_new_int(int64_t value) {
  ExprNode *e = node_alloc<ExprNode>();
  e->kind = EXPR_INT;
  e->int_value = value;
  return e;
}

ExprNode *expr_new_var(const char *name) {
  ExprNode *e = node_alloc<ExprNode>();
  e->kind = EXPR_VAR;
  e->var_name = ast_strdup(name);
  return e;
}

ExprNode *expr_new_binop(ArithOp op, ExprNode *left, ExprNode *right) {
  ExprNode *e = node_alloc<ExprNode>();
  e->kind = EXPR_BINOP;
  e->op = op;
  e->left = left;
  e->right = right;
  return e;
}

WordNode *word_new_literal(const char *text) {
  WordNode *w = node_alloc<WordNode>();
  w->kind = WORD_LITERAL;
  w->text = ast_strdup(text);
  return w;
}

WordNode *word_new_var(const char *name) {
  WordNode *w = node_alloc<WordNode>();
  w->kind = WORD_VAR;
  w->text = ast_strdup(name);
  return w;
}

TestNode *test_new_file(int32_t op, const char *path) {
  TestNode *t = node_alloc<TestNode>();
  t->kind = TEST_FILE;
  t->op = op;
  t->path = ast_strdup(path);
  return t;
}

TestNode *test_new_num(NumTestOp op, ExprNode *left, ExprNode *right) {
  TestNode *t = node_alloc<TestNode>();
  t->kind = TEST_NUM;
  t->op = op;
  t->left_expr = left;
  t->right_expr = right;
  return t;
}

TestNode *test_new_str(StrTestOp op, WordNode *left, WordNode *right) {
  TestNode *t = node_alloc<TestNode>();
  t->kind = TEST_STR;
  t->op = op;
  t->left_word = left;
  t->right_word = right;
  return t;
}

StmtNode *stmt_new(StmtKind kind) {
  StmtNode *s = node_alloc<StmtNode>();
  s->kind = kind;
  return s;
}

// Like ast_free, the node destructors free every pointer field whatever the
// kind: fields a kind does not use are null, and a node whose kind was changed
// or is unknown still gives back everything it holds.
void expr_free(ExprNode *e) {
  if (!e) return;
  ast_release(e->var_name);
  expr_free(e->left);
  expr_free(e->right);
  ast_release(e);
}

void word_free(WordNode *w) {
  if (!w) return;
  ast_release(w->text);
  ast_release(w);
}

void test_free(TestNode *t) {
  if (!t) return;
  ast_release(t->path);
  expr_free(t->left_expr);
  expr_free(t->right_expr);
  word_free(t->left_word);
  word_free(t->right_word);
  ast_release(t);
}

namespace {

void strings_free(char **strings, int32_t count) {
  if (!strings) return;
  for (int32_t i = 0; i < count; ++i) ast_release(strings[i]);
  ast_release(strings);
}

}  // namespace

// Every pointer field is freed whatever the kind: fields a kind does not use
// are null. Along `next` the walk is a loop, so a long script costs no stack;
// only nesting recurses, and the parser bounds that.
void ast_free(StmtNode *list) {
  while (list) {
    StmtNode *next = list->next;
    ast_release(list->var_name);
    expr_free(list->value_expr);
    ast_release(list->value_text);
    if (list->words) {
      for (int32_t i = 0; i < list->word_count; ++i) word_free(list->words[i]);
      ast_release(list->words);
    }
    test_free(list->cond);
    ast_free(list->then_body);
    ast_free(list->else_body);
    ast_release(list->loop_var);
    strings_free(list->items, list->item_count);
    ast_free(list->body);
    strings_free(list->argv, list->argc);
    expr_free(list->exit_expr);
    ast_release(list);
    list = next;
  }
}

// ---------------------------------------------------------------------------
// Tokenizer
// ---------------------------------------------------------------------------

namespace {

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

struct TokTextPool {
  struct Block {
    Block *older;
    size_t size;
    size_t used;
    char *bytes() { return reinterpret_cast<char *>(this + 1); }
  };
  Block *newest = nullptr;
  size_t next_size = 4096;

  ~TokTextPool() { release_older(nullptr); }
  TokTextPool() = default;
  TokTextPool(const TokTextPool &) = delete;
  TokTextPool &operator=(const TokTextPool &) = delete;

  // The text copied last: a run of statements that repeat one word (x=1;
  // x=1; ...) holds it once. Null once the blocks are reused.
  char *last = nullptr;
  size_t last_size = 0;

  // A NUL-terminated copy of n bytes; it never moves. Nobody writes into it,
  // so equal texts in a row share one copy.
  char *copy(const char *s, size_t n) {
    if (last && n == last_size && std::memcmp(last, s, n) == 0) return last;
    if (!newest || newest->size - newest->used < n + 1) {
      // Blocks double up to 1 MiB; a longer text gets a block of its own.
      size_t size = n + 1 > next_size ? n + 1 : next_size;
      if (next_size < (size_t{1} << 20)) next_size *= 2;
      if (size > SIZE_MAX - sizeof(Block)) util_out_of_memory();
      Block *b = static_cast<Block *>(util_malloc(sizeof(Block) + size));
      *b = Block{newest, size, 0};
      newest = b;
    }
    char *out = newest->bytes() + newest->used;
    if (n > 0) std::memcpy(out, s, n);
    out[n] = '\0';
    newest->used += n + 1;
    last = out;
    last_size = n;
    return out;
  }

  // Gives back every block older than keep (all of them for null).
  void release_older(Block *keep) {
    last = nullptr;
    Block *b = keep ? keep->older : newest;
    while (b) {
      Block *older = b->older;
      util_free(b);
      b = older;
    }
    if (keep) {
      keep->older = nullptr;
    } else {
      newest = nullptr;
    }
  }
};

namespace {

// The texts of no byte or one: shared by every list rather than copied, since
// a script of one-byte words would otherwise hold a pool as large as itself.
// Nobody writes into a token's text.
struct ShortTexts {
  char text[256][2] = {};
  constexpr ShortTexts() {
    for (int c = 0; c < 256; ++c) text[c][0] = static_cast<char>(c);
  }
};
ShortTexts g_short_texts;

// Appends a token; its text (null for none) is copied into the list's pool.
void tok_push(TokenList *list, TokKind kind, const char *text, size_t length, int32_t is_var,
              int32_t is_arith) {
  if (list->count == list->capacity) {
    // The count is a signed 32-bit number: a script with more tokens than it
    // can hold is treated like any other exhaustion instead of wrapping.
    if (list->capacity == INT32_MAX) util_out_of_memory();
    int32_t capacity = list->capacity == 0              ? 16
                       : list->capacity > INT32_MAX / 2 ? INT32_MAX
                                                        : list->capacity * 2;
    list->tokens = static_cast<Token *>(
        util_realloc(list->tokens, static_cast<size_t>(capacity) * sizeof(Token)));
    list->capacity = capacity;
  }
  char *copy = nullptr;
  if (text && length <= 1) {
    copy = g_short_texts.text[length ? static_cast<unsigned char>(text[0]) : 0];
  } else if (text) {
    if (!list->texts) {
      list->texts = new (std::nothrow) TokTextPool;
      if (!list->texts) util_out_of_memory();
    }
    copy = list->texts->copy(text, length);
  }
  Token &t = list->tokens[list->count++];
  t.kind = kind;
  t.text = copy;
  t.is_var = static_cast<uint8_t>(is_var != 0);
  t.is_arith = static_cast<uint8_t>(is_arith != 0);
  t.offset = 0;
}

// Where each token starts: its byte offset in the script.
struct PositionTracker {
  const char *text;

  // Gives the list's last token, which starts at `start`, its position.
  void mark(TokenList *list, const char *start) {
    list->tokens[list->count - 1].offset = static_cast<uint32_t>(start - text);
  }
};

// The work buffer of double-quoted words; it grows, so a word may be of any
// length, and it is reused for every word of the script.
struct WordBuffer {
  char *bytes = nullptr;
  size_t size = 0;
  size_t allocated = 0;
  WordBuffer() = default;
  WordBuffer(const WordBuffer &) = delete;
  WordBuffer &operator=(const WordBuffer &) = delete;
  ~WordBuffer() { util_free(bytes); }

  void push(char c) {
    if (size == allocated) {
      if (allocated > SIZE_MAX / 2) util_out_of_memory();
      allocated = allocated ? allocated * 2 : 4096;
      bytes = static_cast<char *>(util_realloc(bytes, allocated));
    }
    bytes[size++] = c;
  }
};

// Bytes that end an unquoted word. Carriage return, vertical tab and form feed
// are among them (white space) and are then skipped like blanks, which lets
// scripts with CRLF line ends through.
// A table of them, since the tokenizer asks of nearly every byte.
struct UnquotedEnds {
  bool ends[256] = {};
  constexpr UnquotedEnds() {
    for (int c = 0; c < 256; ++c) {
      switch (c) {
        case '\0':
        case '"':
        case '#':
        case '$':
        case '\'':
        case ';':
        case '[':
        case ']':
          ends[c] = true;
          break;
        default:
          ends[c] = util_is_space(c);
      }
    }
  }
};
constexpr UnquotedEnds kUnquotedEnds;

bool ends_unquoted(unsigned char c) { return kUnquotedEnds.ends[c]; }

// After the opening quote; returns the byte after the closing quote (or the
// NUL of an unterminated one).
const char *tokenize_double_quoted(TokenList *list, WordBuffer *buf, const char *p) {
  buf->size = 0;
  while (*p && *p != '"') {
    if (*p == '\\' && p[1]) {
      char next = p[1];
      if (next == '"' || next == '$' || next == '\\' || next == '`') {
        buf->push(next);
      } else {
        buf->push('\\');
        buf->push(next);
      }
      p += 2;
    } else {
      buf->push(*p++);
    }
  }
  if (*p == '"') ++p;

  // The whole content decides whether this is a variable reference: "$" and
  // nothing but name characters after it.
  bool is_var = buf->size > 0 && buf->bytes[0] == '$';
  for (size_t i = 1; is_var && i < buf->size; ++i) {
    is_var = util_is_name_char(static_cast<unsigned char>(buf->bytes[i]));
  }
  if (is_var) {
    tok_push(list, TOK_WORD, buf->bytes + 1, buf->size - 1, 1, 0);
  } else {
    tok_push(list, TOK_WORD, buf->bytes ? buf->bytes : "", buf->size, 0, 0);
  }
  return p;
}

// At the '$'; returns the byte after the reference or substitution.
const char *tokenize_dollar(TokenList *list, const char *p) {
  if (p[1] == '(' && p[2] == '(') {
    const char *start = p + 3;
    const char *q = start;
    while (*q && !(q[0] == ')' && q[1] == ')')) ++q;
    tok_push(list, TOK_WORD, start, static_cast<size_t>(q - start), 0, 1);
    return *q ? q + 2 : q;
  }
  const char *start = p + 1;
  const char *q = start;
  while (util_is_name_char(static_cast<unsigned char>(*q))) ++q;
  tok_push(list, TOK_WORD, start, static_cast<size_t>(q - start), 1, 0);
  return q;
}

}  // namespace

void text_lines_init(TextLines *lines, const char *text) {
  lines->text = text;
  lines->starts.assign(1, 0);
  lines->scanned = 0;
}

void text_lines_find(TextLines *lines, uint32_t offset, int32_t *line, int32_t *column) {
  while (lines->scanned < offset) {
    const char *from = lines->text + lines->scanned;
    const void *nl = std::memchr(from, '\n', offset - lines->scanned);
    if (!nl) {
      lines->scanned = offset;
      break;
    }
    lines->scanned = static_cast<uint32_t>(static_cast<const char *>(nl) - lines->text) + 1;
    lines->starts.push_back(lines->scanned);
  }
  // The last line that starts at or before the offset (a start past the
  // offset may be known from an earlier, later question).
  auto after = std::upper_bound(lines->starts.begin(), lines->starts.end(), offset);
  size_t index = static_cast<size_t>(after - lines->starts.begin()) - 1;
  // A script of 256 MiB (the driver's limit) has fewer lines and columns
  // than a signed 32-bit count.
  *line = static_cast<int32_t>(index + 1);
  *column = static_cast<int32_t>(offset - lines->starts[index] + 1);
}

void tok_add(TokenList *list, TokKind kind, const char *text, int32_t is_var, int32_t is_arith) {
  tok_push(list, kind, text, text ? std::strlen(text) : 0, is_var, is_arith);
}

void tok_list_clear(TokenList *list) {
  util_free(list->elided_pairs);
  list->elided_pairs = nullptr;
  list->elided_at = list->elided = 0;
  list->elided_semis = false;
  list->elided_pair_total = 0;
  delete list->texts;
  list->texts = nullptr;
  util_free(list->tokens);
  list->tokens = nullptr;
  list->count = list->capacity = list->pos = 0;
}

void tok_list_free(TokenList *list) {
  if (!list) return;
  tok_list_clear(list);
  util_free(list);
}

namespace {

// One construct of the script from p on: a token, white space or a comment.
// Returns where the next construct starts.
const char *tokenize_step(TokenList *list, WordBuffer *buf, PositionTracker *where, const char *p) {
  const char *token_start = p;
  const int32_t before = list->count;
  unsigned char c = static_cast<unsigned char>(*p);
  if (c == '\n') {
    // Read piecemeal, a line feed right after a line-feed token (blank lines,
    // comment lines) adds none: every reader takes a run of separators as
    // one, and only adjacent semicolons mean anything more (the ';;'
    // warning). The whole list of tokenize keeps every one.
    bool repeated =
        list->stream && list->count > 0 && list->tokens[list->count - 1].kind == TOK_NEWLINE;
    if (!repeated) tok_push(list, TOK_NEWLINE, nullptr, 0, 0, 0);
    ++p;
  } else if (util_is_space(c)) {
    ++p;
  } else if (c == ';') {
    tok_push(list, TOK_SEMI, nullptr, 0, 0, 0);
    ++p;
  } else if (c == '#') {
    while (*p && *p != '\n') ++p;
  } else if (c == '"') {
    p = tokenize_double_quoted(list, buf, p + 1);
  } else if (c == '\'') {
    const char *start = p + 1;
    const char *q = std::strchr(start, '\'');
    if (!q) q = start + std::strlen(start);
    tok_push(list, TOK_WORD, start, static_cast<size_t>(q - start), 0, 0);
    p = *q ? q + 1 : q;
  } else if (c == '$') {
    p = tokenize_dollar(list, p);
  } else if (c == '[' || c == ']') {
    tok_push(list, TOK_WORD, p, 1, 0, 0);
    ++p;
  } else {
    const char *start = p;
    while (!ends_unquoted(static_cast<unsigned char>(*p))) ++p;
    tok_push(list, TOK_WORD, start, static_cast<size_t>(p - start), 0, 0);
  }
  if (list->count != before) where->mark(list, token_start);
  return p;
}

}  // namespace

struct TokStream {
  const char *p;  // the text not yet tokenized
  WordBuffer buf;
  PositionTracker where;
};

TokenList *tokenize(const char *text) {
  TokenList *list = static_cast<TokenList *>(util_calloc(1, sizeof(TokenList)));
  WordBuffer buf;
  const char *p = text;
  PositionTracker where{text};
  while (*p) p = tokenize_step(list, &buf, &where, p);
  tok_push(list, TOK_END, nullptr, 0, 0, 0);
  where.mark(list, p);
  return list;
}

namespace {

// Tokenizes on until the list holds one more token (the end token last).
void tok_pull(TokenList *list) {
  TokStream *stream = list->stream;
  int32_t before = list->count;
  while (*stream->p && list->count == before) {
    stream->p = tokenize_step(list, &stream->buf, &stream->where, stream->p);
  }
  if (list->count == before) {
    tok_push(list, TOK_END, nullptr, 0, 0, 0);
    stream->where.mark(list, stream->p);
  }
}

// Drops the tokens before pos: they belong to statements already parsed.
// The pool starts again from its newest block, with the texts of the few
// tokens after pos (read ahead) copied into it again.
void tok_drop_consumed(TokenList *list) {
  list->elided_at = list->elided = 0;
  list->elided_semis = false;
  list->elided_pair_total = 0;
  int32_t rest = list->count - list->pos;
  if (rest > 0)
    std::memmove(list->tokens, list->tokens + list->pos, sizeof(Token) * static_cast<size_t>(rest));
  list->count = rest;
  list->pos = 0;
  TokTextPool *pool = list->texts;
  if (!pool) return;
  std::string ahead;
  for (int32_t i = 0; i < rest; ++i) {
    const char *text = list->tokens[i].text;
    if (text) ahead.append(text, std::strlen(text) + 1);
  }
  pool->release_older(pool->newest);
  pool->newest->used = 0;
  pool->last = nullptr;
  const char *p = ahead.data();
  for (int32_t i = 0; i < rest; ++i) {
    Token &t = list->tokens[i];
    if (!t.text) continue;
    size_t n = std::strlen(p);
    t.text = pool->copy(p, n);
    p += n + 1;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Arithmetic
// ---------------------------------------------------------------------------
//
// Depth of an arithmetic tree, as the nesting limit counts it: a number or a
// name is 0; an operator, a unary minus and a parenthesised group each add 1
// over their deepest operand. Groups build no node but count, so that the
// parser's own recursion (three frames per group, one per unary minus) is
// bounded by the same limit as the tree it returns.

namespace {

struct ArithCursor {
  const char *p;
  int32_t open;   // groups and unary minuses around the current primary
  bool too_deep;  // set once; every level then returns null
};

void skip_blanks(ArithCursor *c) {
  while (*c->p == ' ' || *c->p == '\t') ++c->p;
}

ExprNode *parse_arith_additive(ArithCursor *c, int32_t *depth);
ExprNode *parse_arith_muldiv(ArithCursor *c, int32_t *depth);
ExprNode *parse_arith_primary(ArithCursor *c, int32_t *depth);

// One more level over `inner`; false (and the cursor marked) beyond the limit.
bool deepen(ArithCursor *c, int32_t inner, int32_t *depth) {
  if (inner >= AST_MAX_DEPTH) {
    c->too_deep = true;
    return false;
  }
  *depth = inner + 1;
  return true;
}

// Left-associative chain over `operand` with the operators in `ops`.
ExprNode *parse_arith_chain(ArithCursor *c, int32_t *depth, const char *ops,
                            ExprNode *(*operand)(ArithCursor *, int32_t *)) {
  int32_t left_depth = 0;
  ExprNode *left = operand(c, &left_depth);
  if (!left) return nullptr;
  for (;;) {
    skip_blanks(c);
    char op = *c->p;
    if (op == '\0' || !std::strchr(ops, op)) break;
    ++c->p;
    int32_t right_depth = 0;
    ExprNode *right = operand(c, &right_depth);
    int32_t joined = 0;
    if (!right || !deepen(c, left_depth > right_depth ? left_depth : right_depth, &joined)) {
      expr_free(left);
      expr_free(right);
      return nullptr;
    }
    left = expr_new_binop(static_cast<ArithOp>(op), left, right);
    left_depth = joined;
  }
  *depth = left_depth;
  return left;
}

ExprNode *parse_arith_additive(ArithCursor *c, int32_t *depth) {
  return parse_arith_chain(c, depth, "+-", parse_arith_muldiv);
}

ExprNode *parse_arith_muldiv(ArithCursor *c, int32_t *depth) {
  return parse_arith_chain(c, depth, "*/%", parse_arith_primary);
}

ExprNode *parse_arith_primary(ArithCursor *c, int32_t *depth) {
  skip_blanks(c);
  unsigned char first = static_cast<unsigned char>(*c->p);
  *depth = 0;

  if (first == '(' || first == '-') {
    // Whatever this opens ends up at least open + 1 deep: refuse before
    // recursing, so a million '(' cost no more than the limit in stack.
    if (c->open >= AST_MAX_DEPTH) {
      c->too_deep = true;
      return nullptr;
    }
    ++c->p;
    ++c->open;
    int32_t inner_depth = 0;
    ExprNode *inner =
        first == '(' ? parse_arith_additive(c, &inner_depth) : parse_arith_primary(c, &inner_depth);
    --c->open;
    if (!inner || !deepen(c, inner_depth, depth)) {
      expr_free(inner);
      return nullptr;
    }
    if (first == '-') return expr_new_binop(ARITH_SUB, expr_new_int(0), inner);
    // A missing ')' is tolerated; text before the next ')' is dropped.
    while (*c->p && *c->p != ')') ++c->p;
    if (*c->p == ')') ++c->p;
    return inner;
  }

  if (first == '$' || is_letter(first) || first == '_') {
    if (first == '$') ++c->p;
    const char *start = c->p;
    while (util_is_name_char(static_cast<unsigned char>(*c->p))) ++c->p;
    ExprNode *e = node_alloc<ExprNode>();
    e->kind = EXPR_VAR;
    e->var_name = ast_strndup(start, static_cast<size_t>(c->p - start));
    return e;
  }

  // Digits wrap modulo 2^64, computed unsigned so the host never overflows.
  uint64_t value = 0;
  while (util_is_digit(static_cast<unsigned char>(*c->p))) {
    value = value * 10u + static_cast<uint64_t>(*c->p - '0');
    ++c->p;
  }
  return expr_new_int(static_cast<int64_t>(value));
}

}  // namespace

ExprNode *parse_arith_expr(const char *text, bool *too_deep) {
  ArithCursor c{text, 0, false};
  int32_t depth = 0;
  ExprNode *e = parse_arith_additive(&c, &depth);
  if (c.too_deep && too_deep) *too_deep = true;
  return e;
}

// ---------------------------------------------------------------------------
// Tests and words
// ---------------------------------------------------------------------------

namespace {

// What a parser reads at one position. Where the input has ended, the token
// read is an empty plain word that is not consumed: the end token stays the
// last thing every parser sees.
struct TokenView {
  const char *text;
  int32_t is_var;
  int32_t is_arith;
};

// A list read piecemeal is tokenized on here, when the parser reaches its
// last token. The reference stays valid until the next call: the array may
// move then (a token's text never does).
const Token &tok_current(TokenList *list) {
  while (list->pos >= list->count && list->stream) tok_pull(list);
  return list->tokens[list->pos];
}

bool tok_at_end(TokenList *list) { return tok_current(list).kind == TOK_END; }

bool tok_is_word(TokenList *list) { return tok_current(list).kind == TOK_WORD; }

bool tok_is_separator(TokenList *list) {
  TokKind kind = tok_current(list).kind;
  return kind == TOK_SEMI || kind == TOK_NEWLINE;
}

bool tok_is_plain(TokenList *list, const char *word) {
  const Token &t = tok_current(list);
  return t.kind == TOK_WORD && !t.is_var && !t.is_arith && std::strcmp(t.text, word) == 0;
}

void tok_skip_separators(TokenList *list) {
  while (tok_is_separator(list)) ++list->pos;
}

void tok_skip_plain(TokenList *list, const char *word) {
  if (tok_is_plain(list, word)) ++list->pos;
}

// Skips separators, then reads and consumes one token (not the end token).
TokenView tok_take(TokenList *list) {
  tok_skip_separators(list);
  if (tok_at_end(list)) return TokenView{"", 0, 0};
  const Token &t = tok_current(list);
  ++list->pos;
  return TokenView{t.text, t.is_var, t.is_arith};
}

// A numeric operand: arithmetic, a variable, or the decimal value of the text.
ExprNode *numeric_operand(const TokenView &t, bool *too_deep) {
  if (t.is_arith) return parse_arith_expr(t.text, too_deep);
  if (t.is_var) return expr_new_var(t.text);
  return expr_new_int(util_decimal(t.text));
}

NumTestOp numeric_op(const char *text) {
  static const struct {
    const char *text;
    NumTestOp op;
  } kOps[] = {{"-eq", NUM_OP_EQ}, {"-ne", NUM_OP_NE}, {"-lt", NUM_OP_LT},
              {"-le", NUM_OP_LE}, {"-gt", NUM_OP_GT}, {"-ge", NUM_OP_GE}};
  for (const auto &o : kOps) {
    if (std::strcmp(text, o.text) == 0) return o.op;
  }
  return NUM_OP_OTHER;
}

// A test cut off by the end of the input reads every missing operand, the
// operator and the closing bracket as empty words (see tok_take): `[ -f` is a
// file test of the empty path, `[ $a -lt` compares with 0, `[ a` is a string
// test against the empty operator text (so "!="). Only a missing "[" gives no
// test at all.
TestNode *parse_test_at(TokenList *list, bool *too_deep) {
  tok_skip_separators(list);
  if (tok_at_end(list)) return nullptr;
  TokenView open = tok_take(list);
  if (std::strcmp(open.text, "[") != 0) return nullptr;

  TokenView first = tok_take(list);
  TestNode *test = nullptr;
  if (first.text[0] == '-' && first.text[1] != '\0' && first.text[2] == '\0') {
    TokenView path = tok_take(list);
    test = test_new_file(static_cast<unsigned char>(first.text[1]), path.text);
  } else {
    TokenView op = tok_take(list);
    TokenView right = tok_take(list);
    if (op.text[0] == '-') {
      bool deep = false;
      ExprNode *left_expr = numeric_operand(first, &deep);
      ExprNode *right_expr = deep ? nullptr : numeric_operand(right, &deep);
      if (deep) {
        expr_free(left_expr);
        expr_free(right_expr);
        if (too_deep) *too_deep = true;
        return nullptr;
      }
      test = test_new_num(numeric_op(op.text), left_expr, right_expr);
    } else {
      StrTestOp code = std::strcmp(op.text, "=") == 0 ? STR_OP_EQ : STR_OP_NE;
      test = test_new_str(code, token_to_word(first.text, first.is_var),
                          token_to_word(right.text, right.is_var));
    }
  }
  tok_take(list);  // the closing bracket, whatever it is
  return test;
}

}  // namespace

TestNode *parse_test(TokenList *list, bool *too_deep) {
  bool deep = false;
  TestNode *t = parse_test_at(list, &deep);
  if (deep && too_deep) *too_deep = true;
  return t;
}

WordNode *token_to_word(const char *text, int32_t is_var) {
  return is_var ? word_new_var(text) : word_new_literal(text);
}

// ---------------------------------------------------------------------------
// Statement parser
// ---------------------------------------------------------------------------
//
// Nesting: a statement list knows how many compound statements (if, while,
// for) enclose it; a compound statement in it is one deeper, and so is every
// elif of a chain, since the tree holds it as an if inside the else branch.
// A statement beyond AST_MAX_DEPTH is refused before anything inside it is
// parsed, so the recursion never runs deeper than the limit.

namespace {

struct Parser {
  TokenList *list;
  bool too_deep;
  // Set while skimming (ast_stream_skim): told of each statement's first
  // token.
  const AstStartWatch *starts = nullptr;
  // Nobody reads the tokens once parsed (skimming, or no warnings): those
  // before a statement, and separators between statements, are given back
  // as the parser goes. The tree holds copies of what it takes from them.
  bool forget_tokens = false;
  // Words of an echo, and arguments of a command, from this index on are
  // never generated (see ast_stream_cut_words); 0: all are kept.
  int32_t word_horizon = 0;
};

// Inside a long statement, the tokens already read when nobody reads them
// once parsed. A caller holds no token across this (texts move).
void forget_read_tokens(Parser *ps) {
  if (ps->forget_tokens && ps->list->pos >= 4096) tok_drop_consumed(ps->list);
}

// A statement (or an elif) begins at the current token.
void statement_begins(Parser *ps) {
  if (ps->forget_tokens) tok_drop_consumed(ps->list);
  if (ps->starts) ps->starts->start(ps->starts->context, tok_current(ps->list));
}

// Skips the separators between two statements, a run of which may be long.
void skip_between(Parser *ps) {
  TokenList *list = ps->list;
  if (!ps->forget_tokens) {
    tok_skip_separators(list);
    return;
  }
  while (tok_is_separator(list)) {
    ++list->pos;
    if (list->pos >= 4096) tok_drop_consumed(list);
  }
}

// A list whose statements are all dropped: each is read for the nesting
// limit only and given back as soon as it is read.
struct DropSink final : AstListSink {
  bool keep() override { return false; }
  void dropped(StmtKind) override {}
  void simple(StmtNode *s) override { ast_free(s); }
  AstListSink *open(StmtNode *) override { return this; }
  AstListSink *middle(StmtNode *) override { return this; }
  void close(StmtNode *s) override { ast_free(s); }
};
DropSink g_drop;

// The plain tree: every statement linked where it stands.
struct LinkSink final : AstListSink {
  StmtNode **tail;
  std::unique_ptr<LinkSink> child;  // the open compound's list
  explicit LinkSink(StmtNode **at) : tail(at) {}
  bool keep() override { return true; }
  void dropped(StmtKind) override {}
  void simple(StmtNode *s) override {
    *tail = s;
    tail = &s->next;
  }
  AstListSink *open(StmtNode *s) override {
    simple(s);
    return list_at(s->kind == STMT_IF ? &s->then_body : &s->body);
  }
  AstListSink *middle(StmtNode *s) override { return list_at(&s->else_body); }
  void close(StmtNode *) override {}
  AstListSink *list_at(StmtNode **at) {
    if (child) {
      child->tail = at;
    } else {
      child = std::make_unique<LinkSink>(at);
    }
    return child.get();
  }
};

bool parse_list(Parser *ps, const char *stop, int32_t depth, AstListSink *sink);
bool parse_if_chain(Parser *ps, StmtNode *s, int32_t depth, AstListSink *sink);

// Reads one thing the sink does not keep (read_into reads it into the sink it
// is given) and gives its memory back at once; the sink is told its kind.
template <typename Read>
bool read_dropped(AstListSink *sink, StmtKind kind, Read read_into) {
  Arena *arena = ast_arena();
  ArenaMark mark = arena ? arena_mark(arena) : ArenaMark{};
  bool ok = read_into(static_cast<AstListSink *>(&g_drop), &kind);
  if (arena) arena_reset(arena, mark);
  if (ok) sink->dropped(kind);
  return ok;
}

// Growable array of heap strings or words, appended to while a statement
// collects its words.
template <typename T>
void array_push(T **&array, int32_t &count, int32_t &allocated, T *item) {
  if (count == allocated) {
    // Counts are signed 32-bit: never wrap, even for absurdly long statements.
    if (allocated == INT32_MAX) util_out_of_memory();
    allocated = allocated == 0 ? 4 : allocated > INT32_MAX / 2 ? INT32_MAX : allocated * 2;
    array = static_cast<T **>(ast_grow(array, static_cast<size_t>(count) * sizeof(T *),
                                       static_cast<size_t>(allocated) * sizeof(T *)));
  }
  array[count++] = item;
}
void set_value_from_text(StmtNode *s, const char *value) {
  if (util_is_integer_text(value)) {
    s->value_expr = expr_new_int(util_decimal(value));
  } else {
    s->value_text = ast_strdup(value);
  }
}

// Null only when an arithmetic value nests too deep.
StmtNode *parse_assign(Parser *ps, const char *word, const char *eq) {
  TokenList *list = ps->list;
  StmtNode *s = stmt_new(STMT_ASSIGN);
  s->var_name = ast_strndup(word, static_cast<size_t>(eq - word));
  const char *value = eq + 1;
  if (*value) {
    set_value_from_text(s, value);
  } else if (tok_is_word(list)) {
    const Token &t = tok_current(list);
    ++list->pos;
    if (t.is_arith) {
      s->value_expr = parse_arith_expr(t.text, &ps->too_deep);
      if (!s->value_expr) {
        ast_free(s);
        return nullptr;
      }
    } else if (t.is_var) {
      s->value_expr = expr_new_var(t.text);
    } else {
      set_value_from_text(s, t.text);
    }
  } else {
    s->value_text = ast_strdup("");
  }
  return s;
}

// keep: false for a statement that is dropped (only its tokens are read).
// Past the word horizon a literal word is never generated nor planned, and
// a variable matters to the plan by its name only (its kind there is the same
// at each of its words): each name is kept once.
StmtNode *parse_echo(Parser *ps, bool keep) {
  TokenList *list = ps->list;
  StmtNode *s = stmt_new(STMT_ECHO);
  int32_t allocated = 0;
  std::unordered_set<std::string_view> late_names;
  while (tok_is_word(list)) {
    const Token &t = tok_current(list);
    if (!keep) {
      // Nothing of it is kept.
    } else if (ps->word_horizon <= 0 || s->word_count < ps->word_horizon) {
      array_push(s->words, s->word_count, allocated, token_to_word(t.text, t.is_var));
    } else if (t.is_var && late_names.find(std::string_view(t.text)) == late_names.end()) {
      WordNode *w = token_to_word(t.text, t.is_var);
      array_push(s->words, s->word_count, allocated, w);
      late_names.insert(std::string_view(w->text));
    }
    ++list->pos;
    forget_read_tokens(ps);
  }
  return s;
}

// Past the word horizon no argument is generated, nor read by anything else.
StmtNode *parse_command(Parser *ps, const char *name, bool keep) {
  TokenList *list = ps->list;
  StmtNode *s = stmt_new(STMT_COMMAND);
  int32_t allocated = 0;
  if (keep) array_push(s->argv, s->argc, allocated, ast_strdup(name));
  while (tok_is_word(list)) {
    if (keep && (ps->word_horizon <= 0 || s->argc < ps->word_horizon))
      array_push(s->argv, s->argc, allocated, ast_strdup(tok_current(list).text));
    ++list->pos;
    forget_read_tokens(ps);
  }
  return s;
}

StmtNode *parse_exit(Parser *ps) {
  TokenList *list = ps->list;
  StmtNode *s = stmt_new(STMT_EXIT);
  if (!tok_is_word(list)) {
    s->exit_expr = expr_new_int(0);
    return s;
  }
  const Token &t = tok_current(list);
  ++list->pos;
  s->exit_expr = numeric_operand(TokenView{t.text, t.is_var, t.is_arith}, &ps->too_deep);
  if (!s->exit_expr) {
    ast_free(s);
    return nullptr;
  }
  return s;
}

// An if or elif from its condition on (its keyword read), at nesting
// `depth`: the condition and the then-list, then the elif or else part.
// The closing "fi" is the outermost if's to read.
bool parse_if_chain(Parser *ps, StmtNode *s, int32_t depth, AstListSink *sink) {
  TokenList *list = ps->list;
  s->cond = parse_test(list, &ps->too_deep);
  if (ps->too_deep) {
    ast_free(s);
    return false;
  }
  tok_skip_separators(list);
  tok_skip_plain(list, "then");
  tok_skip_separators(list);
  bool ok = parse_list(ps, "fi", depth, sink->open(s));
  if (ok) {
    AstListSink *rest = sink->middle(s);
    tok_skip_separators(list);
    if (tok_is_plain(list, "elif")) {
      statement_begins(ps);
      ++list->pos;
      // An elif is an if inside the else branch, one level deeper.
      if (depth >= AST_MAX_DEPTH) {
        ps->too_deep = true;
        ok = false;
      } else if (rest->keep()) {
        ok = parse_if_chain(ps, stmt_new(STMT_IF), depth + 1, rest);
      } else {
        ok = read_dropped(rest, STMT_IF, [&](AstListSink *into, StmtKind *) {
          return parse_if_chain(ps, stmt_new(STMT_IF), depth + 1, into);
        });
      }
    } else if (tok_is_plain(list, "else")) {
      ++list->pos;
      tok_skip_separators(list);
      ok = parse_list(ps, "fi", depth, rest);
    }
  }
  sink->close(s);
  return ok;
}

bool parse_if(Parser *ps, int32_t depth, AstListSink *sink) {
  if (!parse_if_chain(ps, stmt_new(STMT_IF), depth, sink)) return false;
  tok_skip_separators(ps->list);
  tok_skip_plain(ps->list, "fi");
  return true;
}

// Body and closing "done" of a loop whose head is read; false when the body
// nests too deep.
bool parse_loop_body(Parser *ps, StmtNode *s, int32_t depth, AstListSink *sink) {
  TokenList *list = ps->list;
  tok_skip_separators(list);
  tok_skip_plain(list, "do");
  tok_skip_separators(list);
  bool ok = parse_list(ps, "done", depth, sink->open(s));
  sink->close(s);
  if (!ok) return false;
  tok_skip_separators(list);
  tok_skip_plain(list, "done");
  return true;
}

bool parse_while(Parser *ps, int32_t depth, AstListSink *sink) {
  StmtNode *s = stmt_new(STMT_WHILE);
  s->cond = parse_test(ps->list, &ps->too_deep);
  if (ps->too_deep) {
    ast_free(s);
    return false;
  }
  return parse_loop_body(ps, s, depth, sink);
}

// A `for` with no word after it (a separator or the end of the input) gets
// the empty loop-variable name, and the separator is left where it stands:
// the items and the body are then parsed from there as usual.
bool parse_for(Parser *ps, int32_t depth, AstListSink *sink) {
  TokenList *list = ps->list;
  StmtNode *s = stmt_new(STMT_FOR);
  if (tok_is_word(list)) {
    s->loop_var = ast_strdup(tok_current(list).text);
    ++list->pos;
  } else {
    s->loop_var = ast_strdup("");
  }
  tok_skip_separators(list);
  tok_skip_plain(list, "in");
  int32_t allocated = 0;
  while (tok_is_word(list) && !tok_is_plain(list, "do")) {
    array_push(s->items, s->item_count, allocated, ast_strdup(tok_current(list).text));
    ++list->pos;
  }
  return parse_loop_body(ps, s, depth, sink);
}

// A statement without a list inside it, to the sink; false (null) only when
// an arithmetic value nests too deep.
bool give_simple(AstListSink *sink, StmtNode *s) {
  if (!s) return false;
  sink->simple(s);
  return true;
}

// One statement from its first word (a word token at pos) on, inside a list
// at nesting `depth`, into the sink; *kind is set to its kind. False only when
// it nests too deep.
bool parse_statement(Parser *ps, int32_t depth, AstListSink *sink, StmtKind *kind) {
  TokenList *list = ps->list;
  const Token &t = tok_current(list);
  ++list->pos;
  *kind = STMT_COMMAND;
  // A dropped statement builds no words.
  const bool keep = sink != &g_drop;
  if (t.is_var || t.is_arith) return give_simple(sink, parse_command(ps, t.text, keep));

  const char *word = t.text;
  // The first byte rules out most keywords before any comparison.
  auto is = [word](const char *keyword) {
    return word[0] == keyword[0] && !std::strcmp(word, keyword);
  };
  bool compound = is("if") || is("while") || is("for");
  if (compound && depth >= AST_MAX_DEPTH) {
    ps->too_deep = true;
    return false;
  }
  if (is("echo")) {
    *kind = STMT_ECHO;
    return give_simple(sink, parse_echo(ps, keep));
  }
  if (is("exit")) {
    *kind = STMT_EXIT;
    return give_simple(sink, parse_exit(ps));
  }
  if (is("if")) {
    *kind = STMT_IF;
    return parse_if(ps, depth + 1, sink);
  }
  if (is("while")) {
    *kind = STMT_WHILE;
    return parse_while(ps, depth + 1, sink);
  }
  if (is("for")) {
    *kind = STMT_FOR;
    return parse_for(ps, depth + 1, sink);
  }
  const char *eq = std::strchr(word, '=');
  if (eq && eq != word) {
    *kind = STMT_ASSIGN;
    return give_simple(sink, parse_assign(ps, word, eq));
  }
  return give_simple(sink, parse_command(ps, word, keep));
}

// One statement of a list into its sink, or read and dropped.
bool parse_list_statement(Parser *ps, int32_t depth, AstListSink *sink) {
  statement_begins(ps);
  StmtKind kind = STMT_COMMAND;
  if (sink->keep()) return parse_statement(ps, depth, sink, &kind);
  return read_dropped(sink, kind, [&](AstListSink *into, StmtKind *read_kind) {
    return parse_statement(ps, depth, into, read_kind);
  });
}

bool parse_list(Parser *ps, const char *stop, int32_t depth, AstListSink *sink) {
  TokenList *list = ps->list;
  if (tok_at_end(list)) return true;
  for (;;) {
    if (stop &&
        (tok_is_plain(list, stop) || tok_is_plain(list, "elif") || tok_is_plain(list, "else"))) {
      return true;
    }
    skip_between(ps);
    if (tok_at_end(list)) return true;
    if (!parse_list_statement(ps, depth, sink)) return false;
    skip_between(ps);
    if (tok_at_end(list)) return true;
  }
}

}  // namespace

AstListSink *ast_drop_sink() { return &g_drop; }

StmtNode *parse_statement_list(TokenList *list, const char *stop, bool *too_deep) {
  Parser ps{list, false};
  StmtNode *head = nullptr;
  LinkSink sink(&head);
  if (!parse_list(&ps, stop, 0, &sink)) {
    ast_free(head);
    head = nullptr;
  }
  if (ps.too_deep && too_deep) *too_deep = true;
  return head;
}

struct AstStream {
  TokStream source;
  TokenList list;
  bool forget_tokens = false;     // see ast_stream_forget_tokens
  int32_t word_horizon = 0;       // see ast_stream_cut_words
  bool elide_separators = false;  // see ast_stream_elide_separators
};

AstStream *ast_stream_new(const char *text) {
  AstStream *stream = new (std::nothrow) AstStream{};
  if (!stream) util_out_of_memory();
  stream->source.p = text;
  stream->source.where = PositionTracker{text};
  stream->list.stream = &stream->source;
  return stream;
}

const TokenList *ast_stream_tokens(const AstStream *stream) { return &stream->list; }

void ast_stream_free(AstStream *stream) {
  if (!stream) return;
  tok_list_clear(&stream->list);
  delete stream;
}

void ast_stream_forget_tokens(AstStream *stream) { stream->forget_tokens = true; }

void ast_stream_cut_words(AstStream *stream, int32_t words) { stream->word_horizon = words; }

void ast_stream_elide_separators(AstStream *stream) { stream->elide_separators = true; }

namespace {

// The separators around a top-level statement. Kept for a reader of the
// tokens, a long run of them is taken out of the list in stretches (see
// TokenList): a stretch never splits a ';;' as the warnings pair them
// (greedily, from the start of the run), and the last separator read stays,
// so the tokens left pair and end as they did.
void skip_top_separators(AstStream *stream, Parser *ps) {
  TokenList *list = ps->list;
  const int32_t start = list->pos;
  // The run must begin after a word or at the start of the list, where a
  // ';' begins no pair yet.
  if (ps->forget_tokens || !stream->elide_separators ||
      (start > 0 && list->tokens[start - 1].kind != TOK_WORD)) {
    skip_between(ps);
    return;
  }
  bool open = false;  // the last token is a ';' that may begin a pair
  uint32_t open_offset = 0;
  std::vector<uint32_t> pending;  // pairs read since the last stretch went
  while (tok_is_separator(list)) {
    const Token &t = tok_current(list);
    const bool semi = t.kind == TOK_SEMI;
    if (semi && list->pos > start && list->tokens[list->pos - 1].kind == TOK_SEMI)
      list->elided_semis = true;  // seen in the list too, if it stays there
    bool closed = false;
    if (open && semi && t.offset == open_offset + 1) {
      pending.push_back(open_offset);
      open = false;
      closed = true;
    } else {
      open = semi;
      open_offset = t.offset;
    }
    ++list->pos;
    const int32_t cut_end = closed ? list->pos - 2 : list->pos - 1;
    if (cut_end - start < 4096) continue;
    // [start, cut_end) goes; the pair just closed, if any, stays.
    if (closed) pending.pop_back();
    for (uint32_t at : pending) {
      if (list->elided_pair_total < AST_ELIDED_PAIRS_KEPT) {
        if (!list->elided_pairs) {
          list->elided_pairs = static_cast<uint32_t *>(
              util_malloc(sizeof(uint32_t) * static_cast<size_t>(AST_ELIDED_PAIRS_KEPT)));
        }
        list->elided_pairs[list->elided_pair_total] = at;
      }
      ++list->elided_pair_total;
    }
    pending.clear();
    if (closed) pending.push_back(list->tokens[list->pos - 2].offset);
    const int32_t cut = cut_end - start;
    if (list->elided == 0) list->elided_at = start;
    list->elided += cut;
    std::memmove(list->tokens + start, list->tokens + cut_end,
                 sizeof(Token) * static_cast<size_t>(list->count - cut_end));
    list->count -= cut;
    list->pos -= cut;
  }
}

// The top level of parse_list, one statement per call.
bool stream_statement(AstStream *stream, Parser *ps, AstListSink *sink, bool *too_deep) {
  TokenList *list = &stream->list;
  tok_drop_consumed(list);
  skip_top_separators(stream, ps);
  if (tok_at_end(list)) return false;
  if (!parse_list_statement(ps, 0, sink)) {
    if (too_deep) *too_deep = true;
    return false;
  }
  skip_top_separators(stream, ps);
  return true;
}

}  // namespace

bool ast_stream_read(AstStream *stream, AstListSink *sink, bool *too_deep) {
  Parser ps{&stream->list, false};
  ps.forget_tokens = stream->forget_tokens;
  ps.word_horizon = stream->word_horizon;
  return stream_statement(stream, &ps, sink, too_deep);
}

bool ast_stream_skim(AstStream *stream, const AstStartWatch &watch, bool *too_deep) {
  Parser ps{&stream->list, false, &watch, true};
  return stream_statement(stream, &ps, &g_drop, too_deep);
}

StmtNode *ast_stream_next(AstStream *stream, bool *too_deep) {
  StmtNode *s = nullptr;
  LinkSink sink(&s);
  bool deep = false;
  if (!ast_stream_read(stream, &sink, &deep)) {
    ast_free(s);
    if (deep && too_deep) *too_deep = true;
    return nullptr;
  }
  return s;
}

StmtNode *ast_parse(const char *text, bool *too_deep) {
  if (too_deep) *too_deep = false;
  AstStream *stream = ast_stream_new(text);
  StmtNode *head = nullptr;
  StmtNode **tail = &head;
  bool deep = false;
  while (StmtNode *s = ast_stream_next(stream, &deep)) {
    *tail = s;
    tail = &s->next;
  }
  ast_stream_free(stream);
  if (deep) {
    ast_free(head);
    if (too_deep) *too_deep = true;
    return nullptr;
  }
  return head;
}
