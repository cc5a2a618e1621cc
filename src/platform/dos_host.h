// The DOS services (interrupt 21h) that the system uses, over host folders.
//
// Drive letters stand for host folders. A DOS path "L:\A\B\NAME.EXT" (code page 437 bytes) names
// the entry A/B/NAME.EXT under the folder of L. Each component is matched case-insensitively
// against what exists, code page 437 becomes UTF-8 in host names (and back in listings), "." and
// ".." are resolved without ever leaving the drive's folder (".." at the root stays at the root),
// and a component holding "/" or NUL is refused.
//
// Containment: every call looks the drive folder's path up again (its descriptor is kept only
// while the path still leads to the same folder). The folders of a path are then opened in one
// call with openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS) from the drive
// folder when each exists under exactly its name, so the kernel refuses any symbolic link and any
// escape. Otherwise (a name in another case, a climb above the root, a link, a host without
// openat2) every component is opened with openat(..., O_NOFOLLOW) relative to the folder before
// it, and ".." is resolved on the names already taken: either way a symbolic link is never
// followed, whether it points inside the drive folder or out of it, and ".." at the root stays
// at the root. The folder of the last path is kept open for the next call only while inotify
// watches every folder from the drive folder down to it and has reported none of them moved or
// gone and no entry removed above it.
//
// Each drive's current folder is its root. Handles are small integers from 5 up (0 to 4 belong
// to the standard devices, so 0 never names a file here). Files are opened without O_APPEND, new
// files get mode 0644 and new folders 0755. Writes go straight to the host file.
//
// A file of a disk being examined (dos_host_guard.h) is never created over, truncated, opened
// for writing or deleted, and no folder is made in its place: kDosErrExaminedDisk.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace kv {

// DOS error codes returned in AX with the carry flag set.
inline constexpr uint16_t kDosOk = 0;
inline constexpr uint16_t kDosErrBadFunction = 0x01;
inline constexpr uint16_t kDosErrFileNotFound = 0x02;
inline constexpr uint16_t kDosErrPathNotFound = 0x03;
inline constexpr uint16_t kDosErrTooManyOpenFiles = 0x04;
inline constexpr uint16_t kDosErrAccessDenied = 0x05;
inline constexpr uint16_t kDosErrBadHandle = 0x06;
inline constexpr uint16_t kDosErrBadAccessMode = 0x0C;
inline constexpr uint16_t kDosErrBadData = 0x0D;
inline constexpr uint16_t kDosErrBadDrive = 0x0F;
inline constexpr uint16_t kDosErrNoMoreFiles = 0x12;
inline constexpr uint16_t kDosErrSeek = 0x19;
inline constexpr uint16_t kDosErrWriteFault = 0x1D;
inline constexpr uint16_t kDosErrReadFault = 0x1E;
inline constexpr uint16_t kDosErrDiskFull = 0x27;
inline constexpr uint16_t kDosErrFileExists = 0x50;

// Attribute bits of a directory entry.
inline constexpr uint8_t kDosAttrReadOnly = 0x01;
inline constexpr uint8_t kDosAttrHidden = 0x02;
inline constexpr uint8_t kDosAttrSystem = 0x04;
inline constexpr uint8_t kDosAttrVolume = 0x08;
inline constexpr uint8_t kDosAttrFolder = 0x10;
inline constexpr uint8_t kDosAttrArchive = 0x20;

// Open modes of function 3Dh.
inline constexpr uint8_t kDosOpenRead = 0;
inline constexpr uint8_t kDosOpenWrite = 1;
inline constexpr uint8_t kDosOpenReadWrite = 2;

// Origins of function 42h.
inline constexpr uint8_t kDosSeekStart = 0;
inline constexpr uint8_t kDosSeekCurrent = 1;
inline constexpr uint8_t kDosSeekEnd = 2;

// Disk transfer area of find first/next, laid out as DOS fills it: bytes 0-20 hold the search
// state, then the attribute (21), time (22), date (24), size (26) and the NUL-terminated name
// (30). DOS keeps 13 bytes for an 8.3 name; host names can be longer, so the name field here has
// room for a whole host name (255 bytes and the NUL). The other offsets are DOS's own.
inline constexpr size_t kDtaSearchState = 0;
inline constexpr size_t kDtaAttribute = 21;
inline constexpr size_t kDtaTime = 22;
inline constexpr size_t kDtaDate = 24;
inline constexpr size_t kDtaSize = 26;
inline constexpr size_t kDtaName = 30;
inline constexpr size_t kDtaNameBytes = 256;
inline constexpr size_t kDtaBytes = kDtaName + kDtaNameBytes;

// Result of a service: error 0 (carry clear) with the value in AX (or DX:AX), or a DOS error.
struct DosResult {
  uint16_t error = kDosOk;
  uint32_t value = 0;
  bool ok() const { return error == kDosOk; }
};

// --- Drive map -----------------------------------------------------------------------------
// Maps letter (A-Z, either case) to a host folder. False for a letter outside A-Z or an empty dir.
bool setDosDrive(char letter, const std::string& dir);
// Forgets every mapping (the defaults apply again) and closes every open handle and search.
void clearDosDrives();
// The host folder of a drive number (1 = A:, 2 = B:, 3 = C: ...), or "" when the letter does not
// exist. A: is the current directory unless mapped; C: is the current directory while no letter
// from C: to Z: is mapped.
std::string dosDriveFolder(uint8_t driveNumber);

// Opens the folder path (UTF-8, "/" between components) beneath the folder dirFd, following no
// symbolic link and never leaving dirFd; a descriptor, or -1 with errno set. The default is the
// system's openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS. A host
// that answers ENOSYS or EPERM (openat2 missing or filtered out) is not asked again: the
// component walk serves every later path.
using BeneathOpen = int (*)(int dirFd, const char* path, int flags);
int systemBeneathOpen(int dirFd, const char* path, int flags);
// Replaces it (nullptr: the component walk alone) and forgets a refusal; the previous one.
BeneathOpen setBeneathOpen(BeneathOpen open);

// The most one int21::writeLarge writes (its count is a 32-bit value).
inline constexpr uint32_t kDosMaxLargeWrite = 0x40000000;

namespace int21 {

// 19h: the default drive, 0 = A:. The lowest mapped letter from C: on (C: without mappings).
uint8_t defaultDrive();
// 47h: the current folder of drive (0 = default, 1 = A: ...) without drive or leading backslash.
// Succeeds (always with "", the root) iff the letter exists and its folder is there.
DosResult currentFolder(uint8_t drive, std::string& folder);

// 3Ch: creates or truncates a file (read-write). Value: the handle.
DosResult create(std::string_view path);
// 5Bh: creates a file only when nothing of that name (in any case) exists: kDosErrFileExists
// then, and nothing is made when no handle is free. Value: the handle.
// With nameBeingWritten, the file made is also named as the file being written
// (nameNewFileBeingWritten), from the same resolution of its path.
DosResult createNew(std::string_view path, bool nameBeingWritten = false);
// Creates a file that takes its final name only when it is whole: it is made new under a
// temporary name beside `path` (platform/part_files.h), after the folder's leftover temporary
// files of an earlier, killed run are swept (once per folder and process). placePart gives it
// its name; closed before that, it is removed. A DOS name stands for the entry it matches in any
// case, which placePart replaces when asked to. Value: the handle. With nameBeingWritten, the
// temporary file is named as the file being written, for the fatal-signal handlers.
DosResult createPart(std::string_view path, bool nameBeingWritten = false);
// Renames the file of a createPart handle (still open) into place: over an existing file when
// `replace`, else only where nothing of that name exists (kDosErrFileExists, and the file keeps
// its temporary name). A folder, a link or a disk being examined there is never replaced.
DosResult placePart(uint16_t handle, bool replace);
// What path names, without following a link: nothing, a regular file (with its size), a disk
// being examined, or something else (a folder, a link, a device).
struct EntryInfo {
  enum Kind : uint8_t { none, file, examined, other } kind = none;
  uint64_t size = 0;
};
DosResult entryAt(std::string_view path, EntryInfo& info);
// 3Dh: opens an existing file with mode kDosOpenRead / kDosOpenWrite / kDosOpenReadWrite.
DosResult open(std::string_view path, uint8_t mode);
// 3Eh.
DosResult close(uint16_t handle);
// 3Fh: reads up to buffer.size() bytes (at most 65535). Value: bytes read (0 at the end).
DosResult read(uint16_t handle, std::span<uint8_t> buffer);
// 40h: writes data (at most 65535 bytes). Value: bytes written. A write of 0 bytes sets the file
// size to the current position, as DOS does. A full host file system (ENOSPC, EDQUOT, EFBIG)
// before any byte fits is kDosErrDiskFull; after some bytes it shows as a short count.
DosResult write(uint16_t handle, std::span<const uint8_t> data);
// The same write with no 16-bit limit, for the host's own large blocks (recovered files and
// images gathered in memory): at most kDosMaxLargeWrite bytes, the rest left unwritten. The
// handle, the full-disk mapping and the short count are those of 40h; a write of 0 bytes writes
// nothing and leaves the file's size alone.
DosResult writeLarge(uint16_t handle, std::span<const uint8_t> data);
// 42h: moves the position from origin by offset, the CX:DX pair: unsigned from the start,
// signed (two's complement) from the current position or the end. Value: the new position.
// A position before the start or beyond 4 GiB - 1 is refused and the position is kept.
DosResult seek(uint16_t handle, uint8_t origin, uint32_t offset);
// The same move from the start to any 64-bit position, for files of 4 GiB and more: a position
// past the end leaves a hole (read as zeros, taking no room where the host allows) that the next
// write, or a write of 0 bytes there, makes part of the file. Value: the low 32 bits of it.
DosResult seekLarge(uint16_t handle, uint64_t position);
// 41h: deletes a file (never a folder).
DosResult remove(std::string_view path);
// 39h: creates a folder. kDosErrFileExists when a folder (not a link) of that name exists,
// made by anyone, before or meanwhile.
DosResult makeFolder(std::string_view path);
// Makes a symbolic link whose target is `target`, stored as it is and never followed: the link
// is made in the folder `path` resolves to (beneath its drive folder, no link followed on the
// way), and given the time `modifiedNtfs` (100 ns units since 1601; 0 leaves the host's) without
// following it. kDosErrFileExists when anything of that name exists.
DosResult makeLink(std::string_view path, const std::string& target, uint64_t modifiedNtfs);

// 1Ah: where find first/next put their results (the caller's area, not owned). An area shorter
// than kDtaBytes receives nothing: the searches then end at once.
void setTransferArea(std::span<uint8_t> area);
// 4Eh: path ends with a name or a mask of "*" and "?" ("*.*" matches everything). Entries are
// regular files and folders (symbolic links and devices are not listed), sorted by name, with
// "." and ".." first except at a drive's root. Folders are listed only when mask holds 10h.
DosResult findFirst(std::string_view path, uint8_t attributeMask);
// 4Fh: the next entry of the search in the transfer area; kDosErrNoMoreFiles at the end.
DosResult findNext();

// 5701h: sets the modification time of an open file from a DOS date and time.
DosResult setFileTime(uint16_t handle, uint16_t dosDate, uint16_t dosTime);

}  // namespace int21

// A folder that new files are made in by another thread (NewFileWriter): a descriptor of its
// own, closed when the last file that names it is done with it.
class NewFileFolder {
 public:
  explicit NewFileFolder(int fd, dev_t dev, ino_t ino) : fd_(fd), dev_(dev), ino_(ino) {}
  ~NewFileFolder();
  NewFileFolder(const NewFileFolder&) = delete;
  NewFileFolder& operator=(const NewFileFolder&) = delete;
  int fd() const { return fd_; }
  bool is(dev_t dev, ino_t ino) const { return dev_ == dev && ino_ == ino; }

 private:
  int fd_;
  dev_t dev_;
  ino_t ino_;
};

// Where a new file is to be made: the folder and the host name in it (one component).
struct NewFileTarget {
  std::shared_ptr<NewFileFolder> folder;
  std::string name;
};

namespace int21 {

// Resolves path as createNew does, for a file that another thread makes later with
// O_CREAT | O_EXCL beneath target.folder: the same containment, and kDosErrFileExists (or
// kDosErrExaminedDisk) when a DOS name stands for an entry that exists in any case; a long name
// is tested by that creation alone. The folders of consecutive paths share one descriptor.
DosResult prepareNew(std::string_view path, NewFileTarget& target);

}  // namespace int21

// Long-name paths. While one lives, every service above that takes a path (and the examined-
// disk guard) reads the components of its paths as UTF-8 host names, matched exactly (host
// names are case-sensitive; no folding, no code-page conversion), and find first/next put host
// names in the transfer area as they are. Everything else holds as for DOS paths: the drive
// letter, "\" between components, "/" and NUL refused, "." and ".." kept beneath the drive
// folder, no link followed (openat2 RESOLVE_BENEATH, or the component walk), no write to a disk
// being examined. Scopes nest; the previous way comes back when one ends.
class LongNamePaths {
 public:
  explicit LongNamePaths(bool on = true);
  ~LongNamePaths();
  LongNamePaths(const LongNamePaths&) = delete;
  LongNamePaths& operator=(const LongNamePaths&) = delete;

 private:
  bool previous_;
};

// Sets the modification time of an open file, or of a file or folder named by a path, at full
// precision: seconds and nanoseconds since 1970-01-01 UTC. False on any failure.
bool setHostFileTime(uint16_t handle, int64_t seconds, uint32_t nanoseconds);
bool setHostPathTime(std::string_view path, int64_t seconds, uint32_t nanoseconds);

// A DOS date and time (local time) as a host time; false when either is invalid.
bool dosTimeToHost(uint16_t dosDate, uint16_t dosTime, timespec& out);

// Sets the modification time of an open file or of a file named by a DOS path (DOS packed date
// and time, local time). False on any failure, including an invalid date or time.
bool setDosFileTime(uint16_t handle, uint16_t dosDate, uint16_t dosTime);
bool setDosFileTime(std::string_view path, uint16_t dosDate, uint16_t dosTime);

}  // namespace kv
