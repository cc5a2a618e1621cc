// A disk of 3 TiB (a sparse image file) is read in full: the Drives list and the panel show its
// whole size, the Extended Disk Scan finds a volume that lies past sector 2^32 (no MBR entry can
// reach it) and the volume browses, and the sector viewer goes there with Ctrl+G.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "cli/process_state.h"
#include "disk/geometry.h"
#include "disk/partition.h"
#include "disk/partition_scan.h"
#include "disk/physical_drive.h"
#include "disk/sector_source.h"
#include "imaging/disk_image.h"
#include "imaging/image_text.h"
#include "platform/dos_host.h"
#include "platform/fake_console.h"
#include "platform/host_bios_disk.h"
#include "platform/host_disk.h"
#include "platform/keys.h"
#include "platform/services.h"
#include "shell/command_line.h"
#include "shell/drive_list.h"
#include "shell/info_panels.h"
#include "shell/scan_screen.h"
#include "shell/shell_state.h"
#include "shell/startup.h"
#include "support/image_source.h"
#include "support/temp_folder.h"
#include "ui/screen.h"
#include "viewer/sector_viewer.h"

namespace kv {
namespace {

constexpr uint64_t kDiskSectors = uint64_t{3} << 31;  // 3 TiB
// Where the FAT16 volume lies: past 2^32, on the 1 MiB grid the scan walks on a disk without MBR.
constexpr uint64_t kFarVolume = (uint64_t{1} << 32) + 2048 * 100;
constexpr uint64_t kFarVolumeSectors = 16384;  // fat16.img: 8 MiB

std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Takes every find and keeps it; reports nothing.
struct CollectingReporter final : ScanReporter {
  std::vector<FoundVolume> finds;
  uint64_t steps = 0;
  bool stopRequested() override { return false; }
  void progress(uint64_t, uint64_t) override { ++steps; }
  uint64_t passUnread(uint64_t, uint64_t, uint64_t count, uint64_t) override { return count; }
  FindAnswer askAddFound(const FoundVolume&) override { return FindAnswer::add; }
  bool alreadyListed(const FoundVolume& f) override {
    for (const FoundVolume& g : finds)
      if (g == f) return true;
    return false;
  }
  void duplicateFound(const FoundVolume&) override {}
  bool found(const FoundVolume& f) override {
    finds.push_back(f);
    return true;
  }
  void tooManyDrives() override {}
};

class LargeDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = (folder.path() / "large.img").string();
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    bool made = ::ftruncate(fd, static_cast<off_t>(kDiskSectors * 512)) == 0;
    if (made) {
      volume = fileBytes(test::fixturePath("fat16.img"));
      made = volume.size() == kFarVolumeSectors * 512 &&
             ::pwrite(fd, volume.data(), volume.size(), static_cast<off_t>(kFarVolume * 512)) ==
                 static_cast<ssize_t>(volume.size());
    }
    ::close(fd);
    if (!made) GTEST_SKIP() << "no sparse file of 3 TiB here";
    HostDiskOpenResult opened = HostDisk::open(path);
    ASSERT_TRUE(opened.disk) << opened.error;
    bios.setHardDisk(0, std::move(opened.disk));
    applyAlignmentGeometry(bios);  // as the start-up does
    setBiosDisk(&bios);
    resetProcessState();
    setDosDrive('A', folder.path().string());
    setDosDrive('C', folder.path().string());
    detectPhysicalDrives();
  }
  void TearDown() override {
    setBiosDisk(nullptr);
    resetProcessState();
  }

  test::TempFolder folder;
  HostBiosDisk bios;
  ScopedFakeConsole keys;
  std::vector<uint8_t> volume;
};

TEST_F(LargeDisk, DrivesListAndPanelShowTheWholeDisk) {
  const PhysicalDrive& d = physicalDrives[kFirstHardDiskIndex];
  EXPECT_EQ(d.useLba, 1);
  EXPECT_EQ(d.totalSectors, kDiskSectors);
  ASSERT_TRUE(buildDriveList());
  ASSERT_EQ(driveListCount, 2);
  EXPECT_EQ(driveList[0], (DriveListEntry{KindHardDisk, kFirstHardDiskIndex, 0, 0, kDiskSectors}));
  EXPECT_EQ(driveList[1],
            (DriveListEntry{KindUnallocated, kFirstHardDiskIndex, 0, 2048, kDiskSectors - 2048}));

  TextWindow panel(27, 0, 52, 23, 0x1F, frameDouble, DynString());
  drivePanel = &panel;
  drawPhysicalDrivePanel(0);
  EXPECT_EQ(trimRight(rowText(7, 28, 50)), "   Total number of sectors:        6442450944");
  EXPECT_EQ(trimRight(rowText(8, 28, 50)), "                             Size: 3.00 Tb");
  drawUnallocatedPanel(1);
  drivePanel = nullptr;
  std::string shown;
  for (int r = 1; r < 23; ++r) shown += trimRight(rowText(r, 28, 50)) + "\n";
  EXPECT_NE(shown.find("6442448896"), std::string::npos) << shown;
  EXPECT_NE(shown.find("3.00 Tb"), std::string::npos) << shown;
}

TEST_F(LargeDisk, ExtendedDiskScanFindsAVolumePast2TiBAndItBrowses) {
  CollectingReporter reporter;
  EXPECT_EQ(scanWholeDisk(kFirstHardDiskIndex, kDiskSectors, reporter), 1);
  ASSERT_EQ(reporter.finds.size(), 1u);
  const FoundVolume& f = reporter.finds[0];
  EXPECT_EQ(f, (FoundVolume{kFirstHardDiskIndex, 0x04, kFarVolume, kFarVolumeSectors, FsKind::fat16}));
  // The holes are passed over, not read: the walk reads a few tracks only.
  EXPECT_LT(bios.hostDisk(0x80)->hostReads(), 1000u);

  ASSERT_TRUE(buildDriveList());
  ASSERT_TRUE(appendFoundDrive(f.drive, f.start, f.length, f.type, f.kind));
  EXPECT_EQ(driveRowText(2).str(), " Found: 8.00 Mb - FAT16");
  FoundPartitionSource source(f.drive, f.start);
  std::unique_ptr<FileSystem> fs = makeFileSystem(f.kind, &source, f.length);
  ASSERT_TRUE(fs && fs->isValid());
  ASSERT_EQ(fs->readFolder(0, 0), kFolderComplete);
  const FolderListing& l = fs->folderListing();
  bool seen = false;
  for (uint16_t i = 0; i < l.count; ++i) seen = seen || l.displayName(i).str() == "EMPTY.TXT";
  EXPECT_TRUE(seen);
}

// The same through the Drives list's Ctrl+Enter: the scan window walks the whole disk and the
// find is listed after the disk's rows, with its place and size in its panel.
TEST_F(LargeDisk, DrivesListScanListsTheFind) {
  ASSERT_TRUE(buildDriveList());
  EXPECT_EQ(extendedDiskScan(0), 1);
  ASSERT_EQ(driveListCount, 3);
  EXPECT_EQ(driveList[2],
            (DriveListEntry{KindFound, kFirstHardDiskIndex, 0x04, kFarVolume, kFarVolumeSectors}));
  // The stored 11-byte form clamps the start it cannot hold.
  std::array<uint8_t, kDriveListEntrySize> stored{};
  driveList[2].encode(stored);
  EXPECT_EQ(le32(stored, 3), 0xFFFFFFFFu);
  EXPECT_EQ(le32(stored, 7), kFarVolumeSectors);
  // The folder of a whole-volume copy names the whole start, not its low 32 bits.
  EXPECT_EQ(volumeFolderName(driveList[2]).str(), "Found_" + std::to_string(kFarVolume));
}

TEST_F(LargeDisk, ViewerGoesToASectorPast2To32) {
  std::vector<std::string> statuses;
  keys.onRead = [&] { statuses.push_back(trimRight(rowText(1, 1, 78))); };
  keys.push({keyCtrlG, keyDel});
  keys.pushText(std::to_string(kFarVolume));
  keys.push({keyEnter, keyPgDn, keyEsc});
  viewPhysicalSectors(kFirstHardDiskIndex, kDiskSectors);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), " Sector: " + std::to_string(kFarVolume + 1));
  EXPECT_TRUE(std::equal(sectorBufferHead().begin(), sectorBufferHead().end(), volume.begin() + 512));
}

TEST_F(LargeDisk, ImageReaderReadsPast2To32) {
  PhysicalImageReader reader(kFirstHardDiskIndex, kDiskSectors);
  ASSERT_EQ(reader.read(kFarVolume + 1), kDiskOk);
  EXPECT_TRUE(std::equal(sectorBufferHead().begin(), sectorBufferHead().end(), volume.begin() + 512));
  ASSERT_EQ(reader.read(kDiskSectors - 1), kDiskOk);
  EXPECT_TRUE(std::all_of(sectorBufferHead().begin(), sectorBufferHead().end(), [](uint8_t b) { return b == 0; }));
  EXPECT_NE(reader.read(kDiskSectors), kDiskOk);
}

TEST_F(LargeDisk, CommandLineImageIsComplete) {
  physicalDrives[kFirstHardDiskIndex].totalSectors = 4;  // keep the image small
  std::string out;
  dosTextCapture = &out;
  EXPECT_EQ(imageDiskToPath(0, "C:\\"), kImageExitComplete);
  dosTextCapture = nullptr;
  EXPECT_EQ(out.find("incomplete"), std::string::npos) << out;
  EXPECT_EQ(std::filesystem::file_size(folder.path() / "Drive_80.hdd"), 4u * 512);
}

}  // namespace
}  // namespace kv
