#include "disk/sector_source.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "disk/partition.h"
#include "fs/fat_file_system.h"
#include "platform/bios_disk.h"
#include "platform/host_bios_disk.h"
#include "platform/host_disk.h"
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
  EXPECT_EQ(sectorBufferHeadCopy(), saved);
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

namespace kv {
namespace {

// A 4096-sector image served as hard disk 80h by the host BIOS layer: every byte of sector n is
// n & FFh, except its first two, which hold n. Reads of runs go to the host disk's run read.
class SectorRuns : public ::testing::Test {
 protected:
  static constexpr uint64_t kSectors = 4096;

  void SetUp() override {
    // ctest runs the cases of this fixture side by side: each has an image of its own.
    path_ = ::testing::TempDir() + "sector_runs_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
            std::to_string(::getpid()) + ".img";
    std::vector<uint8_t> bytes(kSectors * kSectorSize);
    for (uint64_t n = 0; n < kSectors; ++n) fillExpected(n, &bytes[n * kSectorSize]);
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    HostDiskOpenResult opened = HostDisk::open(path_);
    ASSERT_TRUE(opened.disk) << opened.error;
    disk_ = opened.disk.get();
    bios_.setHardDisk(0, std::move(opened.disk), HostGeometry{255, 63});
    setBiosDisk(&bios_);
    resetPhysicalDrives();
    detectPhysicalDrives();
    ASSERT_TRUE(physicalDrives[kFirstHardDiskIndex].present);
  }
  void TearDown() override {
    setBiosDisk(nullptr);
    resetPhysicalDrives();
    std::remove(path_.c_str());
  }

  static void fillExpected(uint64_t n, uint8_t* s) {
    std::memset(s, static_cast<int>(n & 0xFF), kSectorSize);
    s[0] = static_cast<uint8_t>(n);
    s[1] = static_cast<uint8_t>(n >> 8);
  }
  // True when sector k of `out` holds disk sector n.
  static bool holds(const std::vector<uint8_t>& out, uint64_t k, uint64_t n) {
    uint8_t want[kSectorSize];
    fillExpected(n, want);
    return std::memcmp(out.data() + k * kSectorSize, want, kSectorSize) == 0;
  }
  static bool zeros(const std::vector<uint8_t>& out, uint64_t k) {
    return std::all_of(out.begin() + k * kSectorSize, out.begin() + (k + 1) * kSectorSize,
                       [](uint8_t b) { return b == 0; });
  }

  std::string path_;
  HostBiosDisk bios_;
  HostDisk* disk_ = nullptr;
};

TEST_F(SectorRuns, RunsReadWholeWithOneHostReadWhenLong) {
  struct Case {
    const char* name;
    uint64_t first;
    uint64_t count;
    uint64_t maxHostReads;
  };
  const Case cases[] = {
      {"one sector", 5, 1, 1},
      {"a cluster, through the block cache", 130, 8, 1},
      {"a run past a cache block, one host read", 1000, 300, 1},
      {"more than one extended read takes", 10, 2100, 3},
  };
  FoundPartitionSource source(kFirstHardDiskIndex, 100);
  EXPECT_EQ(source.sectorBytes(), kSectorSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out(c.count * kSectorSize, 0xCC);
    const uint64_t before = disk_->hostReads();
    const SectorRead r = source.read(c.first, c.count, out);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.done, c.count);
    EXPECT_LE(disk_->hostReads() - before, c.maxHostReads);
    for (uint64_t k = 0; k < c.count; ++k)
      if (!holds(out, k, 100 + c.first + k)) {
        ADD_FAILURE() << "sector " << k << " of the run";
        break;
      }
  }
}

TEST_F(SectorRuns, RunStopsAtTheFirstUnreadableSector) {
  // Long and short runs alike: the sectors before the bad one are given, the bad one is zeros
  // and nothing after it is read.
  disk_->markUnreadable(1500, 2);
  FoundPartitionSource source(kFirstHardDiskIndex, 0);
  for (uint64_t first : {1490u, 1300u}) {
    SCOPED_TRACE(first);
    const uint64_t count = 1600 - first;
    std::vector<uint8_t> out(count * kSectorSize, 0xCC);
    const SectorRead r = source.read(first, count, out);
    EXPECT_EQ(r.done, 1500 - first);
    EXPECT_EQ(r.status, kBiosReadError);
    EXPECT_TRUE(holds(out, r.done - 1, 1499));
    EXPECT_TRUE(zeros(out, r.done));
    EXPECT_EQ(out[(r.done + 1) * kSectorSize], 0xCC) << "a sector after the bad one was read";
  }
  // readSector, the screens' layer, gives the same sector in sectorBuffer.
  EXPECT_EQ(source.readSector(1499), kDiskOk);
  EXPECT_EQ(sectorBuffer[0], static_cast<uint8_t>(1499));
  EXPECT_EQ(source.readSector(1500), kBiosReadError);
}

TEST_F(SectorRuns, BoundedSourcesEndRunsWithSectorNotFound) {
  PartitionRangeSource range(kFirstHardDiskIndex, 64, 200);
  std::vector<uint8_t> out(300 * kSectorSize, 0xCC);
  SectorRead r = range.read(50, 300, out);
  EXPECT_EQ(r.done, 150u);
  EXPECT_EQ(r.status, kBiosSectorNotFound);
  EXPECT_TRUE(holds(out, 149, 64 + 199));
  EXPECT_TRUE(zeros(out, 150));
  r = range.read(200, 1, out);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(r.status, kBiosSectorNotFound);
  // A buffer too small for the run reads nothing.
  std::vector<uint8_t> small(2 * kSectorSize - 1, 0xCC);
  r = range.read(0, 2, small);
  EXPECT_EQ(r.status, kBiosBadCommand);
  EXPECT_EQ(small[0], 0xCC);
}

TEST_F(SectorRuns, SavedBootSectorLeadsARunFromSectorZero) {
  resetLogicalDriveTable();
  LogicalDrive& ld = logicalDrives[2];
  ld.present = true;
  ld.driveIndex = kFirstHardDiskIndex;
  ld.relativeStart = 2048;
  ld.sectorCount = 1024;
  SectorBuffer saved{};
  saved.fill(0xEB);
  SavedBootSectorSource source(2, saved);
  std::vector<uint8_t> out(200 * kSectorSize);
  const SectorRead r = source.read(0, 200, out);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.done, 200u);
  EXPECT_TRUE(std::equal(saved.begin(), saved.end(), out.begin()));
  EXPECT_TRUE(holds(out, 1, 2049));
  EXPECT_TRUE(holds(out, 199, 2247));
  resetLogicalDriveTable();
}

}  // namespace
}  // namespace kv
