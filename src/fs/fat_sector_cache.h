// FAT sectors a FAT reader has read, kept for the reader's life so that no FAT sector is read
// from the disk twice while the cache holds it: chain steps of listings, walks and file maps are
// served from memory. Failed reads are never kept, so a sector that could not be read is tried
// again next time. At most `capacity` sectors are kept; beyond that the least recently used goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>

#include "disk/physical_drive.h"

namespace kv {

// FAT sectors kept: a FAT of up to 4M clusters (FAT32) stays whole in 16 MiB.
inline constexpr size_t kFatCachedFatSectors = 32768;

class FatSectorCache {
 public:
  explicit FatSectorCache(size_t capacity) : capacity_(capacity) {}

  // The kept copy of `sector`, or null.
  const SectorBuffer* find(uint32_t sector);
  // Keeps a copy of `bytes` as `sector` and returns it.
  const SectorBuffer* put(uint32_t sector, const SectorBuffer& bytes);
  size_t size() const { return bySector_.size(); }

 private:
  struct Entry {
    uint32_t sector;
    SectorBuffer bytes;
  };
  size_t capacity_;
  std::list<Entry> lru_;  // most recently used first
  std::unordered_map<uint32_t, std::list<Entry>::iterator> bySector_;
};

}  // namespace kv
