// The work the Drives list hands a row to: each entry point lives with the screen that does it.
#pragma once

#include <cstdint>

#include "base/dyn_string.h"

namespace kv {

// File panel on the current reader: drive letter ("A" + slot, or "?" for a found partition),
// folder reference (0 = root) and the path shown for it (empty, or a search result).
void openFilePanel(char letter, uint32_t folderRef, const DynString& path);
// Search of the current reader; true with the folder reference and path of the chosen match.
bool runSearch(uint32_t& folderRef, DynString& path);
// Image of a whole hard disk (mode 1, drive index) or of a drive through currentSource (mode 0,
// logical slot or "?").
void createImage(uint8_t mode, uint8_t index, uint32_t sectorCount);
// MBR and boot sector backup of a hard disk; true when the backup was written.
bool backupMbr(uint8_t driveIndex);
// Sector viewers: logical sectors of the current source, or physical sectors of a disk.
void openLogicalSectorViewer(uint8_t index, uint32_t sectorCount);
void openPhysicalSectorViewer(uint8_t driveIndex, uint32_t sectorCount);
// Scan for deleted partitions: the whole disk of a hard disk row, or an unallocated row; true
// when found partitions were added to the Drives list.
bool scanForPartitions(uint8_t entry);

}  // namespace kv
