// Syntax tree, tokenizer and parsers: the front end.
//
// Records are zero-filled heap records made by the *_new constructors; every
// string is a separate heap copy with exactly one owner, and every *_free
// accepts null and frees recursively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Kinds and operator codes are signed 32-bit values, as the tree has always
// stored them; named enums let every switch over them list each case (no
// `default`), so -Wall points at each place that a new kind must be handled.
enum StmtKind : int32_t {
  STMT_ASSIGN = 0,
  STMT_ECHO = 1,
  STMT_IF = 2,
  STMT_FOR = 3,
  STMT_WHILE = 4,
  STMT_COMMAND = 5,
  STMT_EXIT = 6,
};

enum ExprKind : int32_t { EXPR_INT = 0, EXPR_VAR = 1, EXPR_BINOP = 2 };
enum WordKind : int32_t { WORD_LITERAL = 0, WORD_VAR = 1 };
enum TestKind : int32_t { TEST_FILE = 0, TEST_NUM = 1, TEST_STR = 2 };
enum TokKind : uint8_t { TOK_WORD = 0, TOK_SEMI = 1, TOK_NEWLINE = 2, TOK_END = 3 };

// Operators of EXPR_BINOP: their characters. A unary minus is 0 - operand.
enum ArithOp : int32_t {
  ARITH_ADD = '+',
  ARITH_SUB = '-',
  ARITH_MUL = '*',
  ARITH_DIV = '/',
  ARITH_MOD = '%',
};

// The op of a TEST_NUM: a character of the operator word ("-le" is 'L',
// "-ge" 'G'). Any other word that begins with '-' gives NUM_OP_OTHER, which
// compares as -eq at run time but is never decided by the optimizer.
enum NumTestOp : int32_t {
  NUM_OP_OTHER = 0,
  NUM_OP_EQ = 'e',
  NUM_OP_NE = 'n',
  NUM_OP_LT = 'l',
  NUM_OP_LE = 'L',
  NUM_OP_GT = 'g',
  NUM_OP_GE = 'G',
};

// The op of a TEST_STR: "=" gives STR_OP_EQ, every other operator word
// ("!=", "==", ...) STR_OP_NE.
enum StrTestOp : int32_t { STR_OP_EQ = '=', STR_OP_NE = '!' };

// The op of a TEST_FILE is the character after its '-', whatever it is:
// 'e' exists, 'f' is a regular file, every other one is a directory.
enum FileTestOp : int32_t { FILE_OP_EXISTS = 'e', FILE_OP_REGULAR = 'f' };

// The 32-bit fields of a node side by side, so that no padding follows
// them: every statement of a script is a node in memory until code
// generation, and a smaller node is fewer pages to map.
struct ExprNode {
  ExprKind kind;
  ArithOp op;         // EXPR_BINOP
  int64_t int_value;  // EXPR_INT
  char *var_name;     // EXPR_VAR, without '$'; may be empty
  ExprNode *left;     // EXPR_BINOP, never null
  ExprNode *right;    // EXPR_BINOP, never null
};

struct WordNode {
  WordKind kind;
  char *text;  // literal text, or the variable's name
};

struct TestNode {
  TestKind kind;
  int32_t op;           // NumTestOp, StrTestOp or FileTestOp by the kind
  char *path;           // TEST_FILE
  ExprNode *left_expr;  // TEST_NUM
  ExprNode *right_expr;
  WordNode *left_word;  // TEST_STR
  WordNode *right_word;
};

struct StmtNode {
  StmtKind kind;
  int32_t word_count;  // of words
  int32_t item_count;  // of items
  int32_t argc;        // of argv
  StmtNode *next;
  char *var_name;        // STMT_ASSIGN
  ExprNode *value_expr;  // STMT_ASSIGN, numeric value
  char *value_text;      // STMT_ASSIGN, string value
  WordNode **words;      // STMT_ECHO
  TestNode *cond;        // STMT_IF, STMT_WHILE; null: always true
  StmtNode *then_body;   // STMT_IF
  StmtNode *else_body;   // STMT_IF; an elif is a one-statement STMT_IF list
  char *loop_var;        // STMT_FOR
  char **items;
  StmtNode *body;       // STMT_FOR, STMT_WHILE
  char **argv;          // STMT_COMMAND, argv[0] is the command name
  ExprNode *exit_expr;  // STMT_EXIT, never null
};

// The operator of a test of each kind.
inline NumTestOp test_num_op(const TestNode *t) { return static_cast<NumTestOp>(t->op); }
inline StrTestOp test_str_op(const TestNode *t) { return static_cast<StrTestOp>(t->op); }

// 16 bytes: a long statement is held as tokens while the warnings read it.
struct Token {
  char *text;  // TOK_WORD only, NUL-terminated; held by the list's text pool
  // Where the token starts in the script, for diagnostics (its line and
  // column come from a TextLines); 0 for tokens made by tok_add. The parsers
  // never read it.
  uint32_t offset;
  TokKind kind;
  uint8_t is_var;
  uint8_t is_arith;
};

// Line and column of a byte offset, counted from 1 as the diagnostics show
// them: a line ends at every '\n' of the text (quoted or not), the column is
// in bytes. The lines are found as far as asked, going forward, and kept as
// one 4-byte start each.
struct TextLines {
  const char *text = nullptr;
  std::vector<uint32_t> starts;  // of the lines found so far, from line 1
  uint32_t scanned = 0;          // bytes looked at for line feeds
};
void text_lines_init(TextLines *lines, const char *text);
// The offset must lie inside the text or at its end.
void text_lines_find(TextLines *lines, uint32_t offset, int32_t *line, int32_t *column);

// Where a list's token texts are kept: one after another in large blocks,
// since a separate heap block for each short word costs several times the
// word.
struct TokTextPool;

struct TokStream;

struct TokenList {
  Token *tokens;
  int32_t count;
  int32_t capacity;
  int32_t pos;
  // Null for a list that tokenize filled at once. Set while ast_parse reads
  // a script piecemeal: the parser then takes tokens from it as it needs
  // them, and the tokens of statements already parsed are dropped.
  TokStream *stream;
  TokTextPool *texts;  // null until the first text
};

// Where the tree's memory comes from. Normally every node, string and array
// is a heap block of its own, released by the *_free functions. While an
// arena is in use (ast_use_arena), everything the constructors, the parsers
// and the optimizer make for the tree comes from it instead and the *_free
// functions give nothing back: the arena is released at once, after its
// last tree, and no tree made in it may be freed once it is no longer in use.
struct Arena;
void ast_use_arena(Arena *arena);  // null: the heap again
Arena *ast_arena();
void *ast_alloc(size_t size);  // zero-filled
char *ast_strdup(const char *s);
char *ast_strndup(const char *s, size_t n);
void *ast_grow(void *p, size_t old_size, size_t new_size);  // keeps the first old_size bytes
void ast_release(void *p);

// Constructors: strings are copied, nodes are taken over.
ExprNode *expr_new_int(int64_t value);
ExprNode *expr_new_var(const char *name);
ExprNode *expr_new_binop(ArithOp op, ExprNode *left, ExprNode *right);
WordNode *word_new_literal(const char *text);
WordNode *word_new_var(const char *name);
TestNode *test_new_file(int32_t op, const char *path);
TestNode *test_new_num(NumTestOp op, ExprNode *left, ExprNode *right);
TestNode *test_new_str(StrTestOp op, WordNode *left, WordNode *right);
StmtNode *stmt_new(StmtKind kind);

void expr_free(ExprNode *e);
void word_free(WordNode *w);
void test_free(TestNode *t);
void ast_free(StmtNode *list);

// Tokenizer. The text ends at its first NUL.
TokenList *tokenize(const char *text);
void tok_add(TokenList *list, TokKind kind, const char *text, int32_t is_var, int32_t is_arith);
void tok_list_free(TokenList *list);
// Gives back the tokens and texts of a list that is not itself a heap
// record (a TokenList on the stack); it is empty afterwards.
void tok_list_clear(TokenList *list);

// Deepest nesting the parsers accept: compound statements inside one another,
// and the depth of an arithmetic expression tree. Deeper input is refused so
// that no later stage can exhaust the stack.
constexpr int32_t AST_MAX_DEPTH = 1000;

// Arithmetic and tests. Each parser returns null where it would otherwise
// build a tree deeper than AST_MAX_DEPTH, and then sets *too_deep (when
// given); parse_arith_expr never returns null otherwise, parse_test only when
// the next token is not "[".
ExprNode *parse_arith_expr(const char *text, bool *too_deep = nullptr);
TestNode *parse_test(TokenList *list, bool *too_deep = nullptr);
WordNode *token_to_word(const char *text, int32_t is_var);

// Statement parser. The list counts as the top level for the nesting limit.
StmtNode *parse_statement_list(TokenList *list, const char *stop, bool *too_deep = nullptr);

// Where the statements of one statement list go as the parser reads them.
// The plain parser links each where it stands; the front end's sink
// optimizes as the script is read (an if decided at compile time leaves its
// kept branch in the enclosing list and its other branch unread into the
// tree), and keeps nothing once code generation is certain to refuse the
// script, so that no part of a long statement is held that cannot matter.
// Calls come in script order: for each statement of the list, keep(), then
// simple() for a statement without a list inside, or open(), [middle(),]
// close() around the lists of an if, while or for. A statement that is not
// kept is read for the nesting limit only, its memory given back at once,
// and dropped() tells its kind. Nodes handed over are the sink's.
struct AstListSink {
  virtual ~AstListSink() = default;
  virtual bool keep() = 0;
  virtual void dropped(StmtKind kind) = 0;
  virtual void simple(StmtNode *s) = 0;
  // After the head (condition; variable and items): the sink of the
  // then-list or body, valid until the next call on this sink.
  virtual AstListSink *open(StmtNode *s) = 0;
  // An if after its then-list: the sink of its else part (an elif is an if
  // statement in it).
  virtual AstListSink *middle(StmtNode *s) = 0;
  // After the last list, also when the parse is abandoned for nesting too
  // deep (the lists are then cut short).
  virtual void close(StmtNode *s) = 0;
};
// The sink that keeps nothing.
AstListSink *ast_drop_sink();

// The front end read piecemeal: one top-level statement at a time, so that
// a long script is never held as tokens all at once. The text must outlive
// the stream. ast_stream_next returns the next statement, detached; null at
// the end of the script, or when the statement nests deeper than
// AST_MAX_DEPTH (then *too_deep is set to true).
struct AstStream;
AstStream *ast_stream_new(const char *text);
StmtNode *ast_stream_next(AstStream *stream, bool *too_deep);
// The same into a sink: false at the end of the script, or when the
// statement nests deeper than AST_MAX_DEPTH (then *too_deep is set; what
// the sink was given so far is its to release).
bool ast_stream_read(AstStream *stream, AstListSink *sink, bool *too_deep);
// For a reader that never looks at the tokens (no warnings): from now on
// they are given back as the parser goes, between statements, rather than
// kept until the next call; ast_stream_tokens then holds only what is left.
void ast_stream_forget_tokens(AstStream *stream);
void ast_stream_free(AstStream *stream);
// Where the statements start, for a search by statement: the next top-level
// statement is read, nothing of it is kept (its tokens neither: they are given
// back as it is read), and the watch is told of the first token of each
// statement in it, at every nesting level in script order (an elif counts,
// by its keyword, as the if it is in the tree). Returns as ast_stream_read;
// the statement that nests too deep is told up to there.
struct AstStartWatch {
  void (*start)(void *context, const Token &first);
  void *context;
};
bool ast_stream_skim(AstStream *stream, const AstStartWatch &watch, bool *too_deep);
// The stream's token list. Right after ast_stream_next or ast_stream_read
// has returned a statement, the tokens before the list's pos are that statement's, with the
// separators around it; they stay until the next call.
const TokenList *ast_stream_tokens(const AstStream *stream);

// The whole front end: script text to statement list; null when the script
// holds no statement. When the script nests deeper than AST_MAX_DEPTH the
// result is null and *too_deep (when given) is set to true.
StmtNode *ast_parse(const char *text, bool *too_deep = nullptr);
