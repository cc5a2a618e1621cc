/*
 * Wraps temporary image files as host disks, attaches them to a HostBiosDisk under BIOS drive
 * numbers (00h and 01h for floppies, 80h to 83h for hard disks), and checks the register values
 * and status codes that come back. Sector contents carry their own number in the first four bytes,
 * so a read proves which sector it reached. The last test installs the object as the global BIOS
 * disk and repeats the reads through the physical drive table, which is shared state and has to be
 * put back afterwards.
 */
#include "platform/host_bios_disk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/bytes.h"
#include "disk/physical_drive.h"
#include "platform/temp_image.h"

namespace kv {
namespace {

using test::patternSectors;
using test::TempImage;
using test::writeTable;
using Sector = std::array<uint8_t, 512>;

// The check is EXPECT because ASSERT cannot be used in a function that returns a value. A failed
// open is therefore reported, but the caller still goes on with a null disk.
std::unique_ptr<HostDisk> openDisk(const TempImage& image) {
  HostDiskOpenResult opened = HostDisk::open(image.path());
  EXPECT_TRUE(opened.disk) << opened.error;
  return std::move(opened.disk);
}

TEST(HostBiosDisk, HardDiskAnswersExtendedParameters) {
  // Two full cylinders plus 7 sectors, 32137 in all: the cylinder count must round down to 2 while
  // the 64-bit total keeps the 7.
  std::vector<uint8_t> bytes = patternSectors(2 * 255 * 63 + 7);
  writeTable(bytes, 0, {{0x06, 63, 100}});
  TempImage image(bytes);
  HostBiosDisk bios;
  bios.setHardDisk(1, openDisk(image));
  EXPECT_TRUE(bios.extensionsPresent(0x81));
  std::array<uint8_t, 26> table{};
  // The caller states its buffer size in the first word before the call, as function 48h requires.
  put16(table, 0, 26);
  // Until its sectors per track are set, a disk given no geometry is not ready for 48h.
  EXPECT_TRUE(bios.needsSectorsPerTrack(0x81));
  EXPECT_EQ(bios.getDriveParameters(0x81, table), kBiosNotReady);
  bios.setSectorsPerTrack(0x81, 63);
  EXPECT_FALSE(bios.needsSectorsPerTrack(0x81));
  ASSERT_EQ(bios.getDriveParameters(0x81, table), kBiosOk);
  EXPECT_EQ(le16(table, 0), 26);
  EXPECT_EQ(le32(table, 4), 2u);  // cylinders
  EXPECT_EQ(le32(table, 8), 255u);
  EXPECT_EQ(le32(table, 12), 63u);
  EXPECT_EQ(le64(table, 16), 2u * 255 * 63 + 7);
  EXPECT_EQ(le16(table, 24), 512);

  // An explicit geometry wins over the sectors per track set later.
  TempImage second(bytes);
  bios.setHardDisk(2, openDisk(second), HostGeometry{16, 2048});
  EXPECT_FALSE(bios.needsSectorsPerTrack(0x82));
  bios.setSectorsPerTrack(0x82, 63);
  ASSERT_EQ(bios.getDriveParameters(0x82, table), kBiosOk);
  EXPECT_EQ(le32(table, 8), 16u);
  EXPECT_EQ(le32(table, 12), 2048u);
  // 32137 / 32768 is 0: the disk is smaller than one cylinder of this geometry, and no minimum of
  // 1 is applied here, unlike in the classic geometry below.
  EXPECT_EQ(le32(table, 4), (2u * 255 * 63 + 7) / (16 * 2048));
}

TEST(HostBiosDisk, ClassicGeometryOfHardDisksAndFloppies) {
  struct Case {
    const char* name;
    bool floppy;
    uint64_t sizeBytes;
    ChsGeometry expected;
  };
  // Hard disk cylinders are 255 * 63 = 16065 sectors, rounded down but kept between 1 and 1024.
  // The last size, about 16 GB, needs the ull suffix because the product overflows 32 bits.
  const Case cases[] = {
      {"360K", true, 368640, {40, 2, 9}},
      {"720K", true, 737280, {80, 2, 9}},
      {"1.2M", true, 1228800, {80, 2, 15}},
      {"1.44M", true, 1474560, {80, 2, 18}},
      {"2.88M", true, 2949120, {80, 2, 36}},
      {"odd floppy size", true, 1474560 + 512, {80, 2, 18}},
      {"small disk has one cylinder", false, 1000 * 512, {1, 255, 63}},
      {"three cylinders", false, 3 * 16065 * 512 + 512, {3, 255, 63}},
      {"large disk capped at 1024 cylinders", false, 2000ull * 16065 * 512, {1024, 255, 63}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempImage image({});
    // Sets the length without writing data, so even the largest case stays cheap where the file
    // system supports sparse files. It has to come before the disk is opened.
    ASSERT_EQ(::truncate(image.path().c_str(), static_cast<off_t>(c.sizeBytes)), 0);
    HostBiosDisk bios;
    uint8_t drive = c.floppy ? 0x01 : 0x80;
    if (c.floppy)
      bios.setFloppy(1, openDisk(image));
    else
      bios.setHardDisk(0, openDisk(image));
    // Heads and cylinders come back as highest numbers, hence the + 1; sectors count from 1 and
    // need none. For 1024 cylinders the highest is 1023: FFh in the low byte and 3 in the top two
    // bits of cl.
    BiosGeometryRegs r = bios.getGeometry(drive);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.dh + 1u, c.expected.heads);
    EXPECT_EQ(r.cl & 0x3Fu, c.expected.sectorsPerTrack);
    EXPECT_EQ((r.ch | ((r.cl >> 6) << 8)) + 1u, c.expected.cylinders);
    EXPECT_EQ(bios.extensionsPresent(drive), !c.floppy);
  }
}

TEST(HostBiosDisk, ChsReadsMapToSectorsAndStayInsideTheGeometry) {
  const std::vector<uint8_t> bytes = patternSectors(2880);
  TempImage image(bytes);
  HostBiosDisk bios;
  bios.setFloppy(0, openDisk(image));
  struct Case {
    const char* name;
    uint8_t ch, cl, dh;
    uint8_t status;
    uint32_t lba;
  };
  // The sector number is (cylinder * 2 + head) * 18 + sector - 1, so cylinder 79, head 1, sector
  // 18 gives 159 * 18 + 17 = 2879. In the bits 8-9 case, 41h means sector 1 of cylinder 256. The
  // lba of a refused case is not compared.
  const Case cases[] = {
      {"first sector", 0, 1, 0, kBiosOk, 0},
      {"cylinder 1 head 1 sector 5", 1, 5, 1, kBiosOk, (1 * 2 + 1) * 18 + 4},
      {"last sector", 79, 18, 1, kBiosOk, 2879},
      {"sector 0", 0, 0, 0, kBiosSectorNotFound, 0},
      {"sector beyond the track", 0, 19, 0, kBiosSectorNotFound, 0},
      {"head beyond the geometry", 0, 1, 2, kBiosSectorNotFound, 0},
      {"cylinder beyond the geometry", 80, 1, 0, kBiosSectorNotFound, 0},
      {"cylinder bits 8-9", 0, 0x41, 0, kBiosSectorNotFound, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sector s{};
    EXPECT_EQ(bios.readChs(0x00, c.ch, c.cl, c.dh, s), c.status);
    if (c.status == kBiosOk) {
      EXPECT_EQ(le32(s, 0), c.lba);
    }
  }
}

TEST(HostBiosDisk, StatusCodes) {
  std::vector<uint8_t> bytes = patternSectors(100);
  TempImage hdd(bytes);
  TempImage fdd(patternSectors(2880));
  HostBiosDisk bios;
  bios.setHardDisk(0, openDisk(hdd));
  bios.setFloppy(0, openDisk(fdd));
  bios.hostDisk(0x80)->markUnreadable(50, 1);
  std::array<uint8_t, 26> table{};
  put16(table, 0, 26);
  Sector s{};
  struct Case {
    const char* name;
    uint8_t status;
    uint8_t expected;
  };
  // The calls run while this array is being filled, all into the same buffer, so only their
  // statuses can be checked. An empty slot gives not ready, a number outside the slots bad
  // command. Head 2, sector 1 of the hard disk is sector 126: inside the geometry but past the 100
  // sectors of the image.
  const Case cases[] = {
      {"42h inside the disk", bios.readExtended(0x80, 99, s), kBiosOk},
      {"42h beyond the end", bios.readExtended(0x80, 100, s), kBiosSectorNotFound},
      {"42h on a sector the host cannot read", bios.readExtended(0x80, 50, s), kBiosReadError},
      {"42h on a floppy", bios.readExtended(0x00, 0, s), kBiosBadCommand},
      {"42h with no disk behind 81h", bios.readExtended(0x81, 0, s), kBiosNotReady},
      {"42h on drive number 84h", bios.readExtended(0x84, 0, s), kBiosBadCommand},
      {"02h with no disk behind 01h", bios.readChs(0x01, 0, 1, 0, s), kBiosNotReady},
      {"02h on drive number 02h", bios.readChs(0x02, 0, 1, 0, s), kBiosBadCommand},
      {"02h beyond the end of a hard disk", bios.readChs(0x80, 0, 1, 2, s), kBiosSectorNotFound},
      {"48h on a floppy", bios.getDriveParameters(0x00, table), kBiosBadCommand},
      {"48h with no disk behind 83h", bios.getDriveParameters(0x83, table), kBiosNotReady},
      {"48h on drive number 7Fh", bios.getDriveParameters(0x7F, table), kBiosBadCommand},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.status, c.expected);
  }
  EXPECT_FALSE(bios.extensionsPresent(0x81));
  BiosGeometryRegs absent = bios.getGeometry(0x81);
  EXPECT_EQ(absent.cl & 0x3F, 0);
  EXPECT_TRUE(absent.carry);
}

TEST(HostBiosDisk, DetectionAndReadsThroughTheDriveTable) {
  std::vector<uint8_t> hddBytes = patternSectors(5000);
  writeTable(hddBytes, 0, {{0x06, 63, 4000}});
  TempImage hdd(hddBytes);
  const std::vector<uint8_t> fddBytes = patternSectors(2880);
  TempImage fdd(fddBytes);
  HostBiosDisk bios;
  bios.setHardDisk(0, openDisk(hdd));
  // Must precede detection, since without it function 48h would answer not ready for this disk.
  bios.setSectorsPerTrack(0x80, 63);
  bios.setFloppy(0, openDisk(fdd));
  setBiosDisk(&bios);
  resetPhysicalDrives();
  detectPhysicalDrives();

  const PhysicalDrive& a = physicalDrives[0];
  EXPECT_EQ(a.present, 1);
  EXPECT_EQ(a.useLba, 0);
  EXPECT_EQ(a.heads, 2u);
  EXPECT_EQ(a.sectorsPerTrack, 18u);
  EXPECT_EQ(a.totalSectors, 2880u);
  // Table entries 0 and 1 are the floppies, so drive 80h is entry 2. Its total of 5000 has to come
  // from the extended parameters, as the classic geometry would give 1 * 255 * 63 = 16065.
  const PhysicalDrive& c = physicalDrives[2];
  EXPECT_EQ(c.present, 1);
  EXPECT_EQ(c.useLba, 1);
  EXPECT_EQ(c.heads, 255u);
  EXPECT_EQ(c.sectorsPerTrack, 63u);
  EXPECT_EQ(c.totalSectors, 5000u);
  EXPECT_EQ(physicalDrives[1].present, 0);
  EXPECT_EQ(physicalDrives[3].present, 0);

  ASSERT_EQ(readPhysicalSector(0, 1000), kDiskOk);
  EXPECT_EQ(le32(sectorBuffer, 0), 1000u);
  ASSERT_EQ(readPhysicalSector(2, 4321), kDiskOk);
  EXPECT_EQ(le32(sectorBuffer, 0), 4321u);
  EXPECT_EQ(readPhysicalSector(2, 5000), kBiosSectorNotFound);
  // Many sectors in one extended read; the CHS floppy has none, and a range past the disk or
  // past the sectors a read can name is refused.
  std::vector<uint8_t> many(8 * 512);
  // 4992 + 8 ends exactly at sector 5000; starting one later is refused. UINT32_MAX + 2 would wrap
  // to 1 in 32 bits, so the range check must not be fooled by it.
  ASSERT_EQ(readPhysicalSectors(2, 4992, 8, many), kDiskOk);
  EXPECT_TRUE(std::equal(many.begin(), many.end(), hddBytes.begin() + 4992 * 512));
  EXPECT_EQ(readPhysicalSectors(2, 4993, 8, many), kBiosSectorNotFound);
  EXPECT_EQ(readPhysicalSectors(2, UINT32_MAX, 2, many), kBiosSectorNotFound);
  EXPECT_EQ(readPhysicalSectors(0, 0, 8, many), kBiosBadCommand);
  // Forced LBA on the floppy is refused by the service.
  physicalDrives[0].useLba = 1;
  EXPECT_EQ(readSectorOnce(0, 0), kBiosBadCommand);

  // The global pointer refers to a local object and must be withdrawn before that goes out of
  // scope, or later tests would read through a dangling pointer.
  setBiosDisk(nullptr);
  resetPhysicalDrives();
  EXPECT_EQ(hdd.read(), hddBytes);
  EXPECT_EQ(fdd.read(), fddBytes);
}

}  // namespace
}  // namespace kv
