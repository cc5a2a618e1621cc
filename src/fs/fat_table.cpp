// FAT copy 0 (copy 1 where a sector of copy 0 cannot be read): its sectors through the
// reader's cache, and the entry decoding of each width.
#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "base/constants.h"
#include "fs/fat_file_system.h"

namespace kv {

const SectorBuffer* FatFileSystem::fatSector(uint32_t sector) {
  if (const SectorBuffer* kept = fatCache_.find(sector)) return kept;
  if (rememberFatFailure_)
    for (uint32_t i = 0; i < failedFatSectorCount_; ++i)
      if (failedFatSectors_[i] == sector) return nullptr;
  SectorBuffer bytes{};
  if (!source || !source->read(sector, 1, bytes).ok()) {
    // Failures are not kept in the cache; the free-cluster search alone remembers the last ones
    // (a sector of the first FAT copy and the same sector of the second, read in turn).
    if (rememberFatFailure_) {
      failedFatSectors_[nextFailedFatSlot_] = sector;
      nextFailedFatSlot_ = (nextFailedFatSlot_ + 1) % failedFatSectors_.size();
      if (failedFatSectorCount_ < failedFatSectors_.size()) ++failedFatSectorCount_;
    }
    return nullptr;
  }
  return fatCache_.put(sector, bytes);
}

bool FatFileSystem::readFatBytes(uint64_t offset, uint8_t* out, uint32_t count) {
  for (uint32_t done = 0; done < count;) {
    uint64_t index = (offset + done) / kSectorSize;
    // An entry past the end of FAT copy 0 belongs to no cluster of the volume.
    if (index >= params.sectorsPerFat) {
      pastFatEnd_ = true;
      return false;
    }
    const SectorBuffer* s = fatSector(static_cast<uint32_t>(params.reservedSectors + index));
    // A damaged disk often keeps the same sector of the second FAT copy readable: take the entry
    // from there rather than lose every chain that passes through the bad sector.
    if (!s && params.fatCount > 1)
      s = fatSector(static_cast<uint32_t>(params.reservedSectors + params.sectorsPerFat + index));
    if (!s) return false;
    uint32_t at = static_cast<uint32_t>((offset + done) % kSectorSize);
    uint32_t n = std::min<uint32_t>(count - done, kSectorSize - at);
    std::memcpy(out + done, s->data() + at, n);
    done += n;
  }
  return true;
}

uint32_t FatFileSystem::nextCluster(uint32_t) { return 0; }

uint32_t Fat12FileSystem::nextCluster(uint32_t c) {
  uint8_t b[2];
  // A 12-bit entry at an offset of 511 in its sector straddles into the next FAT sector.
  if (!readFatBytes(static_cast<uint64_t>(c) + c / 2, b, 2)) return kClusterReadFailed;
  uint32_t word = le16(b, 0);
  uint32_t value = (c & 1) ? word >> 4 : word & 0x0FFF;
  return value >= 0xFF0 ? value + 0x0FFFF000 : value;
}

uint32_t Fat16FileSystem::nextCluster(uint32_t c) {
  uint8_t b[2];
  if (!readFatBytes(static_cast<uint64_t>(c) * 2, b, 2)) return kClusterReadFailed;
  uint32_t value = le16(b, 0);
  return value >= 0xFFF0 ? value + 0x0FFF0000 : value;
}

uint32_t Fat32FileSystem::nextCluster(uint32_t c) {
  uint8_t b[4];
  if (!readFatBytes(static_cast<uint64_t>(c) * 4, b, 4)) return kClusterReadFailed;
  // The top four bits of a FAT32 entry are reserved (systems keep whatever was there): a free
  // entry may read F0000000h, an end of chain FFFFFFFFh or 0FFFFFFFh alike.
  return le32(b, 0) & kFat32ClusterMask;
}

uint32_t FatFileSystem::followChain(uint32_t cluster) {
  uint32_t next = nextCluster(cluster);
  if (!isChainEnd(next) && next > params.lastCluster()) return kClusterReadFailed;
  return next;
}


bool FatFileSystem::isAllocated(uint64_t cluster) {
  if (cluster > params.lastCluster() || !isDataCluster(static_cast<uint32_t>(cluster)))
    return true;
  // A FAT sector that cannot be read answers kClusterReadFailed, which is not 0: in use.
  return nextCluster(static_cast<uint32_t>(cluster)) != 0;
}

}  // namespace kv
