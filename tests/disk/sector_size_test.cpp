// Disks of 4096-byte sectors: the host disk read in them, the size an image's tables show, the
// size given per disk, and the drive table's reads in the disk's own sectors.
#include "disk/sector_size.h"
#include "disk/split_sector_source.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/bytes.h"
#include "disk/boot_signature.h"
#include "disk/physical_drive.h"
#include "imaging/mbr_backup.h"
#include "platform/fake_bios_disk.h"
#include "platform/temp_image.h"

namespace kv {
namespace {

using test::TempImage;

constexpr size_t kImageBytes = 1 << 20;

// A FAT boot sector stating `bytesPerSector` at byte `at` of `image`.
void putFatBoot(std::vector<uint8_t>& image, uint64_t at, uint16_t bytesPerSector) {
  std::span<uint8_t> s(image.data() + at, 512);
  s[0] = 0xEB;
  s[1] = 0x3C;
  s[2] = 0x90;
  put16(s, 11, bytesPerSector);
  putBootSignature(s);
}

// An MBR whose one entry (type 0Ch) starts at `start`.
void putMbr(std::vector<uint8_t>& image, uint32_t start) {
  std::span<uint8_t> s(image.data(), 512);
  s[446 + 4] = 0x0C;
  put32(s, 446 + 8, start);
  put32(s, 446 + 12, 100);
  putBootSignature(s);
}

void putGptSignature(std::vector<uint8_t>& image, uint64_t at) {
  const char* sig = "EFI PART";
  std::copy(sig, sig + 8, image.begin() + static_cast<ptrdiff_t>(at));
}

TEST(SectorSize, DetectedFromTheImageTables) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> build;
    uint32_t expected;
  };
  const Case cases[] = {
      {"nothing there", [](std::vector<uint8_t>&) {}, 512},
      {"GPT header at byte 4096", [](auto& i) { putGptSignature(i, 4096); }, 4096},
      {"GPT header at byte 512 wins over one at 4096",
       [](auto& i) {
         putGptSignature(i, 512);
         putGptSignature(i, 4096);
       },
       512},
      {"MBR entry at 4096-byte sector 64 holding a 4096-byte FAT boot sector",
       [](auto& i) {
         putMbr(i, 64);
         putFatBoot(i, 64 * 4096, 4096);
       },
       4096},
      {"MBR entry holding a 512-byte volume where it points in 512-byte sectors",
       [](auto& i) {
         putMbr(i, 64);
         putFatBoot(i, 64 * 512, 512);
         putFatBoot(i, 64 * 4096, 4096);
       },
       512},
      {"a 512-byte boot sector at the 4096-byte offset is no sign",
       [](auto& i) {
         putMbr(i, 64);
         putFatBoot(i, 64 * 4096, 512);
       },
       512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(kImageBytes, 0);
    c.build(bytes);
    TempImage image(bytes);
    HostDiskOpenResult opened = HostDisk::open(image.path());
    ASSERT_TRUE(opened.disk) << opened.error;
    const SectorSizeFinding found = detectSectorSize(*opened.disk);
    EXPECT_EQ(found.bytes, c.expected);
    EXPECT_EQ(found.reason.empty(), c.expected == 512);
  }
}

TEST(SectorSize, HostDiskReadsInTheSizeSetAndRefusesOthers) {
  std::vector<uint8_t> bytes(kImageBytes + 100, 0);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i / 4096 + i % 7);
  TempImage image(bytes);
  HostDiskOpenResult opened = HostDisk::open(image.path());
  ASSERT_TRUE(opened.disk);
  HostDisk& disk = *opened.disk;
  EXPECT_FALSE(disk.setSectorBytes(2048));
  EXPECT_EQ(disk.sectorBytes(), 512u);
  std::array<uint8_t, 4096> s{};
  ASSERT_EQ(disk.readSector(9, s), HostReadStatus::ok);  // cached in 512-byte sectors first
  ASSERT_TRUE(disk.setSectorBytes(4096));
  EXPECT_EQ(disk.sectorCount(), kImageBytes / 4096 + 1) << "a last partial sector counts";
  EXPECT_EQ(disk.blockSectors(), 16u);
  EXPECT_EQ(disk.maxReadSectors(), 256u);
  ASSERT_EQ(disk.readSector(9, s), HostReadStatus::ok);
  EXPECT_TRUE(std::equal(s.begin(), s.end(), bytes.begin() + 9 * 4096));
  std::array<uint8_t, 512> small{};
  EXPECT_EQ(disk.readSector(9, small), HostReadStatus::ioError) << "a buffer below one sector";
  std::vector<uint8_t> run(40 * 4096);
  ASSERT_EQ(disk.readSectors(3, 40, run), HostReadStatus::ok);
  EXPECT_TRUE(std::equal(run.begin(), run.end(), bytes.begin() + 3 * 4096));
  EXPECT_EQ(disk.readSector(kImageBytes / 4096 + 1, s), HostReadStatus::beyondEnd);
}

TEST(SectorSize, GivenSizesWinAndDetectedOnesAreTold) {
  std::vector<uint8_t> gpt4k(kImageBytes, 0);
  putGptSignature(gpt4k, 4096);
  TempImage detected(gpt4k), given(std::vector<uint8_t>(kImageBytes, 0)), overridden(gpt4k);
  HostBiosDisk bios;
  bios.setHardDisk(0, HostDisk::open(detected.path()).disk);
  bios.setHardDisk(1, HostDisk::open(given.path()).disk);
  bios.setHardDisk(2, HostDisk::open(overridden.path()).disk);
  std::string notes;
  EXPECT_EQ(applySectorSizes(bios, {{0x81, 4096}, {0x82, 512}}, notes), "");
  EXPECT_EQ(bios.hostDisk(0x80)->sectorBytes(), 4096u);
  EXPECT_TRUE(bios.hostDisk(0x80)->sectorSizeDetected());
  EXPECT_EQ(bios.hostDisk(0x81)->sectorBytes(), 4096u);
  EXPECT_FALSE(bios.hostDisk(0x81)->sectorSizeDetected());
  EXPECT_EQ(bios.hostDisk(0x82)->sectorBytes(), 512u);
  EXPECT_NE(notes.find(detected.path()), std::string::npos) << notes;
  EXPECT_NE(notes.find("4096-byte sectors: a GPT header at byte 4096"), std::string::npos);
  EXPECT_EQ(notes.find(given.path()), std::string::npos) << "a given size is not told";
  std::array<uint8_t, 26> table{};
  put16(table, 0, 26);
  bios.setSectorsPerTrack(0x81, 256);
  ASSERT_EQ(bios.getDriveParameters(0x81, table), kBiosOk);
  EXPECT_EQ(le16(table, 24), 4096) << "48h reports the disk's bytes per sector";
  EXPECT_EQ(le64(table, 16), kImageBytes / 4096);
}

TEST(SectorSize, DriveTableReadsTheDisksOwnSectors) {
  FakeBiosDisk bios;
  setBiosDisk(&bios);
  resetPhysicalDrives();
  std::vector<uint8_t> bytes(8 * 4096);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i / 4096 + 1);
  bios.addDisk(0x80, bytes).bytesPerSector = 4096;
  detectPhysicalDrives();
  EXPECT_EQ(physicalDrives[2].sectorBytes, 4096u);
  EXPECT_EQ(physicalDrives[2].totalSectors, 8u);
  EXPECT_EQ(driveSectorBytes(2), 4096u);
  ASSERT_EQ(readPhysicalSector(2, 5), kDiskOk);
  EXPECT_EQ(sectorBuffer[0], 6);
  EXPECT_EQ(sectorBuffer[4095], 6);
  std::array<uint8_t, 512> small{};
  const int before = bios.calls(0x80).readExtended;
  EXPECT_EQ(readPhysicalSector(2, 5, small), kBiosBadCommand) << "no 512-byte read of it";
  EXPECT_EQ(bios.calls(0x80).readExtended, before) << "and no attempt at all";
  // The MBR backup's records are 512-byte sectors: such a disk is not backed up in them.
  std::vector<uint8_t> backup;
  EXPECT_EQ(buildMbrBackup(2, backup), BackupBuild::readFailed);
  resetPhysicalDrives();
  setBiosDisk(nullptr);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// A volume of 4096-byte sectors in memory; sector `bad` cannot be read.
class MemoryLargeSource : public SectorSource {
 public:
  explicit MemoryLargeSource(std::vector<uint8_t> bytes, uint64_t bad = UINT64_MAX)
      : bytes_(std::move(bytes)), bad_(bad) {}
  uint32_t sectorBytes() const override { return 4096; }
  uint64_t sectorLimit() const override { return bytes_.size() / 4096; }

 protected:
  uint16_t readOne(uint64_t n, std::span<uint8_t> out) override {
    if (n == bad_) return kBiosReadError;
    if (n >= sectorLimit()) return kBiosSectorNotFound;
    std::copy_n(bytes_.begin() + static_cast<ptrdiff_t>(n * 4096), 4096, out.begin());
    return 0;
  }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t bad_;
};

TEST(SplitSectorSource, ServesAnyRunOf512ByteSectorsAndStopsAtTheFirstBadOne) {
  std::vector<uint8_t> bytes(6 * 4096);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i / 512 * 3 + i);
  struct Case {
    const char* name;
    uint64_t first, count, bad;
    uint64_t done;
    uint16_t status;
  };
  const Case cases[] = {
      {"aligned to the large sectors", 8, 16, UINT64_MAX, 16, 0},
      {"inside one large sector", 9, 3, UINT64_MAX, 3, 0},
      {"across three large sectors", 5, 13, UINT64_MAX, 13, 0},
      {"up to the end", 40, 8, UINT64_MAX, 8, 0},
      {"past the end", 44, 8, UINT64_MAX, 4, kBiosSectorNotFound},
      {"a bad large sector ends the run at its first small one", 6, 20, 2, 10, kBiosReadError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryLargeSource inner(bytes, c.bad);
    SplitSectorSource split(inner);
    EXPECT_EQ(split.sectorBytes(), 512u);
    EXPECT_EQ(split.sectorLimit(), 48u);
    std::vector<uint8_t> out(c.count * 512, 0xEE);
    const SectorRead r = split.read(c.first, c.count, out);
    EXPECT_EQ(r.done, c.done);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<ptrdiff_t>(c.done * 512),
                           bytes.begin() + static_cast<ptrdiff_t>(c.first * 512)));
    if (c.done < c.count) {  // the sector that failed reads as zeros
      EXPECT_TRUE(std::all_of(out.begin() + static_cast<ptrdiff_t>(c.done * 512),
                              out.begin() + static_cast<ptrdiff_t>(c.done * 512 + 512),
                              [](uint8_t b) { return b == 0; }));
    }
  }
}

}  // namespace
}  // namespace kv
