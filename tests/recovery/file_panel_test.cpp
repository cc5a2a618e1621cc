// The file panel end to end through the fake keyboard and the page, on FAT32 and NTFS volumes
// made by real tools: browsing existing and deleted folders, paging, and Ctrl+C / Ctrl+U into a
// host folder standing for D:, with the recovered bytes compared to the originals.
#include "recovery/file_panel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>

#include "base/conversions.h"
#include "fs/fat_file_system.h"
#include "fs/ntfs_file_system.h"
#include "recovery/copy_engine.h"
#include "recovery/folder_listing.h"
#include "recovery/panel_marks.h"
#include "recovery/recovery_support.h"
#include "support/image_source.h"
#include "ui/screen.h"
#include "viewer/sector_viewer.h"

namespace kv {
namespace {

using test::HostDriveD;
using test::ImageSectorSource;
using test::ScriptedKeys;

constexpr int kPathRow = 1, kPathCol = 29, kPageCol = 67;

std::string at(const std::string& screen, int row, int col, int count) {
  return screen.substr(static_cast<size_t>(row) * (kScreenCols + 1) + col, count);
}

// FAT fixture content: lines "TAGnnnnnn\n" cut to size (make_fat_images.sh).
std::string fatContent(const std::string& tag, size_t size) {
  std::string out;
  char line[32];
  for (unsigned n = 1; out.size() < size; ++n) {
    std::snprintf(line, sizeof line, "%s%06u\n", tag.c_str(), n);
    out += line;
  }
  return out.substr(0, size);
}

// path -> crc of one image in a manifest ("image path size crc", paths with spaces).
std::map<std::string, uint32_t> ntfsManifest(const std::string& image,
                                             const char* file = "ntfs_manifest.txt") {
  std::map<std::string, uint32_t> out;
  std::ifstream in(test::fixturePath(file));
  std::string line;
  while (std::getline(in, line)) {
    size_t first = line.find(' '), last = line.rfind(' '), middle = line.rfind(' ', last - 1);
    if (line.substr(0, first) == image)
      out[line.substr(first + 1, middle - first - 1)] =
          static_cast<uint32_t>(std::stoul(line.substr(last + 1), nullptr, 16));
  }
  return out;
}

// A volume opened on a fixture image, with the cursor positions of the panel's sorted pages.
struct Volume {
  explicit Volume(const std::string& image, bool ntfs)
      : source(ImageSectorSource::load(test::fixturePath(image))) {
    closeUnicodeTable();
    if (ntfs)
      fs = std::make_unique<NtfsFileSystem>(
          &source, static_cast<uint32_t>(source.bytes().size() / 512), nullptr);
    else
      fs = std::make_unique<Fat32FileSystem>(&source);
  }
  // Cursor index of the item shown as `name` in folder ref, as the panel sorts it.
  uint16_t indexOf(uint32_t ref, const std::string& name, bool deleted = false) {
    deleted ? fs->readDeletedFolder(ref, 0) : fs->readFolder(ref, 0);
    FolderListing& l = fs->folderListing();
    sortListing(l);
    for (uint16_t i = 0; i < l.count; ++i)
      if (l.displayName(i).str() == name) return i;
    ADD_FAILURE() << "no item " << name;
    return 0;
  }
  uint32_t refOf(uint32_t folder, const std::string& name, bool deleted = false) {
    uint16_t i = indexOf(folder, name, deleted);
    return fs->folderListing().itemRef(i);
  }
  ImageSectorSource source;
  std::unique_ptr<FileSystem> fs;
};

class FilePanelTest : public ::testing::Test {
 protected:
  void moveTo(uint16_t index) { keys.add(keyDown, index); }
  void run(Volume& v) { runFilePanel(*v.fs, 'C', 0, DynString(), HostDriveD::kMask); }
  ScriptedKeys keys;
  HostDriveD drive;
};

TEST_F(FilePanelTest, BrowsesExistingAndDeletedFoldersOnFat32) {
  Volume v("fat32.img", false);
  moveTo(v.indexOf(0, "DOCS"));
  keys.add({keyTab, keyTab, keyEnter});  // long names and back, then into DOCS
  keys.add({keyDown, keyEnter});          // ".." back to the root
  moveTo(v.indexOf(0, "\xE5LDDIR"));
  keys.add({keyEnter, keyHome, keyEnter, keyEsc});  // into the deleted folder, "." to the root
  run(v);
  ASSERT_GE(keys.screens.size(), 6u);
  const std::string& first = keys.screens.front();
  EXPECT_EQ(at(first, kPathRow, kPathCol, 4), "C:\\ ");
  EXPECT_NE(first.find("Name"), std::string::npos);
  EXPECT_NE(first.find("README   TXT"), std::string::npos);
  EXPECT_TRUE(keys.sawText("Long file name"));
  EXPECT_TRUE(keys.sawText("A very long file name that exceeds t"));
  EXPECT_TRUE(keys.sawText("C:\\DOCS\\ "));
  EXPECT_TRUE(keys.sawText("NOTES    TXT"));
  EXPECT_TRUE(keys.sawText("C:\\\xE5LDDIR\\ "));
  EXPECT_TRUE(keys.sawText("\xB2\xE5LDA     TXT"));  // the deleted mark and the E5h name
  EXPECT_EQ(at(keys.screens.back(), kPathRow, kPathCol, 4), "C:\\ ");
  EXPECT_TRUE(keys.sawText("ENTER-Scan"));
  EXPECT_EQ(keys.left(), 0u);
}

TEST_F(FilePanelTest, PreviewShowsTheFileInTheSectorViewer) {
  Volume v("fat32.img", false);
  moveTo(v.indexOf(0, "README.TXT"));
  keys.add({keyEnter, keyEsc, keyEsc});
  run(v);
  EXPECT_TRUE(keys.sawText("README.TXT"));
  EXPECT_TRUE(keys.sawText(" Sector: 0     Logical number: "));
  EXPECT_TRUE(keys.sawText("RDM000001"));  // the file's first bytes in the dump
  EXPECT_FALSE(v.fs->fileOpen());
  EXPECT_EQ(keys.left(), 0u);
}

TEST_F(FilePanelTest, PagesAFolderOfThreeHundredItems) {
  Volume v("fat32.img", false);
  moveTo(v.indexOf(0, "BIG"));
  keys.add({keyEnter, 'k'});  // the warning box takes any key
  keys.add({keyCtrlPgUp, keyCtrlPgDn, keyCtrlPgDn, keyCtrlPgUp, keyCtrlPgUp, keyEsc});
  run(v);
  EXPECT_EQ(keys.countScreensWith("Folder contains more than 256 items."), 1);
  std::vector<std::string> pages;
  for (const std::string& s : keys.screens) {
    std::string page = at(s, kPathRow, kPageCol, 11);
    if (page != "           " && (pages.empty() || pages.back() != page)) pages.push_back(page);
  }
  EXPECT_EQ(pages, (std::vector<std::string>{" Page:   0 ", " Page:   1 ", " Page:   0 "}));
  EXPECT_EQ(keys.left(), 0u);
}

TEST_F(FilePanelTest, UnerasesADeletedFileAndIgnoresTheWrongKey) {
  Volume v("fat32.img", false);
  uint16_t readme = v.indexOf(0, "README.TXT");
  uint16_t gone = v.indexOf(0, "\xE5ONE.TXT");
  moveTo(readme);
  keys.add({keyCtrlU, keyHome});  // nothing on an existing file
  moveTo(gone);
  keys.add({keyCtrlC, keyCtrlU, keyEnter /* the dialog */, keyEnter /* the result */, keyEsc});
  run(v);
  EXPECT_TRUE(keys.sawText("_ONE.TXT"));  // the name offered in the dialog
  EXPECT_TRUE(keys.sawText("Copied/restored 1 of 1."));  // a single file ends with its result
  std::map<std::string, std::string> expected = {{"_ONE.TXT", fatContent("GON", 4000)}};
  EXPECT_EQ(drive.files(), expected);
  EXPECT_EQ(keys.countScreensWith("SAVE IN DOS REAL MODE"), 1);
}

TEST_F(FilePanelTest, CopiesAFolderTreeOnFat32) {
  Volume v("fat32.img", false);
  moveTo(v.indexOf(0, "DOCS"));
  keys.add({keyCtrlC, keyEnter /* the dialog */, keyEnter /* the summary */, keyEsc});
  run(v);
  EXPECT_TRUE(keys.sawText("Copied/restored 3 of 3."));
  std::map<std::string, std::string> expected = {
      {"DOCS/NOTES.TXT", fatContent("NOT", 700)},
      {"DOCS/NESTED/DEEP.BIN", fatContent("DEP", 5000)},
      {"DOCS/NESTED/DEEPER/BOTTOM.DAT", fatContent("BOT", 1)},
  };
  EXPECT_EQ(drive.files(), expected);
}

TEST_F(FilePanelTest, UnerasesFilesAndADeletedFolderOnNtfs) {
  Volume v("ntfs_main.img", true);
  uint16_t rootGone = v.indexOf(0, "rootgone.txt");
  uint16_t oldDir = v.indexOf(0, "olddir");
  moveTo(rootGone);
  keys.add({keyCtrlU, keyEnter, keyEnter /* the result */});
  keys.add({keyHome});
  moveTo(oldDir);
  // Into the deleted folder, long names on and off, back to the root.
  keys.add({keyEnter, keyTab, keyTab, keyHome, keyEnter});
  moveTo(oldDir);
  keys.add({keyCtrlU, keyEnter, keyEnter, keyEsc});
  run(v);
  EXPECT_TRUE(keys.sawText("kept1.txt"));
  EXPECT_TRUE(keys.sawText("Copied/restored 2 of 2."));
  // The reader names the deleted items by their short forms; the bytes are what was deleted.
  std::map<std::string, uint32_t> m = ntfsManifest("ntfs_main.img");
  std::multiset<uint32_t> inFolder, atRoot;
  for (const auto& [path, data] : drive.files())
    (path.find('/') == std::string::npos ? atRoot : inFolder).insert(test::crc32Of(data));
  EXPECT_EQ(atRoot, (std::multiset<uint32_t>{m["deleted:rootgone.txt"]}));
  EXPECT_EQ(inFolder, (std::multiset<uint32_t>{m["deleted:olddir/kept1.txt"],
                                               m["deleted:olddir/kept2.txt"]}));
}

// A root file whose MFT record cannot be read is missing from the root listing and from a folder
// copy's walk: each says once how many records could not be read.
TEST_F(FilePanelTest, UnreadableMftRecordsAreCountedOncePerListingAndWalk) {
  Volume v("ntfs_main.img", true);
  auto& ntfs = static_cast<NtfsFileSystem&>(*v.fs);
  const uint32_t record = v.refOf(0, "rootfile.txt");
  for (uint32_t k = 0; k < ntfs.sectorsPerRecord(); ++k)
    v.source.bad.insert(ntfs.mftRunList().mapSector(record * ntfs.sectorsPerRecord() + k));
  // A new reader: the first one has the record in its scan cache.
  v.fs = std::make_unique<NtfsFileSystem>(
      &v.source, static_cast<uint32_t>(v.source.bytes().size() / 512), nullptr);
  keys.add(keyEnter, 1);  // the listing's message
  moveTo(v.indexOf(0, "docs"));
  // Copy docs, then Enter opens it and Esc goes back to the root: two more listings.
  keys.add({keyCtrlC, keyEnter, keyEnter, keyEnter, keyEnter, keyEnter, keyEnter, keyEsc, keyEsc});
  run(v);
  EXPECT_FALSE(keys.sawText("rootfile.txt"));
  EXPECT_FALSE(keys.sawText("ROOTFI"));
  EXPECT_TRUE(keys.sawText("Copied/restored"));
  // One message each for the root listing, the copy's walk, docs and the root again.
  EXPECT_EQ(keys.countScreensWith("1 MFT record could not be read."), 4);
  EXPECT_EQ(v.fs->unreadableRecords(), 1u);
}

// ntfs_frag.img was written on fragmented free space: its units are stored in several runs and
// are decoded from all of them (its manifest's sums are those of icat's output too).
TEST(FilePanelCompressed, CopiesCompressedFilesDecompressed) {
  for (const char* image : {"ntfs_comp.img", "ntfs_frag.img"}) {
    SCOPED_TRACE(image);
    ScriptedKeys keys;
    HostDriveD drive;
    Volume v(image, true);
    keys.add(keyDown, v.indexOf(0, "comp"));
    keys.add({keyCtrlC, keyEnter, keyEnter, keyEsc});
    runFilePanel(*v.fs, 'C', 0, DynString(), HostDriveD::kMask);
    EXPECT_TRUE(keys.sawText("Copied/restored 4 of 4."));
    std::multiset<uint32_t> copied, expected;
    for (const auto& [path, data] : drive.files()) copied.insert(test::crc32Of(data));
    const bool frag = std::string(image) == "ntfs_frag.img";
    for (const auto& [path, crc] :
         ntfsManifest(image, frag ? "ntfs_frag_manifest.txt" : "ntfs_manifest.txt"))
      if (!frag || path.starts_with("comp/")) expected.insert(crc);
    EXPECT_EQ(copied, expected);
  }
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// A reader whose root holds a handful of crafted items.
class CraftedPanelVolume : public test::ScriptedFileSystem {
 public:
  static FolderItem item(const char* shortName, uint8_t attributes, uint32_t ref, uint32_t size,
                         const char* longName = "") {
    FolderItem it;
    for (size_t i = 0; i < 11 && shortName[i]; ++i) it.shortName[i] = static_cast<uint8_t>(shortName[i]);
    for (size_t i = 0; i < 36 && longName[i]; ++i) it.longName[i] = static_cast<uint8_t>(longName[i]);
    it.attributes = attributes;
    it.ref = ref;
    it.size = size;
    return it;
  }
  uint8_t readFolder(uint32_t ref, uint16_t) override {
    listing.clear();
    ++folderReads;
    if (ref == 0)
      for (const FolderItem& it : root) listing.add(it);
    return ref == 0 ? kFolderComplete : kFolderReadError;
  }
  uint16_t isFolderIntact(uint32_t ref) override { return ref != 66; }
  const char* openFailureReason() const override { return reason; }
  std::vector<FolderItem> root;
  const char* reason = "";
  int folderReads = 0;
};

std::vector<std::string> previews;
void recordPreview(FileSystem& fs, const DynString& title, uint64_t size) {
  EXPECT_TRUE(fs.fileOpen());
  previews.push_back(title.str() + "/" + std::to_string(size));
}

TEST_F(FilePanelTest, CraftedItemsShowTheirBoxesAndNames) {
  CraftedPanelVolume v;
  uint32_t data = v.addFile("some bytes");
  using C = CraftedPanelVolume;
  // Sorted: BROKEN, UNREAD, COMP.BIN, EMPTY.TXT, LOST.TXT, E5h ONE.TXT, E5h TWO.TXT.
  v.root = {
      C::item("\xE5" "TWO    TXT", 0x60, data, 10),
      [&] {  // the reader restored its first letter, M, from "mone.txt"
        FolderItem it = C::item("\xE5" "ONE    TXT", 0x60, data, 10, "mone.txt");
        it.firstChar = 'M';
        return it;
      }(),
      C::item("LOST    TXT", 0x60, 999, 10),  // its data cannot be mapped
      C::item("EMPTY   TXT", 0x20, data, 0),
      C::item("COMP    BIN", 0xE0, data, 10),
      C::item("UNREAD     ", 0x10, 77, 0),  // reading it fails
      C::item("BROKEN     ", 0x10, 66, 0),  // not intact
  };
  filePreview = recordPreview;
  previews.clear();
  keys.add({keyEnter, keyEnter});                         // damaged folder, any key
  keys.add({keyDown, keyDown, keyEnter, keyEnter});       // compressed warning, then preview
  keys.add({keyDown, keyEnter});                          // empty file: nothing
  keys.add({keyDown, keyEnter, keyEnter, keyCtrlU, keyEnter});  // unmappable, twice
  keys.add({keyDown, keyCtrlU, keyEnter, keyEnter, keyDown, keyCtrlU, keyEnter,
            keyEnter});  // two unerases, each with its result
  keys.add({keyHome, keyDown, keyEnter, keyEnter, 'x', keyEsc});  // read error, then only Esc
  runFilePanel(v, '?', 0, DynString(), HostDriveD::kMask);
  filePreview = viewFileSectors;

  EXPECT_EQ(keys.left(), 0u);
  EXPECT_TRUE(keys.sawText("Folder is being overwritten or damaged."));
  EXPECT_TRUE(keys.sawText("File has been compressed. You will see raw compressed data."));
  EXPECT_EQ(keys.countScreensWith("File has been overwritten or damaged."), 2);
  EXPECT_TRUE(keys.sawText("Error reading folder structure. Press any key ..."));
  EXPECT_TRUE(keys.sawText("?:\\UNREAD\\"));
  EXPECT_EQ(previews, (std::vector<std::string>{"COMP.BIN (restored)/10"}));
  EXPECT_EQ(v.opens, 5);  // the empty file is never opened
  EXPECT_FALSE(v.fileOpen());
  std::map<std::string, std::string> expected = {{"MONE.TXT", "some bytes"},
                                                 {"_TWO.TXT", "some bytes"}};
  EXPECT_EQ(drive.files(), expected);
}

// A deleted file the reader says why it cannot bring back is refused with that reason; a
// symbolic link shows its target on the line below the panels (long-name view, Unicode screen)
// and its copy is a link whose target is the one stored.
TEST_F(FilePanelTest, RefusalSaysItsReasonAndALinkShowsItsTarget) {
  CraftedPanelVolume v;
  v.reason = "its blocks are not recorded anywhere";
  using C = CraftedPanelVolume;
  FolderItem link = C::item("LINK       ", 0x20, 5, 9, "link");
  link.unicodeName = u"link";
  link.kind = ItemKind::link;
  link.linkTarget = "../../etc";
  v.root = {C::item("GONE    TXT", 0x60, 999, 10, "gone.txt"), link};
  setUnicodeCells(true);
  keys.add({keyTab, keyHome, keyCtrlU, keyEnter});  // refused: the box with the reason
  keys.add({keyDown, keyCtrlC, keyEnter, keyEnter, keyEsc});
  runFilePanel(v, '?', 0, DynString(), HostDriveD::kMask);
  setUnicodeCells(false);
  EXPECT_TRUE(keys.sawText("File cannot be brought back:"));
  EXPECT_TRUE(keys.sawText("its blocks are not recorded anywhere"));
  const std::vector<std::string>& s = keys.utf8Screens;
  EXPECT_TRUE(std::any_of(s.begin(), s.end(), [](const std::string& p) {
    return p.find("link -> ../../etc") != std::string::npos;
  }));
  char target[64] = {};
  const std::string at = (drive / "link").string();
  ASSERT_GT(::readlink(at.c_str(), target, sizeof target - 1), 0) << "no link at " << at;
  EXPECT_STREQ(target, "../../etc");
}

// On a Unicode screen the long-name view, the path line and the line below the panels show the
// volume's own names; the DOS view and a code page screen stay as they are.
TEST_F(FilePanelTest, UnicodeScreenShowsNamesAsTheVolumeHoldsThem) {
  Volume v("fat_names32.img", false);
  const uint32_t photos = v.refOf(0, "Photos 2019");
  const uint16_t photosAt = v.indexOf(0, "Photos 2019");
  v.fs->readFolder(photos, 0);
  FolderListing& l = v.fs->folderListing();
  sortListing(l);
  uint16_t longAt = 0, dashAt = 0;
  for (uint16_t i = 0; i < l.count; ++i) {
    if (l.items[i].unicodeName.size() == 255) longAt = i;
    if (l.items[i].unicodeDisplayName().starts_with("Ünïcödé")) dashAt = i;
  }
  ASSERT_NE(longAt, 0);
  setUnicodeCells(true);
  moveTo(photosAt);
  keys.add({keyEnter, keyTab});
  moveTo(dashAt);
  keys.add({keyHome});
  moveTo(longAt);
  keys.add({keyHome, keyTab, keyEsc});
  run(v);
  setUnicodeCells(false);
  const std::vector<std::string>& s = keys.utf8Screens;
  ASSERT_GE(s.size(), 4u);
  auto saw = [&s](const std::string& text) {
    return std::any_of(s.begin(), s.end(),
                       [&](const std::string& p) { return p.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(saw("║ C:\\Photos 2019\\ ")) << "the path has long names, not PHOTOS~1";
  EXPECT_TRUE(saw("║  Ünïcödé — dash €.txt")) << "characters beyond the code page";
  // The 255-character name: cut with a mark in its column, whole on the lines below.
  const std::string a35(35, 'a');
  EXPECT_TRUE(saw("  " + a35 + "…│"));
  EXPECT_TRUE(saw("\n" + std::string(80, 'a') + "\n" + std::string(79, 'a') + "…\n"));
  // Home: the name fits, and the lines below hold what they held.
  const std::string& home = s[s.size() - 2];
  EXPECT_EQ(home.find(std::string(80, 'a')), std::string::npos);
  EXPECT_TRUE(home.ends_with(std::string(80, ' ') + "\n" + std::string(80, ' ') + "\n"));
}

TEST(FilePanelKeyBar, TextFollowsModeAndItem) {
  EXPECT_EQ(filePanelKeyBar(true, true, false).str(),
            "\xCD\xCD\xCD\xB5 ~Tab~-Long names  ~ENTER~-Scan  ~Ctrl+C~-Copy \xC6\xCD\xCD\xCD\xCD");
  EXPECT_EQ(filePanelKeyBar(false, false, true).str(),
            "\xCD\xB5 ~Tab~-DOS names  ~ENTER~-Preview  ~Ctrl+U~-Unerase \xC6\xCD");
  // No copy key where it would do nothing; still 50 visible characters.
  EXPECT_EQ(filePanelKeyBar(true, true, true, false).str(),
            std::string(10, '\xCD') + "\xB5 ~Tab~-Long names  ~ENTER~-Scan \xC6" +
                std::string(10, '\xCD'));
  // "<< ROOT >>" offers the whole volume; with marks, the marking keys and the marked set.
  EXPECT_EQ(filePanelKeyBar(true, true, false, false, true).str(),
            "\xCD\xB5 ~Tab~-Long names  ~ENTER~-Scan  ~Ctrl+C/U~-Volume \xC6\xCD\xCD");
  EXPECT_EQ(filePanelMarksKeyBar().str(),
            "\xCD\xCD\xB5 ~Ins~-Mark  ~+~/~-~/~*~-Mask  ~Ctrl+C~/~Ctrl+U~-Marked \xC6\xCD\xCD");
}

// A Unicode screen's mark mask matches the long name as the search does (case folded beyond
// ASCII, wide characters, spaces) and the 8.3 name by its code page form.
TEST(PanelMarksMask, Utf8MasksMatchLongAndShortNames) {
  auto item = [](const char* shortName, const std::u16string& name) {
    FolderItem it;
    std::copy(shortName, shortName + kShortNameLength, it.shortName.begin());
    it.unicodeName = name;
    return it;
  };
  const FolderItem report = item("OTCHT_~1TXT", u"Отчёт за 2024 год.txt");
  const FolderItem tower = item("0C4E~1  JPG", u"東京タワー.jpg");
  const FolderItem plain = item("\x8FRE     TXT", u"");  // an 8.3 name alone, "ÅRE.TXT"
  test::ScriptedFileSystem fs;
  struct Case {
    const FolderItem* item;
    const char* mask;
    bool matches;
  };
  const Case cases[] = {
      {&report, "отчёт*", true},      {&report, "ОТЧЁТ ЗА*", true}, {&report, "*.TXT", true},
      {&report, "OTCHT_~1.*", true},  {&report, "*東京*", false},   {&tower, "*東京*", true},
      {&tower, "*.JPG", true},        {&tower, "東京?ワー.*", true}, {&tower, "東京", false},
      {&plain, "åre.*", true},        {&plain, "are.*", false},       {&plain, "?RE.TXT", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    EXPECT_EQ(PanelMarks::matchesUtf8(*c.item, c.mask, fs), c.matches);
  }
}

// The path line's count of marked bytes: exact below 100 MB, a size text above, however large.
TEST(PanelMarksSummary, CountsMarkedFileBytes) {
  auto item = [](const char* name, uint8_t attributes, uint64_t size) {
    FolderItem it;
    std::copy(name, name + kShortNameLength, it.shortName.begin());
    it.attributes = attributes;
    it.size = size;
    return it;
  };
  PanelMarks marks;
  EXPECT_EQ(marks.summary().str(), "");
  marks.set(0, 0, item("SMALL   TXT", kAttrArchive, 1234), true);
  marks.set(0, 1, item("DOCS       ", kAttrFolder, 99999), true);  // a folder counts no bytes
  EXPECT_EQ(marks.summary().str(), "2 marked, 1234 bytes");
  marks.set(1, 0, item("DISK    IMG", kAttrArchive, uint64_t{3} << 40), true);
  EXPECT_EQ(marks.summary().str(), "3 marked, 3.00 Tb");
}

// The folder of lost items: its path shows one backslash and its name, and no copy key is
// offered for it (nor for "." and ".."), since neither Ctrl+U nor Ctrl+C can copy it.
TEST_F(FilePanelTest, UnassignedFolderHasAPathAndOffersNoCopyKey) {
  Volume v("ntfs_main.img", true);
  uint16_t lost = v.indexOf(0, "!!! UNASSIGNED !!!");
  moveTo(lost);
  keys.add({keyCtrlU, keyCtrlC, keyEnter, keyHome, keyEsc});
  run(v);
  ASSERT_GE(keys.screens.size(), 4u);
  const std::string& onLost = keys.screens[lost + 1];
  EXPECT_NE(onLost.find("\xB2!UNASSIGNED!"), std::string::npos);
  EXPECT_EQ(onLost.find("Ctrl+U"), std::string::npos);
  EXPECT_EQ(onLost.find("Ctrl+C"), std::string::npos);
  EXPECT_TRUE(keys.sawText("C:\\!UNASSIGNED!\\ "));
  EXPECT_FALSE(keys.sawText("C:\\\\"));
  EXPECT_FALSE(keys.sawText("SAVE IN DOS REAL MODE"));
  // The cursor is on "." (the root): the bar offers the copy of the whole volume.
  EXPECT_NE(keys.screens.back().find("Ctrl+C/U-Volume"), std::string::npos);
  EXPECT_EQ(keys.left(), 0u);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// Marks in the 300-item folder: kept over paging and the long-name view, drawn on every page
// with the check mark and their colour, counted on the path line, and copied with one
// destination question.
TEST_F(FilePanelTest, MarksSurvivePagingAndTheNameViewAndCopyWithOneQuestion) {
  Volume v("fat32.img", false);
  moveTo(v.indexOf(0, "BIG"));
  keys.add({keyEnter, 'k'});                     // the warning box takes any key
  keys.add({keyDown, keyDown, keyIns, ' '});     // two files of page 0, cursor moves on
  keys.add({keyCtrlPgDn, keyIns, keyTab, keyCtrlPgUp, keyTab, keyCtrlPgDn, keyCtrlPgUp});
  keys.add({keyIns /* the cursor's row, page 0 row 0: ".", not markable */});
  keys.add({keyCtrlC, keyEnter /* the folder dialog */, keyEnter /* the result */, keyEsc});
  run(v);
  EXPECT_EQ(keys.countScreensWith("SAVE IN DOS REAL MODE"), 1);
  EXPECT_TRUE(keys.sawText("Copied/restored 3 of 3."));
  EXPECT_TRUE(keys.sawText("3 marked, 0 bytes"));
  EXPECT_EQ(drive.files().size(), 3u);
  // The last page-0 screen before the copy: rows 2 and 3 of the folder marked, the cursor on 0.
  const std::string* last = nullptr;
  for (const std::string& s : keys.screens)
    if (s.find(" Page:   0 ") != std::string::npos && s.find("SAVE IN") == std::string::npos)
      last = &s;
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(at(*last, 4 + 2, 28, 1), "\xFB");
  EXPECT_EQ(at(*last, 4 + 3, 28, 1), "\xFB");
  EXPECT_EQ(at(*last, 4 + 4, 28, 1), " ");
  EXPECT_EQ(keys.left(), 0u);
}

// Ctrl+C on "<< ROOT >>" copies the whole volume into the folder named after the drive; Ctrl+U
// on a live folder brings only its deleted items.
TEST_F(FilePanelTest, RootRowCopiesTheVolumeAndCtrlUOnALiveFolderItsDeletedItems) {
  Volume v("fat32.img", false);
  moveTo(v.indexOf(0, "DOCS"));
  keys.add({keyEnter, keyHome, keyCtrlC, keyEnter /* dialog */, keyEnter /* result */});
  keys.add({keyEsc});
  runFilePanel(*v.fs, 'C', 0, DynString(), HostDriveD::kMask, "Logical_C");
  EXPECT_TRUE(keys.sawText("Result: D:\\Logical_C"));
  EXPECT_EQ(drive.files()["Logical_C/DOCS/NOTES.TXT"], fatContent("NOT", 700));
  EXPECT_EQ(drive.files()["Logical_C/README.TXT"].size(), 3000u);
  EXPECT_EQ(drive.files()["Logical_C/_ONE.TXT"], fatContent("GON", 4000));

  // Ctrl+U on the root row: the four deleted files, already there, so one question; No skips.
  keys.add(keyDown, v.indexOf(0, "DOCS"));
  keys.add({keyEnter, keyHome, keyCtrlU, keyEnter /* dialog */, 'N', keyEnter /* result */});
  // Ctrl+U on the live folder DOCS: nothing deleted below it, so no folder is made.
  keys.add({keyEnter /* the root row: back to the root */});
  keys.add(keyDown, v.indexOf(0, "DOCS"));
  keys.add({keyCtrlU, keyTab, keyEnd, keyEnter /* into a fresh folder */, keyShiftTab,
            keyEnter, keyEnter /* result */, keyEsc});
  std::filesystem::create_directory(drive / "ZZ");
  runFilePanel(*v.fs, 'C', 0, DynString(), HostDriveD::kMask, "Logical_C");
  EXPECT_TRUE(keys.sawText("Folder already exists. Replace existing files?"));
  EXPECT_TRUE(keys.sawText("Skipped 4 existing files."));
  EXPECT_TRUE(keys.sawText("Result: D:\\ZZ\\DOCS"));
  EXPECT_TRUE(keys.sawText("Copied/restored 0 of 0."));
  EXPECT_TRUE(std::filesystem::is_empty(drive / "ZZ"));
  EXPECT_EQ(keys.left(), 0u);
}

}  // namespace
}  // namespace kv
