/*
 * Holds a bounded list of lines and shows the part around the selection in a window. handleKey
 * takes over the owner's selection, draws, reads one key, and writes the moved selection back
 * before drawing again. Scrolling is settled in draw, which shifts top_ just far enough to show
 * selected_. Items can change with or without an open window and appear at the next draw.
 */
#include "ui/list_box.h"

#include <algorithm>

namespace kv {

ListBox::ListBox(uint8_t col, uint8_t row, uint8_t width, uint8_t height, uint8_t normalAttr,
                 uint8_t selectAttr, DynString title, uint16_t helpContext)
    : col_(col),
      row_(row),
      width_(width),
      height_(height),
      normalAttr_(normalAttr),
      selectAttr_(selectAttr),
      title_(std::move(title)),
      helpContext_(helpContext) {}

ListBox::~ListBox() {
  // The window restores the screen it covered, as closeWindow would.
  window_.reset();
  clearItems();
}

void ListBox::addItem(const DynString& text) {
  if (items_.size() >= kMaxItems) return;
  items_.push_back(text);
}

const DynString& ListBox::item(uint8_t index) const {
  static const DynString kNone;
  return index < items_.size() ? items_[index] : kNone;
}

void ListBox::clearItems() {
  while (!items_.empty()) items_.pop_back();
}

void ListBox::open(uint8_t idleSelectAttr) {
  idleSelectAttr_ = idleSelectAttr;
  // The old window must put its page back before the new one saves it; otherwise the new window
  // would save the old one's picture, and the old one's late restore would wipe the new frame.
  window_.reset();  // a second open replaces the first window
  window_ = std::make_unique<TextWindow>(col_, row_, width_, height_, normalAttr_, frameDouble,
                                         title_);
}

uint16_t ListBox::handleKey(uint8_t& selection) {
  selected_ = selection;
  draw(selectAttr_);
  uint16_t key = readKey(helpContext_);

  // Signed arithmetic: count - 1 and count - height + 2 go below 0 for short lists.
  int sel = selected_;
  int count = static_cast<int>(items_.size());
  int last = std::max(count - 1, 0);
  int page = std::max(static_cast<int>(height_) - 3, 0);  // one less than the visible rows
  switch (key) {
    case keyUp:
      if (sel > 0) sel -= 1;
      break;
    case keyDown:
      if (sel < count - 1) sel += 1;
      break;
    case keyPgUp:
      sel = sel >= page ? sel - page : 0;
      break;
    case keyPgDn:
      // With 20 items and height 12, page is 9: from 10 the selection goes to 19, while from 11 it
      // takes last, also 19, instead of 20.
      sel = sel <= count - height_ + 2 ? sel + page : last;
      break;
    case keyHome:
      sel = 0;
      break;
    case keyEnd:
      sel = last;
      break;
    default:
      break;
  }
  selected_ = static_cast<uint8_t>(std::clamp(sel, 0, 255));
  selection = selected_;

  draw(idleSelectAttr_ != 0 ? idleSelectAttr_ : selectAttr_);
  return key;
}

void ListBox::draw(uint8_t attr) {
  if (!window_) return;
  int rows = visibleRows();
  if (rows == 0) return;
  if (selected_ < top_) top_ = selected_;
  // With 10 rows, top_ 0 and selected_ 12, top_ becomes 3, so the selection sits on the bottom
  // row.
  if (top_ + rows - 1 < selected_) top_ = static_cast<uint8_t>(selected_ - (rows - 1));

  int inner = width_ >= 2 ? width_ - 2 : 0;
  for (int i = 0; i < rows; ++i) {
    DynString line;
    size_t index = static_cast<size_t>(top_) + i;
    if (index < items_.size()) line = items_[index];
    line.resize(static_cast<uint16_t>(inner));
    window_->writeText(line, i + 1, 1, normalAttr_);
  }
  // The bar comes last because writeText has just given the row normalAttr_.
  window_->setAttr(selected_ - top_ + 1, 1, inner, attr);
}

void ListBox::closeWindow() { window_.reset(); }

}  // namespace kv

