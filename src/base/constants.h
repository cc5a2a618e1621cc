// Named constants every layer shares.
#pragma once

#include <cstdint>

namespace kv {

// Bytes in a sector of most disks, and of every stored format built of sectors (the drive
// records, MBR backups, the configuration dump's blocks). A disk answers its own sector size
// (`PhysicalDrive::sectorBytes`, a sector source's `sectorBytes()`): 512 or kMaxSectorSize.
inline constexpr uint32_t kSectorSize = 512;
// The largest sector a disk may have (4Kn disks, many external USB drives); every buffer that
// takes one sector of any disk is this large.
inline constexpr uint32_t kMaxSectorSize = 4096;

// The sector sizes korvedan reads disks in: 512 and 4096 bytes.
constexpr bool isSupportedSectorSize(uint64_t bytes) {
  return bytes == kSectorSize || bytes == kMaxSectorSize;
}

}  // namespace kv
