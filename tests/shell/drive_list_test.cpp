#include "shell/drive_list.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "support/image_bios.h"
#include "support/image_source.h"

namespace kv {
namespace {

// Fills the disk model directly: tables are set by hand and marked built, so buildDriveList
// reads them as they stand.
class DriveListTest : public ::testing::Test {
 protected:
  // The disk model and the list are globals shared by the tests, so each test starts from a reset.
  // The built mark is set last, after the table reset.
  void SetUp() override {
    resetPhysicalDrives();
    resetLogicalDriveTable();
    resetDriveList();
    const uint8_t bios[] = {0x00, 0x01, 0x80, 0x81, 0x82, 0x83};
    for (int i = 0; i < kPhysicalDriveCount; ++i) physicalDrives[i].biosNumber = bios[i];
    markLogicalDriveTableBuilt();
  }
  void TearDown() override {
    resetPhysicalDrives();
    resetLogicalDriveTable();
    resetDriveList();
  }

  // Track size has no default here, because nearly every expected gap depends on it.
  static void hardDisk(uint8_t index, uint32_t total, uint32_t spt) {
    PhysicalDrive& d = physicalDrives[index];
    d.present = 1;
    d.useLba = 1;
    d.heads = 255;
    d.sectorsPerTrack = spt;
    d.totalSectors = total;
  }
  // Floppies use the same number for drive and slot: index 0 is A:, index 1 is B:.
  static void floppy(uint8_t index) {
    physicalDrives[index].present = 1;
    physicalDrives[index].totalSectors = 2880;
    logicalDrives[index] = LogicalDrive{1, index, 0x01, 0, 0, 2880};
  }
  // Fills the partition table only. Without a matching slot() call the partition has no drive
  // letter.
  static void primary(uint8_t drive, int entry, uint8_t type, uint32_t start, uint32_t count) {
    PartitionEntry& e = partitionTables[drive][entry];
    e.partitionType = type;
    e.relativeSector = start;
    e.sectorCount = count;
  }
  // Fills the drive letter slot only. The drive starts at table + rel, where table is 0 for a
  // primary partition and the sector of the describing EBR inside an extended one: table 151200
  // and rel 63 give 151263.
  static void slot(int letter, uint8_t drive, uint8_t type, uint32_t table, uint32_t rel,
                   uint32_t count) {
    logicalDrives[letter] = LogicalDrive{1, drive, type, table, rel, count};
  }

  static std::vector<DriveListEntry> list() {
    return std::vector<DriveListEntry>(driveList.begin(), driveList.begin() + driveListCount);
  }
};

using E = DriveListEntry;

// Makes an entry by value for case tables, where primary() would write to the global table too
// early.
PartitionEntry pe(uint8_t type, uint32_t start, uint32_t count) {
  PartitionEntry e;
  e.partitionType = type;
  e.relativeSector = start;
  e.sectorCount = count;
  return e;
}

void expectList(const std::vector<DriveListEntry>& want) {
  // Built before the comparison, so a wrong row count shows the whole list that was found.
  std::string got;
  for (int i = 0; i < driveListCount; ++i)
    got += "{kind " + std::to_string(driveList[i].kind) + ", index " +
           std::to_string(driveList[i].index) + ", start " +
           std::to_string(driveList[i].startSector) + ", count " +
           std::to_string(driveList[i].sectorCount) + "}\n";
  // Leaves this helper on a mismatch, which keeps the loop below from reading past the rows. The
  // calling test itself goes on.
  ASSERT_EQ(driveListCount, want.size()) << got;
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(driveList[i].kind, want[i].kind);
    EXPECT_EQ(driveList[i].index, want[i].index);
    EXPECT_EQ(driveList[i].partitionType, want[i].partitionType);
    EXPECT_EQ(driveList[i].startSector, want[i].startSector);
    EXPECT_EQ(driveList[i].sectorCount, want[i].sectorCount);
  }
}

TEST_F(DriveListTest, Fat32AtFirstTrackFillingTheDisk) {
  hardDisk(2, 1000000, 63);
  primary(2, 0, 0x0C, 63, 1000000 - 63);
  slot(2, 2, 0x0C, 0, 63, 1000000 - 63);
  ASSERT_TRUE(buildDriveList());
  // index depends on the kind: a drive letter slot for logical rows, 2 being C:, and a physical
  // drive for the disk, extended and unallocated rows. The first track holds the MBR and is not
  // reported as a gap.
  expectList({{KindHardDisk, 2, 0, 0, 1000000}, {KindLogical, 2, 0x0C, 63, 1000000 - 63}});
}

TEST_F(DriveListTest, Fat32At2048LeavesAGapAfterTheFirstTrack) {
  hardDisk(2, 1000000, 63);
  primary(2, 0, 0x0C, 2048, 1000000 - 2048);
  slot(2, 2, 0x0C, 0, 2048, 1000000 - 2048);
  ASSERT_TRUE(buildDriveList());
  // The gap begins after the first track and ends at the partition: 2048 - 63 = 1985.
  expectList({{KindHardDisk, 2, 0, 0, 1000000},
              {KindUnallocated, 2, 0, 63, 1985},
              {KindLogical, 2, 0x0C, 2048, 1000000 - 2048}});
}

TEST_F(DriveListTest, NoPartitionTableGivesOneUnallocatedArea) {
  floppy(0);
  hardDisk(2, 500000, 63);
  hardDisk(3, 4096000, 2048);
  ASSERT_TRUE(buildDriveList());
  // The two disks differ in track size, and so does the start of their free area: 63 on one, 2048
  // on the other.
  expectList({{KindFloppy, 0, 0x01, 0, 2880},
              {KindHardDisk, 2, 0, 0, 500000},
              {KindUnallocated, 2, 0, 63, 500000 - 63},
              {KindHardDisk, 3, 0, 0, 4096000},
              {KindUnallocated, 3, 0, 2048, 4096000 - 2048}});
}

// Extended partition at 100,800 (a track multiple) of 200,000 sectors holding two FAT16 drives,
// each one track after its EBR; the second EBR lies right after the first drive.
TEST_F(DriveListTest, ExtendedWithTwoLogicalDrivesAndATrailingGap) {
  const uint32_t spt = 63, ext = 100800, extLen = 200000;
  hardDisk(2, 400000, spt);
  primary(2, 0, 0x06, 63, ext - 63);
  primary(2, 1, 0x05, ext, extLen);
  slot(2, 2, 0x06, 0, 63, ext - 63);
  const uint32_t firstLen = 50337;  // ext + 63 + 50337 = 151200, a track multiple
  const uint32_t ebr2 = ext + 63 + firstLen;
  slot(3, 2, 0x06, ext, 63, firstLen);
  slot(4, 2, 0x0E, ebr2, 63, 40000);
  ASSERT_TRUE(buildDriveList());
  // After drive E: the inside offset is raised from 50463 + 40000 + 63 to 90531; the gap row
  // starts one track before it. The extended partition ends off a track boundary, so the walk
  // resumes at the next track (300825).
  const uint32_t gapOffset = 90531;
  // In numbers, the gap row starts at 100800 + 90531 - 63 = 191268 and is 200000 - 90531 + 63 =
  // 109532 long, so it ends at 300800, exactly where the extended partition ends.
  expectList({{KindHardDisk, 2, 0, 0, 400000},
              {KindLogical, 2, 0x06, 63, ext - 63},
              {KindExtended, 2, 0x05, ext, extLen},
              {KindLogicalInExtended, 3, 0x06, ext + 63, firstLen},
              {KindLogicalInExtended, 4, 0x0E, ebr2 + 63, 40000},
              {KindUnallocatedInExtended, 2, 0, ext + gapOffset - spt, extLen - gapOffset + spt},
              {KindUnallocated, 2, 0, 300825, 400000 - 300825}});
}

TEST_F(DriveListTest, GapInsideExtendedAndLogicalWithoutSlot) {
  // The extended partition reaches the end of the disk, so no row may follow its last inner gap.
  const uint32_t spt = 63, ext = 63000, extLen = 126000;
  hardDisk(2, ext + extLen, spt);
  primary(2, 0, 0x0F, ext, extLen);
  // EBR 1 at ext describes nothing with a slot (an 83h drive); EBR 2 at ext + 63000 holds D:.
  slot(2, 2, 0x0E, ext + 63000, 63, 20000);
  ASSERT_TRUE(buildDriveList());
  // 63000 + 63 + 20000 + 63 = 83126 raised to 83160.
  expectList({{KindHardDisk, 2, 0, 0, ext + extLen},
              {KindUnallocated, 2, 0, 63, ext - 63},
              {KindExtended, 2, 0x0F, ext, extLen},
              {KindUnallocatedInExtended, 2, 0, ext, 63000},
              {KindLogicalInExtended, 2, 0x0E, ext + 63063, 20000},
              {KindUnallocatedInExtended, 2, 0, ext + 83160 - 63, extLen - 83160 + 63}});
}

TEST_F(DriveListTest, OneMebibyteAlignedLayout) {
  // A track of 2048 sectors is 1 MiB. E: ends at 811648, and the next EBR lies at 813056. Inside
  // the extended partition the walk goes to 2048 + 400000 + 2048 = 404096, raised to 405504, which
  // is sector 815104 of the disk. F: starts right there, so no gap row appears.
  const uint32_t spt = 2048, total = 2048000;
  hardDisk(2, total, spt);
  primary(2, 0, 0x0C, 2048, 202752);
  primary(2, 1, 0x07, 204800, 204800);
  primary(2, 2, 0x0F, 409600, total - 409600);
  slot(2, 2, 0x0C, 0, 2048, 202752);
  slot(3, 2, 0x07, 0, 204800, 204800);
  slot(4, 2, 0x0B, 409600, 2048, 400000);
  slot(5, 2, 0x07, 813056, 2048, total - 815104);
  ASSERT_TRUE(buildDriveList());
  expectList({{KindHardDisk, 2, 0, 0, total},
              {KindLogical, 2, 0x0C, 2048, 202752},
              {KindLogical, 3, 0x07, 204800, 204800},
              {KindExtended, 2, 0x0F, 409600, total - 409600},
              {KindLogicalInExtended, 4, 0x0B, 411648, 400000},
              {KindLogicalInExtended, 5, 0x07, 815104, total - 815104}});
}

TEST_F(DriveListTest, PartitionsWithoutASlotAreRowsOfTheirOwn) {
  hardDisk(2, 300000, 63);
  hardDisk(3, 300000, 63);
  floppy(0);
  // An 83h partition has no letter; a FAT partition whose slot is missing (beyond Z:) neither.
  primary(2, 0, 0x83, 63, 99981);
  primary(2, 1, 0x06, 100044, 50000);
  primary(2, 2, 0x06, 163863, 10000);
  slot(2, 2, 0x06, 0, 100044, 50000);
  // Slot 3 starts at 163863 too, but on the other disk: it must not be borrowed.
  slot(3, 3, 0x06, 0, 163863, 10000);
  primary(3, 0, 0x06, 163863, 10000);
  ASSERT_TRUE(buildDriveList());
  expectList({{KindFloppy, 0, 0x01, 0, 2880},
              {KindHardDisk, 2, 0, 0, 300000},
              {KindPartition, 2, 0x83, 63, 99981},
              {KindLogical, 2, 0x06, 100044, 50000},
              {KindUnallocated, 2, 0, 150066, 13797},
              {KindPartition, 2, 0x06, 163863, 10000},
              {KindUnallocated, 2, 0, 173880, 300000 - 173880},
              {KindHardDisk, 3, 0, 0, 300000},
              {KindUnallocated, 3, 0, 63, 163800},
              {KindLogical, 3, 0x06, 163863, 10000},
              {KindUnallocated, 3, 0, 173880, 300000 - 173880}});
}

TEST_F(DriveListTest, OverlapsAndEqualStartsPickTheFirstEntry) {
  // Entry 0 ends at 63 + 100000 = 100063, raised to 100107. The other two entries start before
  // that point, so the walk has already passed them.
  hardDisk(2, 200000, 63);
  primary(2, 0, 0x06, 63, 100000);
  primary(2, 1, 0x0B, 63, 5000);     // same start: entry 0 wins
  primary(2, 2, 0x0B, 50000, 5000);  // inside entry 0: never chosen
  slot(2, 2, 0x06, 0, 63, 100000);
  slot(3, 2, 0x0B, 0, 63, 5000);
  slot(4, 2, 0x0B, 0, 50000, 5000);
  ASSERT_TRUE(buildDriveList());
  // The last slot at the start wins (slot 3), with the chosen entry's length.
  expectList({{KindHardDisk, 2, 0, 0, 200000},
              {KindLogical, 3, 0x0B, 63, 100000},
              {KindUnallocated, 2, 0, 100107, 200000 - 100107}});
}

// Hostile geometry and entries must end every walk.
TEST_F(DriveListTest, DegenerateValuesCannotHangTheWalks) {
  struct Case {
    const char* name;
    uint32_t total, spt;
    std::vector<PartitionEntry> entries;
    std::vector<LogicalDrive> slots;
  };
  // The largest 32-bit value. Starts and lengths near it make start + length wrap around, which
  // could send a walk backwards.
  const uint32_t top = 0xFFFFFFFFu;
  const Case cases[] = {
      {"zero sectors per track", 1000, 0, {pe(0x06, 1, 500)}, {}},
      {"partition of length 0", 100000, 63, {pe(0x06, 63, 0)}, {{1, 2, 0x06, 0, 63, 0}}},
      {"extended of length 0", 100000, 63, {pe(0x05, 63, 0)}, {}},
      {"partition running past 2^32",
       top,
       63,
       {pe(0x06, top - 10, top)},
       {{1, 2, 0x06, 0, top - 10, top}}},
      {"extended running past 2^32",
       top,
       63,
       {pe(0x0F, top - 200, top)},
       {{1, 2, 0x06, top - 200, 63, top}, {1, 2, 0x06, top - 100, 63, 5}}},
      {"logical drive of length 0 inside",
       100000,
       63,
       {pe(0x05, 63, 90000)},
       {{1, 2, 0x06, 63, 63, 0}, {1, 2, 0x06, 63, 63, 0}}},
      {"huge track size", 100000, top, {pe(0x06, 5, 10)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case begins with a fresh table that is marked built again, or slots of the case before
    // could remain.
    resetLogicalDriveTable();
    markLogicalDriveTableBuilt();
    hardDisk(2, c.total, c.spt);
    for (size_t i = 0; i < c.entries.size(); ++i) partitionTables[2][i] = c.entries[i];
    // The first slot listed in a case becomes C:, the next D:.
    for (size_t i = 0; i < c.slots.size(); ++i) logicalDrives[2 + i] = c.slots[i];
    EXPECT_TRUE(buildDriveList());
    // The hard disk row itself must be there even when its geometry or partitions make no sense.
    EXPECT_GE(driveListCount, 1);
    // Far below the 255 rows the list can hold, so a walk that keeps adding rows until the list is
    // full is caught.
    EXPECT_LT(driveListCount, 20);
    for (int i = 0; i < driveListCount; ++i) {
      const DriveListEntry& e = driveList[i];
      // Rows of these two kinds use index as a slot number, so it must name a slot in use.
      if (e.kind == KindLogical || e.kind == KindLogicalInExtended) {
        EXPECT_TRUE(logicalDrives[e.index].present);
      }
    }
  }
}

TEST_F(DriveListTest, FoundEntriesAppendUntilTheListIsFull) {
  hardDisk(2, 100000, 63);
  ASSERT_TRUE(buildDriveList());
  ASSERT_EQ(driveListCount, 2);
  // The arguments go drive, start, count, type, while the stored row puts the type before the
  // start.
  ASSERT_TRUE(appendFoundDrive(2, 63, 1000, 0x0B));
  EXPECT_EQ(driveList[2], (E{KindFound, 2, 0x0B, 63, 1000}));
  while (driveListCount < kDriveListMaxEntries) ASSERT_TRUE(appendFoundDrive(2, 1, 2, 0x07));
  // A refused append must change neither the count nor the last row. 255 is also the largest value
  // an 8-bit count can hold.
  EXPECT_FALSE(appendFoundDrive(2, 9, 9, 0x07));
  EXPECT_EQ(driveListCount, 255);
  EXPECT_EQ(driveList[254], (E{KindFound, 2, 0x07, 1, 2}));
}

TEST_F(DriveListTest, BuildingAgainStartsFromAnEmptyList) {
  hardDisk(2, 100000, 63);
  ASSERT_TRUE(buildDriveList());
  ASSERT_TRUE(appendFoundDrive(2, 63, 1000, 0x0B));
  ASSERT_TRUE(buildDriveList());
  EXPECT_EQ(driveListCount, 2);
  // The old found row is wiped as well, not just left behind the new count.
  EXPECT_EQ(driveList[2], E{});
}

TEST(DriveListEntry, StoredFormIsElevenLittleEndianBytes) {
  // The bytes of each number differ, so a swapped field or a wrong byte order shows up. One byte
  // each for kind, index and type plus two 4-byte numbers make 11.
  E e{KindLogicalInExtended, 4, 0x0E, 0x11223344, 0xA0B0C0D0};
  std::array<uint8_t, kDriveListEntrySize> bytes{};
  e.encode(bytes);
  const std::array<uint8_t, 11> want = {5, 4, 0x0E, 0x44, 0x33, 0x22, 0x11, 0xD0, 0xC0, 0xB0, 0xA0};
  EXPECT_EQ(bytes, want);
  EXPECT_EQ(E::decode(bytes), e);
}

TEST_F(DriveListTest, RowTexts) {
  const std::string arrow = "\xC0\xC4\x10";
  struct Case {
    E entry;
    std::string text;
  };
  const Case cases[] = {
      {{KindFloppy, 1, 0x01, 0, 2880}, " Floppy B:"},
      {{KindHardDisk, 3, 0, 0, 1000}, " HDD 81h"},
      {{KindLogical, 2, 0x0C, 63, 1000}, "    " + arrow + " Logical C:"},
      {{KindExtended, 2, 0x0F, 63, 1000}, "    " + arrow + " Extended"},
      {{KindUnallocated, 2, 0, 63, 1000}, "    " + arrow + " Unallocated"},
      {{KindLogicalInExtended, 25, 0x07, 63, 1000}, "       " + arrow + " Logical Z:"},
      {{KindUnallocatedInExtended, 5, 0, 63, 1000}, "       " + arrow + " Unallocated"},
      {{KindFound, 2, 0x0C, 63, 2097152}, " Found: 1.00 Gb - FAT32 (LBA)"},
      {{KindFound, 2, 0x07, 63, 1}, " Found:  0.5 Kb - NTFS"},
      {{KindFound, 2, 0x9A, 63, 20480}, " Found: 10.0 Mb - Unknown"},
      {{KindPartition, 2, 0x83, 63, 1000}, "    " + arrow + " Linux"},
      {{KindPartitionInExtended, 2, 0x82, 63, 1000}, "       " + arrow + " Linux swap"},
      {{KindPartition, 2, 0x9A, 63, 1000}, "    " + arrow + " Type 9Ah"},
  };
  driveListCount = static_cast<uint8_t>(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) driveList[i] = cases[i].entry;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].text);
    EXPECT_EQ(driveRowText(static_cast<uint8_t>(i)).str(), cases[i].text);
  }
  EXPECT_TRUE(driveRowText(driveListCount).empty());
}

TEST_F(DriveListTest, FoundRowShowsSizeAndType) {
  driveListCount = 1;
  // 4242 * 512 = 2171904 bytes, divided by 1048576 is about 2.071, shown as 2.07.
  driveList[0] = E{KindFound, 2, 0x0B, 0, 4242};
  EXPECT_EQ(driveRowText(0).str(), " Found: 2.07 Mb - FAT32");
}

// An 83h partition whose superblock tells ext4 browses as ext4 under its table's code: the row
// names the file system, the stored form keeps 83h. Floppy-less, so the partition is row 1.
TEST(DriveListExt, ALinuxPartitionHoldingExtKeepsItsCodeAndBrowsesByItsKind) {
  if (!std::filesystem::exists(test::fixturePath("ext_mbr.img")))
    GTEST_SKIP() << "ext fixtures were not built (no mke2fs)";
  resetDriveList();
  test::ImageBiosDisk bios;
  ASSERT_TRUE(bios.attachFile(0x80, test::fixturePath("ext_mbr.img")));
  bios.install();
  ASSERT_TRUE(buildDriveList());
  int row = -1;
  for (uint8_t i = 0; i < driveListCount; ++i)
    if (driveList[i].kind == KindPartition && driveList[i].startSector == 2048) row = i;
  ASSERT_GE(row, 0);
  const DriveListEntry& e = driveList[row];
  EXPECT_EQ(e.partitionType, 0x83);
  EXPECT_EQ(e.fileSystemKind(), FsKind::ext4);
  EXPECT_TRUE(browsesWithoutLetter(e));
  EXPECT_TRUE(driveRowText(static_cast<uint8_t>(row)).str().ends_with("ext4"));
  std::array<uint8_t, kDriveListEntrySize> stored{};
  e.encode(stored);
  EXPECT_EQ(stored[2], 0x83);
  resetDriveList();
}

}  // namespace
}  // namespace kv
