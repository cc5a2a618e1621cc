#include "platform/dos_host_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <list>
#include <map>
#include <set>

#include "base/cp437.h"
#include "platform/dos_host.h"

namespace kv {

namespace dos_paths {

// --- Names -----------------------------------------------------------------------------------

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

namespace {
bool utf8PathNames = false;  // set by LongNamePaths
}  // namespace

bool utf8Names() { return utf8PathNames; }

std::string hostComponent(std::string_view component) {
  return utf8PathNames ? std::string(component) : cp437ToUtf8(std::string(component));
}

namespace {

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

// Every event read from the queue is shown to the drive folders' path watches first (below).
void drivePathEvent(const inotify_event& e);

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

  // The queue's descriptor, made on first use; -1 when the host has none.
  int notifyFd() {
    if (notifyFd_ < 0) notifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return notifyFd_;
  }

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

  // True for the file systems whose changes all reach inotify (see localFileSystem).
  static bool local(const char* path) {
    struct statfs fs{};
    return ::statfs(path, &fs) == 0 && localType(fs);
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
    return ::fstatfs(dirFd, &fs) == 0 && localType(fs);
  }

  static bool localType(const struct statfs& fs) {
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
    if (notifyFd() < 0) return nullptr;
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
    drivePathEvent(e);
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

}  // namespace

// The host name in dirFd that a DOS name (code page 437) stands for: the entry whose name is the
// UTF-8 form exactly, else the first entry (in sorted order) equal to it ignoring case, else the
// UTF-8 form (for a new entry). `exists` tells which. A folder already cached answers from memory
// alone; any other is asked for the exact name first, then listed.
std::string lookupName(int dirFd, std::string_view dosName, bool& exists,
                       const KnownFolder* known) {
  if (utf8PathNames) {
    // Long names are host names: exactly the name given, whatever else the folder holds.
    struct stat st{};
    exists = ::fstatat(dirFd, std::string(dosName).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    return std::string(dosName);
  }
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

namespace {

// Each drive folder stays open between calls, but only as long as the folder found at its path
// is still that one, so a drive folder renamed or replaced is left for whatever now has its name,
// just as opening it afresh each time would do. A call looks the path up again, unless inotify
// watches the whole path: every folder from "/" down to the drive folder, each for its next
// component being deleted, moved away or replaced by a move, and for itself moving, going away or
// being unmounted. Any such event (or an overflowing queue) ends the watch, and the path is
// looked up again. Paths that are relative, hold a link, "." or "..", or cross a file system
// whose changes may come from elsewhere are always looked up.
struct DriveRoot {
  std::string path;
  UniqueFd fd;
  dev_t dev = 0;
  ino_t ino = 0;
  bool watched = false;
  bool rearm = false;               // an event ended the watch: place it again on the next call
  std::vector<int> watches;         // "/" first, the drive folder last
  std::vector<std::string> names;   // the component each watched folder leads to ("" the last)
};
std::array<DriveRoot, kDriveCount> driveRoots;

constexpr uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;
constexpr uint32_t kPathMask = IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | kSelfEvents |
                               IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD;

void unwatchDrivePath(DriveRoot& r) {
  r.watched = false;
  // A watch may be one the name cache placed on the same folder (inotify gives one per folder);
  // removing it makes the cache drop that folder, which only costs a listing.
  int notify = folderNames.notifyFd();
  for (int w : r.watches)
    if (notify >= 0) ::inotify_rm_watch(notify, w);
  r.watches.clear();
  r.names.clear();
}

void drivePathEvent(const inotify_event& e) {
  for (DriveRoot& r : driveRoots) {
    if (!r.watched) continue;
    if (e.mask & IN_Q_OVERFLOW) {
      unwatchDrivePath(r);
      r.rearm = true;
      continue;
    }
    for (size_t i = 0; i < r.watches.size(); ++i) {
      if (r.watches[i] != e.wd) continue;
      bool gone = (e.mask & (kSelfEvents | IN_IGNORED)) != 0;
      if (!gone && (e.mask & (IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) != 0 && e.len != 0)
        gone = std::string_view(e.name, ::strnlen(e.name, e.len)) == r.names[i];
      if (gone) {
        unwatchDrivePath(r);
        r.rearm = true;
        break;
      }
    }
  }
}

// Places the watches of r's path (see DriveRoot); r.watched tells whether it worked. Tried when
// the folder is opened and after an event ended the watch, never on every call.
void watchDrivePath(DriveRoot& r) {
  unwatchDrivePath(r);
  r.rearm = false;
  const std::string& path = r.path;
  if (path.empty() || path[0] != '/') return;
  std::vector<std::string> prefixes{"/"};
  std::vector<std::string> names;
  for (size_t at = 1; at < path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string_view c(path.data() + at, end - at);
    if (!c.empty()) {
      if (isDotName(c)) return;
      names.emplace_back(c);
      prefixes.push_back(prefixes.back() == "/" ? "/" + std::string(c)
                                                : prefixes.back() + "/" + std::string(c));
    }
    at = end + 1;
  }
  names.emplace_back();
  if (prefixes.size() > kMaxPathComponents) return;
  int notify = folderNames.notifyFd();
  if (notify < 0) return;
  std::vector<std::pair<dev_t, ino_t>> seen;
  for (const std::string& p : prefixes) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        !FolderNameCache::local(p.c_str()))
      return;
    seen.emplace_back(st.st_dev, st.st_ino);
  }
  if (seen.back() != std::make_pair(r.dev, r.ino)) return;
  r.names = std::move(names);
  for (size_t i = 0; i < prefixes.size(); ++i) {
    uint32_t mask = i + 1 < prefixes.size() ? kPathMask : (kSelfEvents | IN_ONLYDIR |
                                                            IN_DONT_FOLLOW | IN_MASK_ADD);
    int w = ::inotify_add_watch(notify, prefixes[i].c_str(), mask);
    if (w < 0) {
      unwatchDrivePath(r);
      return;
    }
    r.watches.push_back(w);
  }
  r.watched = true;
  // A folder swapped before its watch was placed is watched in its new form: the path is
  // followed again, and must still give the same folders; what happens after is an event.
  for (size_t i = 0; i < prefixes.size(); ++i) {
    struct stat st{};
    if (::lstat(prefixes[i].c_str(), &st) != 0 || seen[i] != std::make_pair(st.st_dev, st.st_ino)) {
      unwatchDrivePath(r);
      return;
    }
  }
  folderNames.drain();
}

// The drive folder's descriptor; `drained` is set when the events were applied on the way.
int driveRootFd(uint8_t drive, const std::string& folder, bool& drained) {
  DriveRoot& r = driveRoots[drive - 1];
  drained = false;
  if (r.watched && r.fd.valid() && r.path == folder) {
    folderNames.drain();
    drained = true;
    if (r.watched) return r.fd.get();
  }
  struct stat now{};
  if (::stat(folder.c_str(), &now) != 0 || !S_ISDIR(now.st_mode)) return -1;
  if (r.fd.valid() && r.path == folder && r.dev == now.st_dev && r.ino == now.st_ino) {
    if (r.rearm) watchDrivePath(r);
    return r.fd.get();
  }
  unwatchDrivePath(r);
  r.fd.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat opened{};
  if (!r.fd.valid() || ::fstat(r.fd.get(), &opened) != 0) {
    r.fd.reset(-1);
    return -1;
  }
  r.path = folder;
  r.dev = opened.st_dev;
  r.ino = opened.st_ino;
  watchDrivePath(r);
  return r.fd.get();
}

void closeDriveRoots() {
  for (DriveRoot& r : driveRoots) {
    unwatchDrivePath(r);
    r = DriveRoot{};
  }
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
  // The two ways of naming components never share a kept folder.
  return utf8PathNames ? "\x01" + key : key;
}

// The kept folder when it is the one `key` names on this drive and still where it was, its
// identity in `known` with the events applied; -1 otherwise.
int keptFolderFor(uint8_t drive, const DriveRoot& root, const std::string& key, bool drained,
                  KnownFolder& known) {
  if (!kept.fd.valid() || kept.drive != drive || kept.key != key || kept.rootDev != root.dev ||
      kept.rootIno != root.ino)
    return -1;
  if (!drained) folderNames.drain();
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
    relative += hostComponent(parts[i]);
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
    out.known = KnownFolder{driveRoots[drive - 1].dev, driveRoots[drive - 1].ino, false};
    out.identified = true;
    return kDosOk;
  }
  const bool plain = std::none_of(parts.begin(), parts.end(), isDotName);
  const DriveRoot& root = driveRoots[drive - 1];
  if (plain) {
    std::string key = joinedKey(parts);
    if (int fd = keptFolderFor(drive, root, key, drained, out.known); fd >= 0) {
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
  utf8PathNames = false;
  forgetKeptFolder();
  folderNames.clear();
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

namespace kv {

LongNamePaths::LongNamePaths(bool on) : previous_(dos_paths::utf8PathNames) {
  dos_paths::utf8PathNames = on;
}
LongNamePaths::~LongNamePaths() { dos_paths::utf8PathNames = previous_; }

}  // namespace kv
