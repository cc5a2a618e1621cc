// Faults the fuzz harnesses found, each pinned down on the smallest input that shows it (the
// inputs themselves stay in fuzz/corpus/ and are replayed as well).
#include <gtest/gtest.h>

#include "fs/file_system.h"

namespace kv {
namespace {

TEST(FuzzFindings, ZeroLengthHoleDoesNotMakeAStoredUnitCompressed) {
  struct Case {
    const char* name;
    uint32_t storedCount, holeCount;
    bool unit;
  };
  const Case cases[] = {
      {"stored 5 + hole 11", 5, 11, true},
      {"stored 16 + hole 0", 16, 0, false},
      {"stored 0 + hole 16", 0, 16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SectorRunList runs;
    runs.append(200, c.storedCount);
    runs.append(200, c.holeCount);
    uint32_t start = 0, count = 0;
    EXPECT_EQ(runs.compressedUnitAt(0, 16, start, count), c.unit);
  }
}

}  // namespace
}  // namespace kv
