#include "disk/boot_recognition.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "disk/physical_drive.h"
#include "support/image_source.h"

namespace kv {
namespace {

namespace bl = bootlayout;
using Sector = std::vector<uint8_t>;

// Copies the characters without the terminating zero and checks no bounds, so off plus the text
// length must stay within the sector. A text shorter than its field leaves the sector's old bytes
// behind it: "FAT32" is followed by zeros, not spaces, and is therefore not taken as FAT32.
void putText(Sector& s, size_t off, const char* text) {
  std::memcpy(s.data() + off, text, std::strlen(text));
}

Sector signedSector() {
  Sector s(512, 0);
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// Both totals are written as given, so a case can set either or both: 2880 with 5000 is expected
// to give 5000. The nonzero byte 0 keeps a sector refused as FAT from passing as an extended boot
// record, which would set the count to 0.
Sector fatSector(const char* label, size_t labelOffset, uint16_t total16, uint32_t total32) {
  Sector s = signedSector();
  s[0] = 0xEB;
  put16(s, bl::kBytesPerSector, 512);
  s[bl::kSectorsPerCluster] = 4;
  s[bl::kFatCount] = 2;
  s[bl::kMediaDescriptor] = 0xF8;
  put16(s, bl::kTotalSectors16, total16);
  put32(s, bl::kTotalSectors32, total32);
  putText(s, labelOffset, label);
  return s;
}

// The stored total is one less than the expected count: 16383 gives 16384. For that reason a low
// half of 0xFFFFFFFF is refused, as adding one would wrap to 0. The FAT count at byte 16 stays 0,
// which the NTFS cases depend on.
Sector ntfsSector(uint32_t totalLow, uint32_t totalHigh, const char* oem = "NTFS    ") {
  Sector s = signedSector();
  s[0] = 0xEB;
  putText(s, bl::kOemName, oem);
  put16(s, bl::kBytesPerSector, 512);
  s[bl::kSectorsPerCluster] = 8;
  s[bl::kMediaDescriptor] = 0xF8;
  put32(s, bl::kNtfsTotalSectors, totalLow);
  put32(s, bl::kNtfsTotalSectorsHigh, totalHigh);
  return s;
}

// Takes the sector by value and returns the changed copy, so calls can be nested around a builder.
Sector withByte(Sector s, size_t off, uint8_t v) {
  s[off] = v;
  return s;
}

Sector ebrSector() {
  Sector s = signedSector();
  // Data entry one track after the EBR, then a link to the next EBR.
  s[446 + 4] = 0x06;
  // The data volume covers sectors 63 to 20062, so it ends before the linked record at 20100.
  put32(s, 446 + 8, 63);
  put32(s, 446 + 12, 20000);
  s[462 + 4] = 0x05;
  put32(s, 462 + 8, 20100);
  put32(s, 462 + 12, 30000);
  return s;
}

constexpr uint64_t kUntouched = 0xDEADBEEF;

struct Case {
  const char* name;
  Sector sector;
  uint16_t useLba;
  uint8_t type;
  uint64_t count;
};

TEST(BootRecognition, CraftedSectors) {
  const Case cases[] = {
      {"no signature", withByte(fatSector("FAT12   ", 54, 2880, 0), 511, 0), 0, 0, kUntouched},
      {"no signature, zero sector", Sector(512, 0), 1, 0, kUntouched},
      {"FAT12 floppy", withByte(fatSector("FAT12   ", 54, 2880, 0), 21, 0xF0), 0, 0x01, 2880},
      {"FAT12 with 32-bit total too", fatSector("FAT12   ", 54, 2880, 5000), 0, 0x01, 5000},
      {"FAT16 small", fatSector("FAT16   ", 54, 40000, 0), 1, 0x04, 40000},
      {"FAT16 big CHS", fatSector("FAT16   ", 54, 0, 1000000), 0, 0x06, 1000000},
      {"FAT16 big LBA", fatSector("FAT16   ", 54, 0, 1000000), 1, 0x0E, 1000000},
      {"FAT16 both totals 0, also EBR-like", withByte(fatSector("FAT16   ", 54, 0, 0), 0, 0), 0, 0,
       0},
      {"FAT32 CHS", fatSector("FAT32   ", 82, 0, 4000000), 0, 0x0B, 4000000},
      {"FAT32 LBA", fatSector("FAT32   ", 82, 0, 4000000), 1, 0x0C, 4000000},
      {"FAT32 lower-case label", fatSector("fat32   ", 82, 0, 4000000), 0, 0, 4000000},
      {"FAT32 label without padding", fatSector("FAT32", 82, 0, 4000000), 0, 0, 4000000},
      {"FAT with one FAT", withByte(fatSector("FAT32   ", 82, 0, 4000000), 16, 1), 0, 0,
       kUntouched},
      {"FAT with media EFh", withByte(fatSector("FAT16   ", 54, 100, 0), 21, 0xEF), 0, 0,
       kUntouched},
      {"FAT with 1024-byte sectors",
       [] {
         Sector s = fatSector("FAT12   ", 54, 2880, 0);
         put16(s, bl::kBytesPerSector, 1024);
         return s;
       }(),
       0, 0, kUntouched},
      {"NTFS", ntfsSector(16383, 0), 0, 0x07, 16384},
      {"NTFS on LBA drive keeps 07h", ntfsSector(16383, 0), 1, 0x07, 16384},
      {"NTFS of 2^32 sectors or more", ntfsSector(100, 1), 0, 0x07, (1ull << 32) + 101},
      {"NTFS of 2^32 sectors with its backup", ntfsSector(0xFFFFFFFF, 0), 0, 0x07, 1ull << 32},
      {"NTFS whose count would wrap", ntfsSector(0xFFFFFFFF, 0xFFFFFFFF), 0, 0, kUntouched},
      {"NTFS fields but other OEM name", ntfsSector(999, 0, "MSWIN4.1"), 0, 0, 1000},
      {"NTFS with media F0h", withByte(ntfsSector(999, 0), 21, 0xF0), 0, 0, kUntouched},
      {"NTFS with byte 16 set", withByte(ntfsSector(999, 0), 16, 1), 0, 0, kUntouched},
      {"NTFS-like with 2 FATs keeps the FAT count", withByte(ntfsSector(999, 0), 16, 2), 0, 0, 0},
      {"NTFS with word 22 set", withByte(ntfsSector(999, 0), 23, 1), 0, 0, kUntouched},
      {"zero sector with signature CHS", signedSector(), 0, 0x05, 0},
      {"zero sector with signature LBA", signedSector(), 1, 0x0F, 0},
      {"EBR with data and link entries", ebrSector(), 0, 0x05, 0},
      {"FAT32 with unknown label and zero byte 0",
       withByte(fatSector("XXXXXXXX", 82, 0, 4000000), 0, 0), 1, 0x0F, 0},
      {"boot code at byte 0", withByte(signedSector(), 0, 0xEB), 0, 0, kUntouched},
      {"EBR with a third entry", withByte(ebrSector(), 478 + 4, 0x83), 0, 0, kUntouched},
      {"EBR with a stray byte at 509", withByte(ebrSector(), 509, 1), 0, 0, kUntouched},
      {"EBR entry with boot indicator 12h", withByte(ebrSector(), 446, 0x12), 0, 0, kUntouched},
      {"EBR entry with no type but a start",
       [] {
         Sector s = signedSector();
         put32(s, 446 + 8, 63);
         return s;
       }(),
       0, 0, kUntouched},
      {"EBR entry with zero length",
       [] {
         Sector s = ebrSector();
         put32(s, 446 + 12, 0);
         return s;
       }(),
       0, 0, kUntouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t count = kUntouched;
    EXPECT_EQ(recogniseBootSector(c.sector, count, c.useLba), c.type);
    EXPECT_EQ(count, c.count);
  }
}

TEST(BootRecognition, ReadsTheSharedSectorBuffer) {
  Sector s = fatSector("FAT32   ", 82, 0, 123456);
  std::memcpy(sectorBuffer.data(), s.data(), 512);
  uint64_t count = 0;
  EXPECT_EQ(recogniseBootSector(count, 1), 0x0C);
  EXPECT_EQ(count, 123456u);
}

TEST(BootRecognition, ShortSpanIsNeverRecognised) {
  Sector s = signedSector();
  uint64_t count = kUntouched;
  EXPECT_EQ(recogniseBootSector(std::span<const uint8_t>(s).first(511), count, 0), 0);
  EXPECT_EQ(count, kUntouched);
}

TEST(BootRecognition, BootSectorsOfRealTools) {
  struct Real {
    const char* file;
    uint16_t useLba;
    uint8_t type;
    uint32_t count;
  };
  const Real cases[] = {
      {"boot_fat12.bin", 0, 0x01, 2880},     {"boot_fat16.bin", 0, 0x04, 32768},
      {"boot_fat16big.bin", 0, 0x06, 81920}, {"boot_fat16big.bin", 1, 0x0E, 81920},
      {"boot_fat32.bin", 0, 0x0B, 81920},    {"boot_fat32.bin", 1, 0x0C, 81920},
      {"boot_ntfs.bin", 1, 0x07, 16384},
  };
  for (const Real& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.useLba ? " LBA" : " CHS"));
    Sector s = test::ImageSectorSource::load(test::fixturePath(c.file));
    ASSERT_EQ(s.size(), 512u);
    uint64_t count = 0;
    EXPECT_EQ(recogniseBootSector(s, count, c.useLba), c.type);
    EXPECT_EQ(count, c.count);
  }
}

TEST(BootRecognition, ExtendedBootRecordsOfSfdisk) {
  Sector both = test::ImageSectorSource::load(test::fixturePath("ebr_sfdisk.bin"));
  ASSERT_EQ(both.size(), 1024u);
  for (size_t n = 0; n < 2; ++n) {
    SCOPED_TRACE("EBR " + std::to_string(n + 1));
    std::span<const uint8_t> ebr = std::span<const uint8_t>(both).subspan(n * 512, 512);
    uint64_t count = kUntouched;
    EXPECT_EQ(recogniseBootSector(ebr, count, 0), 0x05);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(recogniseBootSector(ebr, count, 1), 0x0F);
  }
}

}  // namespace
}  // namespace kv
