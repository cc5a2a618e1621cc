#include "disk/partition.h"

#include <string>

#include "base/bytes.h"
#include "disk/extended_chain.h"
#include "disk/gpt.h"
#include "disk/physical_drive.h"

namespace kv {

std::array<PartitionTable, 6> partitionTables{};
std::array<LogicalDrive, kLogicalDriveCount> logicalDrives{};

namespace {

bool tableBuilt = false;
int droppedPartitions = 0;

struct TypeInfo {
  uint8_t code;
  PartitionClass cls;
  const char* name;
  const char* rowName = nullptr;  // a shorter name for the Drives list, where `name` is too long
};

// The types the readers take, then the common types no reader takes: those are named in their
// Drives list rows and panels, so a Linux or BSD partition reads as what it is.
constexpr TypeInfo kTypes[] = {
    {0x01, ClassFat12, "FAT12"},        {0x04, ClassFat16, "FAT16"},
    {0x05, ClassExtended, "Extended"},  {0x06, ClassFat16, "FAT16 (BIG)"},
    {0x07, ClassNtfs, "NTFS"},          {0x0B, ClassFat32, "FAT32"},
    {0x0C, ClassFat32, "FAT32 (LBA)"},  {0x0E, ClassFat16, "FAT16 (BIG LBA)", "FAT16 (LBA)"},
    {0x0F, ClassExtended, "Extended (LBA)", "Extended"},
    {0x11, ClassNone, "Hidden FAT12"},
    {0x12, ClassNone, "Diagnostics"},
    {0x14, ClassNone, "Hidden FAT16"},
    {0x16, ClassNone, "Hidden FAT16 (BIG)", "Hidden FAT16"},
    {0x17, ClassNone, "Hidden NTFS"},
    {0x1B, ClassNone, "Hidden FAT32"},
    {0x1C, ClassNone, "Hidden FAT32 (LBA)", "Hidden FAT32"},
    {0x1E, ClassNone, "Hidden FAT16 (LBA)", "Hidden FAT16"},
    {0x27, ClassNone, "Recovery"},
    {0x42, ClassNone, "Dynamic disk"},
    {0x82, ClassNone, "Linux swap"},
    {0x83, ClassNone, "Linux"},
    {0x85, ClassNone, "Linux extended", "Linux ext."},
    {0x86, ClassNone, "NTFS volume set", "Volume set"},
    {0x87, ClassNone, "NTFS volume set", "Volume set"},
    {0x8E, ClassNone, "Linux LVM"},
    {0xA5, ClassNone, "FreeBSD"},
    {0xA6, ClassNone, "OpenBSD"},
    {0xA8, ClassNone, "Darwin UFS"},
    {0xA9, ClassNone, "NetBSD"},
    {0xAB, ClassNone, "Darwin boot"},
    {0xAF, ClassNone, "HFS / HFS+", "HFS"},
    {0xBF, ClassNone, "Solaris"},
    {0xDA, ClassNone, "Non-FS data"},
    {0xEE, ClassNone, "GPT protective", "Protective"},
    {0xEF, ClassNone, "EFI system"},
    {0xFB, ClassNone, "VMware VMFS"},
    {0xFD, ClassNone, "Linux RAID"},
};

const TypeInfo* lookup(uint8_t type) {
  for (const TypeInfo& t : kTypes)
    if (t.code == type) return &t;
  return nullptr;
}

// Gives every volume of the chain a slot. The chain ends quietly wherever it ends: the logical
// drives found before an unreadable or unsigned record stay.
void assignChainSlots(int& nextSlot, uint8_t driveIndex, uint64_t extendedBase) {
  walkExtendedChain(extendedBase, physicalChainReader(driveIndex), [&](const ExtendedRecord& r) {
    for (const PartitionEntry& e : r.entries.volumes)
      assignLogicalSlot(nextSlot, driveIndex, e, r.sector);
    return true;
  });
}

}  // namespace

void PartitionEntry::encode(std::span<uint8_t, kPartitionEntrySize> out) const {
  put8(out, 0, bootIndicator);
  put8(out, 1, startHead);
  put16(out, 2, startSectorCylinder);
  put8(out, 4, partitionType);
  put8(out, 5, endHead);
  put16(out, 6, endSectorCylinder);
  put32(out, 8, relativeSector);
  put32(out, 12, sectorCount);
}

PartitionEntry PartitionEntry::decode(std::span<const uint8_t, kPartitionEntrySize> in) {
  PartitionEntry e;
  e.bootIndicator = le8(in, 0);
  e.startHead = le8(in, 1);
  e.startSectorCylinder = le16(in, 2);
  e.partitionType = le8(in, 4);
  e.endHead = le8(in, 5);
  e.endSectorCylinder = le16(in, 6);
  e.relativeSector = le32(in, 8);
  e.sectorCount = le32(in, 12);
  return e;
}

PartitionTable decodePartitionTable(std::span<const uint8_t> sector) {
  PartitionTable t{};
  // The entries end at 446 + 4 * 16 = 510; a shorter sector gives four empty ones. The signature
  // is not tested here, so callers check it first.
  if (sector.size() < kPartitionTableOffset + 4 * kPartitionEntrySize) return t;
  for (int i = 0; i < 4; ++i)
    t[i] = PartitionEntry::decode(
        sector.subspan(kPartitionTableOffset + i * kPartitionEntrySize).first<kPartitionEntrySize>());
  return t;
}

void LogicalDrive::encode(std::span<uint8_t, kLogicalDriveRecordSize> out) const {
  put16(out, 0, present);
  put8(out, 2, driveIndex);
  put8(out, 3, partitionType);
  put32(out, 4, clamp32(tableSector));
  put32(out, 8, clamp32(relativeStart));
  put32(out, 12, clamp32(sectorCount));
}

FsKind LogicalDrive::fileSystemKind() const { return kindOr(fsKind, partitionType); }

LogicalDrive LogicalDrive::decode(std::span<const uint8_t, kLogicalDriveRecordSize> in) {
  LogicalDrive d;
  d.present = le16(in, 0);
  d.driveIndex = le8(in, 2);
  d.partitionType = le8(in, 3);
  d.tableSector = le32(in, 4);
  d.relativeStart = le32(in, 8);
  d.sectorCount = le32(in, 12);
  return d;
}

ExtendedRecordEntries splitExtendedRecord(const PartitionTable& table) {
  ExtendedRecordEntries entries;
  for (const PartitionEntry& e : table) {
    PartitionClass cls = partitionClass(e.partitionType);
    if (cls == ClassNone) continue;
    if (cls == ClassExtended) {
      // A link of 0 still sets hasLink; the walk then comes back to its base and ends as a loop.
      entries.hasLink = true;
      entries.link = e.relativeSector;
    } else {
      entries.volumes.push_back(e);
    }
  }
  return entries;
}

int assignLogicalSlot(int& nextSlot, uint8_t driveIndex, const PartitionEntry& e,
                      uint64_t tableSector) {
  // Slots end at Z:; partitions beyond it are counted and left out rather than written past
  // the table.
  if (nextSlot >= kLogicalDriveCount) {
    ++droppedPartitions;
    return -1;
  }
  LogicalDrive& ld = logicalDrives[nextSlot];
  ld.present = 1;
  ld.driveIndex = driveIndex;
  ld.partitionType = e.partitionType;
  ld.fsKind = FsKind::none;
  ld.tableSector = tableSector;
  ld.relativeStart = e.relativeSector;
  ld.sectorCount = e.sectorCount;
  return nextSlot++;
}

PartitionClass partitionClass(uint8_t type) {
  const TypeInfo* t = lookup(type);
  return t ? t->cls : ClassNone;
}

FsKind fsKindOfType(uint8_t type) {
  switch (partitionClass(type)) {
    case ClassFat12: return FsKind::fat12;
    case ClassFat16: return FsKind::fat16;
    case ClassFat32: return FsKind::fat32;
    case ClassNtfs: return FsKind::ntfs;
    default: return FsKind::none;
  }
}

const char* partitionTypeName(uint8_t type) {
  const TypeInfo* t = lookup(type);
  return t ? t->name : "Unknown";
}

std::string partitionTypeRowName(uint8_t type) {
  const TypeInfo* t = lookup(type);
  if (t) return t->rowName ? t->rowName : t->name;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("Type ") + kDigits[type >> 4] + kDigits[type & 15] + 'h';
}

void markLogicalDriveTableBuilt() { tableBuilt = true; }
bool logicalDriveTableBuilt() { return tableBuilt; }
int partitionsBeyondZ() { return droppedPartitions; }

void resetLogicalDriveTable() {
  partitionTables = {};
  logicalDrives = {};
  tableBuilt = false;
  droppedPartitions = 0;
  resetGptTables();
}

void buildLogicalDriveTable() {
  if (tableBuilt) return;
  partitionTables = {};
  logicalDrives = {};
  droppedPartitions = 0;
  resetGptTables();
  detectPhysicalDrives();

  for (uint8_t i = 0; i < kFirstHardDiskIndex; ++i) {
    if (!physicalDrives[i].present) continue;
    LogicalDrive& ld = logicalDrives[i];
    ld.present = 1;
    ld.driveIndex = i;
    ld.partitionType = 0x01;
    ld.sectorCount = physicalDrives[i].totalSectors;
  }

  for (uint8_t i = kFirstHardDiskIndex; i < kPhysicalDriveCount; ++i) {
    if (!physicalDrives[i].present) continue;
    if (readPhysicalSector(i, 0) == kDiskOk && hasBootSignature(sectorBuffer))
      partitionTables[i] = decodePartitionTable(sectorBuffer);
  }
  // A protective (or hybrid) MBR defers to a sound GPT; with both GPT headers damaged the MBR
  // entries stand.
  for (uint8_t i = kFirstHardDiskIndex; i < kPhysicalDriveCount; ++i) loadGptTable(i);

  for (uint8_t i = kFirstHardDiskIndex; i < kPhysicalDriveCount; ++i) {
    PhysicalDrive& d = physicalDrives[i];
    if (d.heads + d.cylinders + d.sectorsPerTrack != 3) continue;
    for (const PartitionEntry& e : partitionTables[i])
      if (e.startHead == 1 && e.startSectorCylinder == 0x0001) d.sectorsPerTrack = e.relativeSector;
  }

  int nextSlot = kFirstHardDiskSlot;
  for (uint8_t i = kFirstHardDiskIndex; i < kPhysicalDriveCount; ++i) {
    if (validGptTable(i)) {
      assignGptSlots(nextSlot, i);
      continue;
    }
    for (const PartitionEntry& e : partitionTables[i])
      if (partitionClass(e.partitionType) > ClassExtended) assignLogicalSlot(nextSlot, i, e, 0);
  }

  for (uint8_t i = kFirstHardDiskIndex; i < kPhysicalDriveCount; ++i)
    for (const PartitionEntry& e : partitionTables[i])
      if (!validGptTable(i) && partitionClass(e.partitionType) == ClassExtended)
        assignChainSlots(nextSlot, i, e.relativeSector);

  tableBuilt = true;
}

}  // namespace kv
