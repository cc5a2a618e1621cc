#include "platform/examined_devices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/dos_host_guard.h"
#include "platform/dos_host_paths.h"

namespace kv {

namespace {

std::vector<dev_t> examinedDevices;

// Devices stacked deeper than this (a mapper over a mapper over ...) are not followed further.
constexpr int kMaxStackDepth = 8;
// Entries of one "slaves" folder looked at.
constexpr int kMaxSlaves = 256;

bool isExaminedDevice(dev_t rdev) {
  return std::find(examinedDevices.begin(), examinedDevices.end(), rdev) != examinedDevices.end();
}

std::string deviceName(dev_t dev) {
  return std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

// The "MAJ:MIN" of a sysfs "dev" file; false when it cannot be read.
bool readDevFile(const std::filesystem::path& file, dev_t& dev) {
  std::ifstream in(file);
  unsigned maj = 0, min = 0;
  char colon = 0;
  if (!(in >> maj >> colon >> min) || colon != ':') return false;
  dev = makedev(maj, min);
  return true;
}

bool onExamined(dev_t dev, const std::string& sysRoot, int depth) {
  if (isExaminedDevice(dev)) return true;
  if (depth >= kMaxStackDepth) return false;
  std::error_code ec;
  const std::filesystem::path link = std::filesystem::path(sysRoot) / "dev/block" / deviceName(dev);
  const std::filesystem::path node = std::filesystem::canonical(link, ec);
  if (ec) return false;
  // A partition: its folder sits in its disk's folder, and lies on whatever the disk lies on
  // (a loop device's backing file and a mapper's devices are the disk's, not the partition's).
  dev_t parent = 0;
  if (std::filesystem::exists(node / "partition", ec))
    return readDevFile(node.parent_path() / "dev", parent) && onExamined(parent, sysRoot, depth + 1);
  // A loop device: its backing file may be an image being examined.
  std::ifstream backing(node / "loop/backing_file");
  std::string file;
  if (std::getline(backing, file) && !file.empty() && isExaminedHostPath(file.c_str()))
    return true;
  // A device built over others.
  int seen = 0;
  for (const auto& slave : std::filesystem::directory_iterator(node / "slaves", ec)) {
    if (++seen > kMaxSlaves) break;
    dev_t below = 0;
    if (readDevFile(slave.path() / "dev", below) && onExamined(below, sysRoot, depth + 1))
      return true;
  }
  return false;
}

}  // namespace

void protectExaminedDevice(dev_t rdev) { examinedDevices.push_back(rdev); }

void releaseExaminedDevice(dev_t rdev) {
  auto it = std::find(examinedDevices.begin(), examinedDevices.end(), rdev);
  if (it != examinedDevices.end()) examinedDevices.erase(it);
}

bool deviceOnExaminedDisk(dev_t dev, const std::string& sysRoot) {
  return onExamined(dev, sysRoot, 0);
}

namespace int21 {

bool folderOnExaminedDisk(std::string_view path) {
  using namespace dos_paths;
  ResolvedPath rp;
  if (resolvePath(path, rp) != 0) return false;
  struct stat st{};
  if (rp.last.empty()) {
    if (::fstat(rp.folder(), &st) != 0) return false;
  } else {
    bool exists = false;
    std::string host = lookupName(rp.folder(), rp.last, exists, rp.identity());
    if (!exists || ::fstatat(rp.folder(), host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode))
      return false;
  }
  return deviceOnExaminedDisk(st.st_dev);
}

}  // namespace int21

}  // namespace kv
