#include "platform/host_disk.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/constants.h"
#include "platform/dos_host_guard.h"
#include "platform/examined_devices.h"

namespace kv {

namespace {

// A read interrupted by a signal is repeated; this many interruptions in a row end the read.
constexpr int kMaxInterruptedReads = 64;

std::string errnoText(int err) { return std::strerror(err); }

// While a file of a disk is open, the DOS services refuse to write, replace or delete it.
void guardOpenFile(int fd, bool open) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return;
  if (open)
    protectExaminedFile(st.st_dev, st.st_ino);
  else
    releaseExaminedFile(st.st_dev, st.st_ino);
  // A device's own number tells which file systems lie on it (the destination dialog's warning).
  if (S_ISBLK(st.st_mode)) {
    if (open)
      protectExaminedDevice(st.st_rdev);
    else
      releaseExaminedDevice(st.st_rdev);
  }
}

struct OpenedFile {
  int fd = -1;
  struct stat st {};
};

// Raises the soft limit on open descriptors to the hard limit; false when it is there already
// or cannot be raised. An image series keeps every piece open, and a large disk's series has
// more pieces than the usual soft limit of 1024.
bool raiseDescriptorLimit() {
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return false;
  lim.rlim_cur = lim.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

// Opens `path` read-only and examines it; on failure `error` is set and no descriptor stays open.
OpenedFile openReadOnly(const std::string& path, std::string& error) {
  OpenedFile f;
  // Read-only, always: the disks examined are never written.
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0 && errno == EMFILE && raiseDescriptorLimit())
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) {
    error = "cannot open " + path + ": " + errnoText(errno);
    return f;
  }
  if (::fstat(f.fd, &f.st) != 0) {
    error = "cannot examine " + path + ": " + errnoText(errno);
    ::close(f.fd);
    f.fd = -1;
  }
  return f;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What looking for the next piece of a series found.
enum class NextPiece : uint8_t { end, found, failed };

// Opens `name` as the next piece when it is a regular file of at most `pieceBytes` bytes that is
// none of the files `seen` already. A missing file ends the series; so does one that cannot be
// part of it. A file that exists but cannot be opened is an error: reading the series without it
// would show a shorter disk.
NextPiece openNextPiece(const std::string& name, uint64_t pieceBytes,
                        const std::vector<struct stat>& seen, OpenedFile& next,
                        std::string& error) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return NextPiece::end;
    error = "cannot examine " + name + ": " + errnoText(errno);
    return NextPiece::failed;
  }
  auto fits = [&](const struct stat& s) {
    return S_ISREG(s.st_mode) && static_cast<uint64_t>(s.st_size) <= pieceBytes;
  };
  if (!fits(st)) return NextPiece::end;
  for (const struct stat& s : seen)
    if (sameFile(s, st)) return NextPiece::end;
  next = openReadOnly(name, error);
  if (next.fd < 0) return NextPiece::failed;
  // Examined again on the descriptor, so the file read is the file checked.
  if (!fits(next.st) || !sameFile(next.st, st)) {
    ::close(next.fd);
    next.fd = -1;
    error = name + " changed while the image series was being opened";
    return NextPiece::failed;
  }
  return NextPiece::found;
}

}  // namespace

HostDiskOpenResult HostDisk::open(const std::string& path, uint64_t pieceSectors) {
  HostDiskOpenResult result;
  OpenedFile first = openReadOnly(path, result.error);
  if (first.fd < 0) return result;
  uint64_t size = 0;
  bool block = false;
  int logical = kSectorSize;
  unsigned int physical = kSectorSize;
  if (S_ISREG(first.st.st_mode)) {
    size = static_cast<uint64_t>(first.st.st_size);
  } else if (S_ISBLK(first.st.st_mode)) {
    block = true;
    if (::ioctl(first.fd, BLKGETSIZE64, &size) != 0) {
      result.error = "cannot get the size of " + path + ": " + errnoText(errno);
      ::close(first.fd);
      return result;
    }
    // The device's logical sector is what its partition tables and volumes count in.
    if (::ioctl(first.fd, BLKSSZGET, &logical) != 0 || logical <= 0) logical = kSectorSize;
    if (::ioctl(first.fd, BLKPBSZGET, &physical) != 0 || physical == 0) physical = logical;
    if (!isSupportedSectorSize(static_cast<uint64_t>(logical))) {
      result.error = path + " has " + std::to_string(logical) +
                     "-byte sectors; korvedan reads disks of 512- and 4096-byte sectors";
      ::close(first.fd);
      return result;
    }
  } else {
    result.error = path + " is neither a disk image file nor a block device";
    ::close(first.fd);
    return result;
  }
  std::vector<Piece> pieces{Piece{first.fd, 0, size, path}};
  std::vector<struct stat> seen{first.st};

  // Continuations follow only a piece of exactly the full size.
  const uint64_t pieceBytes =
      pieceSectors <= UINT64_MAX / kSectorSize ? pieceSectors * kSectorSize : 0;
  for (uint64_t k = 1; !block && pieceBytes != 0 && k <= kMaxSeriesContinuations &&
                       pieces.back().sizeBytes == pieceBytes;
       ++k) {
    std::string name = seriesPieceName(path, k);
    OpenedFile next;
    NextPiece found = openNextPiece(name, pieceBytes, seen, next, result.error);
    if (found == NextPiece::end) break;
    if (found == NextPiece::failed) {
      for (const Piece& p : pieces) ::close(p.fd);
      result.error += " (piece " + std::to_string(k + 1) + " of the image " + path + ")";
      return result;
    }
    pieces.push_back(Piece{next.fd, size, static_cast<uint64_t>(next.st.st_size), std::move(name)});
    seen.push_back(next.st);
    size += pieces.back().sizeBytes;
  }
  result.disk.reset(new HostDisk(std::move(pieces), block));
  if (block) result.disk->useSectorBytes(static_cast<uint32_t>(logical), physical);
  return result;
}

HostDisk::HostDisk(int fd, uint64_t sizeBytes, std::string path, bool blockDevice)
    : sizeBytes_(sizeBytes),
      sectorCount_(sizeBytes / kSectorSize + (sizeBytes % kSectorSize != 0 ? 1 : 0)),
      path_(std::move(path)),
      blockDevice_(blockDevice) {
  if (fd >= 0) pieces_.push_back(Piece{fd, 0, sizeBytes, path_});
  for (const Piece& p : pieces_) guardOpenFile(p.fd, true);
}

bool HostDisk::setSectorBytes(uint32_t bytes) {
  if (!isSupportedSectorSize(bytes)) return false;
  if (bytes == sectorBytes_) return true;
  if (blockDevice_) return false;  // a device is read in the sectors it has
  useSectorBytes(bytes, bytes);
  return true;
}

void HostDisk::useSectorBytes(uint32_t bytes, uint32_t physicalBytes) {
  // Unreadable areas carry over by their bytes: a sector of the new size that holds any of them
  // is unreadable.
  std::map<uint64_t, uint64_t> areas;
  for (const auto& [first, end] : unreadable_)
    areas.emplace(first * sectorBytes_ / bytes, (end * sectorBytes_ + bytes - 1) / bytes);
  unreadable_ = std::move(areas);
  sectorBytes_ = bytes;
  physicalSectorBytes_ = physicalBytes;
  sectorCount_ = sizeBytes_ / bytes + (sizeBytes_ % bytes != 0 ? 1 : 0);
  lru_.clear();
  byIndex_.clear();
  extentStart_ = extentEnd_ = 0;
}

HostDisk::HostDisk(std::vector<Piece> pieces, bool blockDevice)
    : pieces_(std::move(pieces)), blockDevice_(blockDevice) {
  for (const Piece& p : pieces_) sizeBytes_ += p.sizeBytes;
  sectorCount_ = sizeBytes_ / sectorBytes_ + (sizeBytes_ % sectorBytes_ != 0 ? 1 : 0);
  if (!pieces_.empty()) path_ = pieces_.front().path;
  for (const Piece& p : pieces_) guardOpenFile(p.fd, true);
}

HostDisk::~HostDisk() {
  for (const Piece& p : pieces_) {
    guardOpenFile(p.fd, false);
    ::close(p.fd);
  }
}

std::vector<std::string> HostDisk::piecePaths() const {
  std::vector<std::string> paths;
  for (const Piece& p : pieces_) paths.push_back(p.path);
  if (paths.empty()) paths.push_back(path_);
  return paths;
}

bool HostDisk::openedReadOnly() const {
  return std::all_of(pieces_.begin(), pieces_.end(), [](const Piece& p) {
    int flags = ::fcntl(p.fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) == O_RDONLY;
  });
}

ssize_t HostDisk::readAt(uint64_t offset, std::span<uint8_t> out) {
  // The piece holding `offset`: the last one that starts at or before it.
  auto after = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                                [](uint64_t at, const Piece& p) { return at < p.start; });
  if (after == pieces_.begin()) {
    errno = EBADF;
    return -1;
  }
  const Piece& piece = *std::prev(after);
  uint64_t within = offset - piece.start;
  if (within >= piece.sizeBytes) return 0;
  // A read never crosses into the next piece; the caller's loop continues there.
  size_t len = static_cast<size_t>(std::min<uint64_t>(out.size(), piece.sizeBytes - within));
  return ::pread(piece.fd, out.data(), len, static_cast<off_t>(within));
}

bool HostDisk::readFully(uint64_t offset, std::span<uint8_t> out) {
  size_t done = 0;
  int interrupted = 0;
  // Every pass either moves forward by at least one byte or ends the loop.
  while (done < out.size()) {
    ++hostReads_;
    ssize_t n = readAt(offset + done, out.subspan(done));
    if (n < 0) {
      if (errno == EINTR && ++interrupted < kMaxInterruptedReads) continue;
      return false;
    }
    if (n == 0) return false;  // the data ended before its known size: treat as a failure
    interrupted = 0;
    done += static_cast<size_t>(std::min<ssize_t>(n, static_cast<ssize_t>(out.size() - done)));
  }
  return true;
}

bool HostDisk::overlapsUnreadable(uint64_t first, uint64_t end) const {
  if (first >= end) return false;
  auto it = unreadable_.upper_bound(first);
  if (it != unreadable_.begin()) {
    auto prev = std::prev(it);
    if (prev->second > first) return true;
  }
  return it != unreadable_.end() && it->first < end;
}

bool HostDisk::isUnreadable(uint64_t lba) const {
  return lba < UINT64_MAX && overlapsUnreadable(lba, lba + 1);
}

void HostDisk::addUnreadable(uint64_t first, uint64_t end) {
  if (first >= end) return;
  // Merge with every range that touches [first, end) so the ranges stay disjoint.
  auto it = unreadable_.upper_bound(first);
  if (it != unreadable_.begin() && std::prev(it)->second >= first) --it;
  while (it != unreadable_.end() && it->first <= end) {
    first = std::min(first, it->first);
    end = std::max(end, it->second);
    it = unreadable_.erase(it);
  }
  unreadable_.emplace(first, end);
}

void HostDisk::markUnreadable(uint64_t first, uint64_t count) {
  uint64_t end = count > UINT64_MAX - first ? UINT64_MAX : first + count;
  addUnreadable(first, end);
}

bool HostDisk::inHole(uint64_t offset, uint64_t bytes) {
  if (blockDevice_ || holesUnknown_ || pieces_.empty() || bytes == 0) return false;
  const uint64_t end = offset + bytes;
  if (offset >= extentStart_ && end <= extentEnd_) return extentIsHole_;
  auto after = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                                [](uint64_t at, const Piece& p) { return at < p.start; });
  if (after == pieces_.begin()) return false;
  const Piece& piece = *std::prev(after);
  const uint64_t within = offset - piece.start;
  // A range that crosses into the next piece is simply read.
  if (within >= piece.sizeBytes || bytes > piece.sizeBytes - within) return false;

  off_t data = ::lseek(piece.fd, static_cast<off_t>(within), SEEK_DATA);
  uint64_t dataAt = 0;
  if (data >= 0) {
    dataAt = static_cast<uint64_t>(data);
  } else if (errno == ENXIO) {
    // No data after `within`: a hole to the end of the piece, provided the file has not
    // shrunk since it was opened (a shorter file must fail as a short read would).
    struct stat st {};
    if (::fstat(piece.fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < piece.sizeBytes)
      return false;
    dataAt = piece.sizeBytes;
  } else {
    holesUnknown_ = true;
    return false;
  }
  if (dataAt > within) {
    extentStart_ = piece.start + within;
    extentEnd_ = piece.start + std::min(dataAt, piece.sizeBytes);
    extentIsHole_ = true;
    return end <= extentEnd_;
  }
  // Data starts here: learn how far it goes, so the next blocks are read without a query.
  off_t hole = ::lseek(piece.fd, static_cast<off_t>(within), SEEK_HOLE);
  if (hole < 0 || static_cast<uint64_t>(hole) <= within) return false;
  extentStart_ = piece.start + within;
  extentEnd_ = piece.start + std::min(static_cast<uint64_t>(hole), piece.sizeBytes);
  extentIsHole_ = false;
  return false;
}

uint64_t HostDisk::holeSectorsAt(uint64_t lba, uint64_t maxSectors) {
  const uint64_t wholeSectors = sizeBytes_ / sectorBytes_;
  if (lba >= wholeSectors || maxSectors == 0) return 0;
  uint64_t n = std::min(maxSectors, wholeSectors - lba);
  // Sectors known to be unreadable fail, whatever the host says of their bytes.
  auto bad = unreadable_.upper_bound(lba);
  if (bad != unreadable_.begin() && std::prev(bad)->second > lba) return 0;
  if (bad != unreadable_.end()) n = std::min(n, bad->first - lba);
  const uint64_t offset = lba * sectorBytes_;
  if (!inHole(offset, sectorBytes_)) return 0;
  // inHole has learned the extent of the hole; a subclass that answers by itself vouches for
  // the one sector asked.
  if (extentIsHole_ && offset >= extentStart_ && offset < extentEnd_)
    n = std::min(n, (extentEnd_ - offset) / sectorBytes_);
  else
    n = 1;
  // Confirmed for the whole run, through the same test a block load makes.
  return n != 0 && inHole(offset, n * sectorBytes_) ? n : 0;
}

void HostDisk::loadBlock(Block& block, bool wholeReadFailed) {
  uint64_t firstSector = block.index * blockSectors();
  uint64_t sectors = std::min<uint64_t>(blockSectors(), sectorCount_ - firstSector);
  uint64_t offset = firstSector * sectorBytes_;
  uint64_t bytes = std::min<uint64_t>(sectors * sectorBytes_, sizeBytes_ - offset);
  const bool clean = !overlapsUnreadable(firstSector, firstSector + sectors);
  // A block wholly in a hole is neither read nor cleared: readSector gives zeros for it.
  block.hole = clean && inHole(offset, bytes);
  if (block.hole) return;
  std::fill(block.data.begin(), block.data.end(), 0);
  std::fill(block.sectorGood.begin(), block.sectorGood.end(), false);

  // The whole block in one read, unless it holds sectors already known to be bad.
  if (clean && !wholeReadFailed) {
    if (readFully(offset, std::span<uint8_t>(block.data).first(bytes))) {
      std::fill(block.sectorGood.begin(), block.sectorGood.begin() + sectors, true);
      return;
    }
    std::fill(block.data.begin(), block.data.end(), 0);
  }
  // Sector by sector, so that one bad sector costs only itself.
  for (uint64_t i = 0; i < sectors; ++i) {
    uint64_t lba = firstSector + i;
    if (isUnreadable(lba)) continue;
    uint64_t at = lba * sectorBytes_;
    uint64_t len = std::min<uint64_t>(sectorBytes_, sizeBytes_ - at);
    std::span<uint8_t> dest = std::span<uint8_t>(block.data).subspan(i * sectorBytes_, len);
    if (readFully(at, dest)) {
      block.sectorGood[i] = true;
    } else {
      std::fill(dest.begin(), dest.end(), 0);
      addUnreadable(lba, lba + 1);
    }
  }
}

HostDisk::Block& HostDisk::blockFor(uint64_t blockIndex, bool wholeReadFailed) {
  auto found = byIndex_.find(blockIndex);
  if (found != byIndex_.end()) {
    lru_.splice(lru_.begin(), lru_, found->second);
    return lru_.front();
  }
  if (lru_.size() >= kMaxCachedBlocks) {
    // Reuse the least recently used block's buffers.
    byIndex_.erase(lru_.back().index);
    lru_.splice(lru_.begin(), lru_, std::prev(lru_.end()));
  } else {
    lru_.emplace_front();
    lru_.front().data.assign(static_cast<size_t>(blockSectors()) * sectorBytes_, 0);
    lru_.front().sectorGood.assign(blockSectors(), false);
  }
  Block& block = lru_.front();
  block.index = blockIndex;
  byIndex_[blockIndex] = lru_.begin();
  loadBlock(block, wholeReadFailed);
  return block;
}

HostReadStatus HostDisk::readSector(uint64_t lba, std::span<uint8_t> out) {
  if (out.size() < sectorBytes_) return HostReadStatus::ioError;
  out = out.first(sectorBytes_);
  std::fill(out.begin(), out.end(), 0);
  if (lba >= sectorCount_) return HostReadStatus::beyondEnd;
  if (isUnreadable(lba)) return HostReadStatus::ioError;
  Block& block = blockFor(lba / blockSectors());
  if (block.hole) return HostReadStatus::ok;  // `out` holds zeros already
  size_t i = static_cast<size_t>(lba % blockSectors());
  if (!block.sectorGood[i]) return HostReadStatus::ioError;
  std::copy_n(block.data.begin() + i * sectorBytes_, sectorBytes_, out.begin());
  return HostReadStatus::ok;
}

HostReadStatus HostDisk::readSectors(uint64_t lba, uint64_t count, std::span<uint8_t> out) {
  if (count == 0 || count > maxReadSectors() || out.size() / sectorBytes_ < count)
    return HostReadStatus::ioError;
  if (lba >= sectorCount_ || count > sectorCount_ - lba) return HostReadStatus::beyondEnd;
  const uint64_t end = lba + count;
  // Known bad sectors are left to readSector, which fails them without a host read.
  if (overlapsUnreadable(lba, end)) return HostReadStatus::ioError;
  uint64_t s = lba;
  while (s < end) {
    std::span<uint8_t> dest = out.subspan((s - lba) * sectorBytes_);
    if (uint64_t hole = holeSectorsAt(s, end - s); hole != 0) {
      std::fill_n(dest.begin(), hole * sectorBytes_, 0);
      s += hole;
      continue;
    }
    // Data up to the end of the extent the host reported (holeSectorsAt has just asked), else to
    // the end of the range.
    const uint64_t offset = s * sectorBytes_;
    uint64_t run = end - s;
    if (!extentIsHole_ && offset >= extentStart_ && offset < extentEnd_)
      run = std::min(run, (extentEnd_ - offset + sectorBytes_ - 1) / sectorBytes_);
    const uint64_t bytes = std::min<uint64_t>(run * sectorBytes_, sizeBytes_ - offset);
    if (!readFully(offset, dest.first(bytes))) {
      // Every block of the failed read is read again sector by sector into the cache.
      for (uint64_t b = s / blockSectors(); b <= (s + run - 1) / blockSectors(); ++b)
        blockFor(b, true);
      return HostReadStatus::ioError;
    }
    std::fill(dest.begin() + static_cast<ptrdiff_t>(bytes),
              dest.begin() + static_cast<ptrdiff_t>(run * sectorBytes_), 0);
    s += run;
  }
  return HostReadStatus::ok;
}

}  // namespace kv
