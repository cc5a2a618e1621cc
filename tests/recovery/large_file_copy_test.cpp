// Files of 4 GiB and more, and sparse files: the copy engine writes sparse runs as holes and
// keeps every byte and the exact size, over a scripted reader and over the NTFS volume with a
// 5 GiB sparse file (tests/fixtures/ntfs/make_ntfs_wide_source.sh; sizes and CRC-32s from icat).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "fs/ntfs_file_system.h"
#include "platform/keys.h"
#include "recovery/copy_screen.h"
#include "recovery/folder_listing.h"
#include "recovery/recovery_support.h"
#include "support/image_source.h"
#include "viewer/sector_viewer.h"

namespace kv {
namespace {

using test::HostDriveD;
using test::ScriptedFileSystem;
using test::ScriptedKeys;

// CRC-32 (IEEE, as zlib gives it) of a file, reading only its data: the holes the host reports
// are taken as zeros through the zero-extension operator, so a 5 GiB sparse file costs its data.
class SparseCrc {
 public:
  static uint32_t ofFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    struct stat st{};
    ::fstat(fd, &st);
    const off_t size = st.st_size;
    uint32_t crc = 0;
    std::vector<uint8_t> block(1 << 20);
    off_t at = 0;
    while (at < size) {
      off_t data = ::lseek(fd, at, SEEK_DATA);
      if (data < 0) data = size;
      crc = zeros(crc, static_cast<uint64_t>(data - at));
      if (data >= size) break;
      off_t hole = ::lseek(fd, data, SEEK_HOLE);
      if (hole < 0) hole = size;
      for (off_t p = data; p < hole;) {
        size_t want = static_cast<size_t>(std::min<off_t>(hole - p, off_t(block.size())));
        ssize_t got = ::pread(fd, block.data(), want, p);
        if (got <= 0) break;
        crc = bytes(crc, block.data(), static_cast<size_t>(got));
        p += got;
      }
      at = hole;
    }
    ::close(fd);
    return crc;
  }
  static uint32_t bytes(uint32_t crc, const uint8_t* p, size_t n) {
    static const std::array<uint32_t, 256> table = [] {
      std::array<uint32_t, 256> t{};
      for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
      }
      return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
  }
  // The CRC after n more zero bytes: the register goes through the linear map of one zero bit
  // n x 8 times, raised by squaring.
  static uint32_t zeros(uint32_t crc, uint64_t n) {
    if (n == 0) return crc;
    std::array<uint32_t, 32> odd{}, even{};
    odd[0] = 0xEDB88320u;
    for (int k = 1; k < 32; ++k) odd[k] = 1u << (k - 1);
    square(even, odd);  // two zero bits
    square(odd, even);  // four
    uint32_t reg = ~crc;
    do {
      square(even, odd);  // one zero byte at the first pass, then doubling
      if (n & 1) reg = times(even, reg);
      n >>= 1;
      if (n == 0) break;
      square(odd, even);
      if (n & 1) reg = times(odd, reg);
      n >>= 1;
    } while (n != 0);
    return ~reg;
  }

 private:
  static uint32_t times(const std::array<uint32_t, 32>& m, uint32_t v) {
    uint32_t sum = 0;
    for (int k = 0; v != 0; ++k, v >>= 1)
      if (v & 1) sum ^= m[k];
    return sum;
  }
  static void square(std::array<uint32_t, 32>& out, const std::array<uint32_t, 32>& m) {
    for (int k = 0; k < 32; ++k) out[k] = times(m, m[k]);
  }
};

uint64_t allocatedBytes(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : ~uint64_t{0};
}

// True when the folder's file system keeps holes (a file extended by 1 MiB takes no room).
bool keepsHoles(const std::filesystem::path& folder) {
  const std::filesystem::path probe = folder / "hole.probe";
  { std::ofstream make(probe); }
  std::filesystem::resize_file(probe, 1 << 20);
  const bool holes = allocatedBytes(probe) < (1 << 19);
  std::filesystem::remove(probe);
  return holes;
}

std::string pread(const std::filesystem::path& p, uint64_t at, size_t n) {
  std::ifstream in(p, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(at));
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  s.resize(static_cast<size_t>(in.gcount()));
  return s;
}

class LargeFileCopy : public ::testing::Test {
 protected:
  ScriptedKeys keys;
  HostDriveD drive;
  CopyCommand command;  // the single-file copies' command
};

TEST_F(LargeFileCopy, SparseRunsBecomeHolesAndTheBytesAndSizeStay) {
  ScriptedFileSystem fs;
  const std::string a(3 * 512, 'a'), b(2 * 512, 'b');
  const uint32_t first = fs.memory.add(a), second = fs.memory.add(b);
  struct Case {
    const char* name;
    std::vector<SectorRun> runs;  // a run repeating the start before it is sparse
    uint64_t size;
    std::string expected;
    bool holes;  // the destination takes less room than the file's size
  };
  const uint64_t gib5 = uint64_t{5} << 30;
  const Case cases[] = {
      {"holes in the middle and at the end, the size inside the last",
       {{first, 3}, {first, 300}, {second, 2}, {second, 400}}, (3 + 300 + 2 + 400) * 512 - 100,
       a + std::string(300 * 512, '\0') + b + std::string(400 * 512 - 100, '\0'), true},
      {"a hole first (start 0) and a short hole written as zeros",
       {{0, 256}, {first, 3}, {first, 4}, {second, 2}}, (256 + 3 + 4 + 2) * 512,
       std::string(256 * 512, '\0') + a + std::string(4 * 512, '\0') + b, true},
      {"5 GiB: data at both ends", {{first, 1}, {first, gib5 / 512 - 2}, {second, 1}}, gib5, "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t ref = static_cast<uint32_t>(500 + (&c - cases));
    fs.files[ref] = c.runs;
    ASSERT_EQ(fs.openFile(ref, c.size, 0, {}), 1);
    const std::string name = "H" + std::to_string(ref) + ".BIN";
    const uint32_t before = command.restored;
    EXPECT_EQ(copyFile(command, fs, c.size, ("D:\\" + name).c_str()), 1);
    fs.closeFile();
    EXPECT_EQ(command.restored, before + 1);
    EXPECT_EQ(std::filesystem::file_size(drive / name), c.size);
    if (!c.expected.empty()) {
      EXPECT_EQ(test::TempFolder::readFile(drive / name), c.expected);
    }
    if (c.holes && keepsHoles(drive.folder.path())) {
      EXPECT_LT(allocatedBytes(drive / name), c.size / 2);
    }
    if (c.size == gib5) {
      EXPECT_EQ(pread(drive / name, 0, 512), a.substr(0, 512));
      EXPECT_EQ(pread(drive / name, gib5 - 512, 600), b.substr(0, 512));
      EXPECT_EQ(pread(drive / name, uint64_t{4} << 30, 8), std::string(8, '\0'));
    }
  }
}

TEST_F(LargeFileCopy, FolderCopyCarriesSizesOf4GiBAndMoreAndCountsTheFile) {
  // The walk reports 64-bit sizes: a 5 GiB sparse file (once written modulo 4 GiB, 1 GiB, and
  // counted as restored) comes out whole.
  ScriptedFileSystem fs;
  const uint32_t first = fs.memory.add("head"), second = fs.memory.add("tail");
  const uint64_t size = (uint64_t{5} << 30) + 4;
  fs.files[700] = {{first, 1}, {first, (size - 4) / 512 - 1}, {second, 1}};
  fs.walk = {test::fileEntry(700, size, "BIG.BIN"), test::endOfFolder()};
  keys.add({keyEnter});
  copyFolder(fs, 0, "D:\\OUT");
  EXPECT_TRUE(keys.sawText("Copied/restored 1 of 1. Press any key ..."));
  EXPECT_EQ(std::filesystem::file_size(drive / "OUT/BIG.BIN"), size);
  EXPECT_EQ(pread(drive / "OUT/BIG.BIN", size - 4, 8), "tail");
}

// The volume of the fixture script, mounted through an image source.
struct WideVolume {
  explicit WideVolume(const char* image)
      : source(test::ImageSectorSource::load(test::fixturePath(image))),
        fs(&source, source.bytes().size() / 512, nullptr) {}
  const FolderItem* find(const std::string& longName) {
    fs.readFolder(kNtfsRootRecord, 0);
    const FolderListing& l = fs.folderListing();
    for (uint16_t i = 0; i < l.count; ++i) {
      std::string s(reinterpret_cast<const char*>(l.items[i].longName.data()), kLongNameLength);
      if (s.substr(0, s.find_last_not_of(' ') + 1) == longName) return &l.items[i];
    }
    return nullptr;
  }
  test::ImageSectorSource source;
  NtfsFileSystem fs;
};

// "image path size crc32" lines of ntfs_wide_manifest.txt for one image.
std::map<std::string, std::pair<uint64_t, uint32_t>> wideManifest(const std::string& image) {
  std::map<std::string, std::pair<uint64_t, uint32_t>> out;
  std::ifstream in(test::fixturePath("ntfs_wide_manifest.txt"));
  std::string img, path, size, crc;
  while (in >> img >> path >> size >> crc)
    if (img == image)
      out[path] = {std::stoull(size), static_cast<uint32_t>(std::stoul(crc, nullptr, 16))};
  return out;
}

TEST_F(LargeFileCopy, FilesOf4GiBAndMoreListAndCopyAsIcatReadsThem) {
  WideVolume v("ntfs_wide.img");
  ASSERT_TRUE(v.fs.isValid());
  const auto expected = wideManifest("ntfs_wide.img");
  ASSERT_EQ(expected.size(), 3u);
  for (const auto& [name, e] : expected) {
    SCOPED_TRACE(name);
    const FolderItem* item = v.find(name);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->size, e.first);
    const FolderItem found = *item;
    ASSERT_EQ(v.fs.openFile(found.ref, found.size, 0, {}), 1);
    const std::string dos = "D:\\" + name;
    EXPECT_EQ(copyFile(command, v.fs, found.size, dos.c_str()), 1);
    v.fs.closeFile();
    EXPECT_EQ(std::filesystem::file_size(drive / name), e.first);
    EXPECT_EQ(SparseCrc::ofFile((drive / name).string()), e.second);
    // The 5 GiB file holds some 100 KiB of data: its copy takes a few MiB at most.
    if (e.first > (uint64_t{4} << 30) && keepsHoles(drive.folder.path())) {
      EXPECT_LT(allocatedBytes(drive / name), uint64_t{8} << 20);
    }
  }
  EXPECT_EQ(command.restored, 3u);
}

// The file viewer over a sparse file past 4 GiB: a hole is said to be one (it has no sector on
// the disk and is no resident data), the text across the 4 GiB mark shows with its sector.
TEST(LargeFileViewer, SparseHolesAreNamedAndSectorsPast4GiBRead) {
  WideVolume v("ntfs_wide.img");
  ASSERT_TRUE(v.fs.isValid());
  const FolderItem* item = v.find("over4g.bin");
  ASSERT_NE(item, nullptr);
  const FolderItem found = *item;
  ASSERT_EQ(v.fs.openFile(found.ref, found.size, 0, {}), 1);
  const ViewerState hole = fileSectorState(v.fs, 0, found.size);
  EXPECT_EQ(hole.status.str(), " Sector: 0     Sparse: not stored, reads as zeros");
  const ViewerState past = fileSectorState(v.fs, uint64_t{8388610}, found.size);
  EXPECT_EQ(past.baseOffset, (uint64_t{4} << 30) + 1024);
  EXPECT_NE(past.status.str().find("Logical number: "), std::string::npos) << past.status.str();
  EXPECT_NE(std::string(reinterpret_cast<const char*>(sectorBuffer.data()), 32).find("seed 7 line"),
            std::string::npos);
  v.fs.closeFile();
}

TEST(LargeFileListing, SizeColumnFitsItsTenCharacters) {
  struct Case {
    uint64_t size;
    const char* text;
  };
  const Case cases[] = {
      {0, "         0"},
      {4294967295u, "4294967295"},
      {5368709120u, "5368709120"},        // 5 GiB still fits as bytes
      {9999999999u, "9999999999"},
      {10000000000u, "9765625 Kb"},       // rounded down
      {uint64_t{100} << 30, " 102400 Mb"},
      {uint64_t{3} << 40, "3145728 Mb"},
      {uint64_t{20} << 40, "  20480 Gb"},
      {~uint64_t{0}, "  16383 Pb"},
  };
  FolderListing listing;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    listing.clear();
    FolderItem item;
    std::memcpy(item.shortName.data(), "BIG     BIN", kShortNameLength);
    item.size = c.size;
    listing.add(item);
    std::string row(formatItemRow(listing, 0, true).view());
    EXPECT_EQ(row.substr(16, 10), c.text);
    std::string longRow(formatItemRow(listing, 0, false).view());
    EXPECT_EQ(longRow.substr(40, 10), c.text);
  }
}

}  // namespace
}  // namespace kv
