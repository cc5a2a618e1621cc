// The Drives list's Enter, Ctrl+F, Ctrl+R, Ctrl+C and Ctrl+U on a volume: the file panel, the
// search, the carving of its free space and the copy of the whole volume over the selected row's
// reader.
#include <array>

#include "base/cp437.h"
#include "carve/carve_screen.h"
#include "carve/volume_area.h"
#include "platform/console.h"
#include "platform/dos_files.h"
#include "recovery/copy_engine.h"
#include "recovery/copy_items.h"
#include "recovery/copy_screen.h"
#include "recovery/destination.h"
#include "recovery/file_panel.h"
#include "search/search.h"
#include "shell/actions.h"
#include "shell/shell_state.h"

namespace kv {

void carveVolumeFreeSpace(FileSystem& fs, uint64_t volumeSectors) {
  SectorSource* source = fs.sectorSource();
  if (source == nullptr) return;
  const uint64_t sectors = source->sectorLimit() != 0 ? source->sectorLimit() : volumeSectors;
  carveWithScreen(*source, volumeCarveArea(fs, sectors, false));
}

void openFilePanel(char letter, uint32_t folderRef, const DynString& path,
                   const DynString& volumeName, const std::string& longPath,
                   uint64_t volumeSectors) {
  if (!currentFileSystem) return;
  panelCarve = carveVolumeFreeSpace;
  runFilePanel(*currentFileSystem, letter, folderRef, path, dosDriveMask, volumeName, longPath,
               DynString(), volumeSectors);
}

void copyWholeVolume(const DynString& volumeName, bool deletedOnly) {
  if (!currentFileSystem || !currentFileSystem->isValid()) return;
  // The dialog of the panel's copies: it shows the name mode and may switch it, and the copy
  // follows what it shows (long names: the folder list enters folders of any name).
  DynString folder =
      chooseCopyDestination(volumeName, cp437ToUtf8(volumeName.str()), false, dosDriveMask);
  if (folder.empty()) return;
  // The NTFS folder scan draws its progress straight onto the page, where the file panel keeps
  // a Wait box that puts back what lay beneath it; here it would stay over the Drives list and
  // the boot panel, so the page is kept and put back when the copy ends.
  const std::array<uint8_t, kSavedPageBytes> page = screenPage;
  {
    CopyScreen screen;
    copyFolderTree(*currentFileSystem, 0, folder, CopyItemsOptions{deletedOnly}, screen);
  }
  screenPage = page;
}

bool runSearch(uint32_t& folderRef, DynString& path, std::string& longPath) {
  if (!currentFileSystem) return false;
  return searchDrive(*currentFileSystem, folderRef, path, &longPath);
}

}  // namespace kv
