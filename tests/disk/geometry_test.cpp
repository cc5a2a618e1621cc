// The alignment rule over partition starts and how its result reaches the BIOS layer.
#include "disk/geometry.h"

#include <gtest/gtest.h>

#include <functional>
#include <span>

#include "base/bytes.h"
#include "disk/boot_signature.h"
#include "disk/physical_drive.h"
#include "platform/temp_image.h"

namespace kv {
namespace {

using test::TempImage;
using test::writeTable;

std::unique_ptr<HostDisk> openDisk(const TempImage& image) {
  HostDiskOpenResult opened = HostDisk::open(image.path());
  EXPECT_TRUE(opened.disk) << opened.error;
  return std::move(opened.disk);
}

struct RuleCase {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> build;  // the disk, from one zero sector
  uint32_t expected;
};

void expectRule(std::span<const RuleCase> cases) {
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(512);
    c.build(bytes);
    TempImage image(bytes);
    std::unique_ptr<HostDisk> disk = openDisk(image);
    ASSERT_TRUE(disk);
    EXPECT_EQ(alignmentSectorsPerTrack(*disk), c.expected);
  }
}

std::span<uint8_t> sectorOf(std::vector<uint8_t>& image, uint32_t n) {
  if (image.size() < (n + 1) * 512) image.resize((n + 1) * 512);
  return {image.data() + n * 512, 512};
}

void sign(std::span<uint8_t> s) { putBootSignature(s); }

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

TEST(Geometry, SectorsPerTrackFollowPartitionAlignment) {
  const RuleCase cases[] = {
      {"no signature", [](std::vector<uint8_t>&) {}, 2048},
      {"empty table", [](std::vector<uint8_t>& m) { writeTable(m, 0, {}); }, 2048},
      {"1 MiB aligned",
       [](std::vector<uint8_t>& m) {
         writeTable(m, 0, {{0x07, 2048, 4096}, {0x0C, 6144, 100}});
       },
       2048},
      {"track aligned",
       [](std::vector<uint8_t>& m) {
         writeTable(m, 0, {{0x06, 63, 16002}, {0x07, 16065, 100}});
       },
       63},
      {"mixed alignment",
       [](std::vector<uint8_t>& m) {
         writeTable(m, 0, {{0x07, 2048, 100}, {0x07, 63 * 100, 100}});
       },
       1},
      {"GPT protective entry is left out",
       [](std::vector<uint8_t>& m) {
         writeTable(m, 0, {{0xEE, 1, 0xFFFFFFFF}});
       },
       2048},
      {"aligned extended chain",
       [](std::vector<uint8_t>& m) {
         writeTable(m, 0, {{0x07, 2048, 2048}, {0x0F, 4096, 8192}});
         writeTable(m, 4096, {{0x07, 2048, 2048}, {0x05, 4096, 4096}});
         writeTable(m, 8192, {{0x0B, 2048, 2048}});
       },
       2048},
      {"logical drive deep in the chain is only track aligned",
       [](std::vector<uint8_t>& m) {
         writeTable(m, 0, {{0x07, 2048, 2048}, {0x05, 4096, 8192}});
         writeTable(m, 4096, {{0x07, 2048, 2048}, {0x05, 4096, 4096}});
         writeTable(m, 8192, {{0x0B, 63, 2048}});
       },
       1},
      {"old DOS layout with a chain",
       [](std::vector<uint8_t>& m) {
         writeTable(m, 0, {{0x06, 63, 16002}, {0x05, 16065, 3 * 16065}});
         writeTable(m, 16065, {{0x06, 63, 16002}, {0x05, 16065, 16065}});
         writeTable(m, 2 * 16065, {{0x06, 63, 16002}});
       },
       63},
      // The rule walks the chain the drive table walks: 85h is no extended type, and of two
      // link entries the last leads on.
      {"an 85h entry starts no chain",
       [](std::vector<uint8_t>& m) {
         writeTable(m, 0, {{0x07, 2048, 2048}, {0x85, 4096, 8192}});
         writeTable(m, 4096, {{0x07, 63, 2048}});
       },
       2048},
      {"the last link entry leads on",
       [](std::vector<uint8_t>& m) {
         writeTable(m, 0, {{0x0F, 2048, 16384}});
         writeTable(m, 2048, {{0x07, 2048, 1024}, {0x05, 4096, 2048}, {0x05, 8192, 2048}});
         writeTable(m, 2048 + 4096, {{0x07, 63, 1024}});
         writeTable(m, 2048 + 8192, {{0x07, 2048, 1024}});
       },
       2048},
      {"chain that loops back ends",
       [](std::vector<uint8_t>& m) {
         writeTable(m, 0, {{0x0F, 2048, 8192}});
         writeTable(m, 2048, {{0x07, 2048, 2048}, {0x05, 0, 8192}});
       },
       2048},
  };
  expectRule(cases);
}

// Sectors per track of a disk whose partition table is empty or gone: a volume left at sector 63
// (or a FAT32 backup boot sector at 69) shows the old cylinder-aligned layout.
TEST(Geometry, AVolumeLeftAtSector63MeansCylinderAlignment) {
  const RuleCase cases[] = {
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
  expectRule(cases);
}

// The rule's result is set on every hard disk given no geometry, a given geometry wins, and
// detection reads what was set through 48h.
TEST(Geometry, AppliedToTheDisksGivenNoGeometry) {
  std::vector<uint8_t> bytes(5000 * 512);
  writeTable(bytes, 0, {{0x06, 63, 4000}});
  TempImage image(bytes);
  HostBiosDisk bios;
  bios.setHardDisk(0, openDisk(image));
  bios.setHardDisk(1, openDisk(image), HostGeometry{16, 2048});
  applyAlignmentGeometry(bios);
  EXPECT_EQ(bios.extendedGeometry(0x80).sectorsPerTrack, 63u);
  EXPECT_EQ(bios.extendedGeometry(0x81).heads, 16u);
  EXPECT_EQ(bios.extendedGeometry(0x81).sectorsPerTrack, 2048u);

  setBiosDisk(&bios);
  resetPhysicalDrives();
  detectPhysicalDrives();
  EXPECT_EQ(physicalDrives[2].heads, 255u);
  EXPECT_EQ(physicalDrives[2].sectorsPerTrack, 63u);
  EXPECT_EQ(physicalDrives[3].sectorsPerTrack, 2048u);
  setBiosDisk(nullptr);
  resetPhysicalDrives();
}

}  // namespace
}  // namespace kv
