// Private interfaces of the sh front end (src/sh/).
#pragma once

#include <memory>
#include <string>

#include "sh_ast.h"

// Deepest nesting the front end accepts (compound commands, substitutions,
// quotes inside parameter words, and-or chains, arithmetic sub-expressions):
// keeps the parser's recursion and every later walk over the tree bounded.
constexpr int SH_MAX_DEPTH = 1000;

// Parses the text of an arithmetic expansion (no expansions left in it).
// Returns false when the text is not a well-formed expression as dash reads
// it, or when it nests deeper than SH_MAX_DEPTH: the program then evaluates
// the text itself and reports dash's error.
bool sh_arith_parse(const std::string &text, std::unique_ptr<ShArith> *out);
