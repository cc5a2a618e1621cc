#include "platform/dos_host_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <list>
#include <map>
#include <set>
#include <unordered_set>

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

namespace {

// Hands each entry of the folder other than "." and ".." to `visit` until it answers false; false
// when the folder cannot be read. A folder holds finitely many entries; readdir ends at its last.
template <class Visit>
bool eachEntry(int dirFd, Visit&& visit) {
  int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return false;
  }
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (!isDotName(n) && !visit(n)) break;
  }
  ::closedir(d);
  return true;
}

}  // namespace

// Names of a folder's entries other than "." and "..", sorted; at most kMaxFolderEntries.
bool listFolder(int dirFd, std::vector<std::string>& names) {
  if (!eachEntry(dirFd, [&names](std::string_view n) {
        names.emplace_back(n);
        return names.size() < kMaxFolderEntries;
      }))
    return false;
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
// come from elsewhere (network and user-space file systems) are never cached; an overflowing
// event queue drops every folder.
//
// A folder of kMaxFolderEntries entries or more (a mail store, a camera dump) keeps only the hash
// of each folded name it has held since it was listed, about 32 bytes an entry instead of two
// strings: a name whose hash it lacks is absent, and only one whose hash it has (an entry of that
// name, one removed since, or another name of the same hash) is looked for in the folder itself.
// So a copy into such a folder lists it once, not once per file.

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_ONLYDIR;

// Every event read from the queue is shown to the drive folders' path watches first
// (dos_host_kept.cpp), which name their handler when they place their first watch.
void (*pathEventHandler)(const inotify_event&) = nullptr;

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
  // A large folder: in place of byKey, the hash of each folded form it has held.
  bool large = false;
  std::unordered_set<uint64_t> hashes;
};

uint64_t keyHash(const std::string& key) { return std::hash<std::string>{}(key); }

uint64_t hostNameHash(std::string_view host) {
  return keyHash(foldedKey(utf8ToCp437(std::string(host))));
}

// The folder's entries, read once: their names while fewer than kMaxFolderEntries, else
// (`large` set, `names` emptied) the hash of every entry's folded form, however many; false when
// the folder cannot be read.
bool readFolderForCache(int dirFd, std::vector<std::string>& names, bool& large,
                        std::unordered_set<uint64_t>& hashes) {
  large = false;
  return eachEntry(dirFd, [&](std::string_view n) {
    if (large) {
      hashes.insert(hostNameHash(n));
      return true;
    }
    names.emplace_back(n);
    if (names.size() >= kMaxFolderEntries) {
      large = true;
      for (const std::string& name : names) hashes.insert(hostNameHash(name));
      names.clear();
    }
    return true;
  });
}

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
    if (f->large) return f->hashes.count(keyHash(foldedKey(dosName))) != 0 ? Result::unknown
                                                                           : Result::absent;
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
    CachedFolder f;
    bool large = false;
    if (::stat(self.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino ||
        !readFolderForCache(dirFd, names, large, f.hashes)) {
      dropWatch(watch);
      return nullptr;
    }
    if (folders_.size() >= kMaxCachedFolders) dropWatch(folders_.back().watch);
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.watch = watch;
    if (large) {
      f.large = true;
      f.count = f.hashes.size();
    } else {
      for (std::string& n : names) add(f, std::move(n));
    }
    folders_.push_front(std::move(f));
    return &folders_.front();
  }

  static void add(CachedFolder& f, std::string name) {
    std::string key = foldedKey(utf8ToCp437(name));
    if (f.large) {
      f.hashes.insert(keyHash(key));
      return;
    }
    if (f.byKey[key].insert(std::move(name)).second) ++f.count;
    if (f.count >= kMaxFolderEntries) makeLarge(f);
  }

  // The folder has grown to kMaxFolderEntries: from now on it keeps hashes alone.
  static void makeLarge(CachedFolder& f) {
    for (const auto& entry : f.byKey) f.hashes.insert(keyHash(entry.first));
    f.byKey.clear();
    f.large = true;
  }

  // An entry gone. A large folder keeps its hash: another entry may share it.
  static void erase(CachedFolder& f, const std::string& name) {
    if (f.large) return;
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
    if (pathEventHandler) pathEventHandler(e);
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
    } else if (e.mask & (IN_DELETE | IN_MOVED_FROM)) {
      erase(*it, name);
    }
  }

  int notifyFd_ = -1;
  std::list<CachedFolder> folders_;  // most recently used first
};

FolderNameCache folderNames;

// The first entry (in the order of listFolder) equal to dosName ignoring case, looked for among
// every entry of the folder, however many.
bool firstFoldedMatch(int dirFd, std::string_view dosName, std::string& match) {
  bool found = false;
  eachEntry(dirFd, [&](std::string_view entry) {
    std::string n(entry);
    if (equalsFolded(utf8ToCp437(n), dosName) && (!found || lessFolded(n, match))) {
      match = std::move(n);
      found = true;
    }
    return true;
  });
  return found;
}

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
  if (firstFoldedMatch(dirFd, dosName, result)) {
    exists = true;
    return result;
  }
  return host;
}

int folderEventsFd() { return folderNames.notifyFd(); }
void drainFolderEvents() { folderNames.drain(); }
bool cachedRemovals(dev_t dev, ino_t ino, uint64_t& count, int dirFd) {
  return folderNames.removals(dev, ino, count, dirFd);
}
void setPathEventHandler(void (*handler)(const inotify_event&)) { pathEventHandler = handler; }
bool isLocalFolder(const char* path) { return FolderNameCache::local(path); }
void clearFolderNames() { folderNames.clear(); }
void setUtf8Names(bool on) { utf8PathNames = on; }

}  // namespace dos_paths

LongNamePaths::LongNamePaths(bool on) : previous_(dos_paths::utf8Names()) {
  dos_paths::setUtf8Names(on);
}
LongNamePaths::~LongNamePaths() { dos_paths::setUtf8Names(previous_); }

}  // namespace kv
