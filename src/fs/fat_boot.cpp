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
  copyField(b.jump, s, bootlayout::kJump);
  copyField(b.oemName, s, bootlayout::kOemName);
  b.bytesPerSector = le16(s, bootlayout::kBytesPerSector);
  b.sectorsPerCluster = le8(s, bootlayout::kSectorsPerCluster);
  b.reservedSectors = le16(s, bootlayout::kReservedSectors);
  b.fatCount = le8(s, bootlayout::kFatCount);
  b.rootEntries = le16(s, bootlayout::kRootEntries);
  b.totalSectors16 = le16(s, bootlayout::kTotalSectors16);
  b.media = le8(s, bootlayout::kMediaDescriptor);
  b.sectorsPerFat16 = le16(s, bootlayout::kSectorsPerFat16);
  b.sectorsPerTrack = le16(s, bootlayout::kSectorsPerTrack);
  b.heads = le16(s, bootlayout::kHeads);
  b.hiddenSectors = le32(s, bootlayout::kHiddenSectors);
  b.totalSectors32 = le32(s, bootlayout::kTotalSectors32);

  b.fat16.driveNumber = le8(s, bootlayout::kFat16DriveNumber);
  b.fat16.bootSignature = le8(s, bootlayout::kFat16BootSignature);
  b.fat16.serialNumber = le32(s, bootlayout::kFat16Serial);
  copyField(b.fat16.volumeLabel, s, bootlayout::kFat16VolumeLabel);
  copyField(b.fat16.fsType, s, bootlayout::kFat16TypeLabel);

  b.fat32.sectorsPerFat = le32(s, bootlayout::kFat32SectorsPerFat);
  b.fat32.flags = le16(s, bootlayout::kFat32Flags);
  b.fat32.version = le16(s, bootlayout::kFat32Version);
  b.fat32.rootCluster = le32(s, bootlayout::kFat32RootCluster);
  b.fat32.fsInfoSector = le16(s, bootlayout::kFat32FsInfoSector);
  b.fat32.backupBootSector = le16(s, bootlayout::kFat32BackupBootSector);
  b.fat32.driveNumber = le8(s, bootlayout::kFat32DriveNumber);
  b.fat32.bootSignature = le8(s, bootlayout::kFat32BootSignature);
  b.fat32.serialNumber = le32(s, bootlayout::kFat32Serial);
  copyField(b.fat32.volumeLabel, s, bootlayout::kFat32VolumeLabel);
  copyField(b.fat32.fsType, s, bootlayout::kFat32TypeLabel);

  b.signaturePresent = hasBootSignature(s);
  return b;
}

FatBootCheck checkFatBootSector(const FatBootSector& boot) {
  if (!boot.signaturePresent) return FatBootCheck::noSignature;
  if (boot.bytesPerSector != bootlayout::kRequiredBytesPerSector)
    return FatBootCheck::badBytesPerSector;
  if (boot.fatCount != bootlayout::kRequiredFatCount) return FatBootCheck::badFatCount;
  if (boot.media < bootlayout::kLowestFatMedia) return FatBootCheck::badMedia;
  return FatBootCheck::ok;
}

FatLabel fatLabelOf(const FatBootSector& boot) {
  if (fieldIs(boot.fat16.fsType, "FAT12   ")) return FatLabel::fat12;
  if (fieldIs(boot.fat16.fsType, "FAT16   ")) return FatLabel::fat16;
  if (fieldIs(boot.fat32.fsType, "FAT32   ")) return FatLabel::fat32;
  return FatLabel::none;
}

FatVolumeParams FatVolumeParams::fromBootSector(const FatBootSector& b, uint32_t scale) {
  FatVolumeParams p;
  p.oemName = b.oemName;
  p.bytesPerSector = b.bytesPerSector;
  p.scale = scale;
  p.sectorsPerCluster = uint32_t{b.sectorsPerCluster} * scale;
  p.reservedSectors = uint32_t{b.reservedSectors} * scale;
  p.fatCount = b.fatCount;
  p.rootEntries = b.rootEntries;
  p.sectorsPerFat = uint32_t{b.sectorsPerFat16} * scale;
  p.sectorsPerTrack = b.sectorsPerTrack;
  p.heads = b.heads;
  p.hiddenSectors = b.hiddenSectors;
  // A FAT volume of larger sectors stays below 2^32 512-byte sectors in practice; a count that
  // would not is held at the most a 32-bit count names.
  p.totalSectors = clamp32(uint64_t{b.totalSectors16 != 0 ? b.totalSectors16 : b.totalSectors32} *
                           scale);
  p.serialNumber = b.fat16.serialNumber;
  p.volumeLabel = b.fat16.volumeLabel;
  p.fsTypeText = b.fat16.fsType;
  return p;
}

void FatVolumeParams::applyFat32Fields(const FatBootSector& b) {
  sectorsPerFat = clamp32(uint64_t{b.fat32.sectorsPerFat} * scale);
  serialNumber = b.fat32.serialNumber;
  volumeLabel = b.fat32.volumeLabel;
  fsTypeText = b.fat32.fsType;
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
