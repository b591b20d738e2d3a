// Parse and optimize as the parser reads, the optimizer's table carried from
// one statement to the next exactly as over the whole list.
#include "frontend.h"

#include <memory>

#include "optimizer.h"

FrontendResult frontend_run(const char *text, int32_t level, int64_t keep,
                            const FrontendWatch *watch) {
  FrontendResult out;
  AstStream *stream = ast_stream_new(text);
  if (!watch) ast_stream_forget_tokens(stream);
  bool any = false;
  if (level > 0) optimizer_begin();
  {
    std::unique_ptr<AstListSink> sink = optimizer_sink(&out.list, level, keep);
    while (ast_stream_read(stream, sink.get(), &out.too_deep)) {
      any = true;
      if (watch) watch->statement(watch->context, ast_stream_tokens(stream));
    }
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
