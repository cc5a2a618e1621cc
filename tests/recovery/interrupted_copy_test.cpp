// A fatal signal during a copy: the file being written is removed before the program ends, so
// nothing cut short stays under the file's name; a file already complete, or one that is not
// the file named any more, is left alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/dos_files.h"
#include "platform/dos_host_guard.h"
#include "platform/part_files.h"
#include "recovery/copy_screen.h"
#include "recovery/recovery_support.h"

namespace kv {
namespace {

using test::HostDriveD;
using test::TempFolder;

// What the terminal's handler does before it gives the terminal back and re-raises.
extern "C" void removeAndDie(int sig) {
  removeFileBeingWritten();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// What the handlers do when writer threads may be filling files too.
extern "C" void endAndDie(int sig) {
  endFileWriting();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Sectors of the scripted reader, of which reading `raiseAt` sends SIGTERM to the process.
class SignallingSource : public SectorSource {
 public:
  explicit SignallingSource(SectorSource& inner) : inner_(inner) {}
  uint16_t readOne(uint64_t n, std::span<uint8_t> out) override {
    if (n == raiseAt) std::raise(signal);
    return inner_.read(n, 1, out).status;
  }
  uint32_t raiseAt = 0xFFFFFFFF;
  int signal = SIGTERM;

 private:
  SectorSource& inner_;
};

class SignalledFileSystem : public test::ScriptedFileSystem {
 public:
  SignalledFileSystem() { source = &signalling; }
  SignallingSource signalling{memory};
};

// The death tests fork: the child copies into the fixture's folder, which the parent examines.
class InterruptedCopy : public ::testing::Test {
 protected:
  void SetUp() override { ref = fs.addFile(std::string(10 * 512, 'z')); }
  void copy(const char* path) {
    std::signal(SIGTERM, removeAndDie);
    ASSERT_NE(fs.openFile(ref, 10 * 512, 0, {}), 0);
    copyFile(command, fs, 10 * 512, path);
  }

  HostDriveD drive;
  SignalledFileSystem fs;
  CopyCommand command;
  uint32_t ref = 0;
};

TEST_F(InterruptedCopy, FileBeingWrittenIsRemovedWhenASignalEndsTheProgram) {
  EXPECT_EXIT(
      {
        test::ScriptedKeys keys;
        fs.signalling.raiseAt = fs.files[ref][0].start + 4;  // after four sectors were written
        copy("D:\\CUT.BIN");
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_FALSE(std::filesystem::exists(drive / "CUT.BIN"));
}

// A file that replaces an existing one is written beside it: the signal removes what was
// written, and the existing file stays as it was.
TEST_F(InterruptedCopy, ReplacedFileBeingWrittenIsRemovedToo) {
  TempFolder::writeFile(drive / "OLD.BIN", "old");
  EXPECT_EXIT(
      {
        test::ScriptedKeys keys;
        command.replacePolicy = replaceAll;
        fs.signalling.raiseAt = fs.files[ref][0].start + 4;
        copy("D:\\OLD.BIN");
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(drive.files(), (std::map<std::string, std::string>{{"OLD.BIN", "old"}}));
}

// A kill no handler sees (SIGKILL, the out-of-memory killer, a power cut) part way through a file
// of several blocks: nothing cut short is left under the file's name, only its temporary file.
// The same copy again, keeping existing files as a script's rerun does, removes what the killed
// run left (but not the temporary file of a writer still alive, which holds its lock) and writes
// the file whole; a file under its name of the source's size is then taken as done.
TEST_F(InterruptedCopy, KilledCopyLeavesNoCutFileAndTheSameCopyAgainCompletesIt) {
  const std::string data = [] {
    std::string d(3u << 20, '\0');
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<char>(i * 7 + i / 4099);
    return d;
  }();
  SignalledFileSystem big;
  const uint32_t file = big.addFile(data);
  auto copyBig = [&] {
    command = CopyCommand();
    command.replacePolicy = replaceSkip;
    ASSERT_NE(big.openFile(file, data.size(), 0, {}), 0);
    copyFile(command, big, data.size(), "D:\\BIG.BIN");
    big.closeFile();
  };
  const std::string left = std::string(".BIG.BIN") + std::string(kPartSuffix);
  EXPECT_EXIT(
      {
        test::ScriptedKeys keys;
        big.signalling.signal = SIGKILL;
        big.signalling.raiseAt = big.files[file][0].start + 5000;  // past two 1 MiB blocks
        copyBig();
      },
      ::testing::KilledBySignal(SIGKILL), "");
  std::map<std::string, std::string> files = drive.files();
  EXPECT_EQ(files.count("BIG.BIN"), 0u) << "a file cut short under its name";
  ASSERT_EQ(files.count(left), 1u);
  EXPECT_EQ(files[left].size(), 2u << 20);

  // Another program, alive, filling a temporary file of its own in the same folder.
  const std::string live = std::string(".LIVE.BIN") + std::string(kPartSuffix);
  TempFolder::writeFile(drive / live, "live");
  const int held = ::open((drive / live).c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  test::ScriptedKeys keys;
  copyBig();
  EXPECT_EQ(command.restored, 1u);
  files = drive.files();
  EXPECT_EQ(files.size(), 2u);
  EXPECT_TRUE(files["BIG.BIN"] == data) << "BIG.BIN is not whole";
  EXPECT_EQ(files[live], "live");
  ::close(held);
  copyBig();
  EXPECT_EQ(command.restored, 0u);
  EXPECT_EQ(command.skipped, 1u);
}

// A folder another live program holds (it makes temporary files there) is not swept, whatever
// its temporary files' own locks; once no program holds it, its leftovers go.
TEST_F(InterruptedCopy, AFolderALiveWriterHoldsIsNotSwept) {
  const std::string left = std::string(".OLD.BIN") + std::string(kPartSuffix);
  TempFolder::writeFile(drive / left, "left");
  const std::string folder = (drive / ".").string();
  const int holder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(holder, 0);
  holdFolderForParts(holder);
  test::ScriptedKeys keys;
  copy("D:\\NEW.BIN");
  EXPECT_EQ(drive.files().count(left), 1u) << "a live writer's temporary file was removed";
  EXPECT_EQ(drive.files().count("NEW.BIN"), 1u);
  ::close(holder);

  // Another run: its first write in the folder sweeps it.
  clearDosDrives();
  setDosDrive('D', folder);
  copy("D:\\NEWER.BIN");
  EXPECT_EQ(drive.files().count(left), 0u);
  EXPECT_EQ(drive.files().count("NEWER.BIN"), 1u);
}

// The temporary name fits the host's name length whatever the file's: a long name is cut, on a
// character boundary, and the file still lands under its whole name.
TEST_F(InterruptedCopy, TemporaryNamesOfLongNamesFitTheHost) {
  const std::string longName = std::string(249, 'x') + "\xC3\xA9.bin";  // 255 bytes
  ASSERT_EQ(longName.size(), 255u);
  const std::string part = partNameFor(longName, 0, 255);
  EXPECT_LE(part.size(), 255u);
  EXPECT_TRUE(isPartName(part));
  EXPECT_EQ(partNameFor("\xC3\xA9\xC3\xA9", 0, 18), "." + std::string("\xC3\xA9") + std::string(kPartSuffix))
      << "a character is never cut in two";
  EXPECT_FALSE(isPartName("notes.korvedan-part"));
  EXPECT_FALSE(isPartName(".korvedan-part"));
  LongNamePaths names;
  test::ScriptedKeys keys;
  ASSERT_NE(fs.openFile(ref, 10 * 512, 0, {}), 0);
  EXPECT_EQ(copyFile(command, fs, 10 * 512, DynString("D:\\" + longName)), 1);
  fs.closeFile();
  EXPECT_EQ(drive.files(), (std::map<std::string, std::string>{{longName, std::string(10 * 512, 'z')}}));
}

// The handlers the command line and the terminal install: the file being written goes, the
// caller's own step runs (the terminal's settings), the signal ends the program; a signal the
// program was started ignoring (nohup) stays ignored.
int stepMarkerFd = -1;
extern "C" void writeStepMarker() {
  if (stepMarkerFd >= 0) (void)!::write(stepMarkerFd, "step", 4);
}

TEST_F(InterruptedCopy, InstalledHandlersRemoveTheFileAndTakeTheCallersStep) {
  const std::string marker = (drive / "step.txt").string();
  EXPECT_EXIT(
      {
        test::ScriptedKeys keys;
        stepMarkerFd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int signals[] = {SIGTERM};
        installEndFileWritingHandlers(signals, writeStepMarker);
        fs.signalling.raiseAt = fs.files[ref][0].start + 4;
        ASSERT_NE(fs.openFile(ref, 10 * 512, 0, {}), 0);
        copyFile(command, fs, 10 * 512, "D:\\CUT.BIN");
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_FALSE(std::filesystem::exists(drive / "CUT.BIN"));
  EXPECT_EQ(TempFolder::readFile(drive / "step.txt"), "step");
  EXPECT_EXIT(
      {
        std::signal(SIGHUP, SIG_IGN);
        const int signals[] = {SIGHUP};
        installEndFileWritingHandlers(signals);
        std::raise(SIGHUP);
        std::_Exit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

// Create-new can name the file it makes from the same resolution of the path; plain create-new
// names nothing.
TEST_F(InterruptedCopy, CreateNewNamesTheFileItMakesWhenAsked) {
  uint16_t h = dosCreateNewFileBeingWritten("D:\\NEW.BIN");
  ASSERT_NE(h, 0);
  removeFileBeingWritten();
  EXPECT_FALSE(std::filesystem::exists(drive / "NEW.BIN"));
  dosClose(h);
  clearFileBeingWritten();
  h = dosCreateNewFile("D:\\PLAIN.BIN");
  ASSERT_NE(h, 0);
  removeFileBeingWritten();
  EXPECT_TRUE(std::filesystem::exists(drive / "PLAIN.BIN"));
  dosClose(h);
  EXPECT_EQ(dosCreateNewFileBeingWritten("D:\\PLAIN.BIN"), 0);  // exists: nothing made or named
  removeFileBeingWritten();
  EXPECT_TRUE(std::filesystem::exists(drive / "PLAIN.BIN"));
}

// File after file in one folder: each is the one named, and only while its handle is open (a
// descriptor closed without the name forgotten may come back for another file).
TEST_F(InterruptedCopy, EachFileOfAFolderIsNamedWhileItIsOpen) {
  std::filesystem::create_directory(drive / "SUB");
  uint16_t first = dosCreateNewFileBeingWritten("D:\\SUB\\ONE.BIN");
  ASSERT_NE(first, 0);
  clearFileBeingWritten();
  dosClose(first);
  uint16_t second = dosCreateNewFileBeingWritten("D:\\SUB\\TWO.BIN");
  ASSERT_NE(second, 0);
  removeFileBeingWritten();
  EXPECT_TRUE(std::filesystem::exists(drive / "SUB" / "ONE.BIN"));
  EXPECT_FALSE(std::filesystem::exists(drive / "SUB" / "TWO.BIN"));
  dosClose(second);

  uint16_t third = dosCreateNewFileBeingWritten("D:\\SUB\\THREE.BIN");
  ASSERT_NE(third, 0);
  dosClose(third);  // the name is not forgotten first
  uint16_t other = dosCreateNewFile("D:\\SUB\\OTHER.BIN");  // may reuse the descriptor
  ASSERT_NE(other, 0);
  std::filesystem::remove(drive / "SUB" / "THREE.BIN");
  std::filesystem::create_hard_link(drive / "SUB" / "OTHER.BIN", drive / "SUB" / "THREE.BIN");
  removeFileBeingWritten();
  EXPECT_TRUE(std::filesystem::exists(drive / "SUB" / "THREE.BIN"));
  dosClose(other);
}

TEST_F(InterruptedCopy, CompleteFilesAndOtherFilesAreLeftAlone) {
  // A signal after the copy: the file is complete and stays.
  EXPECT_EXIT(
      {
        test::ScriptedKeys keys;
        copy("D:\\WHOLE.BIN");
        std::raise(SIGTERM);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(TempFolder::readFile(drive / "WHOLE.BIN"), std::string(10 * 512, 'z'));

  // The name no longer leads to the file that was being written: nothing is removed.
  TempFolder::writeFile(drive / "SWAP.BIN", "");
  DosResult opened = int21::open("D:\\SWAP.BIN", kDosOpenWrite);
  ASSERT_TRUE(opened.ok());
  ASSERT_TRUE(setFileBeingWritten(static_cast<uint16_t>(opened.value), "D:\\SWAP.BIN"));
  std::filesystem::remove(drive / "SWAP.BIN");
  TempFolder::writeFile(drive / "SWAP.BIN", "someone else's");
  removeFileBeingWritten();
  int21::close(static_cast<uint16_t>(opened.value));
  EXPECT_EQ(TempFolder::readFile(drive / "SWAP.BIN"), "someone else's");
  // A handle and a path that name different files are refused.
  opened = int21::open("D:\\WHOLE.BIN", kDosOpenRead);
  ASSERT_TRUE(opened.ok());
  EXPECT_FALSE(setFileBeingWritten(static_cast<uint16_t>(opened.value), "D:\\SWAP.BIN"));
  removeFileBeingWritten();
  int21::close(static_cast<uint16_t>(opened.value));
  EXPECT_TRUE(std::filesystem::exists(drive / "SWAP.BIN"));
}

// A tree copy whose small files writer threads make: when a fatal signal ends the program part
// way, every file left on the destination is whole (a file being made is removed, none is left
// made and unnamed).
TEST_F(InterruptedCopy, FilesOfWriterThreadsLeftBehindAreWhole) {
  constexpr int kFiles = 400;
  SignalledFileSystem tree;
  std::vector<std::string> contents;
  std::vector<uint32_t> refs;
  for (int i = 0; i < kFiles; ++i) {
    contents.push_back(std::string(16384, static_cast<char>('A' + i % 26)) + std::to_string(i));
    refs.push_back(tree.addFile(contents.back()));
  }
  for (int folder = 0; folder < 4; ++folder) {
    tree.walk.push_back(test::folderEntry("F" + std::to_string(folder)));
    for (int i = folder; i < kFiles; i += 4)
      tree.walk.push_back(test::fileEntry(refs[static_cast<size_t>(i)], contents[static_cast<size_t>(i)].size(),
                                          "N" + std::to_string(i) + ".TXT"));
    tree.walk.push_back(test::endOfFolder());
  }
  tree.walk.push_back(test::endOfFolder());
  EXPECT_EXIT(
      {
        test::ScriptedKeys keys;
        std::signal(SIGTERM, endAndDie);
        tree.signalling.raiseAt = tree.files[refs[kFiles - 50]][0].start;  // late in the walk
        copyFolder(tree, 0, "D:\\TREE");
      },
      ::testing::KilledBySignal(SIGTERM), "");
  for (const auto& [path, data] : drive.files()) {
    const size_t n = std::stoul(path.substr(path.find("/N") + 2));
    EXPECT_EQ(data, contents[n]) << path << " is not whole";
  }
}

}  // namespace
}  // namespace kv
