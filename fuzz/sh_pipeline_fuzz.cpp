// libFuzzer entry over the `--sh` pipeline: the first byte picks the
// optimization level (bit 0: O2, else O1); the rest is the script text,
// compiled twice. Beyond the sanitizers' own checks the harness insists on
// the contract of core_build_sh_image: a refusal is either "error: MESSAGE"
// on one line or "PATH:LINE:COLUMN: error: MESSAGE", the script's own line
// and a caret under the column; a success is a static AArch64 executable
// whose headers and segments lie inside the image; the second compile gives
// the same result byte for byte.
//
// The script is compiled as if read from a private directory that holds a
// few files for `.` to include (lib.sh, bad.sh with a syntax error, self.sh
// that includes itself), so `. ./lib.sh` in an input reaches the inclusion
// code without touching anything else on the machine.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core.h"

namespace {

std::string g_dir;
std::string g_path;

[[noreturn]] void fail(const char *what, const std::string &detail) {
  std::fprintf(stderr, "sh_pipeline_fuzz: %s:\n%s\n", what, detail.c_str());
  std::abort();
}

void write_file(const std::string &name, const char *text) {
  std::string path = g_dir + "/" + name;
  FILE *f = std::fopen(path.c_str(), "w");
  if (!f) fail("cannot create", path);
  std::fputs(text, f);
  std::fclose(f);
}

void remove_dir() {
  for (const char *name : {"lib.sh", "bad.sh", "self.sh"}) {
    std::remove((g_dir + "/" + name).c_str());
  }
  rmdir(g_dir.c_str());
}

// Line `line` (from 1) of `text`, or false when the text has fewer lines.
// A text ending in a newline has an empty line after it, where a refusal
// at the end of input points.
bool line_of(const std::string &text, long line, std::string *out) {
  size_t start = 0;
  for (long k = 1; k < line; k++) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) return false;
    start = nl + 1;
  }
  size_t end = text.find('\n', start);
  *out = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return true;
}

// Reads a decimal number at text[*at], at least 1, up to the next ':'.
bool number_at(const std::string &text, size_t *at, long *value) {
  size_t k = *at;
  long v = 0;
  while (k < text.size() && text[k] >= '0' && text[k] <= '9' && v < 100000000) {
    v = v * 10 + (text[k] - '0');
    k++;
  }
  if (k == *at || k >= text.size() || text[k] != ':' || v < 1) return false;
  *at = k + 1;
  *value = v;
  return true;
}

void check_refusal(const std::string &script, const std::string &error) {
  if (error.rfind("error: ", 0) == 0) {
    if (error.size() == 7) fail("refusal without a message", error);
    if (error.find('\n') != std::string::npos) fail("limit message of several lines", error);
    return;
  }
  size_t first_nl = error.find('\n');
  if (first_nl == std::string::npos) fail("positioned refusal without source line", error);
  size_t second_nl = error.find('\n', first_nl + 1);
  if (second_nl == std::string::npos || error.find('\n', second_nl + 1) != std::string::npos) {
    fail("refusal not three lines", error);
  }
  std::string head = error.substr(0, first_nl);
  std::string src = error.substr(first_nl + 1, second_nl - first_nl - 1);
  std::string caret = error.substr(second_nl + 1);

  // The path is the script's or one of the included files', or the text
  // of an eval in one of them ("PATH (eval text)", nested evals repeat it),
  // whose own line the source line then is.
  const std::string kEvalText = " (eval text)";
  auto path_end = [&](size_t k, size_t *evals) {
    *evals = 0;
    while (head.compare(k, kEvalText.size(), kEvalText) == 0) {
      k += kEvalText.size();
      ++*evals;
    }
    return k < head.size() && head[k] == ':' ? k + 1 : std::string::npos;
  };
  size_t evals = 0;
  size_t at = head.rfind(g_path, 0) == 0 ? path_end(g_path.size(), &evals) : std::string::npos;
  bool in_script = at != std::string::npos && evals == 0;
  if (at == std::string::npos) {
    for (const char *name : {"lib.sh", "bad.sh", "self.sh"}) {
      std::string p = g_dir + "/" + name;
      size_t found = head.find(p);
      if (found != std::string::npos) {
        at = path_end(found + p.size(), &evals);
        if (at != std::string::npos) break;
      }
    }
    if (at == std::string::npos) fail("refusal names an unknown file", error);
  }
  long line = 0, column = 0;
  if (!number_at(head, &at, &line) || !number_at(head, &at, &column)) {
    fail("refusal without LINE:COLUMN", error);
  }
  if (head.compare(at, 8, " error: ") != 0) fail("refusal without ' error: '", error);
  if (head.size() <= at + 8) fail("refusal without a message", error);

  if (in_script) {
    std::string expect;
    if (!line_of(script, line, &expect)) fail("refusal line past the end of the script", error);
    if (src != expect) fail("source line is not the script's line", error);
  }
  if (static_cast<size_t>(column) > src.size() + 1) fail("column past the end of its line", error);
  if (caret.size() != static_cast<size_t>(column)) fail("caret not under the column", error);
  for (size_t k = 0; k + 1 < caret.size(); k++) {
    char want = k < src.size() && src[k] == '\t' ? '\t' : ' ';
    if (caret[k] != want) fail("caret line malformed", error);
  }
  if (caret.back() != '^') fail("caret line without '^'", error);
}

uint64_t get(const std::vector<uint8_t> &b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int k = bytes - 1; k >= 0; k--) v = v << 8 | b[at + static_cast<size_t>(k)];
  return v;
}

void check_image(const std::vector<uint8_t> &image) {
  static const uint8_t kIdent[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
  if (image.size() < 64 || std::memcmp(image.data(), kIdent, sizeof kIdent) != 0) {
    fail("success without an ELF64 header", std::to_string(image.size()) + " bytes");
  }
  if (get(image, 16, 2) != 2) fail("not ET_EXEC", "");
  if (get(image, 18, 2) != 183) fail("not AArch64", "");
  uint64_t entry = get(image, 24, 8);
  uint64_t phoff = get(image, 32, 8);
  uint64_t phentsize = get(image, 54, 2), phnum = get(image, 56, 2);
  if (phentsize != 56) fail("program header size", std::to_string(phentsize));
  if (phnum < 2 || phnum > 8) fail("not a multi-segment image", std::to_string(phnum));
  if (phoff < 64 || phoff + phnum * 56 > image.size()) fail("program headers outside", "");
  bool entry_ok = false, has_rx = false, has_rw = false;
  uint64_t prev_end = 0;
  for (uint64_t k = 0; k < phnum; k++) {
    size_t ph = static_cast<size_t>(phoff + k * 56);
    uint64_t type = get(image, ph, 4), flags = get(image, ph + 4, 4);
    uint64_t offset = get(image, ph + 8, 8), vaddr = get(image, ph + 16, 8);
    uint64_t filesz = get(image, ph + 32, 8), memsz = get(image, ph + 40, 8);
    std::string which = "segment " + std::to_string(k);
    if (type != 1) fail("segment not PT_LOAD", which);
    if (offset > image.size() || filesz > image.size() - offset) fail("segment outside", which);
    if (filesz > memsz) fail("segment file size above memory size", which);
    if (offset % 4096 != vaddr % 4096) fail("segment offset and address disagree", which);
    if (vaddr < prev_end) fail("segments overlap or out of order", which);
    prev_end = vaddr + memsz;
    if ((flags & 1) && entry >= vaddr && entry < vaddr + filesz) entry_ok = true;
    if (flags == 5) has_rx = true;
    if (flags == 6) has_rw = true;
  }
  if (!entry_ok || entry % 4 != 0) fail("entry point not in code", std::to_string(entry));
  if (!has_rx || !has_rw) fail("no code or read-write segment", "");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char dir[] = "/tmp/sh_pipeline_fuzz.XXXXXX";
  if (!mkdtemp(dir)) fail("cannot create a directory", dir);
  g_dir = dir;
  g_path = g_dir + "/fuzz.sh";
  write_file("lib.sh", "lib_x=1\nlib_f() { echo \"$lib_x\" \"$@\"; return 3; }\n");
  write_file("bad.sh", "if true; then\n  echo 'unclosed\n");
  write_file("self.sh", "echo in\n. ./self.sh\n");
  std::atexit(remove_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const int32_t level = (data[0] & 1) ? 2 : 1;
  // The compiler reads a NUL-terminated text; an embedded NUL ends it.
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  text.resize(std::strlen(text.c_str()));

  std::vector<uint8_t> image;
  std::string error;
  int rc = core_build_sh_image(g_path.c_str(), text.c_str(), level, &image, &error);
  if (rc == 1) {
    check_refusal(text, error);
  } else if (rc == 0) {
    check_image(image);
  } else {
    fail("result neither 0 nor 1", std::to_string(rc));
  }
  std::vector<uint8_t> again;
  std::string error2;
  int rc2 = core_build_sh_image(g_path.c_str(), text.c_str(), level, &again, &error2);
  if (rc2 != rc || again != image || error2 != error) fail("second compile differs", error2);
  return 0;
}
