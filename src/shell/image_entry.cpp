// Ctrl+I from the Drives list: a hard disk row images the physical disk, any other row the drive
// behind the row's sector source.
#include "imaging/image_screen.h"
#include "shell/actions.h"
#include "shell/shell_state.h"

namespace kv {

void createImage(uint8_t mode, uint8_t index, uint64_t sectorCount) {
  if (mode == 1)
    createDiskImage(index, sectorCount);
  else if (currentSource)
    createDriveImage(*currentSource, index, sectorCount);
}

}  // namespace kv
