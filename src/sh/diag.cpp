// Diagnostics with the source line and a caret under the column.
#include <cstdio>
#include <string>

#include "sh_diag.h"

// Prints the position and message, then the source line and caret if the file's text is stored and
// line and column are at least 1. The line is found by counting newlines from the start, and one
// past the end prints as empty.
void sh_diag_print(FILE *out, const ShProgram &program, ShPos pos, const char *severity,
                   const std::string &message) {
  // A negative index becomes files.size(), which fails the range test and prints `<unknown>`.
  size_t file = pos.file >= 0 ? static_cast<size_t>(pos.file) : program.files.size();
  const char *name = file < program.files.size() ? program.files[file].c_str() : "<unknown>";
  std::fprintf(out, "%s:%d:%d: %s: %s\n", name, pos.line, pos.column, severity, message.c_str());
  if (file >= program.sources.size() || pos.line < 1 || pos.column < 1) return;
  const std::string &text = program.sources[file];
  size_t start = 0;
  for (int32_t line = 1; line < pos.line; line++) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      start = text.size() + 1;  // past the end: a line that does not exist
      break;
    }
    start = nl + 1;
  }
  std::string src;
  if (start <= text.size()) {
    size_t end = text.find('\n', start);
    src = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  std::string caret;
  size_t col = static_cast<size_t>(pos.column) - 1;
  // Repeating the line's tabs keeps the caret aligned at any tab width.
  for (size_t k = 0; k < col; k++) caret.push_back(k < src.size() && src[k] == '\t' ? '\t' : ' ');
  caret.push_back('^');
  std::fprintf(out, "%s\n%s\n", src.c_str(), caret.c_str());
}
