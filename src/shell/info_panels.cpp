#include "shell/info_panels.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/conversions.h"
#include "base/dyn_string.h"
#include "disk/gpt.h"
#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "disk/boot_layout.h"
#include "fs/exfat_file_system.h"
#include "fs/readers.h"
#include "base/unicode_text.h"
#include "platform/console.h"
#include "platform/dos_files.h"
#include "platform/host_options.h"
#include "shell/drive_list.h"
#include "shell/shell_state.h"
#include "ui/dialogs.h"
#include "ui/screen.h"

namespace kv {

namespace {

constexpr uint8_t kLabel = 0x1F;
constexpr uint8_t kValue = 0x1E;
constexpr uint8_t kValueColumn = 36;

using namespace bootlayout;

void label(uint8_t row, uint8_t col, const char* text) {
  drivePanel->writeText(DynString(text), row, col, kLabel);
}

void value(uint8_t row, const DynString& text, uint8_t col = kValueColumn) {
  drivePanel->writeText(text, row, col, kValue);
}

// A name from a disk in at most width cells: on a Unicode screen as the disk holds it (cut with a
// mark), else its code page form.
void nameValue(uint8_t row, std::string_view utf8, const DynString& codePage, uint8_t col,
               int width) {
  if (!unicodeCells()) return value(row, codePage, col);
  drivePanel->writeCells(fitCells(utf8, std::min(textWidth(utf8), width)), row, col, kValue);
}

void number(uint8_t row, uint64_t n) { value(row, DynString(std::to_string(n))); }

DynString hexByte(uint8_t b) { return bootHexByte(b); }

void placeAndSize(const DriveListEntry& e) {
  label(2, 4, "Drive's first sector:");
  number(2, e.startSector);
  label(3, 4, "Total number of sectors:");
  number(3, e.sectorCount);
  label(4, 30, "Size:");
  value(4, formatSize(e.sectorCount, entrySectorBytes(e)));
}

// The boot parameters fill rows 7 to 20: labels at column 15, values at the value column.
void drawBootRows(const std::vector<BootRow>& rows) {
  for (size_t i = 0; i < rows.size(); ++i) {
    uint8_t row = static_cast<uint8_t>(7 + i);
    label(row, 15, rows[i].label);
    value(row, rows[i].value);
  }
}

DynString decimal(uint64_t n) { return bootDecimal(n); }

// A volume that keeps its label outside the boot sector (exFAT, in the root folder): the row
// below the boot rows shows it as names are shown: as stored on a Unicode screen, else in the
// code page of "Unicode.dat".
void drawVolumeLabelRow(const std::u16string& text) {
  std::vector<uint8_t> work(text.size() * 2 + 2, 0);
  for (size_t i = 0; i < text.size(); ++i) put16(work, 2 * i, text[i]);
  const uint8_t count = static_cast<uint8_t>(std::min<size_t>(text.size(), kExfatMaxLabelUnits));
  unicodeToOem(work.data(), count);
  label(21, 15, "Volume label:");
  const DynString codePage(std::string_view(reinterpret_cast<const char*>(work.data()), count));
  nameValue(21, utf16ToUtf8(text.substr(0, count)), codePage, kValueColumn,
            drivePanel->width() - 1 - kValueColumn);
}

// Covers rows 10 to 15 and columns 8 to 42, where boot rows would otherwise stand. The edges are
// code page 437 double-line characters.
void drawErrorFrame() {
  constexpr uint8_t kAlert = 0x4F;
  DynString top("\xC9"), middle("\xBA"), bottom("\xC8");
  for (int i = 0; i < 33; ++i) {
    top.append('\xCD');
    middle.append(' ');
    bottom.append('\xCD');
  }
  top.append('\xBB');
  middle.append('\xBA');
  bottom.append('\xBC');
  drivePanel->writeText(top, 10, 8, kAlert);
  for (uint8_t row = 11; row <= 14; ++row) drivePanel->writeText(middle, row, 8, kAlert);
  drivePanel->writeText(bottom, 15, 8, kAlert);
  drivePanel->writeText(DynString(" Error "), 10, 22, kAlert);
  drivePanel->writeText(DynString("Error reading sector # 0"), 12, 12, kAlert);
  drivePanel->writeText(DynString("or BOOT sector is invalid."), 13, 12, kAlert);
}

// At most `width` characters of text.
DynString clipped(DynString text, uint16_t width) {
  if (text.length() > width) text.resize(width);
  return text;
}

// Rows 19 to 21 of a hard disk panel whose MBR holds a protective entry: which table describes
// the disk, its GUID, and what is wrong with the headers.
void drawGptDiskRows(const GptTable& t) {
  constexpr uint16_t kNoteWidth = 47;
  label(19, 3, "Partition table:");
  if (!t.valid()) {
    value(19, DynString("MBR (both GPT headers damaged)"), 20);
    drivePanel->writeText(DynString("Primary header: ") + gptHeaderCheckText(t.primaryCheck), 20,
                          3, 0x1C);
    drivePanel->writeText(DynString("Backup header: ") + gptHeaderCheckText(t.backupCheck), 21, 3,
                          0x1C);
    return;
  }
  value(19, DynString(t.source == GptSource::primary ? "GPT" : "GPT (from the backup header)"), 20);
  label(20, 3, "Disk GUID:");
  value(20, DynString(formatGuid(t.header.diskGuid)), 14);
  DynString note;
  if (t.source == GptSource::backup)
    note = DynString("Primary header damaged: ") + gptHeaderCheckText(t.primaryCheck);
  else if (t.backupCheck != GptHeaderCheck::ok)
    note = DynString("Backup header damaged: ") + gptHeaderCheckText(t.backupCheck);
  else if (t.backupDisagrees)
    note = "Backup header disagrees with the primary";
  if (!note.empty()) drivePanel->writeText(clipped(note, kNoteWidth), 21, 3, 0x1C);
}

// Rows 14 to 17 of a partition row without a letter whose volume is read: why it has no letter.
void drawNoLetterNote() {
  drivePanel->writeText(DynString("No drive letter was left for it (C: to Z:"), 14, 4, 0x1C);
  drivePanel->writeText(DynString("are taken)."), 15, 4, 0x1C);
  label(16, 4, "ENTER browses it as a found partition,");
  label(17, 4, "Ctrl+S shows its sectors, Ctrl+I images.");
}

// Rows 16 and 17 of a partition row that does not browse.
void drawNotBrowsedNote() {
  label(16, 4, "Not browsed: Ctrl+S shows its sectors,");
  label(17, 4, "Ctrl+I writes an image of them.");
}

}  // namespace

void drawPhysicalDrivePanel(uint8_t entry) {
  const DriveListEntry& e = driveList[entry];
  const PhysicalDrive& d = physicalDrives[e.index < kPhysicalDriveCount ? e.index : 0];
  label(0, 14, " Physical drive **h ");
  value(0, hexByte(d.biosNumber), 30);
  label(2, 4, "Physical drive geometry (from BIOS):");
  label(3, 10, "Number of heads:");
  if (d.useLba) value(3, DynString("LBA")); else number(3, d.heads);
  label(4, 10, "Number of cylinders:");
  if (d.useLba) value(4, DynString("LBA")); else number(4, d.cylinders);
  label(5, 10, "Number of sectors:");
  number(5, d.sectorsPerTrack);
  label(7, 4, "Total number of sectors:");
  number(7, e.sectorCount);
  label(8, 30, "Size:");
  value(8, formatSize(e.sectorCount, d.sectorBytes));
  label(9, 4, "Bytes per sector:");
  DynString bytes(std::to_string(d.sectorBytes));
  HostBiosDisk* disks = installedHostDisks();
  if (const HostDisk* host = disks ? disks->hostDisk(d.biosNumber) : nullptr) {
    // A device's physical sectors where they differ; an image's size found from its tables.
    if (host->physicalSectorBytes() != d.sectorBytes)
      bytes.append(", physical ").append(DynString(std::to_string(host->physicalSectorBytes())));
    if (host->sectorSizeDetected()) bytes.append(" (found)");
  }
  value(9, bytes);
  if (d.biosNumber >= 0x80) {
    drawKeyBar(DynString("~Ctrl+[ENTER]~ - Perform Extended Disk Scan"), '~', 14, 31, 41, kLabel,
               kValue);
    label(16, 4, "Extended Disk Scan  may detect partitions");
    label(17, 4, "being  deleted  even  if you have created");
    label(18, 4, "new ones instead,formatted and used them!");
  }
  if (e.index < kPhysicalDriveCount && gptTables[e.index].protectiveMbr)
    drawGptDiskRows(gptTables[e.index]);
}

void drawBootInfoPanel(uint8_t entry, char letter) {
  const DriveListEntry& e = driveList[entry];
  DynString title(" Logical drive ");
  title.append(letter).append(": ");
  label(0, 15, title.text());
  placeAndSize(e);
  label(5, 4, "File system:");
  value(5, DynString(volumeTypeName(e.partitionType, e.fsKind)), 17);
  if (const GptEntry* g = letter == '?' ? nullptr : gptEntryOfSlot(e.index)) {
    label(1, 4, "GPT type:");
    value(1, DynString(gptTypeName(g->typeGuid)), 17);
    label(4, 4, "Last LBA:");
    value(4, decimal(g->lastLba), 17);
    label(6, 4, "Name:");
    nameValue(6, gptEntryNameUtf8(*g), clipped(gptEntryName(*g), 33), 17, 33);
  }
  label(7, 4, "BOOT info:");
  if (!currentFileSystem || !currentFileSystem->isValid()) {
    drawErrorFrame();
    return;
  }
  // The rows of the volume the reader mounted: an exFAT volume under type 07h is told by its
  // boot region when the reader is built, not by the row's type.
  // A reader of no kind of its own shows its boot sector as the row's type reads.
  const FsKind mounted = currentFileSystem->kind();
  const ReaderInfo* reader =
      readerOf(mounted != FsKind::none ? mounted : e.fileSystemKind());
  if (reader == nullptr) reader = readerOf(FsKind::fat16);
  drawBootRows(reader->bootRows(currentFileSystem->bootSector()));
  if (reader->labelRow && mounted == reader->kind)
    drawVolumeLabelRow(currentFileSystem->volumeLabel());
}

void drawExtendedPanel(uint8_t entry) {
  const DriveListEntry& e = driveList[entry];
  label(0, 12, " Extended partition **h ");
  uint8_t bios = physicalDrives[e.index < kPhysicalDriveCount ? e.index : 0].biosNumber;
  drivePanel->writeText(hexByte(bios), 0, 32, kLabel);
  placeAndSize(e);
}

void drawUnallocatedPanel(uint8_t entry) {
  label(0, 14, " Unallocated area ");
  placeAndSize(driveList[entry]);
}

}  // namespace kv

namespace kv {

void drawGptPartitionPanel(uint8_t entry) {
  const DriveListEntry& e = driveList[entry];
  label(0, 13, " GPT partition **h ");
  const uint8_t drive = e.index < kPhysicalDriveCount ? e.index : 0;
  value(0, hexByte(physicalDrives[drive].biosNumber), 28);
  placeAndSize(e);
  const GptEntry* g = findGptEntry(e.index, e.startSector);
  if (!g) return;
  label(5, 4, "Last LBA:");
  value(5, decimal(g->lastLba));
  label(7, 4, "Type:");
  value(7, DynString(gptTypeName(g->typeGuid)), 17);
  label(8, 4, "Name:");
  nameValue(8, gptEntryNameUtf8(*g), clipped(gptEntryName(*g), 33), 17, 33);
  label(9, 4, "Entry:");
  value(9, decimal(g->number), 17);
  label(11, 3, "Type GUID:");
  value(11, DynString(formatGuid(g->typeGuid)), 14);
  label(12, 3, "Part GUID:");
  value(12, DynString(formatGuid(g->uniqueGuid)), 14);
  constexpr uint8_t kAlert = 0x1C;
  if (g->check != GptEntryCheck::ok) {
    DynString why = DynString("Entry damaged: ") + gptEntryCheckText(g->check);
    if (g->check == GptEntryCheck::overlaps)
      why.append(' ').append(decimal(g->overlapsWith));
    drivePanel->writeText(why, 14, 4, kAlert);
  } else if (browsesWithoutLetter(e)) {
    drawNoLetterNote();
    return;
  } else if (gptTypeHoldsVolume(g->typeGuid)) {
    drivePanel->writeText(DynString("No FAT or NTFS boot sector at its start."), 14, 4, kAlert);
  }
  drawNotBrowsedNote();
}

void drawMbrPartitionPanel(uint8_t entry) {
  const DriveListEntry& e = driveList[entry];
  label(0, 15, " Partition **h ");
  const uint8_t drive = e.index < kPhysicalDriveCount ? e.index : 0;
  value(0, hexByte(physicalDrives[drive].biosNumber), 26);
  placeAndSize(e);
  label(6, 4, "Type:");
  value(6, hexByte(e.partitionType) + "h " + volumeTypeName(e.partitionType, e.fsKind), 17);
  label(7, 4, "Table:");
  value(7, DynString(e.kind == KindPartition ? "MBR" : "Extended partition"), 17);
  if (browsesWithoutLetter(e))
    drawNoLetterNote();
  else
    drawNotBrowsedNote();
}

}  // namespace kv
