#include "disk/extended_chain.h"

#include <algorithm>
#include <unordered_set>

#include "base/constants.h"

namespace kv {

ChainEnd walkExtendedChain(uint64_t base, const ChainSectorReader& read,
                           const ChainVisitor& visit) {
  std::unordered_set<uint64_t> seen;
  SectorBuffer bytes{};
  uint64_t link = 0;
  for (int step = 0; step < kMaxExtendedChainLength; ++step) {
    // Links count from base, not from the previous record: base 1000 with links 500 and then 900
    // visits 1000, 1500 and 1900.
    const uint64_t sector = base + link;
    if (!seen.insert(sector).second) return ChainEnd::loop;
    if (!read(sector, bytes)) return ChainEnd::unreadable;
    if (!hasBootSignature(bytes)) return ChainEnd::noSignature;
    ExtendedRecord record{sector, bytes, decodePartitionTable(bytes), {}};
    record.entries = splitExtendedRecord(record.table);
    if (!visit(record)) return ChainEnd::stopped;
    if (!record.entries.hasLink) return ChainEnd::lastRecord;
    link = record.entries.link;
  }
  return ChainEnd::stepLimit;
}

ChainSectorReader physicalChainReader(uint8_t driveIndex) {
  return [driveIndex](uint64_t sector, std::span<uint8_t, kSectorSize> out) {
    if (readPhysicalSector(driveIndex, sector) != kDiskOk) return false;
    std::ranges::copy(sectorBufferHead(), out.begin());
    return true;
  };
}

}  // namespace kv
