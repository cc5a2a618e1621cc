// Physical drives: the table of six BIOS drives and sector reads with retries.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "base/constants.h"

namespace kv {

// Status of every read: 0 success, 6 disk changed, 255 bad index or absent drive, otherwise
// the BIOS status byte.
using DiskStatus = uint8_t;
inline constexpr DiskStatus kDiskOk = 0;
inline constexpr DiskStatus kDiskChanged = 6;
inline constexpr DiskStatus kDiskBadIndex = 255;

inline constexpr int kPhysicalDriveCount = 6;
inline constexpr int kFirstHardDiskIndex = 2;
inline constexpr int kPhysicalDriveRecordSize = 25;
inline constexpr int kReadAttempts = 101;

struct PhysicalDrive {
  uint8_t biosNumber = 0;
  uint16_t present = 0;
  uint16_t useLba = 0;
  uint32_t heads = 0;
  uint32_t cylinders = 0;
  uint32_t sectorsPerTrack = 0;
  uint64_t totalSectors = 0;
  // Bytes in each sector, from 48h (512 or 4096; 512 for a drive without extensions). The stored
  // form below has no field for it: an MBR backup keeps it in a record of its own.
  uint32_t sectorBytes = kSectorSize;

  // The 25-byte stored form (offsets 0, 1, 3, 5, 9, 13, 17, 21): the sector count is stored as
  // its low 32 bits at 17 and its high 32 bits at 21.
  void encode(std::span<uint8_t, kPhysicalDriveRecordSize> out) const;
  static PhysicalDrive decode(std::span<const uint8_t, kPhysicalDriveRecordSize> in);
};

extern std::array<PhysicalDrive, kPhysicalDriveCount> physicalDrives;

// One 512-byte sector: a sector of most disks, and the unit of the stored formats.
using SectorBuffer = std::array<uint8_t, kSectorSize>;
// One sector of any disk, and the process's one such buffer, which the reads without a buffer of
// their own fill (the drive table, the screens that show it). A 512-byte disk's sector fills its
// first 512 bytes, which is all an MBR or a boot sector's fields take on any disk.
using DiskSectorBuffer = std::array<uint8_t, kMaxSectorSize>;
extern DiskSectorBuffer sectorBuffer;

// The first 512 bytes of `sectorBuffer`: what the 512-byte stored formats keep of a sector, and
// all an MBR, an extended record or a GPT header takes of one.
inline std::span<uint8_t, kSectorSize> sectorBufferHead() {
  return std::span<uint8_t, kMaxSectorSize>(sectorBuffer).first<kSectorSize>();
}
inline SectorBuffer sectorBufferHeadCopy() {
  SectorBuffer head{};
  std::copy_n(sectorBuffer.begin(), kSectorSize, head.begin());
  return head;
}

// Bytes in each sector of a drive of the table (512 for a bad index).
uint32_t driveSectorBytes(uint8_t driveIndex);

void detectPhysicalDrives();
// One read of sector `lba` into the first driveSectorBytes() bytes of `out` (zeros on a failure),
// no retries. An `out` smaller than the drive's sector fails with "bad command" (01h).
DiskStatus readSectorOnce(uint8_t driveIndex, uint64_t lba, std::span<uint8_t> out);
// Sector `lba` into `out` with up to kReadAttempts reads; `out` holds zeros on a failure.
DiskStatus readPhysicalSector(uint8_t driveIndex, uint64_t lba, std::span<uint8_t> out);
// The same into `sectorBuffer`.
DiskStatus readSectorOnce(uint8_t driveIndex, uint64_t lba);
DiskStatus readPhysicalSector(uint8_t driveIndex, uint64_t lba);
// Reads `count` sectors from `lba` into the first count sectors' bytes of `buffer` with one BIOS
// extended read and no retries (sectorBuffer is left alone). Any failure, a CHS drive (which has
// no extended read) included, is non-zero: the caller then reads the sectors one at a time with
// readPhysicalSector, which retries each and finds the bad ones.
DiskStatus readPhysicalSectors(uint8_t driveIndex, uint64_t lba, uint32_t count,
                               std::span<uint8_t> buffer);
// Sector `sector` of a logical drive into `out` (or `sectorBuffer`), read once more when the
// disk says it changed.
DiskStatus readLogicalSector(uint8_t logicalIndex, uint64_t sector, std::span<uint8_t> out);
DiskStatus readLogicalSector(uint8_t logicalIndex, uint64_t sector);
// How many sectors from `lba` on (at most `maxSectors`) readPhysicalSector is known to read as
// zeros without error, without reading them (a hole of a sparse image); 0 when nothing is known.
// Only drives read through the extensions are asked: a CHS drive always answers 0.
uint64_t knownZeroSectors(uint8_t driveIndex, uint64_t lba, uint64_t maxSectors);

// CHS form of an LBA for the 02h read. `valid` is false when the cylinder exceeds the 10 bits of
// the BIOS field (or the geometry has zero heads or sectors per track).
struct ChsAddress {
  uint32_t cylinder = 0;
  uint32_t head = 0;
  uint32_t sector = 0;  // 1-based
  uint8_t ch = 0;
  uint8_t cl = 0;
  uint8_t dh = 0;
  bool valid = false;
};
ChsAddress lbaToChs(uint64_t lba, uint32_t heads, uint32_t sectorsPerTrack);

// Clears the table and the done flag (tests, and a fresh start).
void resetPhysicalDrives();

}  // namespace kv
