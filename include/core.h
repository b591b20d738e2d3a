// The compile pipeline: script file to executable file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "warnings.h"

// The language of the script: the dialect, or POSIX sh (`--sh`).
enum CompileLanguage : int32_t {
  COMPILE_DIALECT,
  COMPILE_SH,
};

struct CompileJob {
  const char *input_path;   // borrowed
  const char *output_path;  // borrowed
  int32_t level;            // 0 or less skips the optimizer
  CompileLanguage language = COMPILE_DIALECT;
  WarnOptions warn{};  // on by default (the dialect's warnings)
  // The process ends right after this compile (the command line): the sh
  // syntax tree is then left to the exit instead of being freed node by node.
  bool one_shot = false;
};

// Runs the pipeline once; prints its warnings (on stderr, before anything
// else) and its own result or error line. 0 or 1. A refusal at a limit (the
// nesting, variable, label and size limits) names the file and the line of
// the statement at which the script crosses it.
int core_compile(const CompileJob *job);

// Script text to the bytes of the executable, in memory, with no output at
// all: the pipeline as the fuzzers and benchmarks drive it. Returns 0 and
// fills *image, or 1 and sets *error to the message (without "error: ").
int core_build_image(const char *text, int32_t level, std::vector<uint8_t> *image,
                     std::string *error);

// The same for a POSIX sh script (`--sh`), read as the file at `path` (for
// `.` files and positions). *error is the whole diagnostic without a final
// newline: "PATH:LINE:COLUMN: error: MESSAGE", the source line and a caret
// line, or "error: MESSAGE" for a limit that has no position.
int core_build_sh_image(const char *path, const char *text, int32_t level,
                        std::vector<uint8_t> *image, std::string *error);
