#include "search/search_engine.h"

#include <string>
#include <string_view>

namespace kv {

namespace {

// One part (base or extension) of the DOS match: a "*" in the mask ends the comparison there,
// and every "?" takes whatever character the name has at its place.
bool partMatches(std::string name, std::string mask) {
  if (size_t star = mask.find('*'); star != std::string::npos) {
    mask.resize(star);
    if (name.size() > mask.size()) name.resize(mask.size());
  }
  for (size_t i = 0; i < mask.size() && i < name.size(); ++i)
    if (mask[i] == '?') name[i] = '?';
  auto upper = [](std::string& s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  };
  upper(name);
  upper(mask);
  return name == mask;
}

// Splits at the first "."; without one the extension is empty.
void splitName(std::string_view s, std::string& base, std::string& ext) {
  size_t dot = s.find('.');
  base = std::string(s.substr(0, dot));
  ext = dot == std::string_view::npos ? std::string() : std::string(s.substr(dot + 1));
}

}  // namespace

bool matchesMask(const DynString& name, const DynString& mask) {
  if (name.empty()) return false;
  if (mask.empty()) return true;
  std::string nameBase, nameExt, maskBase, maskExt;
  splitName(name.view(), nameBase, nameExt);
  splitName(mask.view(), maskBase, maskExt);
  if (maskBase.empty()) maskBase = "*";
  if (maskExt.empty()) maskExt = "*";
  return partMatches(nameBase, maskBase) && partMatches(nameExt, maskExt);
}

SearchOutcome searchVolumeByMask(FileSystem& fs, const DynString& mask, SearchReporter& reporter) {
  SearchOutcome outcome;
  fs.searchVolume([&](uint16_t percent, uint16_t isFolder, uint32_t ref, uint16_t deleted,
                      uint64_t size, uint16_t time, uint16_t date, DynString name,
                      DynString folderPath) -> uint16_t {
    if (reporter.stopRequested()) {
      outcome.stopped = true;
      return 0;
    }
    reporter.progress(percent, folderPath);
    if (!matchesMask(name, mask)) return 1;
    outcome.matched = true;
    SearchMatch item{isFolder != 0, ref, deleted != 0, size, time, date, name, folderPath};
    switch (reporter.match(item)) {
      case MatchAnswer::next:
        return 1;
      case MatchAnswer::choose:
        outcome.chosen = true;
        outcome.parentRef = ref;
        outcome.path = folderPath;
        return 0;
      case MatchAnswer::stop:
        return 0;
    }
    return 0;
  });
  return outcome;
}

}  // namespace kv
