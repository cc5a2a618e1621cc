#include "imaging/disk_image.h"

#include <string>
#include <string_view>

#include "disk/physical_drive.h"
#include "imaging/image_series.h"
#include "platform/console.h"
#include "platform/dos_files.h"
#include "platform/dos_host.h"
#include "platform/held_signals.h"
#include "platform/services.h"
#include "recovery/destination.h"
#include "shell/command_line.h"
#include "shell/shell_state.h"
#include "ui/dialogs.h"
#include "ui/progress_bar.h"
#include "ui/screen.h"

namespace kv {

namespace {

// The destination dialog over the DOS drives that can take results.
DynString destinationDialog(const DynString& name, bool nameEditable) {
  return chooseDestination(name, nameEditable, dosDriveMask);
}

// The progress window and its bar.
constexpr uint8_t kWaitCol = 12, kWaitRow = 5, kWaitWidth = 56, kWaitHeight = 7;
constexpr int kBarCells = 50;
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

// Why an image stops before its last sector, as seen at a poll.
enum class Stop : uint8_t { none, esc, signal };

// Polls for Esc, and for a signal held back by `held`, every kKeyPollSectors sectors and after
// every failed read.
Stop stopAsked(uint32_t s, bool readFailed, const HeldSignals& held) {
  if (s % kKeyPollSectors != 0 && !readFailed) return Stop::none;
  if (held.pending()) return Stop::signal;
  return escapePressed() ? Stop::esc : Stop::none;
}

// " N of M" for the messages of a stopped image.
DynString sectorOf(uint32_t s, uint32_t total) {
  return DynString::fromNumber(s, 0) + " of " + DynString::fromNumber(total, 0);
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

// Whole percent done after s of total sectors, below 100 until the end.
uint32_t percentDone(uint32_t s, uint32_t total) {
  if (total == 0) return 100;
  return static_cast<uint32_t>(static_cast<uint64_t>(s) * 100 / total);
}

// The bar after s of total sectors, in proportion: never full before the last sector.
void drawBar(TextWindow& window, uint32_t s, uint32_t total) {
  drawProgressBar(window, 3, 3, kBarCells, shareBarCells(s, total, kBarCells), attrDialogHot);
}

void showError(const char* text) { showMessage(kErrorTitle, text, attrAlert, 0); }

// True when the image, or a piece it will need, is a disk being examined.
bool imageIsExaminedDisk(const DynString& path, uint32_t totalSectors) {
  if (dosIsExaminedDisk(path)) return true;
  const uint32_t pieces = totalSectors > 0 ? (totalSectors - 1) / kImagePartSectors : 0;
  for (uint32_t part = 1; part <= pieces; ++part)
    if (dosIsExaminedDisk(continuationName(path, part))) return true;
  return false;
}

// The windowed image: asks for the destination and the replacement, then copies every sector
// with the bar, Esc and the 1 GB pieces. Errors show in a message box; files written so far stay.
// A read error, Esc and a signal say at which sector the image stops; readError is the start of
// the read error's message ("Error reading physical sector"), which the sector number ends.
void runWindowedImage(const DynString& proposed, SectorReader& reader, uint32_t totalSectors,
                      uint32_t barStep, const char* readError) {
  DynString path = chooseImageDestination(proposed, true);
  if (path.empty()) return;
  if (imageIsExaminedDisk(path, totalSectors)) {
    showError(kExaminedDiskMessage);
    return;
  }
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
  // What to show once the sectors are copied: an error, or the note of an Esc. The box waits for
  // a key, so it comes after the signals are let through again.
  struct Outcome {
    DynString title;
    DynString text;
  };
  const auto copy = [&]() -> Outcome {
    HeldSignals held;
    const Outcome writeError{kErrorTitle, kWriteError};
    for (uint32_t s = 0; s < totalSectors; ++s) {
      if (s > 0 && s % kImagePartSectors == 0) {
        bool written = series.close();
        if (!written || !series.createNext()) return writeError;
      }
      if (reader.read(s) != 0) {
        // The sectors before s count as written: a failure writing them out is what to report.
        if (!series.close()) return writeError;
        return {kErrorTitle,
                DynString(readError) + " " + DynString::fromNumber(s, 0) + ": image incomplete."};
      }
      if (!series.append(sectorBuffer)) {
        series.close();
        return writeError;
      }
      Stop stop = stopAsked(s, false, held);
      if (stop == Stop::none) {
        if (s % barStep == 0) drawBar(window, s, totalSectors);
        continue;
      }
      // Sector s is in the image: it stops before sector s + 1.
      if (!series.close()) return writeError;
      if (stop == Stop::esc)
        return {"Stopped", DynString("Image incomplete: stopped at sector ") +
                               DynString::fromNumber(s + 1, 0) + "."};
      // The signal ends the program when `held` goes; the note outlives the screen.
      console().shutdown();
      printDosText((DynString("\n\rStopped by a signal. The image ") + path +
                    " is incomplete: it ends before sector " + sectorOf(s + 1, totalSectors) +
                    ".\n\r$")
                       .text());
      return {};
    }
    if (!series.close()) return writeError;
    return {};
  };
  Outcome outcome = copy();
  if (!outcome.text.empty()) showMessage(outcome.title, outcome.text, attrAlert, 0);
}

void print(const DynString& text) {
  DynString t = text;
  printDosText(t.append('$').text());
}

constexpr char kLineBreak[] = "\n\r";
constexpr char kStoppedLine[] = "Process stopped.\n\r\n\r";
constexpr char kStopText[] = "\n\rProcess stopped.\n\r\n\r";  // a line break, kStoppedLine

// "N sectors could not be read ..." and a line break.
DynString unreadableNote(uint32_t count) {
  return DynString::fromNumber(count, 0) +
         (count == 1 ? " sector could not be read and is zeros in the image."
                     : " sectors could not be read and are zeros in the image.") +
         kLineBreak;
}

// Why the command-line image cannot use its path, as lines that end with a line break; "" when
// it can. `prefix` is the path in upper case, `given` as it was typed (a Linux folder keeps its
// case in the advice). Only a DOS path that starts with a drive letter standing for a folder
// can take the image.
DynString commandLinePathProblem(uint8_t n, const DynString& prefix, std::string_view given) {
  const std::string_view p = prefix.view();
  const bool hasLetter = p.size() >= 2 && p[1] == ':' && p[0] >= 'A' && p[0] <= 'Z';
  const DynString option = DynString("-image8") + DynString::fromNumber(n, 0) + "h=";
  const DynString path(given);
  if (given.find('/') != std::string_view::npos) {
    if (hasLetter)
      return DynString("The path ") + path + " has / between its folders: a DOS path uses \\" +
             " (for example C:\\IMAGES\\)." + kLineBreak;
    return DynString("The path ") + path + " is a Linux path; " + option +
           " takes a DOS path such as C:\\." + kLineBreak +
           "Map the folder to a DOS drive with --drive and give that drive, for example:" +
           kLineBreak + "  korvedan --drive C=" + path + " '" + option + "C:\\'" + kLineBreak;
  }
  if (!hasLetter)
    return DynString("The path ") + path + " does not start with a drive letter; " + option +
           " takes a DOS path such as C:\\ or C:\\IMAGES\\." + kLineBreak;
  const char letter = p[0];
  if (letter == 'B')  // the second floppy: --drive takes A: and C: to Z:
    return DynString("Drive B: stands for no folder; give a drive that does, for example:") +
           kLineBreak + "  korvedan --drive C=/mnt/images '" + option + "C:\\'" + kLineBreak;
  if (dosDriveFolder(static_cast<uint8_t>(letter - 'A' + 1)).empty()) {
    DynString drive;
    drive.append(letter);
    return DynString("Drive ") + drive + ": has no folder behind it. Give it one with --drive " +
           drive + "=DIR, for example:" + kLineBreak + "  korvedan --drive " + drive +
           "=/mnt/images '" + option + drive + ":\\'" + kLineBreak;
  }
  return {};
}

// "The folder ... does not exist." and a line break when the folder of `path` is missing.
DynString missingFolderNote(const DynString& path) {
  std::string_view p = path.view();
  size_t cut = p.rfind('\\');
  if (cut == std::string_view::npos || cut <= 2) return {};  // the root of the drive
  DynString folder(p.substr(0, cut));
  if (dosFolderExists(folder)) return {};
  return DynString("The folder ") + folder + " does not exist; make it first." + kLineBreak;
}

}  // namespace

DynString (*chooseImageDestination)(const DynString&, bool) = destinationDialog;

void createDiskImage(uint8_t driveIndex, uint32_t totalSectors) {
  if (driveIndex < kFirstHardDiskIndex || driveIndex >= kPhysicalDriveCount) return;
  PhysicalReader reader(driveIndex);
  runWindowedImage(proposedDiskImageName(driveIndex), reader, totalSectors, kBarStep,
                   "Error reading physical sector");
}

void createDriveImage(SectorSource& source, uint8_t letterIndex, uint32_t totalSectors) {
  SourceReader reader(source);
  uint32_t step = letterIndex <= kLastFloppyLetter ? kFloppyBarStep : kBarStep;
  runWindowedImage(proposedDriveImageName(letterIndex), reader, totalSectors, step,
                   "Error reading logical sector");
}

int imageDiskToPath(uint8_t n, const DynString& prefix, std::string_view asGiven) {
  if (n > 3) return kImageExitNotStarted;
  const uint8_t driveIndex = static_cast<uint8_t>(kFirstHardDiskIndex + n);
  const DynString disk = DynString("HDD 8") + DynString::fromNumber(n, 0) + "h";
  DynString problem =
      commandLinePathProblem(n, prefix, asGiven.empty() ? prefix.view() : asGiven);
  if (!problem.empty()) {
    print(DynString(kLineBreak) + problem + kStoppedLine);
    return kImageExitNotStarted;
  }
  DynString name = prefix + proposedDiskImageName(driveIndex);

  print(DynString(kLineBreak) + "Saving image for " + disk + " into the file " + name + " ..." +
        kLineBreak + "(Press [ESC] to stop process)" + kLineBreak);
  if (imageIsExaminedDisk(name, physicalDrives[driveIndex].totalSectors)) {
    print(DynString(kExaminedDiskMessage) + kStopText);
    return kImageExitNotStarted;
  }
  if (dosFileExists(name)) {
    print(DynString("File already exists.") + kStopText);
    return kImageExitNotStarted;
  }
  ImageSeries series(name);
  if (!series.createFirst()) {
    print(DynString("Error creating file.") + kLineBreak + missingFolderNote(name) + kStoppedLine);
    return kImageExitNotStarted;
  }

  const uint32_t total = physicalDrives[driveIndex].totalSectors;
  // A disk of 2^32 sectors or more is read only as far as its classic geometry reaches.
  DynString cutShort;
  if (uint64_t count = oversizedSectorCount(driveIndex); count != 0)
    cutShort = disk + " has " + DynString(std::to_string(count)) +
               " sectors, more than korvedan reads: the image holds its first " +
               DynString::fromNumber(total, 0) + "." + kLineBreak;
  print(cutShort);
  uint32_t unreadable = 0;
  // How an image that cannot go on ends: where it stopped, and how many sectors were unreadable
  // up to there. `next` is the first sector not in the image.
  auto stopped = [&](const char* why, uint32_t next) {
    DynString text(kLineBreak);
    if (why) text.append(why).append(kLineBreak);
    text.append("Process stopped at sector ").append(sectorOf(next, total));
    text.append(": the image is incomplete.").append(kLineBreak);
    if (unreadable > 0) text.append(unreadableNote(unreadable));
    print(text + kLineBreak);
    return kImageExitIncomplete;
  };
  // A failed write leaves an unknown part of the last block on the destination.
  auto writeFailed = [&] {
    DynString text = DynString(kLineBreak) + kWriteError + kLineBreak;
    if (unreadable > 0) text.append(unreadableNote(unreadable));
    print(text + kStoppedLine);
    return kImageExitIncomplete;
  };

  HeldSignals held;
  for (uint32_t s = 0; s < total; ++s) {
    if (s > 0 && s % kImagePartSectors == 0) {
      DynString previous = series.currentPath();
      if (!series.close()) return writeFailed();
      DynString next = continuationName(name, series.part() + 1);
      print(previous + " having size 1GB has been created successfully." + kLineBreak +
            "Saving image for " + disk + " continues. File " + next + " ..." + kLineBreak);
      if (!series.createNext()) return stopped("Error creating file.", s);
    }
    const bool readFailed = readPhysicalSector(driveIndex, s) != 0;
    if (readFailed) {
      print(DynString("Error reading physical sector ") + DynString::fromNumber(s, 0) + ".\r\n");
      sectorBuffer.fill(0);
      ++unreadable;
    }
    if (!series.append(sectorBuffer)) {
      series.close();
      return writeFailed();
    }
    Stop stop = stopAsked(s, readFailed, held);
    if (stop != Stop::none) {
      if (!series.close()) return writeFailed();
      // The signal, held until now, ends the program when `held` goes.
      return stopped(stop == Stop::signal ? "Stopped by a signal." : nullptr, s + 1);
    }
    if (s % kPercentStep == 0)
      print(DynString::fromNumber(percentDone(s, total) & 0xFF, 0) + "% complete (" +
            DynString::fromNumber(s, 0) + " sectors)\r");
  }
  if (!series.close()) return writeFailed();
  print(DynString("100% complete (") + DynString::fromNumber(total, 0) + " sectors)\r");
  if (unreadable > 0 || !cutShort.empty()) {
    print(DynString(kLineBreak) + "Disk Image has been created, but it is incomplete:" +
          kLineBreak + cutShort + (unreadable > 0 ? unreadableNote(unreadable) : DynString()) +
          kLineBreak);
    return kImageExitIncomplete;
  }
  print(DynString(kLineBreak) + "Disk Image has been created successfully." + kLineBreak +
        kLineBreak);
  return kImageExitComplete;
}

void installImagingHooks() {
  commandLineImageHook = [](uint8_t driveIndex, const DynString& path, std::string_view asGiven) {
    if (driveIndex < kFirstHardDiskIndex || driveIndex >= kPhysicalDriveCount)
      return kImageExitNotStarted;
    return imageDiskToPath(static_cast<uint8_t>(driveIndex - kFirstHardDiskIndex), path, asGiven);
  };
}

}  // namespace kv
