// One generation pass: the entry stub, the main body around the statements'
// code, and the runtime routines that the statements call.
//
// Fixed sequences are tables: a word with its mnemonic, or a branch to / the
// definition of a label local to the piece (its index among the piece's
// labels). A piece resolves its own labels as it is emitted; none takes an
// entry of the label table.
#include <cstddef>

#include "codegen_arm64/codegen_internal.h"
#include "elf.h"

#ifndef TORVA_FAKEBIN_DIR
#error "TORVA_FAKEBIN_DIR must name the development command directory"
#endif

namespace {

enum RtKind : uint8_t { RT_WORD, RT_DEFINE, RT_B, RT_B_COND, RT_CBZ, RT_CBZ_X, RT_CBNZ_X };

struct RtOp {
  RtKind kind;
  uint8_t label;  // local label index
  uint8_t arg;    // condition or register
  uint32_t word;
};

constexpr RtOp W(uint32_t word) { return {RT_WORD, 0, 0, word}; }
constexpr RtOp DEF(uint8_t label) { return {RT_DEFINE, label, 0, 0}; }
constexpr RtOp B(uint8_t label) { return {RT_B, label, 0, 0}; }
constexpr RtOp BCOND(int32_t cond, uint8_t label) {
  return {RT_B_COND, label, static_cast<uint8_t>(cond), 0};
}
constexpr RtOp CBZ(uint8_t reg, uint8_t label) { return {RT_CBZ, label, reg, 0}; }  // 32-bit
constexpr RtOp CBZ_X(uint8_t reg, uint8_t label) { return {RT_CBZ_X, label, reg, 0}; }
constexpr RtOp CBNZ_X(uint8_t reg, uint8_t label) { return {RT_CBNZ_X, label, reg, 0}; }

constexpr size_t kMaxLocal = 12;  // local labels of one table

// Checked when the tables are compiled: every label index fits, is defined
// once and is the target of some branch.
template <size_t N>
constexpr bool labels_sound(const RtOp (&ops)[N]) {
  int defined[kMaxLocal] = {};
  bool used[kMaxLocal] = {};
  for (const RtOp &op : ops) {
    if (op.kind == RT_WORD) continue;
    if (op.label >= kMaxLocal) return false;
    if (op.kind == RT_DEFINE) {
      ++defined[op.label];
    } else {
      used[op.label] = true;
    }
  }
  for (size_t i = 0; i < kMaxLocal; ++i) {
    if (defined[i] > 1 || (used[i] && defined[i] == 0) || (defined[i] == 1 && !used[i]))
      return false;
  }
  return true;
}

template <size_t N>
void emit_ops(CodegenState *state, const RtOp (&ops)[N]) {
  CodeBuffer *t = state->text_buf;
  LocalLabel labels[kMaxLocal];
  for (const RtOp &op : ops) {
    LocalLabel *label = &labels[op.label];
    switch (op.kind) {
      case RT_WORD:
        codebuf_write_uint32(t, op.word);
        break;
      case RT_DEFINE:
        local_define(t, label);
        break;
      case RT_B:
        local_b(t, label);
        break;
      case RT_B_COND:
        local_b_cond(t, op.arg, label);
        break;
      case RT_CBZ:
        local_cbz(t, op.arg, label);
        break;
      case RT_CBZ_X:
        local_cbz_x(t, op.arg, label);
        break;
      case RT_CBNZ_X:
        local_cbnz_x(t, op.arg, label);
        break;
    }
  }
}

// counted: label numbers the routine counts against the label limit. The
// five routines that every program holds have always counted their local
// labels (so the same scripts reach the limit); they take no table entries.
template <size_t N>
void emit_routine(CodegenState *state, int32_t routine_label, const RtOp (&ops)[N],
                  int32_t counted) {
  label_define(state->text_buf, routine_label);
  label_reserve(counted);
  emit_ops(state, ops);
}

// Entry at 0x401000: x19 = data segment, run the main body, exit 0.
//   0 movz x19, #0x41, lsl #16 / 4 bl main / 8 mov x8, #93 / 12 mov x0, xzr / 16 svc #0
static_assert((ELF_DATA_VADDR & 0xffff) == 0 && (ELF_DATA_VADDR >> 32) == 0,
              "one movz with lsl #16 loads the data segment's base");
constexpr uint32_t kMovzX19 =
    0xd2a00000 | static_cast<uint32_t>(ELF_DATA_VADDR >> 16) << 5 | 19;  // movz x19, #0x41, lsl #16
constexpr uint32_t kEntryTail[] = {
    0xd2800ba8,  // mov x8, #93
    0xaa1f03e0,  // mov x0, xzr
    0xd4000001,  // svc #0
};

constexpr uint32_t kMainPrologue[] = {
    0xa9bf7bfd,  // stp x29, x30, [sp, #-16]!
    0xd10003ff,  // sub sp, sp, #0
};
constexpr uint32_t kMainEpilogue[] = {
    0x910003ff,  // add sp, sp, #0
    0xa8c17bfd,  // ldp x29, x30, [sp], #16
    0xd65f03c0,  // ret
};

// The tables keep one word and its mnemonic per line.
// clang-format off
// rt_print_int(x0 = value): writes it in decimal. The characters are built
// backwards from the top of the 32-byte local area (sp+32, where the frame
// record starts), so even -9223372036854775808 (20 characters) stays inside
// the frame; the digits are divided unsigned, so the negation's 2^63 is the
// minimum's magnitude.
//
//   sp+48  caller's frame        sp+32  x29, x30
//   sp+12 .. sp+31  characters (at most 20)
constexpr RtOp kPrintInt[] = {
    W(0xa9bf7bfd),       // stp x29, x30, [sp, #-16]!
    W(0xd10083ff),       // sub sp, sp, #32
    W(0xaa0003e4),       // mov x4, x0               value
    W(0xaa1f03e5),       // mov x5, xzr              1 when negative
    W(0xf100009f),       // cmp x4, #0
    BCOND(COND_GE, 0),   // b.ge .Lnonneg
    W(0xd2800025),       // mov x5, #1
    W(0xcb0403e4),       // neg x4, x4               magnitude
    DEF(0),              // .Lnonneg:
    W(0xd2800146),       // mov x6, #10
    W(0x910083e2),       // add x2, sp, #32          one past the last character
    W(0xaa1f03e3),       // mov x3, xzr              character count
    DEF(1),              // .Ldigit:
    W(0x9ac60887),       // udiv x7, x4, x6
    W(0x9b0690e8),       // msub x8, x7, x6, x4      last digit
    W(0x8b1f0108),       // add x8, x8, xzr
    W(0xd280060f),       // mov x15, #48             '0'
    W(0x8b0f0108),       // add x8, x8, x15
    W(0xd1000442),       // sub x2, x2, #1
    W(0x39000048),       // strb w8, [x2]
    W(0x8b1f0063),       // add x3, x3, xzr
    W(0xd280002f),       // mov x15, #1
    W(0x8b0f0063),       // add x3, x3, x15
    W(0xaa0703e4),       // mov x4, x7
    CBNZ_X(4, 1),        // cbnz x4, .Ldigit
    W(0xf10004bf),       // cmp x5, #1
    BCOND(COND_NE, 2),   // b.ne .Lwrite
    W(0xd1000442),       // sub x2, x2, #1
    W(0xd28005a8),       // mov x8, #45              '-'
    W(0x39000048),       // strb w8, [x2]
    W(0x8b1f0063),       // add x3, x3, xzr
    W(0xd280002f),       // mov x15, #1
    W(0x8b0f0063),       // add x3, x3, x15
    DEF(2),              // .Lwrite:
    W(0xd2800808),       // mov x8, #64              write
    W(0xd2800020),       // mov x0, #1               standard output
    W(0xaa0203e1),       // mov x1, x2
    W(0xaa0303e2),       // mov x2, x3
    W(0xd4000001),       // svc #0
    W(0x910083ff),       // add sp, sp, #32
    W(0xa8c17bfd),       // ldp x29, x30, [sp], #16
    W(0xd65f03c0),       // ret
};

// rt_str_compare(x0, x1 = strings): x0 = 0 when equal, else 1.
constexpr RtOp kStrCompare[] = {
    W(0xaa1f03e2),       // mov x2, xzr              index
    DEF(0),              // .Lloop:
    W(0x38626803),       // ldrb w3, [x0, x2]
    W(0x38626824),       // ldrb w4, [x1, x2]
    W(0xeb04007f),       // cmp x3, x4
    BCOND(COND_NE, 1),   // b.ne .Ldiffer
    CBZ(3, 2),           // cbz w3, .Lequal
    W(0x8b1f0042),       // add x2, x2, xzr
    W(0xd280002f),       // mov x15, #1
    W(0x8b0f0042),       // add x2, x2, x15
    B(0),                // b .Lloop
    DEF(1),              // .Ldiffer:
    W(0xd2800020),       // mov x0, #1
    W(0xd65f03c0),       // ret
    DEF(2),              // .Lequal:
    W(0xaa1f03e0),       // mov x0, xzr
    W(0xd65f03c0),       // ret
};

// rt_strlen(x0 = string): x0 = its length. Changes only x0, x1, x2.
constexpr RtOp kStrlen[] = {
    W(0xaa1f03e1),       // mov x1, xzr              count
    DEF(0),              // .Lloop:
    W(0x38616802),       // ldrb w2, [x0, x1]
    CBZ(2, 1),           // cbz w2, .Lend
    W(0xd2800022),       // mov x2, #1
    W(0x8b020021),       // add x1, x1, x2
    B(0),                // b .Lloop
    DEF(1),              // .Lend:
    W(0xaa0103e0),       // mov x0, x1
    W(0xd65f03c0),       // ret
};

// rt_file_test(x0 = path, x1 = operator): newfstatat into a 256-byte buffer
// at sp; 'e' exists, 'f' regular file, anything else directory.
constexpr uint32_t cmp_x11(FileTestOp op) { return 0xf100017f | static_cast<uint32_t>(op) << 10; }
constexpr RtOp kFileTest[] = {
    W(0xa9bf7bfd),       // stp x29, x30, [sp, #-16]!
    W(0xd10403ff),       // sub sp, sp, #256         stat buffer
    W(0xaa0003ea),       // mov x10, x0
    W(0xaa0103eb),       // mov x11, x1
    W(0xd29ff380),       // movz x0, #0xff9c         AT_FDCWD = -100
    W(0xf2bfffe0),       // movk x0, #0xffff, lsl #16
    W(0xf2dfffe0),       // movk x0, #0xffff, lsl #32
    W(0xf2ffffe0),       // movk x0, #0xffff, lsl #48
    W(0xaa0a03e1),       // mov x1, x10
    W(0x910003e2),       // mov x2, sp
    W(0xaa1f03e3),       // mov x3, xzr              flags 0: follow links
    W(0xd28009e8),       // mov x8, #79              newfstatat
    W(0xd4000001),       // svc #0
    W(0xf100001f),       // cmp x0, #0
    BCOND(COND_NE, 0),   // b.ne .Lfalse
    W(cmp_x11(FILE_OP_EXISTS)),  // cmp x11, #101        'e'
    BCOND(COND_EQ, 1),   // b.eq .Ltrue
    W(0xb94013e0),       // ldr w0, [sp, #16]        st_mode
    W(0xd29e000f),       // mov x15, #0xf000
    W(0x8a0f0000),       // and x0, x0, x15
    W(cmp_x11(FILE_OP_REGULAR)),  // cmp x11, #102       'f'
    BCOND(COND_EQ, 2),   // b.eq .Lregular
    W(0xd288000f),       // mov x15, #0x4000         directory
    W(0xeb0f001f),       // cmp x0, x15
    B(3),                // b .Ltype
    DEF(2),              // .Lregular:
    W(0xd290000f),       // mov x15, #0x8000         regular file
    W(0xeb0f001f),       // cmp x0, x15
    DEF(3),              // .Ltype:
    W(0x9a9f17e0),       // cset x0, eq
    B(4),                // b .Lout
    DEF(1),              // .Ltrue:
    W(0xd2800020),       // mov x0, #1
    B(4),                // b .Lout
    DEF(0),              // .Lfalse:
    W(0xaa1f03e0),       // mov x0, xzr
    DEF(4),              // .Lout:
    W(0x910403ff),       // add sp, sp, #256
    W(0xa8c17bfd),       // ldp x29, x30, [sp], #16
    W(0xd65f03c0),       // ret
};

// rt_run_command(x0 = name, x1 = argument vector): execve of directory +
// name for each search directory in turn; exit 127 when none works.
//
//   sp+256  x29, x30
//   sp+248  command name        sp+240  argument vector
//   sp+128 .. sp+239  path buffer (112 bytes)
//   sp+0 .. sp+127    unused
constexpr uint32_t kRunPrologue[] = {
    0xa9bf7bfd,  // stp x29, x30, [sp, #-16]!
    0xd10403ff,  // sub sp, sp, #256
    0xf9007fe0,  // str x0, [sp, #248]
    0xf9007be1,  // str x1, [sp, #240]
};
constexpr uint32_t kRunBlockHead = 0x910203f0;  // add x16, sp, #128; then adr x1, directory
// The rest of one directory's 108-byte block. A name that would not fit
// behind the directory (the NUL at most at sp+239) skips to the next block.
constexpr RtOp kRunBlock[] = {
    DEF(0),              // .Ldir:
    W(0x39400022),       // ldrb w2, [x1]
    CBZ(2, 1),           // cbz w2, .Ldir_end
    W(0x39000202),       // strb w2, [x16]
    W(0x9103bfe3),       // add x3, sp, #239         last byte of the path buffer
    W(0xd2800022),       // mov x2, #1
    W(0x8b020021),       // add x1, x1, x2
    W(0x8b1f0210),       // add x16, x16, xzr
    W(0x8b020210),       // add x16, x16, x2
    B(0),                // b .Ldir
    DEF(1),              // .Ldir_end:
    W(0xf9407ff1),       // ldr x17, [sp, #248]      command name
    DEF(2),              // .Lname:
    W(0x39400222),       // ldrb w2, [x17]
    CBZ(2, 3),           // cbz w2, .Lname_end
    W(0xeb03021f),       // cmp x16, x3
    BCOND(COND_HS, 4),   // b.hs .Lnext_block
    W(0x39000202),       // strb w2, [x16]
    W(0xd2800022),       // mov x2, #1
    W(0x8b020231),       // add x17, x17, x2
    W(0x8b020210),       // add x16, x16, x2
    B(2),                // b .Lname
    DEF(3),              // .Lname_end:
    W(0x3900021f),       // strb wzr, [x16]
    W(0x910203e0),       // add x0, sp, #128         path
    W(0xf9407be1),       // ldr x1, [sp, #240]       argument vector
    W(0xaa1f03e2),       // mov x2, xzr              no environment
    W(0xd2801ba8),       // mov x8, #221             execve
    W(0xd4000001),       // svc #0                   returns only on failure
    DEF(4),              // .Lnext_block:
};
constexpr uint32_t kRunNotFound[] = {
    0xd2800fe0,  // mov x0, #127
    0xd2800ba8,  // mov x8, #93
    0xd4000001,  // svc #0
};

// rt_int_to_str(x0 = value, x1 = 32-byte buffer): x0 = the value's decimal
// text, NUL-terminated, built backwards from the buffer's last byte. Keeps
// x3 and x19 to x21.
constexpr RtOp kIntToStr[] = {
    W(0x91007c22),       // add x2, x1, #31          the NUL's place
    W(0x3900005f),       // strb wzr, [x2]
    W(0xaa0003e4),       // mov x4, x0
    W(0xf100001f),       // cmp x0, #0
    BCOND(COND_GE, 0),   // b.ge .Ldigits
    W(0xcb0403e4),       // neg x4, x4               2^63 for the minimum, read unsigned
    DEF(0),              // .Ldigits:
    W(0xd2800146),       // mov x6, #10
    DEF(1),              // .Lloop:
    W(0x9ac60887),       // udiv x7, x4, x6
    W(0x9b0690e8),       // msub x8, x7, x6, x4
    W(0x9100c108),       // add x8, x8, #48
    W(0xd1000442),       // sub x2, x2, #1
    W(0x39000048),       // strb w8, [x2]
    W(0xaa0703e4),       // mov x4, x7
    CBNZ_X(4, 1),        // cbnz x4, .Lloop
    W(0xf100001f),       // cmp x0, #0
    BCOND(COND_GE, 2),   // b.ge .Ldone
    W(0xd28005a8),       // mov x8, #45              '-'
    W(0xd1000442),       // sub x2, x2, #1
    W(0x39000048),       // strb w8, [x2]
    DEF(2),              // .Ldone:
    W(0xaa0203e0),       // mov x0, x2
    W(0xd65f03c0),       // ret
};

// rt_str_to_int(x0 = string): x0 = its decimal conversion: white space
// skipped, one optional sign, digits up to the first other byte, the
// magnitude saturating at 2^63 (then clamped to the signed range); 0 without
// digits. Keeps x3 and x19 to x21.
constexpr RtOp kStrToInt[] = {
    DEF(0),              // .Lspace:
    W(0x39400001),       // ldrb w1, [x0]
    W(0x7100803f),       // cmp w1, #32
    BCOND(COND_EQ, 1),   // b.eq .Lskip
    W(0x51002422),       // sub w2, w1, #9           tab, LF, VT, FF, CR
    W(0x7100105f),       // cmp w2, #4
    BCOND(COND_HI, 2),   // b.hi .Lsign
    DEF(1),              // .Lskip:
    W(0x91000400),       // add x0, x0, #1
    B(0),                // b .Lspace
    DEF(2),              // .Lsign:
    W(0xaa1f03e5),       // mov x5, xzr              1 when negative
    W(0x7100b43f),       // cmp w1, #45              '-'
    BCOND(COND_NE, 3),   // b.ne .Lplus
    W(0xd2800025),       // mov x5, #1
    B(4),                // b .Lpast
    DEF(3),              // .Lplus:
    W(0x7100ac3f),       // cmp w1, #43              '+'
    BCOND(COND_NE, 5),   // b.ne .Lstart
    DEF(4),              // .Lpast:
    W(0x91000400),       // add x0, x0, #1
    DEF(5),              // .Lstart:
    W(0xaa1f03e4),       // mov x4, xzr              magnitude
    W(0xd2800146),       // mov x6, #10
    W(0xd2f00007),       // movz x7, #0x8000, lsl #48  2^63
    DEF(6),              // .Ldigit:
    W(0x39400001),       // ldrb w1, [x0]
    W(0x5100c021),       // sub w1, w1, #48
    W(0x7100243f),       // cmp w1, #9
    BCOND(COND_HI, 7),   // b.hi .Lend               not a digit
    W(0x91000400),       // add x0, x0, #1
    W(0xcb0100e2),       // sub x2, x7, x1
    W(0x9ac60842),       // udiv x2, x2, x6
    W(0xeb02009f),       // cmp x4, x2
    BCOND(COND_HI, 8),   // b.hi .Lsaturate
    W(0x9b060484),       // madd x4, x4, x6, x1      magnitude * 10 + digit
    B(6),                // b .Ldigit
    DEF(8),              // .Lsaturate:
    W(0xaa0703e4),       // mov x4, x7
    B(6),                // b .Ldigit
    DEF(7),              // .Lend:
    CBZ_X(5, 9),         // cbz x5, .Lpositive
    W(0xcb0403e0),       // neg x0, x4
    W(0xd65f03c0),       // ret
    DEF(9),              // .Lpositive:
    W(0xeb07009f),       // cmp x4, x7
    BCOND(COND_LO, 10),  // b.lo .Lfits
    W(0xd10004e4),       // sub x4, x7, #1           the largest value
    DEF(10),             // .Lfits:
    W(0xaa0403e0),       // mov x0, x4
    W(0xd65f03c0),       // ret
};
// clang-format on

static_assert(labels_sound(kPrintInt) && labels_sound(kStrCompare) && labels_sound(kStrlen) &&
              labels_sound(kFileTest) && labels_sound(kRunBlock) && labels_sound(kIntToStr) &&
              labels_sound(kStrToInt));

const char *const kCommandDirs[] = {TORVA_FAKEBIN_DIR, "/bin/", "/usr/bin/", "/usr/local/bin/"};

template <size_t N>
void emit_words(CodegenState *state, const uint32_t (&words)[N]) {
  for (uint32_t word : words) codebuf_write_uint32(state->text_buf, word);
}

void emit_run_command(CodegenState *state) {
  label_define(state->text_buf, state->label_run_command);
  emit_words(state, kRunPrologue);
  for (const char *dir : kCommandDirs) {
    int32_t off = rodata_add_string(state->rodata_buf, dir, 0);
    codebuf_write_uint32(state->text_buf, kRunBlockHead);
    emit_adr_rodata(state, 1, off);
    label_reserve(4);  // see emit_routine: .Lnext_block never counted
    emit_ops(state, kRunBlock);
  }
  emit_words(state, kRunNotFound);
}

}  // namespace

void codegen_pass(CodegenState *state, const StmtNode *stmts) {
  CodeBuffer *t = state->text_buf;
  state->for_depth = 0;
  state->label_int_to_str = -1;
  state->label_str_to_int = -1;
  int32_t first = label_alloc(6);
  state->label_print_int = first;
  state->label_str_compare = first + 1;
  state->label_strlen = first + 2;
  state->label_run_command = first + 3;
  state->label_file_test = first + 4;
  int32_t label_main = first + 5;

  codebuf_write_uint32(t, kMovzX19);
  emit_bl(t, label_main);
  emit_words(state, kEntryTail);

  label_define(t, label_main);
  emit_words(state, kMainPrologue);
  for (const StmtNode *s = stmts; s; s = s->next) {
    codegen_stmt(state, s);
    if (state_stopped(state)) return;
  }
  emit_words(state, kMainEpilogue);

  emit_routine(state, state->label_print_int, kPrintInt, 3);
  emit_routine(state, state->label_str_compare, kStrCompare, 3);
  emit_routine(state, state->label_strlen, kStrlen, 2);
  emit_routine(state, state->label_file_test, kFileTest, 5);
  emit_run_command(state);
  // Conversions between integers and text, behind the five routines every
  // program holds, and only in programs that call them.
  if (state->label_int_to_str >= 0) emit_routine(state, state->label_int_to_str, kIntToStr, 0);
  if (state->label_str_to_int >= 0) emit_routine(state, state->label_str_to_int, kStrToInt, 0);
  state_stopped(state);
}
