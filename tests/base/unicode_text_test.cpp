// Unicode text as the screen lays it out: classes of characters, cells of names in columns of a
// given width (wide characters, marks, cuts) and the simple upper-case mapping.
#include "base/unicode_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

// The cells as text: each character with its marks, "|" for the right half of a wide one.
std::string shown(const std::vector<TextCell>& cells) {
  std::u32string out;
  for (const TextCell& c : cells) {
    out.push_back(c.ch == kWideRightHalf ? U'|' : c.ch);
    for (char32_t m : c.marks)
      if (m != 0) out.push_back(m);
  }
  return utf8Of(out);
}

TEST(CharClass, EveryKindTheCellsTreatApart) {
  struct Case {
    const char* name;
    char32_t c;
    CharClass expected;
  };
  const Case cases[] = {
      {"ASCII letter", U'a', CharClass::narrow},
      {"Cyrillic", U'ё', CharClass::narrow},
      {"Arabic", U'ت', CharClass::narrow},
      {"Greek", U'Ω', CharClass::narrow},
      {"CJK ideograph", U'東', CharClass::wide},
      {"katakana", U'タ', CharClass::wide},
      {"Hangul syllable", U'회', CharClass::wide},
      {"emoji", U'🎉', CharClass::wide},
      {"fullwidth letter", U'Ａ', CharClass::wide},
      {"combining acute", U'\u0301', CharClass::combining},
      {"Hangul medial vowel", U'\u1161', CharClass::combining},
      {"variation selector", U'\uFE0F', CharClass::combining},
      {"zero-width joiner", U'\u200D', CharClass::combining},
      {"NUL", U'\0', CharClass::unshown},
      {"escape", U'\x1B', CharClass::unshown},
      {"DEL", U'\x7F', CharClass::unshown},
      {"C1 CSI", U'\u009B', CharClass::unshown},
      {"right-to-left override", U'\u202E', CharClass::unshown},
      {"first strong isolate", U'\u2068', CharClass::unshown},
      {"right-to-left mark", U'\u200F', CharClass::unshown},
      {"Arabic letter mark", U'\u061C', CharClass::unshown},
      {"zero-width space", U'\u200B', CharClass::unshown},
      {"byte order mark", U'\uFEFF', CharClass::unshown},
      {"unassigned", U'\u0378', CharClass::unshown},
      {"noncharacter", U'\uFFFF', CharClass::unshown},
      {"surrogate", static_cast<char32_t>(0xD800), CharClass::unshown},
      {"past U+10FFFF", static_cast<char32_t>(0x110000), CharClass::unshown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(charClass(c.c), c.expected);
  }
}

TEST(FitCells, NamesInColumns) {
  struct Case {
    const char* name;
    const char* text;
    int width;
    const char* expected;
  };
  const Case cases[] = {
      {"padded", "Отчёт", 8, "Отчёт   "},
      {"exact fit", "東京", 4, "東|京|"},
      {"cut with a mark", "Документы", 5, "Доку…"},
      {"a wide character at the cut goes with it", "東京タワー.jpg", 6, "東|京|… "},
      {"a wide character fitting before the mark stays", "東京タワー.jpg", 7, "東|京|タ|…"},
      {"emoji around ASCII", "🎉 party 🎂.png", 16, "🎉| party 🎂|.png "},
      {"combining marks join their base", "e\u0301te\u0301", 4, "e\u0301te\u0301 "},
      {"a third mark is dropped", "a\u0301\u0302\u0303b", 2, "a\u0301\u0302b"},
      {"a mark on a wide character", "東\u3099x", 3, "東\u3099|x"},
      {"a leading mark shows", "\u0301a", 2, "\uFFFDa"},
      {"controls and overrides become marks", "a\x1B[2Jb\u202Ec", 8, "a\uFFFD[2Jb\uFFFDc"},
      {"C1 and a lone continuation byte", "\xC2\x9B" "x\x80y", 4, "\uFFFDx\uFFFDy"},
      {"overlong and surrogate forms", "\xC0\xAF\xED\xA0\x80", 5, "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"a sequence cut at the end", "ab\xE6\x9D", 4, "ab\uFFFD\uFFFD"},
      {"width 1", "東京", 1, "…"},
      {"width 0", "abc", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TextCell> cells = fitCells(c.text, c.width);
    EXPECT_EQ(static_cast<int>(cells.size()), c.width);
    EXPECT_EQ(shown(cells), c.expected);
  }
}

TEST(FitCells, PathsKeepTheirEnd) {
  EXPECT_EQ(shown(fitCellsKeepingEnd("写真\\東京\\", 12)), "写|真|\\東|京|\\  ");
  EXPECT_EQ(shown(fitCellsKeepingEnd("Документы\\Отчёты\\", 8)), "…Отчёты\\");
  EXPECT_EQ(shown(fitCellsKeepingEnd("写真\\東京\\", 6)), "…東|京|\\");
  // Cutting through a wide character drops its right half too.
  EXPECT_EQ(shown(fitCellsKeepingEnd("写真\\東京\\", 8)), "…\\東|京|\\ ");
  EXPECT_EQ(textWidth("写真\\東京\\"), 10);
}

TEST(TextWidth, CountsTheCellsTextCellsLaysOut) {
  const char* texts[] = {
      "",           "abc",          "東京タワー.jpg", "🎉 party 🎂.png", "e\u0301te\u0301",
      "\u0301a",    "\u0301\u0301", "\x01\u0301x",   "東\u3099x",        "a\u0301\u0302\u0303b",
      "\xC0\xAF\u0301", "ab\xE6\x9D", "\u202E\u0301",
  };
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    EXPECT_EQ(textWidth(t), static_cast<int>(textCells(t).size()));
  }
  EXPECT_EQ(textWidth("\u0301\u0301"), 1);  // a leading mark shows; the next joins it
  EXPECT_EQ(textWidth("\x01\u0301"), 1);    // a mark after an unshown character is dropped
}

TEST(SimpleUpper, FoldsTheScriptsNamesUse) {
  struct Case {
    char32_t lower, upper;
  };
  const Case cases[] = {
      {U'a', U'A'}, {U'z', U'Z'},  {U'é', U'É'}, {U'ÿ', U'Ÿ'}, {U'ā', U'Ā'}, {U'ő', U'Ő'},
      {U'ё', U'Ё'}, {U'т', U'Т'},  {U'ѣ', U'Ѣ'}, {U'ω', U'Ω'}, {U'ά', U'Ά'}, {U'ա', U'Ա'},
      {U'ａ', U'Ａ'}, {U'A', U'A'}, {U'東', U'東'}, {U'ت', U'ت'}, {U'1', U'1'}, {U'🎉', U'🎉'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8Of(std::u32string(1, c.lower)));
    EXPECT_EQ(simpleUpper(c.lower), c.upper);
  }
}

}  // namespace
}  // namespace kv
