#include "base/conversions.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/cp437.h"

namespace kv {

void ntfsTimeToDos(uint32_t low, uint32_t high, uint16_t& dosTime, uint16_t& dosDate) {
  uint64_t t = (static_cast<uint64_t>(high) << 32) | low;
  constexpr uint64_t kMinutesTo1980 = 199333440;
  uint64_t allMinutes = t / 600 / 1000 / 1000;
  // Times before 1980 have no DOS form: they show as the earliest DOS time, 1980-01-01 00:00,
  // instead of wrapping around to a date far in the future.
  if (allMinutes < kMinutesTo1980) {
    dosTime = 0;
    dosDate = 33;
    return;
  }
  uint32_t minutes = static_cast<uint32_t>(allMinutes) - static_cast<uint32_t>(kMinutesTo1980);
  uint32_t minute = minutes % 60;
  uint32_t hours = minutes / 60;
  uint32_t hour = hours % 24;
  uint32_t days = hours / 24;
  dosTime = static_cast<uint16_t>(hour * 2048 + minute * 32);
  uint32_t year = 0;
  for (;;) {
    uint32_t len = (year % 4 == 0) ? 366 : 365;
    if (days < len) break;
    days -= len;
    ++year;
  }
  if (year % 4 != 0 && days > 58) days += 1;
  static constexpr uint32_t kMonths[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30};
  uint32_t month = 12;
  for (uint32_t m = 0; m < 11; ++m) {
    if (days < kMonths[m]) {
      month = m + 1;
      break;
    }
    days -= kMonths[m];
  }
  // Years past 2107 do not fit the 7-bit field; the value keeps its low 16 bits like DOS would.
  dosDate = static_cast<uint16_t>(year * 512 + month * 32 + days + 1);
}

namespace {
std::vector<uint8_t> unicodeTable;  // empty while no table is open

// The code page character of one UTF-16 unit: the table's, or without a table the unit's own
// value below 256 and "?" above.
uint8_t oemChar(uint16_t unit) {
  if (!unicodeTable.empty()) return unicodeTable[unit];
  return unit < 256 ? static_cast<uint8_t>(unit) : static_cast<uint8_t>('?');
}
}  // namespace

bool setUnicodeTable(std::span<const uint8_t> bytes) {
  closeUnicodeTable();
  if (bytes.empty()) return false;
  std::vector<uint8_t> table(kUnicodeTableBytes);
  const size_t got = std::min(bytes.size(), table.size());
  std::copy_n(bytes.begin(), got, table.begin());
  // A short table answers the units it holds; the rest keep their own low byte, as a failed
  // read of the table file does.
  for (size_t i = got; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i);
  unicodeTable = std::move(table);
  return true;
}

bool unicodeTableOpen() { return !unicodeTable.empty(); }

void unicodeToOem(uint8_t* buffer, uint8_t count) {
  if (count == 0) return;  // nothing to convert (the buffer may be empty)
  size_t total = static_cast<size_t>(count) * 2;
  for (size_t i = 0; i < count; ++i) {
    uint16_t unit = static_cast<uint16_t>(buffer[2 * i] | (buffer[2 * i + 1] << 8));
    if (unit == 0) {
      std::memset(buffer + i, ' ', total - i);
      return;
    }
    buffer[i] = oemChar(unit);
  }
  std::memset(buffer + count, ' ', count);
}

std::string oemFromUtf16(std::u16string_view units) {
  std::string text(std::min<size_t>(units.size(), 255), ' ');
  for (size_t i = 0; i < text.size() && units[i] != 0; ++i)
    text[i] = static_cast<char>(oemChar(units[i]));
  return text;
}

void closeUnicodeTable() { unicodeTable.clear(); unicodeTable.shrink_to_fit(); }


std::string utf16ToUtf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size() * 3);
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    appendUtf8(out, u);  // a lone surrogate becomes U+FFFD there
  }
  return out;
}

bool ntfsTimeToUnix(uint64_t time, int64_t& seconds, uint32_t& nanoseconds) {
  constexpr uint64_t kUnitsTo1970 = 116444736000000000ull;
  if (time < kUnitsTo1970) return false;
  const uint64_t t = time - kUnitsTo1970;
  seconds = static_cast<int64_t>(t / 10000000);
  nanoseconds = static_cast<uint32_t>(t % 10000000) * 100;
  return true;
}

}  // namespace kv
