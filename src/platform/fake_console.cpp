#include "platform/fake_console.h"

#include <algorithm>

#include "base/cp437.h"
#include "platform/keys.h"

namespace kv {

void FakeConsole::pushText(std::string_view text) {
  // Going through uint8_t stops sign extension where char is signed: E1h is queued as 00E1h, not
  // FFE1h.
  for (char c : text) keys_.push_back(static_cast<uint8_t>(c));
}

void FakeConsole::pushUtf8(std::string_view text) {
  for (char32_t c : scalarsOf(text)) {
    const int b = c < 0x80 ? static_cast<int>(c) : cp437FromUnicode(c);
    if (b >= 0) {
      keys_.push_back(static_cast<uint16_t>(b));
    } else {
      keys_.push_back(keyText);
      chars_.push_back(c);
    }
  }
}

uint16_t FakeConsole::readKey() {
  if (onRead) onRead();
  if (keys_.empty()) throw FakeConsoleEmpty();
  uint16_t key = keys_.front();
  keys_.pop_front();
  if (key == keyText && !chars_.empty()) {
    setTypedChar(chars_.front());
    chars_.pop_front();
  }
  ++reads;
  return key;
}

bool FakeConsole::keyPressed() {
  ++polls;
  return !keys_.empty();
}

ScopedFakeConsole::ScopedFakeConsole() {
  clearPage();
  setConsole(this);
}

ScopedFakeConsole::~ScopedFakeConsole() {
  // A console installed since then is left in place.
  if (&console() == this) setConsole(nullptr);
}

namespace {
bool onPage(int row, int col) {
  return row >= 0 && row < kScreenRows && col >= 0 && col < kScreenCols;
}
}  // namespace

void clearPage(uint8_t ch, uint8_t attr) {
  screenPage.fill(0);
  clearPageText();
  for (int i = 0; i < kScreenRows * kScreenCols; ++i) {
    screenPage[i * 2] = ch;
    screenPage[i * 2 + 1] = attr;
  }
}

std::string rowText(int row) { return rowText(row, 0, kScreenCols); }

std::string rowText(int row, int col, int count) {
  std::string out;
  if (row < 0 || row >= kScreenRows || col < 0) return out;
  int end = std::min(kScreenCols, col + std::max(count, 0));
  for (int c = col; c < end; ++c) out.push_back(static_cast<char>(pageChar(row, c)));
  return out;
}

std::string rowUtf8(int row) { return rowUtf8(row, 0, kScreenCols); }

std::string rowUtf8(int row, int col, int count) {
  std::string out;
  if (row < 0 || row >= kScreenRows || col < 0) return out;
  int end = std::min(kScreenCols, col + std::max(count, 0));
  for (int c = col; c < end; ++c) {
    const TextCell& t = screenText[row * kScreenCols + c];
    if (t.ch == kWideRightHalf) continue;
    if (t.ch == 0) {
      appendUtf8(out, kCp437[pageChar(row, c)]);
      continue;
    }
    appendUtf8(out, t.ch);
    for (char32_t m : t.marks)
      if (m != 0) appendUtf8(out, m);
  }
  return out;
}

uint8_t cellChar(int row, int col) { return onPage(row, col) ? pageChar(row, col) : 0; }

uint8_t cellAttr(int row, int col) { return onPage(row, col) ? pageAttr(row, col) : 0; }

}  // namespace kv
