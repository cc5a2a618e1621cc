#include "platform/console.h"

#include <cstddef>
#include <deque>
#include <utility>

#include "base/cp437.h"
#include "platform/keys.h"

namespace kv {

std::array<uint8_t, kSavedPageBytes> screenPage{};
std::array<TextCell, kPageCells> screenText{};

namespace {
bool unicodeCellsOn = false;
}  // namespace

void putPageText(int index, const TextCell& cell, uint8_t attr) {
  uint8_t byte = ' ';
  if (cell.ch != kWideRightHalf) {
    const int b = cell.ch < 0x80 ? static_cast<int>(cell.ch) : cp437FromUnicode(cell.ch);
    byte = b < 0x20 ? static_cast<uint8_t>('?') : static_cast<uint8_t>(b);
  }
  screenPage[index * 2] = byte;
  screenPage[index * 2 + 1] = attr;
  screenText[index] = cell;
}

void clearPageText() { screenText.fill(TextCell{}); }

namespace {
char32_t lastTypedChar = 0;
}  // namespace

char32_t typedChar() { return lastTypedChar; }
void setTypedChar(char32_t c) { lastTypedChar = c; }

bool unicodeCells() { return unicodeCellsOn; }
void setUnicodeCells(bool on) { unicodeCellsOn = on; }

namespace {

class NoConsole final : public ConsoleService {
 public:
  uint16_t readKey() override { return 27; }
  bool keyPressed() override { return false; }
};

NoConsole noConsole;
ConsoleService* current = &noConsole;
std::deque<std::pair<uint16_t, char32_t>> keptKeys;

}  // namespace

ConsoleService& console() { return *current; }

void setConsole(ConsoleService* service) {
  current = service ? service : &noConsole;
  keptKeys.clear();
}

void keepKey(uint16_t key) {
  if (keptKeys.size() < static_cast<std::size_t>(kMaxKeptKeys))
    keptKeys.emplace_back(key, key == keyText ? typedChar() : 0);
}

bool hasKeptKey() { return !keptKeys.empty(); }

bool takeKeptKey(uint16_t& key) {
  if (keptKeys.empty()) return false;
  key = keptKeys.front().first;
  if (key == keyText) setTypedChar(keptKeys.front().second);
  keptKeys.pop_front();
  return true;
}

}  // namespace kv
