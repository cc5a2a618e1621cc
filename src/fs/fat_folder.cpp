// Reading one page of a folder into the listing: the fixed root area, cluster chains, and the
// first cluster of a deleted folder.
#include <unordered_set>

#include "fs/fat_file_system.h"

namespace kv {

namespace {

// Turns directory entries into listing items, skipping the items of earlier pages.
class PageBuilder {
 public:
  PageBuilder(FolderListing& listing, uint16_t page, bool deletedFolder)
      : listing_(listing), skip_(static_cast<uint32_t>(page) * kListingPageSize),
        deletedFolder_(deletedFolder) {
    listing_.clear();
  }

  // False when the page is full and this entry would start the next one. `position` is the
  // entry's byte position on the volume.
  bool take(DirEntry e, uint64_t position) {
    if (listing_.full()) return false;
    switch (classifyDirEntry(e)) {
      case DirEntryKind::longName:
        longName_.add(e);
        break;
      case DirEntryKind::volumeLabel:
      case DirEntryKind::unused:
        break;
      case DirEntryKind::shortEntry:
        if (skipped_ < skip_) {
          ++skipped_;
        } else {
          addItem(e, position);
        }
        longName_.clear();
        break;
    }
    return true;
  }

  // Takes the 16 entries of volume sector `sector`; false when the page became full.
  bool takeSector(const SectorBuffer& s, uint32_t sector) {
    for (size_t i = 0; i < kDirEntriesPerSector; ++i)
      if (!take(DirEntry(s.data() + i * kDirEntrySize, kDirEntrySize),
                entryPosition(sector, static_cast<uint32_t>(i))))
        return false;
    return true;
  }

 private:
  void addItem(DirEntry e, uint64_t position) {
    FolderItem item = folderItemFromEntry(e, longName_, position);
    if (deletedFolder_) {
      // "." stays as the link to the root, ".." is left out, the rest is deleted with its folder.
      if (item.shortName[0] == '.' && item.shortName[1] == ' ') {
        listing_.add(item);
        return;
      }
      if (item.shortName[0] == '.' && item.shortName[1] == '.') return;
      item.attributes |= kAttrDeleted;
    }
    listing_.add(item);
  }

  FolderListing& listing_;
  uint32_t skip_;
  uint32_t skipped_ = 0;
  bool deletedFolder_;
  LongNameBuffer longName_;
};

}  // namespace

uint8_t FatFileSystem::readFixedRootFolder(uint16_t page) {
  PageBuilder builder(listing, page, false);
  SectorBuffer s;
  for (uint32_t i = 0; i < params.rootEntries; ++i) {
    if (i % kDirEntriesPerSector == 0 &&
        !readVolumeSector(params.rootStart() + i / kDirEntriesPerSector, s))
      return kFolderReadError;
    const uint32_t sector = params.rootStart() + i / kDirEntriesPerSector;
    const uint32_t index = i % kDirEntriesPerSector;
    if (!builder.take(DirEntry(s.data() + index * kDirEntrySize, kDirEntrySize),
                      entryPosition(sector, index)))
      return kFolderPageFull;
  }
  return kFolderComplete;
}

uint8_t FatFileSystem::readFolderChain(uint32_t cluster, uint16_t page) {
  PageBuilder builder(listing, page, false);
  if (isChainEnd(cluster)) return cluster == kClusterReadFailed ? kFolderReadError
                                                                : kFolderComplete;
  if (!isDataCluster(cluster)) return kFolderReadError;
  // A chain that comes back to a cluster it already passed would never end.
  // Folder chains are short, so a set of the clusters passed costs little.
  std::unordered_set<uint32_t> seen;
  SectorBuffer s;
  while (true) {
    seen.insert(cluster);
    uint32_t first = clusterToSector(cluster);
    for (uint32_t k = 0; k < params.sectorsPerCluster; ++k) {
      if (!readVolumeSector(first + k, s)) return kFolderReadError;
      if (!builder.takeSector(s, first + k)) return kFolderPageFull;
    }
    uint32_t next = followChain(cluster);
    if (next == kClusterReadFailed) return kFolderReadError;
    if (isChainEnd(next)) return kFolderComplete;
    if (seen.count(next)) return kFolderReadError;
    cluster = next;
  }
}

uint8_t FatFileSystem::readFolder(uint32_t ref, uint16_t page) {
  return readFolderChain(ref, page);
}

uint8_t Fat12FileSystem::readFolder(uint32_t ref, uint16_t page) {
  return ref == 0 ? readFixedRootFolder(page) : FatFileSystem::readFolder(ref, page);
}

uint8_t Fat16FileSystem::readFolder(uint32_t ref, uint16_t page) {
  return ref == 0 ? readFixedRootFolder(page) : FatFileSystem::readFolder(ref, page);
}

uint8_t Fat32FileSystem::readFolder(uint32_t ref, uint16_t page) {
  return FatFileSystem::readFolder(ref == 0 ? params.rootCluster : ref, page);
}

uint8_t FatFileSystem::readDeletedFolder(uint32_t ref, uint16_t page) {
  PageBuilder builder(listing, 0, true);
  if (page != 0) return kFolderReadError;
  if (!isDataCluster(ref)) return kFolderReadError;
  SectorBuffer s;
  uint32_t first = clusterToSector(ref);
  for (uint32_t k = 0; k < params.sectorsPerCluster; ++k) {
    if (!readVolumeSector(first + k, s)) return kFolderReadError;
    if (!builder.takeSector(s, first + k)) return kFolderPageFull;
  }
  return kFolderComplete;
}

}  // namespace kv
