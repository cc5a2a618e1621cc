// exFAT folders: reading a folder's entries, turning its entry sets into listing rows (live and
// deleted), the pages of the panel, the folder walk and the search.
#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_set>

#include "base/conversions.h"
#include "fs/exfat_file_system.h"
#include "fs/fat_found_tree.h"
#include "fs/ntfs_names.h"

namespace kv {

namespace {

constexpr uint16_t kExfatAttributeMask = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrFolder |
                                         kAttrArchive;

// The name in the screen's code page, one character per UTF-16 unit; a unit 0 inside the name
// ends it (the rest became spaces, cut here).
std::string oemName(const std::u16string& name) {
  std::string text = oemFromUtf16(name);
  if (size_t end = text.find_last_not_of(' '); end != std::string::npos) text.resize(end + 1);
  return text;
}

FolderItem specialRow(const char* name, uint32_t ref, bool deleted) {
  FolderItem row;
  std::memcpy(row.shortName.data(), name, std::strlen(name));
  std::memcpy(row.longName.data(), name, std::strlen(name));
  row.attributes = kAttrFolder | (deleted ? kAttrDeleted : 0);
  row.ref = ref;
  return row;
}

}  // namespace

bool ExfatFileSystem::readFolderData(uint32_t ref, std::vector<uint8_t>& data,
                                     std::vector<uint32_t>& clusters) {
  data.clear();
  clusters.clear();
  if (ref >= nodes_.size()) return false;
  const Node& n = nodes_[ref];
  const uint64_t maxClusters = kExfatMaxFolderBytes / boot_.clusterBytes() + 1;
  bool sound = true;
  if (ref == 0) {
    // The root folder has no length of its own: its chain ends it.
    bool end = false;
    sound = chainClusters(n.firstCluster, maxClusters, clusters, end);
  } else {
    bool damaged = false;
    const uint64_t bytes = std::min(n.dataLength, kExfatMaxFolderBytes);
    if (!nodeClusters(n, bytes, clusters, damaged)) {
      sound = false;
      clusters.clear();
      // A deleted folder whose later clusters are unknown shows what its first one holds.
      if (n.deleted && isDataCluster(n.firstCluster) && !clusterInUse(n.firstCluster))
        clusters.push_back(n.firstCluster);
    }
  }
  const uint32_t spc = boot_.sectorsPerCluster();
  SectorBuffer s;
  for (size_t k = 0; k < clusters.size(); ++k) {
    bool endMet = false;
    for (uint32_t j = 0; j < spc; ++j) {
      if (!readVolumeSector(clusterSector(clusters[k]) + j, s)) {
        clusters.resize(k);
        data.resize(k * boot_.clusterBytes());
        return false;
      }
      data.insert(data.end(), s.begin(), s.end());
      for (size_t e = 0; e < kSectorSize && !endMet; e += kExfatEntrySize) endMet = s[e] == 0;
    }
    // No entry set lies past an entry that was never used: the clusters after it go unread.
    if (endMet) {
      clusters.resize(k + 1);
      break;
    }
  }
  return sound;
}

uint32_t ExfatFileSystem::nodeFor(uint64_t entryByte, const Node& node) {
  auto [it, added] = nodeAt_.emplace(entryByte, static_cast<uint32_t>(nodes_.size()));
  if (added)
    nodes_.push_back(node);
  else
    nodes_[it->second] = node;
  return it->second;
}

uint8_t ExfatFileSystem::folderRows(uint32_t ref, bool deletedFolder,
                                    std::vector<FolderItem>& rows) {
  rows.clear();
  if (!valid || ref >= nodes_.size() || !nodes_[ref].folder) return kFolderReadError;
  if (found_ && ref == 0) {
    foundRootRows(rows);
    return kFolderComplete;
  }
  const Node self = nodes_[ref];
  const bool inDeleted = deletedFolder || self.deleted;
  std::vector<uint8_t> data;
  std::vector<uint32_t> clusters;
  const bool read = readFolderData(ref, data, clusters);
  const size_t total = data.size() / kExfatEntrySize;
  const uint64_t perCluster = boot_.clusterBytes() / kExfatEntrySize;
  std::set<std::array<uint8_t, kShortNameLength>> seen;
  const auto entryByte = [&](size_t i) {
    return clusterSector(clusters[i / perCluster]) * kSectorSize + (i % perCluster) * kExfatEntrySize;
  };
  ExfatEntrySet set;
  for (size_t i = 0; i < total;) {
    const uint8_t type = data[i * kExfatEntrySize];
    if (type == 0) break;  // no entry was ever written from here on
    if (!decodeExfatEntrySet(data, i, set)) {
      // A live file entry names an item that cannot be listed. The remains of deleted sets are
      // overwritten in ordinary use and pass unsaid.
      if (type == kExfatEntryFile) {
        ++unusableLast_;
        unusableAt_.insert(entryByte(i));
      }
      ++i;
      continue;
    }
    Node node;
    node.parent = ref;
    node.firstCluster = set.firstCluster;
    node.dataLength = set.dataLength;
    node.validLength = set.validLength;
    node.noFatChain = found_ || (set.flags & kExfatNoFatChain) != 0;
    node.folder = (set.attributes & kAttrFolder) != 0;
    node.deleted = set.deleted || inDeleted;
    const uint32_t itemRef = nodeFor(entryByte(i), node);

    FolderItem item;
    const std::string name = oemName(set.name);
    // exFAT keeps no 8.3 names: the name's own 8.3 form when it is one and no earlier item of
    // the folder holds it, else the generated alias, unique in the folder by the set's entry
    // number there (which, unlike the reference, does not depend on what was listed before).
    if (!ownShortName(name, item.shortName) || !seen.insert(item.shortName).second) {
      item.shortName = makeShortAlias(name, static_cast<uint32_t>(i));
      seen.insert(item.shortName);
    }
    std::memcpy(item.longName.data(), name.data(), std::min(name.size(), item.longName.size()));
    item.attributes = static_cast<uint8_t>(set.attributes & kExfatAttributeMask);
    if (node.deleted) item.attributes |= kAttrDeleted;
    // The timestamps hold DOS time and date as recorded (local time); the 10 ms field adds less
    // than the two seconds DOS time counts in, and the time-zone field is not applied, as on FAT,
    // but kept for the scripts' times, which name the zone.
    item.time = static_cast<uint16_t>(set.modified);
    item.date = static_cast<uint16_t>(set.modified >> 16);
    item.utcOffset = set.modifiedUtcOffset;
    item.ref = itemRef;
    item.size = node.folder ? 0 : set.dataLength;
    item.unicodeName = set.name;
    item.damaged = set.damaged;
    rows.push_back(std::move(item));
    i += set.entries;
  }
  return read ? kFolderComplete : kFolderReadError;
}

void ExfatFileSystem::foundRootRows(std::vector<FolderItem>& rows) {
  for (const FoundExfatTop& top : foundTops_) {
    Node node;
    node.firstCluster = top.cluster;
    node.dataLength = uint64_t{top.clusters} * boot_.clusterBytes();
    node.validLength = node.dataLength;
    node.noFatChain = true;
    node.folder = true;
    // Keyed apart from every entry set's byte position, which lies below the heap's end.
    const uint32_t ref = nodeFor(UINT64_MAX - top.cluster, node);
    const std::string name = foundFolderName(top.cluster);
    FolderItem item;
    std::memcpy(item.longName.data(), name.data(), std::min(name.size(), item.longName.size()));
    if (!ownShortName(name, item.shortName)) item.shortName = makeShortAlias(name, top.cluster);
    item.attributes = kAttrFolder;
    item.ref = ref;
    item.unicodeName = std::u16string(name.begin(), name.end());
    rows.push_back(std::move(item));
  }
}

uint8_t ExfatFileSystem::listPage(uint32_t ref, uint16_t page, bool deletedFolder) {
  listing.clear();
  unusableLast_ = 0;
  std::vector<FolderItem> rows;
  const uint8_t status = folderRows(ref, deletedFolder, rows);
  if (status == kFolderReadError && rows.empty() && (!valid || ref >= nodes_.size()))
    return status;
  std::vector<FolderItem> items;
  if (ref != 0) {
    const Node& self = nodes_[ref];
    const uint32_t parent = self.parent < nodes_.size() ? self.parent : 0;
    items.push_back(specialRow(".", 0, false));
    items.push_back(specialRow("..", parent, parent != 0 && nodes_[parent].deleted));
  }
  for (FolderItem& r : rows) items.push_back(std::move(r));
  const size_t skip = static_cast<size_t>(page) * kListingPageSize;
  for (size_t k = skip; k < items.size(); ++k)
    if (!listing.add(items[k])) return kFolderPageFull;
  return status;
}

uint8_t ExfatFileSystem::readFolder(uint32_t ref, uint16_t page) {
  return listPage(ref, page, false);
}

uint8_t ExfatFileSystem::readDeletedFolder(uint32_t ref, uint16_t page) {
  return listPage(ref, page, ref != 0);
}

void ExfatFileSystem::walkBelow(uint32_t ref, const WalkCallback* walk,
                                const SearchCallback* search) {
  unusableLast_ = 0;
  if (!valid || ref >= nodes_.size() || !nodes_[ref].folder) {
    if (walk) (*walk)(1, 0, 0, 0, 0, DynString());
    return;
  }
  struct Level {
    uint32_t ref;
    std::vector<FolderItem> rows;
    size_t cursor = 0;
    DynString path;
    std::string longPath;  // path with the volume's own names, for the search
  };
  // Every cluster of a sound tree is read about once; a crafted tree that links folders into
  // each other more than that is cut short.
  uint64_t budget = 4 * (uint64_t{boot_.clusterCount} + 2);
  std::unordered_set<uint32_t> entered;  // first clusters of the folders entered
  std::vector<Level> levels;
  auto push = [&](uint32_t r, DynString path, std::string longPath) {
    Level level{r, {}, 0, std::move(path), std::move(longPath)};
    folderRows(r, false, level.rows);
    const uint64_t cost = std::max<uint64_t>(1, nodes_[r].dataLength / boot_.clusterBytes());
    budget = budget > cost ? budget - cost : 0;
    entered.insert(nodes_[r].firstCluster);
    levels.push_back(std::move(level));
  };
  auto notice = [&]() { return walk == nullptr || (*walk)(1, 0, 0, 0, 0, DynString()) != 0; };
  push(ref, DynString(), std::string());
  while (!levels.empty()) {
    Level& top = levels.back();
    if (top.cursor >= top.rows.size() || budget == 0) {
      levels.pop_back();
      if (!notice()) return;
      continue;
    }
    // A copy: entering a folder below may move the levels.
    const FolderItem it = top.rows[top.cursor++];
    const bool folder = (it.attributes & kAttrFolder) != 0;
    const bool deleted = (it.attributes & kAttrDeleted) != 0;
    const uint64_t size = it.size;
    const DynString shortName = it.shortDisplayName();
    uint16_t go;
    if (walk) {
      walkItem_ = it;
      walkItemBeyondDepth_ = folder && levels.size() >= kMaxFolderDepth;
      go = (*walk)(folder ? 1 : 0, it.ref, size, deleted ? 1 : 0, 0, shortName);
    } else {
      DynString name = searchName(it.unicodeName, DynString(oemName(it.unicodeName)));
      searchLongPath_ = top.longPath;
      go = (*search)(255, folder ? 1 : 0, top.ref, deleted ? 1 : 0, size, it.time, it.date,
                     name, top.path);
    }
    if (go == 0) return;
    if (!folder) continue;
    const Node& n = nodes_[it.ref];
    // A folder beyond the depth limit, one whose data another folder already showed (a loop,
    // cross-linked entries) or a deleted one whose first cluster is in use again is reported
    // but not entered.
    const bool enter = levels.size() < kMaxFolderDepth && !entered.count(n.firstCluster) &&
                       isFolderIntact(it.ref) != 0;
    if (enter) {
      DynString path = top.path + shortName + "\\";
      push(it.ref, std::move(path), top.longPath + it.unicodeDisplayName() + "\\");
    } else if (!notice()) {
      return;
    }
  }
}

void ExfatFileSystem::walkFolderTree(uint32_t ref, const WalkCallback& callback) {
  if (!callback) return;
  walkBelow(ref, &callback, nullptr);
}

void ExfatFileSystem::searchVolume(const SearchCallback& callback) {
  if (!callback) return;
  walkBelow(0, nullptr, &callback);
}

}  // namespace kv
