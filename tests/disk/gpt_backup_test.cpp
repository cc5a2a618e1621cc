// The MBR backup of a GPT disk keeps both GPT headers and arrays after the MBR records, and
// -restoreMBR takes the GPT from them: a disk whose two headers were damaged since lists its
// partitions again. Backups without GPT records still load.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "disk/backup_loader.h"
#include "disk/gpt.h"
#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "imaging/imaging_support.h"
#include "imaging/mbr_backup.h"
#include "platform/services.h"
#include "shell/drive_list.h"
#include "support/image_bios.h"
#include "support/image_source.h"
#include "support/temp_folder.h"

namespace kv {
namespace {

using test::TempFolder;

// Both arrays of gpt_disk.img are 32 sectors.
constexpr size_t kGptRecords = 2 * (kBackupGptRecordHeadSize + 32 * 512);
constexpr size_t kBackupSize = kPhysicalDriveRecordSize + 512 + kGptRecords + kBackupGptFooterSize;

class GptBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    dosTextCapture = &out;
    resetDriveList();
  }
  void TearDown() override {
    dosTextCapture = nullptr;
    resetDriveList();
  }
  void serve(const char* fixture) {
    bios = std::make_unique<test::ImageBiosDisk>();
    ASSERT_TRUE(bios->attachFile(0x80, test::fixturePath(fixture)));
    bios->install();
    detectPhysicalDrives();
  }
  std::string backupOf(const char* fixture) {
    serve(fixture);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(buildMbrBackup(2, bytes), BackupBuild::ok);
    return std::string(bytes.begin(), bytes.end());
  }
  bool restoreOnto(const char* fixture, const std::string& backup) {
    TempFolder::writeFile(folder / "HDD80h.MBR", backup);
    serve(fixture);
    out.clear();
    return loadMbrBackups({1, 0, 0, 0}, {});
  }
  // Letters and places of the hard disk slots C: to E:.
  static std::vector<uint64_t> slots() {
    std::vector<uint64_t> s;
    for (int i = kFirstHardDiskSlot; i < kLogicalDriveCount && logicalDrives[i].present; ++i)
      s.push_back(logicalDrives[i].firstSector());
    return s;
  }

  std::string out;
  TempFolder folder;
  test::DosDrivesScope drives{folder.path()};
  std::unique_ptr<test::ImageBiosDisk> bios;
};

const std::vector<uint64_t> kGptSlots = {2048, 20480, 38912};

TEST_F(GptBackup, RestoreBringsBackATableWhoseHeadersWereDamaged) {
  const std::string backup = backupOf("gpt_disk.img");
  ASSERT_EQ(backup.size(), kBackupSize);
  EXPECT_EQ(backup.substr(backup.size() - 4), "GPTS");
  EXPECT_EQ(static_cast<uint8_t>(backup[25 + 512]), kBackupGptTag);

  ASSERT_TRUE(restoreOnto("gpt_both_bad.img", backup)) << out;
  const GptTable* t = validGptTable(2);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->source, GptSource::primary);
  EXPECT_EQ(t->entries.size(), 5u);
  EXPECT_EQ(slots(), kGptSlots);
  ASSERT_TRUE(buildDriveList());
  EXPECT_EQ(driveListCount, 8);
}

// A hybrid MBR's volume entry keeps its boot-sector record before the GPT records; on restore
// the record is read and the GPT gives the letters.
TEST_F(GptBackup, HybridMbrBackupLinesUpAndTheGptWins) {
  const std::string backup = backupOf("gpt_hybrid.img");
  ASSERT_EQ(backup.size(), kBackupSize + 512);
  ASSERT_TRUE(restoreOnto("gpt_hybrid.img", backup)) << out;
  EXPECT_EQ(slots(), kGptSlots);
  EXPECT_EQ(savedBootSectors[2].present, 0);
}

TEST_F(GptBackup, BackupWithoutGptRecordsTakesTheDisksOwnGpt) {
  const std::string old = backupOf("gpt_disk.img").substr(0, kPhysicalDriveRecordSize + 512);
  ASSERT_TRUE(restoreOnto("gpt_disk.img", old)) << out;
  EXPECT_EQ(slots(), kGptSlots);
  ASSERT_TRUE(restoreOnto("gpt_both_bad.img", old)) << out;
  EXPECT_TRUE(slots().empty());
  EXPECT_FALSE(gptTables[2].valid());
}

TEST_F(GptBackup, MalformedGptRecordsAreRefused) {
  const std::string backup = backupOf("gpt_disk.img");
  const size_t g = kPhysicalDriveRecordSize + 512;
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string wrongTag = backup;
  wrongTag[g] = 'X';
  std::string wrongLba = backup;
  wrongLba[g + 1] = 7;
  std::string hugeCount = backup;
  hugeCount[g + 12] = 0x7F;
  std::string shortRecords = backup;
  shortRecords.erase(g + 600, 1);
  std::string longLength = backup;
  longLength[backup.size() - 5] = 0x7F;  // the footer's length beyond the file: no footer seen
  const Case cases[] = {{"tag", wrongTag},          {"LBA", wrongLba},
                        {"array count", hugeCount}, {"a byte short", shortRecords},
                        {"footer length", longLength}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(restoreOnto("gpt_disk.img", c.bytes));
    EXPECT_NE(out.find("file format is not correct"), std::string::npos);
  }
}

}  // namespace
}  // namespace kv
