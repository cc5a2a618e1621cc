#include "fs/ntfs_names.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "base/conversions.h"

namespace kv {

namespace {

constexpr size_t kNameWorkBytes = 510;

bool allowedInShortName(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::strchr("!#$%&'()-@^_`{}", c) != nullptr && c != 0;
}

uint8_t shortNameChar(uint8_t c) {
  if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
  return allowedInShortName(c) ? c : '_';
}

std::array<uint8_t, kLongNameLength> longField(const std::string& name) {
  std::array<uint8_t, kLongNameLength> out;
  out.fill(' ');
  std::memcpy(out.data(), name.data(), std::min(name.size(), out.size()));
  return out;
}

}  // namespace

std::string fileNameText(std::span<const uint8_t> value) {
  size_t units = le8(value, kFnNameLength);
  if (value.size() < kFnName) return {};
  units = std::min(units, (value.size() - kFnName) / 2);
  std::array<uint8_t, kNameWorkBytes> work;
  work.fill(' ');
  std::memcpy(work.data(), value.data() + kFnName, units * 2);
  unicodeToOem(work.data(), static_cast<uint8_t>(units));
  return std::string(reinterpret_cast<const char*>(work.data()), units);
}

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

void RecordNames::add(uint8_t nameSpace, const std::string& name) {
  switch (nameSpace) {
    case kNameSpaceWin32:
      long_ = name;
      haveLong_ = true;
      break;
    case kNameSpaceDos:
    case kNameSpaceWin32AndDos:
      if (!haveLong_) {
        long_ = name;
        haveLong_ = true;
      }
      short_ = splitDosName(name);
      haveShort_ = true;
      break;
    case kNameSpacePosix:
      if (!havePosix_) {
        posix_ = name;
        havePosix_ = true;
      }
      break;
    default:
      break;
  }
}

void RecordNames::fill(FolderItem& item, uint32_t recordNumber) const {
  const std::string* longName = haveLong_ ? &long_ : (havePosix_ ? &posix_ : nullptr);
  if (!longName) return;
  item.longName = longField(*longName);
  item.shortName = haveShort_ ? short_ : makeShortAlias(*longName, recordNumber);
}

}  // namespace kv
