// Differential testing of the whole compiler: a generator of random valid
// scripts with an evaluator of its own for the language, and a checker that
// compiles each script at -O1 and -O2 with the built compiler, runs it and
// compares output and exit status with the evaluator's.
//
// The generator builds a small program tree of its own, prints it as script
// text and evaluates that tree; nothing of the compiler is reused.
#pragma once

#include <cstdint>
#include <string>

// Which scripts the generator makes.
enum class DiffMode {
  // Every variable keeps one kind for the whole script (integers, or
  // strings assigned at the start), in every spelling the language allows.
  PLAIN,
  // Integer and string values mixed in every place: integers used as text,
  // strings used as numbers, x=$y copying either kind, on a few busy names.
  KINDS,
  // Only the part of the language that means the same in POSIX sh, for
  // comparing with a real shell: integer and text values in the same
  // variables, copies, arithmetic, every kind of test (files by paths
  // relative to the directory the program runs in), nested if/while/for and
  // exit. Nothing of the deliberate differences: no "))" inside arithmetic,
  // no numbers with leading zeros, no text with blanks (sh would split it),
  // no spelling only the language accepts (a missing then/do, x= 5, glued
  // words, carriage returns), and every for body assigns, so no loop is
  // unrolled. A script may still use a text as a number, which sh refuses:
  // its user skips those.
  SH_COMMON,
};

struct DiffOptions {
  DiffMode mode = DiffMode::PLAIN;
  int max_statements = 14;  // top-level statements, before nesting (not SH_COMMON)
  // Where the evaluator looks up the relative paths of file tests (empty:
  // the current directory).
  std::string file_dir;
};

// What a generated program must do at one optimization level.
struct DiffExpect {
  std::string out;
  int status = 0;
};

struct DiffCase {
  std::string script;
  // False when the evaluation met something the language leaves open at
  // run time (a remainder by zero, which folds to 0 but runs as the
  // dividend); such a script is skipped, not checked.
  bool usable = true;
  std::string unusable_reason;
  DiffExpect at[3];  // indexed by level 1 and 2
};

DiffCase difftest_generate(uint64_t seed, const DiffOptions &options);

// Result of one script at one level.
struct DiffRun {
  bool ok = true;
  std::string detail;  // on a mismatch: what was expected and what came out
};

// Compiles case.script at the level with the compiler (the built one when
// empty) in dir, runs it under qemu-aarch64 (or natively) with a timeout
// and compares.
DiffRun difftest_check(const DiffCase &c, int level, const std::string &dir,
                       const std::string &compiler = "");
