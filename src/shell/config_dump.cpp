#include "shell/config_dump.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/constants.h"
#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "disk/boot_layout.h"
#include "platform/dos_files.h"
#include "platform/services.h"

namespace kv {

DumpFileServices configDumpFiles{dosCreateFile, dosWrite, dosClose};

namespace {

constexpr uint32_t kFat32BackupBootSector = 6;
constexpr uint8_t kFailedByte = 0xFF;

constexpr const char* kDumpErrorText = "\n\r\n\rError writing A:\\TEST_HDD.DAT\n\r$";
constexpr const char* kDumpDoneText =
    "\n\r\n\rA:\\TEST_HDD.DAT containing HDD configuration was created successfully.\n\r"
    "Please send us this file. It will help us discover the problem.\n\r$";

void appendSectorBuffer(std::vector<uint8_t>& out) {
  out.insert(out.end(), sectorBufferHead().begin(), sectorBufferHead().end());
}

void appendFailedBlock(std::vector<uint8_t>& out) {
  out.insert(out.end(), kSectorSize, kFailedByte);
}

// Reads one logical sector into the buffer (FFh on failure) and appends it; true when it was read.
bool appendLogicalSector(std::vector<uint8_t>& out, uint8_t slot, uint64_t sector) {
  bool ok = readLogicalSector(slot, sector) == kDiskOk;
  if (!ok) sectorBuffer.fill(kFailedByte);
  appendSectorBuffer(out);
  return ok;
}

// The 8 sectors starting at the cluster whose number stands at clusterField of the NTFS boot
// sector now in the buffer. Without a boot sector there is no cluster number to follow (the
// FFh filler would point just before the volume), so the blocks are written as failed ones.
void appendMftRun(std::vector<uint8_t>& out, uint8_t slot, bool bootSectorRead,
                  size_t clusterField) {
  if (!bootSectorRead) {
    for (uint32_t k = 0; k < kDumpMftSectors; ++k) appendFailedBlock(out);
    return;
  }
  uint64_t first = uint64_t{le32(sectorBuffer, clusterField)} *
                   le8(sectorBuffer, bootlayout::kSectorsPerCluster);
  for (uint32_t k = 0; k < kDumpMftSectors; ++k) appendLogicalSector(out, slot, first + k);
}

}  // namespace

uint64_t dumpBackupSector(uint8_t slot) {
  if (slot >= kLogicalDriveCount) return 0;
  const LogicalDrive& ld = logicalDrives[slot];
  const FsKind kind = ld.fileSystemKind();
  if (kind == FsKind::fat32) return kFat32BackupBootSector;
  if (kind == FsKind::exfat) return bootlayout::kExfatBackupBootSector;
  if (kind != FsKind::ntfs) return 0;
  const bool onDisk = ld.driveIndex < kPhysicalDriveCount;
  uint32_t spt = onDisk ? physicalDrives[ld.driveIndex].sectorsPerTrack : 1;
  spt = std::max<uint32_t>(spt, 1);
  uint64_t raised = ld.sectorCount;
  if (raised % spt != 0) raised += spt - raised % spt;
  if (raised == 0) return 0;
  // A sector beyond the disk's last one (where the raise to a whole track runs past it) is
  // replaced by the volume's last sector, and by none when even that lies beyond it.
  const uint64_t total = onDisk ? physicalDrives[ld.driveIndex].totalSectors : 0;
  const uint64_t first = ld.tableSector + ld.relativeStart;
  const auto beyondDisk = [&](uint64_t n) { return first >= total || n >= total - first; };
  uint64_t chosen = raised - 1;
  if (beyondDisk(chosen)) chosen = ld.sectorCount - 1;
  if (beyondDisk(chosen)) return 0;
  return chosen;
}

std::vector<uint8_t> buildConfigurationDump() {
  std::vector<uint8_t> out;
  out.reserve(kPhysicalDriveCount * kPhysicalDriveRecordSize + 6 * 4 * kPartitionEntrySize +
              kLogicalDriveCount * kLogicalDriveRecordSize + 8 * kSectorSize);

  for (const PhysicalDrive& d : physicalDrives) {
    std::array<uint8_t, kPhysicalDriveRecordSize> rec{};
    d.encode(rec);
    out.insert(out.end(), rec.begin(), rec.end());
  }
  for (const PartitionTable& table : partitionTables)
    for (const PartitionEntry& e : table) {
      std::array<uint8_t, kPartitionEntrySize> rec{};
      e.encode(rec);
      out.insert(out.end(), rec.begin(), rec.end());
    }
  for (const LogicalDrive& ld : logicalDrives) {
    std::array<uint8_t, kLogicalDriveRecordSize> rec{};
    ld.encode(rec);
    out.insert(out.end(), rec.begin(), rec.end());
  }

  for (uint8_t i = kFirstHardDiskIndex; i < kPhysicalDriveCount; ++i) {
    if (!physicalDrives[i].present) continue;
    if (readPhysicalSector(i, 0) != kDiskOk) sectorBuffer.fill(kFailedByte);
    appendSectorBuffer(out);
  }

  for (uint8_t slot = kFirstHardDiskSlot; slot < kLogicalDriveCount; ++slot) {
    if (!logicalDrives[slot].present) continue;
    bool read = appendLogicalSector(out, slot, 0);
    if (logicalDrives[slot].fileSystemKind() == FsKind::ntfs)
      appendMftRun(out, slot, read, bootlayout::kNtfsMftCluster);
  }

  for (uint8_t slot = kFirstHardDiskSlot; slot < kLogicalDriveCount; ++slot) {
    if (!logicalDrives[slot].present) continue;
    uint64_t backup = dumpBackupSector(slot);
    bool read = false;
    if (backup == 0) {
      sectorBuffer.fill(kFailedByte);
      appendSectorBuffer(out);
    } else {
      read = appendLogicalSector(out, slot, backup);
    }
    if (logicalDrives[slot].fileSystemKind() == FsKind::ntfs)
      appendMftRun(out, slot, read, bootlayout::kNtfsMftMirrorCluster);
  }
  return out;
}

int writeConfigurationDump() {
  const DumpFileServices& files = configDumpFiles;
  if (dosRefuseFolderOnExaminedDisk(dosFolderOf(DynString(kConfigDumpPath))))
    return kDumpNotWritten;
  if (dosIsExaminedDisk(DynString(kConfigDumpPath))) {
    printDosText(DynString("\n\r\n\r").append(kExaminedDiskMessage).append("\n\r$").text());
    return 0;
  }
  uint16_t handle = 0;
  if (files.createFile && files.write && files.close)
    handle = files.createFile(DynString(kConfigDumpPath));
  if (handle == 0) {
    printDosText(kDumpErrorText);
    return 0;
  }
  const std::vector<uint8_t> dump = buildConfigurationDump();
  // One write per block: the three tables, then each 512-byte sector.
  const size_t tableBlocks[] = {kPhysicalDriveCount * kPhysicalDriveRecordSize,
                                6 * 4 * kPartitionEntrySize,
                                kLogicalDriveCount * kLogicalDriveRecordSize};
  size_t pos = 0;
  size_t block = 0;
  while (pos < dump.size()) {
    size_t len = block < std::size(tableBlocks) ? tableBlocks[block] : kSectorSize;
    len = std::min(len, dump.size() - pos);
    ++block;
    if (files.write(handle, dump.data() + pos, static_cast<uint16_t>(len)) != 0) {
      files.close(handle);
      printDosText(kDumpErrorText);
      return 0;
    }
    pos += len;
  }
  files.close(handle);
  printDosText(kDumpDoneText);
  return 0;
}

}  // namespace kv
