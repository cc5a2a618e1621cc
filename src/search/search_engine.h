// The search engine: walks a volume through the reader's searchVolume, matches every name
// against a DOS mask and reports progress and matches through a SearchReporter. It draws
// nothing; the search screens (search.h) implement the reporter.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/dyn_string.h"
#include "fs/file_system.h"

namespace kv {

// DOS-style match of a name against a mask: base and extension (split at the first ".") are
// compared separately; a "*" ends its part of the mask, "?" stands for one character, and a
// missing part of the mask is "*". An empty name never matches; an empty mask matches any name.
bool matchesMask(const DynString& name, const DynString& mask);

// The case folding of a match: for every code page 437 byte, the character it compares as. Two
// bytes of a name and a mask match when their entries are equal.
using MaskFold = std::array<char16_t, 256>;
// ASCII letters upper-cased, every other byte itself: what matchesMask above applies.
const MaskFold& asciiMaskFold();
// Every byte's Unicode character folded by the reader (FileSystem::foldCase): ASCII only for
// FAT and NTFS, the volume's up-case table for exFAT.
MaskFold maskFoldOf(const FileSystem& fs);
// The match above with the given folding.
bool matchesMask(const DynString& name, const DynString& mask, const MaskFold& fold);

// Names and masks in UTF-8 (long names as people type masks for them): "*" any run of
// characters, "?" exactly one, characters folded by foldForMatch before they are compared; as
// with DOS masks, a mask without a "." also takes the name's part before its last ".", and one
// ending in ".*" a name without one. "*東京*" takes every name holding 東京.
bool matchesMaskUtf8(std::string_view name, std::string_view mask, const FileSystem* fs);
// A character as a name comparison takes it: its simple upper-case form, then the reader's own
// folding on top (exFAT's up-case table); characters beyond U+FFFF as they are.
char32_t foldForMatch(const FileSystem* fs, char32_t c);

// An item whose name matches, as the reader reports it: DOS date and time words, and the
// folder that holds it (parentRef, and its path ending in "\", empty for the root).
struct SearchMatch {
  bool isFolder = false;
  uint32_t parentRef = 0;
  bool deleted = false;
  uint64_t size = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  DynString name;
  DynString path;
  std::string longPath;  // path with the volume's own names (UTF-8), in a UTF-8 search
};

// What the user does with a match shown: look for the next, choose this one, or stop.
enum class MatchAnswer : uint8_t { next, choose, stop };

// What a search reports to, for every item the reader visits, in this order.
class SearchReporter {
 public:
  virtual ~SearchReporter() = default;
  // Polled first: true stops the search (the user pressed Esc).
  virtual bool stopRequested() = 0;
  // The reader's progress: a percentage, or above 100 when it knows none; then `folderPath` is
  // the folder being searched.
  virtual void progress(uint16_t percent, const DynString& folderPath) = 0;
  // A matching item.
  virtual MatchAnswer match(const SearchMatch& item) = 0;
};

// How a search ended: whether any match was shown, whether the reporter stopped it while it was
// searching, and the match chosen, if any.
struct SearchOutcome {
  bool matched = false;
  bool stopped = false;
  bool chosen = false;
  uint32_t parentRef = 0;  // of the match chosen
  DynString path;
  std::string longPath;  // path with the volume's own names (UTF-8), in a UTF-8 search
};

// Searches the whole volume of `fs` for names matching `mask` (case folded by the reader, see
// maskFoldOf) until the reporter chooses a match, stops, or the volume ends.
// With utf8 set, the mask is UTF-8 and is matched against the names as the volume holds them
// (matchesMaskUtf8), which the reader reports in UTF-8 for the search.
SearchOutcome searchVolumeByMask(FileSystem& fs, const DynString& mask, SearchReporter& reporter,
                                 bool utf8 = false);

}  // namespace kv
