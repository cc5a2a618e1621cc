#include "viewer/scroll_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake_console.h"
#include "ui/screen.h"
#include "viewer_screens.h"

namespace kv {
namespace {

using test::padded;

// A view at column 10, row 5, 20 x 8, one fixed line: screen rows 7 to 11 scroll (5 rows), the
// inside spans columns 11 to 28 and column 29 is the scroll bar.
constexpr int kCol = 10, kRow = 5, kWidth = 20, kHeight = 8;
constexpr int kBar = kCol + kWidth - 1;

class ScrollViewTest : public ::testing::Test {
 protected:
  void SetUp() override { helpHook = nullptr; }
  ScrollView makeView() { return ScrollView(kCol, kRow, kWidth, kHeight, 1, 0x1F, "T", 0); }
  static std::string inside(int screenRow) { return rowText(screenRow, kCol + 1, kWidth - 2); }
  // Screen row of the thumb, or -1 when the track shows none.
  static int thumbRow() {
    for (int r = kRow + 3; r <= kRow + kHeight - 3; ++r)
      if (cellChar(r, kBar) == 0xB2) return r;
    return -1;
  }
  ScopedFakeConsole keys;
};

TEST_F(ScrollViewTest, ScrollsWithinItsLinesAndMovesTheThumb) {
  clearPage('.', 7);
  ScrollView view = makeView();
  view.open();
  view.addLine("fixed");
  for (int i = 1; i <= 9; ++i) view.addLine(DynString("line ") + DynString::fromNumber(i, 0));
  ASSERT_EQ(view.lineCount(), 10);

  struct Step {
    uint16_t key;
    int top;
    int thumb;  // screen row
  };
  // 10 lines in 6 rows: the top stops at 10 - 8 + 2 = 4.
  const Step steps[] = {{'x', 0, 8},      {keyDown, 1, 8},  {keyDown, 2, 9}, {keyDown, 3, 10},
                        {keyDown, 4, 10}, {keyDown, 4, 10}, {keyUp, 3, 10},  {keyHome, 0, 8},
                        {keyUp, 0, 8},    {keyEnd, 4, 10}};
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "key " << s.key << " to top " << s.top);
    keys.push(s.key);
    EXPECT_EQ(view.handleKey(), s.key);
    EXPECT_EQ(view.topLine(), s.top);
    EXPECT_EQ(inside(6), padded("fixed", 18));
    for (int r = 0; r < 5; ++r)
      EXPECT_EQ(inside(7 + r), padded("line " + std::to_string(s.top + r + 1), 18));
    EXPECT_EQ(thumbRow(), s.thumb);
  }
  // Arrows in the swapped attribute, the rest of the track in the window's.
  EXPECT_EQ(cellChar(7, kBar), 0x1E);
  EXPECT_EQ(cellAttr(7, kBar), 0xF1);
  EXPECT_EQ(cellChar(11, kBar), 0x1F);
  EXPECT_EQ(cellAttr(11, kBar), 0xF1);
  EXPECT_EQ(cellChar(8, kBar), 0xB0);
  EXPECT_EQ(cellAttr(8, kBar), 0x1F);
  EXPECT_EQ(cellChar(6, kBar), 0xBA);  // beside the fixed line the frame stays
}

TEST_F(ScrollViewTest, FewLinesNeverScrollAndShowNoThumb) {
  ScrollView view = makeView();
  view.open();
  for (const char* text : {"fixed", "a", "b", "c"}) view.addLine(text);
  for (uint16_t key : {keyEnd, keyDown, keyDown}) {
    keys.push(key);
    view.handleKey();
    EXPECT_EQ(view.topLine(), 0);
  }
  EXPECT_EQ(inside(7), padded("a", 18));
  EXPECT_EQ(inside(10), padded("", 18));  // rows past the last line are blank
  EXPECT_EQ(thumbRow(), -1);
  EXPECT_EQ(cellChar(9, kBar), 0xB0);
}

TEST_F(ScrollViewTest, LinesAreCutPaddedAndReplaced) {
  ScrollView view = makeView();
  view.open();
  view.addLine("a long status line over the width");
  view.addLine("0123456789012345678901234");
  view.draw();
  EXPECT_EQ(inside(6), "a long status line");
  EXPECT_EQ(inside(7), "012345678901234567");
  EXPECT_EQ(cellChar(6, kBar), 0xBA);  // nothing spills into the border

  // A shorter fixed line after clearLines leaves nothing of the longer one behind.
  keys.push(keyDown);
  view.handleKey();
  view.clearLines();
  EXPECT_EQ(view.lineCount(), 0);
  view.addLine("short");
  view.draw();
  EXPECT_EQ(inside(6), padded("short", 18));
  EXPECT_EQ(inside(7), padded("", 18));
}

TEST_F(ScrollViewTest, HoldsAtMost255LinesAndCloseRestoresTheScreen) {
  clearPage('.', 7);
  std::vector<uint8_t> before(screenPage.begin(), screenPage.end());
  {
    ScrollView view = makeView();
    view.open();
    EXPECT_EQ(rowText(kRow, kCol, kWidth),
              "\xC9" + std::string(7, '\xCD') + " T " + std::string(8, '\xCD') + "\xBB");
    for (int i = 0; i < 300; ++i) view.addLine(DynString::fromNumber(i, 0));
    EXPECT_EQ(view.lineCount(), 255);
    EXPECT_EQ(view.line(254), DynString("254"));
    keys.push(keyEnd);
    view.handleKey();
    EXPECT_EQ(view.topLine(), 255 - kHeight + 2);
    EXPECT_EQ(inside(11), padded("254", 18));
    EXPECT_EQ(thumbRow(), kRow + kHeight - 3);
    view.close();
    EXPECT_FALSE(view.isOpen());
    EXPECT_EQ(std::vector<uint8_t>(screenPage.begin(), screenPage.end()), before);
  }
}

}  // namespace
}  // namespace kv
