// korvedan list and korvedan scan: the rows of the Drives list, and the volumes the partition
// scan finds, as aligned text or as one JSON array.
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/cli_session.h"
#include "cli/text_table.h"
#include "disk/gpt.h"
#include "disk/partition.h"
#include "disk/partition_scan.h"
#include "disk/physical_drive.h"
#include "fs/readers.h"

namespace kv {

namespace {

struct DriveRow {
  std::string kind;
  bool inExtended = false;
  std::string letter;
  std::string disk;
  uint64_t start = 0;
  uint64_t length = 0;
  uint8_t type = 0;
  FsKind fsKind = FsKind::none;  // where the boot sector told it beyond the code
  bool hasType = false;
  std::string fileSystem;
  std::string label;
  std::string gptType;  // the GPT partition type of a row of a GPT disk, "" elsewhere
  std::string damaged;  // what is wrong with a GPT entry, "" for a sound one
  const GptTable* gpt = nullptr;  // the GPT looked for on a hard disk row (protective MBR)
};

// The state of a disk's GPT headers, as its panel tells it: "sound", "primary damaged" (the
// backup header stands in), "backup damaged", "backup disagrees", "both damaged" (the MBR stands).
const char* gptHeaderState(const GptTable& t) {
  if (!t.valid()) return "both damaged";
  if (t.source == GptSource::backup) return "primary damaged";
  if (t.backupCheck != GptHeaderCheck::ok) return "backup damaged";
  if (t.backupDisagrees) return "backup disagrees";
  return "sound";
}

// The hard disk row's TYPE text: which table describes the disk and what is wrong with it, in
// the words of the disk's panel.
std::string gptHeaderText(const GptTable& t) {
  if (!t.valid()) return "MBR (both GPT headers damaged)";
  if (t.source == GptSource::backup)
    return std::string("GPT (primary header damaged: ") + gptHeaderCheckText(t.primaryCheck) + ")";
  if (t.backupCheck != GptHeaderCheck::ok)
    return std::string("GPT (backup header damaged: ") + gptHeaderCheckText(t.backupCheck) + ")";
  if (t.backupDisagrees) return "GPT (backup header disagrees with the primary)";
  return "GPT";
}

std::string diskOf(const DriveListEntry& e) {
  uint8_t drive = e.index;
  if (e.kind == KindLogical || e.kind == KindLogicalInExtended)
    drive = e.index < kLogicalDriveCount ? logicalDrives[e.index].driveIndex : 0;
  if (drive >= kPhysicalDriveCount) return "";
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", physicalDrives[drive].biosNumber);
  return text;
}

// The row of volume or disk `e`, shown under `letter`.
DriveRow rowOf(const DriveListEntry& e, std::string letter) {
  DriveRow r;
  switch (e.kind) {
    case KindFloppy: r.kind = "floppy"; break;
    case KindHardDisk: r.kind = "hdd"; break;
    case KindLogical: r.kind = "logical"; break;
    case KindExtended: r.kind = "extended"; break;
    case KindUnallocated: r.kind = "unallocated"; break;
    case KindLogicalInExtended: r.kind = "logical"; r.inExtended = true; break;
    case KindUnallocatedInExtended: r.kind = "unallocated"; r.inExtended = true; break;
    case KindFound: r.kind = "found"; break;
    case KindGptPartition: r.kind = "gpt"; break;
    case KindPartition: r.kind = "partition"; break;
    case KindPartitionInExtended: r.kind = "partition"; r.inExtended = true; break;
    default: r.kind = "?"; break;
  }
  const GptEntry* gpt = nullptr;
  if (e.kind == KindGptPartition)
    gpt = findGptEntry(e.index, e.startSector);
  else if (e.kind == KindLogical && e.index < kLogicalDriveCount)
    gpt = gptEntryOfSlot(e.index);
  if (gpt) r.gptType = gptTypeName(gpt->typeGuid);
  if (gpt && gpt->check != GptEntryCheck::ok) {
    r.damaged = gptEntryCheckText(gpt->check);
    if (gpt->check == GptEntryCheck::overlaps) r.damaged += " " + std::to_string(gpt->overlapsWith);
  }
  if (e.kind == KindHardDisk && e.index < kPhysicalDriveCount && gptTables[e.index].protectiveMbr)
    r.gpt = &gptTables[e.index];
  r.letter = std::move(letter);
  r.disk = diskOf(e);
  r.start = e.startSector;
  r.length = e.sectorCount;
  r.hasType = e.kind == KindLogical || e.kind == KindLogicalInExtended || e.kind == KindFound ||
              e.kind == KindExtended || e.kind == KindFloppy || e.kind == KindPartition ||
              e.kind == KindPartitionInExtended;
  r.type = e.kind == KindFloppy ? 0x01 : e.partitionType;
  r.fsKind = e.kind == KindFloppy ? FsKind::none : e.fsKind;
  if (e.kind == KindFloppy || e.kind == KindLogical || e.kind == KindLogicalInExtended ||
      e.kind == KindFound || browsesWithoutLetter(e)) {
    OpenVolume v = openVolume(e);
    r.fileSystem = fileSystemName(v);
    r.label = volumeLabel(v);
  }
  return r;
}


std::string hexType(uint8_t t) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", t);
  return text;
}

void printRows(const std::vector<DriveRow>& rows, bool json) {
  if (json) {
    nlohmann::json out = nlohmann::json::array();
    for (const DriveRow& r : rows) {
      nlohmann::json o;
      o["kind"] = r.kind;
      o["in_extended"] = r.inExtended;
      o["letter"] = r.letter;
      o["disk"] = r.disk;
      o["start"] = r.start;
      o["length"] = r.length;
      o["partition_type"] =
          r.hasType ? nlohmann::json(r.type) : nlohmann::json(nullptr);
      o["partition_type_name"] = r.hasType ? volumeTypeName(r.type, r.fsKind) : "";
      o["gpt_type"] = r.gptType.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.gptType);
      o["damaged"] = r.damaged.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.damaged);
      if (r.kind == "hdd") {
        nlohmann::json g = nullptr;
        if (r.gpt) {
          g = nlohmann::json::object();
          g["state"] = gptHeaderState(*r.gpt);
          g["primary_header"] = gptHeaderCheckText(r.gpt->primaryCheck);
          g["backup_header"] = gptHeaderCheckText(r.gpt->backupCheck);
          g["backup_disagrees"] = r.gpt->backupDisagrees;
        }
        o["gpt"] = std::move(g);
      }
      o["file_system"] = r.fileSystem;
      o["label"] = r.label;
      out.push_back(std::move(o));
    }
    std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return;
  }
  TextTable table({"KIND", "LETTER", "DISK", "START", "LENGTH", "TYPE", "FILE SYSTEM", "LABEL"},
                  {false, false, false, true, true, false, false, false});
  for (const DriveRow& r : rows) {
    std::string type = r.hasType ? hexType(r.type) + " " + volumeTypeName(r.type, r.fsKind)
                                 : (r.gptType.empty() ? "" : "GPT " + r.gptType);
    if (!r.damaged.empty()) type += " (damaged: " + r.damaged + ")";
    if (r.gpt) type = gptHeaderText(*r.gpt);
    table.add({(r.inExtended ? "  " : "") + r.kind, r.letter, r.disk, std::to_string(r.start),
               std::to_string(r.length), type, r.fileSystem, r.label});
  }
  std::fputs(table.text().c_str(), stdout);
}

// The scan's progress line on standard error, when it is a terminal.
class TextScanReporter final : public ScanReporter {
 public:
  explicit TextScanReporter(std::string what) : what_(std::move(what)), shown_(progressShown()) {}
  ~TextScanReporter() override { clearProgressLine(); }
  bool stopRequested() override { return false; }
  void progress(uint64_t position, uint64_t total) override {
    if (!shown_ || total == 0) return;
    int percent = static_cast<int>(position * 100 / total);
    if (percent == drawn_) return;
    drawn_ = percent;
    drawProgressLine("Scanning " + what_ + ": " + std::to_string(percent) + "%, " +
                     std::to_string(finds_) + " found");
  }
  uint64_t passUnread(uint64_t position, uint64_t step, uint64_t count, uint64_t total) override {
    if (count) progress(position + (count - 1) * step, total);
    return count;
  }
  FindAnswer askAddFound(const FoundVolume&) override { return FindAnswer::add; }
  bool alreadyListed(const FoundVolume& f) override {
    for (const FoundVolume& g : taken) if (g == f) return true;
    return false;
  }
  void duplicateFound(const FoundVolume&) override {}
  bool found(const FoundVolume& f) override {
    taken.push_back(f);
    ++finds_;
    return true;
  }
  void tooManyDrives() override {}

  std::vector<FoundVolume> taken;

 private:
  std::string what_;
  bool shown_;
  int drawn_ = -1;
  unsigned finds_ = 0;
};

}  // namespace

int runListCommand(const CliArgs& args) {
  if (!args.positional.empty()) {
    cliError("list takes no DRIVE or PATH (see korvedan list --help)");
    return kCliUsage;
  }
  // Every row of the disks, beyond the screen list's 255 entries too, then the found partitions
  // (of an MBR backup) the list holds.
  std::vector<DriveRow> rows;
  for (const DriveListEntry& e : allDriveRows()) {
    const bool lettered =
        e.kind == KindFloppy || e.kind == KindLogical || e.kind == KindLogicalInExtended;
    rows.push_back(rowOf(e, lettered ? std::string(1, static_cast<char>('A' + e.index)) + ":" : ""));
  }
  for (uint8_t i = 0; i < driveListCount; ++i)
    if (driveList[i].kind == KindFound) rows.push_back(rowOf(driveList[i], rowLetter(i)));
  printRows(rows, args.json);
  return kCliOk;
}

int runScanCommand(const CliArgs& args) {
  if (!args.positional.empty()) {
    cliError("scan takes no DRIVE or PATH (see korvedan scan --help)");
    return kCliUsage;
  }
  std::vector<DriveRow> rows;
  if (args.areaStart) {
    const uint8_t disk = kFirstHardDiskIndex;
    const PhysicalDrive& d = physicalDrives[disk];
    if (!d.present) {
      cliError("there is no hard disk 80h to scan");
      return kCliUsage;
    }
    if (*args.areaStart >= d.totalSectors || *args.areaLength > d.totalSectors - *args.areaStart) {
      cliError("--area " + std::to_string(*args.areaStart) + " " +
               std::to_string(*args.areaLength) + " reaches past the end of HDD 80h (" +
               std::to_string(d.totalSectors) + " sectors)");
      return kCliUsage;
    }
    TextScanReporter reporter("HDD 80h area");
    // The scan looks at the disk's track starts, as the scan of the whole disk does: it starts
    // on the track START lies in (a START off the grid would miss every volume on it), and only
    // the finds inside the area are listed.
    const uint64_t spt = std::max<uint64_t>(d.sectorsPerTrack, 1);
    const uint64_t from = *args.areaStart - *args.areaStart % spt;
    scanArea(disk, from, *args.areaStart + *args.areaLength - from, reporter);
    for (const FoundVolume& f : reporter.taken) {
      if (f.start < *args.areaStart) continue;
      DriveListEntry e;
      e.kind = KindFound;
      e.index = f.drive;
      e.partitionType = f.type;
      e.startSector = f.start;
      e.sectorCount = f.length;
      rows.push_back(rowOf(e, ""));
    }
  } else {
    TextScanReporter reporter("disks");
    scanAllDisksOnce(&reporter);
    for (uint8_t i = 0; i < driveListCount; ++i)
      if (driveList[i].kind == KindFound) rows.push_back(rowOf(driveList[i], rowLetter(i)));
  }
  printRows(rows, args.json);
  return kCliOk;
}

}  // namespace kv
