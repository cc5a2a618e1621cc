#include "shell/folder_scan_progress.h"

#include <string_view>

#include "platform/console.h"
#include "ui/progress_bar.h"
#include "ui/screen.h"

namespace kv {

namespace {

constexpr uint16_t kBarCells = 32;
constexpr uint16_t kPercentPerCell = 3;

void putText(int row, int col, std::string_view text, uint8_t attr) {
  for (size_t i = 0; i < text.size(); ++i) {
    int c = col + static_cast<int>(i);
    if (row < 0 || row >= kScreenRows || c < 0 || c >= kScreenCols) continue;
    putPageByte(row * kScreenCols + c, static_cast<uint8_t>(text[i]), attr);
  }
}

}  // namespace

ProgressCallback makeScanProgressDisplay(int row, int col) {
  // Called once per file record of a scan, so the drawing allocates nothing.
  return [row, col](uint16_t percent) -> uint16_t {
    putText(row + 1, col + 4, "Scanning folder. Please wait ...", attrDialog);
    // A cell for every 3 percent, so 96 percent and more fill the bar.
    drawProgressBarOnPage(row + 2, col + 4, kBarCells, percent / kPercentPerCell, attrDialogHot);
    putText(row + 3, col + 7, "(Press [ESC] to stop process)", attrDialog);
    return escapePressed() ? 0 : 1;
  };
}

}  // namespace kv
