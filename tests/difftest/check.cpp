// Compiles one generated script with the built compiler and runs it.
#include <string>

#include "difftest.h"
#include "run.h"

namespace {

// Keeps expected and actual output readable in a failure report: a newline, control byte or
// non-ASCII byte shows as an escape, so each text stays on one line.
std::string quoted(const std::string &s) {
  std::string t = "\"";
  // Unsigned, so bytes from 0x80 up give valid kHex indexes: 0xc3 yields 12 and 3, printed as
  // \xc3.
  for (unsigned char c : s) {
    if (c == '\n') {
      t += "\\n";
    } else if (c == '"' || c == '\\') {
      t += '\\';
      t += static_cast<char>(c);
    } else if (c < 32 || c >= 127) {
      static const char kHex[] = "0123456789abcdef";
      t += "\\x";
      t += kHex[c >> 4];
      t += kHex[c & 15];
    } else {
      t += static_cast<char>(c);
    }
  }
  return t + "\"";
}

}  // namespace

// The level must be 1 or 2, the entries the generator fills. c.usable is not consulted here, so
// callers skip unusable cases themselves. File names in dir are fixed, so parallel calls need
// separate directories.
DiffRun difftest_check(const DiffCase &c, int level, const std::string &dir,
                       const std::string &compiler) {
  DiffRun r;
  const std::string src = dir + "/case.sh", exe = dir + "/case";
  write_file(src, c.script);
  RunResult comp = run_process(
      {compiler.empty() ? torva_bin() : compiler, "-i", src, "-o", exe, level == 2 ? "-O2" : "-O1"},
      "", "", 60);
  const DiffExpect &want = c.at[level];
  auto header = [&] {
    return "--- script (O" + std::to_string(level) + ")\n" + c.script + "--- expected: status " +
           std::to_string(want.status) + ", out " + quoted(want.out) + "\n";
  };
  // Returns before the run, since dir may still hold an executable from another level.
  if (comp.status != 0 || comp.signal != 0) {
    r.ok = false;
    r.detail = header() + "--- got: compiler status " + std::to_string(comp.status) +
               (comp.signal ? ", signal " + std::to_string(comp.signal) : "") + ", stderr " +
               quoted(comp.err) + "\n";
    return r;
  }
  RunResult run = run_aarch64(exe, {}, "", 10);
  // Stderr of the script is not compared.
  if (run.signal != 0 || run.timed_out || run.status != want.status || run.out != want.out) {
    r.ok = false;
    r.detail = header() + "--- got: " +
               (run.timed_out ? std::string("timeout")
                : run.signal  ? "signal " + std::to_string(run.signal)
                              : "status " + std::to_string(run.status)) +
               ", out " + quoted(run.out) + "\n";
  }
  return r;
}
