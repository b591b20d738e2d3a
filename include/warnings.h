// Compile-time warnings: where a script will not do what sh would do with it.
//
// The checks read the tokens (with the positions the tokenizer records) and
// the script text; they walk the statements the way the statement parser
// does, so every finding names the token the parser reads there. They change
// nothing: the generated program is the same with warnings on or off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TokenList;

// The groups a warning belongs to; each is named on the command line as
// -WNAME (-Wno-NAME turns one off).
enum WarnGroup : int32_t {
  WARN_SH_SYNTAX,     // sh syntax the dialect reads as ordinary words
  WARN_WORD_SPLIT,    // one sh word that the dialect makes into several
  WARN_COMMAND_ARGS,  // command arguments and loop items taken as written
  WARN_COMMANDS,      // keywords, builtins and paths used as command names
  WARN_TEST,          // conditions and bracket tests
  WARN_UNREACHABLE,   // statements that never run behind a command
  WARN_VALUES,        // values that print or count otherwise than in sh
};
constexpr int32_t WARN_GROUP_COUNT = WARN_VALUES + 1;

// "sh-syntax" and so on, without the -W.
const char *warn_group_name(WarnGroup group);
// The group of a name (without -W); false for an unknown name.
bool warn_group_from_name(const char *name, WarnGroup *group);

struct Warning {
  int32_t line;    // from 1
  int32_t column;  // from 1, in bytes
  WarnGroup group;
  std::string message;
  size_t offset;  // byte offset of the column in the script text
};

// What the command line asked for: warnings on or off, turned into errors,
// and groups switched off one by one.
struct WarnOptions {
  bool enabled = true;
  bool as_errors = false;
  uint32_t disabled = 0;  // bit (1 << group) set: group off
};

// Most findings reported for one script; beyond it the rest are dropped and
// one line says so, so that a huge generated script cannot flood the terminal.
constexpr size_t WARN_MAX_REPORTED = 1000;

// The checks read the script as the parser does, one top-level statement at
// a time, so that a long script is never held as tokens all at once:
// warnings_begin, then warnings_statement after each statement that
// ast_stream_next returns (with ast_stream_tokens: the tokens before pos are
// the statement's), then warnings_end for every finding in text order, at
// most WARN_MAX_REPORTED + 1 (one more tells that the list was cut). The
// text must outlive the scan. `level` is the optimization level (the -O2 loop
// unrolling changes what a loop prints).
struct WarnScan;
WarnScan *warnings_begin(const char *text, int32_t level, const WarnOptions &options);
void warnings_statement(WarnScan *scan, const TokenList *tokens);
std::vector<Warning> warnings_end(WarnScan *scan);  // frees the scan

// The same for a whole token list, tokenize(text), at once.
std::vector<Warning> warnings_check(const char *text, const TokenList *tokens, int32_t level,
                                    const WarnOptions &options);

// One diagnostic as the user sees it, in the layout of gcc and clang:
// "FILE:LINE:COLUMN: warning: MESSAGE [-WNAME]", the source line, and a caret
// under the column. Ends with a line feed.
std::string warnings_format(const char *file, const char *text, const Warning &warning);

// The line of each statement's first word, in script order and at every
// nesting level (a statement list's statements, then those inside them, as
// the parser meets them; an elif counts, as the if it is in the tree), with
// the byte offset where it starts: one entry per statement of the tree, in
// its pre-order. Used to find the statement at which a script crosses a
// limit.
struct StatementStart {
  int32_t line;
  size_t offset;
};
// The script is parsed again for this, a statement at a time and only as
// far as asked: warnings_start_at gives the start of statement k (from 0),
// false when the script has fewer; warnings_start_count reads to the end.
struct StatementScan;
StatementScan *warnings_starts_begin(const char *text);
bool warnings_start_at(StatementScan *scan, size_t k, StatementStart *start);
size_t warnings_start_count(StatementScan *scan);
void warnings_starts_end(StatementScan *scan);
// The same starts as the warnings' walk meets them, over the whole script at
// once: the walk reads the statements as the parser does.
std::vector<StatementStart> warnings_walk_starts(const char *text);

// The hint behind every warning about a construct that the POSIX sh language
// mode compiles; empty while that mode is not part of the compiler.
const char *warnings_sh_hint();
