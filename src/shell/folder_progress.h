// The progress display of a folder scan on large volumes, drawn into the caller's wait window.
#pragma once

#include <cstdint>

namespace kv {

class TextWindow;

// The wait window the scan draws into; set by whoever opens it, null otherwise.
extern TextWindow* folderScanWindow;

// Draws "Scanning folder." with a 32-cell bar for `percent`; false when Esc was pressed.
uint16_t folderScanProgress(uint16_t percent);

}  // namespace kv
