// The deep scan: file records found at record-size steps with their fixups checked, grouped by
// the MFT they belonged to, and the old tree they rebuild on a volume quick-formatted by mkntfs
// (tests/fixtures/ntfs/make_ntfs_unfmt_source.sh; the bytes are scored by tests/cli/unformat.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/conversions.h"
#include "fs/ntfs_file_system.h"
#include "fs/ntfs_found_records.h"
#include "recovery/deep_scan.h"
#include "support/image_source.h"

namespace kv {
namespace {

// A 1 KiB record numbered `number` with a valid update sequence (two sectors, two fixups).
std::vector<uint8_t> record(uint32_t number, uint32_t bytes = 1024) {
  std::vector<uint8_t> r(bytes, 0);
  std::copy_n("FILE", 4, r.begin());
  put16(r, kRecUsaOffset, 0x30);
  put16(r, kRecUsaCount, static_cast<uint16_t>(bytes / 512 + 1));
  put32(r, kRecBytesAllocated, bytes);
  put32(r, kRecBytesInUse, 0x38);
  put16(r, kRecFirstAttribute, 0x38);
  put32(r, 0x38, kAttrTypeEnd);
  put32(r, kRecNumber, number);
  put16(r, 0x30, 0x0007);  // the sequence number at every sector's end
  for (uint32_t s = 1; s <= bytes / 512; ++s) put16(r, s * 512 - 2, 0x0007);
  return r;
}

TEST(FoundRecords, ChecksEachRecordAndPlacesItsMft) {
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>&);
    uint64_t sector;
    FoundRecordCheck expected;
  } cases[] = {
      {"sound", [](std::vector<uint8_t>&) {}, 100, FoundRecordCheck::ok},
      {"fixup of the second sector differs", [](std::vector<uint8_t>& r) { r[1022] = 9; }, 100,
       FoundRecordCheck::badUpdateSequence},
      {"fewer fixups than sectors", [](std::vector<uint8_t>& r) { put16(r, kRecUsaCount, 2); },
       100, FoundRecordCheck::badUpdateSequence},
      {"size not a power of two", [](std::vector<uint8_t>& r) { put32(r, kRecBytesAllocated, 1000); },
       100, FoundRecordCheck::badSize},
      {"older form without its number",
       [](std::vector<uint8_t>& r) {
         put16(r, kRecUsaOffset, 0x2A);
         put16(r, 0x2A, 0x0007);
       },
       100, FoundRecordCheck::noNumber},
      {"number puts record 0 before the volume", [](std::vector<uint8_t>&) {}, 20,
       FoundRecordCheck::beforeVolume},
      {"no signature", [](std::vector<uint8_t>& r) { r[0] = 'B'; }, 100,
       FoundRecordCheck::noSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> r = record(40);
    c.damage(r);
    uint32_t bytes = 0, number = 0;
    uint64_t base = 0;
    EXPECT_EQ(checkFoundRecord(r, c.sector, bytes, number, base), c.expected);
    if (c.expected == FoundRecordCheck::ok) {
      EXPECT_EQ(number, 40u);
      EXPECT_EQ(base, 100u - 80u);
    }
  }
}

// A volume of `sectors` zeros with records placed at sectors.
test::ImageSectorSource volumeWith(uint64_t sectors,
                                   const std::vector<std::pair<uint64_t, uint32_t>>& records) {
  std::vector<uint8_t> bytes(sectors * 512, 0);
  for (auto [sector, number] : records) {
    std::vector<uint8_t> r = record(number);
    std::copy(r.begin(), r.end(), bytes.begin() + static_cast<long>(sector * 512));
  }
  return test::ImageSectorSource(std::move(bytes));
}

TEST(FoundRecords, GroupsByMftAcrossReadsAndLeavesTheLiveRecordsOut) {
  FoundRecordCollector c;
  // MFT at sector 64: records 0, 12 and 13, the last across the end of the first buffer; an
  // MFT at 5000 with record 20 only; a lone record 0 (a template) at 9000.
  test::ImageSectorSource v = volumeWith(
      12000, {{64, 0}, {64 + 24, 12}, {64 + 26, 13}, {5000 + 40, 20}, {9000, 0}});
  std::vector<uint8_t> buf(91 * 512);
  ASSERT_TRUE(v.read(0, 91, buf).ok());
  const uint64_t next = c.scan(0, buf, 0);
  EXPECT_EQ(next, 90u);  // record 13 starts at 90 and runs past the buffer
  std::vector<uint8_t> rest((12000 - next) * 512);
  ASSERT_TRUE(v.read(next, 12000 - next, rest).ok());
  c.scan(next, rest, next);
  EXPECT_EQ(c.recordsFound(), 5u);
  std::vector<FoundMft> g = c.groups();
  ASSERT_EQ(g.size(), 2u);  // the template holds no file
  EXPECT_EQ(g[0].baseSector, 64u);
  EXPECT_EQ(g[0].records, (std::vector<uint32_t>{0, 12, 13}));
  EXPECT_EQ(g[1].baseSector, 5000u);
  // Records the live MFT at 64 holds (below 13) are the live tree's.
  g = c.groups(64, 1024, 13);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].records, (std::vector<uint32_t>{13}));
}

struct StopAt : DeepScanReporter {
  uint64_t stopAt;
  explicit StopAt(uint64_t s) : stopAt(s) {}
  bool progress(uint64_t done, uint64_t, uint64_t) override { return done < stopAt; }
};

TEST(DeepScan, EscKeepsWhatWasFoundAndAReadErrorIsPassedOver) {
  test::ImageSectorSource v = volumeWith(8192, {{64 + 24, 12}, {6000 + 24, 12}});
  v.bad.insert(3000);
  StopAt whole(~uint64_t{0});
  DeepScanResult all = runDeepScan(v, 8192, nullptr, &whole);
  EXPECT_FALSE(all.stopped);
  EXPECT_EQ(all.unreadableSectors, 1u);
  EXPECT_EQ(all.trees.size(), 2u);
  StopAt early(2048);
  DeepScanResult part = runDeepScan(v, 8192, nullptr, &early);
  EXPECT_TRUE(part.stopped);
  ASSERT_EQ(part.trees.size(), 1u);
  EXPECT_EQ(part.trees[0].name, "MFT_64");
}

// The old tree of the quick-formatted fixture, walked: path -> deleted.
std::map<std::string, bool> walkTree(FileSystem& fs) {
  std::map<std::string, bool> out;
  std::vector<std::string> folders{""};
  fs.walkFolderTree(0, [&](uint16_t isFolder, uint32_t, uint64_t, uint16_t deleted, uint16_t,
                           const DynString& name) -> uint16_t {
    if (isFolder && name.empty()) {
      folders.pop_back();
      return 1;
    }
    const std::string path = folders.back() + utf16ToUtf8(fs.walkItem().unicodeName);
    out[path] = deleted != 0;
    if (isFolder) folders.push_back(path + "/");
    return 1;
  });
  return out;
}

TEST(DeepScan, RebuildsTheTreeOfAQuickFormattedNtfsVolume) {
  test::ImageSectorSource v(test::ImageSectorSource::load(test::fixturePath("ntfs_unfmt.img")));
  const uint64_t sectors = v.bytes().size() / 512;
  NtfsFileSystem live(&v, sectors, {});
  ASSERT_TRUE(live.isValid());
  DeepScanResult r = runDeepScan(v, sectors, &live, nullptr);
  ASSERT_EQ(r.trees.size(), 1u);  // the mirror and the new MFT's templates hold no files
  EXPECT_EQ(r.trees[0].name, "MFT_32");
  const std::map<std::string, bool> tree = walkTree(*r.trees[0].fs);
  struct Case {
    const char* path;
    bool deleted;
  } cases[] = {
      {"docs/letters/letter00.txt", false}, {"docs/letters/letter03.txt", true},
      {"photos/2019/IMG_0005.JPG", true},   {"src/frag1.bin", false},
      {"top level.txt", false},             {"empty dir", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(tree.count(c.path));
    EXPECT_EQ(tree.at(c.path), c.deleted);
  }
  // The new volume's own files are not found again.
  EXPECT_FALSE(tree.count("$MFT"));

  // A tree over a shorter volume never reads past it: a file lying beyond reads as zeros.
  uint64_t furthest = 0;
  struct Bounded : SectorSource {
    SectorSource& inner;
    uint64_t& furthest;
    Bounded(SectorSource& i, uint64_t& f) : inner(i), furthest(f) {}
    SectorRead read(uint64_t first, uint64_t count, std::span<uint8_t> out) override {
      furthest = std::max(furthest, first + count);
      return inner.read(first, count, out);
    }
  } bounded(v, furthest);
  DeepScanResult cut = runDeepScan(bounded, 2000, nullptr, nullptr);
  ASSERT_FALSE(cut.trees.empty());
  FileSystem& fs = *cut.trees[0].fs;
  std::vector<std::pair<uint32_t, uint64_t>> files;
  fs.walkFolderTree(0, [&](uint16_t isFolder, uint32_t ref, uint64_t size, uint16_t, uint16_t,
                           const DynString&) -> uint16_t {
    if (!isFolder) files.push_back({ref, size});
    return 1;
  });
  ASSERT_GT(files.size(), 30u);
  std::vector<uint8_t> sector(512);
  for (auto [ref, size] : files) {
    ASSERT_EQ(fs.openFile(ref, size, 0, {}), 1);
    for (uint64_t i = 0; i * 512 < size; ++i) fs.readFileSectors(i, 1, sector);
    fs.closeFile();
  }
  EXPECT_LE(furthest, 2000u);
}

}  // namespace
}  // namespace kv
