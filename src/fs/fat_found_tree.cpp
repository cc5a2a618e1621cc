#include "fs/fat_found_tree.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <unordered_set>

#include "base/bytes.h"
#include "fs/unerase_rule.h"

namespace kv {

namespace {

// A folder holds at most 65536 entries.
constexpr uint64_t kMaxFolderBytes = 65536ull * kDirEntrySize;
// At most this many files and folders are placed (8 bytes each).
constexpr size_t kMaxClaims = 8u << 20;
// FAT12 and FAT16 hold fewer clusters than these.
constexpr uint32_t kFat12Clusters = 4085;
constexpr uint32_t kFat16Clusters = 65525;

bool isDotEntry(DirEntry e) { return e[kDirName] == '.'; }

FsKind kindByClusters(uint32_t clusters) {
  if (clusters < kFat12Clusters) return FsKind::fat12;
  if (clusters < kFat16Clusters) return FsKind::fat16;
  return FsKind::fat32;
}

bool foundAt(const std::vector<FoundFatFolder>& folders, uint32_t cluster) {
  auto it = std::lower_bound(folders.begin(), folders.end(), cluster,
                             [](const FoundFatFolder& f, uint32_t c) { return f.cluster < c; });
  return it != folders.end() && it->cluster == cluster;
}

}  // namespace

std::string foundFolderName(uint32_t cluster) { return "DIR_" + std::to_string(cluster); }

FoundFatFileSystem::FoundFatFileSystem(SectorSource* src, FoundFatVolume volume,
                                       uint64_t volumeSectors, FsKind kind)
    : FatFileSystem(src), folders_(std::move(volume.folders)) {
  // The old volume's clusters as a FAT32 volume places them: cluster 2 right after the areas
  // before the data, which here stand as one "FAT" reaching to it. No FAT is ever read.
  params = FatVolumeParams{};
  params.bytesPerSector = kSectorSize;
  params.sectorsPerCluster = volume.layout.sectorsPerCluster;
  params.fatCount = 1;
  params.sectorsPerFat = clamp32(volume.layout.clusterTwoSector);
  params.totalSectors = clamp32(volumeSectors);
  valid = src != nullptr && params.clusterCount() != 0 &&
          volume.layout.clusterTwoSector < params.totalSectors;
  kind_ = kind != FsKind::none ? kind : kindByClusters(params.clusterCount());
  if (!valid) return;
  linkFolders(volume.entryClusters);
  std::vector<uint32_t> named;
  census(named);
  std::sort(named.begin(), named.end());
  // A folder no entry of another found folder names is listed at the root: its parent is gone
  // (the old root's folders, ".." 0), or the entry naming it was in a part of its parent that
  // could not be found.
  for (const FoundFatFolder& f : folders_)
    if (!std::binary_search(named.begin(), named.end(), f.cluster)) tops_.push_back(f);
  listing.clear();
}

void FoundFatFileSystem::census(std::vector<uint32_t>& named) {
  const uint64_t clusterBytes = static_cast<uint64_t>(params.sectorsPerCluster) * kSectorSize;
  const uint64_t maxClusters = std::max<uint64_t>(1, kMaxFolderBytes / clusterBytes);
  SectorBuffer s;
  for (const FoundFatFolder& f : folders_) {
    uint32_t cluster = f.cluster;
    uint32_t clusters = 0;
    bool ended = false;
    // Chains are built to end within maxClusters.
    while (!ended && isDataCluster(cluster) && clusters < maxClusters) {
      ++clusters;
      if (claims_.size() < kMaxClaims) claims_.push_back({cluster, 1});
      const uint32_t first = static_cast<uint32_t>(clusterToSector(cluster));
      for (uint32_t k = 0; k < params.sectorsPerCluster && !ended; ++k) {
        if (!readVolumeSector(first + k, s)) break;
        for (size_t i = 0; i < kDirEntriesPerSector; ++i) {
          DirEntry e(s.data() + i * kDirEntrySize, kDirEntrySize);
          if (isEndEntry(e)) {
            ended = true;
            break;
          }
          if (classifyDirEntry(e) != DirEntryKind::shortEntry || isDotEntry(e)) continue;
          const uint32_t c = entryCluster(e);
          if (!isDataCluster(c)) continue;
          if (isFolderEntry(e)) {
            if (c != f.cluster) named.push_back(c);
          } else if (!isDeletedEntry(e) && entrySize(e) != 0 && claims_.size() < kMaxClaims) {
            claims_.push_back({c, static_cast<uint32_t>((entrySize(e) - 1) / clusterBytes + 1)});
          }
        }
      }
      if (ended) break;
      const uint32_t next = nextCluster(cluster);
      if (isChainEnd(next)) break;
      cluster = next;
    }
  }
  // One claim per first cluster (two entries naming one are cross-linked: the first stays),
  // each cut where the next begins.
  std::stable_sort(claims_.begin(), claims_.end(),
                   [](const Claim& a, const Claim& b) { return a.start < b.start; });
  claims_.erase(std::unique(claims_.begin(), claims_.end(),
                            [](const Claim& a, const Claim& b) { return a.start == b.start; }),
                claims_.end());
  for (size_t i = 0; i + 1 < claims_.size(); ++i)
    claims_[i].clusters = std::min(claims_[i].clusters, claims_[i + 1].start - claims_[i].start);
}

uint32_t FoundFatFileSystem::ownerOf(uint32_t cluster) const {
  auto it = std::upper_bound(claims_.begin(), claims_.end(), cluster,
                             [](uint32_t c, const Claim& k) { return c < k.start; });
  if (it == claims_.begin()) return 0;
  --it;
  return cluster - it->start < it->clusters ? it->start : 0;
}

FolderItem FoundFatFileSystem::topItem(const FoundFatFolder& f) const {
  FolderItem item;
  item.attributes = kAttrFolder;
  item.ref = f.cluster;
  item.time = f.time;
  item.date = f.date;
  // The 8.3 form: "D" and seven hex digits, which every 28-bit cluster number fits.
  char shortName[9];
  std::snprintf(shortName, sizeof shortName, "D%07X", f.cluster & kFat32ClusterMask);
  std::copy_n(shortName, 8, item.shortName.begin());
  const std::string name = foundFolderName(f.cluster);
  std::copy_n(name.begin(), std::min(name.size(), item.longName.size()), item.longName.begin());
  item.unicodeName.assign(name.begin(), name.end());
  return item;
}

uint8_t FoundFatFileSystem::readFolder(uint32_t ref, uint16_t page) {
  if (ref != 0) return FatFileSystem::readFolder(ref, page);
  listing.clear();
  for (size_t i = static_cast<size_t>(page) * kListingPageSize; i < tops_.size(); ++i)
    if (!listing.add(topItem(tops_[i]))) return kFolderPageFull;
  return kFolderComplete;
}

uint8_t FoundFatFileSystem::readDeletedFolder(uint32_t ref, uint16_t page) {
  return ref == 0 ? readFolder(0, page) : FatFileSystem::readDeletedFolder(ref, page);
}

void FoundFatFileSystem::walkFolderTree(uint32_t ref, const WalkCallback& callback) {
  if (ref != 0) return FatFileSystem::walkFolderTree(ref, callback);
  if (!callback) return;
  bool stopped = false;
  const WalkCallback watched = [&](uint16_t isFolder, uint32_t r, uint64_t size, uint16_t del,
                                   uint16_t comp, DynString name) -> uint16_t {
    const uint16_t go = callback(isFolder, r, size, del, comp, std::move(name));
    if (go == 0) stopped = true;
    return go;
  };
  for (const FoundFatFolder& f : tops_) {
    const FolderItem item = topItem(f);
    noteWalkItem(item);
    if (watched(1, f.cluster, 0, 0, 0, item.shortDisplayName()) == 0) return;
    // The walk below a folder ends with the folder's own end notice; one it does not enter
    // gets its notice here.
    if (isFolderIntact(f.cluster) != 0)
      FatFileSystem::walkFolderTree(f.cluster, watched);
    else if (watched(1, 0, 0, 0, 0, DynString()) == 0)
      return;
    if (stopped) return;
  }
  callback(1, 0, 0, 0, 0, DynString());
}

void FoundFatFileSystem::searchVolume(const SearchCallback& callback) {
  if (!callback) return;
  for (const FoundFatFolder& f : tops_) {
    const FolderItem item = topItem(f);
    const DynString name = searchName(item.unicodeName, item.longDisplayName());
    if (callback(255, 1, 0, 0, 0, f.time, f.date, name, DynString()) == 0) return;
    if (!searchBelow(f.cluster, item.shortDisplayName() + "\\", callback)) return;
  }
}

bool FoundFatFileSystem::endsFolder(uint32_t cluster) {
  SectorBuffer s;
  const uint32_t last =
      static_cast<uint32_t>(clusterToSector(cluster)) + params.sectorsPerCluster - 1;
  return !readVolumeSector(last, s) || s[kSectorSize - kDirEntrySize] == 0;
}

uint32_t FoundFatFileSystem::contiguousNext(uint32_t cluster) {
  if (!isDataCluster(cluster + 1) || foundAt(folders_, cluster + 1) || endsFolder(cluster))
    return 0;
  SectorBuffer s;
  if (!readVolumeSector(static_cast<uint32_t>(clusterToSector(cluster + 1)), s) ||
      !looksLikeFolderEntries(s) || isEndEntry(DirEntry(s.data(), kDirEntrySize)))
    return 0;
  return cluster + 1;
}

void FoundFatFileSystem::linkFolders(const std::vector<uint32_t>& entryClusters) {
  const uint64_t clusterBytes = static_cast<uint64_t>(params.sectorsPerCluster) * kSectorSize;
  const uint64_t maxClusters = std::max<uint64_t>(1, kMaxFolderBytes / clusterBytes);
  // Each folder's contiguous clusters; the folders that have not ended, by their last cluster.
  std::unordered_map<uint32_t, uint32_t> length;  // a folder's first cluster -> its clusters
  std::map<uint32_t, uint32_t> open;              // last cluster -> the folder's first
  std::unordered_set<uint32_t> reached;           // the clusters some folder's link leads to
  for (const FoundFatFolder& f : folders_) {
    uint32_t c = f.cluster;
    uint32_t n = 1;
    for (uint32_t next; n < maxClusters && (next = contiguousNext(c)) != 0; ++n) {
      folderNext_[c] = next;
      reached.insert(next);
      c = next;
    }
    length[f.cluster] = n;
    if (n < maxClusters && !endsFolder(c)) open[c] = f.cluster;
  }
  // The clusters of entries that no folder reached go, in order, to the unended folder whose
  // last cluster lies nearest before each.
  for (uint32_t x : entryClusters) {
    if (open.empty()) break;
    // A folder's first cluster, or one taken already (the target of some folder's link), is
    // passed over.
    if (foundAt(folders_, x) || reached.count(x) != 0) continue;
    auto it = open.lower_bound(x);
    if (it == open.begin()) continue;
    --it;
    const uint32_t last = it->first;
    const uint32_t first = it->second;
    folderNext_[last] = x;
    reached.insert(x);
    open.erase(it);
    if (++length[first] < maxClusters && !endsFolder(x)) open[x] = first;
  }
}

uint32_t FoundFatFileSystem::nextCluster(uint32_t cluster) {
  auto it = folderNext_.find(cluster);
  return it == folderNext_.end() ? kFat32ClusterMask : it->second;
}

bool FoundFatFileSystem::isAllocated(uint64_t cluster) {
  return cluster <= params.lastCluster() && ownerOf(static_cast<uint32_t>(cluster)) != 0;
}

bool FoundFatFileSystem::fileNextCluster(uint32_t first, uint32_t cluster, bool,
                                         VisitedClusters&, uint32_t& next) {
  return unerasedNextCluster(cluster, params.lastCluster(), [&](uint32_t k) {
    const uint32_t owner = ownerOf(k);
    return owner == 0 || owner == first ? UneraseCluster::free : UneraseCluster::inUse;
  }, next);
}

bool FoundFatFileSystem::mappedFileMayBeOverwritten(uint32_t first, bool deleted) {
  // A deleted file's first cluster that a found file or folder holds was written again.
  const uint32_t owner = ownerOf(first);
  return deleted ? owner != 0 : owner != first;
}

}  // namespace kv
