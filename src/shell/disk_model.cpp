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

// True when the logical drive in `slot` holds an exFAT volume: its first sector was recognised
// as one, or (nothing recognised there, a wiped main boot sector) its backup boot sector at 12
// is one. The first sector's recognition is in `recognised`.
bool isExfatVolume(int slot, uint8_t recognised) {
  if (recognised == kRecognisedExfat) return true;
  if (recognised != kRecognisedNone || savedBootSectors[slot].present) return false;
  const uint8_t s = static_cast<uint8_t>(slot);
  return readLogicalSector(s, bootlayout::kExfatBackupBootSector) == kDiskOk &&
         isExfatBootSector(sectorBuffer);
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
    uint8_t recognised = 0;
    if (!recogniseDriveBootSector(slot, recognised)) {
      questions.bootSectorUnreadable(slot);
      continue;
    }
    if (adoptExfatType(slot, recognised)) continue;
    if (partitionClass(recognised) == partitionClass(ld.partitionType)) continue;
    if (questions.takeBootSectorType(slot, ld.partitionType, recognised))
      ld.partitionType = recognised;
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

bool recogniseDriveBootSector(int slot, uint8_t& recognised) {
  const LogicalDrive& ld = logicalDrives[slot];
  DiskStatus status = kDiskOk;
  if (savedBootSectors[slot].present)
    sectorBuffer = savedBootSectors[slot].sector;
  else
    status = readLogicalSector(static_cast<uint8_t>(slot), 0);
  if (status != kDiskOk) return false;
  uint64_t count = 0;
  uint8_t useLba = ld.driveIndex < kPhysicalDriveCount ? physicalDrives[ld.driveIndex].useLba : 0;
  recognised = recogniseBootSector(count, useLba);
  return true;
}

bool adoptExfatType(int slot, uint8_t recognised) {
  LogicalDrive& ld = logicalDrives[slot];
  if (partitionClass(ld.partitionType) != ClassNtfs || !isExfatVolume(slot, recognised))
    return false;
  // 07h stands for exFAT as well as NTFS: the boot sector (or its backup) tells which.
  ld.partitionType = kTypeExfat;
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
