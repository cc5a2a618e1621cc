#include "disk/backup_loader.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/constants.h"
#include "disk/extended_chain.h"
#include "disk/gpt.h"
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
// The largest backup file read: an MBR part of the longest chains, two headers with arrays.
constexpr size_t kMaxBackupBytes = 8u << 20;
constexpr uint32_t kMaxSavedArraySectors = kGptMaxArrayBytes / kSectorSize;

// One disk's backup file, read whole into memory when it is opened, then record by record. The
// GPT records at its end (behind their footer) are set apart; the other records end before them.
class BackupFile {
 public:
  bool open(uint8_t n) {
    DynString name("A:\\HDD8");
    name.append(static_cast<char>('0' + n)).append("h.MBR");
    const uint16_t handle = dosOpenRead(name);
    if (handle == 0) return false;
    open_ = readWhole(handle);
    dosClose(handle);
    if (open_) splitGptRecords();
    return open_;
  }
  // Reads exactly bytes.size() bytes; a shorter read is a failure.
  bool read(std::span<uint8_t> bytes) {
    if (!open_ || end_ - pos_ < bytes.size()) return false;
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), bytes.size(), bytes.begin());
    pos_ += bytes.size();
    return true;
  }
  // The GPT records (without their footer); empty when the file has none.
  std::span<const uint8_t> gptRecords() const {
    return std::span<const uint8_t>(bytes_).subspan(end_, gptLength_);
  }
  // Reads a tag byte and a sector number and checks both (the file holds 32-bit sector numbers,
  // so a sector past 2^32 - 1 never matches).
  bool readHeader(uint8_t tag, uint64_t sector) {
    std::array<uint8_t, 5> header{};
    return read(header) && header[0] == tag && le32(header, 1) == sector;
  }
  bool atEnd() const { return open_ && pos_ == end_; }
  void close() {
    open_ = false;
    bytes_.clear();
    pos_ = end_ = gptLength_ = 0;
  }
  bool isOpen() const { return open_; }

 private:
  // Reads until the end of the file, in sectors; false on a read error or a file beyond the
  // largest backup.
  bool readWhole(uint16_t handle) {
    std::array<uint8_t, kSectorSize> block{};
    while (!dosAtEndOfFile(handle)) {  // each pass reads a sector or ends the loop
      if (bytes_.size() >= kMaxBackupBytes) return false;
      const uint16_t got = dosRead(handle, block.data(), kSectorSize);
      if (got == 0) {
        bytes_.insert(bytes_.end(), block.begin(), block.end());
      } else if (got < kSectorSize && dosAtEndOfFile(handle)) {
        bytes_.insert(bytes_.end(), block.begin(), block.begin() + got);
        break;
      } else {
        return false;
      }
    }
    end_ = bytes_.size();
    return true;
  }
  void splitGptRecords() {
    if (bytes_.size() < kBackupGptFooterSize) return;
    std::span<const uint8_t> footer(bytes_.data() + bytes_.size() - kBackupGptFooterSize,
                                    kBackupGptFooterSize);
    if (!std::equal(footer.begin() + 4, footer.end(), std::begin(kBackupGptFooterMagic))) return;
    const uint32_t length = le32(footer, 0);
    if (length > bytes_.size() - kBackupGptFooterSize) return;
    end_ = bytes_.size() - kBackupGptFooterSize - length;
    gptLength_ = length;
  }

  bool open_ = false;
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
  size_t end_ = 0;
  size_t gptLength_ = 0;
};

// The GPT of a disk of `diskSectors` sectors as its backup's GPT records hold it: each record's
// header at its LBA and its array sectors from the array LBA the header names. False when the
// records are malformed (a wrong tag, an LBA other than 1 or the last, a count beyond the largest
// array, lengths that do not add up).
bool gptFromRecords(std::span<const uint8_t> records, uint64_t diskSectors, GptTable& table) {
  std::map<uint64_t, std::span<const uint8_t>> saved;
  size_t at = 0;
  for (int r = 0; r < 2 && at < records.size(); ++r) {
    if (records.size() - at < kBackupGptRecordHeadSize || records[at] != kBackupGptTag)
      return false;
    const uint64_t lba = le64(records, at + 1);
    const uint32_t n = le32(records, at + 9);
    if ((lba != kGptPrimaryHeaderLba && lba + 1 != diskSectors) || n > kMaxSavedArraySectors ||
        records.size() - at - kBackupGptRecordHeadSize < uint64_t{n} * kSectorSize)
      return false;
    const std::span<const uint8_t> header = records.subspan(at + 13, kSectorSize);
    saved[lba] = header;
    const uint64_t arrayLba = le64(header, kGptEntryArrayLba);
    for (uint32_t i = 0; i < n; ++i)
      saved[arrayLba + i] =
          records.subspan(at + kBackupGptRecordHeadSize + size_t{i} * kSectorSize, kSectorSize);
    at += kBackupGptRecordHeadSize + size_t{n} * kSectorSize;
  }
  if (at != records.size()) return false;
  table = readGpt(diskSectors, [&saved](uint64_t lba, std::span<uint8_t> out) {
    auto it = saved.find(lba);
    if (it == saved.end()) return false;
    std::copy(it->second.begin(), it->second.end(), out.begin());
    return true;
  });
  return true;
}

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
      if (!hasProtectiveEntry(partitionTables[driveIndex])) return f.gptRecords().empty();
      if (f.gptRecords().empty()) {
        loadGptTable(driveIndex);  // a backup from before GPT records: the disk's own GPT
        return true;
      }
      return gptFromRecords(f.gptRecords(), disk.totalSectors, gptTables[driveIndex]);
    }
    if (ignore[n] || !disk.present) return true;
    if (readPhysicalSector(driveIndex, 0) != kDiskOk)
      disk.present = 0;  // reported by the start-up code, which then lists the disk again
    else if (hasBootSignature(sectorBuffer))
      partitionTables[driveIndex] = decodePartitionTable(sectorBuffer);
    loadGptTable(driveIndex);
    return true;
  }

  // A disk with a sound GPT takes its slots from it; the boot sectors saved for the entries of
  // its (hybrid) MBR are still read, so that the records after them line up.
  bool loadPrimaries(uint8_t driveIndex) {
    BackupFile* f = fileOf(driveIndex);
    const bool gpt = validGptTable(driveIndex) != nullptr;
    if (gpt) assignGptSlots(nextSlot, driveIndex);
    for (const PartitionEntry& e : partitionTables[driveIndex]) {
      if (partitionClass(e.partitionType) <= ClassExtended) continue;
      int slot = gpt ? kNoSlot : addSlot(driveIndex, e, 0);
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
    // Beside a sound GPT the chain of a hybrid MBR gives no drives; its records are still read.
    const bool gpt = validGptTable(driveIndex) != nullptr;
    if (gpt && !f) return true;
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
            int slot = gpt ? kNoSlot : addSlot(driveIndex, e, ebr);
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
  resetGptTables();
  Loader loader(restore, ignore);
  if (!loader.load()) {
    printDosText(kBackupFormatErrorText);
    return false;
  }
  markLogicalDriveTableBuilt();
  return true;
}

}  // namespace kv
