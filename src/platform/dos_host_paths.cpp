#include "platform/dos_host_paths.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/dos_host_folders.h"

namespace kv {

// --- Drive map -------------------------------------------------------------------------------

namespace {

std::array<std::string, dos_paths::kDriveCount> driveFolders;

}  // namespace

bool setDosDrive(char letter, const std::string& dir) {
  uint8_t l = dos_paths::foldAscii(static_cast<uint8_t>(letter));
  if (l < 'A' || l > 'Z' || dir.empty()) return false;
  driveFolders[l - 'A'] = dir;
  return true;
}

std::string dosDriveFolder(uint8_t driveNumber) {
  if (driveNumber < 1 || driveNumber > dos_paths::kDriveCount) return "";
  const std::string& mapped = driveFolders[driveNumber - 1];
  if (!mapped.empty()) return mapped;
  if (driveNumber == 1) return ".";
  if (driveNumber == 3) {
    bool anyMapped = std::any_of(driveFolders.begin() + 2, driveFolders.end(),
                                 [](const std::string& f) { return !f.empty(); });
    if (!anyMapped) return ".";
  }
  return "";
}

uint8_t int21::defaultDrive() {
  for (int i = 2; i < dos_paths::kDriveCount; ++i)
    if (!driveFolders[i].empty()) return static_cast<uint8_t>(i);
  return 2;
}

namespace dos_paths {

void clearDriveFolders() {
  for (std::string& f : driveFolders) f.clear();
}

// --- Paths -----------------------------------------------------------------------------------

namespace {

BeneathOpen beneathOpen = systemBeneathOpen;
bool beneathOpenRefused = false;  // the host has no openat2 or a filter forbids it

// Opens the folder that `parts` (all of them, as given) name beneath rootFd in one call, when
// every component exists under exactly its UTF-8 name: what the component walk would reach,
// since an exact name always wins over one that differs in case. -1 when the walk must decide.
int openFolderBeneath(int rootFd, const std::vector<std::string_view>& parts) {
  if (beneathOpenRefused || beneathOpen == nullptr) return -1;
  std::string relative;
  for (std::string_view c : parts) {
    if (!relative.empty()) relative += '/';
    relative += hostComponent(c);
  }
  int fd = beneathOpen(rootFd, relative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) return fd;
  // Anything else (a missing or differently cased name, a link, a climb above the root) is
  // the walk's to resolve or refuse.
  if (errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == E2BIG)
    beneathOpenRefused = true;
  return -1;
}

}  // namespace

// Splits a DOS path into its drive and components, opens the drive folder and walks every
// component but the last (which stays a name for the caller: it may not exist yet). A "." or
// ".." as the last component is walked too, leaving `last` empty.
uint16_t resolvePath(std::string_view path, ResolvedPath& out) {
  uint8_t drive = int21::defaultDrive() + 1;
  if (path.size() >= 2 && path[1] == ':') {
    uint8_t letter = foldAscii(static_cast<uint8_t>(path[0]));
    if (letter < 'A' || letter > 'Z') return kDosErrPathNotFound;
    drive = static_cast<uint8_t>(letter - 'A' + 1);
    path.remove_prefix(2);
  }
  std::string folder = dosDriveFolder(drive);
  if (folder.empty()) return kDosErrPathNotFound;

  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {  // each pass moves start past one separator: bounded
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view c = path.substr(start, end - start);
    if (c.find('/') != std::string_view::npos || c.find('\0') != std::string_view::npos)
      return kDosErrPathNotFound;
    if (!c.empty()) {  // empty components ("C:\", "A\\B") name the same folder
      if (parts.size() >= kMaxPathComponents) return kDosErrPathNotFound;
      parts.push_back(c);
    }
    start = end + 1;
  }

  bool drained = false;
  int rootFd = driveRootFd(drive, folder, drained);
  if (rootFd < 0) return kDosErrPathNotFound;

  std::string_view last;
  if (!parts.empty() && !isDotName(parts.back())) {
    last = parts.back();
    parts.pop_back();
  }
  out.last = std::string(last);
  if (parts.empty()) {
    out.folderFd = rootFd;
    out.folderIsRoot = true;
    out.known = driveRootIdentity(drive);
    out.identified = true;
    return kDosOk;
  }
  const bool plain = std::none_of(parts.begin(), parts.end(), isDotName);
  if (plain) {
    std::string key = joinedKey(parts);
    if (int fd = keptFolderFor(drive, key, drained, out.known); fd >= 0) {
      out.folderFd = fd;
      out.identified = true;
      return kDosOk;
    }
  }
  if (int fd = openFolderBeneath(rootFd, parts); fd >= 0) {
    out.owned.reset(fd);
    out.folderFd = fd;
    if (plain) {
      // Kept for the next call when it can be; this call uses it either way.
      if (keepFolder(drive, rootFd, parts, out.owned, beneathOpen, out.known))
        out.identified = true;
    }
    // Only ".." can bring a path of existing folders back to the root.
    if (std::find(parts.begin(), parts.end(), "..") != parts.end()) {
      struct stat here{};
      const KnownFolder root = driveRootIdentity(drive);
      out.folderIsRoot =
          ::fstat(fd, &here) == 0 && here.st_dev == root.dev && here.st_ino == root.ino;
    }
    return kDosOk;
  }

  // The walk: each component matched ignoring case and opened with O_NOFOLLOW from the one
  // before; ".." drops the last component taken, and at the root stays there. Only the folder
  // reached stays open (a deep path would otherwise hold a descriptor per level): after a ".."
  // the names taken are followed again from the drive folder.
  constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  std::vector<std::string> taken;  // host names of the folders below the root
  UniqueFd here;                   // the folder `taken` leads to; none at the root
  auto top = [&] { return here.valid() ? here.get() : rootFd; };
  for (std::string_view c : parts) {
    if (c == ".") continue;
    if (c == "..") {
      if (taken.empty()) continue;
      taken.pop_back();
      here.reset(-1);
      for (const std::string& host : taken) {  // at most kMaxPathComponents steps
        UniqueFd next(::openat(top(), host.c_str(), kFolderFlags));
        if (!next.valid()) return kDosErrPathNotFound;
        here = std::move(next);
      }
      continue;
    }
    bool exists = false;
    std::string host = lookupName(top(), c, exists);
    if (!exists) return kDosErrPathNotFound;
    UniqueFd next(::openat(top(), host.c_str(), kFolderFlags));
    if (!next.valid()) return kDosErrPathNotFound;  // a file, a symbolic link, no access
    here = std::move(next);
    taken.push_back(std::move(host));
  }
  out.folderIsRoot = taken.empty();
  if (taken.empty()) {
    out.folderFd = rootFd;
  } else {
    out.owned = std::move(here);
    out.folderFd = out.owned.get();
  }
  return kDosOk;
}

void resetPaths() {
  setUtf8Names(false);
  forgetKeptFolder();
  clearFolderNames();
  closeDriveRoots();
}

}  // namespace dos_paths

// --- One-call resolution ---------------------------------------------------------------------

int systemBeneathOpen(int dirFd, const char* path, int flags) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, dirFd, path, &how, sizeof how));
}

BeneathOpen setBeneathOpen(BeneathOpen open) {
  using namespace dos_paths;
  BeneathOpen previous = beneathOpen;
  beneathOpen = open;
  beneathOpenRefused = false;
  forgetKeptFolder();
  return previous;
}


}  // namespace kv
