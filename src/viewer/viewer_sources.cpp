// The three sources of the sector viewer: the physical sectors of a hard disk, the logical
// sectors of a drive and the sectors of one open file. Each reads its first sector, opens the
// viewer and supplies the key handler that moves to and reads the next one.
#include <cstdio>
#include <string>

#include "base/constants.h"
#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "platform/console.h"
#include "ui/dialogs.h"
#include "ui/help.h"
#include "ui/screen.h"
#include "viewer/sector_viewer.h"

namespace kv {

namespace {

constexpr const char* kSectorPrefix = " Sector: ";
constexpr const char* kLabelGap = "     ";
// readFileSector answers with one signed number: this value for a failed read, 0 for data that has
// no sector of its own, and otherwise the logical sector the data came from.
constexpr int32_t kFileReadFailed = -1;

// The viewer draws whatever sectorBuffer holds, so the buffer is zeroed here; otherwise bytes of
// an earlier sector could appear under the new sector number.
void showReadError(const char* text) {
  showMessage("Error", text, attrAlert, helpNone);
  sectorBuffer.fill(0);
}

DynString sectorStatus(uint64_t position) {
  return DynString(kSectorPrefix) + DynString(std::to_string(position));
}

// "80h" for BIOS drive 80h.
DynString biosNumberText(uint8_t biosNumber) {
  // Two hex digits, the "h" and the terminator fill the four bytes exactly; a uint8_t never needs
  // a third digit.
  char text[4];
  std::snprintf(text, sizeof text, "%02Xh", biosNumber);
  return DynString(text);
}

// An index outside the drive table gives 0, which the title and dump name then show as "00h".
uint8_t biosNumberOf(uint8_t driveIndex) {
  if (driveIndex < kPhysicalDriveCount) return physicalDrives[driveIndex].biosNumber;
  return 0;
}

// The drive letter of a logical slot, "?" for a found partition (index 26 and above).
char driveLetter(uint8_t index) {
  return index < kLogicalDriveCount ? static_cast<char>('A' + index) : '?';
}

ViewerState physicalState(uint8_t driveIndex, uint64_t position) {
  if (readPhysicalSector(driveIndex, position) != kDiskOk)
    showReadError("Error reading physical sector.");
  ViewerState state;
  state.position = position;
  // A sector of 4096 bytes is shown whole, scrolled, under its own number.
  state.byteCount = static_cast<uint16_t>(driveSectorBytes(driveIndex));
  state.status = sectorStatus(position);
  return state;
}

ViewerState logicalState(SectorSource& source, FileSystem& fileSystem, uint64_t position) {
  if (source.readSector(position) != 0) showReadError("Error reading logical sector.");
  ViewerState state;
  state.position = position;
  state.byteCount = static_cast<uint16_t>(source.sectorBytes());
  // The reader counts 512-byte sectors: the region is that of the sector's first.
  const uint64_t readerSector = position * (source.sectorBytes() / kSectorSize);
  state.status =
      sectorStatus(position) + kLabelGap + regionLabel(fileSystem.sectorToCluster(readerSector));
  return state;
}

uint64_t fileSectorCount(uint64_t fileSize) {
  return fileSize == 0 ? 1 : (fileSize - 1) / kSectorSize + 1;
}

}  // namespace

DynString regionLabel(uint64_t cluster) {
  switch (cluster) {
    case kRegionBoot:
      return "BOOT";
    case kRegionFirstFat:
      return "Primary FAT";
    case kRegionLaterFat:
      return "Secondary FAT";
    case kRegionRootFolder:
      return "ROOT";
    case kRegionBitmap:
      return "Bitmap";
    case kRegionUpcaseTable:
      return "Up-case table";
    case kRegionSuperblock:
      return "Superblock";
    case kRegionGroupDescriptors:
      return "Group descriptors";
    case kRegionInodeBitmap:
      return "Inode bitmap";
    case kRegionInodeTable:
      return "Inode table";
    case kRegionJournal:
      return "Journal";
    default:
      return DynString("Cluster: ") + DynString(std::to_string(cluster));
  }
}

void viewPhysicalSectors(uint8_t driveIndex, uint64_t sectorCount) {
  const uint8_t bios = biosNumberOf(driveIndex);
  const DynString dumpName = biosNumberText(bios);
  const DynString title = DynString(" Physical drive ") + dumpName + " ";
  if (readPhysicalSector(driveIndex, 0) != kDiskOk) showReadError("Error reading physical sector.");
  ViewerState first;
  first.status = sectorStatus(0);
  showSectorViewer(dumpName, title, first, [driveIndex, sectorCount](uint16_t key, uint64_t pos) {
    return physicalState(driveIndex, moveSectorPosition(key, pos, sectorCount));
  });
}

void viewLogicalSectors(SectorSource* source, FileSystem* fileSystem, uint8_t index,
                        uint64_t sectorCount) {
  if (source == nullptr || fileSystem == nullptr || !fileSystem->isValid()) return;
  const char letter = driveLetter(index);
  DynString title = DynString(" Logical drive ");
  title.append(letter).append(": ");
  DynString dumpName;
  if (index < kLogicalDriveCount) dumpName.append('(').append(letter).append(')');
  if (source->readSector(0) != 0) showReadError("Error reading logical sector.");
  ViewerState first;
  first.status = sectorStatus(0) + kLabelGap + "BOOT";
  showSectorViewer(
      dumpName, title, first, [source, fileSystem, sectorCount](uint16_t key, uint64_t pos) {
        return logicalState(*source, *fileSystem, moveSectorPosition(key, pos, sectorCount));
      });
}

void viewPartitionSectors(SectorSource& source, uint64_t sectorCount) {
  const auto stateAt = [&source](uint64_t position) {
    if (source.readSector(position) != 0) showReadError("Error reading logical sector.");
    ViewerState state;
    state.position = position;
    state.status = sectorStatus(position);
    return state;
  };
  const ViewerState first = stateAt(0);
  showSectorViewer(DynString(), DynString(" Partition "), first,
                   [stateAt, sectorCount](uint16_t key, uint64_t pos) {
                     return stateAt(moveSectorPosition(key, pos, sectorCount));
                   });
}

ViewerState fileSectorState(FileSystem& fileSystem, uint64_t position, uint64_t fileSize) {
  const uint64_t count = fileSectorCount(fileSize);
  ViewerState state;
  state.position = position;
  state.baseOffset = position * kSectorSize;
  if (fileSize == 0)
    state.byteCount = 0;
  else if (position == count - 1)
    state.byteCount = static_cast<uint16_t>((fileSize - 1) % kSectorSize + 1);
  else
    state.byteCount = kSectorSize;
  int64_t logical = fileSystem.readFileSector(position);
  if (logical == kFileReadFailed) {
    showReadError("Error reading file.");
    state.status = sectorStatus(position);
  } else if (logical == 0 && fileSystem.sparseSectorsAt(position) != 0) {
    // A hole of a sparse file: no sector on the disk holds it.
    state.status = sectorStatus(position) + "     Sparse: not stored, reads as zeros";
  } else if (logical == 0) {
    state.status = " Resident data from $MFT";
  } else {
    state.status = sectorStatus(position) + "     Logical number: " +
                   DynString(std::to_string(logical));
  }
  return state;
}

ViewerKeyHandler fileKeyHandler(FileSystem& fileSystem, uint64_t fileSize) {
  return [&fileSystem, fileSize](uint16_t key, uint64_t pos) {
    return fileSectorState(fileSystem, moveSectorPosition(key, pos, fileSectorCount(fileSize)),
                           fileSize);
  };
}

void viewFileSectors(FileSystem& fileSystem, const DynString& title, uint64_t fileSize) {
  if (fileSize == 0) return;
  ViewerState first = fileSectorState(fileSystem, 0, fileSize);
  showSectorViewer(DynString(), title, first, fileKeyHandler(fileSystem, fileSize),
                   unicodeCells());
}

}  // namespace kv
