// The visited-cluster set of chain walks, and its change from a set to a bitmap.
#include "fs/visited_clusters.h"

#include <utility>

namespace kv {

bool VisitedClusters::insert(uint32_t c) {
  if (bits_.empty() && set_.size() == kSetLimit) {
    bits_.assign(size_t{lastCluster_} + 1, false);
    for (uint32_t k : set_) bits_[k] = true;
    std::unordered_set<uint32_t>().swap(set_);  // gives the set's memory back
  }
  if (bits_.empty()) return set_.insert(c).second;
  if (bits_[c]) return false;
  bits_[c] = true;
  return true;
}

}  // namespace kv
