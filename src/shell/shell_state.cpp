#include "shell/shell_state.h"

#include "disk/partition.h"
#include "fs/readers.h"
#include "platform/dos_files.h"
#include "shell/folder_scan_progress.h"

namespace kv {

// Created and deleted by runKorvedan; null outside the life of the home screen.
TextWindow* mainWindow = nullptr;
TextWindow* drivePanel = nullptr;
ListBox* drivesListBox = nullptr;
// Declared before the reader, so at program exit the reader is destroyed first.
std::unique_ptr<SectorSource> currentSource;
std::unique_ptr<FileSystem> currentFileSystem;

std::unique_ptr<SectorSource> volumeSourceOf(const DriveListEntry& e) {
  if (e.kind == KindLogical || e.kind == KindLogicalInExtended) {
    if (e.index < kLogicalDriveCount && savedBootSectors[e.index].present)
      return std::make_unique<SavedBootSectorSource>(e.index, savedBootSectors[e.index].sector);
    return std::make_unique<LogicalDriveSource>(e.index);
  }
  if (e.kind == KindFound) return std::make_unique<FoundPartitionSource>(e.index, e.startSector);
  if (browsesWithoutLetter(e))
    return std::make_unique<PartitionRangeSource>(e.index, e.startSector, e.sectorCount);
  return nullptr;
}

std::unique_ptr<FileSystem> makeFileSystem(FsKind kind, SectorSource* source,
                                           uint64_t sectorCount, ProgressCallback folderProgress) {
  // The folder scan draws into the file panel's Wait box (column 20, row 8).
  if (!folderProgress) folderProgress = makeScanProgressDisplay(8, 20);
  return makeReader(kind, source, sectorCount, std::move(folderProgress));
}

// Leaves the window pointers alone.
void resetShellState() {
  savedBootSectors = {};
  dosDriveMask = 0;
  currentFileSystem.reset();
  currentSource.reset();
}

}  // namespace kv
