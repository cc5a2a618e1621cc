#include "recovery/panel_marks.h"

#include <string>

#include "base/cp437.h"
#include "platform/console.h"
#include "platform/dos_files.h"
#include "recovery/copy_items.h"
#include "ui/line_edit.h"
#include "ui/screen.h"

namespace kv {

namespace {

// Marked bytes are shown exactly below this, as a size text from it on.
constexpr uint64_t kExactBytesLimit = 100000000;

constexpr uint8_t kMaskCol = 20;
constexpr uint8_t kMaskRow = 9;
constexpr uint8_t kMaskWidth = 40;
constexpr uint8_t kMaskHeight = 6;
constexpr int kMaskFieldRow = 3;
constexpr int kMaskFieldCol = 4;
constexpr size_t kMaskLength = 30;

}  // namespace

bool PanelMarks::markable(const FolderItem& item) { return !copyItemName(item).empty(); }

bool PanelMarks::matches(const FolderItem& item, const DynString& mask, const MaskFold& fold) {
  const DynString shortName = item.shortDisplayName();
  const DynString longName = item.longDisplayName();
  return matchesMask(shortName, mask, fold) ||
         (!longName.empty() && matchesMask(longName, mask, fold));
}

bool PanelMarks::matchesUtf8(const FolderItem& item, std::string_view mask, const FileSystem& fs) {
  // The 8.3 name in UTF-8 too: a character the code page lacks would become "?" in the mask's
  // code page form, and match anything there.
  return matchesMaskUtf8(cp437ToUtf8(item.shortDisplayName().str()), mask, &fs) ||
         matchesMaskUtf8(item.unicodeDisplayName(), mask, &fs);
}

void PanelMarks::set(int page, uint16_t row, const FolderItem& item, bool marked) {
  if (!marked) {
    marks_.erase({page, row});
  } else if (markable(item)) {
    marks_[{page, row}] = item;
  }
}

uint64_t PanelMarks::bytes() const {
  uint64_t total = 0;
  for (const auto& [where, item] : marks_)
    if ((item.attributes & kAttrFolder) == 0) total += item.size;
  return total;
}

std::vector<FolderItem> PanelMarks::items() const {
  std::vector<FolderItem> out;
  out.reserve(marks_.size());
  for (const auto& [where, item] : marks_) out.push_back(item);
  return out;
}

DynString PanelMarks::summary() const {
  if (marks_.empty()) return DynString();
  const uint64_t total = bytes();
  DynString text = DynString::fromNumber(static_cast<uint32_t>(marks_.size()), 0);
  text.append(" marked, ");
  if (total < kExactBytesLimit) {
    text.append(DynString::fromNumber(static_cast<uint32_t>(total), 0)).append(" bytes");
  } else {
    text.append(formatSize((total + 511) / 512).trim());
  }
  return text;
}

DynString inputMarkMask(const DynString& title, const DynString& initial) {
  TextWindow window(kMaskCol, kMaskRow, kMaskWidth, kMaskHeight, attrDialog, frameDouble, title);
  window.writeText("File name or mask (* and ?):", 2, kMaskFieldCol, attrDialog);
  LineEditRules rules;
  rules.text = unicodeCells() ? LineText::utf8 : LineText::codePage;
  rules.maxCells = kMaskLength + 1;
  rules.acceptsAscii = [](char c) { return c >= 0x20 && c <= 0x7E; };  // long names hold spaces
  rules.beyondAscii = unicodeCells();
  LineEdit line(initial.view(), rules, true);
  for (;;) {
    line.draw(window, kMaskFieldRow, kMaskFieldCol, kMaskLength + 1, attrScreen, attrSelect,
              attrCursor, true);
    const uint16_t key = readKey(0);
    if (key == keyEnter) return DynString(line.text());
    if (key == keyEsc) return DynString();
    line.handleKey(key);
  }
}

}  // namespace kv
