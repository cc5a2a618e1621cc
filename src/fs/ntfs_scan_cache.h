// What the record scans of one NTFS reader learned about each file record: whether it reads,
// its parent folder and its item. Every folder page, walk and search reads each record through
// this memory, so the disk is read once per record for the life of the reader, not once per
// scan. The disk is never written, so what a record held once it still holds; the cache lives
// and dies with its reader, and a new reader starts empty.
//
// Memory: records are kept in chunks allocated as scans reach them, 64 bytes and 5 bits per
// record (the 60-byte item and the parent), plus 8 bytes per readable record for the child
// index once a walk has asked for it or a scan has stored every record; a record with hard
// links in other folders keeps an item per further folder.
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

// One record as a scan sees it. `item` points into the cache (or at a shared empty item when
// the record does not read) and stays valid as long as the cache.
struct ScannedRecord {
  bool reads = false;
  bool unreadable = false;  // a sector of the record (or of its list or extensions) failed
  bool ownShort = false;    // the short name is the long name in upper case (RecordNames::fill)

  uint32_t parent = 0;
  const FolderItem* item = nullptr;
};

// A hard link of a record in a folder other than that of its item: the item as that folder
// lists it (its own names).
struct RecordLink {
  uint32_t parent = 0;
  FolderItem item;
  bool ownShort = false;
};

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
  struct Chunk {
    std::array<FolderItem, kChunkRecords> items;
    std::array<uint32_t, kChunkRecords> parents{};
    std::bitset<kChunkRecords> known;
    std::bitset<kChunkRecords> reads;
    std::bitset<kChunkRecords> unreadable;
    std::bitset<kChunkRecords> linked;  // has links in other folders
    std::bitset<kChunkRecords> ownShort;
  };
  struct Child {
    uint32_t parent;
    uint32_t record;
  };

  std::vector<std::unique_ptr<Chunk>> chunks_;
  std::unordered_map<uint32_t, std::vector<RecordLink>> links_;
  std::vector<Child> index_;
  bool indexed_ = false;
  uint64_t stored_ = 0;
};

}  // namespace kv
