// What the three parts of DOS path lookup give one another (dos_host_paths.h is what the DOS host
// uses of them). They call one way: path resolution (dos_host_paths.cpp) uses the kept folders
// (dos_host_kept.cpp: the drive folders kept open, the folder of the last path), and both use
// name lookup (dos_host_names.cpp: the folder name cache and its inotify queue). The queue's
// events for the kept folders' watches go to the handler they name.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_host.h"
#include "platform/dos_host_paths.h"

struct inotify_event;

namespace kv::dos_paths {

// --- Name lookup (dos_host_names.cpp) -------------------------------------------------------

// Folders whose names the cache keeps at most.
inline constexpr size_t kMaxCachedFolders = 32;

// The cache's inotify queue, made on first use; -1 when the host has none.
int folderEventsFd();
// Applies every change queued so far, showing each event to the path event handler first.
void drainFolderEvents();
// Where the queue's events are shown before the cache applies them (the drive folders' watches).
void setPathEventHandler(void (*handler)(const inotify_event&));
// The removal count of a cached folder, or false when it is not cached; with dirFd (the folder,
// open) it is listed when it is not cached yet.
bool cachedRemovals(dev_t dev, ino_t ino, uint64_t& count, int dirFd = -1);
// True when the file system holding `path` changes only through this host (never network or
// user-space file systems): only such folders are cached or watched.
bool isLocalFolder(const char* path);
// Forgets every cached folder and its watch.
void clearFolderNames();
// Sets what utf8Names() answers (LongNamePaths, resetPaths).
void setUtf8Names(bool on);

// --- Kept folders (dos_host_kept.cpp) -------------------------------------------------------

// The descriptor of drive `drive`'s folder `folder`, kept open while it is still the folder at
// that path; `drained` is set when the events were applied on the way. -1 when it cannot be
// opened.
int driveRootFd(uint8_t drive, const std::string& folder, bool& drained);
// The identity of drive `drive`'s folder as last opened by driveRootFd.
KnownFolder driveRootIdentity(uint8_t drive);
// Closes every drive folder and ends its watches.
void closeDriveRoots();
// The key of a path's components for the kept folder.
std::string joinedKey(const std::vector<std::string_view>& parts);
// The kept folder when it is the one `key` names on this drive and still where it was, its
// identity in `known` with the events applied; -1 otherwise.
int keptFolderFor(uint8_t drive, const std::string& key, bool drained, KnownFolder& known);
// Keeps `folder`, which `parts` (existing folders under their exact names, no "." or "..") name
// beneath the drive folder rootFd (opened with `open`), once every folder on the way is in the
// name cache; it then moves out of `folder`, and `known` receives its identity. False when it is
// not kept.
bool keepFolder(uint8_t drive, int rootFd, const std::vector<std::string_view>& parts,
                UniqueFd& folder, BeneathOpen open, KnownFolder& known);
// Gives up the kept folder.
void forgetKeptFolder();

}  // namespace kv::dos_paths
