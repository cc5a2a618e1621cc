// The scan for deleted partitions, run through the host BIOS disk over images made by sfdisk,
// mkfs.fat and mkntfs whose tables and boot sectors were zeroed afterwards
// (tests/fixtures/make_scan_disks.sh), and over small crafted disks.
#include "shell/scan_screen.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "disk/geometry.h"
#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "disk/sector_source.h"
#include "platform/bios_disk.h"
#include "platform/fake_console.h"
#include "platform/host_bios_disk.h"
#include "platform/temp_image.h"
#include "shell/drive_list.h"
#include "shell/shell_state.h"
#include "support/image_source.h"
#include "ui/screen.h"

namespace kv {
namespace {

using test::fixturePath;

constexpr uint8_t kDisk = 2;  // drive index of hard disk 80h

struct Found {
  uint8_t type;
  uint64_t start;
  uint64_t length;
  bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Found& f) {
  return os << "{type " << int(f.type) << ", start " << f.start << ", length " << f.length << "}";
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s;
}

bool pageHas(const std::string& text) {
  for (int r = 0; r < kScreenRows; ++r)
    if (rowText(r).find(text) != std::string::npos) return true;
  return false;
}

// Answers the scan's windows as they appear: each question gets the next scripted answer (N
// once the script runs out), the duplicate notice and message boxes any key. Keys are only
// queued when a window waits, so the scan's own Esc poll sees none unless a test queues one.
class ScanConsole : public ScopedFakeConsole {
 public:
  ScanConsole() {
    onRead = [this] { answerWindow(); };
  }

  bool keyPressed() override {
    countLine = rowText(11, 38, 29);
    countAttr = cellAttr(11, 49);
    return FakeConsole::keyPressed();
  }

  std::deque<uint16_t> answers;
  std::vector<uint32_t> asked;  // first sector shown by each question
  std::vector<std::string> askedFileSystems;
  int duplicateNotices = 0;
  int tooManyMessages = 0;
  int nothingFoundMessages = 0;
  std::string countLine;  // the scan window's count line as last polled
  uint8_t countAttr = 0;  // and the attribute of its last digit

 private:
  void answerWindow() {
    if (pending() != 0) return;
    if (rowText(11).find(" Detected logical drive ") != std::string::npos) {
      asked.push_back(static_cast<uint32_t>(std::stoul(trimmed(rowText(13, 57, 12)))));
      askedFileSystems.push_back(trimmed(rowText(15, 47, 27)));
      uint16_t key = 'n';
      if (!answers.empty()) {
        key = answers.front();
        answers.pop_front();
      }
      push(key);
    } else if (pageHas("Drive having similiar configuration")) {
      ++duplicateNotices;
      push(' ');
    } else if (pageHas("Too many drives.")) {
      ++tooManyMessages;
      push(keyEnter);
    } else if (pageHas("No FAT, NTFS or exFAT volume starts in this area.")) {
      ++nothingFoundMessages;
      push(keyEnter);
    }
  }
};

class PartitionScan : public ::testing::Test {
 protected:
  void TearDown() override {
    setBiosDisk(nullptr);
    resetPhysicalDrives();
    resetLogicalDriveTable();
    resetDriveList();
  }

  // Serves `path` as hard disk 80h with no host option and builds the Drives list over it.
  void load(const std::string& path) {
    HostDiskOpenResult opened = HostDisk::open(path);
    ASSERT_TRUE(opened.disk) << opened.error;
    bios_.setHardDisk(0, std::move(opened.disk));
    applyAlignmentGeometry(bios_);
    setBiosDisk(&bios_);
    resetPhysicalDrives();
    resetLogicalDriveTable();
    resetDriveList();
    ASSERT_TRUE(buildDriveList());
  }

  static std::vector<Found> found() {
    std::vector<Found> out;
    for (int i = 0; i < driveListCount; ++i)
      if (driveList[i].kind == KindFound)
        out.push_back(
            {driveList[i].partitionType, driveList[i].startSector, driveList[i].sectorCount});
    return out;
  }

  static uint8_t entryOf(DriveKind kind) {
    for (int i = 0; i < driveListCount; ++i)
      if (driveList[i].kind == kind) return static_cast<uint8_t>(i);
    ADD_FAILURE() << "no entry of kind " << int(kind);
    return 0;
  }

  HostBiosDisk bios_;
};

TEST_F(PartitionScan, ExtendedDiskScanFindsEveryVolumeWithoutAHostOption) {
  struct Case {
    const char* image;
    uint32_t sectorsPerTrack;  // chosen by the platform from the disk alone
    std::vector<Found> expected;
  };
  const std::vector<Found> modern = {
      {0x0C, 2048, 81900}, {0x07, 83968, 81920}, {0x04, 167936, 61425}, {0x04, 231424, 61425}};
  const Case cases[] = {
      // The live NTFS partition is found through its boot sector; its backup at the end of the
      // volume gives the same start and length and is not added again.
      {"mbr_disk.img", 2048, modern},
      {"scan_1mib.img", 2048, modern},
      // Only the FAT32 backup at sector 6 and the NTFS backup at the last sector are left.
      {"scan_1mib_wiped.img", 2048, modern},
      {"scan_legacy.img", 63, {{0x04, 63, 32067}, {0x04, 32193, 32067}, {0x01, 64323, 32067}}},
      {"scan_legacy_wiped.img", 63, {{0x0C, 63, 80262}, {0x07, 80388, 32067}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    load(fixturePath(c.image));
    ScanConsole keys;
    EXPECT_EQ(physicalDrives[kDisk].sectorsPerTrack, c.sectorsPerTrack);
    uint8_t before = driveListCount;
    EXPECT_EQ(extendedDiskScan(entryOf(KindHardDisk)), c.expected.size());
    EXPECT_EQ(found(), c.expected);
    EXPECT_EQ(driveListCount, before + c.expected.size());
    EXPECT_EQ(keys.reads, 0) << "the whole-disk scan asks nothing";
  }
}

TEST_F(PartitionScan, ExtendedDiskScanShowsTheCountAndAppendsLabelledRows) {
  load(fixturePath("scan_1mib.img"));
  ScanConsole keys;
  ASSERT_EQ(extendedDiskScan(entryOf(KindHardDisk)), 4);
  // The last find lies before the disk's last track, so a later poll saw the final count.
  EXPECT_EQ(keys.countLine, "Detected   4 logical drive(s)");
  EXPECT_EQ(keys.countAttr, 0x1E);
  EXPECT_EQ(driveList[driveListCount - 1].kind, KindFound);
  EXPECT_NE(driveRowText(driveListCount - 1).str().find("Found:"), std::string::npos);
  // The scan window is gone again.
  EXPECT_FALSE(pageHas("Scanning ..."));
}

TEST_F(PartitionScan, FoundVolumesBrowseLikeLogicalDrives) {
  struct Case {
    const char* image;
    uint32_t start;
    const char* file;
  };
  const Case cases[] = {
      // The FAT32 and NTFS volumes whose first sectors are gone mount from their backups.
      {"scan_1mib_wiped.img", 2048, "HELLO.TXT"}, {"scan_1mib_wiped.img", 83968, "HELLO.TXT"},
      {"scan_1mib_wiped.img", 231424, "TWO.TXT"}, {"scan_legacy.img", 64323, "L12.TXT"},
      {"scan_legacy_wiped.img", 63, "OLD32.TXT"}, {"scan_legacy_wiped.img", 80388, "OLDNT.TXT"},
      // A volume longer than its partition entry, which is not taken as a logical drive, is
      // found at its full length.
      {"short_partitions.img", 2048, "SHORT1.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.image) + " " + c.file);
    load(fixturePath(c.image));
    ScanConsole keys;
    extendedDiskScan(entryOf(KindHardDisk));
    int entry = -1;
    for (int i = 0; i < driveListCount; ++i)
      if (driveList[i].kind == KindFound && driveList[i].startSector == c.start) entry = i;
    ASSERT_GE(entry, 0);
    // The reader the Drives list builds for a Found row.
    const DriveListEntry& e = driveList[entry];
    FoundPartitionSource source(e.index, e.startSector);
    std::unique_ptr<FileSystem> fs = makeFileSystem(e.fileSystemKind(), &source, e.sectorCount);
    ASSERT_TRUE(fs && fs->isValid());
    ASSERT_EQ(fs->readFolder(0, 0), kFolderComplete);
    bool listed = false;
    for (uint16_t i = 0; i < fs->itemCount(); ++i)
      listed |= fs->folderListing().displayName(i).str() == c.file;
    EXPECT_TRUE(listed);
  }
}

TEST_F(PartitionScan, AreaScanAsksSkipsAddedVolumesAndHonoursTheAnswers) {
  struct Case {
    const char* name;
    std::vector<uint16_t> answers;  // N after the script
    std::vector<uint32_t> asked;
    std::vector<Found> added;
  };
  const Found fat32{0x0C, 2048, 81900}, ntfs{0x07, 83968, 81920};
  const Found log1{0x04, 167936, 61425}, log2{0x04, 231424, 61425};
  const Case cases[] = {
      // After each add the walk goes on right after the volume: the NTFS backup at 165887 lies
      // inside the NTFS volume just added and is never looked at.
      {"yes to all",
       {'y', 'Y', 'y', 'y'},
       {2048, 83968, 167936, 231424},
       {fat32, ntfs, log1, log2}},
      // Declined at its first sector, the NTFS volume is offered again through its backup.
      {"no at the NTFS boot sector, yes at its backup",
       {'y', 'n', 'y', 'y', 'y'},
       {2048, 83968, 83968, 167936, 231424},
       {fat32, ntfs, log1, log2}},
      {"no to all", {}, {2048, 83968, 83968, 167936, 231424}, {}},
      {"Esc at the second question", {'y', keyEsc}, {2048, 83968}, {fat32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load(fixturePath("scan_1mib.img"));
    ScanConsole keys;
    keys.answers.assign(c.answers.begin(), c.answers.end());
    uint8_t before = driveListCount;
    EXPECT_EQ(scanUnallocatedArea(entryOf(KindUnallocated)), c.added.empty() ? 0 : 1);
    EXPECT_EQ(keys.asked, c.asked);
    EXPECT_EQ(found(), c.added);
    EXPECT_EQ(driveListCount, before + c.added.size());
    // What was offered and declined, or stopped, was no empty area.
    EXPECT_EQ(keys.nothingFoundMessages, 0);
  }
}

// An area in which no volume starts says so once the scan is done, instead of closing silently;
// the whole-disk scan has its own count line and says nothing more.
TEST_F(PartitionScan, AnAreaWithoutAVolumeSaysSo) {
  load(fixturePath("mbr_disk.img"));
  ScanConsole keys;
  EXPECT_FALSE(scanForPartitions(entryOf(KindUnallocatedInExtended)));
  EXPECT_EQ(keys.nothingFoundMessages, 1);
  EXPECT_TRUE(keys.asked.empty());
  EXPECT_TRUE(found().empty());

  // Stopped with Esc, the scan cannot say that nothing is there.
  keys.push(keyEsc);
  EXPECT_FALSE(scanForPartitions(entryOf(KindUnallocatedInExtended)));
  EXPECT_EQ(keys.nothingFoundMessages, 1);
}

TEST_F(PartitionScan, AreaScanInsideAndOutsideAnExtendedPartition) {
  load(fixturePath("scan_deleted.img"));
  ScanConsole keys;
  keys.answers = {'y', 'y'};
  // The deleted NTFS primary fills its gap exactly.
  EXPECT_TRUE(scanForPartitions(entryOf(KindUnallocated)));
  // The deleted second logical drive starts one track into the gap that holds its EBR.
  EXPECT_TRUE(scanForPartitions(entryOf(KindUnallocatedInExtended)));
  EXPECT_EQ(keys.askedFileSystems.size(), 2u);
  EXPECT_EQ(found(), (std::vector<Found>{{0x07, 83968, 81920}, {0x04, 231424, 61425}}));

  // Scanning the first gap again finds the same volume: Y shows the notice and adds nothing.
  keys.answers = {'y'};
  EXPECT_FALSE(scanForPartitions(entryOf(KindUnallocated)));
  EXPECT_EQ(keys.duplicateNotices, 1);
  EXPECT_EQ(found().size(), 2u);
}

TEST_F(PartitionScan, ScanForPartitionsIgnoresOtherRows) {
  load(fixturePath("scan_deleted.img"));
  ScanConsole keys;
  for (DriveKind kind : {KindLogical, KindExtended, KindLogicalInExtended}) {
    SCOPED_TRACE(int(kind));
    EXPECT_FALSE(scanForPartitions(entryOf(kind)));
  }
  EXPECT_FALSE(scanForPartitions(driveListCount));
  EXPECT_TRUE(found().empty());
  EXPECT_EQ(keys.polls, 0);
}

TEST_F(PartitionScan, AFullDrivesListStopsTheScanAndKeepsEarlierFinds) {
  load(fixturePath("scan_1mib.img"));
  ScanConsole keys;
  const uint8_t disk = entryOf(KindHardDisk);
  while (driveListCount < kDriveListMaxEntries - 2) appendFoundDrive(kDisk, 1, 1, 0x06);
  EXPECT_EQ(extendedDiskScan(disk), 2);
  EXPECT_EQ(keys.tooManyMessages, 1);
  EXPECT_EQ(driveListCount, kDriveListMaxEntries);
  EXPECT_EQ(driveList[253].startSector, 2048u);
  EXPECT_EQ(driveList[254].startSector, 83968u);

  // The area scan stops at the message too (on a fresh list, so its find is no duplicate).
  resetDriveList();
  ASSERT_TRUE(buildDriveList());
  while (driveListCount < kDriveListMaxEntries) appendFoundDrive(kDisk, 1, 1, 0x06);
  keys.answers = {'y'};
  EXPECT_EQ(scanUnallocatedArea(entryOf(KindUnallocated)), 0);
  EXPECT_EQ(keys.tooManyMessages, 2);
  EXPECT_EQ(keys.asked.size(), 1u) << "the scan ends at the message";
}

TEST_F(PartitionScan, EscStopsTheScanOtherKeysAreDropped) {
  load(fixturePath("scan_1mib.img"));
  {
    ScanConsole keys;
    keys.push('x');  // read by the first poll and ignored
    EXPECT_EQ(extendedDiskScan(entryOf(KindHardDisk)), 4);
    EXPECT_EQ(keys.pending(), 0u);
  }
  resetDriveList();
  ASSERT_TRUE(buildDriveList());
  ScanConsole keys;
  keys.push(keyEsc);
  EXPECT_EQ(extendedDiskScan(entryOf(KindHardDisk)), 0);
  EXPECT_TRUE(found().empty());
}

// Crafted boot sectors for what no tool makes.
void putFat16Boot(std::vector<uint8_t>& image, uint32_t sector, uint16_t total) {
  std::span<uint8_t> s(image.data() + sector * 512, 512);
  put16(s, 11, 512);
  put8(s, 16, 2);
  put8(s, 21, 0xF8);
  put16(s, 19, total);
  std::copy_n("FAT16   ", 8, s.begin() + 54);
  put8(s, 510, 0x55);
  put8(s, 511, 0xAA);
}

void putNtfsBoot(std::vector<uint8_t>& image, uint32_t sector, uint64_t total) {
  std::span<uint8_t> s(image.data() + sector * 512, 512);
  std::copy_n("NTFS    ", 8, s.begin() + 3);
  put16(s, 11, 512);
  put8(s, 21, 0xF8);
  put64(s, 40, total);
  put8(s, 510, 0x55);
  put8(s, 511, 0xAA);
}

// Seven tracks of 63 sectors; the MBR's one partition (track 1) makes the platform choose 63,
// and the rest of the disk (offsets 0 to 314 from sector 126) is one unallocated area holding:
//   126  FAT16 boot sector claiming 400 sectors: longer than the area
//   188  NTFS backup of a volume of 1008 sectors: it would begin before the disk
//   189  FAT16 boot sector of 126 sectors
//   377  NTFS backup of a volume of 63 sectors, which begins at 315
//   440  NTFS backup of a volume of 189 sectors, which would begin at 252, inside the FAT16
std::vector<uint8_t> craftedDisk() {
  std::vector<uint8_t> image(7 * 63 * 512, 0);
  std::span<uint8_t> mbr(image.data(), 512);
  put8(mbr, 446 + 4, 0x06);
  put32(mbr, 446 + 8, 63);
  put32(mbr, 446 + 12, 63);
  put8(mbr, 510, 0x55);
  put8(mbr, 511, 0xAA);
  putFat16Boot(image, 126, 400);
  putNtfsBoot(image, 188, 1000);
  putFat16Boot(image, 189, 126);
  putNtfsBoot(image, 377, 62);
  putNtfsBoot(image, 440, 188);
  return image;
}

TEST_F(PartitionScan, CraftedVolumesThatDoNotFitOrWouldStartBeforeTheDisk) {
  test::TempImage image(craftedDisk());
  {
    load(image.path());
    ASSERT_EQ(physicalDrives[kDisk].sectorsPerTrack, 63u);
    ScanConsole keys;
    extendedDiskScan(entryOf(KindHardDisk));
    // The whole-disk scan takes any length and overlaps; the backup at 188 is never given a
    // start that wraps round below sector 0.
    EXPECT_EQ(found(), (std::vector<Found>{
                           {0x04, 126, 400}, {0x04, 189, 126}, {0x07, 315, 63}, {0x07, 252, 189}}));
  }
  load(image.path());
  ScanConsole keys;
  keys.answers = {'y', 'y'};
  EXPECT_EQ(scanUnallocatedArea(entryOf(KindUnallocated)), 1);
  // The area scan takes only volumes inside the area and after what it has added.
  EXPECT_EQ(keys.asked, (std::vector<uint32_t>{189, 315}));
  EXPECT_EQ(found(), (std::vector<Found>{{0x04, 189, 126}, {0x07, 315, 63}}));
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// An exFAT volume (the exfat-fuse fixture) at 1 MiB on a disk whose table entry and main boot
// sector were wiped: only the backup boot region at sector 12 of the volume is left.
TEST_F(PartitionScan, ExtendedDiskScanFindsAWipedExfatVolumeThroughItsBackup) {
  std::vector<uint8_t> volume = test::ImageSectorSource::load(fixturePath("exfat_main.img"));
  ASSERT_EQ(volume.size(), 16384u * 512);
  std::vector<uint8_t> disk((2048 + 16384 + 2048) * 512, 0);
  std::copy(volume.begin(), volume.end(), disk.begin() + 2048 * 512);
  std::fill(disk.begin() + 2048 * 512, disk.begin() + 2049 * 512, 0);
  put8(std::span<uint8_t>(disk), 510, 0x55);
  put8(std::span<uint8_t>(disk), 511, 0xAA);
  test::TempImage image(disk);
  load(image.path());
  ScanConsole keys;
  const uint32_t spt = physicalDrives[kDisk].sectorsPerTrack;
  ASSERT_EQ(2048 % spt, 0u) << spt;
  extendedDiskScan(entryOf(KindHardDisk));
  ASSERT_EQ(found(), (std::vector<Found>{{0x07, 2048, 16384}}));
  const DriveListEntry& e = driveList[driveListCount - 1];
  EXPECT_NE(driveRowText(static_cast<uint8_t>(driveListCount - 1)).str().find("exFAT"),
            std::string::npos);
  FoundPartitionSource source(e.index, e.startSector);
  std::unique_ptr<FileSystem> fs = makeFileSystem(e.fileSystemKind(), &source, e.sectorCount);
  ASSERT_TRUE(fs && fs->isValid());
  EXPECT_EQ(fs->bootSector()[3], 'E');
  ASSERT_EQ(fs->readFolder(0, 0), kFolderComplete);
  bool listed = false;
  for (uint16_t i = 0; i < fs->itemCount(); ++i)
    listed |= fs->folderListing().displayName(i).str() == "DCIM";
  EXPECT_TRUE(listed);
  // The same volume under a table's 07h, not refined by the start-up, gets the exFAT reader.
  std::unique_ptr<FileSystem> under07 = makeFileSystem(FsKind::ntfs, &source, e.sectorCount);
  ASSERT_TRUE(under07 && under07->isValid());
  EXPECT_EQ(under07->readFolder(0, 0), kFolderComplete);
  EXPECT_EQ(under07->itemCount(), fs->itemCount());
}

// A card image that is one bare exFAT volume (no partition table) is found at sector 0.
TEST_F(PartitionScan, BareExfatVolumeIsFoundAtTheStart) {
  load(fixturePath("exfat_main.img"));
  ScanConsole keys;
  extendedDiskScan(entryOf(KindHardDisk));
  EXPECT_EQ(found(), (std::vector<Found>{{0x07, 0, 16384}}));
}

}  // namespace
}  // namespace kv
