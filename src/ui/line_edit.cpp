#include "ui/line_edit.h"

#include <algorithm>
#include <vector>

#include "base/cp437.h"
#include "base/dyn_string.h"
#include "base/unicode_text.h"
#include "platform/console.h"

namespace kv {

LineEdit::LineEdit(std::string_view initial, const LineEditRules& rules, bool offerSelected)
    : rules_(rules) {
  if (rules_.text == LineText::utf8) {
    chars_ = scalarsOf(initial);
  } else {
    for (char c : initial) chars_.push_back(static_cast<uint8_t>(c));
  }
  while (!chars_.empty() && rules_.maxBytes != 0 && bytes() > rules_.maxBytes) chars_.pop_back();
  while (!chars_.empty() && rules_.maxCells > 0 && cells(0, chars_.size()) > rules_.maxCells)
    chars_.pop_back();
  selected_ = offerSelected && !chars_.empty();
  cursor_ = offerSelected ? chars_.size() : 0;
  keepCursorInField();
}

int LineEdit::cells(size_t from, size_t to) const {
  to = std::min(to, chars_.size());
  if (from >= to) return 0;
  if (rules_.text == LineText::codePage || !unicodeCells()) return static_cast<int>(to - from);
  return textWidth(utf8Of(std::u32string_view(chars_).substr(from, to - from)));
}

size_t LineEdit::bytes() const {
  return rules_.text == LineText::utf8 ? utf8Of(chars_).size() : chars_.size();
}

std::string LineEdit::text() const {
  if (rules_.text == LineText::utf8) return utf8Of(chars_);
  return std::string(chars_.begin(), chars_.end());
}

// The character a key types into this line, or 0 for a key that types none it takes.
char32_t LineEdit::typedCharacter(uint16_t key) const {
  if (key < 0x80) {
    const bool taken = key != 0 && rules_.acceptsAscii != nullptr &&
                       rules_.acceptsAscii(static_cast<char>(key));
    return taken ? key : 0;
  }
  if (!rules_.beyondAscii) return 0;
  if (key <= 0xFF) return rules_.text == LineText::utf8 ? kCp437[key] : key;
  // A character the code page lacks: only a UTF-8 line holds it.
  if (key == keyText && rules_.text == LineText::utf8 &&
      charClass(typedChar()) != CharClass::unshown)
    return typedChar();
  return 0;
}

void LineEdit::insert(char32_t c) {
  const std::u32string before = chars_;
  chars_.insert(chars_.begin() + static_cast<std::ptrdiff_t>(cursor_), c);
  if (rules_.maxBytes != 0 && bytes() > rules_.maxBytes) {
    chars_ = before;
    return;
  }
  while (rules_.maxCells > 0 && cells(0, chars_.size()) > rules_.maxCells) chars_.pop_back();
  cursor_ = std::min(cursor_ + 1, chars_.size());
}

// In a field of limited cells the cursor stops on its last cell.
void LineEdit::keepCursorInField() {
  cursor_ = std::min(cursor_, chars_.size());
  if (rules_.maxCells <= 0) return;
  while (cursor_ > 0 && cells(0, cursor_) > rules_.maxCells - 1) --cursor_;
}

void LineEdit::handleKey(uint16_t key) {
  keepCursorInField();
  const bool wasSelected = selected_;
  selected_ = false;
  switch (key) {
    case keyBackspace:
      if (wasSelected) {
        chars_.clear();
        cursor_ = 0;
      } else if (cursor_ > 0) {
        chars_.erase(--cursor_, 1);
      }
      return;
    case keyDel:
      if (wasSelected) {
        chars_.clear();
        cursor_ = 0;
      } else if (cursor_ < chars_.size()) {
        chars_.erase(cursor_, 1);
      }
      return;
    case keyLeft:
      if (cursor_ > 0) --cursor_;
      return;
    case keyRight:
      if (cursor_ < chars_.size()) ++cursor_;
      return;
    case keyHome:
      cursor_ = 0;
      return;
    case keyEnd:
      cursor_ = chars_.size();
      return;
    default:
      break;
  }
  const char32_t c = typedCharacter(key);
  if (c == 0) {
    selected_ = wasSelected;
    return;
  }
  if (wasSelected) {
    chars_.clear();
    cursor_ = 0;
  }
  insert(c);
}

void LineEdit::draw(TextWindow& window, int row, int col, int width, uint8_t fieldAttr,
                    uint8_t selectAttr, uint8_t cursorAttr, bool focused) {
  if (width <= 0) return;
  keepCursorInField();
  // The first character shown: the field scrolls so that the cursor stays in its last cell; a
  // selected text shows from its start.
  size_t left = 0;
  while (!selected_ && left < cursor_ && cells(left, cursor_) > width - 1) ++left;
  const std::u32string_view shown = std::u32string_view(chars_).substr(left);
  if (rules_.text == LineText::utf8 && unicodeCells()) {
    std::vector<TextCell> line = fitCells(utf8Of(shown), width);
    if (left > 0) {  // text scrolled off the start is marked as a cut is
      if (line.size() > 1 && line[1].ch == kWideRightHalf) line[1] = TextCell{U' ', {}};
      line[0] = TextCell{kCutMark, {}};
    }
    window.writeCells(line, row, col, fieldAttr);
  } else {
    std::string bytes;
    for (char32_t c : shown) {
      if (rules_.text == LineText::codePage) {
        bytes.push_back(static_cast<char>(c));
      } else {
        const int b = c < 0x80 ? static_cast<int>(c) : cp437FromUnicode(c);
        bytes.push_back(b < 0 ? '?' : static_cast<char>(b));
      }
    }
    DynString field(bytes);
    field.resize(static_cast<uint16_t>(width));
    window.writeText(field, row, col, fieldAttr);
  }
  if (!focused) return;
  if (selected_)
    window.setAttr(row, col, std::min(cells(left, chars_.size()), width), selectAttr);
  if (cells(left, cursor_) <= width - 1)
    window.setAttr(row, col + cells(left, cursor_), 1, cursorAttr);
}

}  // namespace kv
