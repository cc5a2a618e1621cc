#include "ui/screen.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "platform/console.h"

namespace kv {

void (*helpHook)(uint16_t) = nullptr;

TextWindow::TextWindow(uint8_t col, uint8_t row, uint8_t width, uint8_t height, uint8_t attr,
                       uint8_t frameStyle, DynString title)
    : col_(col), row_(row), width_(width), height_(height) {
  console().activate();
  saved_.assign(screenPage.begin(), screenPage.begin() + kSavedPageBytes);
  savedText_.assign(screenText.begin(), screenText.end());

  const auto& frame = kFrameChars[frameStyle == frameDouble ? frameDouble : frameBlank];
  // The cells of a row of each kind (top, middle, bottom), made once each when first needed.
  std::array<uint8_t, 2 * 256> rowCells[3];
  unsigned made = 0;  // a bit for each kind made
  for (int r = 0; r < height_; ++r) {
    // 0, 3 or 6: the top, middle or bottom triple of the frame set.
    int base = r == 0 ? 0 : (r == height_ - 1 ? 6 : 3);
    if (uint8_t* cells = runOnPage(r, 0, width_)) {
      // The whole row lies on the page: it is copied in as a whole.
      std::array<uint8_t, 2 * 256>& row = rowCells[base / 3];
      const unsigned bit = 1u << (base / 3);
      if ((made & bit) == 0) {
        for (int c = 0; c < width_; ++c) {
          int which = c == 0 ? 0 : (c == width_ - 1 ? 2 : 1);
          row[c * 2] = frame[base + which];
          row[c * 2 + 1] = attr;
        }
        made |= bit;
      }
      std::memcpy(cells, row.data(), static_cast<size_t>(width_) * 2);
      clearText(r, 0, width_);
      continue;
    }
    for (int c = 0; c < width_; ++c) {
      int which = c == 0 ? 0 : (c == width_ - 1 ? 2 : 1);
      putCell(r, c, frame[base + which], attr);
    }
  }

  if (!title.empty()) {
    DynString label = DynString(" ") + title + " ";
    // A title longer than the window (a caller's mistake) starts at the left corner.
    int start = std::max(0, (static_cast<int>(width_) - label.length()) / 2);
    writeText(label, 0, start, attr);
  }
}

TextWindow::~TextWindow() {
  std::copy(saved_.begin(), saved_.end(), screenPage.begin());
  std::copy(savedText_.begin(), savedText_.end(), screenText.begin());
}

int TextWindow::cellIndex(int row, int col) const {
  // Row 1, column 2 of a window at row 5, column 10 is cell 6 x 80 + 12 = 492, bytes 984 and 985.
  long index = (static_cast<long>(row_) + row) * kScreenCols + col_ + col;
  if (index < 0 || index >= kScreenRows * kScreenCols) return -1;
  return static_cast<int>(index);
}

uint8_t* TextWindow::runOnPage(int row, int col, int count) const {
  long first = (static_cast<long>(row_) + row) * kScreenCols + col_ + col;
  if (count <= 0 || first < 0 || first + count > kScreenRows * kScreenCols) return nullptr;
  return screenPage.data() + first * 2;
}

void TextWindow::putCell(int row, int col, uint8_t ch, uint8_t attr) {
  int index = cellIndex(row, col);
  if (index < 0) return;
  putPageByte(index, ch, attr);
}

void TextWindow::clearText(int row, int col, int count) {
  long first = (static_cast<long>(row_) + row) * kScreenCols + col_ + col;
  for (long i = std::max(first, 0L); i < first + count && i < kPageCells; ++i)
    screenText[static_cast<size_t>(i)] = TextCell{};
}

void TextWindow::writeText(const DynString& text, int row, int col, uint8_t attr) {
  if (uint8_t* cells = runOnPage(row, col, text.length())) {
    std::string_view chars = text.view();
    for (size_t i = 0, n = text.length(); i < n; ++i) {
      cells[i * 2] = static_cast<uint8_t>(chars[i]);
      cells[i * 2 + 1] = attr;
    }
    clearText(row, col, text.length());
    return;
  }
  for (uint16_t i = 0; i < text.length(); ++i) putCell(row, col + i, text.charAt(i), attr);
}

void TextWindow::writeChars(const DynString& text, int row, int col) {
  for (uint16_t i = 0; i < text.length(); ++i) {
    int index = cellIndex(row, col + i);
    if (index >= 0) {
      screenPage[index * 2] = text.charAt(i);
      screenText[index] = TextCell{};
    }
  }
}

int TextWindow::writeCells(const std::vector<TextCell>& cells, int row, int col, uint8_t attr) {
  for (size_t i = 0; i < cells.size(); ++i) {
    int index = cellIndex(row, col + static_cast<int>(i));
    if (index < 0) continue;
    // A wide character whose right half would fall on the next screen row shows as a mark.
    const bool lastColumn = index % kScreenCols == kScreenCols - 1;
    if (lastColumn && charClass(cells[i].ch) == CharClass::wide) {
      putPageText(index, TextCell{kUnshownMark, {}}, attr);
    } else if (cells[i].ch == kWideRightHalf && index % kScreenCols == 0) {
      putPageByte(index, ' ', attr);
    } else {
      putPageText(index, cells[i], attr);
    }
  }
  return static_cast<int>(cells.size());
}

void TextWindow::writeName(std::string_view utf8, const DynString& codePage, int row, int col,
                           int width, uint8_t attr) {
  if (unicodeCells()) {
    writeCells(fitCells(utf8, width), row, col, attr);
    return;
  }
  DynString shown = codePage;
  shown.resize(static_cast<uint16_t>(std::max(width, 0)));
  writeText(shown, row, col, attr);
}

void TextWindow::writeTitle(const std::vector<TextCell>& title, uint8_t attr) {
  if (title.empty()) return;
  std::vector<TextCell> label{TextCell{U' ', {}}};
  label.insert(label.end(), title.begin(), title.end());
  label.push_back(TextCell{U' ', {}});
  if (label.size() > width_) label.resize(width_);
  writeCells(label, 0, (width_ - static_cast<int>(label.size())) / 2, attr);
}

void TextWindow::setAttr(int row, int col, int count, uint8_t attr) {
  count = std::min(count, kScreenRows * kScreenCols);  // more than a page changes nothing more
  for (int i = 0; i < count; ++i) {
    int index = cellIndex(row, col + i);
    if (index >= 0) screenPage[index * 2 + 1] = attr;
  }
}

uint16_t readKey(uint16_t helpContext) {
  uint16_t key = 0;
  if (!takeKeptKey(key)) key = console().readKey();
  if (key == keyF1 && helpHook != nullptr && helpContext != 0) helpHook(helpContext);
  return key;
}

bool keyPressed() { return hasKeptKey() || console().keyPressed(); }

bool escapePressed() {
  if (!console().keyPressed()) return false;
  // Read straight from the console, so kept keys are not examined again and F1 opens no help. With
  // A, B and Esc waiting, the third call returns true.
  uint16_t key = console().readKey();
  if (key == keyEsc) return true;
  keepKey(key);
  return false;
}

Answer askYesNo(uint16_t helpContext) {
  for (;;) {
    // F1 shows the help inside readKey and then lands in default, so the question stays open.
    switch (readKey(helpContext)) {
      case keyEsc: return answerEsc;
      case 'N':
      case 'n': return answerNo;
      case 'Y':
      case 'y': return answerYes;
      default: break;
    }
  }
}

}  // namespace kv
