#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fake_console.h"
#include "ui/screen.h"

namespace kv {
namespace {

// helpHook is a global, so it is cleared on both sides of a test: a hook left behind would run on
// the next F1. With a null hook F1 opens no help, and the boxes see it as a plain key.
class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override { helpHook = nullptr; }
  void TearDown() override { helpHook = nullptr; }
  ScopedFakeConsole keys;
};

// Compares or keeps the whole page, characters and attributes together, so a stray change anywhere
// shows up.
std::vector<uint8_t> pageCopy() { return {screenPage.begin(), screenPage.end()}; }

TEST_F(Dialogs, KeyBarOfTheDrivesList) {
  // The four markers switch the attribute and take no cell, so 27 bytes of text fill exactly 23
  // cells.
  DynString hint = DynString("\xB5") + " ~F1~-Help  ~ENTER~-Scan " + "\xC6";
  drawKeyBar(hint, '~', 22, 2, 23, attrPanel, attrPanelHot);
  EXPECT_EQ(rowText(22, 2, 23), "\xB5 F1-Help  ENTER-Scan \xC6");
  const std::string attrs = "nnHHnnnnnnnHHHHHnnnnnnn";  // n: normal, H: marked
  for (int i = 0; i < 23; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cellAttr(22, 2 + i), attrs[i] == 'H' ? attrPanelHot : attrPanel);
  }
  // The bar covers columns 2 to 24, so column 25 must keep its blank and its attribute.
  EXPECT_EQ(cellChar(22, 25), ' ');  // exactly width cells
  EXPECT_EQ(cellAttr(22, 25), 0x07);
}

TEST_F(Dialogs, KeyBarPaddingAndMarkers) {
  struct Case {
    const char* name;
    const char* text;
    uint8_t mark;
    uint8_t width;
    std::string chars;
    std::string attrs;  // n normal, H marked
  };
  // Each marker toggles the attribute, and the padding keeps whatever state the text ended in:
  // "a~b" in 5 cells gives one normal cell, then "b" and three spaces marked. The last case shows
  // that padding is not searched for markers: with a space as the marker, the three padding spaces
  // are still drawn and toggle nothing.
  const Case cases[] = {
      {"odd markers leave the rest marked", "a~b", '~', 5, "ab   ", "nHHHH"},
      {"short text padded in normal", "~k~x", '~', 4, "kx  ", "Hnnn"},
      {"long text cut", "abcdefgh", '~', 3, "abc", "nnn"},
      {"only markers", "~~~~~~", '~', 3, "   ", "nnn"},
      {"marker equal to the padding space", "ab", ' ', 5, "ab   ", "nnnnn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearPage('.', 7);
    drawKeyBar(c.text, c.mark, 3, 10, c.width, attrDialog, attrDialogHot);
    EXPECT_EQ(rowText(3, 10, c.width), c.chars);
    for (int i = 0; i < c.width; ++i)
      EXPECT_EQ(cellAttr(3, 10 + i), c.attrs[i] == 'H' ? attrDialogHot : attrDialog) << i;
    EXPECT_EQ(cellChar(3, 10 + c.width), '.');
  }
  clearPage('.', 7);
  std::vector<uint8_t> before = pageCopy();
  // Width 0 must not touch a single cell.
  drawKeyBar("abc", '~', 3, 10, 0, attrDialog, attrDialogHot);
  EXPECT_EQ(pageCopy(), before);
  // Only four cells remain from column 76 of the last row: (24 x 80 + 76) x 2 = 3992, and four
  // cells of two bytes end at 4000. Byte 4000 is the first one behind the 80 x 25 page and must
  // stay 0.
  drawKeyBar("abcdefgh", '~', 24, 76, 8, attrDialog, attrDialogHot);  // stays on the page
  EXPECT_EQ(rowText(24, 76, 4), "abcd");
  EXPECT_EQ(screenPage[4000], 0);
}

TEST_F(Dialogs, MessageBoxGeometryAndRestore) {
  clearPage('.', 7);
  std::vector<uint8_t> before = pageCopy();
  // The box is read from the help hook that F1 runs while the box waits (context 7); F1 then
  // also closes the box.
  static std::vector<std::string> rows;
  // The hook lambda captures nothing, so what it saw leaves through statics. They outlive the test
  // body, hence the clear of rows before use when the test is repeated in one process.
  static std::vector<uint8_t> attrs;
  rows.clear();
  helpHook = [](uint16_t) {
    // Reads one row above and one below the box as well, so rows[0] and rows[6] prove that it
    // covers rows 10 to 14 only.
    for (int r = 9; r <= 15; ++r) rows.push_back(rowText(r));
    // Samples the frame corner, the text area and column 62, the first column right of the box (19
    // + 43).
    attrs = {cellAttr(10, 19), cellAttr(12, 22), cellAttr(10, 62)};
  };
  keys.push(keyF1);
  showMessage("Error", "Error writing file.", attrAlert, 7);
  EXPECT_EQ(keys.pending(), 0u);  // F1 showed help and closed the box
  EXPECT_EQ(pageCopy(), before);
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0], std::string(80, '.'));
  // Column 19, width 43, row 10, height 5.
  EXPECT_EQ(rows[1].substr(18, 45), "." "\xC9" + std::string(17, '\xCD') + " Error " +
                                        std::string(17, '\xCD') + "\xBB" ".");
  // The message has 19 characters and the added prompt 18; two spaces and a frame cell on each
  // side bring that to 43.
  EXPECT_EQ(rows[3].substr(19, 43), "\xBA  Error writing file. Press any key ...  \xBA");
  EXPECT_EQ(rows[5].substr(19, 1), "\xC8");
  EXPECT_EQ(rows[6], std::string(80, '.'));
  EXPECT_EQ(attrs, (std::vector<uint8_t>{attrAlert, attrAlert, 0x07}));
}

// Enter has no default answer here, and other keys such as a space are skipped until a valid one
// comes.
TEST_F(Dialogs, ConfirmAnswers) {
  struct Case {
    const char* name;
    std::vector<uint16_t> keys;
    Answer answer;
  };
  const Case cases[] = {
      {"Esc", {keyEsc}, answerEsc},
      {"Enter ignored, then Esc", {keyEnter, keyEsc}, answerEsc},
      {"n", {'n'}, answerNo},
      {"Y", {' ', 'Y'}, answerYes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearPage('.', 7);
    std::vector<uint8_t> before = pageCopy();
    keys.clearKeys();
    for (uint16_t k : c.keys) keys.push(k);
    EXPECT_EQ(askConfirm("Confirm", "Replace file?", attrAlert, 0), c.answer);
    EXPECT_EQ(pageCopy(), before);
    EXPECT_EQ(keys.pending(), 0u);
  }
}

// Runs a box until its queue of keys is used up and leaves the page as it was while the box
// waited for the next key (the box's window is gone by the time run() returns).
void runUntilWaiting(FakeConsole& keys, void (*run)()) {
  // Every read with an empty queue overwrites the copy, so the last one, just before the
  // exception, is kept. The callback refers to this local and must be removed before the function
  // returns. Copying the saved page back into screenPage lets rowText and cellAttr inspect the box
  // afterwards.
  std::vector<uint8_t> shown;
  keys.onRead = [&] {
    if (keys.pending() == 0) shown = pageCopy();
  };
  EXPECT_THROW(run(), FakeConsoleEmpty);
  keys.onRead = nullptr;
  std::copy(shown.begin(), shown.end(), screenPage.begin());
}

TEST_F(Dialogs, NumberBoxLayoutAndCursor) {
  // "Sector:" is 7 long: column 31 - 3 = 28, width 25, row 8; field at window column 12.
  keys.pushText("12");
  // The cursor starts on the initial "0", so typing "12" gives "120" with the cursor still on the
  // "0"; Left moves it to the "2". The field begins at 28 + 12 = 40, which puts the "2" in column
  // 41.
  keys.push(keyLeft);
  runUntilWaiting(keys,
                  [] { inputNumber("Go to", "Sector:", attrInput, attrScreen, attrCursor, 0, 0); });
  EXPECT_EQ(rowText(10, 28, 25), "\xBA  Sector:  120         \xBA");
  EXPECT_EQ(cellAttr(10, 31), attrInput);   // prompt
  EXPECT_EQ(cellAttr(10, 40), attrScreen);  // field
  EXPECT_EQ(cellAttr(10, 41), attrCursor);  // cursor on the "2"
  EXPECT_EQ(cellAttr(10, 42), attrScreen);
  EXPECT_EQ(cellAttr(10, 49), attrScreen);  // last of the ten field cells
  EXPECT_EQ(cellAttr(10, 50), attrInput);
  EXPECT_EQ(rowText(8, 28, 25), "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD Go to \xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB");
}

TEST_F(Dialogs, NumberBoxEditing) {
  struct Case {
    const char* name;
    uint32_t initial;
    std::vector<uint16_t> keys;
    uint32_t expected;
  };
  // The cursor starts on the first digit and typing inserts, so 5 before an initial 0 reads 50.
  // Ten digits can exceed 32 bits and the value then wraps: 9999999999 - 2 x 4294967296 =
  // 1410065407. In a full field an insert pushes the last digit out, while End stops on the tenth
  // cell, so a digit typed there replaces it.
  const Case cases[] = {
      {"typing before the initial 0", 0, {'5', keyEnter}, 50},
      {"Esc returns initial", 0, {'5', '7', keyEsc}, 0},
      {"Esc returns a non-zero initial", 77, {keyDel, keyEsc}, 77},
      {"emptied field ignores Enter", 0, {keyDel, keyEnter, '9', keyEnter}, 9},
      {"End then append", 12, {keyEnd, '3', keyEnter}, 123},
      {"Backspace at start does nothing", 12, {keyBackspace, keyEnter}, 12},
      {"Backspace removes before cursor", 123, {keyRight, keyRight, keyBackspace, keyEnter}, 13},
      {"Del at end does nothing", 12, {keyEnd, keyDel, keyEnter}, 12},
      {"Right stops at end", 1, {keyRight, keyRight, keyRight, '2', keyEnter}, 12},
      {"Home", 12, {keyEnd, keyHome, '9', keyEnter}, 912},
      {"letters and high keys ignored", 0, {'a', ' ', keyUp, 0x3500, keyF1, '4', keyEnter}, 40},
      {"ten digits wrap around", 0,
       {keyDel, '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', keyEnter}, 1410065407u},
      {"largest value", 4294967295u, {keyEnter}, 4294967295u},
      // Ten digits with the cursor on the last cell: a typed digit takes the last place.
      {"eleventh digit replaces the last", 1234567890u, {keyEnd, '7', keyEnter}, 1234567897u},
      {"insert in a full field drops the last", 1234567890u, {'1', keyEnter}, 1123456789u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearPage('.', 7);
    std::vector<uint8_t> before = pageCopy();
    keys.clearKeys();
    for (uint16_t k : c.keys) keys.push(k);
    EXPECT_EQ(inputNumber("Go to", "Sector:", attrInput, attrScreen, attrCursor, c.initial, 0),
              c.expected);
    EXPECT_EQ(keys.pending(), 0u);
    EXPECT_EQ(pageCopy(), before);
  }
}

// The sector of any disk: twenty digits, a value past 2^64 - 1 taken as 2^64 - 1.
TEST_F(Dialogs, WideNumberBox) {
  struct Case {
    const char* name;
    uint64_t initial;
    const char* typed;
    uint64_t expected;
  };
  const Case cases[] = {
      {"a sector past 2^32", 0, "6442450943", 6442450943ull},
      {"largest value", 0, "18446744073709551615", UINT64_MAX},
      {"past the largest value", 0, "99999999999999999999", UINT64_MAX},
      {"just past the largest value", 0, "18446744073709551616", UINT64_MAX},
      {"the preset is kept", 5000000000ull, "", 5000000000ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keys.clearKeys();
    if (*c.typed) keys.push(keyDel);  // clears a one-digit preset of 0
    keys.pushText(c.typed);
    keys.push(keyEnter);
    EXPECT_EQ(inputNumber64("Go to", "Sector:", attrInput, attrScreen, attrCursor, c.initial, 0),
              c.expected);
    EXPECT_EQ(keys.pending(), 0u);
  }
}

// An empty result stands for a refused name: Enter leaves the box open and the Esc queued behind
// it ends it. An accepted name leaves that Esc unread, which is why the queue is cleared before
// each case.
TEST_F(Dialogs, FileNameBox) {
  struct Case {
    const char* name;
    const char* initial;
    const char* typed;  // then Enter, and Esc to leave the box when the name was refused
    const char* expected;
  };
  // Two separate checks are covered. Forbidden characters never enter the field, so "A B+C*?:"
  // becomes "ABC" and is accepted; the 8.3 shape is judged on Enter, so "LONGFILENAME" fills all
  // twelve cells and is then refused.
  const Case cases[] = {
      {"8.3 accepted", "", "README.TXT", "README.TXT"},
      {"lower case kept", "", "abc", "abc"},
      {"twelve without dot refused", "", "LONGFILENAME", ""},
      {"second dot refused", "", "A.B.C", ""},
      {"dot at position 10 refused", "", "ABCDEFGHI.TX", ""},
      {"eight and three", "", "ABCDEFGH.TXT", "ABCDEFGH.TXT"},
      {"nine without dot refused", "", "ABCDEFGHI", ""},
      {"extension of four refused", "", "A.TEXT", ""},
      {"dot alone", "", ".", "."},
      {"leading dot", "", ".ab", ".ab"},
      {"space and forbidden characters not typed", "", "A B+C*?:", "ABC"},
      {"allowed symbols", "", "!#$%&'()", "!#$%&'()"},
      {"more allowed symbols", "", "-@^_`{}~", "-@^_`{}~"},
      {"initial kept", "OLD.TXT", "", "OLD.TXT"},
      {"typing goes before the initial", "OLD.TXT", "N", "NOLD.TXT"},
      {"thirteenth character takes the last cell", "", "ABCDEFGH.TXTX", "ABCDEFGH.TXX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keys.clearKeys();
    keys.pushText(c.typed);
    keys.push({keyEnter, keyEsc});
    DynString got =
        inputFileName("Save as", "File name:", attrInput, attrScreen, attrCursor, c.initial, 0);
    EXPECT_EQ(got.str(), c.expected);
  }
}

TEST_F(Dialogs, FileNameBoxEditingAndEsc) {
  keys.pushText("AB");
  // Home and Del leave "B", End and C make "BC", then Left and Backspace remove the "B" in front
  // of the cursor.
  keys.push({keyHome, keyDel, keyEnd, 'C', keyLeft, keyBackspace, keyEnter});
  EXPECT_EQ(inputFileName("t", "p", attrInput, attrScreen, attrCursor, "", 0).str(), "C");
  keys.pushText("NAME");
  keys.push(keyEsc);
  // Esc gives an empty name even when there was an initial one, unlike the number box, which
  // returns its initial value.
  EXPECT_EQ(inputFileName("t", "p", attrInput, attrScreen, attrCursor, "X.Y", 0).str(), "");
  keys.push(keyEnter);  // empty: ignored
  keys.push(keyEsc);
  EXPECT_EQ(inputFileName("t", "p", attrInput, attrScreen, attrCursor, "", 0).str(), "");
  EXPECT_EQ(keys.pending(), 0u);
}

TEST(DosNameShape, Rules) {
  struct Case {
    const char* name;
    bool ok;
  };
  // At most eight characters before a single dot and three after it; either side may be empty, so
  // "." and ".TXT" pass. Without a dot the limit of eight still holds.
  const Case cases[] = {{"README.TXT", true}, {"ABCDEFGH", true},     {"ABCDEFGHI", false},
                        {"ABCDEFGH.", true},  {"ABCDEFGHI.", false},  {"A.BCD", true},
                        {"A.BCDE", false},    {"A..B", false},        {".", true},
                        {"..", false},        {".TXT", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isDosNameShape(c.name), c.ok);
  }
}

}  // namespace
}  // namespace kv
