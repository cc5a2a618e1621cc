// The FAT reader reads each folder sector and each FAT sector of a walk once: a sub-folder's
// first sector serves both the folder test and the walk into it, and coming back from a
// sub-folder reads nothing again. The walk reports the same items as ever.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fs/fat_sector_cache.h"
#include "fs/fat_test_support.h"

namespace kv {
namespace {

class CountingSource : public test::ImageSectorSource {
 public:
  using ImageSectorSource::ImageSectorSource;
  uint16_t readOne(uint64_t n, std::span<uint8_t> out) override {
    ++perSector[n];
    return ImageSectorSource::readOne(n, out);
  }
  std::map<uint32_t, int> perSector;
};

std::vector<std::string> walkNames(FileSystem& fs, uint32_t ref) {
  std::vector<std::string> names;
  fs.walkFolderTree(ref, [&](uint16_t isFolder, uint32_t r, uint32_t, uint16_t deleted, uint16_t,
                             DynString n) -> uint16_t {
    std::string name(n.view());
    if (isFolder && r == 0 && name.empty())
      names.push_back("<end>");
    else if (name.substr(0, 4) != "FILE")  // the 40 plain files of TOP are left out
      names.push_back(name + (deleted ? " (deleted)" : ""));
    return 1;
  });
  return names;
}

TEST(FatReadCounts, WalkReadsEveryFolderAndFatSectorOnce) {
  CountingSource source(test::fixtureBytes("fat_tree.img"));
  auto fs = test::makeFatReader(16, &source);
  ASSERT_TRUE(fs->isValid());
  ASSERT_EQ(fs->readFolder(0, 0), kFolderComplete);
  int top = test::findItem(fs->folderListing(), "TOP");
  ASSERT_GE(top, 0);
  const uint32_t topRef = fs->folderListing().itemRef(static_cast<uint16_t>(top));
  const FatVolumeParams& p = fs->volumeParams();

  source.perSector.clear();
  EXPECT_EQ(walkNames(*fs, topRef),
            (std::vector<std::string>{"MID", "LOW", "L1.TXT", "L2.TXT", "<end>", "M1.TXT",
                                      "M2.TXT", "M3.TXT", "<end>", "_ONE.TXT (deleted)",
                                      "LAST.TXT", "<end>"}));
  const uint32_t topFirst = fs->clusterToSector(topRef);
  for (const auto& [sector, reads] : source.perSector) {
    SCOPED_TRACE(sector);
    bool fat = sector >= p.reservedSectors && sector < p.reservedSectors + p.sectorsPerFat;
    EXPECT_TRUE(fat || sector >= p.rootStart());
    // The start folder's first sector is read by walkFolderTree's own folder test and then
    // by the walk; every other sector once.
    EXPECT_EQ(reads, sector == topFirst ? 2 : 1);
  }
  EXPECT_GT(source.perSector.size(), 4u);  // TOP spans several sectors and clusters
}

TEST(FatReadCounts, SectorCacheDropsTheLeastRecentlyUsedWhenFull) {
  FatSectorCache cache(2);
  SectorBuffer a{}, b{}, c{};
  a[0] = 'a';
  b[0] = 'b';
  c[0] = 'c';
  cache.put(10, a);
  cache.put(11, b);
  ASSERT_NE(cache.find(10), nullptr);  // 10 is now the most recent
  cache.put(12, c);                    // so 11 goes
  EXPECT_EQ(cache.find(11), nullptr);
  ASSERT_NE(cache.find(10), nullptr);
  EXPECT_EQ((*cache.find(10))[0], 'a');
  ASSERT_NE(cache.find(12), nullptr);
  EXPECT_EQ((*cache.find(12))[0], 'c');
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.put(12, a)->at(0), 'c');  // a sector already kept keeps its bytes
}

}  // namespace
}  // namespace kv
