#include "fs/fat_found_folders.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "base/bytes.h"
#include "base/constants.h"
#include "fs/fat_boot.h"
#include "fs/fat_dir.h"

namespace kv {

namespace {

constexpr char kDotName[] = ".          ";
constexpr char kDotDotName[] = "..         ";
constexpr uint8_t kMaxSectorsPerCluster = 128;

bool isFolderNamed(std::span<const uint8_t> e, const char* name) {
  return std::memcmp(e.data() + kDirName, name, kShortNameLength) == 0 &&
         (e[kDirAttributes] & kDirFolderBit) != 0 && e[kDirAttributes] != kLfnAttribute;
}

// The layout two folders lying in the same volume agree on, when one does: the sectors between
// them a whole number of clusters of a power-of-two size, and cluster 2 inside the volume.
bool layoutOfPair(const FoundFatFolder& a, const FoundFatFolder& b, FoundFatLayout& out) {
  if (b.cluster <= a.cluster || b.sector <= a.sector) return false;
  const uint64_t sectors = b.sector - a.sector;
  const uint64_t clusters = b.cluster - a.cluster;
  if (sectors % clusters != 0) return false;
  const uint64_t spc = sectors / clusters;
  if (spc > kMaxSectorsPerCluster || (spc & (spc - 1)) != 0) return false;
  const uint64_t before = static_cast<uint64_t>(a.cluster - 2) * spc;
  if (before > a.sector) return false;
  out = {a.sector - before, static_cast<uint8_t>(spc)};
  return true;
}

// A sector of entries that names at least one file or folder, so that zeros and text are not
// taken for a folder's: a live short entry whose name is printable.
bool namesAnItem(std::span<const uint8_t> sector) {
  for (size_t i = 0; i < kDirEntriesPerSector; ++i) {
    const auto e = sector.subspan(i * kDirEntrySize, kDirEntrySize);
    if (e[0] == 0) return false;
    if (e[0] == kDirDeletedMark || e[0] == ' ' || e[kDirAttributes] == kLfnAttribute ||
        (e[kDirAttributes] & kAttrVolumeLabel) != 0)
      continue;
    if (std::all_of(e.begin(), e.begin() + kShortNameLength,
                    [](uint8_t b) { return b >= 0x20 && b != 0x7F; }))
      return true;
  }
  return false;
}

}  // namespace

bool looksLikeFolderEntries(std::span<const uint8_t> sector) {
  if (sector.size() < kSectorSize) return false;
  for (size_t i = 0; i < kDirEntriesPerSector; ++i) {
    const auto e = sector.subspan(i * kDirEntrySize, kDirEntrySize);
    if (e[0] == 0) {
      // Past a folder's last entry its cluster holds zeros.
      if (std::any_of(e.begin(), e.end(), [](uint8_t b) { return b != 0; })) return false;
      continue;
    }
    if (e[kDirAttributes] == kLfnAttribute) {
      // A long-name entry's type byte and cluster field are 0.
      if (e[12] != 0 || le16(e, kDirClusterLow) != 0) return false;
      continue;
    }
    if ((e[kDirAttributes] & 0xC0) != 0) return false;
    if ((e[kDirCaseFlags] & ~(kDirLowerBase | kDirLowerExtension)) != 0) return false;
    for (size_t k = 1; k < kShortNameLength; ++k)
      if (e[k] < 0x20) return false;
  }
  return true;
}

FoundFolderCheck checkFoundFolder(std::span<const uint8_t> bytes, FoundFatFolder& out) {
  if (bytes.size() < 2 * kDirEntrySize) return FoundFolderCheck::noDotEntry;
  const auto dot = bytes.subspan(0, kDirEntrySize);
  const auto dotDot = bytes.subspan(kDirEntrySize, kDirEntrySize);
  if (!isFolderNamed(dot, kDotName)) return FoundFolderCheck::noDotEntry;
  if (!isFolderNamed(dotDot, kDotDotName)) return FoundFolderCheck::noDotDotEntry;
  const uint32_t self = entryCluster(DirEntry(dot.data(), kDirEntrySize));
  const uint32_t parent = entryCluster(DirEntry(dotDot.data(), kDirEntrySize));
  if (self < 2 || self > kMaxClusterCount + 1 || parent == self || parent == 1)
    return FoundFolderCheck::badCluster;
  out.cluster = self;
  out.parent = parent;
  out.time = le16(dot, kDirTime);
  out.date = le16(dot, kDirDate);
  return FoundFolderCheck::ok;
}

void FoundFolderCollector::scan(uint64_t firstSector, std::span<const uint8_t> bytes) {
  for (size_t at = 0; at + kSectorSize <= bytes.size(); at += kSectorSize) {
    const auto sector = bytes.subspan(at, kSectorSize);
    if (bytes[at] != '.') {
      // Most sectors fail at the first entry's attribute or case byte.
      if (entrySectors_.size() < kMaxFoundEntrySectors && looksLikeFolderEntries(sector) &&
          namesAnItem(sector))
        entrySectors_.push_back(firstSector + at / kSectorSize);
      continue;
    }
    if (folders_.size() >= kMaxFoundFatFolders) continue;
    FoundFatFolder f;
    if (checkFoundFolder(bytes.subspan(at, 2 * kDirEntrySize), f) != FoundFolderCheck::ok)
      continue;
    f.sector = firstSector + at / kSectorSize;
    folders_.push_back(f);
  }
}

std::vector<FoundFatVolume> FoundFolderCollector::volumes(const FoundFatLayout* known) const {
  std::vector<FoundFatLayout> layouts;
  if (known != nullptr && known->sectorsPerCluster != 0) layouts.push_back(*known);
  // The folders the known layout leaves vote for the layout of each pair of neighbours.
  std::vector<const FoundFatFolder*> rest;
  for (const FoundFatFolder& f : folders_)
    if (layouts.empty() || !layouts[0].places(f)) rest.push_back(&f);
  std::map<std::pair<uint64_t, uint8_t>, uint32_t> votes;
  for (size_t i = 0; i + 1 < rest.size(); ++i) {
    FoundFatLayout l;
    if (layoutOfPair(*rest[i], *rest[i + 1], l)) ++votes[{l.clusterTwoSector, l.sectorsPerCluster}];
  }
  std::vector<std::pair<uint32_t, FoundFatLayout>> ranked;
  for (const auto& [key, n] : votes) ranked.push_back({n, {key.first, key.second}});
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [n, l] : ranked) {
    if (layouts.size() >= kMaxFoundFatLayouts) break;
    layouts.push_back(l);
  }

  // Each folder goes with the first layout that places it.
  std::vector<FoundFatVolume> out(layouts.size());
  for (size_t k = 0; k < layouts.size(); ++k) out[k].layout = layouts[k];
  for (const FoundFatFolder& f : folders_)
    for (FoundFatVolume& v : out)
      if (v.layout.places(f)) {
        v.folders.push_back(f);
        break;
      }
  std::vector<FoundFatVolume> kept;
  for (size_t k = 0; k < out.size(); ++k) {
    FoundFatVolume& v = out[k];
    const bool isKnown = k == 0 && known != nullptr && known->sectorsPerCluster != 0;
    if (v.folders.empty() || (!isKnown && v.folders.size() < 2)) continue;
    std::sort(v.folders.begin(), v.folders.end(),
              [](const FoundFatFolder& a, const FoundFatFolder& b) { return a.cluster < b.cluster; });
    // Two copies of one folder (a cluster copied elsewhere) keep the first.
    v.folders.erase(std::unique(v.folders.begin(), v.folders.end(),
                                [](const FoundFatFolder& a, const FoundFatFolder& b) {
                                  return a.cluster == b.cluster;
                                }),
                    v.folders.end());
    // The sectors of entries that begin a cluster of this layout, as cluster numbers.
    const uint8_t spc = v.layout.sectorsPerCluster;
    for (uint64_t sector : entrySectors_) {
      if (sector < v.layout.clusterTwoSector || (sector - v.layout.clusterTwoSector) % spc != 0)
        continue;
      const uint64_t c = (sector - v.layout.clusterTwoSector) / spc + 2;
      if (c <= kMaxClusterCount + 1) v.entryClusters.push_back(static_cast<uint32_t>(c));
    }
    kept.push_back(std::move(v));
  }
  return kept;
}

}  // namespace kv
