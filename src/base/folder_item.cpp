#include "base/folder_item.h"

#include <cstring>

#include "base/bytes.h"
#include "base/conversions.h"
#include "base/cp437.h"

namespace kv {

const char* itemKindText(ItemKind kind) {
  switch (kind) {
    case ItemKind::file:
      return "file";
    case ItemKind::link:
      return "link";
    case ItemKind::device:
      return "device";
    case ItemKind::fifo:
      return "FIFO";
    case ItemKind::socket:
      return "socket";
  }
  return "file";
}


namespace {

// Offsets of the 60-byte stored form of a FolderItem.
constexpr size_t kItemShortName = 0;
constexpr size_t kItemAttributes = 11;
constexpr size_t kItemTime = 12;
constexpr size_t kItemDate = 14;
constexpr size_t kItemRef = 16;
constexpr size_t kItemSize = 20;
constexpr size_t kItemLongName = 24;
// Ties the layout to the record size: 24 + 36 = 60. A field added or widened must move the offsets
// after it.
static_assert(kItemLongName + kLongNameLength == kFolderItemRecordSize);

bool isAllSpaces(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != ' ') return false;
  return true;
}

// DynString ends the text at a NUL, so bytes after one are dropped before the spaces are trimmed.
DynString trimmedBytes(const uint8_t* p, size_t n) {
  DynString s(std::string_view(reinterpret_cast<const char*>(p), n));
  return s.trim();
}

}  // namespace

bool FolderItem::unassigned() const { return isAllSpaces(shortName.data(), kShortNameLength); }

bool FolderItem::dotEntry() const {
  if (shortName[0] != '.') return false;
  size_t dots = shortName[1] == '.' ? 2 : 1;
  // The rest must be blank, so a name such as ".A" does not count as a dot entry.
  return isAllSpaces(shortName.data() + dots, kShortNameLength - dots);
}

void FolderItem::encode(std::span<uint8_t, kFolderItemRecordSize> out) const {
  std::memcpy(out.data() + kItemShortName, shortName.data(), kShortNameLength);
  put8(out, kItemAttributes, attributes);
  put16(out, kItemTime, time);
  put16(out, kItemDate, date);
  put32(out, kItemRef, ref);
  put32(out, kItemSize, clamp32(size));
  std::memcpy(out.data() + kItemLongName, longName.data(), kLongNameLength);
}

// Mirrors encode field by field; the two must change together.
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
  // The "." entry reports 0 whatever ref it holds, while ".." keeps its own.
  if (item.shortName[0] == '.' && item.shortName[1] == ' ') return 0;
  return item.ref;
}

DynString FolderItem::shortDisplayName() const {
  DynString name = trimmedBytes(shortName.data(), 8);
  DynString ext = trimmedBytes(shortName.data() + 8, 3);
  if (!ext.empty()) name.append(".").append(ext);
  return name;
}

DynString FolderItem::longDisplayName() const {
  return trimmedBytes(longName.data(), kLongNameLength);
}

std::string FolderItem::unicodeDisplayName() const {
  if (!unicodeName.empty()) return utf16ToUtf8(unicodeName);
  DynString name = longDisplayName();
  if (name.empty()) name = shortDisplayName();
  return cp437ToUtf8(std::string(name.view()));
}

std::string FolderListing::unicodePathName(uint16_t i) const {
  if (items[i].unassigned()) return kUnassignedName;
  if (items[i].dotEntry()) return std::string(shortDisplayName(i).view());
  return items[i].unicodeDisplayName();
}

DynString FolderListing::shortDisplayName(uint16_t i) const { return items[i].shortDisplayName(); }

DynString FolderListing::pathName(uint16_t i) const {
  return items[i].unassigned() ? DynString(kUnassignedName) : shortDisplayName(i);
}

DynString FolderListing::displayName(uint16_t i) const {
  DynString name = items[i].longDisplayName();
  if (!name.empty()) return name;
  return shortDisplayName(i);
}

}  // namespace kv
