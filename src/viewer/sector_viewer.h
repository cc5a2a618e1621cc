// The sector viewer: one 512-byte sector at a time, as a hex dump with characters or as plain
// text, stepping through the physical sectors of a hard disk, the logical sectors of a drive or
// the sectors of one file. The viewer draws whatever is in `sectorBuffer`; moving to another
// sector is the business of a key handler supplied by the source.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/constants.h"
#include "base/dyn_string.h"
#include "disk/sector_source.h"
#include "fs/file_system.h"

namespace kv {

// The shown sector, as described by its source.
struct ViewerState {
  uint64_t position = 0;     // sector number in the source's own numbering
  uint64_t baseOffset = 0;   // offset shown for the first byte: 0 on disks, position x 512 in files
  uint16_t byteCount = kSectorSize;  // bytes of sectorBuffer shown (fewer for a file's last sector)
  DynString status;          // first line inside the window
};

// Given a key the viewer does not handle itself and the current position: moves, loads the new
// sector into sectorBuffer and describes it.
using ViewerKeyHandler = std::function<ViewerState(uint16_t key, uint64_t position)>;

// Window and key bar of the viewer.
inline constexpr uint8_t kViewerCol = 0;
inline constexpr uint8_t kViewerRow = 0;
inline constexpr uint8_t kViewerWidth = 80;
inline constexpr uint8_t kViewerHeight = 23;
inline constexpr uint8_t kViewerFixedLines = 2;
inline constexpr uint8_t kViewerLineWidth = 78;
inline constexpr uint8_t kViewerKeyBarRow = 22;
inline constexpr uint8_t kViewerKeyBarCol = 2;
inline constexpr uint8_t kViewerKeyBarWidth = 76;

// Content lines of a sector. Hex: "0000-0010   41 42 ...  AB..", 78 characters each, one per 16
// bytes shown. Text: lines ended by CR LF, tabs as four spaces, at most 78 characters kept.
std::vector<DynString> hexLines(std::span<const uint8_t> bytes, uint64_t baseOffset);
std::vector<DynString> textLines(std::span<const uint8_t> bytes);

// Runs the viewer until Esc. Tab switches hex and text, Alt+S writes the sector to the file
// "position.dumpName" in the current folder when dumpName is not empty; Home, Up, End and Down
// scroll; every other key goes to keyHandler. A utf8Title is a name as the volume holds it.
void showSectorViewer(const DynString& dumpName, const DynString& title,
                      const ViewerState& firstState, const ViewerKeyHandler& keyHandler,
                      bool utf8Title = false);

// The position a movement key leads to among sectorCount sectors: Ctrl+G asks for a number of up
// to twenty digits (beyond the end means the last sector, Esc keeps the position), PgUp and PgDn
// step by one within the bounds; any other key keeps the position.
uint64_t moveSectorPosition(uint16_t key, uint64_t position, uint64_t sectorCount);

// Region label of a logical sector: "BOOT", "Primary FAT", "Secondary FAT", "ROOT", "Bitmap",
// "Up-case table" for the region codes of FileSystem::sectorToCluster, "Cluster: " + number otherwise.
DynString regionLabel(uint64_t cluster);

// The physical sectors of hard disk driveIndex. Title " Physical drive 80h ", dumps "N.80h".
void viewPhysicalSectors(uint8_t driveIndex, uint64_t sectorCount);

// The logical sectors of a drive read through source, labelled by the regions of fileSystem.
// index is the logical slot (0 = A:), or 26 and above for a found partition, which is titled
// with "?" and cannot be dumped. Does nothing without a valid reader.
void viewLogicalSectors(SectorSource* source, FileSystem* fileSystem, uint8_t index,
                        uint64_t sectorCount);

// The sectors of a partition that holds no volume korvedan reads (a GPT partition without a
// drive letter), read through source, titled " Partition ", with no region labels and no dumps.
void viewPartitionSectors(SectorSource& source, uint64_t sectorCount);

// The file source's description of file sector position of a file of fileSize bytes, read
// through the open file of fileSystem (readFileSector); a failed read shows "Error reading file."
// and leaves a cleared sectorBuffer.
ViewerState fileSectorState(FileSystem& fileSystem, uint64_t position, uint64_t fileSize);
// The key handler of the file source.
ViewerKeyHandler fileKeyHandler(FileSystem& fileSystem, uint64_t fileSize);
// Previews the open file of fileSystem (fileSize bytes, not 0) under title (its name, in UTF-8 on
// a Unicode screen): reads file sector 0, runs the viewer, and leaves the file open for the
// caller to close.
void viewFileSectors(FileSystem& fileSystem, const DynString& title, uint64_t fileSize);


}  // namespace kv
