#include "platform/host_disk.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "base/constants.h"
#include "platform/host_bios_disk.h"
#include "platform/temp_image.h"

namespace kv {
namespace {

using test::patternSectors;
using test::TempImage;
using Sector = std::array<uint8_t, kSectorSize>;

std::vector<uint8_t> sectorOf(const std::vector<uint8_t>& image, uint64_t lba) {
  return {image.begin() + static_cast<std::ptrdiff_t>(lba * 512),
          image.begin() + static_cast<std::ptrdiff_t>(lba * 512 + 512)};
}

HostDiskOpenResult openImage(const TempImage& image) { return HostDisk::open(image.path()); }

// An in-memory host disk whose host reads fail with EIO when they touch a bad sector, and that
// returns at most `maxChunk` bytes per read (as a device may), so the fallback and the read loop
// can be seen at work.
class FlakyDisk : public HostDisk {
 public:
  explicit FlakyDisk(std::vector<uint8_t> bytes, size_t maxChunk = SIZE_MAX)
      : HostDisk(-1, bytes.size(), "memory", false),
        bytes_(std::move(bytes)),
        maxChunk_(maxChunk) {}
  std::set<uint64_t> bad;
  std::vector<std::pair<uint64_t, size_t>> readsSeen;

 protected:
  ssize_t readAt(uint64_t offset, std::span<uint8_t> out) override {
    readsSeen.emplace_back(offset, out.size());
    for (uint64_t s : bad)
      if (s * 512 < offset + out.size() && offset < s * 512 + 512) {
        errno = EIO;
        return -1;
      }
    if (offset >= bytes_.size()) return 0;
    size_t n = std::min({out.size(), bytes_.size() - static_cast<size_t>(offset), maxChunk_});
    std::memcpy(out.data(), bytes_.data() + offset, n);
    return static_cast<ssize_t>(n);
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t maxChunk_;
};

TEST(HostDisk, ReadsEverySectorAcrossBlockBoundaries) {
  const std::vector<uint8_t> bytes = patternSectors(300);
  TempImage image(bytes);
  HostDiskOpenResult opened = openImage(image);
  ASSERT_TRUE(opened.disk) << opened.error;
  HostDisk& disk = *opened.disk;
  EXPECT_EQ(disk.sectorCount(), 300u);
  EXPECT_FALSE(disk.isBlockDevice());

  // Backwards, then around the block edges, so that hits and misses alternate.
  std::vector<uint64_t> order;
  for (uint64_t i = 300; i-- > 0;) order.push_back(i);
  for (uint64_t i : {127u, 128u, 255u, 256u, 0u, 299u, 128u, 127u}) order.push_back(i);
  Sector s;
  for (uint64_t lba : order) {
    SCOPED_TRACE(lba);
    ASSERT_EQ(disk.readSector(lba, s), HostReadStatus::ok);
    EXPECT_TRUE(std::equal(s.begin(), s.end(), sectorOf(bytes, lba).begin()));
  }
  // Three 64 KiB blocks hold 300 sectors: one host read each, whatever the order.
  EXPECT_EQ(disk.hostReads(), 3u);
  EXPECT_EQ(disk.readSector(300, s), HostReadStatus::beyondEnd);
}

TEST(HostDisk, LastPartialSectorReadsZeroPadded) {
  std::vector<uint8_t> bytes = patternSectors(4);
  bytes.resize(3 * 512 + 100);
  TempImage image(bytes);
  HostDiskOpenResult opened = openImage(image);
  ASSERT_TRUE(opened.disk);
  EXPECT_EQ(opened.disk->sizeBytes(), 3u * 512 + 100);
  EXPECT_EQ(opened.disk->sectorCount(), 4u);
  Sector s;
  s.fill(0xEE);
  ASSERT_EQ(opened.disk->readSector(3, s), HostReadStatus::ok);
  EXPECT_TRUE(std::equal(s.begin(), s.begin() + 100, bytes.begin() + 3 * 512));
  EXPECT_TRUE(std::all_of(s.begin() + 100, s.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(opened.disk->readSector(4, s), HostReadStatus::beyondEnd);
  EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](uint8_t b) { return b == 0; }));
}

TEST(HostDisk, CacheKeepsTheMostRecentBlocksOnly) {
  const uint64_t blocks = HostDisk::kMaxCachedBlocks + 1;
  FlakyDisk disk(patternSectors(blocks * HostDisk::kBlockSectors));
  Sector s;
  for (uint64_t b = 0; b < blocks; ++b)
    ASSERT_EQ(disk.readSector(b * HostDisk::kBlockSectors + 5, s), HostReadStatus::ok);
  EXPECT_EQ(disk.hostReads(), blocks);
  // Block 0 was the least recently used and is gone; the last block is still there.
  ASSERT_EQ(disk.readSector((blocks - 1) * HostDisk::kBlockSectors, s), HostReadStatus::ok);
  EXPECT_EQ(disk.hostReads(), blocks);
  ASSERT_EQ(disk.readSector(7, s), HostReadStatus::ok);
  EXPECT_EQ(disk.hostReads(), blocks + 1);
  EXPECT_EQ(s[0], 7);
}

TEST(HostDisk, OpensReadOnlyAndLeavesTheImageUntouched) {
  const std::vector<uint8_t> bytes = patternSectors(200);
  TempImage image(bytes);
  ASSERT_EQ(::chmod(image.path().c_str(), 0444), 0);
  struct stat before {};
  ASSERT_EQ(::stat(image.path().c_str(), &before), 0);
  {
    HostDiskOpenResult opened = openImage(image);
    ASSERT_TRUE(opened.disk) << opened.error;
    EXPECT_TRUE(opened.disk->openedReadOnly());
    Sector s;
    for (uint64_t lba = 0; lba < 200; lba += 3) opened.disk->readSector(lba, s);
    opened.disk->markUnreadable(10, 5);
  }
  struct stat after {};
  ASSERT_EQ(::stat(image.path().c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(image.read(), bytes);
}

TEST(HostDisk, HolesOfASparseImageReadAsZerosWithoutHostReads) {
  // 8 MiB, sparse: 4 KiB of data at the start, 4 KiB inside block 16 (its first half a hole),
  // 4 KiB at 4 MiB, and a hole to the end.
  constexpr uint64_t kSize = 8u << 20;
  const uint64_t dataAt[] = {0, (1u << 20) + 32768, 4u << 20};
  std::vector<uint8_t> expected(kSize, 0);
  TempImage image({});
  {
    int fd = ::open(image.path().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kSize)), 0);
    for (uint64_t at : dataAt) {
      std::vector<uint8_t> chunk(4096);
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(1 + (at / 4096 + i) % 251);
      ASSERT_EQ(::pwrite(fd, chunk.data(), chunk.size(), static_cast<off_t>(at)), 4096);
      std::copy(chunk.begin(), chunk.end(), expected.begin() + static_cast<std::ptrdiff_t>(at));
    }
    ::close(fd);
  }
  int probe = ::open(image.path().c_str(), O_RDONLY);
  ASSERT_GE(probe, 0);
  const bool hostKnowsHoles = ::lseek(probe, 0, SEEK_HOLE) < static_cast<off_t>(kSize);
  ::close(probe);

  HostDiskOpenResult opened = openImage(image);
  ASSERT_TRUE(opened.disk) << opened.error;
  HostDisk& disk = *opened.disk;
  const uint64_t sectors = kSize / 512;
  // Forwards, then backwards (the cache holds half the disk, so blocks are loaded again with
  // the extents learned in the other direction).
  std::vector<uint64_t> order;
  for (uint64_t i = 0; i < sectors; ++i) order.push_back(i);
  for (uint64_t i = sectors; i-- > 0;) order.push_back(i);
  Sector s;
  for (size_t k = 0; k < order.size(); ++k) {
    uint64_t lba = order[k];
    s.fill(0xEE);
    ASSERT_EQ(disk.readSector(lba, s), HostReadStatus::ok) << lba;
    ASSERT_TRUE(std::equal(s.begin(), s.end(), expected.begin() + static_cast<std::ptrdiff_t>(lba * 512)))
        << lba;
    if (k + 1 == sectors && hostKnowsHoles) {
      // Only the three blocks holding data were read.
      EXPECT_EQ(disk.hostReads(), 3u);
    }
  }
}

TEST(HostDisk, HoleQueryReportsOnlySectorsKnownToReadAsZeros) {
  // 2 MiB, sparse: 4 KiB of data at 64 KiB and at 1 MiB, holes around them.
  constexpr uint64_t kSize = 2u << 20;
  TempImage image({});
  {
    int fd = ::open(image.path().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kSize)), 0);
    std::vector<uint8_t> chunk(4096, 0x5A);
    for (off_t at : {off_t{65536}, off_t{1} << 20})
      ASSERT_EQ(::pwrite(fd, chunk.data(), chunk.size(), at), 4096);
    ::close(fd);
  }
  int probe = ::open(image.path().c_str(), O_RDONLY);
  ASSERT_GE(probe, 0);
  const bool hostKnowsHoles = ::lseek(probe, 0, SEEK_DATA) == 65536;
  ::close(probe);
  if (!hostKnowsHoles) GTEST_SKIP() << "the temporary folder's file system reports no holes";

  HostDiskOpenResult opened = openImage(image);
  ASSERT_TRUE(opened.disk) << opened.error;
  HostDisk& disk = *opened.disk;
  disk.markUnreadable(3000, 10);  // as a rescue map would, inside the hole after 1 MiB
  struct Case {
    uint64_t lba, max, hole;
  };
  // Data at sectors 128-135 and 2048-2055; the image ends at sector 4096.
  for (Case c : {Case{0, 1000, 128}, Case{5, 100, 100}, Case{127, 1000, 1}, Case{128, 1000, 0},
                 Case{135, 1000, 0}, Case{136, 5000, 2048 - 136}, Case{2050, 1000, 0},
                 Case{2056, 5000, 3000 - 2056}, Case{3005, 1000, 0}, Case{3010, 5000, 4096 - 3010},
                 Case{4095, 10, 1}, Case{4096, 10, 0}, Case{0, 0, 0}}) {
    SCOPED_TRACE(c.lba);
    EXPECT_EQ(disk.holeSectorsAt(c.lba, c.max), c.hole);
  }
  // What the query reports as a hole reads as zeros and ok.
  Sector s;
  s.fill(0xEE);
  EXPECT_EQ(disk.readSector(1000, s), HostReadStatus::ok);
  EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(disk.readSector(3005, s), HostReadStatus::ioError);

  // The BIOS layer answers for hard disks only, where 42h reads.
  HostBiosDisk bios;
  bios.setHardDisk(0, std::move(opened.disk), HostGeometry{255, 63});
  HostDiskOpenResult floppy = openImage(image);
  ASSERT_TRUE(floppy.disk);
  bios.setFloppy(0, std::move(floppy.disk));
  EXPECT_EQ(bios.knownZeroSectors(0x80, 136, 5000), 2048u - 136);
  EXPECT_EQ(bios.knownZeroSectors(0x80, 128, 5000), 0u);
  EXPECT_EQ(bios.knownZeroSectors(0x00, 136, 5000), 0u);
  EXPECT_EQ(bios.knownZeroSectors(0x81, 136, 5000), 0u);

  // A disk that reads by itself (a device) knows no holes, even of zeros.
  FlakyDisk device(std::vector<uint8_t>(kSize, 0));
  EXPECT_EQ(device.holeSectorsAt(0, 1000), 0u);
}

TEST(HostDisk, OpenRefusesWhatIsNoDisk) {
  test::TempImageFolder folder;
  HostDiskOpenResult dir = HostDisk::open(folder.path());
  EXPECT_FALSE(dir.disk);
  EXPECT_NE(dir.error.find(folder.path()), std::string::npos);
  HostDiskOpenResult missing = HostDisk::open(folder.path() + "/none.img");
  EXPECT_FALSE(missing.disk);
  EXPECT_NE(missing.error.find("none.img"), std::string::npos);
}

TEST(HostDisk, BadSectorDoesNotHideItsNeighboursAndIsRemembered) {
  const uint64_t blocks = HostDisk::kMaxCachedBlocks + 2;
  const std::vector<uint8_t> bytes = patternSectors(blocks * HostDisk::kBlockSectors);
  FlakyDisk disk(bytes);
  disk.bad = {130};
  Sector s;
  ASSERT_EQ(disk.readSector(129, s), HostReadStatus::ok);
  EXPECT_TRUE(std::equal(s.begin(), s.end(), sectorOf(bytes, 129).begin()));
  // One failed block read, then one read per sector of the block.
  EXPECT_EQ(disk.hostReads(), 1u + HostDisk::kBlockSectors);
  EXPECT_EQ(disk.readSector(131, s), HostReadStatus::ok);
  EXPECT_TRUE(std::equal(s.begin(), s.end(), sectorOf(bytes, 131).begin()));
  s.fill(0xEE);
  EXPECT_EQ(disk.readSector(130, s), HostReadStatus::ioError);
  EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(disk.isUnreadable(130));

  // Retries of the failed sector cost nothing, even once its block has left the cache.
  for (uint64_t b = 2; b < blocks; ++b) disk.readSector(b * HostDisk::kBlockSectors, s);
  uint64_t reads = disk.hostReads();
  for (int i = 0; i < 101; ++i) EXPECT_EQ(disk.readSector(130, s), HostReadStatus::ioError);
  EXPECT_EQ(disk.hostReads(), reads);
  // The other block was never affected.
  EXPECT_EQ(disk.readSector(5, s), HostReadStatus::ok);
}

TEST(HostDisk, MultiSectorReadTakesHolesAsZerosAndRefusesWhatItCannotServe) {
  // 2 MiB, sparse: 4 KiB of data at 64 KiB and at 1 MiB - 2 KiB (across the middle), holes
  // around them, and a last partial sector of 100 bytes.
  constexpr uint64_t kSize = (2u << 20) + 100;
  const uint64_t dataAt[] = {64u << 10, (1u << 20) - 2048, kSize - 100};
  std::vector<uint8_t> expected(kSize, 0);
  TempImage image({});
  {
    int fd = ::open(image.path().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kSize)), 0);
    for (uint64_t at : dataAt) {
      std::vector<uint8_t> chunk(std::min<uint64_t>(4096, kSize - at));
      for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<uint8_t>(1 + (at / 512 + i) % 251);
      ASSERT_EQ(::pwrite(fd, chunk.data(), chunk.size(), static_cast<off_t>(at)),
                static_cast<ssize_t>(chunk.size()));
      std::copy(chunk.begin(), chunk.end(), expected.begin() + static_cast<std::ptrdiff_t>(at));
    }
    ::close(fd);
  }
  HostDiskOpenResult opened = openImage(image);
  ASSERT_TRUE(opened.disk) << opened.error;
  HostDisk& disk = *opened.disk;
  ASSERT_EQ(disk.sectorCount(), 4097u);
  std::vector<uint8_t> out(HostDisk::kMaxReadSectors * 512, 0xEE);
  // The first MiB in one call; then the rest, the partial sector zero-padded.
  ASSERT_EQ(disk.readSectors(0, 2048, out), HostReadStatus::ok);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), expected.begin()));
  out.assign(out.size(), 0xEE);
  ASSERT_EQ(disk.readSectors(2049, 2048, out), HostReadStatus::ok);
  EXPECT_TRUE(std::equal(expected.begin() + 2049 * 512, expected.end(), out.begin()));
  EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(kSize - 2049 * 512),
                          out.begin() + 2048 * 512, [](uint8_t b) { return b == 0; }));
  int probe = ::open(image.path().c_str(), O_RDONLY);
  ASSERT_GE(probe, 0);
  const bool hostKnowsHoles = ::lseek(probe, 0, SEEK_HOLE) < static_cast<off_t>(kSize);
  ::close(probe);
  // One host read for each piece of data, none for the holes.
  if (hostKnowsHoles) {
    EXPECT_EQ(disk.hostReads(), 4u);  // the data across the middle in two calls
  }

  const uint64_t reads = disk.hostReads();
  struct Refused {
    uint64_t lba, count;
    size_t bufferSectors;
    HostReadStatus status;
  };
  const Refused refused[] = {
      {4096, 2, 2, HostReadStatus::beyondEnd},  // runs past the last sector
      {4097, 1, 1, HostReadStatus::beyondEnd},
      {0, 0, 1, HostReadStatus::ioError},                                // nothing asked
      {0, HostDisk::kMaxReadSectors + 1, 2049, HostReadStatus::ioError},  // too many at once
      {0, 4, 3, HostReadStatus::ioError},                                // buffer too small
  };
  for (const Refused& r : refused) {
    std::vector<uint8_t> buffer(r.bufferSectors * 512);
    EXPECT_EQ(disk.readSectors(r.lba, r.count, buffer), r.status) << r.lba << " " << r.count;
  }
  EXPECT_EQ(disk.hostReads(), reads);
}

TEST(HostDisk, MultiSectorReadOverABadSectorLeavesItToSingleReads) {
  const std::vector<uint8_t> bytes = patternSectors(4 * HostDisk::kBlockSectors);
  FlakyDisk disk(bytes);
  disk.bad = {300};
  std::vector<uint8_t> out(400 * 512);
  EXPECT_EQ(disk.readSectors(100, 400, out), HostReadStatus::ioError);
  // Read again one by one, as the callers do: only the bad sector fails, and no sector was
  // asked of the host more than twice (the failed read and one sector read).
  Sector s;
  for (uint64_t lba = 100; lba < 500; ++lba) {
    EXPECT_EQ(disk.readSector(lba, s), lba == 300 ? HostReadStatus::ioError : HostReadStatus::ok)
        << lba;
    if (lba != 300) {
      EXPECT_TRUE(std::equal(s.begin(), s.end(), sectorOf(bytes, lba).begin())) << lba;
    }
  }
  std::map<uint64_t, int> readsOf;
  for (const auto& [offset, size] : disk.readsSeen)
    for (uint64_t lba = offset / 512; lba < (offset + size + 511) / 512; ++lba) ++readsOf[lba];
  for (const auto& [lba, n] : readsOf) EXPECT_LE(n, 2) << lba;
  EXPECT_TRUE(disk.isUnreadable(300));
  // A range holding a sector known to be bad is refused without a host read.
  const uint64_t reads = disk.hostReads();
  EXPECT_EQ(disk.readSectors(0, 512, out), HostReadStatus::ioError);
  EXPECT_EQ(disk.hostReads(), reads);
  // The other blocks are read whole.
  EXPECT_EQ(disk.readSectors(384, 128, out), HostReadStatus::ok);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 128 * 512, bytes.begin() + 384 * 512));
  EXPECT_EQ(disk.hostReads(), reads + 1);
}

TEST(HostBiosDisk, ExtendedReadOfManySectors) {
  const std::vector<uint8_t> bytes = patternSectors(300);
  TempImage image(bytes);
  HostBiosDisk bios;
  bios.setHardDisk(0, openImage(image).disk, HostGeometry{255, 63});
  bios.setFloppy(0, openImage(image).disk);
  std::vector<uint8_t> out(300 * 512);
  EXPECT_EQ(bios.readExtendedSectors(0x80, 0, 300, out), kBiosOk);
  EXPECT_TRUE(out == bytes);
  EXPECT_EQ(bios.readExtendedSectors(0x80, 1, 300, out), kBiosSectorNotFound);
  EXPECT_EQ(bios.readExtendedSectors(0x00, 0, 2, out), kBiosBadCommand);  // no extensions
  EXPECT_EQ(bios.readExtendedSectors(0x81, 0, 2, out), kBiosNotReady);
}

TEST(HostDisk, ShortHostReadsAreContinued) {
  const std::vector<uint8_t> bytes = patternSectors(10);
  FlakyDisk disk(bytes, 1000);
  Sector s;
  ASSERT_EQ(disk.readSector(9, s), HostReadStatus::ok);
  EXPECT_TRUE(std::equal(s.begin(), s.end(), sectorOf(bytes, 9).begin()));
  EXPECT_EQ(disk.hostReads(), (10u * 512 + 999) / 1000);
}

TEST(HostDisk, MarkedSectorsFailWithoutHostReads) {
  const std::vector<uint8_t> bytes = patternSectors(256);
  FlakyDisk disk(bytes);
  Sector s;
  ASSERT_EQ(disk.readSector(0, s), HostReadStatus::ok);  // block 0 now cached
  disk.markUnreadable(10, 3);
  disk.markUnreadable(12, 4);            // overlaps: 10..15
  disk.markUnreadable(200, UINT64_MAX);  // to the end, without overflow
  uint64_t reads = disk.hostReads();
  struct Case {
    uint64_t lba;
    bool unreadable;
  };
  for (Case c : {Case{9, false}, Case{10, true}, Case{15, true}, Case{16, false}, Case{199, false},
                 Case{200, true}, Case{255, true}}) {
    SCOPED_TRACE(c.lba);
    EXPECT_EQ(disk.isUnreadable(c.lba), c.unreadable);
    if (c.lba < 128) {
      EXPECT_EQ(disk.readSector(c.lba, s),
                c.unreadable ? HostReadStatus::ioError : HostReadStatus::ok);
    }
  }
  EXPECT_EQ(disk.hostReads(), reads);  // block 0 was served from the cache

  // A block holding marked sectors is read sector by sector around them, never touching them.
  disk.readsSeen.clear();
  EXPECT_EQ(disk.readSector(130, s), HostReadStatus::ok);
  EXPECT_EQ(s[0], 130);
  EXPECT_EQ(disk.readSector(201, s), HostReadStatus::ioError);
  for (const auto& [offset, size] : disk.readsSeen) {
    EXPECT_LE(size, 512u);
    EXPECT_LT(offset, 200u * 512);
  }
}

}  // namespace
}  // namespace kv
