#include "imaging/image_screen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "disk/partition.h"
#include "imaging/image_series.h"
#include "imaging/imaging_support.h"
#include "platform/fake_console.h"
#include "platform/services.h"
#include "support/image_bios.h"
#include "support/image_source.h"
#include "support/temp_folder.h"
#include "ui/screen.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::CheapFolder;
using test::DosDrivesScope;
using test::ImageBiosDisk;
using test::ImageSectorSource;
using test::TempFolder;
using test::ZeroSource;

TEST(ImageNames, ProposedAndContinuationNames) {
  struct Case {
    const char* name;
    DynString actual;
    const char* expected;
  };
  const Case cases[] = {
      {"disk 80h", proposedDiskImageName(2), "Drive_80.hdd"},
      {"disk 83h", proposedDiskImageName(5), "Drive_83.hdd"},
      {"floppy A:", proposedDriveImageName(0), "Drive_A.dim"},
      {"logical C:", proposedDriveImageName(2), "Drive_C.dim"},
      {"logical Z:", proposedDriveImageName(25), "Drive_Z.dim"},
      {"found partition", proposedDriveImageName('?'), "Drive_XX.dim"},
      {"first piece", continuationName("C:\\Drive_80.hdd", 1), "C:\\Drive_80.001"},
      {"last three-digit piece", continuationName("C:\\Drive_80.hdd", 999), "C:\\Drive_80.999"},
      {"pieces go on past 999", continuationName("C:\\Drive_80.hdd", 1000), "C:\\Drive_80.1000"},
      {"short extension", continuationName("C:\\IMAGE.X", 1), "C:\\IMAG001"},
      {"no extension", continuationName("C:\\IMG", 12), "C:\\012"},
      // A name under three characters keeps its folder: the number is appended.
      {"one-character name in a folder", continuationName("A:\\DIR\\X", 1), "A:\\DIR\\X.001"},
      {"two-character name at a root", continuationName("C:\\AB", 2), "C:\\AB.002"},
      {"name after the drive colon", continuationName("C:X", 3), "C:X.003"},
      {"short name past 999", continuationName("A:\\DIR\\X", 1000), "A:\\DIR\\X.1000"},
      {"last piece of a 3 TiB disk", continuationName("C:\\Drive_80.hdd", 3071),
       "C:\\Drive_80.3071"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.actual.str(), c.expected);
  }
}

TEST(ImagePieces, OneFilePerGigabyteStarted) {
  constexpr uint64_t kPiece = kImagePartSectors;
  const std::pair<uint64_t, uint64_t> cases[] = {
      {0, 1},         {1, 1}, {kPiece, 1}, {kPiece + 1, 2}, {0xFFFFFFFFull, 2048},
      {3ull << 31, 3072},  // 3 TiB
      {(3ull << 31) + 1, 3073},
  };
  for (const auto& [sectors, pieces] : cases) {
    SCOPED_TRACE(sectors);
    EXPECT_EQ(imagePieceCount(sectors), pieces);
  }
}

class WindowedImage : public ::testing::Test {
 protected:
  // The disk is attached and the BIOS installed before the two drive tables are filled, because
  // the tests take the disk's size from physicalDrives[2] and the volume's place from
  // logicalDrives[3].
  void SetUp() override {
    bios.attachFile(0x80, test::fixturePath("legacy_disk.img"), {255, 63});
    bios.install();
    detectPhysicalDrives();
    buildLogicalDriveTable();
  }
  uint32_t diskSectors() const { return physicalDrives[2].totalSectors; }

  // Declaration order matters: drives is built from dest.path(), and destruction in reverse order
  // unmaps the DOS drives before the folder goes away.
  TempFolder dest;
  DosDrivesScope drives{dest.path()};
  ImageBiosDisk bios;
  ScopedFakeConsole keys;
};

TEST_F(WindowedImage, DiskImageIsByteIdenticalToTheDisk) {
  test::destinationAnswer = "C:\\Drive_80.hdd";
  createDiskImage(2, diskSectors());
  EXPECT_EQ(test::destinationOffered.str(), "Drive_80.hdd");
  fs::path image = dest / "Drive_80.hdd";
  const std::string disk = test::fixturePath("legacy_disk.img");
  ASSERT_TRUE(fs::exists(image));
  EXPECT_EQ(fs::file_size(image), fs::file_size(disk));
  EXPECT_EQ(test::fileChecksum(image), test::fileChecksum(disk));
  EXPECT_EQ(keys.reads, 0) << "a complete image shows no message";
}

// The expected bytes are cut straight from the fixture at the volume's first sector, so a source
// that read relative to the disk instead of the volume would fail the comparison.
TEST_F(WindowedImage, DriveImageCopiesTheVolumeThroughItsSource) {
  test::destinationAnswer = "C:\\Drive_D.dim";
  LogicalDriveSource source(3);  // D:, the first logical drive of the extended partition
  const LogicalDrive& d = logicalDrives[3];
  createDriveImage(source, 3, d.sectorCount);
  EXPECT_EQ(test::destinationOffered.str(), "Drive_D.dim");
  std::string image = TempFolder::readFile(dest / "Drive_D.dim");
  std::string disk = TempFolder::readFile(test::fixturePath("legacy_disk.img"));
  ASSERT_EQ(image.size(), d.sectorCount * 512ull);
  EXPECT_TRUE(image == disk.substr(d.firstSector() * 512ull, image.size()));
}

TEST_F(WindowedImage, CancelAndBadIndexWriteNothing) {
  test::destinationAnswer = "";
  createDiskImage(2, diskSectors());
  // A usable path is set before the two bad indexes, so an empty folder afterwards shows that the
  // index was refused. The valid hard disk indexes end at 5, which makes 6 the first one past
  // them.
  test::destinationAnswer = "C:\\X.hdd";
  createDiskImage(1, 100);  // a floppy index is not a hard disk
  createDiskImage(6, 100);
  EXPECT_TRUE(fs::is_empty(dest.path()));
}

TEST_F(WindowedImage, ReplaceQuestionGuardsOnlyTheFirstFile) {
  test::destinationAnswer = "C:\\OLD.IMG";
  TempFolder::writeFile(dest / "OLD.IMG", "keep me");
  std::string question;
  // The row is saved during the wait because the question need not be on the screen any more once
  // createDiskImage returns.
  keys.onRead = [&] { question = rowText(12); };
  keys.push('n');
  createDiskImage(2, 10);
  EXPECT_NE(question.find("File already exists. Replace?"), std::string::npos);
  EXPECT_EQ(TempFolder::readFile(dest / "OLD.IMG"), "keep me");

  // The same callback still runs here. The file must end up at exactly 10 sectors, 5120 bytes,
  // with nothing of the old text left over.
  keys.push('y');
  createDiskImage(2, 10);
  EXPECT_EQ(fs::file_size(dest / "OLD.IMG"), 10u * 512);
}

TEST_F(WindowedImage, EscStopsAndKeepsWhatWasWritten) {
  test::destinationAnswer = "C:\\PART.IMG";
  // The page is filled with dots first, so that row 7 reading as 80 dots at the end proves the
  // window put back what it had covered.
  clearPage('.', 7);
  // Esc seen at the first poll stops after sector 0; the box names the sector.
  keys.push(keyEsc);
  std::string shown;
  // This runs for the poll that takes Esc as well as for the closing box. It returns early until
  // row 12 holds the box text; otherwise Enter would be queued during the copy and be taken as a
  // typed key.
  keys.onRead = [&] {
    if (rowText(12).find("Press any key") == std::string::npos) return;
    shown = rowText(12);
    keys.push(keyEnter);
  };
  createDiskImage(2, diskSectors());
  EXPECT_EQ(fs::file_size(dest / "PART.IMG"), 512u);
  EXPECT_NE(shown.find("Image incomplete: stopped at sector 1. Press any key ..."),
            std::string::npos)
      << shown;
  EXPECT_EQ(keys.pending(), 0u);
  EXPECT_EQ(rowText(7), std::string(80, '.')) << "the window is closed";
}

TEST_F(WindowedImage, KeyTypedBeforeEscIsKeptForTheClosingBox) {
  test::destinationAnswer = "C:\\PART.IMG";
  clearPage('.', 7);
  // The keyboard is polled every 64 sectors: "x" is taken at sector 0 and kept, Esc at 64 stops,
  // and the kept "x" then answers the closing box without another read.
  keys.push({'x', keyEsc});
  int reads = 0;
  keys.onRead = [&] { ++reads; };
  createDiskImage(2, diskSectors());
  // The poll comes after its sector is stored, so stopping at sector 64 leaves sectors 0 to 64 in
  // the file: 65 sectors, 33280 bytes.
  EXPECT_EQ(fs::file_size(dest / "PART.IMG"), 65u * 512);
  EXPECT_EQ(keys.pending(), 0u);
  EXPECT_EQ(reads, 2) << "only the two typed keys were read; the kept one answered the box";
  EXPECT_EQ(rowText(7), std::string(80, '.')) << "the window is closed";
}

// A signal is held back until what was read is on the destination; the screen is given back so
// that the note of where the image ends outlives the program.
TEST_F(WindowedImage, SignalStopsAfterWritingOutWhatWasRead) {
  test::destinationAnswer = "C:\\SIG.IMG";
  std::string out;
  dosTextCapture = &out;
  {
    // The signal is already pending when the image starts, so it is noticed after sector 0 and one
    // sector is kept. The inner scope takes the signal back before the checks run.
    test::PendingSignal term(SIGTERM);
    createDiskImage(2, diskSectors());
  }
  // The capture pointer refers to a local string and must be cleared before that string is
  // destroyed.
  dosTextCapture = nullptr;
  EXPECT_EQ(fs::file_size(dest / "SIG.IMG"), 512u);
  EXPECT_EQ(out, "\nStopped by a signal. The image C:\\SIG.IMG is incomplete: it ends before "
                 "sector 1 of " +
                     std::to_string(diskSectors()) + ".\n");
}

TEST_F(WindowedImage, ReadErrorsStopWithTheirMessage) {
  struct Case {
    const char* name;
    bool disk;
    const char* message;
  };
  const Case cases[] = {
      {"physical", true, "Error reading physical sector 5: image incomplete."},
      {"logical", false, "Error reading logical sector 5: image incomplete."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::destinationAnswer = "C:\\BAD.IMG";
    // A file left by the previous case would bring up the replace question, and the callback would
    // answer that with Enter instead of the error box.
    fs::remove(dest / "BAD.IMG");
    std::string shown;
    keys.onRead = [&] {
      shown = rowText(12);
      keys.push(keyEnter);
    };
    ImageSectorSource source(std::vector<uint8_t>(64 * 512, 0xAB));
    // The physical case fails a sector in the fake BIOS, the logical one in the source object, so
    // both reading paths are covered. Sectors 0 to 4 are kept in each, 2560 bytes.
    if (c.disk) {
      bios.failSector(0x80, 5);
      createDiskImage(2, diskSectors());
    } else {
      source.bad.insert(5);
      createDriveImage(source, 2, 64);
    }
    EXPECT_NE(shown.find(c.message), std::string::npos) << shown;
    EXPECT_EQ(fs::file_size(dest / "BAD.IMG"), 5u * 512) << "sectors before the bad one stay";
  }
}

TEST_F(WindowedImage, FullDestinationReportsTheWriteFailure) {
  test::FullDestination full(dest / "full");
  if (!full.active()) GTEST_SKIP() << "cannot limit the destination here";
  // 2 MiB fails while streaming; 140 sectors fit but for the last block, written at the end.
  for (uint32_t sectors : {4096u, 140u}) {
    SCOPED_TRACE(sectors);
    test::destinationAnswer = "C:\\full\\BIG.IMG";
    fs::remove(dest / "full" / "BIG.IMG");
    std::string shown;
    keys.onRead = [&] {
      shown = rowText(12);
      keys.push(keyEnter);
    };
    ZeroSource zeros;
    createDriveImage(zeros, 2, sectors);
    EXPECT_NE(shown.find("Error writing file."), std::string::npos) << shown;
    EXPECT_LE(fs::file_size(dest / "full" / "BIG.IMG"), 64u * 1024);
  }
}

TEST_F(WindowedImage, UnwritableFolderReportsTheCreateFailure) {
  test::destinationAnswer = "C:\\NOFOLDER\\X.IMG";
  std::string shown;
  keys.onRead = [&] {
    shown = rowText(12);
    keys.push(keyEnter);
  };
  // The folder NOFOLDER is not made beforehand, so the file cannot be created, and the box uses
  // the same text as a failed write.
  createDiskImage(2, 10);
  EXPECT_NE(shown.find("Error writing file."), std::string::npos) << shown;
}

// The bar, seen while the message box of a read error waits: its last drawing was at the last
// multiple of the step before the bad sector.
TEST_F(WindowedImage, ProgressBarFillsInProportion) {
  struct Case {
    const char* name;
    uint8_t letter;
    uint32_t total;
    uint32_t bad;
    int filled;
  };
  // The fill is rounded down by integer division. With sector 5000 bad, the last drawing is at
  // 4096, and 4096 * 50 / 10000 gives 20 cells of 50; the floppy case gives 64 * 50 / 200 = 16. In
  // the third case only sector 0 was drawn, so the bar is empty.
  const Case cases[] = {
      {"drive, every 2048 sectors", 2, 10000, 5000, 4096 * 50 / 10000},
      {"floppy, every 64 sectors", 0, 200, 100, 64 * 50 / 200},
      {"smaller than the bar", 3, 10, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::destinationAnswer = "C:\\BAR.IMG";
    fs::remove(dest / "BAR.IMG");
    std::string bar, title;
    keys.onRead = [&] {
      bar = rowText(8, 15, 50);
      title = rowText(5, 12, 56);
      keys.push(keyEnter);
    };
    ImageSectorSource source(std::vector<uint8_t>(c.total * 512ull, 1));
    source.bad.insert(c.bad);
    createDriveImage(source, c.letter, c.total);
    EXPECT_NE(title.find("Wait"), std::string::npos);
    EXPECT_EQ(bar, std::string(c.filled, '\xB2') + std::string(50 - c.filled, '\xB0'));
  }
}

// A run of sectors read in one call redraws the bar once, as the last step in it calls for; a run
// with no step in it leaves the bar as it is.
TEST_F(WindowedImage, RunOfSectorsDrawsTheBarOfItsLastStep) {
  ImageScreen screen(2048, "Error reading physical sector");
  screen.begin("C:\\RUN.IMG", 10000);
  const auto bar = [](int filled) {
    return std::string(filled, '\xB2') + std::string(50 - filled, '\xB0');
  };
  screen.progressRun(2048, 6143, 10000);  // steps 2048 and 4096
  EXPECT_EQ(rowText(8, 15, 50), bar(4096 * 50 / 10000));
  screen.progressRun(6145, 8000, 10000);
  EXPECT_EQ(rowText(8, 15, 50), bar(4096 * 50 / 10000));
  screen.progressRun(8001, 8192, 10000);
  EXPECT_EQ(rowText(8, 15, 50), bar(8192 * 50 / 10000));
}

TEST_F(WindowedImage, WaitWindowTexts) {
  test::destinationAnswer = "C:\\W.IMG";
  std::string row7, row9;
  keys.onRead = [&] {
    row7 = rowText(7, 12, 56);
    row9 = rowText(9, 12, 56);
    keys.push(keyEnter);
  };
  // The failing sector makes the run wait for a key with the window still open. A complete image
  // waits for none, and the rows would stay empty.
  bios.failSector(0x80, 1);
  createDiskImage(2, 10);
  EXPECT_EQ(row7.substr(3, 44), "Creating image of the drive. Please wait ...");
  EXPECT_EQ(row9.substr(24, 29), "(Press [ESC] to stop process)");
}

// Sizes at the 1 GB piece boundary, on a source that costs nothing to read.
TEST(ImagePieces, ExactlyOnePieceAndOneSectorMore) {
  CheapFolder dest;
  DosDrivesScope drives(dest.path());
  ScopedFakeConsole keys;
  ZeroSource zeros;

  test::destinationAnswer = "C:\\Drive_C.dim";
  // A piece is 2097152 sectors of 512 bytes. An image of exactly that size must not open a second,
  // empty piece.
  createDriveImage(zeros, 2, kImagePartSectors);
  EXPECT_EQ(fs::file_size(dest / "Drive_C.dim"), 1073741824ull);
  EXPECT_FALSE(fs::exists(dest / "Drive_C.001"));
  // The first gigabyte is removed before the next is written, which halves the space the test
  // needs.
  fs::remove(dest / "Drive_C.dim");

  test::destinationAnswer = "C:\\IMAGE.X";
  createDriveImage(zeros, 2, kImagePartSectors + 1);
  EXPECT_EQ(fs::file_size(dest / "IMAGE.X"), 1073741824ull);
  EXPECT_EQ(fs::file_size(dest / "IMAG001"), 512u);
  EXPECT_EQ(keys.reads, 0);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// DosDrivesScope is not used here because it swaps in the scripted answer; this test needs the
// real dialog, so it maps and clears drive C: itself. Esc is supplied at each key wait, which lets
// the dialog end.
TEST(ImageDestination, AsksTheDestinationDialog) {
  test::TempFolder dest;
  clearDosDrives();
  setDosDrive('C', dest.path().string());
  ScopedFakeConsole keys;
  std::string title;
  keys.onRead = [&] {
    title = rowText(2);
    keys.push(keyEsc);
  };
  createDiskImage(2, 10);
  clearDosDrives();
  EXPECT_NE(title.find("SAVE IN DOS REAL MODE"), std::string::npos) << title;
  EXPECT_TRUE(std::filesystem::is_empty(dest.path())) << "Esc in the dialog cancels";
}

}  // namespace
}  // namespace kv
