// Rescue maps: the mapfiles a sector-rescue copy leaves beside its image (GNU ddrescue format).
// They say which areas of the copy were read from the failing disk ("+", finished) and which were
// not ("?" non-tried, "*" non-trimmed, "/" non-scraped, "-" bad sector). The bytes of an area that
// was not finished are not the disk's data, so the host disk treats its sectors as read errors.
//
// Format, line by line: "#" starts a comment that runs to the end of the line; blank lines are
// ignored; the first other line is the current position "pos status [pass]"; every later line is
// one area "pos size status". Positions and sizes are byte counts, in hexadecimal with "0x" or in
// decimal. Areas come in ascending order and do not overlap.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Sectors [firstSector, firstSector + sectorCount) of 512 bytes.
struct UnreadableArea {
  uint64_t firstSector = 0;
  uint64_t sectorCount = 0;

  bool operator==(const UnreadableArea&) const = default;
};

struct RescueMap {
  // Every sector that holds at least one byte of an area that is not finished, in disk order;
  // neighbouring areas are merged.
  std::vector<UnreadableArea> unreadable;
  std::string error;  // "line N: what is wrong"; empty when the map is sound

  bool ok() const { return error.empty(); }
};

// Mapfiles larger than this are refused (a map of a whole disk is a few megabytes at most).
inline constexpr uint64_t kMaxRescueMapBytes = 64ull << 20;

RescueMap parseRescueMap(std::string_view text);
// Reads and parses the mapfile at `path`, which must be a regular file.
RescueMap readRescueMap(const std::string& path);

}  // namespace kv
