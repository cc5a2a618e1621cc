// The carving engine over images laid out in memory from files real encoders made.
#include <gtest/gtest.h>

#include "carve/carve_engine.h"
#include "carve/carve_format.h"
#include "carve/exif.h"
#include "carve_support.h"

namespace kv::test {
namespace {

constexpr uint64_t kCluster = 4096;

uint64_t clusters(uint64_t bytes) { return (bytes + kCluster - 1) / kCluster; }

struct Sample {
  const char* file;
  std::string_view extension;
};

constexpr Sample kSamples[] = {
    {"photo_baseline.jpg", "jpg"}, {"photo_progressive.jpg", "jpg"}, {"photo_large.jpg", "jpg"},
    {"image.png", "png"},          {"image.gif", "gif"},             {"image.bmp", "bmp"},
    {"document.pdf", "pdf"},       {"minutes.docx", "docx"},         {"budget.xlsx", "xlsx"},
    {"archive.zip", "zip"},        {"notes.sqlite", "sqlite"},       {"image.tif", "tif"},
    {"clip.mp4", "mp4"},           {"clip.mov", "mov"},              {"clip.avi", "avi"},
    {"clip.mkv", "mkv"},           {"tone.mp3", "mp3"},              {"tone.ogg", "ogg"},
    {"tone.wav", "wav"},           {"letter.rtf", "rtf"},            {"notes.txt", "txt"},
    {"page.html", "html"},         {"notes.txt.gz", "gz"},           {"page.html.xz", "xz"},
    {"bundle.7z", "7z"},           {"tone.flac", "flac"},
};

// Every sample at a cluster boundary, a cluster or two of noise before each, and noise after the
// last; returns the start of each.
std::vector<uint64_t> layOut(MemoryCarveSource& image) {
  std::vector<uint64_t> starts;
  uint64_t at = kCluster;
  image.put(0, noise(kCluster, 1));
  uint32_t seed = 2;
  for (const Sample& s : kSamples) {
    std::vector<uint8_t> data = carveSample(s.file);
    EXPECT_FALSE(data.empty()) << s.file;
    image.put(at, data);
    starts.push_back(at);
    at += clusters(data.size()) * kCluster;
    // The rest of the file's last cluster is zeros (a fresh stick's slack), then a cluster or two
    // of other data.
    uint64_t gap = (seed % 2 + 1) * kCluster;
    image.put(starts.back() + data.size(), std::vector<uint8_t>(at - starts.back() - data.size()));
    image.put(at, noise(gap, seed++));
    at += gap;
  }
  return starts;
}

TEST(CarveEngine, EveryFileComesBackByteExactAndNothingInsideOne) {
  MemoryCarveSource image({});
  std::vector<uint64_t> starts = layOut(image);
  KeepingReporter reporter;
  CarveResult result = carveAll(image, reporter);
  ASSERT_EQ(reporter.files.size(), std::size(kSamples));
  for (size_t i = 0; i < std::size(kSamples); ++i) {
    SCOPED_TRACE(kSamples[i].file);
    const KeptFile& k = reporter.files[i];
    EXPECT_TRUE(k.file.complete);
    EXPECT_EQ(k.file.extension, kSamples[i].extension);
    EXPECT_EQ(k.file.firstSector(), starts[i] / 512);
    EXPECT_EQ(k.bytes, carveSample(kSamples[i].file));
  }
  EXPECT_EQ(result.complete, std::size(kSamples));
  EXPECT_EQ(result.partial, 0u);
  EXPECT_EQ(result.blockBytes, kCluster) << "told from where the files start";
  EXPECT_FALSE(reporter.progressWentWrong);
}

// A file cut short or damaged is handed over as partial, never as complete, and what follows it
// is still found.
TEST(CarveEngine, BrokenFilesArePartialAndTheNextFileIsFound) {
  struct Case {
    const char* name;
    const char* file;
    size_t keep;            // bytes of the file kept before noise
    size_t flipAt;          // a byte changed there (SIZE_MAX: none)
  };
  const Case cases[] = {
      {"jpeg cut in its scan", "photo_large.jpg", 60000, SIZE_MAX},
      {"png with a chunk's CRC broken", "image.png", SIZE_MAX, 20000},
      {"zip without its central directory", "archive.zip", 30000, SIZE_MAX},
      {"gif cut", "image.gif", 3000, SIZE_MAX},
      {"pdf without its end", "document.pdf", 1200, SIZE_MAX},
      {"flac cut in a frame", "tone.flac", 4000, SIZE_MAX},
      {"flac with a frame's byte changed", "tone.flac", SIZE_MAX, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data = carveSample(c.file);
    if (c.keep != SIZE_MAX) data.resize(c.keep);
    if (c.flipAt != SIZE_MAX) data[c.flipAt] ^= 0x55;
    MemoryCarveSource image(noise(64 * kCluster, 3));
    image.put(0, data);
    uint64_t next = (clusters(data.size()) + 2) * kCluster;
    image.put(next, carveSample("photo_baseline.jpg"));
    KeepingReporter reporter;
    CarveResult result = carveAll(image, reporter);
    ASSERT_EQ(reporter.files.size(), 2u);
    EXPECT_FALSE(reporter.files[0].file.complete);
    EXPECT_LE(reporter.files[0].file.length, next);
    EXPECT_EQ(result.partial, 1u);
    EXPECT_TRUE(reporter.files[1].file.complete);
    EXPECT_EQ(reporter.files[1].file.firstSector(), next / 512);
  }
}

// A photo whose clusters were split around another file comes back whole from its two pieces: a
// JPEG broken where its scan data turns bad, a PNG broken inside a chunk whose CRC fails.
TEST(CarveEngine, BifragmentFileIsJoinedAcrossAClaimedGap) {
  struct Case {
    const char* split;
    const char* between;
    uint64_t firstClusters;
  };
  const Case cases[] = {
      {"photo_large.jpg", "image.png", 10},
      {"image.png", "tone.wav", 4},
      {"image.png", "photo_large.jpg", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.split) + " split after " + std::to_string(c.firstClusters));
    std::vector<uint8_t> photo = carveSample(c.split);
    std::vector<uint8_t> between = carveSample(c.between);
    const uint64_t split = c.firstClusters * kCluster;
    MemoryCarveSource image(noise(128 * kCluster, 4));
    // Three files first so the cluster size is told, then the split one.
    uint64_t at = 0;
    for (const char* f : {"photo_baseline.jpg", "photo_progressive.jpg", "image.gif"}) {
      std::vector<uint8_t> d = carveSample(f);
      image.put(at, d);
      at += (clusters(d.size()) + 1) * kCluster;
    }
    uint64_t photoStart = at;
    image.put(photoStart, std::vector<uint8_t>(photo.begin(), photo.begin() + split));
    uint64_t gapStart = photoStart + split;
    image.put(gapStart, between);
    uint64_t rest = gapStart + (clusters(between.size()) + 3) * kCluster;  // 3 clusters of noise too
    image.put(rest, std::vector<uint8_t>(photo.begin() + split, photo.end()));
    KeepingReporter reporter;
    CarveResult result = carveAll(image, reporter);
    ASSERT_EQ(reporter.files.size(), 5u);
    EXPECT_EQ(result.fragmented, 1u);
    EXPECT_EQ(result.partial, 0u);
    const KeptFile* joined = nullptr;
    for (const KeptFile& k : reporter.files)
      if (k.file.pieces.size() == 2) joined = &k;
    ASSERT_NE(joined, nullptr);
    EXPECT_TRUE(joined->file.complete);
    EXPECT_EQ(joined->bytes, photo);
    EXPECT_EQ(joined->file.pieces[0].areaOffset, photoStart);
    EXPECT_EQ(joined->file.pieces[1].areaOffset, rest);
    ASSERT_EQ(joined->file.runs.size(), 2u);
    EXPECT_EQ(joined->file.runs[1].start, rest / 512);
  }
}

// An area of several runs (the free space around a file that stays) reads as one stretch: a file
// whose clusters lie on both sides of the kept file comes back whole, on the runs' sectors.
TEST(CarveEngine, AreaOfRunsIsReadAsOneStretch) {
  std::vector<uint8_t> photo = carveSample("photo_progressive.jpg");
  MemoryCarveSource image(noise(32 * kCluster, 5));
  image.put(2 * kCluster, std::vector<uint8_t>(photo.begin(), photo.begin() + 3 * kCluster));
  image.put(9 * kCluster, std::vector<uint8_t>(photo.begin() + 3 * kCluster, photo.end()));
  std::vector<SectorRun> area{{16, 40}, {72, 200}};  // clusters 2..6 and 9.. of 8 sectors each
  KeepingReporter reporter;
  carveArea(image, area, {}, reporter);
  ASSERT_EQ(reporter.files.size(), 1u);
  EXPECT_TRUE(reporter.files[0].file.complete);
  EXPECT_EQ(reporter.files[0].bytes, photo);
  ASSERT_EQ(reporter.files[0].file.runs.size(), 2u);
  EXPECT_EQ(reporter.files[0].file.runs[0].start, 16u);
  EXPECT_EQ(reporter.files[0].file.runs[0].count, 24u);
  EXPECT_EQ(reporter.files[0].file.runs[1].start, 72u);
}

TEST(CarveEngine, TypesChosenStopsAndUnreadableSectors) {
  MemoryCarveSource image({});
  layOut(image);
  {
    SCOPED_TRACE("only the types asked for");
    KeepingReporter reporter;
    CarveOptions options;
    options.formats = {carveFormatNamed("png"), carveFormatNamed("sqlite")};
    carveAll(image, reporter, options);
    ASSERT_EQ(reporter.files.size(), 2u);
    EXPECT_EQ(reporter.files[0].file.extension, "png");
    EXPECT_EQ(reporter.files[1].file.extension, "sqlite");
  }
  {
    SCOPED_TRACE("a destination that takes no more ends the carving");
    KeepingReporter reporter;
    reporter.acceptAtMost = 3;
    CarveResult r = carveAll(image, reporter);
    EXPECT_EQ(reporter.files.size(), 3u);
    EXPECT_TRUE(r.stopped);
  }
  {
    SCOPED_TRACE("Esc before the first read");
    KeepingReporter reporter;
    reporter.stopAfterAsks = 0;
    CarveResult r = carveAll(image, reporter);
    EXPECT_TRUE(reporter.files.empty());
    EXPECT_TRUE(r.stopped);
  }
  {
    SCOPED_TRACE("a sector that cannot be read is zeros: the file over it is partial");
    MemoryCarveSource damaged(image.bytes);
    damaged.bad.insert(kCluster / 512 + 20);  // inside the first photo's scan
    KeepingReporter reporter;
    CarveResult r = carveAll(damaged, reporter);
    EXPECT_EQ(r.unreadableSectors, 1u);
    ASSERT_FALSE(reporter.files.empty());
    EXPECT_FALSE(reporter.files[0].file.complete);
    EXPECT_EQ(r.complete, std::size(kSamples) - 1);
  }
}

TEST(CarveEngine, FileRunningPastTheAreaIsPartial) {
  std::vector<uint8_t> photo = carveSample("photo_large.jpg");
  MemoryCarveSource image(std::vector<uint8_t>(photo.begin(), photo.begin() + 40 * 512));
  KeepingReporter reporter;
  carveAll(image, reporter);
  ASSERT_EQ(reporter.files.size(), 1u);
  EXPECT_FALSE(reporter.files[0].file.complete);
  EXPECT_EQ(reporter.files[0].file.length, 40u * 512);
}

TEST(CarveEngine, MetadataForNames) {
  MemoryCarveSource image({});
  layOut(image);
  KeepingReporter reporter;
  carveAll(image, reporter);
  ASSERT_EQ(reporter.files.size(), std::size(kSamples));
  struct Case {
    size_t index;
    int64_t time;
    std::string model, title;
  };
  const Case cases[] = {
      {0, civilSeconds(2025, 8, 9, 3, 15, 8), "CX-100", ""},
      {1, civilSeconds(2025, 8, 9, 3, 15, 8), "CX-100", ""},
      {2, civilSeconds(2024, 12, 31, 23, 59, 59), "Mk/II: \"test\"", ""},
      {6, civilSeconds(2024, 3, 5, 10, 11, 12), "", "Quarterly report"},
      {7, civilSeconds(2023, 4, 5, 6, 7, 8), "", "Minutes of the meeting"},
      {11, civilSeconds(2023, 1, 2, 3, 4, 5), "TF-1", ""},
      {12, civilSeconds(2022, 6, 7, 8, 9, 10), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kSamples[c.index].file);
    const CarveMeta& m = reporter.files[c.index].file.meta;
    EXPECT_EQ(m.time, c.time);
    EXPECT_EQ(m.model, c.model);
    EXPECT_EQ(m.title, c.title);
  }
}

TEST(CarveEngine, BlockIsToldFromStarts) {
  struct Case {
    const char* name;
    std::vector<uint64_t> starts;
    uint32_t block;
    uint64_t phase;
  };
  const Case cases[] = {
      {"too few to tell", {0, 32768}, 512, 0},
      {"32 KiB clusters after a 1 MiB data start", {1048576, 1048576 + 32768, 1048576 + 327680, 1048576 + 65536 * 5}, 32768, 0},
      {"4 KiB clusters at an odd sector", {4096 * 3 + 1536, 4096 * 9 + 1536, 4096 * 10 + 1536}, 4096, 1536},
      {"one start in ten off the grid", {0, 8192, 16384, 24576, 32768, 40960, 49152, 57344, 65536, 73728, 512}, 8192, 0},
      {"sector aligned only", {512, 1536, 2560, 4608}, 1024, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [block, phase] = detectBlock(c.starts);
    EXPECT_EQ(block, c.block);
    EXPECT_EQ(phase, c.phase);
  }
}

TEST(CarveFormats, DatesAndExifBounds) {
  EXPECT_EQ(parseDateTimeText("2025:08:09 03:15:08"), 1754709308);
  EXPECT_EQ(parseDateTimeText("2023-04-05T06:07:08Z"), civilSeconds(2023, 4, 5, 6, 7, 8));
  EXPECT_EQ(parseDateTimeText("0000:00:00 00:00:00"), 0);
  EXPECT_EQ(parseDateTimeText("2025:13:09 03:15:08"), 0);
  // An EXIF block whose entries point past its end gives nothing, and reads nothing outside it.
  std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x10, 0x01, 2, 0, 0xFF, 0xFF, 0, 0, 0xF0, 0xFF, 0, 0};
  EXPECT_TRUE(readExifMeta(tiff).model.empty());
}

}  // namespace
}  // namespace kv::test
