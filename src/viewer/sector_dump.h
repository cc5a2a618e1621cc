// Alt+S in the sector viewer: the shown sector saved as a file in the program's current folder.
#pragma once

#include <cstdint>
#include <span>

#include "base/dyn_string.h"

namespace kv {

// The dump file's name: position in decimal, ".", dumpName ("0.80h", "1234.(C)").
DynString sectorDumpName(uint64_t position, const DynString& dumpName);

// Writes sector into a new file sectorDumpName(position, dumpName) in the current folder of the
// process. An existing file or link of that name is left alone, and a file that could not be
// written completely is removed. True when the whole sector was written.
bool dumpSector(uint64_t position, const DynString& dumpName, std::span<const uint8_t> sector);

}  // namespace kv
