#include "cli/drive_spec.h"

#include <cctype>
#include <limits>

namespace kv {

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

std::optional<uint64_t> parseCliNumber(std::string_view text) {
  unsigned base = 10;
  if (startsWithNoCase(text, "0x")) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    if (value > (std::numeric_limits<uint64_t>::max() - static_cast<unsigned>(digit)) / base)
      return std::nullopt;
    value = value * base + static_cast<unsigned>(digit);
  }
  return value;
}

std::optional<DriveSpec> parseDriveSpec(std::string_view text, std::string& error) {
  const std::string quoted = "\"" + std::string(text) + "\"";
  DriveSpec spec;
  if (startsWithNoCase(text, "found:")) {
    std::optional<uint64_t> n = parseCliNumber(text.substr(6));
    if (!n || *n == 0 || *n > 255) {
      error = "DRIVE " + quoted + ": found:N needs N from 1 (the first volume the scan finds)";
      return std::nullopt;
    }
    spec.kind = DriveSpec::Kind::found;
    spec.found = static_cast<uint32_t>(*n);
    return spec;
  }
  if (!text.empty() && text[0] == '@') {
    std::optional<uint64_t> n = parseCliNumber(text.substr(1));
    if (!n) {
      error = "DRIVE " + quoted + ": @SECTOR needs a sector number, e.g. @2048 or @0x800";
      return std::nullopt;
    }
    spec.kind = DriveSpec::Kind::sector;
    spec.sector = *n;
    return spec;
  }
  if ((text.size() == 1 || (text.size() == 2 && text[1] == ':')) &&
      std::isalpha(static_cast<unsigned char>(text[0]))) {
    spec.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return spec;
  }
  error = "DRIVE " + quoted + " is none of a drive letter (C:), found:N or @SECTOR";
  return std::nullopt;
}

std::string driveSpecText(const DriveSpec& spec) {
  switch (spec.kind) {
    case DriveSpec::Kind::found:
      return "found:" + std::to_string(spec.found);
    case DriveSpec::Kind::sector:
      return "@" + std::to_string(spec.sector);
    case DriveSpec::Kind::letter:
      break;
  }
  return std::string(1, spec.letter) + ":";
}

}  // namespace kv
