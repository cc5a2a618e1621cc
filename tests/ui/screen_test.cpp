#include "ui/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake_console.h"

namespace kv {
namespace {

class Screen : public ::testing::Test {
 protected:
  void SetUp() override { helpHook = nullptr; }
  void TearDown() override { helpHook = nullptr; }
  ScopedFakeConsole keys;
};

// The copy holds attributes as well as characters, so comparing two copies also catches a change
// of colour alone.
std::vector<uint8_t> pageCopy() { return {screenPage.begin(), screenPage.end()}; }

TEST_F(Screen, FramesAndTitles) {
  struct Case {
    const char* name;
    uint8_t width, height, style;
    const char* title;
    std::vector<std::string> rows;  // the window's rows as code page 437 bytes
  };
  // The window puts a space on both sides of a title and centres the result. "AB" in width 6 takes
  // 4 cells from column 1; "ABCD" takes all 6, so its spaces replace both corners.
  const Case cases[] = {
      {"double 6x4 with title", 6, 4, frameDouble, "AB",
       {"\xC9 AB \xBB", "\xBA    \xBA", "\xBA    \xBA", "\xC8\xCD\xCD\xCD\xCD\xBC"}},
      {"double no title", 4, 3, frameDouble, "",
       {"\xC9\xCD\xCD\xBB", "\xBA  \xBA", "\xC8\xCD\xCD\xBC"}},
      {"width 2 has no top fill", 2, 3, frameDouble, "", {"\xC9\xBB", "\xBA\xBA", "\xC8\xBC"}},
      {"height 2 has no middle rows", 4, 2, frameDouble, "",
       {"\xC9\xCD\xCD\xBB", "\xC8\xCD\xCD\xBC"}},
      {"title of width-2 fills the top", 6, 3, frameDouble, "ABCD",
       {" ABCD ", "\xBA    \xBA", "\xC8\xCD\xCD\xCD\xCD\xBC"}},
      {"odd title centred by integer division", 7, 2, frameDouble, "A",
       {"\xC9\xCD A \xCD\xBB", "\xC8\xCD\xCD\xCD\xCD\xCD\xBC"}},
      {"blank frame", 3, 3, frameBlank, "", {"   ", "   ", "   "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearPage('.', 7);
    {
      // The window takes column before row, whereas rowText and cellAttr take row before column.
      TextWindow w(10, 5, c.width, c.height, attrDialog, c.style, c.title);
      for (size_t r = 0; r < c.rows.size(); ++r) {
        EXPECT_EQ(rowText(5 + static_cast<int>(r), 10, c.width), c.rows[r]) << "row " << r;
        for (int col = 10; col < 10 + c.width; ++col)
          EXPECT_EQ(cellAttr(5 + static_cast<int>(r), col), attrDialog);
      }
      // Nothing around the window changed.
      EXPECT_EQ(rowText(5 + c.height, 10, c.width), std::string(c.width, '.'));
      EXPECT_EQ(cellChar(5, 9), '.');
      EXPECT_EQ(cellChar(5, 10 + c.width), '.');
    }
    EXPECT_EQ(rowText(5), std::string(80, '.'));
  }
}

TEST_F(Screen, NestedWindowsRestoreInReverseOrder) {
  clearPage('x', 7);
  std::vector<uint8_t> start = pageCopy();
  int before = keys.activations;
  {
    TextWindow outer(0, 0, 80, 25, attrScreen, frameBlank, "");
    outer.writeText("outer", 3, 3, attrScreen);
    std::vector<uint8_t> withOuter = pageCopy();
    {
      TextWindow inner(20, 10, 30, 5, attrAlert, frameDouble, "Error");
      // Row 20 is outside the inner window's rows 10 to 14, yet the text disappears when that
      // window closes: it puts back the whole page as it was on opening, not just its own
      // rectangle. Windows must therefore close in reverse order.
      outer.writeText("lost", 20, 3, attrScreen);  // drawn under an open inner window
      EXPECT_EQ(rowText(20, 3, 4), "lost");
    }
    EXPECT_EQ(pageCopy(), withOuter);
  }
  EXPECT_EQ(pageCopy(), start);
  EXPECT_EQ(keys.activations - before, 2);
}

TEST_F(Screen, WritersFollowScreenOrderAndStayOnPage) {
  clearPage(' ', 7);
  TextWindow w(70, 23, 10, 2, attrPanel, frameBlank, "");
  // Positions count from the window's corner, so row 0, column 5 is screen cell (23, 75). Five
  // characters fit before column 79 and seven go on to the next row; the window's edge does not
  // cut them.
  w.writeText("0123456789AB", 0, 5, attrAlert);  // runs past column 79 onto the next row
  EXPECT_EQ(rowText(23, 75, 5), "01234");
  EXPECT_EQ(rowText(24, 0, 7), "56789AB");
  EXPECT_EQ(cellAttr(24, 6), attrAlert);

  w.writeText("XYZ", 1, 8, attrAlert);  // last cell of the page is (24, 79)
  EXPECT_EQ(cellChar(24, 78), 'X');
  EXPECT_EQ(cellChar(24, 79), 'Y');
  EXPECT_EQ(screenPage[4000], 0);  // nothing past the 4000 bytes of the page
  w.writeChars("PQRS", 1, 9);
  w.setAttr(1, 9, 100, attrSelect);
  w.setAttr(-50, 0, 3, attrSelect);  // before the page's first cell: ignored
  // The buffer goes on after the 80 * 25 * 2 = 4000 visible bytes, so a write running over the end
  // would show up here.
  for (int i = 4000; i < kSavedPageBytes; ++i) ASSERT_EQ(screenPage[i], 0) << i;
  EXPECT_EQ(cellChar(24, 79), 'P');
  EXPECT_EQ(cellAttr(24, 79), attrSelect);
}

TEST_F(Screen, WriteCharsSetAttrAndEmptyText) {
  clearPage(' ', 7);
  TextWindow w(0, 0, 20, 5, attrPanel, frameBlank, "");
  std::vector<uint8_t> before = pageCopy();
  w.writeText("", 1, 1, attrAlert);
  w.setAttr(1, 1, 0, attrAlert);
  EXPECT_EQ(pageCopy(), before);

  w.writeText("abc", 1, 1, attrAlert);
  // Replaces characters only: column 3 keeps the attribute that writeText gave it.
  w.writeChars("XY", 1, 2);
  w.setAttr(1, 1, 2, attrSelect);
  EXPECT_EQ(rowText(1, 1, 3), "aXY");
  EXPECT_EQ(cellAttr(1, 1), attrSelect);
  EXPECT_EQ(cellAttr(1, 2), attrSelect);
  EXPECT_EQ(cellAttr(1, 3), attrAlert);
}

// These stand outside the test so that the hook's lambda can reach them without a capture.
uint16_t lastHelpContext = 0;
int helpCalls = 0;

TEST_F(Screen, ReadKeyValuesAndHelpHook) {
  helpCalls = 0;
  helpHook = [](uint16_t context) {
    ++helpCalls;
    lastHelpContext = context;
  };
  // keyTab and 9 are the same code. Keys without a character, such as Up, have a zero low byte and
  // their code in the high byte.
  keys.push({keyEnter, keyEsc, keyTab, 9, keyShiftTab, keyUp, 'a'});
  for (int expected : {13, 27, 9, 9, 0x0F00, 0x4800, 0x61}) EXPECT_EQ(readKey(0), expected);

  keys.push(keyF1);
  EXPECT_EQ(readKey(0), keyF1);  // context 0: no help
  EXPECT_EQ(helpCalls, 0);
  keys.push(keyF1);
  EXPECT_EQ(readKey(2), keyF1);  // help first, then F1 is returned
  EXPECT_EQ(helpCalls, 1);
  EXPECT_EQ(lastHelpContext, 2);

  // With no hook set, F1 is returned like an ordinary key even though the context is not 0.
  helpHook = nullptr;
  keys.push(keyF1);
  EXPECT_EQ(readKey(3), keyF1);

  EXPECT_FALSE(keyPressed());
  keys.push('z');
  EXPECT_TRUE(keyPressed());
  EXPECT_TRUE(keyPressed());  // the key stays waiting
  EXPECT_EQ(readKey(0), 'z');
  EXPECT_THROW(readKey(0), FakeConsoleEmpty);
}

TEST_F(Screen, AskYesNo) {
  struct Case {
    const char* name;
    std::vector<uint16_t> keys;
    Answer answer;
    size_t left;  // keys still queued afterwards
  };
  // Reading stops at the first key that answers, so in the last case the 'n' behind 'y' stays
  // queued.
  const Case cases[] = {
      {"Esc", {keyEsc}, answerEsc, 0},
      {"N", {'N'}, answerNo, 0},
      {"n", {'n'}, answerNo, 0},
      {"Y", {'Y'}, answerYes, 0},
      {"y after ignored keys", {keyEnter, ' ', 'x', keyF1, 'y', 'n'}, answerYes, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keys.clearKeys();
    for (uint16_t k : c.keys) keys.push(k);
    EXPECT_EQ(askYesNo(0), c.answer);
    EXPECT_EQ(keys.pending(), c.left);
  }
  // The 'n' left by the last case would answer the question and hide the exception expected below.
  keys.clearKeys();
  keys.push({keyEnter, ' '});
  EXPECT_THROW(askYesNo(0), FakeConsoleEmpty);  // neither key answers
}

// Names on a Unicode screen: the cells carry the characters, bytes written over them forget
// them, and a window gives back the Unicode cells it covered.
TEST_F(Screen, UnicodeCellsOfNames) {
  setUnicodeCells(true);
  {
    TextWindow base(0, 0, 80, 25, attrPanel, frameBlank, "");
    base.writeName("写真/東京タワー.jpg", "xx/xxxxx.jpg", 2, 70, 10, attrPanel);
    EXPECT_EQ(rowUtf8(2, 70, 10), "写真/東京…");
    EXPECT_EQ(rowText(2, 70, 10), "? ? /? ? ?") << "the bytes beside them: code page forms";
    // A wide character whose right half would wrap to the next row is a mark.
    base.writeCells(fitCells("x東", 3), 3, 78, attrPanel);
    EXPECT_EQ(rowUtf8(3, 78, 2), "x\uFFFD");
    {
      TextWindow over(60, 1, 20, 4, attrDialog, frameDouble, "Ünïcode");
      EXPECT_EQ(rowUtf8(2, 70, 9), "         ");
      over.writeName("Отчёт", "", 1, 2, 6, attrDialog);
      EXPECT_EQ(rowUtf8(2, 62, 6), "Отчёт ");
    }
    EXPECT_EQ(rowUtf8(2, 70, 10), "写真/東京…") << "the window gave the cells back";
    base.writeText("ab", 2, 72, attrPanel);
    EXPECT_EQ(rowUtf8(2, 70, 10), "写ab/東京…") << "bytes replace the cells they cover";
  }
  setUnicodeCells(false);
  TextWindow plain(0, 0, 80, 25, attrPanel, frameBlank, "");
  plain.writeName("Отчёт", "\x8E\xE2\xE7", 0, 0, 5, attrPanel);
  EXPECT_EQ(rowText(0, 0, 5), "\x8E\xE2\xE7  ") << "a code page screen writes the code page form";
}

}  // namespace
}  // namespace kv
