// GPT disks made by sfdisk: the drive table, the Drives list rows (checked against mmls), the
// volumes behind them, the damaged and hostile variants, and the image of a GPT disk read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "disk/gpt.h"
#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "disk/sector_source.h"
#include "shell/drive_list.h"
#include "shell/shell_state.h"
#include "support/gpt_builder.h"
#include "support/image_bios.h"
#include "support/image_source.h"
#include "support/mmls_rows.h"
#include "support/temp_folder.h"

namespace kv {
namespace {

using test::fixturePath;

struct Row {
  uint8_t kind;
  uint64_t start;
  uint64_t count;
  std::string text;  // the row after its branch, or the GPT type row name
  bool operator==(const Row&) const = default;
};

std::string rowTail(uint8_t i) {
  std::string s(driveRowText(i).view());
  const size_t arrow = s.find("\xC0\xC4\x10 ");
  return arrow == std::string::npos ? s.substr(1) : s.substr(arrow + 4);
}

std::vector<Row> rows() {
  std::vector<Row> out;
  for (uint8_t i = 0; i < driveListCount; ++i)
    out.push_back({driveList[i].kind, driveList[i].startSector, driveList[i].sectorCount,
                   rowTail(i)});
  return out;
}

class GptDisk : public ::testing::Test {
 protected:
  void SetUp() override { resetDriveList(); }
  void TearDown() override { resetDriveList(); }
  void load(const std::string& image) {
    ASSERT_TRUE(bios.attachFile(0x80, image));
    bios.install();
    ASSERT_TRUE(buildDriveList());
  }
  test::ImageBiosDisk bios;
};

const std::vector<Row> kGptRows = {
    {KindHardDisk, 0, 81920, "HDD 80h"},
    {KindLogical, 2048, 16384, "Logical C:"},
    {KindGptPartition, 18432, 2048, "MS reserved"},
    {KindLogical, 20480, 16384, "Logical D:"},
    {KindUnallocated, 36864, 2048, "Unallocated"},
    {KindLogical, 38912, 32768, "Logical E:"},
    {KindGptPartition, 71680, 2048, "Linux"},
    {KindUnallocated, 73728, 8159, "Unallocated"},
};

TEST_F(GptDisk, ListsEveryEntryInOrderWithLettersForItsVolumes) {
  load(fixturePath("gpt_disk.img"));
  EXPECT_EQ(rows(), kGptRows);
  const GptTable* t = validGptTable(2);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->source, GptSource::primary);
  EXPECT_EQ(formatGuid(t->header.diskGuid), "4B56D15C-0000-4000-8000-000000000017");
  // Letters go to the EFI system volume (FAT16) and the two NTFS volumes, by their boot sectors.
  EXPECT_EQ(partitionClass(logicalDrives[2].partitionType), ClassFat16);
  EXPECT_EQ(logicalDrives[3].partitionType, 0x07);
  EXPECT_EQ(logicalDrives[4].partitionType, 0x07);
  EXPECT_FALSE(logicalDrives[5].present);
  // Each lettered entry knows its slot; a row without a letter finds its own entry.
  EXPECT_EQ(gptEntryOfSlot(3), &t->entries[2]);
  EXPECT_EQ(findGptEntry(2, 18432), &t->entries[1]);
  EXPECT_EQ(findGptEntry(2, 20480), nullptr);
}

// mmls (The Sleuth Kit) reads the same table: every partition it lists is a row with the same
// start, length and name.
TEST_F(GptDisk, AgreesWithMmls) {
  load(fixturePath("gpt_disk.img"));
  std::ifstream in(fixturePath("gpt_disk.mmls"));
  std::string text;
  int partitions = 0;
  while (std::getline(in, text)) {
    test::MmlsRow row;
    if (!test::parseMmlsRow(text, row)) continue;
    ++partitions;
    SCOPED_TRACE(text);
    const uint64_t start = row.start;
    const uint64_t length = row.length;
    // mmls prints UTF-8; without "Unicode.dat" the name shows its Latin-1 bytes.
    std::string name = row.description;
    for (size_t at; (at = name.find("\xC3\xA9")) != std::string::npos;) name.replace(at, 2, "\xE9");
    const GptTable* t = validGptTable(2);
    ASSERT_NE(t, nullptr);
    const GptEntry* g = nullptr;
    for (const GptEntry& e : t->entries)
      if (e.firstLba == start) g = &e;
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->sectorCount(), length);
    EXPECT_EQ(std::string(gptEntryName(*g).view()), name);
    bool listed = false;
    for (const Row& r : rows()) listed |= r.start == start && r.count == length;
    EXPECT_TRUE(listed);
  }
  EXPECT_EQ(partitions, 5);
}

struct VolumeCase {
  uint8_t slot;
  const char* file;  // a name in the root folder
};

TEST_F(GptDisk, EveryVolumeBrowses) {
  load(fixturePath("gpt_disk.img"));
  const VolumeCase cases[] = {{2, "EFI"}, {3, "HELLO.TXT"}, {4, "docs"}};
  for (const VolumeCase& c : cases) {
    SCOPED_TRACE(c.file);
    LogicalDriveSource source(c.slot);
    auto fs = makeFileSystem(logicalDrives[c.slot].fileSystemKind(), &source,
                             logicalDrives[c.slot].sectorCount);
    ASSERT_TRUE(fs && fs->isValid());
    ASSERT_EQ(fs->readFolder(0, 0), 0);
    bool found = false;
    for (uint16_t i = 0; i < fs->itemCount(); ++i) {
      std::string shown(fs->folderListing().displayName(i).view());
      found |= shown.find(c.file) != std::string::npos;
    }
    EXPECT_TRUE(found);
  }
}

TEST_F(GptDisk, ARowWithoutLetterReadsOnlyItsOwnSectors) {
  load(fixturePath("gpt_disk.img"));
  PartitionRangeSource source(2, 18432, 2048);
  EXPECT_EQ(source.sectorLimit(), 2048u);
  EXPECT_EQ(source.readSector(2047), 0);
  EXPECT_EQ(source.readSector(2048), 0x04);
}

// The damaged copies: the backup header stands in for the primary; both broken leave the MBR
// view (the protective entry's extent as one unallocated area, which the scan can search); a
// hybrid MBR defers to the GPT; a disagreeing backup is noted and the primary used.
TEST_F(GptDisk, DamagedCopiesFallBackAsExpected) {
  struct Case {
    const char* image;
    bool gpt;
    GptSource source;
    bool disagrees;
  };
  const Case cases[] = {
      {"gpt_primary_bad.img", true, GptSource::backup, false},
      {"gpt_hybrid.img", true, GptSource::primary, false},
      {"gpt_backup_other.img", true, GptSource::primary, true},
      {"gpt_both_bad.img", false, GptSource::none, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    load(fixturePath(c.image));
    EXPECT_TRUE(gptTables[2].protectiveMbr);
    EXPECT_EQ(gptTables[2].source, c.source);
    EXPECT_EQ(gptTables[2].backupDisagrees, c.disagrees);
    if (c.gpt) {
      EXPECT_EQ(rows(), kGptRows);
    } else {
      const std::vector<Row> mbrView = {{KindHardDisk, 0, 81920, "HDD 80h"},
                                        {KindUnallocated, 2048, 79872, "Unallocated"}};
      EXPECT_EQ(rows(), mbrView);
      EXPECT_EQ(gptTables[2].primaryCheck, GptHeaderCheck::badHeaderCrc);
      EXPECT_EQ(gptTables[2].backupCheck, GptHeaderCheck::badHeaderCrc);
    }
  }
}

// Hostile tables made with sfdisk and patched (CRCs recomputed): a header out of range leaves the
// MBR view; damaged entries are rows without letters.
TEST_F(GptDisk, HostileTablesGiveRowsNotLetters) {
  struct Case {
    const char* image;
    GptHeaderCheck check;
  };
  const Case cases[] = {
      {"gpt_hostile_entry_size.img", GptHeaderCheck::badEntrySize},
      {"gpt_hostile_count.img", GptHeaderCheck::badEntryCount},
      {"gpt_hostile_array.img", GptHeaderCheck::arrayOutsideDisk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    load(fixturePath(c.image));
    EXPECT_FALSE(gptTables[2].valid());
    EXPECT_EQ(gptTables[2].primaryCheck, c.check);
    EXPECT_EQ(gptTables[2].backupCheck, c.check);
    EXPECT_FALSE(logicalDrives[2].present);
  }

  load(fixturePath("gpt_hostile_entries.img"));
  const GptTable* t = validGptTable(2);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->entries.size(), 4u);
  EXPECT_EQ(t->entries[0].check, GptEntryCheck::lastBeforeFirst);
  EXPECT_EQ(t->entries[1].check, GptEntryCheck::outsideDisk);
  EXPECT_EQ(t->entries[2].check, GptEntryCheck::ok);
  EXPECT_EQ(t->entries[3].check, GptEntryCheck::overlaps);
  EXPECT_FALSE(logicalDrives[2].present);
  const std::vector<Row> expected = {
      {KindHardDisk, 0, 8192, "HDD 80h"},
      {KindGptPartition, 5000, 0, "Basic data"},
      {KindGptPartition, 6000, 2192, "Basic data"},
      {KindUnallocated, 34, 2966, "Unallocated"},
      {KindGptPartition, 3000, 2001, "Basic data"},
      {KindGptPartition, 4096, 2048, "Basic data"},
      {KindUnallocated, 6143 + 1, 8159 - 6144, "Unallocated"},
  };
  EXPECT_EQ(rows(), expected);
}

// The image series of a GPT disk, written by the real program and read back with --hdd-style
// attachment, gives the same rows, names and types.
TEST_F(GptDisk, ImageOfTheDiskShowsTheSameTable) {
  test::TempFolder out;
  const std::string command = std::string(KV_PROGRAM) + " --hdd " + fixturePath("gpt_disk.img") +
                              " --drive C=" + out.path().string() + " '-image80h=C:\\' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  load((out.path() / "Drive_80.hdd").string());
  EXPECT_EQ(rows(), kGptRows);
  const GptTable* t = validGptTable(2);
  ASSERT_NE(t, nullptr);
  std::vector<std::string> described;
  for (const GptEntry& e : t->entries)
    described.push_back(std::string(gptTypeName(e.typeGuid)) + "/" +
                        std::string(gptEntryName(e).view()));
  const std::vector<std::string> expected = {
      "EFI system/EFI system partition", "Microsoft reserved/Microsoft reserved partition",
      "Basic data/Data one", "Basic data/Donn\xE9" "es deux", "Linux filesystem/linux root"};
  EXPECT_EQ(described, expected);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// A crafted GPT of 300 small entries has more rows than the list holds: the disk shows the rows
// that fit, leaving room for the disks after it (the HDD row of a later GPT disk, every row of a
// later MBR disk), and start-up goes on; nothing reads off the disk.
TEST_F(GptDisk, MoreEntriesThanTheListHoldsFillItAndStop) {
  auto manyEntries = [] {
    test::GptDiskBuilder b(8192);
    b.entryCount = 512;
    for (uint64_t i = 0; i < 300; ++i)
      b.add(test::kLinuxGuid, 200 + 20 * i, 200 + 20 * i + 9, u"x");
    b.build();
    return b.image;
  };
  test::GptDiskBuilder otherGpt(8192);
  otherGpt.add(test::kLinuxGuid, 2048, 4095, u"y");
  otherGpt.build();
  struct Case {
    const char* name;
    std::vector<uint8_t> second;  // disk 81h, none when empty
    std::vector<Row> last;        // the last rows of the list
  };
  const Case cases[] = {
      {"alone", {}, {{KindGptPartition, 200 + 20 * 126, 10, "Linux"}}},
      {"before an MBR disk",
       std::vector<uint8_t>(8192 * 512, 0),
       {{KindGptPartition, 200 + 20 * 125, 10, "Linux"},
        {KindHardDisk, 0, 8192, "HDD 81h"},
        {KindUnallocated, 2048, 6144, "Unallocated"}}},
      {"before a GPT disk",
       otherGpt.image,
       {{KindUnallocated, 210 + 20 * 125, 10, "Unallocated"},
        {KindHardDisk, 0, 8192, "HDD 81h"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ImageBiosDisk disks;
    disks.attachBytes(0x80, manyEntries());
    if (!c.second.empty()) disks.attachBytes(0x81, c.second);
    disks.install();
    EXPECT_TRUE(buildDriveList());
    EXPECT_EQ(driveListCount, kDriveListMaxEntries);
    ASSERT_NE(validGptTable(2), nullptr);
    EXPECT_EQ(validGptTable(2)->entries.size(), 300u);
    const std::vector<Row> all = rows();
    EXPECT_EQ(std::vector<Row>(all.end() - c.last.size(), all.end()), c.last);
  }
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// Entries out of disk order (as after partitions are deleted and made again): each free stretch
// of the usable area is one Unallocated row, before the earliest entry in the array that starts
// at or after its end, and no Unallocated row covers a partition.
TEST_F(GptDisk, GapsOfAnArrayOutOfDiskOrderCoverNoPartition) {
  struct Extent {
    uint64_t first;
    uint64_t last;
  };
  struct Case {
    const char* name;
    std::vector<Extent> entries;  // in array order
    std::vector<Row> expected;    // after the HDD row
  };
  const Row u = {KindUnallocated, 0, 0, "Unallocated"};
  const Row p = {KindGptPartition, 0, 0, "Linux"};
  auto at = [](Row r, uint64_t start, uint64_t count) {
    r.start = start;
    r.count = count;
    return r;
  };
  // The usable area of an 8192-sector disk with 128 entries runs from 34 to 8158.
  const Case cases[] = {
      {"second entry before the first",
       {{4096, 6143}, {2048, 4095}},
       {at(u, 34, 2014), at(p, 4096, 2048), at(p, 2048, 2048), at(u, 6144, 2015)}},
      {"last entry first",
       {{6000, 6999}, {1000, 1999}, {3000, 3999}},
       {at(u, 34, 966), at(u, 2000, 1000), at(u, 4000, 2000), at(p, 6000, 1000),
        at(p, 1000, 1000), at(p, 3000, 1000), at(u, 7000, 1159)}},
      {"middle entry last",
       {{1000, 1999}, {6000, 6999}, {3000, 3999}},
       {at(u, 34, 966), at(p, 1000, 1000), at(u, 2000, 1000), at(u, 4000, 2000),
        at(p, 6000, 1000), at(p, 3000, 1000), at(u, 7000, 1159)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetDriveList();
    test::GptDiskBuilder b(8192);
    for (const Extent& e : c.entries) b.add(test::kLinuxGuid, e.first, e.last, u"x");
    b.build();
    bios.attachBytes(0x80, b.image);
    bios.install();
    ASSERT_TRUE(buildDriveList());
    std::vector<Row> expected = {{KindHardDisk, 0, 8192, "HDD 80h"}};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(rows(), expected);
    for (const Row& r : rows()) {
      if (r.kind != KindUnallocated) continue;
      for (const Extent& e : c.entries)
        EXPECT_TRUE(r.start + r.count <= e.first || r.start > e.last)
            << "gap at " << r.start << " covers the entry at " << e.first;
    }
  }
}

}  // namespace
}  // namespace kv
