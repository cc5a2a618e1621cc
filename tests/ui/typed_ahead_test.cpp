// Keys typed ahead during long work: the Esc polls of progress and Wait windows keep every other
// key, in order, for the windows that follow, so a quick "Ctrl+U Tab Enter" is not cut short.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake_console.h"
#include "recovery/copy_screen.h"
#include "recovery/recovery_support.h"
#include "shell/folder_scan_progress.h"
#include "ui/screen.h"

namespace kv {
namespace {

TEST(TypedAhead, EscPollsKeepOtherKeysInOrder) {
  struct Case {
    const char* name;
    std::vector<uint16_t> typed;
    int polls;
    bool escSeen;                // some poll answered true
    std::vector<uint16_t> next;  // what the following reads give
  };
  const Case cases[] = {
      {"nothing typed", {}, 3, false, {}},
      {"keys before Esc stay", {keyTab, keyEnter, keyEsc}, 3, true, {keyTab, keyEnter}},
      {"keys after Esc stay behind them", {'a', keyEsc, 'b'}, 2, true, {'a', 'b'}},
      {"Esc alone is taken", {keyEsc}, 1, true, {}},
      {"function keys too", {keyF1, keyDown}, 2, false, {keyF1, keyDown}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFakeConsole keys;
    for (uint16_t k : c.typed) keys.push(k);
    bool esc = false;
    for (int i = 0; i < c.polls; ++i) esc = escapePressed() || esc;
    EXPECT_EQ(esc, c.escSeen);
    EXPECT_EQ(keyPressed(), !c.next.empty());
    for (uint16_t k : c.next) EXPECT_EQ(readKey(0), k);
    EXPECT_THROW(readKey(0), FakeConsoleEmpty);
  }
}

TEST(TypedAhead, KeptKeysAreBoundedAndBelongToTheirConsole) {
  {
    ScopedFakeConsole keys;
    for (int i = 0; i < 40; ++i) keys.push(static_cast<uint16_t>('a' + i % 26));
    for (int i = 0; i < 40; ++i) EXPECT_FALSE(escapePressed());
    for (int i = 0; i < kMaxKeptKeys; ++i) EXPECT_EQ(readKey(0), 'a' + i % 26);
    EXPECT_FALSE(keyPressed()) << "keys beyond the buffer are dropped";
    keys.push('z');
    EXPECT_FALSE(escapePressed());
  }
  ScopedFakeConsole fresh;
  EXPECT_FALSE(keyPressed()) << "a new keyboard starts empty";
}

// The copy's Wait window: Tab and Enter typed while a file is copied reach the next dialog.
TEST(TypedAhead, KeysTypedDuringACopyReachTheNextDialog) {
  CopyCommand command;
  test::ScriptedKeys keys;
  test::HostDriveD drive;
  test::ScriptedFileSystem fs;
  uint32_t ref = fs.addFile(std::string(20000, 'k'));
  keys.typeAhead(keyTab);
  keys.typeAhead('y');
  ASSERT_NE(fs.openFile(ref, 20000, 0, {}), 0);
  EXPECT_EQ(copyFile(command, fs, 20000, "D:\\KEYS.BIN"), 1);
  fs.closeFile();
  EXPECT_EQ(test::TempFolder::readFile(drive / "KEYS.BIN"), std::string(20000, 'k'));
  EXPECT_EQ(readKey(0), keyTab);
  EXPECT_EQ(askYesNo(0), answerYes);
}

// The folder scan's Wait window: Enter typed before Esc stops the scan still reaches the next
// dialog.
TEST(TypedAhead, KeysTypedDuringAFolderScanReachTheNextDialog) {
  ScopedFakeConsole keys;
  ProgressCallback progress = makeScanProgressDisplay(8, 20);
  keys.push({'n', keyEsc});
  EXPECT_EQ(progress(10), 1);
  EXPECT_EQ(progress(20), 0);
  EXPECT_EQ(askYesNo(0), answerNo);
}

}  // namespace
}  // namespace kv
