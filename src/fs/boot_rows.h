// The boot parameters the information panel shows for a volume: rows of a label and a value,
// built from the boot sector the reader mounted from.
#pragma once

#include <cstdint>
#include <vector>

#include "base/dyn_string.h"
#include "disk/physical_drive.h"

namespace kv {

struct BootRow {
  const char* label;
  DynString value;
};

// A text field as stored, up to its full length, stopping at a zero byte.
DynString bootField(const SectorBuffer& boot, size_t offset, size_t length);
DynString bootDecimal(uint64_t n);
DynString bootHexByte(uint8_t b);

// The rows of each boot sector layout korvedan reads.
std::vector<BootRow> fatBootRows(const SectorBuffer& boot, bool fat32);
std::vector<BootRow> ntfsBootRows(const SectorBuffer& boot);
std::vector<BootRow> exfatBootRows(const SectorBuffer& boot);

}  // namespace kv
