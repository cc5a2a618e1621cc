// Recognition of a volume's first sector: FAT12, FAT16, FAT32, NTFS, exFAT boot sectors and extended
// boot records, answered as a partition type code of the partition table family (so the answer
// can be compared with a table entry or stand in for one) plus the sector count the volume claims.
#pragma once

#include <cstdint>
#include <span>

#include "disk/boot_layout.h"
#include "disk/partition.h"

namespace kv {

// Type codes that recognition answers with.
inline constexpr uint8_t kRecognisedNone = 0x00;
inline constexpr uint8_t kRecognisedFat12 = 0x01;
inline constexpr uint8_t kRecognisedFat16Small = 0x04;
inline constexpr uint8_t kRecognisedFat16Big = 0x06;
inline constexpr uint8_t kRecognisedFat16Lba = 0x0E;
inline constexpr uint8_t kRecognisedFat32 = 0x0B;
inline constexpr uint8_t kRecognisedFat32Lba = 0x0C;
inline constexpr uint8_t kRecognisedNtfs = 0x07;
// exFAT shares partition type 07h with NTFS; recognition tells it by its boot sector and answers
// with this code of its own, which the start-up puts in place of a table's 07h.
inline constexpr uint8_t kRecognisedExfat = kTypeExfat;
inline constexpr uint8_t kRecognisedExtended = 0x05;
inline constexpr uint8_t kRecognisedExtendedLba = 0x0F;

// Examines the sector now in the shared sector buffer. Returns the type code, 0 when nothing is
// recognised. `sectorCount` receives the volume's claimed length (0 for an extended boot record);
// it is left untouched when the signature is missing, and keeps what the FAT or NTFS field test
// put there when the sector passes a field test but none of the labels.
// NTFS keeps a 64-bit count, so a volume of 2^32 sectors and more is recognised with its length.
uint8_t recogniseBootSector(uint64_t& sectorCount, uint16_t useLba);
// The same over any sector; fewer than 512 bytes are never recognised.
uint8_t recogniseBootSector(std::span<const uint8_t> sector, uint64_t& sectorCount,
                            uint16_t useLba);

// True for an exFAT main or backup boot sector of 512-byte sectors: "EXFAT   " at offset 3,
// zeros where the FAT fields would be, the signature, and FAT, heap and root cluster fields that
// fit together. The checksum of the boot region is the reader's to check.
bool isExfatBootSector(std::span<const uint8_t> sector);

// The ext superblock 1024 bytes into a volume (`bytes`, at least 1024 of them, read from there):
// kTypeExt2, kTypeExt3 or kTypeExt4 by its features, with the volume's length in 512-byte
// sectors; 0 when it is no ext superblock.
uint8_t recogniseExtSuperblock(std::span<const uint8_t> bytes, uint64_t& sectorCount);
// The same for the volume starting at `firstSector` of physical drive `drive` (its sectors 2
// and 3); 0 when they cannot be read.
uint8_t recogniseExtVolumeAt(uint8_t drive, uint64_t firstSector, uint64_t& sectorCount);

// Why a sector with the boot signature is or is not taken for an extended boot record.
enum class EbrCheck : uint8_t {
  ok,
  codeAreaNotEmpty,       // byte 0 is not 0 (an EBR carries no boot code)
  badEntry,               // one of the first two entries is neither empty nor a plausible partition
  unusedEntriesNotEmpty,  // the third or fourth entry (bytes 478-509) is not all zero
};
// An EBR holds a data entry and a link entry at most; the other two entries stay zero. A used
// entry has boot indicator 00h or 80h, a non-zero type and a non-zero length.
EbrCheck checkExtendedBootRecord(std::span<const uint8_t> sector);

}  // namespace kv
