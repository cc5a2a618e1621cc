#include "recovery/folder_listing.h"

#include <cstring>
#include <string>

#include "platform/bytes.h"

namespace kv {

namespace {

// Offsets of the 60-byte stored form of a FolderItem.
constexpr size_t kItemShortName = 0;
constexpr size_t kItemAttributes = 11;
constexpr size_t kItemTime = 12;
constexpr size_t kItemDate = 14;
constexpr size_t kItemRef = 16;
constexpr size_t kItemSize = 20;
constexpr size_t kItemLongName = 24;
static_assert(kItemLongName + kLongNameLength == kFolderItemRecordSize);

// Code page 437 frame characters of a panel row.
constexpr char kFrameDouble = static_cast<char>(0xBA);
constexpr char kFrameSingle = static_cast<char>(0xB3);
constexpr char kDeletedMark = static_cast<char>(0xB2);
constexpr char kUnassignedShortText[] = "!UNASSIGNED!";

constexpr size_t kRowWidth = 52;
constexpr size_t kDosSeparators[] = {15, 26, 33, 44};
constexpr size_t kLongSeparator = 39;

struct AttributeLetter {
  uint8_t bit;
  char letter;
};
constexpr AttributeLetter kAttributeLetters[] = {
    {kAttrArchive, 'A'}, {kAttrCompressed, 'C'}, {kAttrVolumeLabel, 'V'},
    {kAttrSystem, 'S'},  {kAttrHidden, 'H'},     {kAttrReadOnly, 'R'},
};

bool isAllSpaces(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != ' ') return false;
  return true;
}

// "." or ".." padded with spaces to 11 bytes.
bool isDotEntry(const FolderItem& item) {
  const auto& n = item.shortName;
  if (n[0] != '.') return false;
  size_t dots = n[1] == '.' ? 2 : 1;
  return isAllSpaces(n.data() + dots, kShortNameLength - dots);
}

bool isUnassigned(const FolderItem& item) {
  return isAllSpaces(item.shortName.data(), kShortNameLength);
}

// A row must keep its width: a NUL byte from a disk would end the text, so it shows as a blank.
char rowChar(uint8_t c) { return c == 0 ? ' ' : static_cast<char>(c); }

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

// The text of the size column: folder markers or the size right-aligned in 10 characters.
std::string sizeColumn(const FolderItem& item) {
  if (isUnassigned(item)) return "<<------>>";
  if (item.attributes & kAttrFolder) {
    if (item.shortName[0] == '.' && item.shortName[1] == '.') return "<<  UP  >>";
    if (item.shortName[0] == '.') return "<< ROOT >>";
    return "<<FOLDER>>";
  }
  return DynString::fromNumber(item.size, 10).str();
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

// Folder before file; then the 11 short-name bytes as unsigned values.
bool lessThan(const FolderItem& a, const FolderItem& b) {
  bool aFolder = (a.attributes & kAttrFolder) != 0;
  bool bFolder = (b.attributes & kAttrFolder) != 0;
  if (aFolder != bFolder) return aFolder;
  return std::memcmp(a.shortName.data(), b.shortName.data(), kShortNameLength) < 0;
}

DynString trimmedBytes(const uint8_t* p, size_t n) {
  DynString s(std::string_view(reinterpret_cast<const char*>(p), n));
  return s.trim();
}

}  // namespace

void FolderItem::encode(std::span<uint8_t, kFolderItemRecordSize> out) const {
  std::memcpy(out.data() + kItemShortName, shortName.data(), kShortNameLength);
  put8(out, kItemAttributes, attributes);
  put16(out, kItemTime, time);
  put16(out, kItemDate, date);
  put32(out, kItemRef, ref);
  put32(out, kItemSize, size);
  std::memcpy(out.data() + kItemLongName, longName.data(), kLongNameLength);
}

FolderItem FolderItem::decode(std::span<const uint8_t, kFolderItemRecordSize> in) {
  FolderItem item;
  std::memcpy(item.shortName.data(), in.data() + kItemShortName, kShortNameLength);
  item.attributes = le8(in, kItemAttributes);
  item.time = le16(in, kItemTime);
  item.date = le16(in, kItemDate);
  item.ref = le32(in, kItemRef);
  item.size = le32(in, kItemSize);
  std::memcpy(item.longName.data(), in.data() + kItemLongName, kLongNameLength);
  return item;
}

uint32_t FolderListing::itemRef(uint16_t i) const {
  const FolderItem& item = items[i];
  if (item.shortName[0] == '.' && item.shortName[1] == ' ') return 0;
  return item.ref;
}

DynString FolderListing::shortDisplayName(uint16_t i) const {
  const FolderItem& item = items[i];
  DynString name = trimmedBytes(item.shortName.data(), 8);
  DynString ext = trimmedBytes(item.shortName.data() + 8, 3);
  if (!ext.empty()) name.append(".").append(ext);
  return name;
}

DynString FolderListing::pathName(uint16_t i) const {
  return isUnassigned(items[i]) ? DynString(kUnassignedShortText) : shortDisplayName(i);
}

DynString FolderListing::displayName(uint16_t i) const {
  DynString name = trimmedBytes(items[i].longName.data(), kLongNameLength);
  if (!name.empty()) return name;
  return shortDisplayName(i);
}

DynString FolderListing::formatItemRow(uint16_t i, bool dosNames) const {
  std::string row = emptyRow(dosNames);
  if (i >= count) return DynString(std::string_view(row));
  const FolderItem& item = items[i];
  if (item.attributes & kAttrDeleted) row[2] = kDeletedMark;
  std::string size = sizeColumn(item);

  if (!dosNames) {
    putText(row, 3, displayName(i).view().substr(0, kLongNameLength));
    putText(row, 40, size);
    return DynString(std::string_view(row));
  }

  if (isUnassigned(item)) {
    putText(row, 3, kUnassignedShortText);
  } else {
    putText(row, 3, std::string_view(reinterpret_cast<const char*>(item.shortName.data()), 8));
    putText(row, 12,
            std::string_view(reinterpret_cast<const char*>(item.shortName.data()) + 8, 3));
  }
  putText(row, 16, size);
  bool marker = size == "<< ROOT >>" || size == "<<  UP  >>" || size == "<<------>>";
  if (marker) return DynString(std::string_view(row));

  size_t column = 27;
  for (const AttributeLetter& a : kAttributeLetters)
    row[column++] = (item.attributes & a.bit) ? a.letter : '.';
  unsigned day = item.date & 31;
  unsigned month = (item.date >> 5) & 15;
  unsigned year = 1980 + (item.date >> 9);
  putText(row, 34, twoDigits(day) + "." + twoDigits(month) + "." + std::to_string(year));
  unsigned hours = item.time >> 11;
  unsigned minutes = (item.time >> 5) & 63;
  putText(row, 45, twoDigits(hours) + ":" + twoDigits(minutes));
  return DynString(std::string_view(row));
}

void FolderListing::sortListing() {
  if (count < 2) return;
  for (uint16_t p = 0; p + 1 < count; ++p) {
    if (isDotEntry(items[p])) continue;
    uint16_t smallest = p;
    for (uint16_t q = p + 1; q < count; ++q)
      if (lessThan(items[q], items[smallest])) smallest = q;
    if (smallest != p) std::swap(items[p], items[smallest]);
  }
}

}  // namespace kv
