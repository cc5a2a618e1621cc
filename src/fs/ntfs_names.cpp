#include "fs/ntfs_names.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "base/cp437.h"

namespace kv {

namespace {

// Letters of the code page above 7Fh: the accented Latin letters, the Greek ones and the
// florin sign (a script f).
bool codePageLetter(char32_t u) {
  // D7h and F7h are the multiplication and division signs, which sit among the letters.
  if (u >= 0xC0 && u <= 0xFF) return u != 0xD7 && u != 0xF7;
  return u == 0x192 || (u >= 0x391 && u <= 0x3C9);
}

// The upper-case form of a letter above 7Fh where the code page has one, else the letter.
uint8_t upperCodePageLetter(uint8_t c) {
  const char32_t u = kCp437[c];
  // Both ranges have their capitals 20h lower, so E9h looks up C9h. Final sigma (3C2h) has none
  // there, and FFh is left out because DFh is another small letter.
  const bool lower = (u >= 0xE0 && u <= 0xFE && u != 0xF7) || (u >= 0x3B1 && u <= 0x3C9 && u != 0x3C2);
  if (!lower) return c;
  const int upper = cp437FromUnicode(u - 0x20);
  return upper >= 0x80 ? static_cast<uint8_t>(upper) : c;
}

bool allowedInShortName(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  if (c >= 0x80) return codePageLetter(kCp437[c]);
  // strchr also matches the terminating zero, so c == 0 has to be refused separately.
  return std::strchr("!#$%&'()-@^_`{}", c) != nullptr && c != 0;
}

// The character as an 8.3 name holds it: upper case, "_" for one it may not hold.
uint8_t upperShortChar(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 'A');
  return c >= 0x80 ? upperCodePageLetter(c) : c;
}

uint8_t shortNameChar(uint8_t c) {
  c = upperShortChar(c);
  return allowedInShortName(c) ? c : '_';
}

// Longer names are cut to the field and shorter ones padded with spaces.
std::array<uint8_t, kLongNameLength> longField(const std::string& name) {
  std::array<uint8_t, kLongNameLength> out;
  out.fill(' ');
  std::memcpy(out.data(), name.data(), std::min(name.size(), out.size()));
  return out;
}

}  // namespace

std::u16string fileNameUnits(std::span<const uint8_t> value) {
  if (value.size() < kFnName) return {};
  size_t units = std::min<size_t>(le8(value, kFnNameLength), (value.size() - kFnName) / 2);
  std::u16string name;
  for (size_t i = 0; i < units; ++i)
    name += static_cast<char16_t>(le16(value, kFnName + 2 * i));
  return name;
}

// Splits at the first dot and copies the characters unchanged, cutting the base to 8 and the
// extension to 3.
std::array<uint8_t, kShortNameLength> splitDosName(const std::string& name) {
  std::array<uint8_t, kShortNameLength> out;
  out.fill(' ');
  size_t dot = name.find('.');
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  std::memcpy(out.data(), base.data(), std::min<size_t>(base.size(), 8));
  std::memcpy(out.data() + 8, ext.data(), std::min<size_t>(ext.size(), 3));
  return out;
}

// Record 1A2Bh named "Long Report.text" has four hex digits, which leaves room for three letters:
// "LON~1A2B" with extension "TEX".
std::array<uint8_t, kShortNameLength> makeShortAlias(const std::string& longName,
                                                     uint32_t recordNumber) {
  std::array<uint8_t, kShortNameLength> out;
  out.fill(' ');
  // A leading "." (".profile") starts the base, not an extension.
  size_t dot = longName.rfind('.');
  if (dot == 0) dot = std::string::npos;
  std::string base = dot == std::string::npos ? longName : longName.substr(0, dot);
  std::string ext = dot == std::string::npos ? std::string() : longName.substr(dot + 1);

  char hex[9];
  std::snprintf(hex, sizeof hex, "%X", recordNumber);
  size_t hexLength = std::strlen(hex);
  // Prefix, "~" and digits share 8 places. Seven digits leave room for "~" alone, eight not even
  // for that.
  size_t prefixRoom = hexLength >= 7 ? 0 : std::min<size_t>(6, 7 - hexLength);
  size_t at = 0;
  for (size_t i = 0; i < base.size() && at < prefixRoom; ++i) {
    uint8_t c = static_cast<uint8_t>(base[i]);
    if (c == ' ' || c == '.') continue;  // dropped, as 8.3 names hold neither
    out[at++] = shortNameChar(c);
  }
  if (at + 1 + hexLength <= 8) out[at++] = '~';
  for (size_t i = 0; i < hexLength && at < 8; ++i) out[at++] = static_cast<uint8_t>(hex[i]);
  size_t e = 8;
  for (size_t i = 0; i < ext.size() && e < kShortNameLength; ++i) {
    uint8_t c = static_cast<uint8_t>(ext[i]);
    if (c == ' ' || c == '.') continue;
    out[e++] = shortNameChar(c);
  }
  return out;
}

// Succeeds only if upper-casing is the sole change needed; `out` is untouched on failure.
bool ownShortName(const std::string& name, std::array<uint8_t, kShortNameLength>& out) {
  const size_t dot = name.find('.');
  const size_t baseLength = dot == std::string::npos ? name.size() : dot;
  const size_t extLength = dot == std::string::npos ? 0 : name.size() - dot - 1;
  if (baseLength == 0 || baseLength > 8 || extLength > 3) return false;
  if (dot != std::string::npos && extLength == 0) return false;  // "NAME." keeps no dot in 8.3
  std::array<uint8_t, kShortNameLength> form;
  form.fill(' ');
  for (size_t i = 0; i < name.size(); ++i) {
    if (i == dot) continue;
    const uint8_t c = upperShortChar(static_cast<uint8_t>(name[i]));
    if (!allowedInShortName(c)) return false;  // a second dot, a space or a character 8.3 lacks
    // The extension starts at position 8 whatever the base length: in "readme.txt" the "t" at
    // index 7 follows the dot at 6 and lands at 8 + 0.
    form[i < dot ? i : 8 + (i - dot - 1)] = c;
  }
  out = form;
  return true;
}

void RecordNames::add(uint32_t parent, uint8_t nameSpace, const std::string& name,
                      const std::u16string& unicode) {
  if (nameSpace > kNameSpaceWin32AndDos) return;  // no name space: not a name of this record
  Link* link = nullptr;
  for (Link& l : links_)
    if (l.parent == parent) link = &l;
  if (link == nullptr) {
    links_.push_back(Link{});
    link = &links_.back();
    link->parent = parent;
  }
  Link& l = *link;
  switch (nameSpace) {
    case kNameSpaceWin32:
      l.long_ = name;
      l.long16_ = unicode;
      l.haveLong_ = true;
      break;
    case kNameSpaceDos:
    case kNameSpaceWin32AndDos:
      if (!l.haveLong_) {
        l.long_ = name;
        l.long16_ = unicode;
        l.haveLong_ = true;
      }
      l.short_ = splitDosName(name);
      l.haveShort_ = true;
      break;
    default:  // POSIX
      if (!l.havePosix_) {
        l.posix_ = name;
        l.posix16_ = unicode;
        l.havePosix_ = true;
      }
      break;
  }
}

bool RecordNames::fill(FolderItem& item, uint32_t recordNumber, size_t link) const {
  if (link >= links_.size()) return false;
  const Link& l = links_[link];
  const std::string* longName = l.haveLong_ ? &l.long_ : (l.havePosix_ ? &l.posix_ : nullptr);
  if (!longName) return false;
  item.longName = longField(*longName);
  item.unicodeName = l.haveLong_ ? l.long16_ : l.posix16_;
  if (l.haveShort_) {
    item.shortName = l.short_;
    return false;
  }
  if (ownShortName(*longName, item.shortName)) return true;
  item.shortName = makeShortAlias(*longName, recordNumber);
  return false;
}

}  // namespace kv
