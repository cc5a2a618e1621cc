#include "platform/rescue_map.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/constants.h"

namespace kv {

namespace {

// Positions and sizes are signed 64-bit numbers in the files the rescue tool writes.
constexpr uint64_t kMaxPosition = INT64_MAX;
constexpr size_t kMaxHexDigits = 16;
constexpr size_t kMaxDecimalDigits = 19;
constexpr size_t kMaxFields = 3;
// A read interrupted by a signal is repeated; this many interruptions end the read.
constexpr int kMaxInterruptedReads = 64;

constexpr std::string_view kPositionStatuses = "?*/-FG+";
constexpr std::string_view kAreaStatuses = "?*/-+";
constexpr char kFinished = '+';

// A byte count: "0x" and up to 16 hexadecimal digits, or decimal digits without a leading zero
// (a leading zero means octal to some readers of these files, so it is refused as ambiguous).
std::optional<uint64_t> parseNumber(std::string_view s) {
  uint64_t v = 0;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    if (s.size() > kMaxHexDigits) return std::nullopt;
    for (char c : s) {
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return std::nullopt;
      v = v << 4 | static_cast<uint64_t>(d);
    }
  } else {
    if (s.empty() || s.size() > kMaxDecimalDigits || (s.size() > 1 && s[0] == '0'))
      return std::nullopt;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<uint64_t>(c - '0');  // 19 digits cannot overflow 64 bits
    }
  }
  if (v > kMaxPosition) return std::nullopt;
  return v;
}

std::optional<char> parseStatus(std::string_view s, std::string_view allowed) {
  if (s.size() != 1 || allowed.find(s[0]) == std::string_view::npos) return std::nullopt;
  return s[0];
}

// The fields of one line with its comment removed; more than kMaxFields counts as kMaxFields + 1.
struct Fields {
  std::array<std::string_view, kMaxFields + 1> field;
  size_t count = 0;
};

Fields splitFields(std::string_view line) {
  Fields f;
  if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  size_t i = 0;
  while (i < line.size() && f.count <= kMaxFields) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) f.field[f.count++] = line.substr(start, i - start);
  }
  return f;
}

bool hasControlCharacter(std::string_view line) {
  for (char c : line) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\t') return true;
  }
  return false;
}

std::string lineError(size_t number, std::string_view what) {
  return "line " + std::to_string(number) + ": " + std::string(what);
}

// Adds the sectors touched by bytes [pos, pos + size) to the list, merging with the last area.
void addUnreadableBytes(std::vector<UnreadableArea>& areas, uint64_t pos, uint64_t size) {
  uint64_t first = pos / kSectorSize;
  uint64_t end = (pos + size + kSectorSize - 1) / kSectorSize;  // pos + size < 2^63
  if (!areas.empty()) {
    UnreadableArea& last = areas.back();
    if (last.firstSector + last.sectorCount >= first) {
      last.sectorCount = std::max(last.firstSector + last.sectorCount, end) - last.firstSector;
      return;
    }
  }
  areas.push_back(UnreadableArea{first, end - first});
}

}  // namespace

RescueMap parseRescueMap(std::string_view text) {
  RescueMap map;
  bool positionSeen = false;
  uint64_t previousEnd = 0;
  size_t number = 0;
  // Each pass consumes one line, so the loop ends after at most text.size() + 1 passes.
  for (size_t at = 0; at <= text.size();) {
    size_t nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? text.npos : nl - at);
    at = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (hasControlCharacter(line)) {
      map.error = lineError(number, "unexpected control character (is this a mapfile?)");
      break;
    }
    Fields f = splitFields(line);
    if (f.count == 0) continue;

    if (!positionSeen) {
      if (f.count < 2 || f.count > 3 || !parseNumber(f.field[0]) ||
          !parseStatus(f.field[1], kPositionStatuses) ||
          (f.count == 3 && !parseNumber(f.field[2]))) {
        map.error =
            lineError(number, "expected the current position \"pos status [pass]\", got \"" +
                                  std::string(line) + "\"");
        break;
      }
      positionSeen = true;
      continue;
    }

    std::optional<uint64_t> pos = f.count == 3 ? parseNumber(f.field[0]) : std::nullopt;
    std::optional<uint64_t> size = f.count == 3 ? parseNumber(f.field[1]) : std::nullopt;
    std::optional<char> status =
        f.count == 3 ? parseStatus(f.field[2], kAreaStatuses) : std::nullopt;
    if (!pos || !size || !status) {
      map.error =
          lineError(number, "expected an area \"pos size status\" with status one of " +
                                std::string(kAreaStatuses) + ", got \"" + std::string(line) + "\"");
      break;
    }
    if (*size == 0) {
      map.error = lineError(number, "an area of size 0");
      break;
    }
    if (*size > kMaxPosition - *pos) {
      map.error = lineError(number, "the area ends beyond the largest position");
      break;
    }
    if (*pos < previousEnd) {
      map.error = lineError(number, "the area overlaps or precedes the one before it");
      break;
    }
    previousEnd = *pos + *size;
    if (*status != kFinished) addUnreadableBytes(map.unreadable, *pos, *size);
  }
  if (map.error.empty() && !positionSeen)
    map.error = "no current-position line: the file holds no mapfile";
  if (!map.error.empty()) map.unreadable.clear();
  return map;
}

RescueMap readRescueMap(const std::string& path) {
  RescueMap map;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    map.error = std::string("cannot open the file: ") + std::strerror(errno);
    return map;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    map.error = "not a regular file";
  } else if (static_cast<uint64_t>(st.st_size) > kMaxRescueMapBytes) {
    map.error = "the file is larger than " + std::to_string(kMaxRescueMapBytes >> 20) + " MiB";
  }
  std::string text;
  if (map.error.empty()) {
    text.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    int interrupted = 0;
    // Each pass reads at least one byte, counts an interruption or ends the loop.
    while (done < text.size()) {
      ssize_t n = ::read(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR && ++interrupted < kMaxInterruptedReads) continue;
      if (n <= 0) {
        map.error = n < 0 ? std::string("cannot read the file: ") + std::strerror(errno)
                          : "the file shrank while it was read";
        break;
      }
      done += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  if (!map.error.empty()) return map;
  return parseRescueMap(text);
}

}  // namespace kv
