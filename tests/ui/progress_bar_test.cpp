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

enum class Rule { step, share };

TEST(ProgressBar, StepAndShareFillRules) {
  struct Case {
    const char* name;
    Rule rule;
    uint64_t position, total;
    uint16_t cells, filled;
  };
  const Case cases[] = {
      // The step rule: a cell for each whole cells-th of the range.
      {"start", Rule::step, 0, 327680, 44, 0},
      {"half way", Rule::step, 163840, 327680, 44, 22},
      {"a 44th truncates", Rule::step, 7447, 327680, 44, 1},
      {"last track", Rule::step, 325632, 327680, 44, 43},
      // 87 / 44 = 1: the position itself would give up to 86 cells.
      {"never past the bar", Rule::step, 86, 87, 44, 44},
      // Ranges shorter than the bar are shown in proportion.
      {"short range start", Rule::step, 0, 30, 44, 0},
      {"short range middle", Rule::step, 15, 30, 44, 22},
      {"one sector", Rule::step, 0, 1, 44, 0},
      {"empty range", Rule::step, 0, 0, 44, 0},
      {"position past the end", Rule::step, kMax, 30, 44, 44},
      // A percentage on 32 cells: 100 / 32 = 3, a cell for every 3 percent.
      {"percent", Rule::step, 50, 100, 32, 16},
      {"no cells", Rule::step, 5, 10, 0, 0},
      // The share rule: in proportion, full only at the end.
      {"share start", Rule::share, 0, 2880, 50, 0},
      {"share last sector", Rule::share, 2879, 2880, 50, 49},
      {"share end", Rule::share, 2880, 2880, 50, 50},
      // The step rule would give 119 / (120 / 50) = 59, a full bar a sector early.
      {"share short of a multiple", Rule::share, 119, 120, 50, 49},
      {"share of fewer sectors than cells", Rule::share, 3, 7, 50, 21},
      {"share of nothing to do", Rule::share, 0, 0, 50, 50},
      {"share of a percentage on 40 cells", Rule::share, 99, 100, 40, 39},
      {"share of a range near 2^64", Rule::share, kMax - 1, kMax, 50, 49},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.rule == Rule::step ? stepBarCells(c.position, c.total, c.cells)
                                   : shareBarCells(c.position, c.total, c.cells),
              c.filled);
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
  putPageByte(4 * kScreenCols, 'x', 0x07);
  drawProgressBarOnPage(3, 77, 5, 1, attrPanelHot);
  EXPECT_EQ(rowText(3, 77, 3), "\xB2\xB0\xB0");
  EXPECT_EQ(cellAttr(3, 79), attrPanelHot);
  EXPECT_EQ(pageChar(4, 0), 'x');
  drawProgressBarOnPage(kScreenRows, 0, 5, 5, attrPanelHot);  // off the page: nothing
}

}  // namespace
}  // namespace kv
