// Runs runtime builtins the way a script would, in a child process, for the
// tables of cases whose expected results come from dash.
//
// A case is a list of commands run in order in one process:
//   {"=", NAME, VALUE}     NAME=VALUE
//   {"readonly", NAME, V}  readonly NAME=V
//   {"unset", NAME}        unset NAME
//   {"set", ARGS...}       set -- ARGS...
//   {"show", NAME}         printf '%s\n' "${NAME-<unset>}"
//   {"arith", TEXT}        echo $((TEXT))        (TEXT as already expanded)
//   {"match", PAT, S}      case S in PAT) echo 1;; *) echo 0;; esac
//   {"trim", OP, PAT, S}   printf '%s\n' "${S OP PAT}"   for OP # ## % %%
//   {"glob", PAT}          the matches one a line, or <none>
//   {"enter", ARGS...}     the start of a function's body, called with ARGS
//   {"leave"}              its end
//   {BUILTIN, ARGS...}     BUILTIN ARGS...; echo "[$?]"
// The commands run in a fixture directory whose path shows as @ROOT.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

struct RtScriptCase {
  const char *name;
  std::vector<std::vector<std::string>> commands;
  std::string out;  // standard output
  std::string err;  // standard error, dash's "dash: 1: " prefix included
  int status;       // exit status of the whole script
};

struct RtScriptResult {
  std::string out;
  std::string err;
  int status;
};

// The fixture: files, directories and symbolic links for globbing, test and
// cd, made once per test program.
const std::string &rt_fixture_root();

RtScriptResult rt_run_script(const std::vector<std::vector<std::string>> &commands);

// The same commands run by dash (found through PATH) in the same fixture,
// with the same environment: the oracle for generated cases.
RtScriptResult rt_run_dash(const std::vector<std::vector<std::string>> &commands);

// Expects the same standard output and error, showing the first line that
// differs with the lines before it.
void rt_expect_same_output(const RtScriptResult &ours, const RtScriptResult &dash);

// Checks every case of a table, naming the failing ones.
void rt_check_cases(const std::vector<RtScriptCase> &cases);
