#include "platform/series_name.h"

namespace kv {

namespace {

// Characters of a name that the piece number replaces, and the fewest digits it takes.
constexpr size_t kReplaced = 3;
constexpr size_t kMinDigits = 3;

}  // namespace

std::string seriesPieceName(std::string_view firstPath, uint64_t k, std::string_view separators) {
  if (k == 0) return {};
  std::string digits = std::to_string(k);
  if (digits.size() < kMinDigits) digits.insert(0, kMinDigits - digits.size(), '0');

  size_t nameStart = firstPath.find_last_of(separators);
  nameStart = nameStart == std::string_view::npos ? 0 : nameStart + 1;
  std::string path(firstPath);
  if (firstPath.size() - nameStart < kReplaced) return path + "." + digits;
  path.resize(path.size() - kReplaced);
  return path + digits;
}

}  // namespace kv
