#include "fs/ntfs_scan_progress.h"

#include <string_view>

#include "platform/console.h"
#include "ui/screen.h"

namespace kv {

namespace {

constexpr uint8_t kDarkShade = 178;
constexpr uint8_t kLightShade = 176;
constexpr int kBarCells = 32;

void putText(int row, int col, std::string_view text, uint8_t attr) {
  for (size_t i = 0; i < text.size(); ++i) {
    int c = col + static_cast<int>(i);
    if (row < 0 || row >= kScreenRows || c < 0 || c >= kScreenCols) continue;
    pageChar(row, c) = static_cast<uint8_t>(text[i]);
    pageAttr(row, c) = attr;
  }
}

}  // namespace

ProgressCallback makeScanProgressDisplay(int row, int col) {
  // Called once per file record of a scan, so the drawing allocates nothing.
  return [row, col](uint16_t percent) -> uint16_t {
    putText(row + 1, col + 4, "Scanning folder. Please wait ...", attrDialog);
    // Built 33 cells long and cut to 32, so 96 percent and more fill the bar.
    char bar[kBarCells];
    for (int i = 0; i < kBarCells; ++i)
      bar[i] = static_cast<char>(i < percent / 3 ? kDarkShade : kLightShade);
    putText(row + 2, col + 4, std::string_view(bar, kBarCells), attrDialogHot);
    putText(row + 3, col + 7, "(Press [ESC] to stop process)", attrDialog);
    return escapePressed() ? 0 : 1;
  };
}

}  // namespace kv
