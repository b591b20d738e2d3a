#include "core.h"

#include <cstdio>
#include <cstdlib>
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

// Script text to the three images: parse, optimize, generate. The text is
// released as soon as the parse returns. Returns 0, or 1 with the message.
int translate(std::unique_ptr<char, decltype(&util_free)> script, int32_t level, Images *out,
              std::string *error) {
  TreeArena tree;
  FrontendResult front = frontend_run(script.get(), level, CODEGEN_STATEMENT_HORIZON);
  script.reset();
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
    *error = codegen_error_text(rc);
    return 1;
  }
  return 0;
}

// The sh pipeline: parse, generate, link with the runtime. Returns 0, or 1
// with the error in *err (line 0: no position) and the files in *program.
int translate_sh(const char *path, const char *text, int32_t level, ShProgram *program,
                 std::vector<uint8_t> *image, ShCode *code, ShError *err) {
  if (!sh_parse(path, text, program, err)) return 1;
  const RtImage &rt = rt_image();
  ShRuntimeImage runtime{rt.text,      rt.text_size, rt.text_vaddr, rt.data,
                         rt.data_size, rt.bss_size,  rt.data_vaddr, rt_symbol};
  return sh_link(*program, level, runtime, image, code, err) ? 0 : 1;
}

void print_sh_error(FILE *out, const ShProgram &program, const ShError &err) {
  if (err.pos.line <= 0)
    std::fprintf(out, "error: %s\n", err.message.c_str());
  else
    sh_diag_print(out, program, err.pos, "error", err.message);
}

}  // namespace

// The `ok:` line has the dialect's shape; `sh` marks the mode, text is the
// whole code segment (runtime and generated code), rodata the descriptors,
// data the runtime's data and bss.
static int compile_sh(const CompileJob *job, std::unique_ptr<char, decltype(&util_free)> script) {
  std::vector<uint8_t> image;
  ShCode code;
  ShProgram program;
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
  const RtImage &rt = rt_image();
  uint64_t code_vaddr = (rt.text_vaddr + rt.text_size + 15) & ~uint64_t{15};
  std::printf("ok: %s (O%d, sh, text=%llu, rodata=%zu, data=%llu)\n", job->output_path, job->level,
              static_cast<unsigned long long>(code_vaddr - rt.text_vaddr + code.code.size()),
              code.rodata.size(),
              static_cast<unsigned long long>(uint64_t{rt.data_size} + rt.bss_size));
  return 0;
}

int core_compile(const CompileJob *job) {
  bool too_large = false;
  std::unique_ptr<char, decltype(&util_free)> script(util_read_file(job->input_path, &too_large),
                                                     util_free);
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
  if (translate(std::move(script), job->level, &images, &error) != 0) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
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
