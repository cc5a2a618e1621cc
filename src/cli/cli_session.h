// The start-up of a script subcommand: the host disks, the DOS-style options, the partition
// tables and the Drives list, built as the full screen builds them but with no screen; and the
// volume a DRIVE argument names, with its sector source and reader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/drive_spec.h"
#include "disk/sector_source.h"
#include "fs/file_system.h"
#include "shell/drive_list.h"

namespace kv {

// The exit statuses of the subcommands.
inline constexpr int kCliOk = 0;
inline constexpr int kCliPartial = 1;  // some items damaged or failed
inline constexpr int kCliUsage = 2;    // a usage error, no such drive, or nothing to read

// Prints "korvedan: TEXT" on standard error.
void cliError(const std::string& text);
// Prints "korvedan: note: TEXT" on standard error.
void cliNote(const std::string& text);
// Output that lands on a disk being examined (`what` names it: "--to DIR", "standard output"):
// false, with the refusal printed, unless `allowed` (--allow-same-disk), when a warning is
// printed and true returned.
bool cliOutputOnExaminedDiskAllowed(const std::string& what, bool allowed);
// True when standard error is a terminal: progress lines go there only then.
bool progressShown();
// Draws `text` as the progress line on standard error (over the one before), when it is a
// terminal; clearProgressLine wipes it, and every note and error wipes it first.
void drawProgressLine(const std::string& text);
void clearProgressLine();
// Forgets that the whole-disk scan ran and that a progress line is drawn (tests).
void resetCliSession();

// Builds the disk model after the host disks are installed: drive detection, the DOS-style
// options (-lba, -lba=N, -restoreMBR=N, -ignoreMBR=N only), the MBR backups they ask for, the
// logical drive table with each drive's file system checked against its boot sector (a FAT or
// NTFS boot sector wins over the partition type, with a note), the Drives list and
// "Unicode.dat". Whatever the start-up would
// print goes to standard error. False (message printed) when it cannot go on.
bool startCliSession(const std::vector<std::string>& dosArgs);

// Runs the Extended Disk Scan of every hard disk once, adding each find as a Found row of the
// Drives list (a find already listed is not added twice). `reporter` (optional) is told of each.
class ScanReporter;
void scanAllDisksOnce(ScanReporter* progress = nullptr);

// The Drives list row (or, for @SECTOR, a row made for the volume found there) that `spec`
// names, or nullopt with `error` set.
std::optional<DriveListEntry> resolveDrive(const DriveSpec& spec, std::string& error);

// The letter a row shows ("C:", "A:"), "found:N" for the N-th Found row, or "" for other rows.
std::string rowLetter(uint8_t entry);

// A volume opened for a subcommand: its source and reader, alive together.
struct OpenVolume {
  DriveListEntry entry;
  std::unique_ptr<SectorSource> source;
  std::unique_ptr<FileSystem> fs;
};
// The source and reader of a volume row (as the Drives list builds them for its keys), with the
// NTFS folder scan reporting on standard error when it is a terminal. Null fs when the row holds
// no volume a reader knows, or the reader finds no sound volume there.
OpenVolume openVolume(const DriveListEntry& entry);

// The name of the file system the reader of a volume row found ("FAT12", "FAT16", "FAT32",
// "NTFS"), "" when none, and the volume label ("" when none is known).
std::string fileSystemName(const OpenVolume& volume);
std::string volumeLabel(const OpenVolume& volume);

}  // namespace kv
