// Sectors per track of a disk whose partition table is empty or gone: a volume left at sector
// 63 (or a FAT32 backup boot sector at 69) shows the old cylinder-aligned layout.
#include <gtest/gtest.h>

#include <functional>

#include "base/bytes.h"
#include "platform/host_bios_disk.h"
#include "platform/temp_image.h"

namespace kv {
namespace {

using test::TempImage;

std::span<uint8_t> sectorOf(std::vector<uint8_t>& image, uint32_t n) {
  if (image.size() < (n + 1) * 512) image.resize((n + 1) * 512);
  return {image.data() + n * 512, 512};
}

void sign(std::span<uint8_t> s) {
  put8(s, 510, 0x55);
  put8(s, 511, 0xAA);
}

void putFat(std::vector<uint8_t>& image, uint32_t n, const char* label, size_t labelAt) {
  std::span<uint8_t> s = sectorOf(image, n);
  put16(s, 11, 512);
  put8(s, 16, 2);
  put8(s, 21, 0xF8);
  put32(s, 32, 100000);
  std::copy_n(label, 8, s.begin() + static_cast<std::ptrdiff_t>(labelAt));
  sign(s);
}

void putNtfs(std::vector<uint8_t>& image, uint32_t n) {
  std::span<uint8_t> s = sectorOf(image, n);
  std::copy_n("NTFS    ", 8, s.begin() + 3);
  put16(s, 11, 512);
  put8(s, 21, 0xF8);
  put64(s, 40, 100000);
  sign(s);
}

void emptyMbr(std::vector<uint8_t>& image) { sign(sectorOf(image, 0)); }

TEST(EmptyTableGeometry, AVolumeLeftAtSector63MeansCylinderAlignment) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> build;
    uint32_t expected;
  };
  const Case cases[] = {
      {"nothing left", emptyMbr, 2048},
      {"FAT16 boot sector at 63", [](auto& m) { emptyMbr(m), putFat(m, 63, "FAT16   ", 54); }, 63},
      {"NTFS boot sector at 63", [](auto& m) { emptyMbr(m), putNtfs(m, 63); }, 63},
      {"FAT32 backup at 69", [](auto& m) { emptyMbr(m), putFat(m, 69, "FAT32   ", 82); }, 63},
      {"MBR without signature, FAT32 at 63",
       [](auto& m) { sectorOf(m, 0), putFat(m, 63, "FAT32   ", 82); }, 63},
      // Only FAT32 keeps a backup at sector 6.
      {"FAT16 boot sector at 69", [](auto& m) { emptyMbr(m), putFat(m, 69, "FAT16   ", 54); },
       2048},
      // A sector that passes only as an extended boot record has no length.
      {"EBR-like sector at 63", [](auto& m) { emptyMbr(m), sign(sectorOf(m, 63)); }, 2048},
      {"volume at 2048", [](auto& m) { emptyMbr(m), putFat(m, 2048, "FAT32   ", 82); }, 2048},
      // The table, when it has partitions, decides alone.
      {"table wins over a stray boot sector",
       [](auto& m) {
         std::span<uint8_t> s = sectorOf(m, 0);
         put8(s, 446 + 4, 0x07);
         put32(s, 446 + 8, 2048);
         put32(s, 446 + 12, 4096);
         sign(s);
         putFat(m, 63, "FAT16   ", 54);
       },
       2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(512);
    c.build(bytes);
    TempImage image(bytes);
    HostDiskOpenResult opened = HostDisk::open(image.path());
    ASSERT_TRUE(opened.disk) << opened.error;
    EXPECT_EQ(alignmentSectorsPerTrack(*opened.disk), c.expected);
  }
}

}  // namespace
}  // namespace kv
