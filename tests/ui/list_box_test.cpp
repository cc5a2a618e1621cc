/*
 * Runs a ListBox on a fake console and checks the selection, scroll position and screen cells it
 * leaves behind. A test opens the box, queues a key and calls handleKey, which takes that key,
 * brings the selection into view and updates the caller's variable through the reference. The
 * results are then read back with top(), rowText and cellAttr. The last test follows F1 to the
 * help hook and checks that closing gives back the screen beneath.
 */
#include "ui/list_box.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fake_console.h"
#include "ui/screen.h"

namespace kv {
namespace {

class ListBoxTest : public ::testing::Test {
 protected:
  ScopedFakeConsole keys;

  // The Drives list's geometry: 21 visible rows, page step 20.
  static std::unique_ptr<ListBox> makeDrives(int items) {
    // The frame takes one cell on every side, so items fill columns 2 to 24 of rows 1 to 21.
    auto box = std::make_unique<ListBox>(1, 0, 25, 23, attrPanel, attrSelect, "Drives", 0);
    for (int i = 0; i < items; ++i)
      box->addItem(DynString("item ").append(DynString::fromNumber(i, 0)));
    return box;
  }
};

TEST_F(ListBoxTest, Paging) {
  struct Case {
    const char* name;
    int items;
    uint8_t from;
    uint16_t key;
    uint8_t to;
  };
  // Page moves are clamped at both ends: with 30 items, 9 + 20 = 29 is still a full step, while
  // from 10 the sum 30 is cut to 29. An empty list has no last index, so the selection stays 0.
  const Case cases[] = {
      {"PgDn from 0", 30, 0, keyPgDn, 20},
      {"PgDn from 20 goes to last", 30, 20, keyPgDn, 29},
      {"PgDn from 9 (limit) steps", 30, 9, keyPgDn, 29},
      {"PgDn from 10 goes to last", 30, 10, keyPgDn, 29},
      {"PgUp from 29", 30, 29, keyPgUp, 9},
      {"PgUp from 20 (limit) steps", 30, 20, keyPgUp, 0},
      {"PgUp from 5", 30, 5, keyPgUp, 0},
      {"PgDn in a short list", 3, 0, keyPgDn, 2},
      {"Up at 0", 30, 0, keyUp, 0},
      {"Up", 30, 7, keyUp, 6},
      {"Down at last", 30, 29, keyDown, 29},
      {"Down", 30, 7, keyDown, 8},
      {"Home", 30, 17, keyHome, 0},
      {"End", 30, 3, keyEnd, 29},
      {"End in empty list", 0, 0, keyEnd, 0},
      {"PgDn in empty list", 0, 0, keyPgDn, 0},
      {"Down in empty list", 0, 0, keyDown, 0},
      {"other key", 30, 4, 'x', 4},
      {"Enter", 30, 4, keyEnter, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto box = makeDrives(c.items);
    box->open(attrSelectIdle);
    uint8_t sel = c.from;
    keys.push(c.key);
    EXPECT_EQ(box->handleKey(sel), c.key);  // every key goes back to the owner
    EXPECT_EQ(sel, c.to);
  }
}

TEST_F(ListBoxTest, DrawsItemsBarAndScrolls) {
  auto owned = makeDrives(30);
  ListBox& box = *owned;
  box.open(attrSelectIdle);
  EXPECT_EQ(rowText(0, 1, 25), "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD Drives \xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB");
  uint8_t sel = 0;
  keys.push(keyPgDn);
  box.handleKey(sel);
  keys.push(keyPgDn);
  box.handleKey(sel);
  ASSERT_EQ(sel, 29);
  // The selection is on the last visible row: items 9 to 29 are shown.
  EXPECT_EQ(box.top(), 9);
  EXPECT_EQ(rowText(1, 2, 23), "item 9                 ");
  EXPECT_EQ(rowText(21, 2, 23), "item 29                ");
  for (int col = 2; col < 25; ++col) {
    EXPECT_EQ(cellAttr(21, col), attrSelectIdle) << col;
    EXPECT_EQ(cellAttr(20, col), attrPanel) << col;
  }
  EXPECT_EQ(cellAttr(21, 1), attrPanel);   // the frame keeps the window's attribute
  EXPECT_EQ(cellAttr(21, 25), attrPanel);

  // While the next key is awaited the bar is in selectAttr.
  box.draw(attrSelect);
  EXPECT_EQ(cellAttr(21, 2), attrSelect);
}

TEST_F(ListBoxTest, RefillWithFewerItemsPullsTopBack) {
  auto owned = makeDrives(30);
  ListBox& box = *owned;
  box.open(0);
  uint8_t sel = 29;
  // A key that moves nothing still makes handleKey scroll the selection into view: 29 - 20 = 9.
  keys.push('x');
  box.handleKey(sel);
  ASSERT_EQ(box.top(), 9);
  box.clearItems();
  EXPECT_EQ(box.count(), 0);
  for (int i = 0; i < 5; ++i) box.addItem("new");
  // Selection 2 lies above the old top 9, so the top moves back just as far as 2. Rows 1 to 3 then
  // show items 2 to 4, and row 4 is the first blank one.
  sel = 2;
  keys.push('x');
  box.handleKey(sel);
  EXPECT_EQ(box.top(), 2);
  EXPECT_EQ(rowText(1, 2, 4), "new ");
  EXPECT_EQ(rowText(4, 2, 4), "    ");  // rows below the last item are blank
  EXPECT_EQ(cellAttr(1, 2), attrSelect);  // idle attribute 0 keeps selectAttr
}

TEST_F(ListBoxTest, ItemWidthAndLimit) {
  ListBox box(0, 0, 8, 5, attrPanel, attrSelect, "", 0);
  box.addItem("ABCDEF");     // exactly width - 2
  box.addItem("ABCDEFGHIJ");  // cut
  box.open(0);
  box.draw(attrSelect);
  // The literal is split because the letters A to F are hex digits and would be read as part of
  // the \xBA escape.
  EXPECT_EQ(rowText(1, 0, 8), "\xBA" "ABCDEF\xBA");
  EXPECT_EQ(rowText(2, 0, 8), "\xBA" "ABCDEF\xBA");
  EXPECT_EQ(rowText(3, 0, 8), "\xBA      \xBA");

  // Two items are already in the box, so 253 of these are taken and the rest dropped; 254 is the
  // last index.
  for (int i = 0; i < 300; ++i) box.addItem("x");
  EXPECT_EQ(box.count(), 255);
  EXPECT_EQ(box.item(254).str(), "x");
  EXPECT_TRUE(box.item(255).empty());
}

TEST_F(ListBoxTest, CloseRestoresScreenAndF1GoesToHelp) {
  clearPage('.', 7);
  std::string before = rowText(5);
  // Being static, it can be set by the lambda without a capture.
  static uint16_t seen;
  seen = 0;
  helpHook = [](uint16_t c) { seen = c; };
  {
    ListBox box(1, 0, 25, 23, attrPanel, attrSelect, "Drives", 1);
    box.addItem("A:");
    box.open(attrSelectIdle);
    EXPECT_NE(rowText(5), before);
    uint8_t sel = 0;
    keys.push(keyF1);
    EXPECT_EQ(box.handleKey(sel), keyF1);
    EXPECT_EQ(seen, 1);
    box.closeWindow();
    EXPECT_EQ(rowText(5), before);
    box.draw(attrSelect);  // no window: draws nothing
    EXPECT_EQ(rowText(5), before);
  }
  // The hook is global and would otherwise stay set for later tests.
  helpHook = nullptr;
}

}  // namespace
}  // namespace kv
