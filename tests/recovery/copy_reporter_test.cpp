// The copy engine on a fake reporter, with no screen and no keyboard: its questions are answered by
// the fake, and what it reports is recorded and counted.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "recovery/copy_engine.h"
#include "recovery/recovery_support.h"
#include "support/write_calls.h"

namespace kv {
namespace {

using test::endOfFolder;
using test::fileEntry;
using test::folderEntry;
using test::HostDriveD;
using test::ScriptedFileSystem;
using test::TempFolder;
using test::writeCalls;

// Answers from scripted values and records every call as one line ("file D:\OUT\A.TXT").
class FakeCopyReporter final : public CopyReporter {
 public:
  void beginScan() override { log("scan"); }
  void endScan() override { log("end scan"); }
  void beginFolder(const DynString& path) override { log("folder", path); }
  void endFolder() override { log("end folder"); }
  void beginFile(const DynString& path, bool deleted) override {
    log(deleted ? "unerase" : "file", path);
  }
  void progress(uint64_t done, uint64_t total) override {
    lastDone = done;
    lastTotal = total;
  }
  void endFile() override { log("end file"); }
  bool escapePressed() override { return ++polls == escAtPoll; }
  bool askReplaceFile(const DynString& path) override {
    log("replace?", path);
    return replaceFile;
  }
  FolderReplace askReplaceFolder(const DynString& path) override {
    log("replace folder?", path);
    return replaceFolder;
  }
  bool askContinueAfterError(const DynString& message) override {
    log("continue?", message);
    return continueAfterError;
  }
  DamagedChoice askDamagedFile(const DynString& path) override {
    log("damaged?", path);
    return damaged;
  }
  void tellError(const DynString& message) override { log("error", message); }
  void tell(const DynString& message) override { log("note", message); }
  void unreadSectors(const CopyCommand&, const DynString& path, uint64_t sectors) override {
    log(("unread " + std::to_string(sectors)).c_str(), path);
  }
  void folderTooDeep(const DynString& path) override { log("too deep", path); }
  void aboutPath(const DynString& path) override { log("about", path); }
  void result(const CopyCommand& command) override {
    restored = command.restored;
    seen = command.seen;
    incomplete = command.incomplete;
    lastIncomplete = command.lastIncomplete.text();
    ++results;
  }

  // Compares whole lines, path included; each match adds 1 because the bool converts to an int.
  int count(const std::string& line) const {
    int n = 0;
    for (const std::string& l : calls) n += l == line;
    return n;
  }

  bool replaceFile = false;
  FolderReplace replaceFolder = FolderReplace::keepFiles;
  bool continueAfterError = true;
  DamagedChoice damaged = DamagedChoice::continueWalk;
  int escAtPoll = 0;  // the poll that answers Esc; 0 never

  std::vector<std::string> calls;
  int polls = 0;
  uint32_t lastDone = 0, lastTotal = 0;
  uint32_t restored = 0, seen = 0, incomplete = 0;
  std::string lastIncomplete;
  int results = 0;

 private:
  // An empty detail gives the bare word without a trailing space, which is why "scan" and "end
  // file" compare equal to plain literals.
  void log(const char* what, const DynString& detail = DynString()) {
    calls.push_back(detail.empty() ? std::string(what) : std::string(what) + " " + detail.text());
  }
};

class CopyReporterTest : public ::testing::Test {
 protected:
  HostDriveD drive;
  ScriptedFileSystem fs;
  FakeCopyReporter fake;
};

TEST_F(CopyReporterTest, FolderCopyOpensAndClosesEveryStepAndReportsTheCounts) {
  uint32_t a = fs.addFile(std::string(1300, 'a'));
  uint32_t b = fs.addFile("bee");
  // The last argument 1 marks B.TXT as deleted. The first endOfFolder closes SUB, the second the
  // root of the walk.
  fs.walk = {fileEntry(a, 1300, "A.TXT"), folderEntry("SUB"), fileEntry(b, 3, "B.TXT", 1),
             endOfFolder(), endOfFolder()};
  copyFolder(fs, 0, "D:\\OUT", fake);
  // Each begin has its end, and the scan pair encloses the whole walk. The destination OUT gets no
  // folder line of its own; SUB does, and it closes before B.TXT is logged under its path, so the
  // list fixes the order of calls.
  const std::vector<std::string> expected = {
      "scan",       "file D:\\OUT\\A.TXT",         "end file", "folder D:\\OUT\\SUB",
      "end folder", "unerase D:\\OUT\\SUB\\B.TXT", "end file", "end scan"};
  EXPECT_EQ(fake.calls, expected);
  EXPECT_EQ(fake.results, 1);
  EXPECT_EQ(fake.restored, 2u);
  EXPECT_EQ(fake.seen, 2u);
  EXPECT_EQ(fake.incomplete, 0u);
  // Progress counts bytes of the current file, not of the walk: the last report is 3 of 3 for
  // B.TXT, and the 1300 bytes of A.TXT aren't in it.
  EXPECT_EQ(fake.lastDone, 3u);
  EXPECT_EQ(fake.lastTotal, 3u);
  EXPECT_EQ(TempFolder::readFile(drive / "OUT/SUB/B.TXT"), "bee");
}

// The folder question decides every existing file: the file question is never asked.
TEST_F(CopyReporterTest, TheFolderAnswerDecidesEveryExistingFile) {
  struct Case {
    FolderReplace answer;
    std::string content;  // OLD.TXT afterwards
    uint32_t restored;
    int results;
  };
  for (const Case& c :
       {Case{FolderReplace::replaceFiles, "new", 2, 1}, Case{FolderReplace::keepFiles, "old", 1, 1},
        Case{FolderReplace::cancel, "old", 0, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    std::filesystem::create_directories(drive / "OUT");
    TempFolder::writeFile(drive / "OUT/OLD.TXT", "old");
    std::filesystem::remove(drive / "OUT/NEW.TXT");
    ScriptedFileSystem walk;
    uint32_t ref = walk.addFile("new");
    walk.walk = {fileEntry(ref, 3, "OLD.TXT"), fileEntry(ref, 3, "NEW.TXT"), endOfFolder()};
    FakeCopyReporter answers;
    answers.replaceFile = true;  // would replace, were it asked
    answers.replaceFolder = c.answer;
    copyFolder(walk, 0, "D:\\OUT", answers);
    EXPECT_EQ(answers.count("replace folder? D:\\OUT"), 1);
    EXPECT_EQ(answers.count("replace? D:\\OUT\\OLD.TXT"), 0);
    EXPECT_EQ(TempFolder::readFile(drive / "OUT/OLD.TXT"), c.content);
    EXPECT_EQ(answers.results, c.results);
    EXPECT_EQ(answers.restored, c.restored);
    EXPECT_EQ(std::filesystem::exists(drive / "OUT/NEW.TXT"), c.results == 1);
  }
}

TEST_F(CopyReporterTest, ASingleFileAsksBeforeReplacing) {
  uint32_t ref = fs.addFile("fresh");
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace);
    TempFolder::writeFile(drive / "ONE.TXT", "stale");
    FakeCopyReporter answers;
    answers.replaceFile = replace;
    ASSERT_NE(fs.openFile(ref, 5, 0, {}), 0);
    CopyCommand command;
    EXPECT_EQ(copyFile(command, fs, 5, "D:\\ONE.TXT", answers), 1);
    fs.closeFile();
    EXPECT_EQ(answers.count("replace? D:\\ONE.TXT"), 1);
    EXPECT_EQ(answers.count("file D:\\ONE.TXT"), replace ? 1 : 0);
    EXPECT_EQ(TempFolder::readFile(drive / "ONE.TXT"), replace ? "fresh" : "stale");
    EXPECT_EQ(command.restored, replace ? 1u : 0u);
  }
}

// Esc at the second poll of the first file: one sector is kept, the walk ends there, and the result
// names the incomplete file; a single file says so at once.
TEST_F(CopyReporterTest, EscapeStopsTheWalkAndTheResultNamesTheIncompleteFile) {
  uint32_t big = fs.addFile(std::string(2048, 'x'));
  uint32_t small = fs.addFile("s");
  fs.walk = {fileEntry(big, 2048, "BIG.BIN"), fileEntry(small, 1, "SMALL.TXT"), endOfFolder()};
  fake.escAtPoll = 2;
  copyFolder(fs, 0, "D:\\OUT", fake);
  EXPECT_EQ(fake.results, 1);
  EXPECT_EQ(fake.restored, 0u);
  EXPECT_EQ(fake.seen, 1u);
  EXPECT_EQ(fake.incomplete, 1u);
  EXPECT_EQ(fake.lastIncomplete, "BIG.BIN");
  EXPECT_EQ(fake.count("note BIG.BIN is incomplete."), 0);  // the result says it
  EXPECT_EQ(TempFolder::readFile(drive / "OUT/BIG.BIN").size(), 512u);
  EXPECT_FALSE(std::filesystem::exists(drive / "OUT/SMALL.TXT"));
  EXPECT_EQ(copySummary(0, 1, 1, "BIG.BIN"),
            DynString("Copied/restored 0 of 1. BIG.BIN is incomplete."));
  EXPECT_EQ(copySummary(3, 5, 2, "X"), DynString("Copied/restored 3 of 5. 2 are incomplete."));

  CopyCommand command;
  FakeCopyReporter single;
  single.escAtPoll = 1;
  ASSERT_NE(fs.openFile(big, 2048, 0, {}), 0);
  EXPECT_EQ(copyFile(command, fs, 2048, "D:\\ALONE.BIN", single), 0);
  fs.closeFile();
  EXPECT_EQ(single.count("note ALONE.BIN is incomplete."), 1);
  EXPECT_EQ(single.calls.back(), "end file");
}

// Damaged files: "All" asks once for the whole walk, "Exit" ends it.
TEST_F(CopyReporterTest, DamagedFilesFollowTheChoice) {
  uint32_t good = fs.addFile("ok");
  // These two references are listed as damaged and have no data behind them; G.TXT is the one file
  // that can be restored.
  fs.damaged = {901, 902};
  fs.walk = {fileEntry(901, 10, "D1.BIN"), fileEntry(902, 10, "D2.BIN"),
             fileEntry(good, 2, "G.TXT"), endOfFolder()};
  struct Case {
    DamagedChoice choice;
    int questions;
    uint32_t restored;
  };
  // Plain continue asks for D1.BIN and again for D2.BIN, then restores G.TXT. "All" asks at D1.BIN
  // alone. Stop ends the walk there, so G.TXT is not reached and restored stays 0, yet the result
  // is still reported. The stop round follows the "All" round without a reset, so it also shows
  // that "All" doesn't outlast its walk.
  for (const Case& c : {Case{DamagedChoice::continueWalk, 2, 1},
                        Case{DamagedChoice::continueAll, 1, 1}, Case{DamagedChoice::stop, 1, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.choice));
    // With OUT gone, G.TXT from the round before can't raise a replace question.
    std::filesystem::remove_all(drive / "OUT");
    FakeCopyReporter answers;
    answers.damaged = c.choice;
    copyFolder(fs, 0, "D:\\OUT", answers);
    int asked =
        answers.count("damaged? D:\\OUT\\D1.BIN") + answers.count("damaged? D:\\OUT\\D2.BIN");
    EXPECT_EQ(asked, c.questions);
    EXPECT_EQ(answers.restored, c.restored);
    EXPECT_EQ(answers.results, 1);
  }
}

// An unreadable sector in a folder copy asks nothing: the file is written whole, reported with
// its count, and the walk goes on; Esc in that file still ends the walk.
TEST_F(CopyReporterTest, AnUnreadableSectorIsReportedAndTheWalkGoesOn) {
  uint32_t broken = fs.addFile(std::string(1024, 'b'));
  uint32_t after = fs.addFile("after");
  fs.memory.bad = {fs.files[broken][0].start + 1};
  fs.walk = {fileEntry(broken, 1024, "BROKEN.BIN"), fileEntry(after, 5, "AFTER.TXT"),
             endOfFolder()};
  for (bool handOver : {false, true}) {
    for (int escAt : {0, 2}) {
      SCOPED_TRACE(std::to_string(escAt) + (handOver ? ", writer threads" : ""));
      std::filesystem::remove_all(drive / "OUT");
      FakeCopyReporter answers;
      answers.escAtPoll = escAt;
      CopyCommand command;
      command.handOver = handOver;
      copyFolder(command, fs, 0, "D:\\OUT", answers);
      EXPECT_EQ(answers.count("continue? Error reading file."), 0);
      if (escAt != 0) {
        EXPECT_EQ(answers.count("unread 1 D:\\OUT\\BROKEN.BIN"), 0);
        EXPECT_EQ(answers.incomplete, 1u);
        EXPECT_EQ(answers.restored, 0u);
        EXPECT_FALSE(std::filesystem::exists(drive / "OUT/AFTER.TXT"));
        continue;
      }
      EXPECT_EQ(answers.count("unread 1 D:\\OUT\\BROKEN.BIN"), 1);
      EXPECT_EQ(answers.incomplete, 0u);
      EXPECT_EQ(answers.restored, 1u);
      EXPECT_EQ(answers.seen, 2u);
      EXPECT_EQ(TempFolder::readFile(drive / "OUT/BROKEN.BIN"),
                std::string(512, 'b') + std::string(512, '\0'));
      EXPECT_EQ(TempFolder::readFile(drive / "OUT/AFTER.TXT"), "after");
    }
  }
}

// A file's data goes out in blocks of 1 MiB: one write for a file below that size however many
// sectors it has, one more for every further MiB; the bytes are those of the volume. A file with
// an unreadable sector still goes out in one call, that sector as zeros.
TEST_F(CopyReporterTest, FilesGoOutInOneWritePerMebibyte) {
  CopyCommand command;  // one command for every file below
  const bool counted = writeCalls() != 0;  // the bytes are checked even without a count
  std::string big(2 * 1048576 + 700, 'z');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + i / 4096 % 26);
  struct Case {
    std::string data;
    uint64_t writes;
  };
  const Case cases[] = {{"x", 1}, {std::string(1300, 'a'), 1},
                        {std::string(300 * 1024 + 5, 'm'), 1}, {big, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.size());
    uint32_t ref = fs.addFile(c.data);
    const uint32_t size = static_cast<uint32_t>(c.data.size());
    ASSERT_NE(fs.openFile(ref, size, 0, {}), 0);
    std::filesystem::remove(drive / "F.BIN");
    uint64_t before = writeCalls();
    EXPECT_EQ(copyFile(command, fs, size, "D:\\F.BIN", fake), 1);
    if (counted) {
      EXPECT_EQ(writeCalls() - before, c.writes);
    }
    fs.closeFile();
    EXPECT_EQ(TempFolder::readFile(drive / "F.BIN"), c.data);
  }

  uint32_t broken = fs.addFile(std::string(3 * 512, 'b'));
  fs.memory.bad = {fs.files[broken][0].start + 2};
  ASSERT_NE(fs.openFile(broken, 3 * 512, 0, {}), 0);
  uint64_t before = writeCalls();
  copyFile(command, fs, 3 * 512, "D:\\BROKEN.BIN", fake);
  if (counted) {
    EXPECT_EQ(writeCalls() - before, 1u);
  }
  fs.closeFile();
  EXPECT_EQ(fake.count("unread 1 D:\\BROKEN.BIN"), 1);
  EXPECT_EQ(TempFolder::readFile(drive / "BROKEN.BIN"),
            std::string(2 * 512, 'b') + std::string(512, '\0'));
}

}  // namespace
}  // namespace kv
