// FolderItem, the record a file-system reader fills for each entry of a folder, and
// FolderListing, one page of up to 256 of them as the reader found them, with the names of each.
// The panel's rows and sort order over a page live with the file panel.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "base/dyn_string.h"

namespace kv {

inline constexpr int kListingPageSize = 256;
inline constexpr int kFolderItemRecordSize = 60;
inline constexpr int kShortNameLength = 11;
inline constexpr int kLongNameLength = 36;
// What a path shows for the folder of lost items, which has no short name.
inline constexpr char kUnassignedName[] = "!UNASSIGNED!";

// Attribute bits of a FolderItem.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolumeLabel = 0x08;
inline constexpr uint8_t kAttrFolder = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;
inline constexpr uint8_t kAttrDeleted = 0x40;
inline constexpr uint8_t kAttrCompressed = 0x80;

// What an item is where its volume tells more than file or folder (ext): a symbolic link, or a
// device, FIFO or socket, which hold no data to copy.
enum class ItemKind : uint8_t { file, link, device, fifo, socket };
// "link", "device", "FIFO", "socket" ("file" for a file).
const char* itemKindText(ItemKind kind);
// The longest link target a reader hands out (the host's PATH_MAX).
inline constexpr size_t kMaxLinkTarget = 4096;

struct FolderItem {
  std::array<uint8_t, kShortNameLength> shortName{};  // 8 + 3, space padded
  uint8_t attributes = 0;
  uint16_t time = 0;  // FAT packed
  uint16_t date = 0;  // FAT packed
  uint32_t ref = 0;
  uint64_t size = 0;
  std::array<uint8_t, kLongNameLength> longName{};  // space padded
  // The volume's own name of the item in UTF-16 as stored (FAT long name, NTFS Win32 or POSIX
  // name, exFAT name), whole; empty when the volume holds only the 8.3 name.
  std::u16string unicodeName;
  // The modification time at the volume's own precision as an NTFS time (100 ns units since
  // 1601, UTC); 0 when the volume keeps only the packed DOS time and date above.
  uint64_t modified = 0;
  // A deleted FAT entry: the character its lost first byte (E5h, kept in shortName) is named
  // with, the one the reader restores from the long name or "_"; 0 where the reader names none.
  uint8_t firstChar = 0;
  // FAT: the byte position of the item's 32-byte entry on the volume, which no other entry
  // shares (two entries can name one first cluster); 0 where the reader keeps none.
  uint64_t entryPosition = 0;
  // The entry that holds the item failed a check of its own (an exFAT entry set whose checksum,
  // secondary count or name length is wrong) but still tells where the item lies: it is listed
  // with its name and fields as read. Not part of the stored form.
  bool damaged = false;
  // exFAT: the UtcOffset byte of the modification time (bit 7 set when valid, bits 0-6 a signed
  // count of 15 minutes east of UTC); 0 on every other volume.
  uint8_t utcOffset = 0;
  // A symbolic link, a device, FIFO or socket (files and folders are told by the attributes).
  ItemKind kind = ItemKind::file;
  // A link's target as stored, bytes up to kMaxLinkTarget; empty for other items.
  std::string linkTarget;

  FolderItem() {
    shortName.fill(' ');
    longName.fill(' ');
  }
  // True for the folder of lost items: its short name is all spaces.
  bool unassigned() const;
  // True for "." and "..": the dot or dots, then spaces.
  bool dotEntry() const;
  // The 8.3 name as shown: base and extension trimmed, joined by "." when there is one.
  DynString shortDisplayName() const;
  // The long name as shown, trimmed; empty when the item has none.
  DynString longDisplayName() const;
  // The name as the volume holds it, in UTF-8: the Unicode name whole, else the name shown.
  std::string unicodeDisplayName() const;
  // The 60-byte stored form: 11 name bytes, attributes, time, date, ref, size, 36 long-name
  // bytes, little-endian, no gaps. The form keeps 32 bits of size (larger sizes are stored as
  // FFFFFFFFh) and no Unicode name.
  void encode(std::span<uint8_t, kFolderItemRecordSize> out) const;
  static FolderItem decode(std::span<const uint8_t, kFolderItemRecordSize> in);
};

struct FolderListing {
  uint16_t count = 0;
  std::array<FolderItem, kListingPageSize> items{};

  void clear() { count = 0; }
  bool full() const { return count >= kListingPageSize; }
  // Appends when there is room; returns false on a full page.
  bool add(const FolderItem& item) {
    if (full()) return false;
    items[count++] = item;
    return true;
  }

  uint32_t itemRef(uint16_t i) const;
  uint64_t itemSize(uint16_t i) const { return items[i].size; }
  uint8_t itemIsFolder(uint16_t i) const { return items[i].attributes & kAttrFolder; }
  uint8_t itemIsDeleted(uint16_t i) const { return items[i].attributes & kAttrDeleted; }
  uint8_t itemIsCompressed(uint16_t i) const { return items[i].attributes & kAttrCompressed; }
  DynString shortDisplayName(uint16_t i) const;
  // The name of item i in a path shown on screen: its short name, or "!UNASSIGNED!" for the
  // folder of lost items, which has none.
  DynString pathName(uint16_t i) const;
  DynString displayName(uint16_t i) const;
  // The name of item i in a path shown on a Unicode screen (UTF-8): its Unicode name, or
  // "!UNASSIGNED!" for the folder of lost items; "." and ".." as they are.
  std::string unicodePathName(uint16_t i) const;
};

}  // namespace kv
