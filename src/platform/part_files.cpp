#include "platform/part_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "platform/dos_host_guard.h"
#include "platform/dos_host_paths.h"

namespace kv {

namespace {

// Names taken by other temporary files (another run's, live) are passed over this many times.
constexpr unsigned kMaxPartAttempts = 100;
// The name length of nearly every host file system; a folder that takes less says so when a
// longer name is refused.
constexpr size_t kUsualNameMax = NAME_MAX;

// The length of the longest prefix of `s` of at most `limit` bytes that ends on a character
// boundary of UTF-8 (a continuation byte is never the first one left out).
size_t utf8Prefix(std::string_view s, size_t limit) {
  if (s.size() <= limit) return s.size();
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

size_t nameMaxOf(int folderFd) {
  long max = ::fpathconf(folderFd, _PC_NAME_MAX);
  return max > 0 ? static_cast<size_t>(max) : kUsualNameMax;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string partNameFor(std::string_view name, unsigned attempt, size_t nameMax) {
  std::string tail = attempt == 0 ? std::string() : "." + std::to_string(attempt);
  tail += kPartSuffix;
  const size_t room = nameMax > tail.size() + 2 ? nameMax - tail.size() - 1 : 1;
  std::string part = ".";
  part += name.substr(0, utf8Prefix(name, room));
  part += tail;
  return part;
}

bool isPartName(std::string_view name) {
  return name.size() > kPartSuffix.size() + 1 && name.front() == '.' &&
         name.substr(name.size() - kPartSuffix.size()) == kPartSuffix;
}

int createPartFile(int folderFd, std::string_view name, std::string& partName) {
  size_t nameMax = kUsualNameMax;
  for (unsigned attempt = 0; attempt < kMaxPartAttempts; ++attempt) {
    partName = partNameFor(name, attempt, nameMax);
    int fd = ::openat(folderFd, partName.c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return fd;
    if (errno == ENAMETOOLONG && nameMax == kUsualNameMax) {
      const size_t max = nameMaxOf(folderFd);
      if (max < nameMax) {
        nameMax = max;
        attempt -= 1;  // the same attempt, with a shorter name
        continue;
      }
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

int placePartFile(int folderFd, const std::string& partName, const std::string& name,
                  bool replace) {
  if (replace) return ::renameat(folderFd, partName.c_str(), folderFd, name.c_str()) == 0 ? 0 : errno;
  if (::renameat2(folderFd, partName.c_str(), folderFd, name.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A host without the no-replace rename (some user-space file systems): a hard link is made
  // only where no name is, and the temporary name then goes.
  if (::linkat(folderFd, partName.c_str(), folderFd, name.c_str(), 0) == 0) {
    ::unlinkat(folderFd, partName.c_str(), 0);
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  // No hard links either (FAT, exFAT): the name is looked at, then taken.
  struct stat st{};
  if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(folderFd, partName.c_str(), folderFd, name.c_str()) == 0 ? 0 : errno;
}

void holdFolderForParts(int folderFd) {
  // A host without locks (some network file systems) still gets the files; only a sweep by
  // another run could then mistake one for a leftover.
  ::flock(folderFd, LOCK_SH);
}

void sweepPartFiles(int folderFd) {
  // A folder another live writer holds (holdFolderForParts) is left alone: its temporary files
  // may be filling. The test is made through a description of its own, so that it holds the
  // folder only while it sweeps.
  dos_paths::UniqueFd self(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!self.valid() || ::flock(self.get(), LOCK_EX | LOCK_NB) != 0) return;
  std::vector<std::string> names;
  if (!dos_paths::listFolder(folderFd, names)) return;
  for (const std::string& name : names) {
    if (!isPartName(name)) continue;
    dos_paths::UniqueFd fd(
        ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat held{}, now{};
    if (!fd.valid() || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) ||
        isExaminedFile(held.st_dev, held.st_ino))
      continue;
    // A file a live writer locks for itself is left alone too.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    if (::fstatat(folderFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(held, now))
      ::unlinkat(folderFd, name.c_str(), 0);
  }
}

}  // namespace kv
