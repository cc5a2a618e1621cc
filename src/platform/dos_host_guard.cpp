#include "platform/dos_host_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos_host_paths.h"

namespace kv {

namespace {

using namespace dos_paths;

// One entry per registration: the same image given twice stays protected until both close.
std::vector<std::pair<dev_t, ino_t>> examined;

// The file being written, as the signal handler reads it: the folder's descriptor, the host
// name in it and the file's identity. `named` is set last and cleared first, so the handler
// never sees a half-written entry.
constexpr size_t kNameBytes = 1024;  // a host name in UTF-8 (NAME_MAX bytes) fits easily
struct BeingWritten {
  int folderFd = -1;
  char name[kNameBytes] = {};
  dev_t dev = 0;
  ino_t ino = 0;
};
BeingWritten beingWritten;
std::atomic<bool> named{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read from a signal handler");

// Records `name` in folderFd (a copy of the descriptor, kept until cleared) as the file of
// identity `st`; the name fits kNameBytes.
bool nameBeingWritten(int folderFd, std::string_view name, const struct stat& st) {
  int kept = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  if (kept < 0) return false;
  beingWritten.folderFd = kept;
  std::memcpy(beingWritten.name, name.data(), name.size());
  beingWritten.name[name.size()] = '\0';
  beingWritten.dev = st.st_dev;
  beingWritten.ino = st.st_ino;
  named.store(true);
  return true;
}

}  // namespace

void protectExaminedFile(dev_t dev, ino_t ino) { examined.emplace_back(dev, ino); }

void releaseExaminedFile(dev_t dev, ino_t ino) {
  auto it = std::find(examined.begin(), examined.end(), std::make_pair(dev, ino));
  if (it != examined.end()) examined.erase(it);
}

bool isExaminedFile(dev_t dev, ino_t ino) {
  return std::find(examined.begin(), examined.end(), std::make_pair(dev, ino)) != examined.end();
}

bool isExaminedHostPath(const char* path) {
  struct stat st{};
  return !examined.empty() && ::lstat(path, &st) == 0 && isExaminedFile(st.st_dev, st.st_ino);
}

namespace int21 {

bool isExaminedDisk(std::string_view path) {
  if (examined.empty()) return false;
  ResolvedPath rp;
  if (resolvePath(path, rp) != 0 || rp.last.empty()) return false;
  bool exists = false;
  std::string host = lookupName(rp.folder(), rp.last, exists, rp.identity());
  struct stat st{};
  return exists && ::fstatat(rp.folder(), host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         isExaminedFile(st.st_dev, st.st_ino);
}

}  // namespace int21

bool setFileBeingWritten(uint16_t handle, std::string_view path) {
  clearFileBeingWritten();
  int fd = dosHandleFd(handle);
  ResolvedPath rp;
  if (fd < 0 || resolvePath(path, rp) != 0 || rp.last.empty()) return false;
  bool exists = false;
  std::string host = lookupName(rp.folder(), rp.last, exists, rp.identity());
  struct stat byName{}, byHandle{};
  if (!exists || host.size() >= kNameBytes ||
      ::fstatat(rp.folder(), host.c_str(), &byName, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstat(fd, &byHandle) != 0 || byName.st_dev != byHandle.st_dev ||
      byName.st_ino != byHandle.st_ino)
    return false;
  return nameBeingWritten(rp.folder(), host, byHandle);
}

bool nameNewFileBeingWritten(int folderFd, std::string_view name, int fd) {
  clearFileBeingWritten();
  struct stat byHandle{};
  if (name.empty() || name.size() >= kNameBytes || ::fstat(fd, &byHandle) != 0) return false;
  return nameBeingWritten(folderFd, name, byHandle);
}

void clearFileBeingWritten() {
  if (!named.exchange(false)) return;
  ::close(beingWritten.folderFd);
  beingWritten = BeingWritten{};
}

void removeFileBeingWritten() {
  // fstatat and unlinkat are async-signal-safe; nothing here allocates or locks.
  if (!named.exchange(false)) return;
  struct stat st{};
  if (::fstatat(beingWritten.folderFd, beingWritten.name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      st.st_dev == beingWritten.dev && st.st_ino == beingWritten.ino)
    ::unlinkat(beingWritten.folderFd, beingWritten.name, 0);
}

}  // namespace kv
