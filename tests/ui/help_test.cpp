#include "ui/help.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/fake_console.h"
#include "ui/dialogs.h"
#include "ui/screen.h"

namespace kv {
namespace {

// Both globals are put back after each test because later tests in the same program share them.
// Having showHelp as the hook is what lets F1 open a real help window here.
class Help : public ::testing::Test {
 protected:
  void SetUp() override {
    drivesHelpContext = 0;
    helpHook = showHelp;
  }
  void TearDown() override {
    drivesHelpContext = 0;
    helpHook = nullptr;
  }
  ScopedFakeConsole keys;
};

std::vector<uint8_t> pageCopy() { return {screenPage.begin(), screenPage.end()}; }

// Shows help for context and keeps the page as it was while the help waited for its first key.
std::vector<uint8_t> pageDuringHelp(FakeConsole& keys, uint16_t context) {
  // Needs a context that has a page: without one showHelp returns before any read, so the copy
  // stays empty and the queued Esc is left over. The callback refers to locals and is removed
  // before returning.
  std::vector<uint8_t> shown;
  bool first = true;
  keys.onRead = [&] {
    if (first) shown = pageCopy();
    first = false;
  };
  keys.push(keyEsc);
  showHelp(context);
  keys.onRead = nullptr;
  return shown;
}

TEST_F(Help, FilePanelPageGolden) {
  clearPage('.', 7);
  std::vector<uint8_t> before = pageCopy();
  std::vector<uint8_t> shown = pageDuringHelp(keys, helpFilePanel);
  EXPECT_EQ(pageCopy(), before);  // closing brings the screen back
  std::copy(shown.begin(), shown.end(), screenPage.begin());

  const std::string top = "\xC9" + std::string(26, '\xCD') + " LOGICAL DRIVE " +
                          std::string(27, '\xCD') + "\xBB";
  const std::vector<std::string> inner = {
      "  Here you can see files and folders located on the logical drive.",
      "  Deleted files and folders  are marked with [\xB2] at the left side.",
      "  Arrows, PgUp, PgDn, Home, End scroll; Ctrl+PgUp/PgDn go to the",
      "  previous/next set of 256 items of a larger folder.",
      "  [Tab]    - switch between DOS (8.3) and long filenames",
      "  [ENTER]  - open the folder or preview the file (existing or",
      "             deleted) in Hex/Text Viewer",
      "  Ctrl + C - Copy existing file/folder (a folder with its deleted",
      "             items too); on << ROOT >> the whole volume",
      "  Ctrl + U - Unerase deleted file/folder; on an existing folder or",
      "             on << ROOT >> only the deleted items below it",
      "  [Ins], [Space] - mark or unmark the item and move down",
      "  [+], [-] - mark, unmark by mask (* and ?);  [*] - invert marks",
      "  With items marked, Ctrl+C and Ctrl+U copy all of them into one",
      "  folder (Ctrl+U: only what is deleted among them).",
      "  Ctrl+D - deep scan (trees from before a format); Ctrl+R - carve",
      "  Note: a deleted file/folder that is overwritten or damaged can",
      "        not be recovered: an error message appears when you try",
      "        to unerase or preview it, or to open the folder.",
  };
  EXPECT_EQ(rowText(0), std::string(80, '.'));
  EXPECT_EQ(rowText(1, 5, 70), top);
  for (int i = 0; i < 19; ++i) {
    SCOPED_TRACE(i + 1);
    std::string line = inner[i];
    line.resize(68, ' ');
    EXPECT_EQ(rowText(2 + i, 5, 70), "\xBA" + line + "\xBA");
    EXPECT_EQ(cellChar(2 + i, 4), '.');
    EXPECT_EQ(cellChar(2 + i, 75), '.');
  }
  EXPECT_EQ(rowText(21, 5, 70), "\xC8" + std::string(68, '\xCD') + "\xBC");
  EXPECT_EQ(rowText(22), std::string(80, '.'));
  for (int col = 5; col < 75; ++col) EXPECT_EQ(cellAttr(11, col), attrHelp);
}

TEST_F(Help, PagesByContext) {
  struct Case {
    const char* name;
    uint16_t context;
    int16_t drives;
    const char* title;  // nullptr: nothing is shown
  };
  const Case cases[] = {
      {"hard disk", helpDrives, drivesHelpHardDisk, "HARD DISK DRIVE INFORMATION"},
      {"logical drive", helpDrives, drivesHelpVolume, "LOGICAL DRIVE INFORMATION"},
      {"extended partition", helpDrives, drivesHelpExtended, "EXTENDED PARTITION INFORMATION"},
      {"unallocated area", helpDrives, drivesHelpUnallocated, "UNALLOCATED AREA"},
      {"partition without a letter", helpDrives, drivesHelpPartition, "PARTITION INFORMATION"},
      {"-1 silences the Drives list", helpDrives, -1, nullptr},
      {"file panel", helpFilePanel, 0, "LOGICAL DRIVE"},
      {"disk viewer", helpDiskViewer, 0, "DISK VIEWER"},
      {"-1 silences every context", helpDiskViewer, -1, nullptr},
      {"context 0", helpNone, 0, nullptr},
      {"unknown context", 9, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drivesHelpContext = c.drives;
    const HelpPage* page = helpPageFor(c.context);
    if (c.title == nullptr) {
      EXPECT_EQ(page, nullptr);
      clearPage('.', 7);
      keys.clearKeys();
      showHelp(c.context);  // returns at once without reading a key
      EXPECT_EQ(rowText(1), std::string(80, '.'));
      continue;
    }
    ASSERT_NE(page, nullptr);
    EXPECT_STREQ(page->title, c.title);
    std::vector<uint8_t> shown = pageDuringHelp(keys, c.context);
    std::copy(shown.begin(), shown.end(), screenPage.begin());
    std::string label = std::string(" ") + c.title + " ";
    EXPECT_EQ(rowText(1, 5 + static_cast<int>(70 - label.size()) / 2, label.size()), label);
    EXPECT_EQ(rowText(2 + 3, 6, 68).substr(0, std::strlen(page->lines[3])), page->lines[3]);
  }
}

TEST_F(Help, TextsThatMatter) {
  drivesHelpContext = 1;
  EXPECT_STREQ(helpPageFor(helpDrives)->lines[11],
               "                the mask including \"*\", \"?\" symbols");
  EXPECT_STREQ(helpPageFor(helpDrives)->lines[6],
               "     Ctrl + C - copy the whole drive into a folder named after it");
  EXPECT_STREQ(helpPageFor(helpDrives)->lines[16],
               "     Ctrl - S - run Disk Viewer to preview logical drive sectors");
  drivesHelpContext = 0;
  EXPECT_STREQ(helpPageFor(helpDrives)->lines[3],
               "     Here you can see physical drive geometry and size.");
  // The Extended Disk Scan has no key bar of its own: the disk's page names it.
  EXPECT_STREQ(helpPageFor(helpDrives)->lines[17],
               "     Ctrl + Enter - Extended Disk Scan: search the whole disk for");
  drivesHelpContext = drivesHelpUnallocated;
  EXPECT_STREQ(helpPageFor(helpDrives)->lines[8],
               "     [ENTER]  - scan the area for the boot sectors of deleted");
  EXPECT_STREQ(helpPageFor(helpDiskViewer)->lines[17], "                       and backword");

  // Every line fits the 68 inner columns; the longest has 66.
  size_t longest = 0;
  for (int16_t d : {drivesHelpHardDisk, drivesHelpVolume, drivesHelpExtended, drivesHelpUnallocated,
                    drivesHelpPartition}) {
    drivesHelpContext = d;
    for (uint16_t context : {helpDrives, helpFilePanel, helpDiskViewer, helpDeepScan})
      for (const char* line : helpPageFor(context)->lines) longest = std::max(longest, std::strlen(line));
  }
  EXPECT_EQ(longest, 66u);
}

TEST_F(Help, OnlyEscClosesAndF1InsideDoesNothing) {
  // Enter, F1 and q are read and ignored, Esc closes, and z must remain for whoever reads next.
  keys.push({keyEnter, keyF1, 'q', keyEsc, 'z'});
  showHelp(helpDiskViewer);
  EXPECT_EQ(keys.pending(), 1u);  // stopped at Esc
  EXPECT_EQ(keys.activations, 1);  // F1 inside opened no second window
}

TEST_F(Help, F1ThroughReadKeyShowsHelpThenReturnsF1) {
  clearPage('.', 7);
  // The help window consumes the Esc; readKey then still hands F1 to its caller, which is how a
  // message box comes to close on it.
  keys.push({keyF1, keyEsc});
  EXPECT_EQ(readKey(helpFilePanel), keyF1);
  EXPECT_EQ(keys.pending(), 0u);
  EXPECT_EQ(rowText(1), std::string(80, '.'));

  // A message box opened with help context 0: F1 only closes it.
  keys.push(keyF1);
  // The help window above has already been counted, so only the difference tells that the box was
  // the sole window opened: context 0 has no page to show.
  int before = keys.activations;
  showMessage("Error", "Disk read error.", attrAlert, 0);
  EXPECT_EQ(keys.activations - before, 1);
  EXPECT_EQ(keys.pending(), 0u);
}

}  // namespace
}  // namespace kv
