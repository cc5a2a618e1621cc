#include "imaging/mbr_backup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "imaging/crafted_disk.h"
#include "imaging/imaging_support.h"
#include "platform/fake_console.h"
#include "support/image_bios.h"
#include "support/image_source.h"
#include "support/temp_folder.h"
#include "ui/screen.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::CraftedDisk;
using test::DosDrivesScope;
using test::ImageBiosDisk;
using test::TempFolder;

// One FAT32 primary at 2048 and nothing else.
CraftedDisk oneFat32Disk() {
  // The partition covers sectors 2048 to 6143, which leaves 6144 to 8191 free for the second entry
  // that several tests add.
  CraftedDisk d(8192);
  d.entry(0, 0, 0x0C, 2048, 4096).boot(2048);
  return d;
}

class MbrBackup : public ::testing::Test {
 protected:
  // The disk must be attached and the BIOS installed before the logical drive table is rebuilt, or
  // the table would not describe the disk under test.
  void serve(std::vector<uint8_t> disk) {
    bios.attachBytes(0x80, std::move(disk));
    bios.install();
    buildLogicalDriveTable();
  }
  void serveFile(const char* fixture) {
    bios.attachFile(0x80, test::fixturePath(fixture));
    bios.install();
    buildLogicalDriveTable();
  }
  fs::path backupFile() const { return folder / "HDD80h.MBR"; }
  std::string backupBytes() const { return TempFolder::readFile(backupFile()); }
  // Runs backupMbr, answering every key wait with `key` and keeping row 12 of the last wait.
  bool run(uint16_t key = keyEnter) {
    // The callback stays installed after run returns, so it holds the key by value; a reference to
    // the parameter would dangle at a later wait.
    keys.onRead = [this, key] {
      shownRow = rowText(12);
      keys.push(key);
    };
    return backupMbr(2);
  }

  // The folder is declared before the drives because the mapping is made from its path, and it
  // outlives the mapping on destruction.
  TempFolder folder;
  DosDrivesScope drives{folder.path()};
  ImageBiosDisk bios;
  ScopedFakeConsole keys;
  std::string shownRow;
};

// The sizes add up from fixed parts: 25 bytes for the drive record, 512 for the MBR and 512 for
// each recognised primary's boot sector. Each link of the extended chain adds 69 (tag, sector
// number, 64-byte table) and each logical drive 517 (tag, sector number, boot sector). One primary
// and two logical drives give 1049 + 2 * (69 + 517) = 2221.
TEST_F(MbrBackup, FileSizesFollowTheRecords) {
  CraftedDisk hidden = oneFat32Disk();
  hidden.entry(0, 1, 0x82, 6144, 1024);  // a type without a class adds no record
  CraftedDisk looped = oneFat32Disk();
  // The second entry of the table at 6144 links with offset 0 from the start of the extended
  // partition, which is 6144 itself. Following it without a check would never end; the expected
  // size allows one link and one logical drive.
  looped.entry(0, 1, 0x05, 6144, 2048).entry(6144, 0, 0x06, 63, 100).entry(6144, 1, 0x05, 0, 1);
  looped.boot(6144 + 63);
  struct Case {
    const char* name;
    std::vector<uint8_t> disk;
    const char* fixture;
    size_t size;
  };
  const Case cases[] = {
      {"one FAT32 primary", oneFat32Disk().bytes(), nullptr, 25 + 512 + 512},
      {"unclassified primary", hidden.bytes(), nullptr, 25 + 512 + 512},
      {"chain linking to itself stops", looped.bytes(), nullptr, 25 + 512 + 512 + 69 + 517},
      {"FAT32 and two logical drives", {}, "backup_disk.img", 2221},
      {"FAT16 and two logical drives", {}, "legacy_disk.img", 2221},
      {"FAT32, NTFS and two logical drives", {}, "mbr_disk.img", 2221 + 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the next case would meet the replace question, and Enter would be its answer.
    fs::remove(backupFile());
    if (c.fixture)
      serveFile(c.fixture);
    else
      serve(c.disk);
    EXPECT_TRUE(run());
    EXPECT_EQ(fs::file_size(backupFile()), c.size);
  }
}

TEST_F(MbrBackup, RecordsHoldTheDiskTablesAndBootSectors) {
  serveFile("backup_disk.img");
  ASSERT_TRUE(run());
  const std::string b = backupBytes();
  ASSERT_EQ(b.size(), 2221u);
  const std::string disk = TempFolder::readFile(test::fixturePath("backup_disk.img"));
  auto sector = [&](uint32_t s) { return disk.substr(s * 512ull, 512); };
  auto le32At = [&](size_t off) {
    return le32(std::span(reinterpret_cast<const uint8_t*>(b.data()), b.size()), off);
  };

  // The record is encoded again from the drive table, so the test checks that the file holds the
  // same 25 bytes without repeating their layout.
  std::array<uint8_t, 25> record{};
  physicalDrives[2].encode(record);
  EXPECT_EQ(b.substr(0, 25), std::string(record.begin(), record.end()));
  EXPECT_EQ(b.substr(25, 512), sector(0));
  EXPECT_EQ(b.substr(537, 512), sector(2048));
  struct Rec {
    const char* name;
    size_t offset;
    char tag;
    uint32_t sector;
  };
  // Each offset is the one before plus that record's length: 1049 + 69 = 1118, 1118 + 517 = 1635,
  // 1635 + 69 = 1704, and 1704 + 517 reaches the end at 2221. The sector numbers are absolute on
  // the disk.
  const Rec recs[] = {
      {"first EBR", 1049, 'T', 71680},
      {"D: boot sector", 1118, 'B', 73728},
      {"second EBR", 1635, 'T', 90112},
      {"E: boot sector", 1704, 'B', 92160},
  };
  for (const Rec& r : recs) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(b[r.offset], r.tag);
    EXPECT_EQ(le32At(r.offset + 1), r.sector);
    // A table record keeps just the 64 bytes from offset 446 of its sector, while a boot record
    // keeps the whole sector.
    if (r.tag == 'T')
      EXPECT_EQ(b.substr(r.offset + 5, 64), sector(r.sector).substr(446, 64));
    else
      EXPECT_EQ(b.substr(r.offset + 5, 512), sector(r.sector));
  }
}

TEST_F(MbrBackup, ResultWindowNamesTheFileAndTheOption) {
  serve(oneFat32Disk().bytes());
  std::vector<std::string> rows;
  keys.onRead = [&] {
    for (int r = 7; r <= 14; ++r) rows.push_back(rowText(r, 15, 50));
    keys.push(keyEnter);
  };
  EXPECT_TRUE(backupMbr(2));
  // Eight rows mean there was exactly one key wait; a second one would have added eight more. The
  // assertion also protects the indexing below.
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0].substr(4, 38), "MBR has been saved to \"A:\\HDD80h.MBR\".");
  EXPECT_EQ(rows[2].substr(3, 43), "     If  you want  to restore it  back, run");
  EXPECT_EQ(rows[3].substr(3, 44), "software with a parameter \"-RestoreMBR=80h\",");
  EXPECT_EQ(rows[4].substr(3, 13), "for example: ");
  EXPECT_EQ(rows[5].substr(3, 45), "             A:\\>KORVEDAN.EXE -restoreMBR=80h");
  EXPECT_EQ(rows[7].substr(18, 29), "Press any key to continue ...");
}

TEST_F(MbrBackup, ExistingFileIsReplacedOnlyOnYes) {
  serve(oneFat32Disk().bytes());
  TempFolder::writeFile(backupFile(), "older backup");
  EXPECT_TRUE(run('n')) << "declining is not a failure";
  EXPECT_NE(shownRow.find("File already exists. Replace?"), std::string::npos);
  EXPECT_EQ(backupBytes(), "older backup");
  // The same key answers both waits here: it accepts the replacement and then closes the result
  // window.
  EXPECT_TRUE(run('y'));
  EXPECT_EQ(backupBytes().size(), 1049u);
}

TEST_F(MbrBackup, FailuresLeaveNoFile) {
  struct Case {
    const char* name;
    std::vector<uint8_t> disk;
    int64_t badSector;  // -1: none
    const char* message;
  };
  CraftedDisk unsigned_ = oneFat32Disk();
  unsigned_.entry(0, 1, 0x0F, 6144, 2048);  // the EBR at 6144 has no signature
  unsigned_.at(6144)[510] = 0;
  CraftedDisk logical = oneFat32Disk();
  // Writing the entry also signs sector 6144, so this chain is valid and the backup gets as far as
  // the logical boot sector at 6144 + 63 = 6207.
  logical.entry(0, 1, 0x0F, 6144, 2048).entry(6144, 0, 0x06, 63, 100);
  const Case cases[] = {
      {"unreadable MBR", oneFat32Disk().bytes(), 0, "Error reading physical sector."},
      {"unreadable primary boot sector", oneFat32Disk().bytes(), 2048,
       "Error reading physical sector."},
      {"EBR without signature", unsigned_.bytes(), -1, "Error reading physical sector."},
      {"unreadable logical boot sector", logical.bytes(), 6144 + 63,
       "Error reading physical sector."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(backupFile());
    serve(c.disk);
    // The sector is made to fail only after serve has built the drive table from a readable disk,
    // so the error arises in the backup itself.
    if (c.badSector >= 0) bios.failSector(0x80, static_cast<uint64_t>(c.badSector));
    EXPECT_FALSE(run());
    EXPECT_NE(shownRow.find(c.message), std::string::npos) << shownRow;
    EXPECT_FALSE(fs::exists(backupFile()));
  }
}

TEST_F(MbrBackup, FullFloppyDeletesThePartialFile) {
  // 130 logical drives in one chain make a backup of about 75 KiB, more than the floppy takes.
  constexpr uint32_t kBase = 4096, kLinks = 130;
  CraftedDisk d(kBase + 4 * kLinks + 8);
  d.entry(0, 0, 0x05, kBase, 4 * kLinks);
  // Each link takes four sectors: its table, then a two-sector drive starting right behind it. The
  // next link is given relative to the start of the extended partition, not to the current table,
  // so the table at 4100 (k = 1) stores 8 to reach 4104. The last table has no link, which ends
  // the chain.
  for (uint32_t k = 0; k < kLinks; ++k) {
    uint32_t ebr = kBase + 4 * k;
    d.entry(ebr, 0, 0x06, 1, 2).boot(ebr + 1);
    if (k + 1 < kLinks) d.entry(ebr, 1, 0x05, 4 * (k + 1), 4);
  }
  fs::path floppy = folder / "floppy";
  test::FullDestination full(floppy);
  if (!full.active()) GTEST_SKIP() << "cannot limit the destination here";
  // Drive A: is moved from the fixture's folder to the limited one, and the fixture's scope clears
  // the mapping at the end.
  setDosDrive('A', floppy.string());
  serve(d.bytes());
  EXPECT_FALSE(run());
  EXPECT_NE(shownRow.find("Error writing file."), std::string::npos) << shownRow;
  EXPECT_FALSE(fs::exists(floppy / "HDD80h.MBR"));
}

TEST_F(MbrBackup, MissingFloppyIsAWriteError) {
  serve(oneFat32Disk().bytes());
  // The mapped folder does not exist, so the failure comes at creating the file and is reported
  // with the text of a write error.
  setDosDrive('A', (folder / "no-such-folder").string());
  EXPECT_FALSE(run());
  EXPECT_NE(shownRow.find("Error writing file."), std::string::npos) << shownRow;
}

// The writer on a fake reporter, with no screen: what it reports, in order, and a declined
// replacement that leaves the file as it was.
class FakeMbrReporter final : public MbrBackupReporter {
 public:
  void begin(const DynString& path) override {
    calls.push_back("begin " + std::string(path.view()));
  }
  void end() override { calls.push_back("end"); }
  bool askReplace(const DynString&) override {
    calls.push_back("replace?");
    return replace;
  }
  bool askWriteOnExaminedDisk() override {
    calls.push_back("examined disk?");
    return false;
  }
  void tellError(const DynString& message) override {
    calls.push_back("error " + std::string(message.view()));
  }
  void saved(const DynString& path) override {
    calls.push_back("saved " + std::string(path.view()));
  }
  bool replace = false;
  std::vector<std::string> calls;
};

TEST_F(MbrBackup, TheWriterReportsThroughItsReporter) {
  serve(oneFat32Disk().bytes());
  FakeMbrReporter fresh;
  EXPECT_TRUE(writeMbrBackup(2, fresh));
  // The end call comes before the saved call, so a reporter can close what begin opened before it
  // shows the result.
  EXPECT_EQ(fresh.calls,
            (std::vector<std::string>{"begin A:\\HDD80h.MBR", "end", "saved A:\\HDD80h.MBR"}));
  const size_t size = backupBytes().size();

  TempFolder::writeFile(backupFile(), "old");
  FakeMbrReporter keep;
  EXPECT_TRUE(writeMbrBackup(2, keep));
  // A declined replacement still ends what was begun and returns true, but nothing is reported as
  // saved.
  EXPECT_EQ(keep.calls, (std::vector<std::string>{"begin A:\\HDD80h.MBR", "replace?", "end"}));
  EXPECT_EQ(backupBytes(), "old");

  FakeMbrReporter replace;
  replace.replace = true;
  EXPECT_TRUE(writeMbrBackup(2, replace));
  EXPECT_EQ(replace.calls.back(), "saved A:\\HDD80h.MBR");
  EXPECT_EQ(backupBytes().size(), size);
}

}  // namespace
}  // namespace kv
