// Constant propagation and folding over the syntax tree, decided ifs, and at
// level 2 unrolling of small echo-only for loops.
#pragma once

#include <cstdint>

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
