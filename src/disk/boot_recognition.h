// Recognition of a volume's first sector. Two levels: the boot-sector tests of the FAT, NTFS and
// exFAT layouts (answered as a partition type code of the partition table family, so the answer
// can be compared with a table entry or stand in for one, plus the sector count the volume
// claims), and recogniseVolume, which asks the file systems' own tests that the table of readers
// hands down (fs/ lies above this layer) and tells the file-system kind beside the code.
#pragma once

#include <cstdint>
#include <span>

#include "disk/boot_layout.h"
#include "disk/partition.h"
#include "disk/sector_source.h"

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
// "Linux", which ext2, ext3 and ext4 volumes stand under (other file systems share it).
inline constexpr uint8_t kRecognisedLinux = 0x83;
inline constexpr uint8_t kRecognisedExtended = 0x05;
inline constexpr uint8_t kRecognisedExtendedLba = 0x0F;

// Examines the sector now in the shared sector buffer (its first `sectorBytes`, the disk's sector
// size). Returns the type code (07h, the code exFAT shares with NTFS, for an exFAT boot sector
// too), 0 when nothing is
// recognised. `sectorCount` receives the volume's claimed length (0 for an extended boot record);
// it is left untouched when the signature is missing, and keeps what the FAT or NTFS field test
// put there when the sector passes a field test but none of the labels.
// NTFS keeps a 64-bit count, so a volume of 2^32 sectors and more is recognised with its length.
uint8_t recogniseBootSector(uint64_t& sectorCount, uint16_t useLba,
                            uint32_t sectorBytes = kSectorSize);
// The same over any one sector of a disk: its size is the disk's sector size (4096 for a sector
// of 4096 bytes, else 512), and a volume may state 512-byte sectors or the disk's own; the
// length is counted in the disk's sectors. Fewer than 512 bytes are never recognised.
uint8_t recogniseBootSector(std::span<const uint8_t> sector, uint64_t& sectorCount,
                            uint16_t useLba);

// True for an exFAT main or backup boot sector of 512-byte sectors or of the disk's (the size of
// `sector`, as above): "EXFAT   " at offset 3,
// zeros where the FAT fields would be, the signature, and FAT, heap and root cluster fields that
// fit together. The checksum of the boot region is the reader's to check.
bool isExfatBootSector(std::span<const uint8_t> sector);

// What a volume's first sector holds: the file system (FsKind::none for an extended boot record
// or nothing), the partition type code that stands for it in a table (0 for nothing) and the
// length in sectors it claims (0 for an extended boot record).
struct RecognisedVolume {
  FsKind kind = FsKind::none;
  uint8_t type = kRecognisedNone;
  uint64_t sectorCount = 0;
  bool operator==(const RecognisedVolume&) const = default;
};

// A file system's test of a volume's first sector (or of a backup of it, which the scan reads in
// its place): its kind, code and claimed length when the sector is its own, kind none otherwise.
// `useLba` chooses between the CHS and LBA codes where a file system has both. `volume`, when
// the caller has one, reads the volume from that sector on, for a file system that keeps what
// tells it further in (ext's superblock 1024 bytes in); a test reads at most the volume's first
// kVolumeTestReach bytes through it, and tells nothing that needs them when it is nullptr.
using VolumeTest = RecognisedVolume (*)(std::span<const uint8_t> sector, uint16_t useLba,
                                        SectorSource* volume);
inline constexpr uint64_t kVolumeTestReach = 4096;

// Installs the test the scan, GPT's slots, the geometry probe and the start-up's type check
// recognise volumes by; the table of readers installs its own when the program loads.
void setVolumeTest(VolumeTest test);
// The volume the sector begins: the installed test's answer, else an extended boot record as
// recogniseBootSector tells it (kind none, code 05h or 0Fh), else nothing. `volume`, when given,
// reads the volume that `sector` begins (its sector 0 being `sector`) for the tests that look
// beyond it; without it, a volume told only further in is not recognised.
RecognisedVolume recogniseVolume(std::span<const uint8_t> sector, uint16_t useLba,
                                 SectorSource* volume = nullptr);
// The volume that starts at `firstSector` of physical drive `drive`, its first sector and what
// lies further in read from the disk (a first sector that cannot be read counts as zeros, so a
// volume told further in is still found).
RecognisedVolume recogniseVolumeAt(uint8_t drive, uint64_t firstSector);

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
