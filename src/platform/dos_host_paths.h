// How the DOS services find what a DOS path names: a DOS name matched case-insensitively against
// a folder's host names (with a cache of recently used folders' names that inotify keeps right:
// dos_host_names.cpp), the folders kept open between calls (dos_host_kept.cpp), and a DOS path's
// folder reached beneath its drive folder without following any link, with the drive map behind
// the DOS letters (dos_host_paths.cpp). Used by the DOS host alone.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::dos_paths {

inline constexpr int kDriveCount = 26;
// Components of one DOS path: room for a folder tree walked to its deepest (255 levels) below a
// destination that is itself deep. A path is walked from its drive folder one component at a
// time, so neither the host's PATH_MAX nor the descriptor limit caps the depth.
inline constexpr size_t kMaxPathComponents = 1024;
inline constexpr size_t kMaxFolderEntries = 65536;

// A file descriptor closed when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(-1); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

inline uint8_t foldAscii(uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c;
}
bool equalsFolded(std::string_view a, std::string_view b);
// Case-insensitive order, ties broken by the bytes so that the order is total.
bool lessFolded(const std::string& a, const std::string& b);
inline bool isDotName(std::string_view c) { return c == "." || c == ".."; }

// True while DOS paths name their components in UTF-8, matched exactly (LongNamePaths).
bool utf8Names();
// The host form of one path component: its UTF-8 form (code page 437 converted, or as given).
std::string hostComponent(std::string_view component);
// Names of a folder's entries other than "." and "..", sorted; at most kMaxFolderEntries.
bool listFolder(int dirFd, std::vector<std::string>& names);

// A folder's identity when the caller already knows it, and whether the events were just applied.
struct KnownFolder {
  dev_t dev = 0;
  ino_t ino = 0;
  bool drained = false;
};

// The host name in dirFd that a DOS name (code page 437) stands for: the entry whose name is the
// UTF-8 form exactly, else the first entry (in sorted order) equal to it ignoring case, else the
// UTF-8 form (for a new entry). `exists` tells which.
std::string lookupName(int dirFd, std::string_view dosName, bool& exists,
                       const KnownFolder* known = nullptr);

struct ResolvedPath {
  int folderFd = -1;     // the folder that holds `last`: owned, or the drive root's (kept open)
  UniqueFd owned;
  std::string last;      // the last component as given (code page 437); "" names the folder itself
  bool folderIsRoot = false;
  bool identified = false;  // `known` holds the folder's identity
  KnownFolder known;
  int folder() const { return folderFd; }
  const KnownFolder* identity() const { return identified ? &known : nullptr; }
};

// Splits a DOS path into its drive and components, opens the drive folder and walks every
// component but the last (which stays a name for the caller: it may not exist yet). A "." or
// ".." as the last component is walked too, leaving `last` empty. 0 or a DOS error.
uint16_t resolvePath(std::string_view path, ResolvedPath& out);
// While one lives, the paths resolved are those of files handed to writer threads
// (int21::prepareNew), made later through their folder's descriptor: the folder events are
// applied once every few such resolutions in a row rather than on each (dos_host_kept.cpp).
struct HandOverPreparation {
  HandOverPreparation();
  ~HandOverPreparation();
  HandOverPreparation(const HandOverPreparation&) = delete;
  HandOverPreparation& operator=(const HandOverPreparation&) = delete;
};

// The host descriptor behind a DOS handle, or -1 when the handle is not open.
int dosHandleFd(uint16_t handle);

// Forgets the folders behind the DOS letters (setDosDrive).
void clearDriveFolders();
// Forgets the cached names, the kept folder and the drive folders' descriptors.
void resetPaths();

}  // namespace kv::dos_paths
