#include "shell/host_steps.h"

#include <cstdio>

#include "disk/geometry.h"
#include "disk/sector_size.h"
#include "platform/dos_host.h"

namespace kv {

namespace {

// The sector size of every hard disk image, given or found, before anything reads a table; the
// sizes found are told on standard error, where scripts see them.
std::string setSectorSizes(const HostOptions& options, HostBiosDisk& disks) {
  std::map<uint8_t, uint32_t> given = options.sectorSize;
  if (options.onlyDiskSectorSize != 0) {
    int hardDisks = 0;
    for (uint8_t drive = 0x80; drive < 0x80 + kHostHardDiskCount; ++drive)
      if (disks.hostDisk(drive)) ++hardDisks;
    if (hardDisks != 1)
      return "--sector-size " + std::to_string(options.onlyDiskSectorSize) +
             " names no disk: there are " + std::to_string(hardDisks) +
             " hard disks; give it as --sector-size 8Nh=" +
             std::to_string(options.onlyDiskSectorSize);
    given.emplace(0x80, options.onlyDiskSectorSize);
  }
  std::string notes;
  std::string error = applySectorSizes(disks, given, notes);
  if (!notes.empty()) std::fputs(notes.c_str(), stderr);
  return error;
}

}  // namespace

std::string startHost(const HostOptions& options) {
  if (std::string error = installHostDisks(options); !error.empty()) return error;
  if (HostBiosDisk* disks = installedHostDisks()) {
    if (std::string error = setSectorSizes(options, *disks); !error.empty()) {
      uninstallHostDisks();
      return error;
    }
    // Disks given no --geometry take the sectors per track their partitions call for.
    applyAlignmentGeometry(*disks);
  }
  for (const auto& [letter, folder] : options.driveFolders) setDosDrive(letter, folder);
  return "";
}

void stopHost() {
  clearDosDrives();
  uninstallHostDisks();
}

}  // namespace kv
