/*
 * Redraws the scan text when a window is set, then polls the keyboard; only Esc gives 0.
 */
#include "shell/folder_progress.h"

#include "ui/screen.h"

namespace kv {

TextWindow* folderScanWindow = nullptr;

uint16_t folderScanProgress(uint16_t percent) {
  if (folderScanWindow) {
    folderScanWindow->writeText(DynString("Scanning folder.") + " Please wait ...", 1, 4, attrDialog);
    DynString bar;
    // 50 percent fills 16 cells; the 33rd cell is cut off afterwards.
    for (int i = 0; i < 33; ++i) bar.append(i < percent / 3 ? '\xB2' : '\xB0');
    bar.resize(32);
    folderScanWindow->writeText(bar, 2, 4, attrDialogHot);
    folderScanWindow->writeText(DynString("(Press [ESC] to stop process)"), 3, 7, attrDialog);
  }
  if (keyPressed()) return readKey(0) == keyEsc ? 0 : 1;
  return 1;
}

}  // namespace kv
