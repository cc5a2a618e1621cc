// The deep scan on exFAT: entry sets found in a heap's clusters and the folders whose parent is
// gone that they show, over crafted clusters (the volume quick-formatted by mkfs.exfat is scored
// by tests/cli/unformat_exfat.sh).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bytes.h"
#include "fs/exfat_file_system.h"
#include "fs/exfat_found_sets.h"
#include "support/image_source.h"

namespace kv {
namespace {

// A heap of 512-byte clusters from sector 64.
ExfatBoot layout() {
  ExfatBoot b;
  b.heapOffset = 64;
  b.clusterCount = 200;
  b.clusterShift = 0;
  return b;
}

// Writes the entry set of `name` (ASCII) at entry `index` of cluster `cluster`: a folder
// pointing to `first` for `length` bytes, or a file. `deleted` clears the in-use bits; `broken`
// spoils the checksum.
void putSet(std::vector<uint8_t>& disk, uint32_t cluster, size_t index, const std::string& name,
            bool folder, uint32_t first, uint64_t length, bool deleted = false,
            bool broken = false) {
  const size_t at = (64 + (cluster - 2)) * 512 + index * kExfatEntrySize;
  const size_t nameEntries = (name.size() + 14) / 15;
  std::span<uint8_t> set(disk.data() + at, (2 + nameEntries) * kExfatEntrySize);
  set[0] = kExfatEntryFile;
  set[1] = static_cast<uint8_t>(1 + nameEntries);               // secondary count
  put16(set, 4, folder ? kAttrFolder : kAttrArchive);            // attributes
  set[32] = kExfatEntryStream;
  // Flags: a file's clusters chained in the FAT (which a format makes new), a folder's in one run.
  set[32 + 1] = kExfatAllocationPossible | (folder ? kExfatNoFatChain : 0);
  set[32 + 3] = static_cast<uint8_t>(name.size());               // name length
  put64(set, 32 + 8, length);                                    // valid data length
  put32(set, 32 + 20, first);                                    // first cluster
  put64(set, 32 + 24, length);                                   // data length
  for (size_t k = 0; k < nameEntries; ++k) {
    set[64 + k * 32] = kExfatEntryName;
    for (size_t u = 0; u < 15 && k * 15 + u < name.size(); ++u)
      put16(set, 64 + k * 32 + 2 + 2 * u, static_cast<uint8_t>(name[k * 15 + u]));
  }
  put16(set, 2, static_cast<uint16_t>(exfatEntrySetChecksum(set, true) + (broken ? 1 : 0)));
  if (deleted)
    for (size_t e = 0; e < set.size(); e += kExfatEntrySize) set[e] &= ~kExfatEntryInUse;
}

TEST(FoundExfatSets, TopFoldersAreTheClustersNoFoundFolderCovers) {
  struct Case {
    const char* name;
    void (*fill)(std::vector<uint8_t>&);
    std::vector<std::pair<uint32_t, uint32_t>> tops;  // (first cluster, clusters)
  } cases[] = {
      {"a folder's set names the cluster of its file",
       [](std::vector<uint8_t>& d) {
         putSet(d, 10, 0, "docs", true, 20, 512);
         putSet(d, 20, 0, "readme.txt", false, 30, 900);
       },
       {{10, 1}}},
      {"deleted sets count as live ones",
       [](std::vector<uint8_t>& d) {
         putSet(d, 10, 0, "gone dir", true, 20, 512, true);
         putSet(d, 20, 3, "gone file with a long name.txt", false, 30, 900, true);
       },
       {{10, 1}}},
      {"a lost folder's clusters that no folder covers run on from its first",
       [](std::vector<uint8_t>& d) {
         putSet(d, 10, 0, "a.txt", false, 40, 10);
         putSet(d, 11, 0, "b.txt", false, 41, 10);
         putSet(d, 13, 0, "c.txt", false, 42, 10);
       },
       {{10, 2}, {13, 1}}},
      {"a folder of two clusters covers both",
       [](std::vector<uint8_t>& d) {
         putSet(d, 10, 0, "big", true, 20, 1024);
         putSet(d, 20, 0, "a.txt", false, 40, 10);
         putSet(d, 21, 0, "b.txt", false, 41, 10);
       },
       {{10, 1}}},
      {"a cluster past a shorter folder that starts inside a longer one is the longer one's",
       [](std::vector<uint8_t>& d) {
         putSet(d, 10, 0, "long", true, 20, 2048);
         putSet(d, 11, 0, "short", true, 21, 512);
         putSet(d, 23, 0, "a.txt", false, 40, 10);
       },
       {{10, 2}}},
      {"a folder's set that runs on into the next cluster",
       [](std::vector<uint8_t>& d) {
         putSet(d, 10, 14, "docs", true, 20, 512);
         putSet(d, 20, 0, "a.txt", false, 40, 10);
       },
       {{10, 1}}},
      {"a set whose checksum fails is not kept",
       [](std::vector<uint8_t>& d) { putSet(d, 10, 0, "a.txt", false, 40, 10, false, true); },
       {}},
      {"a folder pointing past the heap covers nothing",
       [](std::vector<uint8_t>& d) {
         putSet(d, 10, 0, "far", true, 5000, 512);
         putSet(d, 20, 0, "a.txt", false, 40, 10);
       },
       {{10, 1}, {20, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> disk((64 + 200) * 512, 0);
    c.fill(disk);
    FoundExfatSetCollector sets(layout(), nullptr);
    // In two reads that split the heap inside a cluster-aligned stretch, as the scan's reads do.
    sets.scan(0, std::span<const uint8_t>(disk).first(70 * 512));
    sets.scan(70, std::span<const uint8_t>(disk).subspan(70 * 512));
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const FoundExfatTop& t : sets.tops()) got.emplace_back(t.cluster, t.clusters);
    EXPECT_EQ(got, c.tops);
  }
}

// The found tree lists the lost folder as DIR_<cluster> and reads its file, chained in a FAT that
// is gone, as one run from its first cluster.
TEST(FoundExfatSets, TheFoundTreeReadsFilesAsOneRun) {
  std::vector<uint8_t> disk((64 + 200) * 512, 0);
  putSet(disk, 10, 0, "notes.txt", false, 30, 1000);
  for (uint32_t c = 30; c < 32; ++c) disk[(64 + c - 2) * 512] = static_cast<uint8_t>(c);
  FoundExfatSetCollector sets(layout(), nullptr);
  sets.scan(0, disk);
  test::ImageSectorSource source(disk);
  ExfatFileSystem fs(&source, layout(), sets.tops());
  ASSERT_TRUE(fs.isValid());
  ASSERT_EQ(fs.readFolder(0, 0), kFolderComplete);
  ASSERT_EQ(fs.folderListing().count, 1u);
  EXPECT_EQ(fs.folderListing().items[0].unicodeDisplayName(), "DIR_10");
  const uint32_t top = fs.folderListing().items[0].ref;
  fs.readFolder(top, 0);
  ASSERT_EQ(fs.folderListing().count, 3u);  // ".", "..", notes.txt
  const FolderItem file = fs.folderListing().items[2];
  EXPECT_EQ(file.unicodeDisplayName(), "notes.txt");
  EXPECT_EQ(file.size, 1000u);
  ASSERT_EQ(fs.openFile(file.ref, file.size, 0, {}), 1);
  std::vector<uint8_t> sector(512);
  for (uint64_t i = 0; i < 2; ++i) {
    ASSERT_EQ(fs.readFileSectors(i, 1, sector).sectors, 1u);
    EXPECT_EQ(sector[0], 30 + i);
  }
}

}  // namespace
}  // namespace kv
