// The disk model every way into korvedan builds before it shows or prints anything: drive
// detection, the DOS-style options, the MBR backups they ask for, the logical drive table with
// each drive's file system checked against its boot sector, and the Drives list. The screen
// and the subcommands build it through buildDiskModel in the same order; the questions it meets
// on the way go to a StartupQuestions each side answers in its own way (a window, a note).
#pragma once

#include <cstdint>

#include "disk/boot_recognition.h"

namespace kv {

class StartupQuestions {
 public:
  virtual ~StartupQuestions() = default;
  // Hard disk `driveIndex` could not be read at sector 0; it is listed all the same (its
  // sectors can still be scanned, viewed and imaged).
  virtual void diskUnreadable(uint8_t driveIndex) = 0;
  // The boot sector of logical drive `slot` could not be read; its type stays the table's.
  virtual void bootSectorUnreadable(int slot) = 0;
  // The partition table gives logical drive `slot` type `tableType`, its boot sector is
  // recognised as `boot`, another file system. True takes the boot sector's type.
  virtual bool takeBootSectorType(int slot, uint8_t tableType, const RecognisedVolume& boot) = 0;
};

enum class DiskModelResult {
  ready,
  commandLineEnded,   // parseCommandLine ended the run (usage, an error, a command-line image)
  backupNotLoaded,    // -restoreMBR / -ignoreMBR could not load the backup (already told)
  tooManyPartitions,  // the Drives list cannot hold every row
};

// Builds the disk model on the DOS-style arguments (argv[0] is the program name) after the
// host disks are installed.
DiskModelResult buildDiskModel(int argc, char** argv, StartupQuestions& questions);

// Probes every DOS drive letter once and fills dosDriveMask (after the logical drive table).
void computeDosDriveMask();
// What the boot sector of logical drive `slot` is recognised as (the saved boot sector of a
// virtual restore standing in for the disk's); false when it cannot be read.
bool recogniseDriveBootSector(int slot, RecognisedVolume& recognised);
// Gives logical drive `slot` the file system its boot sector (`recognised`), or the backup of
// it, tells where the table's code stands for that one too (exFAT under 07h); true when it did.
bool adoptBootSectorKind(int slot, const RecognisedVolume& recognised);
// Clears the done flag of computeDosDriveMask (tests).
void resetStartupState();

}  // namespace kv
