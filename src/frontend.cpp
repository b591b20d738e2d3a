// Parse and optimize statement by statement, the optimizer's table carried
// from one statement to the next exactly as over the whole list.
#include "frontend.h"

#include "arena.h"
#include "optimizer.h"

namespace {

// Statements in a list, nested ones counted; counting stops past limit.
int64_t count_statements(const StmtNode *list, int64_t seen, int64_t limit) {
  for (const StmtNode *s = list; s && seen < limit; s = s->next) {
    ++seen;
    seen = count_statements(s->then_body, seen, limit);
    seen = count_statements(s->else_body, seen, limit);
    seen = count_statements(s->body, seen, limit);
  }
  return seen;
}

}  // namespace

FrontendResult frontend_run(const char *text, int32_t level, int64_t keep,
                            const FrontendWatch *watch) {
  FrontendResult out;
  AstStream *stream = ast_stream_new(text);
  StmtNode **tail = &out.list;
  int64_t kept = 0;
  bool any = false;
  if (level > 0) optimizer_begin();
  // Statements parsed only for the nesting limit take arena memory from
  // this point on, given back after each.
  ArenaMark mark{};
  const ArenaMark *drop_from_here = nullptr;
  for (;;) {
    if (kept >= keep && ast_arena() && !drop_from_here) {
      mark = arena_mark(ast_arena());
      drop_from_here = &mark;
    }
    StmtNode *s = ast_stream_next(stream, &out.too_deep);
    if (!s) break;
    any = true;
    if (watch) watch->statement(watch->context, ast_stream_tokens(stream));
    if (kept >= keep) {
      // Code generation refuses the list from what it holds already.
      ast_free(s);
      if (drop_from_here) arena_reset(ast_arena(), *drop_from_here);
      continue;
    }
    StmtNode *chain = level > 0 ? optimizer_step(s, level) : s;
    kept = count_statements(chain, kept, keep);
    *tail = chain;
    while (*tail) tail = &(*tail)->next;
  }
  if (level > 0) optimizer_end();
  ast_stream_free(stream);
  if (out.too_deep) {
    ast_free(out.list);
    out.list = nullptr;
  }
  out.no_statements = !any && !out.too_deep;
  return out;
}
