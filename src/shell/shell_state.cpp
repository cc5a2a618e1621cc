#include "shell/shell_state.h"

#include "disk/boot_recognition.h"
#include "fs/exfat_file_system.h"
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

namespace {

bool exfatAt(SectorSource& source, uint32_t sector) {
  return source.readSector(sector) == 0 && isExfatBootSector(sectorBuffer);
}

}  // namespace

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

std::unique_ptr<FileSystem> makeFileSystem(uint8_t partitionType, SectorSource* source,
                                           uint64_t sectorCount) {
  switch (partitionClass(partitionType)) {
    case ClassFat12:
      return std::make_unique<Fat12FileSystem>(source);
    case ClassFat16:
      return std::make_unique<Fat16FileSystem>(source);
    case ClassFat32:
      return std::make_unique<Fat32FileSystem>(source);
    case ClassExfat:
      return std::make_unique<ExfatFileSystem>(source);
    case ClassNtfs:
      // An exFAT volume under 07h whose type was not refined (a main boot sector that is
      // wiped is told by its backup at sector 12) gets the exFAT reader.
      if (source != nullptr && (exfatAt(*source, 0) ||
                                exfatAt(*source, bootlayout::kExfatBackupBootSector))) {
        auto exfat = std::make_unique<ExfatFileSystem>(source);
        if (exfat->isValid()) return exfat;
      }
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
