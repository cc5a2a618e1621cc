// ScrollView: a framed window holding up to 255 text lines, the first few fixed at the top and
// the rest scrolling under Home, Up, End and Down, with a scroll bar in the right border.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/dyn_string.h"
#include "ui/screen.h"

namespace kv {

class ScrollView {
 public:
  static constexpr uint16_t kMaxLines = 255;

  ScrollView(uint8_t col, uint8_t row, uint8_t width, uint8_t height, uint8_t fixedLines,
             uint8_t attr, const DynString& title, uint16_t helpContext);
  ~ScrollView();
  ScrollView(const ScrollView&) = delete;
  ScrollView& operator=(const ScrollView&) = delete;

  // The title is a name as the volume holds it (UTF-8), shown by cells on a Unicode screen.
  void setUtf8Title() { utf8Title_ = true; }
  // Opens the double-framed window with the title; scrolls back to the top.
  void open();
  // Appends a copy of text; ignored once 255 lines are held.
  void addLine(const DynString& text);
  // Drops every line and scrolls back to the top.
  void clearLines();
  // Draws, reads one key, scrolls for Home, Up, End and Down, draws again and returns the key.
  uint16_t handleKey();
  // Draws the lines and the scroll bar into the open window (nothing when it is closed).
  void draw();
  // Closes the window; the screen beneath comes back.
  void close();

  uint8_t lineCount() const { return static_cast<uint8_t>(lines_.size()); }
  uint8_t topLine() const { return topLine_; }
  const DynString& line(uint8_t index) const;
  bool isOpen() const { return window_ != nullptr; }

 private:
  // The largest topLine: the scrolling lines that do not fit below the fixed ones.
  int maxTopLine() const;

  uint8_t col_;
  uint8_t row_;
  uint8_t width_;
  uint8_t height_;
  uint8_t fixedLines_;
  uint8_t attr_;
  DynString title_;
  bool utf8Title_ = false;
  uint16_t helpContext_;
  std::unique_ptr<TextWindow> window_;
  uint8_t topLine_ = 0;
  std::vector<DynString> lines_;
};

}  // namespace kv
