#include "disk/partition.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "disk/physical_drive.h"
#include "support/image_bios.h"
#include "support/image_source.h"

namespace kv {
namespace {

using test::fixturePath;
using test::ImageBiosDisk;
using test::ImageDiskOptions;

// One line of a fixture's .layout file (written by tests/fixtures/write_layout.sh).
struct LayoutLine {
  std::string kind;
  int number = 0;
  uint8_t type = 0;
  uint32_t tableSector = 0;
  uint32_t relativeStart = 0;
  uint32_t absoluteStart = 0;
  uint32_t sectors = 0;
};

// Returns the rows of one kind in file order. A file that can't be opened gives an empty vector
// rather than an error, so callers assert the size before they index the result.
std::vector<LayoutLine> readLayout(const std::string& name, const std::string& kind) {
  std::ifstream in(fixturePath(name));
  std::vector<LayoutLine> lines;
  std::string text;
  while (std::getline(in, text)) {
    // Blank and comment lines must be dropped before parsing, because std::stoul throws when no
    // type text was extracted.
    if (text.empty() || text[0] == '#') continue;
    std::istringstream fields(text);
    LayoutLine l;
    // The type column is hexadecimal text. Extracting straight into a uint8_t would take a single
    // character, so it goes through a string: "0C" becomes 12.
    std::string type;
    fields >> l.kind >> l.number >> type >> l.tableSector >> l.relativeStart >> l.absoluteStart >>
        l.sectors;
    l.type = static_cast<uint8_t>(std::stoul(type, nullptr, 16));
    if (l.kind == kind) lines.push_back(l);
  }
  return lines;
}

struct ExpectedDrive {
  char letter;
  uint8_t driveIndex;
  uint8_t type;
  uint32_t tableSector;
  uint32_t relativeStart;
  uint32_t sectorCount;
  const char* label;  // volume label in the boot sector (offset 43 for FAT12/16, 71 for FAT32)
};

// Checks the slots letter by letter and reads each volume's boot sector through the table, so a
// wrong tableSector or relativeStart shows as the wrong volume label.
void expectDrives(const std::vector<ExpectedDrive>& expected) {
  // Starting at 1 (B:) makes the gap check begin at C: when the list has no floppy. If the list
  // begins with A:, lastSlot drops to 0 and the next entry, C:, also checks that B: is empty.
  // Entries must be in ascending letter order.
  int lastSlot = 1;
  for (const ExpectedDrive& e : expected) {
    SCOPED_TRACE(std::string(1, e.letter) + ":");
    int slot = e.letter - 'A';
    for (int gap = lastSlot + 1; gap < slot; ++gap) EXPECT_EQ(logicalDrives[gap].present, 0);
    lastSlot = slot;
    const LogicalDrive& d = logicalDrives[slot];
    // A failed ASSERT leaves only this helper, not the calling test, and skips the remaining
    // letters.
    ASSERT_EQ(d.present, 1);
    EXPECT_EQ(d.driveIndex, e.driveIndex);
    EXPECT_EQ(d.partitionType, e.type);
    EXPECT_EQ(d.tableSector, e.tableSector);
    EXPECT_EQ(d.relativeStart, e.relativeStart);
    EXPECT_EQ(d.sectorCount, e.sectorCount);
    // A null label skips the boot sector read. The NTFS rows use it, since they have no FAT label
    // field to compare.
    if (e.label) {
      ASSERT_EQ(readLogicalSector(static_cast<uint8_t>(slot), 0), kDiskOk);
      size_t at = partitionClass(e.type) == ClassFat32 ? 71 : 43;
      std::string label(reinterpret_cast<const char*>(sectorBuffer.data()) + at, 11);
      // The 11-byte label field is padded with spaces, which are cut off before comparing. For an
      // entirely blank field find_last_not_of gives npos, and adding 1 wraps to 0, so the result
      // is an empty string.
      EXPECT_EQ(label.substr(0, label.find_last_not_of(' ') + 1), e.label);
    }
  }
  for (int slot = lastSlot + 1; slot < kLogicalDriveCount; ++slot)
    EXPECT_EQ(logicalDrives[slot].present, 0) << "slot " << slot;
  EXPECT_EQ(partitionsBeyondZ(), 0);
}

// The absolute start is the table's sector plus the relative start: 165888 + 2048 = 167936 and
// 229376 + 2048 = 231424. On the legacy disk the first partition ends where the first logical
// drive's table begins, 63 + 32067 = 32130, and the second table lies another 32130 sectors on, at
// 64260.
TEST(PartitionFixtures, LayoutFilesMatchTheDocumentedNumbers) {
  // The fixture scripts document these layouts for other suites; catch a tool that places
  // partitions differently.
  std::vector<LayoutLine> mbr = readLayout("mbr_disk.layout", "logical");
  ASSERT_EQ(mbr.size(), 2u);
  EXPECT_EQ(mbr[0].tableSector, 165888u);
  EXPECT_EQ(mbr[0].absoluteStart, 167936u);
  EXPECT_EQ(mbr[1].tableSector, 229376u);
  EXPECT_EQ(mbr[1].absoluteStart, 231424u);
  std::vector<LayoutLine> legacy = readLayout("legacy_disk.layout", "logical");
  ASSERT_EQ(legacy.size(), 2u);
  EXPECT_EQ(legacy[0].tableSector, 32130u);
  EXPECT_EQ(legacy[1].tableSector, 64260u);
  EXPECT_EQ(legacy[1].relativeStart, 63u);
}

TEST(PartitionFixtures, MbrDiskGivesPrimariesThenLogicalDrives) {
  ImageBiosDisk bios;
  ASSERT_TRUE(bios.attachFile(0x80, fixturePath("mbr_disk.img")));
  bios.install();
  buildLogicalDriveTable();

  std::vector<LayoutLine> primary = readLayout("mbr_disk.layout", "primary");
  ASSERT_EQ(primary.size(), 3u);
  // Row i of the layout must sit in entry i of the sector 0 table. Hard disk 80h has drive index
  // 2, because indexes 0 and 1 belong to the floppies.
  for (size_t i = 0; i < primary.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(partitionTables[2][i].partitionType, primary[i].type);
    EXPECT_EQ(partitionTables[2][i].relativeSector, primary[i].relativeStart);
    EXPECT_EQ(partitionTables[2][i].sectorCount, primary[i].sectors);
  }
  // Three entries are used but only the first two get letters below; the third is the extended
  // partition that leads to the logical drives.
  EXPECT_EQ(partitionTables[2][3].partitionType, 0);
  std::vector<LayoutLine> logical = readLayout("mbr_disk.layout", "logical");
  ASSERT_EQ(logical.size(), 2u);
  // No floppies: hard disk partitions still begin at C:.
  expectDrives({
      {'C', 2, 0x0C, 0, primary[0].relativeStart, primary[0].sectors, "KVFAT32"},
      {'D', 2, 0x07, 0, primary[1].relativeStart, primary[1].sectors, nullptr},
      {'E', 2, 0x06, logical[0].tableSector, logical[0].relativeStart, logical[0].sectors,
       "KVLOG1"},
      {'F', 2, 0x06, logical[1].tableSector, logical[1].relativeStart, logical[1].sectors,
       "KVLOG2"},
  });
  // Slot 3 is D:, the NTFS volume whose label check was skipped above. Its boot sector is
  // recognised by the text at offset 3 instead.
  ASSERT_EQ(readLogicalSector(3, 0), kDiskOk);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sectorBuffer.data()) + 3, 4), "NTFS");
}

TEST(PartitionFixtures, LegacyDiskReadInLbaAndChsModes) {
  for (bool extensions : {true, false}) {
    SCOPED_TRACE(extensions ? "LBA" : "CHS");
    ImageBiosDisk bios;
    ImageDiskOptions options;
    options.sectorsPerTrack = 63;
    options.extensions = extensions;
    ASSERT_TRUE(bios.attachFile(0x80, fixturePath("legacy_disk.img"), options));
    bios.install();
    buildLogicalDriveTable();
    // Confirms which mode is active. Without this, the CHS pass could quietly repeat the LBA one,
    // as both expect the same drives.
    EXPECT_EQ(physicalDrives[2].useLba, extensions ? 1 : 0);
    // The label checks read through the selected mode, so the CHS pass also exercises address
    // translation, for example for E: at sector 64260 + 63 = 64323.
    expectDrives({
        {'C', 2, 0x06, 0, 63, 32067, "KVLEGACY"},
        {'D', 2, 0x04, 32130, 63, 32067, "KVLEG16"},
        {'E', 2, 0x01, 64260, 63, 32067, "KVLEG12"},
    });
  }
}

TEST(PartitionFixtures, FloppyAndTwoDisksInLetterOrder) {
  // Every primary of every disk comes before the first logical drive, so the legacy disk's
  // primary pushes the first disk's logical drives down to F: and G:.
  ImageBiosDisk bios;
  ASSERT_TRUE(bios.attachFile(0x00, fixturePath("floppy144.img")));
  ASSERT_TRUE(bios.attachFile(0x80, fixturePath("mbr_disk.img")));
  ImageDiskOptions legacy;
  legacy.sectorsPerTrack = 63;
  ASSERT_TRUE(bios.attachFile(0x81, fixturePath("legacy_disk.img"), legacy));
  bios.install();
  buildLogicalDriveTable();
  EXPECT_EQ(partitionTables[0][0].partitionType, 0);  // floppies keep zero tables
  // The floppy is treated as one volume starting at sector 0, with 80 × 2 × 18 = 2880 sectors. B:
  // stays empty and the hard disks still begin at C:.
  expectDrives({
      {'A', 0, 0x01, 0, 0, 2880, "KVFLOPPY"},
      {'C', 2, 0x0C, 0, 2048, 81920, "KVFAT32"},
      {'D', 2, 0x07, 0, 83968, 81920, nullptr},
      {'E', 3, 0x06, 0, 63, 32067, "KVLEGACY"},
      {'F', 2, 0x06, 165888, 2048, 61440, "KVLOG1"},
      {'G', 2, 0x06, 229376, 2048, 61440, "KVLOG2"},
      {'H', 3, 0x04, 32130, 63, 32067, "KVLEG16"},
      {'I', 3, 0x01, 64260, 63, 32067, "KVLEG12"},
  });
}

TEST(PartitionTypes, ClassAndNameOfEveryCode) {
  struct Case {
    uint8_t code;
    PartitionClass cls;
    const char* name;
  };
  const Case cases[] = {
      {0x01, ClassFat12, "FAT12"},       {0x04, ClassFat16, "FAT16"},
      {0x05, ClassExtended, "Extended"}, {0x06, ClassFat16, "FAT16 (BIG)"},
      {0x07, ClassNtfs, "NTFS"},         {0x0B, ClassFat32, "FAT32"},
      {0x0C, ClassFat32, "FAT32 (LBA)"}, {0x0E, ClassFat16, "FAT16 (BIG LBA)"},
      {0x0F, ClassExtended, "Extended (LBA)"},
      // ext volumes keep the table's code, which other file systems share.
      {0x83, ClassNone, "Linux"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(partitionClass(c.code), c.cls);
    EXPECT_STREQ(partitionTypeName(c.code), c.name);
  }
  // Look-alikes of known types (hidden, Linux extended, FAT16 of other systems) have no reader;
  // every code has a row name that fits the Drives list beside a branch inside an extended
  // partition.
  for (int code = 0; code < 256; ++code) {
    bool listed = false;
    for (const Case& c : cases) listed |= c.code == code;
    SCOPED_TRACE(code);
    EXPECT_LE(partitionTypeRowName(static_cast<uint8_t>(code)).size(), 12u);
    if (!listed) {
      EXPECT_EQ(partitionClass(static_cast<uint8_t>(code)), ClassNone);
    }
  }
}

// The types no reader takes are named, so their rows and panels say what they hold.
TEST(PartitionTypes, TypesWithoutAReaderAreNamed) {
  struct Case {
    uint8_t code;
    const char* name;
    const char* row;
  };
  const Case cases[] = {
      {0x83, "Linux", "Linux"},           {0x82, "Linux swap", "Linux swap"},
      {0x8E, "Linux LVM", "Linux LVM"},   {0xFD, "Linux RAID", "Linux RAID"},
      {0xA5, "FreeBSD", "FreeBSD"},       {0xA6, "OpenBSD", "OpenBSD"},
      {0xA9, "NetBSD", "NetBSD"},         {0xAF, "HFS / HFS+", "HFS"},
      {0x1C, "Hidden FAT32 (LBA)", "Hidden FAT32"},
      {0x9A, "Unknown", "Type 9Ah"},      {0x0C, "FAT32 (LBA)", "FAT32 (LBA)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(partitionTypeName(c.code), c.name);
    EXPECT_EQ(partitionTypeRowName(c.code), c.row);
  }
}

// Crafted disks: a byte vector with hand-written MBR and EBR entries.
class CraftedDisk {
 public:
  // Sectors start zeroed, so one that gets no entry has neither partitions nor a signature.
  explicit CraftedDisk(uint32_t sectors) : bytes_(static_cast<size_t>(sectors) * 512, 0) {}

  // Writes one table entry into the given absolute sector and signs that sector. The relative
  // value is stored as passed, so the caller must know what it counts from. The index must be 0 to
  // 3, as four 16-byte entries fill the space up to the signature at offset 510.
  CraftedDisk& entry(uint32_t sector, int index, uint8_t type, uint32_t relative, uint32_t count,
                     uint8_t startHead = 0, uint16_t startSectorCylinder = 0) {
    PartitionEntry e;
    e.partitionType = type;
    e.relativeSector = relative;
    e.sectorCount = count;
    e.startHead = startHead;
    e.startSectorCylinder = startSectorCylinder;
    std::span<uint8_t> s(bytes_.data() + static_cast<size_t>(sector) * 512, 512);
    e.encode(s.subspan(kPartitionTableOffset + index * kPartitionEntrySize)
                 .first<kPartitionEntrySize>());
    return sign(sector);
  }
  CraftedDisk& sign(uint32_t sector) {
    bytes_[static_cast<size_t>(sector) * 512 + 510] = 0x55;
    bytes_[static_cast<size_t>(sector) * 512 + 511] = 0xAA;
    return *this;
  }
  // Clearing one of the two signature bytes is enough to invalidate it. Call this after the last
  // entry for the sector, because entry signs it again.
  CraftedDisk& unsign(uint32_t sector) {
    bytes_[static_cast<size_t>(sector) * 512 + 511] = 0;
    return *this;
  }
  // Moves the bytes out and leaves the object empty, so this must be the last call on it.
  std::vector<uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

// Holds no label, since crafted disks contain partition tables but no boot sectors to read one
// from.
struct Slot {
  uint8_t type;
  uint32_t tableSector;
  uint32_t relativeStart;
};

// Expects the volumes to fill the letters from C: without gaps, element i being slot i + 2, and
// the remaining slots up to Z: to be empty. An empty list thus demands that no hard disk volume
// exists. A: and B: are not looked at.
void expectSlots(const std::vector<Slot>& slots) {
  for (size_t i = 0; i < slots.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "slot " << i + 2);
    const LogicalDrive& d = logicalDrives[i + 2];
    ASSERT_EQ(d.present, 1);
    EXPECT_EQ(d.partitionType, slots[i].type);
    EXPECT_EQ(d.tableSector, slots[i].tableSector);
    EXPECT_EQ(d.relativeStart, slots[i].relativeStart);
  }
  for (size_t slot = slots.size() + 2; slot < kLogicalDriveCount; ++slot)
    EXPECT_EQ(logicalDrives[slot].present, 0) << "slot " << slot;
}

// Two different bases are at work in these chains. A data entry counts from the sector of the
// table that holds it, while a link counts from the start of the extended partition, here 100.
TEST(PartitionCrafted, ChainsAndTables) {
  struct Case {
    const char* name;
    CraftedDisk disk;
    std::vector<Slot> slots;
  };
  // Every disk has 400 sectors; the extended partition starts at 100.
  std::vector<Case> cases;
  // The link 100 leads to sector 100 + 100 = 200, although it comes before the data entry. The
  // entry in sector 200 sits at index 2, so neither position nor order within a table may matter.
  cases.push_back({"link entry before the data entry",
                   std::move(CraftedDisk(400)
                                 .entry(0, 0, 0x0F, 100, 300)
                                 .entry(100, 0, 0x05, 100, 100)
                                 .entry(100, 1, 0x06, 10, 50)
                                 .entry(200, 2, 0x0B, 5, 50)),
                   {{0x06, 100, 10}, {0x0B, 200, 5}}});
  // Sector 100 holds a signed table with a FAT16 entry, so following 85h as a chain would show up
  // as an extra slot.
  cases.push_back({"82h and 85h get no slot and start no chain",
                   std::move(CraftedDisk(400)
                                 .entry(0, 0, 0x82, 10, 50)
                                 .entry(0, 1, 0x85, 100, 100)
                                 .entry(0, 2, 0x0E, 300, 50)
                                 .entry(100, 0, 0x06, 10, 50)),
                   {{0x0E, 0, 300}}});
  // A relative value of 0 leads back to 100 + 0 = 100. The walk must end there and count the data
  // entry once.
  cases.push_back({"EBR linking to itself",
                   std::move(CraftedDisk(400)
                                 .entry(0, 0, 0x05, 100, 300)
                                 .entry(100, 0, 0x06, 10, 50)
                                 .entry(100, 1, 0x05, 0, 300)),
                   {{0x06, 100, 10}}});
  // The second table, at 200, links to 100 + 0 = 100, which was already visited. Both volumes
  // found before the loop closes are kept.
  cases.push_back({"EBR linking back to an earlier EBR",
                   std::move(CraftedDisk(400)
                                 .entry(0, 0, 0x0F, 100, 300)
                                 .entry(100, 0, 0x06, 10, 50)
                                 .entry(100, 1, 0x05, 100, 100)
                                 .entry(200, 0, 0x04, 10, 50)
                                 .entry(200, 1, 0x05, 0, 100)),
                   {{0x06, 100, 10}, {0x04, 200, 10}}});
  // The target, 100 + 0x7FFFFFF0, is far beyond the 400 sectors. Only the chain ends; the volume
  // already found stays.
  cases.push_back({"EBR link pointing outside the disk",
                   std::move(CraftedDisk(400)
                                 .entry(0, 0, 0x0F, 100, 300)
                                 .entry(100, 0, 0x06, 10, 50)
                                 .entry(100, 1, 0x05, 0x7FFFFFF0, 100)),
                   {{0x06, 100, 10}}});
  cases.push_back({"extended partition outside the disk",
                   std::move(CraftedDisk(400).entry(0, 0, 0x07, 1, 50).entry(0, 1, 0x05, 5000, 9)),
                   {{0x07, 0, 1}}});
  // The table at 200 has a well-formed entry, so the missing signature alone keeps it out.
  cases.push_back({"EBR without the signature ends the chain",
                   std::move(CraftedDisk(400)
                                 .entry(0, 0, 0x0F, 100, 300)
                                 .entry(100, 0, 0x06, 10, 50)
                                 .entry(100, 1, 0x05, 100, 9)
                                 .entry(200, 0, 0x06, 10, 50)
                                 .unsign(200)),
                   {{0x06, 100, 10}}});
  cases.push_back({"MBR without the signature",
                   std::move(CraftedDisk(400).entry(0, 0, 0x06, 10, 50).unsign(0)),
                   {}});
  // The links lead to 100 + 50 = 150 and 100 + 200 = 300. Both targets hold a volume, and only the
  // one at 300 may appear, which shows that the later link replaces the earlier one.
  cases.push_back({"last of several links decides",
                   std::move(CraftedDisk(400)
                                 .entry(0, 0, 0x0F, 100, 300)
                                 .entry(100, 0, 0x05, 50, 10)
                                 .entry(100, 1, 0x06, 10, 20)
                                 .entry(100, 2, 0x05, 200, 10)
                                 .entry(150, 0, 0x01, 1, 5)
                                 .entry(300, 0, 0x0C, 1, 5)),
                   {{0x06, 100, 10}, {0x0C, 300, 1}}});

  // The cases are not const because take empties each disk as it is attached.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBiosDisk bios;
    bios.attachBytes(0x80, c.disk.take());
    bios.install();
    buildLogicalDriveTable();
    expectSlots(c.slots);
    EXPECT_EQ(partitionsBeyondZ(), 0);
  }
}

TEST(PartitionCrafted, UnreadableSectorZeroGivesNoPartitions) {
  ImageBiosDisk bios;
  // This entry would give a drive if the sector were readable, so the empty table can only come
  // from the failing read.
  bios.attachBytes(0x80, CraftedDisk(400).entry(0, 0, 0x06, 10, 50).take());
  bios.failSector(0x80, 0);
  bios.install();
  buildLogicalDriveTable();
  EXPECT_EQ(partitionTables[2][0].partitionType, 0);
  expectSlots({});
}

TEST(PartitionCrafted, MorePartitionsThanLettersStopAtZ) {
  // Three FAT primaries on the first disk, four NTFS ones on the second, then a 30-drive chain
  // on the first disk: 37 recognised
  // partitions for the 24 letters C: to Z:.
  CraftedDisk first(4000);
  first.entry(0, 0, 0x06, 10, 5).entry(0, 1, 0x06, 20, 5).entry(0, 2, 0x06, 30, 5);
  first.entry(0, 3, 0x0F, 100, 3800);
  for (uint32_t i = 0; i < 30; ++i) {
    // The chain's tables lie at 100, 200 and so on up to 3000. Links count from 100, so the table
    // at 100 stores 100 to reach 200, and the last table has no link.
    uint32_t ebr = 100 + 100 * i;
    first.entry(ebr, 0, 0x0B, 1, 50);
    if (i + 1 < 30) first.entry(ebr, 1, 0x05, 100 * (i + 1), 100);
  }
  CraftedDisk second(400);
  for (int i = 0; i < 4; ++i) second.entry(0, i, 0x07, 10 + 10u * i, 5);
  ImageBiosDisk bios;
  bios.attachBytes(0x80, first.take());
  bios.attachBytes(0x81, second.take());
  bios.install();
  buildLogicalDriveTable();

  std::vector<Slot> expected;
  for (uint32_t i = 0; i < 3; ++i) expected.push_back({0x06, 0, 10 + 10 * i});
  for (uint32_t i = 0; i < 4; ++i) expected.push_back({0x07, 0, 10 + 10 * i});
  // The seven primaries leave 24 - 7 = 17 letters for the chain. The last, with i = 16, has its
  // table at 100 + 1600 = 1700.
  for (uint32_t i = 0; expected.size() < 24; ++i) expected.push_back({0x0B, 100 + 100 * i, 1});
  expectSlots(expected);
  EXPECT_EQ(logicalDrives[25].tableSector, 1700u);  // Z: is the 17th logical drive
  // The 13 volumes without a letter are counted, not stored.
  EXPECT_EQ(partitionsBeyondZ(), 37 - 24);
}

TEST(PartitionCrafted, DegenerateGeometryTakesSectorsPerTrackFromTheTable) {
  // A BIOS reporting 1 head, 1 cylinder, 1 sector per track: entries starting at cylinder 0,
  // head 1, sector 1 give the real track length (the last such entry wins).
  struct Case {
    const char* name;
    ImageDiskOptions geometry;
    uint32_t expectedSectorsPerTrack;
  };
  ImageDiskOptions degenerate;
  degenerate.heads = 1;
  degenerate.sectorsPerTrack = 1;
  degenerate.cylinders = 1;
  // Differs from the degenerate geometry in the cylinder count alone, to show that all three
  // values must be 1 before the partition table is consulted.
  ImageDiskOptions twoCylinders = degenerate;
  twoCylinders.cylinders = 2;
  const Case cases[] = {
      {"1/1/1", degenerate, 63},
      {"1/2/1 is not degenerate", twoCylinders, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CraftedDisk disk(200);
    // For cylinder 0, head 1, sector 1 the address formula reduces to one full track, so the
    // relative sector, 63, is the track length.
    disk.entry(0, 0, 0x06, 63, 50, 1, 0x0001);
    // Were this entry counted, it would win as the later one and give 120.
    disk.entry(0, 1, 0x06, 120, 50, 0, 0x0001);  // head 0: does not count
    ImageBiosDisk bios;
    bios.attachBytes(0x80, disk.take(), c.geometry);
    bios.install();
    buildLogicalDriveTable();
    EXPECT_EQ(physicalDrives[2].sectorsPerTrack, c.expectedSectorsPerTrack);
    EXPECT_EQ(physicalDrives[2].heads, 1u);
    EXPECT_EQ(physicalDrives[2].cylinders, c.geometry.cylinders);
  }
  CraftedDisk twoMatches(200);
  // Entries 0 and 2 both qualify, with 63 and 32; the later one decides.
  twoMatches.entry(0, 0, 0x06, 63, 50, 1, 0x0001).entry(0, 2, 0x06, 32, 20, 1, 0x0001);
  ImageBiosDisk bios;
  bios.attachBytes(0x80, twoMatches.take(), degenerate);
  bios.install();
  buildLogicalDriveTable();
  EXPECT_EQ(physicalDrives[2].sectorsPerTrack, 32u);
}

TEST(PartitionCrafted, SecondCallChangesNothing) {
  ImageBiosDisk bios;
  bios.attachBytes(0x80, CraftedDisk(400)
                             .entry(0, 0, 0x06, 10, 50)
                             .entry(0, 1, 0x05, 100, 300)
                             .entry(100, 0, 0x01, 10, 50)
                             .take());
  bios.install();
  buildLogicalDriveTable();
  ASSERT_TRUE(logicalDriveTableBuilt());
  logicalDrives[2].partitionType = 0x07;  // as after accepting the boot sector's file system
  bios.bytes(0x80)[446 + 4] = 0x0C;       // and a disk that now reads differently
  auto tables = partitionTables;
  auto drives = logicalDrives;
  // An unchanged read count shows that the second call never touches the disk, rather than reading
  // it and finding the same values.
  uint64_t reads = bios.reads;
  buildLogicalDriveTable();
  EXPECT_EQ(bios.reads, reads);
  for (int i = 0; i < kLogicalDriveCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(logicalDrives[i].present, drives[i].present);
    EXPECT_EQ(logicalDrives[i].partitionType, drives[i].partitionType);
    EXPECT_EQ(logicalDrives[i].tableSector, drives[i].tableSector);
  }
  // A second pass over the changed disk would have put 0x0C here.
  EXPECT_EQ(partitionTables[2][0].partitionType, tables[2][0].partitionType);
}

}  // namespace
}  // namespace kv
