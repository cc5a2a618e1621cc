#include "shell/scan_screen.h"

#include <optional>
#include <string>

#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "fs/readers.h"
#include "platform/dos_files.h"
#include "shell/drive_list.h"
#include "ui/dialogs.h"
#include "ui/progress_bar.h"

namespace kv {

namespace {

// The scan window.
constexpr uint8_t kScanAttr = 0x1F;
constexpr uint8_t kScanHotAttr = 0x1E;
constexpr int kBarRow = 1;
constexpr int kBarCol = 3;
constexpr uint16_t kScanBarCells = 44;
constexpr int kCountRow = 4;
constexpr int kCountLineCol = 10;
// Lies inside the text written at column 10: the 0 of "Detected   0" is its twelfth character,
// column 21, so a three-cell number from column 19 ends exactly on it. Move this together with
// kCountLineCol or the wording.
constexpr int kCountFieldCol = 19;

// The question about a find.
constexpr uint8_t kQuestionAttr = 0x3F;
constexpr uint8_t kQuestionValueAttr = 0x3E;
// The notice about a find that is already listed, and the full-list message.
constexpr uint8_t kNoticeAttr = 0x4F;

// The entry of a scan, when it exists and is of one of the kinds the scan accepts.
std::optional<DriveListEntry> scanEntry(uint8_t entry, DriveKind a, DriveKind b) {
  // The row number is checked before the list is read, and the row's disk index before a scan gets
  // it. The entry is returned as a copy, so the caller's values do not depend on a list that grows
  // during the scan.
  if (entry >= driveListCount) return std::nullopt;
  const DriveListEntry& e = driveList[entry];
  if ((e.kind != a && e.kind != b) || e.index >= kPhysicalDriveCount) return std::nullopt;
  return e;
}

}  // namespace

bool isListedFind(const FoundVolume& f) {
  for (int i = 0; i < driveListCount; ++i) {
    const DriveListEntry& e = driveList[i];
    if (e.kind == KindFound && e.index == f.drive && e.partitionType == f.type &&
        e.fileSystemKind() == kindOr(f.kind, f.type) && e.startSector == f.start &&
        e.sectorCount == f.length)
      return true;
  }
  return false;
}

ScanScreen::ScanScreen(bool countLine)
    : window_(28, 7, 50, 15, kScanAttr, frameBlank, ""), countLine_(countLine) {
  window_.writeText("Scanning ...", 0, 3, kScanAttr);
  window_.writeText("(Press [ESC] to stop process)", 2, 18, kScanAttr);
  if (countLine)
    window_.writeText("Detected   0 logical drive(s)", kCountRow, kCountLineCol, kScanAttr);
}

bool ScanScreen::stopRequested() {
  if (escapePressed()) stopped_ = true;  // other keys are kept for later
  return stopped_;
}

void ScanScreen::progress(uint64_t position, uint64_t total) {
  // barDrawn_ starts at UINT32_MAX, which no 44-cell bar can equal, so the first call draws even
  // an empty bar.
  const uint32_t filled = stepBarCells(position, total, kScanBarCells);
  if (filled == barDrawn_) return;  // the page already shows this bar
  drawProgressBar(window_, kBarRow, kBarCol, kScanBarCells, filled, kScanHotAttr);
  barDrawn_ = filled;
}

uint64_t ScanScreen::passUnread(uint64_t position, uint64_t step, uint64_t count,
                                uint64_t total) {
  // A count of 0 must leave here, since count - 1 below would wrap round. Returning 0 for Esc
  // tells the scan that nothing was passed.
  if (count == 0 || stopRequested()) return 0;
  // The bar goes to the last position of the run, not one step past it: position 1000, step 63 and
  // count 10 give 1000 + 9 * 63 = 1567.
  progress(position + (count - 1) * step, total);
  return count;
}

FindAnswer ScanScreen::askAddFound(const FoundVolume& f) {
  metVolume_ = true;
  TextWindow question(31, 11, 44, 10, kQuestionAttr, frameDouble, "Detected logical drive");
  question.writeText("Drive's first sector:", 2, 3, kQuestionAttr);
  question.writeText(DynString(std::to_string(f.start)), 2, 26, kQuestionValueAttr);
  question.writeText("Size:", 3, 20, kQuestionAttr);
  question.writeText(formatSize(f.length, driveSectorBytes(f.drive)), 3, 26, kQuestionValueAttr);
  question.writeText("File system:", 4, 3, kQuestionAttr);
  question.writeText(volumeTypeName(f.type, f.kind), 4, 16, kQuestionValueAttr);
  question.writeText("Do you want to add detected logical", 6, 5, kQuestionAttr);
  question.writeText("drive to the drives list?     [Y/N]", 7, 5, kQuestionAttr);
  switch (askYesNo(0)) {
    case answerYes:
      return FindAnswer::add;
    case answerEsc:
      return FindAnswer::stop;
    default:
      return FindAnswer::skip;
  }
}

bool ScanScreen::alreadyListed(const FoundVolume& f) { return isListedFind(f); }

void ScanScreen::duplicateFound(const FoundVolume&) {
  metVolume_ = true;
  TextWindow notice(18, 8, 45, 7, kNoticeAttr, frameDouble, "");
  notice.writeText("Drive having similiar configuration", 2, 5, kNoticeAttr);
  notice.writeText("has been already added  to the list", 3, 5, kNoticeAttr);
  notice.writeText("of found drives.  Press any key ...", 4, 5, kNoticeAttr);
  readKey(0);
}

bool ScanScreen::found(const FoundVolume& f) {
  metVolume_ = true;
  if (!appendFoundDrive(f.drive, f.start, f.length, f.type, f.kind)) return false;
  ++count_;
  if (countLine_)
    window_.writeText(DynString::fromNumber(count_, 3), kCountRow, kCountFieldCol, kScanHotAttr);
  return true;
}

void ScanScreen::tooManyDrives() {
  stopped_ = true;
  showMessage("Error", "Too many drives.", kNoticeAttr, 0);
}

uint8_t extendedDiskScan(uint8_t entry) {
  // The helper takes two kinds; a whole-disk scan accepts one, so it is given twice.
  std::optional<DriveListEntry> e = scanEntry(entry, KindHardDisk, KindHardDisk);
  if (!e) return 0;
  ScanScreen screen(true);
  return scanWholeDisk(e->index, e->sectorCount, screen);
}

uint8_t scanUnallocatedArea(uint8_t entry) {
  std::optional<DriveListEntry> e = scanEntry(entry, KindUnallocated, KindUnallocatedInExtended);
  if (!e) return 0;
  bool added = false;
  bool nothingThere = false;
  {
    ScanScreen screen(false);
    added = scanArea(e->index, e->startSector, e->sectorCount, screen);
    nothingThere = screen.metNoVolume();
  }
  // The scan looks for the boot sectors (and their backups) of the volumes korvedan reads, one
  // track after another: that is all its silence would mean, so that is what it says.
  if (nothingThere)
    showMessage("Scan", "No FAT, NTFS or exFAT volume starts in this area.", attrDialog, 0);
  return added ? 1 : 0;
}

bool scanForPartitions(uint8_t entry) {
  // This check protects the read of the row's kind below; the functions called repeat it because
  // they can also be called directly.
  if (entry >= driveListCount) return false;
  switch (driveList[entry].kind) {
    case KindHardDisk:
      return extendedDiskScan(entry) != 0;
    case KindUnallocated:
    case KindUnallocatedInExtended:
      return scanUnallocatedArea(entry) != 0;
    default:
      return false;
  }
}

}  // namespace kv
