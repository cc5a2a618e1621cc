// The Drives list's Enter on a volume: the file panel over the selected row's reader.
#include "recovery/file_panel.h"
#include "shell/actions.h"
#include "shell/shell_state.h"

namespace kv {

void openFilePanel(char letter, uint32_t folderRef, const DynString& path) {
  if (currentFileSystem) runFilePanel(*currentFileSystem, letter, folderRef, path, dosDriveMask);
}

}  // namespace kv
