#include "platform/dos_host_folders.h"

#include <fcntl.h>
#include <sys/inotify.h>

#include <array>
#include <cstring>

namespace kv::dos_paths {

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

// A file handed to a writer thread is made through its folder's descriptor later, up to a
// writer queue's length after it was prepared; so its preparation need not apply the events
// first each time. Preparations apply them once every kHandOverDrainEvery files in a row; any
// other call applies them as before, which starts the count again. Reading the queue for each
// file cost a system call per file, most finding nothing or only the writers' own creations.
constexpr unsigned kHandOverDrainEvery = 32;
bool preparingHandOver = false;
unsigned handOversUndrained = 0;

constexpr uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;
constexpr uint32_t kPathMask = IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | kSelfEvents |
                               IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD;

void unwatchDrivePath(DriveRoot& r) {
  r.watched = false;
  // A watch may be one the name cache placed on the same folder (inotify gives one per folder);
  // removing it makes the cache drop that folder, which only costs a listing.
  int notify = folderEventsFd();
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
  int notify = folderEventsFd();
  if (notify < 0) return;
  setPathEventHandler(drivePathEvent);
  std::vector<std::pair<dev_t, ino_t>> seen;
  for (const std::string& p : prefixes) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        !isLocalFolder(p.c_str()))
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
  drainFolderEvents();
}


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

// The identities of the folders that each leading run of `parts` names beneath rootFd, the
// last one being `folder` when it is open already (-1: opened too); `open` receives the folders
// opened. False when one cannot be opened.
bool folderChain(BeneathOpen beneathOpen, int rootFd, const std::vector<std::string_view>& parts,
                 int folder, std::vector<KeptFolder::Link>& chain, std::vector<UniqueFd>& open) {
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

}  // namespace

// The drive folder's descriptor; `drained` is set when the events were applied on the way.
int driveRootFd(uint8_t drive, const std::string& folder, bool& drained) {
  DriveRoot& r = driveRoots[drive - 1];
  drained = false;
  if (r.watched && r.fd.valid() && r.path == folder) {
    // The events are taken as applied: a later call of this one applies them.
    if (preparingHandOver && handOversUndrained + 1 < kHandOverDrainEvery) {
      ++handOversUndrained;
      drained = true;
      return r.fd.get();
    }
    drainFolderEvents();
    handOversUndrained = 0;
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

HandOverPreparation::HandOverPreparation() { preparingHandOver = true; }
HandOverPreparation::~HandOverPreparation() { preparingHandOver = false; }

KnownFolder driveRootIdentity(uint8_t drive) {
  return KnownFolder{driveRoots[drive - 1].dev, driveRoots[drive - 1].ino, false};
}

void closeDriveRoots() {
  handOversUndrained = 0;
  for (DriveRoot& r : driveRoots) {
    unwatchDrivePath(r);
    r = DriveRoot{};
  }
}

void forgetKeptFolder() { kept = KeptFolder{}; }

std::string joinedKey(const std::vector<std::string_view>& parts) {
  std::string key;
  for (std::string_view c : parts) {
    if (!key.empty()) key += '\\';
    key += c;
  }
  // The two ways of naming components never share a kept folder.
  return utf8Names() ? "\x01" + key : key;
}

// The kept folder when it is the one `key` names on this drive and still where it was, its
// identity in `known` with the events applied; -1 otherwise.
int keptFolderFor(uint8_t drive, const std::string& key, bool drained, KnownFolder& known) {
  const DriveRoot& root = driveRoots[drive - 1];
  if (!kept.fd.valid() || kept.drive != drive || kept.key != key || kept.rootDev != root.dev ||
      kept.rootIno != root.ino)
    return -1;
  if (!drained) drainFolderEvents();
  for (size_t i = 0; i < kept.chain.size(); ++i) {
    const KeptFolder::Link& link = kept.chain[i];
    uint64_t removals = 0;
    bool above = i + 1 < kept.chain.size();
    if (!cachedRemovals(link.dev, link.ino, removals) || (above && removals != link.removals)) {
      forgetKeptFolder();
      return -1;
    }
  }
  known = KnownFolder{kept.chain.back().dev, kept.chain.back().ino, true};
  return kept.fd.get();
}

// Keeps `folder`, which `parts` (existing folders under their exact names, no "." or "..") name
// beneath the drive folder, once every folder on the way is in the name cache (each is listed
// into it if need be; it then moves out of `folder`); false when it is not kept.
bool keepFolder(uint8_t drive, int rootFd, const std::vector<std::string_view>& parts,
                UniqueFd& folder, BeneathOpen beneathOpen, KnownFolder& known) {
  const DriveRoot& root = driveRoots[drive - 1];
  forgetKeptFolder();
  if (parts.size() + 1 > kMaxCachedFolders) return false;  // the cache could not hold them all
  drainFolderEvents();
  std::vector<KeptFolder::Link> chain{{root.dev, root.ino, 0}};
  // The drive folder first: on a file system the cache does not serve, that ends it at once.
  if (!cachedRemovals(root.dev, root.ino, chain[0].removals, rootFd)) return false;
  std::vector<UniqueFd> open;
  if (!folderChain(beneathOpen, rootFd, parts, folder.get(), chain, open)) return false;
  for (size_t i = 1; i < chain.size(); ++i) {
    int fd = i + 1 < chain.size() ? open[i - 1].get() : folder.get();
    if (!cachedRemovals(chain[i].dev, chain[i].ino, chain[i].removals, fd)) return false;
  }
  // Every folder is watched now. One replaced or moved before its watch was placed would go
  // unnoticed, so the path is followed again: the same folders, with their counts unchanged
  // (listing one may also have evicted another), make the chain sound from here on.
  std::vector<KeptFolder::Link> again{chain[0]};
  std::vector<UniqueFd> reopened;
  if (!folderChain(beneathOpen, rootFd, parts, -1, again, reopened)) return false;
  drainFolderEvents();
  for (size_t i = 0; i < chain.size(); ++i) {
    uint64_t now = 0;
    if (again[i].dev != chain[i].dev || again[i].ino != chain[i].ino ||
        !cachedRemovals(chain[i].dev, chain[i].ino, now) || now != chain[i].removals)
      return false;
  }
  kept.drive = drive;
  kept.key = joinedKey(parts);
  kept.rootDev = root.dev;
  kept.rootIno = root.ino;
  kept.fd = std::move(folder);
  kept.chain = std::move(chain);
  known = KnownFolder{kept.chain.back().dev, kept.chain.back().ino, false};
  return true;
}
}  // namespace kv::dos_paths
