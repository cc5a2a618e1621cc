#include "carve/volume_area.h"

#include <algorithm>

namespace kv {

VolumeArea volumeCarveArea(FileSystem& fs, uint64_t sectors, bool whole) {
  VolumeArea a;
  uint32_t perCluster = fs.sectorsPerCluster();
  if (perCluster != 0) {
    a.blockBytes = perCluster * kCarveSectorBytes;
    a.blockPhase = fs.clusterToSector(2) * kCarveSectorBytes;
  }
  if (!whole && perCluster != 0 && fs.allocationClusterCount() != 0) {
    fs.forEachFreeRun([&](uint64_t first, uint64_t count) {
      uint64_t start = fs.clusterToSector(first);
      if (start >= sectors) return false;
      uint64_t n = std::min<uint64_t>(count * perCluster, sectors - start);
      if (!a.runs.empty() && a.runs.back().start + a.runs.back().count == start)
        a.runs.back().count += n;
      else
        a.runs.push_back({start, n});
      return true;
    });
    // The runs are laid end to end: the block grid of the area starts at the first cluster.
    a.blockPhase = 0;
    a.freeOnly = true;
    return a;
  }
  a.runs.push_back({0, sectors});
  return a;
}

}  // namespace kv
