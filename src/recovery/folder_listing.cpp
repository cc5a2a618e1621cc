#include "recovery/folder_listing.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace kv {

namespace {

// Code page 437 frame characters of a panel row.
constexpr char kFrameDouble = static_cast<char>(0xBA);
constexpr char kFrameSingle = static_cast<char>(0xB3);
constexpr char kDeletedMark = static_cast<char>(0xB2);
// At the row's end, before the frame: the item was listed from a damaged entry.
constexpr char kDamagedMark = '!';
constexpr size_t kDamagedMarkColumn = 50;

constexpr size_t kRowWidth = 52;
constexpr size_t kDosSeparators[] = {15, 26, 33, 44};
constexpr size_t kLongSeparator = 39;

struct AttributeLetter {
  uint8_t bit;
  char letter;
};
// The order here is the order on screen: six letters in columns 27 to 32, just before the
// separator at 33.
constexpr AttributeLetter kAttributeLetters[] = {
    {kAttrArchive, 'A'}, {kAttrCompressed, 'C'}, {kAttrVolumeLabel, 'V'},
    {kAttrSystem, 'S'},  {kAttrHidden, 'H'},     {kAttrReadOnly, 'R'},
};

// A row must keep its width: a NUL byte from a disk would end the text, so it shows as a blank.
char rowChar(uint8_t c) { return c == 0 ? ' ' : static_cast<char>(c); }

// Text past the end of the row is cut off, but separators aren't protected, so callers must keep
// to their column widths.
void putText(std::string& row, size_t column, std::string_view text) {
  for (size_t i = 0; i < text.size() && column + i < row.size(); ++i)
    row[column + i] = rowChar(static_cast<uint8_t>(text[i]));
}

std::string twoDigits(unsigned v) {
  std::string s(2, '0');
  s[0] = static_cast<char>('0' + (v / 10) % 10);
  s[1] = static_cast<char>('0' + v % 10);
  return s;
}

// A size in the 10 characters of the column: the byte count while it fits (up to 9,999,999,999
// bytes), otherwise whole KiB, MiB, GiB or TiB (rounded down) with the unit, "9765625 Kb".
std::string sizeText(uint64_t size) {
  constexpr uint64_t kMaxBytes = 9999999999;
  constexpr uint64_t kMaxUnits = 9999999;  // 7 digits, a space and the unit
  if (size <= kMaxBytes) {
    std::string digits = std::to_string(size);
    return std::string(10 - digits.size(), ' ') + digits;
  }
  uint64_t value = size;
  const char* unit = "KMGTPE";
  do {
    value /= 1024;
    if (value <= kMaxUnits) break;
    ++unit;
  } while (unit[1] != 0);
  std::string digits = std::to_string(value);
  return std::string(7 - std::min<size_t>(7, digits.size()), ' ') + digits + ' ' + *unit + 'b';
}

// The text of the size column: folder markers or the size right-aligned in 10 characters.
std::string sizeColumn(const FolderItem& item) {
  if (item.unassigned()) return "<<------>>";
  if (item.attributes & kAttrFolder) {
    if (item.shortName[0] == '.' && item.shortName[1] == '.') return "<<  UP  >>";
    if (item.shortName[0] == '.') return "<< ROOT >>";
    return "<<FOLDER>>";
  }
  return sizeText(item.size);
}

std::string emptyRow(bool dosNames) {
  std::string row(kRowWidth, ' ');
  row[0] = kFrameDouble;
  row[kRowWidth - 1] = kFrameDouble;
  if (dosNames) {
    for (size_t c : kDosSeparators) row[c] = kFrameSingle;
  } else {
    row[kLongSeparator] = kFrameSingle;
  }
  return row;
}

// The order of the page as one number: folder before file, then the 11 short-name bytes as
// unsigned values, most significant first (16 bytes, 4 of them unused).
struct SortKey {
  uint64_t high;
  uint64_t low;
  bool operator<(const SortKey& other) const {
    return high != other.high ? high < other.high : low < other.low;
  }
};

SortKey sortKeyOf(const FolderItem& item) {
  uint8_t b[16] = {};
  b[0] = (item.attributes & kAttrFolder) != 0 ? 0 : 1;
  std::memcpy(b + 1, item.shortName.data(), kShortNameLength);
  SortKey key{0, 0};
  for (int i = 0; i < 8; ++i) key.high = key.high << 8 | b[i];
  for (int i = 8; i < 16; ++i) key.low = key.low << 8 | b[i];
  return key;
}

}  // namespace

DynString formatItemRow(const FolderListing& listing, uint16_t i, bool dosNames) {
  std::string row = emptyRow(dosNames);
  if (i >= listing.count) return DynString(std::string_view(row));
  const FolderItem& item = listing.items[i];
  if (item.attributes & kAttrDeleted) row[2] = kDeletedMark;
  if (item.damaged) row[kDamagedMarkColumn] = kDamagedMark;
  std::string size = sizeColumn(item);

  if (!dosNames) {
    putText(row, 3, listing.displayName(i).view().substr(0, kLongNameLength));
    putText(row, 40, size);
    return DynString(std::string_view(row));
  }

  if (item.unassigned()) {
    putText(row, 3, kUnassignedName);
  } else {
    putText(row, 3, std::string_view(reinterpret_cast<const char*>(item.shortName.data()), 8));
    putText(row, 12,
            std::string_view(reinterpret_cast<const char*>(item.shortName.data()) + 8, 3));
  }
  putText(row, 16, size);
  bool marker = size == "<< ROOT >>" || size == "<<  UP  >>" || size == "<<------>>";
  if (marker) return DynString(std::string_view(row));

  putText(row, 27, attributeLetters(item.attributes));
  unsigned day = item.date & 31;
  unsigned month = (item.date >> 5) & 15;
  unsigned year = 1980 + (item.date >> 9);
  putText(row, 34, twoDigits(day) + "." + twoDigits(month) + "." + std::to_string(year));
  unsigned hours = item.time >> 11;
  unsigned minutes = (item.time >> 5) & 63;
  putText(row, 45, twoDigits(hours) + ":" + twoDigits(minutes));
  return DynString(std::string_view(row));
}

std::string attributeLetters(uint8_t attributes) {
  std::string s;
  for (const AttributeLetter& a : kAttributeLetters) s += (attributes & a.bit) ? a.letter : '.';
  return s;
}

void sortListing(FolderListing& listing) {
  auto& items = listing.items;
  if (listing.count < 2) return;
  // A selection sort (the earliest of equal items is the choice, then swapped into place), the
  // keys compared kept apart from the items, which are large, and moved with them.
  std::array<SortKey, kListingPageSize> keys;
  for (uint16_t i = 0; i < listing.count; ++i) keys[i] = sortKeyOf(items[i]);
  for (uint16_t p = 0; p + 1 < listing.count; ++p) {
    if (items[p].dotEntry()) continue;
    uint16_t smallest = p;
    for (uint16_t q = p + 1; q < listing.count; ++q)
      if (keys[q] < keys[smallest]) smallest = q;
    if (smallest != p) {
      std::swap(items[p], items[smallest]);
      std::swap(keys[p], keys[smallest]);
    }
  }
}

}  // namespace kv
