/*
 * Interprets the entries of a FAT folder: their kind, first cluster, size, names and deleted
 * state. Long-name entries go into LongNameBuffer in folder order, and the collected name joins
 * the short entry in folderItemFromEntry. FirstCharMemory keeps a first character that
 * shortEntryName can put back into a deleted name.
 */
#include "fs/fat_dir.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "base/conversions.h"
#include "fs/fat_boot.h"

namespace kv {

namespace {

DynString trimmedText(const uint8_t* p, size_t n) {
  DynString s;
  for (size_t i = 0; i < n; ++i) s.append(static_cast<char>(p[i]));
  return s.trim();
}

}  // namespace

DirEntryKind classifyDirEntry(DirEntry e) {
  uint8_t attributes = e[kDirAttributes];
  if (attributes == kLfnAttribute) return DirEntryKind::longName;
  if (attributes == 0x08 || attributes == 0x28) return DirEntryKind::volumeLabel;
  // Reached only after the attribute tests, so an entry that starts with 00h but carries a label
  // or long-name attribute is not reported as unused. Deleted entries are not told apart here.
  if (e[0] == 0x00) return DirEntryKind::unused;
  return DirEntryKind::shortEntry;
}

uint32_t entryCluster(DirEntry e) {
  // No FAT width numbers clusters beyond 28 bits; FAT32 keeps the top four bits reserved.
  uint32_t high = le16(e, kDirClusterHigh);
  return ((high << 16) | le16(e, kDirClusterLow)) & kFat32ClusterMask;
}

uint32_t entrySize(DirEntry e) { return le32(e, kDirFileSize); }

void LongNameBuffer::add(DirEntry e) {
  uint8_t units[2 * kLfnCharsPerEntry];
  std::memcpy(units, e.data() + kLfnName1, 10);
  std::memcpy(units + 10, e.data() + kLfnName2, 12);
  std::memcpy(units + 22, e.data() + kLfnName3, 4);
  unicodeToOem(units, kLfnCharsPerEntry);
  // On disk the last piece of a long name comes first, so each new piece of 13 characters goes in
  // front. When the buffer is full, characters at its end are dropped to make room.
  size_t kept = std::min(length_, kCapacity - kLfnCharsPerEntry);
  std::memmove(chars_.data() + kLfnCharsPerEntry, chars_.data(), kept);
  std::memcpy(chars_.data(), units, kLfnCharsPerEntry);
  length_ = kept + kLfnCharsPerEntry;
}

std::array<uint8_t, kLongNameLength> LongNameBuffer::bytes() const {
  std::array<uint8_t, kLongNameLength> out;
  out.fill(' ');
  std::memcpy(out.data(), chars_.data(), std::min<size_t>(length_, kLongNameLength));
  return out;
}

DynString LongNameBuffer::full() const { return trimmedText(chars_.data(), length_); }

void FirstCharMemory::note(DirEntry e) {
  uint8_t unit[2] = {e[kLfnName1], e[kLfnName1 + 1]};
  unicodeToOem(unit, 1);
  c_ = unit[0];
}

FolderItem folderItemFromEntry(DirEntry e, const LongNameBuffer& longName) {
  FolderItem item;
  std::memcpy(item.shortName.data(), e.data() + kDirName, kShortNameLength);
  item.attributes = e[kDirAttributes] & 0x3F;
  if (isDeletedEntry(e)) item.attributes |= kAttrDeleted;
  item.time = le16(e, kDirTime);
  item.date = le16(e, kDirDate);
  item.ref = entryCluster(e);
  item.size = entrySize(e);
  item.longName = longName.bytes();
  return item;
}

DynString shortEntryName(DirEntry e, uint8_t firstChar) {
  uint8_t name[11];
  std::memcpy(name, e.data() + kDirName, 11);
  DynString base = trimmedText(name, 8);
  DynString ext = trimmedText(name + 8, 3);
  if (!ext.empty()) base.append(".").append(ext);
  // Only a deleted entry's own first byte is replaced; leading spaces were trimmed before it.
  if (name[0] == kDirDeletedMark && base.charAt(0) == kDirDeletedMark) {
    // A deleted README.TXT is stored as E5h, EADME and TXT; with firstChar R the result is
    // README.TXT again.
    DynString fixed;
    fixed.append(static_cast<char>(firstChar));
    fixed.append(base.view().substr(1));
    return fixed;
  }
  return base;
}

}  // namespace kv
