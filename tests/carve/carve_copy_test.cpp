// Carving into a folder through the copy engine: type folders, names from the contents numbered
// past what is there already, times from the metadata, a file larger than the hand-over size
// streamed, and the copy's result.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "carve/carve_copy.h"
#include "carve_support.h"
#include "recovery/recovery_support.h"
#include "support/image_source.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

class CountingCopyReporter final : public test::StubCopyReporter {
 public:
  void result(const CopyCommand& command) override {
    ++results;
    restored = command.restored;
    seen = command.seen;
  }
  int results = 0;
  uint32_t restored = 0;
  uint32_t seen = 0;
};

std::string readAll(const fs::path& p) { return test::TempFolder::readFile(p); }

TEST(CarveCopy, WritesIntoTypeFoldersNumberingPastWhatIsThere) {
  test::HostDriveD drive;
  const std::vector<uint8_t> photo = test::carveSample("photo_baseline.jpg");
  // Text beyond the 1 MiB a writer thread takes: written here, piece by piece.
  std::string text;
  while (text.size() < (2u << 20)) text += "The quarterly minutes, line " + std::to_string(text.size()) + ".\n";
  test::MemoryCarveSource layout(std::vector<uint8_t>((2u << 20) + (256u << 10), 0));
  layout.put(0, photo);
  layout.put(64u << 10, photo);
  layout.put(128u << 10, std::vector<uint8_t>(text.begin(), text.end()));
  test::ImageSectorSource source(layout.bytes);
  std::vector<SectorRun> area{{0, layout.sectors()}};
  CarveOptions options;
  options.blockBytes = 4096;

  auto carve = [&](CountingCopyReporter& copy) {
    CarveProgress progress;
    return carveIntoFolder(source, area, options, DynString("D:\\out"), copy, progress);
  };
  CountingCopyReporter first;
  CarveRun one = carve(first);
  ASSERT_TRUE(one.opened);
  EXPECT_EQ(first.results, 1);
  EXPECT_EQ(first.seen, 3u);
  EXPECT_EQ(first.restored, 3u);
  ASSERT_EQ(one.tally.files.size(), 3u);
  EXPECT_EQ(one.tally.byType["jpg"].complete, 2u);
  EXPECT_EQ(one.tally.byType["txt"].complete + one.tally.byType["txt"].partial, 1u);
  const std::string base = one.tally.files[0].path;  // "jpg/NAME.jpg"
  const std::string stem = base.substr(0, base.size() - 4);
  EXPECT_EQ(one.tally.files[1].path, stem + " (2).jpg");
  const auto before = drive.files();

  // A second carving into the same folder keeps every file there and numbers past them.
  CountingCopyReporter second;
  CarveRun two = carve(second);
  ASSERT_EQ(two.tally.files.size(), 3u);
  EXPECT_EQ(two.tally.files[0].path, stem + " (3).jpg");
  EXPECT_EQ(two.tally.files[1].path, stem + " (4).jpg");
  EXPECT_EQ(second.restored, 3u);
  const auto after = drive.files();
  EXPECT_EQ(after.size(), 6u);
  for (const auto& [path, bytes] : before) EXPECT_EQ(after.at(path), bytes) << path;

  const std::string photoBytes(photo.begin(), photo.end());
  for (const CarveRun* run : {&one, &two}) {
    for (const CarvedEntry& e : run->tally.files) {
      EXPECT_TRUE(e.written) << e.path;
      const std::string got = readAll(drive / ("out/" + e.path));
      EXPECT_EQ(got, e.type == "jpg" ? photoBytes : text) << e.path;
    }
  }
  // The photo's time is its EXIF date, on every copy of it.
  const auto when = fs::last_write_time(drive / ("out/" + base));
  EXPECT_EQ(fs::last_write_time(drive / ("out/" + two.tally.files[1].path)), when);
  EXPECT_NE(fs::last_write_time(drive / ("out/" + one.tally.files[2].path)), when);
}

// A destination that fills up ends the carving: it says so, the file that did not fit leaves
// nothing behind, what was written before stays.
TEST(CarveCopy, FullDestinationEndsTheCarving) {
  test::HostDriveD drive;
  test::FullDestination full(drive.folder.path() / "out");
  if (!full.active()) GTEST_SKIP() << "no way to limit the destination here";
  const std::vector<uint8_t> small = test::carveSample("photo_baseline.jpg");
  // Beyond the hand-over size, so written on the carving's thread, where the full destination
  // is met at once.
  std::vector<uint8_t> large;
  while (large.size() < (3u << 19)) {
    const std::string line = "line " + std::to_string(large.size()) + " of the minutes.\n";
    large.insert(large.end(), line.begin(), line.end());
  }
  test::MemoryCarveSource layout(std::vector<uint8_t>(3u << 20, 0));
  layout.put(0, small);
  layout.put(64u << 10, large);
  for (uint32_t i = 0; i < 4; ++i) layout.put((2048u + 128u * i) << 10, small);
  test::ImageSectorSource source(layout.bytes);
  std::vector<SectorRun> area{{0, layout.sectors()}};
  CarveOptions options;
  options.blockBytes = 4096;
  CountingCopyReporter copy;
  CarveProgress progress;
  CarveRun run = carveIntoFolder(source, area, options, DynString("D:\\out"), copy, progress);
  ASSERT_TRUE(run.opened);
  EXPECT_TRUE(run.tally.full);
  EXPECT_EQ(copy.results, 1);
  ASSERT_GE(run.tally.files.size(), 2u);
  EXPECT_TRUE(run.tally.files[0].written);
  EXPECT_FALSE(run.tally.files[1].written);
  EXPECT_LT(run.tally.files.size(), 6u) << "the carving went on past the full destination";
  for (const auto& [path, bytes] : drive.files()) {
    EXPECT_EQ(path.find("korvedan-part"), std::string::npos) << path;
    EXPECT_NE(bytes.size(), large.size()) << path;
  }
}

}  // namespace
}  // namespace kv
