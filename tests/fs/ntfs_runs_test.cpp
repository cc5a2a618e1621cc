#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "fs/ntfs_names.h"
#include "fs/ntfs_record.h"
#include "fs/ntfs_runs.h"

namespace kv {
namespace {

TEST(NtfsRuns, DecodesDeltasHolesAndRejectsBadFields) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    RunStatus status;
    std::vector<ClusterRun> runs;
  };
  const Case cases[] = {
      {"one run", {0x21, 0x18, 0x34, 0x56, 0x00}, RunStatus::ok, {{0x5634, 0x18, false}}},
      {"negative 1-byte delta", {0x21, 0x18, 0x34, 0x56, 0x11, 0x10, 0xF0, 0x00}, RunStatus::ok,
       {{0x5634, 0x18, false}, {0x5624, 0x10, false}}},
      {"hole keeps the first cluster", {0x11, 0x04, 0x20, 0x01, 0x08, 0x11, 0x02, 0x10, 0x00},
       RunStatus::ok, {{0x20, 4, false}, {0x20, 8, true}, {0x30, 2, false}}},
      {"negative 3-byte delta", {0x31, 0x01, 0x00, 0x00, 0x10, 0x31, 0x01, 0x00, 0x00, 0xF0, 0x00},
       RunStatus::ok, {{0x100000, 1, false}, {0x100000u - 0x100000u, 1, false}}},
      {"4-byte delta wraps", {0x41, 0x01, 0x10, 0, 0, 0, 0x41, 0x01, 0xF0, 0xFF, 0xFF, 0xFF, 0x00},
       RunStatus::ok, {{0x10, 1, false}, {0x00, 1, false}}},
      {"length field over 8 bytes", {0x11, 0x01, 0x05, 0x19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 6, 0},
       RunStatus::overlongField, {{0x05, 1, false}}},
      {"header 90h and above", {0x91, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, RunStatus::overlongField,
       {}},
      {"5-byte cluster number past 2^32", {0x51, 0x02, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00},
       RunStatus::ok, {{uint64_t{3} << 32, 2, false}}},
      {"8-byte negative delta and 5-byte length",
       {0x51, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03, 0x85, 0x00, 0x00, 0x00, 0x00, 0x01,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00},
       RunStatus::ok, {{uint64_t{3} << 32, 1, false}, {(uint64_t{3} << 32) - 1, uint64_t{1} << 32, false}}},
      {"no terminator", {0x11, 0x02, 0x07}, RunStatus::unterminated, {{0x07, 2, false}}},
      {"field cut by the end", {0x11, 0x02, 0x07, 0x22, 0x01}, RunStatus::unterminated,
       {{0x07, 2, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ClusterRun> runs;
    EXPECT_EQ(decodeDataRuns(c.bytes, runs), c.status);
    ASSERT_EQ(runs.size(), c.runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].firstCluster, c.runs[i].firstCluster) << i;
      EXPECT_EQ(runs[i].clusters, c.runs[i].clusters) << i;
      EXPECT_EQ(runs[i].hole, c.runs[i].hole) << i;
    }
  }
}

TEST(NtfsRuns, SectorRunsReadHolesAsZerosAndSplitMergedUnits) {
  SectorRunList plain;
  appendSectorRuns({{0, 3, true}, {0x20, 4, false}, {0x20, 8, true}}, 2, 0, plain);
  EXPECT_EQ(plain.mapSector(0), 0u);          // hole at the start
  EXPECT_EQ(plain.mapSector(6), 0x40u);
  EXPECT_EQ(plain.mapSector(13), 0x47u);
  EXPECT_EQ(plain.mapSector(14), 0u);         // hole after data
  EXPECT_EQ(plain.mapSector(30), kNoFileSector);

  // A stored (uncompressed) unit of 16 clusters merged with the next unit's 3 stored clusters,
  // then the hole ending that unit: the second unit still starts a run of its own.
  SectorRunList units;
  appendSectorRuns({{100, 19, false}, {100, 13, true}}, 1, 16, units);
  std::vector<SectorRun> pieces;
  EXPECT_FALSE(units.compressedUnitAt(0, 16, pieces));
  ASSERT_TRUE(units.compressedUnitAt(16, 16, pieces));
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].start, 116u);
  EXPECT_EQ(pieces[0].count, 3u);
  EXPECT_EQ(units.mapSector(20), 0u);
  EXPECT_EQ(units.mapSector(15), 115u);
  // A hole running over whole units after a partial one still closes the first unit.
  SectorRunList long_hole;
  appendSectorRuns({{50, 5, false}, {50, 27, true}}, 1, 16, long_hole);
  EXPECT_TRUE(long_hole.compressedUnitAt(0, 16, pieces));
  EXPECT_EQ(long_hole.mapSector(31), 0u);

  // A run of 2^61 clusters of 8 sectors: its sectors do not fit in 64 bits. The file is cut at
  // the largest map; the run after it is not moved to the front.
  SectorRunList huge;
  appendSectorRuns({{10, uint64_t{1} << 61, false}, {20, 1, false}}, 8, 0, huge);
  EXPECT_EQ(huge.totalSectors(), kMaxFileSectors);
  EXPECT_EQ(huge.mapSector(0), 80u);
  EXPECT_EQ(huge.mapSector(kMaxFileSectors - 1), 80u + kMaxFileSectors - 1);
}

TEST(NtfsRuns, CompressedUnitStoredInSeveralRunsGivesEveryPiece) {
  // Unit 0: 3 + 2 + 1 clusters in three runs, then the sparse tail; unit 1 is stored in one
  // own run of 4 clusters before its tail; unit 2 is stored in full.
  SectorRunList runs;
  // A unit is 16 clusters of 2 sectors, so units begin at sectors 0, 32 and 64, and cluster 100
  // becomes sector 200.
  appendSectorRuns({{100, 3, false}, {300, 2, false}, {40, 1, false}, {40, 10, true},
                    {500, 4, false}, {500, 12, true}, {700, 16, false}},
                   2, 16, runs);
  std::vector<SectorRun> pieces;
  ASSERT_TRUE(runs.compressedUnitAt(0, 32, pieces));
  // Pieces come in file order, not disk order: the one at sector 80 stays last.
  const std::vector<std::pair<uint32_t, uint32_t>> unit0 = {{200, 6}, {600, 4}, {80, 2}};
  ASSERT_EQ(pieces.size(), unit0.size());
  for (size_t i = 0; i < unit0.size(); ++i) {
    EXPECT_EQ(pieces[i].start, unit0[i].first);
    EXPECT_EQ(pieces[i].count, unit0[i].second);
  }
  ASSERT_TRUE(runs.compressedUnitAt(32, 32, pieces));
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].start, 1000u);
  EXPECT_EQ(pieces[0].count, 8u);
  EXPECT_FALSE(runs.compressedUnitAt(64, 32, pieces));  // stored in full: read as it is
  // pieces held unit 1's run after the earlier success, so the emptiness check below shows that a
  // refused call does not leave old pieces behind.
  EXPECT_FALSE(runs.compressedUnitAt(6, 32, pieces));   // not a unit boundary
  EXPECT_TRUE(pieces.empty());

  // Stored sectors after the tail began, or a unit cut short by the end of the map: no unit.
  SectorRunList broken;
  // A run repeating the previous start is a hole, so this is 4 stored, 4 sparse, then 8 stored
  // sectors: 16 in all, but with data after the hole.
  broken.append(10, 4);
  broken.append(10, 4);
  broken.append(90, 8);
  EXPECT_FALSE(broken.compressedUnitAt(0, 16, pieces));
  SectorRunList cut;
  cut.append(10, 4);
  cut.append(10, 4);
  EXPECT_FALSE(cut.compressedUnitAt(0, 16, pieces));
}

// The sector map walked run by run from the start, as a reference for the searched map.
uint64_t linearMapSector(const std::vector<SectorRun>& runs, uint64_t index) {
  uint64_t previousStart = 0;
  for (const SectorRun& run : runs) {
    if (index < run.count) return run.start == previousStart ? 0 : run.start + index;
    index -= run.count;
    previousStart = run.start;
  }
  return kNoFileSector;
}

TEST(NtfsRuns, ManyRunsMapLikeARunByRunWalk) {
  // 10,000 runs: stored runs, holes (a start repeating the one before), runs of no sectors
  // (whose start still counts for the next run's hole test), a first run starting at 0.
  SectorRunList list;
  std::vector<SectorRun> runs;
  uint32_t seed = 12345, start = 0;
  for (int k = 0; k < 10000; ++k) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t kind = (seed >> 16) % 8;
    const uint32_t count = kind == 0 ? 0 : 1 + (seed >> 8) % 37;
    if (kind > 2 || k == 0) start = k == 0 ? 0 : start + 40 + (seed >> 4) % 1000;  // else a hole
    runs.push_back({start, count});
    list.append(start, count);
  }
  uint64_t total = 0;
  for (const SectorRun& r : runs) total += r.count;
  ASSERT_EQ(list.totalSectors(), total);

  std::vector<uint32_t> probes = {0, 1, uint32_t(total) - 1, uint32_t(total), uint32_t(total) + 1,
                                  0x7FFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF};
  uint64_t at = 0;
  for (const SectorRun& r : runs) {
    for (uint64_t p : {at, at + 1, at + r.count - 1, at + r.count})
      if (p < 0xFFFFFFFF) probes.push_back(uint32_t(p));
    at += r.count;
  }
  for (uint32_t p : probes) ASSERT_EQ(list.mapSector(p), linearMapSector(runs, p)) << p;
  int holes = 0, stored = 0;
  for (uint32_t p = 0; p < total; ++p) (list.mapSector(p) == 0 ? holes : stored)++;
  EXPECT_GT(holes, 1000);
  EXPECT_GT(stored, 1000);

  // Compressed units found after the search are those a walk from the first run finds.
  SectorRunList units;
  std::vector<SectorRun> unitRuns;
  for (int k = 0; k < 10000; ++k) {
    const uint32_t s = 1000 + 100 * uint32_t(k / 2);
    const uint32_t n = k % 2 == 0 ? 1 + k % 15 : 16 - (1 + (k - 1) % 15);
    unitRuns.push_back({s, n});
    units.append(s, n);
  }
  std::vector<SectorRun> pieces;
  for (uint32_t u = 0; u < 5000; ++u) {
    ASSERT_TRUE(units.compressedUnitAt(u * 16, 16, pieces)) << u;
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].start, unitRuns[2 * u].start);
    EXPECT_EQ(pieces[0].count, unitRuns[2 * u].count);
  }
  EXPECT_FALSE(units.compressedUnitAt(5000 * 16, 16, pieces));
  EXPECT_FALSE(SectorRunList().compressedUnitAt(0, 16, pieces));
  EXPECT_EQ(SectorRunList().mapSector(0), kNoFileSector);

  // 8-byte lengths can claim more than 2^64 bytes together: the map stops at 2^55 sectors.
  SectorRunList huge;
  huge.append(10, 4);
  huge.append(10, ~uint64_t{0} - 2);
  huge.append(500, ~uint64_t{0} - 2);
  EXPECT_EQ(huge.totalSectors(), kMaxFileSectors);
  EXPECT_EQ(huge.mapSector(3), 13u);
  EXPECT_EQ(huge.sparseSectorsAt(4), kMaxFileSectors - 4);
  EXPECT_EQ(huge.mapSector(kMaxFileSectors), kNoFileSector);
}

// Builds a record of two 512-byte sectors. The array at 30h holds the sequence number, then the
// original last word of each sector, so a full count is 1 + 2 = 3. With mismatch set only the
// second sector's end is wrong, which a check of the first sector alone would miss.
std::vector<uint8_t> recordWithUsa(uint16_t count, uint16_t seq, bool mismatch) {
  std::vector<uint8_t> r(1024, 0);
  std::memcpy(r.data(), "FILE", 4);
  put16(r, kRecUsaOffset, 0x30);
  put16(r, kRecUsaCount, count);
  put16(r, 0x30, seq);
  put16(r, 0x32, 0xAAAA);
  put16(r, 0x34, 0xBBBB);
  put16(r, 510, seq);
  put16(r, 1022, mismatch ? seq + 1 : seq);
  return r;
}

TEST(NtfsRecord, UpdateSequenceCheck) {
  struct Case {
    const char* name;
    uint16_t count;
    bool mismatch;
    RecordCheck expected;
  };
  const Case cases[] = {
      {"matching 1 KiB record", 3, false, RecordCheck::ok},
      {"block end mismatch", 3, true, RecordCheck::badUpdateSequence},
      {"count 1 skips the check", 1, true, RecordCheck::ok},
      {"count 9 is refused", 9, false, RecordCheck::badUpdateSequence},
      {"count beyond the record's sectors", 4, false, RecordCheck::badUpdateSequence},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> r = recordWithUsa(c.count, 0x0007, c.mismatch);
    EXPECT_EQ(applyUpdateSequence(r, 2), c.expected);
    if (c.expected == RecordCheck::ok && c.count == 3) {
      EXPECT_EQ(le16(r, 510), 0xAAAA);
      EXPECT_EQ(le16(r, 1022), 0xBBBB);
    }
  }
  // A 4 KiB record has nine words (the sequence number and one per 512 bytes); ten are refused.
  std::vector<uint8_t> big(4096, 0);
  std::memcpy(big.data(), "FILE", 4);
  put16(big, kRecUsaOffset, 0x30);
  put16(big, kRecUsaCount, 9);
  put16(big, 0x30, 0x0042);
  for (uint16_t j = 1; j <= 8; ++j) {
    put16(big, 0x30 + 2 * j, 0x1100 + j);
    put16(big, j * 512 - 2, 0x0042);
  }
  std::vector<uint8_t> refused = big;
  EXPECT_EQ(applyUpdateSequence(big, 8), RecordCheck::ok);
  for (uint16_t j = 1; j <= 8; ++j) EXPECT_EQ(le16(big, j * 512 - 2), 0x1100 + j) << j;
  put16(refused, kRecUsaCount, 10);
  EXPECT_EQ(applyUpdateSequence(refused, 8), RecordCheck::badUpdateSequence);
  EXPECT_EQ(applyUpdateSequence(std::span<uint8_t>(refused.data(), 4096), 9),
            RecordCheck::badUpdateSequence);

  std::vector<uint8_t> r = recordWithUsa(3, 7, false);
  r[0] = 'B';
  EXPECT_EQ(applyUpdateSequence(r, 2), RecordCheck::noSignature);
}

TEST(NtfsRecord, AttributeWalkStopsAtBadLengths) {
  // Lays attributes out one after another from 38h, writing just type and length, and puts the end
  // marker after the last.
  auto record = [](std::vector<std::pair<uint32_t, uint32_t>> attrs, uint32_t inUse) {
    std::vector<uint8_t> r(1024, 0);
    std::memcpy(r.data(), "FILE", 4);
    put16(r, kRecFirstAttribute, 0x38);
    put32(r, kRecBytesInUse, inUse);
    size_t at = 0x38;
    for (auto [type, length] : attrs) {
      put32(r, at, type);
      put32(r, at + 4, length);
      // A zero length still moves on 8 bytes, so the next entry does not overwrite the type and
      // length just written.
      at += length ? length : 8;
    }
    put32(r, at, kAttrTypeEnd);
    return r;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> rec;
    size_t walked;
  };
  // The lengths 60h + 68h = C8h put the end marker at 100h, and 8 more bytes cover it. With C7h
  // the second attribute ends one byte beyond the bytes in use and is not counted.
  const Case cases[] = {
      {"two attributes and the end", record({{0x10, 0x60}, {0x30, 0x68}}, 0x38 + 0xC8 + 8), 2},
      {"length 0 ends the walk", record({{0x10, 0x60}, {0x30, 0}, {0x80, 0x48}}, 0x200), 1},
      {"one byte past the bytes in use", record({{0x10, 0x60}, {0x30, 0x68}}, 0x38 + 0xC7), 1},
      {"shorter than its header", record({{0x10, 0x10}}, 0x200), 0},
      {"bytes in use past the record", record({{0x10, 0x60}}, 0xFFFFFFF0), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(walkAttributes(c.rec).size(), c.walked);
  }
}

std::string shortText(const std::array<uint8_t, kShortNameLength>& s) {
  return std::string(s.begin(), s.end());
}

TEST(NtfsNames, DosSplitAndAliases) {
  EXPECT_EQ(shortText(splitDosName("README.TXT")), "README  TXT");
  // splitDosName cuts at the first dot, while makeShortAlias below cuts at the last.
  EXPECT_EQ(shortText(splitDosName("A.B.C")), "A       B.C");
  EXPECT_EQ(shortText(splitDosName("LONGNAMEX")), "LONGNAME   ");
  struct Case {
    const char* name;
    std::string longName;
    uint32_t record;
    const char* alias;
  };
  // The record number in hex always stays whole and the base gives way to fit 8 characters: ~40
  // leaves room for five letters, ~7FFFFF for one. Spaces and a leading dot are dropped, other
  // unusable characters become underscores.
  const Case cases[] = {
      {"long name with extension", "Long Document Name.txt", 0x40, "LONGD~40TXT"},
      {"last dot starts the extension", "Mixed.Case.Name", 0x178, "MIXE~178NAM"},
      {"illegal characters", "a+b=c[1];x", 0x1F, "A_B_C~1F   "},
      {"tilde in the name is not a separator", "x~y", 0x21, "X_Y~21     "},
      {"leading dot", ".profile", 0x30, "PROFI~30   "},
      {"large record number", "data.bin", 0x7FFFFF, "D~7FFFFFBIN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shortText(makeShortAlias(c.longName, c.record)), c.alias);
  }
  // The numbers share their last two hex digits, so an alias keeping only those would collide.
  EXPECT_NE(shortText(makeShortAlias("same name.txt", 0x41)),
            shortText(makeShortAlias("same name.txt", 0x141)));
}

TEST(NtfsNames, AValid83NameIsItsOwnAlias) {
  // Names are in the screen's code page: 82h is e acute, 90h E acute.
  struct Case {
    std::string name;
    const char* alias;  // nullptr: not a valid 8.3 name
  };
  const Case cases[] = {
      {"size_0.bin", "SIZE_0  BIN"}, {"LOSTC3.TXT", "LOSTC3  TXT"},
      {"README", "README     "},    {"Makefile.in", "MAKEFILEIN "},
      {"caf\x82.txt", "CAF\x90    TXT"}, {"\x84\x94.txt", "\x8E\x99      TXT"},
      {"a.b.c", nullptr},            {"toolongname.txt", nullptr},
      {"page.html", nullptr},        {"two words.txt", nullptr},
      {".profile", nullptr},         {"name.", nullptr},
      {"a+b.txt", nullptr},          {"x~y", nullptr},
      {"box\xB0.txt", nullptr},      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<uint8_t, kShortNameLength> out;
    // The filler exposes any byte ownShortName leaves unwritten, such as missing space padding.
    out.fill('?');
    ASSERT_EQ(ownShortName(c.name, out), c.alias != nullptr);
    if (c.alias) {
      EXPECT_EQ(shortText(out), c.alias);
    }
  }
  // The generated alias keeps the code page's letters too.
  EXPECT_EQ(shortText(makeShortAlias("caf\x82 au lait.txt", 0x41)), "CAF\x90" "A~41TXT");
}

}  // namespace
}  // namespace kv
