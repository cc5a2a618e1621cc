// The progress bars of the windows that stay up during long work: a row of light shade cells
// (B0h) whose first cells turn to the dark shade (B2h) as the work goes on. Each window keeps its
// own rule for how many cells are filled (the two common ones are here); the drawing is shared.
#pragma once

#include <cstdint>

#include "base/dyn_string.h"

namespace kv {

class TextWindow;

inline constexpr char kBarEmptyCell = static_cast<char>(0xB0);
inline constexpr char kBarFilledCell = static_cast<char>(0xB2);

// Filled cells at `position` of a range of `total`: position / (total / cells), both divisions
// truncating, so a cell stands for a whole cells-th of the range. A range shorter than `cells`,
// whose cells-th would be 0, is shown in proportion instead (position x cells / total). At most
// `cells`; 0 for an empty range.
uint16_t stepBarCells(uint64_t position, uint64_t total, uint16_t cells);

// Filled cells in proportion: position x cells / total, truncating, at most `cells`; below
// `cells` until position reaches total. A total of 0 (nothing to do) fills the bar.
uint16_t shareBarCells(uint64_t position, uint64_t total, uint16_t cells);

// The bar as text: `cells` characters, the first `filled` of them (at most all) filled.
DynString progressBarText(uint16_t cells, uint32_t filled);

// Draws that bar at (row, col) of `window` in `attr`.
void drawProgressBar(TextWindow& window, int row, int col, uint16_t cells, uint32_t filled,
                     uint8_t attr);

// Draws it straight onto the page from screen (row, col), for a bar inside a window its drawer
// does not hold; cells that would fall off the page are left out.
void drawProgressBarOnPage(int row, int col, uint16_t cells, uint32_t filled, uint8_t attr);

}  // namespace kv
