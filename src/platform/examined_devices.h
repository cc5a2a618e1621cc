// Whether a destination folder lies on a disk being examined, in the host's sense: the folder's
// file system sits on the examined block device, on a partition of it, on a device built over
// it (device-mapper, RAID: the "slaves" in sysfs), or on a loop device whose backing file is an
// examined image. An image file that is not loop-mounted holds no file system the host writes
// to, so a folder beside it (even on the same host disk) is never "on" it: writing there cannot
// overwrite what is being recovered.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace kv {

// Block devices being examined, by device number (st_rdev); each registration released once.
void protectExaminedDevice(dev_t rdev);
void releaseExaminedDevice(dev_t rdev);

// True when a file system on device `dev` (a folder's st_dev) lies on an examined disk, as
// described above. sysRoot is where sysfs is mounted (tests give a crafted tree).
bool deviceOnExaminedDisk(dev_t dev, const std::string& sysRoot = "/sys");

namespace int21 {

// True when the DOS folder path ("C:" or "C:\DIR") exists and lies on an examined disk.
bool folderOnExaminedDisk(std::string_view path);

}  // namespace int21

}  // namespace kv
