// Partition tables, the logical drive table A: to Z:, and the partition type classes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "disk/boot_signature.h"
#include "disk/fs_kind.h"

namespace kv {

inline constexpr int kPartitionEntrySize = 16;
inline constexpr int kPartitionTableOffset = 446;
inline constexpr int kLogicalDriveCount = 26;
inline constexpr int kLogicalDriveRecordSize = 16;
inline constexpr int kFirstHardDiskSlot = 2;
// An extended chain is walked at most this far; longer chains are damaged or crafted.
inline constexpr int kMaxExtendedChainLength = 1024;

struct PartitionEntry {
  uint8_t bootIndicator = 0;
  uint8_t startHead = 0;
  uint16_t startSectorCylinder = 0;
  uint8_t partitionType = 0;
  uint8_t endHead = 0;
  uint16_t endSectorCylinder = 0;
  uint32_t relativeSector = 0;
  uint32_t sectorCount = 0;

  void encode(std::span<uint8_t, kPartitionEntrySize> out) const;
  static PartitionEntry decode(std::span<const uint8_t, kPartitionEntrySize> in);
};

using PartitionTable = std::array<PartitionEntry, 4>;
// Four MBR entries per drive index 0 to 5 (the floppy slots stay zero).
extern std::array<PartitionTable, 6> partitionTables;
// The four entries of a table sector (bytes 446-509).
PartitionTable decodePartitionTable(std::span<const uint8_t> sector);

struct LogicalDrive {
  uint16_t present = 0;
  uint8_t driveIndex = 0;
  // The partition table's code (for a GPT volume, the code its boot sector is recognised as).
  uint8_t partitionType = 0;
  uint64_t tableSector = 0;
  uint64_t relativeStart = 0;
  uint64_t sectorCount = 0;
  // The file system, where the boot sector told it beyond the code (exFAT under 07h, which it
  // shares with NTFS); FsKind::none leaves it to the code. Read it through fileSystemKind().
  FsKind fsKind = FsKind::none;

  uint64_t firstSector() const { return tableSector + relativeStart; }
  FsKind fileSystemKind() const;
  // The 16-byte stored form holds the three sector numbers in 32 bits each: a value of 2^32 or
  // more is stored as FFFFFFFFh (clamped, never cut to its low bits).
  void encode(std::span<uint8_t, kLogicalDriveRecordSize> out) const;
  static LogicalDrive decode(std::span<const uint8_t, kLogicalDriveRecordSize> in);
};

extern std::array<LogicalDrive, kLogicalDriveCount> logicalDrives;

enum PartitionClass : uint8_t {
  ClassNone = 0,
  ClassExtended = 1,
  ClassFat12 = 2,
  ClassFat16 = 3,
  ClassFat32 = 4,
  ClassNtfs = 5,
};

PartitionClass partitionClass(uint8_t type);
// The file system a partition of this type holds as far as its code tells: 07h is NTFS until
// the boot sector says exFAT. FsKind::none for extended and unknown codes.
FsKind fsKindOfType(uint8_t type);
// The kind a row holds: `kind` where it was told, else the code's.
inline FsKind kindOr(FsKind kind, uint8_t type) {
  return kind != FsKind::none ? kind : fsKindOfType(type);
}
// The type's name ("Linux swap" for 82h), "Unknown" for a code not in the table.
const char* partitionTypeName(uint8_t type);
// The name in a Drives list row, at most 12 characters: "Type 9Ah" for a code not in the table.
std::string partitionTypeRowName(uint8_t type);

// What an extended boot record lists: its volumes (every entry of a class above ClassExtended,
// in table order) and its link to the next record (the last link entry wins).
struct ExtendedRecordEntries {
  std::vector<PartitionEntry> volumes;
  bool hasLink = false;
  uint32_t link = 0;
};
ExtendedRecordEntries splitExtendedRecord(const PartitionTable& table);

// Gives the next free slot (counted by nextSlot) to a recognised partition and returns it; -1
// once Z: is taken (the partition is then counted by partitionsBeyondZ()).
int assignLogicalSlot(int& nextSlot, uint8_t driveIndex, const PartitionEntry& e,
                      uint64_t tableSector);

void buildLogicalDriveTable();
// Marks the table as built (the backup loader fills it itself).
void markLogicalDriveTableBuilt();
bool logicalDriveTableBuilt();
// Recognised partitions that found no free slot after Z: (they are not listed as drives).
int partitionsBeyondZ();
// Clears both tables and the done flag (tests).
void resetLogicalDriveTable();

}  // namespace kv
