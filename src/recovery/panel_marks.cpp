#include "recovery/panel_marks.h"

#include <string>

#include "platform/dos_files.h"
#include "recovery/copy_items.h"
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
  std::string text(initial.view().substr(0, kMaskLength));
  for (;;) {
    DynString field(text);
    field.resize(static_cast<uint16_t>(kMaskLength + 1));
    window.writeText(field, kMaskFieldRow, kMaskFieldCol, attrScreen);
    window.setAttr(kMaskFieldRow, kMaskFieldCol + static_cast<int>(text.size()), 1, attrCursor);
    const uint16_t key = readKey(0);
    if (key == keyEnter) return DynString(text);
    if (key == keyEsc) return DynString();
    if (key == keyBackspace) {
      if (!text.empty()) text.pop_back();
    } else if (key >= 33 && key <= 126 && text.size() < kMaskLength) {
      text.push_back(static_cast<char>(key));
    }
  }
}

}  // namespace kv
