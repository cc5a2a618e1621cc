// Disks with bad sectors, through the real host path: the unreadable sectors come from a rescue
// mapfile given with --badmap, or from a device whose reads fail with EIO. The partition scan
// passes over them, a file holding one reports its read error while the rest of its folder is
// recovered, the command-line image zero-fills them, the windowed image stops at the first, and
// the device is never asked for one sector more than a couple of times, whatever the retries of
// the layers above.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "disk/sector_source.h"
#include "faults/fault_support.h"
#include "fs/fat_file_system.h"
#include "imaging/image_screen.h"
#include "imaging/image_text.h"
#include "imaging/imaging_support.h"
#include "platform/fake_console.h"
#include "platform/services.h"
#include "recovery/copy_screen.h"
#include "recovery/file_panel.h"
#include "recovery/folder_listing.h"
#include "recovery/recovery_support.h"
#include "shell/drive_list.h"
#include "shell/scan_screen.h"
#include "support/image_source.h"
#include "ui/screen.h"

namespace kv {
namespace {

using test::fixturePath;
using test::kFaultDisk;

// The two ways a sector is bad: named by a rescue map, or failing on the device itself.
enum class Fault { rescueMap, deviceError };

struct FaultCase {
  const char* name;
  Fault fault;
};
constexpr FaultCase kFaults[] = {{"rescue map", Fault::rescueMap}, {"EIO", Fault::deviceError}};

// Hard disk 80h over `image` with the sectors in `bad` unreadable the chosen way.
class FaultyDisk {
 public:
  FaultyDisk(Fault fault, const std::string& image, const std::set<uint64_t>& bad) {
    if (fault == Fault::rescueMap)
      mapped_ = std::make_unique<test::BadMapDisk>(image, bad);
    else
      failing_ = std::make_unique<test::FailingDisk>(image, bad);
  }
  // No sector was asked of the device more than twice (once in its block, once alone). The 101
  // attempts of a read of a bad sector load its block at most once, and cost the device nothing
  // when repeated.
  void expectFewReads(const std::set<uint64_t>& bad) {
    if (failing_) {
      EXPECT_LE(failing_->disk->mostReadsOfOneSector(), 2u);
    }
    for (uint64_t s : bad) {
      SCOPED_TRACE(s);
      uint64_t before = disk().hostReads();
      EXPECT_NE(readPhysicalSector(kFaultDisk, static_cast<uint32_t>(s)), 0);
      EXPECT_LE(disk().hostReads(), before + 1 + HostDisk::kBlockSectors);
      before = disk().hostReads();
      EXPECT_NE(readPhysicalSector(kFaultDisk, static_cast<uint32_t>(s)), 0);
      EXPECT_EQ(disk().hostReads(), before);
    }
    if (failing_) {
      EXPECT_LE(failing_->disk->mostReadsOfOneSector(), 2u);
    }
  }
  HostDisk& disk() { return mapped_ ? mapped_->disk() : *failing_->disk; }

 private:
  std::unique_ptr<test::BadMapDisk> mapped_;
  std::unique_ptr<test::FailingDisk> failing_;
};

TEST(BadSectors, ScanPassesOverThemAndFindsTheVolumesByTheirBackups) {
  // The FAT32 and NTFS boot sectors are bad, and so is a stretch of tracks inside the NTFS
  // volume: the FAT32 volume shows through its backup at sector 6, NTFS through the backup at
  // its end, as if the boot sectors had been wiped.
  std::set<uint64_t> bad = {2048, 83968};
  for (uint64_t s = 100352; s < 100352 + 4 * 2048; s += 512) bad.insert(s);
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.name);
    FaultyDisk disk(c.fault, fixturePath("mbr_disk.img"), bad);
    resetDriveList();
    ASSERT_TRUE(buildDriveList());
    uint8_t hardDisk = 0;
    while (hardDisk < driveListCount && driveList[hardDisk].kind != KindHardDisk) ++hardDisk;
    ASSERT_LT(hardDisk, driveListCount);
    ScopedFakeConsole keys;
    EXPECT_EQ(extendedDiskScan(hardDisk), 4);
    std::vector<std::vector<uint64_t>> found;
    for (int i = 0; i < driveListCount; ++i)
      if (driveList[i].kind == KindFound)
        found.push_back({driveList[i].partitionType, driveList[i].startSector,
                         driveList[i].sectorCount});
    const std::vector<std::vector<uint64_t>> expected = {
        {0x0C, 2048, 81900}, {0x07, 83968, 81920}, {0x04, 167936, 61425}, {0x04, 231424, 61425}};
    EXPECT_EQ(found, expected);
    EXPECT_EQ(keys.reads, 0);
    disk.expectFewReads(bad);
    resetDriveList();
  }
}

class BadSectorCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file's sectors, found by the reader over the image in memory.
    test::ImageSectorSource memory(test::ImageSectorSource::load(fixturePath("fat32.img")));
    Fat32FileSystem reader(&memory);
    ASSERT_TRUE(reader.isValid());
    uint32_t docs = refOf(reader, 0, "DOCS");
    nested = indexOf(reader, docs, "NESTED");
    uint32_t nestedRef = reader.folderListing().itemRef(nested);
    deep = indexOf(reader, nestedRef, "DEEP.BIN");
    std::vector<uint32_t> sectors =
        test::fileSectors(reader, reader.folderListing().itemRef(deep), 5000);
    ASSERT_EQ(sectors.size(), 10u);
    badSector = sectors[3];
    docsIndex = indexOf(reader, 0, "DOCS");
  }

  static uint16_t indexOf(FileSystem& fs, uint32_t folder, const std::string& name) {
    fs.readFolder(folder, 0);
    FolderListing& l = fs.folderListing();
    sortListing(l);
    for (uint16_t i = 0; i < l.count; ++i)
      if (l.displayName(i).str() == name) return i;
    ADD_FAILURE() << "no item " << name;
    return 0;
  }
  static uint32_t refOf(FileSystem& fs, uint32_t folder, const std::string& name) {
    return fs.folderListing().itemRef(indexOf(fs, folder, name));
  }

  uint16_t docsIndex = 0, nested = 0, deep = 0;
  uint32_t badSector = 0;
};

TEST_F(BadSectorCopy, FileKeepsItsLengthWithZerosAndTheRestOfTheFolderIsRecovered) {
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.name);
    FaultyDisk disk(c.fault, fixturePath("fat32.img"), {badSector});
    test::HostDriveD drive;
    test::ScriptedKeys keys;
    FoundPartitionSource source(kFaultDisk, 0);
    Fat32FileSystem fs(&source);
    ASSERT_TRUE(fs.isValid());

    // The whole DOCS folder: the damaged file is written whole and the summary names it.
    keys.add(keyDown, docsIndex);
    keys.add({keyCtrlC, keyEnter /* the dialog */, keyEnter /* the summary */,
              keyEnter /* its note */});
    // Then DEEP.BIN alone, from its own folder: the note comes at once.
    keys.add({keyEnter});
    keys.add(keyDown, nested);
    keys.add({keyEnter});
    keys.add(keyDown, deep);
    keys.add({keyCtrlC, keyEnter /* the dialog */, keyEnter /* the note */,
              keyEnter /* the result */, keyEsc});
    runFilePanel(fs, 'C', 0, DynString(), test::HostDriveD::kMask);

    EXPECT_FALSE(keys.sawText("Continue process ?"));
    EXPECT_TRUE(keys.sawText("Copied/restored 2 of 3. Press any key ..."));
    // Once after the folder's summary, once at once for the file alone.
    EXPECT_EQ(keys.countScreensWith(
                  "DEEP.BIN: 1 sector could not be read and is zeros. Press any key ..."),
              2);
    EXPECT_EQ(keys.left(), 0u);
    auto files = drive.files();
    EXPECT_EQ(files["DOCS/NOTES.TXT"], test::fatContent("NOT", 700));
    EXPECT_EQ(files["DOCS/NESTED/DEEPER/BOTTOM.DAT"], test::fatContent("BOT", 1));
    // Every byte but those of the bad sector is as it was on the disk; those are zeros.
    std::string expected = test::fatContent("DEP", 5000);
    std::fill_n(expected.begin() + 3 * 512, 512, '\0');
    EXPECT_EQ(files["DOCS/NESTED/DEEP.BIN"], expected);
    EXPECT_EQ(files["DEEP.BIN"], expected);
    disk.expectFewReads({badSector});
  }
}

class BadSectorImage : public ::testing::Test {
 protected:
  void SetUp() override { dosTextCapture = &out; }
  void TearDown() override { dosTextCapture = nullptr; }
  std::string out;
  test::CheapFolder dest;
  test::DosDrivesScope drives{dest.path()};
};

std::string zeroed(std::string image, const std::set<uint64_t>& bad) {
  for (uint64_t s : bad) std::fill_n(image.begin() + static_cast<long>(s * 512), 512, '\0');
  return image;
}

TEST_F(BadSectorImage, CommandLineImageZeroFillsAndSaysSo) {
  const std::string image = fixturePath("fat32.img");
  const std::string original = test::TempFolder::readFile(image);
  const std::set<uint64_t> bad = {5, 40000, 40001};
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.name);
    out.clear();
    std::filesystem::remove(dest / "Drive_80.hdd");
    FaultyDisk disk(c.fault, image, bad);
    ScopedFakeConsole keys;
    EXPECT_EQ(imageDiskToPath(0, "C:\\"), kImageExitIncomplete);
    for (uint64_t s : bad)
      EXPECT_NE(out.find("Error reading physical sector " + std::to_string(s) + ".\n"),
                std::string::npos)
          << s;
    EXPECT_NE(out.find("\nDisk Image has been created, but it is incomplete:\n"
                       "3 sectors could not be read and are zeros in the image.\n\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("successfully"), std::string::npos);
    EXPECT_TRUE(test::TempFolder::readFile(dest / "Drive_80.hdd") == zeroed(original, bad));
    disk.expectFewReads(bad);
  }
  EXPECT_EQ(test::TempFolder::readFile(image), original);
}

TEST_F(BadSectorImage, WindowedImageStopsAtTheFirstBadSector) {
  const std::string image = fixturePath("fat32.img");
  const std::string original = test::TempFolder::readFile(image);
  const std::set<uint64_t> bad = {40000, 50000};
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dest / "DISK.IMG");
    FaultyDisk disk(c.fault, image, bad);
    test::destinationAnswer = "C:\\DISK.IMG";
    test::ScriptedKeys keys;
    keys.add({keyEnter});
    createDiskImage(kFaultDisk, physicalDrives[kFaultDisk].totalSectors);
    EXPECT_TRUE(keys.sawText("Error reading physical sector 40000: image incomplete. Press any key ..."));
    EXPECT_EQ(keys.left(), 0u);
    EXPECT_TRUE(test::TempFolder::readFile(dest / "DISK.IMG") == original.substr(0, 40000 * 512));
    disk.expectFewReads(bad);
  }
}

}  // namespace
}  // namespace kv
