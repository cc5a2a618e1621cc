// Whether a destination folder lies on a disk being examined, in the host's sense: the folder's
// file system sits on the examined block device, on a partition of it, on a device built over
// it (device-mapper, RAID: the "slaves" in sysfs), or on a loop device whose backing file is an
// examined image. A file system whose device number has no block device behind it (FUSE mounts
// such as ntfs-3g or exfat-fuse, which get an anonymous number) is found through its mount: the
// source the mount table gives for it (a block device, a loop device over an image, or an image
// file itself) is looked at the same way. An image file that is not mounted holds no file system
// the host writes to, so a folder beside it (even on the same host disk) is never "on" it:
// writing there cannot overwrite what is being recovered.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace kv {

// Block devices being examined, by device number (st_rdev); each registration released once.
void protectExaminedDevice(dev_t rdev);
void releaseExaminedDevice(dev_t rdev);

// Where the host's tables are read: tests give a crafted sysfs tree and mount table.
struct HostTables {
  std::string sysRoot = "/sys";
  std::string mountInfo = "/proc/self/mountinfo";
};

// True when a file system on device `dev` (a folder's st_dev) lies on an examined disk, as
// described above. `hostPath` is the folder's absolute host path, used to find its mount when
// no mount carries the number `dev` (may be empty).
bool deviceOnExaminedDisk(dev_t dev, const std::string& hostPath = {},
                          const HostTables& tables = {});

// The same for a host folder that may not exist yet: the nearest folder of `path` that exists
// (the one a new folder would be made in) is looked at.
bool hostFolderOnExaminedDisk(const std::string& path, const HostTables& tables = {});

// The host path of an open file or folder, or "" when the host does not tell it.
std::string pathOfOpenFile(int fd);

// Whether writers without a screen (the command-line image, the configuration dump) may write
// into a folder on an examined disk (--allow-same-disk): off until set; the screen always asks.
void setSameDiskAllowed(bool allowed);
bool sameDiskAllowed();

// The question the screen puts, and the refusal of writers without one.
inline constexpr const char* kSameDiskQuestion =
    "The destination is on a disk being examined: writing there can destroy what you are "
    "recovering. Write anyway?";
inline constexpr const char* kSameDiskRefusal =
    "is on a disk being examined: writing there can destroy what you are recovering. Nothing "
    "was written; give --allow-same-disk to write there anyway.";

namespace int21 {

// True when the DOS folder path ("C:" or "C:\DIR") exists and lies on an examined disk.
bool folderOnExaminedDisk(std::string_view path);

}  // namespace int21

}  // namespace kv
