#include "platform/examined_devices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/dos_host_guard.h"
#include "platform/dos_host_paths.h"

namespace kv {

namespace {

std::vector<dev_t> examinedDevices;

// Devices stacked deeper than this (a mapper over a mapper over ...) are not followed further;
// the same bound holds for mounts whose source is a file on another mount.
constexpr int kMaxStackDepth = 8;
// Entries of one "slaves" folder looked at.
constexpr int kMaxSlaves = 256;
// Lines of the mount table read: far more mounts than any host has.
constexpr int kMaxMountLines = 100000;

bool sameDiskAllowedFlag = false;

bool isExaminedDevice(dev_t rdev) {
  return std::find(examinedDevices.begin(), examinedDevices.end(), rdev) != examinedDevices.end();
}

std::string deviceName(dev_t dev) {
  return std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

// "MAJ:MIN"; false when the text is not one.
bool parseDevNumber(std::string_view text, dev_t& dev) {
  unsigned maj = 0, min = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, maj);
  if (ec != std::errc() || p == end || *p != ':') return false;
  auto [q, ec2] = std::from_chars(p + 1, end, min);
  if (ec2 != std::errc() || q != end) return false;
  dev = makedev(maj, min);
  return true;
}

// The "MAJ:MIN" of a sysfs "dev" file; false when it cannot be read.
bool readDevFile(const std::filesystem::path& file, dev_t& dev) {
  std::ifstream in(file);
  std::string line;
  return std::getline(in, line) && parseDevNumber(line, dev);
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

// One line of the mount table: "ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [TAGS...] - TYPE
// SOURCE SUPEROPTIONS", spaces and backslashes in the paths written as octal escapes.
struct MountEntry {
  dev_t dev = 0;
  std::string mountPoint;
  std::string source;
};

std::string unescapeMountField(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && s.size() - i >= 4 && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' && s[i + 2] <= '7' &&
        s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::optional<MountEntry> parseMountLine(const std::string& line) {
  std::vector<std::string_view> fields;
  std::string_view rest(line);
  while (!rest.empty()) {
    size_t space = rest.find(' ');
    if (space != 0) fields.push_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  // The optional tags end at a lone "-", after the sixth field.
  size_t dash = 6;
  while (dash < fields.size() && fields[dash] != "-") ++dash;
  MountEntry e;
  if (dash + 2 >= fields.size() || !parseDevNumber(fields[2], e.dev)) return std::nullopt;
  e.mountPoint = unescapeMountField(fields[4]);
  e.source = unescapeMountField(fields[dash + 2]);
  return e;
}

// True when `path` is `mountPoint` or lies below it.
bool isBelow(const std::string& path, const std::string& mountPoint) {
  if (mountPoint == "/") return !path.empty() && path[0] == '/';
  return path.rfind(mountPoint, 0) == 0 &&
         (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

// The sources of the mounts of the file system on `dev`: every mount carrying that number (bind
// mounts share it), or, when none does, the deepest mount that holds `hostPath`.
std::vector<std::string> mountSources(dev_t dev, const std::string& hostPath,
                                      const std::string& mountInfo) {
  std::ifstream in(mountInfo);
  std::vector<std::string> byDev;
  std::optional<MountEntry> byPath;
  std::string line;
  for (int n = 0; n < kMaxMountLines && std::getline(in, line); ++n) {
    std::optional<MountEntry> e = parseMountLine(line);
    if (!e) continue;
    if (e->dev == dev) byDev.push_back(e->source);
    // A later mount on the same point hides the earlier one.
    if (!hostPath.empty() && isBelow(hostPath, e->mountPoint) &&
        (!byPath || e->mountPoint.size() >= byPath->mountPoint.size()))
      byPath = e;
  }
  if (byDev.empty() && byPath) byDev.push_back(byPath->source);
  return byDev;
}

bool fileSystemOnExamined(dev_t dev, const std::string& hostPath, const HostTables& tables,
                          int depth);

// Whether a mount's source lies on an examined disk: a block device (by its name in sysfs, or
// its node), an examined image mounted by a FUSE driver, or a file on a file system that does.
// Sources that are no path (tmpfs, a network share, "none") are not.
bool sourceOnExamined(const std::string& source, const HostTables& tables, int depth) {
  if (source.empty() || source[0] != '/' || depth >= kMaxStackDepth) return false;
  // A device's name is looked up in sysfs first: its node may be missing here (a container),
  // or stand for another device.
  constexpr std::string_view kDevFolder = "/dev/";
  dev_t rdev = 0;
  if (source.rfind(kDevFolder, 0) == 0 && source.find('/', kDevFolder.size()) == std::string::npos &&
      readDevFile(std::filesystem::path(tables.sysRoot) / "class/block" /
                      source.substr(kDevFolder.size()) / "dev",
                  rdev))
    return onExamined(rdev, tables.sysRoot, depth);
  struct stat st{};
  if (::stat(source.c_str(), &st) != 0) return false;
  if (S_ISBLK(st.st_mode)) return onExamined(st.st_rdev, tables.sysRoot, depth);
  if (!S_ISREG(st.st_mode)) return false;
  if (isExaminedFile(st.st_dev, st.st_ino)) return true;
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(source, ec);
  return fileSystemOnExamined(st.st_dev, ec ? std::string() : canonical.string(), tables,
                              depth + 1);
}

bool fileSystemOnExamined(dev_t dev, const std::string& hostPath, const HostTables& tables,
                          int depth) {
  if (onExamined(dev, tables.sysRoot, depth)) return true;
  for (const std::string& source : mountSources(dev, hostPath, tables.mountInfo))
    if (sourceOnExamined(source, tables, depth)) return true;
  return false;
}

}  // namespace

void protectExaminedDevice(dev_t rdev) { examinedDevices.push_back(rdev); }

void releaseExaminedDevice(dev_t rdev) {
  auto it = std::find(examinedDevices.begin(), examinedDevices.end(), rdev);
  if (it != examinedDevices.end()) examinedDevices.erase(it);
}

bool deviceOnExaminedDisk(dev_t dev, const std::string& hostPath, const HostTables& tables) {
  return fileSystemOnExamined(dev, hostPath, tables, 0);
}

bool hostFolderOnExaminedDisk(const std::string& path, const HostTables& tables) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) return false;
  // Up to the nearest folder that exists; each step drops one component.
  struct stat st{};
  for (int steps = 0; steps < PATH_MAX && ::stat(p.c_str(), &st) != 0; ++steps) {
    if (!p.has_relative_path()) return false;
    p = p.parent_path();
  }
  const std::filesystem::path canonical = std::filesystem::canonical(p, ec);
  return deviceOnExaminedDisk(st.st_dev, ec ? std::string() : canonical.string(), tables);
}

std::string pathOfOpenFile(int fd) {
  char buf[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0 || buf[0] != '/') return {};
  return std::string(buf, static_cast<size_t>(n));
}

void setSameDiskAllowed(bool allowed) { sameDiskAllowedFlag = allowed; }
bool sameDiskAllowed() { return sameDiskAllowedFlag; }

namespace int21 {

bool folderOnExaminedDisk(std::string_view path) {
  using namespace dos_paths;
  ResolvedPath rp;
  if (resolvePath(path, rp) != 0) return false;
  struct stat st{};
  std::string hostPath = pathOfOpenFile(rp.folder());
  if (rp.last.empty()) {
    if (::fstat(rp.folder(), &st) != 0) return false;
  } else {
    bool exists = false;
    std::string host = lookupName(rp.folder(), rp.last, exists, rp.identity());
    if (!exists || ::fstatat(rp.folder(), host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode))
      return false;
    if (!hostPath.empty()) hostPath += (hostPath == "/" ? "" : "/") + host;
  }
  return deviceOnExaminedDisk(st.st_dev, hostPath);
}

}  // namespace int21

}  // namespace kv
