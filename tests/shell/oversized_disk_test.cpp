// A disk of 2^32 sectors or more (a sparse image file of 2 TiB and a sector) is read only as far
// as its classic geometry reaches: the panel, the start-up and the command-line image say so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "disk/geometry.h"
#include "disk/physical_drive.h"
#include "imaging/image_text.h"
#include "platform/dos_host.h"
#include "platform/fake_console.h"
#include "platform/host_bios_disk.h"
#include "platform/host_disk.h"
#include "platform/services.h"
#include "shell/command_line.h"
#include "shell/drive_list.h"
#include "shell/info_panels.h"
#include "shell/shell_state.h"
#include "shell/startup.h"
#include "support/temp_folder.h"
#include "ui/screen.h"

namespace kv {
namespace {

// 4294967297 sectors: one more than 2^32, so a count cut to 32 bits would come out as 1 and not as
// a plausible size.
constexpr uint64_t kHugeSectors = (uint64_t{1} << 32) + 1;

std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

class OversizedDisk : public ::testing::Test {
 protected:
  // The disk is attached and its geometry applied before detectPhysicalDrives() runs, and the
  // tables are reset before it so that they hold this disk alone. If a step fails or skips, the
  // test body does not run but TearDown() still does.
  void SetUp() override {
    const std::string path = (folder.path() / "huge.img").string();
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate() sets the length without writing data, so the file takes almost no space where
    // sparse files are supported. The result is kept so that the descriptor is closed before a
    // skip leaves the function.
    const bool sized = ::ftruncate(fd, static_cast<off_t>(kHugeSectors * 512)) == 0;
    ::close(fd);
    if (!sized) GTEST_SKIP() << "no sparse file of 2 TiB here";
    HostDiskOpenResult opened = HostDisk::open(path);
    ASSERT_TRUE(opened.disk) << opened.error;
    bios.setHardDisk(0, std::move(opened.disk));
    applyAlignmentGeometry(bios);  // as the start-up does
    setBiosDisk(&bios);
    resetPhysicalDrives();
    resetDriveList();
    resetShellState();
    resetStartupState();
    resetCommandLineState();
    clearDosDrives();
    setDosDrive('A', folder.path().string());
    setDosDrive('C', folder.path().string());
    detectPhysicalDrives();
  }
  void TearDown() override {
    clearDosDrives();
    resetDriveList();
    resetShellState();
    // The service is a member of the fixture, so the global pointer is cleared before the member
    // is destroyed.
    setBiosDisk(nullptr);
    resetPhysicalDrives();
  }

  test::TempFolder folder;
  HostBiosDisk bios;
  ScopedFakeConsole keys;
};

TEST_F(OversizedDisk, PanelSaysTheDiskIsLargerThanRead) {
  EXPECT_EQ(oversizedSectorCount(kFirstHardDiskIndex), kHugeSectors);
  EXPECT_EQ(physicalDrives[kFirstHardDiskIndex].useLba, 0);
  TextWindow panel(27, 0, 52, 23, 0x1F, frameDouble, DynString());
  drivePanel = &panel;
  driveList[0] = {KindHardDisk, kFirstHardDiskIndex, 0, 0,
                  physicalDrives[kFirstHardDiskIndex].totalSectors};
  driveListCount = 1;
  drawPhysicalDrivePanel(0);
  // The window is a local of this test, so the global pointer must not outlive it.
  drivePanel = nullptr;
  auto row = [](int r) { return trimRight(rowText(r, 28, 50)); };
  EXPECT_EQ(row(10), "   Larger than korvedan reads: the disk has");
  EXPECT_EQ(row(11), "   4294967297 sectors (2^32 or more); only");
  EXPECT_EQ(row(12), "   the sectors counted above are read.");
}

TEST_F(OversizedDisk, StartUpWarnsBeforeTheDrivesList) {
  std::vector<std::string> seen;
  // Called at each key read, before the key is handed over, so seen[0] is the screen that waits
  // for the first key.
  keys.onRead = [&] {
    std::string box;
    for (int r = 10; r <= 14; ++r) box += trimRight(rowText(r, 0, 80)) + "\n";
    seen.push_back(box);
  };
  // Enter answers the warning and Esc leaves the Drives list; without the second key the program
  // would find the queue empty.
  keys.push({keyEnter, keyEsc});
  std::string name = "korvedan";
  char* argv[] = {name.data(), nullptr};
  EXPECT_EQ(runKorvedan(1, argv), 0);
  ASSERT_FALSE(seen.empty());
  EXPECT_NE(seen[0].find("HDD 80h is larger than korvedan reads (2 TiB or more). Press any key"),
            std::string::npos)
      << seen[0];
}

TEST_F(OversizedDisk, CommandLineImageIsIncomplete) {
  // Only the readable count is cut. The true size is kept apart from it, so the note below still
  // gives 4294967297 next to "its first 4".
  physicalDrives[kFirstHardDiskIndex].totalSectors = 4;  // keep the image small
  std::string out;
  dosTextCapture = &out;
  EXPECT_EQ(imageDiskToPath(0, "C:\\"), kImageExitIncomplete);
  // The capture pointer refers to a local string and is cleared as soon as the call returns.
  dosTextCapture = nullptr;
  const std::string note =
      "HDD 80h has 4294967297 sectors, more than korvedan reads: the image holds its first 4.\n";
  EXPECT_NE(out.find("(Press [ESC] to stop process)\n" + note), std::string::npos) << out;
  EXPECT_NE(out.find("Disk Image has been created, but it is incomplete:\n" + note + "\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("successfully"), std::string::npos);
  EXPECT_EQ(std::filesystem::file_size(folder.path() / "Drive_80.hdd"), 4u * 512);
}

}  // namespace
}  // namespace kv
