// A destination whose file system lies on a disk being examined (here the temporary folder's own
// file system is registered as the examined device, as a folder on a mount of the examined disk
// would be): scripts, the command-line image and the configuration dump refuse it with status 2
// and write nothing unless --allow-same-disk; the screen asks once, No by default.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "faults/fault_support.h"
#include "imaging/image_screen.h"
#include "imaging/image_text.h"
#include "imaging/mbr_backup.h"
#include "platform/dos_files.h"
#include "platform/examined_devices.h"
#include "platform/services.h"
#include "recovery/destination.h"
#include "recovery/recovery_support.h"
#include "shell/config_dump.h"
#include "support/image_source.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

const std::string kQuestionStart = "The destination is on a disk being examined:";

// The file system of `folder` stands for one on the examined disk while this lives.
class ExaminedFileSystem {
 public:
  explicit ExaminedFileSystem(const fs::path& folder) {
    struct stat st{};
    EXPECT_EQ(::stat(folder.c_str(), &st), 0);
    dev_ = st.st_dev;
    protectExaminedDevice(dev_);
  }
  ~ExaminedFileSystem() { releaseExaminedDevice(dev_); }

 private:
  dev_t dev_ = 0;
};

// Runs the program's command line in-process; standard error is captured.
int runCommand(std::vector<std::string> args, std::string& err) {
  args.insert(args.begin(), "korvedan");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStderr();
  int status = runCli(static_cast<int>(args.size()), argv.data());
  err = testing::internal::GetCapturedStderr();
  return status;
}

TEST(SameDiskScripts, RecoverRefusesADestinationOnTheExaminedDiskUnlessAllowed) {
  TempFolder work;
  ExaminedFileSystem examined(work.path());
  const std::string image = test::fixturePath("mbr_disk.img");
  const fs::path to = work / "out/C";
  std::string err;
  EXPECT_EQ(runCommand({"recover", "--hdd", image, "C:", "--to", to.string()}, err), 2);
  EXPECT_NE(err.find("--to " + to.string() + " is on a disk being examined"), std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(work / "out")) << "the folder was made";

  EXPECT_EQ(runCommand({"recover", "--hdd", image, "C:", "--to", to.string(), "--allow-same-disk"},
                       err),
            0)
      << err;
  EXPECT_NE(err.find("warning: --to " + to.string() + " is on a disk being examined"),
            std::string::npos)
      << err;
  EXPECT_EQ(TempFolder::readFile(to / "HELLO.TXT").size(), 28u);
}

// Standard output sent into a file on the examined disk is refused by every subcommand.
TEST(SameDiskScripts, OutputRedirectedOntoTheExaminedDiskIsRefused) {
  TempFolder work;
  ExaminedFileSystem examined(work.path());
  const std::string image = test::fixturePath("mbr_disk.img");
  const fs::path listing = work / "listing.txt";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    bool written;
  };
  const Case cases[] = {
      {"ls", {"ls", "--hdd", image, "C:"}, 2, false},
      {"cat", {"cat", "--hdd", image, "C:", "HELLO.TXT"}, 2, false},
      {"list", {"list", "--hdd", image}, 2, false},
      {"ls allowed", {"ls", "--hdd", image, "C:", "--allow-same-disk"}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int file = ::open(listing.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    ::dup2(file, STDOUT_FILENO);
    ::close(file);
    std::string err;
    const int status = runCommand(c.args, err);
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    EXPECT_EQ(status, c.status) << err;
    EXPECT_EQ(fs::file_size(listing) > 0, c.written);
    if (!c.written) {
      EXPECT_NE(err.find("standard output is on a disk being examined"), std::string::npos) << err;
    }
  }
}

// D: and A: stand for a folder on the examined disk; hard disk 80h is the MBR fixture.
class SameDiskWriters : public ::testing::Test {
 protected:
  SameDiskWriters() {
    fs::copy_file(test::fixturePath("mbr_disk.img"), images / "disk.img");
    disk = std::make_unique<test::BadMapDisk>((images / "disk.img").string(), std::set<uint64_t>{});
    clearDosDrives();
    resetDestinationMemory();
    setDosDrive('D', dest.path().string());
    setDosDrive('A', dest.path().string());
  }
  ~SameDiskWriters() override {
    setSameDiskAllowed(false);
    disk.reset();
    clearDosDrives();
  }
  size_t filesInDest() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dest.path()), {}));
  }

  TempFolder images, dest;
  ExaminedFileSystem examined{dest.path()};
  std::unique_ptr<test::BadMapDisk> disk;
  test::ScriptedKeys keys;
};

TEST_F(SameDiskWriters, CommandLineImageAndDumpRefuseUnlessAllowed) {
  std::string out;
  dosTextCapture = &out;
  EXPECT_EQ(imageDiskToPath(0, "D:\\"), kImageExitNotStarted);
  EXPECT_NE(out.find("D:\\ is on a disk being examined"), std::string::npos) << out;
  out.clear();
  EXPECT_EQ(writeConfigurationDump(), kDumpNotWritten);
  EXPECT_NE(out.find("A:\\ is on a disk being examined"), std::string::npos) << out;
  EXPECT_EQ(filesInDest(), 0u);

  setSameDiskAllowed(true);
  testing::internal::CaptureStderr();
  EXPECT_EQ(imageDiskToPath(0, "D:\\"), kImageExitComplete);
  EXPECT_EQ(writeConfigurationDump(), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  dosTextCapture = nullptr;
  EXPECT_NE(err.find("warning: D:\\ is on a disk being examined"), std::string::npos) << err;
  EXPECT_NE(err.find("warning: A:\\ is on a disk being examined"), std::string::npos) << err;
  EXPECT_TRUE(fs::exists(dest / "TEST_HDD.DAT"));
  EXPECT_EQ(filesInDest(), 2u);  // the image and the dump
}

// The screen's question comes once, before anything is written; only Y goes on. In the
// destination dialog, No keeps the dialog open to choose another folder.
TEST_F(SameDiskWriters, TheScreenAsksOnceAndOnlyYesWrites) {
  struct Case {
    const char* name;
    uint16_t answer;
    bool written;
  };
  const Case cases[] = {
      {"Y", 'Y', true}, {"N", 'N', false}, {"Enter", keyEnter, false}, {"Esc", keyEsc, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keys.screens.clear();
    keys.add({keyEnter /* Ok */, c.answer});
    if (!c.written) keys.add({keyEsc});  // the dialog is still open
    EXPECT_EQ(chooseDestination("A.TXT", true, 1u << 3).str(), c.written ? "D:\\A.TXT" : "");
    EXPECT_EQ(keys.countScreensWith(kQuestionStart), 1);
    EXPECT_EQ(keys.left(), 0u);

    // The MBR backup onto A:.
    keys.screens.clear();
    keys.add({c.answer});
    if (c.written) keys.add({keyEnter /* the saved window */});
    EXPECT_TRUE(backupMbr(kFirstHardDiskIndex));
    EXPECT_EQ(keys.countScreensWith(kQuestionStart), 1);
    EXPECT_EQ(fs::exists(dest / "HDD80h.MBR"), c.written);
    fs::remove(dest / "HDD80h.MBR");
    EXPECT_EQ(keys.left(), 0u);
  }
}

}  // namespace
}  // namespace kv
