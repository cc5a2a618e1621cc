#include "ui/dialogs.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/unicode_text.h"
#include "platform/console.h"
#include "ui/line_edit.h"

namespace kv {

namespace {

constexpr uint8_t kBoxHeight = 5;
constexpr uint8_t kContentRow = 2;
constexpr uint8_t kContentCol = 3;
constexpr uint8_t kNumberFieldWidth = 10;
constexpr uint8_t kFileNameFieldWidth = 12;

// Box positions are 8-bit: a text longer than a box allows wraps the position, as on the
// original screen; the window writers keep every cell on the page regardless.
uint8_t boxLeft(int centre, const DynString& text) {
  return static_cast<uint8_t>(centre - static_cast<uint8_t>(text.length()) / 2);
}
uint8_t boxWidth(int extra, const DynString& text) {
  return static_cast<uint8_t>(static_cast<uint8_t>(text.length()) + extra);
}

bool digitChar(char c) { return std::strchr(kDigitChars, c) != nullptr; }
bool fileNameChar(char c) { return std::strchr(kFileNameChars, c) != nullptr; }
// Every character from the space on but "/", "\\" and DEL: what a host name holds.
bool longNameChar(char c) { return c >= 0x20 && c != '/' && c != '\\' && c != 0x7F; }

// The key loop of the input boxes over their one-line editor (LineEdit, which the search box and
// the destination dialog share). Returns the accepted text, or nothing on Esc. accept decides
// whether Enter closes the box with a non-empty text.
std::optional<DynString> editLine(TextWindow& window, LineEdit& line, uint8_t fieldCol,
                                  uint8_t fieldWidth, uint8_t fieldAttr, uint8_t cursorAttr,
                                  uint16_t helpContext, bool (*accept)(const DynString&)) {
  for (;;) {
    line.draw(window, kContentRow, fieldCol, fieldWidth, fieldAttr, attrSelect, cursorAttr, true);
    const uint16_t key = readKey(helpContext);
    if (key == keyEsc) return std::nullopt;
    if (key == keyEnter) {
      DynString text(line.text());
      if (!text.empty() && accept(text)) return text;
      continue;
    }
    line.handleKey(key);
  }
}

// The number and DOS name boxes: code page characters of a set, cut to the field.
std::optional<DynString> editLine(TextWindow& window, const DynString& initial, uint8_t fieldCol,
                                  uint8_t fieldWidth, bool (*accepts)(char), uint8_t fieldAttr,
                                  uint8_t cursorAttr, uint16_t helpContext,
                                  bool (*accept)(const DynString&)) {
  LineEditRules rules;
  rules.maxCells = fieldWidth;
  rules.acceptsAscii = accepts;
  LineEdit line(initial.view(), rules, false);
  return editLine(window, line, fieldCol, fieldWidth, fieldAttr, cursorAttr, helpContext, accept);
}

bool acceptAny(const DynString&) { return true; }

bool isLongNameShape(const DynString& name) { return name.view() != "." && name.view() != ".."; }

}  // namespace

DynString inputLongFileName(const DynString& title, const DynString& prompt, uint8_t frameAttr,
                            uint8_t fieldAttr, uint8_t cursorAttr, uint16_t helpContext) {
  constexpr uint8_t kLeft = 5;
  constexpr uint8_t kWidth = 70;
  TextWindow window(kLeft, 8, kWidth, kBoxHeight, frameAttr, frameDouble, title);
  window.writeText(prompt, kContentRow, kContentCol, frameAttr);
  const uint8_t fieldCol = static_cast<uint8_t>(prompt.length() + 5);
  const uint8_t fieldWidth = static_cast<uint8_t>(kWidth - 3 - fieldCol);
  LineEditRules rules;
  rules.text = LineText::utf8;
  rules.maxCells = fieldWidth;
  rules.maxBytes = kMaxHostNameBytes;
  rules.acceptsAscii = longNameChar;
  rules.beyondAscii = true;
  LineEdit line("", rules, false);
  std::optional<DynString> text =
      editLine(window, line, fieldCol, fieldWidth, fieldAttr, cursorAttr, helpContext,
               isLongNameShape);
  return text ? *text : DynString();
}

void drawKeyBar(const DynString& text, uint8_t markChar, uint8_t row, uint8_t col, uint8_t width,
                uint8_t normalAttr, uint8_t markAttr) {
  if (width == 0) return;
  DynString bar = text;
  bar.resize(static_cast<uint16_t>(2 * width));
  uint8_t attr = normalAttr;
  int written = 0;
  // Each marker adds one space at the end, so 2 x width characters always hold width cells;
  // the bound also stops a marker equal to the padding space from growing the copy for ever.
  const uint16_t limit = static_cast<uint16_t>(4 * width + 2);
  for (uint16_t i = 0; i < bar.length() && i < limit && written < width; ++i) {
    uint8_t c = bar.charAt(i);
    if (c == markChar) {
      attr = attr == normalAttr ? markAttr : normalAttr;
      bar.append(" ");
      continue;
    }
    int cell = row * kScreenCols + col + written;
    if (cell < kScreenRows * kScreenCols) putPageByte(cell, c, attr);
    ++written;
  }
  for (; written < width; ++written) {
    int cell = row * kScreenCols + col + written;
    if (cell >= kScreenRows * kScreenCols) break;
    putPageByte(cell, ' ', attr);
  }
}

void showMessage(const DynString& title, const DynString& text, uint8_t attr,
                 uint16_t helpContext) {
  TextWindow window(boxLeft(28, text), 10, boxWidth(24, text), kBoxHeight, attr, frameDouble,
                    title);
  window.writeText(text + " Press any key ...", kContentRow, kContentCol, attr);
  readKey(helpContext);
}

void showMessageText(const DynString& title, std::string_view utf8, uint8_t attr,
                     uint16_t helpContext) {
  const std::string text = std::string(utf8) + " Press any key ...";
  const int cells = std::min(textWidth(text), kScreenCols - 2 * kContentCol);
  const auto width = static_cast<uint8_t>(cells + 2 * kContentCol);
  TextWindow window(static_cast<uint8_t>((kScreenCols - width) / 2), 10, width, kBoxHeight, attr,
                    frameDouble, title);
  window.writeCells(fitCells(text, cells), kContentRow, kContentCol, attr);
  readKey(helpContext);
}

Answer askConfirm(const DynString& title, const DynString& question, uint8_t attr,
                  uint16_t helpContext) {
  TextWindow window(boxLeft(34, question), 10, boxWidth(12, question), kBoxHeight, attr,
                    frameDouble, title);
  window.writeText(question + " [Y/N]", kContentRow, kContentCol, attr);
  return askYesNo(helpContext);
}

bool askConfirmDefaultNo(const DynString& title, const DynString& question, uint8_t attr,
                         uint16_t helpContext) {
  // The lines of question + " [Y/N]", each ending before a space that would pass the width
  // (a word longer than a line is cut); each pass takes at least one character.
  const std::string text = question.str() + " [Y/N]";
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size() && lines.size() < static_cast<size_t>(kScreenRows - 6);) {
    size_t end = std::min(text.size(), at + kWrappedLineWidth);
    if (end < text.size()) {
      size_t space = text.rfind(' ', end);
      if (space != std::string::npos && space > at) end = space;
    }
    lines.push_back(text.substr(at, end - at));
    at = end;
    while (at < text.size() && text[at] == ' ') ++at;
  }
  size_t widest = 0;
  for (const std::string& l : lines) widest = std::max(widest, l.size());
  const uint8_t width = static_cast<uint8_t>(widest + 6);
  const uint8_t height = static_cast<uint8_t>(lines.size() + 4);
  TextWindow window(static_cast<uint8_t>((kScreenCols - width) / 2), 9, width, height, attr,
                    frameDouble, title);
  for (size_t i = 0; i < lines.size(); ++i)
    window.writeText(DynString(lines[i]), static_cast<uint8_t>(kContentRow + i), kContentCol,
                     attr);
  for (;;) {
    switch (readKey(helpContext)) {
      case 'Y':
      case 'y': return true;
      case 'N':
      case 'n':
      case keyEnter:
      case keyEsc: return false;
      default: break;
    }
  }
}

uint32_t inputNumber(const DynString& title, const DynString& prompt, uint8_t frameAttr,
                     uint8_t fieldAttr, uint8_t cursorAttr, uint32_t initial,
                     uint16_t helpContext) {
  TextWindow window(boxLeft(31, prompt), 8, boxWidth(18, prompt), kBoxHeight, frameAttr,
                    frameDouble, title);
  window.writeText(prompt, kContentRow, kContentCol, frameAttr);
  uint8_t fieldCol = static_cast<uint8_t>(prompt.length() + 5);
  std::optional<DynString> text =
      editLine(window, DynString::fromNumber(initial, 0), fieldCol, kNumberFieldWidth,
               digitChar, fieldAttr, cursorAttr, helpContext, acceptAny);
  if (!text) return initial;
  uint32_t value = 0;  // ten digits above 4294967295 wrap around
  for (uint16_t i = 0; i < text->length(); ++i) value = value * 10 + (text->charAt(i) - '0');
  return value;
}

uint64_t inputNumber64(const DynString& title, const DynString& prompt, uint8_t frameAttr,
                       uint8_t fieldAttr, uint8_t cursorAttr, uint64_t initial,
                       uint16_t helpContext) {
  constexpr uint8_t kWideFieldWidth = 20;
  TextWindow window(boxLeft(36, prompt), 8, boxWidth(28, prompt), kBoxHeight, frameAttr,
                    frameDouble, title);
  window.writeText(prompt, kContentRow, kContentCol, frameAttr);
  uint8_t fieldCol = static_cast<uint8_t>(prompt.length() + 5);
  std::optional<DynString> text =
      editLine(window, DynString(std::to_string(initial)), fieldCol, kWideFieldWidth, digitChar,
               fieldAttr, cursorAttr, helpContext, acceptAny);
  if (!text) return initial;
  uint64_t value = 0;
  for (uint16_t i = 0; i < text->length(); ++i) {
    const auto digit = static_cast<uint64_t>(text->charAt(i) - '0');
    if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

bool isDosNameShape(const DynString& name) {
  uint16_t dot = name.find('.');
  if (dot == 0) return name.length() <= 8;
  if (dot > 9) return false;
  DynString extension = name;
  extension.dropFront(dot);
  return extension.length() <= 3 && extension.find('.') == 0;
}

DynString inputFileName(const DynString& title, const DynString& prompt, uint8_t frameAttr,
                        uint8_t fieldAttr, uint8_t cursorAttr, const DynString& initial,
                        uint16_t helpContext) {
  TextWindow window(boxLeft(30, prompt), 8, boxWidth(20, prompt), kBoxHeight, frameAttr,
                    frameDouble, title);
  window.writeText(prompt, kContentRow, kContentCol, frameAttr);
  uint8_t fieldCol = static_cast<uint8_t>(prompt.length() + 5);
  std::optional<DynString> text =
      editLine(window, initial, fieldCol, kFileNameFieldWidth, fileNameChar, fieldAttr,
               cursorAttr, helpContext, isDosNameShape);
  return text ? *text : DynString();
}

}  // namespace kv
