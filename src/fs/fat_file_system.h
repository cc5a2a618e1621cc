// The FAT12/16/32 reader: FatFileSystem holds the shared code; the three width classes differ in
// the FAT entry width and in where the root folder lives (fixed area or cluster chain).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <unordered_map>

#include "disk/physical_drive.h"
#include "fs/fat_boot.h"
#include "fs/fat_dir.h"
#include "fs/fat_sector_cache.h"
#include "fs/file_system.h"
#include "fs/visited_clusters.h"

namespace kv {

class FatFileSystem : public FileSystem {
 public:
  explicit FatFileSystem(SectorSource* source);

  uint16_t isFolderIntact(uint32_t ref) override;
  uint8_t readFolder(uint32_t ref, uint16_t page) override;
  uint8_t readDeletedFolder(uint32_t ref, uint16_t page) override;
  uint64_t sectorToCluster(uint64_t sector) override;
  uint16_t openFile(uint32_t ref, uint64_t size, uint16_t deleted,
                    const ProgressCallback& progress) override;
  void walkFolderTree(uint32_t ref, const WalkCallback& callback) override;
  void searchVolume(const SearchCallback& callback) override;
  uint64_t clusterToSector(uint64_t cluster) override;
  // FatFileSystem alone has no FAT width: every chain ends at once.
  uint32_t nextCluster(uint32_t cluster) override;

  uint32_t sectorsPerCluster() const override { return params.sectorsPerCluster; }
  // How many deleted entries of the volume (E5h entries, and the entries of deleted folders
  // but "." and "..") have `cluster` as their first cluster. Two of them cannot both hold their
  // own data there: the one written later overwrote the other. The volume's folders are walked
  // for it once, on first use.
  uint32_t deletedClaims(uint32_t cluster);
  const FatVolumeParams& volumeParams() const { return params; }
  // The boot sector's label without its trailing spaces; "NO NAME", which formatting tools
  // write when no label is given, reads as none.
  std::u16string volumeLabel() const override;
  // From the FAT: a cluster whose entry is 0 is free.
  uint64_t allocationFirstCluster() const override { return 2; }
  uint64_t allocationClusterCount() const override { return params.clusterCount(); }
  bool isAllocated(uint64_t cluster) override;

 protected:
  // True for a cluster number inside the data area (2 to N + 1).
  bool isDataCluster(uint32_t cluster) const {
    return cluster >= 2 && cluster <= params.lastCluster();
  }
  // nextCluster with a pointer past the volume's last cluster reported like an unreadable FAT.
  uint32_t followChain(uint32_t cluster);
  // Reads `count` bytes of FAT copy 0 at byte `offset`, crossing into the next FAT sector when
  // needed. False when a sector cannot be read or lies past the end of the FAT.
  bool readFatBytes(uint64_t offset, uint8_t* out, uint32_t count);
  // Reads one sector of the volume into `out`; false on failure.
  bool readVolumeSector(uint32_t sector, SectorBuffer& out);
  // The folder test on a folder's first sector: "." and ".." as its first two entries.
  static bool startsLikeFolder(const SectorBuffer& s);

  // Shared by FAT12 and FAT16, whose root folder is the fixed area after the FATs.
  uint8_t readFixedRootFolder(uint16_t page);
  uint64_t sectorToClusterWithRoot(uint64_t sector, bool fixedRoot) const;
  uint32_t clusterToSectorWithRoot(uint32_t cluster, bool fixedRoot) const;
  // The search with the root folder either the fixed area or the chain from `rootCluster`.
  void searchFrom(bool fixedRoot, const SearchCallback& callback);
  // Reads the folder chain from `cluster` into the listing.
  uint8_t readFolderChain(uint32_t cluster, uint16_t page);
  // FAT12 and FAT16 keep the root folder in the fixed area, FAT32 in a cluster chain.
  virtual bool hasFixedRoot() const { return true; }
  // Hands each entry of the root folder to `visit` in order (the entries of a sector that cannot
  // be read are passed over); false from `visit` ends the root.
  using RootEntryVisit = std::function<bool(DirEntry)>;
  void forEachRootEntry(bool fixedRoot, const RootEntryVisit& visit);

  // The cluster after `cluster` in the map of the file whose first cluster is `first`: its FAT
  // chain (`seen` holds the clusters passed), or for a deleted file the unerase rule over the
  // FAT. False ends the map short: the file is not opened.
  virtual bool fileNextCluster(uint32_t first, uint32_t cluster, bool deleted,
                               VisitedClusters& seen, uint32_t& next);
  // Whether the file just mapped may hold another file's data (openFileMayBeOverwritten).
  virtual bool mappedFileMayBeOverwritten(uint32_t first, bool deleted);
  // The search below folder `ref`, its entries' paths beginning with `path`; false when the
  // callback stopped it.
  bool searchBelow(uint32_t ref, const DynString& path, const SearchCallback& callback);

  FatVolumeParams params;

 private:
  const SectorBuffer* fatSector(uint32_t sector);
  uint16_t deletedNextCluster(uint32_t cluster, uint32_t& next);

  FatSectorCache fatCache_{kFatCachedFatSectors};
  // During the free-cluster search of a deleted file, a FAT sector that failed to read is not
  // read again for each of its entries (each read of a failing sector costs every retry).
  bool rememberFatFailure_ = false;
  // Set when an entry past the end of FAT copy 0 was asked for: every later cluster lies past
  // it too, so the search can stop there.
  bool pastFatEnd_ = false;
  std::array<uint32_t, 2> failedFatSectors_{};
  uint32_t failedFatSectorCount_ = 0;
  uint32_t nextFailedFatSlot_ = 0;
  // deletedClaims: first cluster -> deleted entries naming it, counted once.
  std::unordered_map<uint32_t, uint32_t> claims_;
  bool claimsCounted_ = false;

  friend class FatTreeWalker;
};

class Fat12FileSystem : public FatFileSystem {
 public:
  explicit Fat12FileSystem(SectorSource* source) : FatFileSystem(source) {}
  FsKind kind() const override { return FsKind::fat12; }
  uint8_t readFolder(uint32_t ref, uint16_t page) override;
  uint64_t sectorToCluster(uint64_t sector) override;
  uint64_t clusterToSector(uint64_t cluster) override;
  uint32_t nextCluster(uint32_t cluster) override;
};

class Fat16FileSystem : public FatFileSystem {
 public:
  explicit Fat16FileSystem(SectorSource* source) : FatFileSystem(source) {}
  FsKind kind() const override { return FsKind::fat16; }
  uint8_t readFolder(uint32_t ref, uint16_t page) override;
  uint64_t sectorToCluster(uint64_t sector) override;
  uint64_t clusterToSector(uint64_t cluster) override;
  uint32_t nextCluster(uint32_t cluster) override;
};

class Fat32FileSystem : public FatFileSystem {
 public:
  explicit Fat32FileSystem(SectorSource* source);
  FsKind kind() const override { return FsKind::fat32; }
  uint8_t readFolder(uint32_t ref, uint16_t page) override;
  void searchVolume(const SearchCallback& callback) override;
  uint32_t nextCluster(uint32_t cluster) override;

 protected:
  bool hasFixedRoot() const override { return false; }
};

}  // namespace kv
