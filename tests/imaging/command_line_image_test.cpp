#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "disk/physical_drive.h"
#include "imaging/image_text.h"
#include "imaging/image_series.h"
#include "imaging/imaging_support.h"
#include "platform/fake_console.h"
#include "platform/host_bios_disk.h"
#include "platform/services.h"
#include "shell/command_line.h"
#include "shell/startup.h"
#include "support/image_bios.h"
#include "support/temp_folder.h"
#include "ui/screen.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::CheapFolder;
using test::DosDrivesScope;
using test::ImageBiosDisk;
using test::TempFolder;

// A disk whose sector k is filled with the byte k + 1 (mod 256).
std::vector<uint8_t> numberedDisk(uint32_t sectors) {
  // The ull suffix makes the product 64-bit, so a large sector count does not wrap.
  std::vector<uint8_t> bytes(sectors * 512ull);
  for (uint32_t k = 0; k < sectors; ++k)
    std::fill_n(bytes.begin() + k * 512ull, 512, static_cast<uint8_t>(k + 1));
  return bytes;
}

// Member order matters: drives is built from dest.path(), so dest has to be declared before it.
// The disk sits at BIOS number 81h, which is index 1 for imageDiskToPath but slot 3 in
// physicalDrives.
class CommandLineImage : public ::testing::Test {
 protected:
  // The BIOS is installed before detection so that detection finds the new disk. Tests with
  // several cases call this again on the same bios to replace the disk between runs.
  void attach(std::vector<uint8_t> disk) {
    bios.attachBytes(0x81, std::move(disk));
    bios.install();
    detectPhysicalDrives();
  }
  void SetUp() override { dosTextCapture = &out; }
  // Cleared while out still exists, so later output cannot go to a destroyed string.
  void TearDown() override { dosTextCapture = nullptr; }

  std::string out;
  TempFolder dest;
  DosDrivesScope drives{dest.path()};
  ImageBiosDisk bios;
  ScopedFakeConsole keys;
};

TEST_F(CommandLineImage, ReportsProgressAndSuccess) {
  attach(numberedDisk(5000));
  imageDiskToPath(1, "C:\\");
  // Progress appears every 2048 sectors with the percentage rounded down: 2048 of 5000 is 40.96
  // and prints as 40, 4096 of 5000 is 81.92 and prints as 81. The lines end in \r so that they
  // overwrite one another, and the final one adds \n.
  EXPECT_EQ(out,
            "\nSaving image for HDD 81h into the file C:\\Drive_81.hdd ...\n"
            "(Press [ESC] to stop process)\n"
            "0% complete (0 sectors)\r"
            "40% complete (2048 sectors)\r"
            "81% complete (4096 sectors)\r"
            "100% complete (5000 sectors)\r\n"
            "Disk Image has been created successfully.\n\n");
  const std::vector<uint8_t> disk = numberedDisk(5000);
  // Compared inside EXPECT_TRUE, so a mismatch does not print both 2,560,000-byte strings.
  EXPECT_TRUE(TempFolder::readFile(dest / "Drive_81.hdd") == std::string(disk.begin(), disk.end()));
}

// Standard output that is no terminal (a pipe, a log file) gets plain lines: no percentage
// lines written over each other, the last one once, ended by the result's line break.
TEST_F(CommandLineImage, WithoutATerminalPrintsPlainLines) {
  attach(numberedDisk(5000));
  EXPECT_EQ(imageDiskToPath(1, "C:\\", {}, false), kImageExitComplete);
  EXPECT_EQ(out,
            "\nSaving image for HDD 81h into the file C:\\Drive_81.hdd ...\n"
            "(Press [ESC] to stop process)\n"
            "100% complete (5000 sectors)\n"
            "Disk Image has been created successfully.\n\n");
}

// A bad sector does not end the image. Its place is kept with zeros, so the sectors after it stay
// at their offsets, and the run ends as incomplete instead of successful.
TEST_F(CommandLineImage, UnreadableSectorIsReportedZeroFilledAndCounted) {
  attach(numberedDisk(40));
  bios.failSector(0x81, 7);
  EXPECT_EQ(imageDiskToPath(1, "C:\\"), kImageExitIncomplete);
  EXPECT_NE(out.find("Error reading physical sector 7.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("100% complete (40 sectors)\r\nDisk Image has been created, but it is "
                     "incomplete:\n1 sector could not be read and is zeros in the image.\n\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("successfully"), std::string::npos);
  std::vector<uint8_t> expected = numberedDisk(40);
  // Sector 7 was filled with the byte 8, so zeros here cannot be mistaken for data that was read.
  std::fill_n(expected.begin() + 7 * 512, 512, uint8_t{0});
  EXPECT_TRUE(TempFolder::readFile(dest / "Drive_81.hdd") ==
              std::string(expected.begin(), expected.end()));
}

// Interrupted runs leave the part already written, while refused runs write nothing. Esc and the
// signals take effect after sector 0 has been written, hence "sector 1 of 100" and 512 bytes.
TEST_F(CommandLineImage, StopCases) {
  struct Case {
    const char* name;
    const char* prefix;
    // When set, a 3-byte file already has the image's name; a size of 3 afterwards shows it was
    // not overwritten.
    bool existing;
    int signal;  // 0, or a signal that arrives during the image
    bool esc;
    const char* ending;
    uint64_t size;  // of the image file afterwards
    int status;
  };
  const Case cases[] = {
      {"existing first file", "C:\\", true, 0, false, "File already exists.\nProcess stopped.\n\n",
       3, kImageExitNotStarted},
      {"folder missing", "C:\\NONE\\", false, 0, false,
       "Error creating file.\nThe folder C:\\NONE does not exist; make it first.\n"
       "Process stopped.\n\n",
       0, kImageExitNotStarted},
      {"Esc", "C:\\", false, 0, true,
       "\nProcess stopped at sector 1 of 100: the image is incomplete.\n\n", 512,
       kImageExitIncomplete},
      {"SIGTERM", "C:\\", false, SIGTERM, false,
       "\nStopped by a signal.\nProcess stopped at sector 1 of 100: the image is incomplete.\n\n",
       512, kImageExitIncomplete},
      {"SIGHUP", "C:\\", false, SIGHUP, false,
       "\nStopped by a signal.\nProcess stopped at sector 1 of 100: the image is incomplete.\n\n",
       512, kImageExitIncomplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    attach(numberedDisk(100));
    // The previous case may have left an image, which would turn this case into "File already
    // exists".
    fs::remove(dest / "Drive_81.hdd");
    if (c.existing) TempFolder::writeFile(dest / "Drive_81.hdd", "old");
    if (c.esc) keys.push(keyEsc);
    out.clear();
    int status = 0;
    if (c.signal != 0) {
      // Scoped to this block, so the signal object is gone before the next case starts.
      test::PendingSignal arrived(c.signal);
      status = imageDiskToPath(1, c.prefix);
    } else {
      status = imageDiskToPath(1, c.prefix);
    }
    EXPECT_EQ(status, c.status);
    const std::string header = std::string("\nSaving image for HDD 81h into the file ") + c.prefix +
                               "Drive_81.hdd ...\n(Press [ESC] to stop process)\n";
    EXPECT_EQ(out, header + c.ending);
    std::error_code ec;
    // This overload of file_size throws for a missing file, so absence is tested first and counted
    // as 0.
    uint64_t size = fs::exists(dest / "Drive_81.hdd") ? fs::file_size(dest / "Drive_81.hdd") : 0;
    EXPECT_EQ(size, c.size);
  }
}

// A path that no DOS drive can take is explained before anything is written: a Linux path, one
// with / between its folders, one without a drive letter, a letter with no folder behind it.
TEST_F(CommandLineImage, PathsThatCannotTakeTheImageAreExplained) {
  struct Case {
    const char* name;
    const char* given;
    const char* explanation;
  };
  const Case cases[] = {
      {"Linux path", "/tmp/Out",
       "The path /tmp/Out is a Linux path; -image81h= takes a DOS path such as C:\\.\n"
       "Map the folder to a DOS drive with --drive and give that drive, for example:\n"
       "  korvedan --drive C=/tmp/Out '-image81h=C:\\'\n"},
      {"relative Linux path", "out/img/",
       "The path out/img/ is a Linux path; -image81h= takes a DOS path such as C:\\.\n"
       "Map the folder to a DOS drive with --drive and give that drive, for example:\n"
       "  korvedan --drive C=out/img/ '-image81h=C:\\'\n"},
      {"slashes after a letter", "c:/img/",
       "The path c:/img/ has / between its folders: a DOS path uses \\ (for example "
       "C:\\IMAGES\\).\n"},
      {"no drive letter", "IMG\\",
       "The path IMG\\ does not start with a drive letter; -image81h= takes a DOS path such as "
       "C:\\ or C:\\IMAGES\\.\n"},
      {"floppy B:", "B:\\",
       "Drive B: stands for no folder; give a drive that does, for example:\n"
       "  korvedan --drive C=/mnt/images '-image81h=C:\\'\n"},
      {"drive without a folder", "d:\\",
       "Drive D: has no folder behind it. Give it one with --drive D=DIR, for example:\n"
       "  korvedan --drive D=/mnt/images '-image81h=D:\\'\n"},
  };
  attach(numberedDisk(10));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    out.clear();
    // Both spellings are passed: the upper-case path and the text as typed. The messages quote the
    // typed one, so /tmp/Out keeps its case in the explanation.
    DynString upper(c.given);
    upper.toUpper();
    EXPECT_EQ(imageDiskToPath(1, upper, c.given), kImageExitNotStarted);
    EXPECT_EQ(out, std::string("\n") + c.explanation + "Process stopped.\n\n");
  }
  EXPECT_TRUE(fs::is_empty(dest.path()));
}

// The keyboard is polled every 64 sectors and after every failed read, so Esc is seen at once on
// a failing disk.
TEST_F(CommandLineImage, EscIsSeenRightAfterAFailedRead) {
  attach(numberedDisk(1000));
  bios.failSector(0x81, 5);
  keys.push({'x', keyEsc});  // 'x' is taken at sector 0 and dropped
  imageDiskToPath(1, "C:\\");
  // Five good sectors and the zero-filled sector 5 make six. Without the poll after a failed read,
  // Esc would wait until sector 64.
  EXPECT_EQ(fs::file_size(dest / "Drive_81.hdd"), 6u * 512);
  const std::string tail =
      "0% complete (0 sectors)\rError reading physical sector 5.\n"
      "\nProcess stopped at sector 6 of 1000: the image is incomplete.\n"
      "1 sector could not be read and is zeros in the image.\n\n";
  // Guards the unsigned subtraction below, which would wrap if the output were shorter than the
  // tail.
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST_F(CommandLineImage, EmptyDiskGivesAnEmptyImageAndSuccess) {
  attach(numberedDisk(10));
  // Set after attach, because detection fills in the drive table. With a total of zero the
  // progress line must still read 100%, and an empty file is created.
  physicalDrives[3].totalSectors = 0;
  EXPECT_EQ(imageDiskToPath(1, "C:\\"), kImageExitComplete);
  EXPECT_EQ(fs::file_size(dest / "Drive_81.hdd"), 0u);
  EXPECT_NE(out.find("100% complete (0 sectors)\r\nDisk Image has been created successfully.\n\n"),
            std::string::npos);
}

TEST_F(CommandLineImage, FullDestinationStopsWithWriteError) {
  test::FullDestination full(dest / "full");
  if (!full.active()) GTEST_SKIP() << "cannot limit the destination here";
  // 2 MiB fails while streaming; 140 sectors fit but for the last block, written at the end.
  for (uint32_t sectors : {4096u, 140u}) {
    SCOPED_TRACE(sectors);
    // Removes what the first size left behind; otherwise the second run would be refused because
    // the file exists.
    fs::remove(dest / "full" / "Drive_81.hdd");
    attach(numberedDisk(sectors));
    out.clear();
    EXPECT_EQ(imageDiskToPath(1, "C:\\full\\"), kImageExitIncomplete);
    EXPECT_NE(out.find("\nError writing file.\nProcess stopped.\n\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("successfully"), std::string::npos);
  }
}

TEST_F(CommandLineImage, OptionOfTheCommandLineRunsTheImage) {
  attach(numberedDisk(3));
  // The hook is global, so the former value is put back after the parse for the sake of other
  // tests.
  auto saved = commandLineImageHook;
  installImagingHooks();
  fs::create_directory(dest / "img");
  char prog[] = "korvedan", arg[] = "-image81h=c:\\img\\";
  char* argv[] = {prog, arg};
  EXPECT_FALSE(parseCommandLine(2, argv));
  commandLineImageHook = saved;
  EXPECT_EQ(fs::file_size(dest / "img" / "Drive_81.hdd"), 3u * 512);
  // The option is typed in lower case but reported in upper case, and C:\IMG still finds the host
  // folder named img.
  EXPECT_NE(out.find("into the file C:\\IMG\\Drive_81.hdd ..."), std::string::npos) << out;
}

// The disk as the program serves it, an image file behind the host BIOS disk: the image is read in
// runs of 1 MiB straight from the file (one host read each, the block cache left alone), polled
// for Esc and held signals once per run, and prints and writes what a disk read sector by sector
// does.
class HostDiskImage : public ::testing::Test {
 protected:
  void SetUp() override {
    dosTextCapture = &out;
    const std::vector<uint8_t> disk = numberedDisk(kSectors);
    TempFolder::writeFile(dest / "disk.raw", std::string(disk.begin(), disk.end()));
    HostDiskOpenResult opened = HostDisk::open((dest / "disk.raw").string());
    ASSERT_TRUE(opened.disk) << opened.error;
    host = opened.disk.get();
    bios.setHardDisk(1, std::move(opened.disk), HostGeometry{255, 2048});
    setBiosDisk(&bios);
    resetPhysicalDrives();
    detectPhysicalDrives();
    fs::create_directory(dest / "out");
  }
  void TearDown() override {
    dosTextCapture = nullptr;
    setBiosDisk(nullptr);
    resetPhysicalDrives();
  }
  std::string image() const { return TempFolder::readFile(dest / "out" / "Drive_81.hdd"); }
  std::string diskBytes(uint32_t sectors) const {
    const std::vector<uint8_t> disk = numberedDisk(sectors);
    return std::string(disk.begin(), disk.end());
  }

  static constexpr uint32_t kSectors = 5000;
  std::string out;
  TempFolder dest;
  DosDrivesScope drives{dest.path()};
  HostBiosDisk bios;
  HostDisk* host = nullptr;
  ScopedFakeConsole keys;
};

TEST_F(HostDiskImage, ReadsInRunsAndReportsAsSectorBySector) {
  const uint64_t readsBefore = host->hostReads();
  EXPECT_EQ(imageDiskToPath(1, "C:\\OUT\\"), kImageExitComplete);
  EXPECT_EQ(host->hostReads() - readsBefore, 3u) << "2048, 2048 and 904 sectors";
  EXPECT_EQ(out,
            "\nSaving image for HDD 81h into the file C:\\OUT\\Drive_81.hdd ...\n"
            "(Press [ESC] to stop process)\n"
            "0% complete (0 sectors)\r"
            "40% complete (2048 sectors)\r"
            "81% complete (4096 sectors)\r"
            "100% complete (5000 sectors)\r\n"
            "Disk Image has been created successfully.\n\n");
  EXPECT_TRUE(image() == diskBytes(kSectors));
}

TEST_F(HostDiskImage, EscAndSignalsStopAfterTheFirstRun) {
  struct Case {
    const char* name;
    int signal;  // 0 for Esc
    const char* ending;
  };
  const Case cases[] = {
      {"Esc", 0, "\nProcess stopped at sector 2048 of 5000: the image is incomplete.\n\n"},
      {"SIGINT", SIGINT,
       "\nStopped by a signal.\nProcess stopped at sector 2048 of 5000: the image is "
       "incomplete.\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dest / "out" / "Drive_81.hdd");
    out.clear();
    if (c.signal == 0) {
      keys.push(keyEsc);
      EXPECT_EQ(imageDiskToPath(1, "C:\\OUT\\"), kImageExitIncomplete);
    } else {
      test::PendingSignal arrived(c.signal);
      EXPECT_EQ(imageDiskToPath(1, "C:\\OUT\\"), kImageExitIncomplete);
    }
    const std::string ending = c.ending;
    ASSERT_GE(out.size(), ending.size());
    EXPECT_EQ(out.substr(out.size() - ending.size()), ending);
    EXPECT_TRUE(image() == diskBytes(2048));
  }
}

// A sparse disk of one piece and one sector more: the second file holds the last sector.
TEST(CommandLineImagePieces, SecondPieceIsAnnouncedAndHoldsTheRest) {
  CheapFolder dest;
  DosDrivesScope drives(dest.path());
  ScopedFakeConsole keys;
  fs::path disk = dest / "disk.raw";
  {
    int fd = ::open(disk.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Extending the file by truncation leaves a hole that reads as zeros, so a disk of 1 GiB plus
    // one sector takes little space. Just the last sector gets data.
    ASSERT_EQ(::ftruncate(fd, (kImagePartSectors + 1) * 512ll), 0);
    ASSERT_EQ(::pwrite(fd, "LAST", 4, kImagePartSectors * 512ll), 4);
    ::close(fd);
  }
  ImageBiosDisk bios;
  ASSERT_TRUE(bios.attachFile(0x80, disk.string()));
  bios.install();
  detectPhysicalDrives();
  fs::create_directory(dest / "out");
  std::string out;
  dosTextCapture = &out;
  imageDiskToPath(0, "C:\\OUT\\");
  // This test has no fixture to reset the capture, so it is done by hand before out goes out of
  // scope.
  dosTextCapture = nullptr;
  EXPECT_NE(out.find("C:\\OUT\\Drive_80.hdd having size 1GB has been created successfully.\n"
                     "Saving image for HDD 80h continues. File C:\\OUT\\Drive_80.001 ...\n"),
            std::string::npos);
  EXPECT_NE(out.find("100% complete (2097153 sectors)\r\nDisk Image has been created"),
            std::string::npos);
  // A full piece is 2097152 sectors of 512 bytes, or 1073741824 bytes; the one remaining sector of
  // the 2097153 goes to the .001 file.
  EXPECT_EQ(fs::file_size(dest / "out" / "Drive_80.hdd"), 1073741824ull);
  EXPECT_EQ(TempFolder::readFile(dest / "out" / "Drive_80.001"),
            std::string("LAST") + std::string(508, '\0'));
}

}  // namespace
}  // namespace kv
