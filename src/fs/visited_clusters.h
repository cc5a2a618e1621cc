// The clusters a cluster chain has passed, to catch a chain that loops back on itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace kv {

// A short chain keeps a set of its clusters; once the set holds kSetLimit clusters it becomes
// a bitmap of every cluster of the volume, whose size (up to 32 MiB for FAT32, 512 MiB for an
// exFAT heap) would otherwise be paid for every small file or folder followed.
class VisitedClusters {
 public:
  static constexpr uint32_t kSetLimit = 65536;

  // Clusters up to `lastCluster` may be passed.
  explicit VisitedClusters(uint32_t lastCluster) : lastCluster_(lastCluster) {}

  // Notes `c`; false when it was passed before.
  bool insert(uint32_t c);
  bool contains(uint32_t c) const { return bits_.empty() ? set_.count(c) != 0 : bits_[c]; }

 private:
  uint32_t lastCluster_;
  std::vector<bool> bits_;
  std::unordered_set<uint32_t> set_;
};

}  // namespace kv
