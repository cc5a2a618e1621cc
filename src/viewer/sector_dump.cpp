#include "viewer/sector_dump.h"

#include <string>

#include "platform/host_files.h"

namespace kv {

DynString sectorDumpName(uint64_t position, const DynString& dumpName) {
  return DynString(std::to_string(position)) + "." + dumpName;
}

bool dumpSector(uint64_t position, const DynString& dumpName, std::span<const uint8_t> sector) {
  // A name without "/" always lands in the current folder itself.
  if (dumpName.empty() || dumpName.find('/') != 0) return false;
  return writeNewHostFile(sectorDumpName(position, dumpName).text(), sector);
}

}  // namespace kv
