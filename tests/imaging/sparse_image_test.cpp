// Images that keep holes: the runs of zeros of the source are holes of the image files, whose
// bytes and sizes stay those of the image written in full.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "imaging/disk_image.h"
#include "imaging/image_screen.h"
#include "imaging/image_series.h"
#include "imaging/imaging_support.h"
#include "platform/fake_console.h"
#include "platform/keys.h"
#include "support/temp_folder.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::CheapFolder;
using test::DosDrivesScope;

// Sectors that hold a byte pattern where listed, zeros elsewhere.
class PatchySource final : public SectorSource {
 public:
  explicit PatchySource(std::vector<std::pair<uint64_t, uint64_t>> data) : data_(std::move(data)) {}
  uint16_t readOne(uint64_t s, std::span<uint8_t> out) override {
    std::fill(out.begin(), out.end(), uint8_t{0});
    for (const auto& [first, count] : data_)
      if (s >= first && s < first + count)
        for (size_t i = 0; i < out.size(); ++i)
          out[i] = static_cast<uint8_t>((s * 7 + i) % 251 + 1);
    return 0;
  }
  std::string bytes(uint64_t total) {
    std::string out(total * kSectorSize, '\0');
    auto* p = reinterpret_cast<uint8_t*>(out.data());
    for (uint64_t s = 0; s < total; ++s) readOne(s, std::span<uint8_t>(p + s * kSectorSize, kSectorSize));
    return out;
  }

 private:
  std::vector<std::pair<uint64_t, uint64_t>> data_;
};

// Whether each 4 KiB unit of the file is a hole (the host's own answer, SEEK_DATA).
std::vector<bool> holeUnits(const fs::path& file) {
  std::vector<bool> holes;
  const int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) return holes;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  for (off_t at = 0; at < size; at += ImageSeries::kHoleBytes) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    holes.push_back(data < 0 || data > at);
  }
  ::close(fd);
  return holes;
}

class KeepHoles : public ::testing::Test {
 protected:
  void SetUp() override { setImagesKeepHoles(true); }
  void TearDown() override { setImagesKeepHoles(false); }
  CheapFolder dest;
  DosDrivesScope drives{dest.path()};
  ScopedFakeConsole keys;
};

TEST_F(KeepHoles, RunsOfZerosBecomeHolesAndTheBytesStay) {
  // 3 MiB and 3 sectors (the last 4 KiB unit cut short), sector = 512 bytes, unit = 8 sectors:
  //   units 0-1 data; 2-9 zeros (a hole inside the first 1 MiB block); sector 81 alone in unit
  //   10 (zeros around data are written); 11-255 zeros up to the block's end and 256-300 past
  //   it (one hole across two blocks); units 301-302 data; then zeros to the end, the last unit
  //   short: the file ends in a hole.
  const uint64_t total = 3 * 2048 + 3;
  PatchySource source({{0, 16}, {81, 1}, {301 * 8, 16}});
  test::destinationAnswer = "C:\\Drive_C.dim";
  createDriveImage(source, 2, total);
  const fs::path image = dest / "Drive_C.dim";
  ASSERT_TRUE(fs::exists(image));
  EXPECT_EQ(fs::file_size(image), total * 512);
  EXPECT_TRUE(test::TempFolder::readFile(image) == source.bytes(total)) << "bytes differ";
  const std::vector<bool> holes = holeUnits(image);
  ASSERT_EQ(holes.size(), (total * 512 + 4095) / 4096);
  for (size_t unit = 0; unit < holes.size(); ++unit) {
    const bool data = unit <= 1 || unit == 10 || unit == 301 || unit == 302;
    EXPECT_EQ(holes[unit], !data) << "unit " << unit;
  }
  EXPECT_EQ(keys.reads, 0);
}

TEST_F(KeepHoles, PiecesKeepTheirFullSize) {
  test::ZeroSource zeros;
  test::destinationAnswer = "C:\\IMAGE.X";
  createDriveImage(zeros, 2, kImagePartSectors + 1);
  for (const auto& [name, size] : {std::pair<const char*, uint64_t>{"IMAGE.X", 1073741824ull},
                                   {"IMAG001", 512}}) {
    SCOPED_TRACE(name);
    struct stat st {};
    ASSERT_EQ(::stat((dest / name).c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), size);
    EXPECT_EQ(st.st_blocks, 0) << "all of it a hole";
  }
}

TEST(ImageDestination, CtrlSChoosesHolesAndTheNextImageKeepsTheChoice) {
  test::TempFolder dest;
  clearDosDrives();
  setDosDrive('C', dest.path().string());
  setImagesKeepHoles(false);
  ScopedFakeConsole keys;
  auto modeLine = [] {
    for (int row = 0; row < 25; ++row)
      if (rowText(row).find("Zeros:") != std::string::npos) return rowText(row);
    return std::string();
  };
  std::vector<std::string> shown;
  keys.onRead = [&] {
    shown.push_back(modeLine());
    keys.push(shown.size() == 1 ? keyCtrlS : keyEsc);
  };
  createDiskImage(2, 10);
  EXPECT_TRUE(imagesKeepHoles());
  createDiskImage(2, 10);  // the next dialog opens with the choice made
  clearDosDrives();
  setImagesKeepHoles(false);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_NE(shown[0].find("Zeros: written        Ctrl+S-Holes"), std::string::npos) << shown[0];
  EXPECT_NE(shown[1].find("Zeros: left as holes  Ctrl+S-Write"), std::string::npos) << shown[1];
  EXPECT_EQ(shown[2], shown[1]);
}

}  // namespace
}  // namespace kv
