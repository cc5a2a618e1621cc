// Destinations that fail under the copy engine: a full one, a read-only one, and a folder removed
// (or swapped for a link out of the destination) while a folder copy runs. The messages come in
// the boxes, the program goes on, nothing incomplete is counted as restored, and the disk
// examined is read through read-only descriptors and left exactly as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "disk/partition.h"
#include "disk/sector_source.h"
#include "faults/fault_support.h"
#include "fs/fat_file_system.h"
#include "imaging/imaging_support.h"
#include "recovery/copy_screen.h"
#include "recovery/file_panel.h"
#include "recovery/folder_listing.h"
#include "recovery/recovery_support.h"
#include "support/image_source.h"
#include "ui/screen.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::fixturePath;
using test::TempFolder;

constexpr uint8_t kSlotC = 2;  // the FAT32 primary of mbr_disk.img
const std::string kHello = "hello from the FAT32 volume\n";

// The FAT32 volume of mbr_disk.img, read through the host options like the program does, and
// DOS drive D: standing for `dest`.
class HostVolume {
 public:
  explicit HostVolume(const fs::path& dest)
      : image(fixturePath("mbr_disk.img")), checksum(test::fileChecksum(image)), disk(image, {}) {
    buildLogicalDriveTable();
    source = std::make_unique<LogicalDriveSource>(kSlotC);
    volume = std::make_unique<Fat32FileSystem>(source.get());
    EXPECT_TRUE(volume->isValid());
    clearDosDrives();
    setDosDrive('D', dest.string());
  }
  ~HostVolume() {
    EXPECT_TRUE(disk.disk().openedReadOnly());
    volume.reset();
    clearDosDrives();
    EXPECT_EQ(test::fileChecksum(image), checksum) << "the examined disk changed";
  }
  // Cursor index of `name` in the root, as the panel sorts it.
  uint16_t indexOf(const std::string& name) {
    volume->readFolder(0, 0);
    FolderListing& l = volume->folderListing();
    sortListing(l);
    for (uint16_t i = 0; i < l.count; ++i)
      if (l.displayName(i).str() == name) return i;
    ADD_FAILURE() << "no item " << name;
    return 0;
  }
  void runPanel() { runFilePanel(*volume, 'C', 0, DynString(), 1u << 3); }

  std::string image;
  uint64_t checksum;
  test::BadMapDisk disk;
  std::unique_ptr<SectorSource> source;
  std::unique_ptr<FileSystem> volume;
};

class Destinations : public ::testing::Test {
 protected:
  void copyItem(HostVolume& v, const std::string& name, std::initializer_list<uint16_t> answers) {
    keys.add({keyHome});
    keys.add(keyDown, v.indexOf(name));
    keys.add({keyCtrlC});
    keys.add(answers);
  }
  TempFolder base;
  test::ScriptedKeys keys;
};

TEST_F(Destinations, FullDestinationSaysSoAndTheNextCopiesGoOn) {
  test::FullDestination full(base / "D");
  if (!full.active()) GTEST_SKIP() << "no way to limit the destination here";
  HostVolume v(base / "D");
  // BIG.BIN (70000 bytes) does not fit in 64 KiB; the smaller copies after it do.
  copyItem(v, "BIG.BIN", {keyEnter /* the dialog */, keyEnter /* the error */,
                          keyEnter /* the result */});
  copyItem(v, "HELLO.TXT", {keyEnter, keyEnter /* the result */});
  copyItem(v, "SUB", {keyEnter, keyEnter /* the summary */});
  keys.add({keyEsc});
  v.runPanel();
  EXPECT_TRUE(keys.sawText("Destination is full. Press any key ..."));
  EXPECT_TRUE(keys.sawText("Copied/restored 1 of 1."));
  EXPECT_EQ(keys.left(), 0u);
  EXPECT_FALSE(fs::exists(base / "D/BIG.BIN")) << "a truncated copy would pass for the file";
  EXPECT_EQ(TempFolder::readFile(base / "D/HELLO.TXT"), kHello);
  EXPECT_EQ(TempFolder::readFile(base / "D/SUB/INNER.TXT"), "inside a folder\n");
}

TEST_F(Destinations, ReadOnlyDestinationReportsEveryCreateAndWritesNothing) {
  test::ReadOnlyFolder readOnly(base / "D", [&] { fs::create_directory(base / "D/SUB"); });
  if (!readOnly.active()) GTEST_SKIP() << "no way to make a folder read-only here";
  {
    HostVolume v(base / "D");
    // A file, then a folder that exists but takes nothing.
    copyItem(v, "HELLO.TXT", {keyEnter, keyEnter /* the error */, keyEnter /* the result */});
    copyItem(v, "SUB", {keyEnter, 'Y' /* replace */, 'Y' /* the write error */,
                        keyEnter /* the summary */});
    keys.add({keyEsc});
    v.runPanel();
    EXPECT_TRUE(keys.sawText("Error writing file. Press any key ..."));
    EXPECT_TRUE(keys.sawText("Folder already exists. Replace existing files? [Y/N]"));
    EXPECT_TRUE(keys.sawText("Error writing file. Continue process ? [Y/N]"));
    EXPECT_TRUE(keys.sawText("Copied/restored 0 of 1."));
    EXPECT_EQ(keys.left(), 0u);
  }
  // A folder that would be new cannot be made: the command ends there.
  test::ScriptedFileSystem scripted;
  scripted.walk = {test::fileEntry(scripted.addFile("x"), 1, "X.TXT"), test::endOfFolder()};
  clearDosDrives();
  setDosDrive('D', (base / "D").string());
  keys.screens.clear();
  keys.add({keyEnter});
  copyFolder(scripted, 0, "D:\\NEW");
  EXPECT_TRUE(keys.sawText("Error creating folder. Press any key ..."));
  EXPECT_FALSE(keys.sawText("Copied/restored"));
  EXPECT_EQ(scripted.opens, 0);
  clearDosDrives();
  EXPECT_FALSE(fs::exists(base / "D/HELLO.TXT"));
  EXPECT_FALSE(fs::exists(base / "D/NEW"));
  EXPECT_TRUE(fs::is_empty(base / "D/SUB"));
}

// A reader whose walk runs `between` after the report numbered `at`.
class InterruptedWalk : public test::ScriptedFileSystem {
 public:
  void walkFolderTree(uint32_t, const WalkCallback& callback) override {
    for (size_t i = 0; i < walk.size(); ++i) {
      const test::WalkEntry& e = walk[i];
      if (callback(e.isFolder, e.ref, e.size, e.deleted, e.compressed, DynString(e.name)) == 0)
        return;
      if (i == at && between) between();
    }
  }
  size_t at = 0;
  std::function<void()> between;
};

TEST_F(Destinations, FolderRemovedDuringACopyIsReportedAndNothingLandsElsewhere) {
  struct Case {
    const char* name;
    bool link;  // the folder comes back as a symbolic link to a folder outside D:
  };
  const Case cases[] = {{"removed", false}, {"replaced by a link", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dest, outside;
    clearDosDrives();
    setDosDrive('D', dest.path().string());
    InterruptedWalk walk;
    uint32_t a = walk.addFile("first"), b = walk.addFile("second"), d = walk.addFile("deep");
    walk.walk = {test::fileEntry(a, 5, "A.TXT"), test::fileEntry(b, 6, "B.TXT"),
                 test::folderEntry("SUB"),       test::fileEntry(d, 4, "D.TXT"),
                 test::endOfFolder(),            test::endOfFolder()};
    walk.at = 0;  // after A.TXT
    walk.between = [&] {
      fs::remove_all(dest / "OUT");
      if (c.link) fs::create_directory_symlink(outside.path(), dest / "OUT");
    };
    keys.screens.clear();
    keys.add({'Y' /* B.TXT cannot be written */, keyEnter /* SUB cannot be made */,
              keyEnter /* the summary */});
    // Between one file and the next, as the walk writes them (writer threads: HandedFiles).
    CopyCommand walkWrites;
    walkWrites.handOver = false;
    copyFolder(walkWrites, walk, 0, "D:\\OUT");
    EXPECT_TRUE(keys.sawText("Error writing file. Continue process ? [Y/N]"));
    EXPECT_TRUE(keys.sawText("Error creating folder. Press any key ..."));
    // A.TXT was complete before the folder went; nothing after it was.
    EXPECT_TRUE(keys.sawText("Copied/restored 1 of 3."));
    EXPECT_EQ(keys.left(), 0u);
    EXPECT_TRUE(fs::is_empty(outside.path()));
    clearDosDrives();
  }
}

// The same with the files handed to writer threads. Fewer files than a batch are released to
// the threads only at the end of the command, so A.TXT is still waiting when its folder goes: it
// is reported with the others, and nothing lands anywhere else.
TEST_F(Destinations, HandedFilesWhoseFolderGoesAreReportedAndNothingLandsElsewhere) {
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "replaced by a link" : "removed");
    TempFolder dest, outside;
    clearDosDrives();
    setDosDrive('D', dest.path().string());
    InterruptedWalk walk;
    uint32_t a = walk.addFile("first"), b = walk.addFile("second");
    walk.walk = {test::fileEntry(a, 5, "A.TXT"), test::fileEntry(b, 6, "B.TXT"),
                 test::endOfFolder()};
    walk.at = 0;
    walk.between = [&] {
      fs::remove_all(dest / "OUT");
      if (link) fs::create_directory_symlink(outside.path(), dest / "OUT");
    };
    keys.screens.clear();
    keys.add({'Y' /* B.TXT */, 'Y' /* A.TXT, made at the end */, keyEnter /* the summary */});
    copyFolder(walk, 0, "D:\\OUT");
    EXPECT_EQ(keys.countScreensWith("Error writing file. Continue process ? [Y/N]"), 2);
    EXPECT_TRUE(keys.sawText("Copied/restored 0 of 2."));
    EXPECT_EQ(keys.left(), 0u);
    EXPECT_TRUE(fs::is_empty(outside.path()));
    clearDosDrives();
  }
}

// A name that appears after its file was handed over is asked about as any existing file; the
// answer decides, and the recovered bytes are written only when it is yes.
TEST_F(Destinations, ANameThatAppearsMeanwhileIsAskedAbout) {
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "kept");
    TempFolder dest;
    clearDosDrives();
    setDosDrive('D', dest.path().string());
    InterruptedWalk walk;
    uint32_t a = walk.addFile("recovered"), b = walk.addFile("second");
    walk.walk = {test::fileEntry(a, 9, "A.TXT"), test::fileEntry(b, 6, "B.TXT"),
                 test::endOfFolder()};
    walk.at = 0;
    walk.between = [&] { TempFolder::writeFile(dest / "OUT/A.TXT", "someone else's"); };
    keys.screens.clear();
    keys.add({static_cast<uint16_t>(replace ? 'Y' : 'N'), keyEnter /* the summary */});
    copyFolder(walk, 0, "D:\\OUT");
    EXPECT_TRUE(keys.sawText("exists"));
    EXPECT_EQ(keys.left(), 0u);
    EXPECT_EQ(TempFolder::readFile(dest / "OUT/A.TXT"), replace ? "recovered" : "someone else's");
    EXPECT_EQ(TempFolder::readFile(dest / "OUT/B.TXT"), "second");
    EXPECT_TRUE(keys.sawText(replace ? "Copied/restored 2 of 2." : "Copied/restored 1 of 2."));
    clearDosDrives();
  }
}

}  // namespace
}  // namespace kv
