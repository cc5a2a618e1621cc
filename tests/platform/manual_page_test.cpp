// The manual page against the program: it documents every host option and every line of the
// DOS-style usage text, and the built copy carries the version and formats without warnings.
// The README's opening says what a new user needs before the first build.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/host_options.h"
#include "shell/command_line.h"

namespace kv {
namespace {

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The text as roff source writes it: "-" as "\-" and "\" as "\e".
std::string roffEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '-')
      out += "\\-";
    else if (c == '\\')
      out += "\\e";
    else
      out += c;
  }
  return out;
}

// An entry: ".TP", then a bold line (.B, .BI or .BR) that starts with the option as a word.
bool hasEntry(const std::string& page, const std::string& escapedOption) {
  for (const char* macro : {".TP\n.B ", ".TP\n.BI ", ".TP\n.BR "}) {
    const std::string head = macro + escapedOption;
    for (size_t at = page.find(head); at != std::string::npos; at = page.find(head, at + 1)) {
      size_t after = at + head.size();
      if (after == page.size() || std::isalpha(static_cast<unsigned char>(page[after])) == 0)
        return true;
    }
  }
  return false;
}

const std::string kSourcePage = std::string(KV_SOURCE_DIR) + "/doc/korvedan.1";
const std::string kBuiltPage = std::string(KV_BINARY_DIR) + "/korvedan.1";

TEST(ManualPage, DocumentsEveryHostOption) {
  const std::string page = readText(kSourcePage);
  ASSERT_FALSE(page.empty()) << kSourcePage;
  // Every option of the usage table (the lines that start with "  --") has an entry in the page.
  std::set<std::string> options;
  std::istringstream usage(hostUsageText());
  for (std::string line; std::getline(usage, line);) {
    if (line.rfind("  --", 0) != 0) continue;
    size_t end = 4;
    while (end < line.size() && std::isalpha(static_cast<unsigned char>(line[end])) != 0) ++end;
    options.insert(line.substr(2, end - 2));
  }
  EXPECT_GE(options.size(), 7u);
  for (const std::string& option : options) {
    SCOPED_TRACE(option);
    EXPECT_TRUE(hasEntry(page, roffEscaped(option))) << "no entry that starts with " << option;
  }
}

TEST(ManualPage, QuotesTheDosStyleUsageTextLineByLine) {
  const std::string page = readText(kSourcePage);
  // The usage text: lines ending with LF CR, a leading LF CR, and "$" at the end.
  std::string usage = kUsageText;
  ASSERT_FALSE(usage.empty());
  usage.pop_back();  // "$"
  size_t lines = 0;
  for (size_t at = 0; at < usage.size();) {
    size_t end = usage.find("\n\r", at);
    if (end == std::string::npos) end = usage.size();
    std::string line = usage.substr(at, end - at);
    at = end + 2;
    if (line.empty()) continue;
    ++lines;
    SCOPED_TRACE(line);
    EXPECT_NE(page.find("\n" + roffEscaped(line) + "\n"), std::string::npos);
  }
  EXPECT_EQ(lines, 12u);
}

// The source page is read as it is (man ./doc/korvedan.1), the built copy is installed: both
// format without warnings and hold no unfilled placeholder; the built copy names the version.
TEST(ManualPage, SourceAndBuiltCopyFormatCleanly) {
  const std::string built = readText(kBuiltPage);
  ASSERT_FALSE(built.empty()) << kBuiltPage;
  EXPECT_NE(built.find("\"" + hostVersionText() + "\""), std::string::npos);

  const bool haveGroff = std::system("command -v groff >/dev/null 2>&1") == 0;
  for (const std::string& path : {kSourcePage, kBuiltPage}) {
    SCOPED_TRACE(path);
    const std::string page = readText(path);
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page.find('@'), std::string::npos) << "a placeholder was left unfilled";
    EXPECT_NE(page.find("\n.TH KORVEDAN 1 "), std::string::npos);
    if (!haveGroff) continue;
    // -ww turns on every warning; -z formats without output, so stderr holds only the warnings.
    std::string command = "groff -man -Tutf8 -ww -z '" + path + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string warnings;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) warnings += buffer;
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(warnings, "");
  }
  if (!haveGroff) GTEST_SKIP() << "groff is missing";
}

// Before its quick starts, the README says what size of terminal the screen needs and how to
// build without the tests (and so without GoogleTest), by the option the build really has.
TEST(Readme, OpeningNamesTheTerminalSizeAndTheBuildWithoutTests) {
  const std::string readme = readText(std::string(KV_SOURCE_DIR) + "/README.md");
  const std::string opening = readme.substr(0, readme.find("## Quick starts"));
  ASSERT_LT(opening.size(), readme.size());
  EXPECT_NE(opening.find("80 x 25"), std::string::npos);
  EXPECT_NE(opening.find("-DKV_BUILD_TESTS=OFF"), std::string::npos);
  EXPECT_NE(readText(std::string(KV_SOURCE_DIR) + "/CMakeLists.txt").find("option(KV_BUILD_TESTS "),
            std::string::npos);
}

}  // namespace
}  // namespace kv
