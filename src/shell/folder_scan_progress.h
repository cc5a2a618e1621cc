// The progress display of the NTFS reader's folder scans: the reader reports through its
// ProgressCallback and knows nothing of windows; this display draws into the caller's Wait
// window.
#pragma once

#include "fs/file_system.h"

namespace kv {

// A ProgressCallback that draws, relative to the window whose top-left cell is (row, col):
// "Scanning folder. Please wait ..." at row 1, column 4; a 32-cell bar at row 2, column 4
// (dark shade for every 3 percent, light shade for the rest); "(Press [ESC] to stop process)"
// at row 3, column 7. A waiting key is read; the result is 0 exactly when it was Esc (any
// other key is kept for the windows that follow).
ProgressCallback makeScanProgressDisplay(int row, int col);

}  // namespace kv
