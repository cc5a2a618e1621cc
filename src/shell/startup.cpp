#include "shell/startup.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>

#include "base/conversions.h"
#include "base/cp437.h"
#include "disk/backup_loader.h"
#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "disk/boot_recognition.h"
#include "imaging/image_text.h"
#include "platform/console.h"
#include "platform/dos_files.h"
#include "platform/dos_host.h"
#include "platform/services.h"
#include "shell/command_line.h"
#include "shell/config_dump.h"
#include "shell/drive_list.h"
#include "shell/main_loop.h"
#include "shell/shell_state.h"
#include "ui/dialogs.h"
#include "ui/help.h"
#include "ui/list_box.h"
#include "ui/screen.h"

namespace kv {

namespace {

bool dosMaskDone = false;

constexpr uint8_t kAlert = 0x4F;
constexpr char kProductTitle[] =
    " korvedan - recovers files and partitions from FAT, exFAT and NTFS (read-only)";

void reportUnreadableDisks() {
  takeBackUnreadableDisks([](uint8_t i) {
    DynString text("Error reading sector # 0");
    text.append(" (HDD 8").append(static_cast<char>('0' + (i - kFirstHardDiskIndex))).append("h).");
    showMessage(DynString("Error"), text, kAlert, 0);
  });
}

// The farewell box stays on the terminal after the program has given it back, as it stays on the
// DOS screen: its rows are printed as text once the screen is released.
void printFarewellBox() {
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

// True when the logical drive in `slot` holds an exFAT volume: its first sector was recognised
// as one, or (nothing recognised there, a wiped main boot sector) its backup boot sector at 12
// is one. The first sector's recognition is in `recognised`.
bool isExfatVolume(int slot, uint8_t recognised) {
  if (recognised == kRecognisedExfat) return true;
  if (recognised != kRecognisedNone || savedBootSectors[slot].present) return false;
  const uint8_t s = static_cast<uint8_t>(slot);
  return readLogicalSector(s, bootlayout::kExfatBackupBootSector) == kDiskOk &&
         isExfatBootSector(sectorBuffer);
}

}  // namespace

void resetStartupState() { dosMaskDone = false; }

void computeDosDriveMask() {
  if (dosMaskDone) return;
  buildLogicalDriveTable();
  uint32_t mask = 0;
  if (physicalDrives[0].present) mask |= 1u;
  if (physicalDrives[1].present) mask |= 2u;
  for (int drive = 3; drive <= 26; ++drive)
  {
    std::string folder;
    if (int21::currentFolder(static_cast<uint8_t>(drive), folder).ok()) mask |= 1u << (drive - 1);
  }
  dosDriveMask = mask;
  dosMaskDone = true;
}

bool recogniseDriveBootSector(int slot, uint8_t& recognised) {
  const LogicalDrive& ld = logicalDrives[slot];
  DiskStatus status = kDiskOk;
  if (savedBootSectors[slot].present)
    sectorBuffer = savedBootSectors[slot].sector;
  else
    status = readLogicalSector(static_cast<uint8_t>(slot), 0);
  if (status != kDiskOk) return false;
  uint64_t count = 0;
  uint8_t useLba = ld.driveIndex < kPhysicalDriveCount ? physicalDrives[ld.driveIndex].useLba : 0;
  recognised = recogniseBootSector(count, useLba);
  return true;
}

bool adoptExfatType(int slot, uint8_t recognised) {
  LogicalDrive& ld = logicalDrives[slot];
  if (partitionClass(ld.partitionType) != ClassNtfs || !isExfatVolume(slot, recognised))
    return false;
  // 07h stands for exFAT as well as NTFS: the boot sector (or its backup) tells which.
  ld.partitionType = kTypeExfat;
  return true;
}

void confirmFileSystemTypes() {
  for (int slot = kFirstHardDiskSlot; slot < kLogicalDriveCount; ++slot) {
    LogicalDrive& ld = logicalDrives[slot];
    if (!ld.present) continue;
    uint8_t recognised = 0;
    if (!recogniseDriveBootSector(slot, recognised)) {
      showMessage(DynString("Error"), DynString("Error reading sector # 0"), kAlert, 0);
      continue;
    }
    if (adoptExfatType(slot, recognised)) continue;
    if (partitionClass(recognised) == partitionClass(ld.partitionType)) continue;
    DynString title("Logical");
    title.append(' ').append(static_cast<char>('A' + slot)).append(':');
    TextWindow window(10, 5, 60, 9, kAlert, frameDouble, title);
    window.writeText(DynString("Detected file systems differ:"), 2, 4, kAlert);
    window.writeText(DynString("from partition table: ") + partitionTypeName(ld.partitionType), 3, 9,
                     kAlert);
    window.writeText(DynString("from BOOT sector:     ") + partitionTypeName(recognised), 4, 9,
                     kAlert);
    window.writeText(DynString("Get file system from BOOT sector? [Y/N]"), 6, 4, kAlert);
    if (askYesNo(0) == answerYes) ld.partitionType = recognised;
  }
}

void takeBackUnreadableDisks(const std::function<void(uint8_t drive)>& tell) {
  for (int i = kFirstHardDiskIndex; i < kPhysicalDriveCount; ++i) {
    PhysicalDrive& d = physicalDrives[i];
    if (d.sectorsPerTrack == 0 || d.present) continue;
    tell(static_cast<uint8_t>(i));
    d.present = 1;
  }
}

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
  savedBootSectors = {};
  detectPhysicalDrives();
  if (!parseCommandLine(argc, argv)) return commandLineStatus;
  if (anyBackupOption() && !loadMbrBackups(restoreMbrFlags, ignoreMbrFlags)) return 0;
  computeDosDriveMask();
  reportUnreadableDisks();
  confirmFileSystemTypes();
  if (!buildDriveList()) {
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
