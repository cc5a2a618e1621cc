#include "shell/shell_state.h"

#include "fs/fat_file_system.h"
#include "fs/ntfs_file_system.h"
#include "platform/dos_files.h"
#include "shell/folder_scan_progress.h"

namespace kv {

TextWindow* mainWindow = nullptr;
TextWindow* drivePanel = nullptr;
ListBox* drivesListBox = nullptr;
std::unique_ptr<SectorSource> currentSource;
std::unique_ptr<FileSystem> currentFileSystem;

std::unique_ptr<FileSystem> makeFileSystem(uint8_t partitionType, SectorSource* source,
                                           uint64_t sectorCount) {
  switch (partitionClass(partitionType)) {
    case ClassFat12:
      return std::make_unique<Fat12FileSystem>(source);
    case ClassFat16:
      return std::make_unique<Fat16FileSystem>(source);
    case ClassFat32:
      return std::make_unique<Fat32FileSystem>(source);
    case ClassNtfs:
      // The folder scan draws into the file panel's Wait box (column 20, row 8).
      return std::make_unique<NtfsFileSystem>(source, sectorCount, makeScanProgressDisplay(8, 20));
    default:
      return nullptr;
  }
}

void resetShellState() {
  savedBootSectors = {};
  dosDriveMask = 0;
  currentFileSystem.reset();
  currentSource.reset();
}

}  // namespace kv
