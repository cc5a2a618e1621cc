// The NTFS boot sector: the fields the reader takes from it and the check that accepts it.
#pragma once

#include <cstdint>
#include <span>

namespace kv {

// Offsets in the 512-byte NTFS boot sector.
inline constexpr size_t kNtfsOemName = 0x03;            // 8 bytes, "NTFS    "
inline constexpr size_t kNtfsBytesPerSector = 0x0B;     // 16-bit
inline constexpr size_t kNtfsSectorsPerCluster = 0x0D;  // 8-bit
inline constexpr size_t kNtfsFatCount = 0x10;           // 8-bit, always 0
inline constexpr size_t kNtfsRootEntries = 0x11;        // 16-bit, always 0
inline constexpr size_t kNtfsMedia = 0x15;              // 8-bit, F8h
inline constexpr size_t kNtfsSectorsPerFat = 0x16;      // 16-bit, always 0
inline constexpr size_t kNtfsTotalSectors = 0x28;       // 64-bit
inline constexpr size_t kNtfsMftCluster = 0x30;         // 64-bit
inline constexpr size_t kNtfsMftMirrorCluster = 0x38;   // 64-bit
inline constexpr size_t kNtfsClustersPerRecord = 0x40;  // 8-bit signed
inline constexpr size_t kNtfsClustersPerIndex = 0x44;   // 8-bit signed
inline constexpr size_t kNtfsSerialNumber = 0x48;       // 64-bit
inline constexpr uint8_t kNtfsMediaByte = 0xF8;

struct NtfsBoot {
  uint8_t sectorsPerCluster = 0;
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

NtfsBoot parseNtfsBoot(std::span<const uint8_t> sector);
// Accepts a sector as an NTFS boot sector: 55h AAh at the end, the FAT-only fields zero, media
// F8h and a nonzero cluster size.
NtfsBootCheck checkNtfsBoot(std::span<const uint8_t> sector);

}  // namespace kv
