// Corpus replay over damaged copies of the fixture images: every reader operation must end and
// stay inside its buffers whatever the FATs and folders hold (run under ASan/UBSan in CI).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fs/fat_test_support.h"
#include "recovery/folder_listing.h"

namespace kv {
namespace {

// Calls into a callback beyond this mean a walk that does not end.
constexpr size_t kCallLimit = 2'000'000;

void exercise(FatFileSystem& fs) {
  size_t calls = 0;
  auto walkCb = [&](uint16_t, uint32_t, uint32_t, uint16_t, uint16_t, DynString) -> uint16_t {
    return ++calls < kCallLimit ? 1 : 0;
  };
  auto searchCb = [&](uint16_t, uint16_t, uint32_t, uint16_t, uint32_t, uint16_t, uint16_t,
                      DynString, DynString) -> uint16_t { return ++calls < kCallLimit ? 1 : 0; };
  fs.searchVolume(searchCb);
  std::vector<FolderItem> items;
  for (uint16_t page = 0; page < 3; ++page) {
    fs.readFolder(0, page);
    for (uint16_t i = 0; i < fs.itemCount(); ++i) {
      items.push_back(fs.folderListing().items[i]);
      formatItemRow(fs.folderListing(), i, true);
      formatItemRow(fs.folderListing(), i, false);
    }
  }
  for (const FolderItem& item : items) {
    if (item.attributes & kAttrFolder) {
      fs.isFolderIntact(item.ref);
      fs.readFolder(item.ref, 0);
      fs.readFolder(item.ref, 1);
      fs.readDeletedFolder(item.ref, 0);
      sortListing(fs.folderListing());
      fs.walkFolderTree(item.ref, walkCb);
    }
    // Sizes from a damaged entry can be huge: map at most 1 MiB worth.
    uint32_t size = std::min<uint32_t>(item.size, 1u << 20);
    if (fs.openFile(item.ref, size, (item.attributes & kAttrDeleted) ? 1 : 0, nullptr))
      for (uint32_t s = 0; s < 8; ++s) fs.readFileSector(s);
    fs.closeFile();
  }
  fs.sectorToCluster(0xFFFFFFFF);
  fs.nextCluster(0xFFFFFFFF);
  EXPECT_LT(calls, kCallLimit);
}

TEST(FatMutation, DamagedImagesNeverHangOrOverrun) {
  struct Case {
    const char* file;
    int bits;
    int rounds;
  };
  const Case cases[] = {{"fat12.img", 12, 120}, {"fat16.img", 16, 40}, {"fat32.img", 32, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t>& original = test::fixtureBytes(c.file);
    test::ImageSectorSource probe(original);
    auto reference = test::makeFatReader(c.bits, &probe);
    ASSERT_TRUE(reference->isValid());
    const FatVolumeParams& p = reference->volumeParams();
    // The FATs, the root area and the first clusters, where the folders of the fixtures live.
    uint64_t end = (static_cast<uint64_t>(p.dataStart()) + 160ull * p.sectorsPerCluster) * 512;
    std::mt19937 random(1234);
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE(round);
      std::vector<uint8_t> bytes = original;
      int flips = 8 + static_cast<int>(random() % 600);
      for (int k = 0; k < flips; ++k) {
        // Half of the damage goes to FAT copy 0, where chains are decided.
        uint64_t fatBytes = static_cast<uint64_t>(p.sectorsPerFat) * 512;
        uint64_t at = (k % 2) ? 512 + random() % (end - 512)
                              : static_cast<uint64_t>(p.reservedSectors) * 512 +
                                    random() % std::min<uint64_t>(fatBytes, 4096);
        bytes[at] = static_cast<uint8_t>(random());
      }
      test::ImageSectorSource source(std::move(bytes));
      auto fs = test::makeFatReader(c.bits, &source);
      if (fs->isValid()) exercise(*fs);
    }
  }
}

}  // namespace
}  // namespace kv
