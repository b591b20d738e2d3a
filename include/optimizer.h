// Constant propagation and folding over the syntax tree, decided ifs, and at
// level 2 unrolling of small echo-only for loops.
#pragma once

#include <cstdint>

#include "ast.h"

// Takes the list over and returns the list to use instead (possibly null).
// Keeps no state between runs.
StmtNode *optimizer_run(StmtNode *list, int32_t level);
