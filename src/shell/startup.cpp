#include "shell/startup.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>

#include "base/conversions.h"
#include "base/cp437.h"
#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "fs/readers.h"
#include "imaging/image_text.h"
#include "platform/console.h"
#include "platform/services.h"
#include "shell/command_line.h"
#include "shell/config_dump.h"
#include "shell/disk_model.h"
#include "shell/drive_list.h"
#include "shell/main_loop.h"
#include "shell/shell_state.h"
#include "ui/dialogs.h"
#include "ui/help.h"
#include "ui/list_box.h"
#include "ui/screen.h"

namespace kv {

namespace {

constexpr uint8_t kAlert = 0x4F;
constexpr char kProductTitle[] =
    " korvedan - recovers files and partitions from FAT, exFAT and NTFS (read-only)";

// The start-up's questions, asked in windows.
class ScreenQuestions final : public StartupQuestions {
 public:
  void diskUnreadable(uint8_t i) override {
    DynString text("Error reading sector # 0");
    text.append(" (HDD 8").append(static_cast<char>('0' + (i - kFirstHardDiskIndex))).append("h).");
    showMessage(DynString("Error"), text, kAlert, 0);
  }
  void bootSectorUnreadable(int) override {
    showMessage(DynString("Error"), DynString("Error reading sector # 0"), kAlert, 0);
  }
  bool takeBootSectorType(int slot, uint8_t tableType, const RecognisedVolume& boot) override {
    DynString title("Logical");
    title.append(' ').append(static_cast<char>('A' + slot)).append(':');
    TextWindow window(10, 5, 60, 9, kAlert, frameDouble, title);
    window.writeText(DynString("Detected file systems differ:"), 2, 4, kAlert);
    window.writeText(DynString("from partition table: ") + partitionTypeName(tableType), 3, 9,
                     kAlert);
    window.writeText(DynString("from BOOT sector:     ") + volumeTypeName(boot.type, boot.kind), 4, 9,
                     kAlert);
    window.writeText(DynString("Get file system from BOOT sector? [Y/N]"), 6, 4, kAlert);
    return askYesNo(0) == answerYes;
  }
};

// The farewell box stays on the terminal after the program has given it back, as it stays on the
// DOS screen: its rows are printed as text once the screen is released.
void printFarewellBox() {
  // Reads back the same rectangle that drawFarewellBox fills, rows 11 to 16 and 63 columns from
  // column 9; change both together. The cells hold code page 437 characters, hence the conversion
  // for the terminal.
  std::string out;
  for (int row = 11; row <= 16; ++row) {
    std::string line;
    for (int col = 9; col < 9 + 63; ++col) line.push_back(static_cast<char>(pageChar(row, col)));
    out += cp437ToUtf8(line);
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

// Each row is padded to 61 visible cells plus two border characters, the 63 that drawKeyBar is
// asked for. The ~ marks are left out of the count because they switch colour and take no cell:
// the "man korvedan" row has 51 characters but 49 visible ones, so it gets 12 fill characters.
void drawFarewellBox() {
  auto line = [](char left, char fill, char right, const char* text) {
    DynString s;
    s.append(left);
    DynString inner(text);
    int visible = 0;
    for (uint16_t i = 0; i < inner.length(); ++i)
      if (inner.charAt(i) != '~') ++visible;
    s.append(inner);
    for (int i = visible; i < 61; ++i) s.append(fill);
    s.append(right);
    return s;
  };
  const DynString rows[6] = {
      line('\xC9', '\xCD', '\xBB', ""),
      line('\xBA', ' ', '\xBA', ""),
      line('\xBA', ' ', '\xBA', "  Thank you for using korvedan. Your disks were only read."),
      line('\xBA', ' ', '\xBA', "  More ways to get data back are in ~man korvedan~."),
      line('\xBA', ' ', '\xBA', ""),
      line('\xC8', '\xCD', '\xBC', ""),
  };
  for (int i = 0; i < 6; ++i)
    drawKeyBar(rows[i], '~', static_cast<uint8_t>(11 + i), 9, 63, 0x1E, 0x1F);
}

}  // namespace

void shutdownConsole() {
  closeUnicodeTable();
  console().present();
}

void installImagingHooks() {
  commandLineImageHook = [](uint8_t driveIndex, const DynString& path, std::string_view asGiven) {
    if (driveIndex < kFirstHardDiskIndex || driveIndex >= kPhysicalDriveCount)
      return kImageExitNotStarted;
    // Percentage lines written over each other suit a terminal only; a pipe or file gets the
    // plain lines.
    return imageDiskToPath(static_cast<uint8_t>(driveIndex - kFirstHardDiskIndex), path, asGiven,
                           ::isatty(STDOUT_FILENO) == 1);
  };
}

int runKorvedan(int argc, char** argv) {
  helpHook = showHelp;
  testDumpHook = writeConfigurationDump;
  installImagingHooks();
  ScreenQuestions questions;
  switch (buildDiskModel(argc, argv, questions)) {
    case DiskModelResult::ready:
      break;
    case DiskModelResult::commandLineEnded:
      return commandLineStatus;
    case DiskModelResult::backupNotLoaded:
      return 0;
    case DiskModelResult::tooManyPartitions:
      printDosText("\n\rToo many partitions detected on your computer. Program terminated.\n\r$");
      return 0;
  }
  outOfMemoryHook = shutdownConsole;

  // Video mode 3: a cleared page, the cursor parked out of sight.
  for (int i = 0; i < kPageCells; ++i) putPageByte(i, ' ', 0x07);
  openDefaultUnicodeTable();

  mainWindow = new TextWindow(0, 0, 80, 25, 0x0F, frameBlank, DynString());
  DynString blank;
  blank.resize(80);
  for (uint8_t row = 0; row <= 22; ++row) mainWindow->writeText(blank, row, 0, 0x1F);
  mainWindow->writeText(DynString(kProductTitle), 23, 0, 0x0F);
  drivePanel = new TextWindow(27, 0, 52, 23, 0x1F, frameDouble, DynString());
  drivesListBox = new ListBox(1, 0, 25, 23, 0x1F, 0xF1, DynString("Drives"), 1);
  refreshDrivesListBox();
  drivesListBox->open(0x71);
  drivesListBox->draw(0x71);
  drawDriveKeyBars(driveList[0]);
  drawDrivePanel(0);

  runMainLoop();

  drivesListBox->closeWindow();
  delete drivesListBox;
  drivesListBox = nullptr;
  delete drivePanel;
  drivePanel = nullptr;
  currentFileSystem.reset();
  currentSource.reset();
  shutdownConsole();
  delete mainWindow;
  mainWindow = nullptr;
  drawFarewellBox();
  console().shutdown();
  printFarewellBox();
  outOfMemoryHook = nullptr;
  return 0;
}

}  // namespace kv
