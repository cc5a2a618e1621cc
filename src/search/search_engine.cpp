#include "search/search_engine.h"

#include <string>
#include <string_view>

#include "base/cp437.h"
#include "base/unicode_text.h"

namespace kv {

namespace {

// One part (base or extension) of the DOS match: a "*" in the mask ends the comparison there,
// and every "?" takes whatever character the name has at its place.
bool partMatches(std::string_view name, std::string_view mask, const MaskFold& fold) {
  if (size_t star = mask.find('*'); star != std::string_view::npos) {
    mask = mask.substr(0, star);
    if (name.size() > mask.size()) name = name.substr(0, mask.size());
  }
  if (name.size() != mask.size()) return false;
  for (size_t i = 0; i < mask.size(); ++i)
    if (mask[i] != '?' &&
        fold[static_cast<uint8_t>(name[i])] != fold[static_cast<uint8_t>(mask[i])])
      return false;
  return true;
}

// Splits at the first "."; without one the extension is empty.
void splitName(std::string_view s, std::string& base, std::string& ext) {
  size_t dot = s.find('.');
  base = std::string(s.substr(0, dot));
  ext = dot == std::string_view::npos ? std::string() : std::string(s.substr(dot + 1));
}

// Whether name matches mask as a wildcard pattern: "*" any run of characters (none included),
// "?" exactly one character, wide or not; letters compared folded. One pass with a single
// backtrack point, so at most name.size() x mask.size() steps.
bool globMatches(const std::u32string& name, const std::u32string& mask, const FileSystem* fs) {
  size_t n = 0, m = 0;
  size_t starMask = std::u32string::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == U'*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() &&
               (mask[m] == U'?' || foldForMatch(fs, mask[m]) == foldForMatch(fs, name[n]))) {
      ++m;
      ++n;
    } else if (starMask != std::u32string::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == U'*') ++m;
  return m == mask.size();
}

}  // namespace

char32_t foldForMatch(const FileSystem* fs, char32_t c) {
  c = simpleUpper(c);
  if (fs != nullptr && c <= 0xFFFF) c = fs->foldCase(static_cast<char16_t>(c));
  return c;
}

bool matchesMaskUtf8(std::string_view name, std::string_view mask, const FileSystem* fs) {
  if (name.empty()) return false;
  if (mask.empty()) return true;
  const std::u32string n = scalarsOf(name), m = scalarsOf(mask);
  if (globMatches(n, m, fs)) return true;
  // As with DOS masks, a mask without a "." names the part before the extension, and one ending
  // in ".*" also takes a name without an extension ("*.*" takes every name).
  if (m.find(U'.') == std::u32string::npos) {
    const size_t dot = n.rfind(U'.');
    return dot != std::u32string::npos && globMatches(n.substr(0, dot), m, fs);
  }
  if (m.size() >= 2 && m.ends_with(U".*") && n.find(U'.') == std::u32string::npos)
    return globMatches(n, m.substr(0, m.size() - 2), fs);
  return false;
}

const MaskFold& asciiMaskFold() {
  static const MaskFold fold = [] {
    MaskFold f{};
    for (size_t b = 0; b < f.size(); ++b)
      f[b] = static_cast<char16_t>(b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b);
    return f;
  }();
  return fold;
}

MaskFold maskFoldOf(const FileSystem& fs) {
  MaskFold f{};
  for (size_t b = 0; b < f.size(); ++b) f[b] = fs.foldCase(static_cast<char16_t>(kCp437[b]));
  return f;
}

bool matchesMask(const DynString& name, const DynString& mask) {
  return matchesMask(name, mask, asciiMaskFold());
}

bool matchesMask(const DynString& name, const DynString& mask, const MaskFold& fold) {
  if (name.empty()) return false;
  if (mask.empty()) return true;
  std::string nameBase, nameExt, maskBase, maskExt;
  splitName(name.view(), nameBase, nameExt);
  splitName(mask.view(), maskBase, maskExt);
  if (maskBase.empty()) maskBase = "*";
  if (maskExt.empty()) maskExt = "*";
  return partMatches(nameBase, maskBase, fold) && partMatches(nameExt, maskExt, fold);
}

SearchOutcome searchVolumeByMask(FileSystem& fs, const DynString& mask, SearchReporter& reporter,
                                 bool utf8) {
  SearchOutcome outcome;
  const MaskFold fold = maskFoldOf(fs);
  const bool wasUtf8 = fs.utf8SearchNames();
  fs.setUtf8SearchNames(utf8);
  fs.searchVolume([&](uint16_t percent, uint16_t isFolder, uint32_t ref, uint16_t deleted,
                      uint64_t size, uint16_t time, uint16_t date, DynString name,
                      DynString folderPath) -> uint16_t {
    if (reporter.stopRequested()) {
      outcome.stopped = true;
      return 0;
    }
    reporter.progress(percent, folderPath);
    if (utf8 ? !matchesMaskUtf8(name.view(), mask.view(), &fs) : !matchesMask(name, mask, fold))
      return 1;
    outcome.matched = true;
    SearchMatch item{isFolder != 0, ref, deleted != 0, size, time, date, name, folderPath,
                     utf8 ? fs.searchLongPath() : std::string()};
    switch (reporter.match(item)) {
      case MatchAnswer::next:
        return 1;
      case MatchAnswer::choose:
        outcome.chosen = true;
        outcome.parentRef = ref;
        outcome.path = folderPath;
        outcome.longPath = item.longPath;
        return 0;
      case MatchAnswer::stop:
        return 0;
    }
    return 0;
  });
  fs.setUtf8SearchNames(wasUtf8);
  return outcome;
}

}  // namespace kv
