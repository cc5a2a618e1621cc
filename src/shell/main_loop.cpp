#include "shell/main_loop.h"

#include "carve/carve_screen.h"
#include "disk/gpt.h"
#include "disk/partition.h"
#include "imaging/image_screen.h"
#include "platform/dos_files.h"
#include "recovery/deep_scan_screen.h"
#include "shell/actions.h"
#include "shell/drive_list.h"
#include "shell/info_panels.h"
#include "shell/scan_screen.h"
#include "shell/shell_state.h"
#include "ui/dialogs.h"
#include "ui/help.h"
#include "ui/list_box.h"
#include "ui/screen.h"

namespace kv {

namespace {

constexpr uint8_t kBarAttr = 0x1F;
constexpr uint8_t kBarHotAttr = 0x1E;

DynString repeat(char c, int n) {
  DynString s;
  for (int i = 0; i < n; ++i) s.append(c);
  return s;
}

DynString framed(const char* inner) {
  DynString s("\xB5");
  s.append(inner).append('\xC6');
  return s;
}

const DynString& leftVolumeBar() {
  static const DynString bar = framed(" ~F1~-Help  ~ENTER~-Scan ");
  return bar;
}

// 6 + 11 + 6 = 23 cells without the tildes, the same as the volume bar, so either one fully covers
// the other.
const DynString& leftHelpBar() {
  static const DynString bar = repeat('\xCD', 6) + framed(" ~F1~-Help ") + repeat('\xCD', 6);
  return bar;
}

// Floppies count as volumes here, though buildReader makes no reader for them.
bool isVolumeKind(uint8_t kind) {
  return kind == KindFloppy || kind == KindLogical || kind == KindLogicalInExtended ||
         kind == KindFound;
}

// A volume row, or a partition row without a letter whose volume browses.
bool browses(const DriveListEntry& e) { return isVolumeKind(e.kind) || browsesWithoutLetter(e); }

// The F1 page of a row: a partition without a letter whose volume browses takes the keys of a
// volume and so its page; a row of a kind not named here gets the page of partitions without a
// letter, so that no row is left without help.
int16_t drivesHelpOf(const DriveListEntry& e) {
  if (browses(e)) return drivesHelpVolume;
  switch (e.kind) {
    case KindHardDisk: return drivesHelpHardDisk;
    case KindExtended: return drivesHelpExtended;
    case KindUnallocated:
    case KindUnallocatedInExtended: return drivesHelpUnallocated;
    default: return drivesHelpPartition;
  }
}

void drawLeftBar(const DynString& bar) { drawKeyBar(bar, '~', 22, 2, 23, kBarAttr, kBarHotAttr); }

void drawRightBar(const DriveListEntry& e) {
  const uint8_t kind = e.kind;
  // The copy keys of a volume share the bar: Ctrl is written "^" to fit 50 cells.
  static const DynString volumeBar =
      framed("~^F~-Search ~^I~-Image ~^S~-Sectors ~^C~-Copy ~^U~-Deleted");
  static const DynString diskBar =
      framed(" ~Ctrl+B~-Backup MBR ~Ctrl+I~-Image  ~Ctrl+S~-Sectors ");
  static const DynString extendedBar = repeat('\xCD', 50);
  static const DynString partitionBar =
      repeat('\xCD', 8) + framed(" ~Ctrl+I~-Image   ~Ctrl+S~-Sectors ") + repeat('\xCD', 9);
  static const DynString areaBar = repeat('\xCD', 6) +
                                   framed(" ~ENTER~ - Scan for deleted partition ") +
                                   repeat('\xCD', 6);
  const DynString* bar = &extendedBar;
  if (browses(e))
    bar = &volumeBar;
  else if (kind == KindHardDisk)
    bar = &diskBar;
  else if (kind == KindUnallocated || kind == KindUnallocatedInExtended)
    bar = &areaBar;
  else if (isPartitionKind(kind))
    bar = &partitionBar;
  drawKeyBar(*bar, '~', 22, 28, 50, kBarAttr, kBarHotAttr);
}

bool hasLetter(const DriveListEntry& e) {
  return e.kind == KindFloppy || e.kind == KindLogical || e.kind == KindLogicalInExtended;
}

char letterOf(const DriveListEntry& e) {
  return hasLetter(e) ? static_cast<char>('A' + e.index) : '?';
}

uint8_t viewerIndex(const DriveListEntry& e) {
  return hasLetter(e) ? e.index : static_cast<uint8_t>('?');
}

// What Enter on a partition row that does not browse tells: what it is (the title), and what can
// be done with it.
void explainPartition(const DriveListEntry& e) {
  DynString what;
  if (e.kind == KindGptPartition) {
    const GptEntry* g = findGptEntry(e.index, e.startSector);
    what = DynString("GPT partition: ") + (g ? gptTypeName(g->typeGuid) : "Unknown");
  } else {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    what = DynString(partitionTypeName(e.partitionType)) + " (";
    what.append(kDigits[e.partitionType >> 4]).append(kDigits[e.partitionType & 15]).append("h)");
  }
  showMessage(what, DynString("Nothing to browse: Ctrl+S shows sectors, Ctrl+I images."), 0x1F,
              0);
}

// Source and reader for the selected row: logical drives (with a saved boot sector where a
// backup supplied one) and found partitions; none for disks and areas.
void buildReader(const DriveListEntry& e) {
  currentFileSystem.reset();
  currentSource.reset();
  if (isPartitionKind(e.kind)) {
    // Its sectors view and image, bounded by the partition; a volume beyond Z: is read too.
    currentSource = std::make_unique<PartitionRangeSource>(e.index, e.startSector, e.sectorCount);
    if (browsesWithoutLetter(e))
      currentFileSystem = makeFileSystem(e.fileSystemKind(), currentSource.get(), e.sectorCount);
    return;
  }
  currentSource = volumeSourceOf(e);
  if (!currentSource) return;
  currentFileSystem = makeFileSystem(e.fileSystemKind(), currentSource.get(), e.sectorCount);
  if (!currentFileSystem) currentSource.reset();
}

void clearPanel() {
  DynString blank = repeat(' ', 50);
  // Stops at row 21, because row 22 is the bottom frame line that carries the key bars.
  for (uint8_t row = 1; row <= 21; ++row) drivePanel->writeText(blank, row, 1, kBarAttr);
  drivePanel->writeText(repeat('\xCD', 50), 0, 1, kBarAttr);
}

// The floppy's reader, built for the keys that need one (the pass destroys it afterwards).
void buildFloppyReader(const DriveListEntry& e) {
  currentFileSystem.reset();
  currentSource = std::make_unique<LogicalDriveSource>(e.index);
  currentFileSystem = makeFileSystem(FsKind::fat12, currentSource.get(), e.sectorCount);
}

// Ctrl+R: files back by their contents: a volume's free space, an unallocated area, a whole disk.
void carveRow(const DriveListEntry& e, bool haveReader) {
  if (browses(e) && haveReader) {
    carveVolumeFreeSpace(*currentFileSystem, e.sectorCount);
  } else if (e.kind == KindHardDisk || e.kind == KindUnallocated || e.kind == KindUnallocatedInExtended) {
    uint64_t first = e.kind == KindHardDisk ? 0 : e.startSector;
    PartitionRangeSource source(e.index, first, e.sectorCount);
    VolumeArea area;
    area.runs.push_back({0, e.sectorCount});
    carveWithScreen(source, area);
  }
}

// Ctrl+D: the deep scan of a volume (what its reader shows now left out), or of an unallocated
// area, whose trees the chooser then offers in the file panel.
void deepScanRow(const DriveListEntry& e, bool haveReader) {
  if (browses(e) && currentSource) {
    const uint64_t sectors =
        currentSource->sectorLimit() ? currentSource->sectorLimit() : e.sectorCount;
    deepScanWithScreen(*currentSource, sectors, haveReader ? currentFileSystem.get() : nullptr,
                       letterOf(e), dosDriveMask);
  } else if (e.kind == KindUnallocated || e.kind == KindUnallocatedInExtended) {
    PartitionRangeSource source(e.index, e.startSector, e.sectorCount);
    deepScanWithScreen(source, e.sectorCount, nullptr, '?', dosDriveMask);
  }
}

void carryOut(uint16_t key, uint8_t selected, uint16_t& lastKey) {
  const DriveListEntry e = driveList[selected];
  bool haveReader = currentFileSystem && currentSource;
  switch (key) {
    case keyEnter:
      drawLeftBar(leftHelpBar());
      if (e.kind == KindFloppy) {
        buildFloppyReader(e);
        openFilePanel(letterOf(e), 0, DynString(), volumeFolderName(e), {}, e.sectorCount);
      } else if (browses(e)) {
        openFilePanel(letterOf(e), 0, DynString(), volumeFolderName(e), {}, e.sectorCount);
      } else if (isPartitionKind(e.kind)) {
        explainPartition(e);
      } else if (e.kind == KindUnallocated || e.kind == KindUnallocatedInExtended) {
        if (scanForPartitions(selected)) {
          refreshDrivesListBox();
          lastKey = 0;
        }
      }
      break;
    case keyCtrlEnter:
      if (e.kind == KindHardDisk && scanForPartitions(selected)) {
        refreshDrivesListBox();
        lastKey = 0;
      }
      break;
    case keyCtrlF: {
      uint32_t ref = 0;
      DynString path;
      std::string longPath;
      if (e.kind == KindFloppy) buildFloppyReader(e);
      if ((e.kind == KindFloppy || (browses(e) && haveReader)) && runSearch(ref, path, longPath))
        openFilePanel(letterOf(e), ref, path, volumeFolderName(e), longPath, e.sectorCount);
      break;
    }
    case keyCtrlI:
      if (e.kind == KindFloppy) {
        currentFileSystem.reset();
        currentSource = std::make_unique<LogicalDriveSource>(e.index);
        createImage(0, e.index, e.sectorCount);
      } else if (e.kind == KindHardDisk) {
        createImage(1, e.index, e.sectorCount);
      } else if (isVolumeKind(e.kind) && haveReader) {
        createImage(0, viewerIndex(e), e.sectorCount);
      } else if (isPartitionKind(e.kind) && currentSource) {
        createImage(0, static_cast<uint8_t>('?'), e.sectorCount);
      }
      break;
    case keyCtrlC:
    case keyCtrlU:
      if (e.kind == KindFloppy) buildFloppyReader(e);
      if (browses(e)) copyWholeVolume(volumeFolderName(e), key == keyCtrlU);
      break;
    case keyCtrlR:
      carveRow(e, haveReader);
      break;
    case keyCtrlD:
      if (e.kind == KindFloppy) buildFloppyReader(e);
      deepScanRow(e, currentFileSystem && currentSource);
      break;
    case keyCtrlB:
      if (e.kind == KindHardDisk && !backupMbr(e.index))
        showMessage(DynString("Error"), DynString("Current MBR has not been saved."), 0x4F, 0);
      break;
    case keyCtrlS:
      if (e.kind == KindFloppy) {
        buildFloppyReader(e);
        openLogicalSectorViewer(e.index, e.sectorCount);
      } else if (e.kind == KindHardDisk) {
        openPhysicalSectorViewer(e.index, e.sectorCount);
      } else if (isVolumeKind(e.kind)) {
        openLogicalSectorViewer(viewerIndex(e), e.sectorCount);
      } else if (isPartitionKind(e.kind)) {
        openPartitionSectorViewer(e.sectorCount);
      }
      break;
    default:
      break;
  }
}

}  // namespace

void refreshDrivesListBox() {
  // Without this, a refresh after a scan would repeat the old rows.
  drivesListBox->clearItems();
  for (int i = 0; i < driveListCount; ++i) drivesListBox->addItem(driveRowText(static_cast<uint8_t>(i)));
}

void drawDriveKeyBars(const DriveListEntry& e) {
  drawLeftBar(browses(e) ? leftVolumeBar() : leftHelpBar());
  drawRightBar(e);
}

void drawDrivePanel(uint8_t entry) {
  const DriveListEntry& e = driveList[entry];
  switch (e.kind) {
    case KindFloppy:
    case KindHardDisk:
      drawPhysicalDrivePanel(entry);
      break;
    case KindLogical:
    case KindLogicalInExtended:
      drawBootInfoPanel(entry, static_cast<char>('A' + e.index));
      break;
    case KindFound:
      drawBootInfoPanel(entry, '?');
      break;
    case KindExtended:
      drawExtendedPanel(entry);
      break;
    case KindGptPartition:
      drawGptPartitionPanel(entry);
      break;
    case KindPartition:
    case KindPartitionInExtended:
      drawMbrPartitionPanel(entry);
      break;
    default:
      drawUnallocatedPanel(entry);
      break;
  }
}

void runMainLoop() {
  uint8_t selected = 0;
  uint16_t lastKey = 1;
  for (;;) {
    uint16_t key;
    if (lastKey == 0) {
      key = 1;  // the list was just rebuilt: redraw only
    } else {
      drivesHelpContext = drivesHelpOf(driveList[selected]);
      key = drivesListBox->handleKey(selected);
      drivesHelpContext = drivesHelpHardDisk;
    }
    lastKey = key;
    drivePanel->writeText(repeat('\xCD', 50), 22, 1, kBarAttr);
    buildReader(driveList[selected]);
    clearPanel();
    drawDrivePanel(selected);
    if (key == keyEsc) break;
    carryOut(key, selected, lastKey);
    currentFileSystem.reset();
    currentSource.reset();
    drawDriveKeyBars(driveList[selected]);
  }
  currentFileSystem.reset();
  currentSource.reset();
}

}  // namespace kv
