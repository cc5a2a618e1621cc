// The FAT boot sector and its BIOS parameter block: field offsets, decoding, the validity check,
// and the reader's record of the volume (FatVolumeParams) with the values derived from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "disk/boot_layout.h"

namespace kv {

// Where the FAT32 reader looks when sector 0 is unusable.
inline constexpr uint32_t kFat32BackupBootSector = 6;
// A FAT32 cluster number has 28 bits; the top four bits of an entry or field are reserved.
inline constexpr uint32_t kFat32ClusterMask = 0x0FFFFFFF;
// Clusters 2 to N + 1 must stay below 0FFFFFF0h, where the end-of-chain values begin.
inline constexpr uint32_t kMaxClusterCount = 0x0FFFFFEE;

inline constexpr size_t kOemNameLength = 8;
inline constexpr size_t kVolumeLabelLength = 11;
inline constexpr size_t kFsTypeLength = 8;

// Every field of a FAT boot sector, both continuations decoded side by side; which one applies
// is for the reader (or the recogniser) to decide.
struct FatBootSector {
  std::array<uint8_t, 3> jump{};
  std::array<uint8_t, kOemNameLength> oemName{};
  uint16_t bytesPerSector = 0;
  uint8_t sectorsPerCluster = 0;
  uint16_t reservedSectors = 0;
  uint8_t fatCount = 0;
  uint16_t rootEntries = 0;
  uint16_t totalSectors16 = 0;
  uint8_t media = 0;
  uint16_t sectorsPerFat16 = 0;
  uint16_t sectorsPerTrack = 0;
  uint16_t heads = 0;
  uint32_t hiddenSectors = 0;
  uint32_t totalSectors32 = 0;

  struct Ext16 {
    uint8_t driveNumber = 0;
    uint8_t bootSignature = 0;
    uint32_t serialNumber = 0;
    std::array<uint8_t, kVolumeLabelLength> volumeLabel{};
    std::array<uint8_t, kFsTypeLength> fsType{};
  } fat16;

  struct Ext32 {
    uint32_t sectorsPerFat = 0;
    uint16_t flags = 0;
    uint16_t version = 0;
    uint32_t rootCluster = 0;
    uint16_t fsInfoSector = 0;
    uint16_t backupBootSector = 0;
    uint8_t driveNumber = 0;
    uint8_t bootSignature = 0;
    uint32_t serialNumber = 0;
    std::array<uint8_t, kVolumeLabelLength> volumeLabel{};
    std::array<uint8_t, kFsTypeLength> fsType{};
  } fat32;

  bool signaturePresent = false;  // bytes 510-511 are 55h AAh
};

// Decodes a sector (512 bytes expected; a shorter span decodes its missing fields as 0).
FatBootSector decodeFatBootSector(std::span<const uint8_t> sector);

// Why a boot sector does not describe a FAT volume the recogniser accepts.
enum class FatBootCheck {
  ok,
  noSignature,        // bytes 510-511 are not 55h AAh
  badBytesPerSector,  // not 512
  badFatCount,        // not 2
  badMedia,           // media descriptor below F0h
};
// The FAT test of boot-sector recognition: signature, 512-byte sectors, two FATs, media >= F0h.
FatBootCheck checkFatBootSector(const FatBootSector& boot);

// The file-system type label of a boot sector, compared exactly (8 bytes, case and spaces).
enum class FatLabel { none, fat12, fat16, fat32 };
// "FAT12   " or "FAT16   " at offset 54 win over "FAT32   " at offset 82.
FatLabel fatLabelOf(const FatBootSector& boot);

// The reader's record of the volume. Arithmetic uses 512-byte sectors throughout: a volume of
// larger sectors (scale 512-byte sectors in each) has its counts multiplied by the scale.
struct FatVolumeParams {
  std::array<uint8_t, kOemNameLength> oemName{};
  uint16_t bytesPerSector = 0;
  uint32_t scale = 1;
  uint32_t sectorsPerCluster = 0;
  uint32_t reservedSectors = 0;
  uint8_t fatCount = 0;
  uint16_t rootEntries = 0;
  uint32_t sectorsPerFat = 0;
  uint16_t sectorsPerTrack = 0;
  uint16_t heads = 0;
  uint32_t hiddenSectors = 0;
  uint32_t totalSectors = 0;
  uint32_t serialNumber = 0;
  std::array<uint8_t, kVolumeLabelLength> volumeLabel{};
  std::array<uint8_t, kFsTypeLength> fsTypeText{};
  uint32_t rootCluster = 0;

  // The FAT12/16 reading of a boot sector, in 512-byte sectors of which `scale` make one of the
  // volume's.
  static FatVolumeParams fromBootSector(const FatBootSector& boot, uint32_t scale = 1);
  // Replaces the fields that FAT32 keeps elsewhere: sectors per FAT, serial, label, type text,
  // root cluster.
  void applyFat32Fields(const FatBootSector& boot);

  uint32_t fatStart(uint32_t copy) const { return reservedSectors + copy * sectorsPerFat; }
  uint32_t rootStart() const { return reservedSectors + fatCount * sectorsPerFat; }
  uint32_t rootSectors() const {
    if (scale == 1) return rootEntries / 16u;
    const uint32_t bytes = kSectorSize * scale;  // whole sectors of the volume's
    return (uint32_t{rootEntries} * 32u + bytes - 1) / bytes * scale;
  }
  uint32_t dataStart() const { return rootStart() + rootSectors(); }
  uint32_t entriesPerCluster() const { return 16u * sectorsPerCluster; }
  // True when the reserved sectors, every FAT copy and the fixed root folder lie within the
  // first `sectors` sectors (the data area may run past them).
  bool systemAreasFit(uint32_t sectors) const;
  // Number of data clusters N; clusters run from 2 to N + 1. 0 when the data area is empty or
  // the cluster size is 0.
  uint32_t clusterCount() const;
  uint32_t lastCluster() const { return clusterCount() + 1; }
};

}  // namespace kv
