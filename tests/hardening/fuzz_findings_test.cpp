// Faults the fuzz harnesses found, each pinned down on the smallest input that shows it (the
// inputs themselves stay in fuzz/corpus/ and are replayed as well).
#include <gtest/gtest.h>

#include "fs/file_system.h"
#include "fs/ntfs_crafted.h"
#include "fs/ntfs_file_system.h"
#include "support/image_source.h"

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
    std::vector<SectorRun> pieces;
    EXPECT_EQ(runs.compressedUnitAt(0, 16, pieces), c.unit);
  }
}

TEST(FuzzFindings, NtfsOpenThatFailsLeavesNoFileOpen) {
  // A record with data but no file name: readRecord maps the data, then fails for the name.
  test::CraftedNtfs v;
  v.newRecord(12, 1);
  v.addNonResidentData(12, {0x21, 0x01, 0x90, 0x01, 0x00}, 300);
  test::ImageSectorSource source(v.img);
  NtfsFileSystem fs(&source, test::CraftedNtfs::kSectors, nullptr);
  ASSERT_TRUE(fs.isValid());
  EXPECT_EQ(fs.openFile(12, 300, 0, nullptr), 0);
  EXPECT_FALSE(fs.fileOpen());
  EXPECT_EQ(fs.readFileSector(0), -1);
}

}  // namespace
}  // namespace kv
