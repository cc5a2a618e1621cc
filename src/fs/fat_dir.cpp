#include "fs/fat_dir.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "base/conversions.h"
#include "base/cp437.h"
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

  const uint8_t ordinal = e[kLfnOrdinal];
  const uint8_t checksum = e[kLfnChecksum];
  const bool deleted = ordinal == kDirDeletedMark;
  // A last part starts a run afresh: whatever came before it belongs to no entry. Deleted
  // parts have lost their numbers: a change of checksum starts the run of another name.
  const bool starts = deleted ? (parts_ == 0 || !deleted_ || checksum != checksum_)
                              : (ordinal & kLfnLastPart) != 0;
  if (starts) length_ = 0;
  size_t kept = std::min(length_, kCapacity - kLfnCharsPerEntry);
  std::memmove(chars_.data() + kLfnCharsPerEntry, chars_.data(), kept);
  std::memcpy(chars_.data(), units, kLfnCharsPerEntry);
  length_ = kept + kLfnCharsPerEntry;

  if (starts || parts_ == 0) {
    units_.clear();
    parts_ = 0;
    deleted_ = deleted;
    checksum_ = checksum;
    const uint8_t sequence = ordinal & kLfnSequenceMask;
    broken_ = !deleted && ((ordinal & kLfnLastPart) == 0 || sequence == 0 ||
                           sequence > kLfnMaxParts);
    next_ = sequence;
  } else if (deleted != deleted_ || checksum != checksum_ ||
             (!deleted && ordinal != static_cast<uint8_t>(next_ - 1))) {
    broken_ = true;
  } else if (!deleted) {
    next_ = ordinal;
  }
  if (++parts_ > kLfnMaxParts) broken_ = true;
  std::u16string part;
  auto take = [&](size_t offset, size_t count) {
    for (size_t k = 0; k < count; ++k) part += static_cast<char16_t>(le16(e, offset + 2 * k));
  };
  take(kLfnName1, 5);
  take(kLfnName2, 6);
  take(kLfnName3, 2);
  if (units_.size() < kCapacity) units_.insert(0, part);
}

std::u16string LongNameBuffer::unicode() const {
  size_t end = units_.find(u'\0');
  return units_.substr(0, end);
}

namespace {

// The first character of the 8.3 name made from a long name: its first character that is not
// a dot or a space, upper case; one an 8.3 name cannot hold becomes "_". Candidates in order.
void firstCharCandidates(std::u16string_view name, uint8_t out[3], size_t& count) {
  count = 0;
  size_t i = 0;
  while (i < name.size() && (name[i] == u'.' || name[i] == u' ')) ++i;
  if (i == name.size()) return;
  char16_t u = name[i];
  if (u < 0x80) {
    uint8_t c = static_cast<uint8_t>(u);
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   (c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr);
    out[count++] = allowed ? c : '_';
    return;
  }
  // A letter beyond ASCII: the code page's form of it (either case), or "_".
  uint8_t units[2] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)};
  unicodeToOem(units, 1);
  if (units[0] != '?' && units[0] != kDirDeletedMark) out[count++] = units[0];
  char16_t upper = (u >= 0xE0 && u <= 0xFE && u != 0xF7) ? static_cast<char16_t>(u - 0x20) : u;
  uint8_t upperUnits[2] = {static_cast<uint8_t>(upper), static_cast<uint8_t>(upper >> 8)};
  unicodeToOem(upperUnits, 1);
  if (upperUnits[0] != '?' && upperUnits[0] != kDirDeletedMark && upperUnits[0] != units[0])
    out[count++] = upperUnits[0];
  out[count++] = '_';
}

}  // namespace

std::string casedShortNameBytes(DirEntry e) {
  auto part = [&](size_t from, size_t count, bool lower) {
    std::string text;
    for (size_t i = from; i < from + count; ++i) {
      uint8_t c = e[kDirName + i];
      if (lower && c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + 32);
      text += static_cast<char>(c);
    }
    // Trailing blanks go: spaces, and 00h bytes, which the code page shows as spaces.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
  };
  std::string name = part(0, 8, (e[kDirCaseFlags] & kDirLowerBase) != 0);
  std::string ext = part(8, 3, (e[kDirCaseFlags] & kDirLowerExtension) != 0);
  if (!ext.empty()) name.append(".").append(ext);
  return name;
}

uint8_t shortNameChecksum(std::span<const uint8_t, kShortNameLength> name) {
  uint8_t sum = 0;
  for (uint8_t c : name) sum = rotateAdd(sum, c);
  return sum;
}

bool LongNameBuffer::belongsTo(DirEntry e, uint8_t& firstChar) const {
  if (parts_ == 0 || broken_) return false;
  const bool deletedEntry = isDeletedEntry(e);
  if (deleted_ != deletedEntry) return false;
  std::array<uint8_t, kShortNameLength> name;
  std::memcpy(name.data(), e.data() + kDirName, kShortNameLength);
  // The name up to its end marker, as unicode() gives it, without copying it.
  const std::u16string_view whole = std::u16string_view(units_).substr(0, units_.find(u'\0'));
  if (whole.empty()) return false;
  if (!deletedEntry) {
    // Complete: numbered down to part 1.
    if (next_ != 1) return false;
    firstChar = name[0];
    return shortNameChecksum(name) == checksum_;
  }
  // A deleted run has lost its numbers: the name must end in its first-read part (the end
  // marker there, or that part full), so that the run holds no part of another name before it.
  if (whole.size() <= (parts_ - 1u) * kLfnCharsPerEntry) return false;
  uint8_t candidates[3];
  size_t count = 0;
  firstCharCandidates(whole, candidates, count);
  for (size_t k = 0; k < count; ++k) {
    name[0] = candidates[k];
    if (shortNameChecksum(name) == checksum_) {
      firstChar = candidates[k];
      return true;
    }
  }
  return false;
}

std::array<uint8_t, kLongNameLength> LongNameBuffer::bytes() const {
  std::array<uint8_t, kLongNameLength> out;
  out.fill(' ');
  std::memcpy(out.data(), chars_.data(), std::min<size_t>(length_, kLongNameLength));
  return out;
}

DynString LongNameBuffer::full() const { return trimmedText(chars_.data(), length_); }

EntryNaming nameEntry(DirEntry e, const LongNameBuffer& longName) {
  EntryNaming naming;
  uint8_t restored = 0;
  naming.ownLongName = longName.belongsTo(e, restored);
  if (!isDeletedEntry(e))
    naming.firstChar = e[0];
  else
    naming.firstChar = naming.ownLongName ? restored : kLostFirstChar;
  return naming;
}

FolderItem folderItemFromEntry(DirEntry e, const LongNameBuffer& longName, uint64_t position) {
  return folderItemFromEntry(e, longName, nameEntry(e, longName), position);
}

FolderItem folderItemFromEntry(DirEntry e, const LongNameBuffer& longName,
                               const EntryNaming& naming, uint64_t position) {
  FolderItem item;
  std::memcpy(item.shortName.data(), e.data() + kDirName, kShortNameLength);
  item.attributes = e[kDirAttributes] & 0x3F;
  if (isDeletedEntry(e)) {
    item.attributes |= kAttrDeleted;
    item.firstChar = naming.firstChar;
  }
  item.time = le16(e, kDirTime);
  item.date = le16(e, kDirDate);
  item.ref = entryCluster(e);
  item.size = entrySize(e);
  item.entryPosition = position;
  if (naming.ownLongName) {
    item.longName = longName.bytes();
    item.unicodeName = longName.unicode();
  } else if (e[kDirCaseFlags] & (kDirLowerBase | kDirLowerExtension)) {
    // The long-name view shows the name in the case the volume keeps, as the copy names it; a
    // deleted entry's lost first character is named as in its 8.3 name.
    std::string name = casedShortNameBytes(e);
    if (isDeletedEntry(e) && !name.empty() && static_cast<uint8_t>(name[0]) == kDirDeletedMark)
      name[0] = static_cast<char>(naming.firstChar);
    item.longName.fill(' ');
    std::memcpy(item.longName.data(), name.data(), name.size());
    for (char c : name)
      item.unicodeName += static_cast<char16_t>(kCp437[static_cast<uint8_t>(c)]);
  }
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
