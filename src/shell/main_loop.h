// The home screen's loop over the Drives list.
#pragma once

#include <cstdint>

#include "base/dyn_string.h"
#include "shell/drive_list.h"

namespace kv {

// Fills drivesListBox with one row per Drives list entry, in list order.
void refreshDrivesListBox();
// Draws the left and right key bars of the row on the bottom frame line.
void drawDriveKeyBars(const DriveListEntry& e);
// Draws the information panel of an entry (after clearing the panel).
void drawDrivePanel(uint8_t entry);
// Runs until Esc.
void runMainLoop();

}  // namespace kv
