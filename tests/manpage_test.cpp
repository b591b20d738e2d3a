// The manual page is what an installed user reads: it must render without a
// warning, name every message the program can print, show transcripts that
// the program really prints, and be installed next to the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ast.h"
#include "codegen_arm64.h"
#include "run.h"

namespace fs = std::filesystem;

namespace {

const std::string kPage = std::string(TORVA_SOURCE_DIR) + "/docs/torvaquelindrum.1";

// Runs of white space become one blank, so that a message broken across
// lines by filling still matches.
std::string squeeze(const std::string &s) {
  // White space is only noted when seen and written as one blank before the next other character,
  // and only if something is already in out. So leading and trailing white space vanish: " a \n b
  // " becomes "a b". Both sides of a comparison have to go through here to match.
  std::string out;
  bool blank = false;
  for (char c : s) {
    if (c == ' ' || c == '\n' || c == '\t') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// The page as a terminal shows it, without bold and underline.
std::string rendered() {
  // The -P letters go to the terminal driver: c turns off colour escapes, and b, o and u turn off
  // overstriking, which would otherwise put extra bytes inside the words being searched for. The
  // line length of 200 keeps breaks and hyphenation rare; squeeze can mend a break at a blank, but
  // not a hyphenated word.
  RunResult r = run_process({"groff", "-man", "-Tutf8", "-P-cbou", "-rLL=200n", kPage});
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
  // returns void.
  EXPECT_EQ(r.status, 0) << r.err;
  return squeeze(r.out);
}

TEST(ManPage, RendersWithoutWarnings) {
  if (!have_tool("groff")) GTEST_SKIP() << "groff not found (install groff-base)";
  for (const char *device : {"-Tps", "-Tutf8", "-Tascii"}) {
    // With -z groff formats the page but prints nothing, so stdout must be empty, and -ww turns on
    // every warning. Warnings do not change the exit status, so stderr has to be compared as well.
    RunResult r = run_process({"groff", "-man", "-ww", "-z", device, kPage});
    EXPECT_EQ(r.status, 0) << device;
    EXPECT_EQ(r.err, "") << device;
    EXPECT_EQ(r.out, "") << device;
  }
  RunResult plain = run_process({"groff", "-man", "-ww", "-z", kPage});
  EXPECT_EQ(plain.err + plain.out, "");
  if (have_tool("man")) {
    RunResult m = run_process({"man", "-P", "cat", "--warnings", "-l", kPage});
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(m.err, "");
    EXPECT_NE(m.out.find("TORVAQUELINDRUM"), std::string::npos);
  }
}

// The list is kept by hand, as whole messages or as the fixed part before a file name or other
// run-time text. The depth limit comes from AST_MAX_DEPTH, so changing that constant fails this
// test until the page gives the new number.
TEST(ManPage, NamesEveryMessage) {
  if (!have_tool("groff")) GTEST_SKIP() << "groff not found (install groff-base)";
  const std::string page = rendered();
  std::vector<std::string> messages = {
      "error: unknown argument",
      "error: -i requires input file",
      "error: file not found: ",
      "error: output would overwrite the input: ",
      "error: cannot read ",
      "error: no valid statements",
      "error: nesting too deep (limit " + std::to_string(AST_MAX_DEPTH) + " levels)",
      "error: cannot create ",
      "error: ELF write failed",
      "error: out of memory",
      "错误: 未找到私有目录 (MT/Termux)",
      "错误: 无法读取 ",
      "错误: 无法写入 ",
      "错误: 无法创建子进程",
      "execl: ",
  };
  // The code generator's refusals, in its own words.
  for (int32_t code : {CODEGEN_TOO_MANY_VARS, CODEGEN_TOO_MANY_LABELS, CODEGEN_TOO_MANY_FIXUPS,
                       CODEGEN_TOO_LARGE}) {
    messages.push_back(std::string("error: ") + codegen_error_text(code));
  }
  for (const std::string &m : messages) {
    // Squeezing drops the blank that ends a prefix such as "error: cannot read ", so the page may
    // follow it with a line break or any placeholder.
    EXPECT_NE(page.find(squeeze(m)), std::string::npos) << "not in the manual page: " << m;
  }
}

// A message added to the sources without a line in the manual page fails
// here: every literal that starts "error: " or "错误: " is looked up by its
// text before the first conversion or line end.
TEST(ManPage, NamesEveryMessageInTheSources) {
  if (!have_tool("groff")) GTEST_SKIP() << "groff not found (install groff-base)";
  const std::string page = rendered();
  // Group 1 is the message up to a closing quote, percent sign or backslash, and group 2 is its
  // prefix alone: "error: cannot read %s" gives "error: cannot read ".
  const std::regex literal("\"((error: |错误: )[^\"%\\\\]*)");
  std::set<std::string> found;
  for (const auto &e : fs::recursive_directory_iterator(std::string(TORVA_SOURCE_DIR) + "/src")) {
    if (e.path().extension() != ".cpp" && e.path().extension() != ".h") continue;
    const std::string text = read_file(e.path().string());
    // The iterator points into text and literal, so both must be named objects that outlive the
    // loop.
    for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) {
      std::string m = (*it)[1].str();
      // A literal such as "error: %s" leaves only the prefix, which would be found beside any
      // message and prove nothing, so it is left out.
      if (squeeze(m).size() > squeeze((*it)[2].str()).size()) found.insert(m);
    }
  }
  // Guards against a pass in which the pattern or the directory walk matched nothing.
  EXPECT_GE(found.size(), 8u) << "the sources' messages were not found";
  for (const std::string &m : found) {
    EXPECT_NE(page.find(squeeze(m)), std::string::npos) << "not in the manual page: " << m;
  }
}

TEST(ManPage, DocumentsEveryOptionOfTheUsageText) {
  if (!have_tool("groff")) GTEST_SKIP() << "groff not found (install groff-base)";
  const std::string page = rendered();
  RunResult h = run_process({torva_bin(), "-h"});
  ASSERT_EQ(h.status, 0);
  std::set<std::string> options = {"--help"};
  std::istringstream words(h.out);
  for (std::string w; words >> w;) {
    // Only a word that itself begins with a dash counts: -o is taken, [-o is not. Extraction never
    // yields an empty word, so w[0] is valid.
    if (w[0] == '-') options.insert(w);
  }
  // Comparing whole sets means that a new option in the usage text fails here until this list, and
  // then the page, has it too.
  EXPECT_EQ(options, (std::set<std::string>{"--help", "-i", "-o", "-O2", "-r", "-h"}));
  // Added after the comparison because the usage text does not list it, though the page must.
  options.insert("-O1");
  const std::string synopsis = page.substr(0, page.find("DESCRIPTION"));
  for (const std::string &o : options) {
    EXPECT_NE(synopsis.find(o), std::string::npos) << o << " not in the synopsis";
    EXPECT_NE(page.find(o + " "), std::string::npos) << o << " not described";
  }
  for (const char *dir : {TORVA_FAKEBIN_DIR, "/bin/", "/usr/bin/", "/usr/local/bin/",
                          "/data/data/com.termux/files/home", "/data/data/bin.mt.plus/files"}) {
    EXPECT_NE(page.find(dir), std::string::npos) << dir;
  }
}

// The transcripts in the page and in the README are what the program prints.
TEST(ManPage, TranscriptsMatchTheCompiler) {
  if (!have_tool("groff")) GTEST_SKIP() << "groff not found (install groff-base)";
  const std::string page = rendered();
  const std::string readme = squeeze(read_file(std::string(TORVA_SOURCE_DIR) + "/README.md"));
  for (const char *name : {"hello", "countdown"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string script = std::string(name) + ".sh";
    fs::copy_file(std::string(TORVA_SOURCE_DIR) + "/examples/" + script, dir.file(script));
    // The script is copied and named without a directory, so no temporary path gets into the
    // command that the page and the README are compared with.
    RunResult c = run_process({torva_bin(), "-i", script}, "", dir.path);
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_NE(page.find(squeeze(c.out)), std::string::npos) << "page lacks:\n" << c.out;
    EXPECT_NE(readme.find(squeeze(c.out)), std::string::npos) << "README lacks:\n" << c.out;
  }
  // The countdown in EXAMPLES is examples/countdown.sh line for line.
  std::istringstream lines(read_file(std::string(TORVA_SOURCE_DIR) + "/examples/countdown.sh"));
  for (std::string line; std::getline(lines, line);) {
    // The shebang line is skipped along with the comments. Each remaining line is looked up on its
    // own, so their order is not checked.
    if (line.empty() || line[0] == '#') continue;
    EXPECT_NE(page.find(squeeze(line)), std::string::npos) << line;
  }
}

TEST(ManPage, InstalledWithTheProgram) {
  TempDir dir;
  // Installing copies what the build tree already holds and builds nothing, so the program must
  // have been built first.
  RunResult r = run_process(
      {TORVA_CMAKE_COMMAND, "--install", TORVA_BINARY_DIR, "--prefix", dir.file("usr")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string bin = dir.file("usr/bin/torvaquelindrum");
  ASSERT_TRUE(file_exists(bin));
  EXPECT_EQ(access(bin.c_str(), X_OK), 0);
  EXPECT_EQ(run_process({bin, "-h"}).status, 0);
  const std::string man1 = dir.file("usr/share/man/man1/");
  // The page may be installed compressed or plain; either is accepted, and its text must equal the
  // source page byte for byte.
  const bool gz = file_exists(man1 + "torvaquelindrum.1.gz");
  ASSERT_TRUE(gz || file_exists(man1 + "torvaquelindrum.1"));
  if (gz) {
    RunResult z = run_process({"gzip", "-dc", man1 + "torvaquelindrum.1.gz"});
    // Comparing inside EXPECT_TRUE keeps a failure from printing both pages in full.
    EXPECT_TRUE(z.out == read_file(kPage)) << "the installed page is not docs/torvaquelindrum.1";
  } else {
    EXPECT_TRUE(read_file(man1 + "torvaquelindrum.1") == read_file(kPage))
        << "the installed page is not docs/torvaquelindrum.1";
  }
  if (have_tool("man")) {
    // -M replaces the search path, so a copy installed on the system cannot answer, and -w prints
    // the page's location instead of its text.
    RunResult w = run_process({"man", "-M", dir.file("usr/share/man"), "-w", "torvaquelindrum"});
    EXPECT_EQ(w.status, 0) << w.err;
    // rfind from position 0 tests for a prefix, which fits both the plain and the compressed file
    // name.
    EXPECT_EQ(w.out.rfind(man1, 0), 0u) << w.out;
  }
  EXPECT_TRUE(file_exists(dir.file("usr/share/doc/torvaquelindrum/examples/hello.sh")));
}

// What the install really does, as the page tells it for any prefix: the
// documents under PREFIX/share/doc/torvaquelindrum with a README whose links
// lead to installed files, and the program stripped as in the package.
TEST(ManPage, InstallLayoutAsDocumented) {
  TempDir dir;
  const std::string prefix = dir.file("opt/torva");
  RunResult r =
      run_process({TORVA_CMAKE_COMMAND, "--install", TORVA_BINARY_DIR, "--prefix", prefix});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string docs = prefix + "/share/doc/torvaquelindrum/";
  for (const char *f : {"README.md", "differences.md", "architecture.md", "examples/hello.sh"}) {
    EXPECT_TRUE(file_exists(docs + f)) << f;
  }
  const std::string readme = read_file(docs + "README.md");
  // Captures the target of a Markdown link: "](differences.md)" gives differences.md. A target
  // containing # does not match and is not looked up.
  const std::regex link("\\]\\(([^)#]+)\\)");
  size_t links = 0;
  for (std::sregex_iterator it(readme.begin(), readme.end(), link), end; it != end; ++it) {
    const std::string target = (*it)[1].str();
    // Web links have no installed file to check.
    if (target.find("://") != std::string::npos) continue;
    ++links;
    EXPECT_TRUE(file_exists(docs + target)) << "the installed README links to " << target;
  }
  EXPECT_GE(links, 5u);
  if (have_tool("readelf")) {
    RunResult sections = run_process({"readelf", "-S", prefix + "/bin/torvaquelindrum"});
    ASSERT_EQ(sections.status, 0) << sections.err;
    EXPECT_EQ(sections.out.find(".symtab"), std::string::npos) << "installed unstripped";
  }
  // A plain return, not a skip, so the install checks already made still count as a passed test.
  if (!have_tool("groff")) return;
  const std::string page = rendered();
  EXPECT_NE(page.find("prefix/share/doc/torvaquelindrum/"), std::string::npos);
  EXPECT_NE(page.find("/usr/local for cmake --install"), std::string::npos);
  EXPECT_EQ(page.find("/usr/share/doc/torvaquelindrum"), std::string::npos)
      << "the page names one prefix's path as the only one";
}

}  // namespace
