// The DRIVE argument of the script subcommands: a letter of the Drives list ("C:", "c" or "C"),
// "found:N" for the N-th volume the Extended Disk Scan finds (counted from 1 over the hard disks
// in order), or "@SECTOR" for the volume whose boot sector is at absolute sector SECTOR of the
// first hard disk ("@0x800" in hexadecimal).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

struct DriveSpec {
  enum class Kind : uint8_t { letter, found, sector };
  Kind kind = Kind::letter;
  char letter = 'C';   // upper case, A to Z
  uint32_t found = 0;  // 1 for the first volume found
  uint64_t sector = 0;
  bool operator==(const DriveSpec&) const = default;
};

// The drive `text` names, or nullopt with `error` saying what is wrong with it.
std::optional<DriveSpec> parseDriveSpec(std::string_view text, std::string& error);

// A DRIVE as the subcommands print it back ("C:", "found:2", "@2048").
std::string driveSpecText(const DriveSpec& spec);

// A number in decimal, or hexadecimal after "0x"; nullopt when it is not one or does not fit.
std::optional<uint64_t> parseCliNumber(std::string_view text);

}  // namespace kv
