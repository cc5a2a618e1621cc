#include "recovery/copy_screen.h"

#include "base/unicode_text.h"
#include "platform/console.h"
#include "platform/dos_files.h"
#include "ui/dialogs.h"
#include "ui/progress_bar.h"

namespace kv {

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

// The progress box of the copy windows, titled `title`.
void openProgressBox(std::optional<TextWindow>& box, const DynString& title) {
  // emplace destroys a box still held before building the new one, so each member owns at most one
  // window.
  box.emplace(kProgressCol, kProgressRow, kProgressWidth, kProgressHeight, kBoxAttr, frameDouble,
              title);
}

// Whether the engine's paths and names are shown as the host and the volume hold them: long
// names (UTF-8) on a Unicode screen.
bool unicodeNames() { return unicodeCells() && copyNameMode() == NameMode::longNames; }

// The progress box titled with the path of the item being copied, its middle cut to the title's
// length: by cells for a long-name path on a Unicode screen, in the code page otherwise.
void openPathBox(std::optional<TextWindow>& box, const DynString& path) {
  if (!unicodeNames()) {
    openProgressBox(box, shortenPath(displayedPath(path), kProgressTitleLength));
    return;
  }
  openProgressBox(box, DynString());
  box->writeTitle(pathCells(path.view(), kProgressTitleLength), kBoxAttr);
}

}  // namespace

void CopyScreen::beginScan() {
  openProgressBox(scan_, "Wait");
  scan_->writeText("Scanning folder. Please wait ...", 2, 3, kBoxAttr);
}

void CopyScreen::endScan() { scan_.reset(); }

void CopyScreen::beginFolder(const DynString& path) {
  openPathBox(folder_, path);
  folder_->writeText("Creating folder. Please wait ...", 2, 3, kBoxAttr);
}

void CopyScreen::endFolder() { folder_.reset(); }

void CopyScreen::beginFile(const DynString& path, bool deleted) {
  openPathBox(file_, path);
  DynString caption(deleted ? "Unerasing file." : "Copying file.");
  file_->writeText(caption.append(" Please wait ..."), 2, 3, kBoxAttr);
  file_->writeText("(Press [ESC] to stop process)", 4, 24, kBoxAttr);
  barFilled_ = -1;
}

void CopyScreen::progress(uint64_t done, uint64_t total) {
  if (!file_ || total == 0) return;
  const auto filled = static_cast<uint32_t>(
      total < kExactProgressLimit ? done * kBarCells / total : done / (total / kBarCells));
  if (static_cast<int>(filled) == barFilled_) return;
  barFilled_ = static_cast<int>(filled);
  drawProgressBar(*file_, 3, 3, kBarCells, filled, kBarAttr);
}

void CopyScreen::endFile() { file_.reset(); }

// Reads a waiting key, if any; true when it was Esc. Other keys are kept for the next window.
bool CopyScreen::escapePressed() { return kv::escapePressed(); }

bool CopyScreen::askReplaceFile(const DynString&) {
  // Esc counts as No here: the old file is kept, and copyFile returns 1 as it does for a finished
  // one.
  return askConfirm("Warning", "File already exists. Replace?", attrAlert, 0) == answerYes;
}

FolderReplace CopyScreen::askReplaceFolder(const DynString&) {
  Answer answer =
      askConfirm("Warning", "Folder already exists. Replace existing files?", attrAlert, 0);
  // Esc must be told apart from No: it cancels the whole copy, while No goes on and skips files
  // that exist.
  if (answer == answerEsc) return FolderReplace::cancel;
  return answer == answerYes ? FolderReplace::replaceFiles : FolderReplace::keepFiles;
}

bool CopyScreen::askContinueAfterError(const DynString& message) {
  DynString question(message);
  question.append(" Continue process ?");
  return askConfirm("Error", question, attrAlert, 0) == answerYes;
}

DamagedChoice CopyScreen::askDamagedFile(const DynString& path) { return askLostFile(path, ""); }

// The box of a file the reader will not map, with its reason when the reader gives one (the
// reasons are short sentences, under 45 characters).
DamagedChoice CopyScreen::askLostFile(const DynString& path, const char* reason) {
  constexpr int kDamagedTitleLength = 45;
  TextWindow box(12, 7, 57, 8, attrAlert, frameDouble,
                 unicodeNames() ? DynString()
                                : shortenPath(displayedPath(path), kDamagedTitleLength));
  if (unicodeNames()) box.writeTitle(pathCells(path.view(), kDamagedTitleLength), attrAlert);
  if (reason != nullptr && reason[0] != 0) {
    box.writeText("    Unerasing of this file is not possible:", 2, 5, attrAlert);
    box.writeText(reason, 3, 5, attrAlert);
  } else {
    box.writeText("     File has been overwritten or damaged.", 2, 5, attrAlert);
    box.writeText("    Unerasing of this file is not possible.", 3, 5, attrAlert);
  }
  box.writeText("Do you want to continue recovering other files?", 4, 5, attrAlert);
  box.writeText("          [C]ontinue / [A]ll / E[x]it", 5, 5, attrAlert);
  for (;;) {
    switch (readKey(0)) {
      case 'C':
      case 'c':
        return DamagedChoice::continueWalk;
      case 'A':
      case 'a':
        return DamagedChoice::continueAll;
      case 'X':
      case 'x':
      case keyEsc:
        return DamagedChoice::stop;
      default:
        break;
    }
  }
}

void CopyScreen::tellError(const DynString& message) {
  if (unicodeNames()) return showMessageText("Error", message.view(), attrAlert, 0);
  showMessage("Error", message, attrAlert, 0);
}

void CopyScreen::tell(const DynString& message) {
  if (unicodeNames()) return showMessageText("", message.view(), attrDialog, 0);
  showMessage("", displayedPath(message), attrDialog, 0);
}

// A single file's copy says so at once (the engine's note of it); a folder command's summary
// names the file.
void CopyScreen::unreadSectors(const CopyCommand& command, const DynString&, uint64_t) {
  if (!command.folderMode) tell(command.lastZeroFilled);
}

void CopyScreen::result(const CopyCommand& command) {
  tell(copySummary(command.restored, command.seen, command.incomplete, command.lastIncomplete,
                   command.skipped));
  // Each further note of a folder command in a box of its own (the page is 80 columns wide); a
  // single file's was said at once.
  if (command.folderMode)
    for (const DynString& note : copyNotes(command)) tell(note);
}

uint16_t copyFile(CopyCommand& command, FileSystem& fs, uint64_t size, const DynString& path) {
  CopyScreen screen;
  return copyFile(command, fs, size, path, screen);
}

void copyFolder(CopyCommand& command, FileSystem& fs, uint16_t index, const DynString& path) {
  CopyScreen screen;
  copyFolder(command, fs, index, path, screen);
}

void copyFolder(FileSystem& fs, uint16_t index, const DynString& path) {
  CopyScreen screen;
  copyFolder(fs, index, path, screen);
}

}  // namespace kv
