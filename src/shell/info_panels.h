// The information panel at the right of the home screen, for the selected Drives list row.
#pragma once

#include <cstdint>

namespace kv {

void drawPhysicalDrivePanel(uint8_t entry);
void drawBootInfoPanel(uint8_t entry, char letter);
void drawExtendedPanel(uint8_t entry);
void drawUnallocatedPanel(uint8_t entry);
// A GPT partition without a drive letter: its place, type, name, GUIDs and what is wrong with it.
void drawGptPartitionPanel(uint8_t entry);
// The panel of an MBR or extended-chain partition without a drive letter (its type, place and
// size, and whether it browses).
void drawMbrPartitionPanel(uint8_t entry);

}  // namespace kv
