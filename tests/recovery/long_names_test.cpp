// Long-name recovery of whole trees from volumes made by real tools: every name, byte and
// modification time comes back as the fixture scripts wrote it; DOS mode keeps 8.3 names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <vector>
#include <cstdio>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "fs/fat_file_system.h"
#include "fs/ntfs_file_system.h"
#include "platform/dos_host.h"
#include "recovery/copy_engine.h"
#include "recovery/copy_items.h"
#include "recovery/recovery_support.h"
#include "support/image_source.h"
#include "support/temp_folder.h"

namespace kv {
namespace {

// Answers every question so that the copy goes on; counts what it is told.
class SilentReporter final : public test::StubCopyReporter {
 public:
  bool askReplaceFile(const DynString&) override { ++replaceQuestions; return true; }
  bool askContinueAfterError(const DynString& m) override { errors += m.str() + "\n"; return true; }
  DamagedChoice askDamagedFile(const DynString& p) override {
    errors += "damaged " + p.str() + "\n";
    return DamagedChoice::continueWalk;
  }
  void tellError(const DynString& m) override { errors += m.str() + "\n"; }
  void result(const CopyCommand& command) override {
    restored = command.restored;
    seen = command.seen;
  }
  uint32_t restored = 0, seen = 0, replaceQuestions = 0;
  std::string errors;
};

// Every entry below `root`: relative path -> "dir mtime" or "file mtime bytes".
std::map<std::string, std::string> treeOf(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st{};
    ::lstat(e.path().c_str(), &st);
    std::ostringstream v;
    v << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
    if (e.is_directory()) {
      v << " dir";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      v << " " << in.rdbuf();
    }
    out[std::filesystem::relative(e.path(), root).string()] = v.str();
  }
  return out;
}

int findByUnicode(const FolderListing& l, const std::u16string& name) {
  for (uint16_t i = 0; i < l.count; ++i)
    if (l.items[i].unicodeName == name) return i;
  return -1;
}

class LongNames : public ::testing::Test {
 protected:
  void SetUp() override {
    // FAT keeps local times; the fixture scripts wrote them in UTC.
    const char* tz = std::getenv("TZ");
    if (tz) savedTz_ = tz;
    hadTz_ = tz != nullptr;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    clearDosDrives();
    setDosDrive('D', dest.path().string());
  }
  void TearDown() override {
    clearDosDrives();
    setCopyNameMode(NameMode::longNames);
    if (hadTz_) ::setenv("TZ", savedTz_.c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
  }
  // Copies the folder `name` of the root of fs to D:\<path>.
  void copyTop(FileSystem& fs, const std::u16string& name, const char* path) {
    ASSERT_EQ(fs.readFolder(0, 0), kFolderComplete);
    int i = findByUnicode(fs.folderListing(), name);
    ASSERT_GE(i, 0);
    copyFolder(fs, static_cast<uint16_t>(i), path, reporter);
  }

  test::TempFolder dest;
  SilentReporter reporter;
  std::string savedTz_;
  bool hadTz_ = false;
};

TEST_F(LongNames, FatTreesComeBackWithEveryNameByteAndTime) {
  const auto expected = treeOf(test::fixturePath("fat_names_tree") + "/Photos 2019");
  ASSERT_EQ(expected.size(), 13u);  // 11 files, 2 folders
  for (int bits : {12, 16, 32}) {
    SCOPED_TRACE(bits);
    std::filesystem::remove_all(dest / "Photos 2019");
    test::ImageSectorSource source(test::ImageSectorSource::load(
        test::fixturePath("fat_names" + std::to_string(bits) + ".img")));
    std::unique_ptr<FatFileSystem> fs;
    if (bits == 12) fs = std::make_unique<Fat12FileSystem>(&source);
    if (bits == 16) fs = std::make_unique<Fat16FileSystem>(&source);
    if (bits == 32) fs = std::make_unique<Fat32FileSystem>(&source);
    ASSERT_TRUE(fs->isValid());
    setCopyNameMode(NameMode::longNames);
    copyTop(*fs, u"Photos 2019", "D:\\Photos 2019");
    EXPECT_EQ(reporter.errors, "");
    EXPECT_EQ(reporter.replaceQuestions, 0u);
    EXPECT_EQ(reporter.restored, 11u);
    EXPECT_EQ(treeOf(dest / "Photos 2019"), expected);
  }
}

// A marked set, a whole tree and a deleted-only copy go through copy_items, which reports the
// top items to the walk callback itself and holds back the folders of a deleted-only walk: they
// land under the same long names as a folder copy gives them.
TEST_F(LongNames, ManyItemCopiesNameTheirTopItemsAndHeldBackFoldersByLongNames) {
  const auto expected = treeOf(test::fixturePath("fat_names_tree") + "/Photos 2019");
  test::ImageSectorSource source(
      test::ImageSectorSource::load(test::fixturePath("fat_names16.img")));
  Fat16FileSystem fs(&source);
  ASSERT_TRUE(fs.isValid());
  setCopyNameMode(NameMode::longNames);

  // The root as a whole (Ctrl+C on "<< ROOT >>"): "Photos 2019" arrives whole.
  copyFolderTree(fs, 0, "D:\\Volume", CopyItemsOptions{}, reporter);
  EXPECT_EQ(reporter.errors, "");
  EXPECT_EQ(treeOf(dest / "Volume" / "Photos 2019"), expected);

  // A marked set of the folder's own items, into another folder.
  ASSERT_EQ(fs.readFolder(0, 0), kFolderComplete);
  const int photos = findByUnicode(fs.folderListing(), u"Photos 2019");
  ASSERT_GE(photos, 0);
  std::vector<FolderItem> items;
  ASSERT_TRUE(listFolderItems(fs, fs.folderListing().items[photos].ref, items));
  copyItems(fs, items, "D:\\Marked", CopyItemsOptions{}, reporter);
  EXPECT_EQ(treeOf(dest / "Marked"), expected);

  // Deleted only: every deleted file, under its long name, in folders named by theirs.
  copyFolderTree(fs, 0, "D:\\Deleted", CopyItemsOptions{true}, reporter);
  std::set<std::string> deletedNames;
  for (const auto& [rel, v] : treeOf(dest / "Deleted")) deletedNames.insert(rel);
  EXPECT_TRUE(deletedNames.count("Photos 2019")) << ::testing::PrintToString(deletedNames);
  for (const std::string& rel : deletedNames)
    EXPECT_EQ(rel.find('~'), std::string::npos) << rel << " has an 8.3 alias";
}

// The tree below `root` as the NTFS names manifest writes it, one line per item.
std::set<std::string> manifestOf(const std::filesystem::path& root) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st{};
    ::lstat(e.path().c_str(), &st);
    char time[40];
    std::snprintf(time, sizeof time, "%lld.%09ld", static_cast<long long>(st.st_mtim.tv_sec),
                  st.st_mtim.tv_nsec);
    std::string rel = std::filesystem::relative(e.path(), root).string();
    if (e.is_directory()) {
      out.insert(std::string("d\t") + time + "\t0\t0\t" + rel);
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      char crc[16];
      std::snprintf(crc, sizeof crc, "%08x", test::crc32Of(bytes));
      out.insert(std::string("f\t") + time + "\t" + std::to_string(bytes.size()) + "\t" + crc +
                 "\t" + rel);
    }
  }
  return out;
}

TEST_F(LongNames, NtfsTreeComesBackWithEveryNameByteAndTime) {
  std::set<std::string> expected;
  std::ifstream manifest(test::fixturePath("ntfs_names_manifest.txt"));
  for (std::string line; std::getline(manifest, line);) expected.insert(line);
  ASSERT_EQ(expected.size(), 11u);
  test::ImageSectorSource source(
      test::ImageSectorSource::load(test::fixturePath("ntfs_names.img")));
  NtfsFileSystem fs(&source, static_cast<uint32_t>(source.bytes().size() / 512), nullptr);
  ASSERT_TRUE(fs.isValid());
  setCopyNameMode(NameMode::longNames);
  copyTop(fs, u"Photos 2019", "D:\\Photos 2019");
  EXPECT_EQ(reporter.errors, "");
  EXPECT_EQ(reporter.restored, 10u);
  EXPECT_EQ(manifestOf(dest / "Photos 2019"), expected);
  // The chosen folder itself has the time of the folder copied.
  struct stat st{};
  ASSERT_EQ(::stat((dest / "Photos 2019").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1561881600);
  EXPECT_EQ(st.st_mtim.tv_nsec, 125000000);
}

TEST_F(LongNames, FilesThatWereThereBeforeAreAskedAboutNotNumbered) {
  std::filesystem::create_directories(dest / "Photos 2019");
  test::TempFolder::writeFile(dest / "Photos 2019" / "notes.txt", "older notes");
  test::TempFolder::writeFile(dest / "Photos 2019" / "twin file.txt", "older twin");
  test::ImageSectorSource source(
      test::ImageSectorSource::load(test::fixturePath("fat_names16.img")));
  Fat16FileSystem fs(&source);
  setCopyNameMode(NameMode::longNames);
  copyTop(fs, u"Photos 2019", "D:\\Photos 2019");
  // The folder existed and "replace existing files" was the answer: the older files are
  // replaced, while the twins of this copy are still numbered instead of replacing each other.
  EXPECT_EQ(reporter.replaceQuestions, 0u);
  EXPECT_EQ(reporter.restored, 11u);
  const std::string tree = test::fixturePath("fat_names_tree") + "/Photos 2019/";
  for (const char* name : {"notes.txt", "twin file.txt", "twin file (2).txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(test::TempFolder::readFile(dest / "Photos 2019" / name),
              test::TempFolder::readFile(tree + name));
  }
}

TEST_F(LongNames, DosModeWritesTheShortNames) {
  test::ImageSectorSource source(
      test::ImageSectorSource::load(test::fixturePath("fat_names16.img")));
  Fat16FileSystem fs(&source);
  setCopyNameMode(NameMode::dosNames);
  copyTop(fs, u"Photos 2019", "D:\\PHOTOS~1");
  for (const char* name : {"PHOTOS~1/HOLIDA~1/IMG_00~1.JPG", "PHOTOS~1/UPPER.TXT",
                           "PHOTOS~1/NOTES.TXT", "PHOTOS~1/TWINFI~1.TXT"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(std::filesystem::is_regular_file(dest / name));
  }
  EXPECT_FALSE(std::filesystem::exists(dest / "Photos 2019"));
}

}  // namespace
}  // namespace kv
