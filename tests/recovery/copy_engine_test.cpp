// The unerase and copy engine over a scripted reader: single files, the replace policy, errors in
// both modes, compressed units, and folder walks with skipped folders, damaged files and names
// that try to leave the destination.
#include "recovery/copy_screen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "fs/lznt1.h"
#include "platform/dos_files.h"
#include "recovery/recovery_support.h"
#include "ui/screen.h"

namespace kv {
namespace {

using test::endOfFolder;
using test::fileEntry;
using test::folderEntry;
using test::HostDriveD;
using test::ScriptedFileSystem;
using test::ScriptedKeys;
using test::TempFolder;

// Fills a file with letters that repeat every 23 bytes, shifted from sector to sector. With seed
// 'a', byte 0 is 'a' and byte 512 is 'a' + (3584 + 1) % 23, which is 'u'. Neighbouring sectors
// therefore differ, and a lost, repeated or swapped sector shows in a comparison. Size 0 gives an
// empty string.
std::string pattern(size_t size, char seed = 'a') {
  std::string s(size, ' ');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + (i * 7 + i / 512) % 23);
  return s;
}

class CopyEngineTest : public ::testing::Test {
 protected:
  void TearDown() override { unitDecoder = decompressUnit; }
  // Opens ref and copies it as a single file (folder mode off) to the DOS path.
  uint16_t copySingle(uint32_t ref, uint32_t size, const char* path) {
    EXPECT_NE(fs.openFile(ref, size, 0, {}), 0);
    uint16_t result = copyFile(command, fs, size, path);
    fs.closeFile();
    return result;
  }
  ScriptedKeys keys;
  HostDriveD drive;
  ScriptedFileSystem fs;
  CopyCommand command;  // the single-file copies' command
};

TEST_F(CopyEngineTest, SingleFilesKeepEveryByteAndCountOnlyWhenComplete) {
  for (uint32_t size : {0u, 1u, 511u, 512u, 513u, 1500u, 70000u}) {
    SCOPED_TRACE(size);
    std::string data = pattern(size);
    uint32_t ref = fs.addFile(data);
    uint32_t before = command.restored;
    std::string name = "S" + std::to_string(size) + ".BIN";
    EXPECT_EQ(copySingle(ref, size, ("D:\\" + name).c_str()), 1);
    EXPECT_EQ(TempFolder::readFile(drive / name), data);
    EXPECT_EQ(command.restored, before + 1);
  }
  EXPECT_EQ(copyFile(command, fs, 10, DynString()), 1);  // a cancelled dialog writes nothing
  EXPECT_EQ(keys.screens.size(), 0u);           // and no file asked or reported anything
}

TEST_F(CopyEngineTest, ProgressBoxNamesTheWorkAndTheItemGetsItsDateAndTime) {
  uint32_t ref = fs.addFile(pattern(2000));
  FolderItem item;  // as the panel and recover hand a file's row to the engine
  item.attributes = kAttrDeleted | kAttrArchive;
  item.date = (2021 - 1980) * 512 + 3 * 32 + 4;
  item.time = 5 * 2048 + 6 * 32 + 8 / 2;
  command.setItem(item);
  EXPECT_TRUE(command.itemDeleted);
  EXPECT_FALSE(command.itemCompressed);
  keys.typeAhead('x');  // a stray key during the copy is dropped, not taken for Esc
  EXPECT_EQ(copySingle(ref, 2000, "D:\\DATED.TXT"), 1);
  EXPECT_EQ(command.restored, 1u);
  struct stat st{};
  ASSERT_EQ(::stat((drive / "DATED.TXT").c_str(), &st), 0);
  std::tm local{};
  localtime_r(&st.st_mtime, &local);
  EXPECT_EQ(local.tm_year + 1900, 2021);
  EXPECT_EQ(local.tm_mon + 1, 3);
  EXPECT_EQ(local.tm_mday, 4);
  EXPECT_EQ(local.tm_hour, 5);
  EXPECT_EQ(local.tm_min, 6);
}

// An existing file of the source's size is taken for a whole copy; one of another size is one
// cut short, which keeping would leave counted as done: the skip policy replaces it.
TEST_F(CopyEngineTest, ExistingFileFollowsThePolicyOrTheAnswer) {
  struct Case {
    const char* name;
    uint8_t policy;
    const char* existing;
    uint16_t answer;  // 0: no question expected
    bool replaced;
  };
  const Case cases[] = {
      {"ask, Y", replaceAsk, "old", 'Y', true},
      {"ask, N", replaceAsk, "old", 'n', false},
      {"ask, Esc", replaceAsk, "old", keyEsc, false},
      {"skip, same size", replaceSkip, "old content", 0, false},
      {"skip, cut short", replaceSkip, "new", 0, true},
      {"skip, longer", replaceSkip, "new content and more", 0, true},
      {"replace", replaceAll, "old content", 0, true},
  };
  uint32_t ref = fs.addFile("new content");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder::writeFile(drive / "HERE.TXT", c.existing);
    command = CopyCommand();
    command.replacePolicy = c.policy;
    keys.screens.clear();
    if (c.answer != 0) keys.add({c.answer});
    EXPECT_EQ(copySingle(ref, 11, "D:\\HERE.TXT"), 1);
    EXPECT_EQ(keys.sawText("File already exists. Replace? [Y/N]"), c.answer != 0);
    EXPECT_EQ(TempFolder::readFile(drive / "HERE.TXT"), c.replaced ? "new content" : c.existing);
    EXPECT_EQ(command.skipped, c.replaced ? 0u : 1u);
    EXPECT_EQ(command.restored, c.replaced ? 1u : 0u);
    EXPECT_EQ(keys.left(), 0u);
  }
}

TEST_F(CopyEngineTest, EscDuringAFileStopsItAndLeavesThePartNotCountedButNamed) {
  uint32_t ref = fs.addFile(pattern(4000));
  keys.typeAhead(keyEsc);
  keys.add({keyEnter});
  EXPECT_EQ(copySingle(ref, 4000, "D:\\PART.BIN"), 0);
  EXPECT_EQ(command.restored, 0u);
  EXPECT_TRUE(std::filesystem::exists(drive / "PART.BIN"));
  EXPECT_TRUE(keys.sawText("PART.BIN is incomplete. Press any key ..."));
  EXPECT_EQ(keys.left(), 0u);
}

// Unreadable sectors inside a file are zeros in its copy, which keeps its length; the file is
// not counted as restored and is named with its count, at once for a single file and in the
// summary of a folder copy, which asks nothing about it.
TEST_F(CopyEngineTest, UnreadableSectorsAreZerosAndTheFileIsNamedWithTheirCount) {
  std::string data = pattern(2000);
  uint32_t ref = fs.addFile(data);
  fs.memory.bad.insert(fs.files[ref][0].start + 1);
  fs.memory.bad.insert(fs.files[ref][0].start + 3);  // the last, partial sector
  std::string expected = data;
  std::fill_n(expected.begin() + 512, 512, '\0');
  std::fill(expected.begin() + 1536, expected.end(), '\0');
  const char* note = "BAD.BIN: 2 sectors could not be read and are zeros.";
  for (bool folderMode : {false, true}) {
    SCOPED_TRACE(folderMode ? "folder mode" : "single file");
    command = CopyCommand();
    command.folderMode = folderMode;
    command.replacePolicy = replaceAll;
    keys.screens.clear();
    if (!folderMode) keys.add({keyEnter});
    EXPECT_EQ(copySingle(ref, 2000, "D:\\BAD.BIN"), 1);
    EXPECT_EQ(keys.sawText(std::string(note) + " Press any key ..."), !folderMode);
    EXPECT_FALSE(keys.sawText("Continue process ?"));
    EXPECT_EQ(TempFolder::readFile(drive / "BAD.BIN"), expected);
    EXPECT_EQ(command.restored, 0u);
    EXPECT_EQ(command.zeroFilled, 1u);
    EXPECT_EQ(command.lastZeroFilled, DynString(note));
    EXPECT_EQ(keys.left(), 0u);
  }
  // A sector past the end of the file's map is no unreadable sector: the file ends there.
  command = CopyCommand();
  uint32_t shortRef = fs.addFile(pattern(512));
  keys.add({keyEnter});
  EXPECT_EQ(copySingle(shortRef, 1024, "D:\\SHORT.BIN"), 1);
  EXPECT_TRUE(keys.sawText("Error reading file. SHORT.BIN is incomplete. Press any key ..."));
  EXPECT_EQ(command.zeroFilled, 0u);
}

// A file is read ahead of its pieces, a run of its map at a time: every sector comes out in file
// order across runs and read-ahead windows, each sector is asked of the source once, and one
// that cannot be read is a piece of zeros after the sectors before it, without a second read.
TEST(FilePieces, ReadAheadKeepsOrderAndAsksForEachSectorOnce) {
  test::ScriptedFileSystem fs;
  std::string data;
  for (uint32_t k = 0; k < 3000; ++k) data += std::string(512, static_cast<char>('A' + k % 26));
  const uint32_t ref = fs.addFile(data);
  const uint32_t first = fs.files[ref][0].start;
  // Two runs of the map, the second beginning 500 sectors on: 2,500 sectors of the file.
  fs.files[ref] = {{first, 2100}, {first + 2600, 400}};
  fs.memory.bad.insert(first + 2050);
  ASSERT_EQ(fs.openFile(ref, 2500 * 512, 0, {}), 1);
  FilePieceBuffers buffers;
  uint64_t index = 0;
  uint64_t remaining = 2500 * 512;
  std::string copied;
  uint64_t unreadable = 0;
  while (remaining > 0) {
    const FilePiece piece = readFilePiece(fs, false, index, remaining, buffers, true);
    ASSERT_EQ(piece.failure, FilePiece::none);
    ASSERT_NE(piece.data, nullptr);
    copied.append(reinterpret_cast<const char*>(piece.data), piece.length);
    unreadable += piece.unreadable;
    remaining -= piece.length;
  }
  std::string expected = data.substr(0, 2100 * 512) + data.substr(2600 * 512, 400 * 512);
  std::fill_n(expected.begin() + 2050 * 512, 512, '\0');
  EXPECT_TRUE(copied == expected);
  EXPECT_EQ(unreadable, 1u);
  EXPECT_EQ(fs.memory.asked[first + 2050], 1) << "the bad sector was read again";
  for (uint64_t s : {uint64_t{0}, uint64_t{2047}, uint64_t{2049}, uint64_t{2051}, uint64_t{2600},
                     uint64_t{2999}})
    EXPECT_EQ(fs.memory.asked[first + s], 1) << "sector " << s;
  EXPECT_EQ(fs.memory.asked.count(first + 2100), 0u) << "a sector outside the map was read";
}

TEST_F(CopyEngineTest, CreateFailureIsAWriteError) {
  uint32_t ref = fs.addFile("abc");
  keys.add({keyEnter});
  EXPECT_EQ(copySingle(ref, 3, "D:\\NO\\SUCH\\FILE.TXT"), 1);
  EXPECT_TRUE(keys.sawText("Error writing file. Press any key ..."));
  EXPECT_EQ(command.restored, 0u);
}

TEST_F(CopyEngineTest, FullDestinationSaysSoOnceLosesNothingElseAndClaimsNothing) {
  test::FullDestination full(drive.folder.path() / "SMALL");
  if (!full.active()) GTEST_SKIP() << "no way to limit the destination here";
  TempFolder::writeFile(drive / "SMALL/KEEP.TXT", "kept");
  std::string big = pattern(200000);
  uint32_t bigRef = fs.addFile(big);
  uint32_t smallRef = fs.addFile("small one");

  keys.add({keyEnter});
  EXPECT_EQ(copySingle(bigRef, 200000, "D:\\SMALL\\BIG.BIN"), 1);
  EXPECT_TRUE(keys.sawText("Destination is full. Press any key ..."));
  EXPECT_FALSE(keys.sawText("Error writing file."));
  EXPECT_EQ(command.restored, 0u);
  // The truncated copy is removed, so nothing under the file's name passes for it.
  EXPECT_FALSE(std::filesystem::exists(drive / "SMALL/BIG.BIN"));
  EXPECT_EQ(TempFolder::readFile(drive / "SMALL/KEEP.TXT"), "kept");

  // A folder copy onto a full destination says so once and writes nothing more, instead of
  // asking about every file that follows; its summary says how many files were not tried.
  // Written by the walk itself, the copy stops at the first file; with writer threads, the files
  // handed over before the first failure came back are tried too, and each that does not fit is
  // removed and counted as not tried.
  fs.walk = {fileEntry(bigRef, 200000, "BIG1.BIN"), fileEntry(bigRef, 200000, "BIG2.BIN"),
             fileEntry(bigRef, 200000, "BIG3.BIN"), fileEntry(smallRef, 9, "SMALL.TXT"),
             endOfFolder()};
  for (bool handOver : {false, true}) {
    SCOPED_TRACE(handOver ? "writer threads" : "the walk writes");
    std::filesystem::remove_all(drive / "SMALL/TREE");
    keys.screens.clear();
    keys.add({keyEnter /* the full destination */, keyEnter /* the summary */,
              keyEnter /* what was not tried */});
    CopyCommand folder;
    folder.handOver = handOver;
    copyFolder(folder, fs, 0, "D:\\SMALL\\TREE");
    EXPECT_EQ(keys.countScreensWith("Destination is full. Press any key ..."), 1);
    EXPECT_FALSE(keys.sawText("Continue process ?"));
    EXPECT_EQ(keys.left(), 0u);
    for (const char* name : {"BIG1.BIN", "BIG2.BIN", "BIG3.BIN"})
      EXPECT_FALSE(std::filesystem::exists(drive / "SMALL/TREE" / name)) << name;
    EXPECT_EQ(TempFolder::readFile(drive / "SMALL/KEEP.TXT"), "kept");
    if (!handOver) {
      EXPECT_TRUE(keys.sawText("Copied/restored 0 of 1. Press any key ..."));
      EXPECT_TRUE(keys.sawText("Destination full: 3 files were not tried. Press any key ..."));
      continue;
    }
    // What the summary counts is what is there, whole, and every file is counted once.
    const bool small = std::filesystem::exists(drive / "SMALL/TREE/SMALL.TXT");
    if (small) {
      EXPECT_EQ(TempFolder::readFile(drive / "SMALL/TREE/SMALL.TXT"), "small one");
    }
    EXPECT_EQ(keys.countScreensWith(small ? "Copied/restored 1 of " : "Copied/restored 0 of "),
              1);
    bool counted = false;
    for (uint32_t seen = 1; seen <= 4; ++seen)
      counted = counted ||
                (keys.sawText("of " + std::to_string(seen) + ". Press any key ...") &&
                 keys.sawText("Destination full: " + std::to_string(4 - seen) +
                              (4 - seen == 1 ? " file was" : " files were") + " not tried."));
    EXPECT_TRUE(counted);
  }
}

// A stand-in decoder: the unit's first stored byte repeated, limit bytes long.
std::vector<uint32_t> decodedLimits;
// Recording the limits lets the test check how many units were decoded and how long each was to
// become. The result 0 reports invalid data, which a first byte of 'X' stands for here.
uint16_t repeatFirstByte(std::span<uint8_t> output, std::span<const uint8_t> input,
                         uint32_t limit) {
  decodedLimits.push_back(limit);
  if (input[0] == 'X') return 0;
  // The length is also held to the size of the output, so a wrong limit from the engine fails a
  // comparison instead of writing past the buffer.
  std::fill_n(output.begin(), std::min<size_t>(limit, output.size()), input[0]);
  return 1;
}

TEST_F(CopyEngineTest, CompressedUnitsAreDecodedToWholeUnitsAndTheLastToWhatRemains) {
  fs.clusterSectors = 2;  // a unit is 32 sectors, 16384 bytes
  uint32_t first = fs.memory.add(std::string(3 * 512, 'P'));
  uint32_t second = fs.memory.add(std::string(512, 'Q'));
  uint32_t plainRef = fs.addFile(std::string(512, 'R'));
  uint32_t plain = fs.files[plainRef][0].start;
  // Unit 1 stored in 3 sectors, unit 2 in 1, then a last stretch stored plainly.
  fs.files[7] = {{first, 3}, {first, 29}, {second, 1}, {second, 31}, {plain, 1}};
  unitDecoder = repeatFirstByte;
  decodedLimits.clear();
  command.itemCompressed = true;
  const uint32_t size = 16384 + 16384 + 300;
  EXPECT_EQ(copySingle(7, size, "D:\\COMP.BIN"), 1);
  EXPECT_EQ(decodedLimits, (std::vector<uint32_t>{16384, 16384}));
  EXPECT_EQ(TempFolder::readFile(drive / "COMP.BIN"),
            std::string(16384, 'P') + std::string(16384, 'Q') + std::string(300, 'R'));

  // One and a half units: the second is decoded only to the half that the size leaves.
  decodedLimits.clear();
  EXPECT_EQ(copySingle(7, 16384 + 8192, "D:\\HALF.BIN"), 1);
  EXPECT_EQ(decodedLimits, (std::vector<uint32_t>{16384, 8192}));
  EXPECT_EQ(TempFolder::readFile(drive / "HALF.BIN"),
            std::string(16384, 'P') + std::string(8192, 'Q'));
  EXPECT_EQ(command.restored, 2u);

  // Invalid data in a unit, or no decoder at all, is a decompression error.
  fs.memory.bytes[static_cast<size_t>(second) * 512] = 'X';
  keys.add({keyEnter, keyEnter});
  EXPECT_EQ(copySingle(7, size, "D:\\BAD.BIN"), 1);
  unitDecoder = nullptr;
  EXPECT_EQ(copySingle(7, size, "D:\\NONE.BIN"), 1);
  for (const char* name : {"BAD.BIN", "NONE.BIN"})
    EXPECT_EQ(keys.countScreensWith(std::string("Error decompressing file. ") + name +
                                    " is incomplete. Press any key ..."),
              1);
  EXPECT_EQ(command.restored, 2u);
}

class CopyFolderTest : public CopyEngineTest {};

TEST_F(CopyFolderTest, TreeIsRebuiltAndTheSummaryCountsFiles) {
  uint32_t a = fs.addFile("alpha"), b = fs.addFile(pattern(1000)), c = fs.addFile("");
  fs.walk = {fileEntry(a, 5, "A.TXT"),   folderEntry("SUB"), fileEntry(b, 1000, "B.BIN", 1),
             folderEntry("DEEP"),        fileEntry(c, 0, "\xE5MPTY.TXT", 1), endOfFolder(),
             endOfFolder(),              fileEntry(a, 5, "LAST.TXT"), endOfFolder()};
  keys.add({keyEnter});
  copyFolder(fs, 0, "D:\\OUT");
  EXPECT_TRUE(keys.sawText("Copied/restored 4 of 4. Press any key ..."));
  std::map<std::string, std::string> expected = {{"OUT/A.TXT", "alpha"},
                                                 {"OUT/SUB/B.BIN", pattern(1000)},
                                                 {"OUT/SUB/DEEP/_MPTY.TXT", ""},
                                                 {"OUT/LAST.TXT", "alpha"}};
  EXPECT_EQ(drive.files(), expected);
}

TEST_F(CopyFolderTest, TreesAsDeepAsTheWalkGoesAreRebuiltToTheBottom) {
  // The walk goes kMaxFolderDepth levels down; the destination itself adds two more. Names of
  // eight characters and an extension make the bottom file's path about 3,300 bytes long.
  uint32_t leaf = fs.addFile("at the bottom");
  std::string expectedPath = "OUT/DEEPER";
  fs.walk.clear();
  for (uint32_t level = 1; level <= kMaxFolderDepth; ++level) {
    // Adding 1000 and dropping the first digit pads the number to three digits: level 7 gives 1007
    // and then LEVEL007.DIR. This keeps the names at eight characters for levels up to 999.
    std::string name = "LEVEL" + std::to_string(1000 + level).substr(1) + ".DIR";
    fs.walk.push_back(folderEntry(name));
    expectedPath += "/" + name;
  }
  fs.walk.push_back(fileEntry(leaf, 13, "LEAF.TXT"));
  // One end of folder for each level and one more for the destination itself, hence the <= in the
  // condition.
  for (uint32_t level = 0; level <= kMaxFolderDepth; ++level) fs.walk.push_back(endOfFolder());
  // DEEPER is left for the copy to create; if it existed, the engine would ask about replacing
  // files and take the Enter queued for the summary.
  std::filesystem::create_directories(drive / "OUT");
  keys.add({keyEnter});
  copyFolder(fs, 0, "D:\\OUT\\DEEPER");
  EXPECT_FALSE(keys.sawText("Error creating folder."));
  EXPECT_TRUE(keys.sawText("Copied/restored 1 of 1. Press any key ..."));
  EXPECT_EQ(drive.files(), (std::map<std::string, std::string>{
                               {expectedPath + "/LEAF.TXT", "at the bottom"}}));
  EXPECT_EQ(keys.left(), 0u);
}

TEST_F(CopyFolderTest, ExistingFolderAsksOnceForTheWholeCommand) {
  uint32_t a = fs.addFile("new a"), b = fs.addFile("new b");
  fs.walk = {fileEntry(a, 5, "A.TXT"), fileEntry(b, 5, "B.TXT"), endOfFolder()};
  struct Case {
    const char* name;
    uint16_t answer;
    std::map<std::string, std::string> after;
  };
  // The answer becomes the policy for the whole command, so no file asks again. N still copies
  // B.TXT, which is missing, and keeps the old A.TXT. Esc ends the command before the walk and
  // without a summary, so no Enter is queued for it.
  const Case cases[] = {
      {"Y replaces all", 'Y', {{"OUT/A.TXT", "new a"}, {"OUT/B.TXT", "new b"}}},
      {"N copies only what is missing", 'N', {{"OUT/A.TXT", "old a"}, {"OUT/B.TXT", "new b"}}},
      {"Esc copies nothing", keyEsc, {{"OUT/A.TXT", "old a"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(drive / "OUT");
    std::filesystem::create_directory(drive / "OUT");
    TempFolder::writeFile(drive / "OUT/A.TXT", "old a");
    keys.screens.clear();
    keys.add({c.answer});
    if (c.answer != keyEsc) keys.add({keyEnter});
    copyFolder(fs, 0, "D:\\OUT");
    EXPECT_TRUE(keys.sawText("Folder already exists. Replace existing files? [Y/N]"));
    EXPECT_FALSE(keys.sawText("File already exists."));
    EXPECT_EQ(drive.files(), c.after);
    EXPECT_EQ(keys.left(), 0u);
  }
}

TEST_F(CopyFolderTest, FolderThatCannotBeCreatedIsSkippedButCounted) {
  uint32_t a = fs.addFile("aaa");
  TempFolder::writeFile(drive / "BLOCK", "a file where the folder should go");
  keys.add({keyEnter});  // the error message
  // When the chosen folder itself cannot be created, the command ends with the error, and no
  // summary follows.
  copyFolder(fs, 0, "D:\\BLOCK");
  EXPECT_TRUE(keys.sawText("Error creating folder. Press any key ..."));
  EXPECT_FALSE(keys.sawText("Copied/restored"));

  std::filesystem::create_directory(drive / "OUT");
  TempFolder::writeFile(drive / "OUT/BAD", "blocks the folder BAD");
  // BAD is blocked by a file of that name, so everything below it is passed over, INNER included.
  // The engine still has to follow both ends of folder; if it lost one, GOOD and TOP.TXT would be
  // taken for contents of BAD. IN1.TXT and IN2.TXT count in the total, which gives 2 of 4.
  fs.walk = {folderEntry("BAD"),  fileEntry(a, 3, "IN1.TXT"), folderEntry("INNER"),
             fileEntry(a, 3, "IN2.TXT"), endOfFolder(), endOfFolder(),
             folderEntry("GOOD"), fileEntry(a, 3, "G.TXT"),   endOfFolder(),
             fileEntry(a, 3, "TOP.TXT"), endOfFolder()};
  keys.screens.clear();
  keys.add({'Y', keyEnter, keyEnter});  // replace question, folder error, summary
  copyFolder(fs, 0, "D:\\OUT");
  EXPECT_TRUE(keys.sawText("Error creating folder. Press any key ..."));
  EXPECT_TRUE(keys.sawText("Copied/restored 2 of 4. Press any key ..."));
  std::map<std::string, std::string> expected = {{"BLOCK", "a file where the folder should go"},
                                                 {"OUT/BAD", "blocks the folder BAD"},
                                                 {"OUT/GOOD/G.TXT", "aaa"},
                                                 {"OUT/TOP.TXT", "aaa"}};
  EXPECT_EQ(drive.files(), expected);
}

TEST_F(CopyFolderTest, DamagedFilesAskContinueAllOrExit) {
  uint32_t good = fs.addFile("good");
  fs.damaged = {500, 501, 502};
  fs.walk = {fileEntry(500, 10, "D1.TXT", 1), fileEntry(good, 4, "OK1.TXT"),
             fileEntry(501, 10, "D2.TXT", 1), fileEntry(502, 10, "D3.TXT", 1),
             fileEntry(good, 4, "OK2.TXT"), endOfFolder()};
  struct Case {
    const char* name;
    std::vector<uint16_t> keys;  // answers to the damaged-file box, then the summary
    int questions;
    const char* summary;
  };
  // The key q is not a valid answer and brings the box up once more, so that case shows four boxes
  // for three questions. After A the other damaged files are skipped without asking but still
  // counted. The exit comes at D2.TXT, the third file, with OK1.TXT already copied: 1 of 3.
  const Case cases[] = {
      {"continue each time", {'q', 'c', 'C', 'c', keyEnter}, 3, "Copied/restored 2 of 5."},
      {"all after the first", {'A', keyEnter}, 1, "Copied/restored 2 of 5."},
      {"exit at the second", {'c', 'x', keyEnter}, 2, "Copied/restored 1 of 3."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing OUT keeps the question about an existing folder away, which would otherwise use up
    // the first key.
    std::filesystem::remove_all(drive / "OUT");
    keys.screens.clear();
    for (uint16_t k : c.keys) keys.add({k});
    copyFolder(fs, 0, "D:\\OUT");
    EXPECT_EQ(keys.countScreensWith("Unerasing of this file is not possible."),
              c.questions + (c.keys[0] == 'q'));
    EXPECT_TRUE(keys.sawText(c.summary));
    EXPECT_EQ(keys.left(), 0u);
  }
}

TEST_F(CopyFolderTest, EscDuringAFileEndsTheWholeWalkWithASummary) {
  uint32_t a = fs.addFile(pattern(3000));
  fs.walk = {fileEntry(a, 3000, "ONE.BIN"), fileEntry(a, 3000, "TWO.BIN"), endOfFolder()};
  keys.typeAhead(keyEsc);
  // A single Enter is enough: the summary itself names the incomplete file, so there is no
  // separate message for it as in a single copy.
  keys.add({keyEnter});
  copyFolder(fs, 0, "D:\\OUT");
  EXPECT_TRUE(keys.sawText("Copied/restored 0 of 1. ONE.BIN is incomplete. Press any key ..."));
  EXPECT_TRUE(std::filesystem::exists(drive / "OUT/ONE.BIN"));
  EXPECT_FALSE(std::filesystem::exists(drive / "OUT/TWO.BIN"));
}

TEST_F(CopyFolderTest, SummaryCountsTheFilesWithUnreadableSectors) {
  std::string data = pattern(1536);
  uint32_t bad = fs.addFile(data), good = fs.addFile("fine");
  fs.memory.bad.insert(fs.files[bad][0].start + 2);
  std::string zeroed = data.substr(0, 1024) + std::string(512, '\0');
  struct Case {
    const char* name;
    std::vector<test::WalkEntry> walk;
    const char* summary;
    const char* note;  // in a box of its own
  };
  const Case cases[] = {
      {"one",
       {fileEntry(bad, 1536, "BAD1.BIN"), fileEntry(good, 4, "GOOD.TXT"), endOfFolder()},
       "Copied/restored 1 of 2.", "BAD1.BIN: 1 sector could not be read and is zeros."},
      {"two",
       {fileEntry(bad, 1536, "BAD1.BIN"), fileEntry(good, 4, "GOOD.TXT"),
        fileEntry(bad, 1536, "BAD2.BIN"), endOfFolder()},
       "Copied/restored 1 of 3.", "2 files have unreadable sectors, written as zeros."},
  };
  for (bool handOver : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (handOver ? ", writer threads" : ""));
      std::filesystem::remove_all(drive / "OUT");
      fs.walk = c.walk;
      keys.screens.clear();
      keys.add({keyEnter, keyEnter});
      CopyCommand folder;
      folder.handOver = handOver;
      copyFolder(folder, fs, 0, "D:\\OUT");
      EXPECT_TRUE(keys.sawText(std::string(c.summary) + " Press any key ..."));
      EXPECT_TRUE(keys.sawText(std::string(c.note) + " Press any key ..."));
      EXPECT_FALSE(keys.sawText("Continue process ?"));
      EXPECT_EQ(TempFolder::readFile(drive / "OUT/BAD1.BIN"), zeroed);
      EXPECT_EQ(keys.left(), 0u);
    }
  }
  EXPECT_EQ(TempFolder::readFile(drive / "OUT/BAD2.BIN"), zeroed);
}

TEST_F(CopyFolderTest, NamesFromTheVolumeNeverLeaveTheChosenFolder) {
  uint32_t a = fs.addFile("payload");
  fs.walk = {
      fileEntry(a, 7, ".."),
      folderEntry("SUB"), fileEntry(a, 7, "."), endOfFolder(),
      fileEntry(a, 7, "..\\..\\ESC1"),
      fileEntry(a, 7, "../ESC2"),
      fileEntry(a, 7, "C:\\ESC3"),
      fileEntry(a, 7, "a*b?c\"d<e>f|g\x01h"),
      folderEntry("..\\X"), fileEntry(a, 7, "IN.TXT"), endOfFolder(),
      endOfFolder(),
      // A reader that reports beyond the end of the chosen folder is not followed up there.
      endOfFolder(), fileEntry(a, 7, "ESC4"), folderEntry("UP"), fileEntry(a, 7, "ESC5"),
  };
  std::filesystem::create_directory(drive / "AREA");
  keys.add({keyEnter});
  setCopyNameMode(NameMode::dosNames);
  copyFolder(fs, 0, "D:\\AREA\\OUT");
  std::map<std::string, std::string> expected = {
      {"AREA/OUT/_", "payload"},
      {"AREA/OUT/.._.._ESC1", "payload"},
      {"AREA/OUT/.._ESC2", "payload"},
      {"AREA/OUT/C__ESC3", "payload"},
      {"AREA/OUT/a_b_c_d_e_f_g_h", "payload"},
      {"AREA/OUT/SUB/_", "payload"},
      {"AREA/OUT/.._X/IN.TXT", "payload"},
  };
  EXPECT_EQ(drive.files(), expected);
  EXPECT_TRUE(keys.sawText("Copied/restored 7 of 7. Press any key ..."));

  // Long names keep what a host name may hold; only "/", "\\" and control bytes give way.
  std::filesystem::remove_all(drive / "AREA" / "OUT");
  keys.add({keyEnter});
  setCopyNameMode(NameMode::longNames);
  copyFolder(fs, 0, "D:\\AREA\\OUT");
  expected.erase("AREA/OUT/C__ESC3");
  expected.erase("AREA/OUT/a_b_c_d_e_f_g_h");
  expected["AREA/OUT/C:_ESC3"] = "payload";
  expected["AREA/OUT/a*b?c\"d<e>f|g_h"] = "payload";
  EXPECT_EQ(drive.files(), expected);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// A volume beyond 1 TiB: logical sectors from 2^31 on come back from readFileSector as negative
// numbers, and they are data, not read errors.
class HighSectorFileSystem : public test::ScriptedFileSystem {
 public:
  HighSectorFileSystem() { source = &high; }
  struct HighSource : SectorSource {
    uint16_t readOne(uint64_t n, std::span<uint8_t> out) override {
      std::fill(out.begin(), out.end(), static_cast<uint8_t>('A' + n % 26));
      return 0;
    }
  } high;
};

TEST(CopyEngineHighSectors, SectorsAbove2To31AreCopied) {
  CopyCommand command;
  test::ScriptedKeys keys;
  test::HostDriveD drive;
  HighSectorFileSystem fs;
  fs.files[7] = {{0x80000000u, 2}};
  ASSERT_EQ(fs.openFile(7, 1024, 0, {}), 1);
  EXPECT_EQ(copyFile(command, fs, 1024, "D:\\HIGH.BIN"), 1);
  fs.closeFile();
  std::string expected(512, static_cast<char>('A' + 0x80000000u % 26));
  expected += std::string(512, static_cast<char>('A' + 0x80000001u % 26));
  EXPECT_EQ(test::TempFolder::readFile(drive / "HIGH.BIN"), expected);
  EXPECT_EQ(command.restored, 1u);
}

}  // namespace
}  // namespace kv
