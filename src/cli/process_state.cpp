#include "cli/process_state.h"

#include "base/conversions.h"
#include "cli/cli_session.h"
#include "disk/backup_loader.h"
#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "imaging/disk_image.h"
#include "platform/console.h"
#include "platform/dos_host.h"
#include "platform/examined_devices.h"
#include "recovery/copy_engine.h"
#include "recovery/destination.h"
#include "search/search.h"
#include "shell/command_line.h"
#include "shell/disk_model.h"
#include "shell/drive_list.h"
#include "shell/shell_state.h"

namespace kv {

void resetProcessState() {
  resetPhysicalDrives();
  resetLogicalDriveTable();  // the GPT tables with it
  savedBootSectors = {};
  resetDriveList();
  resetShellState();
  resetCommandLineState();
  resetStartupState();
  resetSearchMask();
  resetDestinationMemory();
  setCopyNameMode(NameMode::longNames);
  setCopyLinks(true);
  resetCliSession();
  clearDosDrives();
  closeUnicodeTable();
  setUnicodeCells(false);
  setTypedChar(0);
  setSameDiskAllowed(false);
  setImagesKeepHoles(false);
}

}  // namespace kv
