// A scrollable single-selection list of text lines in a double-framed window. It runs no loop of
// its own: the owner calls handleKey once per key, the list moves the selection for the
// navigation keys, redraws, and hands every key back for the owner to act on. The selection
// index lives in the owner so that it survives the list being emptied and refilled.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/dyn_string.h"
#include "ui/screen.h"

namespace kv {

class ListBox {
 public:
  static constexpr int kMaxItems = 255;

  ListBox(uint8_t col, uint8_t row, uint8_t width, uint8_t height, uint8_t normalAttr,
          uint8_t selectAttr, DynString title, uint16_t helpContext);
  ~ListBox();
  ListBox(const ListBox&) = delete;
  ListBox& operator=(const ListBox&) = delete;

  // Adds a copy of text as the last item; ignored once 255 items are held.
  void addItem(const DynString& text);
  void clearItems();
  // Opens the window; idleSelectAttr colours the bar between keys (0: keep selectAttr).
  void open(uint8_t idleSelectAttr);
  // Draws with selectAttr, reads one key, moves the selection for the navigation keys, draws
  // with the idle attribute, and returns the key.
  uint16_t handleKey(uint8_t& selection);
  // Redraws the visible rows (scrolling so that the selection is visible) and the bar in attr.
  // Does nothing while no window is open.
  void draw(uint8_t attr);
  void closeWindow();

  uint8_t count() const { return static_cast<uint8_t>(items_.size()); }
  uint8_t top() const { return top_; }
  bool isOpen() const { return window_ != nullptr; }
  // The item at index, or an empty string past the last item.
  const DynString& item(uint8_t index) const;

 private:
  int visibleRows() const { return height_ >= 2 ? height_ - 2 : 0; }

  uint8_t col_;
  uint8_t row_;
  uint8_t width_;
  uint8_t height_;
  uint8_t normalAttr_;
  uint8_t selectAttr_;
  uint8_t idleSelectAttr_ = 0;
  DynString title_;
  uint16_t helpContext_;
  std::unique_ptr<TextWindow> window_;
  uint8_t top_ = 0;
  uint8_t selected_ = 0;
  std::vector<DynString> items_;
};

}  // namespace kv
