#include "shell/config_dump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "platform/bios_disk.h"
#include "platform/dos_files.h"
#include "platform/services.h"

namespace kv {
namespace {

using Sector = std::array<uint8_t, 512>;
using Key = std::pair<uint8_t, uint64_t>;  // BIOS drive, absolute sector

// In-memory disks behind the extended read: sectors not stored read as a tagged sector (their
// drive and number at bytes 0-4), stored ones as stored, listed ones fail with 10h.
class MemoryBios : public BiosDiskService {
 public:
  std::map<Key, Sector> sectors;
  std::set<Key> bad;
  // Logs reads in order, failed ones included, so tests can also prove that a sector was not asked
  // for.
  std::vector<Key> reads;

  bool extensionsPresent(uint8_t) override { return true; }
  uint8_t getDriveParameters(uint8_t, std::span<uint8_t, 26>) override { return kBiosBadCommand; }
  BiosGeometryRegs getGeometry(uint8_t) override { return {}; }
  uint8_t readChs(uint8_t, uint8_t, uint8_t, uint8_t, std::span<uint8_t>) override {
    return kBiosBadCommand;
  }
  uint8_t readExtended(uint8_t drive, uint64_t lba, std::span<uint8_t> buffer) override {
    reads.emplace_back(drive, lba);
    if (bad.count({drive, lba})) return kBiosReadError;
    auto it = sectors.find({drive, lba});
    if (it != sectors.end()) {
      std::copy(it->second.begin(), it->second.end(), buffer.begin());
    } else {
      std::fill(buffer.begin(), buffer.end(), 0);
      buffer[0] = drive;
      put32(buffer, 1, static_cast<uint32_t>(lba));
    }
    return kBiosOk;
  }
  static Sector tagged(uint8_t drive, uint32_t lba) {
    Sector s{};
    s[0] = drive;
    put32(s, 1, lba);
    return s;
  }
};

// A file service that keeps what was written.
struct FakeFile {
  std::vector<uint8_t> data;
  // Holds successful writes only. A failing write adds no entry, so once failAtWrite is reached
  // any further write fails too.
  std::vector<size_t> writeSizes;
  std::string createdPath;
  bool failCreate = false;
  int failAtWrite = -1;  // index of the write that fails
  int closes = 0;
};
// The service lambdas capture nothing and reach the current test's file through this pointer,
// which is valid between SetUp and TearDown.
FakeFile* fakeFile = nullptr;

DumpFileServices fakeServices() {
  DumpFileServices s;
  s.createFile = [](const DynString& path) -> uint16_t {
    fakeFile->createdPath = path.str();
    // 0 reports a failed create. 5 is an arbitrary handle that write and close check for, which
    // shows that the handle is passed on.
    return fakeFile->failCreate ? 0 : 5;
  };
  s.write = [](uint16_t handle, const void* buffer, uint16_t count) -> uint8_t {
    EXPECT_EQ(handle, 5);
    if (static_cast<int>(fakeFile->writeSizes.size()) == fakeFile->failAtWrite) return 255;
    fakeFile->writeSizes.push_back(count);
    const auto* p = static_cast<const uint8_t*>(buffer);
    fakeFile->data.insert(fakeFile->data.end(), p, p + count);
    return 0;
  };
  s.close = [](uint16_t handle) {
    EXPECT_EQ(handle, 5);
    ++fakeFile->closes;
  };
  return s;
}

// 6 drive records of 25 bytes, 6 partition tables of 4 entries with 16 bytes each, and 26 drive
// letter slots of 16 bytes: 950 bytes before the first sector block.
constexpr size_t kTables = 150 + 384 + 416;

class ConfigDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetPhysicalDrives();
    resetLogicalDriveTable();
    const uint8_t numbers[] = {0x00, 0x01, 0x80, 0x81, 0x82, 0x83};
    for (int i = 0; i < kPhysicalDriveCount; ++i) physicalDrives[i].biosNumber = numbers[i];
    // Comes after the reset and lets the dump use the slots as the tests fill them.
    markLogicalDriveTableBuilt();
    setBiosDisk(&bios);
    fakeFile = &file;
    configDumpFiles = fakeServices();
    dosTextCapture = &printed;
  }
  // bios, file and printed die with the fixture, so the globals that point at them are cleared,
  // and the DOS file functions are put back.
  void TearDown() override {
    setBiosDisk(nullptr);
    fakeFile = nullptr;
    configDumpFiles = {dosCreateFile, dosWrite, dosClose};
    dosTextCapture = nullptr;
    resetPhysicalDrives();
    resetLogicalDriveTable();
  }

  void hardDisk(uint8_t index, uint64_t total, uint32_t spt = 63) {
    PhysicalDrive& d = physicalDrives[index];
    d.present = 1;
    d.useLba = 1;
    d.heads = 255;
    d.sectorsPerTrack = spt;
    d.totalSectors = total;
  }
  void partition(int slot, uint8_t drive, uint8_t type, uint32_t start, uint32_t count) {
    logicalDrives[slot] = LogicalDrive{1, drive, type, 0, start, count};
    PartitionEntry& e = partitionTables[drive][slot - 2];
    e.partitionType = type;
    e.relativeSector = start;
    e.sectorCount = count;
  }
  // An NTFS boot sector with 8 sectors per cluster and the two MFT cluster numbers.
  void ntfsBoot(uint8_t bios_, uint32_t lba, uint32_t mftCluster, uint32_t mirrorCluster) {
    Sector s{};
    s[13] = 8;
    put32(s, 48, mftCluster);
    put32(s, 56, mirrorCluster);
    s[510] = 0x55;
    s[511] = 0xAA;
    bios.sectors[{bios_, lba}] = s;
  }

  // Returns sector block n, counted after the tables. If the dump is too short, the check fails
  // and a zero block comes back instead of a read past the end.
  static Sector block(const std::vector<uint8_t>& dump, size_t n) {
    Sector s{};
    size_t off = kTables + n * 512;
    EXPECT_LE(off + 512, dump.size());
    if (off + 512 <= dump.size())
      std::copy(dump.begin() + off, dump.begin() + off + 512, s.begin());
    return s;
  }
  // The filler the dump holds where a sector has no source or could not be read.
  static Sector ffBlock() {
    Sector s;
    s.fill(0xFF);
    return s;
  }

  MemoryBios bios;
  FakeFile file;
  std::string printed;
};

// 950 bytes of tables and three blocks of 512 make 2486.
TEST_F(ConfigDumpTest, OneFat32PartitionGives2486Bytes) {
  hardDisk(2, 1000000);
  partition(2, 2, 0x0C, 63, 999937);
  std::vector<uint8_t> dump = buildConfigurationDump();
  ASSERT_EQ(dump.size(), 2486u);

  std::vector<uint8_t> tables;
  for (const PhysicalDrive& d : physicalDrives) {
    std::array<uint8_t, 25> r{};
    d.encode(r);
    tables.insert(tables.end(), r.begin(), r.end());
  }
  EXPECT_EQ(std::vector<uint8_t>(dump.begin(), dump.begin() + 150), tables);
  // Drive 80h has index 2, so its table starts at 150 + 2 * 64 = 278. Within an entry the type is
  // at byte 4 and the start at byte 8.
  EXPECT_EQ(dump[150 + 2 * 64 + 4], 0x0C);                  // drive 80h, entry 0, type
  EXPECT_EQ(le32(dump, 150 + 2 * 64 + 8), 63u);             // its relative sector
  // The slots start at 150 + 384 = 534, 16 bytes apart.
  EXPECT_EQ(le16(dump, 534 + 2 * 16), 1);                   // slot C: present
  EXPECT_EQ(le32(dump, 534 + 2 * 16 + 12), 999937u);        // its sector count
  EXPECT_EQ(block(dump, 0), MemoryBios::tagged(0x80, 0));   // MBR
  EXPECT_EQ(block(dump, 1), MemoryBios::tagged(0x80, 63));  // boot sector
  EXPECT_EQ(block(dump, 2), MemoryBios::tagged(0x80, 69));  // backup at sector 6
}

TEST_F(ConfigDumpTest, Fat16HasNoBackupBlockToRead) {
  hardDisk(2, 1000000);
  partition(2, 2, 0x06, 63, 500000);
  std::vector<uint8_t> dump = buildConfigurationDump();
  ASSERT_EQ(dump.size(), kTables + 3 * 512);
  EXPECT_EQ(block(dump, 1), MemoryBios::tagged(0x80, 63));
  // The block stays in the dump as filler, so a FAT16 partition takes as much room as a FAT32 one.
  EXPECT_EQ(block(dump, 2), ffBlock());
  EXPECT_EQ(bios.reads.size(), 2u);  // MBR and boot sector only
}

TEST_F(ConfigDumpTest, NtfsAddsMftAndMirrorRuns) {
  hardDisk(2, 1000000);
  partition(2, 2, 0x07, 63, 20000);
  ntfsBoot(0x80, 63, 4, 100);  // MFT at logical 32, mirror at logical 800
  // The backup block: 20000 raised to 20034 (a multiple of 63), less 1.
  ntfsBoot(0x80, 63 + 20033, 4, 200);  // its mirror field points at logical 1600
  // Block 0 is the MBR, 1 the boot sector, 2 to 9 the MFT run, 10 the backup boot sector and 11 to
  // 18 the mirror run. The mirror position comes from the backup: 200 * 8 = 1600, not the 800 of
  // the main boot sector.
  std::vector<uint8_t> dump = buildConfigurationDump();
  ASSERT_EQ(dump.size(), kTables + 512 + (512 + 4096) * 2);
  for (uint32_t k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(block(dump, 2 + k), MemoryBios::tagged(0x80, 63 + 32 + k));
    EXPECT_EQ(block(dump, 11 + k), MemoryBios::tagged(0x80, 63 + 1600 + k));
  }
  EXPECT_EQ(block(dump, 10)[56], 200);  // the backup boot sector itself
}

TEST_F(ConfigDumpTest, UnreadableSectorsBecomeFFBlocksAndKeepTheShape) {
  hardDisk(2, 1000000);
  hardDisk(3, 1000000);
  partition(2, 3, 0x07, 2048, 40000);
  // The backup boot sector: 40000 raised to 40005, less 1.
  bios.bad = {{0x80, 0}, {0x81, 2048}, {0x81, 2048 + 40004}};
  std::vector<uint8_t> dump = buildConfigurationDump();
  // Two MBRs, then one boot sector and an 8-sector run, twice: failed reads change the content but
  // not the length.
  ASSERT_EQ(dump.size(), kTables + 2 * 512 + (512 + 4096) * 2);
  EXPECT_EQ(block(dump, 0), ffBlock());                    // MBR of 80h
  EXPECT_EQ(block(dump, 1), MemoryBios::tagged(0x81, 0));  // MBR of 81h
  // Without its boot sector there is no MFT cluster to follow: all FFh, and nothing read there.
  for (size_t n = 2; n < 2 + 18; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(block(dump, n), ffBlock());
  }
  for (const Key& k : bios.reads) EXPECT_TRUE(k.second == 0 || k.second >= 2048);
}

TEST_F(ConfigDumpTest, FloppiesAreDescribedButAddNoSectorBlocks) {
  physicalDrives[0].present = 1;
  physicalDrives[0].totalSectors = 2880;
  logicalDrives[0] = LogicalDrive{1, 0, 0x01, 0, 0, 2880};
  hardDisk(2, 1000000);
  std::vector<uint8_t> dump = buildConfigurationDump();
  ASSERT_EQ(dump.size(), kTables + 512);
  EXPECT_EQ(le16(dump, 1), 1);    // floppy A: present in the drive records
  EXPECT_EQ(le16(dump, 534), 1);  // and in slot A:
  EXPECT_EQ(le32(dump, 534 + 12), 2880u);
  for (const Key& k : bios.reads) EXPECT_EQ(k.first, 0x80);
}

TEST_F(ConfigDumpTest, BackupSectorChoice) {
  struct Case {
    const char* name;
    uint8_t type;
    uint32_t start, count, spt, want;
  };
  const Case cases[] = {
      {"FAT32", 0x0B, 63, 999937, 63, 6},
      {"FAT32 LBA", 0x0C, 63, 5, 63, 6},
      {"NTFS raised to a track", 0x07, 63, 20000, 63, 20033},
      {"NTFS already on a track", 0x07, 63, 20034, 63, 20033},
      {"NTFS with no track size", 0x07, 63, 20000, 0, 19999},
      {"NTFS of length 0", 0x07, 63, 0, 63, 0},
      {"NTFS near the end of the disk", 0x07, 2048, 0xFFFFE001u, 2048, 0xFFFFE7FFu},
      {"NTFS raised past the end of the disk", 0x07, 0x1000, 0xFFFFEFF0u, 0x10000, 0xFFFFEFEFu},
      {"NTFS running past the end of the disk", 0x07, 63, 0xFFFFFFF0u, 2048, 0},
      {"FAT16", 0x06, 63, 20000, 63, 0},
      {"FAT12", 0x01, 0, 2880, 18, 0},
      {"unknown type", 0x83, 63, 20000, 63, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hardDisk(2, 0xFFFFFFFFu, c.spt);
    logicalDrives[2] = LogicalDrive{1, 2, c.type, 0, c.start, c.count};
    EXPECT_EQ(dumpBackupSector(2), c.want);
  }
}

// A 3 TiB disk: its drive record keeps the count's high half, a logical drive record clamps the
// start it cannot hold, and the backup sector of a volume past 2^32 is chosen in 64 bits.
TEST_F(ConfigDumpTest, DiskPast2TiBKeepsTheShape) {
  constexpr uint64_t kTotal = 3ull << 31;
  constexpr uint64_t kStart = (1ull << 32) + 2048;
  hardDisk(2, kTotal, 2048);
  logicalDrives[2] = LogicalDrive{1, 2, 0x07, 0, kStart, 20000};
  EXPECT_EQ(dumpBackupSector(2), 20479u);
  const std::vector<uint8_t> dump = buildConfigurationDump();
  EXPECT_EQ(le32(dump, 2 * 25 + 17), 0x80000000u);
  EXPECT_EQ(le32(dump, 2 * 25 + 21), 1u);
  const size_t slotC = 150 + 384 + 2 * 16;
  EXPECT_EQ(le32(dump, slotC + 8), 0xFFFFFFFFu);
  EXPECT_EQ(le32(dump, slotC + 12), 20000u);
  // Reads went to the volume's own sectors past 2^32, not to a wrapped number.
  const auto read = [&](uint64_t lba) {
    return std::find(bios.reads.begin(), bios.reads.end(), Key{0x80, lba}) != bios.reads.end();
  };
  EXPECT_TRUE(read(kStart));
  EXPECT_TRUE(read(kStart + 20479));
}

TEST_F(ConfigDumpTest, WritesTheFileBlockByBlock) {
  hardDisk(2, 1000000);
  partition(2, 2, 0x0C, 63, 999937);
  writeConfigurationDump();
  EXPECT_EQ(file.createdPath, "A:\\TEST_HDD.DAT");
  EXPECT_EQ(file.data, buildConfigurationDump());
  // One write per table, then one per sector block, so a failure can stop the dump between any two
  // of them.
  EXPECT_EQ(file.writeSizes, (std::vector<size_t>{150, 384, 416, 512, 512, 512}));
  EXPECT_EQ(file.closes, 1);
  EXPECT_EQ(printed,
            "\n\nA:\\TEST_HDD.DAT containing HDD configuration was created successfully.\n"
            "Please send us this file. It will help us discover the problem.\n");
}

TEST_F(ConfigDumpTest, DosFailuresStopWithTheErrorText) {
  const std::string error = "\n\nError writing A:\\TEST_HDD.DAT\n";
  hardDisk(2, 1000000);
  partition(2, 2, 0x0C, 63, 999937);
  {
    SCOPED_TRACE("create fails");
    file.failCreate = true;
    writeConfigurationDump();
    EXPECT_EQ(printed, error);
    // The file is created before any sector is read, and without a handle there is nothing to
    // close.
    EXPECT_TRUE(bios.reads.empty());
    EXPECT_EQ(file.closes, 0);
  }
  {
    SCOPED_TRACE("fourth write fails");
    file = FakeFile{};
    // Index 3 is the first sector block, after the three tables. The file must still be closed
    // once.
    file.failAtWrite = 3;
    printed.clear();
    writeConfigurationDump();
    EXPECT_EQ(printed, error);
    EXPECT_EQ(file.writeSizes.size(), 3u);
    EXPECT_EQ(file.closes, 1);
  }
  {
    SCOPED_TRACE("services not connected");
    // Empty services must end in the error text, not in a call through an empty entry.
    configDumpFiles = {};
    printed.clear();
    writeConfigurationDump();
    EXPECT_EQ(printed, error);
  }
}

}  // namespace
}  // namespace kv
