#include "fs/visited_clusters.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// A chain long enough to move from the set to the bitmap still knows every cluster it passed
// before the move, and catches a repeat on either side of it.
TEST(VisitedClusters, KeepsClustersAcrossTheChangeToABitmap) {
  constexpr uint32_t kLast = 3 * VisitedClusters::kSetLimit;
  constexpr uint32_t kPassed = VisitedClusters::kSetLimit + 100;
  VisitedClusters seen(kLast);
  // Every other cluster from the top down, so set order and cluster order differ.
  for (uint32_t k = 0; k < kPassed; ++k) ASSERT_TRUE(seen.insert(kLast - 2 * k)) << k;
  for (uint32_t k : {0u, 1u, VisitedClusters::kSetLimit - 1, VisitedClusters::kSetLimit,
                     kPassed - 1}) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(seen.contains(kLast - 2 * k));
    EXPECT_FALSE(seen.insert(kLast - 2 * k));
    EXPECT_FALSE(seen.contains(kLast - 2 * k - 1));
  }
  EXPECT_TRUE(seen.insert(kLast - 1));
  EXPECT_FALSE(seen.insert(kLast - 1));
}

}  // namespace
}  // namespace kv
