#include "fs/ntfs_scan_cache.h"

#include <algorithm>
#include <cstring>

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

FolderItem ScannedRecord::item() const {
  if (whole_) return *whole_;
  if (compact_) return cache_->expand(*cache_->chunks_[chunk_], *compact_);
  return emptyItem();
}

// The compact form holds the fields an NTFS record sets; an item with any other (or a Unicode
// name longer than a record can hold) is kept whole.
bool NtfsScanCache::fitsCompact(const FolderItem& item) {
  return item.firstChar == 0 && item.entryPosition == 0 && !item.damaged &&
         item.utcOffset == 0 && item.unicodeName.size() <= UINT16_MAX;
}

void NtfsScanCache::keepCompact(Chunk& chunk, uint32_t i, const FolderItem& item) {
  NtfsCompactItem& c = chunk.items[i];
  c.size = item.size;
  c.modified = item.modified;
  c.ref = item.ref;
  c.time = item.time;
  c.date = item.date;
  c.shortName = item.shortName;
  c.attributes = item.attributes;
  // The long name's field less a run of one padding byte at its end: the rest is kept as is.
  const auto& longName = item.longName;
  size_t kept = longName.size();
  const uint8_t pad = longName.back() == 0 ? 0 : ' ';
  while (kept > 0 && longName[kept - 1] == pad) --kept;
  c.longLength = static_cast<uint8_t>(kept);
  c.longPadding = pad;
  const std::u16string& u = item.unicodeName;
  c.unicodeLength = static_cast<uint16_t>(u.size());
  c.widened = u.size() == kept;
  for (size_t k = 0; c.widened && k < kept; ++k)
    c.widened = u[k] < 0x80 && u[k] == longName[k];
  c.names = static_cast<uint32_t>(chunk.names.size());
  chunk.names.insert(chunk.names.end(), longName.begin(), longName.begin() + kept);
  if (!c.widened) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(u.data());
    chunk.names.insert(chunk.names.end(), bytes, bytes + u.size() * sizeof(char16_t));
  }
}

FolderItem NtfsScanCache::expand(const Chunk& chunk, const NtfsCompactItem& c) const {
  FolderItem item;
  item.shortName = c.shortName;
  item.attributes = c.attributes;
  item.time = c.time;
  item.date = c.date;
  item.ref = c.ref;
  item.size = c.size;
  item.modified = c.modified;
  const uint8_t* names = chunk.names.data() + c.names;
  item.longName.fill(c.longPadding);
  std::copy(names, names + c.longLength, item.longName.begin());
  if (c.widened) {
    item.unicodeName.assign(names, names + c.longLength);
  } else {
    item.unicodeName.resize(c.unicodeLength);
    std::memcpy(item.unicodeName.data(), names + c.longLength,
                size_t{c.unicodeLength} * sizeof(char16_t));
  }
  return item;
}

bool NtfsScanCache::lookup(uint32_t n, ScannedRecord& out) const {
  const uint32_t c = n / kChunkRecords;
  const uint32_t i = n % kChunkRecords;
  if (c >= chunks_.size() || !chunks_[c] || !chunks_[c]->known[i]) return false;
  const Chunk& chunk = *chunks_[c];
  out = ScannedRecord{};
  out.reads = chunk.reads[i];
  out.unreadable = chunk.unreadable[i];
  out.ownShort = chunk.ownShort[i];
  out.parent = chunk.parents[i];
  if (!out.reads) return true;
  out.cache_ = this;
  if (chunk.whole[i]) {
    out.whole_ = &whole_.at(n);
    out.attributes = out.whole_->attributes;
    out.shortName = out.whole_->shortName;
  } else {
    out.compact_ = &chunk.items[i];
    out.chunk_ = c;
    out.attributes = out.compact_->attributes;
    out.shortName = out.compact_->shortName;
  }
  return true;
}

ScannedRecord NtfsScanCache::store(uint32_t n, bool reads, const FolderItem& item,
                                   uint32_t parent, bool unreadable,
                                   const std::vector<RecordLink>& links, bool ownShort) {
  const uint32_t c = n / kChunkRecords;
  const uint32_t i = n % kChunkRecords;
  if (c >= chunks_.size()) chunks_.resize(static_cast<size_t>(c) + 1);
  if (!chunks_[c]) chunks_[c] = std::make_unique<Chunk>();
  Chunk& chunk = *chunks_[c];
  if (!chunk.known[i]) {
    ++stored_;
    ++chunk.storedHere;
    // A record is stored once: what a read gave it still holds.
    chunk.known[i] = true;
    chunk.reads[i] = reads;
    chunk.unreadable[i] = !reads && unreadable;
    chunk.ownShort[i] = reads && ownShort;
    chunk.parents[i] = reads ? parent : 0;
    chunk.whole[i] = reads && !fitsCompact(item);
    if (chunk.whole[i])
      whole_[n] = item;
    else if (reads)
      keepCompact(chunk, i, item);
    chunk.linked[i] = reads && !links.empty();
    if (chunk.linked[i]) links_[n] = links;
    // A full chunk's names grow no more: the room kept for growth goes.
    if (chunk.storedHere == kChunkRecords) chunk.names.shrink_to_fit();
  }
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
    out.compact_ = nullptr;
    out.whole_ = &link.item;
    out.attributes = link.item.attributes;
    out.shortName = link.item.shortName;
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

uint64_t NtfsScanCache::bytesHeld() const {
  uint64_t chunks = 0;
  for (const auto& c : chunks_)
    if (c) ++chunks;
  uint64_t links = 0;
  for (const auto& [n, list] : links_) links += sizeof(n) + sizeof(list) + list.capacity() * sizeof(RecordLink);
  uint64_t names = 0;
  for (const auto& c : chunks_)
    if (c) names += c->names.capacity();
  uint64_t whole = 0;
  for (const auto& [n, item] : whole_)
    whole += sizeof(n) + sizeof(item) + item.unicodeName.capacity() * sizeof(char16_t);
  return chunks * sizeof(Chunk) + names + whole + index_.capacity() * sizeof(Child) +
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
