#include "search/search.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "shell/shell_state.h"
#include "ui/dialogs.h"
#include "ui/screen.h"

namespace kv {

DynString searchMask;

namespace {

// All three windows of the search share one place and size.
constexpr uint8_t kWindowCol = 15;
constexpr uint8_t kWindowRow = 9;
constexpr uint8_t kWindowWidth = 50;
constexpr uint8_t kWindowHeight = 7;

// The mask dialog's edit field.
constexpr int kFieldRow = 4;
constexpr int kFieldCol = 7;
constexpr uint16_t kLastCursor = kSearchMaskLength - 1;

// The progress line of the search window.
constexpr int kProgressRow = 3;
constexpr int kProgressCol = 5;
constexpr uint16_t kProgressWidth = 40;
constexpr uint16_t kNoPercentage = 100;  // progress above this carries no percentage
constexpr uint8_t kShadeLight = 0xB0;
constexpr uint8_t kShadeDark = 0xB2;

// Result box fields.
constexpr uint16_t kValueWidth = 36;
constexpr int kValueCol = 12;
constexpr int kDeletedCol = 45;
constexpr int kDateCol = 17;
constexpr int kTimeCol = 43;
constexpr uint8_t kKeyBarRow = 15;
constexpr uint8_t kKeyBarCol = 24;
constexpr uint8_t kKeyBarWidth = 32;

// Characters a mask may hold besides the printable ASCII range: none of these can be part of a
// DOS name, and a space ends one.
constexpr std::string_view kRefusedMaskChars = "\"+,/:;<=>[\\]|";

bool isMaskChar(uint16_t key) {
  if (key < 0x21 || key > 0x7E) return false;
  return kRefusedMaskChars.find(static_cast<char>(key)) == std::string_view::npos;
}

// `text` cut or padded with spaces to exactly `width` characters.
DynString fitted(DynString text, uint16_t width) { return text.resize(width); }

// "..." and the last `keep` characters when `text` is longer than `limit`.
DynString tailOf(const DynString& text, uint16_t limit, uint16_t keep) {
  if (text.length() <= limit) return text;
  DynString tail = text;
  tail.dropFront(text.length() - keep);
  return DynString("...") + tail;
}

DynString twoDigits(uint32_t v) {
  std::string s = std::to_string(v % 100);
  if (s.size() < 2) s.insert(s.begin(), '0');
  return DynString(s);
}

// One part (base or extension) of the DOS match: a "*" in the mask ends the comparison there,
// and every "?" takes whatever character the name has at its place.
bool partMatches(std::string name, std::string mask) {
  if (size_t star = mask.find('*'); star != std::string::npos) {
    mask.resize(star);
    if (name.size() > mask.size()) name.resize(mask.size());
  }
  for (size_t i = 0; i < mask.size() && i < name.size(); ++i)
    if (mask[i] == '?') name[i] = '?';
  auto upper = [](std::string& s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  };
  upper(name);
  upper(mask);
  return name == mask;
}

// Splits at the first "."; without one the extension is empty.
void splitName(std::string_view s, std::string& base, std::string& ext) {
  size_t dot = s.find('.');
  base = std::string(s.substr(0, dot));
  ext = dot == std::string_view::npos ? std::string() : std::string(s.substr(dot + 1));
}

// One search: the progress window it draws on and the match the user chose.
struct SearchSession {
  TextWindow& progress;
  bool matched = false;  // a match was shown
  bool stopped = false;  // Esc while searching
  bool found = false;
  uint32_t parentRef = 0;
  DynString path;
};

// Shows one match and waits for Ctrl+F (go on: 1), Enter (choose it: 0) or Esc (stop: 0).
uint16_t showMatch(SearchSession& session, uint16_t isFolder, uint32_t parentRef, uint16_t deleted,
                   uint32_t size, uint16_t time, uint16_t date, const DynString& name,
                   const DynString& path) {
  session.matched = true;
  TextWindow box(kWindowCol, kWindowRow, kWindowWidth, kWindowHeight, attrDialog, frameDouble,
                 "Search Results");
  box.writeText("Found:", 1, 2, attrDialog);
  box.writeText(DynString(std::string(46, '-')), 2, 2, attrDialog);
  box.writeText("Location:", 3, 2, attrDialog);
  box.writeText("Size:                             Deleted:", 4, 2, attrDialog);
  box.writeText("Modified date:            Modified time:", 5, 2, attrDialog);

  box.writeText(fitted(name, kValueWidth), 1, kValueCol, attrScreen);
  DynString location = path.empty() ? DynString("<<ROOT>>") : tailOf(path, 36, 33);
  box.writeText(fitted(location, kValueWidth), 3, kValueCol, attrDialogHot);
  box.writeText(isFolder ? DynString("<<FOLDER>>") : DynString::fromNumber(size, 0), 4, kValueCol,
                attrDialogHot);
  box.writeText(deleted ? "Yes" : " No", 4, kDeletedCol, attrDialogHot);

  uint32_t day = date & 0x1F;
  uint32_t month = (date / 32) & 0x0F;
  uint32_t year = date / 512 + 1980;
  box.writeText(twoDigits(day) + "." + twoDigits(month) + "." + DynString::fromNumber(year, 0), 5,
                kDateCol, attrDialogHot);
  uint32_t hour = time / 2048;
  uint32_t minute = (time / 32) & 0x3F;
  box.writeText(twoDigits(hour) + ":" + twoDigits(minute), 5, kTimeCol, attrDialogHot);

  DynString bar = DynString("\xB5") + " ~ENTER~ - go to  ~Ctrl+F~ - next " + "\xC6";
  drawKeyBar(bar, '~', kKeyBarRow, kKeyBarCol, kKeyBarWidth, attrDialog, attrDialogHot);

  for (;;) {
    uint16_t key = readKey(0);
    if (key == keyCtrlF) return 1;
    if (key == keyEnter) {
      session.found = true;
      session.parentRef = parentRef;
      session.path = path;
      return 0;
    }
    if (key == keyEsc) return 0;
  }
}

}  // namespace

void resetSearchMask() { searchMask = DynString(); }

bool matchesMask(const DynString& name, const DynString& mask) {
  if (name.empty()) return false;
  if (mask.empty()) return true;
  std::string nameBase, nameExt, maskBase, maskExt;
  splitName(name.view(), nameBase, nameExt);
  splitName(mask.view(), maskBase, maskExt);
  if (maskBase.empty()) maskBase = "*";
  if (maskExt.empty()) maskExt = "*";
  return partMatches(nameBase, maskBase) && partMatches(nameExt, maskExt);
}

DynString inputSearchMask(const DynString& initial) {
  TextWindow window(kWindowCol, kWindowRow, kWindowWidth, kWindowHeight, attrDialog, frameDouble,
                    "Search");
  window.writeText("Type file name or mask to search by:", 2, 7, attrDialog);
  std::string text(initial.view());
  if (text.size() > kSearchMaskLength) text.resize(kSearchMaskLength);
  size_t cursor = 0;
  for (;;) {
    cursor = std::min<size_t>(cursor, kLastCursor);
    window.writeText(fitted(DynString(text), kSearchMaskLength), kFieldRow, kFieldCol, attrScreen);
    window.setAttr(kFieldRow, kFieldCol + static_cast<int>(cursor), 1, attrCursor);
    uint16_t key = readKey(0);
    switch (key) {
      case keyEnter:
        return DynString(text);
      case keyEsc:
        return DynString();
      case keyBackspace:
        if (cursor > 0) text.erase(--cursor, 1);
        break;
      case keyDel:
        if (cursor < text.size()) text.erase(cursor, 1);
        break;
      case keyLeft:
        if (cursor > 0) --cursor;
        break;
      case keyRight:
        if (cursor < text.size()) ++cursor;
        break;
      case keyHome:
        cursor = 0;
        break;
      case keyEnd:
        cursor = text.size();
        break;
      default:
        if (!isMaskChar(key)) break;
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(cursor), static_cast<char>(key));
        if (text.size() > kSearchMaskLength) text.resize(kSearchMaskLength);
        ++cursor;
        break;
    }
  }
}

DynString searchProgressText(uint16_t progress, const DynString& path) {
  if (progress > kNoPercentage) {
    DynString folder = path;
    if (!folder.empty()) folder.resize(folder.length() - 1);
    return fitted(tailOf(DynString("\\") + folder, kProgressWidth, 37), kProgressWidth);
  }
  std::string bar(kProgressWidth, static_cast<char>(kShadeLight));
  size_t dark = std::min<size_t>(static_cast<size_t>(progress) * 2 / 5, kProgressWidth);
  std::fill_n(bar.begin(), dark, static_cast<char>(kShadeDark));
  return DynString(bar);
}

bool searchDrive(FileSystem& fs, uint32_t& parentRef, DynString& path) {
  DynString mask = inputSearchMask(searchMask);
  if (mask.empty()) return false;
  searchMask = mask;

  auto progress = std::make_unique<TextWindow>(kWindowCol, kWindowRow, kWindowWidth,
                                               kWindowHeight, attrDialog, frameDouble, mask);
  progress->writeText("Search is in progress ....", 2, 5, attrDialog);
  progress->writeText("(Press [ESC] to stop process)", 4, 16, attrDialog);

  SearchSession session{*progress, false, false, false, 0, DynString()};
  fs.searchVolume([&session](uint16_t percent, uint16_t isFolder, uint32_t ref, uint16_t deleted,
                             uint32_t size, uint16_t time, uint16_t date, DynString name,
                             DynString folderPath) -> uint16_t {
    if (escapePressed()) {
      session.stopped = true;
      return 0;
    }
    session.progress.writeText(searchProgressText(percent, folderPath), kProgressRow, kProgressCol,
                               attrPanelHot);
    if (!matchesMask(name, searchMask)) return 1;
    return showMatch(session, isFolder, ref, deleted, size, time, date, name, folderPath);
  });
  progress.reset();

  // A whole volume searched without a match says so rather than just closing the window.
  if (!session.matched && !session.stopped)
    showMessage("Search", "No matching files found.", attrDialog, 0);
  if (!session.found) return false;
  parentRef = session.parentRef;
  path = session.path;
  return true;
}

bool runSearch(uint32_t& folderRef, DynString& path) {
  if (!currentFileSystem) return false;
  return searchDrive(*currentFileSystem, folderRef, path);
}

}  // namespace kv
