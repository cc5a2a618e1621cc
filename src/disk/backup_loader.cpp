#include "disk/backup_loader.h"

#include <algorithm>
#include <span>

#include "base/bytes.h"
#include "base/constants.h"
#include "disk/extended_chain.h"
#include "platform/dos_files.h"
#include "platform/services.h"

namespace kv {

std::array<SavedBootSector, kLogicalDriveCount> savedBootSectors{};

const char kBackupFormatErrorText[] =
    "Error reading MBR image or file format is not correct.\n\rProgram terminated.\n\r$";

namespace {

constexpr int kHardDiskCount = kPhysicalDriveCount - kFirstHardDiskIndex;
static_assert(std::tuple_size_v<BackupDiskFlags> == kHardDiskCount);
constexpr uint8_t kEbrTag = 0x54;   // "T"
constexpr uint8_t kBootTag = 0x42;  // "B"
constexpr size_t kTableBytes = 4 * kPartitionEntrySize;
constexpr uint8_t kFloppyType = 0x01;
constexpr int kNoSlot = -1;

// One disk's backup file, read record by record. Any failure sticks: later reads fail too.
class BackupFile {
 public:
  bool open(uint8_t n) {
    DynString name("A:\\HDD8");
    name.append(static_cast<char>('0' + n)).append("h.MBR");
    handle_ = dosOpenRead(name);
    return handle_ != 0;
  }
  // Reads exactly bytes.size() bytes; a shorter read is a failure.
  bool read(std::span<uint8_t> bytes) {
    if (handle_ == 0) return false;
    return dosRead(handle_, bytes.data(), static_cast<uint16_t>(bytes.size())) == 0;
  }
  // Reads a tag byte and a sector number and checks both (the file holds 32-bit sector numbers,
  // so a sector past 2^32 - 1 never matches).
  bool readHeader(uint8_t tag, uint64_t sector) {
    std::array<uint8_t, 5> header{};
    return read(header) && header[0] == tag && le32(header, 1) == sector;
  }
  bool atEnd() const { return handle_ != 0 && dosAtEndOfFile(handle_); }
  void close() {
    if (handle_ != 0) dosClose(handle_);
    handle_ = 0;
  }
  bool isOpen() const { return handle_ != 0; }

 private:
  uint16_t handle_ = 0;
};

// The fields of the drive record that must match the disk detected now; the geometry may differ.
bool sameDisk(const PhysicalDrive& saved, const PhysicalDrive& now) {
  return saved.biosNumber == now.biosNumber && saved.present == now.present &&
         saved.useLba == now.useLba && saved.totalSectors == now.totalSectors;
}

struct Loader {
  Loader(const BackupDiskFlags& restoreFlags, const BackupDiskFlags& ignoreFlags)
      : restore(restoreFlags), ignore(ignoreFlags) {}

  const BackupDiskFlags& restore;
  const BackupDiskFlags& ignore;
  std::array<BackupFile, kHardDiskCount> files;
  int nextSlot = kFirstHardDiskSlot;

  BackupFile* fileOf(uint8_t driveIndex) {
    BackupFile& f = files[driveIndex - kFirstHardDiskIndex];
    return f.isOpen() ? &f : nullptr;
  }

  int addSlot(uint8_t driveIndex, const PartitionEntry& e, uint64_t tableSector) {
    int slot = assignLogicalSlot(nextSlot, driveIndex, e, tableSector);
    return slot < 0 ? kNoSlot : slot;
  }

  // Reads a saved boot sector for a slot (the record is read even when the partition got no
  // slot, so that the records after it still line up).
  bool readBootSector(BackupFile& f, int slot) {
    SectorBuffer sector{};
    if (!f.read(sector)) return false;
    if (slot != kNoSlot) savedBootSectors[slot] = SavedBootSector{1, sector};
    return true;
  }

  bool loadMasterBootRecord(uint8_t driveIndex) {
    const int n = driveIndex - kFirstHardDiskIndex;
    PhysicalDrive& disk = physicalDrives[driveIndex];
    if (restore[n]) {
      BackupFile& f = files[n];
      std::array<uint8_t, kPhysicalDriveRecordSize> record{};
      if (!f.open(static_cast<uint8_t>(n)) || !f.read(record)) return false;
      if (!sameDisk(PhysicalDrive::decode(record), disk)) return false;
      SectorBuffer mbr{};
      if (!f.read(mbr)) return false;
      partitionTables[driveIndex] = decodePartitionTable(mbr);
      return true;
    }
    if (ignore[n] || !disk.present) return true;
    if (readPhysicalSector(driveIndex, 0) != kDiskOk)
      disk.present = 0;  // reported by the start-up code, which then lists the disk again
    else if (hasBootSignature(sectorBuffer))
      partitionTables[driveIndex] = decodePartitionTable(sectorBuffer);
    return true;
  }

  bool loadPrimaries(uint8_t driveIndex) {
    BackupFile* f = fileOf(driveIndex);
    for (const PartitionEntry& e : partitionTables[driveIndex]) {
      if (partitionClass(e.partitionType) <= ClassExtended) continue;
      int slot = addSlot(driveIndex, e, 0);
      if (f && !readBootSector(*f, slot)) return false;
    }
    return true;
  }

  // One extended chain, from the disk or from the backup file. A link back to a record already
  // visited, or a chain longer than kMaxExtendedChainLength, ends the chain (the backup writer
  // walks the same way, so the file's records still line up). On the disk an unreadable or
  // unsigned record ends the chain quietly; in the file a missing record is a format error.
  bool walkChain(uint8_t driveIndex, uint32_t base) {
    BackupFile* f = fileOf(driveIndex);
    ChainSectorReader fromFile = [f](uint64_t ebr, std::span<uint8_t, kSectorSize> out) {
      // The file keeps only the table of each record; the rest of the sector reads as zero.
      std::array<uint8_t, kTableBytes> table{};
      if (ebr > UINT32_MAX || !f->readHeader(kEbrTag, static_cast<uint32_t>(ebr)) ||
          !f->read(table))
        return false;
      std::fill(out.begin(), out.end(), 0);
      std::copy(table.begin(), table.end(), out.begin() + kPartitionTableOffset);
      putBootSignature(out);
      return true;
    };
    const ChainEnd end = walkExtendedChain(
        base, f ? fromFile : physicalChainReader(driveIndex), [&](const ExtendedRecord& r) {
          const uint64_t ebr = r.sector;
          for (const PartitionEntry& e : r.entries.volumes) {
            int slot = addSlot(driveIndex, e, ebr);
            if (!f) continue;
            if (!f->readHeader(kBootTag, ebr + e.relativeSector) || !readBootSector(*f, slot))
              return false;
          }
          return true;
        });
    return !f || (end != ChainEnd::stopped && !chainReadFailed(end));
  }

  bool load() {
    for (uint8_t i = 0; i < kFirstHardDiskIndex; ++i) {
      if (!physicalDrives[i].present) continue;
      LogicalDrive& ld = logicalDrives[i];
      ld.present = 1;
      ld.driveIndex = i;
      ld.partitionType = kFloppyType;
      ld.sectorCount = physicalDrives[i].totalSectors;
    }
    for (uint8_t d = kFirstHardDiskIndex; d < kPhysicalDriveCount; ++d)
      if (!loadMasterBootRecord(d)) return false;
    for (uint8_t d = kFirstHardDiskIndex; d < kPhysicalDriveCount; ++d)
      if (!loadPrimaries(d)) return false;
    for (uint8_t d = kFirstHardDiskIndex; d < kPhysicalDriveCount; ++d)
      for (const PartitionEntry& e : partitionTables[d])
        if (partitionClass(e.partitionType) == ClassExtended && !walkChain(d, e.relativeSector))
          return false;
    for (BackupFile& f : files) {
      if (!f.isOpen()) continue;
      if (!f.atEnd()) return false;
      f.close();
    }
    return true;
  }

  ~Loader() {
    for (BackupFile& f : files) f.close();
  }
};

}  // namespace

bool loadMbrBackups(const BackupDiskFlags& restore, const BackupDiskFlags& ignore) {
  detectPhysicalDrives();
  partitionTables = {};
  logicalDrives = {};
  savedBootSectors = {};
  Loader loader(restore, ignore);
  if (!loader.load()) {
    printDosText(kBackupFormatErrorText);
    return false;
  }
  markLogicalDriveTableBuilt();
  return true;
}

}  // namespace kv
