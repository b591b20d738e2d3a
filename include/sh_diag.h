// Compile-time diagnostics of the `--sh` mode, in clang's layout:
//
//   FILE:LINE:COLUMN: SEVERITY: MESSAGE
//   the source line
//        ^
//
// Columns count bytes from 1; the caret line copies the source line's tabs
// so that the caret sits under the column in any tab setting.
#pragma once

#include <cstdio>
#include <string>

#include "sh_ast.h"

// `program` names the files (ShProgram::files) and holds their text
// (ShProgram::sources); sh_parse fills both also when it fails.
void sh_diag_print(FILE *out, const ShProgram &program, ShPos pos, const char *severity,
                   const std::string &message);
