#include "recovery/long_name.h"

#include "base/conversions.h"
#include "base/cp437.h"

namespace kv {

namespace {

// A number far above any folder's count of items with one name; the claim stops there.
constexpr unsigned kMaxNumberedNames = 100000;
// An extension is kept whole only when it is this short; a longer "extension" is just a name
// with a dot in it.
constexpr size_t kMaxKeptExtension = 32;

bool continuationByte(char c) { return (static_cast<uint8_t>(c) & 0xC0) == 0x80; }

// The first `bytes` bytes of `text`, not cutting a character in two.
std::string cutAt(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  while (bytes > 0 && continuationByte(text[bytes])) --bytes;
  return text.substr(0, bytes);
}

// Where the extension starts (its dot), or npos: a last dot that is not the first character.
size_t extensionDot(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot > kMaxKeptExtension)
    return std::string::npos;
  return dot;
}

// `base` + `suffix` + extension of `name` within the byte limit.
std::string fitted(const std::string& name, const std::string& suffix) {
  size_t dot = extensionDot(name);
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  size_t room = kMaxLongNameBytes - ext.size() - suffix.size();
  return cutAt(base, room) + suffix + ext;
}

// Case folding of the letters ASCII and Latin-1 have in both cases.
std::string folded(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(utf8[i]);
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 32);
    } else if (c == 0xC3 && i + 1 < utf8.size()) {
      // U+00E0-U+00FE (but U+00F7) are C3 A0-BE; their capitals are C3 80-9E.
      uint8_t d = static_cast<uint8_t>(utf8[i + 1]);
      if (d >= 0xA0 && d <= 0xBE && d != 0xB7) d = static_cast<uint8_t>(d - 0x20);
      out += static_cast<char>(c);
      out += static_cast<char>(d);
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string safeLongName(std::string name) {
  for (char& c : name)
    if (c == '/' || c == '\\' || static_cast<uint8_t>(c) < 0x20) c = '_';
  if (name.empty() || name == "." || name == "..") return "_";
  if (name.size() > kMaxLongNameBytes) name = fitted(name, std::string());
  return name;
}

std::string safeLongName(std::u16string_view unicodeName, const DynString& shortName) {
  if (unicodeName.empty()) return safeLongName(cp437ToUtf8(shortName.str()));
  return safeLongName(utf16ToUtf8(unicodeName));
}

std::string numberedName(const std::string& name, unsigned n) {
  return fitted(name, " (" + std::to_string(n) + ")");
}

std::string FolderNames::claim(const std::string& name) {
  std::string key = folded(name);
  if (taken_.insert(key).second) return name;
  unsigned& next = nextNumber_.try_emplace(std::move(key), 2).first->second;
  while (next < kMaxNumberedNames) {
    std::string candidate = numberedName(name, next++);
    if (taken_.insert(folded(candidate)).second) return candidate;
  }
  return name;  // beyond the bound: the replace question decides
}

}  // namespace kv
