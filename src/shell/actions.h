// The entries from the Drives list into the screens that take a reader or a source from the
// shell's state: the file panel and the search (panel_entry.cpp), imaging (image_entry.cpp) and
// the sector viewers (viewer_entry.cpp). The MBR backup is declared with its windows
// (imaging/image_screen.h), the partition scan with its screens (shell/scan_screen.h).
#pragma once

#include <cstdint>
#include <string>

#include "base/dyn_string.h"
#include "fs/file_system.h"

namespace kv {

// File panel on the current reader: drive letter ("A" + slot, or "?" for a found partition),
// folder reference (0 = root) and the path shown for it (empty, or a search result).
// volumeName names the folder a copy of the whole volume goes into ("Logical_C").
// longPath is the path with the volume's own names (a UTF-8 search's), empty when not known.
// volumeSectors is the row's size, which bounds the panel's deep scan (Ctrl+D).
void openFilePanel(char letter, uint32_t folderRef, const DynString& path,
                   const DynString& volumeName = DynString(),
                   const std::string& longPath = std::string(), uint64_t volumeSectors = 0);
// Ctrl+R on a volume row and in its file panel: files back by their contents from the free
// space of fs's volume (as far as its source bounds it, else volumeSectors).
void carveVolumeFreeSpace(FileSystem& fs, uint64_t volumeSectors);
// Ctrl+C / Ctrl+U on a volume row: the whole volume of the current reader, or only its deleted
// items, into a folder named volumeName in the folder the user chooses.
void copyWholeVolume(const DynString& volumeName, bool deletedOnly);
// Search of the current reader; true with the folder reference and paths of the chosen match.
bool runSearch(uint32_t& folderRef, DynString& path, std::string& longPath);
// Image of a whole hard disk (mode 1, drive index) or of a drive through currentSource (mode 0,
// logical slot or "?").
void createImage(uint8_t mode, uint8_t index, uint64_t sectorCount);
// Sector viewers: logical sectors of the current source, or physical sectors of a disk.
void openLogicalSectorViewer(uint8_t index, uint64_t sectorCount);
void openPhysicalSectorViewer(uint8_t driveIndex, uint64_t sectorCount);
// The sectors of the current source when it has no reader (a GPT partition without a letter).
void openPartitionSectorViewer(uint64_t sectorCount);

}  // namespace kv
