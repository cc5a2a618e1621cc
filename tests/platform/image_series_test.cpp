// Image series read as one disk: continuation names, when pieces are glued and when not, reads
// that span pieces, and a full-size series served through the host options.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/constants.h"
#include "disk/physical_drive.h"
#include "platform/host_disk.h"
#include "platform/host_options.h"
#include "platform/temp_image.h"

namespace kv {
namespace {

using test::patternSectors;
using test::TempImageFolder;
using Sector = std::array<uint8_t, kSectorSize>;
using Strings = std::vector<std::string>;

// Small pieces keep the files tiny: three sectors each, so a 64 KiB cache block spans many.
constexpr uint64_t kPiece = 3;

void writeFile(const std::string& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Writes `bytes` as a series under `first`: full pieces of kPiece sectors, then the rest.
Strings writeSeries(const std::string& first, const std::vector<uint8_t>& bytes) {
  Strings paths;
  const size_t piece = kPiece * 512;
  for (size_t at = 0, k = 0; at < bytes.size() || k == 0; at += piece, ++k) {
    std::string name = k == 0 ? first : seriesPieceName(first, static_cast<uint32_t>(k));
    size_t len = std::min(piece, bytes.size() - at);
    writeFile(name, std::span<const uint8_t>(bytes).subspan(at, len));
    paths.push_back(name);
  }
  return paths;
}

TEST(ImageSeries, ContinuationNamesReplaceTheLastThreeCharacters) {
  struct Case {
    const char* first;
    uint64_t k;
    const char* expected;
  };
  const Case cases[] = {
      {"Drive_80.hdd", 1, "Drive_80.001"},
      {"/out/Drive_C.dim", 2, "/out/Drive_C.002"},
      {"/out/Drive_XX.dim", 42, "/out/Drive_XX.042"},
      {"/out/LONGNAME1.IMG", 999, "/out/LONGNAME1.999"},
      {"IMAGE.X", 1, "IMAG001"},  // a short extension: the base loses a character
      {"/out/A.B", 7, "/out/007"},
      {"/out/disk", 10, "/out/d010"},
      {"/out.d/AB", 1, "/out.d/AB.001"},  // fewer than three characters: appended
      {"/out/X", 12, "/out/X.012"},
      {"X", 1, "X.001"},
      {"Drive_80.hdd", 0, ""},
      {"Drive_80.hdd", 1000, "Drive_80.1000"},
      {"Drive_80.hdd", 3071, "Drive_80.3071"},  // the last piece of a 3 TiB disk
      {"Drive_80.hdd", 10000, "Drive_80.10000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " " + std::to_string(c.k));
    EXPECT_EQ(seriesPieceName(c.first, c.k), c.expected);
  }
}

TEST(ImageSeries, ReadsThePiecesAsOneDisk) {
  TempImageFolder dir;
  // Three full pieces and a last one of a sector and a half.
  std::vector<uint8_t> bytes = patternSectors(3 * kPiece + 2);
  bytes.resize(bytes.size() - 256);
  const std::string first = dir.path() + "/Drive_80.hdd";
  Strings paths = writeSeries(first, bytes);
  ASSERT_EQ(paths.back(), dir.path() + "/Drive_80.003");

  HostDiskOpenResult opened = HostDisk::open(first, kPiece);
  ASSERT_TRUE(opened.disk) << opened.error;
  HostDisk& disk = *opened.disk;
  EXPECT_EQ(disk.piecePaths(), paths);
  EXPECT_EQ(disk.path(), first);
  EXPECT_EQ(disk.sizeBytes(), bytes.size());
  EXPECT_EQ(disk.sectorCount(), 3 * kPiece + 2);
  EXPECT_TRUE(disk.openedReadOnly());

  Sector s;
  for (uint64_t lba = disk.sectorCount(); lba-- > 0;) {
    SCOPED_TRACE(lba);
    ASSERT_EQ(disk.readSector(lba, s), HostReadStatus::ok);
    size_t at = static_cast<size_t>(lba * 512);
    size_t len = std::min<size_t>(512, bytes.size() - at);
    EXPECT_TRUE(std::equal(s.begin(), s.begin() + len, bytes.begin() + at));
    EXPECT_TRUE(std::all_of(s.begin() + len, s.end(), [](uint8_t b) { return b == 0; }));
  }
  // The whole disk fits one cache block: one host read per piece, none on the second pass.
  EXPECT_EQ(disk.hostReads(), 4u);
  for (uint64_t lba = 0; lba < disk.sectorCount(); ++lba) disk.readSector(lba, s);
  EXPECT_EQ(disk.hostReads(), 4u);
  EXPECT_EQ(disk.readSector(disk.sectorCount(), s), HostReadStatus::beyondEnd);

  // Marked sectors across a piece boundary fail; their neighbours in both pieces still read.
  disk.markUnreadable(kPiece - 1, 2);
  EXPECT_EQ(disk.readSector(kPiece - 1, s), HostReadStatus::ioError);
  EXPECT_EQ(disk.readSector(kPiece, s), HostReadStatus::ioError);
  EXPECT_EQ(disk.readSector(kPiece + 1, s), HostReadStatus::ok);
  EXPECT_EQ(s[0], kPiece + 1);
}

// A 3 TiB disk is 3,072 pieces: a series goes on past piece 999, and past the usual limit of
// open descriptors, which the open raises (every piece stays open).
TEST(ImageSeries, ReadsMoreThanAThousandPieces) {
  constexpr uint64_t kPieces = 1200;
  TempImageFolder dir;
  const std::string first = dir.path() + "/Drive_80.hdd";
  const std::vector<uint8_t> bytes = patternSectors(kPieces);
  for (uint64_t k = 0; k < kPieces; ++k)
    writeFile(k == 0 ? first : seriesPieceName(first, k),
              std::span<const uint8_t>(bytes).subspan(k * 512, 512));

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const bool lowered = saved.rlim_max >= 4 * kPieces && saved.rlim_max != RLIM_INFINITY;
  if (lowered) {
    struct rlimit low = saved;
    low.rlim_cur = kPieces / 2;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  }
  HostDiskOpenResult opened = HostDisk::open(first, 1);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(opened.disk) << opened.error;
  EXPECT_EQ(opened.disk->sectorCount(), kPieces);
  EXPECT_EQ(opened.disk->piecePaths().back(), dir.path() + "/Drive_80.1199");
  Sector s;
  ASSERT_EQ(opened.disk->readSector(1100, s), HostReadStatus::ok);
  EXPECT_TRUE(std::equal(s.begin(), s.end(), bytes.begin() + 1100 * 512));
}

// The writer names the pieces of a DOS path by the same rule, so what it writes under a short
// name in a folder is found there again, and nothing lands in or is read from the parent folder.
TEST(ImageSeries, ShortNamesKeepTheirPiecesInTheirFolder) {
  TempImageFolder dir;
  std::filesystem::create_directory(dir.path() + "/DIR");
  const std::string first = dir.path() + "/DIR/X";
  EXPECT_EQ(seriesPieceName("A:\\DIR\\X", 1, kDosPathSeparators), "A:\\DIR\\X.001");
  std::vector<uint8_t> bytes = patternSectors(2 * kPiece + 1);
  Strings paths = writeSeries(first, bytes);
  ASSERT_EQ(paths, (Strings{first, first + ".001", first + ".002"}));
  // A file where the old rule put the piece, in the parent folder, is never glued.
  writeFile(dir.path() + "/DI001", patternSectors(kPiece));

  HostDiskOpenResult opened = HostDisk::open(first, kPiece);
  ASSERT_TRUE(opened.disk) << opened.error;
  EXPECT_EQ(opened.disk->piecePaths(), paths);
  EXPECT_EQ(opened.disk->sectorCount(), 2 * kPiece + 1);
}

TEST(ImageSeries, GluesOnlyAfterFullPieces) {
  const size_t full = kPiece * 512;
  struct Case {
    const char* name;
    std::vector<size_t> sizes;  // bytes of the first file and its continuations
    int dirAt;                  // continuation made a folder instead (-1: none)
    size_t expectedPieces;
  };
  const Case cases[] = {
      {"first file one sector short", {full - 512, full}, -1, 1},
      {"first file one sector long", {full + 512, full}, -1, 1},
      {"first file one byte short", {full - 1, full}, -1, 1},
      {"second piece not full", {full, full - 512, full}, -1, 2},
      {"continuation longer than a piece", {full, full + 512}, -1, 1},
      {"continuation is a folder", {full, full}, 1, 1},
      {"empty continuation ends the series", {full, 0, full}, -1, 2},
      {"full pieces all the way", {full, full, full}, -1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempImageFolder dir;
    const std::string first = dir.path() + "/Drive_C.dim";
    const std::vector<uint8_t> pattern = patternSectors(kPiece + 1);
    for (size_t k = 0; k < c.sizes.size(); ++k) {
      std::string name = k == 0 ? first : seriesPieceName(first, static_cast<uint32_t>(k));
      if (static_cast<int>(k) == c.dirAt)
        std::filesystem::create_directory(name);
      else
        writeFile(name, std::span<const uint8_t>(pattern).first(c.sizes[k]));
    }
    HostDiskOpenResult opened = HostDisk::open(first, kPiece);
    ASSERT_TRUE(opened.disk) << opened.error;
    EXPECT_EQ(opened.disk->piecePaths().size(), c.expectedPieces);
    size_t bytes = 0;
    for (size_t k = 0; k < c.expectedPieces; ++k) bytes += c.sizes[k];
    EXPECT_EQ(opened.disk->sizeBytes(), bytes);
  }
}

TEST(ImageSeries, NeverGluesAFileToItselfOrThroughABrokenName) {
  TempImageFolder dir;
  const std::vector<uint8_t> piece = patternSectors(kPiece);
  // "X.001" names itself as its first continuation; "X.002" follows it.
  const std::string self = dir.path() + "/X.001";
  writeFile(self, piece);
  writeFile(dir.path() + "/X.002", piece);
  HostDiskOpenResult opened = HostDisk::open(self, kPiece);
  ASSERT_TRUE(opened.disk) << opened.error;
  EXPECT_EQ(opened.disk->piecePaths(), (Strings{self}));

  // A continuation that exists but cannot be examined is an error, not a shorter disk.
  const std::string first = dir.path() + "/Drive_81.hdd";
  writeFile(first, piece);
  const std::string loop = dir.path() + "/Drive_81.001";
  ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
  HostDiskOpenResult failed = HostDisk::open(first, kPiece);
  EXPECT_FALSE(failed.disk);
  EXPECT_NE(failed.error.find("Drive_81.001"), std::string::npos) << failed.error;
  EXPECT_NE(failed.error.find(first), std::string::npos) << failed.error;

  // A dangling link is simply a missing piece.
  ASSERT_EQ(::unlink(loop.c_str()), 0);
  ASSERT_EQ(::symlink((dir.path() + "/nowhere").c_str(), loop.c_str()), 0);
  HostDiskOpenResult single = HostDisk::open(first, kPiece);
  ASSERT_TRUE(single.disk) << single.error;
  EXPECT_EQ(single.disk->piecePaths().size(), 1u);
}

// The real piece size, on sparse files: a 1 GiB first file and a two-sector continuation given
// with --hdd make one disk of 2,097,154 sectors behind BIOS disk 80h.
TEST(ImageSeries, FullSizeSeriesThroughTheHostOptions) {
  TempImageFolder dir;
  const std::string first = dir.path() + "/Drive_80.hdd";
  const uint64_t pieceBytes = HostDisk::kSeriesPieceSectors * 512;
  {
    std::ofstream out(first, std::ios::binary);
    out.seekp(static_cast<std::streamoff>(pieceBytes - 1));
    out.put('\x5A');
  }
  ASSERT_EQ(std::filesystem::file_size(first), pieceBytes);
  writeFile(dir.path() + "/Drive_80.001", patternSectors(2));

  const char* argv[] = {"korvedan", "--hdd", first.c_str()};
  HostOptions o = parseHostOptions(3, argv);
  ASSERT_TRUE(o.ok()) << o.error;
  ASSERT_EQ(installHostDisks(o), "");
  HostBiosDisk* bios = installedHostDisks();
  ASSERT_NE(bios, nullptr);
  EXPECT_EQ(bios->hostDisk(0x80)->sectorCount(), HostDisk::kSeriesPieceSectors + 2);
  std::array<uint8_t, 512> s{};
  EXPECT_EQ(bios->readExtended(0x80, HostDisk::kSeriesPieceSectors - 1, s), kBiosOk);
  EXPECT_EQ(s[511], 0x5A);
  EXPECT_EQ(bios->readExtended(0x80, HostDisk::kSeriesPieceSectors + 1, s), kBiosOk);
  EXPECT_EQ(s[0], 1);
  EXPECT_EQ(bios->readExtended(0x80, HostDisk::kSeriesPieceSectors + 2, s), kBiosSectorNotFound);
  uninstallHostDisks();
}

}  // namespace
}  // namespace kv
