// Recovered files are written under a temporary name in their folder and renamed into place once
// their last byte and their time are set, so that a file under its final name is always whole:
// a program killed mid-copy (SIGKILL, the out-of-memory killer, a power cut) leaves at most a
// temporary file, which the next run writing in that folder removes.
//
// The temporary name is hidden and recognisable: ".NAME.korvedan-part", with a number before
// the suffix when that name is taken (".NAME.2.korvedan-part"), and NAME cut short when the whole
// would not fit the host's name length. A writer holds a shared lock (flock) on each folder it
// makes temporary files in for as long as it may (one lock per folder, not per file), and a run
// sweeps a folder only when it can lock it alone, so it never removes a file another live
// program is still filling; a killed program's locks go with it. A temporary file locked for
// itself (as programs did before the folder lock) is left alone as well.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

inline constexpr std::string_view kPartSuffix = ".korvedan-part";

// The temporary name of `name` (a host name, one component): attempt 0 is ".NAME.korvedan-part",
// attempt n > 0 ".NAME.n.korvedan-part"; NAME is cut at a UTF-8 character boundary so that the
// whole is at most nameMax bytes.
std::string partNameFor(std::string_view name, unsigned attempt, size_t nameMax);
// True for a name partNameFor can give.
bool isPartName(std::string_view name);

// Makes a new temporary file for `name` in folderFd (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0644,
// read-write), a folder the caller holds (holdFolderForParts); `partName` receives its name. The descriptor, or -1 with errno set.
int createPartFile(int folderFd, std::string_view name, std::string& partName);

// Renames partName to name in folderFd: over what is there when `replace`, otherwise only when
// nothing of that name exists (EEXIST then, and the temporary file stays). 0 or an errno.
int placePartFile(int folderFd, const std::string& partName, const std::string& name,
                  bool replace);

// Takes the shared lock of a folder temporary files are made in, held as long as a descriptor of
// folderFd's open folder is (a copy made by dup shares it). Taken after the folder was swept.
void holdFolderForParts(int folderFd);

// Removes the temporary files in folderFd (a killed run's), unless a live writer holds the
// folder; regular files only, never one that is a disk being examined nor one locked for itself.
// At most kMaxFolderEntries are looked at.
void sweepPartFiles(int folderFd);

}  // namespace kv
