// Names as the volume and the host hold them in the copy windows, the viewer's title and the GPT
// name, on a Unicode screen; the code page forms elsewhere.
#include <gtest/gtest.h>

#include <string>

#include "disk/gpt.h"
#include "platform/console.h"
#include "platform/fake_console.h"
#include "recovery/copy_engine.h"
#include "recovery/copy_screen.h"
#include "viewer/scroll_view.h"

namespace kv {
namespace {

constexpr int kBoxRow = 5, kBoxRight = 12 + 56 - 1;  // the copy progress box's top row and frame

bool holds(const std::string& row, const std::string& text) {
  return row.find(text) != std::string::npos;
}

class UnicodeWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    setUnicodeCells(true);
    setCopyNameMode(NameMode::longNames);
  }
  void TearDown() override {
    setUnicodeCells(false);
    setCopyNameMode(NameMode::longNames);
  }
  ScopedFakeConsole keys;
};

// The progress box is titled with the path by cells, its middle cut with a mark; the frame stays
// in its column; the result box fits its text's cells.
TEST_F(UnicodeWindows, CopyWindowsShowPathsAndNamesByCells) {
  CopyScreen screen;
  screen.beginFile(DynString("D:\\한국어 폴더\\회의록.txt"), true);
  EXPECT_TRUE(holds(rowUtf8(kBoxRow), "═ D:\\한국어 폴더\\회의록.txt ═")) << rowUtf8(kBoxRow);
  EXPECT_EQ(pageChar(kBoxRow, kBoxRight), 0xBB);
  screen.endFile();

  std::string deep = "D:\\";
  for (int i = 0; i < 30; ++i) deep += "東";
  deep += "\\x.txt";
  screen.beginFolder(DynString(deep));
  const std::string title = rowUtf8(kBoxRow);
  EXPECT_TRUE(holds(title, " D:…東東")) << title;
  EXPECT_TRUE(holds(title, "東\\x.txt ═")) << title;
  EXPECT_EQ(pageChar(kBoxRow, kBoxRight), 0xBB);
  screen.endFolder();

  std::string shown;
  keys.onRead = [&] { for (int r = 9; r < 15; ++r) shown += rowUtf8(r) + "\n"; };
  keys.push(keyEnter);
  screen.tell(DynString("Отчёт за 2024 год.txt is incomplete."));
  EXPECT_TRUE(holds(shown, "║  Отчёт за 2024 год.txt is incomplete. Press any key ...  ║")) << shown;

  setUnicodeCells(false);  // the code page screen: the path in the code page
  screen.beginFile(DynString("D:\\Åre\\회의록.txt"), false);
  EXPECT_TRUE(holds(rowText(kBoxRow), " D:\\\x8Fre\\???.txt ")) << rowText(kBoxRow);
  screen.endFile();
}

TEST_F(UnicodeWindows, ViewerTitleIsTheVolumesName) {
  ScrollView view(0, 0, 80, 10, 0, attrPanel, DynString("東京タワー.jpg (restored)"), 0);
  view.setUtf8Title();
  view.open();
  EXPECT_TRUE(holds(rowUtf8(0), "═ 東京タワー.jpg (restored) ═")) << rowUtf8(0);
  EXPECT_EQ(pageChar(0, 79), 0xBB);
}

TEST(GptEntryName, Utf8UpToTheFirstNul) {
  GptEntry e;
  const std::u16string name = u"Данные 東 🎉  ";
  for (size_t i = 0; i < name.size(); ++i) {
    e.name[2 * i] = static_cast<uint8_t>(name[i] & 0xFF);
    e.name[2 * i + 1] = static_cast<uint8_t>(name[i] >> 8);
  }
  EXPECT_EQ(gptEntryNameUtf8(e), "Данные 東 🎉");
  e.name[0] = 0;
  e.name[1] = 0;
  EXPECT_EQ(gptEntryNameUtf8(e), "");
}

}  // namespace
}  // namespace kv
