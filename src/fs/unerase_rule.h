// The rule by which the clusters of a deleted file whose chain is lost are guessed: the file is
// taken to continue, after each cluster mapped, in the first free cluster that follows it.
// Clusters in use are passed over: they are taken to belong to files written before the
// deletion. The FAT reader asks its FAT whether a cluster is free, the exFAT reader (for a
// fragmented file whose chain the deleting driver cleared) its allocation bitmap.
#pragma once

#include <cstdint>

namespace kv {

enum class UneraseCluster {
  free,
  inUse,     // or its table entry cannot be read
  noEntry,   // past the end of the table: so is every later cluster
};

// The cluster after `cluster`, which must itself still be free (else the file's data has been
// overwritten): the first free one from cluster + 1 to `lastCluster`. `stateOf(c)` tells a
// cluster's state. False when `cluster` is in use or no free cluster follows it.
template <typename StateOf>
bool unerasedNextCluster(uint32_t cluster, uint32_t lastCluster, StateOf&& stateOf,
                         uint32_t& next) {
  if (stateOf(cluster) != UneraseCluster::free) return false;
  // k > cluster stops the scan should lastCluster be the largest 32-bit value.
  for (uint32_t k = cluster + 1; k <= lastCluster && k > cluster; ++k) {
    const UneraseCluster state = stateOf(k);
    if (state == UneraseCluster::free) {
      next = k;
      return true;
    }
    if (state == UneraseCluster::noEntry) break;
  }
  return false;
}

}  // namespace kv
