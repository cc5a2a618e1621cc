// The destination dialog driven through the keyboard over host folders standing for D: and E:.
#include "recovery/destination.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/examined_devices.h"
#include "recovery/recovery_support.h"
#include "ui/screen.h"

namespace kv {
namespace {

using test::ScriptedKeys;
using test::TempFolder;

// Screen positions of the dialog (window at column 4, row 2).
constexpr int kDriveRow = 5, kDriveCol = 50;
constexpr int kFolderRow = 5, kFolderCol = 61;
// The result line is 38 characters wide; a longer path is shortened to fit. Rows and columns count
// from 0, as at() uses them.
constexpr int kResultRow = 18, kResultCol = 15;

class DestinationTest : public ::testing::Test {
 protected:
  DestinationTest() {
    resetDestinationMemory();
    clearDosDrives();
    setDosDrive('D', d.path().string());
    setDosDrive('E', e.path().string());
    std::filesystem::create_directories(d / "DATA/OLD");
    std::filesystem::create_directories(d / "ZETA");
    TempFolder::writeFile(d / "FILE.TXT", "not a folder");
  }
  ~DestinationTest() override { clearDosDrives(); }
  static constexpr uint32_t kMask = (1u << 3) | (1u << 4);
  TempFolder d, e;
  ScriptedKeys keys;
};

TEST_F(DestinationTest, KeysChooseFolderAndName) {
  struct Case {
    const char* name;
    std::vector<uint16_t> keys;
    std::string typed;  // typed after the keys
    std::string result;
  };
  const Case cases[] = {
      {"Enter on the drive list accepts at once", {keyEnter}, "", "D:\\NAME.TXT"},
      {"Esc cancels", {keyEsc}, "", ""},
      {"Cancel button", {keyShiftTab, keyEnter}, "", ""},
      {"into DATA, into OLD, back up with ..",
       {keyTab, keyEnter, keyDown, keyDown, keyEnter, keyDown, keyEnter, keyTab, keyTab, keyTab,
        keyEnter},
       "", "D:\\DATA\\NAME.TXT"},
      {". goes back to the root", {keyTab, keyEnter, keyEnter, keyShiftTab, keyEnter}, "",
       "D:\\NAME.TXT"},
      {".. reached with End and Up", {keyTab, keyEnter, keyEnd, keyUp, keyEnter, keyShiftTab,
        keyEnter}, "", "D:\\NAME.TXT"},
      {"another drive starts at its own root", {keyTab, keyEnter, keyShiftTab, keyDown, keyEnter},
       "", "E:\\NAME.TXT"},
      {"editing the name; refused characters are ignored",
       {keyShiftTab, keyShiftTab, keyShiftTab, keyEnd, keyBackspace, keyBackspace, keyBackspace},
       "*+ b;IN\r", "D:\\NAME.bIN"},
      {"delete at the cursor", {keyShiftTab, keyShiftTab, keyShiftTab, keyRight, keyDel, keyEnter},
       "", "D:\\NME.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetDestinationMemory();  // each case starts where a fresh program would
    for (uint16_t k : c.keys) keys.add({k});
    keys.addText(c.typed);
    EXPECT_EQ(chooseDestination("NAME.TXT", true, kMask).str(), c.result);
    EXPECT_EQ(keys.left(), 0u);
  }
}

TEST_F(DestinationTest, NameMustHaveTheDosShape) {
  struct Case {
    const char* typed;
    bool accepted;
  };
  // The limits are eight characters before the dot and three after it, with one dot at most. A
  // trailing dot with no extension passes and stays in the result.
  const Case cases[] = {{"ABCDEFGH", true},  {"ABCDEFGHI", false}, {"A.TXTX", false},
                        {"A.B.C", false},    {"ABCDEFGH.TXT", true}, {"A.", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    keys.add({keyShiftTab, keyShiftTab, keyShiftTab, keyEnd});
    // NAME.TXT has eight characters, so eight Backspaces from the end empty the field.
    keys.add(keyBackspace, 8);
    keys.addText(c.typed);
    keys.add({keyEnter});
    if (!c.accepted) keys.add({keyEsc});  // still open: Esc closes it
    EXPECT_EQ(chooseDestination("NAME.TXT", true, kMask).str(),
              c.accepted ? std::string("D:\\") + c.typed : "");
    EXPECT_EQ(keys.left(), 0u);
  }
}

// Text of a snapshot from ScriptedKeys: count characters of a screen row from col.
std::string at(const std::string& screen, int row, int col, int count) {
  // Each row of a snapshot takes one character more than the screen is wide, for the separator
  // after it; without the + 1 every row would drift further off.
  return screen.substr(static_cast<size_t>(row) * (kScreenCols + 1) + col, count);
}

TEST_F(DestinationTest, ScreenShowsDrivesFoldersAndTheShortenedResult) {
  std::filesystem::create_directories(d / "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD");
  keys.add({keyTab, keyEnter});  // AAAAAAAA, the first folder of the root
  for (int level = 0; level < 3; ++level) keys.add({keyDown, keyDown, keyEnter});
  keys.add({keyEsc});
  EXPECT_EQ(chooseDestination("NAME.TXT", true, kMask).str(), "");
  ASSERT_EQ(keys.screens.size(), 12u);

  const std::string& first = keys.screens.front();
  EXPECT_NE(first.find("SAVE IN DOS REAL MODE"), std::string::npos);
  // A host folder holds no disk being examined: no same-drive warning.
  EXPECT_EQ(first.find("PLEASE DO NOT RECOVER"), std::string::npos);
  EXPECT_NE(first.find("File name:"), std::string::npos);
  EXPECT_EQ(at(first, kDriveRow, kDriveCol, 8), "Drive D:");
  EXPECT_EQ(at(first, kDriveRow + 1, kDriveCol, 8), "Drive E:");
  EXPECT_EQ(at(first, kDriveRow + 2, kDriveCol, 8), "        ");
  // The root lists no "." or "..", and files are not folders.
  EXPECT_EQ(at(first, kFolderRow, kFolderCol, 12), "AAAAAAAA    ");
  EXPECT_EQ(at(first, kFolderRow + 1, kFolderCol, 12), "DATA        ");
  EXPECT_EQ(at(first, kFolderRow + 2, kFolderCol, 12), "ZETA        ");
  EXPECT_EQ(at(first, kFolderRow + 3, kFolderCol, 12), "            ");
  EXPECT_EQ(at(first, kResultRow, kResultCol, 38), "D:\\NAME.TXT" + std::string(27, ' '));

  const std::string& last = keys.screens.back();
  EXPECT_EQ(at(last, kFolderRow, kFolderCol, 12), ".           ");
  EXPECT_EQ(at(last, kFolderRow + 1, kFolderCol, 12), "..          ");
  std::string full = "D:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\NAME.TXT";
  EXPECT_EQ(at(last, kResultRow, kResultCol, 38), "D:..." + full.substr(full.size() - 33));
}

TEST_F(DestinationTest, FixedNameSkipsTheNameFieldInTheFocusOrder) {
  // Drives, Folders, New folder, Ok: Enter accepts. Shift+Tab from Ok reaches New folder,
  // whose box Esc closes without creating anything.
  keys.add({keyTab, keyTab, keyTab, keyShiftTab, keyEnter, keyEsc, keyTab, keyEnter});
  EXPECT_EQ(chooseDestination("FOLDER", false, kMask).str(), "D:\\FOLDER");
  EXPECT_EQ(keys.left(), 0u);
  EXPECT_EQ(keys.screens.front().find("File name:"), std::string::npos);
  // Four Tabs from the drives reach Cancel.
  keys.add({keyTab, keyTab, keyTab, keyTab, keyEnter});
  EXPECT_EQ(chooseDestination("FOLDER", false, kMask).str(), "");
  // Still DATA, ZETA and FILE.TXT: neither the abandoned box nor Cancel created anything on the
  // host.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()), {}), 3);
}

// After the folder is made the focus stays on New folder, so the next Enter opens the box again
// for the same name. One key dismisses the error and two Shift+Tabs lead back to the drives. The
// result is D:\X.TXT because creating a folder doesn't enter it.
TEST_F(DestinationTest, NewFolderIsCreatedOnceAndAnExistingNameIsAnError) {
  keys.add({keyTab, keyTab, keyEnter});
  keys.addText("NEWF");
  keys.add({keyEnter, keyEnter});
  keys.addText("NEWF");
  keys.add({keyEnter, keyEnter /* the error */, keyShiftTab, keyShiftTab, keyEnter});
  EXPECT_EQ(chooseDestination("X.TXT", true, kMask).str(), "D:\\X.TXT");
  EXPECT_TRUE(std::filesystem::is_directory(d / "NEWF"));
  EXPECT_TRUE(keys.sawText("Error creating folder. Press any key ..."));
  // The list was read again after the folder was made.
  EXPECT_TRUE(keys.sawText("NEWF        "));
  EXPECT_EQ(keys.left(), 0u);
}

TEST_F(DestinationTest, FolderWithCodePageNameIsNotEntered) {
  // The literal is split because B and E are hex digits and would otherwise be read as part of the
  // \x escape. The host name is UTF-8; the screen shows its first letter as the single byte 9A.
  // End reaches it as the last entry, and Enter there leaves the dialog at the root.
  std::filesystem::create_directories(d / "\xC3\x9C" "BER");  // "Über"
  keys.add({keyTab, keyEnd, keyEnter, keyShiftTab, keyEnter});
  EXPECT_EQ(chooseDestination("NAME.TXT", true, kMask).str(), "D:\\NAME.TXT");
  EXPECT_TRUE(keys.sawText("\x9A" "BER"));
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// The dialog opens where the last destination was accepted, on that drive, while the folder
// still exists; a group's folder comes back without a name; Cancel remembers nothing.
TEST_F(DestinationTest, OpensOnTheLastFolderAcceptedWhileItExists) {
  // Into D:\DATA\OLD, accepted with Ok.
  keys.add({keyTab, keyEnter /* DATA */, keyDown, keyDown, keyEnter /* OLD */, keyShiftTab,
            keyShiftTab, keyShiftTab, keyEnter});
  EXPECT_EQ(chooseDestination("A.TXT", true, kMask).str(), "D:\\DATA\\OLD\\A.TXT");
  keys.add({keyEnter});  // Enter on the drive list accepts where the dialog opened
  EXPECT_EQ(chooseDestination("B.TXT", true, kMask).str(), "D:\\DATA\\OLD\\B.TXT");
  keys.add({keyEnter});
  EXPECT_EQ(chooseDestinationFolder(kMask).str(), "D:\\DATA\\OLD");
  keys.add({keyDown, keyEsc});  // another drive, then Esc: nothing new is remembered
  EXPECT_EQ(chooseDestination("C.TXT", true, kMask).str(), "");
  keys.add({keyEnter});
  EXPECT_EQ(chooseDestination("C.TXT", true, kMask).str(), "D:\\DATA\\OLD\\C.TXT");
  keys.add({keyDown, keyEnter});  // E: is remembered as the drive now
  EXPECT_EQ(chooseDestination("D.TXT", true, kMask).str(), "E:\\D.TXT");
  keys.add({keyUp, keyTab, keyEnter /* DATA */, keyShiftTab, keyEnter});
  EXPECT_EQ(chooseDestination("E.TXT", true, kMask).str(), "D:\\DATA\\E.TXT");
  std::filesystem::remove_all(d / "DATA");
  keys.add({keyEnter});  // the folder is gone: the drive's own folder
  EXPECT_EQ(chooseDestination("F.TXT", true, kMask).str(), "D:\\F.TXT");
  EXPECT_EQ(keys.left(), 0u);
}

// The same-drive warning stands on the bottom frame only while the folder chosen lies on a disk
// being examined (here the file system of D: is registered as an examined device).
TEST_F(DestinationTest, SameDriveWarningOnlyForAFolderOnTheExaminedDisk) {
  const std::string warning = "PLEASE DO NOT RECOVER FILE TO THE SAME DRIVE WHERE IT'S LOCATED!";
  struct stat st{};
  ASSERT_EQ(::stat(d.path().c_str(), &st), 0);
  protectExaminedDevice(st.st_dev);
  keys.add({keyEsc});
  chooseDestination("A.TXT", true, kMask);
  releaseExaminedDevice(st.st_dev);
  keys.add({keyEsc});
  chooseDestination("A.TXT", true, kMask);
  ASSERT_EQ(keys.screens.size(), 2u);
  EXPECT_NE(keys.screens[0].find(warning), std::string::npos);
  EXPECT_EQ(keys.screens[1].find(warning), std::string::npos);
}

class CopyDestinationTest : public ::testing::Test {
 protected:
  CopyDestinationTest() {
    clearDosDrives();
    resetDestinationMemory();
    setDosDrive('D', d.path().string());
    std::filesystem::create_directories(d / "Photos \xC3\x85re");  // "Photos Åre"
    std::filesystem::create_directories(d / "DATA");
    setCopyNameMode(NameMode::longNames);
  }
  ~CopyDestinationTest() override {
    clearDosDrives();
    setCopyNameMode(NameMode::longNames);
  }
  static constexpr uint32_t kMask = 1u << 3;
  test::TempFolder d;
  test::ScriptedKeys keys;
};

TEST_F(CopyDestinationTest, NameModeSwitchesAndIsRemembered) {
  const std::string longName = "IMG_0001 (edited).jpg";
  struct Case {
    const char* name;
    std::vector<uint16_t> keys;
    std::string result;
    NameMode after;
  };
  const Case cases[] = {
      {"long names by default", {keyEnter}, "D:\\IMG_0001 (edited).jpg", NameMode::longNames},
      {"Ctrl+N: the 8.3 name", {kNameModeKey, keyEnter}, "D:\\IMG_00~1.JPG", NameMode::dosNames},
      {"remembered: DOS, and back", {kNameModeKey, keyEnter}, "D:\\IMG_0001 (edited).jpg",
       NameMode::longNames},
      // The folder list holds ".."-less root entries sorted: DATA, "Photos Åre".
      {"a folder with a letter beyond ASCII is entered",
       {keyTab, keyDown, keyEnter, keyShiftTab, keyEnter},
       "D:\\Photos \xC3\x85re\\IMG_0001 (edited).jpg", NameMode::longNames},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint16_t k : c.keys) keys.add({k});
    EXPECT_EQ(chooseCopyDestination("IMG_00~1.JPG", longName, true, kMask).str(), c.result);
    EXPECT_EQ(copyNameMode(), c.after);
    EXPECT_EQ(keys.left(), 0u);
  }
  EXPECT_TRUE(keys.sawText("Names: long"));
  EXPECT_TRUE(keys.sawText("Names: DOS 8.3"));
  EXPECT_TRUE(keys.sawText("Photos \x8Fre"));  // shown in the code page
}

// The folder last accepted in long-name mode is opened again though its name is not ASCII; the
// DOS mode, which cannot name it, opens on the drive's own folder.
TEST_F(CopyDestinationTest, OpensAgainOnALongNamedFolder) {
  keys.add({keyTab, keyDown, keyEnter /* Photos Åre */, keyShiftTab, keyEnter});
  EXPECT_EQ(chooseCopyDestination("A.TXT", "a.txt", true, kMask).str(),
            "D:\\Photos \xC3\x85re\\a.txt");
  keys.add({keyEnter});
  EXPECT_EQ(chooseCopyDestination("B.TXT", "b.txt", true, kMask).str(),
            "D:\\Photos \xC3\x85re\\b.txt");
  setCopyNameMode(NameMode::dosNames);
  keys.add({keyEnter});
  EXPECT_EQ(chooseCopyDestination("C.TXT", "c.txt", true, kMask).str(), "D:\\C.TXT");
  EXPECT_EQ(keys.left(), 0u);
}

// In long-name mode the warning stays in a folder whose name is not ASCII.
TEST_F(CopyDestinationTest, SameDriveWarningInALongNamedFolder) {
  const std::string warning = "PLEASE DO NOT RECOVER FILE TO THE SAME DRIVE WHERE IT'S LOCATED!";
  struct stat st{};
  ASSERT_EQ(::stat(d.path().c_str(), &st), 0);
  protectExaminedDevice(st.st_dev);
  keys.add({keyTab, keyDown, keyEnter /* Photos Åre */, keyEsc});
  chooseCopyDestination("A.TXT", "a.txt", true, kMask);
  releaseExaminedDevice(st.st_dev);
  ASSERT_FALSE(keys.screens.empty());
  EXPECT_NE(keys.screens.back().find("Photos \x8Fre"), std::string::npos);
  EXPECT_NE(keys.screens.back().find(warning), std::string::npos);
}

TEST_F(CopyDestinationTest, NewFolderTakesALongName) {
  keys.add({keyTab, keyTab, keyEnter});
  keys.addText("My \x8Fre/\\ photos\r");  // "/" and "\\" are not taken
  keys.add({keyEsc});
  EXPECT_EQ(chooseCopyDestination("A.TXT", "a.txt", true, kMask).str(), "");
  EXPECT_TRUE(std::filesystem::is_directory(d / "My \xC3\x85re photos"));
  EXPECT_EQ(keys.left(), 0u);
}

TEST_F(CopyDestinationTest, LongNameFieldTakesAnyNameUpTo255Bytes) {
  // To the name field, then: clear it, type a name with spaces and refused characters.
  keys.add({keyShiftTab, keyShiftTab, keyShiftTab, keyEnd});
  keys.add(keyBackspace, 30);
  keys.addText("My notes/\\ v2.txt\r");
  EXPECT_EQ(chooseCopyDestination("NOTES.TXT", "notes.txt", true, kMask).str(),
            "D:\\My notes v2.txt");
  // 255 bytes fit; a 256th is refused; an empty name is not accepted.
  keys.add({keyShiftTab, keyShiftTab, keyShiftTab, keyEnd});
  keys.addText("bc\r");
  std::string name(254, 'a');
  EXPECT_EQ(chooseCopyDestination("A.TXT", name, true, kMask).str(), "D:\\" + name + "b");
  keys.add({keyShiftTab, keyShiftTab, keyShiftTab, keyEnd});
  keys.add(keyBackspace, 5);
  keys.add({keyEnter, keyEsc});
  EXPECT_EQ(chooseCopyDestination("A.TXT", "abc", true, kMask).str(), "");
  EXPECT_EQ(keys.left(), 0u);
}

// On a Unicode screen the folder list shows host names by cells (a wide one cut with a mark,
// the frame in its column), the name field offers the item's own name selected and takes any
// typed character, and the New folder box makes a folder of such a name.
TEST_F(CopyDestinationTest, UnicodeScreenShowsAndTakesNamesByCells) {
  std::filesystem::create_directories(d / "Документы");
  std::filesystem::create_directories(d / "写真 東京タワー");
  setUnicodeCells(true);
  // Folders, the last one (写真 東京タワー) entered, then the name field: typing replaces it.
  keys.add({keyTab, keyEnd, keyEnter, keyTab, keyTab});
  keys.addUtf8("회의록 1.txt\r");
  const std::string chosen = chooseCopyDestination("A.JPG", "東京タワー.jpg", true, kMask).str();
  keys.add({keyTab, keyTab, keyEnter});
  keys.addUtf8("한국어 폴더/\r");
  keys.add({keyEsc});
  chooseCopyDestination("A.JPG", "a.jpg", true, kMask);
  setUnicodeCells(false);
  EXPECT_EQ(chosen, "D:\\写真 東京タワー\\회의록 1.txt");
  EXPECT_TRUE(std::filesystem::is_directory(d / "写真 東京タワー" / "한국어 폴더"))
      << "made where the dialog opened again: the folder last chosen";
  EXPECT_EQ(keys.left(), 0u);

  auto sawUtf8 = [this](const std::string& text) {
    for (const std::string& s : keys.utf8Screens)
      if (s.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(sawUtf8("Документы     ║"));
  EXPECT_TRUE(sawUtf8("写真 東京タ…  ║")) << "cut at the list's 12 cells, the frame after it";
  EXPECT_TRUE(sawUtf8("File name: 東京タワー.…")) << "offered from its start, cut with a mark";
  EXPECT_TRUE(sawUtf8("Result: D:\\写真 東京タワー\\회의록 1.txt"));
  // The frame stays in its column on every row that holds wide characters.
  for (const std::string& page : keys.screens)
    for (int r = 5; r < 13; ++r) EXPECT_EQ(static_cast<uint8_t>(page[r * 81 + 75]), 0xBA);
}

}  // namespace
}  // namespace kv
