#include "shell/disk_model.h"

#include <string>

#include "disk/backup_loader.h"
#include "disk/boot_recognition.h"
#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "platform/dos_files.h"
#include "platform/dos_host.h"
#include "shell/command_line.h"
#include "shell/drive_list.h"

namespace kv {

namespace {

bool dosMaskDone = false;

// What the logical drive in `slot` holds when its first sector, recognised as `recognised`,
// holds nothing (a wiped main boot sector): the volume a backup boot sector of a file system
// that the partition's code stands for tells (exFAT's at 12 under 07h). Kind none when none does.
RecognisedVolume volumeOfBackup(int slot, const RecognisedVolume& recognised) {
  const LogicalDrive& ld = logicalDrives[slot];
  if (recognised.type != kRecognisedNone || savedBootSectors[slot].present) return {};
  if (ld.fileSystemKind() != FsKind::ntfs) return {};
  const uint8_t s = static_cast<uint8_t>(slot);
  if (readLogicalSector(s, bootlayout::kExfatBackupBootSector) != kDiskOk) return {};
  const uint8_t useLba =
      ld.driveIndex < kPhysicalDriveCount ? physicalDrives[ld.driveIndex].useLba : 0;
  const RecognisedVolume backup = recogniseVolume(std::span(sectorBuffer).first(driveSectorBytes(ld.driveIndex)), useLba);
  return backup.kind == FsKind::exfat ? backup : RecognisedVolume{};
}

// Hard disks whose sector 0 could not be read are told of, then taken back into the list.
void takeBackUnreadableDisks(StartupQuestions& questions) {
  for (int i = kFirstHardDiskIndex; i < kPhysicalDriveCount; ++i) {
    PhysicalDrive& d = physicalDrives[i];
    if (d.sectorsPerTrack == 0 || d.present) continue;
    questions.diskUnreadable(static_cast<uint8_t>(i));
    d.present = 1;
  }
}

// Compares every logical drive's boot sector with its partition type and asks when they differ.
void checkFileSystemTypes(StartupQuestions& questions) {
  for (int slot = kFirstHardDiskSlot; slot < kLogicalDriveCount; ++slot) {
    LogicalDrive& ld = logicalDrives[slot];
    if (!ld.present) continue;
    RecognisedVolume recognised;
    if (!recogniseDriveBootSector(slot, recognised)) {
      questions.bootSectorUnreadable(slot);
      continue;
    }
    if (adoptBootSectorKind(slot, recognised)) continue;
    if (recognised.kind == ld.fileSystemKind()) continue;
    if (questions.takeBootSectorType(slot, ld.partitionType, recognised)) {
      ld.partitionType = recognised.type;
      ld.fsKind = recognised.kind;
    }
  }
}

}  // namespace

void resetStartupState() { dosMaskDone = false; }

void computeDosDriveMask() {
  if (dosMaskDone) return;
  buildLogicalDriveTable();
  uint32_t mask = 0;
  if (physicalDrives[0].present) mask |= 1u;
  if (physicalDrives[1].present) mask |= 2u;
  for (int drive = 3; drive <= 26; ++drive)
  {
    std::string folder;
    if (int21::currentFolder(static_cast<uint8_t>(drive), folder).ok()) mask |= 1u << (drive - 1);
  }
  dosDriveMask = mask;
  dosMaskDone = true;
}

bool recogniseDriveBootSector(int slot, RecognisedVolume& recognised) {
  const LogicalDrive& ld = logicalDrives[slot];
  DiskStatus status = kDiskOk;
  if (savedBootSectors[slot].present) {
    sectorBuffer.fill(0);
    std::ranges::copy(savedBootSectors[slot].sector, sectorBuffer.begin());
  } else {
    status = readLogicalSector(static_cast<uint8_t>(slot), 0);
  }
  if (status != kDiskOk) return false;
  uint8_t useLba = ld.driveIndex < kPhysicalDriveCount ? physicalDrives[ld.driveIndex].useLba : 0;
  recognised = recogniseVolume(std::span(sectorBuffer).first(driveSectorBytes(ld.driveIndex)), useLba);
  return true;
}

bool adoptBootSectorKind(int slot, const RecognisedVolume& recognised) {
  LogicalDrive& ld = logicalDrives[slot];
  // A code stands for more than one file system (07h for NTFS and exFAT): the boot sector, or
  // its backup, tells which, and the drive keeps its code.
  RecognisedVolume v = recognised;
  if (v.kind == FsKind::none) v = volumeOfBackup(slot, recognised);
  if (v.kind == FsKind::none || v.kind == ld.fileSystemKind() || v.type != ld.partitionType)
    return false;
  ld.fsKind = v.kind;
  return true;
}

DiskModelResult buildDiskModel(int argc, char** argv, StartupQuestions& questions) {
  savedBootSectors = {};
  detectPhysicalDrives();
  if (!parseCommandLine(argc, argv)) return DiskModelResult::commandLineEnded;
  if (anyBackupOption() && !loadMbrBackups(restoreMbrFlags, ignoreMbrFlags))
    return DiskModelResult::backupNotLoaded;
  computeDosDriveMask();
  takeBackUnreadableDisks(questions);
  checkFileSystemTypes(questions);
  if (!buildDriveList()) return DiskModelResult::tooManyPartitions;
  return DiskModelResult::ready;
}

}  // namespace kv
