// Entry point: mode dispatch, the usage text, compile mode and interactive mode.
#include "main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core.h"
#include "runner.h"
#include "util.h"
#include "warnings.h"

namespace {

// The longest answer line taken at the path prompts: room for any path the
// system can open. A longer line is refused, and its rest is read and dropped,
// so an endless line costs no memory.
constexpr size_t kMaxAnswer = 4096;

enum TuiAnswer { TUI_ANSWER_LINE, TUI_ANSWER_TOO_LONG, TUI_ANSWER_END };

// One answer line without its newline. Path answers are read whole, so a
// long path is never cut into another file's name. A NUL byte ends the
// input, as it ends a script: no path holds one, and /dev/zero ends at once.
// Set once a NUL byte has been read: every later read sees end of input.
bool g_input_ended = false;

TuiAnswer read_line(std::string *line) {
  line->clear();
  if (g_input_ended) return TUI_ANSWER_END;
  bool too_long = false, any = false;
  int c;
  while ((c = std::getchar()) != EOF) {
    if (c == '\0') {
      g_input_ended = true;
      break;
    }
    any = true;
    if (c == '\n') return too_long ? TUI_ANSWER_TOO_LONG : TUI_ANSWER_LINE;
    if (line->size() < kMaxAnswer)
      line->push_back(static_cast<char>(c));
    else
      too_long = true;
  }
  if (too_long) return TUI_ANSWER_TOO_LONG;
  return any ? TUI_ANSWER_LINE : TUI_ANSWER_END;
}

// Asks until an answer line fits: a longer one is refused with its own line
// and the prompt is shown again. False at end of input.
bool ask(const char *text, std::string *answer) {
  for (;;) {
    std::fputs(text, stdout);
    std::fflush(stdout);
    switch (read_line(answer)) {
      case TUI_ANSWER_LINE:
        return true;
      case TUI_ANSWER_TOO_LONG:
        std::printf("  answer too long (limit %zu bytes)\n", kMaxAnswer);
        continue;
      case TUI_ANSWER_END:
        return false;
    }
  }
}

// A short answer read into a buffer of the given size, as fgets reads it: a
// longer answer is cut there and its rest answers the next prompt.
bool read_short(char *buf, int size) {
  int n = 0, c;
  while (!g_input_ended && n < size - 1 && (c = std::getchar()) != EOF) {
    if (c == '\0') {
      g_input_ended = true;
      break;
    }
    buf[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buf[n] = '\0';
  if (n == 0) return false;
  util_trim_newline(buf);
  return true;
}

// -w, -Werror, -Wno-error, -Wall, -WNAME and -Wno-NAME; any other -W word is
// ignored like every unknown option.
void warn_option(const char *word, WarnOptions *warn) {
  if (std::strcmp(word, "-w") == 0) {
    warn->enabled = false;
    return;
  }
  const char *name = word + 2;
  bool on = std::strncmp(name, "no-", 3) != 0;
  if (!on) name += 3;
  WarnGroup group;
  if (std::strcmp(name, "error") == 0) {
    warn->as_errors = on;
  } else if (on && std::strcmp(name, "all") == 0) {
    warn->enabled = true;
    warn->disabled = 0;
  } else if (warn_group_from_name(name, &group)) {
    uint32_t bit = 1u << group;
    if (on && !warn->enabled) {
      // After -w, a group turned on is the only one on.
      warn->enabled = true;
      warn->disabled = ~bit;
    } else {
      warn->disabled = on ? warn->disabled & ~bit : warn->disabled | bit;
    }
  }
}

void prompt(const char *text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

}  // namespace

void help() {
  std::puts("Torvaquelindrum v1.1\n");
  std::puts("  ./torvaquelindrum                  interactive mode");
  std::puts("  ./torvaquelindrum -i in.sh -o out  compile mode");
  std::puts("  ./torvaquelindrum -i in.sh -o out -O2");
  std::puts("  ./torvaquelindrum -r file           run mode");
  std::puts("  ./torvaquelindrum -h                help");
}

int cli_mode(int argc, char **argv) {
  CompileJob job{nullptr, nullptr, 1};
  if (argc < 3) {
    std::fputs("error: -i requires input file\n", stderr);
    return 1;
  }
  job.input_path = argv[2];
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
      job.output_path = argv[++i];
    else if (std::strcmp(argv[i], "-O1") == 0)
      job.level = 1;
    else if (std::strcmp(argv[i], "-O2") == 0)
      job.level = 2;
    else if (std::strcmp(argv[i], "--sh") == 0)
      job.language = COMPILE_SH;
    else if (std::strncmp(argv[i], "-W", 2) == 0 || std::strcmp(argv[i], "-w") == 0)
      warn_option(argv[i], &job.warn);
  }
  if (!util_file_exists(job.input_path)) {
    std::fprintf(stderr, "error: file not found: %s\n", job.input_path);
    return 1;
  }
  static std::string out;
  if (!job.output_path) {
    out = util_dirname(job.input_path);
    out += '/';
    out += util_strip_ext(util_basename(job.input_path));
    job.output_path = out.c_str();
  }
  // However the output is spelled (the default of a script without an
  // extension, ./t.sh, a link, a bind mount), the script is never written
  // over; refused before anything is printed or written.
  if (util_same_file(job.output_path, job.input_path)) {
    std::fprintf(stderr, "error: output would overwrite the input: %s\n", job.input_path);
    return 1;
  }
  // An image sent to standard output (-o /dev/stdout into a file or a pipe)
  // gets that stream to itself; the text lines go to standard error.
  FILE *progress = util_output_is_stdout(job.output_path) ? stderr : stdout;
  std::fprintf(progress, "input : %s\n", job.input_path);
  std::fprintf(progress, "output: %s\n", job.output_path);
  std::fprintf(progress, "level : O%d\n", job.level);
  std::fflush(progress);
  // The writer gives the executable its mode 0755.
  job.one_shot = true;
  return core_compile(&job);
}

void tui_mode() {
  std::puts("\n  Torvaquelindrum v1.1");
  std::puts("  ------------------------\n");

  std::string script;
  for (;;) {
    if (!ask("script path: ", &script)) return;
    if (script[0] == '/') break;
    std::puts("  must be absolute path");
  }

  std::string dir = util_dirname(script.c_str());
  std::string answer;
  if (ask(("output dir [" + dir + "]: ").c_str(), &answer) && !answer.empty()) dir = answer;

  std::string name = util_strip_ext(util_basename(script.c_str()));
  if (ask(("output name [" + name + "]: ").c_str(), &answer) && !answer.empty()) name = answer;

  prompt("optimization level [1/2]: ");
  char level_buf[8];
  int level = 1;
  if (read_short(level_buf, sizeof level_buf) && level_buf[0] == '2') level = 2;

  static std::string full;
  full = dir + "/" + name;
  std::printf("\ninput : %s\n", script.c_str());
  std::printf("output: %s\n", full.c_str());
  std::printf("level : O%d\n", level);

  prompt("compile? (y/n): ");
  char confirm[8];
  if (!read_short(confirm, sizeof confirm)) return;
  if (confirm[0] != 'y' && confirm[0] != 'Y') {
    std::puts("cancelled");
    return;
  }
  std::puts("\ncompiling...");
  std::fflush(stdout);
  if (util_same_file(full.c_str(), script.c_str())) {
    std::fprintf(stderr, "error: output would overwrite the input: %s\n", script.c_str());
    std::puts("failed");
    return;
  }
  CompileJob job{script.c_str(), full.c_str(), level};
  if (core_compile(&job) != 0) {
    std::fflush(stdout);
    std::puts("failed");
    return;
  }
  std::puts("done");
}

int main(int argc, char **argv) {
  // Allocation failure anywhere, including in the standard library's
  // containers, ends the compile with one line and status 1.
  std::set_new_handler([] { util_out_of_memory(); });
  if (argc <= 1) {
    tui_mode();
    std::fflush(stdout);
    return 0;
  }
  if (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
    help();
    return 0;
  }
  if (std::strcmp(argv[1], "-r") == 0 && argc == 3) return runner_exec(argv[2]);
  if (std::strcmp(argv[1], "-i") == 0) return cli_mode(argc, argv);
  std::fputs("error: unknown argument\n", stderr);
  help();
  return 1;
}
