#include "core.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "arena.h"
#include "ast.h"
#include "codegen_arm64.h"
#include "codegen_sh.h"
#include "elf.h"
#include "frontend.h"
#include "rt_image.h"
#include "sh_ast.h"
#include "sh_diag.h"
#include "util.h"
#include "warnings.h"

namespace {

using BufferPtr = std::unique_ptr<CodeBuffer, decltype(&codebuf_free)>;

// The syntax tree of one compile lives in an arena, released at once.
struct TreeArena {
  Arena *arena = arena_new();
  TreeArena() { ast_use_arena(arena); }
  ~TreeArena() {
    ast_use_arena(nullptr);
    arena_free(arena);
  }
  TreeArena(const TreeArena &) = delete;
  TreeArena &operator=(const TreeArena &) = delete;
};

// The generated images of one compile, released on every exit path.
struct Images {
  BufferPtr text{nullptr, codebuf_free};
  BufferPtr rodata{nullptr, codebuf_free};
  BufferPtr data{nullptr, codebuf_free};
  VarTable vars{};
  ~Images() { vartable_release(&vars); }
};

// Warnings on stderr, then whether the compile may go on.
bool report_warnings(const CompileJob *job, const char *text, const std::vector<Warning> &found) {
  size_t shown = found.size() > WARN_MAX_REPORTED ? WARN_MAX_REPORTED : found.size();
  for (size_t i = 0; i < shown; ++i) {
    std::fputs(warnings_format(job->input_path, text, found[i]).c_str(), stderr);
  }
  if (found.size() > shown) {
    std::fprintf(stderr, "%s: warning: more than %zu warnings; the rest are not shown\n",
                 job->input_path, WARN_MAX_REPORTED);
  }
  if (found.empty() || !job->warn.as_errors) return true;
  std::fprintf(stderr, "error: %s%zu warning%s treated as error%s (-Werror): nothing written\n",
               found.size() > shown ? "over " : "", shown, shown == 1 ? "" : "s",
               shown == 1 ? "" : "s");
  return false;
}

void watch_statement(void *scan, const TokenList *tokens) {
  warnings_statement(static_cast<WarnScan *>(scan), tokens);
}

// Script text to the three images: parse, optimize, generate. The text is
// released as soon as the parse returns. Returns 0, or 1 with the message;
// *at_limit (when given) tells whether the refusal is one of the limits.
// With a job, its warnings are printed once the front end is through, read
// from the parser's own tokens as it goes; 2: -Werror refused the script,
// and said so.
int translate(std::unique_ptr<char, decltype(&util_free)> script, int32_t level, Images *out,
              std::string *error, bool *at_limit = nullptr, const CompileJob *job = nullptr) {
  TreeArena tree;
  WarnScan *scan =
      job && job->warn.enabled ? warnings_begin(script.get(), level, job->warn) : nullptr;
  FrontendWatch watch{watch_statement, scan};
  FrontendResult front = frontend_run(script.get(), level, CODEGEN_STATEMENT_HORIZON,
                                      scan ? &watch : nullptr, CODEGEN_WORD_HORIZON);
  if (scan && !report_warnings(job, script.get(), warnings_end(scan))) {
    ast_free(front.list);
    return 2;
  }
  script.reset();
  if (at_limit) *at_limit = front.too_deep;
  if (front.too_deep) {
    *error = "nesting too deep (limit " + std::to_string(AST_MAX_DEPTH) + " levels)";
    return 1;
  }
  if (front.no_statements) {
    *error = "no valid statements";
    return 1;
  }

  out->text.reset(codebuf_new());
  out->rodata.reset(codebuf_new());
  out->data.reset(codebuf_new());
  int32_t rc = codegen_arm64(front.list, out->text.get(), out->rodata.get(), out->data.get(),
                             &out->vars, level);
  if (rc != CODEGEN_OK) {
    if (at_limit) *at_limit = true;
    *error = codegen_error_text(rc);
    return 1;
  }
  return 0;
}

// Whether the first `length` bytes of the script are refused with the same
// message.
bool prefix_refused(const char *text, size_t length, int32_t level, const std::string &error) {
  std::unique_ptr<char, decltype(&util_free)> prefix(util_strndup(text, length), util_free);
  Images images;
  std::string message;
  return translate(std::move(prefix), level, &images, &message) != 0 && message == error;
}

// The line of the statement at which the script crosses a limit: the first
// statement such that the script up to and including it is refused with the
// same message (the script is read again, since the pipeline has let it go).
// Nesting, slots, labels and code only grow with a longer prefix, so the
// search doubles and then halves. The prefixes compiled together may hold
// at most 4 times the script and 4 MiB more, so that a script whose limit
// lies behind a long stretch of statements that generate nothing is not
// compiled dozens of times over. 0: the file cannot be read again, or the
// budget ran out.
int32_t limit_line(const char *path, int32_t level, const std::string &error) {
  std::unique_ptr<char, decltype(&util_free)> text(util_read_file(path), util_free);
  if (!text) return 0;
  std::unique_ptr<StatementScan, decltype(&warnings_starts_end)> scan(
      warnings_starts_begin(text.get()), warnings_starts_end);
  const size_t size = std::strlen(text.get());
  size_t budget = size * 4 + (size_t{4} << 20);
  bool gave_up = false;
  // Whether the script's first `statements` statements are refused; false,
  // and *past_end set, when it has no more.
  auto refused = [&](size_t statements, bool *past_end) {
    StatementStart next{};
    *past_end = !warnings_start_at(scan.get(), statements, &next);
    size_t length = *past_end ? size : next.offset;
    if (length > budget) {
      gave_up = true;
      return false;
    }
    budget -= length;
    return prefix_refused(text.get(), length, level, error);
  };
  bool past_end = false;
  size_t low = 0;  // a number of statements that is not refused
  size_t high = 1;
  while (!refused(high, &past_end)) {
    if (past_end || gave_up) return 0;  // the whole script is not refused for this
    low = high;
    high *= 2;
  }
  if (past_end) high = warnings_start_count(scan.get());
  if (high == 0) return 0;
  while (!gave_up && high - low > 1) {
    size_t mid = low + (high - low) / 2;
    if (refused(mid, &past_end)) {
      high = mid;
    } else {
      low = mid;
    }
  }
  StatementStart crossing{};
  if (gave_up || !warnings_start_at(scan.get(), high - 1, &crossing)) return 0;
  return crossing.line;
}

// The sh pipeline: parse, generate, link with the runtime. Returns 0, or 1
// with the error in *err (line 0: no position) and the files in *program.
int translate_sh(const char *path, const char *text, int32_t level, ShProgram *program,
                 std::vector<uint8_t> *image, ShCode *code, ShError *err) {
  if (!sh_parse(path, text, program, err)) return 1;
  auto runtime = [](RtImageKind kind, uint64_t (*symbol)(const char *)) {
    const RtImage &rt = rt_image(kind);
    return ShRuntimeImage{rt.text,      rt.text_size, rt.text_vaddr, rt.data,
                          rt.data_size, rt.bss_size,  rt.data_vaddr, symbol};
  };
  ShRuntimes runtimes{
      runtime(RT_IMAGE_CORE, [](const char *name) { return rt_symbol(RT_IMAGE_CORE, name); }),
      runtime(RT_IMAGE_FULL, [](const char *name) { return rt_symbol(RT_IMAGE_FULL, name); })};
  return sh_link(*program, level, runtimes, image, code, err) ? 0 : 1;
}

void print_sh_error(FILE *out, const ShProgram &program, const ShError &err) {
  if (err.pos.line <= 0)
    std::fprintf(out, "error: %s\n", err.message.c_str());
  else
    sh_diag_print(out, program, err.pos, "error", err.message);
}

}  // namespace

// The `ok:` line has the dialect's shape; `sh` marks the mode, text is the
// machine code (runtime and generated code), rodata the descriptors, data
// the runtime's data and bss.
static int compile_sh(const CompileJob *job, std::unique_ptr<char, decltype(&util_free)> script) {
  std::vector<uint8_t> image;
  ShCode code;
  // A one-shot compile keeps its tree reachable from here until the
  // process ends: freeing a large script's nodes one by one costs about a
  // tenth of its compile time, for nothing.
  static ShProgram *one_shot_program = nullptr;
  std::unique_ptr<ShProgram> owned = std::make_unique<ShProgram>();
  ShProgram &program = *owned;
  if (job->one_shot && !one_shot_program) one_shot_program = owned.release();
  ShError error;
  int rc = translate_sh(job->input_path, script.get(), job->level, &program, &image, &code, &error);
  script.reset();
  if (rc != 0) {
    print_sh_error(stderr, program, error);
    return 1;
  }
  if (elf_write_bytes(job->output_path, image) != 0) {
    std::fprintf(stderr, "error: ELF write failed\n");
    return 1;
  }
  const RtImage &rt = rt_image(code.full_runtime ? RT_IMAGE_FULL : RT_IMAGE_CORE);
  std::printf("ok: %s (O%d, sh, text=%llu, rodata=%zu, data=%llu)\n", job->output_path, job->level,
              static_cast<unsigned long long>(uint64_t{rt.text_size} + code.code.size()),
              code.rodata.size(),
              static_cast<unsigned long long>(uint64_t{rt.data_size} + rt.bss_size));
  return 0;
}

int core_compile(const CompileJob *job) {
  bool too_large = false;
  // dash leaves NUL bytes out of the script it reads; the dialect stops at one.
  std::unique_ptr<char, decltype(&util_free)> script(
      util_read_file(job->input_path, &too_large, job->language == COMPILE_SH), util_free);
  if (too_large) {
    std::fprintf(stderr, "error: script too large (limit 256 MiB): %s\n", job->input_path);
    return 1;
  }
  if (!script) {
    std::fprintf(stderr, "error: cannot read %s\n", job->input_path);
    return 1;
  }
  if (job->language == COMPILE_SH) return compile_sh(job, std::move(script));
  Images images;
  std::string error;
  bool at_limit = false;
  int translated = translate(std::move(script), job->level, &images, &error, &at_limit, job);
  if (translated == 2) return 1;
  if (translated != 0) {
    int32_t line = at_limit ? limit_line(job->input_path, job->level, error) : 0;
    if (line > 0) {
      std::fprintf(stderr, "%s:%d: error: %s\n", job->input_path, line, error.c_str());
    } else {
      std::fprintf(stderr, "error: %s\n", error.c_str());
    }
    return 1;
  }
  int32_t text_size = images.text->size;
  int32_t rodata_size = images.rodata->size;
  int32_t data_size = images.data->size;
  // With the image on standard output, the result line goes to standard
  // error so that it cannot land inside the image.
  FILE *progress = util_output_is_stdout(job->output_path) ? stderr : stdout;
  int rc = elf_write(job->output_path, images.text.get(), images.rodata.get(), images.data.get());
  images.text.reset();
  images.rodata.reset();
  images.data.reset();
  if (rc != 0) {
    std::fprintf(stderr, "error: ELF write failed\n");
    return 1;
  }
  std::fprintf(progress, "ok: %s (O%d, text=%d, rodata=%d, data=%d)\n", job->output_path,
               job->level, text_size, rodata_size, data_size);
  return 0;
}

int core_build_image(const char *text, int32_t level, std::vector<uint8_t> *image,
                     std::string *error) {
  std::unique_ptr<char, decltype(&util_free)> script(util_strdup(text), util_free);
  Images images;
  if (translate(std::move(script), level, &images, error) != 0) return 1;
  if (elf_image(images.text.get(), images.rodata.get(), images.data.get(), image) != 0) {
    *error = codegen_error_text(CODEGEN_TOO_LARGE);
    return 1;
  }
  return 0;
}

int core_build_sh_image(const char *path, const char *text, int32_t level,
                        std::vector<uint8_t> *image, std::string *error) {
  ShCode code;
  ShProgram program;
  ShError err;
  if (translate_sh(path, text, level, &program, image, &code, &err) == 0) return 0;
  char *buf = nullptr;
  size_t len = 0;
  FILE *out = open_memstream(&buf, &len);
  if (!out) util_out_of_memory();
  print_sh_error(out, program, err);
  std::fclose(out);
  error->assign(buf, len);
  std::free(buf);
  while (!error->empty() && error->back() == '\n') error->pop_back();
  return 1;
}
