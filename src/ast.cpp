// Placeholder until the front end lands.
#include "ast.h"

StmtNode *ast_parse(const char *, bool *) { return nullptr; }
void ast_free(StmtNode *) {}
