#include "fs/fat_boot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fs/fat_test_support.h"

namespace kv {
namespace {

TEST(FatBoot, DecodesTheFixtureBootSectors) {
  struct Case {
    const char* file;
    FatLabel label;
    uint8_t sectorsPerCluster;
    uint32_t totalSectors;
    const char* volumeLabel;
  };
  const Case cases[] = {
      {"fat12.img", FatLabel::fat12, 1, 2880, "KV12       "},
      {"fat16.img", FatLabel::fat16, 2, 16384, "KV16       "},
      {"fat32.img", FatLabel::fat32, 1, 69632, "KV32       "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t>& bytes = test::fixtureBytes(c.file);
    ASSERT_GE(bytes.size(), 512u);
    FatBootSector boot = decodeFatBootSector(std::span<const uint8_t>(bytes.data(), 512));
    EXPECT_EQ(checkFatBootSector(boot), FatBootCheck::ok);
    EXPECT_EQ(fatLabelOf(boot), c.label);
    FatVolumeParams p = FatVolumeParams::fromBootSector(boot);
    // FAT32 keeps its serial number and label at other offsets than FAT12/16, so this second step
    // must come before the checks below.
    if (c.label == FatLabel::fat32) p.applyFat32Fields(boot);
    EXPECT_EQ(p.sectorsPerCluster, c.sectorsPerCluster);
    EXPECT_EQ(p.totalSectors, c.totalSectors);
    EXPECT_EQ(p.serialNumber, 0x4B560001u);
    EXPECT_EQ(std::memcmp(p.volumeLabel.data(), c.volumeLabel, 11), 0);
    EXPECT_EQ(p.fatCount, 2);
  }
}

TEST(FatBoot, CheckNamesTheFirstFault) {
  struct Case {
    const char* name;
    size_t offset;
    uint8_t value;
    FatBootCheck expected;
  };
  const Case cases[] = {
      {"sound", 0, 0xEB, FatBootCheck::ok},
      {"signature", 511, 0x00, FatBootCheck::noSignature},
      {"1024-byte sectors", bootlayout::kBytesPerSector + 1, 0x04, FatBootCheck::badBytesPerSector},
      {"one FAT", bootlayout::kFatCount, 1, FatBootCheck::badFatCount},
      {"media EFh", bootlayout::kMediaDescriptor, 0xEF, FatBootCheck::badMedia},
      {"media F0h", bootlayout::kMediaDescriptor, 0xF0, FatBootCheck::ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> s(test::fixtureBytes("fat12.img").begin(),
                           test::fixtureBytes("fat12.img").begin() + 512);
    s[c.offset] = c.value;
    EXPECT_EQ(checkFatBootSector(decodeFatBootSector(s)), c.expected);
  }
  // A short buffer decodes as zeros instead of reading past it.
  std::vector<uint8_t> shortBuffer(40, 0xFF);
  FatBootSector b = decodeFatBootSector(shortBuffer);
  EXPECT_EQ(b.fat32.rootCluster, 0u);
  EXPECT_EQ(checkFatBootSector(b), FatBootCheck::noSignature);
}

TEST(FatBoot, ClusterCountSurvivesCraftedParameters) {
  FatVolumeParams p;
  // A plain division by the cluster size would divide by zero here.
  p.sectorsPerCluster = 0;
  p.totalSectors = 1000;
  EXPECT_EQ(p.clusterCount(), 0u);
  p.sectorsPerCluster = 1;
  p.reservedSectors = 2000;  // data area past the end
  // An unsigned 1000 - 2000 would wrap to a huge count instead of 0.
  EXPECT_EQ(p.clusterCount(), 0u);
  p.reservedSectors = 0;
  p.totalSectors = 0xFFFFFFFF;
  // The cap keeps the last cluster number below the values that end a chain.
  EXPECT_EQ(p.clusterCount(), kMaxClusterCount);
  EXPECT_LT(p.lastCluster(), kClusterEndMin);
}

}  // namespace
}  // namespace kv
