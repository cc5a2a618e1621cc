#include "imaging/image_screen.h"

#include <string>

#include "disk/physical_drive.h"
#include "imaging/image_series.h"
#include "platform/console.h"
#include "platform/dos_files.h"
#include "platform/dos_host.h"
#include "platform/examined_devices.h"
#include "platform/keys.h"
#include "platform/services.h"
#include "recovery/destination.h"
#include "ui/dialogs.h"
#include "ui/progress_bar.h"

namespace kv {

namespace {

// The destination dialog over the DOS drives that can take results, with the choice of holes
// for the source's runs of zeros (Ctrl+S), kept for the next image.
DynString destinationDialog(const DynString& name, bool nameEditable) {
  bool keepHoles = imagesKeepHoles();
  const DestinationToggle holes{&keepHoles, "Zeros: left as holes  Ctrl+S-Write",
                                "Zeros: written        Ctrl+S-Holes", keyCtrlS};
  DynString path = chooseDestination(name, nameEditable, dosDriveMask, &holes);
  setImagesKeepHoles(keepHoles);
  return path;
}

// The progress window and its bar.
constexpr uint8_t kWaitCol = 12, kWaitRow = 5, kWaitWidth = 56, kWaitHeight = 7;
constexpr int kBarCells = 50;
// The bar is redrawn every this many sectors: often enough to move, rarely enough to cost
// nothing next to the copy. Floppies are small and slow, so they move in finer steps.
constexpr uint32_t kBarStep = 2048;
constexpr uint32_t kFloppyBarStep = 64;
constexpr uint8_t kLastFloppyLetter = 1;

constexpr char kErrorTitle[] = "Error";
constexpr char kWriteError[] = "Error writing file.";

// The bar after s of total sectors, in proportion: never full before the last sector.
void drawBar(TextWindow& window, uint64_t s, uint64_t total) {
  drawProgressBar(window, 3, 3, kBarCells, shareBarCells(s, total, kBarCells), attrDialogHot);
}

// The question before an image or a backup replaces a file of the same name.
bool askReplaceExisting() {
  return askConfirm("Warning", "File already exists. Replace?", attrAlert, 0) == answerYes;
}

// The windowed image: asks for the destination, then lets the engine copy every sector with the
// bar, Esc and the 1 GB pieces. Errors show in a message box; files written so far stay.
void runWindowedImage(const DynString& proposed, ImageSectorReader& reader, uint64_t totalSectors,
                      uint32_t barStep, const char* readError) {
  DynString path = chooseImageDestination(proposed, true);
  if (path.empty()) return;
  ImageScreen screen(barStep, readError);
  writeImage(path, reader, totalSectors, screen, imagesKeepHoles());
  screen.showOutcome();
}

}  // namespace

DynString (*chooseImageDestination)(const DynString&, bool) = destinationDialog;

bool ImageScreen::askReplace(const DynString&) { return askReplaceExisting(); }

void ImageScreen::begin(const DynString& path, uint64_t) {
  path_ = path;
  window_.emplace(kWaitCol, kWaitRow, kWaitWidth, kWaitHeight, attrDialog, frameDouble, "Wait");
  window_->writeText(DynString("Creating image of the drive.") + " Please wait ...", 2, 3,
                     attrDialog);
  window_->writeText("(Press [ESC] to stop process)", 4, 24, attrDialog);
}

void ImageScreen::progress(uint64_t s, uint64_t total) {
  if (window_ && s % barStep_ == 0) drawBar(*window_, s, total);
}

void ImageScreen::progressRun(uint64_t first, uint64_t last, uint64_t total) {
  // The bar as its last drawing in the run leaves it: the drawings before would be overdrawn.
  const uint64_t drawnAt = last / barStep_ * barStep_;
  if (drawnAt >= first) progress(drawnAt, total);
}

bool ImageScreen::escapePressed() { return kv::escapePressed(); }

void ImageScreen::finished(const ImageResult& result) {
  title_ = kErrorTitle;
  switch (result.end) {
    case ImageEnd::complete:
    case ImageEnd::declined:
      text_ = DynString();
      break;
    case ImageEnd::examinedDisk:
      text_ = kExaminedDiskMessage;
      break;
    case ImageEnd::createFailed:
    case ImageEnd::nextPieceFailed:
    case ImageEnd::writeError:
      text_ = kWriteError;
      break;
    case ImageEnd::readError:
      text_ = DynString(readError_) + " " + DynString(std::to_string(result.sector)) +
              ": image incomplete.";
      break;
    case ImageEnd::escape:
      title_ = "Stopped";
      text_ = DynString("Image incomplete: stopped at sector ") +
              DynString(std::to_string(result.sector)) + ".";
      break;
    case ImageEnd::signal:
      // The signal ends the program once the engine lets it through; the note outlives the
      // screen.
      text_ = DynString();
      console().shutdown();
      printDosText((DynString("\n\rStopped by a signal. The image ") + path_ +
                    " is incomplete: it ends before sector " +
                    imageSectorOf(result.sector, result.total) + ".\n\r$")
                       .text());
      break;
  }
}

void ImageScreen::showOutcome() {
  if (!text_.empty()) showMessage(title_, text_, attrAlert, 0);
}

void createDiskImage(uint8_t driveIndex, uint64_t totalSectors) {
  if (driveIndex < kFirstHardDiskIndex || driveIndex >= kPhysicalDriveCount) return;
  PhysicalImageReader reader(driveIndex, totalSectors);
  runWindowedImage(proposedDiskImageName(driveIndex), reader, totalSectors, kBarStep,
                   "Error reading physical sector");
}

void createDriveImage(SectorSource& source, uint8_t letterIndex, uint64_t totalSectors) {
  SourceImageReader reader(source);
  uint32_t step = letterIndex <= kLastFloppyLetter ? kFloppyBarStep : kBarStep;
  runWindowedImage(proposedDriveImageName(letterIndex), reader, totalSectors, step,
                   "Error reading logical sector");
}

void MbrBackupScreen::begin(const DynString& path) {
  window_.emplace(15, 4, 50, 5, attrDialog, frameDouble, path);
  window_->writeText(DynString("Creating image of the MBR.") + " Please wait ...", 2, 4,
                     attrDialog);
}

bool MbrBackupScreen::askReplace(const DynString&) { return askReplaceExisting(); }

bool MbrBackupScreen::askWriteOnExaminedDisk() {
  return askConfirmDefaultNo("Warning", kSameDiskQuestion, attrAlert, 0);
}

void MbrBackupScreen::tellError(const DynString& message) {
  showMessage("Error", message, attrAlert, 0);
}

void MbrBackupScreen::saved(const DynString& name) {
  DynString tag = name;
  tag.keepRange(6, 3);  // the digits and "h" after "A:\HDD"
  TextWindow window(15, 5, 50, 12, attrDialog, frameDouble, "");
  window.writeText(DynString("MBR has been saved to ") + "\"" + name + "\".", 2, 4, attrDialog);
  window.writeText("     If  you want  to restore it  back, run", 4, 3, attrDialog);
  window.writeText(DynString("software with a parameter ") + "\"-RestoreMBR=" + tag + "\",", 5, 3,
                   attrDialog);
  window.writeText("for example: ", 6, 3, attrDialog);
  window.writeText(DynString("             A:\\>KORVEDAN.EXE -restoreMBR=") + tag, 7, 3,
                   attrDialog);
  window.writeText("Press any key to continue ...", 9, 18, attrDialog);
  readKey(0);
}

bool backupMbr(uint8_t driveIndex) {
  MbrBackupScreen screen;
  return writeMbrBackup(driveIndex, screen);
}

}  // namespace kv
