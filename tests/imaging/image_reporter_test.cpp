// The imaging engine on a fake reporter, with no screen and no keyboard: Esc from the fake at a
// given sector, unreadable sectors written as zeros or ending the image, and the replace question.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "imaging/disk_image.h"
#include "imaging/imaging_support.h"
#include "support/temp_folder.h"
#include "support/write_calls.h"

namespace kv {
namespace {

using test::DosDrivesScope;
using test::TempFolder;

// Sector s reads as 512 bytes of s & 0xFF; the sectors in `bad` fail.
class PatternReader final : public ImageSectorReader {
 public:
  uint16_t read(uint64_t s) override {
    sectorBuffer.fill(static_cast<uint8_t>(s & 0xFF));
    return bad.count(s) ? 0x10 : 0;
  }
  std::set<uint32_t> bad;
};

// The same sectors, also read in runs: a run that holds a bad sector fails as a whole. Every run
// asked and every sector read one by one is noted.
class RunPatternReader final : public ImageSectorReader {
 public:
  uint16_t read(uint64_t s) override {
    singles.push_back(static_cast<uint32_t>(s));
    sectorBuffer.fill(static_cast<uint8_t>(s & 0xFF));
    return bad.count(static_cast<uint32_t>(s)) ? 0x10 : 0;
  }
  bool readRun(uint64_t s, uint32_t count, std::span<uint8_t> out) override {
    runs.emplace_back(static_cast<uint32_t>(s), count);
    EXPECT_GE(out.size(), count * 512ull);
    for (uint32_t i = 0; i < count; ++i) {
      if (bad.count(static_cast<uint32_t>(s + i))) return false;
      std::fill_n(out.begin() + i * 512ll, 512, static_cast<uint8_t>((s + i) & 0xFF));
    }
    return true;
  }
  std::set<uint32_t> bad;
  std::vector<std::pair<uint32_t, uint32_t>> runs;  // first sector, count
  std::vector<uint32_t> singles;
};

class FakeImageReporter final : public ImageReporter {
 public:
  bool askReplace(const DynString& path) override {
    calls.push_back("replace? " + std::string(path.view()));
    return replace;
  }
  void begin(const DynString& path, uint64_t total) override {
    calls.push_back("begin " + std::string(path.view()) + " " + std::to_string(total));
  }
  void writing() override { calls.push_back("writing"); }
  void progress(uint64_t s, uint64_t) override { progressed.push_back(s); }
  void pieceDone(const DynString&, const DynString&) override { calls.push_back("piece"); }
  bool unreadableSector(uint64_t s) override {
    unreadable.push_back(s);
    return zeroFill;
  }
  bool escapePressed() override {
    polledAt.push_back(progressed.empty() ? 0 : progressed.back() + 1);
    return polledAt.back() == escAt;
  }
  void finished(const ImageResult& r) override {
    result = r;
    calls.push_back("finished");
  }

  bool replace = false;
  bool zeroFill = true;
  uint32_t escAt = UINT32_MAX;  // the sector at whose poll Esc is answered

  std::vector<std::string> calls;
  std::vector<uint32_t> progressed, unreadable, polledAt;
  ImageResult result;
};

class ImageReporterTest : public ::testing::Test {
 protected:
  std::string imageBytes() const { return TempFolder::readFile(folder / "DISK.IMG"); }
  TempFolder folder;
  DosDrivesScope drives{folder.path()};
  PatternReader reader;
  FakeImageReporter fake;
};

TEST_F(ImageReporterTest, EscapeFromTheReporterStopsAfterTheSectorPolled) {
  fake.escAt = 128;  // polls come every 64 sectors
  ImageResult r = writeImage("C:\\DISK.IMG", reader, 1000, fake);
  EXPECT_EQ(r.end, ImageEnd::escape);
  EXPECT_EQ(r.sector, 129u);  // sector 128 is in the image
  EXPECT_EQ(fake.result.end, ImageEnd::escape);
  EXPECT_EQ(fake.polledAt, (std::vector<uint32_t>{0, 64, 128}));
  EXPECT_EQ(fake.progressed.size(), 128u);
  const std::vector<std::string> calls = {"begin C:\\DISK.IMG 1000", "writing", "finished"};
  EXPECT_EQ(fake.calls, calls);
  std::string bytes = imageBytes();
  ASSERT_EQ(bytes.size(), 129u * 512);
  EXPECT_EQ(static_cast<uint8_t>(bytes[128 * 512]), 128);
}

TEST_F(ImageReporterTest, UnreadableSectorsAreZerosOrEndTheImageAsTheReporterSays) {
  reader.bad = {5, 70};
  ImageResult r = writeImage("C:\\DISK.IMG", reader, 100, fake);
  EXPECT_EQ(r.end, ImageEnd::complete);
  EXPECT_EQ(r.unreadable, 2u);
  EXPECT_EQ(fake.unreadable, (std::vector<uint32_t>{5, 70}));
  // A failed read is followed by a poll, off the usual step.
  EXPECT_EQ(fake.polledAt, (std::vector<uint32_t>{0, 5, 64, 70}));
  std::string bytes = imageBytes();
  ASSERT_EQ(bytes.size(), 100u * 512);
  EXPECT_EQ(bytes.substr(5 * 512, 512), std::string(512, '\0'));
  EXPECT_EQ(static_cast<uint8_t>(bytes[6 * 512]), 6);

  FakeImageReporter stopping;
  stopping.replace = true;
  stopping.zeroFill = false;
  r = writeImage("C:\\DISK.IMG", reader, 100, stopping);
  EXPECT_EQ(r.end, ImageEnd::readError);
  EXPECT_EQ(r.sector, 5u);
  EXPECT_EQ(imageBytes().size(), 5u * 512);  // the sectors before the failed one
}

TEST_F(ImageReporterTest, AnExistingFileIsReplacedOnlyWhenTheReporterSaysSo) {
  TempFolder::writeFile(folder / "DISK.IMG", "old");
  ImageResult r = writeImage("C:\\DISK.IMG", reader, 10, fake);
  EXPECT_EQ(r.end, ImageEnd::declined);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"replace? C:\\DISK.IMG", "finished"}));
  EXPECT_EQ(imageBytes(), "old");

  FakeImageReporter yes;
  yes.replace = true;
  EXPECT_EQ(writeImage("C:\\DISK.IMG", reader, 10, yes).end, ImageEnd::complete);
  EXPECT_EQ(imageBytes().size(), 10u * 512);
}

// The image goes out in blocks of 1 MiB: one write for each, the last one short, and the bytes in
// order.
TEST_F(ImageReporterTest, TheImageGoesOutInOneWritePerMebibyte) {
  const bool counted = test::writeCalls() != 0;  // the bytes are checked even without a count
  const uint32_t total = 2 * 2048 + 100;
  uint64_t before = test::writeCalls();
  EXPECT_EQ(writeImage("C:\\DISK.IMG", reader, total, fake).end, ImageEnd::complete);
  if (counted) {
    EXPECT_EQ(test::writeCalls() - before, 3u);
  }
  std::string bytes = imageBytes();
  ASSERT_EQ(bytes.size(), total * 512u);
  for (uint32_t s : {0u, 2047u, 2048u, 4095u, 4096u, total - 1})
    EXPECT_EQ(bytes.substr(s * 512u, 512), std::string(512, static_cast<char>(s & 0xFF))) << s;
}

// Runs fill the image's 1 MiB blocks in place, one poll after each; a run whose read fails is read
// again sector by sector, polled as sectors read one by one are, its bad sector zeros.
TEST_F(ImageReporterTest, RunsAreReadIntoTheBlocksAndAFailedRunSectorBySector) {
  RunPatternReader runs;
  runs.bad = {2050};
  const uint32_t total = 3 * 2048 + 100;
  ImageResult r = writeImage("C:\\DISK.IMG", runs, total, fake);
  EXPECT_EQ(r.end, ImageEnd::complete);
  EXPECT_EQ(r.unreadable, 1u);
  EXPECT_EQ(runs.runs, (std::vector<std::pair<uint32_t, uint32_t>>{
                           {0, 2048}, {2048, 2048}, {4096, 2048}, {6144, 100}}));
  ASSERT_EQ(runs.singles.size(), 2048u);
  EXPECT_EQ(runs.singles.front(), 2048u);
  EXPECT_EQ(runs.singles.back(), 4095u);
  EXPECT_EQ(fake.unreadable, (std::vector<uint32_t>{2050}));
  std::vector<uint32_t> polls = {0};  // after the first run, before its progress
  for (uint32_t s = 2048; s < 4096; s += 64) {
    polls.push_back(s);
    if (s == 2048) polls.push_back(2050);
  }
  polls.insert(polls.end(), {4096, 6144});
  EXPECT_EQ(fake.polledAt, polls);
  ASSERT_EQ(fake.progressed.size(), total) << "every sector is reported";
  for (uint32_t s = 0; s < total; ++s) ASSERT_EQ(fake.progressed[s], s);
  std::string bytes = imageBytes();
  ASSERT_EQ(bytes.size(), total * 512u);
  for (uint32_t s = 0; s < total; ++s)
    ASSERT_EQ(bytes.substr(s * 512u, 512),
              std::string(512, s == 2050 ? '\0' : static_cast<char>(s & 0xFF)))
        << s;

  // Esc at the poll after the second run: both runs are in the image, nothing more.
  FakeImageReporter stopping;
  stopping.replace = true;
  stopping.escAt = 2048;
  RunPatternReader clean;
  r = writeImage("C:\\DISK.IMG", clean, total, stopping);
  EXPECT_EQ(r.end, ImageEnd::escape);
  EXPECT_EQ(r.sector, 4096u);
  EXPECT_EQ(imageBytes().size(), 4096u * 512);
}

}  // namespace
}  // namespace kv
