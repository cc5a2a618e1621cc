// Host names for recovered items in long-name mode: the volume's own name in UTF-8, made fit to
// be one component of a destination path, and the numbered form that keeps two items of one
// copy from landing under one name.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/dyn_string.h"

namespace kv {

// The longest host name, in bytes.
inline constexpr size_t kMaxLongNameBytes = 255;

// The name an item is written under in long-name mode: `unicodeName` in UTF-8 (units that have
// no UTF-8 form become U+FFFD), or the 8.3 name `shortName` (code page 437) when the volume
// holds no other. "/", "\" and bytes below 20h become "_"; an empty name, "." and ".." become
// "_"; a name beyond 255 bytes is cut (on a character boundary) before its extension, which is
// kept.
std::string safeLongName(std::u16string_view unicodeName, const DynString& shortName);
// The same for a name typed as UTF-8 (the single copy's name field).
std::string safeLongName(std::string name);

// `name` with " (n)" before its extension ("IMG 1 (2).jpg", "notes (3)"), still at most 255
// bytes: the part before the extension gives way.
std::string numberedName(const std::string& name, unsigned n);

// The names given in one destination folder during one copy, compared ignoring case (ASCII and
// Latin-1 letters) so that names which a case-insensitive destination would merge are told
// apart too.
class FolderNames {
 public:
  // `name` when no item of this copy took it in this folder yet, else its first free numbered
  // form; the result is taken.
  std::string claim(const std::string& name);
  void clear() {
    taken_.clear();
    nextNumber_.clear();
  }

 private:
  std::set<std::string> taken_;  // folded forms
  // Folded name -> the number its next numbered form tries first: every number below it is
  // taken, so a folder of many items of one name does not try them all again for each.
  std::unordered_map<std::string, unsigned> nextNumber_;
};

}  // namespace kv
