// Host names of long-name mode: safe, at most 255 bytes with the extension kept, numbered when
// two items of one copy would share a folder name.
#include "recovery/long_name.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

TEST(SafeLongName, KeepsWhatAHostNameMayHold) {
  const std::string a251(251, 'a');
  const std::string e200 = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "\xC3\xA9";  // 400 bytes of "é"
    return s;
  }();
  struct Case {
    const char* name;
    std::u16string unicode;
    const char* shortName;
    std::string expected;
  };
  const Case cases[] = {
      {"spaces and letters beyond ASCII", u"Holiday in \u00C5re", "HOLIDA~1",
       "Holiday in \xC3\x85re"},
      {"characters DOS refuses stay", u"a:b*c?\"<>|", "A_B_C~1", "a:b*c?\"<>|"},
      {"slash and backslash", u"a/b\\c", "", "a_b_c"},
      {"control bytes", u"x\x01y\x1Fz", "", "x_y_z"},
      {"dot", u".", "", "_"},
      {"dot dot", u"..", "", "_"},
      {"lone surrogate shows", u"lone \xD800 half", "", "lone \xEF\xBF\xBD half"},
      {"no long name: the 8.3 name", u"", "UPPER.TXT", "UPPER.TXT"},
      {"no long name: code page letters", u"", "\x8F" "RE.TXT", "\xC3\x85RE.TXT"},
      {"255 bytes stay", std::u16string(251, u'a') + u".txt", "", a251 + ".txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(safeLongName(c.unicode, DynString(c.shortName)), c.expected);
  }
  // Too long: cut before the extension, on a character boundary.
  std::string cut = safeLongName(e200 + ".jpeg");
  std::string odd = safeLongName("x" + e200 + ".jpeg");  // 251 bytes would split an "é"
  EXPECT_EQ(odd.size(), 254u);
  EXPECT_LE(cut.size(), 255u);
  EXPECT_EQ(cut.substr(cut.size() - 5), ".jpeg");
  EXPECT_EQ(cut.size(), 255u);  // 125 whole "é" in the 250 bytes before the extension
  EXPECT_EQ(safeLongName(std::string(300, 'x')).size(), 255u);
}

TEST(NumberedName, BeforeTheExtensionWithinTheLimit) {
  EXPECT_EQ(numberedName("twin file.txt", 2), "twin file (2).txt");
  EXPECT_EQ(numberedName("notes", 3), "notes (3)");
  EXPECT_EQ(numberedName(".profile", 2), ".profile (2)");
  std::string longest = std::string(251, 'a') + ".txt";
  std::string numbered = numberedName(longest, 2);
  EXPECT_EQ(numbered.size(), 255u);
  EXPECT_EQ(numbered.substr(numbered.size() - 9), "a (2).txt");
}

TEST(FolderNames, TwinsOfOneCopyAreNumbered) {
  FolderNames names;
  EXPECT_EQ(names.claim("twin file.txt"), "twin file.txt");
  EXPECT_EQ(names.claim("twin file.txt"), "twin file (2).txt");
  EXPECT_EQ(names.claim("TWIN FILE.TXT"), "TWIN FILE (3).TXT");      // case twins too
  EXPECT_EQ(names.claim("\xC3\x85re"), "\xC3\x85re");
  EXPECT_EQ(names.claim("\xC3\xA5RE"), "\xC3\xA5RE (2)");            // "åRE" against "Åre"
  EXPECT_EQ(names.claim("twin file (2).txt"), "twin file (2) (2).txt");  // taken by a twin
  // A numbered form an item took under its own name is passed over; after clear, numbering
  // starts again.
  EXPECT_EQ(names.claim("log (5)"), "log (5)");
  for (const char* expected : {"log", "log (2)", "log (3)", "log (4)", "log (6)", "log (7)"})
    EXPECT_EQ(names.claim("log"), expected);
  names.clear();
  EXPECT_EQ(names.claim("log"), "log");
  EXPECT_EQ(names.claim("Log"), "Log (2)");
}

// Every item of a folder of many of one name gets its own number, in order (each claim starts
// where the one before it ended instead of trying every number again).
TEST(FolderNames, ManyItemsOfOneName) {
  FolderNames names;
  EXPECT_EQ(names.claim("~WRL0001.tmp"), "~WRL0001.tmp");
  for (unsigned n = 2; n <= 20000; ++n)
    ASSERT_EQ(names.claim("~WRL0001.tmp"), "~WRL0001 (" + std::to_string(n) + ").tmp");
}

}  // namespace
}  // namespace kv
