// The FAT reader and the partition walk on hostile images (make_hostile_images.sh): loops,
// pointers past the volume, self-containing and 300-deep folders, names that look like paths,
// EBR chains that loop or leave the disk, more partitions than letters. Each case must end,
// with work bounded by the image, and give what can soundly be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "disk/partition.h"
#include "fs/fat_test_support.h"
#include "shell/drive_list.h"
#include "support/image_bios.h"

namespace kv {
namespace {

using test::fixtureBytes;
using test::ImageSectorSource;

// The volume has 16384 sectors; a bounded operation reads each of them a few times at most.
constexpr uint64_t kReadBound = 4 * 16384;

struct HostileFat {
  ImageSectorSource source{fixtureBytes("hostile_fat16.img")};
  Fat16FileSystem fs{&source};
};

struct WalkRecord {
  std::vector<std::string> names;
  int notices = 0;
  int depth = 0;
  int maxDepth = 0;
};

WalkCallback recorder(WalkRecord& r) {
  return [&r](uint16_t isFolder, uint32_t ref, uint32_t size, uint16_t, uint16_t,
              DynString name) -> uint16_t {
    if (isFolder && ref == 0 && size == 0 && name.empty()) {
      ++r.notices;
      --r.depth;
    } else {
      r.names.push_back(name.str());
      if (isFolder) r.maxDepth = std::max(r.maxDepth, ++r.depth);
    }
    return 1;
  };
}

TEST(HostileFat, NamesThatLookLikePathsAreReportedAsStored) {
  HostileFat h;
  ASSERT_TRUE(h.fs.isValid());
  ASSERT_EQ(h.fs.readFolder(0, 0), kFolderComplete);
  const FolderListing& l = h.fs.folderListing();
  struct Case {
    const char* name;
    std::string display;
  };
  const Case cases[] = {
      {"dot dot", "...TXT"},
      {"backslash", "A\\B.TXT"},
      {"slash", "A/B.TXT"},
      {"colon", "C:X.TXT"},
      {"control bytes", std::string("\x01\x02\x1b\x7f" "CTL.TXT")},
      {"long name", std::string("../a\\b:c/d\a")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int i = test::findItem(l, c.display);
    ASSERT_GE(i, 0);
    EXPECT_EQ(l.itemRef(static_cast<uint16_t>(i)), 10u);
  }
}

TEST(HostileFat, LoopingAndEscapingChainsFailToMap) {
  struct Case {
    const char* name;
    uint32_t ref, size;
    uint16_t deleted;
    uint16_t mapped;
  };
  const Case cases[] = {
      {"chain 2-3-4-2", 2, 10000, 0, 0},
      {"chain 5 -> 60000", 5, 5000, 0, 0},
      {"first cluster past the volume", 65000, 100, 0, 0},
      // Taken as deleted, cluster 2 is in use: nothing to follow.
      {"looping chain read as deleted", 2, 10000, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostileFat h;
    EXPECT_EQ(h.fs.openFile(c.ref, c.size, c.deleted, nullptr), c.mapped);
    EXPECT_FALSE(h.fs.fileOpen());
    EXPECT_EQ(h.fs.readFileSector(0), -1);
    EXPECT_LT(h.source.reads, kReadBound);
  }
}

TEST(HostileFat, FoldersThatLoopOrContainThemselves) {
  HostileFat h;
  // SELF lists its three entries; its chain is sound.
  ASSERT_EQ(h.fs.readFolder(7, 0), kFolderComplete);
  EXPECT_EQ(h.fs.itemCount(), 3);
  // LOOPDIR's chain 8 -> 9 -> 8 gives both clusters' entries, then an error.
  EXPECT_EQ(h.fs.readFolder(8, 0), kFolderReadError);
  EXPECT_GE(test::findItem(h.fs.folderListing(), "IN8.TXT"), 0);
  EXPECT_GE(test::findItem(h.fs.folderListing(), "IN9.TXT"), 0);
  EXPECT_EQ(h.fs.readFolder(65000, 0), kFolderReadError);
  EXPECT_EQ(h.fs.readDeletedFolder(65000, 0), kFolderReadError);

  for (uint32_t ref : {7u, 8u}) {
    SCOPED_TRACE(ref);
    WalkRecord r;
    h.fs.walkFolderTree(ref, recorder(r));
    // Every folder reported is either entered (and closed by a notice) or closed at once.
    EXPECT_EQ(r.depth, -1);
    EXPECT_LE(r.maxDepth, 2);
    // A chain that comes back to its start is read once round.
    for (const char* name : {"IN8.TXT", "IN9.TXT", "SELF"})
      EXPECT_LE(std::count(r.names.begin(), r.names.end(), name), 1) << name;
  }
  EXPECT_LT(h.source.reads, kReadBound);
}

TEST(HostileFat, WalkAndSearchStopAt255Levels) {
  HostileFat h;
  WalkRecord r;
  h.fs.walkFolderTree(100, recorder(r));
  EXPECT_EQ(r.depth, -1);
  // DEEP itself is level 1; 254 more levels of D are entered, the next D is reported only.
  EXPECT_EQ(r.maxDepth, static_cast<int>(kMaxFolderDepth));
  for (const std::string& n : r.names) EXPECT_NE(n, "BOTTOM.TXT");

  size_t deepest = 0;
  uint64_t reports = 0;
  h.fs.searchVolume([&](uint16_t, uint16_t, uint32_t, uint16_t, uint32_t, uint16_t, uint16_t,
                        DynString name, DynString path) -> uint16_t {
    ++reports;
    EXPECT_NE(name.str(), "BOTTOM.TXT");
    deepest = std::max(deepest, path.str().size());
    return 1;
  });
  // "DEEP\" and then "D\" per level below it.
  EXPECT_EQ(deepest, 5 + 2 * (kMaxFolderDepth - 1));
  EXPECT_LT(reports, 10000u);
  EXPECT_LT(h.source.reads, kReadBound);
}

TEST(HostileFat, FolderNamedByManyEntriesIsEnteredOnce) {
  // FAN: 20 levels, each naming the next level 14 times. Entering every entry would report
  // 14^20 items; each folder's content is reported once.
  HostileFat h;
  WalkRecord r;
  h.fs.walkFolderTree(500, recorder(r));
  EXPECT_EQ(r.depth, -1);
  EXPECT_EQ(r.maxDepth, 19);  // levels 501 to 519 below the start
  EXPECT_EQ(std::count(r.names.begin(), r.names.end(), "F0.TXT"), 1);
  EXPECT_LT(r.names.size(), 20u * 16u + 1u);

  uint64_t files = 0, reports = 0;
  h.fs.searchVolume([&](uint16_t, uint16_t, uint32_t, uint16_t, uint32_t, uint16_t, uint16_t,
                        DynString name, DynString) -> uint16_t {
    ++reports;
    if (name.str() == "F13.TXT") ++files;
    return 1;
  });
  EXPECT_EQ(files, 1u);
  EXPECT_LT(reports, 2000u);
}

// The boot sector of a FAT32 volume of 512-byte sectors and clusters, 32 reserved sectors and
// two FATs, written at the start of img.
void putFat32Boot(std::vector<uint8_t>& img, uint32_t totalSectors, uint32_t sectorsPerFat,
                  uint32_t rootCluster) {
  std::span<uint8_t> b(img.data(), 512);
  put16(b, bootlayout::kBytesPerSector, 512);
  put8(b, bootlayout::kSectorsPerCluster, 1);
  put16(b, bootlayout::kReservedSectors, 32);
  put8(b, bootlayout::kFatCount, 2);
  put8(b, bootlayout::kMediaDescriptor, 0xF8);
  put32(b, bootlayout::kTotalSectors32, totalSectors);
  put32(b, bootlayout::kFat32SectorsPerFat, sectorsPerFat);
  put32(b, bootlayout::kFat32RootCluster, rootCluster);
  std::memcpy(b.data() + bootlayout::kFat32TypeLabel, "FAT32   ", 8);
  b[510] = 0x55;
  b[511] = 0xAA;
}

TEST(HostileFat, FreeClusterSearchReadsAnUnreadableFatSectorOnce) {
  // A FAT32 volume that claims 2^20 sectors on a disk of 33: FAT sector 0 (volume sector 32)
  // reads, the rest of the FAT does not. A deleted file at cluster 100 needs a second cluster;
  // clusters 101-127 are in use, so the search runs into the unreadable part of the FAT.
  std::vector<uint8_t> img(33 * 512, 0);
  putFat32Boot(img, 1u << 20, 8192, 2);
  std::span<uint8_t> fat(img.data() + 32 * 512, 512);
  put32(fat, 4 * 2, 0x0FFFFFFF);
  for (uint32_t c = 101; c < 128; ++c) put32(fat, 4 * c, 0x0FFFFFFF);
  ImageSectorSource source(img);
  Fat32FileSystem fs(&source);
  ASSERT_TRUE(fs.isValid());
  ASSERT_GT(fs.volumeParams().clusterCount(), 1000000u);
  uint64_t before = source.reads;
  EXPECT_EQ(fs.openFile(100, 1024, 1, nullptr), 0);
  // Each FAT sector is tried about once, not once for each of its 128 entries.
  EXPECT_LT(source.reads - before, 2 * 8192u);
}

// Counts the FAT lookups of the free-cluster search.
class CountingFat32 : public Fat32FileSystem {
 public:
  using Fat32FileSystem::Fat32FileSystem;
  uint32_t nextCluster(uint32_t c) override {
    ++lookups;
    return Fat32FileSystem::nextCluster(c);
  }
  uint64_t lookups = 0;
};

TEST(HostileFat, FreeClusterSearchEndsWhereTheFatEnds) {
  // 2^32 - 2^16 sectors claimed, a FAT of one sector (128 entries): clusters 128 and up have no
  // entry. A deleted file of three clusters at 126 finds 127, then nothing more.
  std::vector<uint8_t> img(200 * 512, 0);
  putFat32Boot(img, 0xFFFF0000u, 1, 2);
  put32(std::span<uint8_t>(img.data() + 32 * 512, 512), 8, 0x0FFFFFFF);
  ImageSectorSource source(img);
  CountingFat32 fs(&source);
  ASSERT_TRUE(fs.isValid());
  EXPECT_EQ(fs.openFile(126, 1536, 1, nullptr), 0);
  EXPECT_LT(fs.lookups, 10u);
  EXPECT_EQ(fs.openFile(126, 1024, 1, nullptr), 1);
  EXPECT_EQ(fs.readFileSector(1), static_cast<int32_t>(fs.clusterToSector(127)));
}

TEST(HostileFat, LoopingChainFailsWhateverItsLength) {
  // Chain 2 -> 3 -> 2 on a FAT32 volume that claims 2^32 - 2^16 sectors; the short file is
  // checked with a set of its clusters, the long one with a bitmap of the volume.
  std::vector<uint8_t> img(64 * 512, 0);
  putFat32Boot(img, 0xFFFF0000u, 1, 4);
  std::span<uint8_t> fat(img.data() + 32 * 512, 512);
  put32(fat, 8, 3);
  put32(fat, 12, 2);
  for (uint32_t size : {2048u, 100u * 1024 * 1024}) {
    SCOPED_TRACE(size);
    ImageSectorSource source(img);
    Fat32FileSystem fs(&source);
    ASSERT_TRUE(fs.isValid());
    EXPECT_EQ(fs.openFile(2, size, 0, nullptr), 0);
    EXPECT_FALSE(fs.fileOpen());
  }
}

struct DiskCase {
  const char* name;
  const char* image;
  std::vector<uint32_t> firstSectors;  // of C:, D:, ... in letter order
  int beyondZ;
};

TEST(HostilePartitions, ChainsEndAndLettersStopAtZ) {
  std::vector<uint32_t> many = {63};
  for (uint32_t i = 0; i < 23; ++i) many.push_back(2048 + 100 * i + 1);
  const DiskCase cases[] = {
      {"EBR chain that loops", "hostile_ebr_loop.img", {2048 + 63, 6144 + 63}, 0},
      {"EBR link and extended entry outside the disk", "hostile_ebr_outside.img",
       {63, 2048 + 63}, 0},
      {"31 partitions for 24 letters", "hostile_many_parts.img", many, 7},
  };
  for (const DiskCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::ImageBiosDisk bios;
    ASSERT_TRUE(bios.attachFile(0x80, test::fixturePath(c.image)));
    bios.install();
    buildLogicalDriveTable();
    for (size_t i = 0; i < c.firstSectors.size(); ++i) {
      const LogicalDrive& ld = logicalDrives[kFirstHardDiskSlot + i];
      EXPECT_EQ(ld.present, 1) << "slot " << i;
      EXPECT_EQ(ld.firstSector(), c.firstSectors[i]) << "slot " << i;
    }
    for (size_t slot = kFirstHardDiskSlot + c.firstSectors.size(); slot < kLogicalDriveCount;
         ++slot)
      EXPECT_EQ(logicalDrives[slot].present, 0) << "slot " << slot;
    EXPECT_EQ(partitionsBeyondZ(), c.beyondZ);
    // Each EBR of the chain is read once, with the retries of a failing read at most once.
    EXPECT_LT(bios.reads, 300u);

    ASSERT_TRUE(buildDriveList());
    for (uint8_t i = 0; i < driveListCount; ++i) {
      const DriveListEntry& e = driveList[i];
      if (e.kind == KindLogical || e.kind == KindLogicalInExtended) {
        EXPECT_EQ(logicalDrives[e.index].present, 1);
      }
      EXPECT_LE(uint64_t{e.startSector} + e.sectorCount, 16384u) << driveRowText(i).str();
    }
    resetDriveList();
  }
}

}  // namespace
}  // namespace kv
