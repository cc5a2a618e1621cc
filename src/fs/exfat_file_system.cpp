// Mounting an exFAT volume, its FAT and allocation bitmap, and the data map of the open file.
#include "fs/exfat_file_system.h"

#include <algorithm>

#include "base/bytes.h"
#include "disk/boot_layout.h"
#include "disk/physical_drive.h"
#include "fs/unerase_rule.h"
#include "fs/visited_clusters.h"

namespace kv {

namespace bl = bootlayout;

namespace {

// Offsets of the bitmap and up-case entries of the root folder.
constexpr size_t kBitmapFlags = 1;
constexpr size_t kTableChecksum = 4;
constexpr size_t kObjectFirstCluster = 20;
constexpr size_t kObjectDataLength = 24;
// The largest up-case table read: 65,536 units stored without compression.
constexpr uint64_t kMaxUpcaseBytes = 0x20000;

// Progress as a percentage; done * 100 stays within 64 bits.
uint16_t percentOf(uint64_t done, uint64_t total) {
  return total == 0 ? 100 : static_cast<uint16_t>(done * 100 / total);
}

// How many units of `unit` bytes hold `bytes` bytes. Lengths come from the disk: rounding up by
// adding unit - 1 would wrap for one near 2^64 and make it need no units at all.
uint64_t unitsFor(uint64_t bytes, uint64_t unit) { return bytes / unit + (bytes % unit != 0); }

}  // namespace

ExfatFileSystem::ExfatFileSystem(SectorSource* src) : FileSystem(src) {
  listing.clear();
  valid = mount();
}

ExfatFileSystem::ExfatFileSystem(SectorSource* src, const ExfatBoot& layout,
                                 std::vector<FoundExfatTop> tops)
    : FileSystem(src), boot_(layout), foundTops_(std::move(tops)), found_(true) {
  listing.clear();
  if (!source) return;
  sourceSectors_ = source->sectorLimit();
  Node root;
  root.folder = true;
  nodes_.push_back(root);
  mountStatus_ = ExfatMountStatus::ok;
  valid = true;
}

bool ExfatFileSystem::readVolumeSectors(uint64_t first, uint64_t count,
                                        std::span<uint8_t> out) const {
  if (!source) return false;
  if (sourceSectors_ != 0 && (first >= sourceSectors_ || count > sourceSectors_ - first))
    return false;
  return source->read(first, count, out).ok();
}

bool ExfatFileSystem::readVolumeSector(uint64_t sector, SectorBuffer& out) const {
  return readVolumeSectors(sector, 1, out);
}

bool ExfatFileSystem::loadBootRegion(uint32_t first) {
  // The region is 12 of the volume's sectors: of the disk's when its boot sector says so.
  SectorBuffer head{};
  if (!readVolumeSector(first, head)) return false;
  const uint8_t shift = le8(head, bl::kExfatSectorShift);
  const uint32_t scale = shift == 12 ? volumeScale(uint32_t{1} << shift) : 1;
  std::vector<uint8_t> region(bl::kExfatBootRegionSectors * kSectorSize * scale);
  if (!readVolumeSectors(first, bl::kExfatBootRegionSectors * scale, region)) return false;
  if (!exfatBootRegionValid(region, kSectorSize * scale)) return false;
  boot_ = ExfatBoot::decode(region);
  boot_.scaleTo512(scale);
  std::copy(region.begin(), region.begin() + kSectorSize, bootSectorCopy.begin());
  bootRegionSector_ = first;
  return true;
}

bool ExfatFileSystem::mount() {
  if (!source) return false;
  sourceSectors_ = source->sectorLimit();
  // The backup region lies 12 of the volume's sectors in: of the disk's on a 4Kn disk.
  const uint32_t diskScale = diskSectorBytes_ / kSectorSize;
  if (!loadBootRegion(0) && !loadBootRegion(bl::kExfatBackupBootSector * diskScale) &&
      (diskScale == 1 || !loadBootRegion(bl::kExfatBackupBootSector))) {
    mountStatus_ = ExfatMountStatus::badBootRegion;
    return false;
  }
  // A source shorter than the volume still serves what lies inside it, but the FAT and the
  // start of the heap must.
  if (sourceSectors_ != 0 &&
      (uint64_t{boot_.fatOffset} + boot_.fatLength > sourceSectors_ ||
       boot_.heapOffset >= sourceSectors_)) {
    mountStatus_ = ExfatMountStatus::outsideSource;
    return false;
  }
  nodes_.clear();
  nodeAt_.clear();
  Node root;
  root.firstCluster = boot_.rootCluster;
  root.folder = true;
  nodes_.push_back(root);
  mountStatus_ = ExfatMountStatus::ok;
  loadSystemObjects();
  return true;
}

bool ExfatFileSystem::fatEntry(uint32_t cluster, uint32_t& value) {
  const uint64_t fat = boot_.activeFat();
  const uint64_t byte = uint64_t{cluster} * 4;
  if (byte / kSectorSize >= boot_.fatLength) return false;
  const uint64_t sector = boot_.fatOffset + fat * boot_.fatLength + byte / kSectorSize;
  if (sector != fatSectorNumber_) {
    fatSectorNumber_ = UINT64_MAX;
    if (!readVolumeSector(sector, fatSector_)) return false;
    fatSectorNumber_ = sector;
  }
  value = le32(fatSector_, byte % kSectorSize);
  return true;
}

uint32_t ExfatFileSystem::nextCluster(uint32_t cluster) {
  uint32_t value = 0;
  if (!fatEntry(cluster, value)) return kClusterReadFailed;
  if (value >= kExfatBadCluster) return 0x0FFFFFFF;
  return value;
}

bool ExfatFileSystem::chainClusters(uint32_t first, uint64_t limit, std::vector<uint32_t>& out,
                                    bool& reachedEnd) {
  out.clear();
  reachedEnd = false;
  // A chain longer than the heap has clusters passes one twice.
  limit = std::min<uint64_t>(limit, boot_.clusterCount);
  VisitedClusters seen(boot_.lastCluster());
  uint32_t c = first;
  while (out.size() < limit) {
    if (!isDataCluster(c) || !seen.insert(c)) return false;
    out.push_back(c);
    if (out.size() == limit) break;
    uint32_t next = 0;
    if (!fatEntry(c, next)) return false;
    if (next == kExfatEndOfChain) {
      reachedEnd = true;
      return true;
    }
    c = next;
  }
  return true;
}

std::vector<uint32_t> ExfatFileSystem::objectClusters(uint32_t first, uint64_t length) {
  const uint64_t needed = unitsFor(length, boot_.clusterBytes());
  std::vector<uint32_t> clusters;
  bool end = false;
  if (chainClusters(first, needed, clusters, end) && clusters.size() == needed) return clusters;
  // Formatters lay the bitmap and the up-case table out in one piece: without a chain that
  // holds, the clusters that follow the first are taken.
  clusters.clear();
  for (uint64_t k = 0; k < needed; ++k) {
    if (!isDataCluster(static_cast<uint32_t>(first + k)) || first + k > UINT32_MAX) return {};
    clusters.push_back(static_cast<uint32_t>(first + k));
  }
  return clusters;
}

void ExfatFileSystem::loadSystemObjects() {
  std::vector<uint8_t> data;
  std::vector<uint32_t> clusters;
  readFolderData(0, data, clusters);
  const uint8_t wantedBitmap = boot_.activeFat();
  bool bitmapSeen = false;
  bool upcaseSeen = false;
  bool labelSeen = false;
  for (size_t i = 0; i + kExfatEntrySize <= data.size(); i += kExfatEntrySize) {
    const std::span<const uint8_t> e(data.data() + i, kExfatEntrySize);
    if (e[0] == 0) break;
    const uint32_t first = le32(e, kObjectFirstCluster);
    const uint64_t length = le64(e, kObjectDataLength);
    if (e[0] == kExfatEntryLabel && !labelSeen) {
      // The character count, then up to 11 UTF-16 units; a count past 11 is read as 11.
      labelSeen = true;
      const size_t units = std::min<size_t>(e[1], kExfatMaxLabelUnits);
      for (size_t k = 0; k < units; ++k) {
        const char16_t unit = static_cast<char16_t>(le16(e, 2 + 2 * k));
        if (unit == 0) break;
        volumeLabel_.push_back(unit);
      }
      continue;
    }
    if (e[0] == kExfatEntryBitmap && !bitmapSeen && (e[kBitmapFlags] & 1) == wantedBitmap) {
      // The bitmap holds a bit for every cluster of the heap; bytes a longer one claims past
      // them mean nothing and are not listed.
      const uint64_t bitmapLength = (uint64_t{boot_.clusterCount} + 7) / 8;
      if (length == 0 || length < bitmapLength) continue;
      bitmapClusters_ = objectClusters(first, bitmapLength);
      bitmapBytes_ = bitmapClusters_.empty() ? 0 : bitmapLength;
      bitmapSeen = true;
    } else if (e[0] == kExfatEntryUpcase && !upcaseSeen) {
      upcaseSeen = true;
      if (length == 0 || length > kMaxUpcaseBytes) continue;
      upcaseClusters_ = objectClusters(first, length);
      std::vector<uint8_t> stored;
      const uint32_t spc = boot_.sectorsPerCluster();
      // Each cluster's sectors the table still needs, in one read.
      for (uint32_t c : upcaseClusters_) {
        if (stored.size() >= length) break;
        const uint64_t need = std::min<uint64_t>(spc, unitsFor(length - stored.size(), kSectorSize));
        const size_t at = stored.size();
        stored.resize(at + static_cast<size_t>(need) * kSectorSize);
        if (!readVolumeSectors(clusterSector(c), need, std::span<uint8_t>(stored).subspan(at))) {
          stored.clear();
          break;
        }
      }
      if (stored.size() < length) continue;
      stored.resize(length);
      if (exfatTableChecksum(stored) != le32(e, kTableChecksum) ||
          !expandExfatUpcase(stored, upcase_))
        upcase_.clear();
    }
  }
}

char16_t ExfatFileSystem::upcase(char16_t unit) const {
  return upcase_.empty() ? unit : upcase_[unit];
}

char16_t ExfatFileSystem::foldCase(char16_t unit) const {
  return upcase(FileSystem::foldCase(unit));
}

bool ExfatFileSystem::clusterInUse(uint32_t cluster) {
  if (bitmapClusters_.empty() || !isDataCluster(cluster)) return false;
  const uint64_t byte = (uint64_t{cluster} - 2) / 8;
  if (byte >= bitmapBytes_) return true;
  const uint64_t perCluster = boot_.clusterBytes();
  const uint64_t sector = clusterSector(bitmapClusters_[byte / perCluster]) +
                          (byte % perCluster) / kSectorSize;
  if (sector != bitmapSectorNumber_) {
    bitmapSectorNumber_ = sector;
    bitmapSectorRead_ = readVolumeSector(sector, bitmapSector_);
  }
  if (!bitmapSectorRead_) return true;
  return (bitmapSector_[byte % kSectorSize] >> ((cluster - 2) % 8)) & 1;
}

bool ExfatFileSystem::nodeClusters(const Node& n, uint64_t bytes, std::vector<uint32_t>& out,
                                   bool& damaged, bool listContiguous) {
  out.clear();
  damaged = false;
  const uint64_t needed = unitsFor(bytes, boot_.clusterBytes());
  if (needed == 0) return true;
  if (!isDataCluster(n.firstCluster) || needed > boot_.clusterCount ||
      uint64_t{n.firstCluster} - 2 + (n.noFatChain ? needed : 1) > boot_.clusterCount) {
    damaged = n.deleted;
    return false;
  }
  // Clusters of a deleted item that the bitmap shows in use again hold another file's data.
  const auto reused = [&](uint64_t c) { return n.deleted && clusterInUse(static_cast<uint32_t>(c)); };
  if (n.noFatChain) {
    for (uint64_t k = 0; k < needed; ++k)
      if (reused(n.firstCluster + k)) {
        damaged = true;
        return false;
      }
    for (uint64_t k = 0; listContiguous && k < needed; ++k)
      out.push_back(static_cast<uint32_t>(n.firstCluster + k));
    return true;
  }
  bool end = false;
  // A deleted item's chain counts only when it still holds together: every link there, the
  // chain ending just after the last cluster and every cluster free.
  bool chainHolds = chainClusters(n.firstCluster, needed, out, end) && out.size() == needed;
  uint32_t after = 0;
  if (chainHolds && n.deleted && needed > 1)
    chainHolds = fatEntry(out.back(), after) && after == kExfatEndOfChain;
  for (size_t k = 0; chainHolds && k < out.size(); ++k) chainHolds = !reused(out[k]);
  if (chainHolds) return true;
  out.clear();
  if (!n.deleted) return false;
  damaged = true;
  // The driver that deleted a file may have cleared its chain (exfat-fuse does): its clusters
  // are then guessed as on FAT, the first and the free ones that follow it. A deleted folder
  // keeps only its first cluster, as on FAT.
  if (n.folder || !uneraseClusters(n.firstCluster, needed, out)) {
    out.clear();
    return false;
  }
  damaged = false;
  return true;
}

bool ExfatFileSystem::uneraseClusters(uint32_t first, uint64_t needed,
                                      std::vector<uint32_t>& out) {
  out.clear();
  const auto stateOf = [this](uint32_t c) {
    return clusterInUse(c) ? UneraseCluster::inUse : UneraseCluster::free;
  };
  if (stateOf(first) != UneraseCluster::free) return false;
  out.push_back(first);
  for (uint32_t c = first; out.size() < needed;) {
    if (!unerasedNextCluster(c, boot_.lastCluster(), stateOf, c)) return false;
    out.push_back(c);
  }
  return true;
}

uint16_t ExfatFileSystem::openFile(uint32_t ref, uint64_t, uint16_t,
                                   const ProgressCallback& progress) {
  closeFile();
  if (!valid || ref == 0 || ref >= nodes_.size()) return 0;
  const Node n = nodes_[ref];
  if (n.folder) return 0;
  runList = std::make_unique<SectorRunList>();
  if (n.dataLength == 0) return 1;
  const uint64_t fileSectors = unitsFor(n.dataLength, kSectorSize);
  std::vector<uint32_t> clusters;
  bool damaged = false;
  if (!nodeClusters(n, n.dataLength, clusters, damaged, false)) {
    closeFile();
    return 0;
  }
  // Sectors past the valid data length read as zeros: those wholly past it as a sparse run,
  // the one it ends in through zeroFromByte.
  const uint64_t validSectors = unitsFor(n.validLength, kSectorSize);
  const uint32_t spc = boot_.sectorsPerCluster();
  uint64_t mapped = 0;
  std::vector<SectorRun> runs;
  if (n.noFatChain && validSectors > 0) {
    mapped = std::min(unitsFor(n.dataLength, boot_.clusterBytes()) * spc, validSectors);
    runs.push_back({clusterSector(n.firstCluster), mapped});
  }
  for (size_t k = 0; k < clusters.size() && mapped < validSectors; ++k) {
    const uint64_t first = clusterSector(clusters[k]);
    const uint64_t take = std::min<uint64_t>(spc, validSectors - mapped);
    if (!runs.empty() && runs.back().start + runs.back().count == first)
      runs.back().count += take;
    else
      runs.push_back({first, take});
    mapped += take;
    if (progress && k % 256 == 0 && progress(percentOf(k, clusters.size())) == 0) {
      closeFile();
      return 0;
    }
  }
  for (const SectorRun& run : runs) runList->append(run.start, run.count);
  if (mapped < fileSectors) {
    // A run that repeats the start before it is sparse (a first run at 0 is too).
    const uint64_t sparseStart = runs.empty() ? 0 : runs.back().start;
    runList->append(sparseStart, fileSectors - mapped);
  }
  if (n.validLength < n.dataLength) zeroFromByte = n.validLength;
  return 1;
}

uint16_t ExfatFileSystem::isFolderIntact(uint32_t ref) {
  if (ref == 0 || ref >= nodes_.size()) return 1;
  const Node& n = nodes_[ref];
  if (!n.deleted) return 1;
  // A deleted folder whose first cluster is in use again holds another item's data now.
  return clusterInUse(n.firstCluster) ? 0 : 1;
}

uint64_t ExfatFileSystem::sectorToCluster(uint64_t sector) {
  if (sector < boot_.fatOffset) return kRegionBoot;
  const uint64_t inFats = sector - boot_.fatOffset;
  if (inFats < boot_.fatLength) return kRegionFirstFat;
  if (boot_.fatCount == 2 && inFats < 2 * uint64_t{boot_.fatLength}) return kRegionLaterFat;
  // Sectors between the FATs and the heap are reserved, like those before the FAT.
  if (sector < boot_.heapOffset) return kRegionBoot;
  const uint64_t cluster = (sector - boot_.heapOffset) / boot_.sectorsPerCluster() + 2;
  if (cluster > UINT32_MAX) return cluster;  // past any cluster the volume can number
  const auto in = [cluster](const std::vector<uint32_t>& list) {
    return std::find(list.begin(), list.end(), static_cast<uint32_t>(cluster)) != list.end();
  };
  if (in(bitmapClusters_)) return kRegionBitmap;
  if (in(upcaseClusters_)) return kRegionUpcaseTable;
  return cluster;
}

uint64_t ExfatFileSystem::clusterToSector(uint64_t cluster) {
  return cluster > UINT32_MAX ? kNoFileSector : clusterSector(static_cast<uint32_t>(cluster));
}

}  // namespace kv
