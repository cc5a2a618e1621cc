#include "shell/host_steps.h"

#include "disk/geometry.h"
#include "platform/dos_host.h"

namespace kv {

std::string startHost(const HostOptions& options) {
  if (std::string error = installHostDisks(options); !error.empty()) return error;
  // Disks given no --geometry take the sectors per track their partitions call for.
  if (HostBiosDisk* disks = installedHostDisks()) applyAlignmentGeometry(*disks);
  for (const auto& [letter, folder] : options.driveFolders) setDosDrive(letter, folder);
  return "";
}

void stopHost() {
  clearDosDrives();
  uninstallHostDisks();
}

}  // namespace kv
