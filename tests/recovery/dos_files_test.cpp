#include "platform/dos_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

TEST(FormatSize, SevenCharactersTruncatedNeverRounded) {
  struct Case {
    const char* name;
    uint64_t sectors;
    const char* expected;
  };
  const Case cases[] = {
      {"zero", 0, "       "},
      {"half a kilobyte", 1, " 0.5 Kb"},
      {"largest in Kb", 199, "99.5 Kb"},
      {"100 Kb is shown in Mb", 200, "0.09 Mb"},
      {"below a megabyte", 2000, "0.97 Mb"},
      {"one megabyte", 2048, "1.00 Mb"},
      {"ten megabytes", 20480, "10.0 Mb"},
      {"100 Mb is shown in Gb", 204800, "0.09 Gb"},
      {"one gigabyte", 2097152, "1.00 Gb"},
      {"twenty gigabytes", 41943040, "20.0 Gb"},
      {"100 Gb is shown in Tb", 262144000, "0.12 Tb"},
      {"largest 32-bit count", 0xFFFFFFFFu, "1.99 Tb"},
      {"a 3 TiB disk", uint64_t{3} << 31, "3.00 Tb"},
      {"fifty terabytes", uint64_t{50} << 31, "50.0 Tb"},
      {"100 Tb is shown in Pb", uint64_t{100} << 31, "0.09 Pb"},
      {"largest 64-bit count", UINT64_MAX, "7.99 Zb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DynString s = formatSize(c.sectors);
    EXPECT_EQ(s.str(), c.expected);
    EXPECT_EQ(s.length(), 7);
  }
}

TEST(ShortenPath, KeepsDriveAndTail) {
  const std::string p52 = "C:\\RECOVERED\\PROJECTS\\2021\\REPORTS\\DRAFTS\\FINAL1.DOC";
  // The tails below are cut by position, so a change to the sample path must fail here first.
  ASSERT_EQ(p52.size(), 52u);
  const std::string p38 = p52.substr(0, 38);
  struct Case {
    const char* name;
    std::string text;
    uint8_t maxLength;
    std::string expected;
  };
  // A path that is too long becomes its drive, "..." and as much of its end as fits: for 38 that
  // is 5 + 33 characters. At 5 nothing is left for the tail, and below 5 the "C:..." prefix itself
  // is cut.
  const Case cases[] = {
      {"52 characters to 38", p52, 38, "C:..." + p52.substr(52 - 33)},
      {"exactly 38", p38, 38, p38},
      {"shorter", "C:\\A", 38, "C:\\A"},
      {"empty", "", 38, ""},
      {"five leaves no tail", p52, 5, "C:..."},
      {"below five is cut", p52, 3, "C:."},
      {"zero", p52, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DynString s = shortenPath(DynString(c.text), c.maxLength);
    EXPECT_EQ(s.str(), c.expected);
    EXPECT_LE(s.length(), c.maxLength);
  }
}

// 0x7F is the last byte accepted and 0x80 the first refused; one such byte anywhere makes the name
// fail. An empty name passes.
TEST(IsAsciiName, FalseFromByte128) {
  EXPECT_TRUE(isAsciiName(""));
  EXPECT_TRUE(isAsciiName("DATA~1.TXT\x7F"));
  EXPECT_FALSE(isAsciiName("CAF\x90"));
  EXPECT_FALSE(isAsciiName("\x80"));
}

// The drive table is global, so each test starts from a cleared one and clears it again. C: points
// at a folder below tmp that holds DATA with EMPTY inside.
class DosFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearDosDrives();
    root = tmp / "drive";
    fs::create_directories(root / "DATA" / "EMPTY");
    ASSERT_TRUE(setDosDrive('C', root.string()));
  }
  void TearDown() override { clearDosDrives(); }

  // Every name and attribute a folder scan returns.
  std::vector<std::pair<std::string, uint8_t>> scan(const char* folder) {
    // The first entry too is fetched with dosFindNext; dosFindFirst just tells whether there is
    // one. A scan that can't start gives an empty list.
    std::vector<std::pair<std::string, uint8_t>> out;
    if (!dosFindFirst(folder)) return out;
    // A value other than 0, so the check at the end shows that dosFindNext itself cleared the
    // attribute.
    uint8_t attr = 0xEE;
    // Bounds the loop, so a scan that doesn't report its end fails the comparison instead of
    // hanging the test.
    for (int guard = 0; guard < 1000; ++guard) {
      DynString name = dosFindNext(attr);
      if (name.empty()) {
        EXPECT_EQ(attr, 0);
        break;
      }
      out.emplace_back(name.str(), attr);
    }
    return out;
  }

  TempFolder tmp;
  fs::path root;
};

TEST_F(DosFilesTest, CreateWriteReadAndEndOfFile) {
  uint16_t h = dosCreateFile("C:\\DATA\\OUT.BIN");
  ASSERT_NE(h, 0);
  const char text[] = "0123456789";
  EXPECT_EQ(dosWrite(h, text, 10), 0);
  dosClose(h);
  EXPECT_TRUE(dosFileExists("C:\\DATA\\OUT.BIN"));
  EXPECT_FALSE(dosFileExists("C:\\DATA\\NONE.BIN"));
  // A folder is not a file, although the name exists.
  EXPECT_FALSE(dosFileExists("C:\\DATA"));

  // The lower-case path must find the file created in upper case, whatever the host file system
  // does with case.
  h = dosOpenRead("c:\\data\\out.bin");
  ASSERT_NE(h, 0);
  char buf[16] = {};
  // dosRead returns 0 for a full read, not the count. The ten bytes are read as 4, 4 and then 2 of
  // the 16 asked for, and that short read returns 2.
  EXPECT_EQ(dosRead(h, buf, 4), 0);  // exactly count bytes
  EXPECT_FALSE(dosAtEndOfFile(h));
  EXPECT_EQ(dosRead(h, buf, 4), 0);  // the position was put back: bytes 4-7 follow
  EXPECT_EQ(std::string(buf, 4), "4567");
  EXPECT_EQ(dosRead(h, buf, 16), 2);  // a short read gives the count read
  EXPECT_TRUE(dosAtEndOfFile(h));
  EXPECT_EQ(dosWrite(h, text, 1), 255);  // opened for reading only
  dosClose(h);

  EXPECT_EQ(dosRead(h, buf, 4), kDosErrBadHandle);  // closed
  EXPECT_EQ(dosWrite(h, text, 4), 255);
  EXPECT_TRUE(dosAtEndOfFile(h));  // cannot tell: true, so readers stop

  // Handle 0 covers a missing file, a missing parent folder and a name already taken by a folder.
  EXPECT_EQ(dosOpenRead("C:\\DATA\\NONE.BIN"), 0);
  EXPECT_EQ(dosCreateFile("C:\\NODIR\\OUT.BIN"), 0);
  EXPECT_EQ(dosCreateFile("C:\\DATA"), 0);
  EXPECT_TRUE(dosDelete("C:\\DATA\\OUT.BIN"));
  EXPECT_FALSE(dosDelete("C:\\DATA\\OUT.BIN"));
}

TEST_F(DosFilesTest, FolderExistsAndMakeDirectory) {
  TempFolder::writeFile(root / "DATA" / "F.TXT", "x");
  struct Case {
    const char* path;
    bool exists;
  };
  // A bare "C:" counts as an existing folder. A file does not, nor does a path on Q:, which has no
  // host folder.
  for (Case c : {Case{"C:\\DATA", true}, Case{"C:\\DATA\\EMPTY", true}, Case{"C:\\data", true},
                 Case{"C:", true}, Case{"C:\\DATA\\MISSING", false}, Case{"C:\\NO\\WAY", false},
                 Case{"C:\\DATA\\F.TXT", false}, Case{"Q:\\DATA", false}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(dosFolderExists(c.path), c.exists);
  }
  EXPECT_TRUE(dosMakeDirectory("C:\\DATA\\NEW"));
  EXPECT_TRUE(dosFolderExists("C:\\DATA\\NEW"));
  // Making a folder that is already there is a failure, not a silent success.
  EXPECT_FALSE(dosMakeDirectory("C:\\DATA\\NEW"));
  EXPECT_FALSE(dosMakeDirectory("C:\\DATA\\EMPTY"));
}

TEST_F(DosFilesTest, ScanOfRootAndFolders) {
  TempFolder::writeFile(root / "README.TXT", "x");
  using L = std::vector<std::pair<std::string, uint8_t>>;
  const L rootList = {{"DATA", kDosAttrFolder}, {"README.TXT", kDosAttrArchive}};
  // "C:\" is cut to "C:" before "\*.*" is added; both scan the root, which has no dot entries.
  EXPECT_EQ(scan("C:\\"), rootList);
  EXPECT_EQ(scan("C:"), rootList);
  // Below the root the dot entries come first, so even a folder without files lists two names.
  EXPECT_EQ(scan("C:\\DATA"), (L{{".", kDosAttrFolder}, {"..", kDosAttrFolder},
                                 {"EMPTY", kDosAttrFolder}}));

  // A failed scan leaves the area zeroed, so its name reads as empty.
  EXPECT_FALSE(dosFindFirst("C:\\MISSING"));
  EXPECT_TRUE(std::all_of(diskTransferArea.begin(), diskTransferArea.end(),
                          [](uint8_t b) { return b == 0; }));
  // Reading on after the failed start must be harmless: the zeroed area gives an empty name and
  // attribute 0.
  uint8_t attr = 0xEE;
  EXPECT_TRUE(dosFindNext(attr).empty());
  EXPECT_EQ(attr, 0);

  // A root without entries finds nothing.
  ASSERT_TRUE(setDosDrive('D', (root / "DATA" / "EMPTY").string()));
  EXPECT_FALSE(dosFindFirst("D:\\"));
}

TEST_F(DosFilesTest, CurrentDirectoryIsEmptyAtTheRootAndOnFailure) {
  // Drives count from 1 for A:, so 3 is C: and 4 is D:, which isn't mapped here. Both give an
  // empty string, so the caller can't tell failure from the root.
  EXPECT_EQ(dosCurrentDirectory(3).str(), "");
  EXPECT_EQ(dosCurrentDirectory(4).str(), "");
  // So drive, colon and the result make a two-character path that scans the root.
  DynString path = DynString("C:") + dosCurrentDirectory(3);
  EXPECT_EQ(path.length(), 2);
  EXPECT_EQ(scan(path.text()).size(), 1u);
}

TEST_F(DosFilesTest, WriteOntoAFullDestinationReturns255) {
  test::FullDestination full(root / "FULL");
  ASSERT_TRUE(full.active());
  uint16_t h = dosCreateFile("C:\\FULL\\IMAGE.HDD");
  ASSERT_NE(h, 0);
  uint8_t sector[512] = {};
  uint8_t result = 0;
  // Counts whole sectors until the first failure. The limit of 1000, about 500 KB, ends the loop
  // if the destination doesn't fill up.
  int written = 0;
  while (written < 1000 && (result = dosWrite(h, sector, sizeof sector)) == 0) ++written;
  EXPECT_EQ(result, 255);
  EXPECT_LT(written, 1000);
  // The handle stays open after a failed write and must still be closed before the partial file is
  // deleted.
  dosClose(h);
  EXPECT_TRUE(dosDelete("C:\\FULL\\IMAGE.HDD"));
}

// A block write carries any count in one call: every byte lands, a read-only or closed handle is a
// failure, and a destination that cannot take the whole block is full (some bytes fit, or none).
TEST_F(DosFilesTest, BlockWritesCarryMoreThanADosCountAndTellFullFromFailed) {
  // 196731 bytes, well above the 65535 that a 16-bit count can hold.
  std::vector<uint8_t> block(3 * 65536 + 123);
  // i * 7 alone repeats every 256 bytes; i / 512 shifts each sector by one, so neighbouring
  // sectors differ. Bytes 65536 apart differ by 128, so a 64 KB piece written twice would show.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + i / 512);
  uint16_t h = dosCreateFile("C:\\DATA\\BLOCK.BIN");
  ASSERT_NE(h, 0);
  EXPECT_EQ(dosWriteBlock(h, block.data(), block.size()), WriteOutcome::written);
  // A count of 0 succeeds and adds nothing; the comparison below would show any extra byte.
  EXPECT_EQ(dosWriteBlock(h, block.data(), 0), WriteOutcome::written);
  dosClose(h);
  std::string back = TempFolder::readFile(root / "DATA/BLOCK.BIN");
  EXPECT_EQ(back, std::string(block.begin(), block.end()));
  EXPECT_EQ(dosWriteBlock(h, block.data(), block.size()), WriteOutcome::failed);  // closed
  h = dosOpenRead("C:\\DATA\\BLOCK.BIN");
  EXPECT_EQ(dosWriteBlock(h, block.data(), 10), WriteOutcome::failed);  // read only
  dosClose(h);

  test::FullDestination full(root / "FULL");
  ASSERT_TRUE(full.active());
  h = dosCreateFile("C:\\FULL\\BIG.BIN");
  ASSERT_NE(h, 0);
  // 1 MiB is more than the destination takes. The outcome is full both when part of the block fits
  // and when nothing does, so it doesn't tell how much was written.
  std::vector<uint8_t> huge(1u << 20);
  EXPECT_EQ(dosWriteBlock(h, huge.data(), huge.size()), WriteOutcome::full);  // some fitted
  EXPECT_EQ(dosWriteBlock(h, huge.data(), huge.size()), WriteOutcome::full);  // none fits
  dosClose(h);
  EXPECT_TRUE(dosDelete("C:\\FULL\\BIG.BIN"));
}

}  // namespace
}  // namespace kv
