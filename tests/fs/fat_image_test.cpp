// The FAT reader on images made by mkfs.fat and mtools (tests/fixtures/make_fat_images.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "base/bytes.h"
#include "base/conversions.h"
#include "fs/fat_test_support.h"

namespace kv {
namespace {

using test::findItem;
using test::fixtureContent;

// The FAT32 image with the four reserved top bits of every FAT entry set (free entries then
// read F0000000h), of the root cluster field and of the first cluster of every root entry: the
// volume must read exactly as the untouched one.
std::vector<uint8_t> setReservedFat32Bits(std::vector<uint8_t> b) {
  std::span<const uint8_t> boot(b.data(), 512);
  uint32_t reserved = le16(boot, 14);
  uint32_t spc = b[13];
  uint32_t perFat = le32(boot, 36);
  uint32_t fatBytes = 2 * perFat * 512;
  for (uint32_t at = reserved * 512; at < reserved * 512 + fatBytes; at += 4) b[at + 3] |= 0xF0;
  b[44 + 3] |= 0xF0;
  // The root folder is cluster 2, at the start of the data area.
  size_t root = (reserved + 2 * perFat) * 512;
  for (size_t at = root; at < root + spc * 512; at += 32)
    if (b[at] != 0 && b[at + 11] != 0x0F) b[at + 21] |= 0xF0;
  return b;
}

struct Image {
  const char* file;
  int bits;
  std::vector<std::string> bigFolder;  // path of the 300-entry folder from the root
  std::vector<uint8_t> (*prepare)(std::vector<uint8_t>) = nullptr;  // a change to the bytes
  std::string name() const { return std::string(file) + (prepare ? " (reserved bits)" : ""); }
};
const Image kImages[] = {
    {"fat12.img", 12, {"BIG"}},
    {"fat16.img", 16, {"DOCS", "BIG"}},
    {"fat32.img", 32, {"BIG"}},
    {"fat32.img", 32, {"BIG"}, setReservedFat32Bits},
};

class FatImage {
 public:
  explicit FatImage(const Image& image)
      : source(image.prepare ? image.prepare(test::fixtureBytes(image.file))
                             : test::fixtureBytes(image.file)),
        fs(test::makeFatReader(image.bits, &source)) {
    closeUnicodeTable();  // long names then convert code units below 256 as Latin-1 bytes
  }
  // The ref of the folder at `path` (display names from the root).
  uint32_t folderRef(const std::vector<std::string>& path) {
    uint32_t ref = 0;
    for (const std::string& name : path) {
      EXPECT_EQ(fs->readFolder(ref, 0), kFolderComplete) << name;
      int i = findItem(fs->folderListing(), name);
      EXPECT_GE(i, 0) << name;
      if (i < 0) return 0;
      ref = fs->folderListing().itemRef(static_cast<uint16_t>(i));
    }
    return ref;
  }
  test::ImageSectorSource source;
  std::unique_ptr<FatFileSystem> fs;
};

TEST(FatImages, RootListingHoldsExistingAndDeletedItems) {
  struct Expect {
    std::string display;
    uint8_t attributes;
    uint32_t size;
  };
  const std::vector<Expect> common = {
      {"README.TXT", 0x20, 3000},
      {"DOCS", 0x10, 0},
      {"A very long file name that exceeds t", 0x20, 2500},
      {"\xDC" "berpr\xFC" "fung der \xC4" "nderungen.txt", 0x20, 1200},
      {"EMPTY.TXT", 0x20, 0},
      {"TAIL.TXT", 0x00, 2000},  // no archive bit
      {"Removed report.txt", 0x40, 900},
      {"\xE5LDDIR", 0x50, 0},
      {"\xE5ONE.TXT", 0x60, 4000},
  };
  for (const Image& image : kImages) {
    SCOPED_TRACE(image.name());
    FatImage v(image);
    ASSERT_TRUE(v.fs->isValid());
    ASSERT_EQ(v.fs->readFolder(0, 0), kFolderComplete);
    const FolderListing& l = v.fs->folderListing();
    // The volume label is not an item; the BIG folder sits in the root except on FAT16.
    EXPECT_EQ(l.count, common.size() + (image.bits == 16 ? 0 : 1));
    for (const Expect& e : common) {
      SCOPED_TRACE(e.display);
      int i = findItem(l, e.display);
      ASSERT_GE(i, 0);
      EXPECT_EQ(l.items[i].attributes, e.attributes);
      EXPECT_EQ(l.items[i].size, e.size);
    }
    EXPECT_EQ(l.shortDisplayName(static_cast<uint16_t>(findItem(l, "Removed report.txt"))).str(),
              "\xE5" "EMOVE~1.TXT");
  }
}

TEST(FatImages, EveryFileReadsBackItsContent) {
  struct File {
    std::vector<std::string> folder;
    std::string name;
    const char* tag;
    uint32_t size;
  };
  const std::vector<File> files = {
      {{}, "README.TXT", "RDM", 3000},
      {{"DOCS"}, "NOTES.TXT", "NOT", 700},
      {{"DOCS", "NESTED"}, "DEEP.BIN", "DEP", 5000},
      {{"DOCS", "NESTED", "DEEPER"}, "BOTTOM.DAT", "BOT", 1},
      {{}, "A very long file name that exceeds t", "LNG", 2500},
      {{}, "\xDC" "berpr\xFC" "fung der \xC4" "nderungen.txt", "UML", 1200},
      {{}, "TAIL.TXT", "TAL", 2000},
      {{}, "EMPTY.TXT", "", 0},
      // Deleted: the free clusters after the first one hold the rest.
      {{}, "\xE5ONE.TXT", "GON", 4000},
      {{}, "Removed report.txt", "RMV", 900},
  };
  for (const Image& image : kImages) {
    SCOPED_TRACE(image.name());
    FatImage v(image);
    for (const File& f : files) {
      SCOPED_TRACE(f.name);
      uint32_t folder = v.folderRef(f.folder);
      ASSERT_EQ(v.fs->readFolder(folder, 0), kFolderComplete);
      const FolderListing& l = v.fs->folderListing();
      int i = findItem(l, f.name);
      ASSERT_GE(i, 0);
      uint16_t deleted = l.itemIsDeleted(static_cast<uint16_t>(i)) ? 1 : 0;
      std::vector<uint32_t> percents;
      ASSERT_EQ(v.fs->openFile(l.itemRef(static_cast<uint16_t>(i)), f.size, deleted,
                               [&](uint16_t p) {
                                 percents.push_back(p);
                                 return uint16_t{1};
                               }),
                1);
      bool ok = false;
      EXPECT_EQ(test::readOpenFile(*v.fs, f.size, ok), fixtureContent(f.tag, f.size));
      EXPECT_TRUE(ok);
      if (f.size > 0) {
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(percents.front(), 0);
        EXPECT_LT(percents.back(), 100);
      }
      v.fs->closeFile();
      EXPECT_EQ(v.fs->readFileSector(0), -1);
    }
  }
}

TEST(FatImages, DeletedFolderListsItsFirstCluster) {
  for (const Image& image : kImages) {
    SCOPED_TRACE(image.name());
    FatImage v(image);
    uint32_t ref = v.folderRef({"\xE5LDDIR"});
    EXPECT_EQ(v.fs->isFolderIntact(ref), 1);
    ASSERT_EQ(v.fs->readDeletedFolder(ref, 0), kFolderComplete);
    const FolderListing& l = v.fs->folderListing();
    ASSERT_EQ(l.count, 3);  // "." stays, ".." is left out
    EXPECT_EQ(l.shortDisplayName(0).str(), ".");
    EXPECT_EQ(l.itemIsDeleted(0), 0);
    EXPECT_EQ(l.itemRef(0), 0u);
    EXPECT_EQ(l.shortDisplayName(1).str(), "\xE5LDA.TXT");
    EXPECT_EQ(l.displayName(2).str(), "Old second file.txt");
    for (uint16_t i = 1; i < 3; ++i) {
      EXPECT_NE(l.itemIsDeleted(i), 0);
      ASSERT_EQ(v.fs->openFile(l.itemRef(i), l.itemSize(i), 1, nullptr), 1);
      bool ok = false;
      EXPECT_EQ(test::readOpenFile(*v.fs, l.itemSize(i), ok),
                fixtureContent(i == 1 ? "OLA" : "OLB", l.itemSize(i)));
    }
    EXPECT_EQ(v.fs->readDeletedFolder(ref, 1), kFolderReadError);
    EXPECT_EQ(v.fs->itemCount(), 0);
  }
}

std::string expectedBigName(unsigned n) {
  char buf[64];
  if (n % 2)
    std::snprintf(buf, sizeof buf, "Entry %03u of the big folder with a long name.dat", n);
  else
    std::snprintf(buf, sizeof buf, "entry %03u.dat", n);
  return std::string(buf).substr(0, 36);
}

TEST(FatImages, BigFolderReadsPageByPage) {
  for (const Image& image : kImages) {
    SCOPED_TRACE(image.name());
    FatImage v(image);
    uint32_t ref = v.folderRef(image.bigFolder);
    const FolderListing& l = v.fs->folderListing();
    ASSERT_EQ(v.fs->readFolder(ref, 0), kFolderPageFull);
    ASSERT_EQ(l.count, 256);
    EXPECT_EQ(l.shortDisplayName(0).str(), ".");
    EXPECT_EQ(l.shortDisplayName(1).str(), "..");
    EXPECT_EQ(l.displayName(2).str(), expectedBigName(2));
    EXPECT_EQ(l.displayName(255).str(), expectedBigName(255));
    ASSERT_EQ(v.fs->readFolder(ref, 1), kFolderComplete);
    ASSERT_EQ(l.count, 302 - 256);
    // Item 256 has a short long name; nothing of the long name of item 255 may remain.
    for (uint16_t i = 0; i < l.count; ++i) EXPECT_EQ(l.displayName(i).str(), expectedBigName(256 + i));
    EXPECT_EQ(v.fs->readFolder(ref, 2), kFolderComplete);
    EXPECT_EQ(l.count, 0);
  }
}

using WalkCall = std::tuple<uint16_t, std::string, uint16_t>;  // isFolder, name, deleted

std::vector<WalkCall> walk(FileSystem& fs, uint32_t ref, size_t stopAfter = 0) {
  std::vector<WalkCall> calls;
  fs.walkFolderTree(ref, [&](uint16_t isFolder, uint32_t r, uint32_t size, uint16_t deleted,
                             uint16_t compressed, DynString name) -> uint16_t {
    EXPECT_EQ(compressed, 0);
    if (name.empty()) { EXPECT_EQ(r + size + deleted, 0u); }
    calls.emplace_back(isFolder, name.str(), deleted);
    return stopAfter != 0 && calls.size() >= stopAfter ? 0 : 1;
  });
  return calls;
}

TEST(FatImages, WalkReportsDepthFirstWithEndOfFolderNotices) {
  const std::vector<WalkCall> docs = {
      {1, "NESTED", 0}, {1, "DEEPER", 0}, {0, "BOTTOM.DAT", 0}, {1, "", 0},
      {0, "DEEP.BIN", 0}, {1, "", 0},     {0, "NOTES.TXT", 0},  {1, "", 0},
  };
  // Deleted entries are named with "_", or with the first letter of their long name.
  const std::vector<WalkCall> oldDir = {{0, "_LDA.TXT", 1}, {0, "OLDSEC~1.TXT", 1}, {1, "", 0}};
  for (const Image& image : kImages) {
    SCOPED_TRACE(image.name());
    FatImage v(image);
    if (image.bits != 16) { EXPECT_EQ(walk(*v.fs, v.folderRef({"DOCS"})), docs); }
    EXPECT_EQ(walk(*v.fs, v.folderRef({"\xE5LDDIR"})), oldDir);
    EXPECT_EQ(walk(*v.fs, v.folderRef({"DOCS"}), 2).size(), 2u);  // a zero result stops at once
    std::vector<WalkCall> big = walk(*v.fs, v.folderRef(image.bigFolder));
    ASSERT_EQ(big.size(), 301u);  // 300 files, then the notice of the folder itself
    EXPECT_EQ(big.back(), WalkCall(1, "", 0));
  }
}

struct Found {
  std::string name, path;
  uint32_t parentRef;
  uint16_t isFolder, deleted;
};

TEST(FatImages, SearchReportsEveryEntryWithItsPath) {
  for (const Image& image : kImages) {
    SCOPED_TRACE(image.name());
    FatImage v(image);
    std::vector<Found> found;
    v.fs->searchVolume([&](uint16_t progress, uint16_t isFolder, uint32_t parentRef,
                           uint16_t deleted, uint32_t, uint16_t, uint16_t, DynString name,
                           DynString path) -> uint16_t {
      EXPECT_EQ(progress, 255);
      found.push_back({name.str(), path.str(), parentRef, isFolder, deleted});
      return 1;
    });
    auto lookup = [&](const std::string& name) -> const Found* {
      for (const Found& f : found)
        if (f.name == name) return &f;
      return nullptr;
    };
    std::string bigPath = image.bits == 16 ? "DOCS\\BIG\\" : "BIG\\";
    struct Expect {
      std::string name, path;
      std::vector<std::string> parent;
      uint16_t isFolder, deleted;
    };
    const Expect cases[] = {
        {"README.TXT", "", {}, 0, 0},
        {"DOCS", "", {}, 1, 0},
        // The whole long name, not the listing's first 36 characters: a mask is matched on it.
        {"A very long file name that exceeds thirty-six characters.txt", "", {}, 0, 0},
        {"BOTTOM.DAT", "DOCS\\NESTED\\DEEPER\\", {"DOCS", "NESTED", "DEEPER"}, 0, 0},
        // Attribute byte 0 (no archive bit): listed by the panel, so found by the search.
        {"TAIL.TXT", "", {}, 0, 0},
        {"NOTES.TXT", "DOCS\\", {"DOCS"}, 0, 0},
        {"Removed report.txt", "", {}, 0, 1},
        {"_ONE.TXT", "", {}, 0, 1},
        {"_LDDIR", "", {}, 1, 1},
        {"_LDA.TXT", "_LDDIR\\", {"\xE5LDDIR"}, 0, 1},
        {"Old second file.txt", "_LDDIR\\", {"\xE5LDDIR"}, 0, 1},
        {"entry 300.dat", bigPath, image.bigFolder, 0, 0},
        {"Entry 301 of the big folder with a long name.dat", bigPath, image.bigFolder, 0, 0},
    };
    for (const Expect& e : cases) {
      SCOPED_TRACE(e.name);
      const Found* f = lookup(e.name);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->path, e.path);
      EXPECT_EQ(f->isFolder, e.isFolder);
      EXPECT_EQ(f->deleted, e.deleted);
      EXPECT_EQ(f->parentRef, v.folderRef(e.parent));
    }
    // Everything but the label, "." and "..": 10 root items (9 on FAT16), DOCS' 5 (6 with
    // BIG), 2 in the deleted folder, 300 in BIG.
    EXPECT_EQ(found.size(), 9u + 1 + 5 + 2 + 300);
    size_t calls = 0;
    v.fs->searchVolume([&](uint16_t, uint16_t, uint32_t, uint16_t, uint32_t, uint16_t, uint16_t,
                           DynString, DynString) -> uint16_t { return ++calls < 4 ? 1 : 0; });
    EXPECT_EQ(calls, 4u);
  }
}

TEST(FatImages, Fat32FallsBackToTheBackupBootSector) {
  std::vector<uint8_t> bytes = test::fixtureBytes("fat32.img");
  bytes[510] = 0;  // sector 0 loses its signature
  test::ImageSectorSource source(bytes);
  Fat32FileSystem fs(&source);
  ASSERT_TRUE(fs.isValid());
  EXPECT_EQ(fs.volumeParams().rootCluster, 2u);
  EXPECT_TRUE(std::equal(fs.bootSector().begin(), fs.bootSector().end(), bytes.begin() + 6 * 512));
  ASSERT_EQ(fs.readFolder(0, 0), kFolderComplete);
  EXPECT_GE(findItem(fs.folderListing(), "README.TXT"), 0);

  bytes[6 * 512 + 510] = 0;  // and the backup too
  test::ImageSectorSource neither(bytes);
  EXPECT_FALSE(Fat32FileSystem(&neither).isValid());
}

TEST(FatImages, SectorToClusterNamesEveryRegion) {
  for (const Image& image : kImages) {
    SCOPED_TRACE(image.name());
    FatImage v(image);
    const FatVolumeParams& p = v.fs->volumeParams();
    EXPECT_EQ(v.fs->sectorToCluster(0), kRegionBoot);
    EXPECT_EQ(v.fs->sectorToCluster(p.reservedSectors), kRegionFirstFat);
    EXPECT_EQ(v.fs->sectorToCluster(p.reservedSectors + p.sectorsPerFat - 1), kRegionFirstFat);
    EXPECT_EQ(v.fs->sectorToCluster(p.reservedSectors + p.sectorsPerFat), kRegionLaterFat);
    if (image.bits != 32) {
      EXPECT_EQ(v.fs->sectorToCluster(p.rootStart()), kRegionRootFolder);
      EXPECT_EQ(v.fs->sectorToCluster(p.dataStart() - 1), kRegionRootFolder);
    }
    EXPECT_EQ(v.fs->sectorToCluster(p.dataStart()), 2u);
    EXPECT_EQ(v.fs->sectorToCluster(p.dataStart() + p.sectorsPerCluster), 3u);
    EXPECT_EQ(v.fs->clusterToSector(3), p.dataStart() + p.sectorsPerCluster);
  }
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// A bad sector in the first FAT copy: chains through it are read from the second copy, so the
// files still open and read back; with both copies bad the file cannot be mapped.
TEST(FatImages, UnreadableFirstFatSectorFallsBackToTheSecondCopy) {
  for (const Image& image : kImages) {
    SCOPED_TRACE(image.name());
    FatImage v(image);
    const FatVolumeParams& p = v.fs->volumeParams();
    ASSERT_EQ(v.fs->readFolder(v.folderRef({"DOCS", "NESTED"}), 0), kFolderComplete);
    int i = findItem(v.fs->folderListing(), "DEEP.BIN");
    ASSERT_GE(i, 0);
    uint32_t ref = v.fs->folderListing().itemRef(static_cast<uint16_t>(i));
    // The FAT sector that holds the entry of the file's first cluster.
    uint32_t entryBytes = image.bits == 12 ? ref + ref / 2 : ref * (image.bits / 8);
    uint32_t index = entryBytes / 512;
    for (bool bothBad : {false, true}) {
      SCOPED_TRACE(bothBad ? "both copies bad" : "first copy bad");
      FatImage damaged(image);
      damaged.source.bad.insert(p.reservedSectors + index);
      if (bothBad) damaged.source.bad.insert(p.reservedSectors + p.sectorsPerFat + index);
      uint16_t opened = damaged.fs->openFile(ref, 5000, 0, {});
      if (bothBad) {
        EXPECT_EQ(opened, 0);
      } else {
        ASSERT_EQ(opened, 1);
        bool ok = false;
        EXPECT_EQ(test::readOpenFile(*damaged.fs, 5000, ok), test::fixtureContent("DEP", 5000));
        EXPECT_TRUE(ok);
      }
      damaged.fs->closeFile();
    }
  }
}

}  // namespace
}  // namespace kv
