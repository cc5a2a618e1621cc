// Partition data from MBR backup files at start-up (a virtual restore), or none at all.
//
// For a disk with its restore flag set, the partition table, the extended chains and the volume
// boot sectors come from "A:\HDD8?h.MBR" instead of the disk; the boot sectors are kept in
// savedBootSectors and stand in for each drive's sector 0. Nothing is written to the disk. A disk
// with its ignore flag set gets no partition data, so it shows as one unallocated area.
#pragma once

#include <array>
#include <cstdint>

#include "disk/partition.h"
#include "disk/physical_drive.h"

namespace kv {

struct SavedBootSector {
  uint16_t present = 0;
  SectorBuffer sector{};
};

// Boot sectors taken from backup files, one per logical drive slot A: to Z:; where present is
// set, the sector stands in for the drive's sector 0.
extern std::array<SavedBootSector, kLogicalDriveCount> savedBootSectors;

// What a backup of a disk with a protective MBR holds after the records of its MBR and chains:
// for the primary GPT header (LBA 1) and then the backup header (the last LBA), a record of the
// tag 47h ("G"), the header's 64-bit LBA, a 32-bit count n of entry array sectors, the header
// sector and the n sectors of its entry array (n is 0 when the header was not sound); then a
// footer of the 32-bit length of those records and the four bytes "GPTS". A backup without the
// footer (one written before GPT disks were read) restores the MBR only, and the disk's own GPT
// is read.
inline constexpr uint8_t kBackupGptTag = 0x47;  // "G"
inline constexpr uint8_t kBackupGptFooterMagic[4] = {'G', 'P', 'T', 'S'};
inline constexpr int kBackupGptRecordHeadSize = 1 + 8 + 4 + 512;
inline constexpr int kBackupGptFooterSize = 4 + 4;

// The message printed when a backup file cannot be used (LF CR line breaks, "$" at the end).
extern const char kBackupFormatErrorText[];

// Per hard disk 80h-83h, non-zero where the command line chose to restore its partition data
// from its backup file, or to ignore the disk's partition data.
using BackupDiskFlags = std::array<uint16_t, 4>;

// Fills partitionTables, logicalDrives and savedBootSectors for every hard disk (from its
// backup file where restore is set, from nothing where ignore is set, or from the disk itself as
// usual) and marks the logical drive table as built. A disk whose MBR holds a protective entry
// takes its GPT from the file's GPT records when it has them, from the disk otherwise. False, after printing kBackupFormatErrorText, when a backup file is missing, short,
// out of order, has bytes left over, or was taken of a disk that does not match the one detected
// now; the caller then ends the program.
bool loadMbrBackups(const BackupDiskFlags& restore, const BackupDiskFlags& ignore);

}  // namespace kv
