// Names of NTFS records: the file-name attribute's name as UTF-16 units, the 8.3 split
// of a DOS name, and the 8.3 alias given to records that carry no DOS name.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/folder_item.h"

namespace kv {

// File-name attribute value.
inline constexpr size_t kFnParent = 0x00;     // 64-bit, low 32 bits: parent record number
inline constexpr size_t kFnModified = 0x10;   // 64-bit NTFS time
inline constexpr size_t kFnFlags = 0x38;      // 32-bit, low byte & 2Fh: DOS attributes
inline constexpr size_t kFnNameLength = 0x40; // 8-bit, UTF-16 units
inline constexpr size_t kFnNameSpace = 0x41;  // 8-bit
inline constexpr size_t kFnName = 0x42;
inline constexpr uint8_t kFnDosAttributeMask = 0x2F;

inline constexpr uint8_t kNameSpacePosix = 0;
inline constexpr uint8_t kNameSpaceWin32 = 1;
inline constexpr uint8_t kNameSpaceDos = 2;
inline constexpr uint8_t kNameSpaceWin32AndDos = 3;

// The name of a file-name value as its UTF-16 units; the name length is cut to what the value
// holds.
std::u16string fileNameUnits(std::span<const uint8_t> value);

// The 11-byte, space-padded 8.3 form of a DOS name: up to 8 characters before the first "."
// and up to 3 after it; without a ".", the first 8 characters and a blank extension.
std::array<uint8_t, kShortNameLength> splitDosName(const std::string& name);

// The alias of a record without a DOS name whose name is already a valid 8.3 name: that name in
// upper case (letters of the code page included). False, with `out` untouched, for any other
// name: more than 8 + 3 characters, a second ".", or a character an 8.3 name may not hold.
bool ownShortName(const std::string& name, std::array<uint8_t, kShortNameLength>& out);

// The generated 8.3 alias of a record without a DOS name (and whose name is not a valid 8.3
// name, or collides with one already in its folder): up to 6 upper-case characters of the name
// before its last ".", "~" and the record number in hexadecimal (8 characters at most), then up
// to 3 characters after the last "." as the extension. Characters that an 8.3 name may not hold
// become "_" (letters of the code page are kept). The hexadecimal part after the only "~"
// makes it unique among aliases.
std::array<uint8_t, kShortNameLength> makeShortAlias(const std::string& longName,
                                                     uint32_t recordNumber);

// Collects the names of one record's file-name attributes in the order they are decoded, one
// link per parent folder (hard links in several folders), in the order the parents first appear.
class RecordNames {
 public:
  void add(uint32_t parent, uint8_t nameSpace, const std::string& name,
           const std::u16string& unicode = {});
  size_t links() const { return links_.size(); }
  uint32_t parent(size_t link) const { return link < links_.size() ? links_[link].parent : 0; }
  // Fills shortName, longName and unicodeName (the Win32 or POSIX name, or the DOS name when
  // the record has no other) of `item` from the names of `link`; with no such link they keep
  // what they hold. True when the short name is the long name's own 8.3 form (ownShortName),
  // which a folder holding it twice replaces by the generated alias for the later item.
  bool fill(FolderItem& item, uint32_t recordNumber, size_t link = 0) const;

 private:
  struct Link {
    uint32_t parent = 0;
    std::string long_;   // Win32 name, or DOS name while no Win32 name was seen
    std::string posix_;  // first POSIX name
    std::u16string long16_;
    std::u16string posix16_;
    bool haveLong_ = false;
    bool havePosix_ = false;
    bool haveShort_ = false;
    std::array<uint8_t, kShortNameLength> short_{};
  };
  std::vector<Link> links_;
};

}  // namespace kv
