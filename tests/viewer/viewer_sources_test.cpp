// The logical-drive and file sources of the sector viewer, and the Alt+S dumps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "support/image_bios.h"
#include "support/image_source.h"
#include "support/temp_folder.h"
#include "ui/screen.h"
#include "viewer/sector_viewer.h"
#include "viewer_screens.h"

namespace kv {
namespace {

using test::padded;
namespace fs = std::filesystem;

// These tests feed queued keys to the sector viewer through a fake console, then check the screens
// it showed and the dump files it left. A volume with a different letter in each sector makes any
// row tell which sector it came from. A stub reader supplies the region labels and the open file,
// so no real file system is parsed. Keys must be queued before the viewer is called, since the
// call returns only once it has read them. The recorder takes one screen per key read, so n keys
// plus the closing Esc give n + 1 screens.
constexpr uint32_t kVolumeSectors = 20;

// Sector k of the volume is filled with 'a' + k.
std::vector<uint8_t> volumeImage() {
  std::vector<uint8_t> image(kVolumeSectors * 512);
  for (uint32_t k = 0; k < kVolumeSectors; ++k)
    std::fill_n(image.begin() + k * 512, 512, static_cast<uint8_t>('a' + k));
  return image;
}

// A reader whose regions are: sector 0 boot, 1-2 first FAT, 3-4 second FAT, 5 root folder,
// then clusters of two sectors from cluster 2; its open file is whatever the test maps.
class StubFileSystem : public FileSystem {
 public:
  explicit StubFileSystem(SectorSource* source, bool isValid = true) : FileSystem(source) {
    valid = isValid;
  }
  uint64_t sectorToCluster(uint64_t sector) override {
    if (sector == 0) return kRegionBoot;
    if (sector <= 2) return kRegionFirstFat;
    if (sector <= 4) return kRegionLaterFat;
    if (sector == 5) return kRegionRootFolder;
    return (sector - 6) / 2 + 2;
  }
  void mapFile(std::initializer_list<SectorRun> runs) {
    runList = std::make_unique<SectorRunList>();
    for (const SectorRun& r : runs) runList->append(r.start, r.count);
  }
  void makeResident(const std::string& bytes) {
    residentData = std::make_unique<std::vector<uint8_t>>(bytes.begin(), bytes.end());
    residentData->resize(512);
  }
};

// Drops the border characters in columns 0 and 79, leaving the 78 columns between them.
std::string contentOf(const test::Screen& s, int row) { return s[row].substr(1, 78); }
std::string statusOf(const test::Screen& s) { return s[1].substr(1, 78); }

// The hex line of count equal bytes (16 at most): "0000-0000   61 61 ... 61   aaaa...".
std::string hexLine(uint32_t offset, uint8_t byte, int count = 16) {
  std::string hex, chars;
  // Two hex digits, a space and the terminator fill the four bytes exactly.
  char cell[4];
  std::snprintf(cell, sizeof cell, "%02X ", byte);
  for (int i = 0; i < 16; ++i) {
    hex += i < count ? cell : "   ";
    chars += i >= count ? ' ' : byte < 0x20 ? '.' : static_cast<char>(byte);
  }
  return DynString::fromHex32(offset).str() + "   " + hex + "  " + chars;
}

// Runs with the process in a scratch folder, so that dumps land there.
class InTempFolder {
 public:
  // The old folder is saved in the initializer, before the body changes the current one. The
  // destructor body goes back to it before the members are destroyed, so the process has left the
  // scratch folder by the time that object goes away.
  InTempFolder() : previous_(fs::current_path()) { fs::current_path(folder.path()); }
  ~InTempFolder() { fs::current_path(previous_); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder.path()))
      out.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting lets a test compare the whole list.
    std::sort(out.begin(), out.end());
    return out;
  }
  test::TempFolder folder;

 private:
  fs::path previous_;
};

class ViewerSources : public ::testing::Test {
 protected:
  void SetUp() override { helpHook = nullptr; }
  // Appends Esc so that the viewer returns. A test that shows several viewers calls this once
  // before each of them.
  void keys(std::initializer_list<uint16_t> k) {
    console.push(k);
    console.push(keyEsc);
  }
  // Ctrl+G, the preset cleared, the digits, Enter.
  void goTo(const std::string& digits) {
    console.push({keyCtrlG, keyDel, keyDel, keyDel});
    console.pushText(digits);
    console.push(keyEnter);
  }

  // Declaration order matters: the reader is given the address of the source, and the recorder
  // hooks itself into the console, so each must come after the object it uses.
  test::ImageSectorSource source{volumeImage()};
  StubFileSystem reader{&source};
  ScopedFakeConsole console;
  test::ScreenRecorder screens{console};
};

TEST(RegionLabels, ExfatSystemObjectsInTheHeap) {
  EXPECT_EQ(regionLabel(kRegionBitmap).str(), "Bitmap");
  EXPECT_EQ(regionLabel(kRegionUpcaseTable).str(), "Up-case table");
  EXPECT_EQ(regionLabel(5).str(), "Cluster: 5");
  EXPECT_EQ(regionLabel(uint64_t{1} << 33).str(), "Cluster: 8589934592");
}

TEST_F(ViewerSources, LogicalDriveRegionLabels) {
  const char* const expected[] = {
      " Sector: 0     BOOT",          " Sector: 1     Primary FAT", " Sector: 2     Primary FAT",
      " Sector: 3     Secondary FAT", " Sector: 5     ROOT",        " Sector: 6     Cluster: 2",
      " Sector: 9     Cluster: 3",    " Sector: 19     Cluster: 8",
  };
  // With the opening screen of sector 0, the seven jumps give the eight expected labels. 777 is
  // past the end and lands on the last sector, 19.
  for (const char* s : {"1", "2", "3", "5", "6", "9", "777"}) goTo(s);
  console.push(keyEsc);
  viewLogicalSectors(&source, &reader, 2, kVolumeSectors);

  // The viewer screens are those read with the line of C4h on row 2 (the others are go-to boxes).
  std::vector<test::Screen> views;
  for (const test::Screen& s : screens.screens)
    if (s[2] == "\xBA" + std::string(78, '\xC4') + "\xBA" &&
        s[8].find("Go To") == std::string::npos)
      views.push_back(s);
  ASSERT_EQ(views.size(), std::size(expected));
  for (size_t i = 0; i < views.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    EXPECT_EQ(statusOf(views[i]), padded(expected[i], 78));
  }
  EXPECT_EQ(contentOf(views[1], 3), hexLine(0, 'b'));  // sector 1 of the volume
  EXPECT_EQ(views[0][0].substr(29, 22), "\xCD  Logical drive C:  \xCD");
}

TEST_F(ViewerSources, LogicalDriveNeedsAValidReader) {
  StubFileSystem invalid(&source, false);
  // A page full of dots would show any drawing, even a cleared screen. No keys are queued, as the
  // three calls must return without reading one.
  clearPage('.', 7);
  std::vector<uint8_t> before(screenPage.begin(), screenPage.end());
  viewLogicalSectors(&source, &invalid, 2, kVolumeSectors);
  viewLogicalSectors(&source, nullptr, 2, kVolumeSectors);
  viewLogicalSectors(nullptr, &reader, 2, kVolumeSectors);
  EXPECT_EQ(console.reads, 0);
  EXPECT_EQ(std::vector<uint8_t>(screenPage.begin(), screenPage.end()), before);
}

TEST_F(ViewerSources, LogicalReadFailure) {
  source.bad.insert(1);
  // PgDn moves to the bad sector 1, Enter dismisses the message and Esc leaves, hence three
  // screens. The viewer stays on the failed sector and shows it as zeros.
  keys({keyPgDn, keyEnter});
  viewLogicalSectors(&source, &reader, 2, kVolumeSectors);
  ASSERT_EQ(screens.screens.size(), 3u);
  EXPECT_NE(screens.screens[1][12].find("Error reading logical sector. Press any key ..."),
            std::string::npos);
  EXPECT_EQ(statusOf(screens.last()), padded(" Sector: 1     Primary FAT", 78));
  EXPECT_EQ(contentOf(screens.last(), 3), hexLine(0, 0));
}

TEST_F(ViewerSources, FoundPartitionKeepsTheQuestionMarkAndHasNoDump) {
  InTempFolder cwd;
  keys({keyAltS});
  // Drive 2 is C, so 25 would be Z and 26 has no letter. Alt+S then leaves the folder empty.
  viewLogicalSectors(&source, &reader, 26, kVolumeSectors);
  EXPECT_EQ(screens.screens[0][0].substr(29, 22), "\xCD  Logical drive ?:  \xCD");
  EXPECT_TRUE(cwd.names().empty());
}

TEST_F(ViewerSources, LogicalDriveOfARealDisk) {
  test::ImageBiosDisk bios;
  ASSERT_TRUE(bios.attachFile(0x80, test::fixturePath("mbr_disk.img")));
  bios.install();
  // The table is built after the image disk is installed, so that the disk is there to be found.
  buildLogicalDriveTable();
  ASSERT_TRUE(logicalDrives[2].present);
  LogicalDriveSource drive(2);  // C:, the FAT32 volume at sector 2048
  keys({});
  viewLogicalSectors(&drive, &reader, 2, logicalDrives[2].sectorCount);
  // 44 columns cover the offset, the gap and the first 11 bytes: 12 + 11 * 3 - 1.
  EXPECT_EQ(contentOf(screens.last(), 3).substr(0, 44),
            "0000-0000   EB 58 90 6D 6B 66 73 2E 66 61 74");
}

TEST_F(ViewerSources, FileOfTwoSectors) {
  reader.mapFile({{10, 2}});
  keys({keyPgDn, keyPgDn, keyEnd});
  viewFileSectors(reader, "DATA.BIN (restored)", 700);
  ASSERT_EQ(screens.screens.size(), 4u);
  const test::Screen& first = screens.screens[0];
  EXPECT_EQ(first[0].substr(28, 23), "\xCD DATA.BIN (restored) \xCD");
  EXPECT_EQ(statusOf(first), padded(" Sector: 0     Logical number: 10", 78));
  EXPECT_EQ(contentOf(first, 3), hexLine(0, 'k'));
  EXPECT_EQ(contentOf(first, 21), hexLine(0x120, 'k'));

  // The second sector holds 188 bytes: 12 lines from offset 200h, the last with 12 bytes.
  const test::Screen& second = screens.screens[1];
  EXPECT_EQ(statusOf(second), padded(" Sector: 1     Logical number: 11", 78));
  EXPECT_EQ(contentOf(second, 3), hexLine(0x200, 'l'));
  EXPECT_EQ(contentOf(second, 14), hexLine(0x2B0, 'l', 12));
  EXPECT_EQ(contentOf(second, 15), padded("", 78));
  EXPECT_EQ(second[4][79], '\xB0');  // 14 lines fit: no thumb
  // PgDn on the last sector stays; End does not scroll what fits.
  EXPECT_EQ(screens.screens[2].rows, second.rows);
  EXPECT_EQ(screens.screens[3].rows, second.rows);
}

TEST_F(ViewerSources, FileOfOneFullSector) {
  reader.mapFile({{7, 1}});
  keys({keyPgDn, keyEnd});
  viewFileSectors(reader, "ONE.TXT", 512);
  ASSERT_EQ(screens.screens.size(), 3u);
  EXPECT_EQ(statusOf(screens.screens[1]), padded(" Sector: 0     Logical number: 7", 78));
  EXPECT_EQ(contentOf(screens.screens[2], 21), hexLine(0x1F0, 'h'));  // 32 lines of 512 bytes
}

TEST_F(ViewerSources, ResidentFileAndFailedFileRead) {
  reader.makeResident("small file\r\ntext");
  keys({keyTab});
  // The size 16 is 10 letters, CR LF and 4 letters. Tab switches to text, where CR LF ends a row,
  // and the zero padding after byte 16 must not appear.
  viewFileSectors(reader, "SMALL.TXT", 16);
  EXPECT_EQ(statusOf(screens.last()), padded(" Resident data from $MFT", 78));
  EXPECT_EQ(contentOf(screens.last(), 3), padded("small file", 78));
  EXPECT_EQ(contentOf(screens.last(), 4), padded("text", 78));
  EXPECT_EQ(contentOf(screens.last(), 5), padded("", 78));

  reader.closeFile();
  reader.mapFile({{10, 2}});
  source.bad.insert(11);
  // Earlier screens are dropped so that the indexes below count from this viewer.
  screens.screens.clear();
  keys({keyPgDn, keyEnter});
  viewFileSectors(reader, "DATA.BIN", 700);
  ASSERT_EQ(screens.screens.size(), 3u);
  EXPECT_NE(screens.screens[1][12].find("Error reading file. Press any key ..."),
            std::string::npos);
  EXPECT_EQ(statusOf(screens.last()), padded(" Sector: 1", 78));
  // The failed sector still follows the file size: 700 - 512 = 188 bytes, so 12 lines of zeros
  // with 12 bytes in the last.
  EXPECT_EQ(contentOf(screens.last(), 3), hexLine(0x200, 0));
  EXPECT_EQ(contentOf(screens.last(), 14), hexLine(0x2B0, 0, 12));
  EXPECT_TRUE(reader.fileOpen());  // the caller closes the file
}

TEST_F(ViewerSources, AltSDumpsNameTheSectorAndTheDrive) {
  InTempFolder cwd;
  test::ImageBiosDisk bios;
  bios.attachBytes(0x81, volumeImage());
  bios.install();
  detectPhysicalDrives();

  // The second Alt+S on sector 1 must not add another file, so this viewer accounts for two of the
  // three names.
  keys({keyAltS, keyPgDn, keyAltS, keyAltS});
  viewPhysicalSectors(3, kVolumeSectors);
  keys({keyPgDn, keyPgDn, keyAltS});
  viewLogicalSectors(&source, &reader, 2, kVolumeSectors);
  reader.mapFile({{10, 2}});
  keys({keyAltS});
  viewFileSectors(reader, "DATA.BIN", 700);  // a file has no dump name

  EXPECT_EQ(cwd.names(), (std::vector<std::string>{"0.81h", "1.81h", "2.(C)"}));
  EXPECT_EQ(test::TempFolder::readFile(cwd.folder / "0.81h"), std::string(512, 'a'));
  EXPECT_EQ(test::TempFolder::readFile(cwd.folder / "1.81h"), std::string(512, 'b'));
  EXPECT_EQ(test::TempFolder::readFile(cwd.folder / "2.(C)"), std::string(512, 'c'));
}

TEST_F(ViewerSources, ASectorOf4096BytesIsShownAndDumpedWholeUnderItsOwnNumber) {
  InTempFolder cwd;
  test::ImageBiosDisk bios;
  std::vector<uint8_t> disk(4 * 4096);
  for (size_t i = 0; i < disk.size(); ++i) disk[i] = static_cast<uint8_t>('a' + i / 4096);
  disk[2 * 4096 + 4095] = 'Z';  // the last byte of sector 2
  test::ImageDiskOptions fourKn;
  fourKn.sectorBytes = 4096;
  bios.attachBytes(0x80, disk, fourKn);
  bios.install();
  detectPhysicalDrives();
  keys({keyPgDn, keyPgDn, keyAltS});
  viewPhysicalSectors(2, 4);
  EXPECT_EQ(cwd.names(), (std::vector<std::string>{"2.80h"}));
  std::string want(4095, 'c');
  want += 'Z';
  EXPECT_EQ(test::TempFolder::readFile(cwd.folder / "2.80h"), want);
}

TEST_F(ViewerSources, AltSNeverReplacesOrFollowsExistingNames) {
  InTempFolder cwd;
  test::TempFolder outside;
  test::TempFolder::writeFile(cwd.folder / "0.(C)", "earlier dump");
  test::TempFolder::writeFile(outside / "target", "keep");
  // The link points outside the scratch folder. Writing through it would change the target, and
  // replacing it would leave a regular file, so both are checked.
  fs::create_symlink(outside / "target", cwd.folder / "1.(C)");
  keys({keyAltS, keyPgDn, keyAltS});
  viewLogicalSectors(&source, &reader, 2, kVolumeSectors);
  EXPECT_EQ(test::TempFolder::readFile(cwd.folder / "0.(C)"), "earlier dump");
  EXPECT_EQ(test::TempFolder::readFile(outside / "target"), "keep");
  EXPECT_TRUE(fs::is_symlink(cwd.folder / "1.(C)"));
}

}  // namespace
}  // namespace kv
