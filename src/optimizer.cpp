// Placeholder until the optimizer lands.
#include "optimizer.h"

StmtNode *optimizer_run(StmtNode *list, int32_t) { return list; }
