// The front end and the optimizer run together, each statement optimized as
// the parser reads it: what the pipeline hands to code generation. A script
// is never held as tokens all at once (only the statement being read is),
// and past the point where code generation is certain to refuse it, its
// statements, inside a long one too, are parsed (the nesting limit holds for
// the whole script) but not kept.
#pragma once

#include <cstdint>

#include "ast.h"

struct FrontendResult {
  StmtNode *list = nullptr;    // the optimized statements (may be null); owned
  bool too_deep = false;       // nesting beyond AST_MAX_DEPTH: list is null
  bool no_statements = false;  // the script holds no statement at all
};

// level 0 or less skips the optimizer. Once the optimized list is certain
// to hold keep statements (nested ones counted), later statements are
// dropped: keep is a number of statements whose code can never fit, and the
// list then begins with the first keep statements of the whole run.
//
// A watch, when given, is told of each top-level statement right after it is
// parsed, with the stream's tokens (those before pos are the statement's):
// the warnings read them there, so that the script is tokenized once.
struct FrontendWatch {
  void (*statement)(void *context, const TokenList *tokens);
  void *context;
};
FrontendResult frontend_run(const char *text, int32_t level, int64_t keep,
                            const FrontendWatch *watch = nullptr);
