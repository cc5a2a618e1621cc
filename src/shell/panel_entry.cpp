// The Drives list's Enter and Ctrl+F on a volume: the file panel and the search over the
// selected row's reader.
#include "platform/dos_files.h"
#include "recovery/file_panel.h"
#include "search/search.h"
#include "shell/actions.h"
#include "shell/shell_state.h"

namespace kv {

void openFilePanel(char letter, uint32_t folderRef, const DynString& path) {
  if (currentFileSystem) runFilePanel(*currentFileSystem, letter, folderRef, path, dosDriveMask);
}

bool runSearch(uint32_t& folderRef, DynString& path) {
  if (!currentFileSystem) return false;
  return searchDrive(*currentFileSystem, folderRef, path);
}

}  // namespace kv
