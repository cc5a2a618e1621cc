// The table of readers and what every reader tells of its volume as a whole: its kind and name,
// its label, and which clusters its allocation record shows free, checked against what the
// images' own tools wrote (labels given to mkfs.fat, mkntfs and mkfs.exfat; the unallocated
// units The Sleuth Kit's blkls lists).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "base/conversions.h"
#include "disk/boot_layout.h"
#include "disk/boot_recognition.h"
#include "fs/readers.h"
#include "support/image_source.h"

namespace kv {
namespace {

using test::fixturePath;
using test::ImageSectorSource;

struct ImageCase {
  const char* image;
  FsKind kind;
  const char* name;
  const char* label;
};

constexpr ImageCase kImages[] = {
    {"fat12.img", FsKind::fat12, "FAT12", "KV12"},
    {"fat16.img", FsKind::fat16, "FAT16", "KV16"},
    {"fat32.img", FsKind::fat32, "FAT32", "KV32"},
    {"ntfs_main.img", FsKind::ntfs, "NTFS", "KVMAIN"},
    {"ntfs_4k.img", FsKind::ntfs, "NTFS", "KV4KREC"},  // 4 KiB clusters and file records
    {"exfat_main.img", FsKind::exfat, "exFAT", "KVEXFAT"},
};

std::unique_ptr<FileSystem> open(ImageSectorSource& source, FsKind kind) {
  return makeReader(kind, &source, source.bytes().size() / kSectorSize, nullptr);
}

TEST(ReaderTable, EveryKindHasOneRowThatProbesAndMountsItsImage) {
  std::set<FsKind> kinds;
  for (size_t i = 0; i < kReaderCount; ++i) EXPECT_TRUE(kinds.insert(kReaders[i].kind).second);
  EXPECT_EQ(readerOf(FsKind::none), nullptr);
  for (const ImageCase& c : kImages) {
    SCOPED_TRACE(c.image);
    ImageSectorSource source(ImageSectorSource::load(fixturePath(c.image)));
    for (size_t i = 0; i < kReaderCount; ++i)
      EXPECT_EQ(kReaders[i].probe(source), kReaders[i].kind == c.kind) << kReaders[i].name;
    // The test the scan, GPT, the start-up and the Drives list recognise volumes by: its row's
    // alone, with the volume to read from or without.
    const std::span<const uint8_t> first(source.bytes().data(), kSectorSize);
    for (size_t i = 0; i < kReaderCount; ++i)
      EXPECT_EQ(kReaders[i].recognise(first, 1, &source).kind == kReaders[i].kind,
                kReaders[i].kind == c.kind)
          << kReaders[i].name;
    EXPECT_EQ(recogniseVolume(first, 1, &source).kind, c.kind);
    EXPECT_EQ(recogniseVolume(first, 1).kind, c.kind);
    auto fs = open(source, c.kind);
    ASSERT_TRUE(fs && fs->isValid());
    EXPECT_EQ(fs->kind(), c.kind);
    EXPECT_STREQ(fs->name(), c.name);
    EXPECT_EQ(utf16ToUtf8(fs->volumeLabel()), c.label);
  }
}

// An ext volume is told by its superblock 1024 bytes in: only a test given the volume to read
// sees it, and it answers the 83h of the table it stands in with its whole length.
TEST(ReaderTable, ExtIsRecognisedThroughTheVolumeSourceUnder83h) {
  if (!std::filesystem::exists(fixturePath("ext4_4k.img")))
    GTEST_SKIP() << "ext fixtures were not built (no mke2fs)";
  const ImageCase cases[] = {
      {"ext2_1k.img", FsKind::ext2, "ext2", "KVext2"},
      {"ext3_2k.img", FsKind::ext3, "ext3", "KVext3"},
      {"ext4_4k.img", FsKind::ext4, "ext4", "KVext4"},
  };
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.image);
    ImageSectorSource source(ImageSectorSource::load(fixturePath(c.image)));
    const uint64_t sectors = source.bytes().size() / kSectorSize;
    const std::span<const uint8_t> first(source.bytes().data(), kSectorSize);
    EXPECT_EQ(recogniseVolume(first, 1, &source),
              (RecognisedVolume{c.kind, kRecognisedLinux, sectors}));
    EXPECT_EQ(recogniseVolume(first, 1).kind, FsKind::none);
    for (size_t i = 0; i < kReaderCount; ++i)
      EXPECT_EQ(kReaders[i].probe(source), kReaders[i].kind == c.kind) << kReaders[i].name;
    auto fs = open(source, c.kind);
    ASSERT_TRUE(fs && fs->isValid());
    EXPECT_EQ(fs->kind(), c.kind);
    EXPECT_EQ(utf16ToUtf8(fs->volumeLabel()), c.label);
    // Without its superblock, nothing is told (its backups are the scan's and the reader's).
    std::fill_n(source.bytes().begin() + 1024, 1024, 0);
    EXPECT_EQ(recogniseVolume(first, 1, &source).kind, FsKind::none);
  }
}

TEST(ReaderTable, ExfatUnderNtfsCodeGetsTheExfatReaderEvenWithItsMainBootSectorWiped) {
  ImageSectorSource source(ImageSectorSource::load(fixturePath("exfat_main.img")));
  std::fill_n(source.bytes().begin(), kSectorSize, 0);
  auto fs = open(source, FsKind::ntfs);
  ASSERT_TRUE(fs && fs->isValid());
  EXPECT_EQ(fs->kind(), FsKind::exfat);
}

// A row is named by its code unless its kind is not the code's own.
TEST(ReaderTable, TypeNamesFollowTheKindWhereTheCodeDoesNotTellIt) {
  EXPECT_STREQ(volumeTypeName(0x07, FsKind::exfat), "exFAT");
  EXPECT_STREQ(volumeTypeName(0x07, FsKind::ntfs), "NTFS");
  EXPECT_STREQ(volumeTypeName(0x07, FsKind::none), "NTFS");
  EXPECT_STREQ(volumeTypeName(0x0E, FsKind::fat16), "FAT16 (BIG LBA)");
}

TEST(ReaderTable, FatNoNameIsNoLabel) {
  // What mkfs.fat writes when it is given no label.
  ImageSectorSource fat(ImageSectorSource::load(fixturePath("fat16.img")));
  std::copy_n("NO NAME    ", 11, fat.bytes().begin() + bootlayout::kFat16VolumeLabel);
  auto fat16 = open(fat, FsKind::fat16);
  ASSERT_TRUE(fat16 && fat16->isValid());
  EXPECT_EQ(fat16->volumeLabel(), u"");
}

// The units blkls lists as unallocated: sectors for FAT and exFAT, clusters for NTFS.
std::set<uint64_t> unallocatedUnits(const std::string& path) {
  std::set<uint64_t> units;
  FILE* p = ::popen(("blkls -A -l '" + path + "' 2>/dev/null").c_str(), "r");
  if (p == nullptr) return units;
  std::string text;
  char chunk[4096];
  while (size_t n = std::fread(chunk, 1, sizeof chunk, p)) text.append(chunk, n);
  ::pclose(p);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t bar = line.find('|');
    if (bar == std::string::npos || line.substr(bar) != "|f") continue;
    units.insert(std::stoull(line.substr(0, bar)));
  }
  return units;
}

TEST(ReaderTable, FreeClustersAreThoseBlklsListsUnallocated) {
  if (std::system("command -v blkls >/dev/null 2>&1") != 0) GTEST_SKIP() << "no blkls";
  for (const ImageCase& c : kImages) {
    SCOPED_TRACE(c.image);
    const std::string path = fixturePath(c.image);
    ImageSectorSource source(ImageSectorSource::load(path));
    auto fs = open(source, c.kind);
    ASSERT_TRUE(fs && fs->isValid());
    const bool inClusters = c.kind == FsKind::ntfs;
    const uint64_t spc = fs->sectorsPerCluster();
    const uint64_t first = fs->allocationFirstCluster();
    const uint64_t count = fs->allocationClusterCount();
    ASSERT_GT(count, 0u);
    // The units of the cluster area, as blkls counts them.
    const auto unitsOf = [&](uint64_t cluster, std::set<uint64_t>& out) {
      if (inClusters) {
        out.insert(cluster);
        return;
      }
      for (uint64_t k = 0; k < spc; ++k) out.insert(fs->clusterToSector(cluster) + k);
    };
    std::set<uint64_t> area;
    for (uint64_t cl = first; cl < first + count; ++cl) unitsOf(cl, area);
    std::set<uint64_t> expected;
    for (uint64_t u : unallocatedUnits(path))
      if (area.count(u)) expected.insert(u);
    ASSERT_FALSE(expected.empty());

    std::set<uint64_t> free;
    uint64_t previousEnd = 0;
    fs->forEachFreeRun([&](uint64_t start, uint64_t n) {
      EXPECT_GT(start, previousEnd == 0 ? 0 : previousEnd) << "runs in order, apart";
      previousEnd = start + n;
      for (uint64_t cl = start; cl < start + n; ++cl) {
        EXPECT_FALSE(fs->isAllocated(cl));
        unitsOf(cl, free);
      }
      return true;
    });
    EXPECT_EQ(free, expected);
    // Outside the record's range nothing is free.
    EXPECT_TRUE(fs->isAllocated(first + count));
    if (first > 0) {
      EXPECT_TRUE(fs->isAllocated(first - 1));
    }
  }
}

TEST(ReaderTable, UnreadableAllocationSectorsCountAsInUse) {
  // Every sector of the volume past the reserved ones and the first FAT sector fails: the FAT
  // entries past that sector cannot be read and no cluster there is free.
  ImageSectorSource source(ImageSectorSource::load(fixturePath("fat16.img")));
  auto fs = open(source, FsKind::fat16);
  ASSERT_TRUE(fs && fs->isValid());
  const uint64_t entriesInFirstSector = kSectorSize / 2;
  for (uint64_t s = 3; s < source.bytes().size() / kSectorSize; ++s) source.bad.insert(s);
  uint64_t lastFree = 0;
  fs->forEachFreeRun([&](uint64_t start, uint64_t n) {
    lastFree = start + n - 1;
    return true;
  });
  EXPECT_LT(lastFree, entriesInFirstSector);
}

}  // namespace
}  // namespace kv
