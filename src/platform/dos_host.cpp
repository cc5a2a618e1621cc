#include "platform/dos_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/cp437.h"
#include "platform/dos_host_guard.h"
#include "platform/dos_host_paths.h"
#include "platform/part_files.h"

namespace kv {

namespace {

using namespace dos_paths;

constexpr uint16_t kFirstHandle = 5;       // 0-4: standard input, output, error, aux, printer
constexpr size_t kMaxHandles = 32;
constexpr size_t kMaxSearches = 8;         // searches DOS never closes; the oldest is reused
constexpr uint32_t kMaxCount = 65535;      // the 16-bit count of 3Fh and 40h
constexpr uint32_t kMaxLargeCount = kDosMaxLargeWrite;

// The folder the last prepareNew resolved, shared by the files prepared in it.
std::shared_ptr<NewFileFolder> newFileFolder;
// Slot i holds the host descriptor of handle 5 + i and owns it until close or clearDosDrives. Free
// slots must be -1, because 0 is a valid descriptor and a zero-filled table would look fully in
// use.
std::array<int, kMaxHandles> handleFds = [] {
  std::array<int, kMaxHandles> a{};
  a.fill(-1);
  return a;
}();

// A handle made by createPart: the file is filled under its temporary name in the folder and
// takes its final name at placePart; closed before that, it is removed.
struct PartHandle {
  UniqueFd folder;  // a descriptor of its own, valid while the handle is a temporary file
  std::string part;
  std::string final;
};
std::array<PartHandle, kMaxHandles> partHandles;

// The folders swept of leftover temporary files by this process (device, inode): each once.
std::set<std::pair<dev_t, ino_t>> sweptFolders;

// --- Errors ----------------------------------------------------------------------------------

uint16_t errorFromErrno(int e, uint16_t notFound) {
  // The caller chooses what ENOENT means: a missing file when opening or deleting, a missing path
  // when making a folder or a new file. Unlisted errors become access denied, which writeLarge
  // relies on when it translates the result further.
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

// DOS masks: "*" any run, "?" any one character, case-insensitive; "*.*" matches every name.
bool matchesMask(std::string_view mask, std::string_view name) {
  // Taken literally, this mask would demand a dot, and a name such as README would be left out.
  if (mask == "*.*") return true;
  // starM and starN remember the last star and where its run of name bytes ends, so that a
  // mismatch lengthens the run by one byte and tries again. For mask A*C and name ABCC, the star
  // first takes nothing, then B, then BC, after which the final C matches the end of both.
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
  // Mask characters left over mean that the name was too short: AB? does not match AB.
  return m == mask.size();
}

// --- Handles ---------------------------------------------------------------------------------

int fdOf(uint16_t handle) {
  // With 32 slots the valid handles are 5 to 36. Anything else, and any free slot, gives -1, which
  // callers report as a bad handle.
  if (handle < kFirstHandle || handle - kFirstHandle >= static_cast<int>(kMaxHandles)) return -1;
  return handleFds[handle - kFirstHandle];
}

bool handleFree() {
  return std::any_of(handleFds.begin(), handleFds.end(), [](int fd) { return fd < 0; });
}

// Removes the temporary file of a part handle that was never placed, and forgets it.
void dropPart(size_t index, int fd) {
  PartHandle& p = partHandles[index];
  if (!p.folder.valid()) return;
  if (fd >= 0) removeIfStillOpen(p.folder.get(), p.part.c_str(), fd);
  p = PartHandle{};
}

// Sweeps the folder of rp of leftover temporary files, the first time this process writes there.
void sweepOnce(const ResolvedPath& rp) {
  struct stat st{};
  const KnownFolder* known = rp.identity();
  if (known == nullptr && ::fstat(rp.folder(), &st) != 0) return;
  const std::pair<dev_t, ino_t> id = known ? std::make_pair(known->dev, known->ino)
                                           : std::make_pair(st.st_dev, st.st_ino);
  if (sweptFolders.insert(id).second) sweepPartFiles(rp.folder());
}

// Takes the lowest free slot, so the first file opened gets handle 5. release() hands the
// descriptor to the table, which must close it from then on.
DosResult addHandle(UniqueFd fd) {
  for (size_t i = 0; i < kMaxHandles; ++i) {
    if (handleFds[i] < 0) {
      handleFds[i] = fd.release();
      return success(static_cast<uint32_t>(kFirstHandle + i));
    }
  }
  return fail(kDosErrTooManyOpenFiles);
}

// The link itself is examined, not its target. A failed fstatat counts as not examined, and the
// callers then report an ordinary name clash.
bool examinedEntry(int dirFd, const std::string& host) {
  struct stat st{};
  return ::fstatat(dirFd, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         isExaminedFile(st.st_dev, st.st_ino);
}

// The host name a new file named by rp.last is made under. A long name is the host name
// exactly, and O_EXCL alone tells whether it exists; a DOS name may stand for an entry in
// another case, which only the lookup finds. 0, or the DOS error that nothing is to be made.
uint16_t newFileHost(const ResolvedPath& rp, std::string& host) {
  if (rp.last.empty()) return kDosErrAccessDenied;
  if (utf8Names()) {
    host = rp.last;
    return kDosOk;
  }
  bool exists = false;
  host = lookupName(rp.folder(), rp.last, exists, rp.identity());
  if (!exists) return kDosOk;
  return examinedEntry(rp.folder(), host) ? kDosErrExaminedDisk : kDosErrFileExists;
}

// Opens a regular file under `folder` without following a symbolic link and without blocking
// on a FIFO or a device; anything but a regular file is refused, and so is writing to a disk
// being examined. The file is truncated (O_TRUNC) only once the descriptor shows it may be.
DosResult openRegular(const ResolvedPath& rp, int flags, bool mayCreate) {
  if (rp.last.empty()) return fail(kDosErrAccessDenied);  // a folder, not a file
  bool exists = false;
  std::string host = lookupName(rp.folder(), rp.last, exists, rp.identity());
  if (!exists && !mayCreate) return fail(kDosErrFileNotFound);
  const bool writing = (flags & O_ACCMODE) != O_RDONLY;
  struct stat st{};
  // Looking before opening means that a device or FIFO already there is refused without being
  // opened at all. If the name has vanished meanwhile, the openat below decides the result.
  if (exists && ::fstatat(rp.folder(), host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode)) return fail(kDosErrAccessDenied);
    if (writing && isExaminedFile(st.st_dev, st.st_ino)) return fail(kDosErrExaminedDisk);
  }
  // O_NONBLOCK keeps openat from hanging should a FIFO take the name after the check above.
  // O_TRUNC is held back because it would empty the file before the descriptor could be checked.
  UniqueFd fd(::openat(rp.folder(), host.c_str(),
                       (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (!fd.valid()) return fail(errorFromErrno(errno, kDosErrFileNotFound));
  // This refills st from the descriptor, so the examined-disk check and the size test below judge
  // the file really opened, not whatever had the name earlier.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(kDosErrAccessDenied);
  // Checked again on the descriptor: a name swapped for a link to the disk meanwhile is refused.
  if (writing && isExaminedFile(st.st_dev, st.st_ino)) return fail(kDosErrExaminedDisk);
  // An empty file is left alone: truncating it changes nothing, yet on ext4 a truncation to zero
  // makes the close flush every page written since (the replace-by-truncate heuristic), which
  // would stall each new image piece on writeback.
  if ((flags & O_TRUNC) != 0 && st.st_size != 0 && ::ftruncate(fd.get(), 0) != 0)
    return fail(errorFromErrno(errno, kDosErrAccessDenied));
  // Non-blocking mode was needed for the open alone; later reads and writes use the file in
  // blocking mode.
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
  // The year has 7 bits, counted from 1980, so later dates are held at 2107 instead of spilling
  // out of the field.
  int year = std::min(tm.tm_year - 80, 127);
  // Year from bit 9, month from bit 5, day from bit 0. 2024-03-15 gives 44 << 9 | 3 << 5 | 15 =
  // 0x586F.
  dosDate = static_cast<uint16_t>((year << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  // Five bits cannot hold 59, so seconds are stored in steps of two. 13:45:31 gives 13 << 11 | 45
  // << 5 | 15 = 0x6DAF, which reads back as 13:45:30.
  dosTime = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

bool fromDosTime(uint16_t dosDate, uint16_t dosTime, timespec& out) {
  int day = dosDate & 31, month = (dosDate >> 5) & 15, year = 1980 + (dosDate >> 9);
  int sec = (dosTime & 31) * 2, min = (dosTime >> 5) & 63, hour = dosTime >> 11;
  // The bit fields can hold values no clock or calendar has, such as month 13 or minute 63. They
  // are refused here because mktime would quietly carry them over into the next year or hour.
  if (day < 1 || month < 1 || month > 12 || hour > 23 || min > 59 || sec > 59) return false;
  struct tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  // A negative value lets the C library work out whether daylight saving time applies on that
  // date.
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

// One running search. The entries are collected and sorted once by findFirst, so later changes in
// the folder do not disturb the walk; next is the index of the entry to deliver.
struct Search {
  uint32_t id = 0;  // 0: free
  std::vector<FoundEntry> entries;
  size_t next = 0;
};

std::array<Search, kMaxSearches> searches;
// Grows with each search and is not reset by clearDosDrives, so an old id still lying in a
// transfer area does not match a search started soon afterwards.
uint32_t lastSearchId = 0;
std::array<uint8_t, kDtaBytes> defaultArea{};
// Only a view: memory given to setTransferArea must outlive its use here. Until then results go to
// defaultArea.
std::span<uint8_t> transferArea = defaultArea;

FoundEntry entryFromStat(std::string name, const struct stat& st) {
  FoundEntry e;
  e.name = std::move(name);
  if (S_ISDIR(st.st_mode)) {
    e.attribute = kDosAttrFolder;
  } else {
    e.attribute = kDosAttrArchive;
    // The DOS size field has 32 bits, so a larger file is shown as 4294967295 bytes instead of a
    // wrapped, small size.
    e.size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
  }
  // Looks at the owner's write bit alone, not at whether this process may write the file.
  if ((st.st_mode & S_IWUSR) == 0) e.attribute |= kDosAttrReadOnly;
  toDosTime(st.st_mtime, e.date, e.time);
  return e;
}

// Puts the next entry of a search into the transfer area.
DosResult deliver(Search& s) {
  // Ending a search frees its slot and its entries. The id still in the transfer area then matches
  // no slot, so further findNext calls keep reporting the end.
  if (s.next >= s.entries.size() || transferArea.size() < kDtaBytes) {
    s.id = 0;
    s.entries.clear();
    return fail(kDosErrNoMoreFiles);
  }
  const FoundEntry& e = s.entries[s.next++];
  // Clearing first also supplies the name's terminator: at most 255 of the 256 name bytes are
  // copied below, so the last stays zero.
  std::fill(transferArea.begin(), transferArea.begin() + kDtaBytes, 0);
  // findNext knows a search by this id alone, so the caller must leave these bytes intact between
  // calls. Several searches can run in turn if each has its own area.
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

int dos_paths::dosHandleFd(uint16_t handle) { return fdOf(handle); }

// --- Drives ----------------------------------------------------------------------------------

NewFileFolder::~NewFileFolder() {
  if (fd_ >= 0) ::close(fd_);
}

void clearDosDrives() {
  releaseFileBeingWrittenFolder();
  newFileFolder.reset();
  dos_paths::clearDriveFolders();
  for (size_t i = 0; i < kMaxHandles; ++i) {
    dropPart(i, handleFds[i]);
    if (handleFds[i] >= 0) ::close(handleFds[i]);
    handleFds[i] = -1;
  }
  sweptFolders.clear();
  for (Search& s : searches) s = Search{};
  dos_paths::resetPaths();
}

namespace int21 {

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

DosResult createNew(std::string_view path, bool nameBeingWritten) {
  ResolvedPath rp;
  if (uint16_t e = resolvePath(path, rp)) return fail(e);
  std::string host;
  if (uint16_t e = newFileHost(rp, host)) return fail(e);
  if (!handleFree()) return fail(kDosErrTooManyOpenFiles);  // before anything is made
  // O_EXCL makes a new regular file or nothing: a name that appeared meanwhile (a link
  // included) is never opened.
  UniqueFd fd(::openat(rp.folder(), host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0644));
  if (!fd.valid()) {
    if (errno != EEXIST) return fail(errorFromErrno(errno, kDosErrPathNotFound));
    return fail(examinedEntry(rp.folder(), host) ? kDosErrExaminedDisk : kDosErrFileExists);
  }
  const int raw = fd.get();
  DosResult made = addHandle(std::move(fd));
  if (made.ok() && nameBeingWritten) nameNewFileBeingWritten(rp.folder(), rp.identity(), host, raw);
  return made;
}

DosResult createPart(std::string_view path, bool nameBeingWritten) {
  ResolvedPath rp;
  if (uint16_t e = resolvePath(path, rp)) return fail(e);
  if (rp.last.empty()) return fail(kDosErrAccessDenied);
  // The final name: a DOS name stands for the entry it matches in any case (the one replaced).
  bool exists = false;
  std::string host = utf8Names() ? rp.last : lookupName(rp.folder(), rp.last, exists, rp.identity());
  if (exists && examinedEntry(rp.folder(), host)) return fail(kDosErrExaminedDisk);
  if (!handleFree()) return fail(kDosErrTooManyOpenFiles);  // before anything is made
  UniqueFd folder(::fcntl(rp.folder(), F_DUPFD_CLOEXEC, 0));
  if (!folder.valid()) return fail(errorFromErrno(errno, kDosErrPathNotFound));
  sweepOnce(rp);
  holdFolderForParts(folder.get());
  std::string part;
  UniqueFd fd(createPartFile(rp.folder(), host, part));
  if (!fd.valid()) return fail(errorFromErrno(errno, kDosErrPathNotFound));
  const int raw = fd.get();
  DosResult made = addHandle(std::move(fd));
  if (!made.ok()) {
    ::unlinkat(rp.folder(), part.c_str(), 0);
    return made;
  }
  if (nameBeingWritten) nameNewFileBeingWritten(rp.folder(), rp.identity(), part, raw);
  PartHandle& p = partHandles[made.value - kFirstHandle];
  p.folder = std::move(folder);
  p.part = std::move(part);
  p.final = std::move(host);
  return made;
}

DosResult placePart(uint16_t handle, bool replace) {
  int fd = fdOf(handle);
  if (fd < 0 || !partHandles[handle - kFirstHandle].folder.valid()) return fail(kDosErrBadHandle);
  PartHandle& p = partHandles[handle - kFirstHandle];
  struct stat st{};
  if (::fstatat(p.folder.get(), p.final.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (isExaminedFile(st.st_dev, st.st_ino)) return fail(kDosErrExaminedDisk);
    if (!S_ISREG(st.st_mode)) return fail(kDosErrAccessDenied);  // a folder, a link: never replaced
  }
  if (int e = placePartFile(p.folder.get(), p.part, p.final, replace))
    return fail(e == EEXIST ? kDosErrFileExists : errorFromErrno(e, kDosErrFileNotFound));
  forgetFileBeingWrittenOn(fd);
  p = PartHandle{};  // placed: the handle is an ordinary file now
  return success();
}

DosResult entryAt(std::string_view path, EntryInfo& info) {
  info = EntryInfo{};
  ResolvedPath rp;
  if (uint16_t e = resolvePath(path, rp)) return fail(e);
  if (rp.last.empty()) {
    info.kind = EntryInfo::other;
    return success();
  }
  bool exists = false;
  std::string host = lookupName(rp.folder(), rp.last, exists, rp.identity());
  struct stat st{};
  if (!exists || ::fstatat(rp.folder(), host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return success();
  info.kind = isExaminedFile(st.st_dev, st.st_ino) ? EntryInfo::examined
              : S_ISREG(st.st_mode)                ? EntryInfo::file
                                                   : EntryInfo::other;
  info.size = static_cast<uint64_t>(st.st_size);
  return success();
}

DosResult prepareNew(std::string_view path, NewFileTarget& target) {
  ResolvedPath rp;
  {
    const HandOverPreparation handOver;
    if (uint16_t e = resolvePath(path, rp)) return fail(e);
  }
  if (uint16_t e = newFileHost(rp, target.name)) return fail(e);
  sweepOnce(rp);
  dev_t dev = 0;
  ino_t ino = 0;
  if (const KnownFolder* known = rp.identity()) {
    dev = known->dev;
    ino = known->ino;
  } else {
    struct stat st{};
    if (::fstat(rp.folder(), &st) != 0) return fail(kDosErrPathNotFound);
    dev = st.st_dev;
    ino = st.st_ino;
  }
  // An open descriptor holds its folder's inode: the same device and inode are the same folder.
  if (!newFileFolder || !newFileFolder->is(dev, ino)) {
    int copy = ::fcntl(rp.folder(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return fail(errorFromErrno(errno, kDosErrPathNotFound));
    holdFolderForParts(copy);  // swept above: the writers' files are made in it from now on
    newFileFolder = std::make_shared<NewFileFolder>(copy, dev, ino);
  }
  target.folder = newFileFolder;
  return success();
}

DosResult open(std::string_view path, uint8_t mode) {
  // Indexed by the mode, so the order must follow kDosOpenRead, kDosOpenWrite and
  // kDosOpenReadWrite. The range check below must come before the lookup.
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
  forgetFileBeingWrittenOn(fd);
  dropPart(handle - kFirstHandle, fd);
  ::close(fd);
  return success();
}

DosResult read(uint16_t handle, std::span<uint8_t> buffer) {
  int fd = fdOf(handle);
  if (fd < 0) return fail(kDosErrBadHandle);
  size_t want = std::min<size_t>(buffer.size(), kMaxCount);
  size_t got = 0;
  // The host may return fewer bytes than asked for before the end of the file. Looping keeps a
  // short count from being mistaken for the end.
  while (got < want) {  // each pass reads at least one byte or ends
    ssize_t n = ::read(fd, buffer.data() + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // An error is reported only if nothing was read. Otherwise the bytes already in the buffer
      // are returned as a short count.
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
    // The size follows the position both ways: at position 100, a 300-byte file is cut to 100
    // bytes and a 40-byte file grows to 100.
    off_t pos = ::lseek(fd, 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(fd, pos) != 0) return fail(errorFromErrno(errno, kDosErrWriteFault));
    return success(0);
  }
  // A request for 70000 bytes writes 65535 and returns that count; the caller has to send the
  // rest.
  return writeLarge(handle, data.first(std::min<size_t>(data.size(), kMaxCount)));
}

DosResult writeLarge(uint16_t handle, std::span<const uint8_t> data) {
  int fd = fdOf(handle);
  if (fd < 0) return fail(kDosErrBadHandle);
  size_t want = std::min<size_t>(data.size(), kMaxLargeCount);
  size_t done = 0;
  while (done < want) {  // each pass writes at least one byte or ends
    ssize_t n = ::write(fd, data.data() + done, want - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (done > 0) break;  // a short count: the caller sees the disk is full
      uint16_t e = errorFromErrno(errno, kDosErrWriteFault);
      // Access denied is the catch-all of errorFromErrno, so an I/O error would arrive under that
      // name. On a file already open it is reported as a write fault.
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
  // Offset 0xFFFFFFF0 is -16 here, so from the end of a 100-byte file the target is 84. From the
  // start the same bits mean 4294967280.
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
  // The sum is made in 64 bits so that it cannot wrap, and it is tested before lseek moves
  // anything.
  if (target < 0 || target > 0xFFFFFFFFLL) return fail(kDosErrSeek);
  if (::lseek(fd, static_cast<off_t>(target), SEEK_SET) < 0) return fail(kDosErrSeek);
  return success(static_cast<uint32_t>(target));
}

DosResult seekLarge(uint16_t handle, uint64_t position) {
  int fd = fdOf(handle);
  if (fd < 0) return fail(kDosErrBadHandle);
  if (position > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return fail(kDosErrSeek);
  if (::lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0) return fail(kDosErrSeek);
  return success(static_cast<uint32_t>(position));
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
  // The status is that of the name itself, so a symbolic link is refused here just as a folder is.
  if (!S_ISREG(st.st_mode)) return fail(kDosErrAccessDenied);
  if (isExaminedFile(st.st_dev, st.st_ino)) return fail(kDosErrExaminedDisk);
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
  if (!exists && ::mkdirat(rp.folder(), host.c_str(), 0755) == 0) return success();
  if (!exists && errno != EEXIST) return fail(errorFromErrno(errno, kDosErrPathNotFound));
  // There is an entry of that name, from before or made meanwhile by another program.
  struct stat st{};
  if (::fstatat(rp.folder(), host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(kDosErrAccessDenied);
  if (isExaminedFile(st.st_dev, st.st_ino)) return fail(kDosErrExaminedDisk);
  return fail(S_ISDIR(st.st_mode) ? kDosErrFileExists : kDosErrAccessDenied);
}

DosResult makeLink(std::string_view path, const std::string& target, uint64_t modifiedNtfs) {
  ResolvedPath rp;
  if (uint16_t e = resolvePath(path, rp)) return fail(e);
  if (rp.last.empty() || target.empty() || target.find('\0') != std::string::npos)
    return fail(kDosErrAccessDenied);
  bool exists = false;
  std::string host = lookupName(rp.folder(), rp.last, exists, rp.identity());
  if (exists) return fail(kDosErrFileExists);
  if (::symlinkat(target.c_str(), rp.folder(), host.c_str()) != 0)
    return fail(errno == EEXIST ? kDosErrFileExists : errorFromErrno(errno, kDosErrAccessDenied));
  // 100 ns units since 1601 to the host's seconds since 1970.
  constexpr uint64_t kNtfsUnixGap = 116444736000000000ULL;
  if (modifiedNtfs > kNtfsUnixGap) {
    const uint64_t since = modifiedNtfs - kNtfsUnixGap;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(since / 10000000);
    times[1].tv_nsec = static_cast<long>(since % 10000000 * 100);
    ::utimensat(rp.folder(), host.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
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
    std::string name = utf8Names() ? host : utf8ToCp437(host);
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
  // The first element is the access time, which UTIME_OMIT leaves as it is; the second is the
  // modification time, filled in below.
  timespec times[2] = {{0, UTIME_OMIT}, {}};
  if (!fromDosTime(dosDate, dosTime, times[1])) return fail(kDosErrBadData);
  if (::futimens(fd, times) != 0) return fail(kDosErrAccessDenied);
  return success();
}

}  // namespace int21

bool setDosFileTime(uint16_t handle, uint16_t dosDate, uint16_t dosTime) {
  return int21::setFileTime(handle, dosDate, dosTime).ok();
}

namespace {

// utimensat on what a path names (a file or a folder, never a link), the path's last component
// looked up as the services do.
bool setPathTimes(std::string_view path, const timespec (&times)[2], bool folders) {
  ResolvedPath rp;
  if (resolvePath(path, rp) != kDosOk || rp.last.empty()) return false;
  bool exists = false;
  std::string host = lookupName(rp.folder(), rp.last, exists, rp.identity());
  struct stat st{};
  if (!exists || ::fstatat(rp.folder(), host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !(S_ISREG(st.st_mode) || (folders && S_ISDIR(st.st_mode))) ||
      isExaminedFile(st.st_dev, st.st_ino))
    return false;
  return ::utimensat(rp.folder(), host.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

bool setDosFileTime(std::string_view path, uint16_t dosDate, uint16_t dosTime) {
  timespec times[2] = {{0, UTIME_OMIT}, {}};
  if (!fromDosTime(dosDate, dosTime, times[1])) return false;
  return setPathTimes(path, times, false);
}

bool setHostFileTime(uint16_t handle, int64_t seconds, uint32_t nanoseconds) {
  int fd = fdOf(handle);
  if (fd < 0 || nanoseconds >= 1000000000u) return false;
  timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
  return ::futimens(fd, times) == 0;
}

bool setHostPathTime(std::string_view path, int64_t seconds, uint32_t nanoseconds) {
  if (nanoseconds >= 1000000000u) return false;
  timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
  return setPathTimes(path, times, true);
}

bool dosTimeToHost(uint16_t dosDate, uint16_t dosTime, timespec& out) {
  return fromDosTime(dosDate, dosTime, out);
}

}  // namespace kv
