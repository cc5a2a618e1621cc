#include "recovery/destination.h"

#include <array>
#include <cstring>

#include "base/conversions.h"
#include "base/cp437.h"
#include "platform/dos_files.h"
#include "platform/console.h"
#include "platform/dos_host.h"
#include "platform/examined_devices.h"
#include "recovery/copy_engine.h"
#include "recovery/long_name.h"
#include "base/unicode_text.h"
#include "ui/dialogs.h"
#include "ui/line_edit.h"
#include "ui/screen.h"

namespace kv {

namespace {

constexpr uint8_t kWindowCol = 4;
constexpr uint8_t kWindowRow = 2;
constexpr uint8_t kWindowWidth = 72;
constexpr uint8_t kWindowHeight = 19;

constexpr int kDriveCount = 26;
// Selection and scroll positions in the folder list are kept in uint8_t, so the last index, 254,
// has to fit in one.
constexpr int kMaxFolders = 255;
constexpr int kDriveRows = 10;
constexpr int kFolderRows = 8;
constexpr int kListRow = 3;
constexpr int kDriveCol = 46;
constexpr int kDriveWidth = 8;
constexpr int kFolderCol = 57;
constexpr int kFolderWidth = 12;
constexpr int kNameRow = 14;
constexpr int kNameCol = 57;
constexpr int kNameWidth = 12;
constexpr int kResultRow = 16;
constexpr int kResultCol = 11;
constexpr uint8_t kResultWidth = 38;
// A folder scan reads at most this many entries, whatever the folder holds.
constexpr int kMaxScanEntries = 65536;

constexpr uint8_t kBoxTopLeft = 218, kBoxLine = 196, kBoxTopRight = 191, kBoxSide = 179,
                  kBoxBottomLeft = 192, kBoxBottomRight = 217;
constexpr char kShadowRight = static_cast<char>(220);
constexpr char kShadowBelow = static_cast<char>(223);

constexpr std::array<const char*, 11> kInformation = {
    "      Files are saved into the Linux",   " folders that stand for  the  drive",
    " letters of this list:  each is  a",     " folder given with --drive L=FOLDER",
    " (C: is the current folder when no",     " drive is given).  Save  onto  some",
    " other disk than the one examined.",     "      Use  'Tab'  and 'Shift+Tab'  to",
    " move   between   controls,   arrows,",  " 'Home', 'End', 'Enter' and 'Esc' for",
    " path selection.",
};

// A push button: its face and the shadow cells beside and below it.
struct Button {
  int row;
  int left;   // first cell of the face
  int width;  // cells of the face
  int textCol;
  const char* text;
};
constexpr Button kNewFolderButton = {12, 57, 12, 58, "New folder"};
constexpr Button kOkButton = {16, 51, 8, 54, "Ok"};
constexpr Button kCancelButton = {16, 61, 8, 62, "Cancel"};

// The folder last accepted (drive letter, ":", folder), where the next dialog opens.
DynString lastAccepted;

// Characters never accepted in the name field, whatever has the focus.
constexpr char kRefusedNameChars[] = "\"*+,/:;<=>?[\\]|\x7F";


constexpr int kModeRow = 15;
constexpr int kModeCol = 3;

// Gives the text exactly the width of its field, cutting what is longer, so that a row drawn again
// covers the whole of the previous one.
DynString padded(DynString text, int width) {
  text.resize(static_cast<uint16_t>(width));
  return text;
}

DynString chr(uint8_t c) { return DynString().append(static_cast<char>(c)); }

DynString repeat(uint8_t c, int count) {
  DynString s;
  for (int i = 0; i < count; ++i) s.append(static_cast<char>(c));
  return s;
}

// Characters the name fields take below 80h: a DOS name's, or any but "/", "\\" and controls for
// a host name (characters from 80h on too, as the screen can type them).
bool dosNameChar(char c) {
  return c >= 33 && c <= 126 && std::strchr(kRefusedNameChars, c) == nullptr;
}
bool hostNameChar(char c) { return c >= 0x20 && c != '/' && c != '\\' && c != 0x7F; }

LineEditRules dosNameRules() {
  LineEditRules rules;
  rules.maxCells = kNameWidth;
  rules.acceptsAscii = dosNameChar;
  return rules;
}
LineEditRules longNameRules() {
  LineEditRules rules;
  rules.text = LineText::utf8;
  rules.maxBytes = kMaxLongNameBytes;
  rules.acceptsAscii = hostNameChar;
  rules.beyondAscii = true;
  return rules;
}

// A UTF-8 text as the code page shows it.
DynString shown(const std::string& utf8) { return DynString(utf8ToCp437(utf8)); }

class DestinationDialog {
 public:
  DestinationDialog(const DynString& name, bool nameEditable, uint32_t driveMask,
                    const DestinationToggle* toggle = nullptr)
      : name_(name.view(), dosNameRules(), false), editable_(nameEditable), toggle_(toggle) {
    initDrives(driveMask);
  }
  // The copy dialog, with the name mode.
  DestinationDialog(const DynString& dosName, const std::string& longName, bool nameEditable,
                    uint32_t driveMask)
      : name_(dosName.view(), dosNameRules(), false), editable_(nameEditable), hasMode_(true),
        long_(copyNameMode() == NameMode::longNames), longName_(longName, longNameRules(), true) {
    initDrives(driveMask);
  }

  void initDrives(uint32_t driveMask) {
    for (int i = 0; i < kDriveCount; ++i)
      if (driveMask & (1u << i)) drives_.append(static_cast<char>('A' + i));
    char defaultLetter = static_cast<char>('A' + int21::defaultDrive());
    uint16_t at = drives_.find(defaultLetter);
    driveSel_ = at == 0 ? 0 : static_cast<uint8_t>(at - 1);
    if (!lastAccepted.empty()) {
      uint16_t last = drives_.find(static_cast<char>(lastAccepted.charAt(0)));
      if (last != 0) driveSel_ = static_cast<uint8_t>(last - 1);
    }
  }

  DynString run() {
    TextWindow window(kWindowCol, kWindowRow, kWindowWidth, kWindowHeight, attrDialog,
                      frameDouble, "SAVE IN DOS REAL MODE");
    window_ = &window;
    drawStatic();
    selectDrive();
    // Back where the last destination was chosen, while that folder still exists and can be
    // named in the mode the dialog opens in.
    if (!lastAccepted.empty() && !path_.empty() && lastAccepted.charAt(0) == path_.charAt(0) &&
        (long_ || isAsciiName(lastAccepted)) && folderExists(lastAccepted)) {
      path_ = lastAccepted;
      readFolders();
    }
    for (;;) {
      drawState();
      uint16_t key = readKey(0);
      if (key == keyEsc) return DynString();
      if (key == keyEnter) {
        if (focus_ == focusCancel) return DynString();
        if (focus_ == focusFolders) {
          enterFolder();
        } else if (focus_ == focusNewFolder) {
          makeFolder();
        } else if (accepted() && writeAllowed()) {
          lastAccepted = path_;
          return result();
        }
        continue;
      }
      handleKey(key);
    }
  }

 private:
  // The Tab order, left to right; moveFocus steps through it and wraps at both ends.
  static constexpr std::array<uint8_t, 6> kOrder = {focusDrives,    focusFolders, focusNewFolder,
                                                    focusName,      focusOk,      focusCancel};

  DynString result() const {
    return DynString(path_).append('\\').append(long_ ? longName_.text() : name_.text());
  }

  void drawStatic() {
    TextWindow& w = *window_;
    w.writeText(chr(kBoxTopLeft)
                    .append(repeat(kBoxLine, 38))
                    .append(static_cast<char>(kBoxTopRight)),
                2, 3, attrDialog);
    for (size_t i = 0; i < kInformation.size(); ++i) {
      int row = 3 + static_cast<int>(i);
      w.writeText(chr(kBoxSide)
                      .append(padded(kInformation[i], 38))
                      .append(static_cast<char>(kBoxSide)),
                  row, 3, attrDialog);
    }
    w.writeText(chr(kBoxBottomLeft)
                    .append(repeat(kBoxLine, 38))
                    .append(static_cast<char>(kBoxBottomRight)),
                14, 3, attrDialog);
    w.writeText("Drives:", 2, kDriveCol, attrDialog);
    w.writeText("Folders:", 2, kFolderCol, attrDialog);
    w.writeText(editable_ ? "File name:" : "          ", kNameRow, 46, attrDialog);
    w.writeText("Result:", kResultRow, 3, attrDialog);
    for (const Button* b : {&kNewFolderButton, &kOkButton, &kCancelButton}) {
      w.writeText(chr(kShadowRight), b->row, b->left + b->width, attrButtonShadow);
      w.writeText(repeat(static_cast<uint8_t>(kShadowBelow), b->width), b->row + 1, b->left + 1,
                  attrButtonShadow);
    }
  }

  // The warning over the bottom frame, only while the folder chosen lies on a disk being
  // examined; the plain frame otherwise.
  void drawWarning() {
    if (path_ == warnedPath_) return;
    warnedPath_ = path_;
    DynString line = repeat(0xCD, kWindowWidth - 4);
    LongNamePaths names(long_);
    if (!path_.empty() && dosFolderOnExaminedDisk(path_)) {
      line = chr(181);
      line.append(" PLEASE DO NOT RECOVER FILE TO THE SAME DRIVE WHERE IT'S LOCATED! ")
          .append(static_cast<char>(198));
    }
    window_->writeText(line, kWindowHeight - 1, 2, attrDialog);
  }

  void drawMode() {
    if (toggle_ != nullptr)
      window_->writeText(padded(*toggle_->value ? toggle_->onText : toggle_->offText, 38),
                         kModeRow, kModeCol, attrDialog);
    if (!hasMode_) return;
    window_->writeText(padded(long_ ? "Names: long        Ctrl+N-DOS 8.3"
                                    : "Names: DOS 8.3     Ctrl+N-Long",
                              38),
                       kModeRow, kModeCol, attrDialog);
  }

  // The mode switched: the path is kept where it can be named in the other mode.
  void switchMode() {
    long_ = !long_;
    setCopyNameMode(long_ ? NameMode::longNames : NameMode::dosNames);
    if (long_) {
      path_ = DynString(cp437ToUtf8(path_.str()));
    } else if (!isAsciiName(path_)) {
      selectDrive();
      return;
    }
    readFolders();
  }

  void drawButton(const Button& b, uint8_t attr) {
    window_->writeText(repeat(' ', b.width), b.row, b.left, attr);
    window_->writeText(b.text, b.row, b.textCol, attr);
  }

  void drawState() {
    TextWindow& w = *window_;
    drawMode();
    if (driveSel_ < driveTop_) driveTop_ = driveSel_;
    if (driveTop_ + kDriveRows - 1 < driveSel_) driveTop_ = driveSel_ - (kDriveRows - 1);
    for (int r = 0; r < kDriveRows; ++r) {
      int i = driveTop_ + r;
      DynString row;
      if (i < drives_.length())
        row = DynString("Drive ").append(static_cast<char>(drives_.charAt(i))).append(':');
      w.writeText(padded(row, kDriveWidth), kListRow + r, kDriveCol, attrScreen);
    }
    if (folderSel_ < folderTop_) folderTop_ = folderSel_;
    if (folderTop_ + kFolderRows - 1 < folderSel_) folderTop_ = folderSel_ - (kFolderRows - 1);
    for (int r = 0; r < kFolderRows; ++r) {
      int i = folderTop_ + r;
      if (i >= folderCount_) {
        w.writeText(padded(DynString(), kFolderWidth), kListRow + r, kFolderCol, attrScreen);
      } else if (long_) {
        w.writeName(folders_[i].view(), shown(folders_[i].str()), kListRow + r, kFolderCol,
                    kFolderWidth, attrScreen);
      } else {
        w.writeText(padded(folders_[i], kFolderWidth), kListRow + r, kFolderCol, attrScreen);
      }
    }
    // The name field: 12 cells of an 8.3 name, or a long name scrolled under the cursor.
    LineEdit& line = long_ ? longName_ : name_;
    if (editable_)
      line.draw(w, kNameRow, kNameCol, kNameWidth, attrScreen, attrSelect, attrCursor,
                focus_ == focusName);

    drawButton(kNewFolderButton, attrButton);
    drawButton(kOkButton, attrButton);
    drawButton(kCancelButton, attrButton);
    switch (focus_) {
      case focusOk:
        drawButton(kOkButton, attrButtonFocus);
        break;
      case focusCancel:
        drawButton(kCancelButton, attrButtonFocus);
        break;
      case focusDrives:
        w.setAttr(kListRow + driveSel_ - driveTop_, kDriveCol, kDriveWidth, attrCursor);
        drawButton(kOkButton, attrButtonFocus);
        break;
      case focusFolders:
        w.setAttr(kListRow + folderSel_ - folderTop_, kFolderCol, kFolderWidth, attrCursor);
        break;
      case focusNewFolder:
        drawButton(kNewFolderButton, attrButtonFocus);
        break;
      case focusName:
        drawButton(kOkButton, attrButtonFocus);
        break;
      default:
        break;
    }
    drawResult();
    drawWarning();
  }

  // The whole destination, its middle cut when it is longer than the line: a long-name path by
  // cells on a Unicode screen, in the code page otherwise.
  void drawResult() {
    const DynString whole = result();
    if (long_ && unicodeCells()) {
      std::vector<TextCell> cells = fitCells(whole.view(), kResultWidth);
      if (textWidth(whole.view()) > kResultWidth) {
        cells = fitCells(whole.view().substr(0, 2), 2);  // the drive
        std::vector<TextCell> end = fitCellsKeepingEnd(whole.view().substr(2), kResultWidth - 2);
        cells.insert(cells.end(), end.begin(), end.end());
      }
      window_->writeCells(cells, kResultRow, kResultCol, attrScreen);
      return;
    }
    const DynString shownPath = long_ ? shown(whole.str()) : whole;
    window_->writeText(padded(shortenPath(shownPath, kResultWidth), kResultWidth), kResultRow,
                       kResultCol, attrScreen);
  }

  // The drive selection changed: its current folder becomes the path.
  void selectDrive() {
    path_ = DynString();
    // With no drives offered the path stays empty, which readFolders and accepted both check for.
    if (driveSel_ < drives_.length()) {
      char letter = static_cast<char>(drives_.charAt(driveSel_));
      // The drive number counts from 1: 'C' is 67, and 67 - 64 gives 3.
      path_.append(letter).append(':').append(
          dosCurrentDirectory(static_cast<uint8_t>(letter - 64)));
    }
    readFolders();
  }

  void readFolders() {
    for (auto& f : folders_) f = DynString();
    folderCount_ = 0;
    folderSel_ = 0;
    folderTop_ = 0;
    LongNamePaths names(long_);
    if (path_.empty() || !dosFindFirst(path_)) return;
    for (int n = 0; n < kMaxScanEntries; ++n) {
      uint8_t attribute = 0;
      DynString entry = dosFindNext(attribute);
      if (entry.empty()) break;
      if ((attribute & kDosAttrFolder) != 0 && folderCount_ < kMaxFolders)
        folders_[folderCount_++] = entry;
    }
  }

  void enterFolder() {
    if (folderCount_ == 0) return;
    const DynString& folder = folders_[folderSel_];
    if (folder.view() == ".") {
      path_.keepRange(0, 2);
    } else if (folder.view() == "..") {
      size_t slash = path_.view().rfind('\\');
      if (slash == std::string_view::npos) return;
      path_.resize(static_cast<uint16_t>(slash));
    } else {
      if (!long_ && !isAsciiName(folder)) return;
      path_.append('\\').append(folder);
    }
    readFolders();
  }

  // Whether the folder `path` exists, named as the mode names it.
  bool folderExists(const DynString& path) const {
    LongNamePaths names(long_);
    return dosFolderExists(path);
  }

  void makeFolder() {
    DynString folder = long_ ? inputLongFileName(" Enter ", "Enter new folder name:", attrInput,
                                                 attrScreen, attrCursor, 0)
                             : inputFileName(" Enter ", "Enter new folder name:", attrInput,
                                             attrScreen, attrCursor, DynString(), 0);
    if (folder.empty()) return;
    LongNamePaths names(long_);
    DynString path = DynString(path_).append('\\').append(folder);
    if (dosIsExaminedDisk(path))
      showMessage("Error", kExaminedDiskMessage, attrAlert, 0);
    else if (dosMakeDirectory(path))
      readFolders();
    else
      showMessage("Error", "Error creating folder.", attrAlert, 0);
  }

  // A folder on a disk being examined takes the command only when the user says so: writing
  // there can overwrite what is being recovered. No (the default) keeps the dialog open.
  bool writeAllowed() const {
    LongNamePaths names(long_);
    return !dosFolderOnExaminedDisk(path_) ||
           askConfirmDefaultNo("Warning", kSameDiskQuestion, attrAlert, 0);
  }

  bool accepted() const {
    if (path_.empty()) return false;  // no drive to save on
    if (long_) {
      if (!editable_) return true;
      const std::string name = longName_.text();
      return !name.empty() && name != "." && name != ".." && name.size() <= kMaxLongNameBytes;
    }
    return !editable_ || (!name_.empty() && isDosNameShape(DynString(name_.text())));
  }

  void moveFocus(int step) {
    int at = 0;
    for (int i = 0; i < static_cast<int>(kOrder.size()); ++i)
      if (kOrder[i] == focus_) at = i;
    const int n = static_cast<int>(kOrder.size());
    do {
      // Adding n keeps the remainder from going negative: from the first control, step -1 gives (0
      // - 1 + 6) % 6 = 5, Cancel. The loop repeats to pass over the name field when it cannot be
      // edited.
      at = (at + step + n) % n;
    } while (kOrder[at] == focusName && !editable_);
    focus_ = kOrder[at];
  }

  void setDrive(int sel) {
    // Choosing the current drive again does nothing, so a folder already walked to is not lost.
    // The range test also stops Up on the first row, which asks for -1.
    if (sel < 0 || sel >= drives_.length() || sel == driveSel_) return;
    driveSel_ = static_cast<uint8_t>(sel);
    selectDrive();
  }

  void setFolder(int sel) {
    // End on an empty list asks for -1 and is refused here.
    if (sel < 0 || sel >= folderCount_) return;
    folderSel_ = static_cast<uint8_t>(sel);
  }

  void handleKey(uint16_t key) {
    if (key == kNameModeKey && hasMode_) return switchMode();
    if (toggle_ != nullptr && key == toggle_->key) {
      *toggle_->value = !*toggle_->value;
      return;
    }
    if (key == keyTab) return moveFocus(1);
    if (key == keyShiftTab) return moveFocus(-1);
    if (focus_ == focusDrives) {
      if (key == keyUp) setDrive(driveSel_ - 1);
      if (key == keyDown) setDrive(driveSel_ + 1);
      if (key == keyHome) setDrive(0);
      if (key == keyEnd) setDrive(drives_.length() - 1);
    } else if (focus_ == focusFolders) {
      if (key == keyUp) setFolder(folderSel_ - 1);
      if (key == keyDown) setFolder(folderSel_ + 1);
      if (key == keyHome) setFolder(0);
      if (key == keyEnd) setFolder(folderCount_ - 1);
    } else if (focus_ == focusName) {
      (long_ ? longName_ : name_).handleKey(key);
    }
  }

  TextWindow* window_ = nullptr;
  DynString drives_;
  uint8_t driveSel_ = 0;
  uint8_t driveTop_ = 0;
  DynString path_;
  DynString warnedPath_ = DynString("?");  // the path the bottom line was drawn for
  std::array<DynString, kMaxFolders> folders_;
  int folderCount_ = 0;
  uint8_t folderSel_ = 0;
  uint8_t folderTop_ = 0;
  LineEdit name_;  // the 8.3 name
  bool editable_;
  uint8_t focus_ = focusDrives;
  const DestinationToggle* toggle_ = nullptr;  // a choice on the mode line, if any
  bool hasMode_ = false;      // the copy dialog: the name mode is shown and can be switched
  bool long_ = false;         // long-name mode: path_ and the folders are UTF-8
  LineEdit longName_{"", longNameRules(), false};  // the name in long-name mode
};

}  // namespace

DynString chooseDestination(const DynString& name, bool nameEditable, uint32_t driveMask,
                            const DestinationToggle* toggle) {
  return DestinationDialog(name, nameEditable, driveMask, toggle).run();
}

DynString chooseDestinationFolder(uint32_t driveMask) {
  DynString path = DestinationDialog(DynString(), std::string(), false, driveMask).run();
  // The dialog gives folder + "\" + name; the name is empty here.
  if (!path.empty()) path.resize(static_cast<uint16_t>(path.length() - 1));
  return path;
}

void resetDestinationMemory() { lastAccepted = DynString(); }
DynString chooseCopyDestination(const DynString& dosName, const std::string& longName,
                                bool nameEditable, uint32_t driveMask) {
  return DestinationDialog(dosName, longName, nameEditable, driveMask).run();
}


}  // namespace kv
