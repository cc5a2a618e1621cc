#include "viewer/scroll_view.h"

#include <algorithm>

#include "base/unicode_text.h"
#include "platform/console.h"

namespace kv {

namespace {

// Code page 437 characters of the scroll bar.
constexpr char kArrowUp = '\x1E';
constexpr char kArrowDown = '\x1F';
constexpr char kTrack = '\xB0';  // light shade
constexpr char kThumb = '\xB2';  // dark shade

// Exchanges foreground and background: 1Fh becomes F1h, the cast dropping the bits shifted past
// the byte.
uint8_t swapNibbles(uint8_t attr) { return static_cast<uint8_t>((attr << 4) | (attr >> 4)); }

// text cut or padded with spaces to exactly width characters.
DynString fitted(const DynString& text, int width) {
  DynString out(text);
  // A width below 0, from a window narrower than its frame, would otherwise wrap to a huge
  // uint16_t.
  out.resize(static_cast<uint16_t>(std::max(width, 0)));
  return out;
}

}  // namespace

ScrollView::ScrollView(uint8_t col, uint8_t row, uint8_t width, uint8_t height, uint8_t fixedLines,
                       uint8_t attr, const DynString& title, uint16_t helpContext)
    : col_(col),
      row_(row),
      width_(width),
      height_(height),
      fixedLines_(fixedLines),
      attr_(attr),
      title_(title),
      helpContext_(helpContext) {}

ScrollView::~ScrollView() = default;

void ScrollView::open() {
  const bool cells = utf8Title_ && unicodeCells();
  window_ = std::make_unique<TextWindow>(col_, row_, width_, height_, attr_, frameDouble,
                                         cells ? DynString() : title_);
  if (cells) {
    const int room = std::min(textWidth(title_.view()), width_ - 4);
    window_->writeTitle(fitCells(title_.view(), room), attr_);
  }
  topLine_ = 0;
}

void ScrollView::addLine(const DynString& text) {
  if (lines_.size() >= kMaxLines) return;
  lines_.push_back(text);
}

void ScrollView::clearLines() {
  lines_.clear();
  topLine_ = 0;
}

const DynString& ScrollView::line(uint8_t index) const {
  static const DynString kEmpty;
  return index < lines_.size() ? lines_[index] : kEmpty;
}

int ScrollView::maxTopLine() const {
  // With 40 lines and height 20, 18 rows lie inside the frame, so the top stops at 22 and the
  // bottom row shows index 39.
  return std::max(static_cast<int>(lines_.size()) - height_ + 2, 0);
}

uint16_t ScrollView::handleKey() {
  draw();
  uint16_t key = readKey(helpContext_);
  switch (key) {
    case keyHome:
      topLine_ = 0;
      break;
    case keyUp:
      if (topLine_ > 0) --topLine_;
      break;
    case keyEnd:
      topLine_ = static_cast<uint8_t>(maxTopLine());
      break;
    case keyDown:
      if (topLine_ < maxTopLine()) ++topLine_;
      break;
    default:
      break;
  }
  // The second draw shows the new place while the owner acts on the key.
  draw();
  return key;
}

void ScrollView::draw() {
  if (!window_) return;
  const int w = width_;
  const int h = height_;
  const int f = fixedLines_;
  const int inner = w - 2;
  const int count = static_cast<int>(lines_.size());

  // Fixed lines are padded as well, so that a shorter status never leaves the tail of a longer
  // one behind.
  for (int r = 1; r <= f && r <= h - 2; ++r) {
    const DynString& text = r - 1 < count ? lines_[r - 1] : DynString();
    window_->writeText(fitted(text, inner), r, 1, attr_);
  }
  for (int r = f + 1; r <= h - 2; ++r) {
    int index = f + topLine_ + (r - f - 1);
    const DynString& text = index < count ? lines_[index] : DynString();
    window_->writeText(fitted(text, inner), r, 1, attr_);
  }

  // Scroll bar in the right border, below the fixed lines.
  if (f + 1 > h - 2 || w < 1) return;
  const int bar = w - 1;
  const uint8_t arrowAttr = swapNibbles(attr_);
  window_->writeText(DynString(std::string_view(&kArrowUp, 1)), f + 1, bar, arrowAttr);
  window_->writeText(DynString(std::string_view(&kArrowDown, 1)), h - 2, bar, arrowAttr);
  const int trackFirst = f + 2;
  const int trackLast = h - 3;
  for (int r = trackFirst; r <= trackLast; ++r)
    window_->writeText(DynString(std::string_view(&kTrack, 1)), r, bar, attr_);
  if (count > h - 2 && trackFirst <= trackLast) {
    // With height 20, 2 fixed lines and 40 lines in all, span is 22 and the track covers rows 4 to
    // 17; topLine_ 22 gives 4 + 13 x 22 / 22 = 17, the track's end. Without fixed lines span can
    // be 0 (height 20, 20 lines), hence the test before dividing.
    int span = count + f - h;
    int thumb = span > 0 ? trackFirst + ((h - f - 5) * topLine_) / span : trackFirst;
    thumb = std::clamp(thumb, trackFirst, trackLast);
    window_->writeText(DynString(std::string_view(&kThumb, 1)), thumb, bar, attr_);
  }
}

void ScrollView::close() { window_.reset(); }

}  // namespace kv
