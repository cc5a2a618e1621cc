#include "ui/dialogs.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"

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

// text without the character at pos (unchanged when pos is past the end).
DynString removeAt(const DynString& text, unsigned pos) {
  if (pos >= text.length()) return text;
  return DynString(text.view().substr(0, pos)).append(text.view().substr(pos + 1));
}

// text with c inserted at pos (appended when pos is past the end), cut to maxLength.
DynString insertAt(const DynString& text, unsigned pos, char c, uint16_t maxLength) {
  std::string_view v = text.view();
  if (pos > v.size()) pos = static_cast<unsigned>(v.size());
  DynString edited(v.substr(0, pos));
  edited.append(c).append(v.substr(pos));
  return edited.keepRange(0, maxLength);
}

bool inSet(uint16_t key, const char* set) {
  return key != 0 && key < 256 && std::strchr(set, static_cast<char>(key)) != nullptr;
}

// The one-line editor of both input boxes. Returns the accepted text, or nothing on Esc.
// accept decides whether Enter closes the box with a non-empty text.
std::optional<DynString> editLine(TextWindow& window, DynString text, uint8_t fieldCol,
                                  uint8_t fieldWidth, const char* charSet, uint8_t fieldAttr,
                                  uint8_t cursorAttr, uint16_t helpContext,
                                  bool (*accept)(const DynString&)) {
  unsigned cursor = 0;
  for (;;) {
    if (cursor > fieldWidth - 1u) cursor = fieldWidth - 1u;
    DynString shown = text;
    shown.resize(fieldWidth);
    window.writeText(shown, kContentRow, fieldCol, fieldAttr);
    window.setAttr(kContentRow, fieldCol + cursor, 1, cursorAttr);

    uint16_t key = readKey(helpContext);
    unsigned length = text.length();
    switch (key) {
      case keyBackspace:
        if (cursor > 0) {
          cursor -= 1;
          text = removeAt(text, cursor);
        }
        break;
      case keyDel:
        if (cursor < length) text = removeAt(text, cursor);
        break;
      case keyLeft:
        if (cursor > 0) cursor -= 1;
        break;
      case keyRight:
        if (cursor < length) cursor += 1;
        break;
      case keyHome:
        cursor = 0;
        break;
      case keyEnd:
        cursor = length;
        break;
      case keyEnter:
        if (!text.empty() && accept(text)) return text;
        break;
      case keyEsc:
        return std::nullopt;
      default:
        if (inSet(key, charSet)) {
          text = insertAt(text, cursor, static_cast<char>(key), fieldWidth);
          cursor += 1;
        }
        break;
    }
  }
}

bool acceptAny(const DynString&) { return true; }

bool isLongNameShape(const DynString& name) { return name.view() != "." && name.view() != ".."; }

// Every code-page character from the space on but "/", "\\" and DEL: what a host name holds.
const char* longNameChars() {
  static const std::string chars = [] {
    std::string set;
    for (int c = 0x20; c < 0x100; ++c)
      if (c != '/' && c != '\\' && c != 0x7F) set += static_cast<char>(c);
    return set;
  }();
  return chars.c_str();
}

}  // namespace

DynString inputLongFileName(const DynString& title, const DynString& prompt, uint8_t frameAttr,
                            uint8_t fieldAttr, uint8_t cursorAttr, uint16_t helpContext) {
  constexpr uint8_t kLeft = 5;
  constexpr uint8_t kWidth = 70;
  TextWindow window(kLeft, 8, kWidth, kBoxHeight, frameAttr, frameDouble, title);
  window.writeText(prompt, kContentRow, kContentCol, frameAttr);
  const uint8_t fieldCol = static_cast<uint8_t>(prompt.length() + 5);
  const uint8_t fieldWidth = static_cast<uint8_t>(kWidth - 3 - fieldCol);
  std::optional<DynString> text = editLine(window, DynString(), fieldCol, fieldWidth,
                                           longNameChars(), fieldAttr, cursorAttr, helpContext,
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
               kDigitChars, fieldAttr, cursorAttr, helpContext, acceptAny);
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
      editLine(window, DynString(std::to_string(initial)), fieldCol, kWideFieldWidth, kDigitChars,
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
      editLine(window, initial, fieldCol, kFileNameFieldWidth, kFileNameChars, fieldAttr,
               cursorAttr, helpContext, isDosNameShape);
  return text ? *text : DynString();
}

}  // namespace kv
