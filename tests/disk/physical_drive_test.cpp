#include "disk/physical_drive.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/bytes.h"
#include "base/constants.h"
#include "disk/partition.h"
#include "platform/fake_bios_disk.h"

namespace kv {
namespace {

class PhysicalDriveTest : public ::testing::Test {
 protected:
  // Drive state is global and detection runs only once per reset, so anything left by an earlier
  // test has to be cleared before this test adds its disks.
  void SetUp() override {
    resetPhysicalDrives();
    resetLogicalDriveTable();
    setBiosDisk(&bios);
  }
  void TearDown() override {
    // The BIOS object is a member of the fixture and is destroyed after this method, so the global
    // pointer must let go of it first.
    setBiosDisk(nullptr);
    resetPhysicalDrives();
    resetLogicalDriveTable();
  }

  // A CHS-only hard disk of 1024 x 255 x 63 at drive index 2, with no data behind it.
  void addClassicDisk() {
    FakeBiosDisk::Disk& d = bios.addDisk(0x80, {});
    d.extensions = false;
    d.sectorCount = 1024ull * 255 * 63;
    // The registers hold highest values, not counts. CH = FFh plus the top two bits of CL give
    // cylinder 1023, the low six bits of CL give 63 sectors, and DH = FEh gives head 254, hence
    // 1024 × 255 × 63.
    d.classicRegs = BiosGeometryRegs{0xFF, 0xFF, 0xFE, false};
    detectPhysicalDrives();
  }

  FakeBiosDisk bios;
};

// The first byte of each sector is its number modulo 256 and the rest is the fill value, so a test
// can tell from the buffer which sector was read. Numbers repeat from sector 256 on.
std::vector<uint8_t> sectorsOf(int count, uint8_t fill = 0) {
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * kSectorSize, fill);
  for (int i = 0; i < count; ++i)
    bytes[static_cast<size_t>(i) * kSectorSize] = static_cast<uint8_t>(i);
  return bytes;
}

struct DetectCase {
  const char* name;
  uint8_t biosNumber;
  // Runs after the disk is added and before detection, so it can alter what the BIOS will report.
  std::function<void(FakeBiosDisk::Disk&)> setup;
  PhysicalDrive expected;  // biosNumber is filled in from the slot
};

TEST_F(PhysicalDriveTest, DetectionDecidesModeAndGeometry) {
  const BiosGeometryRegs classic1024{0xFF, 0xFF, 0xFE, false};  // 1024 cyl, 255 heads, 63 spt
  const DetectCase cases[] = {
      {"extended parameters accepted",
       0x80,
       [](FakeBiosDisk::Disk& d) {
         d.sectorCount = 1000000;
         d.cylinders = 62;
         d.heads = 255;
         d.sectorsPerTrack = 63;
       },
       {0, 1, 1, 255, 62, 63, 1000000}},
      {"30-byte table falls back to 08h geometry",
       0x81,
       [&](FakeBiosDisk::Disk& d) {
         d.sectorCount = 1000000;
         d.tableSize = 30;
         d.classicRegs = classic1024;
       },
       {0, 1, 0, 255, 1024, 63, 1024u * 255 * 63}},
      {"4096-byte sectors are read through the extensions in their own units",
       0x82,
       [&](FakeBiosDisk::Disk& d) {
         d.sectorCount = 1000000;
         d.bytesPerSector = 4096;
         d.classicRegs = classic1024;
       },
       {0, 1, 1, 255, 1000000 / 255 / 63, 63, 1000000, 4096}},
      {"2048-byte sectors fall back to CHS",
       0x82,
       [&](FakeBiosDisk::Disk& d) {
         d.sectorCount = 1000000;
         d.bytesPerSector = 2048;
         d.classicRegs = classic1024;
       },
       {0, 1, 0, 255, 1024, 63, 1024u * 255 * 63}},
      {"2^32 sectors and more are read through the extensions in full",
       0x83,
       [&](FakeBiosDisk::Disk& d) {
         d.sectorCount = 3ull << 31;  // 3 TiB
         d.classicRegs = classic1024;
       },
       {0, 1, 1, 255, static_cast<uint32_t>((3ull << 31) / (255 * 63)), 63, 3ull << 31}},
      {"48h failing falls back to CHS",
       0x80,
       [&](FakeBiosDisk::Disk& d) {
         d.parametersStatus = 0x01;
         d.classicRegs = BiosGeometryRegs{0x03, 0x3F, 0x0F, true};  // carry is not looked at
       },
       {0, 1, 0, 16, 4, 63, 16u * 4 * 63}},
      {"zero extended geometry gets 255 heads and 63 sectors",
       0x80,
       [](FakeBiosDisk::Disk& d) {
         d.sectorCount = 20000000;
         d.cylinders = 0;
         d.heads = 0;
         d.sectorsPerTrack = 0;
       },
       {0, 1, 1, 255, 20000000u / 255 / 63, 63, 20000000}},
      {"08h leaving CX at 0 means no drive even with carry clear",
       0x81,
       [](FakeBiosDisk::Disk& d) {
         d.extensions = false;
         d.classicRegs = BiosGeometryRegs{0, 0, 0x0F, false};
       },
       {0, 0, 0, 0, 0, 0, 0}},
      {"floppy with highest head 0 is absent but keeps its geometry",
       0x00,
       [](FakeBiosDisk::Disk& d) {
         d.extensions = false;
         d.classicRegs = BiosGeometryRegs{79, 18, 0, false};
       },
       {0, 0, 0, 1, 80, 18, 1440}},
      {"1.44M floppy",
       0x01,
       [](FakeBiosDisk::Disk& d) {
         d.extensions = false;
         d.classicRegs = BiosGeometryRegs{79, 18, 1, false};
       },
       {0, 1, 0, 2, 80, 18, 2880}},
  };
  const uint8_t numbers[] = {0x00, 0x01, 0x80, 0x81, 0x82, 0x83};
  for (const DetectCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBiosDisk fresh;
    setBiosDisk(&fresh);
    resetPhysicalDrives();
    c.setup(fresh.addDisk(c.biosNumber, {}));
    detectPhysicalDrives();
    for (int i = 0; i < kPhysicalDriveCount; ++i) {
      const PhysicalDrive& d = physicalDrives[i];
      EXPECT_EQ(d.biosNumber, numbers[i]);
      if (numbers[i] != c.biosNumber) {
        EXPECT_EQ(d.present, 0) << "slot " << i;
        continue;
      }
      EXPECT_EQ(d.present, c.expected.present);
      EXPECT_EQ(d.useLba, c.expected.useLba);
      EXPECT_EQ(d.heads, c.expected.heads);
      EXPECT_EQ(d.cylinders, c.expected.cylinders);
      EXPECT_EQ(d.sectorsPerTrack, c.expected.sectorsPerTrack);
      EXPECT_EQ(d.totalSectors, c.expected.totalSectors);
      EXPECT_EQ(d.sectorBytes, c.expected.sectorBytes);
    }
  }
}

TEST_F(PhysicalDriveTest, DetectionRunsOnceAndKeepsLaterFlags) {
  bios.addDisk(0x80, sectorsOf(4)).extensions = false;
  bios.disk(0x80)->classicRegs = BiosGeometryRegs{0, 4, 0, false};
  detectPhysicalDrives();
  EXPECT_EQ(physicalDrives[2].useLba, 0);
  physicalDrives[2].useLba = 1;  // as the command line's -lba does
  int callsBefore = bios.totalCalls().total();
  detectPhysicalDrives();
  // A second detection would have set the flag back to 0, since this disk has no extensions.
  EXPECT_EQ(physicalDrives[2].useLba, 1);
  EXPECT_EQ(bios.totalCalls().total(), callsBefore);
}

TEST_F(PhysicalDriveTest, RecordHasItsStoredByteLayout) {
  PhysicalDrive d{0x81, 1, 1, 255, 0x01020304, 63, 0xA1B2C3D4};
  std::array<uint8_t, kPhysicalDriveRecordSize> bytes{};
  d.encode(bytes);
  const std::array<uint8_t, kPhysicalDriveRecordSize> expected = {
      0x81, 1, 0, 1, 0, 255, 0, 0, 0, 4, 3, 2, 1, 63, 0, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1, 0, 0, 0, 0};
  EXPECT_EQ(bytes, expected);
  PhysicalDrive back = PhysicalDrive::decode(bytes);
  EXPECT_EQ(back.cylinders, d.cylinders);
  EXPECT_EQ(back.totalSectors, d.totalSectors);
  EXPECT_EQ(back.useLba, 1);

  // A count of 2^32 and more keeps its high half at offset 21.
  d.totalSectors = 0x00000001'80000002ull;
  d.encode(bytes);
  EXPECT_EQ(le32(bytes, 17), 0x80000002u);
  EXPECT_EQ(le32(bytes, 21), 1u);
  EXPECT_EQ(PhysicalDrive::decode(bytes).totalSectors, d.totalSectors);
}

TEST_F(PhysicalDriveTest, BadDriveIndexMakesNoBiosCall) {
  // Valid indexes are 0 to 5, so 6 is the first one out of range.
  EXPECT_EQ(readSectorOnce(6, 0), kDiskBadIndex);
  EXPECT_EQ(readPhysicalSector(6, 0), kDiskBadIndex);
  EXPECT_EQ(readSectorOnce(255, 0), kDiskBadIndex);
  EXPECT_EQ(bios.totalCalls().total(), 0);
}

TEST_F(PhysicalDriveTest, ExtendedReadFillsTheBufferWithTheSector) {
  bios.addDisk(0x80, sectorsOf(8, 0x5A));
  detectPhysicalDrives();
  ASSERT_EQ(physicalDrives[2].useLba, 1);
  ASSERT_EQ(readPhysicalSector(2, 5), kDiskOk);
  EXPECT_EQ(sectorBuffer[0], 5);
  EXPECT_EQ(sectorBuffer[1], 0x5A);
  EXPECT_EQ(bios.lastExtendedLba, 5u);
  EXPECT_EQ(bios.calls(0x80).readExtended, 1);
}

TEST_F(PhysicalDriveTest, FailedReadLeavesZeros) {
  bios.addDisk(0x80, sectorsOf(8, 0x5A));
  bios.failSectorAlways(0x80, 3, kBiosReadError);
  detectPhysicalDrives();
  sectorBuffer.fill(0xEE);
  EXPECT_EQ(readSectorOnce(2, 3), kBiosReadError);
  EXPECT_TRUE(std::all_of(sectorBufferHead().begin(), sectorBufferHead().end(),
                          [](uint8_t b) { return b == 0; }));
}

TEST_F(PhysicalDriveTest, RetriesUpTo101Attempts) {
  bios.addDisk(0x80, sectorsOf(8));
  detectPhysicalDrives();

  // One hundred failures are followed by success on the 101st attempt, the last one allowed.
  bios.failSector(0x80, 1, kBiosReadError, 100);
  EXPECT_EQ(readPhysicalSector(2, 1), kDiskOk);
  EXPECT_EQ(sectorBuffer[0], 1);
  EXPECT_EQ(bios.calls(0x80).readExtended, 101);

  // With 101 failures the series runs out and the last BIOS status is returned. The call counter
  // is cumulative, hence the sums.
  bios.failSector(0x80, 2, 0x20, 101);
  EXPECT_EQ(readPhysicalSector(2, 2), 0x20);
  EXPECT_EQ(bios.calls(0x80).readExtended, 101 + 101);
  // The script is used up: the next series succeeds at once.
  EXPECT_EQ(readPhysicalSector(2, 2), kDiskOk);
  EXPECT_EQ(bios.calls(0x80).readExtended, 101 + 101 + 1);
}

TEST_F(PhysicalDriveTest, ChsTranslationPacksTheBiosRegisters) {
  struct Case {
    const char* name;
    uint32_t lba;
    uint32_t cylinder, head, sector;
    // CH takes the low eight cylinder bits, and CL combines the sector with cylinder bits 8 and 9
    // in its top two bits. Cylinder 256, sector 1 gives CH = 00h and CL = 40h + 1 = 41h.
    uint8_t ch, cl, dh;
  };
  const Case cases[] = {
      {"first sector", 0, 0, 0, 1, 0x00, 0x01, 0},
      {"second track", 63, 0, 1, 1, 0x00, 0x01, 1},
      {"second cylinder", 16065, 1, 0, 1, 0x01, 0x01, 0},
      {"last sector of a track", 62, 0, 0, 63, 0x00, 0x3F, 0},
      {"cylinder 256 sets CL bit 6", 16065 * 256, 256, 0, 1, 0x00, 0x41, 0},
      {"cylinder 1023, last sector", 16065u * 1023 + 62, 1023, 0, 63, 0xFF, 0xFF, 0},
      {"last head of cylinder 1023", 16065u * 1023 + 254 * 63, 1023, 254, 1, 0xFF, 0xC1, 254},
  };
  addClassicDisk();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChsAddress a = lbaToChs(c.lba, 255, 63);
    EXPECT_TRUE(a.valid);
    EXPECT_EQ(a.cylinder, c.cylinder);
    EXPECT_EQ(a.head, c.head);
    EXPECT_EQ(a.sector, c.sector);
    // Clearing the record stops a read that makes no BIOS call from passing on the previous case's
    // registers.
    bios.lastChs.reset();
    EXPECT_EQ(readSectorOnce(2, c.lba), kDiskOk);
    ASSERT_TRUE(bios.lastChs.has_value());
    EXPECT_EQ(bios.lastChs->ch, c.ch);
    EXPECT_EQ(bios.lastChs->cl, c.cl);
    EXPECT_EQ(bios.lastChs->dh, c.dh);
  }
}

TEST_F(PhysicalDriveTest, CylinderBeyond1023FailsWithoutBiosCall) {
  addClassicDisk();
  int before = bios.calls(0x80).readChs;
  // Sector 16065 × 1024 falls on cylinder 1024, the first that doesn't fit the ten bits available.
  // The status is produced without asking the BIOS.
  EXPECT_EQ(readSectorOnce(2, 16065u * 1024), kBiosSectorNotFound);
  EXPECT_EQ(bios.calls(0x80).readChs, before);
  EXPECT_FALSE(lbaToChs(16065u * 1024, 255, 63).valid);
  // Zero geometry (an absent slot) is refused rather than divided by.
  EXPECT_FALSE(lbaToChs(5, 0, 63).valid);
  EXPECT_FALSE(lbaToChs(5, 255, 0).valid);
  EXPECT_EQ(readSectorOnce(3, 0), kBiosSectorNotFound);
  EXPECT_EQ(bios.calls(0x81).readChs, 0);
}

TEST_F(PhysicalDriveTest, ForcedLbaOnADiskWithoutExtensionsFailsWithBiosStatus) {
  addClassicDisk();
  physicalDrives[2].useLba = 1;
  EXPECT_EQ(readSectorOnce(2, 0), kBiosBadCommand);
  // One call means that a failed extended read is neither repeated here nor retried through CHS.
  EXPECT_EQ(bios.calls(0x80).readExtended, 1);
}

TEST_F(PhysicalDriveTest, LogicalReadRejectsBadSlots) {
  EXPECT_EQ(readLogicalSector(26, 0), kDiskBadIndex);
  EXPECT_EQ(readLogicalSector(4, 0), kDiskBadIndex);  // slot not present
  EXPECT_EQ(bios.totalCalls().total(), 0);
}

TEST_F(PhysicalDriveTest, LogicalReadAddsTheSlotOffsets) {
  FakeBiosDisk::Disk& d = bios.addDisk(0x80, {});
  d.sectorCount = 3ull << 31;  // 3 TiB
  detectPhysicalDrives();
  logicalDrives[3] = LogicalDrive{1, 2, 0x07, 1000, 63, 5000};
  EXPECT_EQ(readLogicalSector(3, 7), kDiskOk);
  EXPECT_EQ(bios.lastExtendedLba, 1070u);
  // The sum runs on past 2^32 rather than wrapping round to the start of the disk.
  logicalDrives[3] = LogicalDrive{1, 2, 0x07, 0xFFFFFFF0u, 0x10, 5000};
  EXPECT_EQ(readLogicalSector(3, 9), kDiskOk);
  EXPECT_EQ(bios.lastExtendedLba, (1ull << 32) + 9);
  logicalDrives[3] = LogicalDrive{1, 2, 0x07, 0, 5ull << 30, 5000};
  EXPECT_EQ(readLogicalSector(3, 9), kDiskOk);
  EXPECT_EQ(bios.lastExtendedLba, (5ull << 30) + 9);
}

TEST_F(PhysicalDriveTest, DiskChangedOnLogicalReadMakesASecondSeries) {
  FakeBiosDisk::Disk& f = bios.addDisk(0x00, sectorsOf(2880));
  f.extensions = false;
  f.classicRegs = BiosGeometryRegs{79, 18, 1, false};
  detectPhysicalDrives();
  ASSERT_EQ(physicalDrives[0].present, 1);
  logicalDrives[0] = LogicalDrive{1, 0, 0x01, 0, 0, 2880};

  // The 101 failures use up the whole first series, and the second series succeeds at its first
  // attempt, giving 102 calls.
  bios.failSector(0x00, 20, kBiosDiskChanged, 101);
  EXPECT_EQ(readLogicalSector(0, 20), kDiskOk);
  EXPECT_EQ(sectorBuffer[0], 20);
  EXPECT_EQ(bios.calls(0x00).readChs, 102);

  // When the second series fails as well, the status is returned after 2 × 101 = 202 calls; there
  // is no third series.
  bios.failSectorAlways(0x00, 21, kDiskChanged);
  EXPECT_EQ(readLogicalSector(0, 21), kDiskChanged);
  EXPECT_EQ(bios.calls(0x00).readChs, 102 + 202);

  // Any other failing status ends after the first series.
  bios.failSectorAlways(0x00, 22, kBiosReadError);
  EXPECT_EQ(readLogicalSector(0, 22), kBiosReadError);
  EXPECT_EQ(bios.calls(0x00).readChs, 102 + 202 + 101);
}

}  // namespace
}  // namespace kv
