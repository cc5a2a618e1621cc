#include "fs/ntfs_names.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"
#include "ui/services.h"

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

void RecordNames::add(uint32_t parent, uint8_t nameSpace, const std::string& name) {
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
      l.haveLong_ = true;
      break;
    case kNameSpaceDos:
    case kNameSpaceWin32AndDos:
      if (!l.haveLong_) {
        l.long_ = name;
        l.haveLong_ = true;
      }
      l.short_ = splitDosName(name);
      l.haveShort_ = true;
      break;
    default:  // POSIX
      if (!l.havePosix_) {
        l.posix_ = name;
        l.havePosix_ = true;
      }
      break;
  }
}

void RecordNames::fill(FolderItem& item, uint32_t recordNumber, size_t link) const {
  if (link >= links_.size()) return;
  const Link& l = links_[link];
  const std::string* longName = l.haveLong_ ? &l.long_ : (l.havePosix_ ? &l.posix_ : nullptr);
  if (!longName) return;
  item.longName = longField(*longName);
  item.shortName = l.haveShort_ ? l.short_ : makeShortAlias(*longName, recordNumber);
}

}  // namespace kv
