// Copies of many items at once: a marked set of 1,000 files from a volume made by mkfs.fat and
// mtools (one question however many exist), the deleted-only copy of a folder tree (only the
// folders that lead to deleted items are made), and the result texts.
#include "recovery/copy_items.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fs/fat_test_support.h"
#include "fs/ntfs_file_system.h"
#include "recovery/recovery_support.h"

namespace kv {
namespace {

using test::endOfFolder;
using test::fileEntry;
using test::HostDriveD;
using test::ScriptedFileSystem;
using test::WalkEntry;

// Records the questions and the result; answers the folder question as told.
class RecordingReporter final : public test::StubCopyReporter {
 public:
  bool askReplaceFile(const DynString&) override {
    ++fileQuestions;
    return false;
  }
  FolderReplace askReplaceFolder(const DynString&) override {
    ++folderQuestions;
    return answer;
  }
  void tellError(const DynString& m) override { errors.push_back(m.str()); }
  void result(const CopyCommand& c) override {
    summary = copySummary(c.restored, c.seen, c.incomplete, c.lastIncomplete, c.skipped).str();
    ++results;
  }

  FolderReplace answer = FolderReplace::keepFiles;
  int fileQuestions = 0, folderQuestions = 0, results = 0;
  std::vector<std::string> errors;
  std::string summary;
};

class CopyItemsTest : public ::testing::Test {
 protected:
  HostDriveD drive;
  RecordingReporter reporter;
};

std::string numbered(const char* word, int n) {
  char text[32];
  std::snprintf(text, sizeof text, "%s %04d\n", word, n);
  return text;
}

TEST_F(CopyItemsTest, AThousandMarkedFilesTakeOneQuestionAndKeepTheirBytes) {
  test::ImageSectorSource source(test::fixtureBytes("fat_many.img"));
  auto fs = test::makeFatReader(16, &source);
  ASSERT_TRUE(fs->isValid());
  std::vector<FolderItem> root, many, marked;
  ASSERT_TRUE(listFolderItems(*fs, 0, root));
  ASSERT_EQ(root.size(), 1u);
  ASSERT_TRUE(listFolderItems(*fs, root[0].ref, many));  // four pages of the folder
  EXPECT_EQ(many.size(), 1010u);
  for (const FolderItem& item : many)
    if ((item.attributes & kAttrDeleted) == 0) marked.push_back(item);
  ASSERT_EQ(marked.size(), 1000u);

  CopyOutcome first = copyItems(*fs, marked, "D:\\OUT", {}, reporter);
  EXPECT_EQ(first.restored, 1000u);
  EXPECT_EQ(reporter.folderQuestions + reporter.fileQuestions, 0);  // a new folder: nothing asked
  EXPECT_EQ(reporter.summary, "Copied/restored 1000 of 1000.");
  std::map<std::string, std::string> files = drive.files();
  ASSERT_EQ(files.size(), 1000u);
  for (int n = 1; n <= 1000; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "OUT/F%04d.TXT", n);
    ASSERT_EQ(files[name], numbered("file", n)) << name;
  }

  struct Case {
    const char* name;
    FolderReplace answer;
    std::string summary;
    uint32_t skipped;
  };
  const Case cases[] = {
      {"No skips every existing file", FolderReplace::keepFiles, "Skipped 1000 existing files.", 1000},
      {"Yes replaces them all", FolderReplace::replaceFiles, "Copied/restored 1000 of 1000.", 0},
      {"Esc copies nothing and says nothing", FolderReplace::cancel, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reporter = RecordingReporter{};
    reporter.answer = c.answer;
    CopyOutcome again = copyItems(*fs, marked, "D:\\OUT", {}, reporter);
    EXPECT_EQ(reporter.folderQuestions, 1);
    EXPECT_EQ(reporter.fileQuestions, 0);
    EXPECT_EQ(reporter.summary, c.summary);
    EXPECT_EQ(again.skipped, c.skipped);
    EXPECT_EQ(again.cancelled, c.answer == FolderReplace::cancel);
  }
  EXPECT_EQ(drive.files(), files);
}

TEST_F(CopyItemsTest, DeletedOnlyCopyOfAVolumeBringsTheDeletedFilesInTheirFolder) {
  test::ImageSectorSource source(test::fixtureBytes("fat_many.img"));
  auto fs = test::makeFatReader(16, &source);
  CopyOutcome outcome = copyFolderTree(*fs, 0, "D:\\KVMANY", CopyItemsOptions{true}, reporter);
  EXPECT_EQ(outcome.restored, 10u);
  EXPECT_EQ(outcome.seen, 10u);
  std::map<std::string, std::string> expected;
  for (int n = 1; n <= 10; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "KVMANY/MANY/_%04d.TXT", n);  // no long name: "_" first
    expected[name] = numbered("gone", n);
  }
  EXPECT_EQ(drive.files(), expected);
  EXPECT_TRUE(reporter.errors.empty());
}

// A reader whose walk depends on the folder it starts in.
class TreeFileSystem : public ScriptedFileSystem {
 public:
  void walkFolderTree(uint32_t ref, const WalkCallback& callback) override {
    for (const WalkEntry& e : walks[ref])
      if (callback(e.isFolder, e.ref, e.size, e.deleted, e.compressed, DynString(e.name)) == 0)
        return;
  }
  std::map<uint32_t, std::vector<WalkEntry>> walks;
};

FolderItem item(const char* name, uint8_t attributes, uint32_t ref, uint32_t size = 0) {
  FolderItem it;
  for (size_t i = 0; name[i] != 0 && name[i] != '.' && i < 8; ++i) it.shortName[i] = name[i];
  if (const char* dot = std::strchr(name, '.'))
    for (size_t i = 0; dot[i + 1] != 0 && i < 3; ++i) it.shortName[8 + i] = dot[i + 1];
  it.attributes = attributes;
  it.ref = ref;
  it.size = size;
  return it;
}

TEST_F(CopyItemsTest, DeletedOnlyMakesOnlyTheFoldersOnTheWayToDeletedItems) {
  TreeFileSystem fs;
  const uint32_t kept = fs.addFile("kept"), gone = fs.addFile("gone data"),
                 inside = fs.addFile("in a deleted folder"), top = fs.addFile("top gone");
  auto folder = [](const char* n, uint16_t deleted = 0) {
    return WalkEntry{1, 7, 0, deleted, 0, n};
  };
  // LIVE\: EMPTY\ (a live file only), SUB\ (a deleted file), OLD\ (deleted, its file not marked).
  fs.walks[50] = {folder("EMPTY"),         fileEntry(kept, 4, "KEPT.TXT"),   endOfFolder(),
                  folder("SUB"),           fileEntry(gone, 9, "\xE5ONE.TXT", 1), endOfFolder(),
                  folder("\xE5LD", 1),     fileEntry(inside, 19, "IN.TXT"),  endOfFolder(),
                  fileEntry(kept, 4, "LIVE.TXT"), endOfFolder()};
  fs.walks[60] = {fileEntry(kept, 4, "X.TXT"), endOfFolder()};
  const std::vector<FolderItem> items = {
      item("LIVE", kAttrFolder, 50), item("QUIET", kAttrFolder, 60),
      item("TOP.TXT", kAttrDeleted, top, 8), item("ALIVE.TXT", 0, kept, 4)};
  CopyOutcome outcome = copyItems(fs, items, "D:\\OUT", CopyItemsOptions{true}, reporter);
  EXPECT_EQ(outcome.restored, 3u);
  EXPECT_EQ(reporter.summary, "Copied/restored 3 of 3.");
  std::map<std::string, std::string> expected = {
      {"OUT/LIVE/SUB/_ONE.TXT", "gone data"},
      {"OUT/LIVE/_LD/IN.TXT", "in a deleted folder"},
      {"OUT/TOP.TXT", "top gone"},
  };
  EXPECT_EQ(drive.files(), expected);
  EXPECT_FALSE(std::filesystem::exists(drive / "OUT/LIVE/EMPTY"));
  EXPECT_FALSE(std::filesystem::exists(drive / "OUT/QUIET"));

  // Without the option the same set is copied whole.
  reporter = RecordingReporter{};
  reporter.answer = FolderReplace::replaceFiles;
  outcome = copyItems(fs, items, "D:\\OUT", {}, reporter);
  EXPECT_EQ(outcome.seen, 7u);
  EXPECT_TRUE(std::filesystem::exists(drive / "OUT/LIVE/EMPTY/KEPT.TXT"));
  EXPECT_TRUE(std::filesystem::exists(drive / "OUT/QUIET/X.TXT"));
}

// Deleted-only, long names: the one question looks at the names the items land under. A live
// file left out of the copy takes no name from the deleted one beside it; a live folder with
// nothing deleted below it writes nothing but was named with the set, and the deleted file beside
// it lands under the name the question looked at, not under one that meets an existing file
// unasked.
TEST_F(CopyItemsTest, DeletedOnlyLandsUnderTheNamesTheQuestionLookedAt) {
  setCopyNameMode(NameMode::longNames);
  struct Case {
    const char* name;
    bool liveFolder;
    int folderQuestions;
    uint32_t skipped;
    std::map<std::string, std::string> files;
  };
  const Case cases[] = {
      {"a live file", false, 1, 1, {{"OUT/notes", "kept file"}}},
      {"a live folder", true, 0, 0, {{"OUT/notes", "kept file"}, {"OUT/notes (2)", "old notes"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(drive / "OUT");
    reporter = RecordingReporter{};
    TreeFileSystem fs;
    fs.walks[80] = {fileEntry(fs.addFile("live"), 4, "LIVE.TXT"), endOfFolder()};
    FolderItem live = c.liveFolder ? item("NOTES", kAttrFolder, 80)
                                   : item("NOTES", 0, fs.addFile("live"), 4);
    live.unicodeName = u"Notes";
    FolderItem gone = item("NOTES", kAttrDeleted, fs.addFile("old notes"), 9);
    gone.unicodeName = u"notes";
    std::filesystem::create_directory(drive / "OUT");
    std::ofstream(drive / "OUT/notes") << "kept file";  // the size of "old notes": left alone
    const std::vector<FolderItem> items = {live, gone};
    CopyOutcome outcome = copyItems(fs, items, "D:\\OUT", CopyItemsOptions{true}, reporter);
    EXPECT_EQ(reporter.folderQuestions, c.folderQuestions);
    EXPECT_EQ(reporter.fileQuestions, 0);
    EXPECT_EQ(outcome.skipped, c.skipped);
    EXPECT_EQ(drive.files(), c.files);
  }
}

// A folder of the set whose walk gives nothing (damaged: not even its end) leaves the items after
// it named in the chosen folder, numbered against those before it.
TEST_F(CopyItemsTest, ItemsAfterAnEmptyWalkAreNumberedInTheChosenFolder) {
  setCopyNameMode(NameMode::longNames);
  TreeFileSystem fs;
  FolderItem first = item("NOTES.TXT", 0, fs.addFile("first"), 5);
  first.unicodeName = u"Notes.txt";
  FolderItem damaged = item("OLD", kAttrFolder | kAttrDeleted, 70);
  FolderItem second = item("NOTES.TXT", kAttrDeleted, fs.addFile("second"), 6);
  second.unicodeName = u"notes.txt";
  const std::vector<FolderItem> items = {first, damaged, second};
  copyItems(fs, items, "D:\\OUT", {}, reporter);
  EXPECT_EQ(drive.files(), (std::map<std::string, std::string>{{"OUT/Notes.txt", "first"},
                                                               {"OUT/notes (2).txt", "second"}}));
}

TEST(CopySummary, SaysWhatWasSkipped) {
  struct Case {
    uint32_t restored, seen, incomplete, skipped;
    const char* text;
  };
  const Case cases[] = {
      {3, 3, 0, 0, "Copied/restored 3 of 3."},
      {0, 8, 0, 8, "Skipped 8 existing files."},
      {0, 1, 0, 1, "Skipped 1 existing file."},
      {2, 5, 0, 3, "Copied/restored 2 of 5. Skipped 3 existing files."},
      {0, 4, 1, 3, "Copied/restored 0 of 4. Skipped 3 existing files. A.TXT is incomplete."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(copySummary(c.restored, c.seen, c.incomplete, "A.TXT", c.skipped).str(), c.text);
  }
}

// A deleted entry's lost first byte is the character the reader named it with (the letter its
// long name's checksum restores), else "_" (never the long name's first letter as it is cased
// there); the copy's name is that name made safe; the script's 8.3 column shows the same name.
TEST(CopyItemName, RestoresADeletedEntrysFirstByte) {
  struct Case {
    const char* shortName;  // the 11 bytes of the entry
    const char* longName;
    uint8_t attributes;
    uint8_t firstChar;  // as the reader gave it
    const char* restored;
    const char* copied;
  };
  const Case cases[] = {
      {"README  TXT", "readme.txt", 0x20, 0, "README.TXT", "README.TXT"},
      {"\xE5" "EADME  TXT", "readme.txt", kAttrDeleted, 'R', "README.TXT", "README.TXT"},
      {"\xE5" "EADME  TXT", "readme.txt", kAttrDeleted, 0, "_EADME.TXT", "_EADME.TXT"},
      {"\xE5" "EADME  TXT", "", kAttrDeleted, '_', "_EADME.TXT", "_EADME.TXT"},
      {"\xE5" "EADME  TXT", "", kAttrDeleted, 0xE5, "_EADME.TXT", "_EADME.TXT"},
      {"\xE5" "       TXT", "", kAttrDeleted, '_', "_.TXT", "_.TXT"},
      {"\xE5" "LAN    TXT", "", kAttrDeleted, 0x90, "\x90LAN.TXT", "\x90LAN.TXT"},
      // A live name that begins with the code page's E5h (an NTFS 8.3 name) is its own.
      {"\xE5" "IGMA   TXT", "", 0x20, 0, "\xE5IGMA.TXT", "\xE5IGMA.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.restored);
    FolderItem item;
    std::memcpy(item.shortName.data(), c.shortName, item.shortName.size());
    std::memcpy(item.longName.data(), c.longName, std::strlen(c.longName));
    item.attributes = c.attributes;
    item.firstChar = c.firstChar;
    EXPECT_EQ(restoredShortName(item).str(), c.restored);
    EXPECT_EQ(copyItemName(item).str(), c.copied);
  }
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// The deleted-only copy of a whole NTFS volume made by mkntfs and ntfs-3g brings back every
// deleted file its manifest names, the one whose folder is lost too (under "!UNASSIGNED!").
TEST_F(CopyItemsTest, DeletedOnlyCopyOfAnNtfsVolumeBringsEveryDeletedFileAndTheLostOnes) {
  test::ImageSectorSource source(test::ImageSectorSource::load(test::fixturePath("ntfs_main.img")));
  NtfsFileSystem fs(&source, static_cast<uint32_t>(source.bytes().size() / 512), nullptr);
  ASSERT_TRUE(fs.isValid());
  copyFolderTree(fs, 0, "D:\\VOL", CopyItemsOptions{true}, reporter);
  std::multiset<uint32_t> recovered, expected;
  bool lostOne = false;
  for (const auto& [path, data] : drive.files()) {
    recovered.insert(test::crc32Of(data));
    lostOne |= path.rfind("VOL/!UNASSIGNED!/", 0) == 0 && test::crc32Of(data) == 0x592c5c91;
  }
  for (uint32_t crc : {0xacfc1c88u, 0xc2a373f0u, 0x93b96fe6u, 0x6cd2db64u, 0x592c5c91u})
    expected.insert(crc);  // the five "deleted:" lines of ntfs_manifest.txt
  EXPECT_EQ(recovered, expected);
  EXPECT_TRUE(lostOne);
  EXPECT_EQ(reporter.summary, "Copied/restored 5 of 5.");
}

}  // namespace
}  // namespace kv
