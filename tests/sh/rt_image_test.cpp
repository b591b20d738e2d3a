// The embedded runtime image: its layout, its symbols, and programs made by
// hand from it (an entry stub as the code generator writes it, the runtime
// bytes, a tiny body) that run under qemu-aarch64.
#include "rt_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "codegen_arm64/codegen_internal.h"
#include "rt_abi.h"
#include "run.h"

namespace {

constexpr uint64_t kRodataVaddr = 0x1000000;

// Instruction words the body needs beyond the code generator's encoders.
constexpr uint32_t enc_mov_x0_sp() { return 0x910003e0; }       // mov x0, sp
constexpr uint32_t enc_stp_fp_lr_pre() { return 0xa9bf7bfd; }   // stp x29, x30, [sp, #-16]!
constexpr uint32_t enc_mov_fp_sp() { return 0x910003fd; }       // mov x29, sp
constexpr uint32_t enc_ldp_fp_lr_post() { return 0xa8c17bfd; }  // ldp x29, x30, [sp], #16
constexpr uint32_t enc_ret() { return 0xd65f03c0; }             // ret

void put(std::vector<uint8_t> *b, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A program under construction: code behind the runtime, read-only data at
// its fixed address.
struct HandProgram {
  CodeBuffer *code = codebuf_new();
  std::vector<uint8_t> rodata;
  uint64_t code_vaddr = 0;
  RtImageKind kind;

  explicit HandProgram(RtImageKind k) : kind(k) {
    const RtImage &img = rt_image(kind);
    code_vaddr = (img.text_vaddr + img.text_size + 15) & ~uint64_t{15};
  }
  ~HandProgram() { codebuf_free(code); }
  HandProgram(const HandProgram &) = delete;
  HandProgram &operator=(const HandProgram &) = delete;

  uint64_t here() const { return code_vaddr + static_cast<uint64_t>(code->size); }
  void word(uint32_t w) { codebuf_write_uint32(code, w); }
  void call(const char *symbol) {
    uint64_t target = rt_symbol(kind, symbol);
    ASSERT_NE(target, 0u) << symbol;
    word(enc_bl(static_cast<int32_t>(static_cast<int64_t>(target - here()))));
  }
  // Read-only bytes (8-aligned); returns their address.
  uint64_t add_rodata(const void *p, size_t n) {
    size_t at = (rodata.size() + 7) & ~size_t{7};
    rodata.resize(at + n);
    std::memcpy(rodata.data() + at, p, n);
    return kRodataVaddr + at;
  }
  uint64_t add_cstr(const std::string &s) { return add_rodata(s.c_str(), s.size() + 1); }

  // A word of one part: literal text, or "$N" (a positional parameter).
  uint64_t add_word(const std::string &w, uint32_t line) {
    RtPart part = {};
    if (w.size() == 2 && w[0] == '$' && w[1] >= '1' && w[1] <= '9') {
      part.kind = RT_PART_PARAM;
      part.param = RT_PARAM_POSITIONAL;
      part.index = static_cast<uint32_t>(w[1] - '0');
    } else {
      part.kind = RT_PART_LITERAL;
      part.len = static_cast<uint32_t>(w.size());
      part.text = add_cstr(w);
    }
    RtWord word = {1, line, add_rodata(&part, sizeof part)};
    return add_rodata(&word, sizeof word);
  }
  uint64_t add_simple(const std::vector<std::string> &words, uint32_t line) {
    std::vector<RtWord> ws;
    for (const auto &w : words) {
      RtWord one;
      uint64_t at = add_word(w, line);
      std::memcpy(&one, rodata.data() + (at - kRodataVaddr), sizeof one);
      ws.push_back(one);
    }
    RtSimple cmd = {};
    cmd.line = line;
    cmd.nwords = static_cast<uint32_t>(ws.size());
    cmd.words = add_rodata(ws.data(), ws.size() * sizeof(RtWord));
    return add_rodata(&cmd, sizeof cmd);
  }
  // w0 = rt_simple(&cmd)
  void simple(const std::vector<std::string> &words, uint32_t line) {
    emit_mov_imm64(code, 0, add_simple(words, line));
    call("rt_simple");
  }

  // The file: ELF header, three program headers, then the segments at
  // page-aligned offsets.
  std::string elf(uint64_t entry) const {
    const RtImage &img = rt_image(kind);
    const size_t text_len = static_cast<size_t>(code_vaddr - img.text_vaddr) + code->size;
    const size_t text_off = 0x1000 + (img.text_vaddr & 0xfff);
    const size_t ro_off = (text_off + text_len + 0xfff) & ~size_t{0xfff};
    const size_t data_off = (ro_off + rodata.size() + 0xfff) & ~size_t{0xfff};
    std::vector<uint8_t> b(data_off + img.data_size, 0);
    const uint8_t ident[8] = {0x7f, 'E', 'L', 'F', 2, 1, 1, 0};
    std::memcpy(b.data(), ident, sizeof ident);
    put(&b, 16, 2, 2);    // ET_EXEC
    put(&b, 18, 183, 2);  // EM_AARCH64
    put(&b, 20, 1, 4);
    put(&b, 24, entry, 8);
    put(&b, 32, 64, 8);  // program headers
    put(&b, 52, 64, 2);
    put(&b, 54, 56, 2);
    put(&b, 56, 3, 2);
    auto phdr = [&](int i, uint32_t flags, size_t off, uint64_t vaddr, size_t filesz,
                    size_t memsz) {
      size_t p = 64 + 56 * static_cast<size_t>(i);
      put(&b, p, 1, 4);  // PT_LOAD
      put(&b, p + 4, flags, 4);
      put(&b, p + 8, off, 8);
      put(&b, p + 16, vaddr, 8);
      put(&b, p + 24, vaddr, 8);
      put(&b, p + 32, filesz, 8);
      put(&b, p + 40, memsz, 8);
      put(&b, p + 48, 0x1000, 8);
    };
    phdr(0, 5, text_off, img.text_vaddr, text_len, text_len);
    phdr(1, 4, ro_off, kRodataVaddr, rodata.size(), rodata.size());
    phdr(2, 6, data_off, img.data_vaddr, img.data_size, size_t{img.data_size} + img.bss_size);
    std::memcpy(b.data() + text_off, img.text, img.text_size);
    std::memcpy(b.data() + text_off + (code_vaddr - img.text_vaddr), code->bytes,
                static_cast<size_t>(code->size));
    if (!rodata.empty()) std::memcpy(b.data() + ro_off, rodata.data(), rodata.size());
    if (img.data_size) std::memcpy(b.data() + data_off, img.data, img.data_size);
    return std::string(b.begin(), b.end());
  }
};

// The entry stub: `mov x0, sp; x1 = &program; bl rt_start; bl body;
// bl rt_exit`, with the body right behind it. `body` emits the body's
// words; it must return the status in w0.
RunResult run_hand_program(const std::vector<std::string> &var_names, void (*body)(HandProgram *),
                           const std::vector<std::string> &args = {},
                           const std::vector<std::string> &launcher = {},
                           RtImageKind kind = RT_IMAGE_CORE) {
  HandProgram p(kind);
  std::vector<uint64_t> names;
  for (const auto &n : var_names) {
    names.push_back(p.add_cstr(n));
    names.push_back(n.size());
  }
  uint64_t names_at = names.empty() ? 0 : p.add_rodata(names.data(), names.size() * 8);
  struct {
    uint32_t nvars, flags;
    uint64_t var_names;
  } program = {static_cast<uint32_t>(var_names.size()), 0, names_at};
  uint64_t program_at = p.add_rodata(&program, sizeof program);

  const uint64_t entry = p.here();
  p.word(enc_mov_x0_sp());
  emit_mov_imm64(p.code, 1, program_at);
  p.call("rt_start");
  const int32_t body_call = p.code->size;
  p.word(0);  // bl body, patched below
  p.call("rt_exit");
  const int32_t body_at = p.code->size;
  codebuf_patch_uint32(p.code, body_call, enc_bl(body_at - body_call));
  p.word(enc_stp_fp_lr_pre());
  p.word(enc_mov_fp_sp());
  body(&p);
  p.word(enc_ldp_fp_lr_post());
  p.word(enc_ret());

  TempDir dir;
  const std::string exe = dir.file("prog");
  write_file(exe, p.elf(entry));
  EXPECT_EQ(run_process({"chmod", "+x", exe}).status, 0);
  if (launcher.empty()) return run_aarch64(exe, args);
  std::vector<std::string> argv = launcher;
  for (const std::string &a : aarch64_argv(exe, args)) argv.push_back(a);
  return run_process(argv);
}

TEST(RtImage, LayoutAndSymbols) {
  for (RtImageKind kind : {RT_IMAGE_CORE, RT_IMAGE_FULL}) {
    const RtImage &img = rt_image(kind);
    // Behind the ELF header at the start of the program's first page.
    EXPECT_EQ(img.text_vaddr, 0x410100u);
    // Data and bss in the 64 KiB below the header: the program's span of
    // addresses ends with its code.
    EXPECT_EQ(img.data_vaddr, 0x400000u);
    EXPECT_LE(img.data_vaddr + img.data_size + img.bss_size, 0x410000u);
    EXPECT_GT(img.text_size, 0u);
    // Initialised data would cost every program a page of its file: runtime
    // globals start at zero (bss) instead.
    EXPECT_EQ(img.data_size, 0u) << "the runtime has initialised data";
    EXPECT_GT(img.bss_size, 0u);
    // Every entry point generated code calls.
    for (const char *name :
         {"rt_start", "rt_exit", "rt_simple", "rt_set_status", "rt_get_status", "rt_errexit",
          "rt_errexit_suppress", "rt_define_function", "rt_return_status", "rt_arith_get",
          "rt_arith_set", "rt_var_set_int", "rt_var_set_cstr", "rt_free", "memcpy", "memset",
          "memmove", "memcmp"}) {
      uint64_t a = rt_symbol(kind, name);
      EXPECT_GE(a, img.text_vaddr) << name;
      EXPECT_LT(a, img.text_vaddr + img.text_size) << name;
      EXPECT_EQ(a % 4, 0u) << name;
    }
    EXPECT_EQ(rt_symbol(kind, "no_such_entry_point"), 0u);
    EXPECT_EQ(rt_symbol(kind, ""), 0u);
  }
  // ... and every function of the contract with generated code is in the
  // full image (the second half's among them).
  std::ifstream abi(std::string(TORVA_SOURCE_DIR) + "/runtime/rt_abi.h");
  ASSERT_TRUE(abi.good());
  std::set<std::string> declared;
  const std::regex call(R"(\b(rt_[a-z0-9_]+)\()");
  for (std::string line; std::getline(abi, line);) {
    line = line.substr(0, line.find("//"));
    for (std::sregex_iterator m(line.begin(), line.end(), call), end; m != end; ++m) {
      declared.insert((*m)[1]);
    }
  }
  EXPECT_GT(declared.size(), 20u);
  for (const std::string &name : declared)
    EXPECT_NE(rt_symbol(RT_IMAGE_FULL, name.c_str()), 0u) << name;
}

// The core image is the core alone: no code or constant of the second half
// (whose symbols lie between the second-half markers of the full image);
// the full image has the core's code at the same addresses, then the
// second half's.
TEST(RtImage, CoreImageHoldsNoSecondHalfCode) {
  const RtImage &core = rt_image(RT_IMAGE_CORE);
  const RtImage &full = rt_image(RT_IMAGE_FULL);
  uint64_t core_start = rt_symbol(RT_IMAGE_CORE, "__rt_second_text_start");
  uint64_t core_end = rt_symbol(RT_IMAGE_CORE, "__rt_second_text_end");
  uint64_t start = rt_symbol(RT_IMAGE_FULL, "__rt_second_text_start");
  uint64_t end = rt_symbol(RT_IMAGE_FULL, "__rt_second_text_end");
  ASSERT_NE(core_start, 0u);
  EXPECT_EQ(core_end, core_start);
  EXPECT_EQ(core_start, core.text_vaddr + core.text_size);
  ASSERT_NE(start, 0u);
  EXPECT_GT(end, start);
  EXPECT_GT(full.text_size, core.text_size);
  EXPECT_GE(full.bss_size, core.bss_size);

  std::set<std::string> second;
  for (uint32_t i = 0; i < full.nsymbols; ++i) {
    const RtSymbol &s = full.symbols[i];
    bool marker = std::strncmp(s.name, "__rt_", 5) == 0;
    if (!marker && s.address >= start && s.address < end) second.insert(s.name);
  }
  for (const char *name : {"rt_full_init", "_Z15rt_builtin_readiPPc", "_Z7rt_forkv"})
    EXPECT_EQ(second.count(name), 1u) << name << " is not in the full image's second half";
  for (const std::string &name : second)
    EXPECT_EQ(rt_symbol(RT_IMAGE_CORE, name.c_str()), 0u) << name << " is in the core image";
  // (The constants behind the code may move: strings are merged across
  // both halves.)
  size_t functions = 0;
  for (uint32_t i = 0; i < core.nsymbols; ++i) {
    const RtSymbol &s = core.symbols[i];
    if (s.address < core.text_vaddr || s.address >= start) continue;
    EXPECT_EQ(rt_symbol(RT_IMAGE_FULL, s.name), s.address) << s.name;
    ++functions;
  }
  EXPECT_GT(functions, 100u);
}

// A compiled program holds, behind its ELF header, the image it is linked
// with (the core for a program without second-half features, the full
// image for one with `read` or printf), and starts behind it.
TEST(RtImage, ProgramsAreLinkedWithTheImageTheyNeed) {
  struct Case {
    const char *script;
    RtImageKind kind;
    const char *input;
    const char *out;
  };
  const Case cases[] = {
      {"echo hello\n", RT_IMAGE_CORE, "", "hello\n"},
      {"f() { echo \"<$1>\"; }\nfor i in 1 2; do f $i; done\n", RT_IMAGE_CORE, "", "<1>\n<2>\n"},
      // printf is in the second half: a program that only echoes stays small.
      {"f() { printf '%s\\n' \"$1\"; }\nfor i in 1 2; do f $i; done\n", RT_IMAGE_FULL, "",
       "1\n2\n"},
      {"read a b\necho \"[$a] [$b]\"\n", RT_IMAGE_FULL, "one two three\n", "[one] [two three]\n"},
      {"f() { read -r l; }\nf\necho \"$l\"\n", RT_IMAGE_FULL, "x\\y\n", "x\\y\n"},
      {"echo one two | while read a b; do echo \"$b $a\"; done\n", RT_IMAGE_FULL, "", "two one\n"},
      {"read x <<EOF\nfrom here\nEOF\necho \"$x\"\n", RT_IMAGE_FULL, "", "from here\n"},
  };
  for (const Case &c : cases) {
    TempDir dir;
    RunResult comp = compile_script(dir, c.script, {"--sh"});
    ASSERT_EQ(comp.status, 0) << comp.err;
    std::string exe = read_file(dir.file("prog"));
    ASSERT_GE(exe.size(), 32u);
    uint64_t entry = 0;
    for (int i = 7; i >= 0; --i) entry = entry << 8 | static_cast<uint8_t>(exe[24 + i]);
    const RtImage &img = rt_image(c.kind);
    EXPECT_GE(entry, (img.text_vaddr + img.text_size + 15) & ~uint64_t{15}) << c.script;
    // Two segments in the order of their addresses: the runtime's data and
    // bss below the code, then the whole file from the ELF header on
    // (runtime, descriptors, code), the last thing in the address space.
    auto get = [&](size_t off, int bytes) {
      uint64_t v = 0;
      for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(exe[off + i]);
      return v;
    };
    ASSERT_EQ(get(56, 2), 2u) << c.script;
    const size_t data_ph = get(32, 8), ph = data_ph + 56;
    EXPECT_EQ(get(data_ph + 4, 4), 6u);  // R+W
    EXPECT_EQ(get(data_ph + 16, 8), img.data_vaddr);
    EXPECT_EQ(get(data_ph + 32, 8), img.data_size);
    EXPECT_EQ(get(data_ph + 40, 8), uint64_t{img.data_size} + img.bss_size);
    EXPECT_EQ(get(ph + 4, 4), 5u);  // R+X
    EXPECT_EQ(get(ph + 8, 8), 0u);  // from the file's start
    EXPECT_EQ(get(ph + 16, 8), img.text_vaddr & ~uint64_t{0xfff});
    EXPECT_EQ(get(ph + 32, 8), exe.size());  // every byte of the file
    const size_t at = img.text_vaddr & 0xfff;
    ASSERT_GE(exe.size(), at + img.text_size);
    EXPECT_EQ(
        exe.compare(at, img.text_size, reinterpret_cast<const char *>(img.text), img.text_size), 0)
        << c.script;
    if (!can_run_aarch64()) continue;
    RunResult r = run_aarch64(dir.file("prog"), {}, c.input);
    EXPECT_EQ(r.out, c.out) << c.script;
    EXPECT_EQ(r.status, 0) << c.script << r.err;
  }
}

TEST(RtImage, HandMadeProgramPrintsThroughTheRuntimeAndExits) {
  if (!can_run_aarch64()) GTEST_SKIP() << "qemu-aarch64 not found (install qemu-user)";
  // Body: rt_write_str(1, "hello from the runtime\n"); return 300 (the
  // status is taken modulo 256: 44).
  RunResult r = run_hand_program({}, [](HandProgram *p) {
    uint64_t msg = p->add_cstr("hello from the runtime\n");
    emit_mov_imm64(p->code, 0, 1);
    emit_mov_imm64(p->code, 1, msg);
    p->call("_Z12rt_write_striPKc");  // rt_write_str(int, const char *)
    emit_mov_imm64(p->code, 0, 300);
  });
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_EQ(r.status, 44);
  EXPECT_EQ(r.out, "hello from the runtime\n");
  EXPECT_EQ(r.err, "");
}

TEST(RtImage, CommandsFunctionsAndChildrenRunOnTheTarget) {
  if (!can_run_aarch64()) GTEST_SKIP() << "qemu-aarch64 not found (install qemu-user)";
  // Body: define f() { echo in f $1; return 3; }, then run commands; the
  // last one's status is the program's.
  RunResult r = run_hand_program({},
                                 [](HandProgram *p) {
                                   const int32_t skip = p->code->size;
                                   p->word(0);  // b over f's body, patched below
                                   const uint64_t f_at = p->here();
                                   p->word(enc_stp_fp_lr_pre());
                                   p->word(enc_mov_fp_sp());
                                   p->simple({"echo", "in f", "$1"}, 2);
                                   emit_mov_imm64(p->code, 0, 3);
                                   p->word(enc_ldp_fp_lr_post());
                                   p->word(enc_ret());
                                   codebuf_patch_uint32(p->code, skip, enc_b(p->code->size - skip));

                                   RtStr name = {p->add_cstr("f"), 1};
                                   emit_mov_imm64(p->code, 0, p->add_rodata(&name, sizeof name));
                                   emit_mov_imm64(p->code, 1, f_at);
                                   p->call("rt_define_function");
                                   p->simple({"echo", "first", "$1", "$2"}, 3);
                                   p->simple({"f", "arg of f"}, 4);
                                   p->simple({"echo", "back", "$1"}, 5);
                                   p->simple({"no_such_command_xyz"}, 6);
                                   p->simple({"set", "--", "new"}, 7);
                                   p->simple({"echo", "$1"}, 8);
                                   p->simple({"sh", "-c", "echo child; exit 7"}, 9);
                                 },
                                 {"one", "two"});
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_EQ(r.out, "first one two\nin f arg of f\nback one\nnew\nchild\n");
  EXPECT_NE(r.err.find(": 6: no_such_command_xyz: not found\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 7);
}

TEST(RtImage, ChildStatusesAlsoWhenSigchldWasIgnored) {
  if (!can_run_aarch64()) GTEST_SKIP() << "qemu-aarch64 not found (install qemu-user)";
  // An ignored SIGCHLD survives exec; the program must still see statuses.
  RunResult r = run_hand_program({},
                                 [](HandProgram *p) {
                                   p->simple({"sh", "-c", "exit 7"}, 1);
                                 },
                                 {}, {"env", "--ignore-signal=CHLD"});
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 7);
}

}  // namespace
