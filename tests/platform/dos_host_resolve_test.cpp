// How the DOS services reach a folder: in one openat2 beneath the drive folder, by the component
// walk when the host refuses openat2, or through the folder kept open from the call before. Each
// way must keep every path inside the drive folder and follow no link.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <functional>
#include <vector>
#include <set>
#include <string>

#include "platform/dos_host.h"
#include "support/temp_folder.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

int beneathCalls = 0;
int refusedErrno = 0;

int countingBeneathOpen(int dirFd, const char* path, int flags) {
  ++beneathCalls;
  return systemBeneathOpen(dirFd, path, flags);
}

int refusingBeneathOpen(int, const char*, int) {
  ++beneathCalls;
  errno = refusedErrno;
  return -1;
}

std::set<std::string> treeOf(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    names.insert(fs::relative(e.path(), dir).string());
  return names;
}

// Creates a file through the DOS services and closes it; the DOS error (0 when made).
uint16_t make(const std::string& path) {
  DosResult r = int21::create(path);
  if (r.ok()) int21::close(static_cast<uint16_t>(r.value));
  return r.error;
}

// C: is <tmp>/drive, with sub/deep inside; <tmp>/outside must never change.
class DosResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearDosDrives();
    beneathCalls = 0;
    setBeneathOpen(countingBeneathOpen);
    root = tmp / "drive";
    outside = tmp / "outside";
    fs::create_directories(root / "sub" / "deep");
    fs::create_directories(outside);
    TempFolder::writeFile(outside / "secret.txt", "secret");
    fs::create_symlink(outside, root / "link");
    fs::create_symlink(root / "sub", root / "inlink");
    ASSERT_TRUE(setDosDrive('C', root.string()));
  }
  void TearDown() override {
    setBeneathOpen(systemBeneathOpen);
    clearDosDrives();
  }
  void expectOutsideUntouched() {
    EXPECT_EQ(treeOf(outside), std::set<std::string>{"secret.txt"});
  }

  TempFolder tmp;
  fs::path root, outside;
};

// The same answers whichever way the folders are reached.
TEST_F(DosResolveTest, EveryResolverKeepsPathsInsideAndFollowsNoLink) {
  struct Case {
    const char* path;
    const char* created;  // relative to the drive; "" when refused
  };
  const Case cases[] = {
      {"C:\\sub\\deep\\A.TXT", "sub/deep/A.TXT"},
      {"C:\\SUB\\DEEP\\B.TXT", "sub/deep/B.TXT"},      // other case: the walk decides
      {"C:\\sub\\..\\C.TXT", "C.TXT"},                  // ".." inside
      {"C:\\sub\\..\\..\\..\\D.TXT", "D.TXT"},          // ".." above the root stays there
      {"C:\\sub\\deep\\..\\..\\E.TXT", "E.TXT"},
      {"C:\\link\\F.TXT", ""},                          // a link out, as the only folder
      {"C:\\link\\..\\G.TXT", ""},                      // a link followed by ".."
      {"C:\\inlink\\H.TXT", ""},                        // a link inside
      {"C:\\sub\\..\\link\\I.TXT", ""},
      {"C:\\nope\\..\\J.TXT", ""},                      // ".." never excuses a missing folder
  };
  struct Mode {
    const char* name;
    BeneathOpen open;
    int refusal;
  };
  const Mode modes[] = {
      {"openat2", countingBeneathOpen, 0},
      {"openat2 missing", refusingBeneathOpen, ENOSYS},
      {"openat2 filtered", refusingBeneathOpen, EPERM},
      {"walk only", nullptr, 0},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    setBeneathOpen(m.open);
    refusedErrno = m.refusal;
    beneathCalls = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      if (*c.created != '\0') fs::remove(root / c.created);
      bool made = make(c.path) == kDosOk;
      EXPECT_EQ(made, *c.created != '\0');
      if (made) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / c.created)));
      }
      expectOutsideUntouched();
    }
    // A host that refuses openat2 is asked once; the walk answers everything after.
    if (m.refusal != 0) {
      EXPECT_EQ(beneathCalls, 1);
    } else if (m.open != nullptr) {
      EXPECT_GT(beneathCalls, 1);
    }
  }
  EXPECT_FALSE(fs::exists(outside / "F.TXT"));
}

// The folder kept from one call to the next is given up whenever its place may have changed:
// each step keeps C:\sub\deep (proved by a call that needs no openat2), changes the tree from
// outside the DOS services, and creates one more file there.
TEST_F(DosResolveTest, AKeptFolderNeverOutlivesItsPlace) {
  const fs::path away = tmp / "away";  // where folders moved out of the drive go
  fs::create_directories(away);
  struct Step {
    const char* what;
    std::function<void()> change;
    uint16_t error;            // of creating C:\sub\deep\NEW.TXT afterwards
    fs::path landsIn;          // where NEW.TXT must then be ("" when refused)
    std::vector<fs::path> notIn;
  };
  const Step steps[] = {
      {"nothing changed", [] {}, kDosOk, root / "sub" / "deep", {}},
      {"moved out of the drive", [&] { fs::rename(root / "sub" / "deep", away / "deep1"); },
       kDosErrPathNotFound, {}, {away / "deep1"}},
      {"a folder above it moved out", [&] { fs::rename(root / "sub", away / "sub2"); },
       kDosErrPathNotFound, {}, {away / "sub2" / "deep"}},
      {"replaced under its name",
       [&] {
         fs::rename(root / "sub" / "deep", away / "deep3");
         fs::create_directories(root / "sub" / "deep");
       },
       kDosOk, root / "sub" / "deep", {away / "deep3"}},
      {"the drive folder itself replaced",
       [&] {
         fs::rename(root, away / "drive4");
         fs::create_directories(root / "sub" / "deep");
       },
       kDosOk, root / "sub" / "deep", {away / "drive4" / "sub" / "deep"}},
      {"a link to outside put in its place",
       [&] {
         fs::rename(root / "sub" / "deep", away / "deep5");
         fs::create_symlink(outside, root / "sub" / "deep");
       },
       kDosErrPathNotFound, {}, {away / "deep5", outside}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    fs::create_directories(root / "sub" / "deep");
    fs::remove(root / "sub" / "deep" / "NEW.TXT");
    ASSERT_EQ(make("C:\\sub\\deep\\W1"), kDosOk);
    beneathCalls = 0;
    ASSERT_EQ(make("C:\\sub\\deep\\W2"), kDosOk);
    ASSERT_EQ(beneathCalls, 0) << "the folder is not kept";
    step.change();
    EXPECT_EQ(make("C:\\sub\\deep\\NEW.TXT"), step.error);
    if (!step.landsIn.empty()) {
      EXPECT_TRUE(fs::exists(step.landsIn / "NEW.TXT"));
    }
    for (const fs::path& p : step.notIn) EXPECT_FALSE(fs::exists(p / "NEW.TXT")) << p;
    if (fs::is_symlink(root / "sub" / "deep")) fs::remove(root / "sub" / "deep");
  }
  expectOutsideUntouched();
}

// The drive folder is the folder its path names at each call, whatever changed above it: each
// step maps C: to <tmp>/sN/a/b/drive (through a link in the last one), creates two files in
// C:\sub, changes the path from outside and creates one more.
TEST_F(DosResolveTest, TheDriveFolderFollowsItsPathThroughChangesAbove) {
  struct Step {
    const char* what;
    bool throughLink;
    std::function<void(const fs::path&)> change;  // given <tmp>/sN
  };
  auto fresh = [](const fs::path& at) { fs::create_directories(at / "drive" / "sub"); };
  const Step steps[] = {
      {"nothing changed", false, [](const fs::path&) {}},
      {"the parent moved away and made again", false,
       [&](const fs::path& s) {
         fs::rename(s / "a" / "b", s / "old");
         fresh(s / "a" / "b");
       }},
      {"a folder two levels up moved away and made again", false,
       [&](const fs::path& s) {
         fs::rename(s / "a", s / "old");
         fresh(s / "a" / "b");
       }},
      {"another folder moved onto the parent's name", false,
       [&](const fs::path& s) {
         fresh(s / "other");
         fs::rename(s / "a" / "b", s / "old");
         fs::rename(s / "other", s / "a" / "b");
       }},
      {"the drive folder moved away and made again", false,
       [&](const fs::path& s) {
         fs::rename(s / "a" / "b" / "drive", s / "old");
         fresh(s / "a" / "b");
       }},
      {"the link to the drive folder pointed elsewhere", true,
       [&](const fs::path& s) {
         fresh(s / "other");
         fs::remove(s / "link");
         fs::create_directory_symlink(s / "other" / "drive", s / "link");
       }},
  };
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const fs::path base = tmp / ("s" + std::to_string(n++));
    fresh(base / "a" / "b");
    fs::path mapped = base / "a" / "b" / "drive";
    if (step.throughLink) {
      fs::create_directory_symlink(mapped, base / "link");
      mapped = base / "link";
    }
    ASSERT_TRUE(setDosDrive('C', mapped.string()));
    ASSERT_EQ(make("C:\\sub\\W1"), kDosOk);
    ASSERT_EQ(make("C:\\sub\\W2"), kDosOk);
    step.change(base);
    ASSERT_EQ(make("C:\\sub\\NEW.TXT"), kDosOk);
    EXPECT_TRUE(fs::exists(mapped / "sub" / "NEW.TXT"));
    EXPECT_FALSE(fs::exists(base / "old" / "NEW.TXT"));
    EXPECT_FALSE(fs::exists(base / "old" / "sub" / "NEW.TXT"));
    EXPECT_FALSE(fs::exists(base / "old" / "b" / "drive" / "sub" / "NEW.TXT"));
    EXPECT_FALSE(fs::exists(base / "old" / "drive" / "sub" / "NEW.TXT"));
    EXPECT_FALSE(fs::exists(base / "a" / "b" / "drive" / "sub" / "NEW.TXT") && step.throughLink);
  }
  expectOutsideUntouched();
}

TEST_F(DosResolveTest, CreateNewMakesOnlyWhatDoesNotExist) {
  TempFolder::writeFile(root / "sub" / "Old.Txt", "keep");
  DosResult r = int21::createNew("C:\\SUB\\NEW.TXT");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(int21::write(static_cast<uint16_t>(r.value),
                           std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("n"), 1))
                  .ok());
  int21::close(static_cast<uint16_t>(r.value));
  EXPECT_EQ(TempFolder::readFile(root / "sub" / "NEW.TXT"), "n");

  struct Case {
    const char* path;
    uint16_t error;
  };
  const Case cases[] = {
      {"C:\\SUB\\OLD.TXT", kDosErrFileExists},   // another case of an existing file
      {"C:\\SUB\\new.txt", kDosErrFileExists},
      {"C:\\SUB\\DEEP", kDosErrFileExists},      // a folder
      {"C:\\LINK", kDosErrFileExists},           // a link is never replaced or followed
      {"C:\\LINK\\S.TXT", kDosErrPathNotFound},
      {"C:\\NOPE\\S.TXT", kDosErrPathNotFound},
      {"C:\\SUB\\..", kDosErrAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(int21::createNew(c.path).error, c.error);
  }
  EXPECT_EQ(TempFolder::readFile(root / "sub" / "Old.Txt"), "keep");
  expectOutsideUntouched();

  // With every handle taken, nothing is made.
  std::vector<uint16_t> open;
  for (int i = 0; i < 100; ++i) {
    DosResult h = int21::createNew("C:\\H" + std::to_string(i));
    if (!h.ok()) {
      EXPECT_EQ(h.error, kDosErrTooManyOpenFiles);
      EXPECT_FALSE(fs::exists(root / ("H" + std::to_string(i))));
      break;
    }
    open.push_back(static_cast<uint16_t>(h.value));
  }
  EXPECT_LT(open.size(), 100u);
  for (uint16_t h : open) int21::close(h);
}

// Folder copies go as deep as the walk goes (255 levels) below a destination that may itself be
// deep: 300 levels of 16-byte names, a path longer than the host's PATH_MAX, with ".." on the way.
TEST_F(DosResolveTest, DeepPathsBeyondPathMaxAreReachedByEveryResolver) {
  constexpr int kLevels = 300;
  for (bool walkOnly : {false, true}) {
    SCOPED_TRACE(walkOnly ? "component walk" : "openat2");
    refusedErrno = ENOSYS;
    setBeneathOpen(walkOnly ? refusingBeneathOpen : countingBeneathOpen);
    std::string path = walkOnly ? "C:\\W" : "C:\\B";
    ASSERT_EQ(int21::makeFolder(path).error, kDosOk);
    for (int level = 1; level < kLevels; ++level) {
      path += "\\LEVEL" + std::to_string(100000000 + level) + ".DIR";
      ASSERT_EQ(int21::makeFolder(path).error, kDosOk) << "level " << level + 1;
    }
    EXPECT_GT(path.size(), static_cast<size_t>(PATH_MAX));
    EXPECT_EQ(make(path + "\\LEAF.TXT"), kDosOk);
    EXPECT_EQ(make(path + "\\..\\.\\UP.TXT"), kDosOk);
    std::string parent = path.substr(0, path.rfind('\\'));
    for (const std::string& file : {path + "\\LEAF.TXT", parent + "\\UP.TXT"}) {
      DosResult r = int21::open(file, kDosOpenRead);
      EXPECT_TRUE(r.ok()) << file.substr(file.size() - 30);
      if (r.ok()) int21::close(static_cast<uint16_t>(r.value));
    }
  }
  expectOutsideUntouched();
}

}  // namespace
}  // namespace kv
