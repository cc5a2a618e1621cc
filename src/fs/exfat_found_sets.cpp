#include "fs/exfat_found_sets.h"

#include <algorithm>
#include <iterator>

namespace kv {

namespace {

// The longest entry set: a file entry and its 18 secondaries.
constexpr size_t kMaxSetBytes = 19 * kExfatEntrySize;

}  // namespace

void FoundExfatSetCollector::scan(uint64_t firstSector, std::span<const uint8_t> bytes) {
  const uint64_t spc = layout_.sectorsPerCluster();
  const uint64_t heapEnd = layout_.heapOffset + uint64_t{layout_.clusterCount} * spc;
  const uint64_t sectors = bytes.size() / kSectorSize;
  const uint64_t clusterBytes = layout_.clusterBytes();
  ExfatEntrySet set;
  for (uint64_t s = 0; s < sectors;) {
    const uint64_t sector = firstSector + s;
    if (sector < layout_.heapOffset || sector >= heapEnd) {
      ++s;
      continue;
    }
    const uint64_t inHeap = sector - layout_.heapOffset;
    const auto cluster = static_cast<uint32_t>(inHeap / spc + 2);
    // The cluster's part of `bytes`, from this sector to its end or the buffer's.
    const uint64_t left = std::min(spc - inHeap % spc, sectors - s);
    s += left;
    if (live_ != nullptr && live_->isAllocated(cluster)) continue;
    const size_t begin = (s - left) * kSectorSize;
    const size_t entries = left * kSectorSize / kExfatEntrySize;
    for (size_t i = 0; i < entries && sets_.size() < kMaxFoundExfatSets;) {
      const size_t at = begin + i * kExfatEntrySize;
      const uint8_t type = bytes[at];
      // A set that starts near the cluster's end runs on into the next cluster of the buffer,
      // as it does in a folder of contiguous clusters; its checksum tells whether it holds.
      const std::span<const uint8_t> from =
          bytes.subspan(at, std::min(kMaxSetBytes, bytes.size() - at));
      if ((type & ~kExfatEntryInUse) != (kExfatEntryFile & ~kExfatEntryInUse) ||
          !decodeExfatEntrySet(from, 0, set) || set.damaged) {
        ++i;
        continue;
      }
      FoundExfatSet found{cluster, 0, 0};
      const uint64_t needed = set.dataLength / clusterBytes + (set.dataLength % clusterBytes != 0);
      if ((set.attributes & kAttrFolder) != 0 && set.firstCluster >= 2 &&
          set.firstCluster <= layout_.lastCluster() && needed != 0 &&
          needed <= kExfatMaxFolderBytes / clusterBytes) {
        found.firstCluster = set.firstCluster;
        found.clusters = static_cast<uint32_t>(needed);
      }
      sets_.push_back(found);
      i += set.entries;
    }
  }
}

std::vector<FoundExfatTop> FoundExfatSetCollector::tops() const {
  // The clusters the found folders cover, as sorted runs.
  std::vector<std::pair<uint32_t, uint32_t>> covered;
  std::vector<uint32_t> holding;
  for (const FoundExfatSet& s : sets_) {
    if (s.clusters != 0) covered.emplace_back(s.firstCluster, s.firstCluster + s.clusters);
    if (holding.empty() || holding.back() != s.cluster) holding.push_back(s.cluster);
  }
  std::sort(covered.begin(), covered.end());
  std::sort(holding.begin(), holding.end());
  holding.erase(std::unique(holding.begin(), holding.end()), holding.end());
  // Runs may overlap: `c` is covered when any run starting at or before it ends past it, that
  // is when the furthest end of those runs does.
  for (size_t i = 1; i < covered.size(); ++i)
    covered[i].second = std::max(covered[i].second, covered[i - 1].second);
  const auto isCovered = [&](uint32_t c) {
    auto it = std::upper_bound(covered.begin(), covered.end(), std::make_pair(c, UINT32_MAX));
    return it != covered.begin() && std::prev(it)->second > c;
  };
  std::vector<FoundExfatTop> tops;
  for (uint32_t c : holding) {
    if (isCovered(c)) continue;
    // A lost folder of more than one cluster: the clusters after its first that hold sets and
    // that no folder covers go on it.
    if (!tops.empty() && tops.back().cluster + tops.back().clusters == c)
      ++tops.back().clusters;
    else
      tops.push_back({c, 1});
  }
  return tops;
}

}  // namespace kv
