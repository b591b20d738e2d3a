// The code generator's fixed pieces and building blocks: the code buffer,
// instruction encodings, labels and fixups, variable slots and the string
// pool, and the words of an empty program (entry stub, main body frame and
// the five runtime routines), checked word by word and against objdump.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ast.h"
#include "codegen_arm64/codegen_internal.h"
#include "decode.h"
#include "run.h"

namespace {

// Pins the bytes the code generator emits, so that any change of an instruction, offset or string
// shows up as a failed word. The row tables hold each fixed piece as a word paired with its
// disassembly; empty_program_pieces lays them end to end with their start offsets. The program
// tests generate into a Buffers set and compare it with that layout twice, first as raw words and
// then through objdump's text. The label tests share the global label count and error, which their
// fixture resets around each test.
struct Row {
  uint32_t word;     // 0: a word that depends on the program (an ADR)
  const char *text;  // as objdump prints it; @N is the piece's offset N
};

// clang-format off
// The pieces of every generated program, in text order.
const Row kEntryStub[] = {
    {0xd2a00833, "mov x19, #0x410000"},  // 0
    {0x94000004, "bl @20"},  // 4
    {0xd2800ba8, "mov x8, #0x5d"},  // 8
    {0xaa1f03e0, "mov x0, xzr"},  // 12
    {0xd4000001, "svc #0x0"},  // 16
};
// The link register is saved because a bl among the statements overwrites it. With no statements
// the frame still takes its five words, so the runtime routines start at byte 40 of the empty
// program.
const Row kMainBodyEmpty[] = {
    {0xa9bf7bfd, "stp x29, x30, [sp, #-16]!"},  // 0
    {0xd10003ff, "sub sp, sp, #0x0"},  // 4
    {0x910003ff, "mov sp, sp"},  // 8
    {0xa8c17bfd, "ldp x29, x30, [sp], #16"},  // 12
    {0xd65f03c0, "ret"},  // 16
};
// Digits are stored backwards from sp+32, so no reversal is needed, and x3 counts the characters.
// The loop tests x4 at its end, so 0 still prints one digit. For -7, x5 becomes 1, '7' goes to
// sp+31 and '-' to sp+30, and two bytes are written from sp+30. The longest value takes 19 digits
// and a sign, 20 bytes of the 32. x1 must be loaded from x2 before x2 receives the length.
const Row kPrintInt[] = {
    {0xa9bf7bfd, "stp x29, x30, [sp, #-16]!"},  // 0
    {0xd10083ff, "sub sp, sp, #0x20"},  // 4
    {0xaa0003e4, "mov x4, x0"},  // 8
    {0xaa1f03e5, "mov x5, xzr"},  // 12
    {0xf100009f, "cmp x4, #0x0"},  // 16
    {0x5400006a, "b.ge @32"},  // 20
    {0xd2800025, "mov x5, #0x1"},  // 24
    {0xcb0403e4, "neg x4, x4"},  // 28
    {0xd2800146, "mov x6, #0xa"},  // 32
    {0x910083e2, "add x2, sp, #0x20"},  // 36  characters end at sp+32, not sp+16
    {0xaa1f03e3, "mov x3, xzr"},  // 40
    {0x9ac60887, "udiv x7, x4, x6"},  // 44  unsigned: the minimum's magnitude is 2^63
    {0x9b0690e8, "msub x8, x7, x6, x4"},  // 48
    {0x8b1f0108, "add x8, x8, xzr"},  // 52
    {0xd280060f, "mov x15, #0x30"},  // 56
    {0x8b0f0108, "add x8, x8, x15"},  // 60
    {0xd1000442, "sub x2, x2, #0x1"},  // 64
    {0x39000048, "strb w8, [x2]"},  // 68
    {0x8b1f0063, "add x3, x3, xzr"},  // 72
    {0xd280002f, "mov x15, #0x1"},  // 76
    {0x8b0f0063, "add x3, x3, x15"},  // 80
    {0xaa0703e4, "mov x4, x7"},  // 84
    {0xb5fffea4, "cbnz x4, @44"},  // 88
    {0xf10004bf, "cmp x5, #0x1"},  // 92
    {0x540000e1, "b.ne @124"},  // 96
    {0xd1000442, "sub x2, x2, #0x1"},  // 100
    {0xd28005a8, "mov x8, #0x2d"},  // 104
    {0x39000048, "strb w8, [x2]"},  // 108
    {0x8b1f0063, "add x3, x3, xzr"},  // 112
    {0xd280002f, "mov x15, #0x1"},  // 116
    {0x8b0f0063, "add x3, x3, x15"},  // 120
    {0xd2800808, "mov x8, #0x40"},  // 124
    {0xd2800020, "mov x0, #0x1"},  // 128
    {0xaa0203e1, "mov x1, x2"},  // 132
    {0xaa0303e2, "mov x2, x3"},  // 136
    {0xd4000001, "svc #0x0"},  // 140
    {0x910083ff, "add sp, sp, #0x20"},  // 144
    {0xa8c17bfd, "ldp x29, x30, [sp], #16"},  // 148
    {0xd65f03c0, "ret"},  // 152
};
// Returns 0 for equal strings and 1 for different ones, with no ordering. The bytes are compared
// before the NUL test, so testing w3 alone suffices: at that point both bytes are equal. "ab"
// against "a" stops at index 1, where 'b' meets the NUL, and gives 1. It makes no calls and so
// needs no frame.
const Row kStrCompare[] = {
    {0xaa1f03e2, "mov x2, xzr"},  // 0
    {0x38626803, "ldrb w3, [x0, x2]"},  // 4
    {0x38626824, "ldrb w4, [x1, x2]"},  // 8
    {0xeb04007f, "cmp x3, x4"},  // 12
    {0x540000c1, "b.ne @40"},  // 16
    {0x340000e3, "cbz w3, @48"},  // 20
    {0x8b1f0042, "add x2, x2, xzr"},  // 24
    {0xd280002f, "mov x15, #0x1"},  // 28
    {0x8b0f0042, "add x2, x2, x15"},  // 32
    {0x17fffff8, "b @4"},  // 36
    {0xd2800020, "mov x0, #0x1"},  // 40
    {0xd65f03c0, "ret"},  // 44
    {0xaa1f03e0, "mov x0, xzr"},  // 48
    {0xd65f03c0, "ret"},  // 52
};
// Only x0, x1 and x2 are touched. The echo code in the full program below relies on that: it keeps
// the string's address in x3 across the call and uses it for the write afterwards.
const Row kStrlen[] = {
    {0xaa1f03e1, "mov x1, xzr"},  // 0
    {0x38616802, "ldrb w2, [x0, x1]"},  // 4
    {0x34000082, "cbz w2, @24"},  // 8
    {0xd2800022, "mov x2, #0x1"},  // 12
    {0x8b020021, "add x1, x1, x2"},  // 16
    {0x17fffffc, "b @4"},  // 20
    {0xaa0103e0, "mov x0, x1"},  // 24
    {0xd65f03c0, "ret"},  // 28
};
// Takes the path in x0 and the test letter in x1, and moves both aside because the system call
// needs those registers. A failed call gives 0 and the letter 'e' gives 1 without looking at the
// mode. Otherwise the file type bits are compared with 0x8000 for 'f' and with 0x4000 for any
// other letter. A mode of 0x81a4 masks to 0x8000, so 'f' yields 1. Both comparisons meet at the
// same cset, which reads the flags of whichever ran.
const Row kFileTest[] = {
    {0xa9bf7bfd, "stp x29, x30, [sp, #-16]!"},  // 0
    {0xd10403ff, "sub sp, sp, #0x100"},  // 4
    {0xaa0003ea, "mov x10, x0"},  // 8
    {0xaa0103eb, "mov x11, x1"},  // 12
    {0xd29ff380, "mov x0, #0xff9c"},  // 16
    {0xf2bfffe0, "movk x0, #0xffff, lsl #16"},  // 20
    {0xf2dfffe0, "movk x0, #0xffff, lsl #32"},  // 24
    {0xf2ffffe0, "movk x0, #0xffff, lsl #48"},  // 28
    {0xaa0a03e1, "mov x1, x10"},  // 32
    {0x910003e2, "mov x2, sp"},  // 36
    {0xaa1f03e3, "mov x3, xzr"},  // 40
    {0xd28009e8, "mov x8, #0x4f"},  // 44
    {0xd4000001, "svc #0x0"},  // 48
    {0xf100001f, "cmp x0, #0x0"},  // 52
    {0x54000221, "b.ne @124"},  // 56
    {0xf101957f, "cmp x11, #0x65"},  // 60
    {0x540001a0, "b.eq @116"},  // 64
    {0xb94013e0, "ldr w0, [sp, #16]"},  // 68
    {0xd29e000f, "mov x15, #0xf000"},  // 72
    {0x8a0f0000, "and x0, x0, x15"},  // 76
    {0xf101997f, "cmp x11, #0x66"},  // 80
    {0x54000080, "b.eq @100"},  // 84
    {0xd288000f, "mov x15, #0x4000"},  // 88
    {0xeb0f001f, "cmp x0, x15"},  // 92
    {0x14000003, "b @108"},  // 96
    {0xd290000f, "mov x15, #0x8000"},  // 100
    {0xeb0f001f, "cmp x0, x15"},  // 104
    {0x9a9f17e0, "cset x0, eq"},  // 108
    {0x14000004, "b @128"},  // 112
    {0xd2800020, "mov x0, #0x1"},  // 116
    {0x14000002, "b @128"},  // 120
    {0xaa1f03e0, "mov x0, xzr"},  // 124
    {0x910403ff, "add sp, sp, #0x100"},  // 128
    {0xa8c17bfd, "ldp x29, x30, [sp], #16"},  // 132
    {0xd65f03c0, "ret"},  // 136
};
// The command name goes to sp+248 and the argument vector to sp+240, just above the path buffer at
// sp+128 to sp+239. Each following block reloads them from there, since the copying and the system
// call use the registers.
const Row kRunPrologue[] = {
    {0xa9bf7bfd, "stp x29, x30, [sp, #-16]!"},  // 0
    {0xd10403ff, "sub sp, sp, #0x100"},  // 4
    {0xf9007fe0, "str x0, [sp, #248]"},  // 8
    {0xf9007be1, "str x1, [sp, #240]"},  // 12
};
// Tries one directory: copies it to sp+128, appends the command name and calls execve, which
// returns only on failure, so control then falls into the next block. x3 marks the last buffer
// byte, kept for the NUL. The name's end is tested before the space, so a path of exactly 111
// characters fits: after "/usr/bin/" (9) a name may have 102. The exit branch to 108 leads to the
// first word behind this block, so blocks must lie directly one after another.
const Row kRunBlock[] = {
    {0x910203f0, "add x16, sp, #0x80"},  // 0
    {0, "adr x1, <directory>"},  // 4
    {0x39400022, "ldrb w2, [x1]"},  // 8
    {0x34000102, "cbz w2, @44"},  // 12
    {0x39000202, "strb w2, [x16]"},  // 16
    {0x9103bfe3, "add x3, sp, #0xef"},  // 20  was an add of zero: end of the path buffer
    {0xd2800022, "mov x2, #0x1"},  // 24
    {0x8b020021, "add x1, x1, x2"},  // 28
    {0x8b1f0210, "add x16, x16, xzr"},  // 32
    {0x8b020210, "add x16, x16, x2"},  // 36
    {0x17fffff8, "b @8"},  // 40
    {0xf9407ff1, "ldr x17, [sp, #248]"},  // 44
    {0x39400222, "ldrb w2, [x17]"},  // 48
    {0x34000102, "cbz w2, @84"},  // 52
    {0xeb03021f, "cmp x16, x3"},  // 56  the name no longer fits: next block
    {0x54000182, "b.cs @108"},  // 60  (b.hs)
    {0x39000202, "strb w2, [x16]"},  // 64
    {0xd2800022, "mov x2, #0x1"},  // 68
    {0x8b020231, "add x17, x17, x2"},  // 72
    {0x8b020210, "add x16, x16, x2"},  // 76
    {0x17fffff8, "b @48"},  // 80
    {0x3900021f, "strb wzr, [x16]"},  // 84
    {0x910203e0, "add x0, sp, #0x80"},  // 88
    {0xf9407be1, "ldr x1, [sp, #240]"},  // 92
    {0xaa1f03e2, "mov x2, xzr"},  // 96
    {0xd2801ba8, "mov x8, #0xdd"},  // 100
    {0xd4000001, "svc #0x0"},  // 104
};
// Reached when every directory block has fallen through. It ends the process with status 127, as
// shells do for an unknown command, so the saved frame need not be undone.
const Row kRunNotFound[] = {
    {0xd2800fe0, "mov x0, #0x7f"},  // 0
    {0xd2800ba8, "mov x8, #0x5d"},  // 4
    {0xd4000001, "svc #0x0"},  // 8
};
// clang-format on

// Words of a buffer, little-endian.
std::vector<uint32_t> words_of(const CodeBuffer *buf, int32_t from = 0, int32_t to = -1) {
  // A negative end means the whole buffer. The loop condition drops a trailing group of fewer than
  // four bytes instead of reading past the end.
  if (to < 0) to = buf->size;
  std::vector<uint32_t> out;
  for (int32_t p = from; p + 4 <= to; p += 4) out.push_back(codebuf_read_uint32(buf, p));
  return out;
}

// The owners of one generation's buffers.
struct Buffers {
  CodeBuffer *text = codebuf_new();
  CodeBuffer *rodata = codebuf_new();
  CodeBuffer *data = codebuf_new();
  VarTable vars{};
  // A failing ASSERT returns from the test at once, so the buffers are released by the destructor
  // and not by calls at the end of the test body.
  ~Buffers() {
    codebuf_free(text);
    codebuf_free(rodata);
    codebuf_free(data);
    vartable_release(&vars);
  }
};

// Points into one of the static tables above and owns nothing, so copies may be made freely.
struct Piece {
  const Row *rows;
  size_t count;
};

// The empty program's text, piece by piece, with the offsets at which each
// piece starts.
std::vector<std::pair<int32_t, Piece>> empty_program_pieces() {
  // The offsets come from the table lengths alone: 0, 20, 40, 196, 252, 284, 424 and so on up to
  // 884. Adding a row to a table therefore moves all later pieces, and the order of the calls
  // below must match the order in the generated text.
  std::vector<std::pair<int32_t, Piece>> out;
  int32_t at = 0;
  auto add = [&](const Row *rows, size_t n) {
    out.push_back({at, {rows, n}});
    at += static_cast<int32_t>(4 * n);
  };
  add(kEntryStub, std::size(kEntryStub));
  add(kMainBodyEmpty, std::size(kMainBodyEmpty));
  add(kPrintInt, std::size(kPrintInt));
  add(kStrCompare, std::size(kStrCompare));
  add(kStrlen, std::size(kStrlen));
  add(kFileTest, std::size(kFileTest));
  add(kRunPrologue, std::size(kRunPrologue));
  // One block for each entry of kDirs. The four are identical except for the ADR word, which is
  // why a single table serves them all.
  for (int i = 0; i < 4; ++i) add(kRunBlock, std::size(kRunBlock));
  add(kRunNotFound, std::size(kRunNotFound));
  return out;
}

// The order is the search order and also the order of the strings in the read-only data. The tests
// match the n-th ADR word with the n-th entry here.
const char *const kDirs[] = {TORVA_FAKEBIN_DIR, "/bin/", "/usr/bin/", "/usr/local/bin/"};

TEST(CodeBuffer, GrowsByDoublingAndKeepsContents) {
  CodeBuffer *buf = codebuf_new();
  EXPECT_EQ(buf->size, 0);
  EXPECT_EQ(buf->allocated, 65536);
  // Exactly fills the first allocation, which must not grow yet; only the write of byte 65537
  // doubles it. Multiplying by the odd number 7 runs through all 256 byte values, so lost or
  // shifted contents would be noticed after the move.
  for (int i = 0; i < 65536; ++i) codebuf_write_byte(buf, static_cast<uint32_t>(i * 7));
  EXPECT_EQ(buf->allocated, 65536);
  codebuf_write_byte(buf, 0x1ff);  // only the low 8 bits count
  EXPECT_EQ(buf->allocated, 131072);
  EXPECT_EQ(buf->size, 65537);
  for (int i = 0; i < 65536; ++i) ASSERT_EQ(buf->bytes[i], static_cast<uint8_t>(i * 7)) << i;
  EXPECT_EQ(buf->bytes[65536], 0xff);
  codebuf_free(buf);
  codebuf_free(nullptr);
}

TEST(CodeBuffer, WordsAreLittleEndianAndMayStraddleGrowth) {
  CodeBuffer *buf = codebuf_new();
  codebuf_write_uint32(buf, 0xd2a00833);
  codebuf_write_uint64(buf, 0x401000);
  const uint8_t expect[] = {0x33, 0x08, 0xa0, 0xd2, 0x00, 0x10, 0x40, 0, 0, 0, 0, 0};
  ASSERT_EQ(buf->size, 12);
  EXPECT_EQ(std::memcmp(buf->bytes, expect, sizeof expect), 0);
  while (buf->size < 65534) codebuf_write_byte(buf, 0);
  // Starting at 65534, two bytes of the word still fit in the first allocation and two need the
  // doubled one, so the growth happens in the middle of the word.
  codebuf_write_uint32(buf, 0x11223344);
  EXPECT_EQ(buf->allocated, 131072);
  EXPECT_EQ(codebuf_read_uint32(buf, 65534), 0x11223344u);
  codebuf_free(buf);
}

TEST(Encoding, MovImm64) {
  struct Case {
    int32_t reg;
    uint64_t value;
    std::vector<uint32_t> words;
  };
  // Zero is a single move from xzr. Any other value starts with a movz of the low 16 bits and adds
  // a movk for each half up to the highest non-zero one, with zero halves in between written too:
  // 0x100000000 takes three words. The length of the code thus depends on the value, which matters
  // to anything that counts offsets.
  const Case cases[] = {
      {0, 0, {0xaa1f03e0}},
      {0, 5, {0xd28000a0}},
      {0, 0xffff, {0xd29fffe0}},
      {0, 0x10000, {0xd2800000, 0xf2a00020}},
      {0, 0x100000000, {0xd2800000, 0xf2a00000, 0xf2c00020}},
      {0, static_cast<uint64_t>(-1), {0xd29fffe0, 0xf2bfffe0, 0xf2dfffe0, 0xf2ffffe0}},
      {0, static_cast<uint64_t>(-100), {0xd29ff380, 0xf2bfffe0, 0xf2dfffe0, 0xf2ffffe0}},
      {0, 0x0001000000000000, {0xd2800000, 0xf2a00000, 0xf2c00000, 0xf2e00020}},
      {2, 5, {0xd28000a2}},
      {1, 0, {0xaa1f03e1}},
      {15, 0x1000, {0xd282000f}},
  };
  for (const Case &c : cases) {
    CodeBuffer *buf = codebuf_new();
    emit_mov_imm64(buf, c.reg, c.value);
    EXPECT_EQ(words_of(buf), c.words) << "x" << c.reg << " = " << c.value;
    codebuf_free(buf);
  }
}

TEST(Encoding, OperandForms) {
  struct Case {
    const char *what;
    uint32_t got, expect;
  };
  // Offsets are given in bytes and stored in words, so b -8 holds -2. ADR is the exception: it
  // keeps byte offsets and splits them, so 0x123 puts its low two bits (3) at bit 29 and the rest
  // (0x48) at bit 5. Slots are 8 bytes apart from x19, and slot 2 is byte 16. 4095 is the largest
  // value a plain 12-bit immediate can hold.
  const Case cases[] = {
      {"b -8", enc_b(-8), 0x17fffffe},
      {"bl -8", enc_bl(-8), 0x97fffffe},
      {"b.ne -8", enc_b_cond(COND_NE, -8), 0x54ffffc1},
      {"cbz w3, -8", enc_cbz(3, -8), 0x34ffffc3},
      {"b +4", enc_b(4), 0x14000001},
      {"b.hs +64", enc_b_cond(COND_HS, 64), 0x54000202},
      {"adr x1, +0x123", enc_adr(1, 0x123), 0x70000901},
      {"adr x0, -5", enc_adr(0, -5), 0x70ffffc0},
      {"ldr x0, slot 0", enc_ldr_slot(0, 0), 0xf9400260},
      {"ldr x0, slot 2", enc_ldr_slot(0, 2), 0xf9400a60},
      {"str x0, slot 255", enc_str_slot(0, 255), 0xf903fe60},
      {"cmp x20, #2", enc_cmp_x20_imm(2), 0xf1000a9f},
      {"cmp x20, #4095", enc_cmp_x20_imm(4095), 0xf13ffe9f},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.expect) << c.what;
}

TEST(Encoding, CsetUsesTheInverseCondition) {
  struct Case {
    int32_t cond;
    uint32_t word;
  };
  // cset is an alias of csinc on xzr with the opposite condition in bits 12 to 15: the word for EQ
  // carries 1, the code of NE. Without the inversion every comparison would yield the opposite
  // result.
  const Case cases[] = {{COND_EQ, 0x9a9f17e0}, {COND_NE, 0x9a9f07e0}, {COND_LT, 0x9a9fa7e0},
                        {COND_LE, 0x9a9fc7e0}, {COND_GT, 0x9a9fd7e0}, {COND_GE, 0x9a9fb7e0}};
  for (const Case &c : cases) EXPECT_EQ(enc_cset(c.cond), c.word) << c.cond;
  // Conditions 14 and 15 both mean "always" and have no opposite, so they come back unchanged
  // rather than with the low bit flipped like the others.
  EXPECT_EQ(cond_invert(14), 14);
  EXPECT_EQ(cond_invert(15), 15);
}

// Each test starts a fresh pass's label numbering.
class Labels : public ::testing::Test {
 protected:
  void SetUp() override {
    // Label state is global, so leftovers from another test would shift the numbers handed out or
    // show an old error. The table rows themselves are not cleared here; that is left to
    // label_alloc.
    g_label_count = 0;
    g_label_error = CODEGEN_OK;
    buf = codebuf_new();
  }
  void TearDown() override {
    codebuf_free(buf);
    g_label_count = 0;
    g_label_error = CODEGEN_OK;
  }
  // Writes whole words, so pos must be a multiple of four to be met exactly. A position already
  // passed adds nothing.
  void pad_to(int32_t pos) {
    while (buf->size < pos) codebuf_write_uint32(buf, 0xd503201f);  // nop
  }
  CodeBuffer *buf = nullptr;
};

TEST_F(Labels, BackwardReferencesAreEncodedAtOnce) {
  int32_t l = label_alloc(1);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(g_label_count, 1);
  label_define(buf, l);
  pad_to(12);
  emit_b(buf, l);
  // The branch at 12 goes back to 0, which is -12 bytes or -3 words, and -3 in 26 bits is
  // 0x3fffffd. As the target is known, no fixup is recorded.
  EXPECT_EQ(codebuf_read_uint32(buf, 12), 0x17fffffdu);
  EXPECT_EQ(g_labels[l].fixup_count, 0);
}

TEST_F(Labels, ForwardReferencesArePatchedByKind) {
  // One call hands out three consecutive numbers and returns the first, so l, l + 1 and l + 2 are
  // separate labels. They are defined out of order on purpose: defining one must leave the
  // branches waiting for the others alone.
  int32_t l = label_alloc(3);
  pad_to(4);
  emit_bl(buf, l);  // at 4, to 0x1004
  pad_to(8);
  emit_cbz(buf, 3, l + 1);  // at 8, to 20
  EXPECT_EQ(codebuf_read_uint32(buf, 8), 0x34000003u);
  pad_to(20);
  label_define(buf, l + 1);
  // From 8 to 20 is 12 bytes or 3 words, and 3 shifted left by 5 gives 0x60, with register 3 kept
  // in the low bits. The patch must fill in only the offset field and preserve the register or
  // condition written earlier.
  EXPECT_EQ(codebuf_read_uint32(buf, 8), 0x34000063u);
  pad_to(100);
  emit_b_cond(buf, COND_EQ, l + 2);  // at 100, to 140
  EXPECT_EQ(codebuf_read_uint32(buf, 100), 0x54000000u);
  pad_to(140);
  label_define(buf, l + 2);
  EXPECT_EQ(codebuf_read_uint32(buf, 100), 0x54000140u);
  pad_to(0x1004);
  label_define(buf, l);
  EXPECT_EQ(codebuf_read_uint32(buf, 4), 0x94000400u);
}

TEST_F(Labels, OneDefinitionPatchesEveryWaitingKind) {
  int32_t l = label_alloc(1);
  emit_b_cond(buf, COND_LT, l);  // 0
  emit_cbz(buf, 7, l);           // 4
  emit_b(buf, l);                // 8
  emit_bl(buf, l);               // 12
  EXPECT_EQ(g_labels[l].fixup_count, 4);
  pad_to(32);
  label_define(buf, l);
  // The distances to 32 are 8, 7, 6 and 5 words. The conditional branch and the cbz hold them from
  // bit 5 up, the other two from bit 0, so each fixup has to remember its kind.
  EXPECT_EQ(words_of(buf, 0, 16),
            (std::vector<uint32_t>{0x5400010b, 0x340000e7, 0x14000006, 0x94000005}));
  EXPECT_EQ(g_labels[l].fixup_count, 0);
  EXPECT_EQ(g_labels[l].position, 32);
}

TEST_F(Labels, AllocationClearsReusedRows) {
  int32_t l = label_alloc(1);
  emit_b(buf, l);
  label_define(buf, l);
  // Resetting the count makes the same rows be handed out again. If label_alloc left the old
  // defined flag in place, a forward branch of the new pass would be encoded at once towards the
  // old pass's position.
  g_label_count = 0;  // the next pass
  EXPECT_EQ(label_alloc(1), l);
  EXPECT_EQ(g_labels[l].defined, 0);
  EXPECT_EQ(g_labels[l].position, 0);
  EXPECT_EQ(g_labels[l].fixup_count, 0);
}

TEST_F(Labels, TablesAreNeverOverrun) {
  int32_t first = label_alloc(MAX_LABELS);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(g_label_error, CODEGEN_OK);
  // The request fails through the global error and not through the return value, which is still a
  // number at or beyond the table's end. Callers go on emitting, so the emitters have to tolerate
  // such numbers.
  int32_t extra = label_alloc(3);
  EXPECT_EQ(g_label_error, CODEGEN_TOO_MANY_LABELS);
  EXPECT_GE(extra, MAX_LABELS);
  // References to numbers beyond the table still write a word, and nothing
  // else.
  emit_b(buf, extra);
  label_define(buf, extra + 1);
  EXPECT_EQ(buf->size, 4);

  // Cleared by hand so that the checks below see only the error raised by the fixup limit.
  g_label_error = CODEGEN_OK;
  int32_t l = 7;
  for (int32_t i = 0; i < MAX_FIXUPS; ++i) emit_bl(buf, l);
  EXPECT_EQ(g_label_error, CODEGEN_OK);
  EXPECT_EQ(g_labels[l].fixup_count, MAX_FIXUPS);
  // The next row is the memory that an extra fixup entry of label 7 would run into, so it is
  // copied before the overflow and compared afterwards.
  LabelEntry after = g_labels[l + 1];
  emit_bl(buf, l);
  EXPECT_EQ(g_label_error, CODEGEN_TOO_MANY_FIXUPS);
  EXPECT_EQ(g_labels[l].fixup_count, MAX_FIXUPS);
  EXPECT_EQ(std::memcmp(&after, &g_labels[l + 1], sizeof after), 0);
}

// clang-format off
// Local labels (words checked with aarch64-linux-gnu-objdump): every branch
// form, forward (all waiting branches patched at the definition) and
// backward (encoded at once), with no label number taken and no table entry
// touched.
TEST_F(Labels, LocalLabelsResolveInsideTheirPiece) {
  // A copy is kept because the row may hold leftovers from earlier tests, so comparing with zeros
  // would not do. It must be the same bytes at the end.
  LabelEntry before = g_labels[0];
  LocalLabel fwd, back;
  local_define(buf, &back);      // 0
  pad_to(8);
  local_b_cond(buf, COND_HI, &fwd);  // 8
  local_cbz(buf, 2, &fwd);           // 12
  local_cbz_x(buf, 5, &fwd);         // 16
  local_cbnz_x(buf, 4, &fwd);        // 20
  local_b(buf, &fwd);                // 24
  EXPECT_EQ(codebuf_read_uint32(buf, 24), 0x14000000u);  // placeholder until defined
  pad_to(40);
  local_define(buf, &fwd);
  local_cbnz_x(buf, 4, &back);  // 40
  local_b(buf, &back);          // 44
  local_b_cond(buf, COND_LO, &fwd);  // 48: fwd is defined by now
  // The window covers bytes 8 to 51. The five waiting branches are 8, 7, 6, 5 and 4 words away
  // from 40, three nops follow, and the last three go back: 40 to 0 is -10 words, 44 to 0 is -11,
  // and 48 to 40 is -2.
  EXPECT_EQ(words_of(buf, 8, 52),
            (std::vector<uint32_t>{0x54000108, 0x340000e2, 0xb40000c5, 0xb50000a4, 0x14000004,
                                   0xd503201f, 0xd503201f, 0xd503201f, 0xb5fffec4, 0x17fffff5,
                                   0x54ffffc3}));
  EXPECT_EQ(fwd.waiting_count, 0);
  EXPECT_EQ(g_label_count, 0);
  EXPECT_EQ(std::memcmp(&before, &g_labels[0], sizeof before), 0);
}
// clang-format on

// Reserved numbers count against the limit like allocated ones.
TEST_F(Labels, ReservedNumbersReachTheLimit) {
  label_reserve(MAX_LABELS);
  EXPECT_EQ(g_label_count, MAX_LABELS);
  EXPECT_EQ(g_label_error, CODEGEN_OK);
  label_reserve(1);
  EXPECT_EQ(g_label_error, CODEGEN_TOO_MANY_LABELS);
}

TEST(Variables, SlotsInOrderOfFirstLookup) {
  VarTable vars{};
  EXPECT_EQ(var_get_index(&vars, "a"), 0);
  EXPECT_EQ(var_get_index(&vars, "b"), 1);
  // Set directly in the table, since the lookup only assigns a slot. The second lookup of "a" must
  // return slot 0 without resetting this flag.
  vars.is_string[0] = 1;
  EXPECT_EQ(var_get_index(&vars, "a"), 0);
  EXPECT_EQ(vars.is_string[0], 1);  // a found name keeps its flag
  EXPECT_EQ(var_get_index(&vars, "A"), 2);
  EXPECT_EQ(vars.var_count, 3);
  vartable_release(&vars);
  EXPECT_EQ(vars.var_count, 0);
}

TEST(Variables, TheTableHolds256Names) {
  VarTable vars{};
  for (int i = 0; i < MAX_VARS; ++i) {
    ASSERT_EQ(var_get_index(&vars, ("v" + std::to_string(i)).c_str()), i);
  }
  EXPECT_EQ(var_get_index(&vars, "v17"), 17);
  // A full table answers -1 for an unknown name and leaves the count alone, while names already
  // present are still found. Callers must check for -1 before using the result as a slot.
  EXPECT_EQ(var_get_index(&vars, "new"), -1);
  EXPECT_EQ(vars.var_count, MAX_VARS);
  // A second pass takes the same slots again without leaking the first
  // pass's names.
  vars.var_count = 0;
  // Only the count was reset, so the search must stop at the count: the old "v200" still sits in
  // row 200, yet the name now gets slot 0.
  EXPECT_EQ(var_get_index(&vars, "v200"), 0);
  vartable_release(&vars);
}

TEST(StringPool, StringsAreAppendedWithTheirNul) {
  CodeBuffer *ro = codebuf_new();
  // The result is the offset at which the string starts, and a last argument of 1 adds a newline
  // before the NUL. "hi" takes 3 bytes, "x" with its newline 3 more, the empty string 2 with a
  // newline and 1 without, which gives the offsets 0, 3, 6, 8 and 9.
  EXPECT_EQ(rodata_add_string(ro, "hi", 0), 0);
  EXPECT_EQ(ro->size, 3);
  EXPECT_EQ(rodata_add_string(ro, "x", 1), 3);
  EXPECT_EQ(rodata_add_string(ro, "", 1), 6);
  EXPECT_EQ(rodata_add_string(ro, "", 0), 8);
  EXPECT_EQ(rodata_add_string(ro, "hi", 0), 9);  // no de-duplication
  // The length is passed explicitly because the contents hold NULs, at which a comparison of C
  // strings would stop.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(ro->bytes), static_cast<size_t>(ro->size)),
            std::string("hi\0x\n\0\n\0\0hi\0", 12));
  codebuf_free(ro);
}

// An empty statement list: the designed 884 bytes, word for word, and the
// command directories as the last read-only data.
TEST(Program, EmptyProgramWords) {
  Buffers b;
  ASSERT_EQ(codegen_arm64(nullptr, b.text, b.rodata, b.data, &b.vars, 1), CODEGEN_OK);
  ASSERT_EQ(b.text->size, EMPTY_PROGRAM_SIZE);
  // 256 variable slots of 8 bytes each. The size is the same for a program without variables.
  EXPECT_EQ(b.data->size, 2048);
  for (int32_t i = 0; i < b.data->size; ++i) ASSERT_EQ(b.data->bytes[i], 0);
  std::string dirs;
  for (const char *d : kDirs) dirs += std::string(d) + '\0';
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b.rodata->bytes), b.rodata->size), dirs);

  int32_t dir_index = 0;
  for (const auto &[at, piece] : empty_program_pieces()) {
    for (size_t i = 0; i < piece.count; ++i) {
      int32_t pos = at + static_cast<int32_t>(4 * i);
      uint32_t got = codebuf_read_uint32(b.text, pos);
      if (piece.rows[i].word != 0) {
        EXPECT_EQ(got, piece.rows[i].word)
            << std::hex << "at " << pos << ": " << piece.rows[i].text;
        continue;
      }
      // The directory's ADR reaches its string behind the text.
      int32_t target = pos + decode_adr_offset(got) - b.text->size;
      ASSERT_GE(target, 0);
      ASSERT_LT(target, b.rodata->size);
      EXPECT_STREQ(reinterpret_cast<char *>(b.rodata->bytes) + target, kDirs[dir_index++]);
    }
  }
  EXPECT_EQ(dir_index, 4);
  EXPECT_EQ(g_label_count, 35);  // 6 before the statements, 29 in the routines
}

TEST(Program, RoutineSizes) {
  // The prologue is 16 bytes, the four blocks 108 each and the ending 12, 460 in all. A row added
  // to or lost from a table is caught here even where objdump is not installed.
  size_t run = std::size(kRunPrologue) + 4 * std::size(kRunBlock) + std::size(kRunNotFound);
  EXPECT_EQ(4 * std::size(kPrintInt), 156u);
  EXPECT_EQ(4 * std::size(kStrCompare), 56u);
  EXPECT_EQ(4 * std::size(kStrlen), 32u);
  EXPECT_EQ(4 * std::size(kFileTest), 140u);
  EXPECT_EQ(4 * run, 460u);
}

// clang-format off
// objdump's reading of a whole generated text, one line per word.
std::vector<std::string> objdump_lines(const CodeBuffer *text) {
  TempDir dir;
  std::string bin = dir.file("text.bin");
  write_file(bin, std::string(reinterpret_cast<char *>(text->bytes), text->size));
  // A raw binary is disassembled from address 0, so the targets objdump prints are plain text
  // offsets.
  RunResult r = run_process({"aarch64-linux-gnu-objdump", "-D", "-b", "binary", "-m", "aarch64", bin});
  std::vector<std::string> out;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    // "   4:\t94000004 \tbl\t0x14" -> "bl 0x14"
    size_t colon = line.find(":\t");
    // Instruction lines have nothing but spaces and hex digits before the first ":\t". Requiring
    // the first other character to be that colon drops the headings and blank lines.
    if (colon == std::string::npos || line.find_first_not_of(" 0123456789abcdef") != colon) continue;
    std::string rest = line.substr(colon + 2);
    size_t tab = rest.find('\t');
    rest = tab == std::string::npos ? "" : rest.substr(tab + 1);
    // objdump adds remarks such as the alias of a condition behind "//". They are cut off so that
    // only the instruction is compared.
    size_t comment = rest.find("//");
    if (comment != std::string::npos) rest = rest.substr(0, comment);
    std::string norm;
    for (char c : rest) {
      if (c == '\t' || c == ' ') {
        if (!norm.empty() && norm.back() != ' ') norm += ' ';
      } else {
        norm += c;
      }
    }
    while (!norm.empty() && norm.back() == ' ') norm.pop_back();
    // Pushed even when empty, so that line n still stands for the word at offset 4n. The callers
    // index by that rule.
    out.push_back(norm);
  }
  return out;
}
// clang-format on

// "@N" in a row's text is offset N of the piece that starts at base.
std::string expected_text(const Row &row, int32_t base) {
  std::string t = row.text;
  size_t at = t.find('@');
  if (at == std::string::npos) return t;
  char hex[32];
  // "bl @20" in a piece at 0 becomes "bl 0x14", while "b.ne @124" in the piece at 40 becomes 0xa4.
  // Whatever follows the number is dropped, so @N must come last in a row's text.
  std::snprintf(hex, sizeof hex, "0x%x", base + std::stoi(t.substr(at + 1)));
  return t.substr(0, at) + hex;
}

TEST(Program, ObjdumpReadsTheDesignedInstructions) {
  if (!have_tool("aarch64-linux-gnu-objdump"))
    GTEST_SKIP() << "aarch64-linux-gnu-objdump is not installed";
  Buffers b;
  ASSERT_EQ(codegen_arm64(nullptr, b.text, b.rodata, b.data, &b.vars, 1), CODEGEN_OK);
  std::vector<std::string> lines = objdump_lines(b.text);
  // Must hold before the loop, which indexes the lines by pos / 4 without a bounds check.
  ASSERT_EQ(lines.size(), static_cast<size_t>(b.text->size / 4));
  int32_t dir_index = 0;
  for (const auto &[at, piece] : empty_program_pieces()) {
    for (size_t i = 0; i < piece.count; ++i) {
      int32_t pos = at + static_cast<int32_t>(4 * i);
      const std::string &got = lines[static_cast<size_t>(pos / 4)];
      if (piece.rows[i].word == 0) {
        // adr x1, <the directory string's address in the file's text>
        int32_t off = 0;
        // Each string is followed by its NUL, so the n-th directory lies behind the lengths of the
        // earlier ones plus one byte each. The first is at the end of the text, 884 or 0x374.
        for (int d = 0; d < dir_index; ++d) off += static_cast<int32_t>(std::strlen(kDirs[d]) + 1);
        char want[64];
        std::snprintf(want, sizeof want, "adr x1, 0x%x", b.text->size + off);
        EXPECT_EQ(got, want) << "at " << pos;
        ++dir_index;
        continue;
      }
      EXPECT_EQ(got, expected_text(piece.rows[i], at)) << "at " << pos;
    }
  }
}

// A whole program with statements: objdump's reading of the main body, and
// the routines behind it exactly as in the empty program.
TEST(Program, ObjdumpReadsAFullProgram) {
  if (!have_tool("aarch64-linux-gnu-objdump"))
    GTEST_SKIP() << "aarch64-linux-gnu-objdump is not installed";
  // Chosen to cover assignment, echo, nested loops, arithmetic, a string test and a command. The
  // inner loop reuses x20 as its counter, so the outer value is pushed around it, and x21 is
  // pushed likewise for the nested product. The command's bl goes to a routine that replaces or
  // ends the process.
  const char *script =
      "x=abc\necho $x\n"
      "for i in 1 2; do for j in 3; do y=$((i-2*j)); done; done\n"
      "if [ $x = abc ]; then ls -l; fi\n";
  std::unique_ptr<StmtNode, decltype(&ast_free)> list(ast_parse(script), ast_free);
  Buffers b;
  ASSERT_EQ(codegen_arm64(list.get(), b.text, b.rodata, b.data, &b.vars, 1), CODEGEN_OK);
  // 20 bytes of entry stub, 308 of main body and the 844 of the five routines. No conversion is
  // needed here, so nothing follows them.
  ASSERT_EQ(b.text->size, 1172);
  // Text at 0 here, so targets are text offsets; read-only data starts at
  // 0x494: abc, newline, abc, ls, -l, the argument vector at 0x4a4.
  const char *main_body[] = {
      "stp x29, x30, [sp, #-16]!",
      "sub sp, sp, #0x0",
      "adr x0, 0x494",
      "str x0, [x19]",
      "ldr x0, [x19]",
      "mov x3, x0",
      "bl 0x21c",
      "mov x2, x0",
      "mov x1, x3",
      "mov x8, #0x40",
      "mov x0, #0x1",
      "svc #0x0",
      "mov x8, #0x40",
      "mov x0, #0x1",
      "adr x1, 0x498",
      "mov x2, #0x1",
      "svc #0x0",
      "mov x20, xzr",
      "cmp x20, #0x2",
      "b.cs 0x104",
      "cmp x20, #0x0",
      "b.ne 0x78",
      "mov x0, #0x1",
      "str x0, [x19, #8]",
      "b 0x8c",
      "cmp x20, #0x1",
      "b.ne 0x8c",
      "mov x0, #0x2",
      "str x0, [x19, #8]",
      "b 0x8c",
      "str x20, [sp, #-16]!",
      "mov x20, xzr",
      "cmp x20, #0x1",
      "b.cs 0xf4",
      "cmp x20, #0x0",
      "b.ne 0xb0",
      "mov x0, #0x3",
      "str x0, [x19, #16]",
      "b 0xb0",
      "ldr x0, [x19, #8]",
      "mov x21, x0",
      "str x21, [sp, #-16]!",
      "mov x0, #0x2",
      "mov x21, x0",
      "ldr x0, [x19, #16]",
      "mov x1, x0",
      "mov x0, x21",
      "mul x0, x0, x1",
      "ldr x21, [sp], #16",
      "mov x1, x0",
      "mov x0, x21",
      "sub x0, x0, x1",
      "str x0, [x19, #24]",
      "mov x10, #0x1",
      "add x20, x20, x10",
      "b 0x94",
      "ldr x20, [sp], #16",
      "mov x10, #0x1",
      "add x20, x20, x10",
      "b 0x5c",
      "ldr x0, [x19]",
      "mov x21, x0",
      "adr x0, 0x49a",
      "mov x1, x0",
      "mov x0, x21",
      "bl 0x1e4",
      "cmp x0, #0x0",
      "cset x0, eq",
      "cmp x0, #0x0",
      "b.eq 0x13c",
      "adr x0, 0x49e",
      "adr x1, 0x4a4",
      "bl 0x2c8",
      "b 0x13c",
      "mov sp, sp",
      "ldp x29, x30, [sp], #16",
      "ret",
      "stp x29, x30, [sp, #-16]!",
      "sub sp, sp, #0x20",
  };
  std::vector<std::string> lines = objdump_lines(b.text);
  ASSERT_EQ(lines.size(), static_cast<size_t>(b.text->size / 4));
  // The list begins behind the five words of the entry stub. Its last two entries are already the
  // start of the integer printing routine, which shows that the main body ends where expected.
  for (size_t i = 0; i < std::size(main_body); ++i) {
    EXPECT_EQ(lines[5 + i], main_body[i]) << "at " << 4 * (5 + i);
  }
  int32_t routines = b.text->size - RUNTIME_SIZE;
  for (const auto &[at, piece] : empty_program_pieces()) {
    if (at < EMPTY_PROGRAM_SIZE - RUNTIME_SIZE) continue;
    // Moves a piece from its place in the empty program to its place here. The printing routine
    // starts at 40 there and at 328 here. Branches inside a piece are relative, so the words stay
    // equal and only the printed targets change with the base.
    int32_t base = at - (EMPTY_PROGRAM_SIZE - RUNTIME_SIZE) + routines;
    for (size_t i = 0; i < piece.count; ++i) {
      if (piece.rows[i].word == 0) continue;  // directory ADRs: checked for the empty program
      EXPECT_EQ(lines[static_cast<size_t>(base / 4) + i], expected_text(piece.rows[i], base))
          << "at " << base + 4 * static_cast<int32_t>(i);
    }
  }
  // The argument vector holds the strings' absolute addresses.
  uint64_t argv0 = 0, argv1 = 0, end = 1;
  std::memcpy(&argv0, b.rodata->bytes + 16, 8);
  std::memcpy(&argv1, b.rodata->bytes + 24, 8);
  std::memcpy(&end, b.rodata->bytes + 32, 8);
  // The text is loaded at 0x401000 and the read-only data follows its 1172 bytes. "ls" lies at
  // offset 10, behind "abc" (4), the newline (2) and the second "abc" (4); "-l" follows at 13. The
  // vector itself starts at offset 16.
  EXPECT_EQ(argv0, 0x401000u + 1172 + 10);
  EXPECT_EQ(argv1, 0x401000u + 1172 + 13);
  EXPECT_EQ(end, 0u);
}

// clang-format off
// The conversion routines behind the designed five, as objdump reads them.
TEST(Program, ObjdumpReadsTheConversionRoutines) {
  if (!have_tool("aarch64-linux-gnu-objdump")) GTEST_SKIP() << "aarch64-linux-gnu-objdump is not installed";
  // Takes the value in x0 and a 32-byte buffer in x1, and fills the buffer from its end: the NUL
  // at x1+31, then the digits backwards. The result points at the first character, not at the
  // buffer's start: -7 gives x1+29. x0 stays unchanged during the loop because its sign is tested
  // again afterwards.
  const Row int_to_str[] = {
      {0x91007c22, "add x2, x1, #0x1f"},   {0x3900005f, "strb wzr, [x2]"},
      {0xaa0003e4, "mov x4, x0"},          {0xf100001f, "cmp x0, #0x0"},
      {0x5400004a, "b.ge @24"},            {0xcb0403e4, "neg x4, x4"},
      {0xd2800146, "mov x6, #0xa"},        {0x9ac60887, "udiv x7, x4, x6"},
      {0x9b0690e8, "msub x8, x7, x6, x4"}, {0x9100c108, "add x8, x8, #0x30"},
      {0xd1000442, "sub x2, x2, #0x1"},    {0x39000048, "strb w8, [x2]"},
      {0xaa0703e4, "mov x4, x7"},          {0xb5ffff44, "cbnz x4, @28"},
      {0xf100001f, "cmp x0, #0x0"},        {0x5400008a, "b.ge @76"},
      {0xd28005a8, "mov x8, #0x2d"},       {0xd1000442, "sub x2, x2, #0x1"},
      {0x39000048, "strb w8, [x2]"},       {0xaa0203e0, "mov x0, x2"},
      {0xd65f03c0, "ret"},
  };
  // Skips blanks, takes an optional sign and reads digits up to the first other character, so
  // "12abc" gives 12 and "abc" gives 0. Before each step the value is compared with (2^63 - digit)
  // / 10; beyond that it is set to 2^63 and stays there for the remaining digits. The sign decides
  // the end: a negative result may be -2^63, while a positive one is lowered to 2^63 - 1.
  const Row str_to_int[] = {
      {0x39400001, "ldrb w1, [x0]"},       {0x7100803f, "cmp w1, #0x20"},
      {0x54000080, "b.eq @24"},            {0x51002422, "sub w2, w1, #0x9"},
      {0x7100105f, "cmp w2, #0x4"},        {0x54000068, "b.hi @32"},
      {0x91000400, "add x0, x0, #0x1"},    {0x17fffff9, "b @0"},
      {0xaa1f03e5, "mov x5, xzr"},         {0x7100b43f, "cmp w1, #0x2d"},
      {0x54000061, "b.ne @52"},            {0xd2800025, "mov x5, #0x1"},
      {0x14000003, "b @60"},               {0x7100ac3f, "cmp w1, #0x2b"},
      {0x54000041, "b.ne @64"},            {0x91000400, "add x0, x0, #0x1"},
      {0xaa1f03e4, "mov x4, xzr"},         {0xd2800146, "mov x6, #0xa"},
      {0xd2f00007, "mov x7, #0x8000000000000000"},
      {0x39400001, "ldrb w1, [x0]"},       {0x5100c021, "sub w1, w1, #0x30"},
      {0x7100243f, "cmp w1, #0x9"},        {0x54000148, "b.hi @128"},
      {0x91000400, "add x0, x0, #0x1"},    {0xcb0100e2, "sub x2, x7, x1"},
      {0x9ac60842, "udiv x2, x2, x6"},     {0xeb02009f, "cmp x4, x2"},
      {0x54000068, "b.hi @120"},           {0x9b060484, "madd x4, x4, x6, x1"},
      {0x17fffff6, "b @76"},               {0xaa0703e4, "mov x4, x7"},
      {0x17fffff4, "b @76"},               {0xb4000065, "cbz x5, @140"},
      {0xcb0403e0, "neg x0, x4"},          {0xd65f03c0, "ret"},
      {0xeb07009f, "cmp x4, x7"},          {0x54000043, "b.cc @152"},
      {0xd10004e4, "sub x4, x7, #0x1"},    {0xaa0403e0, "mov x0, x4"},
      {0xd65f03c0, "ret"},
  };
  // x holds text but is used as an exit status, and y is never assigned but is compared as a
  // string, so the program needs a conversion in each direction.
  std::unique_ptr<StmtNode, decltype(&ast_free)> list(
      ast_parse("x=abc\nif [ $y = 1 ]; then exit; fi\nexit $x\n"), ast_free);
  Buffers b;
  ASSERT_EQ(codegen_arm64(list.get(), b.text, b.rodata, b.data, &b.vars, 1), CODEGEN_OK);
  // Located from the end of the text, since the two routines are the last pieces in this order.
  // That keeps the test independent of the size of the main body.
  int32_t str_to_int_at = b.text->size - static_cast<int32_t>(4 * std::size(str_to_int));
  int32_t int_to_str_at = str_to_int_at - static_cast<int32_t>(4 * std::size(int_to_str));
  std::vector<std::string> lines = objdump_lines(b.text);
  ASSERT_EQ(lines.size(), static_cast<size_t>(b.text->size / 4));
  for (const auto &[rows, count, at] :
       {std::tuple{int_to_str, std::size(int_to_str), int_to_str_at},
        std::tuple{str_to_int, std::size(str_to_int), str_to_int_at}}) {
    for (size_t i = 0; i < count; ++i) {
      int32_t pos = at + static_cast<int32_t>(4 * i);
      EXPECT_EQ(codebuf_read_uint32(b.text, pos), rows[i].word) << "at " << pos;
      EXPECT_EQ(lines[static_cast<size_t>(pos / 4)], expected_text(rows[i], at)) << "at " << pos;
    }
  }
  // Both are called: a bl of the statements reaches each.
  int calls_int_to_str = 0, calls_str_to_int = 0;
  // Stops where the conversion routines begin, so that only calls from the code before them are
  // counted.
  for (int32_t p = 0; p < int_to_str_at; p += 4) {
    uint32_t w = codebuf_read_uint32(b.text, p);
    // The top six bits identify a bl; the other 26 are its offset in words.
    if ((w & 0xfc000000) != 0x94000000) continue;
    // Shifting left by 6 drops the opcode and brings the offset's sign to bit 31; the signed shift
    // right by 4 then leaves the offset multiplied by 4. For 0x94000004 at 4 this gives 0x100,
    // then 16, and the target 20.
    int32_t target = p + (static_cast<int32_t>(w << 6) >> 4);
    calls_int_to_str += target == int_to_str_at;
    calls_str_to_int += target == str_to_int_at;
  }
  EXPECT_EQ(calls_int_to_str, 1);
  EXPECT_EQ(calls_str_to_int, 1);
}
// clang-format on

}  // namespace
