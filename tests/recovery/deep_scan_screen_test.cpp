// The screen's deep scan over the quick-formatted NTFS fixture: the progress window while the
// volume is read, Esc keeping what was found, the chooser of trees, a tree opened in the file
// panel under the deep scan's folder, and the message when nothing is found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/ntfs_file_system.h"
#include "platform/fake_console.h"
#include "platform/keys.h"
#include "recovery/deep_scan_screen.h"
#include "support/image_source.h"
#include "ui/screen.h"

namespace kv {
namespace {

// The fixture's volume; at the read that passes `snapAt`, the page's rows are kept.
class WatchedSource : public test::ImageSectorSource {
 public:
  explicit WatchedSource(std::vector<uint8_t> bytes, uint64_t snapAt)
      : ImageSectorSource(std::move(bytes)), snapAt_(snapAt) {}
  SectorRead read(uint64_t first, uint64_t count, std::span<uint8_t> out) override {
    if (page.empty() && first + count > snapAt_)
      for (int row = 0; row < 25; ++row) page.push_back(rowText(row));
    return ImageSectorSource::read(first, count, out);
  }
  std::vector<std::string> page;

 private:
  uint64_t snapAt_;
};

bool pageHas(const std::vector<std::string>& page, const std::string& text) {
  for (const std::string& row : page)
    if (row.find(text) != std::string::npos) return true;
  return false;
}

std::vector<std::string> currentPage() {
  std::vector<std::string> page;
  for (int row = 0; row < 25; ++row) page.push_back(rowText(row));
  return page;
}

class DeepScanScreen : public ::testing::Test {
 protected:
  // Keys given one at a time as the screens ask for them, each page kept: a key queued before
  // would be read by the scan's Esc poll.
  void script(std::vector<uint16_t> given) {
    keys.onRead = [this, given, next = size_t{0}]() mutable {
      shown.push_back(currentPage());
      if (next < given.size()) keys.push(given[next++]);
    };
  }
  std::vector<std::vector<std::string>> shown;
  void SetUp() override {
    bytes = test::ImageSectorSource::load(test::fixturePath("ntfs_unfmt.img"));
    ASSERT_FALSE(bytes.empty());
    sectors = bytes.size() / 512;
  }
  std::vector<uint8_t> bytes;
  uint64_t sectors = 0;
  ScopedFakeConsole keys;
};

TEST_F(DeepScanScreen, ShowsProgressThenOpensTheFoundTreeInThePanel) {
  WatchedSource source(bytes, sectors / 2);
  NtfsFileSystem live(&source, sectors, {});
  ASSERT_TRUE(live.isValid());
  // The chooser: Enter opens MFT_32; the panel: Esc; the chooser again: Esc.
  script({keyEnter, keyEsc, keyEsc});
  deepScanWithScreen(source, sectors, &live, 'C', 0);
  EXPECT_EQ(keys.pending(), 0u);

  ASSERT_FALSE(source.page.empty());
  EXPECT_TRUE(pageHas(source.page, "Deep scan"));
  EXPECT_TRUE(pageHas(source.page, "file records found"));
  EXPECT_TRUE(pageHas(source.page, "(Press [ESC] to stop; what was found is kept)"));

  ASSERT_EQ(shown.size(), 3u);
  EXPECT_TRUE(pageHas(shown[0], "Found by deep scan"));
  EXPECT_FALSE(pageHas(shown[0], "(stopped)"));
  EXPECT_TRUE(pageHas(shown[0], " MFT_32           NTFS    127 files"));
  // The panel over the found tree: its path names the deep scan's folder, its root the old
  // tree's folders.
  EXPECT_TRUE(pageHas(shown[1], "FOUND BY DEEP SCAN !!!\\MFT_32\\"));
  EXPECT_TRUE(pageHas(shown[1], "DOCS"));
  EXPECT_TRUE(pageHas(shown[1], "TOPLE~6A TXT"));
  EXPECT_TRUE(pageHas(shown[2], "Found by deep scan"));
}

TEST_F(DeepScanScreen, EscStopsTheScanAndKeepsWhatWasFound) {
  test::ImageSectorSource source(bytes);
  NtfsFileSystem live(&source, sectors, {});
  // Esc at the first read's report (the old MFT's records lie in the first MiB), then Esc in
  // the chooser.
  keys.push(keyEsc);
  script({keyEsc});
  deepScanWithScreen(source, sectors, &live, 'C', 0);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_TRUE(pageHas(shown[0], "Read  "));
  EXPECT_TRUE(pageHas(shown[1], "Found by deep scan (stopped)"));
  EXPECT_TRUE(pageHas(shown[1], "MFT_32"));
}

TEST_F(DeepScanScreen, SaysSoWhenNothingWasFound) {
  test::ImageSectorSource source(std::vector<uint8_t>(4096 * 512, 0));
  script({keyEnter});
  deepScanWithScreen(source, 4096, nullptr, '?', 0);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(pageHas(shown[0], "No folders of an earlier file system were found."));
}

}  // namespace
}  // namespace kv
