// A host disk: a raw image file or a block device, read one sector at a time (or a range of
// sectors in one host read, for images). A sector is 512 bytes, or 4096 on a 4Kn disk: a block
// device answers its logical sector size (BLKSSZGET); an image file is read in 512-byte sectors
// until setSectorBytes says otherwise (a host option, or what its tables show).
//
// The disk is opened read-only and stays so for its whole life; nothing in this class can write
// to it. Reads go through an aligned read-ahead block cache because the BIOS model above asks for
// one sector per call. A block read that fails falls back to single sectors so one bad sector
// never hides its neighbours, and a sector that failed once fails at once afterwards, so the
// retries of the layers above never hammer a failing device.
//
// A sparse image file is not read where the host reports a hole (lseek SEEK_DATA / SEEK_HOLE):
// a hole reads as zeros, so a block that lies wholly inside one is neither read nor cleared: it
// is marked as a hole, and every sector of it reads as zeros.
// The last hole or data extent learned is remembered, so walking a large hole costs one query
// rather than one read per block, and holeSectorsAt tells a caller how far a hole reaches so that
// long work can pass over it without asking for its sectors one by one.
//
// An image that korvedan wrote in pieces (Drive_80.hdd, Drive_80.001, Drive_80.002, ...) is read
// as one disk: every piece is opened read-only, their sizes add up, and the pieces are glued only
// while each piece before the next is exactly one full piece long, so an ordinary image file is
// never joined to unrelated files that happen to have a matching name. The pieces' names follow
// seriesPieceName (platform/series_name.h), the rule the image writer uses.
//
// While a disk is open, every file it reads is registered with the DOS services
// (dos_host_guard.h), which then refuse to write, replace or delete it under any name.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/constants.h"
#include "platform/series_name.h"

namespace kv {

enum class HostReadStatus : uint8_t {
  ok,         // the sector is in the caller's buffer (zero-padded if the image ends inside it)
  beyondEnd,  // the sector lies past the end of the disk
  ioError,    // the host read failed, or the sector is known to be unreadable
};

class HostDisk;

struct HostDiskOpenResult {
  std::unique_ptr<HostDisk> disk;  // null on failure
  std::string error;               // why the open failed; empty on success
};

class HostDisk {
 public:
  static constexpr uint32_t kBlockBytes = 65536;  // 64 KiB read-ahead blocks
  static constexpr uint32_t kBlockSectors = kBlockBytes / kSectorSize;  // of a 512-byte disk
  static constexpr size_t kMaxCachedBlocks = 64;  // 4 MiB of cache at most
  // Sectors in each full piece of an image series (1 GiB), and the highest continuation number
  // (a series of 1 PiB; a 3 TiB disk is 3,072 pieces). Every piece stays open while the disk is:
  // when the process runs out of descriptors, its soft limit is raised to the hard one.
  static constexpr uint64_t kSeriesPieceSectors = 2097152;
  static constexpr uint64_t kMaxSeriesContinuations = uint64_t{1} << 20;

  // Opens an image file or a block device with O_RDONLY | O_CLOEXEC. Anything that is neither a
  // regular file nor a block device is refused. An image file of exactly `pieceSectors` sectors
  // whose continuation file exists is read together with its continuations as one disk; every
  // continuation must be a regular file too. `pieceSectors` is a parameter for tests only.
  static HostDiskOpenResult open(const std::string& path,
                                 uint64_t pieceSectors = kSeriesPieceSectors);

  virtual ~HostDisk();
  HostDisk(const HostDisk&) = delete;
  HostDisk& operator=(const HostDisk&) = delete;

  const std::string& path() const { return path_; }
  // The files read, in order: the path alone, or the first file and its continuations.
  std::vector<std::string> piecePaths() const;
  bool isBlockDevice() const { return blockDevice_; }
  uint64_t sizeBytes() const { return sizeBytes_; }
  // Number of sectors, a last partial sector included.
  uint64_t sectorCount() const { return sectorCount_; }
  // Bytes in each sector (512 or 4096), and in each physical sector of a block device (BLKPBSZGET;
  // the logical size for an image).
  uint32_t sectorBytes() const { return sectorBytes_; }
  uint32_t physicalSectorBytes() const { return physicalSectorBytes_; }
  // Reads an image file in sectors of `bytes` (512 or 4096) from now on: the cache is emptied and
  // the sector count follows. False, and nothing changes, for another size, or for a block
  // device whose own size differs (a device is read in the sectors it has).
  bool setSectorBytes(uint32_t bytes);
  // Sectors in a read-ahead block.
  uint64_t blockSectors() const { return kBlockBytes / sectorBytes_; }
  // Whether the sector size was found from the image's tables (the disk's panel says so).
  bool sectorSizeDetected() const { return sectorSizeDetected_; }
  void setSectorSizeDetected(bool detected) { sectorSizeDetected_ = detected; }

  // Reads sector `lba` into the first sectorBytes() bytes of `out`. On a failure they hold zeros;
  // an `out` smaller than a sector reads nothing and fails (ioError).
  HostReadStatus readSector(uint64_t lba, std::span<uint8_t> out);

  // The most bytes readSectors takes in one call (1 MiB, a quarter of the cache), and the most
  // sectors: 2048 of a 512-byte disk.
  static constexpr uint64_t kMaxReadBytes = 1048576;
  static constexpr uint64_t kMaxReadSectors = kMaxReadBytes / kSectorSize;
  uint64_t maxReadSectors() const { return kMaxReadBytes / sectorBytes_; }
  // Reads `count` sectors from `lba` into the first count * sectorBytes() bytes of `out` straight from the
  // host (holes as zeros without a read), bypassing the block cache. `beyondEnd` when a sector
  // of the range lies past the end (nothing is read); `ioError` when count is 0 or more than
  // maxReadSectors(), `out` is too small, a sector of the range is known to be unreadable (nothing
  // is read), or a host read fails: the blocks of the failed read are then loaded into the cache
  // sector by sector (no sector is read more than twice), so that reading the range again with
  // readSector finds each bad sector without a further host read. `out` is unspecified then.
  HostReadStatus readSectors(uint64_t lba, uint64_t count, std::span<uint8_t> out);

  // Marks `count` sectors from `first` as unreadable (for instance from a rescue map): they fail
  // at once from now on, without a host read.
  void markUnreadable(uint64_t first, uint64_t count);
  bool isUnreadable(uint64_t lba) const;

  // How many whole sectors from `lba` on (at most `maxSectors`) lie in a hole of a sparse image
  // file, so that readSector is known to give zeros and `ok` for each without reading it. 0 when
  // `lba` is not in a hole, or nothing is known: a block device, a host that reports no holes,
  // a sector marked or found unreadable (the count stops before the first such sector).
  uint64_t holeSectorsAt(uint64_t lba, uint64_t maxSectors);

  // Reads issued to the host so far (each read system call counts once).
  uint64_t hostReads() const { return hostReads_; }
  // True when every open descriptor's access mode is read-only (checked on the descriptors).
  bool openedReadOnly() const;

 protected:
  // Takes ownership of `fd` (may be -1 for a subclass that overrides readAt).
  HostDisk(int fd, uint64_t sizeBytes, std::string path, bool blockDevice);

  // One host read of up to out.size() bytes at `offset`: bytes read, 0 at the end of the data,
  // or -1 with errno set.
  virtual ssize_t readAt(uint64_t offset, std::span<uint8_t> out);
  // True when [offset, offset + bytes) lies wholly in a hole of a sparse image file, which then
  // reads as zeros without a host read. Block devices have no holes.
  virtual bool inHole(uint64_t offset, uint64_t bytes);

 private:
  // One open file of the disk; `start` is its first byte within the disk.
  struct Piece {
    int fd = -1;
    uint64_t start = 0;
    uint64_t sizeBytes = 0;
    std::string path;
  };

  struct Block {
    uint64_t index = 0;
    std::vector<uint8_t> data;     // blockSectors() sectors, zero beyond the end of the disk
    std::vector<bool> sectorGood;  // per sector: read without error
    bool hole = false;  // wholly in a hole: data and sectorGood unused, every sector reads zeros
  };
  using BlockList = std::list<Block>;

  HostDisk(std::vector<Piece> pieces, bool blockDevice);

  bool readFully(uint64_t offset, std::span<uint8_t> out);
  // `wholeReadFailed`: a host read over the block has just failed, so it is read sector by
  // sector at once.
  Block& blockFor(uint64_t blockIndex, bool wholeReadFailed = false);
  void loadBlock(Block& block, bool wholeReadFailed);
  bool overlapsUnreadable(uint64_t first, uint64_t end) const;
  void useSectorBytes(uint32_t bytes, uint32_t physicalBytes);
  void addUnreadable(uint64_t first, uint64_t end);

  std::vector<Piece> pieces_;  // empty for a subclass that reads by itself
  uint64_t sizeBytes_ = 0;
  uint64_t sectorCount_ = 0;
  std::string path_;
  bool blockDevice_ = false;
  uint32_t sectorBytes_ = kSectorSize;
  uint32_t physicalSectorBytes_ = kSectorSize;
  bool sectorSizeDetected_ = false;
  uint64_t hostReads_ = 0;

  // The extent of an image file that the host last reported: [extentStart_, extentEnd_) in disk
  // bytes is a hole when extentIsHole_, else data. Empty at first.
  uint64_t extentStart_ = 0;
  uint64_t extentEnd_ = 0;
  bool extentIsHole_ = false;
  bool holesUnknown_ = false;  // the host cannot report holes here: every block is read

  BlockList lru_;  // most recently used first
  std::unordered_map<uint64_t, BlockList::iterator> byIndex_;
  std::map<uint64_t, uint64_t> unreadable_;  // disjoint ranges: first sector -> one past the last
};

}  // namespace kv
