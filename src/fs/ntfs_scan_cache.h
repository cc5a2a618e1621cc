// What the record scans of one NTFS reader learned about each file record: whether it reads,
// its parent folder and its item. Every folder page, walk and search reads each record through
// this memory, so the disk is read once per record for the life of the reader, not once per
// scan. The disk is never written, so what a record held once it still holds; the cache lives
// and dies with its reader, and a new reader starts empty.
//
// Memory: records are kept in chunks allocated as scans reach them. A record costs 52 bytes and
// 5 bits (its item in a compact form of 48 bytes, and the parent) plus its names in the chunk's
// name bytes: the long name as its 36-byte field holds it less the padding, and the UTF-16 name
// (2 bytes a unit) only where it is not the long name's ASCII widened. The child index adds
// 8 bytes per readable record once a walk has asked for it or a scan has stored every record.
// A record with hard links in other folders keeps a whole item per further folder, and an item
// the compact form cannot hold (fields no NTFS item sets) is kept whole.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/folder_item.h"

namespace kv {

class NtfsScanCache;
struct NtfsCompactItem;

// One record as a scan sees it. Its item is built from the cache on asking (`item()`, an empty
// item when the record does not read); the attributes and the short name are at hand. Valid as
// long as the cache.
struct ScannedRecord {
  bool reads = false;
  bool unreadable = false;  // a sector of the record (or of its list or extensions) failed
  bool ownShort = false;    // the short name is the long name in upper case (RecordNames::fill)

  uint32_t parent = 0;
  uint8_t attributes = 0;
  std::array<uint8_t, kShortNameLength> shortName{};

  FolderItem item() const;

 private:
  friend class NtfsScanCache;
  const NtfsScanCache* cache_ = nullptr;
  const NtfsCompactItem* compact_ = nullptr;  // the record's own item in its chunk, or
  const FolderItem* whole_ = nullptr;         // an item kept whole (a link's, an odd one)
  uint32_t chunk_ = 0;
};

// A hard link of a record in a folder other than that of its item: the item as that folder
// lists it (its own names).
struct RecordLink {
  uint32_t parent = 0;
  FolderItem item;
  bool ownShort = false;
};

// An item as the cache keeps it: every field an NTFS item sets, its names in the chunk's name
// bytes at `names` (the long name's `longLength` bytes, then the UTF-16 name unless `widened`).
struct NtfsCompactItem {
  uint64_t size = 0;
  uint64_t modified = 0;
  uint32_t ref = 0;
  uint32_t names = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint16_t unicodeLength = 0;  // UTF-16 units
  std::array<uint8_t, kShortNameLength> shortName{};
  uint8_t attributes = 0;
  uint8_t longLength = 0;  // bytes of the long name kept; the rest of its field is padding
  uint8_t longPadding = 0;  // ' ' or 0
  bool widened = false;     // the UTF-16 name is the kept long name, byte by byte
};
static_assert(sizeof(NtfsCompactItem) == 48);

class NtfsScanCache {
 public:
  static constexpr uint32_t kChunkRecords = 4096;

  NtfsScanCache();
  ~NtfsScanCache();
  NtfsScanCache(const NtfsScanCache&) = delete;
  NtfsScanCache& operator=(const NtfsScanCache&) = delete;

  // True when record n has been stored; `out` then describes it.
  bool lookup(uint32_t n, ScannedRecord& out) const;
  // Keeps what a read of record n gave and returns it as a lookup would.
  ScannedRecord store(uint32_t n, bool reads, const FolderItem& item, uint32_t parent,
                      bool unreadable = false, const std::vector<RecordLink>& links = {},
                      bool ownShort = false);
  // The links of stored record n in other folders than its item's (usually none).
  const std::vector<RecordLink>& otherLinks(uint32_t n) const;
  // Record n as folder `parent` holds it: its item, or its link there; `reads` false when n
  // has no name in that folder.
  ScannedRecord inFolder(uint32_t n, uint32_t parent) const;

  // The child index: every stored readable record from `first` to `last` - 1 ordered by
  // parent, then by record number, once for each folder it has a link in. Built once, when
  // every record of that range is stored.
  bool indexed() const { return indexed_; }
  void buildIndex(uint32_t first, uint32_t last);
  // The first record above `after` in the index whose parent is `parent`, or `none`.
  uint32_t nextChild(uint32_t parent, uint32_t after, uint32_t none) const;
  // Every parent below `limit` that the index holds children of, in ascending order.
  std::vector<uint32_t> parentsBelow(uint32_t limit) const;

  // Records stored so far and the bytes held for them (chunks and index).
  uint64_t storedRecords() const { return stored_; }
  // Stored records from `first` (up to `last` - 1) that could not be read.
  uint32_t unreadableFrom(uint32_t first, uint32_t last = UINT32_MAX) const;
  uint64_t bytesHeld() const;

 private:
  friend struct ScannedRecord;
  struct Chunk;
  static bool fitsCompact(const FolderItem& item);
  void keepCompact(Chunk& chunk, uint32_t i, const FolderItem& item);
  FolderItem expand(const Chunk& chunk, const NtfsCompactItem& c) const;

  struct Chunk {
    std::array<NtfsCompactItem, kChunkRecords> items;
    std::vector<uint8_t> names;  // the names of the items, one after the other
    uint32_t storedHere = 0;
    std::array<uint32_t, kChunkRecords> parents{};
    std::bitset<kChunkRecords> known;
    std::bitset<kChunkRecords> reads;
    std::bitset<kChunkRecords> unreadable;
    std::bitset<kChunkRecords> linked;  // has links in other folders
    std::bitset<kChunkRecords> ownShort;
    std::bitset<kChunkRecords> whole;  // the item is in whole_, not in the compact form
  };
  struct Child {
    uint32_t parent;
    uint32_t record;
  };

  std::vector<std::unique_ptr<Chunk>> chunks_;
  std::unordered_map<uint32_t, std::vector<RecordLink>> links_;
  std::unordered_map<uint32_t, FolderItem> whole_;  // items the compact form cannot hold
  std::vector<Child> index_;
  bool indexed_ = false;
  uint64_t stored_ = 0;
};

}  // namespace kv
