// The Drives list: one entry for every floppy, hard disk, primary partition, extended partition,
// logical drive, unallocated area and found partition, in disk order, with found partitions
// appended at the end. Built once from the disk model, afterwards only grown by the partition scan.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/dyn_string.h"
#include "disk/fs_kind.h"

namespace kv {

enum DriveKind : uint8_t {
  KindFloppy = 0,
  KindHardDisk = 1,
  KindLogical = 2,
  KindExtended = 3,
  KindUnallocated = 4,
  KindLogicalInExtended = 5,
  KindUnallocatedInExtended = 6,
  KindFound = 7,
  // A partition of a GPT disk without a drive letter (Microsoft reserved, Linux, swap, unknown
  // types, volumes not recognised, damaged entries, volumes beyond Z:): its sectors view and
  // image. `index` is the physical drive index; `partitionType` is 0, or the recognised type of
  // a volume that found no letter, which then browses as a found partition does.
  KindGptPartition = 8,
  // A partition of the MBR (or of an extended partition's chain) without a drive letter: a type
  // no reader takes (83h Linux, 82h swap, 8Eh LVM, ...) or a volume beyond Z:. `index` is the
  // physical drive index, `partitionType` the entry's type code. Its sectors view and image; a
  // volume of a type the readers take browses as a found partition does.
  KindPartition = 9,
  KindPartitionInExtended = 10,
};

// The kinds of a partition without a drive letter (GPT or MBR).
bool isPartitionKind(uint8_t kind);

inline constexpr int kDriveListEntrySize = 11;
inline constexpr int kDriveListSlots = 256;
// Appends write slot driveListCount; once 255 entries are counted the list is full.
inline constexpr uint8_t kDriveListMaxEntries = 255;

struct DriveListEntry {
  uint8_t kind = KindFloppy;
  // Physical drive index for floppies, hard disks, extended, unallocated and found entries;
  // logical drive slot (letter) for kinds KindLogical and KindLogicalInExtended.
  uint8_t index = 0;
  uint8_t partitionType = 0;
  uint64_t startSector = 0;  // absolute on the physical drive
  uint64_t sectorCount = 0;
  // The file system, where the boot sector told it beyond the type code (exFAT under 07h, which
  // it shares with NTFS); FsKind::none leaves it to the code. Not in the stored form, which keeps
  // the code. Read it through fileSystemKind().
  FsKind fsKind = FsKind::none;

  FsKind fileSystemKind() const;
  // Entries compare by the kind they hold (fileSystemKind), however it was told.
  bool operator==(const DriveListEntry& o) const {
    return kind == o.kind && index == o.index && partitionType == o.partitionType &&
           startSector == o.startSector && sectorCount == o.sectorCount &&
           fileSystemKind() == o.fileSystemKind();
  }
  // The 11-byte stored form: kind, index, type, start (32-bit), count (32-bit), little-endian.
  // A start or count of 2^32 or more is stored as FFFFFFFFh (clamped).
  void encode(std::span<uint8_t, kDriveListEntrySize> out) const;
  static DriveListEntry decode(std::span<const uint8_t, kDriveListEntrySize> in);
};

extern std::array<DriveListEntry, kDriveListSlots> driveList;
extern uint8_t driveListCount;

// A partition row without a letter whose type a reader takes (a volume beyond Z:): it browses.
bool browsesWithoutLetter(const DriveListEntry& e);

// Builds the list from physicalDrives, partitionTables and logicalDrives (building the logical
// drive table first if that has not happened). False when the list became full; a GPT disk never
// fills it: it lists the rows that fit beside the rows of the disks after it.
bool buildDriveList();
// Every row buildDriveList would list, however many: floppies, hard disks and their rows,
// without the list's limit of 255 entries (and without found partitions).
std::vector<DriveListEntry> allDriveRows();
// Appends a KindFound entry; false when the list is already full.
bool appendFoundDrive(uint8_t driveIndex, uint64_t startSector, uint64_t sectorCount,
                      uint8_t partitionType, FsKind fsKind = FsKind::none);

// The list box row of entry i (code page 437 bytes), empty for an entry beyond the count.
DynString driveRowText(uint8_t i);
// The folder a copy of the whole volume of entry e goes into: "Floppy_A", "Logical_C",
// "Found_83968", "Partition_83968" (a found partition or one without a letter; its whole 64-bit
// first sector tells it from the others).
DynString volumeFolderName(const DriveListEntry& e);
// Empties the list (tests).
void resetDriveList();

// Bytes in a sector of the disk a row lies on (its counts are of those sectors).
uint32_t entrySectorBytes(const DriveListEntry& e);

}  // namespace kv
