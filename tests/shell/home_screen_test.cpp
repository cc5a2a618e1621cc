// The home screen end to end: start-up on fixture disks, the Drives list rows, the panels, the
// boot-sector question and the configuration dump, driven through the fake console.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "platform/dos_host.h"
#include "platform/fake_console.h"
#include "shell/command_line.h"
#include "shell/drive_list.h"
#include "shell/shell_state.h"
#include "shell/startup.h"
#include "support/image_bios.h"
#include "support/image_source.h"
#include "support/temp_folder.h"
#include "ui/screen.h"

namespace kv {
namespace {

const std::string kArrow = "\xC0\xC4\x10";

std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

class HomeScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    resetDriveList();
    resetShellState();
    resetStartupState();
    resetCommandLineState();
    clearDosDrives();
    setDosDrive('A', out.path().string());
    setDosDrive('C', out.path().string());
  }
  void TearDown() override {
    clearDosDrives();
    resetDriveList();
    resetShellState();
  }

  int run(std::vector<std::string> args = {}) {
    std::vector<char*> argv;
    std::string name = "korvedan";
    argv.push_back(name.data());
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return runKorvedan(static_cast<int>(argv.size() - 1), argv.data());
  }

  // The Drives list rows as shown (inside the list box frame), up to the first blank row.
  static std::vector<std::string> driveRows() {
    std::vector<std::string> rows;
    for (int row = 1; row <= 21; ++row) {
      std::string text = trimRight(rowText(row, 2, 23));
      if (text.empty()) break;
      rows.push_back(text);
    }
    return rows;
  }
  // A row of the information panel (screen columns 28 to 77).
  static std::string panelRow(int row) { return trimRight(rowText(row, 28, 50)); }

  test::TempFolder out;
  test::ImageBiosDisk bios;
  ScopedFakeConsole keys;
};

TEST_F(HomeScreen, AlignedDiskListsEveryAreaInDiskOrder) {
  ASSERT_TRUE(bios.attachFile(0x80, test::fixturePath("mbr_disk.img")));
  bios.install();
  std::vector<std::vector<std::string>> shown;
  std::vector<std::string> panels;
  keys.onRead = [&] {
    shown.push_back(driveRows());
    std::string panel;
    for (int row = 0; row <= 21; ++row) panel += panelRow(row) + "\n";
    panels.push_back(panel);
  };
  keys.push({keyDown, keyDown, keyEsc});
  EXPECT_EQ(run(), 0);
  ASSERT_EQ(shown.size(), 3u);
  const std::vector<std::string> expected = {
      " HDD 80h",
      "    " + kArrow + " Logical C:",
      "    " + kArrow + " Logical D:",
      "    " + kArrow + " Extended",
      "       " + kArrow + " Logical E:",
      "       " + kArrow + " Logical F:",
      "       " + kArrow + " Unallocated",
  };
  EXPECT_EQ(shown[0], expected);
  EXPECT_NE(panels[0].find("Physical drive 80h"), std::string::npos) << panels[0];
  EXPECT_NE(panels[0].find("Perform Extended Disk Scan"), std::string::npos);
  // C: is the FAT32 primary: its boot rows say "not used" for root entries and track size.
  EXPECT_NE(panels[1].find("Logical drive C:"), std::string::npos) << panels[1];
  EXPECT_NE(panels[1].find("FAT32 (LBA)"), std::string::npos);
  EXPECT_NE(panels[1].find("Root entries:"), std::string::npos);
  size_t first = panels[1].find("not used");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(panels[1].find("not used", first + 1), std::string::npos);
  EXPECT_NE(panels[1].find("KVFAT32"), std::string::npos);
  // D: is NTFS.
  EXPECT_NE(panels[2].find("Logical drive D:"), std::string::npos) << panels[2];
  EXPECT_NE(panels[2].find("Cluster $MFT:"), std::string::npos);
}

TEST_F(HomeScreen, LegacyDiskOnCylinderBoundaries) {
  test::ImageDiskOptions legacy;
  legacy.sectorsPerTrack = 63;
  ASSERT_TRUE(bios.attachFile(0x80, test::fixturePath("legacy_disk.img"), legacy));
  bios.install();
  std::vector<std::string> rows;
  keys.onRead = [&] { rows = driveRows(); };
  keys.push(keyEsc);
  EXPECT_EQ(run(), 0);
  const std::vector<std::string> expected = {
      " HDD 80h",
      "    " + kArrow + " Logical C:",
      "    " + kArrow + " Extended",
      "       " + kArrow + " Logical D:",
      "       " + kArrow + " Logical E:",
  };
  EXPECT_EQ(rows, expected);
}

// A FAT16 partition whose boot sector is an NTFS boot sector asks which file system to take.
TEST_F(HomeScreen, DifferingBootSectorAsksAndTheAnswerDecides) {
  std::vector<uint8_t> disk = test::ImageSectorSource::load(test::fixturePath("mbr_disk.img"));
  ASSERT_FALSE(disk.empty());
  const size_t ntfsBoot = 83968u * 512, fat16Boot = (165888u + 2048u) * 512;
  std::copy(disk.begin() + ntfsBoot, disk.begin() + ntfsBoot + 512, disk.begin() + fat16Boot);
  struct Case {
    uint16_t answer;
    uint8_t type;
  } cases[] = {{'n', 0x06}, {'Y', 0x07}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    SetUp();
    test::ImageBiosDisk local;
    local.attachBytes(0x80, disk);
    local.install();
    std::vector<std::string> question;
    keys.onRead = [&] {
      if (question.empty())
        for (int row = 5; row < 14; ++row) question.push_back(trimRight(rowText(row, 10, 60)));
    };
    keys.push({c.answer, keyEsc});
    EXPECT_EQ(run(), 0);
    ASSERT_GE(question.size(), 7u);
    EXPECT_NE(question[0].find(" Logical E: "), std::string::npos) << question[0];
    EXPECT_NE(question[2].find("Detected file systems differ:"), std::string::npos);
    EXPECT_NE(question[3].find("from partition table: FAT16 (BIG)"), std::string::npos);
    EXPECT_NE(question[4].find("from BOOT sector:     NTFS"), std::string::npos);
    EXPECT_NE(question[6].find("Get file system from BOOT sector? [Y/N]"), std::string::npos);
    EXPECT_EQ(logicalDrives[4].partitionType, c.type);
  }
}

// 07h covers exFAT too: an exFAT volume under it, whole or with its main boot sector wiped,
// becomes an exFAT drive without a question, and its panel shows the exFAT rows.
TEST_F(HomeScreen, ExfatUnderType07IsTakenWithoutAQuestion) {
  std::vector<uint8_t> volume = test::ImageSectorSource::load(test::fixturePath("exfat_main.img"));
  ASSERT_EQ(volume.size(), 16384u * 512);
  for (bool wiped : {false, true}) {
    SCOPED_TRACE(wiped);
    SetUp();
    std::vector<uint8_t> disk((2048 + 16384) * 512, 0);
    std::copy(volume.begin(), volume.end(), disk.begin() + 2048 * 512);
    if (wiped) std::fill(disk.begin() + 2048 * 512, disk.begin() + 2049 * 512, 0);
    const uint8_t entry[16] = {0, 0, 0, 0, 0x07, 0, 0, 0, 0, 8, 0, 0, 0, 0x40, 0, 0};
    std::copy(entry, entry + 16, disk.begin() + 446);
    disk[510] = 0x55;
    disk[511] = 0xAA;
    test::ImageBiosDisk local;
    local.attachBytes(0x80, disk);
    local.install();
    bool asked = false;
    keys.onRead = [&] {
      for (int row = 0; row < 25; ++row)
        asked |= rowText(row).find("Detected file systems differ:") != std::string::npos;
    };
    keys.push({keyEsc});
    EXPECT_EQ(run(), 0);
    EXPECT_FALSE(asked);
    EXPECT_EQ(logicalDrives[2].partitionType, kTypeExfat);
    EXPECT_STREQ(partitionTypeName(logicalDrives[2].partitionType), "exFAT");
  }
}

TEST_F(HomeScreen, TestOptionWritesTheDumpIntoA) {
  ASSERT_TRUE(bios.attachFile(0x80, test::fixturePath("mbr_disk.img")));
  bios.install();
  EXPECT_EQ(run({"-test"}), 0);
  struct stat st {};
  ASSERT_EQ(::stat((out.path() / "TEST_HDD.DAT").c_str(), &st), 0);
  // 950 bytes of tables, the MBR, then per drive C: (FAT32), D: (NTFS, with 8 MFT and 8 mirror
  // sectors), E: and F: (FAT16) its boot sector and its backup block.
  EXPECT_EQ(st.st_size, 950 + 512 + 2 * (512 + (512 + 4096) + 512 + 512));
}

}  // namespace
}  // namespace kv
