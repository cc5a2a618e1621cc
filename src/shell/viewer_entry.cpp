// The Drives list's Ctrl+S: the sector viewer over the selected row.
#include "shell/actions.h"
#include "shell/shell_state.h"
#include "viewer/sector_viewer.h"

namespace kv {

void openLogicalSectorViewer(uint8_t index, uint64_t sectorCount) {
  viewLogicalSectors(currentSource.get(), currentFileSystem.get(), index, sectorCount);
}

void openPartitionSectorViewer(uint64_t sectorCount) {
  if (currentSource) viewPartitionSectors(*currentSource, sectorCount);
}

void openPhysicalSectorViewer(uint8_t driveIndex, uint64_t sectorCount) {
  viewPhysicalSectors(driveIndex, sectorCount);
}

}  // namespace kv
