// The NTFS boot sector: the fields the reader takes from it and the check that accepts it (the
// offsets are the boot layout's, disk/boot_layout.h).
#pragma once

#include <cstdint>
#include <span>

namespace kv {

// Sector counts are of 512-byte sectors: a volume of larger sectors has them scaled.
struct NtfsBoot {
  uint32_t sectorsPerCluster = 0;
  uint64_t mftCluster = 0;
  uint64_t mftMirrorCluster = 0;
  uint64_t totalSectors = 0;
  // The file record size the clusters-per-record byte gives (a count of clusters, or 2^-n bytes
  // when negative); 0 when it gives no size from 512 bytes to 4 KiB.
  uint32_t recordBytes = 0;
};

enum class NtfsBootCheck {
  ok,
  tooShort,
  noSignature,
  fatFieldsSet,    // FAT count, root entries or sectors per FAT not 0
  badMedia,
  noClusterSize,   // 0 sectors per cluster: no conversion would be possible
};

// `scale`: 512-byte sectors in one of the volume's (8 for a volume of 4096-byte sectors).
NtfsBoot parseNtfsBoot(std::span<const uint8_t> sector, uint32_t scale = 1);
// Accepts a sector as an NTFS boot sector: 55h AAh at the end, the FAT-only fields zero, media
// F8h and a nonzero cluster size.
NtfsBootCheck checkNtfsBoot(std::span<const uint8_t> sector);

}  // namespace kv
