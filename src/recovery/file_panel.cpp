#include "recovery/file_panel.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "base/cp437.h"
#include "base/unicode_text.h"
#include "platform/console.h"
#include "platform/dos_files.h"
#include "recovery/copy_items.h"
#include "recovery/copy_screen.h"
#include "recovery/deep_scan_screen.h"
#include "recovery/destination.h"
#include "recovery/folder_listing.h"
#include "recovery/panel_marks.h"
#include "recovery/long_name.h"
#include "recovery/safe_name.h"
#include "ui/dialogs.h"
#include "ui/progress_bar.h"
#include "ui/screen.h"
#include "viewer/sector_viewer.h"

namespace kv {

FilePreview filePreview = viewFileSectors;
PanelCarve panelCarve = nullptr;

namespace {

constexpr uint8_t kPanelCol = 27;
constexpr uint8_t kPanelRow = 1;
constexpr uint8_t kPanelWidth = 52;
constexpr uint8_t kPanelHeight = 22;
constexpr uint8_t kAttrFrame = 0x1F;
constexpr uint8_t kAttrHeader = 0x1E;
constexpr uint8_t kAttrCursorRow = 0xF1;
// Marked rows: yellow on blue, and under the cursor red on white, with a check mark in front.
constexpr uint8_t kAttrMarkedRow = 0x1E;
constexpr uint8_t kAttrMarkedCursorRow = 0xF4;
constexpr char kMarkChar = static_cast<char>(0xFB);
constexpr uint8_t kAttrWaitBox = 0x3F;
constexpr uint8_t kAttrNameLine = 0x70;  // the whole name of the item under the cursor
constexpr uint8_t kAttrWaitBar = 0x3E;
constexpr uint16_t kPanelHelp = 2;

constexpr int kFirstItemRow = 3;
constexpr int kVisibleRows = 18;
constexpr int kPageStep = 17;
constexpr int kPathWidth = 36;
// The long-name column of a row on a Unicode screen (the row's cells 3 to 38).
constexpr int kNameCol = 3;
constexpr int kNameCells = 36;
// The lines below the panels that show the whole name of the item under the cursor.
constexpr int kNameLineRow = 23;
constexpr int kNameLineCells = 2 * kScreenCols;
constexpr int kPageCol = 40;
constexpr int kKeyBarWidth = 50;  // visible characters of the key bar

constexpr uint8_t kFillDouble = 0xCD, kFillSingle = 0xC4;

// openFolder stores the result of readFolder or readDeletedFolder in status_ unconverted, so the
// numbers must agree with those return codes. enterFolder also sets statusDamaged itself, without
// a read.
enum PanelStatus : uint8_t { statusNone = 0, statusReadError = 1, statusPaged = 2, statusDamaged = 3 };

struct Header {
  int col;
  const char* text;
};
// An initializer_list doesn't own its elements. They last here because the layouts are
// namespace-scope constants; a ModeLayout built in a function and returned would refer to dead
// arrays.
struct ModeLayout {
  std::initializer_list<int> separators;
  std::initializer_list<Header> headers;
};
// The separator columns must equal kDosSeparators and kLongSeparator in folder_listing.cpp, or the
// junctions of the frame lines won't meet the vertical lines of the rows.
const ModeLayout kDosLayout = {{15, 26, 33, 44},
                               {{6, "Name"}, {19, "Size"}, {27, "Attrib"}, {37, "Date"}, {46, "Time"}}};
const ModeLayout kLongLayout = {{39}, {{13, "Long file name"}, {44, "Size"}}};

DynString chr(uint8_t c) { return DynString().append(static_cast<char>(c)); }

// "<< ROOT >>": the "." entry of a folder listing (not "..").
bool isRootRow(const FolderItem& item) { return item.dotEntry() && item.shortName[1] == ' '; }

// `bar` centred in the double line of the key bar: kKeyBarWidth visible characters and its "~"
// markers, which take no room on screen.
DynString filledKeyBar(DynString bar) {
  const auto length =
      static_cast<uint16_t>(kKeyBarWidth + std::count(bar.view().begin(), bar.view().end(), '~'));
  while (bar.length() < length) {
    bar.append(static_cast<char>(kFillDouble));
    if (bar.length() < length) bar = chr(kFillDouble).append(bar);
  }
  return bar.keepRange(0, length);
}

// A frame line of the panel: left corner, fill with a junction at each separator, right corner.
DynString frameLine(uint8_t left, uint8_t fill, uint8_t junction, uint8_t right,
                    const ModeLayout& layout) {
  std::string line(kPanelWidth, static_cast<char>(fill));
  line.front() = static_cast<char>(left);
  line.back() = static_cast<char>(right);
  for (int s : layout.separators) line[s] = static_cast<char>(junction);
  return DynString(line);
}

// A box of alert text lines that waits for any key.
void alertBox(uint8_t col, uint8_t row, uint8_t width, const DynString& title,
              std::initializer_list<std::pair<int, const char*>> lines) {
  TextWindow box(col, row, width, 7, attrAlert, frameDouble, title);
  // Three lines fill rows 2 to 4 of the seven, which leaves a blank row above the bottom frame.
  // More than four would run into the frame.
  int r = 2;
  for (const auto& [c, text] : lines) box.writeText(text, r++, c, attrAlert);
  readKey(0);
}

// `reason`: why the reader cannot bring the deleted file back, or "" when it cannot tell.
void damagedFileBox(const char* reason) {
  if (reason != nullptr && reason[0] != 0) {
    // The reasons are short sentences (under 40 characters).
    alertBox(15, 7, 51, "Error",
             {{5, "File cannot be brought back:"},
              {5, reason},
              {18, "Press any key to continue ..."}});
    return;
  }
  alertBox(15, 7, 51, "Error",
           {{5, "File has been overwritten or damaged."},
            {5, "Recovering is not possible."},
            {18, "Press any key to continue ..."}});
}

// The "Wait" box of the panel, with one line of text.
std::unique_ptr<TextWindow> waitBox(const char* text, int row, int col) {
  // The returned pointer owns the window, so the caller's scope decides how long the box stays up.
  auto box = std::make_unique<TextWindow>(20, 8, 40, 5, kAttrWaitBox, frameDouble, "Wait");
  box->writeText(DynString(text).append(" Please wait ..."), row, col, kAttrWaitBox);
  return box;
}

class FilePanel {
 public:
  FilePanel(FileSystem& fs, char letter, uint32_t folderRef, const DynString& path,
            uint32_t driveMask, const DynString& volumeName, const std::string& longPath,
            const DynString& rootPath, uint64_t volumeSectors)
      : fs_(fs), listing_(fs.folderListing()), folderRef_(folderRef), driveMask_(driveMask),
        letter_(letter), rootLength_(static_cast<uint16_t>(3 + rootPath.length())),
        volumeSectors_(volumeSectors) {
    path_.append(letter).append(":\\").append(rootPath);
    const std::string rootText = cp437ToUtf8(std::string(path_.view()));
    rootLongLength_ = rootText.size();
    path_.append(path);
    longPath_ = longPath.empty() || path.empty() ? cp437ToUtf8(std::string(path_.view()))
                                                 : rootText + longPath;
    if (!volumeName.empty()) volumeFolderName_ = volumeName;
  }

  void run() {
    TextWindow window(kPanelCol, kPanelRow, kPanelWidth, kPanelHeight, kAttrFrame, frameBlank,
                      DynString());
    window_ = &window;
    const int below = kNameLineRow * kScreenCols;
    below_.assign(screenPage.begin() + below * 2,
                  screenPage.begin() + (below + kNameLineCells) * 2);
    belowText_.assign(screenText.begin() + below, screenText.begin() + below + kNameLineCells);
    openFolder(folderRef_, false);
    bool frameDrawn = false;
    bool drawnMode = dosNames_;
    for (;;) {
      if (!frameDrawn || drawnMode != dosNames_) {
        drawFrame();
        frameDrawn = true;
        drawnMode = dosNames_;
      }
      drawPathLine();
      drawKeyBarLine();
      reportStatus();
      if (listing_.count == 0) {
        drawRows();
        // An empty volume (a formatted one) can still be carved.
        for (uint16_t key = readKey(kPanelHelp); key != keyEsc; key = readKey(kPanelHelp))
          if (key == keyCtrlR) carve();
        return;
      }
      if (cursor_ < top_) top_ = cursor_;
      if (cursor_ > top_ + kPageStep) top_ = static_cast<uint16_t>(cursor_ - kPageStep);
      drawRows();
      drawNameLine();
      if (!handleKey(readKey(kPanelHelp))) return;
    }
  }

 private:
  bool onItem() const { return cursor_ < listing_.count; }

  // Reads one page of a folder, with the Wait box up, and sorts it. Returns the read status.
  uint8_t readPage(uint32_t ref, bool deleted, uint16_t page) {
    auto box = waitBox("Scanning folder.", 2, 4);
    uint8_t result = deleted ? fs_.readDeletedFolder(ref, page) : fs_.readFolder(ref, page);
    sortListing(listing_);
    // The read has replaced the items, so the old cursor and scroll position would refer to
    // unrelated entries.
    cursor_ = 0;
    top_ = 0;
    return result;
  }

  void openFolder(uint32_t ref, bool deleted) {
    folderRef_ = ref;
    folderDeleted_ = deleted;
    status_ = readPage(ref, deleted, 0);
    unreadable_ = fs_.unreadableRecords();
    unusable_ = fs_.unusableEntries();
    page_ = -1;
    lastPage_ = false;
    marks_.clear();
  }

  void drawFrame() {
    const ModeLayout& layout = dosNames_ ? kDosLayout : kLongLayout;
    TextWindow& w = *window_;
    w.writeText(frameLine(0xC7, kFillSingle, 0xC2, 0xB6, layout), 1, 0, kAttrFrame);
    // The index listing_.count lies past the last item, which makes formatItemRow return the empty
    // row. Row 2 gets its separators this way, so the headers have to be written afterwards.
    for (int r = 2; r <= 20; ++r) w.writeText(formatItemRow(listing_, listing_.count, dosNames_), r, 0, kAttrFrame);
    w.writeText(frameLine(0xC8, kFillDouble, 0xCF, 0xBC, layout), 21, 0, kAttrFrame);
    for (const Header& h : layout.headers) w.writeText(h.text, 2, h.col, kAttrHeader);
  }

  void drawPathLine() {
    TextWindow& w = *window_;
    std::string blank(kPanelWidth, ' ');
    blank.front() = blank.back() = static_cast<char>(0xBA);
    w.writeText(DynString(blank), 0, 0, kAttrFrame);
    w.setAttr(0, 2, kPanelWidth - 4, kAttrHeader);
    // With marks, the path gives room to how many items and bytes are marked.
    DynString marked = marks_.summary();
    if (marked.empty()) {
      writePath(kPathWidth);
    } else {
      const int room = std::max(kPathWidth + 2 - marked.length() - 1, 10);
      writePath(room);
      w.writeChars(marked.keepRange(0, static_cast<uint16_t>(kPathWidth + 2 - room - 1)), 0,
                   2 + room + 1);
    }
    DynString page = page_ < 0 ? DynString("           ")
                               : DynString(" Page: ").append(DynString::fromNumber(page_, 3)).append(' ');
    w.writeChars(page, 0, kPageCol);
  }

  // The path of the folder in at most width cells: in the long-name view of a Unicode screen
  // with the volume's own names, its start cut with a mark when it is longer; otherwise the 8.3
  // path shortened.
  void writePath(int width) {
    if (unicodeCells() && !dosNames_) {
      std::vector<TextCell> cells = fitCellsKeepingEnd(longPath_, width);
      while (!cells.empty() && cells.back().ch == U' ') cells.pop_back();
      window_->writeCells(cells, 0, 2, kAttrHeader);
      return;
    }
    window_->writeChars(shortenPath(path_, static_cast<uint8_t>(width)), 0, 2);
  }

  // The whole name of the item under the cursor, on the two lines below the panels, when its
  // column cuts it (long-name view on a Unicode screen), and a symbolic link's name with its
  // target; what the lines held comes back when the cursor moves to a name that fits.
  void drawNameLine() {
    std::string name;
    if (unicodeCells() && !dosNames_ && onItem()) {
      const FolderItem& item = listing_.items[cursor_];
      name = item.unicodeDisplayName();
      if (item.kind == ItemKind::link) {
        // The target as stored, its control bytes shown as "?".
        name += " -> ";
        for (char c : item.linkTarget) name += static_cast<uint8_t>(c) < 0x20 ? '?' : c;
      } else if (textWidth(name) <= kNameCells) {
        name.clear();
      }
    }
    if (name.empty() && !nameLineShown_) return;
    nameLineShown_ = !name.empty();
    const int first = kNameLineRow * kScreenCols;
    if (name.empty()) {
      for (int c = 0; c < kNameLineCells; ++c) {
        putPageByte(first + c, below_[c * 2], below_[c * 2 + 1]);
        screenText[first + c] = belowText_[c];
      }
      return;
    }
    // A wide character that would straddle the end of the first line starts the second.
    std::vector<TextCell> cells = textCells(name);
    for (size_t k = kScreenCols - 1; k < cells.size() && k < kScreenCols; ++k)
      if (charClass(cells[k].ch) == CharClass::wide) cells.insert(cells.begin() + k, TextCell{U' ', {}});
    if (static_cast<int>(cells.size()) > kNameLineCells) {
      size_t keep = kNameLineCells - 1;
      if (cells[keep].ch == kWideRightHalf) --keep;
      cells.resize(keep);
      cells.push_back({kCutMark, {}});
    }
    cells.resize(kNameLineCells, TextCell{U' ', {}});
    for (int c = 0; c < kNameLineCells; ++c) putPageText(first + c, cells[c], kAttrNameLine);
  }

  void drawKeyBarLine() {
    if (!marks_.empty()) {
      drawKeyBar(filePanelMarksKeyBar(), '~', 22, 28, kKeyBarWidth, kAttrFrame, kAttrHeader);
      return;
    }
    bool onFolder = onItem() && listing_.itemIsFolder(cursor_);
    bool onDeleted = onItem() && listing_.itemIsDeleted(cursor_);
    bool canCopy = onItem() && !copyNameOf(listing_, cursor_).empty();
    bool onRoot = onItem() && isRootRow(listing_.items[cursor_]);
    drawKeyBar(filePanelKeyBar(dosNames_, onFolder, onDeleted, canCopy, onRoot), '~', 22, 28,
               kKeyBarWidth, kAttrFrame, kAttrHeader);
  }

  void drawRows() {
    for (int r = 0; r < kVisibleRows; ++r) {
      int i = top_ + r;
      window_->writeText(formatItemRow(listing_, static_cast<uint16_t>(i), dosNames_),
                         kFirstItemRow + r, 0, kAttrFrame);
      if (unicodeCells() && !dosNames_ && i < listing_.count)
        window_->writeCells(fitCells(listing_.items[i].unicodeDisplayName(), kNameCells),
                            kFirstItemRow + r, kNameCol, kAttrFrame);
      const bool marked = i < listing_.count && marks_.isMarked(markPage(), static_cast<uint16_t>(i));
      if (marked) {
        window_->writeChars(DynString().append(kMarkChar), kFirstItemRow + r, 1);
        window_->setAttr(kFirstItemRow + r, 1, 50, kAttrMarkedRow);
      }
      if (i == cursor_ && onItem())
        window_->setAttr(kFirstItemRow + r, 1, 50, marked ? kAttrMarkedCursorRow : kAttrCursorRow);
    }
  }

  // Items of file records that could not be read are missing from a listing or a folder copy.
  static void reportUnreadable(uint32_t records) {
    if (records == 0) return;
    DynString text = DynString::fromNumber(records, 0);
    text.append(records == 1 ? " MFT record could not be read." : " MFT records could not be read.");
    showMessage("Warning", text, attrAlert, 0);
  }

  // Entries that name items the reader could not list (damaged exFAT entry sets).
  static void reportUnusable(uint32_t entries) {
    if (entries == 0) return;
    DynString text = DynString::fromNumber(entries, 0);
    text.append(entries == 1 ? " entry set could not be used." : " entry sets could not be used.");
    showMessage("Warning", text, attrAlert, 0);
  }

  void reportStatus() {
    reportUnreadable(unreadable_);
    unreadable_ = 0;
    reportUnusable(unusable_);
    unusable_ = 0;
    if (status_ == statusReadError) {
      showMessage("Error", "Error reading folder structure.", attrAlert, 0);
      status_ = statusNone;
    } else if (status_ == statusPaged && page_ < 0) {
      alertBox(11, 7, 58, "Warning",
               {{5, "   Folder contains more than 256 items.  Read"},
                {5, "      the only first 256 ones. For reading"},
                {5, "prev/next block use  [Ctrl]+[PageUp]/[PageDown]."}});
      page_ = 0;
      drawPathLine();
    } else if (status_ == statusDamaged) {
      alertBox(14, 7, 53, "Error",
               {{5, "Folder is being overwritten or damaged."},
                {5, "Recovering is not possible."},
                {19, "Press any key to continue ..."}});
      status_ = statusNone;
    }
  }

  // Acts on one key; false when the panel closes.
  bool handleKey(uint16_t key) {
    const int count = listing_.count;
    switch (key) {
      case keyEsc:
        return false;
      case keyUp:
        if (cursor_ > 0) --cursor_;
        break;
      case keyDown:
        if (cursor_ + 1 < count) ++cursor_;
        break;
      case keyPgUp:
        cursor_ = cursor_ < kPageStep ? 0 : static_cast<uint16_t>(cursor_ - kPageStep);
        break;
      case keyPgDn:
        if (count > kPageStep && cursor_ <= count - (kPageStep + 1))
          cursor_ = static_cast<uint16_t>(cursor_ + kPageStep);
        else
          cursor_ = static_cast<uint16_t>(count - 1);
        break;
      case keyHome:
        cursor_ = 0;
        break;
      case keyEnd:
        cursor_ = static_cast<uint16_t>(count - 1);
        break;
      case keyTab:
        dosNames_ = !dosNames_;
        break;
      case keyEnter:
        if (listing_.itemIsFolder(cursor_))
          enterFolder();
        else
          previewFile();
        break;
      case keyIns:
      case ' ':
        marks_.toggle(markPage(), cursor_, listing_.items[cursor_]);
        if (cursor_ + 1 < count) ++cursor_;
        break;
      case '+':
      case '-':
        markByMask(key == '+');
        break;
      case '*':
        forEachItemOfFolder([this](int page, uint16_t row, const FolderItem& item) {
          marks_.set(page, row, item, !marks_.isMarked(page, row));
        });
        break;
      case keyCtrlC:
      case keyCtrlU:
        copyCommand(key == keyCtrlU);
        break;
      case keyCtrlD:
        deepScan();
        break;
      case keyCtrlR:
        carve();
        break;
      case keyCtrlPgDn:
        if (page_ >= 0 && !lastPage_) {
          ++page_;
          lastPage_ = readPage(folderRef_, folderDeleted_, static_cast<uint16_t>(page_)) < 2;
          status_ = statusPaged;
        }
        break;
      case keyCtrlPgUp:
        if (page_ > 0) {
          --page_;
          readPage(folderRef_, folderDeleted_, static_cast<uint16_t>(page_));
          lastPage_ = false;
          status_ = statusPaged;
        }
        break;
      default:
        break;
    }
    return true;
  }

  // Ctrl+D: the deep scan of the volume the panel shows, what it shows now left out. A tree of
  // a deep scan (rootPath given) reads the same volume, so it offers none of its own.
  void deepScan() {
    SectorSource* source = fs_.sectorSource();
    if (rootLength_ != 3 || source == nullptr) return;
    const uint64_t sectors = source->sectorLimit() != 0 ? source->sectorLimit() : volumeSectors_;
    deepScanWithScreen(*source, sectors, &fs_, letter_, driveMask_);
  }

  // Ctrl+R: the shell's carving of the volume's free space; a tree of a deep scan has no free
  // space of its own, so it offers none.
  void carve() {
    if (panelCarve != nullptr && rootLength_ == 3) panelCarve(fs_, volumeSectors_);
  }

  void enterFolder() {
    uint32_t ref = listing_.itemRef(cursor_);
    if (fs_.isFolderIntact(ref) == 0) {
      status_ = statusDamaged;
      return;
    }
    DynString name = listing_.pathName(cursor_);
    if (name.view() == ".") {
      path_.keepRange(0, rootLength_);
      longPath_.resize(rootLongLength_);
    } else if (name.view() == "..") {
      // Drop the last level: its trailing "\" and everything back to the previous one.
      std::string_view p = path_.view();
      if (p.size() > rootLength_) {
        size_t cut = p.rfind('\\', p.size() - 2);
        if (cut != std::string_view::npos) path_.resize(static_cast<uint16_t>(cut + 1));
      }
      if (longPath_.size() > rootLongLength_) {
        size_t cut = longPath_.rfind('\\', longPath_.size() - 2);
        if (cut != std::string::npos) longPath_.resize(cut + 1);
      }
    } else {
      path_.append(name).append('\\');
      longPath_.append(listing_.unicodePathName(cursor_)).append("\\");
    }
    openFolder(ref, listing_.itemIsDeleted(cursor_) != 0);
  }

  // Opens the file under the cursor with the "Reading file." box; false (file closed, message
  // shown) when it cannot be mapped. An existing item that fails gets the damaged-file box when
  // damagedBoxForExisting is set, else "Error reading file.".
  bool openCursorFile(bool damagedBoxForExisting) {
    const bool deleted = listing_.itemIsDeleted(cursor_) != 0;
    uint16_t opened = 0;
    {
      auto box = waitBox("Reading file.", 1, 3);
      box->writeText("(Press [ESC] to stop process)", 3, 8, kAttrWaitBox);
      TextWindow* bar = box.get();
      ProgressCallback progress = [bar](uint16_t percent) -> uint16_t {
        drawProgressBar(*bar, 2, 3, 34, percent / 3, kAttrWaitBar);  // a cell per 3 percent
        return escapePressed() ? 0 : 1;
      };
      opened = fs_.openFile(listing_.itemRef(cursor_), listing_.itemSize(cursor_),
                            deleted ? 1 : 0, progress);
    }
    if (opened != 0) return true;
    fs_.closeFile();
    if (deleted || damagedBoxForExisting)
      damagedFileBox(fs_.openFailureReason());
    else
      showMessage("Error", "Error reading file.", attrAlert, 0);
    return false;
  }

  void previewFile() {
    const uint64_t size = listing_.itemSize(cursor_);
    if (size == 0 || !openCursorFile(false)) return;
    if (listing_.itemIsCompressed(cursor_)) {
      alertBox(6, 7, 69, " WARNING ",
               {{5, "File has been compressed. You will see raw compressed data."},
                {5, "In case if you copy/unerase it,  file will be decompressed."},
                {35, "Press any key to continue ..."}});
    }
    // The viewer's title is the name as the view shows it; UTF-8 on a Unicode screen.
    DynString title = listing_.displayName(cursor_);
    if (unicodeCells())
      title = DynString(dosNames_ ? cp437ToUtf8(title.str())
                                  : listing_.items[cursor_].unicodeDisplayName());
    if (listing_.itemIsDeleted(cursor_)) title.append(" (restored)");
    if (filePreview != nullptr) filePreview(fs_, title, size);
    fs_.closeFile();
  }

  // Marks are kept per page: a folder read in one page keeps them on page 0.
  int markPage() const { return page_ < 0 ? 0 : page_; }

  // Calls fn for every item of the folder shown, page by page, then shows the page it was on.
  void forEachItemOfFolder(const std::function<void(int, uint16_t, const FolderItem&)>& fn) {
    if (page_ < 0) {
      for (uint16_t i = 0; i < listing_.count; ++i) fn(0, i, listing_.items[i]);
      return;
    }
    const uint16_t cursor = cursor_, top = top_;
    for (int page = 0; page <= 0xFFFF; ++page) {
      uint8_t result = readPage(folderRef_, folderDeleted_, static_cast<uint16_t>(page));
      for (uint16_t i = 0; i < listing_.count; ++i) fn(page, i, listing_.items[i]);
      if (result != kFolderPageFull) break;
    }
    rereadPage(cursor, top);
  }

  // Reads the page shown again (after other pages or folders were read through the listing)
  // and puts the cursor back.
  void rereadPage(uint16_t cursor, uint16_t top) {
    readPage(folderRef_, folderDeleted_, static_cast<uint16_t>(markPage()));
    cursor_ = listing_.count == 0 ? 0 : std::min<uint16_t>(cursor, listing_.count - 1);
    top_ = std::min(top, cursor_);
  }

  void markByMask(bool mark) {
    static DynString lastMask("*.*");
    DynString mask = inputMarkMask(mark ? " Mark " : " Unmark ", lastMask);
    if (mask.empty()) return;
    lastMask = mask;
    const MaskFold fold = maskFoldOf(fs_);
    // A Unicode screen's mask is UTF-8: it matches the names as the volume holds them.
    const bool utf8 = unicodeCells();
    forEachItemOfFolder([&](int page, uint16_t row, const FolderItem& item) {
      const bool hit = utf8 ? PanelMarks::matchesUtf8(item, mask.view(), fs_)
                            : PanelMarks::matches(item, mask, fold);
      if (hit) marks_.set(page, row, item, mark);
    });
  }

  // Ctrl+C (existing items) or Ctrl+U (deleted ones): the marked items when there are any;
  // else the item under the cursor: "<< ROOT >>" stands for the whole volume, a live folder
  // under Ctrl+U for its deleted items.
  void copyCommand(bool unerase) {
    if (!marks_.empty()) return copyMarked(unerase);
    const bool deleted = listing_.itemIsDeleted(cursor_) != 0;
    if (isRootRow(listing_.items[cursor_])) return copyWholeTree(unerase);
    if (unerase == deleted) return copyItem();
    if (unerase && listing_.itemIsFolder(cursor_) && !copyNameOf(listing_, cursor_).empty())
      return copyDeletedOfFolder();
  }

  // Runs a multi-item command with the copy windows, then reads the page shown again: the
  // command may have read other folders through the listing.
  template <typename Command>
  void runMultiCopy(Command command) {
    const uint16_t cursor = cursor_, top = top_;
    {
      CopyScreen screen;
      command(screen);
    }
    reportUnreadable(fs_.unreadableRecords());
    rereadPage(cursor, top);
  }

  // The dialog of a multi-item command: `name` is the folder the items go into, "" for the
  // folder chosen itself.
  DynString chooseGroupDestination(const FolderItem* item, const DynString& name) {
    const std::string longName =
        item ? safeLongName(item->unicodeName, name) : cp437ToUtf8(name.str());
    return chooseCopyDestination(name, longName, false, driveMask_);
  }

  void copyMarked(bool deletedOnly) {
    std::vector<FolderItem> items = marks_.items();
    DynString folder = chooseDestinationFolder(driveMask_);
    if (folder.empty()) return;
    runMultiCopy([&](CopyScreen& screen) {
      copyItems(fs_, items, folder, CopyItemsOptions{deletedOnly}, screen);
    });
  }

  void copyWholeTree(bool deletedOnly) {
    DynString folder = chooseGroupDestination(nullptr, volumeFolderName_);
    if (folder.empty()) return;
    runMultiCopy([&](CopyScreen& screen) {
      copyFolderTree(fs_, 0, folder, CopyItemsOptions{deletedOnly}, screen);
    });
  }

  // The dialog shows where the folder lands ("C:\DOCS"); its deleted items go below that name.
  void copyDeletedOfFolder() {
    std::vector<FolderItem> items{listing_.items[cursor_]};
    DynString path = chooseGroupDestination(&listing_.items[cursor_], copyNameOf(listing_, cursor_));
    const size_t slash = path.view().rfind('\\');
    if (slash == std::string_view::npos) return;
    DynString folder(path.view().substr(0, slash));
    runMultiCopy([&](CopyScreen& screen) {
      copyItems(fs_, items, folder, CopyItemsOptions{true}, screen);
    });
  }

  void copyItem() {
    DynString name = copyNameOf(listing_, cursor_);
    if (name.empty()) return;
    CopyScreen screen;
    const FolderItem& item = listing_.items[cursor_];
    const std::string longName = safeLongName(item.unicodeName, name);
    if (listing_.itemIsFolder(cursor_)) {
      const DynString path = chooseCopyDestination(name, longName, false, driveMask_);
      // The command takes the name mode the dialog was left in.
      CopyCommand command;
      copyFolder(command, fs_, cursor_, path, screen);
      reportUnreadable(fs_.unreadableRecords());
      return;
    }
    if (item.kind != ItemKind::file) {
      // A link is made, a device, FIFO or socket only named: neither has data to read.
      const DynString path = chooseCopyDestination(name, longName, true, driveMask_);
      if (path.empty()) return;
      CopyCommand command;
      copyOtherItem(command, item, path, screen);
      screen.result(command);
      return;
    }
    if (!openCursorFile(true)) return;
    const DynString path = chooseCopyDestination(name, longName, true, driveMask_);
    CopyCommand command;
    command.setItem(item);
    copyFile(command, fs_, listing_.itemSize(cursor_), path, screen);
    fs_.closeFile();
    if (path.empty()) return;
    // A single file ends with its result too: one file seen, whose incomplete note was told.
    command.seen = 1;
    command.incomplete = 0;
    command.lastIncomplete = DynString();
    screen.result(command);
  }

  FileSystem& fs_;
  FolderListing& listing_;
  TextWindow* window_ = nullptr;
  DynString path_;
  std::string longPath_;  // path_ with the volume's own names (UTF-8), for a Unicode screen
  bool nameLineShown_ = false;
  // The line below the panel as it was, put back when the name line goes.
  std::vector<uint8_t> below_;
  std::vector<TextCell> belowText_;
  uint32_t folderRef_;
  bool folderDeleted_ = false;
  uint8_t status_ = statusNone;
  uint32_t unreadable_ = 0;  // records the last folder read could not read, not yet reported
  uint32_t unusable_ = 0;    // entries of the last folder read it could not use, not yet reported
  int page_ = -1;
  bool lastPage_ = false;
  uint16_t cursor_ = 0;
  uint16_t top_ = 0;
  bool dosNames_ = true;
  uint32_t driveMask_;
  char letter_;
  uint16_t rootLength_;        // path_'s length at the root: "C:\" and the rootPath given
  size_t rootLongLength_ = 3;  // the same of longPath_
  uint64_t volumeSectors_;     // the volume's size where its source does not bound it
  PanelMarks marks_;
  DynString volumeFolderName_ = DynString("ROOT");
};

}  // namespace

DynString filePanelMarksKeyBar() {
  DynString bar = chr(0xB5);
  bar.append(" ~Ins~-Mark  ~+~/~-~/~*~-Mask  ~Ctrl+C~/~Ctrl+U~-Marked ").append(static_cast<char>(0xC6));
  return filledKeyBar(bar);
}

DynString filePanelKeyBar(bool dosNames, bool onFolder, bool onDeleted, bool canCopy,
                          bool onRoot) {
  DynString bar = chr(0xB5);
  bar.append(' ')
      .append(dosNames ? "~Tab~-Long names  " : "~Tab~-DOS names  ")
      .append(onFolder ? "~ENTER~-Scan" : "~ENTER~-Preview");
  if (canCopy) bar.append("  ").append(onDeleted ? "~Ctrl+U~-Unerase" : "~Ctrl+C~-Copy");
  else if (onRoot) bar.append("  ~Ctrl+C/U~-Volume");
  bar.append(' ').append(static_cast<char>(0xC6));
  return filledKeyBar(bar);
}

DynString copyNameOf(const FolderListing& listing, uint16_t index) {
  if (index >= listing.count) return DynString();
  return copyItemName(listing.items[index]);
}

void runFilePanel(FileSystem& fs, char letter, uint32_t folderRef, const DynString& path,
                  uint32_t driveMask, const DynString& volumeName, const std::string& longPath,
                  const DynString& rootPath, uint64_t volumeSectors) {
  if (!fs.isValid()) return;
  FilePanel(fs, letter, folderRef, path, driveMask, volumeName, longPath, rootPath, volumeSectors)
      .run();
}

}  // namespace kv
