// Image files: the proposed names, the continuation names of the 1 GB pieces, and the writer
// that streams sectors into the series.
//
// An image is plain 512-byte sectors in order, with no header: file 1 holds sectors 0 to
// 2,097,151, file 2 the next 2,097,152, and so on. Continuation file k is named by
// seriesPieceName (platform/series_name.h), the rule the reader of a series uses: in the first
// file's folder, the last three characters of its name replaced by k in three digits
// (Drive_80.hdd, Drive_80.001, Drive_80.002 ...), or ".001" ... appended to a shorter name.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/dyn_string.h"
#include "disk/physical_drive.h"

namespace kv {

// Sectors in one image file: 1,073,741,824 bytes (of 512-byte sectors; imagePartSectors gives
// the count for a disk's sector size).
inline constexpr uint32_t kImagePartSectors = 2097152;
inline constexpr uint32_t imagePartSectors(uint32_t sectorBytes) {
  return static_cast<uint32_t>(uint64_t{kImagePartSectors} * kSectorSize / sectorBytes);
}
// The last part number that fits the three digits of an 8.3 extension. A series goes on beyond
// it (a 3 TiB disk needs 3,072 files), with the number written in as many digits as it takes:
// Drive_80.999, Drive_80.1000, Drive_80.1001 ...
inline constexpr uint32_t kLastThreeDigitPart = 999;
// The files an image of totalSectors sectors fills: the first and its continuations (1 for an
// empty image, which is one empty file).
uint64_t imagePieceCount(uint64_t totalSectors, uint32_t sectorBytes = kSectorSize);

// "Drive_8" + digit + ".hdd" for hard disk drive index 2 to 5 (80h to 83h).
DynString proposedDiskImageName(uint8_t driveIndex);
// "Drive_" + letter + ".dim" for letter index 0 (A:) to 25 (Z:), "Drive_XX.dim" above 25.
DynString proposedDriveImageName(uint8_t letterIndex);
// The DOS path of part `part` (1, 2, ...) of the series that starts at firstPath.
DynString continuationName(const DynString& firstPath, uint64_t part);

// Writes an image series through the DOS file services, a block of sectors at a time.
//
// Sectors are gathered in a block and handed to dosWriteBlock in one call when the block is
// full, before a file is closed, and before the caller stops; the write answers for every byte,
// so a write failure always comes back from one of these calls, never hides in a close. The
// caller sees the same outcome as with a write per sector: a failure is reported as a write
// failure, only at a later sector.
class ImageSeries {
 public:
  // Sectors per block: 1 MiB, whole pages of the host (so no write touches a page twice), and a
  // whole number of blocks fills a 1 GB piece exactly.
  static constexpr uint32_t kBlockSectors = 2048;

  // With `keepHoles`, every run of zeros a whole kHoleBytes long (on that boundary of the file,
  // or reaching the source's end) is left as a hole instead of written, and a file that ends in
  // one still ends where its last sector does: each piece keeps its full apparent size.
  static constexpr uint32_t kHoleBytes = 4096;

  // `sectorBytes`: the disk's sector (512 or 4096); the block stays 1 MiB.
  explicit ImageSeries(DynString firstPath, bool keepHoles = false,
                       uint32_t sectorBytes = kSectorSize);
  ~ImageSeries();
  ImageSeries(const ImageSeries&) = delete;
  ImageSeries& operator=(const ImageSeries&) = delete;

  // Creates the first file; false when it cannot be created.
  bool createFirst();
  // Creates the next part after close(); false when it cannot be created.
  bool createNext();
  // Adds one sector (its first sectorBytes bytes) to the current file; false when writing out a
  // full block failed, or `sector` is shorter than a sector.
  bool append(std::span<const uint8_t> sector);
  // The free part of the block being gathered, for a reader to fill in place: roomSectors()
  // whole sectors (1 to the block's). Filled sectors count once commit() is told of them.
  uint32_t roomSectors() const { return (kBlockSectors * kSectorSize - used_) / sectorBytes_; }
  std::span<uint8_t> room() { return block().subspan(used_); }
  // Adds the first `sectors` sectors of room() (at most roomSectors()) as append() would each;
  // false when writing out the full block failed.
  bool commit(uint32_t sectors);
  // Writes out what is gathered; false on a write failure.
  bool flush();
  // Writes out what is gathered and closes the file; false when the write failed (the file is
  // closed in any case). Closing a series that has no open file succeeds.
  bool close();

  const DynString& currentPath() const { return path_; }
  uint32_t part() const { return part_; }

 private:
  // The block being gathered. It starts on a page: the host copied into a buffer 16 bytes off
  // one several times slower.
  std::span<uint8_t> block();
  // Writes out the `bytes` gathered, its runs of zeros passed over as holes.
  bool writeKeepingHoles(uint32_t bytes);
  // A file whose last bytes were passed over ends at filePos_.
  bool endFile();

  DynString first_;
  DynString path_;
  uint32_t part_ = 0;
  uint16_t handle_ = 0;
  uint32_t sectorBytes_ = kSectorSize;
  std::vector<uint8_t> storage_;  // the block, page-aligned within it
  uint32_t used_ = 0;             // bytes gathered in the block
  bool keepHoles_;
  uint64_t filePos_ = 0;          // bytes of the current file written or passed over
  bool endsInHole_ = false;       // the last of them were passed over
};

}  // namespace kv
