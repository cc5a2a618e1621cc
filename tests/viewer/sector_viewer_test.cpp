// The viewer loop over the physical sectors of an image served as BIOS drive 80h.
#include "viewer/sector_viewer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disk/physical_drive.h"
#include "support/image_bios.h"
#include "ui/screen.h"
#include "viewer_screens.h"

namespace kv {
namespace {

using test::padded;

constexpr uint8_t kDisk = 2;  // drive index of BIOS drive 80h
constexpr uint32_t kSectors = 3;

// "0000-0000   61 61 ... 61   aaaa..." for a line of sixteen equal bytes.
std::string uniformHexLine(uint32_t offset, uint8_t byte) {
  std::string line = DynString::fromHex32(offset).str() + "   ";
  char hex[4];
  std::snprintf(hex, sizeof hex, "%02X ", byte);
  for (int i = 0; i < 16; ++i) line += hex;
  return line + "  " + std::string(16, byte < 0x20 ? '.' : static_cast<char>(byte));
}

// Border, line, border and scroll bar of a content row: column 0 is the frame.
std::string contentOf(const test::Screen& s, int row) { return s[row].substr(1, 78); }

class SectorViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    helpHook = nullptr;
    // Sector k is filled with 'a' + k.
    std::vector<uint8_t> image(kSectors * 512);
    for (uint32_t k = 0; k < kSectors; ++k)
      std::fill_n(image.begin() + k * 512, 512, static_cast<uint8_t>('a' + k));
    bios.attachBytes(0x80, std::move(image));
    bios.install();
    detectPhysicalDrives();
  }
  void run(std::initializer_list<uint16_t> keys) {
    console.push(keys);
    console.push(keyEsc);
    viewPhysicalSectors(kDisk, kSectors);
  }
  const std::string& status() const { return screens.last()[1]; }

  test::ImageBiosDisk bios;
  ScopedFakeConsole console;
  test::ScreenRecorder screens{console};
};

TEST_F(SectorViewer, HexScreenOfThePhysicalDisk) {
  clearPage('.', 7);
  std::vector<uint8_t> before(screenPage.begin(), screenPage.end());
  run({keyEnd});
  ASSERT_EQ(screens.screens.size(), 2u);
  const test::Screen& top = screens.screens[0];
  EXPECT_EQ(top[0], "\xC9" + std::string(28, '\xCD') + "  Physical drive 80h  " +
                        std::string(28, '\xCD') + "\xBB");
  EXPECT_EQ(top[1], "\xBA" + padded(" Sector: 0", 78) + "\xBA");
  EXPECT_EQ(top[2], "\xBA" + std::string(78, '\xC4') + "\xBA");
  for (int r = 3; r <= 21; ++r)
    EXPECT_EQ(contentOf(top, r), uniformHexLine((r - 3) * 16, 'a')) << r;
  EXPECT_EQ(top[22],
            "\xC8\xCD\xCD\xB5 \x18,\x19,Home,End-scroll    PgUp,PgDn-prev/next    Ctrl+G-go to  "
            "  Tab-view \xC6\xCD\xCD\xBC");
  EXPECT_EQ(top[3][79], '\x1E');
  EXPECT_EQ(top[4][79], '\xB2');  // the thumb at the top of the track
  EXPECT_EQ(top[21][79], '\x1F');

  // End scrolls the 32 lines by 13: the last line of the sector is on the last row.
  const test::Screen& end = screens.screens[1];
  EXPECT_EQ(contentOf(end, 3), uniformHexLine(13 * 16, 'a'));
  EXPECT_EQ(contentOf(end, 21), uniformHexLine(0x1F0, 'a'));
  EXPECT_EQ(end[20][79], '\xB2');
  EXPECT_EQ(end[1], top[1]);  // the fixed lines stay

  // Esc closes the window and gives back the screen beneath.
  EXPECT_EQ(std::vector<uint8_t>(screenPage.begin(), screenPage.end()), before);
}

TEST_F(SectorViewer, KeyBarAttributes) {
  // n: normal 1Fh, H: marked 1Eh, from column 2.
  const std::string marks = std::string("nnn") + "HnHn" + "HHHHn" + "HHH" + std::string(11, 'n') +
                            "HHHHnHHHH" + std::string(14, 'n') + "HHHHHH" + std::string(10, 'n') +
                            "HHH" + std::string(8, 'n');
  ASSERT_EQ(marks.size(), 76u);
  std::string seen;
  console.onRead = [&seen] {
    for (int c = 2; c < 78; ++c) seen += cellAttr(22, c) == 0x1E ? 'H' : 'n';
  };
  run({});
  EXPECT_EQ(seen, marks);
}

TEST_F(SectorViewer, PagingAndGoTo) {
  struct Case {
    const char* name;
    std::vector<uint16_t> keys;
    const char* status;
    uint8_t shown;   // byte of the shown sector
    uint64_t reads;  // sector reads after the opening one
  };
  const Case cases[] = {
      {"PgUp at the first sector reads it again", {keyPgUp}, " Sector: 0", 'a', 1},
      {"PgDn steps", {keyPgDn, keyPgDn}, " Sector: 2", 'c', 2},
      {"PgDn at the last sector reads it again", {keyPgDn, keyPgDn, keyPgDn}, " Sector: 2", 'c', 3},
      {"PgUp steps back", {keyPgDn, keyPgDn, keyPgUp}, " Sector: 1", 'b', 3},
      {"other keys read the sector again", {'x', keyF1}, " Sector: 0", 'a', 2},
      {"Ctrl+G to a number", {keyCtrlG, keyDel, '1', keyEnter}, " Sector: 1", 'b', 1},
      {"Ctrl+G beyond the end goes to the last",
       {keyCtrlG, '9', '9', keyEnter},
       " Sector: 2",
       'c',
       1},
      {"Ctrl+G preset with the position", {keyPgDn, keyCtrlG, keyEnter}, " Sector: 1", 'b', 2},
      {"Ctrl+G with Esc stays", {keyPgDn, keyCtrlG, '0', keyEsc}, " Sector: 1", 'b', 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screens.screens.clear();
    bios.reads = 0;
    for (uint16_t k : c.keys) console.push(k);
    console.push(keyEsc);
    viewPhysicalSectors(kDisk, kSectors);
    EXPECT_EQ(status(), "\xBA" + padded(c.status, 78) + "\xBA");
    EXPECT_EQ(contentOf(screens.last(), 3), uniformHexLine(0, c.shown));
    EXPECT_EQ(bios.reads, 1 + c.reads);
  }
}

TEST_F(SectorViewer, GoToBoxTitleAndPrompt) {
  run({keyPgDn, keyCtrlG, keyEsc});
  // The box is on screen while it reads its key: preset with the current position.
  const test::Screen& box = screens.screens[2];
  EXPECT_NE(box[8].find(" Go To Sector "), std::string::npos);
  EXPECT_NE(box[10].find("Enter sector number:   1 "), std::string::npos);
}

TEST_F(SectorViewer, TabSwitchesModesWithoutReading) {
  std::vector<uint8_t>& image = bios.bytes(0x80);
  const std::string text = "A\r\nB\tC";
  std::fill_n(image.begin(), 512, 0);
  std::copy(text.begin(), text.end(), image.begin());
  bios.reads = 0;
  run({keyTab, keyTab});
  ASSERT_EQ(screens.screens.size(), 3u);
  EXPECT_EQ(bios.reads, 1u);  // only the opening read
  const test::Screen& textView = screens.screens[1];
  EXPECT_EQ(textView[1], screens.screens[0][1]);
  EXPECT_EQ(contentOf(textView, 3), padded("A", 78));
  // Zero bytes are spaces: the line holds B, four spaces, C and 506 cut to 78 spaces.
  EXPECT_EQ(contentOf(textView, 4), padded("B    C", 78));
  EXPECT_EQ(contentOf(textView, 5), padded("", 78));
  EXPECT_EQ(textView[5][79], '\xB0');  // two lines: no thumb
  EXPECT_EQ(textView[4][79], '\xB0');
  EXPECT_EQ(contentOf(screens.screens[2], 3).substr(0, 20), "0000-0000   41 0D 0A");
}

TEST_F(SectorViewer, FailedReadShowsTheBoxAndAClearedSector) {
  bios.failSector(0x80, 1);
  run({keyPgDn, keyEnter, keyPgDn});
  // Screens: viewer at 0, the message box, viewer at 1 (zeros), viewer at 2.
  ASSERT_EQ(screens.screens.size(), 4u);
  const test::Screen& box = screens.screens[1];
  EXPECT_NE(box[10].find(" Error "), std::string::npos);
  EXPECT_NE(box[12].find("Error reading physical sector. Press any key ..."), std::string::npos);
  const test::Screen& failed = screens.screens[2];
  EXPECT_EQ(failed[1], "\xBA" + padded(" Sector: 1", 78) + "\xBA");
  EXPECT_EQ(contentOf(failed, 3), uniformHexLine(0, 0));
  EXPECT_EQ(contentOf(failed, 21), uniformHexLine(18 * 16, 0));
  EXPECT_EQ(contentOf(screens.screens[3], 3), uniformHexLine(0, 'c'));  // and the user moves on
}

TEST_F(SectorViewer, FailedFirstReadStillOpensTheViewer) {
  bios.failSector(0x80, 0);
  run({keyEnter});
  ASSERT_EQ(screens.screens.size(), 2u);
  EXPECT_NE(screens.screens[0][12].find("Error reading physical sector."), std::string::npos);
  EXPECT_EQ(status(), "\xBA" + padded(" Sector: 0", 78) + "\xBA");
  EXPECT_EQ(contentOf(screens.last(), 3), uniformHexLine(0, 0));
}

// The lines are rebuilt from the buffer when a handler reads changed bytes at the same
// position, and keep their scroll place when the sector read again is the same.
TEST(SectorViewerLoop, RedrawsOnlyWhatChanged) {
  helpHook = nullptr;
  ScopedFakeConsole console;
  test::ScreenRecorder screens(console);
  int calls = 0;
  sectorBuffer.fill('p');
  ViewerState first;
  first.status = " first";
  auto handler = [&calls](uint16_t key, uint32_t position) {
    ++calls;
    if (key == 'n') sectorBuffer.fill('q');
    ViewerState s;
    s.position = position;
    s.status = " first";
    return s;
  };
  console.push({keyEnd, 'x', 'n', keyAltS, keyEsc});
  showSectorViewer(DynString(), " T ", first, handler);
  ASSERT_EQ(screens.screens.size(), 5u);
  EXPECT_EQ(calls, 2);  // Alt+S without a dump name does nothing, and End only scrolls
  EXPECT_EQ(contentOf(screens.screens[2], 21), uniformHexLine(0x1F0, 'p'));  // still scrolled
  EXPECT_EQ(contentOf(screens.screens[3], 3), uniformHexLine(0, 'q'));       // rebuilt
}

}  // namespace
}  // namespace kv
