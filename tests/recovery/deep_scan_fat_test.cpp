// The deep scan on FAT: old folders found by their "." and ".." entries, the layout their cluster
// numbers tell, the tree they rebuild and the files read from their first clusters on, over
// crafted volumes and the volume quick-formatted by mkfs.fat (tests/fixtures/make_fat_unfmt.sh;
// its bytes are scored by tests/cli/unformat_fat.sh).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/conversions.h"
#include "fs/fat_file_system.h"
#include "fs/fat_found_folders.h"
#include "fs/fat_found_tree.h"
#include "fs/ntfs_record.h"
#include "recovery/deep_scan.h"
#include "support/image_source.h"

namespace kv {
namespace {

// Writes a short entry at `at`.
void entry(std::vector<uint8_t>& b, size_t at, const char (&name)[12], uint8_t attr,
           uint32_t cluster, uint32_t size = 0) {
  std::copy_n(name, 11, b.begin() + static_cast<long>(at));
  b[at + kDirAttributes] = attr;
  put16(b, at + kDirClusterHigh, static_cast<uint16_t>(cluster >> 16));
  put16(b, at + kDirClusterLow, static_cast<uint16_t>(cluster));
  put32(b, at + kDirFileSize, size);
}

// A folder's first sector: "." naming `self`, ".." naming `parent`.
void folderAt(std::vector<uint8_t>& b, uint64_t sector, uint32_t self, uint32_t parent) {
  entry(b, sector * 512, ".          ", 0x10, self);
  entry(b, sector * 512 + 32, "..         ", 0x10, parent);
}

TEST(FoundFatFolders, ChecksTheDotEntries) {
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>&);
    FoundFolderCheck expected;
  } cases[] = {
      {"sound", [](std::vector<uint8_t>&) {}, FoundFolderCheck::ok},
      {"\".\" is a file", [](std::vector<uint8_t>& b) { b[kDirAttributes] = 0x20; },
       FoundFolderCheck::noDotEntry},
      {"\".\" is a long-name entry", [](std::vector<uint8_t>& b) { b[kDirAttributes] = 0x0F; },
       FoundFolderCheck::noDotEntry},
      {"no \"..\"", [](std::vector<uint8_t>& b) { b[33] = 'X'; }, FoundFolderCheck::noDotDotEntry},
      {"\".\" names cluster 0", [](std::vector<uint8_t>& b) { put16(b, kDirClusterLow, 0); },
       FoundFolderCheck::badCluster},
      {"\"..\" names the folder itself",
       [](std::vector<uint8_t>& b) { put16(b, 32 + kDirClusterLow, 9); }, FoundFolderCheck::badCluster},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b(512, 0);
    folderAt(b, 0, 9, 0);
    c.damage(b);
    FoundFatFolder f;
    EXPECT_EQ(checkFoundFolder(b, f), c.expected);
    if (c.expected == FoundFolderCheck::ok) {
      EXPECT_EQ(f.cluster, 9u);
    }
  }
}

// A volume without a boot sector whose clusters of 4 sectors start at 100 (cluster 2): folder 3
// (parent the old root) names folder 7 and a file of 3 clusters at 10; folder 20's parent is
// gone; a lone folder at sector 51 fits no layout.
test::ImageSectorSource craftedVolume() {
  std::vector<uint8_t> b(2048 * 512, 0);
  auto sectorOf = [](uint32_t c) { return 100 + (c - 2) * 4; };
  folderAt(b, sectorOf(3), 3, 0);
  entry(b, sectorOf(3) * 512 + 64, "SUB        ", 0x10, 7);
  entry(b, sectorOf(3) * 512 + 96, "DATA    BIN", 0x20, 10, 5000);
  folderAt(b, sectorOf(7), 7, 3);
  folderAt(b, sectorOf(20), 20, 44);
  folderAt(b, 51, 5, 0);
  // The file's clusters 10, 11 and 12: each sector names its cluster.
  for (uint32_t c = 10; c <= 12; ++c)
    for (uint32_t k = 0; k < 4; ++k) b[(sectorOf(c) + k) * 512] = static_cast<uint8_t>(c);
  return test::ImageSectorSource(std::move(b));
}

TEST(FoundFatFolders, TheirClusterNumbersTellTheLayoutAndTheTopFolders) {
  test::ImageSectorSource v = craftedVolume();
  FoundFolderCollector c;
  std::vector<uint8_t> all(2048 * 512);
  ASSERT_TRUE(v.read(0, 2048, all).ok());
  c.scan(0, all);
  EXPECT_EQ(c.folders().size(), 4u);
  std::vector<FoundFatVolume> vols = c.volumes(nullptr);
  ASSERT_EQ(vols.size(), 1u);
  EXPECT_EQ(vols[0].layout, (FoundFatLayout{100, 4}));
  EXPECT_EQ(vols[0].folders.size(), 3u);  // the lone folder at 51 is left out

  DeepScanResult r = runDeepScan(v, 2048, nullptr, nullptr);
  ASSERT_EQ(r.trees.size(), 1u);
  EXPECT_EQ(r.trees[0].name, "FAT_100");
  FileSystem& fs = *r.trees[0].fs;
  ASSERT_EQ(fs.readFolder(0, 0), kFolderComplete);
  ASSERT_EQ(fs.itemCount(), 2u);  // 3 and 20; 7 is below 3
  EXPECT_EQ(fs.folderListing().items[0].unicodeDisplayName(), "DIR_3");
  EXPECT_EQ(fs.folderListing().items[1].unicodeDisplayName(), "DIR_20");
  EXPECT_EQ(foundFolderName(20), "DIR_20");
  // The file runs on from its first cluster.
  ASSERT_EQ(fs.openFile(10, 5000, 0, {}), 1);
  std::vector<uint8_t> sector(512);
  for (uint64_t i = 0; i < 10; ++i) {
    ASSERT_EQ(fs.readFileSectors(i, 1, sector).sectors, 1u);
    EXPECT_EQ(sector[0], 10 + i / 4);
  }
}

// A sector that begins like a file record of 4 KiB at sector 2046 runs past the first read of
// the scan, which reads on from it again; the folder at sector 2047, in both reads, is found
// once.
TEST(DeepScan, ASectorReadAgainAfterARecordsStartIsNotScannedTwiceForFolders) {
  std::vector<uint8_t> b(4096 * 512, 0);
  folderAt(b, 104, 3, 0);
  folderAt(b, 2047, 20, 0);
  std::copy_n("FILE", 4, b.begin() + 2046 * 512);
  put32(b, 2046 * 512 + kRecBytesAllocated, 4096);  // the bytes the record claims
  test::ImageSectorSource v(std::move(b));
  const DeepScanResult r = runDeepScan(v, 4096, nullptr, nullptr);
  EXPECT_EQ(r.foldersFound, 2u);
  EXPECT_EQ(r.sectorsRead, 4096u);
}

// path -> deleted, and each file's ref and size, of a tree walked whole.
struct Walked {
  std::map<std::string, bool> deleted;
  std::map<std::string, std::pair<uint32_t, uint64_t>> files;
};
Walked walkTree(FileSystem& fs) {
  Walked out;
  std::vector<std::string> folders{""};
  fs.walkFolderTree(0, [&](uint16_t isFolder, uint32_t ref, uint64_t size, uint16_t deleted,
                           uint16_t, const DynString& name) -> uint16_t {
    if (isFolder && name.empty()) {
      folders.pop_back();
      return 1;
    }
    const std::string path = folders.back() + fs.walkItem().unicodeDisplayName();
    out.deleted[path] = deleted != 0;
    if (isFolder)
      folders.push_back(path + "/");
    else
      out.files[path] = {ref, size};
    return 1;
  });
  return out;
}

// The bytes make_fat_unfmt.sh gives the file at `path`.
std::string fixtureBytes(const std::string& path, uint64_t size) {
  std::string out;
  char line[64];
  while (out.size() < size) {
    std::snprintf(line, sizeof line, "%s %07zu\n", path.c_str(), out.size());
    out += line;
  }
  return out.substr(0, size);
}

TEST(DeepScan, RebuildsTheFoldersOfAQuickFormattedFatVolume) {
  test::ImageSectorSource v(test::ImageSectorSource::load(test::fixturePath("fat_unfmt.img")));
  const uint64_t sectors = v.bytes().size() / 512;
  Fat32FileSystem live(&v);
  ASSERT_TRUE(live.isValid());
  DeepScanResult r = runDeepScan(v, sectors, &live, nullptr);
  ASSERT_EQ(r.trees.size(), 1u);
  EXPECT_EQ(r.trees[0].name, "FAT_1292");
  FileSystem& fs = *r.trees[0].fs;
  EXPECT_EQ(fs.kind(), FsKind::fat32);
  const Walked tree = walkTree(fs);
  struct Case {
    const char* path;
    bool deleted;
  } cases[] = {
      {"DIR_3/letters/letter00.txt", false},
      {"DIR_3/letters/_etter03.txt", true},
      {"DIR_645/inner/deep.dat", false},
      {"DIR_645/Überprüfung der Änderungen.txt", false},
      {"DIR_824/lib/mod9.c", false},
      // fill\ grew in three pieces, the last two after 160 clusters of its files.
      {"DIR_660/f39", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(tree.deleted.count(c.path));
    EXPECT_EQ(tree.deleted.at(c.path), c.deleted);
  }
  uint32_t fill = 0;
  for (const auto& [path, gone] : tree.deleted) fill += path.starts_with("DIR_660/f");
  EXPECT_EQ(fill, 20u);

  // frag1.bin was written across seven holes between live files: it reads back whole.
  const auto [ref, size] = tree.files.at("DIR_824/frag1.bin");
  ASSERT_EQ(fs.openFile(ref, size, 0, {}), 1);
  EXPECT_FALSE(fs.openFileMayBeOverwritten());
  std::string bytes;
  std::vector<uint8_t> sector(512);
  for (uint64_t i = 0; i * 512 < size; ++i) {
    ASSERT_EQ(fs.readFileSectors(i, 1, sector).sectors, 1u);
    bytes.append(sector.begin(), sector.end());
  }
  bytes.resize(size);
  EXPECT_EQ(bytes, fixtureBytes("src/frag1.bin", size));
}

// Clusters of 4 sectors at 100. Folder 30 runs on into cluster 31, which neither ends it nor
// is followed by more; folder 10 has not ended either and lies before it. Cluster 31, the last
// of folder 30's run, is folder 30's alone: folder 10 does not take it as its next.
TEST(FoundFatTree, AClusterAFolderRunsOnIntoIsNotLinkedToAnotherFolder) {
  std::vector<uint8_t> b(400 * 512, 0);
  auto sectorOf = [](uint32_t c) { return 100 + (c - 2) * 4; };
  // Fills cluster `c` with file entries named `letter` and a number, from `from` on.
  auto fill = [&](uint32_t c, char letter, size_t from) {
    for (size_t i = from; i < 4 * kDirEntriesPerSector; ++i) {
      char name[12];
      std::snprintf(name, sizeof name, "%c%07zuTXT", letter, i);
      entry(b, sectorOf(c) * 512 + i * kDirEntrySize, name,
            0x20, 0);
    }
  };
  folderAt(b, sectorOf(10), 10, 0);
  fill(10, 'G', 2);
  folderAt(b, sectorOf(30), 30, 0);
  fill(30, 'F', 2);
  fill(31, 'X', 0);
  test::ImageSectorSource v(std::move(b));
  FoundFatVolume vol;
  vol.layout = {100, 4};
  vol.folders = {{sectorOf(10), 10, 0, 0, 0}, {sectorOf(30), 30, 0, 0, 0}};
  vol.entryClusters = {31};
  FoundFatFileSystem fs(&v, std::move(vol), 400, FsKind::none);
  ASSERT_TRUE(fs.isValid());
  const Walked tree = walkTree(fs);
  EXPECT_EQ(tree.files.count("DIR_30/X0000000.TXT"), 1u);
  EXPECT_EQ(tree.files.count("DIR_10/X0000000.TXT"), 0u);
}

}  // namespace
}  // namespace kv
