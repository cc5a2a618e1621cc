// The DOS file services with long-name paths: UTF-8 components taken exactly as host names,
// with the containment and guard of DOS paths.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/dos_files.h"
#include "platform/dos_host.h"
#include "platform/host_disk.h"
#include "support/temp_folder.h"

namespace kv {
namespace {

class LongNamePathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearDosDrives();
    std::filesystem::create_directory(root / "drive");
    setDosDrive('D', (root / "drive").string());
  }
  void TearDown() override { clearDosDrives(); }
  std::filesystem::path drive() const { return root / "drive"; }
  test::TempFolder root;
};

TEST_F(LongNamePathsTest, NamesAreHostNamesExactly) {
  LongNamePaths names;
  ASSERT_TRUE(int21::makeFolder("D:\\Photos 2019").ok());
  const std::string file = "D:\\Photos 2019\\Holiday in \xC3\x85re \xE2\x82\xAC.jpg";
  DosResult made = int21::createNew(file);
  ASSERT_TRUE(made.ok());
  int21::close(static_cast<uint16_t>(made.value));
  EXPECT_TRUE(std::filesystem::is_regular_file(drive() / "Photos 2019" /
                                               "Holiday in \xC3\x85re \xE2\x82\xAC.jpg"));
  // Host names are case-sensitive: another case is another name.
  EXPECT_FALSE(int21::open("D:\\photos 2019\\Holiday in \xC3\x85re \xE2\x82\xAC.jpg",
                           kDosOpenRead).ok());
  DosResult twin = int21::createNew("D:\\Photos 2019\\HOLIDAY IN \xC3\x85RE \xE2\x82\xAC.JPG");
  ASSERT_TRUE(twin.ok());
  int21::close(static_cast<uint16_t>(twin.value));
  // Find first/next gives the names as they are.
  ASSERT_TRUE(dosFindFirst("D:\\Photos 2019"));
  std::vector<std::string> found;
  for (uint8_t attribute = 0;;) {
    DynString n = dosFindNext(attribute);
    if (n.empty()) break;
    found.push_back(n.str());
  }
  EXPECT_EQ(found, (std::vector<std::string>{".", "..",
                                             "HOLIDAY IN \xC3\x85RE \xE2\x82\xAC.JPG",
                                             "Holiday in \xC3\x85re \xE2\x82\xAC.jpg"}));
}

TEST_F(LongNamePathsTest, ContainmentHoldsAsForDosPaths) {
  std::filesystem::create_directory(root / "outside");
  std::filesystem::create_directory_symlink(root / "outside", drive() / "link");
  LongNamePaths names;
  struct Case {
    const char* name;
    const char* path;
    bool created;
  };
  const Case cases[] = {
      {"climbing stays at the root", "D:\\..\\..\\up.txt", true},
      {"a link is never followed", "D:\\link\\in.txt", false},
      {"a slash in a component", "D:\\a/b.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DosResult r = int21::create(c.path);
    EXPECT_EQ(r.ok(), c.created);
    if (r.ok()) int21::close(static_cast<uint16_t>(r.value));
  }
  EXPECT_TRUE(std::filesystem::exists(drive() / "up.txt"));
  EXPECT_TRUE(std::filesystem::is_empty(root / "outside"));
}

TEST_F(LongNamePathsTest, TheExaminedDiskIsRefusedUnderItsName) {
  test::TempFolder::writeFile(drive() / "Disk image.img", std::string(512, 'a'));
  HostDiskOpenResult opened = HostDisk::open((drive() / "Disk image.img").string(), 1);
  ASSERT_TRUE(opened.disk) << opened.error;
  LongNamePaths names;
  EXPECT_TRUE(dosIsExaminedDisk("D:\\Disk image.img"));
  EXPECT_EQ(int21::create("D:\\Disk image.img").error, kDosErrExaminedDisk);
  EXPECT_EQ(int21::createNew("D:\\Disk image.img").error, kDosErrExaminedDisk);
  EXPECT_EQ(test::TempFolder::readFile(drive() / "Disk image.img"), std::string(512, 'a'));
}

// Create-new of a long name makes the file only where nothing has that name: a file, a folder
// or a link already there is left as it is.
TEST_F(LongNamePathsTest, CreateNewLeavesWhatHasTheName) {
  std::filesystem::create_directory(root / "outside");
  test::TempFolder::writeFile(drive() / "Old file.txt", "old");
  std::filesystem::create_directory(drive() / "A folder");
  std::filesystem::create_symlink(root / "outside" / "target.txt", drive() / "Dangling link");
  LongNamePaths names;
  for (const char* path : {"D:\\Old file.txt", "D:\\A folder", "D:\\Dangling link"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(int21::createNew(path).error, kDosErrFileExists);
  }
  EXPECT_EQ(test::TempFolder::readFile(drive() / "Old file.txt"), "old");
  EXPECT_TRUE(std::filesystem::is_symlink(drive() / "Dangling link"));
  EXPECT_TRUE(std::filesystem::is_empty(root / "outside"));
  DosResult made = int21::createNew("D:\\old file.txt");  // another case is another name
  ASSERT_TRUE(made.ok());
  int21::close(static_cast<uint16_t>(made.value));
}

TEST_F(LongNamePathsTest, ScopesEndAndTimesKeepNanoseconds) {
  {
    LongNamePaths names;
    ASSERT_TRUE(int21::makeFolder("D:\\\xC3\x85r").ok());
    {
      LongNamePaths dos(false);
      // A DOS path in code page 437: 8Fh is "Å", the same folder.
      EXPECT_TRUE(dosFolderExists("D:\\\x8Fr"));
    }
    EXPECT_FALSE(dosFolderExists("D:\\\x8Fr"));
    EXPECT_TRUE(setHostPathTime("D:\\\xC3\x85r", 1600000000, 123456700));
  }
  struct stat st{};
  ASSERT_EQ(::stat((drive() / "\xC3\x85r").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);
  EXPECT_TRUE(dosFolderExists("D:\\\x8Fr"));  // DOS paths again
}

}  // namespace
}  // namespace kv
