// Small files of folder copies are made by writer threads. What lands on the destination is the
// same as when the walk writes every file itself: names, bytes, holes, file and folder times,
// the questions and the result, on real volumes and in both name modes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "fs/fat_file_system.h"
#include "fs/ntfs_file_system.h"
#include "recovery/copy_engine.h"
#include "recovery/copy_items.h"
#include "recovery/recovery_support.h"
#include "support/image_source.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

class Recording final : public test::StubCopyReporter {
 public:
  bool askReplaceFile(const DynString& path) override {
    questions += path.str() + "\n";
    return false;
  }
  void tellError(const DynString& m) override { errors += m.str() + "\n"; }
  void result(const CopyCommand& c) override {
    summary = copySummary(c.restored, c.seen, c.incomplete, c.lastIncomplete, c.skipped).str();
  }
  std::string questions, errors, summary;
};

// Every entry below root: its kind, bytes, modification time to the nanosecond and, for files,
// the room it takes (holes stay holes).
std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st{};
    EXPECT_EQ(::lstat(e.path().c_str(), &st), 0);
    std::string line = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (e.is_regular_file()) {
      const std::string bytes = test::TempFolder::readFile(e.path());
      line += " blocks " + std::to_string(st.st_blocks) + " size " + std::to_string(bytes.size()) +
              " hash " + std::to_string(std::hash<std::string>{}(bytes));
    } else {
      // A folder the volume gives no time (the lost items' folders) has the time it was made.
      if (st.st_mtim.tv_sec > std::time(nullptr) - 600) line = "made now";
      line += " folder";
    }
    tree[fs::relative(e.path(), root).string()] = line;
  }
  return tree;
}

std::unique_ptr<FileSystem> reader(const std::string& image, test::ImageSectorSource& source) {
  std::unique_ptr<FileSystem> made;
  if (image.rfind("ntfs", 0) == 0)
    made = std::make_unique<NtfsFileSystem>(
        &source, static_cast<uint32_t>(source.bytes().size() / 512), nullptr);
  else
    made = std::make_unique<Fat16FileSystem>(&source);
  return made;
}

TEST(HandedFiles, WholeVolumesLandTheSameWithAndWithoutWriterThreads) {
  for (const char* image : {"ntfs_main.img", "ntfs_comp.img", "ntfs_names.img", "fat_names16.img"}) {
    for (NameMode mode : {NameMode::longNames, NameMode::dosNames}) {
      SCOPED_TRACE(std::string(image) + (mode == NameMode::longNames ? " long" : " dos"));
      test::HostDriveD drive;
      test::ImageSectorSource source(test::ImageSectorSource::load(test::fixturePath(image)));
      std::map<std::string, std::string> trees[2];
      std::string summaries[2], errors[2];
      for (bool handOver : {false, true}) {
        std::unique_ptr<FileSystem> fs = reader(image, source);
        ASSERT_TRUE(fs->isValid());
        setCopyNameMode(mode);
        Recording reporter;
        const char* folder = handOver ? "D:\\ON" : "D:\\OFF";
        CopyItemsOptions options;
        options.handOver = handOver;
        copyFolderTree(*fs, 0, folder, options, reporter);
        trees[handOver] = treeOf(drive / (folder + 3));
        summaries[handOver] = reporter.summary;
        errors[handOver] = reporter.errors;
      }
      setCopyNameMode(NameMode::longNames);
      EXPECT_GT(trees[0].size(), 5u);
      for (const auto& [path, line] : trees[0]) EXPECT_EQ(trees[1][path], line) << path;
      EXPECT_EQ(trees[1].size(), trees[0].size());
      EXPECT_EQ(summaries[1], summaries[0]);
      EXPECT_EQ(errors[1], errors[0]);
    }
  }
}

// Two items of one DOS-mode folder under one 8.3 name: the second meets the first as an existing
// entry, whether the first was handed over or not, and what is asked and told is the same, also
// when the second is too large to be handed over or is a folder.
TEST(HandedFiles, DosTwinsMeetTheFirstAsBefore) {
  const std::string large(2u << 20, 'L');  // over what is handed over
  struct Case {
    const char* name;
    bool folder;
    const std::string* second;
    const char* questions;
    const char* errors;
    const char* summary;
  };
  const std::string small = "second twin";
  const Case cases[] = {
      {"a small file", false, &small, "D:\\TWINS\\_WIN.TXT\n", "",
       "Copied/restored 1 of 2. Skipped 1 existing file."},
      {"a large file", false, &large, "D:\\TWINS\\_WIN.TXT\n", "",
       "Copied/restored 1 of 2. Skipped 1 existing file."},
      {"a folder", true, &small, "", "Error creating folder.\n", "Copied/restored 1 of 2."},
  };
  for (const Case& c : cases) {
    for (bool handOver : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (handOver ? ", writer threads" : ", the walk writes"));
      test::HostDriveD drive;
      test::ScriptedFileSystem scripted;
      uint32_t first = scripted.addFile("first twin"), second = scripted.addFile(*c.second);
      scripted.walk = {test::fileEntry(first, 10, "_WIN.TXT")};
      if (c.folder) {
        scripted.walk.push_back(test::folderEntry("_WIN.TXT"));
        scripted.walk.push_back(test::fileEntry(second, c.second->size(), "IN.TXT"));
        scripted.walk.push_back(test::endOfFolder());
      } else {
        scripted.walk.push_back(test::fileEntry(second, c.second->size(), "_WIN.TXT"));
      }
      scripted.walk.push_back(test::endOfFolder());
      setCopyNameMode(NameMode::dosNames);
      Recording reporter;
      CopyCommand command;
      command.handOver = handOver;
      copyFolder(command, scripted, 0, "D:\\TWINS", reporter);
      setCopyNameMode(NameMode::longNames);
      EXPECT_EQ(reporter.questions, c.questions);
      EXPECT_EQ(reporter.errors, c.errors);
      EXPECT_EQ(test::TempFolder::readFile(drive / "TWINS/_WIN.TXT"), "first twin");
      EXPECT_EQ(reporter.summary, c.summary);
    }
  }
}

// A command left by an exception (a reporter that throws) still makes what it handed over, and
// nothing of it reaches the next command's result.
TEST(HandedFiles, ACommandLeftByAnExceptionLeavesNothingToTheNext) {
  class Throwing final : public test::StubCopyReporter {
   public:
    void beginFile(const DynString& path, bool) override {
      if (path.view().find("THROW") != std::string_view::npos) throw std::runtime_error("stop");
    }
  };
  test::HostDriveD drive;
  test::ScriptedFileSystem scripted;
  uint32_t a = scripted.addFile("a"), b = scripted.addFile("bb");
  scripted.walk = {test::fileEntry(a, 1, "A.TXT"), test::fileEntry(b, 2, "THROW.TXT"),
                   test::endOfFolder()};
  Throwing throwing;
  EXPECT_THROW(copyFolder(scripted, 0, "D:\\FIRST", throwing), std::runtime_error);
  EXPECT_EQ(test::TempFolder::readFile(drive / "FIRST/A.TXT"), "a");

  scripted.walk = {test::fileEntry(a, 1, "A.TXT"), test::fileEntry(b, 2, "B.TXT"),
                   test::endOfFolder()};
  Recording reporter;
  copyFolder(scripted, 0, "D:\\SECOND", reporter);
  EXPECT_EQ(reporter.summary, "Copied/restored 2 of 2.");
  EXPECT_EQ(reporter.errors, "");
}

}  // namespace
}  // namespace kv
