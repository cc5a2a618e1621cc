#include "disk/boot_recognition.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/constants.h"
#include "disk/partition.h"
#include "disk/physical_drive.h"

namespace kv {

namespace bl = bootlayout;

namespace {

// Exact 8-byte comparison, case and trailing spaces included.
bool labelIs(std::span<const uint8_t> s, size_t offset, std::string_view label) {
  if (offset + bl::kLabelLength > s.size()) return false;
  return std::equal(label.begin(), label.end(), s.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

// The disk's sector size, told by the size of the sector given: 4096 for a sector of that size,
// else 512.
uint32_t diskSectorBytesOf(std::span<const uint8_t> s) {
  return s.size() == kMaxSectorSize ? kMaxSectorSize : kSectorSize;
}

// A volume states 512-byte sectors, or the disk's own.
bool sectorSizeFits(uint32_t volumeBytes, uint32_t diskBytes) {
  return volumeBytes == bl::kRequiredBytesPerSector || volumeBytes == diskBytes;
}

// A count of the volume's sectors as one of the disk's (a part of a sector counts whole).
uint64_t inDiskSectors(uint64_t count, uint32_t volumeBytes, uint32_t diskBytes) {
  if (volumeBytes >= diskBytes) return count * (volumeBytes / diskBytes);
  const uint64_t per = diskBytes / volumeBytes;
  return count / per + (count % per != 0 ? 1 : 0);
}

// The fields every FAT boot sector must hold for any FAT type to be considered.
bool passesFatFieldTest(std::span<const uint8_t> s) {
  return sectorSizeFits(le16(s, bl::kBytesPerSector), diskSectorBytesOf(s)) &&
         le8(s, bl::kFatCount) == bl::kRequiredFatCount &&
         le8(s, bl::kMediaDescriptor) >= bl::kLowestFatMedia;
}

// The fields an NTFS boot sector holds at fixed values.
bool passesNtfsFieldTest(std::span<const uint8_t> s) {
  return sectorSizeFits(le16(s, bl::kBytesPerSector), diskSectorBytesOf(s)) &&
         le8(s, bl::kNtfsZeroByte16) == 0 && le16(s, bl::kNtfsZeroWord17) == 0 &&
         le8(s, bl::kMediaDescriptor) == bl::kNtfsMedia && le16(s, bl::kNtfsZeroWord22) == 0;
}

bool isZero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

bool isPlausibleEntry(std::span<const uint8_t> entry) {
  if (isZero(entry)) return true;
  PartitionEntry e = PartitionEntry::decode(entry.first<kPartitionEntrySize>());
  return (e.bootIndicator == 0x00 || e.bootIndicator == 0x80) && e.partitionType != 0 &&
         e.sectorCount != 0;
}

}  // namespace

bool isExfatBootSector(std::span<const uint8_t> s) {
  if (s.size() < kSectorSize || !hasBootSignature(s)) return false;
  if (!labelIs(s, bl::kOemName, bl::kExfatOemName)) return false;
  if (!isZero(s.subspan(bl::kExfatZeroStart, bl::kExfatZeroEnd - bl::kExfatZeroStart)))
    return false;
  const uint8_t clusterShift = le8(s, bl::kExfatClusterShift);
  const uint8_t fats = le8(s, bl::kExfatFatCount);
  const uint8_t sectorShift = le8(s, bl::kExfatSectorShift);
  if ((sectorShift != 9 && sectorShift != 12) ||
      !sectorSizeFits(uint32_t{1} << sectorShift, diskSectorBytesOf(s)) ||
      clusterShift > bl::kExfatMaxClusterShift)
    return false;
  if (fats != 1 && fats != 2) return false;
  const uint64_t fatOffset = le32(s, bl::kExfatFatOffset);
  const uint64_t fatLength = le32(s, bl::kExfatFatLength);
  const uint64_t heap = le32(s, bl::kExfatHeapOffset);
  const uint64_t clusters = le32(s, bl::kExfatClusterCount);
  const uint64_t root = le32(s, bl::kExfatRootCluster);
  const uint64_t length = le64(s, bl::kExfatVolumeLength);
  if (fatOffset < bl::kExfatBootRegionSectors * 2 || fatLength == 0 || clusters == 0) return false;
  // The FAT holds an entry for every cluster, and the FATs lie before the heap.
  if ((fatLength << sectorShift) < (clusters + 2) * 4) return false;
  if (fatOffset + fatLength * fats > heap) return false;
  if (root < 2 || root > clusters + 1) return false;
  return heap + (clusters << clusterShift) <= length;
}

EbrCheck checkExtendedBootRecord(std::span<const uint8_t> s) {
  if (s.size() < kSectorSize) return EbrCheck::codeAreaNotEmpty;
  if (s[0] != 0) return EbrCheck::codeAreaNotEmpty;
  for (int i = 0; i < 2; ++i)
    if (!isPlausibleEntry(
            s.subspan(kPartitionTableOffset + i * kPartitionEntrySize, kPartitionEntrySize)))
      return EbrCheck::badEntry;
  if (!isZero(s.subspan(kPartitionTableOffset + 2 * kPartitionEntrySize, 2 * kPartitionEntrySize)))
    return EbrCheck::unusedEntriesNotEmpty;
  return EbrCheck::ok;
}

uint8_t recogniseBootSector(std::span<const uint8_t> s, uint64_t& sectorCount, uint16_t useLba) {
  if (s.size() < kSectorSize || !hasBootSignature(s)) return kRecognisedNone;

  // Lengths are given in the disk's sectors, whatever the volume's own are.
  const uint32_t diskBytes = diskSectorBytesOf(s);
  if (isExfatBootSector(s)) {
    sectorCount = inDiskSectors(le64(s, bl::kExfatVolumeLength),
                                uint32_t{1} << le8(s, bl::kExfatSectorShift), diskBytes);
    return kRecognisedNtfs;
  }

  if (passesFatFieldTest(s)) {
    uint16_t total16 = le16(s, bl::kTotalSectors16);
    uint32_t total32 = le32(s, bl::kTotalSectors32);
    sectorCount = total16;
    if (total32 != 0) sectorCount = total32;
    sectorCount = inDiskSectors(sectorCount, le16(s, bl::kBytesPerSector), diskBytes);
    if (labelIs(s, bl::kFat16TypeLabel, bl::kFat12Label)) return kRecognisedFat12;
    if (labelIs(s, bl::kFat16TypeLabel, bl::kFat16Label)) {
      if (total16 != 0) return kRecognisedFat16Small;
      if (total32 != 0) return useLba ? kRecognisedFat16Lba : kRecognisedFat16Big;
      return kRecognisedNone;  // a FAT16 label with no size: not a volume, and nothing else
    }
    if (labelIs(s, bl::kFat32TypeLabel, bl::kFat32Label))
      return useLba ? kRecognisedFat32Lba : kRecognisedFat32;
  }

  // The volume is its total plus the backup boot sector that follows it; a total of 2^64 - 1
  // would wrap to 0 and is no volume.
  if (passesNtfsFieldTest(s) && le64(s, bl::kNtfsTotalSectors) != UINT64_MAX) {
    sectorCount =
        inDiskSectors(le64(s, bl::kNtfsTotalSectors) + 1, le16(s, bl::kBytesPerSector), diskBytes);
    if (labelIs(s, bl::kOemName, bl::kNtfsOemName)) return kRecognisedNtfs;
  }

  if (checkExtendedBootRecord(s) == EbrCheck::ok) {
    sectorCount = 0;
    return useLba ? kRecognisedExtendedLba : kRecognisedExtended;
  }
  return kRecognisedNone;
}

namespace {
VolumeTest volumeTest = nullptr;
}  // namespace

void setVolumeTest(VolumeTest test) { volumeTest = test; }

RecognisedVolume recogniseVolume(std::span<const uint8_t> s, uint16_t useLba,
                                 SectorSource* volume) {
  if (s.size() < kSectorSize) return {};
  if (volumeTest != nullptr) {
    const RecognisedVolume v = volumeTest(s, useLba, volume);
    if (v.kind != FsKind::none) return v;
  }
  // An extended boot record, as the layout's tests tell it (a sector they take for a volume's is
  // none).
  uint64_t count = 0;
  const uint8_t type = recogniseBootSector(s, count, useLba);
  if (type == kRecognisedExtended || type == kRecognisedExtendedLba) return {FsKind::none, type, 0};
  return {};
}

RecognisedVolume recogniseVolumeAt(uint8_t drive, uint64_t firstSector) {
  if (drive >= kPhysicalDriveCount) return {};
  FoundPartitionSource volume(drive, firstSector);
  std::vector<uint8_t> first(volume.sectorBytes());
  (void)volume.read(0, 1, first);  // a sector that fails reads as zeros
  return recogniseVolume(first, physicalDrives[drive].useLba, &volume);
}

uint8_t recogniseBootSector(uint64_t& sectorCount, uint16_t useLba, uint32_t sectorBytes) {
  if (!isSupportedSectorSize(sectorBytes)) return kRecognisedNone;
  return recogniseBootSector(std::span<const uint8_t>(sectorBuffer).first(sectorBytes), sectorCount,
                             useLba);
}

}  // namespace kv
