// libFuzzer entry: the first byte picks the optimization level and whether
// the compile is repeated; the rest is the script text. Beyond the
// sanitizers' own checks the harness insists on the pipeline's contract: a
// refusal carries a one-line message, a success a plausible ELF image, and
// compiling the same text twice gives the same bytes (the process-wide
// tables are reset between compiles). The warnings read the same text: each
// points into it and prints as three lines.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ast.h"
#include "core.h"
#include "warnings.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &detail) {
  std::fprintf(stderr, "pipeline_fuzz: %s: %s\n", what, detail.c_str());
  std::abort();
}

void check_result(int rc, const std::vector<uint8_t> &image, const std::string &error) {
  if (rc == 1) {
    if (error.empty()) fail("refusal without a message", "");
    if (error.find('\n') != std::string::npos) fail("message of several lines", error);
    return;
  }
  if (rc != 0) fail("result neither 0 nor 1", std::to_string(rc));
  static const uint8_t kMagic[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
  if (image.size() < 0x10000 || std::memcmp(image.data(), kMagic, sizeof kMagic) != 0) {
    fail("success without an ELF image", std::to_string(image.size()) + " bytes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const int32_t level = (data[0] & 1) ? 2 : 1;
  const bool twice = (data[0] & 2) != 0;
  // The compiler reads a NUL-terminated text; an embedded NUL ends it.
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

  std::vector<uint8_t> image;
  std::string error;
  int rc = core_build_image(text.c_str(), level, &image, &error);
  check_result(rc, image, error);
  if (twice) {
    std::vector<uint8_t> again;
    std::string error2;
    int rc2 = core_build_image(text.c_str(), level, &again, &error2);
    if (rc2 != rc || again != image || error2 != error) fail("second compile differs", error2);
  }

  const size_t length = std::strlen(text.c_str());
  TokenList *tokens = tokenize(text.c_str());
  for (const Warning &w : warnings_check(text.c_str(), tokens, level, WarnOptions{})) {
    if (w.offset > length || w.line < 1 || w.column < 1)
      fail("warning outside the text", w.message);
    if (w.message.find('\n') != std::string::npos) fail("warning of several lines", w.message);
    std::string shown = warnings_format("f", text.c_str(), w);
    size_t lines = 0;
    for (char c : shown) lines += c == '\n';
    if (lines != 3) fail("diagnostic not three lines", shown);
  }
  tok_list_free(tokens);
  return 0;
}
