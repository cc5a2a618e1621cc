#include "cli/cli_session.h"

#include <unistd.h>

#include <cstdio>
#include <optional>

#include "base/conversions.h"
#include "base/cp437.h"
#include "cli/text_table.h"
#include "disk/backup_loader.h"
#include "disk/boot_recognition.h"
#include "fs/readers.h"
#include "disk/partition.h"
#include "disk/partition_scan.h"
#include "disk/physical_drive.h"
#include "platform/dos_files.h"
#include "platform/examined_devices.h"
#include "platform/services.h"
#include "shell/command_line.h"
#include "shell/disk_model.h"
#include "shell/scan_screen.h"
#include "shell/shell_state.h"

namespace kv {

namespace {

// What the start-up prints through DOS, passed on to standard error: standard output carries
// only what a subcommand was asked for.
class DosTextToStderr {
 public:
  DosTextToStderr() : previous_(dosTextCapture) { dosTextCapture = &text_; }
  ~DosTextToStderr() {
    dosTextCapture = previous_;
    if (!text_.empty()) std::fwrite(text_.data(), 1, text_.size(), stderr);
  }
  DosTextToStderr(const DosTextToStderr&) = delete;
  DosTextToStderr& operator=(const DosTextToStderr&) = delete;

 private:
  std::string text_;
  std::string* previous_;
};

std::string diskName(uint8_t driveIndex) {
  return "HDD 8" + std::string(1, static_cast<char>('0' + (driveIndex - kFirstHardDiskIndex))) +
         "h";
}

// The start-up's questions, answered without asking. An unreadable disk is told of and
// listed all the same, as the screen does. Where the screen asks which file system a drive
// holds, a script cannot be asked: the boot sector, which the reader has to mount from, wins,
// and the note says so.
class NoteQuestions final : public StartupQuestions {
 public:
  void diskUnreadable(uint8_t drive) override {
    cliNote(diskName(drive) + ": error reading sector # 0");
  }
  void bootSectorUnreadable(int slot) override {
    cliNote("drive " + driveName(slot) + ": error reading sector # 0");
  }
  bool takeBootSectorType(int slot, uint8_t tableType, const RecognisedVolume& boot) override {
    if (boot.kind == FsKind::none) {
      // A boot sector of no file system korvedan reads gives the drive nothing better.
      cliNote("drive " + driveName(slot) + ": the partition table says " +
              partitionTypeName(tableType) +
              ", but its boot sector holds no file system korvedan knows");
      return false;
    }
    cliNote("drive " + driveName(slot) + ": the partition table says " +
            partitionTypeName(tableType) + ", the boot sector " +
            volumeTypeName(boot.type, boot.kind) +
            "; the boot sector's is used");
    return true;
  }

 private:
  static std::string driveName(int slot) { return std::string(1, static_cast<char>('A' + slot)); }
};

// Takes every find of a whole-disk scan into the Drives list, as the screen's scan does.
class ListingScanReporter final : public ScanReporter {
 public:
  explicit ListingScanReporter(ScanReporter* shown) : shown_(shown) {}
  bool stopRequested() override { return shown_ && shown_->stopRequested(); }
  void progress(uint64_t position, uint64_t total) override {
    if (shown_) shown_->progress(position, total);
  }
  FindAnswer askAddFound(const FoundVolume&) override { return FindAnswer::add; }
  bool alreadyListed(const FoundVolume& f) override { return isListedFind(f); }
  void duplicateFound(const FoundVolume&) override {}
  bool found(const FoundVolume& f) override {
    if (!appendFoundDrive(f.drive, f.start, f.length, f.type, f.kind)) return false;
    if (shown_) shown_->found(f);
    return true;
  }
  void tooManyDrives() override { cliNote("too many drives: the scan stopped"); }

 private:
  ScanReporter* shown_;
};

bool scanned = false;

bool isVolumeRow(const DriveListEntry& e) {
  return e.kind == KindFloppy || e.kind == KindLogical || e.kind == KindLogicalInExtended ||
         e.kind == KindFound;
}

}  // namespace

namespace {
bool progressLineDrawn = false;
}  // namespace

// Messages and the progress line carry names read from the disk: a control character among
// them is shown as "?" rather than sent to the terminal.
void cliError(const std::string& text) {
  clearProgressLine();
  std::fprintf(stderr, "korvedan: %s\n", printable(text).c_str());
}

void cliNote(const std::string& text) {
  clearProgressLine();
  std::fprintf(stderr, "korvedan: note: %s\n", printable(text).c_str());
}

bool cliOutputOnExaminedDiskAllowed(const std::string& what, bool allowed) {
  if (!allowed) {
    cliError(what + " " + kSameDiskRefusal);
    return false;
  }
  cliError("warning: " + what +
           " is on a disk being examined; writing there anyway (--allow-same-disk).");
  return true;
}

bool progressShown() {
  static const bool shown = ::isatty(STDERR_FILENO) == 1;
  return shown;
}

void drawProgressLine(const std::string& text) {
  if (!progressShown()) return;
  std::fprintf(stderr, "\r\033[K%s", printable(text).c_str());
  std::fflush(stderr);
  progressLineDrawn = true;
}

void clearProgressLine() {
  if (!progressLineDrawn) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  progressLineDrawn = false;
}

void resetCliSession() {
  scanned = false;
  progressLineDrawn = false;
}

bool startCliSession(const std::vector<std::string>& dosArgs) {
  DosTextToStderr toStderr;
  scanned = false;
  std::vector<std::string> args = dosArgs;
  std::vector<char*> argv;
  static char program[] = "korvedan";
  argv.push_back(program);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  NoteQuestions questions;
  switch (buildDiskModel(static_cast<int>(argv.size() - 1), argv.data(), questions)) {
    case DiskModelResult::ready:
      break;
    case DiskModelResult::commandLineEnded:
    case DiskModelResult::backupNotLoaded:
      return false;
    case DiskModelResult::tooManyPartitions:
      cliError("too many partitions detected");
      return false;
  }
  openDefaultUnicodeTable();
  return true;
}

void scanAllDisksOnce(ScanReporter* progress) {
  if (scanned) return;
  scanned = true;
  ListingScanReporter reporter(progress);
  const uint8_t rows = driveListCount;
  for (uint8_t i = 0; i < rows; ++i) {
    const DriveListEntry e = driveList[i];
    if (e.kind != KindHardDisk || e.index >= kPhysicalDriveCount) continue;
    scanWholeDisk(e.index, e.sectorCount, reporter);
  }
}

std::string rowLetter(uint8_t entry) {
  if (entry >= driveListCount) return "";
  const DriveListEntry& e = driveList[entry];
  switch (e.kind) {
    case KindFloppy:
    case KindLogical:
    case KindLogicalInExtended:
      return std::string(1, static_cast<char>('A' + e.index)) + ":";
    case KindFound: {
      int n = 0;
      for (uint8_t i = 0; i <= entry; ++i) n += driveList[i].kind == KindFound;
      return "found:" + std::to_string(n);
    }
    default:
      return "";
  }
}

std::optional<DriveListEntry> resolveDrive(const DriveSpec& spec, std::string& error) {
  switch (spec.kind) {
    case DriveSpec::Kind::letter:
      for (uint8_t i = 0; i < driveListCount; ++i) {
        const DriveListEntry& e = driveList[i];
        if (e.kind != KindFound && isVolumeRow(e) && 'A' + e.index == spec.letter) return e;
      }
      error = "no drive " + driveSpecText(spec) + " (korvedan list shows the drives)";
      return std::nullopt;
    case DriveSpec::Kind::found: {
      scanAllDisksOnce();
      uint32_t n = 0;
      for (uint8_t i = 0; i < driveListCount; ++i)
        if (driveList[i].kind == KindFound && ++n == spec.found) return driveList[i];
      error = "no drive " + driveSpecText(spec) + ": the scan found " + std::to_string(n) +
              " volume(s) (korvedan scan lists them)";
      return std::nullopt;
    }
    case DriveSpec::Kind::sector:
      break;
  }
  for (uint8_t i = 0; i < driveListCount; ++i) {
    const DriveListEntry& e = driveList[i];
    if (isVolumeRow(e) && e.kind != KindFloppy && e.startSector == spec.sector) return e;
  }
  const uint8_t disk = kFirstHardDiskIndex;
  const PhysicalDrive& d = physicalDrives[disk];
  if (!d.present) {
    error = "no drive " + driveSpecText(spec) + ": there is no hard disk 80h";
    return std::nullopt;
  }
  const RecognisedVolume v =
      spec.sector < d.totalSectors ? recogniseVolumeAt(disk, spec.sector) : RecognisedVolume{};
  if (v.kind == FsKind::none || v.sectorCount == 0) {
    error = "no drive " + driveSpecText(spec) + ": no FAT, NTFS, exFAT or ext volume at sector " +
            std::to_string(spec.sector) + " of HDD 80h";
    return std::nullopt;
  }
  DriveListEntry e;
  e.kind = KindFound;
  e.index = disk;
  e.partitionType = v.type;
  e.fsKind = v.kind;
  e.startSector = spec.sector;
  e.sectorCount = v.sectorCount;
  return e;
}

OpenVolume openVolume(const DriveListEntry& e) {
  OpenVolume v;
  v.entry = e;
  FsKind kind = e.fileSystemKind();
  if (e.kind == KindFloppy) {
    v.source = std::make_unique<LogicalDriveSource>(e.index);
    kind = FsKind::fat12;
  } else {
    v.source = volumeSourceOf(e);
  }
  if (!v.source) return v;
  // A reader that scans its volume to list a folder shows how far it is on the progress line.
  ProgressCallback scanProgress = [last = -1](uint16_t percent) mutable -> uint16_t {
    if (percent == last) return 1;
    last = percent;
    if (percent >= 100)
      clearProgressLine();
    else
      drawProgressLine("Scanning folders " + std::to_string(percent) + "%");
    return 1;
  };
  v.fs = makeFileSystem(kind, v.source.get(), e.sectorCount, std::move(scanProgress));
  if (v.fs && !v.fs->isValid()) v.fs.reset();
  return v;
}

std::string fileSystemName(const OpenVolume& v) { return v.fs ? v.fs->name() : ""; }

std::string volumeLabel(const OpenVolume& v) {
  return v.fs ? utf16ToUtf8(v.fs->volumeLabel()) : "";
}

}  // namespace kv
