// Constant propagation and folding over the syntax tree, decided ifs, and at
// level 2 unrolling of small echo-only for loops.
#pragma once

#include <cstdint>
#include <memory>

#include "ast.h"

// Takes the list over and returns the list to use instead (possibly null).
// Keeps no state between runs.
StmtNode *optimizer_run(StmtNode *list, int32_t level);

// The same run one top-level statement at a time: optimizer_begin, then
// optimizer_step for each statement in script order (it takes the detached
// statement over and returns the chain that takes its place, possibly
// null), then optimizer_end.
void optimizer_begin();
StmtNode *optimizer_step(StmtNode *stmt, int32_t level);
void optimizer_end();

// The same run as the parser reads the script (see AstListSink): the sink of
// the top-level list, which links at *list what optimizer_step over each
// statement would, between optimizer_begin and optimizer_end; level 0 or
// less links the statements as read. Once `keep` statements (nested ones
// counted) are certain to be in the list, every later statement is dropped:
// the list then begins with the whole run's first `keep` statements in
// script order, the same nodes, and holds little more.
std::unique_ptr<AstListSink> optimizer_sink(StmtNode **list, int32_t level, int64_t keep);
