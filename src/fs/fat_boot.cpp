/*
 * Turns the raw bytes of a boot sector into numbers the FAT reader can work with.
 * decodeFatBootSector reads both the FAT12/16 and the FAT32 layout without judging them; the
 * validity check and the label test then look at the decoded fields. FatVolumeParams is filled by
 * fromBootSector as FAT12/16, and for FAT32 applyFat32Fields has to follow it. The size
 * calculations rest on the fields those two leave behind.
 */
#include "fs/fat_boot.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "disk/boot_signature.h"

namespace kv {

namespace {

template <size_t N>
void copyField(std::array<uint8_t, N>& out, std::span<const uint8_t> sector, size_t offset) {
  out.fill(0);
  if (offset >= sector.size()) return;
  size_t n = std::min(N, sector.size() - offset);
  std::memcpy(out.data(), sector.data() + offset, n);
}

// The literal's length is part of its type, so a text that is not exactly N characters does not
// compile; its final zero is not compared.
template <size_t N>
bool fieldIs(const std::array<uint8_t, N>& field, const char (&text)[N + 1]) {
  return std::memcmp(field.data(), text, N) == 0;
}

}  // namespace

FatBootSector decodeFatBootSector(std::span<const uint8_t> s) {
  FatBootSector b;
  copyField(b.jump, s, kBootJump);
  copyField(b.oemName, s, kBootOemName);
  b.bytesPerSector = le16(s, kBpbBytesPerSector);
  b.sectorsPerCluster = le8(s, kBpbSectorsPerCluster);
  b.reservedSectors = le16(s, kBpbReservedSectors);
  b.fatCount = le8(s, kBpbFatCount);
  b.rootEntries = le16(s, kBpbRootEntries);
  b.totalSectors16 = le16(s, kBpbTotalSectors16);
  b.media = le8(s, kBpbMedia);
  b.sectorsPerFat16 = le16(s, kBpbSectorsPerFat16);
  b.sectorsPerTrack = le16(s, kBpbSectorsPerTrack);
  b.heads = le16(s, kBpbHeads);
  b.hiddenSectors = le32(s, kBpbHiddenSectors);
  b.totalSectors32 = le32(s, kBpbTotalSectors32);

  // The fat16 and fat32 parts overlap in the sector, so one of them holds meaningless values
  // whatever the volume is.
  b.fat16.driveNumber = le8(s, kBs16DriveNumber);
  b.fat16.bootSignature = le8(s, kBs16BootSignature);
  b.fat16.serialNumber = le32(s, kBs16SerialNumber);
  copyField(b.fat16.volumeLabel, s, kBs16VolumeLabel);
  copyField(b.fat16.fsType, s, kBs16FsType);

  b.fat32.sectorsPerFat = le32(s, kBs32SectorsPerFat);
  b.fat32.flags = le16(s, kBs32Flags);
  b.fat32.version = le16(s, kBs32Version);
  b.fat32.rootCluster = le32(s, kBs32RootCluster);
  b.fat32.fsInfoSector = le16(s, kBs32FsInfoSector);
  b.fat32.backupBootSector = le16(s, kBs32BackupBootSector);
  b.fat32.driveNumber = le8(s, kBs32DriveNumber);
  b.fat32.bootSignature = le8(s, kBs32BootSignature);
  b.fat32.serialNumber = le32(s, kBs32SerialNumber);
  copyField(b.fat32.volumeLabel, s, kBs32VolumeLabel);
  copyField(b.fat32.fsType, s, kBs32FsType);

  b.signaturePresent = hasBootSignature(s);
  return b;
}

FatBootCheck checkFatBootSector(const FatBootSector& boot) {
  if (!boot.signaturePresent) return FatBootCheck::noSignature;
  if (boot.bytesPerSector != bootlayout::kRequiredBytesPerSector)
    return FatBootCheck::badBytesPerSector;
  if (boot.fatCount != bootlayout::kRequiredFatCount) return FatBootCheck::badFatCount;
  if (boot.media < kLowestFatMedia) return FatBootCheck::badMedia;
  return FatBootCheck::ok;
}

FatLabel fatLabelOf(const FatBootSector& boot) {
  if (fieldIs(boot.fat16.fsType, "FAT12   ")) return FatLabel::fat12;
  if (fieldIs(boot.fat16.fsType, "FAT16   ")) return FatLabel::fat16;
  if (fieldIs(boot.fat32.fsType, "FAT32   ")) return FatLabel::fat32;
  return FatLabel::none;
}

FatVolumeParams FatVolumeParams::fromBootSector(const FatBootSector& b) {
  FatVolumeParams p;
  p.oemName = b.oemName;
  p.bytesPerSector = b.bytesPerSector;
  p.sectorsPerCluster = b.sectorsPerCluster;
  p.reservedSectors = b.reservedSectors;
  p.fatCount = b.fatCount;
  p.rootEntries = b.rootEntries;
  p.sectorsPerFat = b.sectorsPerFat16;
  p.sectorsPerTrack = b.sectorsPerTrack;
  p.heads = b.heads;
  p.hiddenSectors = b.hiddenSectors;
  // A volume of 65,536 sectors or more does not fit the 16-bit field, which then holds 0 and
  // leaves the count to the 32-bit one.
  p.totalSectors = b.totalSectors16 != 0 ? b.totalSectors16 : b.totalSectors32;
  p.serialNumber = b.fat16.serialNumber;
  p.volumeLabel = b.fat16.volumeLabel;
  p.fsTypeText = b.fat16.fsType;
  return p;
}

void FatVolumeParams::applyFat32Fields(const FatBootSector& b) {
  sectorsPerFat = b.fat32.sectorsPerFat;
  serialNumber = b.fat32.serialNumber;
  volumeLabel = b.fat32.volumeLabel;
  fsTypeText = b.fat32.fsType;
  // The reserved top four bits are dropped: F0000002h becomes cluster 2.
  rootCluster = b.fat32.rootCluster & kFat32ClusterMask;
}

bool FatVolumeParams::systemAreasFit(uint32_t sectors) const {
  // Summed in 64 bits: two FATs of 80000000h sectors make 2^32, which 32 bits would wrap to 0 and
  // let pass.
  uint64_t areas = static_cast<uint64_t>(reservedSectors) +
                   static_cast<uint64_t>(fatCount) * sectorsPerFat + rootSectors();
  return areas <= sectors;
}

uint32_t FatVolumeParams::clusterCount() const {
  if (sectorsPerCluster == 0) return 0;
  // Computed in 64 bits: a crafted BPB can put the data area past the end of the volume.
  uint64_t data = static_cast<uint64_t>(reservedSectors) +
                  static_cast<uint64_t>(fatCount) * sectorsPerFat + rootSectors();
  // Also keeps the subtraction below from going under zero. With 1 reserved sector, two FATs of
  // 250 sectors and 512 root entries (32 sectors), the data starts at 533; a volume of 65,533
  // sectors with 4 per cluster then has 65,000 / 4 = 16,250 clusters.
  if (data >= totalSectors) return 0;
  // Cluster numbers stay below the end-of-chain values.
  uint64_t count = (totalSectors - data) / sectorsPerCluster;
  return static_cast<uint32_t>(std::min<uint64_t>(count, kMaxClusterCount));
}

}  // namespace kv
