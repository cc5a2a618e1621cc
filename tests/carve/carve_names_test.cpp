// Names of carved files: from the contents, made safe, numbered for twins.
#include <gtest/gtest.h>

#include "carve/carve_names.h"
#include "recovery/long_name.h"

namespace kv::test {
namespace {

TEST(CarveNames, TextFromTheDiskCannotLeaveItsFolder) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "Quarterly report", "Quarterly report"},
      {"path separators become spaces", "../../etc/passwd", "etc passwd"},
      {"backslashes and drive colons", "C:\\Windows\\x", "C Windows x"},
      {"dots alone", "..", ""},
      {"control bytes and NUL dropped", std::string("a\x01\x1b[2Jb\0c", 9), "a[2Jbc"},
      {"shell-unsafe characters dropped", "a*b?c\"d<e>f", "abcdef"},
      {"runs of spaces folded, ends trimmed", "  a   b . ", "a b"},
      {"valid UTF-8 kept", "Caf\xC3\xA9 cr\xC3\xA8me", "Caf\xC3\xA9 cr\xC3\xA8me"},
      {"invalid UTF-8 dropped", "a\xC3(b\xFF", "a(b"},
      {"cut at a character boundary", std::string(59, 'x') + "\xC3\xA9", std::string(59, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cleanNamePart(c.in), c.out);
  }
}

TEST(CarveNames, FromContentsElseTypeAndSector) {
  CarvedFile f;
  f.extension = "jpg";
  f.complete = true;
  f.runs = {{1234, 8}};
  EXPECT_EQ(carvedFileName(f), "jpg 00001234.jpg");
  f.meta.time = 1754709308;
  f.meta.model = "CX-100";
  EXPECT_EQ(carvedFileName(f), "2025-08-09 03-15-08 CX-100.jpg");
  f.complete = false;
  EXPECT_EQ(carvedFileName(f), "2025-08-09 03-15-08 CX-100 (partial).jpg");
  f.meta.title = "/..";
  EXPECT_EQ(carvedFileName(f), "2025-08-09 03-15-08 CX-100 (partial).jpg") << "a title of nothing";
  f.meta.title = "Minutes";
  EXPECT_EQ(carvedFileName(f), "Minutes (partial).jpg");
  // Twins are numbered before the extension.
  EXPECT_EQ(numberedName("a.b.jpg", 2), "a.b (2).jpg");
  EXPECT_EQ(numberedName("noext", 3), "noext (3)");
}

}  // namespace
}  // namespace kv::test
