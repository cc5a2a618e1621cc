/*
 * Finds sectors through a map into a list that hits and inserts reorder, so the back entry is
 * evicted first.
 */
#include "fs/fat_sector_cache.h"

namespace kv {

const SectorBuffer* FatSectorCache::find(uint32_t sector) {
  auto it = bySector_.find(sector);
  if (it == bySector_.end()) return nullptr;
  // Relinks the node without copying its bytes, so the iterators held in bySector_ stay valid.
  lru_.splice(lru_.begin(), lru_, it->second);
  return &lru_.front().bytes;
}

const SectorBuffer* FatSectorCache::put(uint32_t sector, const SectorBuffer& bytes) {
  if (const SectorBuffer* kept = find(sector)) return kept;
  if (capacity_ == 0) return nullptr;
  if (bySector_.size() >= capacity_) {
    // The least recently used entry's buffer is reused for the new sector.
    bySector_.erase(lru_.back().sector);
    lru_.splice(lru_.begin(), lru_, std::prev(lru_.end()));
  } else {
    lru_.emplace_front();
  }
  Entry& e = lru_.front();
  e.sector = sector;
  e.bytes = bytes;
  bySector_[sector] = lru_.begin();
  // The pointer holds this sector only until eviction, when the buffer is overwritten with
  // another.
  return &e.bytes;
}

}  // namespace kv
