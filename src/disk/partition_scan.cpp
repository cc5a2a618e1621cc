#include "disk/partition_scan.h"

#include <algorithm>
#include <optional>
#include <string>

#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "fs/boot_recognition.h"
#include "platform/dos_files.h"
#include "shell/drive_list.h"
#include "ui/dialogs.h"
#include "ui/screen.h"

namespace kv {

namespace {

constexpr uint64_t kSectorLimit = uint64_t{1} << 32;

// The scan window.
constexpr uint8_t kScanAttr = 0x1F;
constexpr uint8_t kScanHotAttr = 0x1E;
constexpr int kBarRow = 1;
constexpr int kBarCol = 3;
constexpr int kCountRow = 4;
constexpr int kCountLineCol = 10;
constexpr int kCountFieldCol = 19;
constexpr uint8_t kShadeLight = 0xB0;
constexpr uint8_t kShadeDark = 0xB2;

// The question about a find.
constexpr uint8_t kQuestionAttr = 0x3F;
constexpr uint8_t kQuestionValueAttr = 0x3E;
// The notice about a find that is already listed, and the full-list message.
constexpr uint8_t kNoticeAttr = 0x4F;

// A volume found by one of the three tests: its recognised type code, absolute first sector and
// length in sectors (both below 2^32).
struct Find {
  uint8_t type = 0;
  uint32_t start = 0;
  uint32_t length = 0;
};

// The disk a scan walks.
struct ScanDisk {
  uint8_t drive = 0;
  uint32_t spt = 1;
  uint16_t useLba = 0;
};

ScanDisk scanDiskOf(const DriveListEntry& e) {
  const PhysicalDrive& d = physicalDrives[e.index];
  return {e.index, std::max<uint32_t>(d.sectorsPerTrack, 1), d.useLba};
}

uint64_t raiseToTrack(uint64_t v, uint32_t spt) {
  uint64_t rest = v % spt;
  return rest ? v + (spt - rest) : v;
}

// Reads an absolute sector and recognises it. False when the sector lies beyond what a 32-bit
// sector number reaches or cannot be read; a failed read finds nothing.
bool recogniseAt(const ScanDisk& disk, uint64_t sector, uint8_t& type, uint32_t& count) {
  if (sector >= kSectorLimit) return false;
  if (readPhysicalSector(disk.drive, static_cast<uint32_t>(sector)) != kDiskOk) return false;
  count = 0;
  type = recogniseBootSector(count, disk.useLba);
  return true;
}

// A boot sector at `pos`: any recognised code with a non-zero length (an extended boot record
// has length 0 and is never taken).
std::optional<Find> bootSectorTest(const ScanDisk& disk, uint64_t pos) {
  uint8_t type = 0;
  uint32_t count = 0;
  if (!recogniseAt(disk, pos, type, count) || type == 0 || count == 0) return std::nullopt;
  return Find{type, static_cast<uint32_t>(pos), count};
}

// The backup boot sector of a FAT32 volume that starts at `pos`.
std::optional<Find> fat32BackupTest(const ScanDisk& disk, uint64_t pos) {
  uint8_t type = 0;
  uint32_t count = 0;
  if (!recogniseAt(disk, pos + kFat32BackupSector, type, count)) return std::nullopt;
  if (partitionClass(type) != ClassFat32 || count == 0) return std::nullopt;
  return Find{type, static_cast<uint32_t>(pos), count};
}

// The backup boot sector of an NTFS volume that ends with the last sector of the track at `pos`.
// The length is raised to whole tracks and the volume is taken to end with this track. A volume
// that would begin before `lowest` (before the disk or before what the scan has already claimed)
// is not taken.
std::optional<Find> ntfsBackupTest(const ScanDisk& disk, uint64_t pos, uint64_t lowest) {
  if (disk.spt == 1) return std::nullopt;
  uint64_t last = pos + disk.spt - 1;
  uint8_t type = 0;
  uint32_t count = 0;
  if (!recogniseAt(disk, last, type, count) || partitionClass(type) != ClassNtfs)
    return std::nullopt;
  uint64_t length = raiseToTrack(count, disk.spt);
  if (length == 0 || length >= kSectorLimit || length > last + 1) return std::nullopt;
  uint64_t start = last + 1 - length;
  if (start < lowest) return std::nullopt;
  return Find{type, static_cast<uint32_t>(start), static_cast<uint32_t>(length)};
}

void showTooManyDrives() { showMessage("Error", "Too many drives.", kNoticeAttr, 0); }

class ScanWindow {
 public:
  explicit ScanWindow(bool countLine) : window_(28, 7, 50, 15, kScanAttr, frameBlank, "") {
    window_.writeText("Scanning ...", 0, 3, kScanAttr);
    window_.writeText("(Press [ESC] to stop process)", 2, 18, kScanAttr);
    if (countLine)
      window_.writeText("Detected   0 logical drive(s)", kCountRow, kCountLineCol, kScanAttr);
  }

  void drawBar(uint64_t position, uint64_t length) {
    std::string bar(kScanBarCells, static_cast<char>(kShadeLight));
    std::fill_n(bar.begin(), scanBarCells(position, length), static_cast<char>(kShadeDark));
    window_.writeText(DynString(bar), kBarRow, kBarCol, kScanHotAttr);
  }

  void drawCount(uint8_t count) {
    window_.writeText(DynString::fromNumber(count, 3), kCountRow, kCountFieldCol, kScanHotAttr);
  }

 private:
  TextWindow window_;
};

Answer askAboutFind(const Find& f) {
  TextWindow question(31, 11, 44, 10, kQuestionAttr, frameDouble, "Detected logical drive");
  question.writeText("Drive's first sector:", 2, 3, kQuestionAttr);
  question.writeText(DynString::fromNumber(f.start, 0), 2, 26, kQuestionValueAttr);
  question.writeText("Size:", 3, 20, kQuestionAttr);
  question.writeText(formatSize(f.length), 3, 26, kQuestionValueAttr);
  question.writeText("File system:", 4, 3, kQuestionAttr);
  question.writeText(partitionTypeName(f.type), 4, 16, kQuestionValueAttr);
  question.writeText("Do you want to add detected logical", 6, 5, kQuestionAttr);
  question.writeText("drive to the drives list?     [Y/N]", 7, 5, kQuestionAttr);
  return askYesNo(0);
}

void showDuplicateNotice() {
  TextWindow notice(18, 8, 45, 7, kNoticeAttr, frameDouble, "");
  notice.writeText("Drive having similiar configuration", 2, 5, kNoticeAttr);
  notice.writeText("has been already added  to the list", 3, 5, kNoticeAttr);
  notice.writeText("of found drives.  Press any key ...", 4, 5, kNoticeAttr);
  readKey(0);
}

enum class Offer : uint8_t { declined, added, stop };

// Asks about a find of the area scan and adds it on Y unless it is already listed. Esc, and a
// full Drives list, stop the scan.
Offer offerFind(const ScanDisk& disk, const Find& f) {
  Answer answer = askAboutFind(f);
  if (answer == answerEsc) return Offer::stop;
  if (answer != answerYes) return Offer::declined;
  if (isDuplicateFind(disk.drive, f.type, f.start, f.length)) {
    showDuplicateNotice();
    return Offer::declined;
  }
  if (!appendFoundDrive(disk.drive, f.start, f.length, f.type)) {
    showTooManyDrives();
    return Offer::stop;
  }
  return Offer::added;
}

// The entry of a scan, when it exists and is of one of the kinds the scan accepts.
std::optional<DriveListEntry> scanEntry(uint8_t entry, DriveKind a, DriveKind b) {
  if (entry >= driveListCount) return std::nullopt;
  const DriveListEntry& e = driveList[entry];
  if ((e.kind != a && e.kind != b) || e.index >= kPhysicalDriveCount) return std::nullopt;
  return e;
}

}  // namespace

uint8_t scanBarCells(uint64_t position, uint64_t length) {
  if (length == 0) return 0;
  uint64_t cells = length < kScanBarCells ? position * kScanBarCells / length
                                          : position / (length / kScanBarCells);
  return static_cast<uint8_t>(std::min<uint64_t>(cells, kScanBarCells));
}

bool isDuplicateFind(uint8_t driveIndex, uint8_t type, uint32_t start, uint32_t length) {
  for (int i = 0; i < driveListCount; ++i) {
    const DriveListEntry& e = driveList[i];
    if (e.kind == KindFound && e.index == driveIndex && e.partitionType == type &&
        e.startSector == start && e.sectorCount == length)
      return true;
  }
  return false;
}

uint8_t extendedDiskScan(uint8_t entry) {
  std::optional<DriveListEntry> e = scanEntry(entry, KindHardDisk, KindHardDisk);
  if (!e) return 0;
  const ScanDisk disk = scanDiskOf(*e);
  const uint64_t length = e->sectorCount;
  ScanWindow window(true);
  uint8_t count = 0;
  auto add = [&](const Find& f) {
    if (!appendFoundDrive(disk.drive, f.start, f.length, f.type)) {
      showTooManyDrives();
      return false;
    }
    window.drawCount(++count);
    return true;
  };
  // Each pass moves one track on, so the walk ends after length / spt + 1 passes.
  for (uint64_t pos = 0; pos < length; pos += disk.spt) {
    if (escapePressed()) break;  // other keys are kept for later
    window.drawBar(pos, length);
    bool addedHere = false;
    if (std::optional<Find> f = bootSectorTest(disk, pos)) {
      if (!add(*f)) break;
      addedHere = true;
    }
    if (!addedHere) {
      if (std::optional<Find> f = fat32BackupTest(disk, pos); f && !add(*f)) break;
    }
    if (std::optional<Find> f = ntfsBackupTest(disk, pos, 0);
        f && !isDuplicateFind(disk.drive, f->type, f->start, f->length) && !add(*f))
      break;
  }
  return count;
}

uint8_t scanUnallocatedArea(uint8_t entry) {
  std::optional<DriveListEntry> e = scanEntry(entry, KindUnallocated, KindUnallocatedInExtended);
  if (!e) return 0;
  const ScanDisk disk = scanDiskOf(*e);
  const uint64_t base = e->startSector;
  const uint64_t length = e->sectorCount;
  ScanWindow window(false);
  bool addedAny = false;
  uint64_t claimed = 0;  // offsets below this belong to a volume already added
  // Every pass moves at least one sector on (a track, or past a volume just added), so the walk
  // ends after at most length passes.
  for (uint64_t i = 0; i < length;) {
    if (escapePressed()) break;  // other keys are kept for later
    window.drawBar(i, length);
    auto fits = [&](const Find& f) { return i + f.length <= length; };

    std::optional<Find> volume;  // a volume added through its first sector or FAT32 backup
    // A boot sector that fits the area is asked about, and the FAT32 backup is then not looked
    // at here whatever the answer.
    std::optional<Find> f = bootSectorTest(disk, base + i);
    if (f && !fits(*f)) f = std::nullopt;
    if (!f) {
      f = fat32BackupTest(disk, base + i);
      if (f && !fits(*f)) f = std::nullopt;
    }
    if (f) {
      Offer o = offerFind(disk, *f);
      if (o == Offer::stop) break;
      if (o == Offer::added) volume = f;
    }
    if (volume) {
      addedAny = true;
      i = raiseToTrack(i + volume->length, disk.spt);
      claimed = i;
      continue;
    }
    if (std::optional<Find> n = ntfsBackupTest(disk, base + i, base + claimed)) {
      Offer o = offerFind(disk, *n);
      if (o == Offer::stop) break;
      if (o == Offer::added) {
        addedAny = true;
        claimed = i;
      }
    }
    i += disk.spt;
  }
  return addedAny ? 1 : 0;
}

bool scanForPartitions(uint8_t entry) {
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
