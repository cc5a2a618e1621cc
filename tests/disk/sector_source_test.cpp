#include "disk/sector_source.h"

#include <gtest/gtest.h>

#include "disk/partition.h"
#include "fs/fat_file_system.h"
#include "platform/bios_disk.h"
#include "support/image_bios.h"
#include "support/image_source.h"

namespace kv {
namespace {

TEST(SectorSource, BaseReadsNothing) {
  SectorSource s;
  EXPECT_EQ(s.readSector(0), 0xFFFF);
}

TEST(SectorSource, AbsentLogicalSlotGives255) {
  resetLogicalDriveTable();
  LogicalDriveSource s(7);
  EXPECT_EQ(s.readSector(0), 255);
  EXPECT_EQ(s.readSector(12345), 255);
}

TEST(SectorSource, SavedBootSectorStandsInForSectorZeroOnly) {
  resetLogicalDriveTable();
  SectorBuffer saved{};
  saved[0] = 0xEB;
  saved[511] = 0xAA;
  SavedBootSectorSource s(5, saved);
  sectorBuffer.fill(0x11);
  EXPECT_EQ(s.readSector(0), 0);
  EXPECT_EQ(sectorBuffer, saved);
  EXPECT_EQ(s.readSector(1), 255);  // slot 5 is absent: the disk's own status
}

// short_partitions.img: two FAT16 volumes of 8192 sectors behind table entries of 64 and 256
// sectors (tests/fixtures/make_short_partitions.sh).
class ShortPartitions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bios_.attachFile(0x80, test::fixturePath("short_partitions.img")));
    bios_.install();
    buildLogicalDriveTable();
    ASSERT_TRUE(logicalDrives[2].present && logicalDrives[3].present);
    ASSERT_EQ(logicalDrives[2].sectorCount, 64u);
    ASSERT_EQ(logicalDrives[3].sectorCount, 256u);
  }
  test::ImageBiosDisk bios_;
};

TEST_F(ShortPartitions, ReadsEndWithThePartition) {
  LogicalDriveSource c(2);
  EXPECT_EQ(c.sectorLimit(), 64u);
  EXPECT_EQ(c.readSector(63), kDiskOk);
  uint64_t reads = bios_.reads;
  for (uint32_t n : {64u, 65u, 8191u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(c.readSector(n), kBiosSectorNotFound);
  }
  EXPECT_EQ(bios_.reads, reads) << "the disk is not asked for sectors past the partition";
  // A saved boot sector stands in for sector 0 of the same partition; the end stays.
  SavedBootSectorSource saved(2, SectorBuffer{});
  EXPECT_EQ(saved.readSector(64), kBiosSectorNotFound);
  // A found volume is as long as its boot sector says.
  FoundPartitionSource found(kFirstHardDiskIndex, 2048);
  EXPECT_EQ(found.sectorLimit(), 0u);
  EXPECT_EQ(found.readSector(64), kDiskOk);
}

TEST_F(ShortPartitions, VolumeWhoseFatsOrRootPassTheEndIsNotTaken) {
  LogicalDriveSource c(2);
  EXPECT_FALSE(Fat16FileSystem(&c).isValid());
  // The same volume found by its boot sector reads in full.
  FoundPartitionSource found(kFirstHardDiskIndex, 2048);
  Fat16FileSystem whole(&found);
  ASSERT_TRUE(whole.isValid());
  ASSERT_EQ(whole.readFolder(0, 0), kFolderComplete);
  ASSERT_EQ(whole.itemCount(), 1);
  EXPECT_EQ(whole.folderListing().displayName(0).str(), "SHORT1.TXT");
}

// The system areas fit: the volume is read, and the clusters past the end fail like missing
// sectors.
TEST_F(ShortPartitions, DataPastTheEndFailsToRead) {
  LogicalDriveSource d(3);
  Fat16FileSystem fs(&d);
  ASSERT_TRUE(fs.isValid());
  ASSERT_EQ(fs.readFolder(0, 0), kFolderComplete);
  const FolderListing& l = fs.folderListing();
  ASSERT_EQ(l.count, 3);
  struct Case {
    uint16_t item;
    const char* name;
    bool readable;
  };
  const Case cases[] = {{0, "SHORT2.TXT", true}, {1, "FILLER.BIN", false}, {2, "FAR.BIN", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(l.displayName(c.item).str(), c.name);
    ASSERT_EQ(fs.openFile(l.itemRef(c.item), l.items[c.item].size, 0, nullptr), 1);
    bool ok = true;
    uint32_t sectors = (l.items[c.item].size + 511) / 512;
    for (uint32_t i = 0; i < sectors && ok; ++i) ok = fs.readFileSector(i) >= 0;
    EXPECT_EQ(ok, c.readable);
    fs.closeFile();
  }
}

}  // namespace
}  // namespace kv
