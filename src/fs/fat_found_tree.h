// The tree of an old FAT volume rebuilt from its found folders (fs/fat_found_folders.h): a FAT
// reader whose FAT is gone. Its root lists the folders whose parent was not found (the old
// root's folders among them, its own entries being lost with it), each named DIR_<cluster>;
// below them the folders read as the FAT reader reads any folder. With no chains left, a file is
// taken to run from its first cluster on by the unerase rule, the clusters that other found
// files and folders start in and run over counting as in use. A folder goes on into the cluster
// after its last while that one reads as folder entries; a folder that still has not ended
// then takes the next cluster of entries found apart (one written after other files), each such
// cluster going to the unended folder whose last cluster lies nearest before it, as a FAT
// driver gives a growing folder the next free cluster.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "fs/fat_file_system.h"
#include "fs/fat_found_folders.h"

namespace kv {

// The name of a folder whose parent is lost: "DIR_" and its first cluster.
std::string foundFolderName(uint32_t cluster);

class FoundFatFileSystem : public FatFileSystem {
 public:
  // Reads `volume`'s folders through `source`, whose clusters run to `volumeSectors`. `kind` is
  // the old volume's FAT width where known (the live volume's), else told by its cluster count.
  FoundFatFileSystem(SectorSource* source, FoundFatVolume volume, uint64_t volumeSectors,
                     FsKind kind = FsKind::none);

  FsKind kind() const override { return kind_; }
  uint8_t readFolder(uint32_t ref, uint16_t page) override;
  uint8_t readDeletedFolder(uint32_t ref, uint16_t page) override;
  void walkFolderTree(uint32_t ref, const WalkCallback& callback) override;
  void searchVolume(const SearchCallback& callback) override;
  // A folder's next cluster as its chain was rebuilt.
  uint32_t nextCluster(uint32_t cluster) override;
  // Clusters that found files and folders hold.
  bool isAllocated(uint64_t cluster) override;

  // The folders the root lists, by first cluster.
  const std::vector<FoundFatFolder>& topFolders() const { return tops_; }
  // Files and folders the found folders hold.
  uint32_t itemCount() const { return static_cast<uint32_t>(claims_.size()); }

 protected:
  bool hasFixedRoot() const override { return false; }
  bool fileNextCluster(uint32_t first, uint32_t cluster, bool deleted, VisitedClusters& seen,
                       uint32_t& next) override;
  bool mappedFileMayBeOverwritten(uint32_t first, bool deleted) override;

 private:
  // Where a found file or folder lies: from its first cluster on for the clusters its size
  // needs, cut where the next one starts.
  struct Claim {
    uint32_t start = 0;
    uint32_t clusters = 0;
  };
  // The first cluster of the claim holding `cluster`, 0 for none.
  uint32_t ownerOf(uint32_t cluster) const;
  // Rebuilds every found folder's chain (folderNext_) from its first cluster, the clusters
  // after it and `entryClusters`.
  void linkFolders(const std::vector<uint32_t>& entryClusters);
  // The cluster after `cluster` when it goes on the same folder: `cluster` does not end it,
  // and the next reads as folder entries and starts no other found folder.
  uint32_t contiguousNext(uint32_t cluster);
  // True when the folder's entries end in `cluster` (its last entry was never used) or it
  // cannot be read.
  bool endsFolder(uint32_t cluster);
  // Reads every found folder once: the claims of its entries and of itself, and which folders
  // the entries of others name.
  void census(std::vector<uint32_t>& named);
  FolderItem topItem(const FoundFatFolder& f) const;

  FsKind kind_;
  std::vector<FoundFatFolder> folders_;  // by first cluster
  std::vector<FoundFatFolder> tops_;
  std::vector<Claim> claims_;            // by start, none overlapping
  std::unordered_map<uint32_t, uint32_t> folderNext_;  // a folder's cluster -> its next
};

}  // namespace kv
