#include "imaging/mbr_backup.h"

#include <algorithm>
#include <array>
#include <span>

#include "base/bytes.h"
#include "disk/backup_loader.h"
#include "disk/extended_chain.h"
#include "disk/gpt.h"
#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "platform/dos_files.h"

namespace kv {

namespace {

constexpr size_t kTableBytes = 4 * kPartitionEntrySize;
constexpr uint16_t kMaxWrite = 0xFFFF;
constexpr char kWriteError[] = "Error writing file.";
constexpr char kReadError[] = "Error reading physical sector.";

void appendBytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void appendLe32(std::vector<uint8_t>& out, uint32_t value) {
  std::array<uint8_t, 4> b{};
  put32(b, 0, value);
  appendBytes(out, b);
}

bool readSector(uint8_t driveIndex, uint64_t lba) {
  return readPhysicalSector(driveIndex, lba) == kDiskOk;
}

// The "T" record of every extended boot record of the chain at `base` and a "B" record for every
// volume it lists. False when a record or a boot sector cannot be read or a record lacks its
// signature, or lies past sector 2^32 - 1, which the file's 32-bit sector numbers cannot name; a
// loop or an overlong chain ends the file where the loader stops too.
bool appendExtendedChain(uint8_t driveIndex, uint32_t base, std::vector<uint8_t>& out) {
  const ChainEnd end =
      walkExtendedChain(base, physicalChainReader(driveIndex), [&](const ExtendedRecord& r) {
        if (r.sector > UINT32_MAX) return false;
        const auto ebr = static_cast<uint32_t>(r.sector);
        out.push_back(kBackupEbrTag);
        appendLe32(out, ebr);
        appendBytes(out, r.bytes.subspan(kPartitionTableOffset, kTableBytes));
        for (const PartitionEntry& e : r.entries.volumes) {
          const uint64_t boot = r.sector + e.relativeSector;
          if (boot > UINT32_MAX || !readSector(driveIndex, boot)) return false;
          out.push_back(kBackupBootTag);
          appendLe32(out, static_cast<uint32_t>(boot));
          appendBytes(out, sectorBufferHead());
        }
        return true;
      });
  return end != ChainEnd::stopped && !chainReadFailed(end);
}

// The GPT records of a disk with a protective MBR: both headers as read, each with its entry array
// when the header is sound, then the footer that lets the loader find them. False when a header or
// an array sector cannot be read.
bool appendGptRecords(uint8_t driveIndex, std::vector<uint8_t>& out) {
  const uint64_t total = physicalDrives[driveIndex].totalSectors;
  if (total < 3) return false;
  const size_t start = out.size();
  for (const uint64_t lba : {kGptPrimaryHeaderLba, total - 1}) {
    if (!readSector(driveIndex, lba)) return false;
    const SectorBuffer header = sectorBufferHeadCopy();
    GptHeader h;
    const uint64_t n =
        checkGptHeader(header, lba, total, h) == GptHeaderCheck::ok ? h.arraySectors() : 0;
    std::array<uint8_t, 12> head{};
    put64(head, 0, lba);
    put32(head, 8, static_cast<uint32_t>(n));  // at most kGptMaxArrayBytes / 512
    out.push_back(kBackupGptTag);
    appendBytes(out, head);
    appendBytes(out, header);
    for (uint64_t i = 0; i < n; ++i) {
      if (!readSector(driveIndex, h.entryArrayLba + i)) return false;
      appendBytes(out, sectorBufferHead());
    }
  }
  appendLe32(out, static_cast<uint32_t>(out.size() - start));
  appendBytes(out, kBackupGptFooterMagic);
  return true;
}

// Writes bytes through dosWrite in counts that fit its 16-bit argument.
bool writeAll(uint16_t handle, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {  // each pass writes a non-empty piece or fails
    uint16_t n = static_cast<uint16_t>(std::min<size_t>(kMaxWrite, bytes.size() - done));
    if (dosWrite(handle, bytes.data() + done, n) != 0) return false;
    done += n;
  }
  return true;
}

}  // namespace

DynString mbrBackupName(uint8_t driveIndex) {
  uint8_t bios = driveIndex < kPhysicalDriveCount ? physicalDrives[driveIndex].biosNumber : 0;
  DynString hex = DynString::fromHex32(bios);
  hex.dropFront(hex.length() - 2u);
  return DynString("A:\\HDD") + hex + "h.MBR";
}

BackupBuild buildMbrBackup(uint8_t driveIndex, std::vector<uint8_t>& out) {
  out.clear();
  if (driveIndex < kFirstHardDiskIndex || driveIndex >= kPhysicalDriveCount ||
      physicalDrives[driveIndex].sectorBytes != kSectorSize)
    return BackupBuild::readFailed;
  std::array<uint8_t, kPhysicalDriveRecordSize> record{};
  physicalDrives[driveIndex].encode(record);
  appendBytes(out, record);

  if (!readSector(driveIndex, 0)) return BackupBuild::readFailed;
  const SectorBuffer mbr = sectorBufferHeadCopy();
  appendBytes(out, mbr);
  const PartitionTable table = decodePartitionTable(mbr);

  for (const PartitionEntry& e : table) {
    if (partitionClass(e.partitionType) <= ClassExtended) continue;
    if (!readSector(driveIndex, e.relativeSector)) return BackupBuild::readFailed;
    appendBytes(out, sectorBufferHead());
  }
  for (const PartitionEntry& e : table) {
    if (partitionClass(e.partitionType) != ClassExtended) continue;
    if (!appendExtendedChain(driveIndex, e.relativeSector, out)) return BackupBuild::readFailed;
  }
  if (hasProtectiveEntry(table) && !appendGptRecords(driveIndex, out))
    return BackupBuild::readFailed;
  return BackupBuild::ok;
}

bool writeMbrBackup(uint8_t driveIndex, MbrBackupReporter& reporter) {
  const DynString name = mbrBackupName(driveIndex);
  if (dosFolderOnExaminedDisk(dosFolderOf(name)) && !reporter.askWriteOnExaminedDisk())
    return true;
  reporter.begin(name);
  // Every way out but the last closes what begin opened after the message it shows.
  const auto fail = [&reporter](const char* message, bool result) {
    reporter.tellError(message);
    reporter.end();
    return result;
  };

  if (dosIsExaminedDisk(name)) return fail(kExaminedDiskMessage, false);
  // The file's records are 512-byte sectors: a disk of 4096-byte ones is not backed up in them.
  if (driveSectorBytes(driveIndex) != kSectorSize)
    return fail("MBR backups are of disks of 512-byte sectors; this one has 4096-byte sectors.",
                false);
  if (dosFileExists(name)) {
    if (!reporter.askReplace(name)) {
      reporter.end();
      return true;
    }
    if (!dosDelete(name)) return fail(kWriteError, true);
  }
  uint16_t handle = dosCreateFile(name);
  if (handle == 0) return fail(kWriteError, false);

  std::vector<uint8_t> backup;
  const char* failure = nullptr;
  if (buildMbrBackup(driveIndex, backup) != BackupBuild::ok)
    failure = kReadError;
  else if (!writeAll(handle, backup))
    failure = kWriteError;
  dosClose(handle);
  if (failure) {
    dosDelete(name);
    return fail(failure, false);
  }
  reporter.end();
  reporter.saved(name);
  return true;
}

}  // namespace kv
