// The NTFS reader: mounting through the master file table, reading one file record at a time
// into the current item, and the data map of the open file. Folders, the lost-items folder and
// the walks are built on readRecord (ntfs_folders.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/constants.h"
#include "fs/file_system.h"
#include "fs/ntfs_boot.h"
#include "fs/ntfs_record.h"
#include "fs/ntfs_scan_cache.h"

namespace kv {

class RecordNames;
struct FoundMft;

inline constexpr uint32_t kNtfsRootRecord = 5;
inline constexpr uint32_t kNtfsFirstUserRecord = 12;
inline constexpr uint32_t kNtfsUnassignedRef = 0xFFFFFFFF;
// The record number of extension_ while it holds no record.
inline constexpr uint32_t kNoExtension = 0xFFFFFFFF;
// Clusters of a compression unit.
inline constexpr uint32_t kCompressionUnitClusters = 16;
// The largest attribute list read; entries beyond it are not looked at.
inline constexpr size_t kMaxAttributeListBytes = 1u << 20;

enum class NtfsMountStatus {
  ok,
  noSource,
  badBootSector,   // neither the boot sector nor its backup at the volume's last sector passed
  noRecordZero,    // record 0 read neither from the MFT nor from its mirror
  badRecordSize,   // record 0's size is below 512 or above the 4,096-byte record buffer
  badMftList,      // the MFT's attribute list names a record that cannot be read
};

class NtfsFileSystem : public FileSystem {
 public:
  // `volumeSectors` (0 when unknown) finds the backup boot sector in the volume's last sector.
  NtfsFileSystem(SectorSource* source, uint64_t volumeSectors, ProgressCallback folderProgress);
  // A reader over an MFT found by its records (ntfs_found_records.h) rather than through the
  // boot sector: each record is read where the group found it, a record it lacks reads as
  // none, and data runs are cut at `volumeSectors` so that nothing outside the volume is read.
  NtfsFileSystem(SectorSource* source, const FoundMft& mft, uint8_t sectorsPerCluster,
                 uint64_t volumeSectors);
  ~NtfsFileSystem() override;

  uint16_t isFolderIntact(uint32_t) override { return 1; }
  uint8_t readFolder(uint32_t ref, uint16_t page) override;
  uint8_t readDeletedFolder(uint32_t ref, uint16_t page) override;
  uint64_t sectorToCluster(uint64_t sector) override;
  uint16_t openFile(uint32_t ref, uint64_t size, uint16_t deleted,
                    const ProgressCallback& progress) override;
  void walkFolderTree(uint32_t ref, const WalkCallback& callback) override;
  void searchVolume(const SearchCallback& callback) override;
  uint64_t clusterToSector(uint64_t cluster) override;
  uint32_t sectorsPerCluster() const override { return boot_.sectorsPerCluster; }
  uint32_t unreadableRecords() const override { return unreadable_; }
  FsKind kind() const override { return FsKind::ntfs; }
  bool storesUtcTimes() const override { return true; }
  // The name in $Volume's volume-name attribute (record 3).
  std::u16string volumeLabel() const override;
  // Letters folded by the volume's own $UpCase table (read on first use, 65536 units), on top
  // of the ASCII rule; by the ASCII rule alone when the table cannot be read.
  char16_t foldCase(char16_t unit) const override;
  bool upcaseLoaded() const;
  // From $Bitmap (record 6): one bit per cluster of the volume, from cluster 0.
  uint64_t allocationFirstCluster() const override { return 0; }
  uint64_t allocationClusterCount() const override;
  bool isAllocated(uint64_t cluster) override;

  // Reads and decodes record `recordNumber` into currentItem() and the last file name. True when
  // the record was read, passed its checks and has both a short and a long name. With
  // `loadData` it also maps the record's data (runList or residentData). A base record with an
  // attribute list takes its names and data from the extension records the list names; an
  // extension record is part of its base and never reads as an item of its own.
  bool readRecord(uint32_t recordNumber, bool loadData);
  const FolderItem& currentItem() const { return item_; }
  // Parent record number of the current item's link (that of the first file name decoded).
  uint32_t lastParent() const { return itemParent_; }
  // The record's links in other folders, each with the names it has there (hard links).
  const std::vector<RecordLink>& otherLinks() const { return otherLinks_; }

  NtfsMountStatus mountStatus() const { return mountStatus_; }
  uint32_t recordCount() const { return recordCount_; }
  uint8_t sectorsPerRecord() const { return sectorsPerRecord_; }
  const NtfsBoot& boot() const { return boot_; }
  // The sector the reader mounted from: 0, or the backup at the volume's last sector (the
  // boot sector itself is FileSystem::bootSector()).
  uint64_t bootSectorNumber() const { return bootSectorNumber_; }
  const SectorRunList& mftRunList() const { return mftRunList_; }
  void setScanProgress(ProgressCallback progress) { scanProgress_ = std::move(progress); }
  // What the scans of this reader have learned so far (ntfs_scan_cache.h).
  const NtfsScanCache& scanCache() const { return scanCache_; }

 private:
  bool acceptBootSector(uint64_t sector, const SectorBuffer& bytes, bool signatureNoted);
  bool findRecordZero();
  bool mapMft();
  // Reads record n through the MFT map into `buffer` and checks it (update sequence, "FILE").
  // A sector that fails to read sets readFailed_; records 0-3 are then read from the mirror.
  bool loadRecord(uint32_t n, std::array<uint8_t, kRecordBufferBytes>& buffer) const;
  bool loadRecordSectors(uint32_t n, std::array<uint8_t, kRecordBufferBytes>& buffer) const;
  // Reads `count` sectors from `first` into `dest` in one read of the source.
  bool readSectorsInto(uint64_t first, uint32_t count, uint8_t* dest) const;
  // Reads out.size() bytes of the data `map` describes, from its sector `index` on, one read of
  // the source per run (holes as zeros). False past the map's end, or on a read failure, which
  // sets readFailed_.
  bool readMapped(const SectorRunList& map, uint64_t index, std::span<uint8_t> out) const;
  // The value of an attribute list attribute (resident or not); false on a read failure.
  bool loadAttributeList(std::span<const uint8_t> record, const AttributeRef& a,
                         std::vector<uint8_t>& out) const;
  bool resolveAttributeList(const std::vector<uint8_t>& list, uint32_t recordNumber,
                            bool loadData, bool folder, RecordNames& names);
  // Loads record `ref` named by the attribute list of base record `base` into extension_: a
  // number past the MFT, a record failing its checks, or one that belongs to another base is
  // refused. The record last loaded is kept until `extensionRecord_` is reset.
  bool loadExtension(uint32_t ref, uint32_t base);
  // Decodes one file-name value into the current item, the last file name and `names`.
  void decodeFileName(std::span<const uint8_t> value, bool folder, RecordNames& names);

  // Record n as readRecord(n, false) gives it, read once per reader (ntfs_scan_cache.cpp).
  ScannedRecord scanRecord(uint32_t n);
  // Record n as folder `folder` lists it: its item there, or its item elsewhere (parent shows).
  ScannedRecord scanLink(uint32_t n, uint32_t folder);
  // Stores every record from 12 on and orders the readable ones by parent.
  void indexScanCache();
  // The first record above `after` (and from 12 on) that reads and names `folder` as its
  // parent, or recordCount when there is none.
  uint32_t nextChildRecord(uint32_t folder, uint32_t after);

  // Record scans (ntfs_folders.cpp).
  bool reportProgress(uint32_t record);
  bool addPaged(const FolderItem& row, uint32_t& skip, uint8_t& status);
  uint8_t scanChildren(uint32_t folder, uint32_t skip);
  // The same page from the child index, once every record is stored: it costs what the page
  // holds, not what the volume holds, and reports no progress.
  uint8_t indexedChildren(uint32_t folder, uint32_t skip);
  // Fills children_ for `folder` from the child index (kept until another folder is asked for).
  void resolveChildren(uint32_t folder);
  uint8_t listUnassigned(uint32_t skip);
  // The path of folder `parent` below the root in 8.3 names (each level followed by "\"), false
  // in reachesRoot when a record on the way is unsound; longPath, when given, receives it in the
  // volume's own names (UTF-8).
  DynString folderPath(uint32_t parent, bool& reachesRoot, std::string* longPath = nullptr);

  NtfsBoot boot_;
  uint64_t bootSectorNumber_ = 0;
  uint8_t sectorsPerRecord_ = 0;
  uint32_t recordCount_ = 0;
  SectorRunList mftRunList_;
  ProgressCallback scanProgress_;
  NtfsMountStatus mountStatus_ = NtfsMountStatus::noSource;

  std::array<uint8_t, kRecordBufferBytes> record_{};
  std::array<uint8_t, kRecordBufferBytes> extension_{};
  uint32_t extensionRecord_ = kNoExtension;  // the record held in extension_
  FolderItem item_;
  uint32_t itemParent_ = 0;
  bool itemOwnShort_ = false;  // the item's short name is its long name's own 8.3 form
  std::vector<RecordLink> otherLinks_;
  NtfsScanCache scanCache_;
  // The children of the folder last listed from the child index, in listing order, and which of
  // them show the generated short alias (a name the folder already held in another case): any
  // page of the folder is then read without passing over the children before it. 5 bytes per
  // child of one folder.
  struct FolderChildren {
    bool known = false;
    uint32_t folder = 0;
    std::vector<uint32_t> records;
    std::vector<bool> aliased;
  } children_;
  // $Bitmap's data, mapped on the first allocation query, and its sector last read.
  struct AllocationBitmap {
    bool mapped = false;
    SectorRunList runs;
    uint64_t bytes = 0;
    uint64_t sector = kNoFileSector;
    bool sectorRead = false;
    SectorBuffer data{};
  } bitmap_;
  void mapBitmap();
  // $UpCase, each unit's upper-case form; empty until read, or when it cannot be.
  mutable bool upcaseRead_ = false;
  mutable std::vector<char16_t> upcase_;
  void loadUpcase() const;

  // Sectors of the volume a found MFT's reader keeps its files' runs within (0: no bound).
  uint64_t foundVolumeSectors_ = 0;
  // A sector read failed since readRecord began (the record, its list or an extension).
  mutable bool readFailed_ = false;
  // Unreadable records met by the last folder read, walk or search.
  uint32_t unreadable_ = 0;
};

}  // namespace kv
