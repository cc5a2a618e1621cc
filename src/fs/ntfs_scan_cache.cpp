/*
 * Answers repeated scans from memory. scanRecord looks a record up and, on a miss, reads it and
 * stores its item, parent and hard links in a chunk allocated on first use. indexScanCache stores
 * the whole user range before it builds an index sorted by parent, which nextChildRecord searches
 * to step through a folder. The index is built once and later stores do not update it.
 */
#include "fs/ntfs_scan_cache.h"

#include <algorithm>

#include "fs/ntfs_file_system.h"

namespace kv {

namespace {

// Shared by the stored records that do not read, so a successful lookup never hands out a null
// item.
const FolderItem& emptyItem() {
  static const FolderItem item;
  return item;
}

}  // namespace

NtfsScanCache::NtfsScanCache() = default;
NtfsScanCache::~NtfsScanCache() = default;

bool NtfsScanCache::lookup(uint32_t n, ScannedRecord& out) const {
  const uint32_t c = n / kChunkRecords;
  const uint32_t i = n % kChunkRecords;
  // Record 5000 is slot 904 of chunk 1. A chunk may exist while the slot is still unknown, hence
  // the third test.
  if (c >= chunks_.size() || !chunks_[c] || !chunks_[c]->known[i]) return false;
  const Chunk& chunk = *chunks_[c];
  out.reads = chunk.reads[i];
  out.unreadable = chunk.unreadable[i];
  out.ownShort = chunk.ownShort[i];
  out.parent = chunk.parents[i];
  out.item = out.reads ? &chunk.items[i] : &emptyItem();
  return true;
}

ScannedRecord NtfsScanCache::store(uint32_t n, bool reads, const FolderItem& item,
                                   uint32_t parent, bool unreadable,
                                   const std::vector<RecordLink>& links, bool ownShort) {
  const uint32_t c = n / kChunkRecords;
  const uint32_t i = n % kChunkRecords;
  // Growing the vector moves only the pointers; the chunks stay put, so item pointers handed out
  // earlier remain valid.
  if (c >= chunks_.size()) chunks_.resize(static_cast<size_t>(c) + 1);
  if (!chunks_[c]) chunks_[c] = std::make_unique<Chunk>();
  Chunk& chunk = *chunks_[c];
  if (!chunk.known[i]) ++stored_;
  chunk.known[i] = true;
  chunk.reads[i] = reads;
  chunk.unreadable[i] = !reads && unreadable;
  chunk.ownShort[i] = reads && ownShort;
  chunk.parents[i] = reads ? parent : 0;
  if (reads) chunk.items[i] = item;
  chunk.linked[i] = reads && !links.empty();
  // A later store without links leaves the old entry in the map, but the cleared linked bit hides
  // it from otherLinks.
  if (chunk.linked[i]) links_[n] = links;
  ScannedRecord out;
  lookup(n, out);
  return out;
}

const std::vector<RecordLink>& NtfsScanCache::otherLinks(uint32_t n) const {
  static const std::vector<RecordLink> none;
  const uint32_t c = n / kChunkRecords;
  if (c >= chunks_.size() || !chunks_[c] || !chunks_[c]->linked[n % kChunkRecords]) return none;
  auto it = links_.find(n);
  return it == links_.end() ? none : it->second;
}

ScannedRecord NtfsScanCache::inFolder(uint32_t n, uint32_t parent) const {
  ScannedRecord out;
  if (!lookup(n, out) || !out.reads || out.parent == parent) return out;
  for (const RecordLink& link : otherLinks(n)) {
    if (link.parent != parent) continue;
    out.parent = parent;
    // Points into the map's own list, which stays in place while links of other records are added.
    out.item = &link.item;
    out.ownShort = link.ownShort;
    return out;
  }
  return out;
}

void NtfsScanCache::buildIndex(uint32_t first, uint32_t last) {
  if (indexed_) return;
  index_.clear();
  for (uint32_t n = first; n < last; ++n) {
    ScannedRecord r;
    if (!lookup(n, r) || !r.reads) continue;
    index_.push_back({r.parent, n});
    for (const RecordLink& link : otherLinks(n)) index_.push_back({link.parent, n});
  }
  // Records went in by number, so a stable order by parent keeps them by number within one.
  std::stable_sort(index_.begin(), index_.end(),
                   [](const Child& a, const Child& b) { return a.parent < b.parent; });
  index_.shrink_to_fit();
  indexed_ = true;
}

// The search finds the first entry past the pair (parent, after), so `after` need not be a child
// itself. With entries (5,30), (5,41), (7,33), parent 5 after 30 gives 41; after 41 it lands on
// parent 7 and gives `none`.
uint32_t NtfsScanCache::nextChild(uint32_t parent, uint32_t after, uint32_t none) const {
  auto it = std::upper_bound(index_.begin(), index_.end(), Child{parent, after},
                             [](const Child& a, const Child& b) {
                               return a.parent != b.parent ? a.parent < b.parent
                                                           : a.record < b.record;
                             });
  return it != index_.end() && it->parent == parent ? it->record : none;
}

std::vector<uint32_t> NtfsScanCache::parentsBelow(uint32_t limit) const {
  std::vector<uint32_t> out;
  // One jump per parent: past the last child of each to the first child of the next.
  for (auto it = index_.begin(); it != index_.end() && it->parent < limit;) {
    out.push_back(it->parent);
    it = std::upper_bound(it, index_.end(), it->parent,
                          [](uint32_t p, const Child& c) { return p < c.parent; });
  }
  return out;
}

uint32_t NtfsScanCache::unreadableFrom(uint32_t first, uint32_t last) const {
  uint32_t count = 0;
  for (size_t c = 0; c < chunks_.size(); ++c) {
    if (!chunks_[c]) continue;
    const uint64_t base = static_cast<uint64_t>(c) * kChunkRecords;
    if (base >= last) break;
    if (base >= first && base + kChunkRecords <= last) {
      count += static_cast<uint32_t>(chunks_[c]->unreadable.count());
      continue;
    }
    // Only chunks cut by the range are counted bit by bit. For 24 to 5000, chunk 0 counts slots 24
    // to 4095 and chunk 1 slots 0 to 903. The break above keeps the subtraction of base from
    // wrapping.
    const uint64_t from = first > base ? first - base : 0;
    const uint64_t to = std::min<uint64_t>(kChunkRecords, uint64_t{last} - base);
    for (uint64_t i = from; i < to; ++i) count += chunks_[c]->unreadable[i];
  }
  return count;
}

// Takes capacities, not sizes, because reserved room is held too; the hash table's own nodes and
// buckets are not counted.
uint64_t NtfsScanCache::bytesHeld() const {
  uint64_t chunks = 0;
  for (const auto& c : chunks_)
    if (c) ++chunks;
  uint64_t links = 0;
  for (const auto& [n, list] : links_) links += sizeof(n) + sizeof(list) + list.capacity() * sizeof(RecordLink);
  return chunks * sizeof(Chunk) + index_.capacity() * sizeof(Child) +
         chunks_.capacity() * sizeof(chunks_[0]) + links;
}

// The reader's side: every scan reads its records here.

ScannedRecord NtfsFileSystem::scanRecord(uint32_t n) {
  ScannedRecord r;
  if (scanCache_.lookup(n, r)) return r;
  // Numbers past the MFT are not records: nothing is kept for them.
  if (n >= recordCount_) return r;
  bool reads = readRecord(n, false);
  // The members passed on describe the latest readRecord, so no other record may be read between
  // the two calls.
  return scanCache_.store(n, reads, item_, lastParent(), readFailed_, otherLinks_, itemOwnShort_);
}

ScannedRecord NtfsFileSystem::scanLink(uint32_t n, uint32_t folder) {
  const ScannedRecord r = scanRecord(n);
  return r.reads && r.parent != folder ? scanCache_.inFolder(n, folder) : r;
}

void NtfsFileSystem::indexScanCache() {
  if (scanCache_.indexed()) return;
  // buildIndex skips records not yet stored and runs only once, so the whole range must be scanned
  // first. The first call can therefore be long; records already cached cost no read.
  for (uint32_t i = kNtfsFirstUserRecord; i < recordCount_; ++i) scanRecord(i);
  scanCache_.buildIndex(kNtfsFirstUserRecord, recordCount_);
}

// Passing each result back as `after` visits a folder's children in ascending order; recordCount_,
// which is no record's number, marks the end.
uint32_t NtfsFileSystem::nextChildRecord(uint32_t folder, uint32_t after) {
  indexScanCache();
  return scanCache_.nextChild(folder, after, recordCount_);
}

}  // namespace kv
