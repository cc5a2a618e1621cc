// State of the application shell that lives for the whole run: the screen objects of the home
// screen, the reader built for the selected row, the saved boot sectors of a virtual restore and
// the mask of DOS drives that can take results.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "disk/backup_loader.h"
#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "disk/sector_source.h"
#include "fs/file_system.h"
#include "shell/drive_list.h"

namespace kv {

class TextWindow;
class ListBox;

// The home screen.
extern TextWindow* mainWindow;
extern TextWindow* drivePanel;
extern ListBox* drivesListBox;

// The source and reader of the selected Drives list row, rebuilt for every key.
extern std::unique_ptr<SectorSource> currentSource;
extern std::unique_ptr<FileSystem> currentFileSystem;

// Builds the reader for a volume of file system `kind` over `source` (nullptr for
// FsKind::none). `sectorCount` is the volume's length; a reader that scans its volume to
// list a folder reports to `folderProgress`, by default the file panel's Wait box.
std::unique_ptr<FileSystem> makeFileSystem(FsKind kind, SectorSource* source,
                                           uint64_t sectorCount,
                                           ProgressCallback folderProgress = nullptr);

// The sector source of a Drives list row that holds a volume: a logical drive (through its
// boot sector saved in an MBR backup when the backup gave one), a found partition, or a
// partition without a letter whose volume browses (bounded by the partition); null for every
// other row (floppies, other partitions without a letter, unallocated areas).
std::unique_ptr<SectorSource> volumeSourceOf(const DriveListEntry& e);

void resetShellState();

}  // namespace kv
