#include "ui/line_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "base/cp437.h"
#include "base/unicode_text.h"
#include "platform/console.h"
#include "platform/fake_console.h"

namespace kv {
namespace {

// A key, or text typed as the terminal delivers it: ASCII and code page characters as their
// bytes, any other character as keyText.
using Stroke = std::variant<uint16_t, std::string>;

void press(LineEdit& line, const Stroke& s) {
  if (const auto* key = std::get_if<uint16_t>(&s)) return line.handleKey(*key);
  for (char32_t c : scalarsOf(std::get<std::string>(s))) {
    const int b = c < 0x80 ? static_cast<int>(c) : cp437FromUnicode(c);
    if (b >= 0) {
      line.handleKey(static_cast<uint16_t>(b));
    } else {
      setTypedChar(c);
      line.handleKey(keyText);
    }
  }
}

bool hostChar(char c) { return c >= 0x20 && c != '/' && c != '\\' && c != 0x7F; }

LineEditRules utf8Rules(int maxCells, size_t maxBytes = 0) {
  LineEditRules r;
  r.text = LineText::utf8;
  r.maxCells = maxCells;
  r.maxBytes = maxBytes;
  r.acceptsAscii = hostChar;
  r.beyondAscii = true;
  return r;
}

constexpr int kRow = 1, kCol = 2, kWidth = 10;

struct Drawn {
  std::string cells;
  int cursor = -1;    // column of the cursor cell in the field
  int selected = 0;   // cells shown selected
};

Drawn drawOf(LineEdit& line, int width = kWidth) {
  TextWindow w(0, 0, 80, 25, attrDialog, frameBlank, "");
  line.draw(w, kRow, kCol, width, attrScreen, attrSelect, attrCursor, true);
  Drawn d;
  d.cells = rowUtf8(kRow, kCol, width);
  for (int c = 0; c < width; ++c) {
    if (cellAttr(kRow, kCol + c) == attrCursor) d.cursor = c;
    if (cellAttr(kRow, kCol + c) == attrSelect) ++d.selected;
  }
  return d;
}

class LineEditTest : public ::testing::Test {
 protected:
  void SetUp() override { setUnicodeCells(true); }
  void TearDown() override { setUnicodeCells(false); }
  ScopedFakeConsole console;
};

// Editing by character on a Unicode screen: the cursor lands after the cells of what precedes
// it, a key removes a whole character (or one combining mark), and the field's limits hold in
// cells and bytes.
TEST_F(LineEditTest, EditsByCharacterAndPlacesTheCursorByCells) {
  struct Case {
    const char* name;
    LineEditRules rules;
    std::string initial;
    bool offered;
    std::vector<Stroke> strokes;
    std::string text;
    std::string cells;
    int cursor;
    int selected;
  };
  const std::string ze127 = [] {
    std::string s;
    for (int i = 0; i < 127; ++i) s += "ж";
    return s;
  }();
  const Case cases[] = {
      {"wide characters take two cells", utf8Rules(kWidth), "", false, {"東京x"}, "東京x",
       "東京x     ", 5, 0},
      {"Backspace takes a character, not a byte", utf8Rules(kWidth), "Отчёт", false,
       {keyEnd, keyBackspace, keyLeft, keyDel}, "Отч", "Отч       ", 3, 0},
      {"a combining mark joins its base and goes alone", utf8Rules(kWidth), "", false,
       {"e\u0301", keyLeft}, "e\u0301", "e\u0301         ", 1, 0},
      {"spaces and emoji", utf8Rules(kWidth), "", false, {"🎉 party"}, "🎉 party",
       "🎉 party  ", 8, 0},
      {"the offered text is shown selected", utf8Rules(kWidth), "写真 1", true, {}, "写真 1",
       "写真 1    ", 6, 6},
      {"typing replaces the offered text", utf8Rules(kWidth), "写真 1", true, {"한"}, "한",
       "한        ", 2, 0},
      {"Backspace clears the offered text", utf8Rules(kWidth), "old", true, {keyBackspace}, "",
       "          ", 0, 0},
      {"Home keeps the offered text for editing", utf8Rules(kWidth), "abc", true,
       {keyHome, "х"}, "хabc", "хabc      ", 1, 0},
      {"a key that types nothing keeps the selection", utf8Rules(kWidth), "abc", true,
       {"\u202E", keyF1}, "abc", "abc       ", 3, 3},
      {"controls and bidi overrides are not typed", utf8Rules(kWidth), "", false,
       {"a\u202Eb\u0007c\u200Fd"}, "abcd", "abcd      ", 4, 0},
      {"a wide character past the last cell falls off", utf8Rules(kWidth), "123456789", false,
       {keyEnd, "東"}, "123456789", "123456789 ", 9, 0},
      {"typing in front pushes the end off by cells", utf8Rules(kWidth), "東京タワー", false,
       {"x"}, "x東京タワ", "x東京タワ ", 1, 0},
      {"an insertion past the bytes is refused", utf8Rules(0, 255), ze127, false,
       {keyEnd, "ж", "x"}, ze127 + "x", "…жжжжжжжx ", 9, 0},
      {"an offered text longer than the field shows from its start", utf8Rules(0, 255),
       "Документы 2024", true, {}, "Документы 2024", "Документы…", -1, 10},
      {"End then scrolls to the cursor", utf8Rules(0, 255), "Документы 2024", true, {keyEnd},
       "Документы 2024", "…нты 2024 ", 9, 0},
      {"a scrolled start is marked", utf8Rules(0, 255), "", false, {"Документы 2024"},
       "Документы 2024", "…нты 2024 ", 9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineEdit line(c.initial, c.rules, c.offered);
    for (const Stroke& s : c.strokes) press(line, s);
    EXPECT_EQ(line.text(), c.text);
    const Drawn d = drawOf(line);
    EXPECT_EQ(d.cells, c.cells);
    EXPECT_EQ(d.cursor, c.cursor);
    EXPECT_EQ(d.selected, c.selected);
  }
}

// A code page line holds bytes: characters the code page has arrive as their bytes, others
// cannot be typed; a UTF-8 line on a code page screen is shown in the code page.
TEST_F(LineEditTest, CodePageLinesAndScreens) {
  LineEditRules bytes = utf8Rules(kWidth);
  bytes.text = LineText::codePage;
  LineEdit mask("", bytes, false);
  press(mask, std::string("é東*"));
  EXPECT_EQ(mask.text(), "\x82*");

  setUnicodeCells(false);
  LineEdit name("Отчёт é", utf8Rules(kWidth), false);
  press(name, Stroke(keyEnd));
  press(name, std::string("ü"));
  EXPECT_EQ(name.text(), "Отчёт éü");
  TextWindow w(0, 0, 80, 25, attrDialog, frameBlank, "");
  name.draw(w, kRow, kCol, kWidth, attrScreen, attrSelect, attrCursor, true);
  EXPECT_EQ(rowText(kRow, kCol, kWidth), "????? \x82\x81  ");
  EXPECT_EQ(cellAttr(kRow, kCol + 8), attrCursor);
}

}  // namespace
}  // namespace kv
