#include "imaging/image_text.h"

#include <string>

#include "disk/physical_drive.h"
#include "imaging/image_series.h"
#include "platform/dos_files.h"
#include "platform/dos_host.h"
#include "platform/services.h"
#include "ui/screen.h"

namespace kv {

namespace {

// The command line prints its percentage every this many sectors.
constexpr uint32_t kPercentStep = 2048;

constexpr char kWriteError[] = "Error writing file.";
constexpr char kLineBreak[] = "\n\r";
constexpr char kStoppedLine[] = "Process stopped.\n\r\n\r";
constexpr char kStopText[] = "\n\rProcess stopped.\n\r\n\r";  // a line break, kStoppedLine

void print(const DynString& text) {
  DynString t = text;
  printDosText(t.append('$').text());
}

// Whole percent done after s of total sectors, below 100 until the end.
uint32_t percentDone(uint64_t s, uint64_t total) {
  if (total == 0) return 100;
  // s * 100 fits 64 bits for every disk below 2^57 sectors; larger ones divide first.
  if (s > UINT64_MAX / 100) return static_cast<uint32_t>(s / (total / 100));
  return static_cast<uint32_t>(s * 100 / total);
}

// "N sectors could not be read ..." and a line break.
DynString unreadableNote(uint64_t count) {
  return DynString(std::to_string(count)) +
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

void ImageText::progress(uint64_t s, uint64_t total) {
  if (percentLines_ && s % kPercentStep == 0)
    print(DynString::fromNumber(percentDone(s, total) & 0xFF, 0) + "% complete (" +
          DynString(std::to_string(s)) + " sectors)\r");
}

void ImageText::progressRun(uint64_t first, uint64_t last, uint64_t total) {
  // Every percentage a sector of the run calls for, as progress() would print them one by one.
  for (uint64_t s = (first + kPercentStep - 1) / kPercentStep * kPercentStep; s <= last;
       s += kPercentStep)
    progress(s, total);
}

void ImageText::pieceDone(const DynString& written, const DynString& next) {
  print(written + " having size 1GB has been created successfully." + kLineBreak +
        "Saving image for " + disk_ + " continues. File " + next + " ..." + kLineBreak);
}

bool ImageText::unreadableSector(uint64_t s) {
  print(DynString("Error reading physical sector ") + DynString(std::to_string(s)) + ".\r\n");
  return true;
}

bool ImageText::escapePressed() { return kv::escapePressed(); }

void ImageText::finished(const ImageResult& result) {
  const uint64_t unreadable = result.unreadable;
  // How an image that cannot go on ends: where it stopped, and how many sectors were unreadable
  // up to there. `next` is the first sector not in the image.
  const auto stopped = [&](const char* why, uint64_t next) {
    DynString text(kLineBreak);
    if (why) text.append(why).append(kLineBreak);
    text.append("Process stopped at sector ").append(imageSectorOf(next, result.total));
    text.append(": the image is incomplete.").append(kLineBreak);
    if (unreadable > 0) text.append(unreadableNote(unreadable));
    print(text + kLineBreak);
  };
  switch (result.end) {
    case ImageEnd::examinedDisk:
      print(DynString(kExaminedDiskMessage) + kStopText);
      return;
    case ImageEnd::declined:
      print(DynString("File already exists.") + kStopText);
      return;
    case ImageEnd::createFailed:
      print(DynString("Error creating file.") + kLineBreak + missingFolderNote(path_) +
            kStoppedLine);
      return;
    case ImageEnd::readError:  // unreadable sectors are written as zeros: never the case
    case ImageEnd::writeError: {
      // A failed write leaves an unknown part of the last block on the destination.
      DynString text = DynString(kLineBreak) + kWriteError + kLineBreak;
      if (unreadable > 0) text.append(unreadableNote(unreadable));
      print(text + kStoppedLine);
      return;
    }
    case ImageEnd::nextPieceFailed:
      stopped("Error creating file.", result.sector);
      return;
    case ImageEnd::escape:
      stopped(nullptr, result.sector);
      return;
    case ImageEnd::signal:
      stopped("Stopped by a signal.", result.sector);
      return;
    case ImageEnd::complete:
      break;
  }
  print(DynString("100% complete (") + DynString(std::to_string(result.total)) + " sectors)" +
        (percentLines_ ? "\r" : ""));
  if (unreadable > 0) {
    print(DynString(kLineBreak) + "Disk Image has been created, but it is incomplete:" +
          kLineBreak + unreadableNote(unreadable) + kLineBreak);
    return;
  }
  print(DynString(kLineBreak) + "Disk Image has been created successfully." + kLineBreak +
        kLineBreak);
}

int imageDiskToPath(uint8_t n, const DynString& prefix, std::string_view asGiven,
                    bool percentLines) {
  if (n > 3) return kImageExitNotStarted;
  const uint8_t driveIndex = static_cast<uint8_t>(kFirstHardDiskIndex + n);
  const DynString disk = DynString("HDD 8") + DynString::fromNumber(n, 0) + "h";
  DynString problem =
      commandLinePathProblem(n, prefix, asGiven.empty() ? prefix.view() : asGiven);
  if (!problem.empty()) {
    print(DynString(kLineBreak) + problem + kStoppedLine);
    return kImageExitNotStarted;
  }
  // Nothing goes onto a disk being examined: its free space holds what is being recovered.
  if (dosRefuseFolderOnExaminedDisk(dosFolderOf(prefix))) {
    print(DynString(kLineBreak) + kStoppedLine);
    return kImageExitNotStarted;
  }
  DynString name = prefix + proposedDiskImageName(driveIndex);

  print(DynString(kLineBreak) + "Saving image for " + disk + " into the file " + name + " ..." +
        kLineBreak + "(Press [ESC] to stop process)" + kLineBreak);
  const uint64_t total = physicalDrives[driveIndex].totalSectors;
  ImageText report(disk, percentLines);
  PhysicalImageReader reader(driveIndex, total);
  ImageResult result = writeImage(name, reader, total, report, imagesKeepHoles());
  switch (result.end) {
    case ImageEnd::complete:
      return result.unreadable > 0 ? kImageExitIncomplete : kImageExitComplete;
    case ImageEnd::examinedDisk:
    case ImageEnd::declined:
    case ImageEnd::createFailed:
      return kImageExitNotStarted;
    default:
      return kImageExitIncomplete;
  }
}

}  // namespace kv
