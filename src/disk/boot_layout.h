// Byte offsets of the fields of a volume's first sector: the FAT boot sector (common part and the
// FAT12/16 and FAT32 continuations), the NTFS boot sector (the closing signature is
// disk/boot_signature.h). All fields
// are little-endian; offsets count from the start of the 512-byte sector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/constants.h"

namespace kv::bootlayout {

// FAT boot sector, common part.
inline constexpr size_t kJump = 0;                // 3 bytes
inline constexpr size_t kOemName = 3;             // 8 bytes
inline constexpr size_t kBytesPerSector = 11;     // 16-bit
inline constexpr size_t kSectorsPerCluster = 13;  // 8-bit
inline constexpr size_t kReservedSectors = 14;    // 16-bit
inline constexpr size_t kFatCount = 16;           // 8-bit
inline constexpr size_t kRootEntries = 17;        // 16-bit, 0 on FAT32
inline constexpr size_t kTotalSectors16 = 19;     // 16-bit, 0 when the 32-bit form is used
inline constexpr size_t kMediaDescriptor = 21;    // 8-bit
inline constexpr size_t kSectorsPerFat16 = 22;    // 16-bit, 0 on FAT32
inline constexpr size_t kSectorsPerTrack = 24;    // 16-bit
inline constexpr size_t kHeads = 26;              // 16-bit
inline constexpr size_t kHiddenSectors = 28;      // 32-bit
inline constexpr size_t kTotalSectors32 = 32;     // 32-bit

// FAT12 and FAT16 continuation.
inline constexpr size_t kFat16DriveNumber = 36;    // 8-bit
inline constexpr size_t kFat16BootSignature = 38;  // 8-bit
inline constexpr size_t kFat16Serial = 39;         // 32-bit
inline constexpr size_t kFat16VolumeLabel = 43;    // 11 bytes
inline constexpr size_t kFat16TypeLabel = 54;      // 8 bytes

// FAT32 continuation.
inline constexpr size_t kFat32SectorsPerFat = 36;     // 32-bit
inline constexpr size_t kFat32Flags = 40;             // 16-bit
inline constexpr size_t kFat32Version = 42;           // 16-bit
inline constexpr size_t kFat32RootCluster = 44;       // 32-bit
inline constexpr size_t kFat32FsInfoSector = 48;      // 16-bit
inline constexpr size_t kFat32BackupBootSector = 50;  // 16-bit
inline constexpr size_t kFat32DriveNumber = 64;       // 8-bit
inline constexpr size_t kFat32BootSignature = 66;     // 8-bit
inline constexpr size_t kFat32Serial = 67;            // 32-bit
inline constexpr size_t kFat32VolumeLabel = 71;       // 11 bytes
inline constexpr size_t kFat32TypeLabel = 82;         // 8 bytes

// NTFS boot sector (bytes per sector, sectors per cluster, reserved sectors, media descriptor,
// sectors per track, heads and hidden sectors share the FAT offsets above).
inline constexpr size_t kNtfsZeroByte16 = 16;         // 8-bit, always 0
inline constexpr size_t kNtfsZeroWord17 = 17;         // 16-bit, always 0
inline constexpr size_t kNtfsZeroWord19 = 19;         // 16-bit, always 0
inline constexpr size_t kNtfsZeroWord22 = 22;         // 16-bit, always 0
inline constexpr size_t kNtfsTotalSectors = 40;       // 64-bit
inline constexpr size_t kNtfsTotalSectorsHigh = 44;   // upper half of the above
inline constexpr size_t kNtfsMftCluster = 48;         // 64-bit (low half used)
inline constexpr size_t kNtfsMftMirrorCluster = 56;   // 64-bit (low half used)
inline constexpr size_t kNtfsClustersPerRecord = 64;  // 8-bit signed
inline constexpr size_t kNtfsClustersPerIndex = 68;   // 8-bit signed
inline constexpr size_t kNtfsSerial = 72;             // 64-bit

// exFAT boot sector (bytes 11-63 are zero, where the FAT fields would be).
inline constexpr size_t kExfatZeroStart = 11;
inline constexpr size_t kExfatZeroEnd = 64;
inline constexpr size_t kExfatPartitionOffset = 64;   // 64-bit
inline constexpr size_t kExfatVolumeLength = 72;      // 64-bit, sectors
inline constexpr size_t kExfatFatOffset = 80;         // 32-bit, sectors
inline constexpr size_t kExfatFatLength = 84;         // 32-bit, sectors
inline constexpr size_t kExfatHeapOffset = 88;        // 32-bit, sectors
inline constexpr size_t kExfatClusterCount = 92;      // 32-bit
inline constexpr size_t kExfatRootCluster = 96;       // 32-bit
inline constexpr size_t kExfatSerial = 100;           // 32-bit
inline constexpr size_t kExfatRevision = 104;         // 16-bit, minor then major byte
inline constexpr size_t kExfatVolumeFlags = 106;      // 16-bit
inline constexpr size_t kExfatSectorShift = 108;      // 8-bit, log2 of bytes per sector
inline constexpr size_t kExfatClusterShift = 109;     // 8-bit, log2 of sectors per cluster
inline constexpr size_t kExfatFatCount = 110;         // 8-bit, 1 or 2
inline constexpr size_t kExfatPercentInUse = 112;     // 8-bit, FFh when unknown
// The boot region: sectors 0-10 checksummed, sector 11 holding the checksum repeated; the backup
// region starts at sector 12.
inline constexpr uint32_t kExfatChecksummedSectors = 11;
inline constexpr uint32_t kExfatChecksumSector = 11;
inline constexpr uint32_t kExfatBackupBootSector = 12;
inline constexpr uint32_t kExfatBootRegionSectors = 12;
inline constexpr uint8_t kExfatMaxClusterShift = 16;  // clusters of at most 32 MiB

// Tested values.
inline constexpr uint16_t kRequiredBytesPerSector = kSectorSize;
inline constexpr uint8_t kRequiredFatCount = 2;
inline constexpr uint8_t kLowestFatMedia = 0xF0;
inline constexpr uint8_t kNtfsMedia = 0xF8;
inline constexpr size_t kLabelLength = 8;
inline constexpr std::string_view kFat12Label = "FAT12   ";
inline constexpr std::string_view kFat16Label = "FAT16   ";
inline constexpr std::string_view kFat32Label = "FAT32   ";
inline constexpr std::string_view kNtfsOemName = "NTFS    ";
inline constexpr std::string_view kExfatOemName = "EXFAT   ";

}  // namespace kv::bootlayout
