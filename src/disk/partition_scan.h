// The scan for deleted partitions. It walks a disk (or one unallocated area of it) track by
// track and tests, at every track, the first sector for a FAT or NTFS boot sector, sector 6 for
// the backup boot sector of FAT32, and the track's last sector for the backup boot sector that
// ends an NTFS volume. Every volume found becomes a Found row at the end of the Drives list;
// the partition tables and the logical drive table are never changed.
#pragma once

#include <cstdint>

namespace kv {

// Sector of a FAT32 volume that holds the backup of its boot sector.
inline constexpr uint32_t kFat32BackupSector = 6;
// Cells of the scan window's progress bar.
inline constexpr uint8_t kScanBarCells = 44;

// The Extended Disk Scan of the hard disk of Drives list entry `entry`: the whole disk, every
// find added without asking. Returns the number of partitions added.
uint8_t extendedDiskScan(uint8_t entry);

// The scan of the unallocated area of Drives list entry `entry` (inside or outside an extended
// partition): asks before each find is added and skips over a volume once it has been added.
// Returns 1 when at least one partition was added, else 0.
uint8_t scanUnallocatedArea(uint8_t entry);

// What the Drives list runs for an entry: the whole-disk scan for a hard disk row, the area scan
// for an unallocated row, nothing for the other kinds. True when found partitions were added;
// the caller then rebuilds the list box rows and redraws the panel.
bool scanForPartitions(uint8_t entry);

// Dark cells of the progress bar at `position` of a range of `length` sectors: position divided
// by a 44th of the length, at most 44. A range shorter than 44 sectors, whose 44th would be 0,
// is shown in proportion instead (position x 44 / length).
uint8_t scanBarCells(uint64_t position, uint64_t length);

// True when the Drives list already holds a Found entry with this drive, type, start and length.
bool isDuplicateFind(uint8_t driveIndex, uint8_t type, uint32_t start, uint32_t length);

}  // namespace kv
