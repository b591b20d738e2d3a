// The executable writer: header fields, the fixed layout at its limits, and
// that a failed write leaves nothing half-written behind.
#include "elf.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "run.h"

namespace {

using BufferPtr = std::unique_ptr<CodeBuffer, decltype(&codebuf_free)>;

// Byte i is first + i modulo 256, so with first = 77 byte 178 is 255 and byte 179 is 0. The
// varying content makes a shifted or swapped copy show up in a comparison. A size of 0 gives a
// buffer nothing was written to.
BufferPtr filled(int32_t size, uint8_t first) {
  BufferPtr b(codebuf_new(), codebuf_free);
  for (int32_t i = 0; i < size; ++i) codebuf_write_byte(b.get(), static_cast<uint8_t>(first + i));
  return b;
}

// Reads a little-endian field by starting at its highest byte and shifting down to off: the bytes
// 00 10 40 00 give 0x401000. There is no bounds check, so the image size has to be asserted first.
uint64_t get(const std::vector<uint8_t> &img, size_t off, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | img[off + static_cast<size_t>(i)];
  return v;
}

TEST(Elf, HeaderFields) {
  // Text and rodata share the code segment, so its expected size below is 884 + 57 = 941.
  BufferPtr text = filled(884, 1), rodata = filled(57, 9), data = filled(2048, 0);
  std::vector<uint8_t> img;
  ASSERT_EQ(elf_image(text.get(), rodata.get(), data.get(), &img), 0);
  // The data segment starts at file offset 0x10000 = 65536, and 65536 + 2048 = 67584.
  ASSERT_EQ(img.size(), 67584u);
  const uint8_t ident[16] = {0x7f, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(img.data(), ident, 16), 0);
  struct Field {
    size_t off;
    int width;
    uint64_t value;
    const char *name;
  };
  // The ELF header takes bytes 0 to 63, followed by two 56-byte program headers at 64 and 120. In
  // both segments p_offset and p_vaddr agree modulo p_align, as loading requires: 0x401000 and
  // 0x1000 both leave 0x1000.
  const Field fields[] = {
      {16, 2, 2, "e_type"},
      {18, 2, 183, "e_machine"},
      {20, 4, 1, "e_version"},
      {24, 8, 0x401000, "e_entry"},
      {32, 8, 64, "e_phoff"},
      {40, 8, 0, "e_shoff"},
      {48, 4, 0, "e_flags"},
      {52, 2, 64, "e_ehsize"},
      {54, 2, 56, "e_phentsize"},
      {56, 2, 2, "e_phnum"},
      {58, 2, 0, "e_shentsize"},
      {60, 2, 0, "e_shnum"},
      {62, 2, 0, "e_shstrndx"},
      // code segment
      {64, 4, 1, "p_type"},
      {68, 4, 5, "p_flags"},
      {72, 8, 0x1000, "p_offset"},
      {80, 8, 0x401000, "p_vaddr"},
      {88, 8, 0x401000, "p_paddr"},
      {96, 8, 941, "p_filesz"},
      {104, 8, 941, "p_memsz"},
      {112, 8, 0x10000, "p_align"},
      // data segment
      {120, 4, 1, "p_type"},
      {124, 4, 6, "p_flags"},
      {128, 8, 0x10000, "p_offset"},
      {136, 8, 0x410000, "p_vaddr"},
      {144, 8, 0x410000, "p_paddr"},
      {152, 8, 2048, "p_filesz"},
      {160, 8, 2048, "p_memsz"},
      {168, 8, 0x10000, "p_align"},
  };
  for (const Field &f : fields)
    EXPECT_EQ(get(img, f.off, f.width), f.value) << f.name << " at " << f.off;
  // The headers end at 64 + 2 * 56 = 176; from there to the text at 0x1000 there must be only
  // zeros.
  for (size_t i = 176; i < 0x1000; ++i) ASSERT_EQ(img[i], 0) << i;
  EXPECT_EQ(std::memcmp(&img[0x1000], text->bytes, 884), 0);
  EXPECT_EQ(std::memcmp(&img[0x1000 + 884], rodata->bytes, 57), 0);
  for (size_t i = 0x1000 + 941; i < 0x10000; ++i) ASSERT_EQ(img[i], 0) << i;
}

TEST(Elf, LayoutAtItsLimits) {
  struct Case {
    int32_t text, rodata, data;
    size_t file_size;
    uint64_t code_size, data_size;
  };
  // Text and rodata together have 0x10000 - 0x1000 = 61440 bytes before the data segment begins;
  // 60000 + 1440 and 0 + 61440 both hit that exactly.
  const Case cases[] = {
      {884, 0, 2048, 67584, 884, 2048},         // empty rodata: padding right behind the text
      {884, 57, 0, 67584, 941, 2048},           // empty data: 2048 zero bytes
      {60000, 1440, 2048, 67584, 61440, 2048},  // exactly full: no padding at all
      {0, 61440, 2048, 67584, 61440, 2048},
      {884, 57, 4096, 69632, 941, 4096},  // a larger data buffer is written whole
  };
  for (const Case &c : cases) {
    BufferPtr text = filled(c.text, 3), rodata = filled(c.rodata, 77), data = filled(c.data, 5);
    std::vector<uint8_t> img;
    ASSERT_EQ(elf_image(text.get(), rodata.get(), data.get(), &img), 0)
        << c.text << "+" << c.rodata;
    ASSERT_EQ(img.size(), c.file_size);
    // Offsets 96 and 152 are p_filesz of the code segment and of the data segment.
    EXPECT_EQ(get(img, 96, 8), c.code_size);
    EXPECT_EQ(get(img, 152, 8), c.data_size);
    EXPECT_EQ(std::memcmp(&img[0x1000], text->bytes, static_cast<size_t>(c.text)), 0);
    EXPECT_EQ(std::memcmp(&img[0x1000 + static_cast<size_t>(c.text)], rodata->bytes,
                          static_cast<size_t>(c.rodata)),
              0);
    // For a full code segment the start is 0x1000 + 61440 = 0x10000, so the loop has nothing to
    // check.
    for (size_t i = 0x1000 + c.code_size; i < 0x10000; ++i) ASSERT_EQ(img[i], 0) << i;
    for (size_t i = 0; i < c.data_size; ++i) {
      // An empty data buffer still yields 2048 bytes, all zero; otherwise the pattern from filled
      // is expected, wrapping after 256 bytes.
      uint8_t want = c.data ? static_cast<uint8_t>(5 + i) : 0;
      ASSERT_EQ(img[0x10000 + i], want) << i;
    }
  }
}

TEST(Elf, RefusesCodeBeyondTheDataSegment) {
  TempDir dir;
  // 60000 + 1441 = 61441, one byte more than fits ahead of the data segment.
  BufferPtr text = filled(60000, 0), rodata = filled(1441, 0), data = filled(2048, 0);
  std::vector<uint8_t> img;
  EXPECT_EQ(elf_image(text.get(), rodata.get(), data.get(), &img), -1);
  // The file at the path is left as it was.
  write_file(dir.file("old"), "keep me");
  EXPECT_EQ(elf_write(dir.file("old").c_str(), text.get(), rodata.get(), data.get()), -1);
  EXPECT_EQ(read_file(dir.file("old")), "keep me");
}

// The file is written from the buffers and pages of zeros, without an image
// of the whole: byte for byte the image, for every layout at its limits, on
// a new file, over an older one and on standard output's file.
TEST(Elf, WrittenFileIsTheImageForEveryLayout) {
  const int32_t cases[][3] = {{884, 0, 2048},   {884, 57, 0},    {60000, 1440, 2048},
                              {0, 61440, 2048}, {884, 57, 4096}, {4096, 4096, 4096}};
  for (const auto &c : cases) {
    TempDir dir;
    BufferPtr text = filled(c[0], 3), rodata = filled(c[1], 77), data = filled(c[2], 5);
    std::vector<uint8_t> img;
    ASSERT_EQ(elf_image(text.get(), rodata.get(), data.get(), &img), 0);
    const std::string want(img.begin(), img.end());
    std::string path = dir.file("a.out");
    ASSERT_EQ(elf_write(path.c_str(), text.get(), rodata.get(), data.get()), 0);
    // Comparing inside EXPECT_TRUE keeps a mismatch from dumping two binary images into the log;
    // the sizes name the failing layout.
    EXPECT_TRUE(read_file(path) == want) << c[0] << "+" << c[1] << "+" << c[2];
    // 100000 bytes is longer than the largest image here (69632), so a tail left over from the
    // older file would be noticed.
    write_file(path, std::string(100000, 'x'));
    ASSERT_EQ(elf_write(path.c_str(), text.get(), rodata.get(), data.get()), 0);
    EXPECT_TRUE(read_file(path) == want) << c[0] << "+" << c[1] << "+" << c[2] << " over a file";
    std::string out = dir.file("stdout");
    // Redirecting stdout in a child leaves the test's own output alone. Exit status 2 means the
    // redirection failed, 1 that the write did.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (!std::freopen(out.c_str(), "w", stdout)) _exit(2);
      // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent,
      // which would otherwise print pending output twice.
      _exit(elf_write(out.c_str(), text.get(), rodata.get(), data.get()) == 0 ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_TRUE(read_file(out) == want) << c[0] << "+" << c[1] << "+" << c[2] << " on stdout";
  }
}

// clang-format off
TEST(Elf, WrittenFileIsTheImageAndReadelfAcceptsIt) {
  TempDir dir;
  BufferPtr text = filled(884, 1), rodata = filled(0, 0), data = filled(2048, 0);
  std::string path = dir.file("a.out");
  write_file(path, std::string(100000, 'x'));  // an older, longer file is truncated
  ASSERT_EQ(elf_write(path.c_str(), text.get(), rodata.get(), data.get()), 0);
  std::vector<uint8_t> img;
  ASSERT_EQ(elf_image(text.get(), rodata.get(), data.get(), &img), 0);
  EXPECT_EQ(read_file(path), std::string(img.begin(), img.end()));

  RunResult r =
      run_process({"sh", "-c", "command -v aarch64-linux-gnu-readelf || command -v readelf"});
  if (r.status != 0) GTEST_SKIP() << "no readelf installed";
  // Keeps only the first line, since the path printed by the shell ends in a line feed that must
  // not become part of the program name.
  std::string readelf = r.out.substr(0, r.out.find('\n'));
  // -W keeps each program header on one line, which the LOAD searches below depend on.
  RunResult h = run_process({readelf, "-h", "-l", "-W", path});
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.err, "");
  EXPECT_NE(h.out.find("AArch64"), std::string::npos) << h.out;
  EXPECT_NE(h.out.find("Entry point address:               0x401000"), std::string::npos);
  // 0x374 is 884, the text alone, because rodata is empty here.
  EXPECT_NE(h.out.find("LOAD           0x001000 0x0000000000401000 0x0000000000401000 0x000374 "
                       "0x000374 R E 0x10000"),
            std::string::npos)
      << h.out;
  // 0x800 is 2048, the size of the data buffer.
  EXPECT_NE(h.out.find("LOAD           0x010000 0x0000000000410000 0x0000000000410000 0x000800 "
                       "0x000800 RW  0x10000"),
            std::string::npos)
      << h.out;
}
// clang-format on

TEST(Elf, UncreatableFileIsReported) {
  TempDir dir;
  BufferPtr text = filled(884, 1), rodata = filled(0, 0), data = filled(2048, 0);
  std::string path = dir.file("no/such/dir/out");
  // Capturing has to begin before the write, and the exact comparison also rules out further
  // messages.
  testing::internal::CaptureStderr();
  EXPECT_EQ(elf_write(path.c_str(), text.get(), rodata.get(), data.get()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: cannot create " + path + "\n");
}

TEST(Elf, FailedWriteToADeviceKeepsTheDevice) {
  // Opening /dev/full works but writing to it fails with "no space left", so the failure comes
  // after the file is open.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full";
  BufferPtr text = filled(884, 1), rodata = filled(0, 0), data = filled(2048, 0);
  EXPECT_EQ(elf_write("/dev/full", text.get(), rodata.get(), data.get()), -1);
  // Cleaning up by deleting or replacing the path would lose the device node; it must still be a
  // character device.
  struct stat st {};
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A write cut short (here by a file size limit, in a child process so that
// the limit stays there) leaves no partial executable: a new file is never
// created, and an older file at the path keeps its contents.
TEST(Elf, ShortWriteLeavesNoPartialFile) {
  TempDir dir;
  write_file(dir.file("old"), "an older file");
  for (const std::string name : {"new", "old"}) {
    std::string path = dir.file(name);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // No SIGXFSZ disposition here: the writer turns the limit into an error.
      rlimit lim{5000, 5000};
      // The text ends at 4096 + 884 = 4980, so a 5000-byte limit falls in the padding behind it,
      // far short of the 67584 bytes needed.
      setrlimit(RLIMIT_FSIZE, &lim);
      if (!std::freopen(dir.file("err").c_str(), "w", stderr)) _exit(2);
      BufferPtr text = filled(884, 1), rodata = filled(0, 0), data = filled(2048, 0);
      int rc = elf_write(path.c_str(), text.get(), rodata.get(), data.get());
      // _exit does not flush stdio, so the message is pushed out to the err file first.
      std::fflush(stderr);
      // The status is inverted: the child succeeds when the write reports failure.
      _exit(rc == -1 ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    // Exceeding the limit raises SIGXFSZ, which ends a process by default; a writer that did not
    // deal with it would be caught here.
    ASSERT_TRUE(WIFEXITED(st)) << name << ": ended by signal " << WTERMSIG(st);
    EXPECT_EQ(WEXITSTATUS(st), 0) << name << ": the write did not fail";
    EXPECT_EQ(read_file(dir.file("err")), "error: cannot write " + path + ": File too large\n");
    // Removed so that the next round starts afresh and the final listing holds nothing but "old".
    unlink(dir.file("err").c_str());
  }
  EXPECT_FALSE(file_exists(dir.file("new")));
  EXPECT_EQ(read_file(dir.file("old")), "an older file");
  // -A lists dot files too, so a hidden temporary file would also be seen.
  RunResult ls = run_process({"ls", "-A", dir.path});
  EXPECT_EQ(ls.out, "old\n") << "a temporary file was left behind";
}

}  // namespace
