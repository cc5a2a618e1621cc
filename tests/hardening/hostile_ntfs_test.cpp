// The NTFS reader and the LZNT1 decoder on hostile input: attribute lists that name their own
// record, names that look like paths, and compressed units that expand past their buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fs/lznt1.h"
#include "fs/ntfs_crafted.h"
#include "fs/ntfs_file_system.h"
#include "support/image_source.h"

namespace kv {
namespace {

using test::CraftedNtfs;

struct Mounted {
  explicit Mounted(const CraftedNtfs& v)
      : source(v.img), fs(&source, CraftedNtfs::kSectors, nullptr) {}
  test::ImageSectorSource source;
  NtfsFileSystem fs;
};

std::vector<uint8_t> listEntry(uint32_t type, uint64_t vcn, uint32_t ref) {
  std::vector<uint8_t> e(32, 0);
  put32(e, 0, type);
  put16(e, 4, 32);
  put64(e, 8, vcn);
  put64(e, 16, ref);
  return e;
}

TEST(HostileNtfs, AttributeListNamingItsOwnRecordIsReadOnce) {
  CraftedNtfs v;
  v.img[CraftedNtfs::kDataCluster * 512] = 'Q';
  v.addItem(12, 5, "self.bin");
  std::vector<uint8_t> list;
  // The list names record 12 for its own attribute list, for the name and twice for the data.
  for (auto e : {listEntry(0x20, 0, 12), listEntry(0x30, 0, 12), listEntry(0x80, 0, 12),
                 listEntry(0x80, 0, 12)})
    list.insert(list.end(), e.begin(), e.end());
  v.addAttribute(12, CraftedNtfs::resident(0x20, list));
  v.addNonResidentData(12, {0x21, 0x01, 0x90, 0x01, 0x00}, 300);  // cluster 400
  // A pair of records whose lists name each other.
  v.addItem(13, 5, "ping.bin");
  v.addAttribute(13, CraftedNtfs::resident(0x20, listEntry(0x80, 0, 14)));
  v.addItem(14, 5, "pong.bin");
  v.addAttribute(14, CraftedNtfs::resident(0x20, listEntry(0x80, 0, 13)));
  Mounted m(v);
  ASSERT_TRUE(m.fs.isValid());

  uint64_t before = m.source.reads;
  ASSERT_TRUE(m.fs.openFile(12, 0, 0, nullptr));
  EXPECT_LT(m.source.reads - before, 20u);
  // The data named twice is mapped once: one cluster, then the end of the map.
  EXPECT_EQ(m.fs.readFileSector(0), 400);
  EXPECT_EQ(sectorBuffer[0], 'Q');
  EXPECT_EQ(m.fs.readFileSector(1), -1);
  m.fs.closeFile();
  for (uint32_t ref : {13u, 14u}) {
    SCOPED_TRACE(ref);
    before = m.source.reads;
    m.fs.openFile(ref, 0, 0, nullptr);  // no data in either: mapped empty or refused
    EXPECT_LT(m.source.reads - before, 20u);
    m.fs.closeFile();
  }
  EXPECT_EQ(m.fs.readFolder(0, 0), kFolderComplete);
}

TEST(HostileNtfs, NamesThatLookLikePathsAreReportedAsStored) {
  CraftedNtfs v;
  const std::vector<std::string> names = {"..", "a\\b", "c/d", "e:f", "x\x01y\x1b"};
  for (uint32_t i = 0; i < names.size(); ++i) v.addItem(12 + i, 5, names[i]);
  v.addItem(20, 5, "dir\\sub", true);
  v.addItem(21, 20, "in.txt");
  Mounted m(v);
  ASSERT_EQ(m.fs.readFolder(0, 0), kFolderComplete);
  std::vector<std::string> listed;
  for (uint16_t i = 0; i < m.fs.itemCount(); ++i)
    listed.push_back(m.fs.folderListing().displayName(i).str());
  for (const std::string& n : {std::string(".."), std::string("a\\b"), std::string("c/d"),
                               std::string("e:f")}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), n), 1);
  }
  // The search builds paths from the names as they are; the separators stay the reader's own.
  std::vector<std::string> found;
  m.fs.searchVolume([&](uint16_t, uint16_t, uint32_t, uint16_t, uint32_t, uint16_t, uint16_t,
                        DynString name, DynString path) -> uint16_t {
    found.push_back(path.str() + "|" + name.str());
    return 1;
  });
  EXPECT_EQ(std::count(found.begin(), found.end(), std::string("dir\\sub\\|in.txt")), 1);
}

// Chunks that each expand to a whole 4,096-byte chunk: a literal and a back reference of
// distance 1 and length 4,095.
std::vector<uint8_t> expandingChunks(int count) {
  std::vector<uint8_t> in;
  for (int i = 0; i < count; ++i) {
    const uint8_t chunk[] = {0x03, 0xB0, 0x02, static_cast<uint8_t>(0x61 + i), 0xFC, 0x0F};
    in.insert(in.end(), std::begin(chunk), std::end(chunk));
  }
  in.push_back(0);
  in.push_back(0);
  return in;
}

TEST(HostileNtfs, CompressedUnitsNeverWritePastTheirOutput) {
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    uint32_t outputBytes;
    uint32_t limit;
    uint16_t result;
  };
  std::vector<uint8_t> tooLong = {0x03, 0xB0, 0x02, 'z', 0xFF, 0x0F, 0x00, 0x00};  // 1 + 4098
  std::vector<uint8_t> reachesBack = {0x03, 0xB0, 0x02, 'z', 0x00, 0x10, 0x00, 0x00};  // dist 2
  std::vector<uint8_t> stored(2 + 4096 * 3, 'S');
  put16(stored, 0, 0x3FFF);
  const Case cases[] = {
      {"three chunks into two chunks of room", expandingChunks(3), 8192, 8192, 1},
      {"limit beyond the output", expandingChunks(3), 8192, 100000, 1},
      {"output shorter than one chunk", expandingChunks(1), 1000, 4096, 1},
      {"reference past position 4096", tooLong, 8192, 8192, 0},
      {"reference before the chunk", reachesBack, 8192, 8192, 0},
      {"stored chunk into a short output", stored, 1000, 8192, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> buffer(c.outputBytes + 64, 0xCC);
    std::span<uint8_t> out(buffer.data(), c.outputBytes);
    EXPECT_EQ(decompressUnit(out, c.input, c.limit), c.result);
    EXPECT_TRUE(std::all_of(buffer.begin() + c.outputBytes, buffer.end(),
                            [](uint8_t b) { return b == 0xCC; }));
  }
}

}  // namespace
}  // namespace kv
