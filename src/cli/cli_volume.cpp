#include "cli/cli_volume.h"

#include "cli/drive_spec.h"
#include "cli/volume_tree.h"

namespace kv {

int openVolumeArg(const std::string& text, OpenVolume& volume, bool stableRefs) {
  std::string error;
  std::optional<DriveSpec> spec = parseDriveSpec(text, error);
  std::optional<DriveListEntry> entry;
  if (spec) entry = resolveDrive(*spec, error);
  if (!entry) {
    cliError(error);
    return kCliUsage;
  }
  volume = openVolume(*entry);
  if (!volume.fs) {
    cliError(driveSpecText(*spec) + " holds no FAT, NTFS, exFAT or ext volume that korvedan can read");
    return kCliUsage;
  }
  // A reader that numbers its items in the order its folders are first read numbers them all.
  if (stableRefs && volume.fs->refsFollowReadingOrder())
    numberItemsAsWholeWalk(*volume.fs);
  return kCliOk;
}

}  // namespace kv
