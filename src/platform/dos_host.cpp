#include "platform/dos_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/cp437.h"

namespace kv {

namespace {

constexpr int kDriveCount = 26;
constexpr uint16_t kFirstHandle = 5;       // 0-4: standard input, output, error, aux, printer
constexpr size_t kMaxHandles = 32;
constexpr size_t kMaxSearches = 8;         // searches DOS never closes; the oldest is reused
constexpr size_t kMaxPathComponents = 64;  // far beyond DOS's 64-character paths
constexpr size_t kMaxFolderEntries = 65536;
constexpr uint32_t kMaxCount = 65535;      // the 16-bit count of 3Fh and 40h

std::array<std::string, kDriveCount> driveFolders;
std::array<int, kMaxHandles> handleFds = [] {
  std::array<int, kMaxHandles> a{};
  a.fill(-1);
  return a;
}();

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

// --- Errors ----------------------------------------------------------------------------------

uint16_t errorFromErrno(int e, uint16_t notFound) {
  switch (e) {
    case ENOENT: return notFound;
    case ENOTDIR:
    case ENAMETOOLONG: return kDosErrPathNotFound;
    case EMFILE:
    case ENFILE: return kDosErrTooManyOpenFiles;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDosErrDiskFull;
    case EBADF: return kDosErrBadHandle;
    default: return kDosErrAccessDenied;  // EACCES, EPERM, EISDIR, ELOOP, EROFS, EEXIST ...
  }
}

DosResult fail(uint16_t error) { return DosResult{error, 0}; }
DosResult success(uint32_t value = 0) { return DosResult{kDosOk, value}; }

// --- Names -----------------------------------------------------------------------------------

uint8_t foldAscii(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

bool equalsFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (foldAscii(static_cast<uint8_t>(a[i])) != foldAscii(static_cast<uint8_t>(b[i])))
      return false;
  return true;
}

// Case-insensitive order, ties broken by the bytes so that the order is total.
bool lessFolded(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    uint8_t x = foldAscii(static_cast<uint8_t>(a[i]));
    uint8_t y = foldAscii(static_cast<uint8_t>(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// DOS masks: "*" any run, "?" any one character, case-insensitive; "*.*" matches every name.
bool matchesMask(std::string_view mask, std::string_view name) {
  if (mask == "*.*") return true;
  size_t m = 0, n = 0, starM = std::string_view::npos, starN = 0;
  while (n < name.size()) {  // each pass consumes a name byte or moves the star: bounded
    if (m < mask.size() && mask[m] == '*') {
      starM = m++;
      starN = n;
    } else if (m < mask.size() &&
               (mask[m] == '?' || foldAscii(static_cast<uint8_t>(mask[m])) ==
                                      foldAscii(static_cast<uint8_t>(name[n])))) {
      ++m;
      ++n;
    } else if (starM != std::string_view::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

bool isDotName(std::string_view c) { return c == "." || c == ".."; }

// Names of a folder's entries other than "." and "..", sorted; at most kMaxFolderEntries.
bool listFolder(int dirFd, std::vector<std::string>& names) {
  int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return false;
  }
  while (names.size() < kMaxFolderEntries) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) break;
    std::string_view n = e->d_name;
    if (!isDotName(n)) names.emplace_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end(), lessFolded);
  return true;
}

std::string foldedKey(std::string_view cp437) {
  std::string key(cp437);
  for (char& c : key) c = static_cast<char>(foldAscii(static_cast<uint8_t>(c)));
  return key;
}

// --- Folder name cache -----------------------------------------------------------------------
//
// A name that does not exist exactly must be compared, ignoring case, with every entry of its
// folder. Copying a tree asks that for every file it creates (once to see whether the file
// exists, once to create it), so the names of recently used folders are kept, and kept right by
// inotify: a folder's names are listed only after a watch on it is in place, and every change
// the host reports before the next lookup (the system's own creations included) is applied to
// them first. The host queues an event before the call that made the change returns, so a
// lookup sees every change that happened before it. Folders on file systems whose changes may
// come from elsewhere (network and user-space file systems) are never cached, nor are folders
// too large to be listed whole; an overflowing event queue drops every folder.

constexpr size_t kMaxCachedFolders = 32;
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_ONLYDIR;

struct LessFoldedName {
  bool operator()(const std::string& a, const std::string& b) const { return lessFolded(a, b); }
};

struct CachedFolder {
  dev_t dev = 0;
  ino_t ino = 0;
  int watch = -1;
  size_t count = 0;  // entries, "." and ".." not counted
  uint64_t removals = 0;  // entries deleted, moved away or replaced by a move since listed
  // Folded code page 437 form -> the host names that have it, in listing order.
  std::map<std::string, std::set<std::string, LessFoldedName>> byKey;
};

class FolderNameCache {
 public:
  enum class Result { found, absent, unknown };

  // The entry of the folder st describes (open as dirFd) that dosName stands for: the one named
  // exactHost exactly, else the first (in listing order) equal to dosName ignoring case. A folder
  // not cached yet answers unknown unless mayLoad lets it be listed now.
  Result find(int dirFd, const struct stat& st, std::string_view dosName,
              const std::string& exactHost, bool mayLoad, bool drained, std::string& host) {
    if (!drained) drainEvents();
    CachedFolder* f = lookup(st.st_dev, st.st_ino);
    if (f == nullptr && mayLoad) f = load(dirFd, st);
    if (f == nullptr) return Result::unknown;
    auto it = f->byKey.find(foldedKey(dosName));
    if (it == f->byKey.end() || it->second.empty()) return Result::absent;
    host = it->second.count(exactHost) != 0 ? exactHost : *it->second.begin();
    return Result::found;
  }

  // Applies every change queued so far.
  void drain() { drainEvents(); }

  // The removal count of a cached folder (see CachedFolder), or false when it is not cached:
  // never listed, evicted, or dropped because it moved, went away or the queue overflowed.
  // With dirFd (the folder, open) it is listed when it is not cached yet.
  bool removals(dev_t dev, ino_t ino, uint64_t& count, int dirFd = -1) {
    CachedFolder* f = lookup(dev, ino);
    if (f == nullptr && dirFd >= 0) {
      struct stat st{};
      st.st_dev = dev;
      st.st_ino = ino;
      f = load(dirFd, st);
    }
    if (f == nullptr) return false;
    count = f->removals;
    return true;
  }

  void clear() {
    for (CachedFolder& f : folders_)
      if (notifyFd_ >= 0) ::inotify_rm_watch(notifyFd_, f.watch);
    folders_.clear();
  }

 private:
  CachedFolder* lookup(dev_t dev, ino_t ino) {
    for (auto it = folders_.begin(); it != folders_.end(); ++it) {
      if (it->dev == dev && it->ino == ino) {
        folders_.splice(folders_.begin(), folders_, it);
        return &folders_.front();
      }
    }
    return nullptr;
  }

  static bool localFileSystem(int dirFd) {
    struct statfs fs{};
    if (::fstatfs(dirFd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
      case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 share it
      case XFS_SUPER_MAGIC:
      case BTRFS_SUPER_MAGIC:
      case TMPFS_MAGIC:
      case F2FS_SUPER_MAGIC:
      case MSDOS_SUPER_MAGIC:
        return true;
      default:
        return false;
    }
  }

  CachedFolder* load(int dirFd, const struct stat& st) {
    if (!localFileSystem(dirFd)) return nullptr;
    if (notifyFd_ < 0) notifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notifyFd_ < 0) return nullptr;
    // The watch goes on the folder the descriptor holds, whatever its path is now.
    std::string self = "/proc/self/fd/" + std::to_string(dirFd);
    int watch = ::inotify_add_watch(notifyFd_, self.c_str(), kWatchMask);
    if (watch < 0) return nullptr;
    struct stat now{};
    std::vector<std::string> names;
    if (::stat(self.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino ||
        !listFolder(dirFd, names) || names.size() >= kMaxFolderEntries) {
      dropWatch(watch);
      return nullptr;
    }
    if (folders_.size() >= kMaxCachedFolders) dropWatch(folders_.back().watch);
    CachedFolder f;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.watch = watch;
    for (std::string& n : names) add(f, std::move(n));
    folders_.push_front(std::move(f));
    return &folders_.front();
  }

  static void add(CachedFolder& f, std::string name) {
    std::string key = foldedKey(utf8ToCp437(name));
    if (f.byKey[key].insert(std::move(name)).second) ++f.count;
  }

  static void erase(CachedFolder& f, const std::string& name) {
    auto it = f.byKey.find(foldedKey(utf8ToCp437(name)));
    if (it == f.byKey.end()) return;
    if (it->second.erase(name) != 0) --f.count;
    if (it->second.empty()) f.byKey.erase(it);
  }

  void dropEntry(int watch) {
    folders_.remove_if([watch](const CachedFolder& f) { return f.watch == watch; });
  }

  void dropWatch(int watch) {
    dropEntry(watch);
    ::inotify_rm_watch(notifyFd_, watch);
  }

  void drainEvents() {
    if (notifyFd_ < 0) return;
    alignas(inotify_event) char buffer[16384];
    // A read returns every queued event that fits, so one that left room for the largest event
    // emptied the queue: no second read is needed to learn that.
    constexpr ssize_t kRoomForAnyEvent =
        static_cast<ssize_t>(sizeof buffer - (sizeof(inotify_event) + NAME_MAX + 1));
    // Each pass consumes what the queue held; the queue is finite, and a failed read ends it.
    for (;;) {
      ssize_t n = ::read(notifyFd_, buffer, sizeof buffer);
      if (n <= 0) return;  // EAGAIN: nothing more is queued
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (at > n) break;
        apply(*e);
      }
      if (n <= kRoomForAnyEvent) return;
    }
  }

  void apply(const inotify_event& e) {
    if (e.mask & IN_Q_OVERFLOW) {
      clear();
      return;
    }
    auto it = std::find_if(folders_.begin(), folders_.end(),
                           [&e](const CachedFolder& f) { return f.watch == e.wd; });
    if (it == folders_.end()) return;
    if (e.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
      // A folder that moved may now be reached through other paths; listing it again is cheap.
      ::inotify_rm_watch(notifyFd_, it->watch);
      folders_.erase(it);
      return;
    }
    if (e.len == 0) return;
    std::string name(e.name, ::strnlen(e.name, e.len));
    if (name.empty() || isDotName(name)) return;
    if (e.mask & (IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) ++it->removals;
    if (e.mask & (IN_CREATE | IN_MOVED_TO)) {
      add(*it, std::move(name));
      if (it->count >= kMaxFolderEntries) {
        ::inotify_rm_watch(notifyFd_, it->watch);
        folders_.erase(it);
      }
    } else if (e.mask & (IN_DELETE | IN_MOVED_FROM)) {
      erase(*it, name);
    }
  }

  int notifyFd_ = -1;
  std::list<CachedFolder> folders_;  // most recently used first
};

FolderNameCache folderNames;

// The host name in dirFd that a DOS name (code page 437) stands for: the entry whose name is the
// UTF-8 form exactly, else the first entry (in sorted order) equal to it ignoring case, else the
// UTF-8 form (for a new entry). `exists` tells which. A folder already cached answers from memory
// alone; any other is asked for the exact name first, then listed.
// A folder's identity when the caller already knows it, and whether the events were just applied.
struct KnownFolder {
  dev_t dev = 0;
  ino_t ino = 0;
  bool drained = false;
};

std::string lookupName(int dirFd, std::string_view dosName, bool& exists,
                       const KnownFolder* known = nullptr) {
  std::string host = cp437ToUtf8(std::string(dosName));
  struct stat dir{};
  bool identified = true;
  if (known != nullptr) {
    dir.st_dev = known->dev;
    dir.st_ino = known->ino;
  } else {
    identified = ::fstat(dirFd, &dir) == 0;
  }
  bool drained = known != nullptr && known->drained;
  std::string found;
  // True when the cache answered; `exists` and the result are then set.
  auto askCache = [&](bool mayLoad, std::string& result) {
    if (!identified) return false;
    bool skipDrain = drained;
    drained = true;
    switch (folderNames.find(dirFd, dir, dosName, host, mayLoad, skipDrain, found)) {
      case FolderNameCache::Result::found:
        exists = true;
        result = std::move(found);
        return true;
      case FolderNameCache::Result::absent:
        exists = false;
        result = host;
        return true;
      case FolderNameCache::Result::unknown:
        return false;
    }
    return false;
  };
  std::string result;
  if (askCache(false, result)) return result;
  struct stat st{};
  exists = ::fstatat(dirFd, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists) return host;
  if (askCache(true, result)) return result;
  std::vector<std::string> names;
  if (listFolder(dirFd, names)) {
    for (const std::string& n : names) {
      if (equalsFolded(utf8ToCp437(n), dosName)) {
        exists = true;
        return n;
      }
    }
  }
  return host;
}

// --- Paths -----------------------------------------------------------------------------------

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

// Each drive folder stays open between calls, but only as long as the folder found at its path
// is still that one: every call looks the path up again, so a drive folder renamed or replaced
// is left for whatever now has its name, just as opening it afresh each time would do.
struct DriveRoot {
  std::string path;
  UniqueFd fd;
  dev_t dev = 0;
  ino_t ino = 0;
};
std::array<DriveRoot, kDriveCount> driveRoots;

int driveRootFd(uint8_t drive, const std::string& folder) {
  DriveRoot& r = driveRoots[drive - 1];
  struct stat now{};
  if (::stat(folder.c_str(), &now) != 0 || !S_ISDIR(now.st_mode)) return -1;
  if (r.fd.valid() && r.path == folder && r.dev == now.st_dev && r.ino == now.st_ino)
    return r.fd.get();
  r.fd.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat opened{};
  if (!r.fd.valid() || ::fstat(r.fd.get(), &opened) != 0) {
    r.fd.reset(-1);
    return -1;
  }
  r.path = folder;
  r.dev = opened.st_dev;
  r.ino = opened.st_ino;
  return r.fd.get();
}

void closeDriveRoots() {
  for (DriveRoot& r : driveRoots) r = DriveRoot{};
}

BeneathOpen beneathOpen = systemBeneathOpen;
bool beneathOpenRefused = false;  // the host has no openat2 or a filter forbids it

// The folder of the last path resolved stays open while nothing can have moved it: copying a
// tree writes file after file into the same folder. It is kept only when every folder from the
// drive folder down to it is in the name cache, so inotify watches each of them; it is given up
// as soon as any of them is dropped from the cache (moved, deleted, unmounted, evicted, or the
// queue overflowed) or any folder above it loses an entry (a delete, a move away, a move onto a
// name). A folder moved out of the drive folder, or replaced under its name, therefore never
// receives another file through the kept descriptor.
struct KeptFolder {
  uint8_t drive = 0;
  std::string key;  // the components as given, joined by "\"
  dev_t rootDev = 0;
  ino_t rootIno = 0;
  UniqueFd fd;
  struct Link {
    dev_t dev;
    ino_t ino;
    uint64_t removals;
  };
  std::vector<Link> chain;  // the drive folder first, the kept folder last
};
KeptFolder kept;

void forgetKeptFolder() { kept = KeptFolder{}; }

std::string joinedKey(const std::vector<std::string_view>& parts) {
  std::string key;
  for (std::string_view c : parts) {
    if (!key.empty()) key += '\\';
    key += c;
  }
  return key;
}

// The kept folder when it is the one `key` names on this drive and still where it was, its
// identity in `known` with the events applied; -1 otherwise.
int keptFolderFor(uint8_t drive, const DriveRoot& root, const std::string& key, KnownFolder& known) {
  if (!kept.fd.valid() || kept.drive != drive || kept.key != key || kept.rootDev != root.dev ||
      kept.rootIno != root.ino)
    return -1;
  folderNames.drain();
  for (size_t i = 0; i < kept.chain.size(); ++i) {
    const KeptFolder::Link& link = kept.chain[i];
    uint64_t removals = 0;
    bool above = i + 1 < kept.chain.size();
    if (!folderNames.removals(link.dev, link.ino, removals) || (above && removals != link.removals)) {
      forgetKeptFolder();
      return -1;
    }
  }
  known = KnownFolder{kept.chain.back().dev, kept.chain.back().ino, true};
  return kept.fd.get();
}

// The identities of the folders that each leading run of `parts` names beneath rootFd, the
// last one being `folder` when it is open already (-1: opened too); `open` receives the folders
// opened. False when one cannot be opened.
bool folderChain(int rootFd, const std::vector<std::string_view>& parts, int folder,
                 std::vector<KeptFolder::Link>& chain, std::vector<UniqueFd>& open) {
  std::string relative;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!relative.empty()) relative += '/';
    relative += cp437ToUtf8(std::string(parts[i]));
    int fd = folder;
    if (i + 1 < parts.size() || folder < 0) {
      open.emplace_back(beneathOpen(rootFd, relative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      fd = open.back().get();
    }
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0) return false;
    chain.push_back({st.st_dev, st.st_ino, 0});
  }
  return true;
}

// Keeps `folder`, which `parts` (existing folders under their exact names, no "." or "..") name
// beneath the drive folder, once every folder on the way is in the name cache (each is listed
// into it if need be; it then moves out of `folder`); false when it is not kept.
bool keepFolder(uint8_t drive, int rootFd, const DriveRoot& root,
                const std::vector<std::string_view>& parts, UniqueFd& folder) {
  forgetKeptFolder();
  if (parts.size() + 1 > kMaxCachedFolders) return false;  // the cache could not hold them all
  folderNames.drain();
  std::vector<KeptFolder::Link> chain{{root.dev, root.ino, 0}};
  // The drive folder first: on a file system the cache does not serve, that ends it at once.
  if (!folderNames.removals(root.dev, root.ino, chain[0].removals, rootFd)) return false;
  std::vector<UniqueFd> open;
  if (!folderChain(rootFd, parts, folder.get(), chain, open)) return false;
  for (size_t i = 1; i < chain.size(); ++i) {
    int fd = i + 1 < chain.size() ? open[i - 1].get() : folder.get();
    if (!folderNames.removals(chain[i].dev, chain[i].ino, chain[i].removals, fd)) return false;
  }
  // Every folder is watched now. One replaced or moved before its watch was placed would go
  // unnoticed, so the path is followed again: the same folders, with their counts unchanged
  // (listing one may also have evicted another), make the chain sound from here on.
  std::vector<KeptFolder::Link> again{chain[0]};
  std::vector<UniqueFd> reopened;
  if (!folderChain(rootFd, parts, -1, again, reopened)) return false;
  folderNames.drain();
  for (size_t i = 0; i < chain.size(); ++i) {
    uint64_t now = 0;
    if (again[i].dev != chain[i].dev || again[i].ino != chain[i].ino ||
        !folderNames.removals(chain[i].dev, chain[i].ino, now) || now != chain[i].removals)
      return false;
  }
  kept.drive = drive;
  kept.key = joinedKey(parts);
  kept.rootDev = root.dev;
  kept.rootIno = root.ino;
  kept.fd = std::move(folder);
  kept.chain = std::move(chain);
  return true;
}

// Opens the folder that `parts` (all of them, as given) name beneath rootFd in one call, when
// every component exists under exactly its UTF-8 name: what the component walk would reach,
// since an exact name always wins over one that differs in case. -1 when the walk must decide.
int openFolderBeneath(int rootFd, const std::vector<std::string_view>& parts) {
  if (beneathOpenRefused || beneathOpen == nullptr) return -1;
  std::string relative;
  for (std::string_view c : parts) {
    if (!relative.empty()) relative += '/';
    relative += cp437ToUtf8(std::string(c));
  }
  int fd = beneathOpen(rootFd, relative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) return fd;
  // Anything else (a missing or differently cased name, a link, a climb above the root) is
  // the walk's to resolve or refuse.
  if (errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == E2BIG)
    beneathOpenRefused = true;
  return -1;
}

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

  int rootFd = driveRootFd(drive, folder);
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
    return kDosOk;
  }
  const bool plain = std::none_of(parts.begin(), parts.end(), isDotName);
  const DriveRoot& root = driveRoots[drive - 1];
  if (plain) {
    std::string key = joinedKey(parts);
    if (int fd = keptFolderFor(drive, root, key, out.known); fd >= 0) {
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
      if (keepFolder(drive, rootFd, root, parts, out.owned)) {
        out.known = KnownFolder{kept.chain.back().dev, kept.chain.back().ino, false};
        out.identified = true;
      }
    }
    // Only ".." can bring a path of existing folders back to the root.
    if (std::find(parts.begin(), parts.end(), "..") != parts.end()) {
      struct stat here{};
      out.folderIsRoot = ::fstat(fd, &here) == 0 && here.st_dev == driveRoots[drive - 1].dev &&
                         here.st_ino == driveRoots[drive - 1].ino;
    }
    return kDosOk;
  }

  // The walk: each component matched ignoring case and opened with O_NOFOLLOW from the one
  // before; ".." drops the last component taken, and at the root stays there.
  std::vector<UniqueFd> stack;  // the folders below the root; depth <= kMaxPathComponents
  auto top = [&] { return stack.empty() ? rootFd : stack.back().get(); };
  for (std::string_view c : parts) {
    if (c == ".") continue;
    if (c == "..") {
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    bool exists = false;
    std::string host = lookupName(top(), c, exists);
    if (!exists) return kDosErrPathNotFound;
    UniqueFd next(::openat(top(), host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return kDosErrPathNotFound;  // a file, a symbolic link, no access
    stack.push_back(std::move(next));
  }
  out.folderIsRoot = stack.empty();
  if (stack.empty()) {
    out.folderFd = rootFd;
  } else {
    out.owned = std::move(stack.back());
    out.folderFd = out.owned.get();
  }
  return kDosOk;
}

// --- Handles ---------------------------------------------------------------------------------

int fdOf(uint16_t handle) {
  if (handle < kFirstHandle || handle - kFirstHandle >= static_cast<int>(kMaxHandles)) return -1;
  return handleFds[handle - kFirstHandle];
}

bool handleFree() {
  return std::any_of(handleFds.begin(), handleFds.end(), [](int fd) { return fd < 0; });
}

DosResult addHandle(UniqueFd fd) {
  for (size_t i = 0; i < kMaxHandles; ++i) {
    if (handleFds[i] < 0) {
      handleFds[i] = fd.release();
      return success(static_cast<uint32_t>(kFirstHandle + i));
    }
  }
  return fail(kDosErrTooManyOpenFiles);
}

// Opens a regular file under `folder` without following a symbolic link and without blocking
// on a FIFO or a device; anything but a regular file is refused.
DosResult openRegular(const ResolvedPath& rp, int flags, bool mayCreate) {
  if (rp.last.empty()) return fail(kDosErrAccessDenied);  // a folder, not a file
  bool exists = false;
  std::string host = lookupName(rp.folder(), rp.last, exists, rp.identity());
  if (!exists && !mayCreate) return fail(kDosErrFileNotFound);
  struct stat st{};
  if (exists && ::fstatat(rp.folder(), host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(st.st_mode))
    return fail(kDosErrAccessDenied);
  UniqueFd fd(::openat(rp.folder(), host.c_str(),
                       flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (!fd.valid()) return fail(errorFromErrno(errno, kDosErrFileNotFound));
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(kDosErrAccessDenied);
  int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
  return addHandle(std::move(fd));
}

// --- Times -----------------------------------------------------------------------------------

void toDosTime(time_t t, uint16_t& dosDate, uint16_t& dosTime) {
  struct tm tm{};
  if (::localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) {
    dosDate = (1 << 5) | 1;  // 1980-01-01 00:00, the earliest DOS time
    dosTime = 0;
    return;
  }
  int year = std::min(tm.tm_year - 80, 127);
  dosDate = static_cast<uint16_t>((year << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  dosTime = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

bool fromDosTime(uint16_t dosDate, uint16_t dosTime, timespec& out) {
  int day = dosDate & 31, month = (dosDate >> 5) & 15, year = 1980 + (dosDate >> 9);
  int sec = (dosTime & 31) * 2, min = (dosTime >> 5) & 63, hour = dosTime >> 11;
  if (day < 1 || month < 1 || month > 12 || hour > 23 || min > 59 || sec > 59) return false;
  struct tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  tm.tm_isdst = -1;
  time_t t = ::mktime(&tm);
  if (t == static_cast<time_t>(-1)) return false;
  out.tv_sec = t;
  out.tv_nsec = 0;
  return true;
}

// --- Searches --------------------------------------------------------------------------------

struct FoundEntry {
  std::string name;  // code page 437
  uint8_t attribute = 0;
  uint16_t date = 0, time = 0;
  uint32_t size = 0;
};

struct Search {
  uint32_t id = 0;  // 0: free
  std::vector<FoundEntry> entries;
  size_t next = 0;
};

std::array<Search, kMaxSearches> searches;
uint32_t lastSearchId = 0;
std::array<uint8_t, kDtaBytes> defaultArea{};
std::span<uint8_t> transferArea = defaultArea;

FoundEntry entryFromStat(std::string name, const struct stat& st) {
  FoundEntry e;
  e.name = std::move(name);
  if (S_ISDIR(st.st_mode)) {
    e.attribute = kDosAttrFolder;
  } else {
    e.attribute = kDosAttrArchive;
    e.size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
  }
  if ((st.st_mode & S_IWUSR) == 0) e.attribute |= kDosAttrReadOnly;
  toDosTime(st.st_mtime, e.date, e.time);
  return e;
}

// Puts the next entry of a search into the transfer area.
DosResult deliver(Search& s) {
  if (s.next >= s.entries.size() || transferArea.size() < kDtaBytes) {
    s.id = 0;
    s.entries.clear();
    return fail(kDosErrNoMoreFiles);
  }
  const FoundEntry& e = s.entries[s.next++];
  std::fill(transferArea.begin(), transferArea.begin() + kDtaBytes, 0);
  put32(transferArea, kDtaSearchState, s.id);
  transferArea[kDtaAttribute] = e.attribute;
  put16(transferArea, kDtaTime, e.time);
  put16(transferArea, kDtaDate, e.date);
  put32(transferArea, kDtaSize, e.size);
  size_t n = std::min(e.name.size(), kDtaNameBytes - 1);
  std::copy_n(e.name.begin(), n, transferArea.begin() + kDtaName);
  return success();
}

}  // namespace

// --- Drive map -------------------------------------------------------------------------------

int systemBeneathOpen(int dirFd, const char* path, int flags) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, dirFd, path, &how, sizeof how));
}

BeneathOpen setBeneathOpen(BeneathOpen open) {
  BeneathOpen previous = beneathOpen;
  beneathOpen = open;
  beneathOpenRefused = false;
  forgetKeptFolder();
  return previous;
}

bool setDosDrive(char letter, const std::string& dir) {
  uint8_t l = foldAscii(static_cast<uint8_t>(letter));
  if (l < 'A' || l > 'Z' || dir.empty()) return false;
  driveFolders[l - 'A'] = dir;
  return true;
}

void clearDosDrives() {
  for (std::string& f : driveFolders) f.clear();
  for (int& fd : handleFds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  for (Search& s : searches) s = Search{};
  forgetKeptFolder();
  folderNames.clear();
  closeDriveRoots();
}

std::string dosDriveFolder(uint8_t driveNumber) {
  if (driveNumber < 1 || driveNumber > kDriveCount) return "";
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

namespace int21 {

uint8_t defaultDrive() {
  for (int i = 2; i < kDriveCount; ++i)
    if (!driveFolders[i].empty()) return static_cast<uint8_t>(i);
  return 2;
}

DosResult currentFolder(uint8_t drive, std::string& folder) {
  folder.clear();
  if (drive == 0) drive = static_cast<uint8_t>(defaultDrive() + 1);
  std::string host = dosDriveFolder(drive);
  struct stat st{};
  if (host.empty() || ::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail(kDosErrBadDrive);
  return success();
}

DosResult create(std::string_view path) {
  ResolvedPath rp;
  if (uint16_t e = resolvePath(path, rp)) return fail(e);
  return openRegular(rp, O_RDWR | O_CREAT | O_TRUNC, true);
}

DosResult createNew(std::string_view path) {
  ResolvedPath rp;
  if (uint16_t e = resolvePath(path, rp)) return fail(e);
  if (rp.last.empty()) return fail(kDosErrAccessDenied);
  bool exists = false;
  std::string host = lookupName(rp.folder(), rp.last, exists, rp.identity());
  if (exists) return fail(kDosErrFileExists);
  if (!handleFree()) return fail(kDosErrTooManyOpenFiles);  // before anything is made
  // O_EXCL makes a new regular file or nothing: a name that appeared meanwhile (a link
  // included) is never opened.
  UniqueFd fd(::openat(rp.folder(), host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0644));
  if (!fd.valid())
    return fail(errno == EEXIST ? kDosErrFileExists : errorFromErrno(errno, kDosErrPathNotFound));
  return addHandle(std::move(fd));
}

DosResult open(std::string_view path, uint8_t mode) {
  static constexpr int kFlags[] = {O_RDONLY, O_WRONLY, O_RDWR};
  if (mode > kDosOpenReadWrite) return fail(kDosErrBadAccessMode);
  ResolvedPath rp;
  if (uint16_t e = resolvePath(path, rp)) return fail(e);
  return openRegular(rp, kFlags[mode], false);
}

DosResult close(uint16_t handle) {
  int fd = fdOf(handle);
  if (fd < 0) return fail(kDosErrBadHandle);
  handleFds[handle - kFirstHandle] = -1;
  ::close(fd);
  return success();
}

DosResult read(uint16_t handle, std::span<uint8_t> buffer) {
  int fd = fdOf(handle);
  if (fd < 0) return fail(kDosErrBadHandle);
  size_t want = std::min<size_t>(buffer.size(), kMaxCount);
  size_t got = 0;
  while (got < want) {  // each pass reads at least one byte or ends
    ssize_t n = ::read(fd, buffer.data() + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (got == 0) return fail(kDosErrReadFault);
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return success(static_cast<uint32_t>(got));
}

DosResult write(uint16_t handle, std::span<const uint8_t> data) {
  int fd = fdOf(handle);
  if (fd < 0) return fail(kDosErrBadHandle);
  if (data.empty()) {
    off_t pos = ::lseek(fd, 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(fd, pos) != 0) return fail(errorFromErrno(errno, kDosErrWriteFault));
    return success(0);
  }
  size_t want = std::min<size_t>(data.size(), kMaxCount);
  size_t done = 0;
  while (done < want) {  // each pass writes at least one byte or ends
    ssize_t n = ::write(fd, data.data() + done, want - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (done > 0) break;  // a short count: the caller sees the disk is full
      uint16_t e = errorFromErrno(errno, kDosErrWriteFault);
      return fail(e == kDosErrAccessDenied ? kDosErrWriteFault : e);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return success(static_cast<uint32_t>(done));
}

DosResult seek(uint16_t handle, uint8_t origin, uint32_t offset) {
  int fd = fdOf(handle);
  if (fd < 0) return fail(kDosErrBadHandle);
  int64_t base = 0;
  int64_t delta = static_cast<int32_t>(offset);  // CX:DX is signed from the current or the end
  if (origin == kDosSeekStart) {
    delta = offset;  // and unsigned from the start
  } else if (origin == kDosSeekCurrent) {
    off_t cur = ::lseek(fd, 0, SEEK_CUR);
    if (cur < 0) return fail(kDosErrSeek);
    base = cur;
  } else if (origin == kDosSeekEnd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return fail(kDosErrSeek);
    base = st.st_size;
  } else {
    return fail(kDosErrBadFunction);
  }
  int64_t target = base + delta;
  if (target < 0 || target > 0xFFFFFFFFLL) return fail(kDosErrSeek);
  if (::lseek(fd, static_cast<off_t>(target), SEEK_SET) < 0) return fail(kDosErrSeek);
  return success(static_cast<uint32_t>(target));
}

DosResult remove(std::string_view path) {
  ResolvedPath rp;
  if (uint16_t e = resolvePath(path, rp)) return fail(e);
  if (rp.last.empty()) return fail(kDosErrAccessDenied);
  bool exists = false;
  std::string host = lookupName(rp.folder(), rp.last, exists, rp.identity());
  if (!exists) return fail(kDosErrFileNotFound);
  struct stat st{};
  if (::fstatat(rp.folder(), host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(kDosErrFileNotFound);
  if (!S_ISREG(st.st_mode)) return fail(kDosErrAccessDenied);
  if (::unlinkat(rp.folder(), host.c_str(), 0) != 0)
    return fail(errorFromErrno(errno, kDosErrFileNotFound));
  return success();
}

DosResult makeFolder(std::string_view path) {
  ResolvedPath rp;
  if (uint16_t e = resolvePath(path, rp)) return fail(e);
  if (rp.last.empty()) return fail(kDosErrAccessDenied);
  bool exists = false;
  std::string host = lookupName(rp.folder(), rp.last, exists, rp.identity());
  if (exists) return fail(kDosErrAccessDenied);
  if (::mkdirat(rp.folder(), host.c_str(), 0755) != 0)
    return fail(errorFromErrno(errno, kDosErrPathNotFound));
  return success();
}

void setTransferArea(std::span<uint8_t> area) { transferArea = area; }

DosResult findFirst(std::string_view path, uint8_t attributeMask) {
  ResolvedPath rp;
  if (uint16_t e = resolvePath(path, rp)) return fail(e);
  std::string mask = rp.last.empty() ? "*.*" : rp.last;
  bool wantFolders = (attributeMask & kDosAttrFolder) != 0;

  std::vector<FoundEntry> found;
  std::vector<std::string> names;
  if (!listFolder(rp.folder(), names)) return fail(kDosErrPathNotFound);
  struct stat st{};
  for (const std::string& host : names) {
    if (::fstatat(rp.folder(), host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    bool isFolder = S_ISDIR(st.st_mode);
    if (!isFolder && !S_ISREG(st.st_mode)) continue;  // links, devices, FIFOs, sockets
    if (isFolder && !wantFolders) continue;
    std::string name = utf8ToCp437(host);
    if (!matchesMask(mask, name)) continue;
    found.push_back(entryFromStat(std::move(name), st));
  }
  // Sorted as they are listed (code page 437), then "." and ".." in front.
  std::sort(found.begin(), found.end(),
            [](const FoundEntry& a, const FoundEntry& b) { return lessFolded(a.name, b.name); });
  if (!rp.folderIsRoot && wantFolders && ::fstat(rp.folder(), &st) == 0) {
    std::vector<FoundEntry> dots;
    for (const char* dot : {".", ".."})
      if (matchesMask(mask, dot)) dots.push_back(entryFromStat(dot, st));
    found.insert(found.begin(), dots.begin(), dots.end());
  }
  if (found.empty()) return fail(kDosErrNoMoreFiles);

  Search* slot = &searches[0];
  for (Search& s : searches)
    if (s.id < slot->id) slot = &s;  // a free slot (id 0) or the oldest search
  slot->id = ++lastSearchId == 0 ? ++lastSearchId : lastSearchId;
  slot->entries = std::move(found);
  slot->next = 0;
  return deliver(*slot);
}

DosResult findNext() {
  if (transferArea.size() < kDtaBytes) return fail(kDosErrNoMoreFiles);
  uint32_t id = le32(transferArea, kDtaSearchState);
  if (id == 0) return fail(kDosErrNoMoreFiles);
  for (Search& s : searches)
    if (s.id == id) return deliver(s);
  return fail(kDosErrNoMoreFiles);
}

DosResult setFileTime(uint16_t handle, uint16_t dosDate, uint16_t dosTime) {
  int fd = fdOf(handle);
  if (fd < 0) return fail(kDosErrBadHandle);
  timespec times[2] = {{0, UTIME_OMIT}, {}};
  if (!fromDosTime(dosDate, dosTime, times[1])) return fail(kDosErrBadData);
  if (::futimens(fd, times) != 0) return fail(kDosErrAccessDenied);
  return success();
}

}  // namespace int21

bool setDosFileTime(uint16_t handle, uint16_t dosDate, uint16_t dosTime) {
  return int21::setFileTime(handle, dosDate, dosTime).ok();
}

bool setDosFileTime(std::string_view path, uint16_t dosDate, uint16_t dosTime) {
  timespec times[2] = {{0, UTIME_OMIT}, {}};
  if (!fromDosTime(dosDate, dosTime, times[1])) return false;
  ResolvedPath rp;
  if (resolvePath(path, rp) != kDosOk || rp.last.empty()) return false;
  bool exists = false;
  std::string host = lookupName(rp.folder(), rp.last, exists, rp.identity());
  struct stat st{};
  if (!exists || ::fstatat(rp.folder(), host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode))
    return false;
  return ::utimensat(rp.folder(), host.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace kv
