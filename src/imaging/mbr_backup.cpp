#include "imaging/mbr_backup.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "base/bytes.h"
#include "disk/extended_chain.h"
#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "platform/dos_files.h"
#include "ui/dialogs.h"
#include "ui/screen.h"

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

bool readSector(uint8_t driveIndex, uint32_t lba) {
  return readPhysicalSector(driveIndex, lba) == kDiskOk;
}

// The "T" record of every extended boot record of the chain at `base` and a "B" record for every
// volume it lists. False when a record or a boot sector cannot be read or a record lacks its
// signature; a loop or an overlong chain ends the file where the loader stops too.
bool appendExtendedChain(uint8_t driveIndex, uint32_t base, std::vector<uint8_t>& out) {
  const ChainEnd end =
      walkExtendedChain(base, physicalChainReader(driveIndex), [&](const ExtendedRecord& r) {
        const auto ebr = static_cast<uint32_t>(r.sector);
        out.push_back(kBackupEbrTag);
        appendLe32(out, ebr);
        appendBytes(out, r.bytes.subspan(kPartitionTableOffset, kTableBytes));
        for (const PartitionEntry& e : r.entries.volumes) {
          uint32_t boot = ebr + e.relativeSector;
          if (!readSector(driveIndex, boot)) return false;
          out.push_back(kBackupBootTag);
          appendLe32(out, boot);
          appendBytes(out, sectorBuffer);
        }
        return true;
      });
  return end != ChainEnd::stopped && !chainReadFailed(end);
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

void showResult(const DynString& name) {
  DynString tag = name;
  tag.keepRange(6, 3);  // the digits and "h" after "A:\HDD"
  TextWindow window(15, 5, 50, 12, attrDialog, frameDouble, "");
  window.writeText(DynString("MBR has been saved to ") + "\"" + name + "\".", 2, 4, attrDialog);
  window.writeText("     If  you want  to restore it  back, run", 4, 3, attrDialog);
  window.writeText(DynString("software with a parameter ") + "\"-RestoreMBR=" + tag + "\",", 5, 3,
                   attrDialog);
  window.writeText("for example: ", 6, 3, attrDialog);
  window.writeText(DynString("             A:\\>KORVEDAN.EXE -restoreMBR=") + tag, 7, 3,
                   attrDialog);
  window.writeText("Press any key to continue ...", 9, 18, attrDialog);
  readKey(0);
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
  if (driveIndex < kFirstHardDiskIndex || driveIndex >= kPhysicalDriveCount)
    return BackupBuild::readFailed;
  std::array<uint8_t, kPhysicalDriveRecordSize> record{};
  physicalDrives[driveIndex].encode(record);
  appendBytes(out, record);

  if (!readSector(driveIndex, 0)) return BackupBuild::readFailed;
  const SectorBuffer mbr = sectorBuffer;
  appendBytes(out, mbr);
  const PartitionTable table = decodePartitionTable(mbr);

  for (const PartitionEntry& e : table) {
    if (partitionClass(e.partitionType) <= ClassExtended) continue;
    if (!readSector(driveIndex, e.relativeSector)) return BackupBuild::readFailed;
    appendBytes(out, sectorBuffer);
  }
  for (const PartitionEntry& e : table) {
    if (partitionClass(e.partitionType) != ClassExtended) continue;
    if (!appendExtendedChain(driveIndex, e.relativeSector, out)) return BackupBuild::readFailed;
  }
  return BackupBuild::ok;
}

bool backupMbr(uint8_t driveIndex) {
  const DynString name = mbrBackupName(driveIndex);
  std::optional<TextWindow> progress;
  progress.emplace(15, 4, 50, 5, attrDialog, frameDouble, name);
  progress->writeText(DynString("Creating image of the MBR.") + " Please wait ...", 2, 4,
                      attrDialog);

  if (dosIsExaminedDisk(name)) {
    showMessage("Error", kExaminedDiskMessage, attrAlert, 0);
    return false;
  }
  if (dosFileExists(name)) {
    if (askConfirm("Warning", "File already exists. Replace?", attrAlert, 0) != answerYes)
      return true;
    if (!dosDelete(name)) {
      showMessage("Error", kWriteError, attrAlert, 0);
      return true;
    }
  }
  uint16_t handle = dosCreateFile(name);
  if (handle == 0) {
    showMessage("Error", kWriteError, attrAlert, 0);
    return false;
  }

  std::vector<uint8_t> backup;
  const char* failure = nullptr;
  if (buildMbrBackup(driveIndex, backup) != BackupBuild::ok)
    failure = kReadError;
  else if (!writeAll(handle, backup))
    failure = kWriteError;
  dosClose(handle);
  if (failure) {
    dosDelete(name);
    showMessage("Error", failure, attrAlert, 0);
    return false;
  }
  progress.reset();
  showResult(name);
  return true;
}

}  // namespace kv
