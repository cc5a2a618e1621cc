// The exFAT reader on the exfat-fuse volume with its boot region re-signed over crafted values:
// fields that do not fit together are refused at mount, the others give errors, never a hang.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/bytes.h"
#include "fs/exfat_file_system.h"
#include "support/image_source.h"

namespace kv {
namespace {

// Changes the main boot sector through `change`, then writes the region's checksum again, so
// the crafted values are what the reader mounts from.
std::vector<uint8_t> resigned(const std::function<void(std::span<uint8_t>)>& change) {
  std::vector<uint8_t> img = test::ImageSectorSource::load(test::fixturePath("exfat_main.img"));
  std::span<uint8_t> b(img);
  change(b);
  const uint32_t sum = exfatBootChecksum(b.first(11 * 512));
  for (size_t i = 0; i < 512; i += 4) put32(b, 11 * 512 + i, sum);
  // The backup region is wiped so that only the crafted one can serve.
  std::fill(img.begin() + 12 * 512, img.begin() + 24 * 512, 0);
  return img;
}

// Lists and opens everything in the root and walks the whole volume, within bounds.
void exercise(ExfatFileSystem& fs) {
  for (uint16_t page = 0; page < 4; ++page)
    if (fs.readFolder(0, page) != kFolderPageFull) break;
  FolderListing root = fs.folderListing();
  for (uint16_t i = 0; i < root.count; ++i) {
    const FolderItem& it = root.items[i];
    const uint16_t deleted = (it.attributes & kAttrDeleted) ? 1 : 0;
    if (it.attributes & kAttrFolder) {
      fs.readDeletedFolder(it.ref, 0);
      (void)fs.isFolderIntact(it.ref);
    } else if (fs.openFile(it.ref, 0, deleted, {}) != 0) {
      for (uint32_t k = 0; k < 64 && fs.readFileSector(k) >= 0; ++k) {
      }
    }
    fs.closeFile();
  }
  uint32_t calls = 0;
  auto count = [&calls](auto&&...) -> uint16_t { return ++calls < 100000 ? 1 : 0; };
  fs.walkFolderTree(0, count);
  fs.searchVolume(count);
  EXPECT_LT(calls, 100000u);
  (void)fs.sectorToCluster(0xFFFFFFFF);
  (void)fs.clusterToSector(0xFFFFFFFF);
  (void)fs.nextCluster(0xFFFFFFFF);
}

TEST(HostileExfat, CraftedBootFieldsAreRefusedOrBounded) {
  struct Case {
    const char* name;
    std::function<void(std::span<uint8_t>)> change;
    bool mounts;
  };
  const Case cases[] = {
      {"as made", [](std::span<uint8_t>) {}, true},
      {"4096-byte sectors", [](std::span<uint8_t> b) { b[108] = 12; }, false},
      {"clusters of 64 MiB", [](std::span<uint8_t> b) { b[109] = 17; }, false},
      {"FAT too short for the clusters", [](std::span<uint8_t> b) { put32(b, 84, 1); }, false},
      {"heap inside the FAT", [](std::span<uint8_t> b) { put32(b, 88, 2050); }, false},
      {"root cluster past the heap", [](std::span<uint8_t> b) { put32(b, 96, 0xFFFFFFF0); }, false},
      {"volume shorter than the heap", [](std::span<uint8_t> b) { put64(b, 72, 4096); }, false},
      {"three FATs", [](std::span<uint8_t> b) { b[110] = 3; }, false},
      // Accepted by the boot checks, bounded by the reader:
      {"second FAT active without one", [](std::span<uint8_t> b) { put16(b, 106, 1); }, true},
      {"claims 2^32-11 clusters", [](std::span<uint8_t> b) {
         put32(b, 92, 0xFFFFFFF5);
         put32(b, 84, 0x02000000);
         put32(b, 88, 0x02000800);
         put64(b, 72, uint64_t{0xFFFFFFF5} * 8 + 0x02000800);
       }, true},
      {"root is cluster 2 (the bitmap)", [](std::span<uint8_t> b) { put32(b, 96, 2); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ImageSectorSource source(resigned(c.change));
    ExfatFileSystem fs(&source);
    EXPECT_EQ(fs.isValid(), c.mounts);
    if (!fs.isValid()) continue;
    exercise(fs);
    EXPECT_LT(source.reads, 2000000u);
  }
}

TEST(HostileExfat, LoopingRootChainAndBrokenSystemObjects) {
  std::vector<uint8_t> img = test::ImageSectorSource::load(test::fixturePath("exfat_main.img"));
  std::span<uint8_t> b(img);
  const size_t fat = 2048 * 512;
  put32(b, fat + 5 * 4, 5);  // the root's chain comes back to itself
  put32(b, fat + 2 * 4, 2);  // so does the bitmap's
  // The up-case table's entry names a length past any table: it is not loaded.
  const size_t root = (4096 + 24) * 512;
  for (size_t e = 0; e < 4096; e += 32)
    if (b[root + e] == kExfatEntryUpcase) put64(b, root + e + 24, uint64_t{1} << 40);
  test::ImageSectorSource source(img);
  ExfatFileSystem fs(&source);
  ASSERT_TRUE(fs.isValid());
  EXPECT_FALSE(fs.upcaseLoaded());
  EXPECT_TRUE(fs.bitmapFound());  // laid out in one piece: taken from its first cluster on
  EXPECT_EQ(fs.readFolder(0, 0), kFolderReadError);
  EXPECT_GT(fs.itemCount(), 10u);  // what the first pass of the root held
  exercise(fs);
}

}  // namespace
}  // namespace kv
