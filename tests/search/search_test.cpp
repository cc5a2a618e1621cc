// Search by name or mask: the matcher, the mask dialog, the result box and the search flow, over
// a scripted reader and over the FAT reader on a floppy image made by mkfs.fat and mtools.
#include "search/search.h"

#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "fs/fat_file_system.h"
#include "fs/ntfs_file_system.h"
#include "platform/fake_console.h"
#include "support/image_source.h"
#include "ui/screen.h"

namespace kv {
namespace {

std::string padded(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

TEST(MatchesMask, DosBaseAndExtensionRule) {
  struct Case {
    const char* mask;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.TXT", "readme.txt", true},
      {"*.TXT", "A.TXT", true},
      {"*.TXT", "archive.tar.txt", false},  // the extension is "tar.txt"
      {"*.TXT", "README", false},
      {"README", "README", true},
      {"README", "readme.doc", true},  // a missing extension in the mask is "*"
      {"README", "README.TXT", true},
      {"README", "READMEX", false},
      {"README", "READ", false},
      {"A?C", "AB", false},  // "?" stands for exactly one character
      {"A?C", "abc", true},
      {"A?C", "AXC.DAT", true},
      {"A?C", "ABCD", false},
      {"A?", "A", false},
      {"AB*XY", "ABCDE", true},  // characters after a "*" are ignored
      {"AB*XY", "AB", true},
      {"AB*XY", "ABZZZ.TXT", true},
      {"AB*XY", "A", false},
      {".DOC", "letter.doc", true},  // a missing base in the mask is "*"
      {".DOC", "X.DOC", true},
      {".DOC", "letter.txt", false},
      {".DOC", "DOC", false},
      {"*.T?T", "a.txt", true},
      {"*.T?T", "a.tx", false},
      {"*", "a.b", true},
      {"", "anything.at.all", true},  // an empty mask matches every name
      {"", "", false},                // an empty name matches nothing
      {"*", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " / " + c.name);
    EXPECT_EQ(matchesMask(c.name, c.mask), c.matches);
  }
}

// A reader whose volume folds é (82h) to É (90h) as well as ASCII, as an exFAT up-case table does.
class AccentFoldingReader : public FileSystem {
 public:
  AccentFoldingReader() : FileSystem(nullptr) {}
  char16_t foldCase(char16_t unit) const override {
    return unit == u'\u00e9' ? u'\u00c9' : FileSystem::foldCase(unit);
  }
};

TEST(MatchesMask, CaseFoldsByTheReader) {
  // A reader without rules of its own (FAT, NTFS) folds exactly as the ASCII rule: every two
  // bytes compare equal under one when they do under the other.
  FileSystem plain(nullptr);
  const MaskFold byReader = maskFoldOf(plain);
  const MaskFold& ascii = asciiMaskFold();
  for (int a = 1; a < 256; ++a)
    for (int b = 1; b < 256; ++b)
      ASSERT_EQ(byReader[a] == byReader[b], ascii[a] == ascii[b]) << a << " " << b;
  AccentFoldingReader accents;
  const MaskFold folded = maskFoldOf(accents);
  struct Case {
    const char* mask;
    const char* name;
    bool ascii, folded;
  };
  const Case cases[] = {
      {"CAF\x90*", "caf\x82.txt", false, true},   // CAFÉ* finds café.txt only where É folds
      {"caf\x82.TXT", "CAF\x90.txt", false, true},
      {"caf\x82.txt", "caf\x82.txt", true, true},
      {"?AF\x90", "x" "af\x82", false, true},     // "?" still takes any character
      {"CAF\x8A*", "caf\x82.txt", false, false},  // è (8Ah) is no é
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    EXPECT_EQ(matchesMask(DynString(c.name), DynString(c.mask)), c.ascii);
    EXPECT_EQ(matchesMask(DynString(c.name), DynString(c.mask), folded), c.folded);
  }
}

TEST(InputSearchMask, EditingKeys) {
  struct Case {
    const char* name;
    const char* initial;
    std::vector<uint16_t> keys;
    std::string expected;
  };
  auto text = [](std::string s) { return std::vector<uint16_t>(s.begin(), s.end()); };
  auto join = [](std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"typed text", "", join(text("*.txt"), {keyEnter}), "*.txt"},
      // The earlier mask is offered selected: typing replaces it, an editing key keeps it.
      {"typing replaces the earlier mask", "abc*", join(text("x"), {keyEnter}), "x"},
      {"End, then type after it", "OLD", {keyEnd, 'X', keyEnter}, "OLDX"},
      {"Left, then type inside it", "OLD", {keyLeft, 'X', keyEnter}, "OLXD"},
      {"Backspace clears the selected mask", "OLD", {keyBackspace, 'N', keyEnter}, "N"},
      {"a key that edits nothing keeps it selected", "OLD", {0x4800, 'N', keyEnter}, "N"},
      {"spaces are kept, the refused characters ignored", "",
       join(text("a b\"+,/:;<=>[\\]|c"), {0x4800, 0x3B00, keyEnter}), "a bc"},
      {"Backspace and Del", "",
       join(text("abcd"), {keyLeft, keyLeft, keyBackspace, keyDel, keyEnter}), "ad"},
      {"Home and Right", "XYZ", {keyEnd, keyHome, keyRight, keyRight, '-', keyEnter}, "XY-Z"},
      {"Backspace and Left at the start, Del and Right at the end",
       "AB",
       {keyHome, keyBackspace, keyLeft, keyEnd, keyDel, keyRight, 'C', keyEnter},
       "ABC"},
      {"code page letters are taken", "", {0x8F, 'R', 0x82, '*', keyEnter}, "\x8FR\x82*"},
      {"Esc gives the empty text", "OLD", {'x', keyEsc}, ""},
      {"Enter on an empty text gives it back", "", {keyEnter}, ""},
      // The cursor stops at the 36th cell, so a typed character replaces the last one.
      {"36 characters at most", "", join(text(std::string(36, 'a') + "b"), {keyEnter}),
       std::string(35, 'a') + "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFakeConsole keys;
    for (uint16_t k : c.keys) keys.push(k);
    EXPECT_EQ(inputSearchMask(c.initial).str(), c.expected);
    EXPECT_EQ(keys.pending(), 0u);
    EXPECT_EQ(rowText(9).find("Search"), std::string::npos) << "the dialog closed";
  }
}

TEST(InputSearchMask, DrawsTheFieldAndTheCursorCell) {
  ScopedFakeConsole keys;
  std::vector<std::string> rows;
  std::vector<std::vector<uint8_t>> attrs;
  keys.onRead = [&] {
    rows = {rowText(9, 15, 50), rowText(11, 22, 36), rowText(13, 22, 36)};
    attrs.push_back({cellAttr(13, 21), cellAttr(13, 22), cellAttr(13, 23), cellAttr(13, 24),
                     cellAttr(13, 57)});
  };
  keys.push({keyHome, keyRight, keyEsc});
  inputSearchMask("AB");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NE(rows[0].find(" Search "), std::string::npos);
  EXPECT_EQ(rows[1], "Type file name or mask to search by:");
  EXPECT_EQ(rows[2], padded("AB", 36));
  ASSERT_EQ(attrs.size(), 3u);
  // First the earlier mask selected with the cursor after it, then, after Home and Right, plain
  // text with the cursor on the second cell.
  EXPECT_EQ(attrs[0], (std::vector<uint8_t>{attrDialog, attrSelect, attrSelect, attrCursor,
                                            attrScreen}));
  EXPECT_EQ(attrs[2], (std::vector<uint8_t>{attrDialog, attrScreen, attrCursor, attrScreen,
                                            attrScreen}));
}

TEST(SearchProgressText, FolderPathOrBar) {
  const std::string light(40, '\xB0'), dark(40, '\xB2');
  const std::string deep = "ONE\\TWO\\THREE\\FOUR\\FIVE\\SIX\\SEVEN\\EIGHT\\NINE\\";  // 45
  struct Case {
    const char* name;
    uint16_t progress;
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"root folder", 255, "", padded("\\", 40)},
      {"a folder, without its last backslash", 255, "DOCS\\", padded("\\DOCS", 40)},
      {"above 100 means no percentage", 101, "A\\", padded("\\A", 40)},
      {"a long path keeps its end", 255, deep,
       "..." + ("\\" + deep.substr(0, deep.size() - 1)).substr(45 - 37)},
      {"0 percent", 0, "DOCS\\", light},
      {"50 percent", 50, "", dark.substr(0, 20) + light.substr(0, 20)},
      {"99 percent", 99, "", dark.substr(0, 39) + light.substr(0, 1)},
      {"100 percent", 100, "", dark},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(searchProgressText(c.progress, DynString(c.path)).str(), c.expected);
  }
}

struct Entry {
  bool folder;
  uint32_t parent;
  bool deleted;
  uint32_t size;
  uint16_t time;
  uint16_t date;
  const char* name;
  const char* path;
};

constexpr uint16_t kTime0506 = 5 * 2048 + 6 * 32;
constexpr uint16_t kDate20210304 = 41 * 512 + 3 * 32 + 4;

const std::vector<Entry> kVolume = {
    {false, 0, false, 10, kTime0506, kDate20210304, "README.TXT", ""},
    {true, 0, false, 0, kTime0506, kDate20210304, "DOCS", ""},
    {false, 5, true, 1234, kTime0506, kDate20210304, "NOTES.TXT", "DOCS\\"},
    {false, 5, false, 7, kTime0506, kDate20210304, "OTHER.BIN", "DOCS\\"},
    {false, 7, false, 1, kTime0506, kDate20210304, "LAST.TXT", "DOCS\\DEEP\\"},
};

// A reader whose walk reports a fixed list of entries (as a reader without a percentage).
class ScriptedReader : public FileSystem {
 public:
  explicit ScriptedReader(std::vector<Entry> entries)
      : FileSystem(nullptr), entries_(std::move(entries)) {}
  void searchVolume(const SearchCallback& callback) override {
    for (const Entry& e : entries_) {
      ++delivered;
      if (!callback(255, e.folder, e.parent, e.deleted, e.size, e.time, e.date, e.name, e.path))
        return;
    }
  }
  int delivered = 0;

 private:
  std::vector<Entry> entries_;
};

// Answers each result box with the next scripted key (Esc once the script runs out) and keeps
// what the box showed. Keys are only queued when a box waits, so the walk's Esc poll sees
// none unless a test queues one.
class SearchConsole : public ScopedFakeConsole {
 public:
  SearchConsole() {
    onRead = [this] {
      if (pending() != 0 || rowText(9).find(" Search Results ") == std::string::npos) return;
      std::vector<std::string> rows;
      for (int r = 9; r <= 15; ++r) rows.push_back(rowText(r, 15, 50));
      boxes.push_back(rows);
      uint16_t key = keyEsc;
      if (!atMatch.empty()) {
        key = atMatch.front();
        atMatch.pop_front();
      }
      push(key);
    };
  }
  bool keyPressed() override {
    progressTitle = rowText(9, 15, 50);
    progressLine = rowText(12, 20, 40);
    return FakeConsole::keyPressed();
  }

  std::deque<uint16_t> atMatch;
  std::vector<std::vector<std::string>> boxes;
  std::string progressTitle, progressLine;  // the progress window as last polled
};

// A row of a 50-column double-framed box with texts at the given columns.
std::string boxRow(std::initializer_list<std::pair<int, std::string>> parts) {
  std::string row(50, ' ');
  row.front() = row.back() = '\xBA';
  for (const auto& [col, text] : parts) row.replace(col, text.size(), text);
  return row;
}

class Search : public ::testing::Test {
 protected:
  void SetUp() override { resetSearchMask(); }
  void TearDown() override { resetSearchMask(); }
};

TEST_F(Search, MatchesAreShownOneAtATimeUntilChosenOrEnded) {
  struct Case {
    const char* name;
    std::string typed;  // the mask dialog's keys, Enter added
    std::vector<uint16_t> atMatch;
    bool found;
    uint32_t ref;
    std::string path;
    int delivered;
    size_t boxes;  // keys read while a result box was open
  };
  const Case cases[] = {
      {"Ctrl+F goes on, Enter chooses", "*.TXT", {keyCtrlF, keyEnter}, true, 5, "DOCS\\", 3, 2},
      {"Esc at a match ends with nothing chosen", "*.TXT", {keyEsc}, false, 99, "KEEP", 1, 1},
      // One match, read three keys while its box is open.
      {"other keys at a match are ignored",
       "notes.txt",
       {'x', ' ', keyEnter},
       true,
       5,
       "DOCS\\",
       3,
       3},
      {"Ctrl+F past the last match",
       "*.TXT",
       {keyCtrlF, keyCtrlF, keyCtrlF},
       false,
       99,
       "KEEP",
       5,
       3},
      {"an empty mask searches nothing", "", {}, false, 99, "KEEP", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetSearchMask();
    SearchConsole keys;
    keys.pushText(c.typed);
    keys.push(keyEnter);
    keys.atMatch.assign(c.atMatch.begin(), c.atMatch.end());
    ScriptedReader reader(kVolume);
    uint32_t ref = 99;
    DynString path("KEEP");
    EXPECT_EQ(searchDrive(reader, ref, path), c.found);
    EXPECT_EQ(ref, c.ref);
    EXPECT_EQ(path.str(), c.path);
    EXPECT_EQ(reader.delivered, c.delivered);
    EXPECT_EQ(keys.boxes.size(), c.boxes);
    for (int r = 9; r <= 15; ++r) EXPECT_EQ(rowText(r), std::string(80, ' ')) << "row " << r;
  }
}

TEST_F(Search, ResultBoxShowsTheMatch) {
  SearchConsole keys;
  keys.pushText("*");
  keys.push(keyEnter);
  keys.atMatch = {keyCtrlF, keyCtrlF, keyEsc};
  ScriptedReader reader(kVolume);
  uint32_t ref = 0;
  DynString path;
  searchDrive(reader, ref, path);
  ASSERT_EQ(keys.boxes.size(), 3u);
  // A file in the root folder.
  EXPECT_NE(keys.boxes[0][0].find(" Search Results "), std::string::npos);
  EXPECT_EQ(keys.boxes[0][1], boxRow({{2, "Found:"}, {12, padded("README.TXT", 36)}}));
  EXPECT_EQ(keys.boxes[0][2], boxRow({{2, std::string(46, '-')}}));
  EXPECT_EQ(keys.boxes[0][3], boxRow({{2, "Location:"}, {12, "<<ROOT>>"}}));
  EXPECT_EQ(keys.boxes[0][4], boxRow({{2, "Size:"}, {12, "10"}, {36, "Deleted:"}, {45, " No"}}));
  EXPECT_EQ(
      keys.boxes[0][5],
      boxRow({{2, "Modified date:"}, {17, "04.03.2021"}, {28, "Modified time:"}, {43, "05:06"}}));
  EXPECT_EQ(keys.boxes[0][6].substr(9, 32), "\xB5 ENTER - go to  Ctrl+F - next \xC6");
  // A folder, then a deleted file in a subfolder.
  EXPECT_EQ(keys.boxes[1][4].substr(12, 10), "<<FOLDER>>");
  EXPECT_EQ(keys.boxes[2][3].substr(12, 36), padded("DOCS\\", 36));
  EXPECT_EQ(keys.boxes[2][4].substr(12, 4) + keys.boxes[2][4].substr(45, 3), "1234Yes");
}

TEST_F(Search, LongLocationKeepsItsEnd) {
  const std::string path = "FIRST\\SECOND\\THIRD\\FOURTH\\FIFTH\\";  // 32 characters
  const std::string longer = path + "SIXTH\\";                       // 38 characters
  SearchConsole keys;
  keys.pushText("X");
  keys.push(keyEnter);
  keys.atMatch = {keyCtrlF, keyCtrlF};
  ScriptedReader reader({{false, 1, false, 1, 0, 0, "X", path.c_str()},
                         {false, 2, false, 1, 0, 0, "X", longer.c_str()}});
  uint32_t ref = 0;
  DynString out;
  searchDrive(reader, ref, out);
  ASSERT_EQ(keys.boxes.size(), 2u);
  EXPECT_EQ(keys.boxes[0][3].substr(12, 36), padded(path, 36));
  EXPECT_EQ(keys.boxes[1][3].substr(12, 36), "..." + longer.substr(longer.size() - 33));
}

TEST_F(Search, TheMaskIsKeptAndTitlesTheProgressWindow) {
  {
    SearchConsole keys;
    keys.pushText("*.TXT");
    keys.push(keyEnter);
    keys.atMatch = {keyCtrlF, keyCtrlF, keyCtrlF};
    ScriptedReader reader(kVolume);
    uint32_t ref = 0;
    DynString path;
    searchDrive(reader, ref, path);
    EXPECT_NE(keys.progressTitle.find(" *.TXT "), std::string::npos);
    // The last poll came before the last entry: the line shows the folder of the one before.
    EXPECT_EQ(keys.progressLine, padded("\\DOCS", 40));
  }
  EXPECT_EQ(searchMask.str(), "*.TXT");
  SearchConsole keys;
  std::string shown;
  keys.onRead = [&] { shown = rowText(13, 22, 36); };
  keys.push(keyEsc);
  ScriptedReader reader(kVolume);
  uint32_t ref = 0;
  DynString path;
  EXPECT_FALSE(searchDrive(reader, ref, path));
  EXPECT_EQ(shown, padded("*.TXT", 36));
  EXPECT_EQ(reader.delivered, 0);
  EXPECT_EQ(searchMask.str(), "*.TXT") << "Esc in the dialog keeps the last mask";
}

// A search that runs to the end without a match says so in a box that waits for a key; one
// that showed a match, or was stopped by Esc, ends without it.
TEST_F(Search, NothingFoundSaysSo) {
  struct Case {
    const char* name;
    std::vector<Entry> volume;
  };
  const Case cases[] = {
      {"no name matches", kVolume},
      {"an empty volume", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetSearchMask();
    SearchConsole keys;
    std::string message;
    keys.onRead = [&] {
      if (keys.pending() != 0) return;
      message = rowText(12);
      keys.push('x');
    };
    keys.pushText("*.XYZ");
    keys.push(keyEnter);
    ScriptedReader reader(c.volume);
    uint32_t ref = 99;
    DynString path("KEEP");
    EXPECT_FALSE(searchDrive(reader, ref, path));
    EXPECT_EQ(ref, 99u);
    EXPECT_EQ(reader.delivered, static_cast<int>(c.volume.size()));
    EXPECT_NE(message.find("No matching files found. Press any key ..."), std::string::npos)
        << message;
    EXPECT_EQ(message.find("Search is in progress"), std::string::npos);
    for (int r = 9; r <= 15; ++r) EXPECT_EQ(rowText(r), std::string(80, ' ')) << "row " << r;
  }
}

// Esc is waiting when the walk reports its second entry.
class EscAtSecondPoll : public SearchConsole {
 public:
  bool keyPressed() override {
    if (++polled_ == 2) push(keyEsc);
    return SearchConsole::keyPressed();
  }

 private:
  int polled_ = 0;
};

TEST_F(Search, EscWhileSearchingStopsTheWalk) {
  EscAtSecondPoll keys;
  keys.pushText("*.BIN");
  keys.push(keyEnter);
  ScriptedReader reader(kVolume);
  uint32_t ref = 0;
  DynString path;
  EXPECT_FALSE(searchDrive(reader, ref, path));
  EXPECT_EQ(reader.delivered, 2);
  EXPECT_TRUE(keys.boxes.empty());
}

TEST_F(Search, FatVolumeFromMkfsAndMtools) {
  struct Case {
    const char* mask;
    const char* location;
    const char* deleted;
    std::string path;
  };
  const Case cases[] = {
      {"notes.txt", "DOCS\\", " No", "DOCS\\"},
      {"?ONE.TXT", "<<ROOT>>", "Yes", ""},       // a deleted name has lost its first character
      {"long*.txt", "DOCS\\", " No", "DOCS\\"},  // the long name is matched (no space can be typed)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    test::ImageSectorSource source(
        test::ImageSectorSource::load(test::fixturePath("floppy144.img")));
    Fat12FileSystem fs(&source);
    ASSERT_TRUE(fs.isValid());
    resetSearchMask();
    SearchConsole keys;
    keys.pushText(c.mask);
    keys.push(keyEnter);
    keys.atMatch = {keyEnter};
    uint32_t ref = 99;
    DynString path;
    ASSERT_TRUE(searchDrive(fs, ref, path));
    ASSERT_EQ(keys.boxes.size(), 1u);
    EXPECT_EQ(keys.boxes[0][3].substr(12, 36), padded(c.location, 36));
    EXPECT_EQ(keys.boxes[0][4].substr(45, 3), c.deleted);
    EXPECT_EQ(path.str(), c.path);
    // The chosen folder opens and holds the match.
    ASSERT_EQ(fs.readFolder(ref, 0), kFolderComplete);
    bool listed = false;
    for (uint16_t i = 0; i < fs.itemCount(); ++i)
      listed |= matchesMask(fs.folderListing().displayName(i), c.mask);
    EXPECT_TRUE(listed);
  }
}

TEST_F(Search, NtfsVolumeShowsABar) {
  // The NTFS volume of mbr_disk.img (mkntfs, HELLO.TXT copied in by ntfscp).
  test::ImageSectorSource source(test::ImageSectorSource::load(test::fixturePath("mbr_disk.img")),
                                 83968);
  NtfsFileSystem fs(&source, 81920, nullptr);
  ASSERT_TRUE(fs.isValid());
  SearchConsole keys;
  keys.pushText("hello.*");
  keys.push(keyEnter);
  keys.atMatch = {keyEnter};
  uint32_t ref = 99;
  DynString path("KEEP");
  ASSERT_TRUE(searchDrive(fs, ref, path));
  EXPECT_EQ(ref, 0u);
  EXPECT_EQ(path.str(), "");
  ASSERT_EQ(keys.boxes.size(), 1u);
  EXPECT_EQ(keys.boxes[0][1].substr(12, 9), "HELLO.TXT");

  // The progress line as each report left it.
  class Observed : public FileSystem {
   public:
    explicit Observed(FileSystem& inner) : FileSystem(nullptr), inner_(inner) {}
    void searchVolume(const SearchCallback& callback) override {
      inner_.searchVolume([&](uint16_t p, uint16_t f, uint32_t r, uint16_t d, uint32_t s,
                              uint16_t t, uint16_t dt, DynString n, DynString pa) {
        uint16_t go = callback(p, f, r, d, s, t, dt, n, pa);
        lines.push_back(rowText(12, 20, 40));
        return go;
      });
    }
    std::vector<std::string> lines;

   private:
    FileSystem& inner_;
  } observed(fs);
  SearchConsole again;
  again.pushText("*.NONE");
  again.push(keyEnter);
  again.onRead = [&again] {
    if (again.pending() == 0) again.push(keyEsc);  // the "nothing found" box
  };
  EXPECT_FALSE(searchDrive(observed, ref, path));
  ASSERT_FALSE(observed.lines.empty());
  for (const std::string& line : observed.lines)
    EXPECT_EQ(line.find_first_not_of("\xB0\xB2"), std::string::npos)
        << "a reader with a percentage gets a bar: " << line;
}

TEST(MatchesMaskUtf8, NamesAsPeopleTypeThem) {
  AccentFoldingReader exfatLike;
  struct Case {
    const char* mask;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"отчёт*", "Отчёт за 2024 год.txt", true},  // Cyrillic in either case, ё included
      {"ОТЧЁТ ЗА*", "Отчёт за 2024 год.txt", true},
      {"Отчёт за*", "Отчёт 2024.txt", false},
      {"*.JPG", "東京タワー.jpg", true},
      {"東京*", "東京タワー.jpg", true},
      {"東京???", "東京タワー.jpg", true},    // "?" is one character, wide or not
      {"東京??", "東京タワー.jpg", false},
      {"ΦΩΤΟ*", "φωτογραφία.png", true},     // Greek
      {"회의록", "회의록.txt", true},
      {"*.txt", "تقرير المبيعات.txt", true},
      {"🎉*", "🎉 party 🎂.png", true},
      {"x*", "🎉 party 🎂.png", false},
      {"", "anything", true},
      {"*", "", false},
      // A "*" anywhere is any run of characters, as people write masks for long names.
      {"*東京*", "写真 東京タワー.jpg", true},
      {"*東京*", "写真.jpg", false},
      {"*.gz", "backup.tar.gz", true},
      {"*.*", "README", true},
      {"*2024*", "Отчёт за 2024 год.txt", true},
      {"о*д", "Отчёт за 2024 год.txt", true},  // without a ".": the part before the extension
      {"о*т.doc", "Отчёт за 2024 год.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    EXPECT_EQ(matchesMaskUtf8(c.name, c.mask, nullptr), c.matches);
    EXPECT_EQ(matchesMaskUtf8(c.name, c.mask, &exfatLike), c.matches);
  }
}

// On a Unicode screen the mask box takes any character (spaces, letters beyond the code page)
// and the search matches the volume's own names, shown whole in the result box.
TEST(SearchUnicode, TypedMaskFindsTheLongName) {
  test::ImageSectorSource source(test::ImageSectorSource::load(test::fixturePath("fat_names32.img")));
  Fat32FileSystem fs(&source);
  ASSERT_TRUE(fs.isValid());
  resetSearchMask();
  setUnicodeCells(true);
  ScopedFakeConsole keys;
  std::vector<std::string> field, box;
  keys.onRead = [&] {
    if (rowUtf8(9).find(" Search Results ") == std::string::npos) {
      field.push_back(rowUtf8(13, 22, 36));
      return;
    }
    box = {rowUtf8(10, 15, 50), rowUtf8(12, 15, 50)};
    keys.push(keyEnter);
  };
  keys.pushUtf8("üNÏCÖDÉ — D*");
  keys.push(keyEnter);
  uint32_t ref = 99;
  DynString path;
  std::string longPath;
  const bool found = searchDrive(fs, ref, path, &longPath);
  setUnicodeCells(false);
  ASSERT_TRUE(found);
  ASSERT_FALSE(field.empty());
  EXPECT_EQ(field.back(), std::string("üNÏCÖDÉ — D*") + std::string(24, ' '));
  EXPECT_EQ(searchMask.str(), "üNÏCÖDÉ — D*");
  ASSERT_EQ(box.size(), 2u);
  EXPECT_NE(box[0].find("Found:    Ünïcödé — dash €.txt"), std::string::npos) << box[0];
  // The location and the folder chosen carry the volume's own names beside the 8.3 path.
  EXPECT_NE(box[1].find("Location: Photos 2019\\ "), std::string::npos) << box[1];
  EXPECT_EQ(path.str(), "PHOTOS~1\\");
  EXPECT_EQ(longPath, "Photos 2019\\");
}

}  // namespace
}  // namespace kv
