#include "ui/progress_bar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "platform/console.h"
#include "platform/fake_console.h"
#include "ui/screen.h"

namespace kv {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

TEST(ProgressBar, StepRuleForLongAndShortRanges) {
  struct Case {
    const char* name;
    uint64_t position, total;
    uint16_t cells, filled;
  };
  const Case cases[] = {
      {"start", 0, 327680, 44, 0},
      {"half way", 163840, 327680, 44, 22},
      {"a 44th truncates", 7447, 327680, 44, 1},
      {"last track", 325632, 327680, 44, 43},
      // 87 / 44 = 1: the position itself would give up to 86 cells.
      {"never past the bar", 86, 87, 44, 44},
      // Ranges shorter than the bar are shown in proportion.
      {"short range start", 0, 30, 44, 0},
      {"short range middle", 15, 30, 44, 22},
      {"one sector", 0, 1, 44, 0},
      {"empty range", 0, 0, 44, 0},
      {"position past the end", kMax, 30, 44, 44},
      // A percentage on 32 cells: 100 / 32 = 3, a cell for every 3 percent.
      {"percent", 50, 100, 32, 16},
      {"no cells", 5, 10, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stepBarCells(c.position, c.total, c.cells), c.filled);
  }
}

TEST(ProgressBar, ShareRuleStaysBelowFullUntilTheEnd) {
  struct Case {
    const char* name;
    uint64_t position, total;
    uint16_t cells, filled;
  };
  const Case cases[] = {
      {"start", 0, 2880, 50, 0},
      {"last sector", 2879, 2880, 50, 49},
      {"end", 2880, 2880, 50, 50},
      // A step rule would give 119 / (120 / 50) = 59, capped to a full bar a sector early.
      {"short of a multiple", 119, 120, 50, 49},
      {"fewer sectors than cells", 3, 7, 50, 21},
      {"nothing to do", 0, 0, 50, 50},
      {"percentage on 40 cells", 99, 100, 40, 39},
      {"a range near 2^64", kMax - 1, kMax, 50, 49},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shareBarCells(c.position, c.total, c.cells), c.filled);
  }
}

TEST(ProgressBar, DrawsFilledThenEmptyCellsCappedAtTheBar) {
  EXPECT_EQ(progressBarText(5, 2).str(), "\xB2\xB2\xB0\xB0\xB0");
  EXPECT_EQ(progressBarText(3, 9).str(), "\xB2\xB2\xB2");
  EXPECT_EQ(progressBarText(0, 1).str(), "");

  ScopedFakeConsole keys;
  {
    TextWindow window(10, 5, 20, 5, attrDialog, frameDouble, "");
    drawProgressBar(window, 2, 3, 6, 4, attrDialogHot);
    EXPECT_EQ(rowText(7, 13, 6), "\xB2\xB2\xB2\xB2\xB0\xB0");
    EXPECT_EQ(cellAttr(7, 18), attrDialogHot);
    EXPECT_EQ(pageChar(7, 19), 0x20);  // the window's inside is left as it was
  }
  // On the page, cells past the right edge are left out rather than wrapping.
  pageChar(4, 0) = 'x';
  drawProgressBarOnPage(3, 77, 5, 1, attrPanelHot);
  EXPECT_EQ(rowText(3, 77, 3), "\xB2\xB0\xB0");
  EXPECT_EQ(cellAttr(3, 79), attrPanelHot);
  EXPECT_EQ(pageChar(4, 0), 'x');
  drawProgressBarOnPage(kScreenRows, 0, 5, 5, attrPanelHot);  // off the page: nothing
}

}  // namespace
}  // namespace kv
