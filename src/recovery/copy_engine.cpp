#include "recovery/copy_engine.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/constants.h"
#include "fs/lznt1.h"
#include "platform/dos_files.h"
#include "platform/dos_host.h"
#include "recovery/safe_name.h"
#include "ui/dialogs.h"
#include "ui/progress_bar.h"
#include "ui/screen.h"

namespace kv {

CopyEngineState copyEngine;
UnitDecoder unitDecoder = decompressUnit;

namespace {

constexpr uint8_t kBoxAttr = 0x3F;
constexpr uint8_t kBarAttr = 0x3E;
constexpr uint8_t kProgressCol = 12;
constexpr uint8_t kProgressRow = 5;
constexpr uint8_t kProgressWidth = 56;
constexpr uint8_t kProgressHeight = 7;
constexpr uint8_t kProgressTitleLength = 50;
constexpr int kBarCells = 50;
constexpr uint32_t kExactProgressLimit = 16777216;  // below it size x 50 fits 32 bits
constexpr uint16_t kWriteChunk = 32768;             // dosWrite counts are 16-bit

constexpr char kErrorReading[] = "Error reading file.";
constexpr char kErrorWriting[] = "Error writing file.";
constexpr char kErrorDecompressing[] = "Error decompressing file.";
constexpr char kErrorCreatingFolder[] = "Error creating folder.";
constexpr char kDestinationFull[] = "Destination is full.";

// Reads a waiting key, if any; true when it was Esc. Other keys are kept for the next window.
bool escapeWaiting() { return escapePressed(); }

// An error inside copyFile. In folder mode the user decides whether the command goes on; a
// single file's message may say more (`detail`), a folder copy's summary says it at the end.
uint16_t reportCopyError(const char* message, const DynString& detail = DynString()) {
  if (copyEngine.folderMode) {
    DynString question(message);
    question.append(" Continue process ?");
    return askConfirm("Error", question, attrAlert, 0) == answerYes ? 1 : 0;
  }
  DynString text(message);
  if (!detail.empty()) text.append(' ').append(detail);
  showMessage("Error", text, attrAlert, 0);
  return 1;
}

// A partial copy stays on the destination under its name (what could be read has value): it
// is counted, and its name is kept for the message that says it is incomplete.
DynString noteIncomplete(const DynString& path) {
  copyEngine.incomplete += 1;
  size_t slash = path.view().rfind('\\');
  copyEngine.lastIncomplete =
      slash == std::string_view::npos ? path : DynString(path.view().substr(slash + 1));
  return DynString(copyEngine.lastIncomplete).append(" is incomplete.");
}

void drawProgress(TextWindow& box, uint32_t size, uint32_t remaining) {
  uint32_t done = size - remaining;
  uint32_t filled = size < kExactProgressLimit ? done * kBarCells / size : done / (size / kBarCells);
  drawProgressBar(box, 3, 3, kBarCells, filled, kBarAttr);
}

enum class StepResult { ok, readError, decompressError, writeError, destinationFull };

// Writes count bytes in pieces that the 16-bit DOS count can hold.
StepResult writeAll(uint16_t handle, const uint8_t* data, uint32_t count) {
  while (count > 0) {
    uint16_t piece = static_cast<uint16_t>(std::min<uint32_t>(count, kWriteChunk));
    WriteOutcome outcome = dosWriteOutcome(handle, data, piece);
    if (outcome == WriteOutcome::full) return StepResult::destinationFull;
    if (outcome != WriteOutcome::written) return StepResult::writeError;
    data += piece;
    count -= piece;
  }
  return StepResult::ok;
}

// Writes the compressed unit stored in `pieces` (unitSectors long once decoded): at most
// `remaining` bytes; `written` receives the number of bytes the unit stands for.
StepResult writeCompressedUnit(FileSystem& fs, uint16_t handle,
                               const std::vector<SectorRun>& pieces, uint32_t unitSectors,
                               uint32_t remaining, uint32_t& written) {
  const size_t unitBytes = static_cast<size_t>(unitSectors) * kSectorSize;
  // One spare byte each, zero-filled: the decoder reads the cleared tail as the end marker.
  std::vector<uint8_t> input;
  std::vector<uint8_t> output(unitBytes + 1, 0);
  if (!fs.readUnitPieces(pieces, input)) return StepResult::readError;
  uint32_t n = static_cast<uint32_t>(std::min<size_t>(remaining, unitBytes));
  if (unitDecoder == nullptr ||
      unitDecoder(std::span<uint8_t>(output.data(), unitBytes), input, n) == 0)
    return StepResult::decompressError;
  StepResult step = writeAll(handle, output.data(), n);
  if (step == StepResult::ok) written = n;
  return step;
}

// True when index starts a stored compressed unit that can be decoded on its own.
bool compressedUnit(FileSystem& fs, uint32_t index, std::vector<SectorRun>& pieces,
                    uint32_t& unitSectors) {
  if (!copyEngine.itemCompressed) return false;
  return fs.compressedUnitAt(index, pieces, unitSectors) != 0 && unitSectors > 0;
}

}  // namespace

void resetCopyEngine() { copyEngine = CopyEngineState{}; }

uint16_t copyFile(FileSystem& fs, uint32_t size, const DynString& path) {
  if (path.empty()) return 1;
  if (dosIsExaminedDisk(path)) return reportCopyError(kExaminedDiskMessage);
  // Nearly every file copied is new: one call makes it. Only when that fails is the usual
  // question asked, whether the file exists, and the file then created as usual.
  uint16_t handle = dosCreateNewFile(path);
  if (handle == 0 && dosFileExists(path)) {
    if (copyEngine.replacePolicy == replaceSkip) return 1;
    if (copyEngine.replacePolicy == replaceAsk &&
        askConfirm("Warning", "File already exists. Replace?", attrAlert, 0) != answerYes)
      return 1;
    dosDelete(path);
  }

  TextWindow box(kProgressCol, kProgressRow, kProgressWidth, kProgressHeight, kBoxAttr,
                 frameDouble, shortenPath(path, kProgressTitleLength));
  DynString caption(copyEngine.itemDeleted ? "Unerasing file." : "Copying file.");
  box.writeText(caption.append(" Please wait ..."), 2, 3, kBoxAttr);
  box.writeText("(Press [ESC] to stop process)", 4, 24, kBoxAttr);

  if (handle == 0) handle = dosCreateFile(path);
  if (handle == 0) return reportCopyError(kErrorWriting);
  // Until the file is closed, a fatal signal removes it: the program ends without saying what
  // was left incomplete, so nothing cut short stays behind under the file's name.
  setFileBeingWritten(handle, path.view());
  auto closeFile = [handle] {
    clearFileBeingWritten();
    dosClose(handle);
  };

  uint32_t remaining = size;
  uint32_t index = 0;
  std::vector<SectorRun> unitPieces;
  while (remaining > 0) {
    if (escapeWaiting()) {
      // The user stopped: what was written so far stays, is not counted as restored, and is
      // named as incomplete.
      closeFile();
      DynString incomplete = noteIncomplete(path);
      if (!copyEngine.folderMode) showMessage("", incomplete, attrDialog, 0);
      return 0;
    }
    StepResult step = StepResult::ok;
    uint32_t written = 0;
    uint32_t unitSectors = 0;
    if (compressedUnit(fs, index, unitPieces, unitSectors)) {
      step = writeCompressedUnit(fs, handle, unitPieces, unitSectors, remaining, written);
      index += unitSectors;
    } else if (fs.readFileSector(index) == -1) {  // sectors above 2^31 read back negative
      step = StepResult::readError;
    } else {
      written = std::min<uint32_t>(remaining, kSectorSize);
      step = writeAll(handle, sectorBuffer.data(), written);
      index += 1;
    }
    if (step != StepResult::ok) {
      closeFile();
      if (step == StepResult::readError)
        return reportCopyError(kErrorReading, noteIncomplete(path));
      if (step == StepResult::decompressError)
        return reportCopyError(kErrorDecompressing, noteIncomplete(path));
      // The destination could not take the whole file: a truncated copy under the file's own
      // name would pass for a restored one, and removing it gives its room back to the rest.
      dosDelete(path);
      if (step == StepResult::destinationFull) {
        // Every later file would fail the same way: one message, and a folder copy ends.
        showMessage("Error", kDestinationFull, attrAlert, 0);
        return copyEngine.folderMode ? 0 : 1;
      }
      return reportCopyError(kErrorWriting);
    }
    remaining -= written;
    drawProgress(box, size, remaining);
  }
  if (copyEngine.itemHasTime) setDosFileTime(handle, copyEngine.itemDate, copyEngine.itemTime);
  closeFile();
  copyEngine.restored += 1;
  return 1;
}

void copyFolder(FileSystem& fs, uint16_t index, const DynString& path) {
  if (path.empty()) return;
  if (dosIsExaminedDisk(path)) {
    showMessage("Error", kExaminedDiskMessage, attrAlert, 0);
    resetCopyEngine();
    return;
  }
  if (dosFolderExists(path)) {
    Answer answer =
        askConfirm("Warning", "Folder already exists. Replace existing files?", attrAlert, 0);
    if (answer == answerEsc) {
      resetCopyEngine();
      return;
    }
    copyEngine.replacePolicy = answer == answerYes ? replaceAll : replaceSkip;
  } else if (!dosMakeDirectory(path)) {
    showMessage("Error", kErrorCreatingFolder, attrAlert, 0);
    resetCopyEngine();
    return;
  }
  copyEngine.destination = path;
  copyEngine.levels.clear();
  copyEngine.walkEnded = false;
  copyEngine.folderMode = true;
  copyEngine.damagedAll = false;
  copyEngine.itemHasTime = false;
  copyEngine.restored = 0;
  copyEngine.seen = 0;
  copyEngine.incomplete = 0;
  {
    TextWindow box(kProgressCol, kProgressRow, kProgressWidth, kProgressHeight, kBoxAttr,
                   frameDouble, "Wait");
    box.writeText("Scanning folder. Please wait ...", 2, 3, kBoxAttr);
    fs.walkFolderTree(fs.folderListing().itemRef(index),
                      [&fs](uint16_t isFolder, uint32_t ref, uint32_t size, uint16_t deleted,
                            uint16_t compressed, DynString name) {
                        return recoverWalkCallback(fs, isFolder, ref, size, deleted, compressed,
                                                   std::move(name));
                      });
  }
  DynString summary("Copied/restored ");
  summary.append(DynString::fromNumber(copyEngine.restored, 0))
      .append(" of ")
      .append(DynString::fromNumber(copyEngine.seen, 0))
      .append(".");
  if (copyEngine.incomplete == 1)
    summary.append(' ').append(copyEngine.lastIncomplete).append(" is incomplete.");
  else if (copyEngine.incomplete > 1)
    summary.append(' ')
        .append(DynString::fromNumber(copyEngine.incomplete, 0))
        .append(" are incomplete.");
  showMessage("", summary, attrDialog, 0);
  resetCopyEngine();
}

namespace {

// Asks what to do about a file whose data cannot be mapped. 0 ends the walk.
uint16_t askAboutDamagedFile(const DynString& path) {
  if (copyEngine.damagedAll) return 1;
  TextWindow box(12, 7, 57, 8, attrAlert, frameDouble, shortenPath(path, 45));
  box.writeText("     File has been overwritten or damaged.", 2, 5, attrAlert);
  box.writeText("    Unerasing of this file is not possible.", 3, 5, attrAlert);
  box.writeText("Do you want to continue recovering other files?", 4, 5, attrAlert);
  box.writeText("          [C]ontinue / [A]ll / E[x]it", 5, 5, attrAlert);
  for (;;) {
    switch (readKey(0)) {
      case 'C':
      case 'c':
        return 1;
      case 'A':
      case 'a':
        copyEngine.damagedAll = true;
        return 1;
      case 'X':
      case 'x':
      case keyEsc:
        return 0;
      default:
        break;
    }
  }
}

// Enters a folder of the walk below the destination, creating it when it is missing.
void enterFolder(const DynString& name) {
  copyEngine.levels.push_back(copyEngine.destination.length());
  copyEngine.destination.append('\\').append(name);
  TextWindow box(kProgressCol, kProgressRow, kProgressWidth, kProgressHeight, kBoxAttr,
                 frameDouble, shortenPath(copyEngine.destination, kProgressTitleLength));
  box.writeText("Creating folder. Please wait ...", 2, 3, kBoxAttr);
  if (dosIsExaminedDisk(copyEngine.destination)) {
    showMessage("Error", kExaminedDiskMessage, attrAlert, 0);
    copyEngine.skipping = true;
    copyEngine.skipLevel = 0;
  } else if (!dosFolderExists(copyEngine.destination) &&
             !dosMakeDirectory(copyEngine.destination)) {
    showMessage("Error", kErrorCreatingFolder, attrAlert, 0);
    copyEngine.skipping = true;
    copyEngine.skipLevel = 0;
  }
}

// An end-of-folder notice: back up one level of the destination.
void leaveFolder() {
  if (copyEngine.skipping && copyEngine.skipLevel > 0) {
    copyEngine.skipLevel -= 1;
    return;
  }
  copyEngine.skipping = false;
  if (copyEngine.levels.empty()) {
    // The chosen folder's own notice: the walk is over.
    copyEngine.walkEnded = true;
    return;
  }
  copyEngine.destination.resize(copyEngine.levels.back());
  copyEngine.levels.pop_back();
}

}  // namespace

uint16_t recoverWalkCallback(FileSystem& fs, uint16_t isFolder, uint32_t ref, uint32_t size,
                             uint16_t deleted, uint16_t compressed, DynString name) {
  // Nothing follows the chosen folder's own end-of-folder notice in a sound walk.
  if (copyEngine.walkEnded) return 0;
  if (isFolder != 0 && name.empty()) {
    leaveFolder();
    return 1;
  }
  if (name.charAt(0) == 0xE5) name = DynString("_").append(name.view().substr(1));
  DynString safe = safeDosName(name);

  if (isFolder == 0) {
    copyEngine.seen += 1;
    if (copyEngine.skipping) return 1;
    DynString path = copyEngine.destination;
    path.append('\\').append(safe);
    if (fs.openFile(ref, size, deleted, {}) == 0) {
      fs.closeFile();
      return askAboutDamagedFile(path);
    }
    copyEngine.itemDeleted = deleted != 0;
    copyEngine.itemCompressed = compressed != 0;
    uint16_t result = copyFile(fs, size, path);
    fs.closeFile();
    return result;
  }

  if (copyEngine.skipping) {
    copyEngine.skipLevel += 1;
    return 1;
  }
  enterFolder(safe);
  return 1;
}

}  // namespace kv
