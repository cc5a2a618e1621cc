// The disk being examined lies in the destination folder: an image given with --hdd, under its
// own name, another case of it, or a hard link. The DOS services refuse to write, replace or
// delete it, every writer says so before any question about replacing it, and the image's bytes
// stay as they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "faults/fault_support.h"
#include "imaging/image_screen.h"
#include "imaging/image_text.h"
#include "imaging/imaging_support.h"
#include "imaging/mbr_backup.h"
#include "platform/dos_files.h"
#include "platform/dos_host_guard.h"
#include "platform/services.h"
#include "recovery/copy_screen.h"
#include "recovery/destination.h"
#include "recovery/recovery_support.h"
#include "shell/config_dump.h"
#include "support/image_source.h"
#include "ui/screen.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

const std::string kRefusal = kExaminedDiskMessage;

// D:\ (and A:\) stand for `base`, which holds Drive_80.hdd, opened as hard disk 80h the way the
// program opens --hdd, with the hard links HDD80H.MBR and TEST_HDD.DAT to it.
class ExaminedDisk : public ::testing::Test {
 protected:
  ExaminedDisk() {
    fs::copy_file(test::fixturePath("mbr_disk.img"), image);
    checksum = test::fileChecksum(image);
    for (const char* link : {"HDD80H.MBR", "TEST_HDD.DAT"})
      EXPECT_EQ(::link(image.c_str(), (base / link).c_str()), 0);
    disk = std::make_unique<test::BadMapDisk>(image.string(), std::set<uint64_t>{});
    clearDosDrives();
    setDosDrive('D', base.path().string());
    setDosDrive('A', base.path().string());
  }
  ~ExaminedDisk() override {
    disk.reset();
    clearDosDrives();
    EXPECT_EQ(test::fileChecksum(image), checksum) << "the examined disk changed";
    EXPECT_EQ(fs::hard_link_count(image), 3u) << "a name of the examined disk was removed";
  }

  TempFolder base;
  fs::path image = base / "Drive_80.hdd";
  uint64_t checksum = 0;
  std::unique_ptr<test::BadMapDisk> disk;
  test::ScriptedKeys keys;
};

TEST_F(ExaminedDisk, DosServicesRefuseEveryWriteUnderAnyName) {
  TempFolder::writeFile(base / "OTHER.TXT", "other");
  for (const char* name : {"D:\\Drive_80.hdd", "D:\\DRIVE_80.HDD", "A:\\test_hdd.dat"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(int21::isExaminedDisk(name));
    EXPECT_EQ(int21::create(name).error, kDosErrExaminedDisk);
    EXPECT_EQ(int21::createNew(name).error, kDosErrExaminedDisk);
    EXPECT_EQ(int21::open(name, kDosOpenWrite).error, kDosErrExaminedDisk);
    EXPECT_EQ(int21::open(name, kDosOpenReadWrite).error, kDosErrExaminedDisk);
    EXPECT_EQ(int21::remove(name).error, kDosErrExaminedDisk);
    EXPECT_EQ(int21::makeFolder(name).error, kDosErrExaminedDisk);
    DosResult read = int21::open(name, kDosOpenRead);  // reading it is harmless
    ASSERT_TRUE(read.ok());
    int21::close(static_cast<uint16_t>(read.value));
  }
  EXPECT_FALSE(int21::isExaminedDisk("D:\\OTHER.TXT"));
  EXPECT_FALSE(int21::isExaminedDisk("D:\\MISSING.TXT"));
  EXPECT_TRUE(isExaminedHostPath(image.c_str()));

  // Once the disk is closed, its file is an ordinary file again.
  disk.reset();
  EXPECT_FALSE(int21::isExaminedDisk("D:\\HDD80H.MBR"));
  DosResult opened = int21::open("D:\\HDD80H.MBR", kDosOpenReadWrite);
  ASSERT_TRUE(opened.ok());
  int21::close(static_cast<uint16_t>(opened.value));
}

TEST(ExaminedSeries, EveryPieceOfAnOpenSeriesIsProtected) {
  TempFolder folder;
  TempFolder::writeFile(folder / "IMAGE.HDD", std::string(512, 'a'));
  TempFolder::writeFile(folder / "IMAGE.001", std::string(512, 'b'));
  clearDosDrives();
  setDosDrive('D', folder.path().string());
  {
    HostDiskOpenResult opened = HostDisk::open((folder / "IMAGE.HDD").string(), 1);
    ASSERT_TRUE(opened.disk) << opened.error;
    ASSERT_EQ(opened.disk->piecePaths().size(), 2u);
    EXPECT_EQ(int21::create("D:\\IMAGE.001").error, kDosErrExaminedDisk);
    EXPECT_EQ(int21::remove("D:\\image.hdd").error, kDosErrExaminedDisk);
  }
  EXPECT_FALSE(int21::isExaminedDisk("D:\\IMAGE.001"));
  clearDosDrives();
  EXPECT_EQ(TempFolder::readFile(folder / "IMAGE.001"), std::string(512, 'b'));
}

TEST_F(ExaminedDisk, CopiesOverItAreRefusedWithoutTheReplaceQuestion) {
  // DOS names match the disk's file in any case; long names only under its exact name.
  setCopyNameMode(NameMode::dosNames);
  test::ScriptedFileSystem fs;
  uint32_t ref = fs.addFile("recovered bytes");
  uint32_t other = fs.addFile("another file");

  // A single file, whatever the policy: the refusal, no question.
  for (uint8_t policy : {replaceAsk, replaceAll}) {
    SCOPED_TRACE(policy);
    CopyCommand command;
    command.replacePolicy = policy;
    keys.screens.clear();
    keys.add({keyEnter});
    ASSERT_NE(fs.openFile(ref, 15, 0, {}), 0);
    EXPECT_EQ(copyFile(command, fs, 15, "D:\\DRIVE_80.HDD"), 1);
    fs.closeFile();
    EXPECT_TRUE(keys.sawText(kRefusal + " Press any key ..."));
    EXPECT_FALSE(keys.sawText("Replace?"));
    EXPECT_EQ(command.restored, 0u);
  }

  // A folder copy into the folder that holds it, replacing existing files: the disk is
  // refused, a folder of its name is skipped, the other files are written.
  fs.walk = {test::fileEntry(ref, 15, "drive_80.hdd"), test::folderEntry("TEST_HDD.DAT"),
             test::fileEntry(other, 12, "INNER.TXT"), test::endOfFolder(),
             test::fileEntry(other, 12, "OTHER.TXT"), test::endOfFolder()};
  keys.screens.clear();
  keys.add({'Y' /* replace existing */, 'Y' /* go on */, keyEnter /* the folder */,
            keyEnter /* the summary */});
  copyFolder(fs, 0, "D:\\");
  EXPECT_TRUE(keys.sawText(kRefusal + " Continue process ? [Y/N]"));
  EXPECT_TRUE(keys.sawText(kRefusal + " Press any key ..."));
  EXPECT_FALSE(keys.sawText("File already exists"));
  EXPECT_TRUE(keys.sawText("Copied/restored 1 of 3."));
  EXPECT_EQ(TempFolder::readFile(base / "OTHER.TXT"), "another file");
  EXPECT_EQ(keys.left(), 0u);
}

TEST_F(ExaminedDisk, NewFolderOfItsNameIsRefused) {
  keys.add({keyTab, keyTab, keyEnter});
  keys.addText("DRIVE_80.HDD");
  keys.add({keyEnter, keyEnter /* the refusal */, keyShiftTab, keyShiftTab, keyEnter});
  EXPECT_EQ(chooseDestination("X.TXT", true, 1u << 3).str(), "D:\\X.TXT");
  EXPECT_TRUE(keys.sawText(kRefusal + " Press any key ..."));
  EXPECT_EQ(keys.left(), 0u);
}

TEST_F(ExaminedDisk, ImagesBackupsAndDumpsAreRefused) {
  const uint32_t total = physicalDrives[kFirstHardDiskIndex].totalSectors;
  ASSERT_GT(total, 0u);
  // The windowed image of 80h into the folder that holds Drive_80.hdd.
  auto saved = chooseImageDestination;
  chooseImageDestination = test::scriptedDestination;
  test::destinationAnswer = "D:\\Drive_80.hdd";
  keys.add({keyEnter});
  createDiskImage(kFirstHardDiskIndex, total);
  chooseImageDestination = saved;
  EXPECT_TRUE(keys.sawText(kRefusal + " Press any key ..."));
  EXPECT_FALSE(keys.sawText("Replace?"));

  // The command-line image of 80h.
  std::string out;
  dosTextCapture = &out;
  imageDiskToPath(0, "D:\\");
  EXPECT_NE(out.find(kRefusal + "\nProcess stopped."), std::string::npos) << out;
  // The configuration dump, A:\TEST_HDD.DAT.
  out.clear();
  writeConfigurationDump();
  EXPECT_NE(out.find(kRefusal), std::string::npos) << out;
  dosTextCapture = nullptr;

  // The MBR backup, A:\HDD80h.MBR.
  keys.screens.clear();
  keys.add({keyEnter});
  EXPECT_FALSE(backupMbr(kFirstHardDiskIndex));
  EXPECT_TRUE(keys.sawText(kRefusal + " Press any key ..."));
  EXPECT_FALSE(keys.sawText("Replace?"));
  EXPECT_EQ(keys.left(), 0u);
}

}  // namespace
}  // namespace kv
