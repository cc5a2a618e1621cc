// FAT directory entries: classifying 32-byte entries, the long-name buffer, the first-character
// memory used to name deleted entries, and building a FolderItem from a short entry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/constants.h"
#include "base/dyn_string.h"
#include "base/folder_item.h"

namespace kv {

inline constexpr size_t kDirEntrySize = 32;
inline constexpr size_t kDirEntriesPerSector = 16;

// Short entry fields.
inline constexpr size_t kDirName = 0;             // 8 + 3 bytes
inline constexpr size_t kDirAttributes = 11;      // u8
inline constexpr size_t kDirCaseFlags = 12;       // u8: 08h base, 10h extension in lower case
inline constexpr size_t kDirClusterHigh = 20;     // u16
inline constexpr size_t kDirTime = 22;            // u16
inline constexpr size_t kDirDate = 24;            // u16
inline constexpr size_t kDirClusterLow = 26;      // u16
inline constexpr size_t kDirFileSize = 28;        // u32
// Long-name entry: 13 UCS-2 characters in three pieces.
inline constexpr size_t kLfnName1 = 1;            // 5 characters
inline constexpr size_t kLfnName2 = 14;           // 6 characters
inline constexpr size_t kLfnName3 = 28;           // 2 characters
inline constexpr size_t kLfnCharsPerEntry = 13;
inline constexpr size_t kLfnOrdinal = 0;          // u8: sequence number, 40h on the last part
inline constexpr size_t kLfnChecksum = 13;        // u8: checksum of the short entry's 11 bytes
inline constexpr uint8_t kLfnLastPart = 0x40;
inline constexpr uint8_t kLfnSequenceMask = 0x1F;
inline constexpr uint8_t kLfnMaxParts = 20;       // 255 characters

inline constexpr uint8_t kLfnAttribute = 0x0F;
inline constexpr uint8_t kDirDeletedMark = 0xE5;
inline constexpr uint8_t kDirFolderBit = 0x10;
inline constexpr uint8_t kDirLowerBase = 0x08;
inline constexpr uint8_t kDirLowerExtension = 0x10;

using DirEntry = std::span<const uint8_t, kDirEntrySize>;

enum class DirEntryKind {
  longName,    // attribute byte exactly 0Fh
  volumeLabel, // attribute byte 08h or 28h
  unused,      // first byte 00h
  shortEntry,  // an existing or deleted (E5h) file or folder
};
DirEntryKind classifyDirEntry(DirEntry e);

// An entry never used: first byte and attribute byte 00h. The search takes it for the end of
// the folder's entries (of the root, or of the cluster being read).
inline bool isEndEntry(DirEntry e) { return e[0] == 0 && e[kDirAttributes] == 0; }
inline bool isDeletedEntry(DirEntry e) { return e[0] == kDirDeletedMark; }
inline bool isFolderEntry(DirEntry e) { return (e[kDirAttributes] & kDirFolderBit) != 0; }
// The byte position on the volume of entry `index` (0-15) of volume sector `sector`.
inline uint64_t entryPosition(uint32_t sector, uint32_t index) {
  return static_cast<uint64_t>(sector) * kSectorSize + index * kDirEntrySize;
}
// High word at 20-21 and low word at 26-27, for every FAT width, cut to 28 bits.
uint32_t entryCluster(DirEntry e);
uint32_t entrySize(DirEntry e);

// A short entry's name as its case flags show it: "NAME.EXT" with base or extension in lower
// case, as the code page bytes of the entry (at most 12).
std::string casedShortNameBytes(DirEntry e);

// The checksum a long name's entries carry of their short entry's 11 name bytes.
uint8_t shortNameChecksum(std::span<const uint8_t, kShortNameLength> name);

// A long name built from its entries, read last part first. The buffer holds 20 entries (260
// characters), more than the longest name needs; the entries of a longer run drop off its end.
// Beside the code-page characters it keeps the UTF-16 units and what is needed to tell whether
// the run belongs to the short entry that follows it.
class LongNameBuffer {
 public:
  void clear() {
    length_ = 0;
    units_.clear();
    parts_ = 0;
    broken_ = false;
  }
  // Puts the 13 characters of a long-name entry in front, pushing the rest back.
  void add(DirEntry e);
  // True when the run read so far is the long name of short entry `e`: complete and in sequence
  // (a live run: last part first, numbered down to 1), every part carrying the checksum of `e`.
  // A deleted run has lost its sequence numbers and `e` its first byte: it belongs when some
  // first character gives the checksum, the one the long name's first letter stands for in an
  // 8.3 name; `firstChar` receives it (for a live entry, the entry's own first byte).
  bool belongsTo(DirEntry e, uint8_t& firstChar) const;
  // The whole name in UTF-16, up to the end marker.
  std::u16string unicode() const;
  // The first 36 characters, space padded: the listing's long-name field.
  std::array<uint8_t, kLongNameLength> bytes() const;
  // The whole name, trimmed.
  DynString full() const;

 private:
  static constexpr size_t kCapacity = 20 * kLfnCharsPerEntry;
  std::array<uint8_t, kCapacity> chars_{};
  size_t length_ = 0;
  std::u16string units_;  // 13 per part read, first part first
  uint8_t parts_ = 0;     // parts read in this run
  uint8_t next_ = 0;      // sequence number the next part must carry (live runs)
  uint8_t checksum_ = 0;
  bool deleted_ = false;  // the run's parts are deleted (first byte E5h)
  bool broken_ = false;   // out of sequence, too long or with differing checksums
};

// How a short entry is named, given the long name read before it: whether that long name is its
// own, and the first character of its 8.3 name. A deleted entry's E5h gives way to the letter
// its own long name's checksum restores (the 8.3 name's letter, upper case), else to "_": the
// listing, the walk and the search name a deleted entry by this one rule.
struct EntryNaming {
  bool ownLongName = false;
  uint8_t firstChar = 0;
};
inline constexpr uint8_t kLostFirstChar = '_';
EntryNaming nameEntry(DirEntry e, const LongNameBuffer& longName);

// The FolderItem of a short entry with the long name collected before it; the long name (its
// 36-byte field and its Unicode form) is taken only when it belongs to the entry. An entry
// without one whose case flags say its base or extension is lower case ("readme.txt" kept in
// the short entry alone, live or deleted) gets that form as its Unicode name. `position` is the
// byte position of the entry on the volume, which tells entries apart where their first
// clusters do not.
FolderItem folderItemFromEntry(DirEntry e, const LongNameBuffer& longName, uint64_t position = 0);
// The same where the caller has already named the entry.
FolderItem folderItemFromEntry(DirEntry e, const LongNameBuffer& longName,
                               const EntryNaming& naming, uint64_t position);
// The short name as "NAME.EXT" (trimmed; no dot without an extension), a leading E5h replaced
// by `firstChar` (EntryNaming's).
DynString shortEntryName(DirEntry e, uint8_t firstChar);

}  // namespace kv
