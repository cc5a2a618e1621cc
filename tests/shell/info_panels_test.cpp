// The information panel's rows, exactly, for the four kinds of row.
#include "shell/info_panels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/bytes.h"
#include "disk/physical_drive.h"
#include "base/conversions.h"
#include "fs/exfat_file_system.h"
#include "fs/ntfs_file_system.h"
#include "platform/fake_console.h"
#include "platform/services.h"
#include "shell/drive_list.h"
#include "shell/shell_state.h"
#include "support/image_source.h"
#include "ui/screen.h"

namespace kv {
namespace {

// A reader that is valid and holds a given boot sector.
class StubReader : public FileSystem {
 public:
  // Needs no sector source: it sets the validity flag and the boot sector copy directly, so a
  // panel test controls every byte the panel can decode.
  explicit StubReader(const SectorBuffer& boot) : FileSystem(nullptr) {
    valid = true;
    bootSectorCopy = boot;
  }
};

// Strips trailing spaces only. Leading ones stay, which is why the expected rows below spell out
// their indents.
std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

class InfoPanel : public ::testing::Test {
 protected:
  // The shared tables are reset before the window exists. drivePanel is a plain pointer to the
  // window that `panel` owns, so a test that replaces the window must set it again.
  void SetUp() override {
    resetDriveList();
    resetShellState();
    resetPhysicalDrives();
    panel = std::make_unique<TextWindow>(27, 0, 52, 23, 0x1F, frameDouble, DynString());
    drivePanel = panel.get();
  }
  // Runs before the members are destroyed, so drivePanel is cleared while the window it points to
  // still exists.
  void TearDown() override {
    drivePanel = nullptr;
    resetShellState();
  }
  // Panel row as text from the panel's own column 1 (screen column 28).
  static std::string row(int r) { return trimRight(rowText(r, 28, 50)); }
  // The value column (panel column 36) of a row.
  static std::string valueAt(int r) { return trimRight(rowText(r, 27 + 36, 15)); }

  // Declared before the window on purpose: members are destroyed in reverse order, so the window
  // goes first and the fake console outlives it.
  ScopedFakeConsole console_;
  std::unique_ptr<TextWindow> panel;
};

// Builds a FAT32 boot sector by byte offset. Most numeric fields get a value of their own, so a
// row that decodes the wrong offset shows a number the test does not expect.
SectorBuffer fat32Boot() {
  SectorBuffer b{};
  std::memcpy(&b[3], "MSWIN4.1", 8);
  put16(b, 11, 512);
  b[13] = 8;
  put16(b, 14, 32);
  b[16] = 2;
  b[21] = 0xF8;
  put16(b, 24, 63);
  put16(b, 26, 255);
  put32(b, 28, 2048);
  put32(b, 32, 81920);
  put32(b, 36, 630);
  // The volume serial is little-endian: bytes 3D 2C 1B 0A form 0A1B2C3Dh, which the panel prints
  // as 0A1B-2C3D.
  b[67] = 0x3D;
  b[68] = 0x2C;
  b[69] = 0x1B;
  b[70] = 0x0A;
  std::memcpy(&b[71], "DEMO_FAT32 ", 11);
  std::memcpy(&b[82], "FAT32   ", 8);
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

TEST_F(InfoPanel, Fat32BootRows) {
  // The entry holds the kind, an index, the partition type, the first sector and the sector count.
  // 81920 sectors * 512 bytes = 41943040 bytes, the "40.0 Mb" expected on row 4.
  driveList[0] = {KindLogical, 2, 0x0C, 2048, 81920};
  driveListCount = 1;
  currentFileSystem = std::make_unique<StubReader>(fat32Boot());
  drawBootInfoPanel(0, 'C');
  EXPECT_EQ(rowText(0, 27 + 15, 18), " Logical drive C: ");
  struct Row {
    int row;
    std::string value;
  } rows[] = {
      {2, "2048"},     {3, "81920"},   {4, "40.0 Mb"},    {7, "MSWIN4.1"},  {8, "512"},
      {9, "8"},        {10, "32"},     {11, "2"},         {12, "not used"}, {13, "630"},
      {14, "not used"}, {15, "255"},   {16, "2048"},      {17, "81920"},    {18, "0A1B-2C3D"},
      {19, "DEMO_FAT32"}, {20, "FAT32"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.row);
    EXPECT_EQ(valueAt(r.row), r.value);
  }
  EXPECT_EQ(row(5), "   File system: FAT32 (LBA)");
  EXPECT_EQ(row(12).substr(0, 27), "              Root entries:");
  // The value column is yellow on blue (1Eh) while the label beside it keeps the window's white on
  // blue (1Fh).
  EXPECT_EQ(cellAttr(18, 27 + 36), 0x1E);
  EXPECT_EQ(cellAttr(18, 27 + 15), 0x1F);
}

TEST_F(InfoPanel, ExfatBootRows) {
  SectorBuffer b{};
  std::memcpy(&b[3], "EXFAT   ", 8);
  put64(b, 64, 2048);
  put64(b, 72, 16384);
  put32(b, 80, 2048);
  put32(b, 84, 16);
  put32(b, 88, 4096);
  put32(b, 92, 1536);
  put32(b, 96, 5);
  put32(b, 100, 0x1234ABCD);
  put16(b, 106, 0x0002);
  b[108] = 9;
  b[109] = 3;
  b[110] = 1;
  b[112] = 4;
  driveList[0] = {KindFound, 2, 0x07, 2048, 16384, FsKind::exfat};
  driveListCount = 1;
  currentFileSystem = std::make_unique<StubReader>(b);
  drawBootInfoPanel(0, '?');
  EXPECT_EQ(row(5), "   File system: exFAT");
  const char* values[] = {"EXFAT", "512",  "8",    "1",         "2048",      "16",   "4096",
                          "1536",  "5",    "2048", "16384",     "1234-ABCD", "0002", "4"};
  for (int i = 0; i < 14; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(valueAt(7 + i), values[i]);
  }
  b[112] = 0xFF;
  currentFileSystem = std::make_unique<StubReader>(b);
  drawBootInfoPanel(0, '?');
  EXPECT_EQ(valueAt(20), "unknown");
}

// The exFAT label lives in the root folder: the row below the boot rows shows the reader's, in
// the code page names are shown in.
TEST_F(InfoPanel, ExfatVolumeLabelRow) {
  test::ImageSectorSource source(test::ImageSectorSource::load(test::fixturePath("exfat_main.img")));
  driveList[0] = {KindFound, 2, 0x07, 0, 16384, FsKind::exfat};
  driveListCount = 1;
  currentFileSystem = std::make_unique<ExfatFileSystem>(&source);
  ASSERT_TRUE(currentFileSystem->isValid());
  drawBootInfoPanel(0, '?');
  EXPECT_EQ(trimRight(rowText(21, 27 + 15, 14)), "Volume label:");
  EXPECT_EQ(valueAt(21), "KVEXFAT");
  EXPECT_EQ(trimRight(rowText(20, 27 + 15, 15)), "Percent in use:");  // the boot rows stay
  // Under type 07h with no kind told (the start-up left it to the code), the rows are still
  // those of the exFAT volume the reader mounted.
  driveList[0].fsKind = FsKind::none;
  drawBootInfoPanel(0, '?');
  EXPECT_EQ(valueAt(21), "KVEXFAT");
  EXPECT_EQ(trimRight(rowText(20, 27 + 15, 15)), "Percent in use:");
  driveList[0].fsKind = FsKind::exfat;
  // "Åre kort" in the label entry (the root's first entry, 83h).
  ASSERT_TRUE(openUnicodeTable(KV_BINARY_DIR "/Unicode.dat"));
  std::span<uint8_t> b(source.bytes());
  const size_t at = (4096 + 24) * 512;
  ASSERT_EQ(b[at], 0x83);
  b[at + 1] = 8;
  const std::u16string text = u"\u00c5re kort";
  for (size_t k = 0; k < text.size(); ++k) put16(b, at + 2 + 2 * k, text[k]);
  currentFileSystem = std::make_unique<ExfatFileSystem>(&source);
  drawBootInfoPanel(0, '?');
  EXPECT_EQ(valueAt(21), "\x8Fre kort");
  closeUnicodeTable();
}

TEST_F(InfoPanel, NtfsBootRowsShowBothSerialHalves) {
  SectorBuffer b{};
  std::memcpy(&b[3], "NTFS    ", 8);
  put16(b, 11, 512);
  b[13] = 8;
  b[21] = 0xF8;
  // The NTFS fields at offsets 40, 48 and 56 are 64 bits wide. Only their low halves are written
  // here; the high halves stay zero from the initialiser.
  put32(b, 40, 98303);
  put32(b, 48, 4);
  put32(b, 56, 6143);
  // The byte is expected as the unsigned number 246; read as a signed byte it would be -10.
  b[64] = 0xF6;
  b[68] = 0x01;
  // The 8-byte serial is little-endian, so the half at offset 76 is the high one. It appears
  // first, on row 19, and the low half follows on row 20 under a "+:" label.
  put32(b, 72, 0x6CE61A35);
  put32(b, 76, 0x00F06AC1);
  driveList[0] = {KindFound, 2, 0x07, 92160, 98304};
  driveListCount = 1;
  currentFileSystem = std::make_unique<StubReader>(b);
  drawBootInfoPanel(0, '?');
  EXPECT_EQ(rowText(0, 27 + 15, 18), " Logical drive ?: ");
  EXPECT_EQ(valueAt(14), "98303");
  EXPECT_EQ(valueAt(15), "4");
  EXPECT_EQ(valueAt(16), "6143");
  EXPECT_EQ(valueAt(17), "246");
  EXPECT_EQ(valueAt(19), "00F0-6AC1");
  EXPECT_EQ(valueAt(20), "6CE6-1A35");
  EXPECT_EQ(trimRight(rowText(20, 27 + 15, 14)), "            +:");
}

// A volume whose sector 0 was wiped is mounted from its backup at the last sector: the panel
// shows that sector's fields.
TEST_F(InfoPanel, NtfsMountedFromTheBackupBootSectorShowsIt) {
  test::ImageSectorSource source(test::ImageSectorSource::load(test::fixturePath("ntfs_main.img")));
  const uint32_t sectors = static_cast<uint32_t>(source.bytes().size() / 512);
  ASSERT_GT(sectors, 1u);
  // The last sector is copied before sector 0 is cleared, so the later comparisons use bytes taken
  // from the image and not from the reader under test.
  std::vector<uint8_t> backup(source.bytes().end() - 512, source.bytes().end());
  std::fill(source.bytes().begin(), source.bytes().begin() + 512, 0);
  auto reader = std::make_unique<NtfsFileSystem>(&source, sectors, nullptr);
  ASSERT_TRUE(reader->isValid());
  EXPECT_EQ(reader->bootSectorNumber(), sectors - 1);
  EXPECT_TRUE(std::equal(backup.begin(), backup.end(), reader->bootSector().begin()));
  currentFileSystem = std::move(reader);
  driveList[0] = {KindFound, 2, 0x07, 0, sectors};
  driveListCount = 1;
  drawBootInfoPanel(0, '?');
  EXPECT_EQ(valueAt(7), "NTFS");
  EXPECT_EQ(valueAt(8), "512");
  EXPECT_EQ(valueAt(14), std::to_string(le32(backup, 40)));
  EXPECT_EQ(valueAt(15), std::to_string(le32(backup, 48)));
  // Guards the comparison above: if the backup field and the panel were both zero, the two would
  // match without proving that the backup was shown.
  EXPECT_NE(valueAt(15), "0");
}

// No reader is set after the reset in SetUp(), so the panel has no boot sector to decode and draws
// a white-on-red box instead. C9h and BCh are the double-line top left and bottom right corners,
// which pins the box to rows 10 to 15 and columns 35 to 69.
TEST_F(InfoPanel, NoReaderShowsTheRedErrorFrame) {
  driveList[0] = {KindLogical, 3, 0x00, 100, 200};
  driveListCount = 1;
  drawBootInfoPanel(0, 'D');
  EXPECT_EQ(trimRight(rowText(12, 27 + 12, 30)), "Error reading sector # 0");
  EXPECT_EQ(trimRight(rowText(13, 27 + 12, 30)), "or BOOT sector is invalid.");
  EXPECT_EQ(cellAttr(10, 27 + 8), 0x4F);
  EXPECT_EQ(cellChar(10, 27 + 8), 0xC9);
  EXPECT_EQ(cellChar(15, 27 + 8 + 34), 0xBC);
  EXPECT_EQ(rowText(10, 27 + 22, 7), " Error ");
}

TEST_F(InfoPanel, PhysicalDriveModes) {
  physicalDrives[0] = {0x00, 1, 0, 2, 80, 18, 2880};
  physicalDrives[3] = {0x81, 1, 1, 255, 100, 63, 1606500};
  driveList[0] = {KindFloppy, 0, 0x01, 0, 2880};
  driveList[1] = {KindHardDisk, 3, 0, 0, 1606500};
  driveListCount = 2;
  drawPhysicalDrivePanel(0);
  EXPECT_EQ(trimRight(rowText(0, 27 + 14, 20)), " Physical drive 00h");
  EXPECT_EQ(valueAt(3), "2");
  EXPECT_EQ(valueAt(4), "80");
  EXPECT_EQ(row(14), "");  // no Extended Disk Scan hint for a floppy
  panel.reset();
  panel = std::make_unique<TextWindow>(27, 0, 52, 23, 0x1F, frameDouble, DynString());
  drivePanel = panel.get();
  drawPhysicalDrivePanel(1);
  EXPECT_EQ(trimRight(rowText(0, 27 + 14, 20)), " Physical drive 81h");
  EXPECT_EQ(valueAt(3), "LBA");
  EXPECT_EQ(valueAt(4), "LBA");
  EXPECT_EQ(valueAt(5), "63");
  EXPECT_NE(row(14).find("Ctrl+[ENTER] - Perform Extended Disk Scan"), std::string::npos) << row(14);
  EXPECT_EQ(row(16), "   Extended Disk Scan  may detect partitions");
}

}  // namespace
}  // namespace kv
