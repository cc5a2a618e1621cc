#include "platform/host_disk.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kv {

namespace {

// A read interrupted by a signal is repeated; this many interruptions in a row end the read.
constexpr int kMaxInterruptedReads = 64;

std::string errnoText(int err) { return std::strerror(err); }

}  // namespace

HostDiskOpenResult HostDisk::open(const std::string& path) {
  HostDiskOpenResult result;
  // Read-only, always: the disks examined are never written.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.error = "cannot open " + path + ": " + errnoText(errno);
    return result;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    result.error = "cannot examine " + path + ": " + errnoText(errno);
    ::close(fd);
    return result;
  }
  uint64_t size = 0;
  bool block = false;
  if (S_ISREG(st.st_mode)) {
    size = static_cast<uint64_t>(st.st_size);
  } else if (S_ISBLK(st.st_mode)) {
    block = true;
    if (::ioctl(fd, BLKGETSIZE64, &size) != 0) {
      result.error = "cannot get the size of " + path + ": " + errnoText(errno);
      ::close(fd);
      return result;
    }
  } else {
    result.error = path + " is neither a disk image file nor a block device";
    ::close(fd);
    return result;
  }
  result.disk.reset(new HostDisk(fd, size, path, block));
  return result;
}

HostDisk::HostDisk(int fd, uint64_t sizeBytes, std::string path, bool blockDevice)
    : fd_(fd),
      sizeBytes_(sizeBytes),
      sectorCount_(sizeBytes / kSectorBytes + (sizeBytes % kSectorBytes != 0 ? 1 : 0)),
      path_(std::move(path)),
      blockDevice_(blockDevice) {}

HostDisk::~HostDisk() {
  if (fd_ >= 0) ::close(fd_);
}

bool HostDisk::openedReadOnly() const {
  if (fd_ < 0) return true;
  int flags = ::fcntl(fd_, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) == O_RDONLY;
}

ssize_t HostDisk::readAt(uint64_t offset, std::span<uint8_t> out) {
  return ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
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

void HostDisk::loadBlock(Block& block) {
  uint64_t firstSector = block.index * kBlockSectors;
  uint64_t sectors = std::min<uint64_t>(kBlockSectors, sectorCount_ - firstSector);
  uint64_t offset = firstSector * kSectorBytes;
  uint64_t bytes = std::min<uint64_t>(sectors * kSectorBytes, sizeBytes_ - offset);
  std::fill(block.data.begin(), block.data.end(), 0);
  std::fill(block.sectorGood.begin(), block.sectorGood.end(), false);

  // The whole block in one read, unless it holds sectors already known to be bad.
  if (!overlapsUnreadable(firstSector, firstSector + sectors)) {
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
    uint64_t at = lba * kSectorBytes;
    uint64_t len = std::min<uint64_t>(kSectorBytes, sizeBytes_ - at);
    std::span<uint8_t> dest = std::span<uint8_t>(block.data).subspan(i * kSectorBytes, len);
    if (readFully(at, dest)) {
      block.sectorGood[i] = true;
    } else {
      std::fill(dest.begin(), dest.end(), 0);
      addUnreadable(lba, lba + 1);
    }
  }
}

HostDisk::Block& HostDisk::blockFor(uint64_t blockIndex) {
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
    lru_.front().data.assign(static_cast<size_t>(kBlockSectors) * kSectorBytes, 0);
    lru_.front().sectorGood.assign(kBlockSectors, false);
  }
  Block& block = lru_.front();
  block.index = blockIndex;
  byIndex_[blockIndex] = lru_.begin();
  loadBlock(block);
  return block;
}

HostReadStatus HostDisk::readSector(uint64_t lba, std::span<uint8_t, kSectorBytes> out) {
  std::fill(out.begin(), out.end(), 0);
  if (lba >= sectorCount_) return HostReadStatus::beyondEnd;
  if (isUnreadable(lba)) return HostReadStatus::ioError;
  Block& block = blockFor(lba / kBlockSectors);
  size_t i = static_cast<size_t>(lba % kBlockSectors);
  if (!block.sectorGood[i]) return HostReadStatus::ioError;
  std::copy_n(block.data.begin() + i * kSectorBytes, kSectorBytes, out.begin());
  return HostReadStatus::ok;
}

}  // namespace kv
