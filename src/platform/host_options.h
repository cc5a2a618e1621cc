// Host options: the arguments that begin with "--" choose the host disks, the folders behind DOS
// drive letters and hard disk geometries. They are taken out of the command line before the
// DOS-style options are read; everything else passes through unchanged and in order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/host_bios_disk.h"
#include "platform/rescue_map.h"

namespace kv {

inline constexpr int kMaxHostHardDisks = kHostHardDiskCount;
inline constexpr int kMaxHostFloppies = kHostFloppyCount;

struct HostOptions {
  std::vector<std::string> hddPaths;         // 80h, 81h, ... in order; at most 4
  std::vector<std::string> floppyPaths;      // 00h, 01h in order; at most 2
  std::map<char, std::string> driveFolders;  // upper-case DOS letter -> host folder
  std::map<uint8_t, HostGeometry> geometry;  // BIOS number 80h-83h -> heads, sectors
  // BIOS number 80h-83h -> bytes per sector (512 or 4096) from --sector-size 8Nh=BYTES.
  std::map<uint8_t, uint32_t> sectorSize;
  uint32_t onlyDiskSectorSize = 0;  // --sector-size BYTES: the only hard disk's; 0 when not given
  // BIOS number (00h, 01h, 80h-83h) -> sectors that read as errors, from --badmap rescue maps.
  std::map<uint8_t, std::vector<UnreadableArea>> unreadable;
  int lastDiskGiven = -1;  // while parsing: BIOS number of the latest --hdd or --floppy
  bool dosNames = false;   // --names=dos: recovered items are written under their 8.3 names
  bool allowSameDisk = false;  // --allow-same-disk
  bool sparseImages = false;   // --sparse: images leave the source's runs of zeros as holes
  bool help = false;
  bool version = false;
  std::vector<std::string> rest;  // the other arguments (program name excluded), in order
  std::string error;              // a complete message when an option is wrong; else empty

  bool ok() const { return error.empty(); }
};

// Splits argv (argv[0] is the program name and is skipped). Paths given with --hdd and --floppy
// must open read-only, --drive folders must be existing folders, and --badmap files must be
// sound rescue maps.
HostOptions parseHostOptions(int argc, const char* const* argv);

// The readable whole-disk block devices, in name order ("/dev/sda", "/dev/sdb", ...): the
// entries of `sysBlock` that are not partitions and have a non-zero size, whose node in `devDir`
// opens read-only. The folders are parameters so that tests can stand in for them.
std::vector<std::string> discoverBlockDevices(const std::string& sysBlock = "/sys/block",
                                              const std::string& devDir = "/dev");

// The host options with examples, and the geometry rule, for --help.
std::string hostUsageText();
// "korvedan VERSION" for --version.
std::string hostVersionText();

// Opens the host disks the options name (the discovered block devices when no --hdd was given,
// the first four of them), marks the sectors of their rescue maps unreadable, builds the BIOS
// disk service over them and installs it. Returns an error text, or an empty string on success
// (a rescue map for a BIOS number with no disk behind it is an error).
std::string installHostDisks(const HostOptions& options);
// The installed service, or null before installHostDisks succeeded.
HostBiosDisk* installedHostDisks();
// True when the installed service has a host disk behind any BIOS drive number.
bool anyInstalledHostDisk();
// Goes back to the service with no drives and closes the host disks (tests, shut-down).
void uninstallHostDisks();

}  // namespace kv
