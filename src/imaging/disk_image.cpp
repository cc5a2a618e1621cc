#include "imaging/disk_image.h"

#include <string>

#include "disk/physical_drive.h"
#include "imaging/image_series.h"
#include "recovery/destination.h"
#include "recovery/dos_files.h"
#include "shell/command_line.h"
#include "shell/shell_state.h"
#include "ui/dialogs.h"
#include "ui/screen.h"
#include "ui/services.h"

namespace kv {

namespace {

// The destination dialog over the DOS drives that can take results.
DynString destinationDialog(const DynString& name, bool nameEditable) {
  return chooseDestination(name, nameEditable, dosDriveMask);
}

// The progress window and its bar.
constexpr uint8_t kWaitCol = 12, kWaitRow = 5, kWaitWidth = 56, kWaitHeight = 7;
constexpr int kBarCells = 50;
constexpr uint8_t kBarFull = 178;   // ▓
constexpr uint8_t kBarEmpty = 176;  // ░
// The bar is redrawn every this many sectors: often enough to move, rarely enough to cost
// nothing next to the copy. Floppies are small and slow, so they move in finer steps.
constexpr uint32_t kBarStep = 2048;
constexpr uint32_t kFloppyBarStep = 64;
constexpr uint8_t kLastFloppyLetter = 1;
// The command line prints its percentage every this many sectors.
constexpr uint32_t kPercentStep = 2048;
// The keyboard is polled every this many sectors (32 KiB), and after every failed read. A poll
// of the terminal costs a system call, several hundred nanoseconds: once per sector it would
// more than double the time of an image, while Esc still answers within a fraction of a
// millisecond at disk speed, and at once on a disk whose reads fail.
constexpr uint32_t kKeyPollSectors = 64;

bool escPressed(uint32_t s, bool readFailed) {
  if (s % kKeyPollSectors != 0 && !readFailed) return false;
  return escapePressed();
}

constexpr char kErrorTitle[] = "Error";
constexpr char kWriteError[] = "Error writing file.";

// How a windowed image reads sector s into sectorBuffer: 0 on success.
struct SectorReader {
  virtual ~SectorReader() = default;
  virtual uint16_t read(uint32_t s) = 0;
};

struct PhysicalReader final : SectorReader {
  explicit PhysicalReader(uint8_t d) : drive(d) {}
  uint16_t read(uint32_t s) override { return readPhysicalSector(drive, s); }
  uint8_t drive;
};

struct SourceReader final : SectorReader {
  explicit SourceReader(SectorSource& s) : source(s) {}
  uint16_t read(uint32_t s) override { return source.readSector(s); }
  SectorSource& source;
};

// Cells of the bar that are full after s of total sectors: s * 50 / total, which stays below 50
// until the last sector and needs no division of total (a source under 50 sectors works too).
int filledCells(uint32_t s, uint32_t total) {
  if (total == 0) return kBarCells;
  uint64_t filled = static_cast<uint64_t>(s) * kBarCells / total;
  return filled > kBarCells ? kBarCells : static_cast<int>(filled);
}

// Whole percent done after s of total sectors, below 100 until the end.
uint32_t percentDone(uint32_t s, uint32_t total) {
  if (total == 0) return 100;
  return static_cast<uint32_t>(static_cast<uint64_t>(s) * 100 / total);
}

void drawBar(TextWindow& window, uint32_t s, uint32_t total) {
  int filled = filledCells(s, total);
  std::string cells(kBarCells, static_cast<char>(kBarEmpty));
  for (int i = 0; i < filled; ++i) cells[i] = static_cast<char>(kBarFull);
  window.writeText(DynString(cells), 3, 3, attrDialogHot);
}

void showError(const char* text) { showMessage(kErrorTitle, text, attrAlert, 0); }

// The windowed image: asks for the destination and the replacement, then copies every sector
// with the bar, Esc and the 1 GB pieces. Errors show in a message box; files written so far stay.
void runWindowedImage(const DynString& proposed, SectorReader& reader, uint32_t totalSectors,
                      uint32_t barStep, const char* readError) {
  DynString path = chooseImageDestination(proposed, true);
  if (path.empty()) return;
  if (dosFileExists(path)) {
    if (askConfirm("Warning", "File already exists. Replace?", attrAlert, 0) != answerYes) return;
    dosDelete(path);
  }

  TextWindow window(kWaitCol, kWaitRow, kWaitWidth, kWaitHeight, attrDialog, frameDouble, "Wait");
  window.writeText(DynString("Creating image of the drive.") + " Please wait ...", 2, 3,
                   attrDialog);
  window.writeText("(Press [ESC] to stop process)", 4, 24, attrDialog);

  ImageSeries series(path);
  if (!series.createFirst()) {
    showError(kWriteError);
    return;
  }
  for (uint32_t s = 0; s < totalSectors; ++s) {
    if (s > 0 && s % kImagePartSectors == 0) {
      bool written = series.close();
      if (!written || !series.createNext()) {
        showError(kWriteError);
        return;
      }
    }
    if (reader.read(s) != 0) {
      // The sectors before s count as written: a failure writing them out is what to report.
      showError(series.close() ? readError : kWriteError);
      return;
    }
    if (!series.append(sectorBuffer)) {
      series.close();
      showError(kWriteError);
      return;
    }
    if (escPressed(s, false)) {
      if (!series.close()) showError(kWriteError);
      return;
    }
    if (s % barStep == 0) drawBar(window, s, totalSectors);
  }
  if (!series.close()) showError(kWriteError);
}

void print(const DynString& text) {
  DynString t = text;
  printDosText(t.append('$').text());
}

constexpr char kLineBreak[] = "\n\r";
constexpr char kStopText[] = "\n\rProcess stopped.\n\r\n\r";

}  // namespace

DynString (*chooseImageDestination)(const DynString&, bool) = destinationDialog;

void createDiskImage(uint8_t driveIndex, uint32_t totalSectors) {
  if (driveIndex < kFirstHardDiskIndex || driveIndex >= kPhysicalDriveCount) return;
  PhysicalReader reader(driveIndex);
  runWindowedImage(proposedDiskImageName(driveIndex), reader, totalSectors, kBarStep,
                   "Error reading physical sector.");
}

void createDriveImage(SectorSource& source, uint8_t letterIndex, uint32_t totalSectors) {
  SourceReader reader(source);
  uint32_t step = letterIndex <= kLastFloppyLetter ? kFloppyBarStep : kBarStep;
  runWindowedImage(proposedDriveImageName(letterIndex), reader, totalSectors, step,
                   "Error reading logical sector.");
}

void imageDiskToPath(uint8_t n, const DynString& prefix) {
  if (n > 3) return;
  const uint8_t driveIndex = static_cast<uint8_t>(kFirstHardDiskIndex + n);
  const DynString disk = DynString("HDD 8") + DynString::fromNumber(n, 0) + "h";
  DynString name = prefix + proposedDiskImageName(driveIndex);

  print(DynString(kLineBreak) + "Saving image for " + disk + " into the file " + name + " ..." +
        kLineBreak + "(Press [ESC] to stop process)" + kLineBreak);
  if (dosFileExists(name)) {
    print(DynString("File already exists.") + kStopText);
    return;
  }
  ImageSeries series(name);
  if (!series.createFirst()) {
    print(DynString("Error creating file.") + kStopText);
    return;
  }
  auto writeFailed = [&] {
    series.close();
    print(DynString(kLineBreak) + kWriteError + kStopText);
  };

  const uint32_t total = physicalDrives[driveIndex].totalSectors;
  for (uint32_t s = 0; s < total; ++s) {
    if (s > 0 && s % kImagePartSectors == 0) {
      DynString previous = series.currentPath();
      if (!series.close()) {
        print(DynString(kLineBreak) + kWriteError + kStopText);
        return;
      }
      DynString next = continuationName(name, series.part() + 1);
      print(previous + " having size 1GB has been created successfully." + kLineBreak +
            "Saving image for " + disk + " continues. File " + next + " ..." + kLineBreak);
      if (!series.createNext()) {
        print(DynString("Error creating file.") + kStopText);
        return;
      }
    }
    const bool readFailed = readPhysicalSector(driveIndex, s) != 0;
    if (readFailed) {
      print(DynString("Error reading physical sector ") + DynString::fromNumber(s, 0) + ".\r\n");
      sectorBuffer.fill(0);
    }
    if (!series.append(sectorBuffer)) {
      writeFailed();
      return;
    }
    if (escPressed(s, readFailed)) {
      if (!series.close()) {
        print(DynString(kLineBreak) + kWriteError + kStopText);
        return;
      }
      print(kStopText);
      return;
    }
    if (s % kPercentStep == 0)
      print(DynString::fromNumber(percentDone(s, total) & 0xFF, 0) + "% complete (" +
            DynString::fromNumber(s, 0) + " sectors)\r");
  }
  if (!series.close()) {
    print(DynString(kLineBreak) + kWriteError + kStopText);
    return;
  }
  print(DynString("100% complete (") + DynString::fromNumber(total, 0) + " sectors)\r");
  print(DynString(kLineBreak) + "Disk Image has been created successfully." + kLineBreak +
        kLineBreak);
}

void installImagingHooks() {
  commandLineImageHook = [](uint8_t driveIndex, const DynString& path) {
    if (driveIndex >= kFirstHardDiskIndex && driveIndex < kPhysicalDriveCount)
      imageDiskToPath(static_cast<uint8_t>(driveIndex - kFirstHardDiskIndex), path);
  };
}

}  // namespace kv
