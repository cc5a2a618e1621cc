// The FAT reader on small images built byte by byte, for what no formatting tool produces:
// particular chains, reused clusters, loops and pointers past the volume.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "fs/fat_boot.h"
#include "fs/fat_test_support.h"

namespace kv {
namespace {

// A volume of 512-byte sectors: 1 reserved sector, 2 FATs, a one-sector fixed root on FAT12/16
// (16 entries), the root at cluster 2 on FAT32.
class CraftedFat {
 public:
  CraftedFat(int bits, uint8_t spc, uint32_t totalSectors, uint32_t sectorsPerFat)
      : bits_(bits), image_(static_cast<size_t>(totalSectors) * 512, 0) {
    std::span<uint8_t> b(image_.data(), 512);
    b[0] = 0xEB;
    std::memcpy(b.data() + bootlayout::kOemName, "CRAFTED ", 8);
    put16(b, bootlayout::kBytesPerSector, 512);
    put8(b, bootlayout::kSectorsPerCluster, spc);
    put16(b, bootlayout::kReservedSectors, 1);
    put8(b, bootlayout::kFatCount, 2);
    put16(b, bootlayout::kRootEntries, bits == 32 ? 0 : 16);
    put8(b, bootlayout::kMediaDescriptor, 0xF8);
    put32(b, bootlayout::kTotalSectors32, totalSectors);
    if (bits == 32) {
      put32(b, bootlayout::kFat32SectorsPerFat, sectorsPerFat);
      put32(b, bootlayout::kFat32RootCluster, 2);
      std::memcpy(b.data() + bootlayout::kFat32TypeLabel, "FAT32   ", 8);
    } else {
      put16(b, bootlayout::kSectorsPerFat16, static_cast<uint16_t>(sectorsPerFat));
      std::memcpy(b.data() + bootlayout::kFat16TypeLabel, bits == 12 ? "FAT12   " : "FAT16   ", 8);
    }
    b[510] = 0x55;
    b[511] = 0xAA;
    source_ = std::make_unique<test::ImageSectorSource>(image_);
    params_ = test::makeFatReader(bits, source_.get())->volumeParams();
    if (bits == 32) setFat(2, 0x0FFFFFFF);
  }

  // Stores the entry in both FAT copies, so that they agree. The value is cut to the entry's
  // width: 0FFFFFFFh becomes FFFh on FAT12 and FFFFh on FAT16. On FAT32 all 32 bits are written,
  // including the reserved top four.
  void setFat(uint32_t c, uint32_t value) {
    for (uint32_t copy = 0; copy < 2; ++copy) {
      uint8_t* fat = image_.data() + static_cast<size_t>(params_.fatStart(copy)) * 512;
      if (bits_ == 12) {
        // Two 12-bit entries share three bytes. Entry 5 starts at byte 5 + 2 = 7 and, being odd,
        // takes the upper 12 bits of the word there; the low four bits belong to entry 4 and must
        // be kept.
        uint32_t off = c + c / 2;
        uint16_t word = static_cast<uint16_t>(fat[off] | (fat[off + 1] << 8));
        word = (c & 1) ? static_cast<uint16_t>((word & 0x000F) | (value << 4))
                       : static_cast<uint16_t>((word & 0xF000) | (value & 0x0FFF));
        fat[off] = static_cast<uint8_t>(word);
        fat[off + 1] = static_cast<uint8_t>(word >> 8);
      } else if (bits_ == 16) {
        put16(std::span<uint8_t>(fat, 2 * c + 2), 2 * c, static_cast<uint16_t>(value));
      } else {
        put32(std::span<uint8_t>(fat, 4 * c + 4), 4 * c, value);
      }
    }
  }
  // Links the clusters in the order given and stores `end` in the last one. The default end mark
  // suits every width because setFat cuts it down.
  void chain(std::initializer_list<uint32_t> clusters, uint32_t end = 0x0FFFFFFF) {
    std::vector<uint32_t> c(clusters);
    for (size_t i = 0; i < c.size(); ++i) setFat(c[i], i + 1 < c.size() ? c[i + 1] : end);
  }
  uint8_t* clusterBytes(uint32_t c) {
    // Data clusters are numbered from 2, so c must be at least 2 or the unsigned subtraction
    // wraps. With 2 sectors per cluster, cluster 10 starts 16 sectors into the data area.
    return image_.data() + static_cast<size_t>(dataStart() + (c - 2) * params_.sectorsPerCluster) * 512;
  }
  // On FAT32 the root folder is cluster 2, the first data cluster, so the start of the root is
  // also the start of the data.
  uint32_t dataStart() const { return bits_ == 32 ? params_.rootStart() : params_.dataStart(); }
  // Writes a short entry at `index` of the folder starting in cluster `folder` (0: fixed root).
  void entry(uint32_t folder, uint32_t index, const char* name11, uint8_t attr, uint32_t cluster,
             uint32_t size) {
    uint8_t* base = folder == 0 ? image_.data() + static_cast<size_t>(params_.rootStart()) * 512
                                : clusterBytes(folder);
    // The index is not checked against the folder's size: a one-sector cluster holds entries 0 to
    // 15, and index 16 would land in the next cluster.
    std::span<uint8_t> e(base + index * 32, 32);
    std::memcpy(e.data(), name11, 11);
    e[11] = attr;
    // The cluster number is split in a short entry: the upper 16 bits at offset 20, the lower 16
    // at offset 26.
    put16(e, 20, static_cast<uint16_t>(cluster >> 16));
    put16(e, 26, static_cast<uint16_t>(cluster));
    put32(e, 28, size);
  }
  // Takes entries 0 and 1, so a folder's own items start at index 2. A parent of 0 stands for the
  // root.
  void dotEntries(uint32_t folder, uint32_t parent) {
    entry(folder, 0, ".          ", 0x10, folder, 0);
    entry(folder, 1, "..         ", 0x10, parent, 0);
  }
  void fillCluster(uint32_t c, uint8_t value) {
    std::memset(clusterBytes(c), value, params_.sectorsPerCluster * 512u);
  }
  // A reader over the image as it is now.
  std::unique_ptr<FatFileSystem> reader() {
    // Replacing the source also empties its set of bad sectors and destroys the one that earlier
    // readers point to, so those must not read any more after this call.
    source_ = std::make_unique<test::ImageSectorSource>(image_);
    return test::makeFatReader(bits_, source_.get());
  }
  test::ImageSectorSource& source() { return *source_; }

 private:
  int bits_;
  std::vector<uint8_t> image_;
  std::unique_ptr<test::ImageSectorSource> source_;
  FatVolumeParams params_;
};

// The sectors of the open file's map, one by one.
std::vector<uint32_t> mappedSectors(FileSystem& fs, uint32_t count) {
  std::vector<uint32_t> out;
  // A sector past the map comes back as -1, which the cast turns into FFFFFFFFh; expected lists
  // use that value.
  for (uint32_t i = 0; i < count; ++i) out.push_back(static_cast<uint32_t>(fs.readFileSector(i)));
  return out;
}

// End and bad marks of the narrower FATs are widened to their 28-bit form, FF7h to 0FFFFFF7h for
// example, so one comparison with kClusterEndMin serves all widths. Ordinary links such as FFEFh
// on FAT16 stay as stored.
TEST(FatCrafted, NextClusterOfEachWidthRaisesEndValues) {
  struct Case {
    const char* name;
    int bits;
    uint32_t stored;
    uint32_t expected;
  };
  const Case cases[] = {
      {"FAT12 link", 12, 0x123, 0x123},     {"FAT12 FF0h", 12, 0xFF0, 0x0FFFFFF0},
      {"FAT12 bad FF7h", 12, 0xFF7, 0x0FFFFFF7}, {"FAT12 end FFFh", 12, 0xFFF, 0x0FFFFFFF},
      {"FAT16 link", 16, 0xFFEF, 0xFFEF},   {"FAT16 bad FFF7h", 16, 0xFFF7, 0x0FFFFFF7},
      {"FAT32 link", 32, 0x00012345, 0x00012345},
      {"FAT32 bad 0FFFFFF7h", 32, 0x0FFFFFF7, 0x0FFFFFF7},
      // The top four bits of a FAT32 entry are reserved and never part of the value.
      {"FAT32 link, top bits set", 32, 0xF0000005, 0x00000005},
      {"FAT32 end FFFFFFFFh", 32, 0xFFFFFFFF, 0x0FFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CraftedFat v(c.bits, 1, c.bits == 32 ? 70000 : 4000, c.bits == 32 ? 600 : 16);
    // An odd and an even cluster, because FAT12 packs the two differently.
    v.setFat(5, c.stored);
    v.setFat(6, c.stored);
    auto fs = v.reader();
    EXPECT_EQ(fs->nextCluster(5), c.expected);
    EXPECT_EQ(fs->nextCluster(6), c.expected);
    EXPECT_EQ(isChainEnd(fs->nextCluster(5)), c.expected >= kClusterEndMin);
  }
}

TEST(FatCrafted, Fat12EntryStraddlingTwoFatSectorsIsFollowed) {
  CraftedFat v(12, 1, 2000, 6);
  v.chain({340, 341, 342});  // entry 341 lies at offset 511 of the first FAT sector
  auto fs = v.reader();
  EXPECT_EQ(fs->nextCluster(340), 341u);
  EXPECT_EQ(fs->nextCluster(341), 342u);
  EXPECT_EQ(fs->nextCluster(342), 0x0FFFFFFFu);
  ASSERT_EQ(fs->openFile(340, 3 * 512, 0, nullptr), 1);
  uint32_t first = fs->clusterToSector(340);
  EXPECT_EQ(mappedSectors(*fs, 4), (std::vector<uint32_t>{first, first + 1, first + 2,
                                                           0xFFFFFFFFu}));
  // The second FAT sector unreadable in both copies: the straddling entry cannot be read. (With
  // only the first copy's sector bad, the second copy supplies it.)
  auto fresh = v.reader();
  const FatVolumeParams& p = fresh->volumeParams();
  v.source().bad.insert(p.reservedSectors + 1);
  EXPECT_EQ(fresh->nextCluster(341), 342u);
  // p belongs to `fresh`, which is still alive, so it stays usable although the source of `fresh`
  // is replaced here.
  auto damaged = v.reader();
  v.source().bad.insert(p.reservedSectors + 1);
  v.source().bad.insert(p.reservedSectors + p.sectorsPerFat + 1);
  // Entry 340 occupies bytes 510 and 511, wholly inside the first FAT sector, so it survives the
  // damage that hides entry 341.
  EXPECT_EQ(damaged->nextCluster(340), 341u);
  EXPECT_EQ(damaged->nextCluster(341), kClusterReadFailed);
}

TEST(FatCrafted, ExistingFileMapsItsChain) {
  struct Case {
    const char* name;
    std::vector<uint32_t> chain;
    uint32_t end;
    uint32_t size;
    bool opens;
    std::vector<uint32_t> clusters;  // clusters mapped, in file order
  };
  // Clusters are 1024 bytes, so 1025 bytes need two and the rest of that chain is ignored. The
  // volume has (6000 - 66) / 2 = 2967 clusters, the last being 2968, which puts 5000 outside. A
  // chain that cannot supply the whole size must not open.
  const Case cases[] = {
      {"fragmented", {10, 11, 20, 21, 12}, 0x0FFFFFFF, 5 * 1024, true, {10, 11, 20, 21, 12}},
      {"longer than its size", {10, 11, 12, 13}, 0x0FFFFFFF, 1025, true, {10, 11}},
      {"one cluster short", {10, 11}, 0x0FFFFFFF, 3 * 1024, false, {}},
      {"ends on a bad-cluster mark", {10, 11}, 0xFFF7, 3 * 1024, false, {}},
      {"ends on a free entry", {10, 11}, 0, 3 * 1024, false, {}},
      {"loops back", {10, 11, 12}, 10, 8 * 1024, false, {}},
      {"points past the volume", {10, 11}, 5000, 3 * 1024, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CraftedFat v(16, 2, 6000, 32);
    for (size_t i = 0; i < c.chain.size(); ++i)
      v.setFat(c.chain[i], i + 1 < c.chain.size() ? c.chain[i + 1] : c.end);
    auto fs = v.reader();
    // The third argument is 0 for an existing file, whose chain is followed, and 1 for a deleted
    // one.
    ASSERT_EQ(fs->openFile(c.chain[0], c.size, 0, nullptr), c.opens ? 1 : 0);
    if (!c.opens) {
      EXPECT_EQ(fs->readFileSector(0), -1);  // the partial map is gone
      continue;
    }
    std::vector<uint32_t> expected;
    for (uint32_t cl : c.clusters) {
      expected.push_back(fs->clusterToSector(cl));
      expected.push_back(fs->clusterToSector(cl) + 1);
    }
    EXPECT_EQ(mappedSectors(*fs, static_cast<uint32_t>(expected.size())), expected);
    EXPECT_EQ(fs->readFileSector(static_cast<uint32_t>(expected.size())), -1);
  }
}

TEST(FatCrafted, ContiguousClustersMergeIntoOneRun) {
  CraftedFat v(32, 1, 70000, 600);
  v.chain({100, 101, 102, 200, 201});
  auto fs = v.reader();
  ASSERT_EQ(fs->openFile(100, 5 * 512, 0, nullptr), 1);
  // Two runs: 100-102 and 200-201 (readFileSector of the 6th sector is past the map).
  const auto a = static_cast<uint32_t>(fs->clusterToSector(100));
  const auto b = static_cast<uint32_t>(fs->clusterToSector(200));
  EXPECT_EQ(mappedSectors(*fs, 6),
            (std::vector<uint32_t>{a, a + 1, a + 2, b, b + 1, 0xFFFFFFFFu}));
}

// A deleted file has no chain left to follow, so its clusters are guessed: the first one from the
// folder entry, then the next free ones in ascending order. The guess fails when too few free
// clusters remain before the end of the volume.
TEST(FatCrafted, DeletedFileTakesTheFreeClustersAfterItsFirst) {
  // 3 clusters needed from 100; the volume's last cluster is 2 + N - 1.
  struct Case {
    const char* name;
    std::vector<uint32_t> inUse;
    uint32_t first;
    uint32_t size;
    bool opens;
    std::vector<uint32_t> clusters;
  };
  // This volume only supplies the last cluster number, so its parameters must match those of the
  // volumes built in the loop.
  CraftedFat probe(16, 1, 4000, 16);
  uint32_t last = probe.reader()->volumeParams().lastCluster();
  const Case cases[] = {
      {"101 in use is skipped", {101}, 100, 3 * 512, true, {100, 102, 103}},
      {"all free", {}, 100, 3 * 512, true, {100, 101, 102}},
      {"first cluster reused", {100}, 100, 3 * 512, false, {}},
      {"one cluster reused: no test", {100}, 100, 512, true, {100}},
      {"first is the last cluster", {}, last, 2 * 512, false, {}},
      {"no free cluster left", {last - 1, last}, last - 2, 3 * 512, false, {}},
      {"last needed cluster is never tested", {}, last - 1, 2 * 512, true, {last - 1, last}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CraftedFat v(16, 1, 4000, 16);
    for (uint32_t u : c.inUse) v.setFat(u, 0xFFFF);
    auto fs = v.reader();
    ASSERT_EQ(fs->openFile(c.first, c.size, 1, nullptr), c.opens ? 1 : 0);
    if (!c.opens) continue;
    std::vector<uint32_t> expected;
    for (uint32_t cl : c.clusters) expected.push_back(fs->clusterToSector(cl));
    EXPECT_EQ(mappedSectors(*fs, static_cast<uint32_t>(expected.size())), expected);
  }
}

// A deleted file whose first cluster another deleted entry of the volume claims too (an E5h
// entry anywhere, or any entry of a deleted folder) may hold that entry's data; a live entry of
// that cluster is no such claim (a multi-cluster deleted file is refused then anyway).
TEST(FatCrafted, DeletedFilesOfOneFirstClusterMayBeOverwritten) {
  for (int bits : {16, 32}) {
    SCOPED_TRACE(bits);
    CraftedFat v(bits, 1, bits == 32 ? 70000 : 4000, bits == 32 ? 600 : 16);
    const uint32_t root = bits == 32 ? 2 : 0;
    v.entry(root, 0, "SUB        ", 0x10, 3, 0);
    v.entry(root, 1, "\xE5OLD       ", 0x10, 4, 0);
    v.entry(root, 2, "\xE5ONE    TXT", 0x20, 100, 600);
    v.entry(root, 3, "LIVE    TXT", 0x20, 200, 600);
    v.entry(root, 4, "\xE5" "FOUR   TXT", 0x20, 300, 600);
    v.chain({200, 201}, 0xFFFF);
    v.dotEntries(3, 0);
    v.entry(3, 2, "\xE5TWO    TXT", 0x20, 100, 600);
    v.entry(3, 3, "\xE5GONE   TXT", 0x20, 200, 512);
    v.setFat(3, 0xFFFF);
    v.dotEntries(4, 0);  // a deleted folder: its entries keep their first bytes
    v.entry(4, 2, "THREE   TXT", 0x20, 300, 600);
    auto fs = v.reader();
    EXPECT_EQ(fs->deletedClaims(100), 2u);
    EXPECT_EQ(fs->deletedClaims(200), 1u);
    EXPECT_EQ(fs->deletedClaims(300), 2u);
    struct Case {
      const char* name;
      uint32_t first;
      uint32_t size;
      uint16_t deleted;
      bool mayBeOverwritten;
    };
    const Case cases[] = {
        {"two E5h entries, root and folder", 100, 600, 1, true},
        {"an E5h entry and one in a deleted folder", 300, 600, 1, true},
        {"one deleted entry beside a live one", 200, 512, 1, false},
        {"the live file", 200, 600, 0, false},
        {"a cluster nobody claims", 500, 600, 1, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_EQ(fs->openFile(c.first, c.size, c.deleted, nullptr), 1);
      EXPECT_EQ(fs->openFileMayBeOverwritten(), c.mayBeOverwritten);
      fs->closeFile();
      EXPECT_FALSE(fs->openFileMayBeOverwritten());
    }
  }
}

// Entries that share a first cluster have positions of their own: the byte position of each
// entry on the volume, the same in the listing, in a deleted folder's listing and in the walk.
TEST(FatCrafted, EveryEntryHasItsOwnPosition) {
  CraftedFat v(16, 1, 4000, 16);
  v.entry(0, 0, "SUB        ", 0x10, 3, 0);
  v.entry(0, 1, "\xE5OLD       ", 0x10, 4, 0);
  v.entry(0, 2, "\xE5ONE    TXT", 0x20, 100, 600);
  v.entry(0, 3, "LIVE    TXT", 0x20, 100, 600);
  v.setFat(100, 0xFFFF);
  v.dotEntries(3, 0);
  v.entry(3, 2, "\xE5TWO    TXT", 0x20, 100, 600);
  v.setFat(3, 0xFFFF);
  v.dotEntries(4, 0);
  v.entry(4, 2, "THREE   TXT", 0x20, 100, 600);
  auto fs = v.reader();
  const uint64_t rootAt = uint64_t{fs->volumeParams().rootStart()} * 512;
  const uint64_t subAt = fs->clusterToSector(3) * 512;
  const uint64_t oldAt = fs->clusterToSector(4) * 512;
  auto positions = [&](uint8_t status) {
    EXPECT_EQ(status, kFolderComplete);
    std::map<std::string, uint64_t> out;
    const FolderListing& l = fs->folderListing();
    for (uint16_t i = 0; i < l.count; ++i) out[l.shortDisplayName(i).str()] = l.items[i].entryPosition;
    return out;
  };
  EXPECT_EQ(positions(fs->readFolder(0, 0)),
            (std::map<std::string, uint64_t>{{"SUB", rootAt},
                                             {"\xE5OLD", rootAt + 32},
                                             {"\xE5ONE.TXT", rootAt + 64},
                                             {"LIVE.TXT", rootAt + 96}}));
  EXPECT_EQ(positions(fs->readFolder(3, 0))["\xE5TWO.TXT"], subAt + 64);
  EXPECT_EQ(positions(fs->readDeletedFolder(4, 0))["THREE.TXT"], oldAt + 64);
  std::vector<uint64_t> walked;
  fs->walkFolderTree(3, [&](uint16_t, uint32_t, uint32_t, uint16_t, uint16_t, DynString n) {
    if (!n.empty()) walked.push_back(fs->walkItem().entryPosition);
    return uint16_t{1};
  });
  EXPECT_EQ(walked, (std::vector<uint64_t>{subAt + 64}));
}

TEST(FatCrafted, ProgressCallbackCanCancelTheMapping) {
  CraftedFat v(16, 1, 4000, 16);
  v.chain({10, 11, 12, 13});
  auto fs = v.reader();
  std::vector<uint16_t> percents;
  // The callback runs before each of the four clusters is mapped, giving 0, 25 and 50. Its third
  // call returns 0, which must make openFile fail and leave no file open.
  EXPECT_EQ(fs->openFile(10, 4 * 512, 0, [&](uint16_t p) {
    percents.push_back(p);
    return static_cast<uint16_t>(percents.size() < 3 ? 1 : 0);
  }), 0);
  EXPECT_EQ(percents, (std::vector<uint16_t>{0, 25, 50}));
  EXPECT_FALSE(fs->fileOpen());
}

TEST(FatCrafted, FolderChainsThatLoopOrLeaveTheVolumeEndWithAnError) {
  struct Case {
    const char* name;
    uint32_t next;  // FAT entry of the folder's second cluster (its first links to it)
    uint8_t status;
  };
  const Case cases[] = {
      {"sound two-cluster folder", 0xFFFF, kFolderComplete},
      {"second cluster loops to the first", 5, kFolderReadError},
      {"second cluster loops to itself", 6, kFolderReadError},
      {"second cluster points past the volume", 9000, kFolderReadError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CraftedFat v(16, 1, 4000, 16);
    v.dotEntries(5, 0);
    v.entry(5, 2, "A       TXT", 0x20, 0, 0);
    v.entry(6, 0, "B       TXT", 0x20, 0, 0);
    v.setFat(5, 6);
    v.setFat(6, c.next);
    auto fs = v.reader();
    EXPECT_EQ(fs->readFolder(5, 0), c.status);
    // The items are ".", "..", A and B. The zero entries 3 to 15 of cluster 5 do not end the
    // folder, or B in cluster 6 would be missed.
    if (c.status == kFolderComplete) { EXPECT_EQ(fs->itemCount(), 4); }
    // The walk ends too, with the notice of the folder.
    size_t calls = 0;
    fs->walkFolderTree(5, [&](uint16_t, uint32_t, uint32_t, uint16_t, uint16_t, DynString) {
      ++calls;
      return uint16_t{1};
    });
    // At least A, B and the end-of-folder notice. The upper bound is generous: 4000 sectors hold
    // at most 64000 entries, half of it.
    EXPECT_GE(calls, 3u);
    EXPECT_LE(calls, 4000u * 32);
  }
}

TEST(FatCrafted, FolderThatContainsItselfIsReportedButNotEntered) {
  CraftedFat v(16, 1, 4000, 16);
  v.dotEntries(5, 0);
  v.entry(5, 2, "SELF       ", 0x10, 5, 0);
  v.entry(5, 3, "SELF2      ", 0x10, 5, 0);
  v.entry(5, 4, "FILE    TXT", 0x20, 0, 0);
  v.setFat(5, 0xFFFF);
  auto fs = v.reader();
  std::vector<std::string> names;
  fs->walkFolderTree(5, [&](uint16_t, uint32_t, uint32_t, uint16_t, uint16_t, DynString n) {
    names.push_back(n.str());
    return uint16_t{1};
  });
  // An empty name is the notice that a folder has ended. It follows each self-reference directly,
  // with no FILE.TXT between, which shows that the folder was not entered again.
  EXPECT_EQ(names, (std::vector<std::string>{"SELF", "", "SELF2", "", "FILE.TXT", ""}));
}

TEST(FatCrafted, WalkContinuesInTheParentsNextClusterAfterASubfolder) {
  CraftedFat v(16, 1, 4000, 16);
  v.dotEntries(5, 0);
  // Entries 2 to 14 fill the cluster up to the subfolder, so the walk must remember its place in
  // the parent and go on in cluster 6 once SUB is done.
  for (uint32_t i = 2; i < 15; ++i) v.entry(5, i, "F       TXT", 0x20, 0, 0);
  v.entry(5, 15, "SUB        ", 0x10, 7, 0);  // the last entry of the parent's first cluster
  v.entry(6, 0, "AFTER   TXT", 0x20, 0, 0);
  v.chain({5, 6}, 0xFFFF);
  v.dotEntries(7, 5);
  v.entry(7, 2, "INNER   TXT", 0x20, 0, 0);
  v.setFat(7, 0xFFFF);
  auto fs = v.reader();
  std::vector<std::string> names;
  fs->walkFolderTree(5, [&](uint16_t, uint32_t, uint32_t, uint16_t, uint16_t, DynString n) {
    std::string name(n.view());
    if (name != "F.TXT") names.push_back(name);
    return uint16_t{1};
  });
  EXPECT_EQ(names, (std::vector<std::string>{"SUB", "INNER.TXT", "", "AFTER.TXT", ""}));
}

TEST(FatCrafted, FolderIntactTest) {
  CraftedFat v(16, 1, 4000, 16);
  v.dotEntries(5, 0);
  v.fillCluster(6, 0xAB);
  auto fs = v.reader();
  // The fixed root has no dot entries and still has to pass.
  EXPECT_EQ(fs->isFolderIntact(0), 1);
  EXPECT_EQ(fs->isFolderIntact(5), 1);
  EXPECT_EQ(fs->isFolderIntact(6), 0);
  // Listing is not tied to the intact test: the folder that just failed it still reads as
  // complete.
  EXPECT_EQ(fs->readDeletedFolder(6, 0), kFolderComplete);
  v.source().bad.insert(fs->clusterToSector(6));
  EXPECT_EQ(fs->isFolderIntact(6), 1);  // an unreadable sector is not proof of damage
  // Nothing is walked in a folder that fails the test.
  CraftedFat w(16, 1, 4000, 16);
  w.fillCluster(6, 0xAB);
  auto fs2 = w.reader();
  bool called = false;
  fs2->walkFolderTree(6, [&](uint16_t, uint32_t, uint32_t, uint16_t, uint16_t, DynString) {
    called = true;
    return uint16_t{1};
  });
  EXPECT_FALSE(called);
}

TEST(FatCrafted, DeletedFolderOf300EntriesGivesOnePage) {
  CraftedFat v(16, 32, 8000, 32);  // 16 KiB clusters: 512 entries
  v.dotEntries(5, 0);
  for (uint32_t i = 2; i < 302; ++i) v.entry(5, i, "\xE5ILE    TXT", 0x20, 0, 0);
  auto fs = v.reader();
  // There are 302 entries in the cluster. The page fills after 256 items, and asking for page 1
  // gives an error instead of the remaining 45 files.
  EXPECT_EQ(fs->readDeletedFolder(5, 0), kFolderPageFull);
  EXPECT_EQ(fs->itemCount(), 256);  // "." and 255 files; ".." is left out
  EXPECT_EQ(fs->readDeletedFolder(5, 1), kFolderReadError);
  EXPECT_EQ(fs->itemCount(), 0);
}

TEST(FatCrafted, FixedRootIsReadPastA00hEntry) {
  CraftedFat v(12, 1, 2000, 6);
  v.entry(0, 0, "LABEL      ", 0x08, 0, 0);
  v.entry(0, 3, "AFTER   TXT", 0x20, 0, 0);  // entries 1 and 2 are all zero
  auto fs = v.reader();
  ASSERT_EQ(fs->readFolder(0, 0), kFolderComplete);
  ASSERT_EQ(fs->itemCount(), 1);
  EXPECT_EQ(fs->folderListing().shortDisplayName(0).str(), "AFTER.TXT");
  // The root was read successfully just before, so this error shows that readFolder goes back to
  // the source each time.
  v.source().bad.insert(fs->volumeParams().rootStart());
  EXPECT_EQ(fs->readFolder(0, 0), kFolderReadError);
}

TEST(FatCrafted, BrokenBootSectorsLeaveTheReaderNotValid) {
  struct Case {
    const char* name;
    size_t offset;
    uint8_t value;
  };
  const Case cases[] = {
      {"no signature", 510, 0x00},
      {"media below F0h", bootlayout::kMediaDescriptor, 0xEF},
      {"cluster size 0", bootlayout::kSectorsPerCluster, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CraftedFat v(16, 1, 4000, 16);
    std::vector<uint8_t> bytes = v.source().bytes();
    bytes[c.offset] = c.value;
    test::ImageSectorSource source(bytes);
    Fat16FileSystem fs(&source);
    EXPECT_FALSE(fs.isValid());
  }
  test::ImageSectorSource empty(std::vector<uint8_t>{});
  EXPECT_FALSE(Fat12FileSystem(&empty).isValid());
  EXPECT_FALSE(Fat32FileSystem(&empty).isValid());
}

}  // namespace
}  // namespace kv
