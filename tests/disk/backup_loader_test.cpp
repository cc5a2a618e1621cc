#include "disk/backup_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "disk/sector_source.h"
#include "imaging/imaging_support.h"
#include "imaging/image_screen.h"
#include "platform/fake_console.h"
#include "platform/services.h"
#include "shell/command_line.h"
#include "shell/shell_state.h"
#include "support/image_bios.h"
#include "support/image_source.h"
#include "support/temp_folder.h"
#include "ui/screen.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::DosDrivesScope;
using test::ImageBiosDisk;
using test::ImageDiskOptions;
using test::TempFolder;

constexpr char kRefused[] =
    "Error reading MBR image or file format is not correct.\nProgram terminated.\n";

std::vector<uint8_t> loadDisk(const char* fixture) {
  return test::ImageSectorSource::load(test::fixturePath(fixture));
}

void wipeSector(std::vector<uint8_t>& disk, uint32_t s) {
  // The 512ull factor makes the byte offset 64 bits wide before it is multiplied.
  std::fill_n(disk.begin() + s * 512ull, 512, uint8_t{0});
}

// Encodes the four entries back to their 16-byte disk form, so that two tables can be compared as
// plain bytes.
std::array<uint8_t, 64> tableBytes(const PartitionTable& t) {
  std::array<uint8_t, 64> b{};
  for (int i = 0; i < 4; ++i) t[i].encode(std::span(b).subspan(16 * i).first<16>());
  return b;
}

SectorBuffer sectorOf(const std::vector<uint8_t>& disk, uint32_t s) {
  SectorBuffer b{};
  std::copy_n(disk.begin() + s * 512ull, 512, b.begin());
  return b;
}

// backup_disk.img: FAT32 C: at 2048, logical D: at 73728 (EBR 71680), logical E: at 92160
// (EBR 90112).
class BackupLoader : public ::testing::Test {
 public:
  void SetUp() override {
    resetCommandLineState();
    dosTextCapture = &out;
    original = loadDisk("backup_disk.img");
  }
  void TearDown() override {
    // The capture pointer refers to a member of this fixture and must be cleared before the
    // fixture is destroyed.
    dosTextCapture = nullptr;
    resetCommandLineState();
  }
  // Serves `disk` as 80h (and `second` as 81h when given) and detects the drives afresh.
  void serve(std::vector<uint8_t> disk, ImageDiskOptions options = {},
             std::vector<uint8_t> second = {}) {
    bios = std::make_unique<ImageBiosDisk>();
    bios->attachBytes(0x80, std::move(disk), options);
    if (!second.empty()) bios->attachBytes(0x81, std::move(second), {255, 63});
    bios->install();
    // Detection has to come after install(), since it must find the newly attached disks and not
    // those of the previous run.
    detectPhysicalDrives();
  }
  // Takes the backup of the served disk 80h through Ctrl+B's path and returns the table built
  // from the disk itself.
  std::array<LogicalDrive, kLogicalDriveCount> takeBackup(
      const std::function<void()>& beforeBackup = [] {}) {
    fs::remove(backupFile());
    serve(original, backupOptions);
    // Runs between detection and the table build: earlier, detection would replace a changed drive
    // setting, and later the table would already be built without it.
    beforeBackup();
    buildLogicalDriveTable();
    // Answers each wait for a key with Enter, so the backup's prompts cannot stall the test.
    keys.onRead = [this] { keys.push(keyEnter); };
    EXPECT_TRUE(backupMbr(2));
    // Returned by value, because restoring fills the same global table again.
    return logicalDrives;
  }
  fs::path backupFile() const { return folder / "HDD80h.MBR"; }
  void patchBackup(size_t offset, uint8_t value) {
    std::string b = TempFolder::readFile(backupFile());
    // A failed ASSERT leaves only this helper, so the calling test goes on with an unpatched file.
    ASSERT_LT(offset, b.size());
    b[offset] = static_cast<char>(value);
    TempFolder::writeFile(backupFile(), b);
  }
  bool restore(std::vector<uint8_t> disk, ImageDiskOptions options = {}) {
    serve(std::move(disk), options);
    // Drops text from taking the backup, so that out holds only what the loader prints.
    out.clear();
    // The first list selects the disks to restore from a backup and the second the disks to
    // ignore; the first entry of each stands for drive 80h.
    return loadMbrBackups({1, 0, 0, 0}, {});
  }

  std::string out;
  std::vector<uint8_t> original;
  ImageDiskOptions backupOptions;
  TempFolder folder;
  // Must stay below folder: members are initialized in declaration order and this one uses the
  // folder's path. It is also destroyed first, while the folder still exists.
  DosDrivesScope drives{folder.path()};
  std::unique_ptr<ImageBiosDisk> bios;
  ScopedFakeConsole keys;
};

TEST_F(BackupLoader, RestoreStandsInForWipedTablesAndBootSectors) {
  const auto fromDisk = takeBackup();
  ASSERT_EQ(fs::file_size(backupFile()), 2221u);

  std::vector<uint8_t> damaged = original;
  wipeSector(damaged, 0);      // the MBR
  wipeSector(damaged, 71680);  // the first EBR
  wipeSector(damaged, 73728);  // D:'s boot sector
  ASSERT_TRUE(restore(damaged)) << out;
  EXPECT_EQ(out, "");
  EXPECT_TRUE(logicalDriveTableBuilt());

  struct Slot {
    const char* name;
    int slot;
    uint32_t boot;
    const char* file;
    const char* text;
  };
  const Slot slots[] = {
      {"C:", 2, 2048, "C.TXT", "primary FAT32 volume\n"},
      {"D:", 3, 73728, "D.TXT", "first logical drive\n"},
      {"E:", 4, 92160, "E.TXT", "second logical drive\n"},
  };
  for (const Slot& s : slots) {
    SCOPED_TRACE(s.name);
    std::array<uint8_t, 16> got{}, want{};
    logicalDrives[s.slot].encode(got);
    fromDisk[s.slot].encode(want);
    EXPECT_EQ(got, want);
    EXPECT_EQ(logicalDrives[s.slot].firstSector(), s.boot);
    ASSERT_EQ(savedBootSectors[s.slot].present, 1);
    EXPECT_EQ(savedBootSectors[s.slot].sector, sectorOf(original, s.boot));

    SavedBootSectorSource source(static_cast<uint8_t>(s.slot), savedBootSectors[s.slot].sector);
    ASSERT_EQ(source.readSector(0), 0);
    EXPECT_EQ(sectorBufferHeadCopy(), sectorOf(original, s.boot)) << "sector 0 comes from the backup";
    ASSERT_EQ(source.readSector(1), 0);
    EXPECT_EQ(sectorBufferHeadCopy(), sectorOf(original, s.boot + 1)) << "the rest from the disk";

    // Browsing: the FAT reader mounts over the saved boot sector and reads the file back.
    auto reader = makeFileSystem(logicalDrives[s.slot].fileSystemKind(), &source,
                                 logicalDrives[s.slot].sectorCount);
    ASSERT_TRUE(reader && reader->isValid());
    ASSERT_EQ(reader->readFolder(0, 0), kFolderComplete);
    const FolderListing& listing = reader->folderListing();
    int found = -1;
    for (uint16_t i = 0; i < listing.count; ++i)
      if (listing.shortDisplayName(i).str() == s.file) found = i;
    ASSERT_GE(found, 0);
    const FolderItem& item = listing.items[found];
    ASSERT_EQ(reader->openFile(item.ref, item.size, 0, [](uint16_t) -> uint16_t { return 1; }), 1);
    ASSERT_GT(reader->readFileSector(0), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sectorBuffer.data()), item.size), s.text);
    reader->closeFile();
  }
  EXPECT_FALSE(logicalDrives[5].present);
  EXPECT_EQ(tableBytes(partitionTables[2]),
            tableBytes(decodePartitionTable(sectorOf(original, 0))));
}

TEST_F(BackupLoader, RefusesFilesThatDoNotMatch) {
  struct Case {
    const char* name;
    std::function<void(BackupLoader&)> damage;
  };
  // The first three cases change the length of the file or remove it. The others overwrite one
  // byte and keep the length, so the refusal has to come from comparing the contents.
  const Case cases[] = {
      {"one extra byte",
       [](BackupLoader& t) {
         TempFolder::writeFile(t.backupFile(), TempFolder::readFile(t.backupFile()) + "x");
       }},
      {"one byte short", [](BackupLoader& t) { fs::resize_file(t.backupFile(), 2220); }},
      {"missing file", [](BackupLoader& t) { fs::remove(t.backupFile()); }},
      {"other sector count", [](BackupLoader& t) { t.patchBackup(17, 0x01); }},
      {"other BIOS number", [](BackupLoader& t) { t.patchBackup(0, 0x81); }},
      {"wrong EBR tag", [](BackupLoader& t) { t.patchBackup(1049, 'X'); }},
      {"wrong EBR sector", [](BackupLoader& t) { t.patchBackup(1050, 0x01); }},
      {"wrong boot record tag", [](BackupLoader& t) { t.patchBackup(1118, 'T'); }},
      {"wrong boot record sector", [](BackupLoader& t) { t.patchBackup(1119, 0x01); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new backup, since the damage of the previous one is still in the file.
    takeBackup();
    c.damage(*this);
    // The served disk is undamaged, which leaves the changed file as the only reason to refuse.
    EXPECT_FALSE(restore(original));
    EXPECT_EQ(out, kRefused);
  }
}

// A backup taken with -lba forced on a disk that the BIOS reads by CHS does not fit a run
// without -lba, and the other way round.
TEST_F(BackupLoader, RefusesABackupTakenWithAnotherLbaSetting) {
  backupOptions.extensions = false;
  // Set for the backup only. restore() detects the drives again, so the load runs without the
  // forced setting and the two no longer agree.
  takeBackup([] { physicalDrives[2].useLba = 1; });
  EXPECT_FALSE(restore(original, backupOptions));
  EXPECT_EQ(out, kRefused);

  takeBackup();
  EXPECT_TRUE(restore(original, backupOptions)) << "same setting: accepted";
}

TEST_F(BackupLoader, IgnoredDiskHasNoPartitionsAndOthersComeFromTheirDisks) {
  serve(original, {}, loadDisk("legacy_disk.img"));
  ASSERT_TRUE(loadMbrBackups({}, {1, 0, 0, 0}));
  EXPECT_EQ(tableBytes(partitionTables[2]), tableBytes(PartitionTable{}));
  // legacy_disk.img on 81h: FAT16 primary, then two logical drives in its extended chain.
  const uint32_t firsts[] = {63, 32193, 64323};
  for (int i = 0; i < 3; ++i) {
    // Slots are filled from 2 upward. The ignored disk 80h takes none, so C: already belongs to
    // disk index 3, which is 81h.
    SCOPED_TRACE(i);
    EXPECT_EQ(logicalDrives[2 + i].driveIndex, 3);
    EXPECT_EQ(logicalDrives[2 + i].firstSector(), firsts[i]);
    // No backup was requested for this disk, so no boot sector is saved for its volumes.
    EXPECT_EQ(savedBootSectors[2 + i].present, 0);
  }
  EXPECT_FALSE(logicalDrives[5].present);
  // Ignoring a disk empties its partition table but does not mark the drive as absent.
  EXPECT_EQ(physicalDrives[2].present, 1);
}

TEST_F(BackupLoader, UnreadableSectorZeroMarksTheDiskAbsent) {
  serve(original, {}, loadDisk("legacy_disk.img"));
  // Set after serve() has detected the drives, so it is the loader that meets the failure.
  bios->failSector(0x81, 0);
  // An unreadable disk does not make the load fail; that disk is dropped without a message and the
  // result is still true.
  ASSERT_TRUE(loadMbrBackups({}, {1, 0, 0, 0}));
  EXPECT_EQ(physicalDrives[3].present, 0);
  EXPECT_FALSE(logicalDrives[2].present);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace kv
