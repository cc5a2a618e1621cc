// The home screen end to end: start-up on fixture disks, the Drives list rows, the panels, the
// boot-sector question and the configuration dump, driven through the fake console.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cli/process_state.h"
#include "disk/partition.h"
#include "imaging/imaging_support.h"
#include "disk/physical_drive.h"
#include "platform/dos_host.h"
#include "platform/fake_console.h"
#include "shell/command_line.h"
#include "shell/drive_list.h"
#include "shell/shell_state.h"
#include "shell/startup.h"
#include "support/gpt_builder.h"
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
    resetProcessState();
    setDosDrive('A', out.path().string());
    setDosDrive('C', out.path().string());
  }
  void TearDown() override { resetProcessState(); }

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
    // The drive keeps its table's 07h; the kind tells exFAT.
    EXPECT_EQ(logicalDrives[2].partitionType, 0x07);
    EXPECT_EQ(logicalDrives[2].fileSystemKind(), FsKind::exfat);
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

// GPT disks: the panels say which table describes the disk, and show types, names and LBAs; a
// partition row without a letter views and images its sectors.

// The panel of every row the list shows on a GPT disk, moving down the list.
std::vector<std::string> gptPanels(test::ImageBiosDisk& bios, ScopedFakeConsole& keys,
                                   const std::function<int()>& run, const std::string& image,
                                   int rows) {
  EXPECT_TRUE(bios.attachFile(0x80, image));
  bios.install();
  std::vector<std::string> shown;
  keys.onRead = [&] {
    std::string panel;
    for (int row = 0; row <= 21; ++row) panel += trimRight(rowText(row, 28, 50)) + "\n";
    shown.push_back(panel);
  };
  for (int i = 1; i < rows; ++i) keys.push(keyDown);
  keys.push(keyEsc);
  EXPECT_EQ(run(), 0);
  return shown;
}

bool has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

TEST_F(HomeScreen, GptPanelsShowTheTableTypesNamesAndLbas) {
  const std::vector<std::string> p =
      gptPanels(bios, keys, [this] { return run(); }, test::fixturePath("gpt_disk.img"), 7);
  ASSERT_EQ(p.size(), 7u);
  EXPECT_TRUE(has(p[0], "Partition table: GPT\n")) << p[0];
  EXPECT_TRUE(has(p[0], "Disk GUID: 4B56D15C-0000-4000-8000-000000000017")) << p[0];
  // C: the EFI system partition, browsed as FAT16.
  EXPECT_TRUE(has(p[1], "GPT type:    EFI system")) << p[1];
  EXPECT_TRUE(has(p[1], "Name:        EFI system partition")) << p[1];
  EXPECT_TRUE(has(p[1], "Last LBA:    18431")) << p[1];
  EXPECT_TRUE(has(p[1], "KVEFI")) << p[1];
  // The reserved partition has no letter: its own panel.
  EXPECT_TRUE(has(p[2], "GPT partition 80h")) << p[2];
  EXPECT_TRUE(has(p[2], "Type:        Microsoft reserved")) << p[2];
  EXPECT_TRUE(has(p[2], "Last LBA:                       20479")) << p[2];
  EXPECT_TRUE(has(p[2], "Type GUID: E3C9E316-0B5C-4DB8-817D-F92DF00215AE")) << p[2];
  EXPECT_TRUE(has(p[2], "Part GUID: 4B56D15C-0002-4000-8000-000000000017")) << p[2];
  // D: NTFS with its name.
  EXPECT_TRUE(has(p[3], "Logical drive D:")) << p[3];
  EXPECT_TRUE(has(p[3], "Name:        Data one")) << p[3];
  EXPECT_TRUE(has(p[3], "Cluster $MFT:")) << p[3];
}

TEST_F(HomeScreen, GptDiskPanelSaysWhichHeaderDescribesTheDisk) {
  struct Case {
    const char* image;
    const char* table;
    const char* note;
  };
  const Case cases[] = {
      {"gpt_primary_bad.img", "Partition table: GPT (from the backup header)",
       "Primary header damaged: header CRC mismatch"},
      {"gpt_backup_other.img", "Partition table: GPT\n",
       "Backup header disagrees with the primary"},
      {"gpt_both_bad.img", "Partition table: MBR (both GPT headers damaged)",
       "Primary header: header CRC mismatch\n  Backup header: header CRC mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    SetUp();  // a fresh start-up for each disk
    const std::vector<std::string> p =
        gptPanels(bios, keys, [this] { return run(); }, test::fixturePath(c.image), 1);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_TRUE(has(p[0], c.table)) << p[0];
    EXPECT_TRUE(has(p[0], c.note)) << p[0];
    TearDown();
  }
}

// Ctrl+I and Ctrl+S on a GPT partition row without a letter: the image holds exactly its
// sectors, the viewer shows them under " Partition "; Enter (after the image's result) says what
// the partition is instead of doing nothing.
TEST_F(HomeScreen, GptPartitionRowImagesAndViewsItsSectors) {
  ASSERT_TRUE(bios.attachFile(0x80, test::fixturePath("gpt_disk.img")));
  bios.install();
  auto saved = chooseImageDestination;
  chooseImageDestination = test::scriptedDestination;
  test::destinationAnswer = "C:\\Drive_XX.dim";
  bool viewerShown = false;
  bool told = false;
  // One key per read, so that no key typed ahead reaches the image's Esc poll.
  const std::vector<uint16_t> script = {keyDown, keyDown, keyCtrlI, keyEnter, keyEnter,
                                        keyCtrlS, keyEsc,  keyEsc};
  size_t next = 0;
  keys.onRead = [&] {
    viewerShown |= rowText(0, 0, 80).find(" Partition ") != std::string::npos;
    told |= rowText(10).find("GPT partition: Microsoft reserved") != std::string::npos;
    if (next < script.size()) keys.push(script[next++]);
  };
  EXPECT_EQ(run(), 0);
  chooseImageDestination = saved;
  EXPECT_TRUE(viewerShown);
  EXPECT_TRUE(told);
  const std::string image = test::TempFolder::readFile(out.path() / "Drive_XX.dim");
  ASSERT_EQ(image.size(), 2048u * 512);
  std::ifstream disk(test::fixturePath("gpt_disk.img"), std::ios::binary);
  std::string expected(image.size(), '\0');
  disk.seekg(18432 * 512);
  disk.read(expected.data(), static_cast<std::streamsize>(expected.size()));
  EXPECT_TRUE(image == expected);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// The rows and panels shown at each key read, and every screen row 10 (where messages stand).
struct Shown {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> panels;
  std::vector<std::string> screens;
};

// One key of `script` per read, so that no key typed ahead is taken by a poll for Esc.
void record(ScopedFakeConsole& keys, Shown& shown,
            const std::function<std::vector<std::string>()>& rows, std::vector<uint16_t> script) {
  keys.onRead = [&keys, &shown, rows, script, next = size_t{0}]() mutable {
    if (next < script.size()) keys.push(script[next++]);
    shown.rows.push_back(rows());
    std::string panel, screen;
    for (int row = 0; row <= 21; ++row) panel += trimRight(rowText(row, 28, 50)) + "\n";
    for (int row = 0; row < 25; ++row) screen += trimRight(rowText(row)) + "\n";
    shown.panels.push_back(panel);
    shown.screens.push_back(screen);
  };
}

// An MBR disk with a Linux and a swap partition: each is a row under its type, with its own
// panel, and Enter says what it is instead of scanning it as unallocated space.
TEST_F(HomeScreen, PartitionsOfOtherTypesAreRowsThatSayWhatTheyAre) {
  std::vector<uint8_t> disk(8192 * 512, 0);
  auto entry = [&](int i, uint8_t type, uint32_t start, uint32_t count) {
    std::span<uint8_t> e = std::span<uint8_t>(disk).subspan(446 + 16 * i, 16);
    e[4] = type;
    for (int b = 0; b < 4; ++b) e[8 + b] = static_cast<uint8_t>(start >> (8 * b));
    for (int b = 0; b < 4; ++b) e[12 + b] = static_cast<uint8_t>(count >> (8 * b));
  };
  entry(0, 0x83, 2048, 2048);
  entry(1, 0x82, 4096, 2048);
  disk[510] = 0x55;
  disk[511] = 0xAA;
  bios.attachBytes(0x80, disk);
  bios.install();
  Shown shown;
  record(keys, shown, [] { return driveRows(); }, {keyDown, keyEnter, keyEsc, keyDown, keyEsc});
  EXPECT_EQ(run(), 0);
  ASSERT_EQ(shown.rows.size(), 5u);
  const std::vector<std::string> expected = {
      " HDD 80h",
      "    " + kArrow + " Linux",
      "    " + kArrow + " Linux swap",
      "    " + kArrow + " Unallocated",
  };
  EXPECT_EQ(shown.rows[0], expected);
  EXPECT_TRUE(has(shown.panels[1], "Partition 80h")) << shown.panels[1];
  EXPECT_TRUE(has(shown.panels[1], "Type:        83h Linux")) << shown.panels[1];
  EXPECT_TRUE(has(shown.panels[1], "Drive's first sector:           2048")) << shown.panels[1];
  EXPECT_TRUE(has(shown.panels[1], "Not browsed: Ctrl+S shows its sectors,")) << shown.panels[1];
  EXPECT_TRUE(has(shown.screens[2], "Linux (83h)")) << shown.screens[2];
  EXPECT_TRUE(has(shown.screens[2], "Nothing to browse")) << shown.screens[2];
  EXPECT_FALSE(has(shown.screens[2], "Scanning")) << shown.screens[2];
  EXPECT_TRUE(has(shown.panels[4], "Type:        82h Linux swap")) << shown.panels[4];
}

// A GPT of 25 FAT volumes: C: to Z: take 24, the 25th is a row without a letter whose panel says
// so and which Enter browses as a found partition.
TEST_F(HomeScreen, GptVolumeBeyondZBrowsesWithoutALetter) {
  std::ifstream efi(test::fixturePath("gpt_disk.img"), std::ios::binary);
  std::vector<uint8_t> volume(16384 * 512);
  efi.seekg(2048 * 512);
  efi.read(reinterpret_cast<char*>(volume.data()), static_cast<std::streamsize>(volume.size()));
  ASSERT_TRUE(efi);
  constexpr uint64_t kSmall = 64, kFirst = 2048, kLast = kFirst + 24 * kSmall;
  test::GptDiskBuilder b(kLast + 16384 + 2048);
  for (uint64_t i = 0; i < 24; ++i)
    b.add(test::kBasicDataGuid, kFirst + i * kSmall, kFirst + (i + 1) * kSmall - 1, u"small");
  b.add(test::kBasicDataGuid, kLast, kLast + 16383, u"beyond");
  b.build();
  // The small volumes hold the boot sector alone, enough for a letter; the last one is whole.
  for (uint64_t i = 0; i < 24; ++i)
    std::copy_n(volume.begin(), 512, b.image.begin() + (kFirst + i * kSmall) * 512);
  std::copy(volume.begin(), volume.end(), b.image.begin() + kLast * 512);
  bios.attachBytes(0x80, b.image);
  bios.install();
  Shown shown;
  // Down past the HDD row, the area before the first entry and C: to Z:.
  std::vector<uint16_t> script(26, keyDown);
  script.insert(script.end(), {keyEnter, keyEsc, keyEsc});
  record(keys, shown, [] { return std::vector<std::string>{}; }, script);
  EXPECT_EQ(run(), 0);
  size_t at = 0;
  while (at < shown.panels.size() && !has(shown.panels[at], "Name:        beyond")) ++at;
  ASSERT_LT(at + 1, shown.panels.size()) << "the last entry's row is never shown";
  const std::string& panel = shown.panels[at];
  EXPECT_TRUE(has(panel, "GPT partition 80h")) << panel;
  EXPECT_TRUE(has(panel, "No drive letter was left for it")) << panel;
  EXPECT_FALSE(has(panel, "No FAT or NTFS boot sector")) << panel;
  // Enter opens the file panel on the volume's root (as "?:", no letter), which holds EFI.
  EXPECT_TRUE(has(shown.screens[at + 1], "?:\\")) << shown.screens[at + 1];
  EXPECT_TRUE(has(shown.screens[at + 1], "EFI         \xB3<<FOLDER>>")) << shown.screens[at + 1];
}

}  // namespace
}  // namespace kv
