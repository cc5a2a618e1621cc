#include "search/search.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "base/cp437.h"
#include "base/unicode_text.h"
#include "platform/console.h"
#include "ui/dialogs.h"
#include "ui/line_edit.h"
#include "ui/progress_bar.h"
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

// The progress line of the search window.
constexpr int kProgressRow = 3;
constexpr int kProgressCol = 5;
constexpr uint16_t kProgressWidth = 40;
constexpr uint16_t kNoPercentage = 100;  // progress above this carries no percentage

// Result box fields.
constexpr uint16_t kValueWidth = 36;
constexpr int kValueCol = 12;
constexpr int kDeletedCol = 45;
constexpr int kDateCol = 17;
constexpr int kTimeCol = 43;
constexpr uint8_t kKeyBarRow = 15;
constexpr uint8_t kKeyBarCol = 24;
constexpr uint8_t kKeyBarWidth = 32;

// Characters a mask may not hold although they are printable ASCII: none of these can be part
// of a DOS name. The space is taken (long names hold spaces), and so are code page characters
// from 80h on (accented letters): long names and DOS names hold them.
constexpr std::string_view kRefusedMaskChars = "\"+,/:;<=>[\\]|";

bool isMaskChar(char c) {
  if (c < 0x20 || c > 0x7E) return false;
  return kRefusedMaskChars.find(c) == std::string_view::npos;
}

// `text` cut or padded with spaces to exactly `width` characters.
DynString fitted(DynString text, uint16_t width) { return text.resize(width); }

// "..." and the last `keep` characters when `text` is longer than `limit`.
DynString tailOf(const DynString& text, uint16_t limit, uint16_t keep) {
  // With limit 36 and keep 33, a 40-character text loses its first 7 characters and gains "...",
  // which makes 36 again. Callers need keep + 3 to be no more than limit for the result to fit.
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

// The reporter of one search: the progress window it draws on and the result box shown for each
// match, which waits for Ctrl+F (next), Enter (choose it) or Esc (stop).
class SearchScreen final : public SearchReporter {
 public:
  explicit SearchScreen(const DynString& mask)
      : window_(kWindowCol, kWindowRow, kWindowWidth, kWindowHeight, attrDialog, frameDouble,
                unicodeCells() ? DynString() : mask) {
    if (unicodeCells())  // the mask is UTF-8: its title is laid out by cells
      window_.writeTitle(fitCells(mask.view(), std::min<int>(textWidth(mask.view()), kWindowWidth - 2)),
                         attrDialog);
    window_.writeText("Search is in progress ....", 2, 5, attrDialog);
    window_.writeText("(Press [ESC] to stop process)", 4, 16, attrDialog);
  }

  bool stopRequested() override { return escapePressed(); }

  void progress(uint16_t percent, const DynString& folderPath) override {
    // The text is 40 characters wide for a folder, so a short path also wipes the rest of a longer
    // one drawn before it.
    window_.writeText(searchProgressText(percent, folderPath), kProgressRow, kProgressCol,
                      attrPanelHot);
  }

  MatchAnswer match(const SearchMatch& m) override {
    TextWindow box(kWindowCol, kWindowRow, kWindowWidth, kWindowHeight, attrDialog, frameDouble,
                   "Search Results");
    box.writeText("Found:", 1, 2, attrDialog);
    box.writeText(DynString(std::string(46, '-')), 2, 2, attrDialog);
    box.writeText("Location:", 3, 2, attrDialog);
    box.writeText("Size:                             Deleted:", 4, 2, attrDialog);
    box.writeText("Modified date:            Modified time:", 5, 2, attrDialog);

    box.writeName(m.name.view(), m.name, 1, kValueCol, kValueWidth, attrScreen);
    if (m.path.empty()) {
      box.writeText(fitted(DynString("<<ROOT>>"), kValueWidth), 3, kValueCol, attrDialogHot);
    } else if (unicodeCells() && !m.longPath.empty()) {
      // The volume's own names; a long path keeps its end, its start cut with a mark.
      box.writeCells(fitCellsKeepingEnd(m.longPath, kValueWidth), 3, kValueCol, attrDialogHot);
    } else {
      box.writeText(fitted(tailOf(m.path, 36, 33), kValueWidth), 3, kValueCol, attrDialogHot);
    }
    const std::string size = std::to_string(m.size);
    box.writeText(m.isFolder ? DynString("<<FOLDER>>") : DynString(std::string_view(size)), 4,
                  kValueCol, attrDialogHot);
    box.writeText(m.deleted ? "Yes" : " No", 4, kDeletedCol, attrDialogHot);

    uint32_t day = m.date & 0x1F;
    uint32_t month = (m.date / 32) & 0x0F;
    uint32_t year = m.date / 512 + 1980;
    box.writeText(twoDigits(day) + "." + twoDigits(month) + "." + DynString::fromNumber(year, 0), 5,
                  kDateCol, attrDialogHot);
    uint32_t hour = m.time / 2048;
    uint32_t minute = (m.time / 32) & 0x3F;
    box.writeText(twoDigits(hour) + ":" + twoDigits(minute), 5, kTimeCol, attrDialogHot);

    DynString bar = DynString("\xB5") + " ~ENTER~ - go to  ~Ctrl+F~ - next " + "\xC6";
    drawKeyBar(bar, '~', kKeyBarRow, kKeyBarCol, kKeyBarWidth, attrDialog, attrDialogHot);

    for (;;) {
      uint16_t key = readKey(0);
      if (key == keyCtrlF) return MatchAnswer::next;
      if (key == keyEnter) return MatchAnswer::choose;
      if (key == keyEsc) return MatchAnswer::stop;
    }
  }

 private:
  TextWindow window_;
};

}  // namespace

void resetSearchMask() { searchMask = DynString(); }

DynString inputSearchMask(const DynString& initial) {
  TextWindow window(kWindowCol, kWindowRow, kWindowWidth, kWindowHeight, attrDialog, frameDouble,
                    "Search");
  window.writeText("Type file name or mask to search by:", 2, 7, attrDialog);
  // The mask is UTF-8 on a Unicode screen (matched against the volume's own names), code page
  // bytes otherwise; the field holds what fits in its cells. The previous mask is offered
  // selected: typing replaces it, an editing key keeps it.
  LineEditRules rules;
  rules.text = unicodeCells() ? LineText::utf8 : LineText::codePage;
  rules.maxCells = kSearchMaskLength;
  rules.acceptsAscii = isMaskChar;
  rules.beyondAscii = true;
  LineEdit line(initial.view(), rules, true);
  for (;;) {
    line.draw(window, kFieldRow, kFieldCol, kSearchMaskLength, attrScreen, attrSelect,
              attrCursor, true);
    const uint16_t key = readKey(0);
    if (key == keyEnter) return DynString(line.text());
    if (key == keyEsc) return DynString();
    line.handleKey(key);
  }
}

DynString searchProgressText(uint16_t progress, const DynString& path) {
  if (progress > kNoPercentage) {
    DynString folder = path;
    // Drops the "\" that ends a folder path; the root's empty path skips this and shows as "\"
    // alone.
    if (!folder.empty()) folder.resize(folder.length() - 1);
    return fitted(tailOf(DynString("\\") + folder, kProgressWidth, 37), kProgressWidth);
  }
  // Scales 0-100 percent to 0-40 cells, rounding down: 50 gives 20 and 99 gives 39.
  return progressBarText(kProgressWidth, progress * 2u / 5u);
}

bool searchDrive(FileSystem& fs, uint32_t& parentRef, DynString& path, std::string* longPath) {
  DynString mask = inputSearchMask(searchMask);
  if (mask.empty()) return false;
  searchMask = mask;

  SearchOutcome outcome;
  {
    SearchScreen screen(mask);
    outcome = searchVolumeByMask(fs, mask, screen, unicodeCells());
  }

  // A whole volume searched without a match says so rather than just closing the window.
  if (!outcome.matched && !outcome.stopped)
    showMessage("Search", "No matching files found.", attrDialog, 0);
  if (!outcome.chosen) return false;
  parentRef = outcome.parentRef;
  path = outcome.path;
  if (longPath) *longPath = outcome.longPath;
  return true;
}

}  // namespace kv
