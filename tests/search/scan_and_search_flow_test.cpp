// The whole program over a disk whose partition table was wiped, served by the host BIOS disk
// with no option: Ctrl+J scans the disk, the found rows appear at once, and Ctrl+F on a found
// row opens the file panel on the folder of the chosen match.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/process_state.h"
#include "disk/geometry.h"
#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "platform/bios_disk.h"
#include "platform/dos_host.h"
#include "platform/fake_console.h"
#include "platform/host_bios_disk.h"
#include "search/search.h"
#include "shell/command_line.h"
#include "shell/drive_list.h"
#include "shell/shell_state.h"
#include "shell/startup.h"
#include "support/image_source.h"
#include "support/temp_folder.h"
#include "ui/screen.h"

namespace kv {
namespace {

std::string page() {
  std::string all;
  for (int r = 0; r < kScreenRows; ++r) all += rowText(r) + "\n";
  return all;
}

std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::vector<std::string> driveRows() {
  std::vector<std::string> rows;
  for (int row = 1; row <= 21; ++row) {
    std::string text = trimRight(rowText(row, 2, 23));
    if (text.empty()) break;
    rows.push_back(text);
  }
  return rows;
}

TEST(ScanAndSearchFlow, WipedDiskScannedSearchedAndOpened) {
  resetProcessState();
  test::TempFolder out;
  setDosDrive('A', out.path().string());
  setDosDrive('C', out.path().string());

  HostBiosDisk bios;
  HostDiskOpenResult opened = HostDisk::open(test::fixturePath("scan_1mib_wiped.img"));
  ASSERT_TRUE(opened.disk) << opened.error;
  bios.setHardDisk(0, std::move(opened.disk));
  applyAlignmentGeometry(bios);
  setBiosDisk(&bios);
  resetPhysicalDrives();
  resetLogicalDriveTable();

  // One key per read, so nothing is waiting while the scan and the search poll for Esc.
  std::vector<uint16_t> script = {10, keyDown, keyDown, 6};  // Ctrl+J; the FAT32 row; Ctrl+F
  for (char c : std::string("inner.txt")) script.push_back(static_cast<uint8_t>(c));
  script.push_back(keyEnter);  // the mask
  script.push_back(keyEnter);  // the match: go to its folder
  script.push_back(keyEsc);    // leave the file panel
  script.push_back(keyEsc);    // leave the program
  std::vector<std::string> pages;
  std::vector<std::vector<std::string>> rows;
  size_t next = 0;
  ScopedFakeConsole keys;
  keys.onRead = [&] {
    pages.push_back(page());
    rows.push_back(driveRows());
    if (keys.pending() == 0) keys.push(next < script.size() ? script[next++] : keyEsc);
  };
  std::vector<char*> argv;
  std::string name = "korvedan";
  argv.push_back(name.data());
  argv.push_back(nullptr);
  EXPECT_EQ(runKorvedan(1, argv.data()), 0);
  EXPECT_EQ(next, script.size());

  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0].size(), 2u) << "HDD and one unallocated row";
  // Right after the scan, before another key, the four finds are listed.
  ASSERT_EQ(rows[1].size(), 6u);
  EXPECT_EQ(rows[1][2].substr(0, 7), " Found:");
  EXPECT_NE(rows[1][2].find("FAT32"), std::string::npos) << rows[1][2];
  EXPECT_NE(rows[1][3].find("NTFS"), std::string::npos) << rows[1][3];

  // The result box named the match's folder, and the file panel then listed it.
  size_t box = 0;
  while (box < pages.size() && pages[box].find(" Search Results ") == std::string::npos) ++box;
  ASSERT_LT(box, pages.size());
  EXPECT_NE(pages[box].find("SUB\\"), std::string::npos) << pages[box];
  ASSERT_LT(box + 1, pages.size());
  EXPECT_NE(pages[box + 1].find("?:\\SUB\\"), std::string::npos) << pages[box + 1];
  EXPECT_NE(pages[box + 1].find("INNER    TXT"), std::string::npos) << pages[box + 1];

  setBiosDisk(nullptr);
  resetProcessState();
}

}  // namespace
}  // namespace kv
