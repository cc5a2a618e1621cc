#include "ui/progress_bar.h"

#include <algorithm>
#include <limits>
#include <string>

#include "platform/console.h"
#include "ui/screen.h"

namespace kv {

uint16_t stepBarCells(uint64_t position, uint64_t total, uint16_t cells) {
  if (total == 0 || cells == 0) return 0;
  if (position >= total) return cells;  // so a short range's product stays small
  uint64_t filled = total < cells ? position * cells / total : position / (total / cells);
  return static_cast<uint16_t>(std::min<uint64_t>(filled, cells));
}

uint16_t shareBarCells(uint64_t position, uint64_t total, uint16_t cells) {
  if (total == 0 || position >= total) return cells;
  if (cells == 0) return 0;
  // The product only overflows for ranges near 2^64; there a cell is a whole cells-th of the
  // range, at most one cell more than the share. Short of the end the bar is never full.
  uint64_t filled = total <= std::numeric_limits<uint64_t>::max() / cells
                        ? position * cells / total
                        : position / (total / cells);
  return static_cast<uint16_t>(std::min<uint64_t>(filled, cells - 1u));
}

DynString progressBarText(uint16_t cells, uint32_t filled) {
  std::string bar(cells, kBarEmptyCell);
  std::fill_n(bar.begin(), std::min<uint32_t>(filled, cells), kBarFilledCell);
  return DynString(bar);
}

void drawProgressBar(TextWindow& window, int row, int col, uint16_t cells, uint32_t filled,
                     uint8_t attr) {
  window.writeText(progressBarText(cells, filled), row, col, attr);
}

void drawProgressBarOnPage(int row, int col, uint16_t cells, uint32_t filled, uint8_t attr) {
  if (row < 0 || row >= kScreenRows) return;
  for (int i = 0; i < cells; ++i) {
    int c = col + i;
    if (c < 0 || c >= kScreenCols) continue;
    putPageByte(row * kScreenCols + c,
                static_cast<uint8_t>(static_cast<uint32_t>(i) < filled ? kBarFilledCell
                                                                       : kBarEmptyCell),
                attr);
  }
}

}  // namespace kv
