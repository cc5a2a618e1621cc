// Another program writing into the same destination makes a folder between the copy's look for
// it and its own attempt to make it (two recovers of one volume into one folder do). A folder so
// made is entered as one that was there; a link so made is refused, and nothing is written
// through it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "recovery/copy_engine.h"
#include "recovery/copy_screen.h"
#include "recovery/recovery_support.h"

namespace {

// What the other program makes, and under which name, the next time this one asks for it.
enum class Racer { none, folder, link };
Racer racer = Racer::none;
std::string racedName;
std::string linkTarget;

}  // namespace

// Every folder the DOS services make goes through here (this executable's mkdirat is the one its
// code calls): armed, the other program wins the race for `racedName`.
extern "C" int mkdirat(int dirFd, const char* path, mode_t mode) {
  if (racer != Racer::none && racedName == path) {
    const Racer made = racer;
    racer = Racer::none;
    if (made == Racer::folder)
      ::syscall(SYS_mkdirat, dirFd, path, 0755);
    else
      ::syscall(SYS_symlinkat, linkTarget.c_str(), dirFd, path);
  }
  return static_cast<int>(::syscall(SYS_mkdirat, dirFd, path, mode));
}

namespace kv {
namespace {

using test::TempFolder;

class FolderRace : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.walk = {test::fileEntry(tree.addFile("top"), 3, "TOP.TXT"), test::folderEntry("SUB"),
                 test::fileEntry(tree.addFile("inner"), 5, "IN.TXT"), test::endOfFolder(),
                 test::endOfFolder()};
  }
  void TearDown() override {
    racer = Racer::none;
  }
  test::HostDriveD drive;
  test::ScriptedFileSystem tree;
  test::ScriptedKeys keys;
};

TEST_F(FolderRace, AFolderMadeMeanwhileIsEnteredALinkIsNot) {
  struct Case {
    const char* name;
    Racer racer;
    const char* raced;      // the folder the other program makes
    bool asked;             // "Folder already exists." is asked, as on a rerun
    const char* summary;
    std::map<std::string, std::string> files;
  };
  const Case cases[] = {
      {"a folder of the walk", Racer::folder, "SUB", false, "Copied/restored 2 of 2.",
       {{"OUT/TOP.TXT", "top"}, {"OUT/SUB/IN.TXT", "inner"}}},
      {"the chosen folder", Racer::folder, "OUT", true, "Copied/restored 2 of 2.",
       {{"OUT/TOP.TXT", "top"}, {"OUT/SUB/IN.TXT", "inner"}}},
      {"a link in the walk", Racer::link, "SUB", false, "Copied/restored 1 of 2.",
       {{"OUT/TOP.TXT", "top"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder outside;
    std::filesystem::remove_all(drive.folder.path() / "OUT");
    racer = c.racer;
    racedName = c.raced;
    linkTarget = outside.path().string();
    keys.screens.clear();
    if (c.asked) keys.add({'Y'});
    if (c.racer == Racer::link) keys.add({keyEnter /* the folder's error */});
    keys.add({keyEnter /* the summary */});
    copyFolder(tree, 0, "D:\\OUT");
    EXPECT_EQ(racer, Racer::none) << "the race was not run";
    EXPECT_EQ(keys.sawText("Folder already exists. Replace existing files? [Y/N]"), c.asked);
    EXPECT_EQ(keys.sawText("Error creating folder."), c.racer == Racer::link);
    EXPECT_TRUE(keys.sawText(c.summary));
    EXPECT_EQ(keys.left(), 0u);
    EXPECT_EQ(drive.files(), c.files);
    EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
  }
}

}  // namespace
}  // namespace kv
