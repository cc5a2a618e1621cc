// GUID partition tables (GPT): a disk whose master boot record holds a protective EEh entry is
// described by the header at LBA 1 (or, when that one is damaged, by the backup header at the
// last LBA) and the entry array it points to. Every field read from the disk is checked before it
// is used: the header's signature, size and CRC32, its place, the usable range, the entry size and
// count (bounded, so a crafted count cannot make the array huge), the array's place and CRC32, and
// every entry's first and last LBA. Sector numbers are 64-bit throughout.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/constants.h"
#include "base/dyn_string.h"
#include "disk/boot_recognition.h"
#include "disk/partition.h"
#include "disk/physical_drive.h"

namespace kv {

inline constexpr uint8_t kProtectiveMbrType = 0xEE;
inline constexpr uint64_t kGptPrimaryHeaderLba = 1;
inline constexpr uint64_t kGptSignature = 0x5452415020494645;  // "EFI PART"
// Header fields (offsets into the header sector).
inline constexpr size_t kGptSignatureOffset = 0;
inline constexpr size_t kGptRevision = 8;
inline constexpr size_t kGptHeaderSize = 12;
inline constexpr size_t kGptHeaderCrc = 16;
inline constexpr size_t kGptMyLba = 24;
inline constexpr size_t kGptAlternateLba = 32;
inline constexpr size_t kGptFirstUsableLba = 40;
inline constexpr size_t kGptLastUsableLba = 48;
inline constexpr size_t kGptDiskGuid = 56;
inline constexpr size_t kGptEntryArrayLba = 72;
inline constexpr size_t kGptEntryCount = 80;
inline constexpr size_t kGptEntrySize = 84;
inline constexpr size_t kGptEntryArrayCrc = 88;
// Entry fields (offsets into one entry).
inline constexpr size_t kGptEntryTypeGuid = 0;
inline constexpr size_t kGptEntryUniqueGuid = 16;
inline constexpr size_t kGptEntryFirstLba = 32;
inline constexpr size_t kGptEntryLastLba = 40;
inline constexpr size_t kGptEntryAttributes = 48;
inline constexpr size_t kGptEntryName = 56;
inline constexpr int kGptNameUnits = 36;

// Limits: the header is 92 bytes up to a whole sector; an entry is 128 x 2^n bytes up to 4 KiB;
// the array holds at most 4096 entries and 1 MiB (tools write 128 entries of 128 bytes, 16 KiB).
inline constexpr uint32_t kGptMinHeaderSize = 92;
inline constexpr uint32_t kGptMinEntrySize = 128;
inline constexpr uint32_t kGptMaxEntrySize = 4096;
inline constexpr uint32_t kGptMaxEntryCount = 4096;
inline constexpr uint64_t kGptMaxArrayBytes = 1024 * 1024;

using Guid = std::array<uint8_t, 16>;
// The usual text form, upper case: the first three fields are stored little-endian.
std::string formatGuid(const Guid& guid);
bool isZeroGuid(const Guid& guid);

// CRC32 as GPT uses it (reflected polynomial EDB88320h, initial and final XOR FFFFFFFFh).
uint32_t gptCrc32(std::span<const uint8_t> bytes);
// The same CRC32 carried on over more bytes: crc32Update(gptCrc32(a), b) == gptCrc32(a + b), and
// crc32Update(0, a) == gptCrc32(a). PNG chunks and ZIP members use it too.
uint32_t crc32Update(uint32_t crc, std::span<const uint8_t> bytes);

struct GptHeader {
  uint32_t revision = 0;
  uint32_t headerSize = 0;
  uint32_t headerCrc = 0;
  uint64_t myLba = 0;
  uint64_t alternateLba = 0;
  uint64_t firstUsableLba = 0;
  uint64_t lastUsableLba = 0;
  Guid diskGuid{};
  uint64_t entryArrayLba = 0;
  uint32_t entryCount = 0;
  uint32_t entrySize = 0;
  uint32_t entryArrayCrc = 0;
  // Bytes in each sector of the disk the header was read from (LBAs count in them); not stored.
  uint32_t sectorBytes = kSectorSize;

  uint64_t arrayBytes() const { return uint64_t{entryCount} * entrySize; }
  uint64_t arraySectors() const { return (arrayBytes() + sectorBytes - 1) / sectorBytes; }
  static GptHeader decode(std::span<const uint8_t> sector);
};

// Why a header (with its array) cannot be used.
enum class GptHeaderCheck : uint8_t {
  ok,
  unreadable,        // the header sector could not be read
  badSignature,      // no "EFI PART"
  badHeaderSize,     // below 92 bytes or beyond the sector
  badHeaderCrc,      // the header's CRC32 does not match
  wrongLba,          // the header names another LBA as its own
  badUsableRange,    // first usable LBA after the last, or the range beyond the disk
  badEntrySize,      // not 128 x 2^n bytes up to 4 KiB
  badEntryCount,     // more entries than the limit, or an array larger than the limit
  arrayOutsideDisk,  // the entry array does not lie on the disk
  arrayUnreadable,   // a sector of the entry array could not be read
  badArrayCrc,       // the entry array's CRC32 does not match
};
const char* gptHeaderCheckText(GptHeaderCheck check);

// Checks the header part of a header sector read at `lba` of a disk of `diskSectors` sectors
// (everything but the entry array, which needs further reads).
// `sectorBytes` is the disk's sector size: the header may fill it, and the array's LBAs count in it.
GptHeaderCheck checkGptHeader(std::span<const uint8_t> sector, uint64_t lba,
                              uint64_t diskSectors, GptHeader& header,
                              uint32_t sectorBytes = kSectorSize);

// What is wrong with one entry; such an entry gets no drive letter.
enum class GptEntryCheck : uint8_t {
  ok,
  lastBeforeFirst,  // last LBA before first LBA
  outsideDisk,      // reaches past the end of the disk
  outsideUsable,    // lies (partly) outside the header's usable range
  overlaps,         // shares sectors with an earlier entry
};
const char* gptEntryCheckText(GptEntryCheck check);

struct GptEntry {
  uint32_t number = 0;  // 1-based place in the entry array
  Guid typeGuid{};
  Guid uniqueGuid{};
  uint64_t firstLba = 0;
  uint64_t lastLba = 0;
  uint64_t attributes = 0;
  std::array<uint8_t, 2 * kGptNameUnits> name{};  // UTF-16LE as stored
  GptEntryCheck check = GptEntryCheck::ok;
  uint32_t overlapsWith = 0;  // the entry number it overlaps, for GptEntryCheck::overlaps
  int slot = -1;              // the logical drive slot assignGptSlots gave it, -1 for none
  // What assignGptSlots recognised its volume as (gptVolume): its code, 0 for none, and its
  // file system. An entry with a volume but no slot (every letter up to Z: taken) still browses
  // by it.
  uint8_t volumeType = 0;
  FsKind volumeKind = FsKind::none;

  // Sectors from first to last LBA; 0 for an entry whose last LBA lies before its first.
  uint64_t sectorCount() const { return lastLba >= firstLba ? lastLba - firstLba + 1 : 0; }
};

// Which header the table came from.
enum class GptSource : uint8_t { none, primary, backup };

struct GptTable {
  bool protectiveMbr = false;  // the MBR holds an EEh entry, so the GPT was looked for
  GptSource source = GptSource::none;
  GptHeaderCheck primaryCheck = GptHeaderCheck::ok;
  GptHeaderCheck backupCheck = GptHeaderCheck::ok;
  // The primary was used and a sound backup header describes another table.
  bool backupDisagrees = false;
  GptHeader header;
  std::vector<GptEntry> entries;  // the used entries (type GUID not zero), in entry order

  bool valid() const { return source != GptSource::none; }
};

// Reads one sector of the disk into `out`; false when it cannot be read.
// Reads one sector of the disk (sectorBytes bytes, the size readGpt was given) into `out`.
using GptSectorReader = std::function<bool(uint64_t lba, std::span<uint8_t> out)>;

// Reads the GPT of a disk of `diskSectors` sectors: the primary header and its array, the backup
// header at the last LBA and its array. The primary is used when it is sound, else the backup.
// Reads stay on the disk: at most 2 headers and 2 x kGptMaxArrayBytes of arrays.
GptTable readGpt(uint64_t diskSectors, const GptSectorReader& read,
                 uint32_t sectorBytes = kSectorSize);

// Type GUIDs with names; `holdsVolume` marks the types that carry a FAT or NTFS volume (they get
// a drive letter when their boot sector is recognised).
struct GptTypeInfo {
  Guid guid;
  const char* name;
  const char* rowName;  // at most 14 characters, for the Drives list
  bool holdsVolume;
};
const GptTypeInfo* lookupGptType(const Guid& type);
const char* gptTypeName(const Guid& type);  // "Unknown" for a type not in the table
bool gptTypeHoldsVolume(const Guid& type);
// The type's name in a Drives list row: "Partition" for a type not in the table.
const char* gptTypeRowName(const Guid& type);

// The partition's own name, UTF-16 turned into code page characters (through "Unicode.dat" when
// it is loaded), trailing spaces dropped.
DynString gptEntryName(const GptEntry& entry);
// The same name as UTF-8, up to its first NUL unit, trailing spaces dropped.
std::string gptEntryNameUtf8(const GptEntry& entry);

// True when one of the four MBR entries has the protective type EEh.
bool hasProtectiveEntry(const PartitionTable& table);

// The GPT of each physical drive (the floppy slots stay empty); filled by loadGptTable.
extern std::array<GptTable, kPhysicalDriveCount> gptTables;

// Reads the GPT of hard disk driveIndex, through readPhysicalSector, when the disk is present and
// its partitionTables entry holds a protective entry.
void loadGptTable(uint8_t driveIndex);
// The drive's table when it is sound, else null (the MBR view then stands).
const GptTable* validGptTable(uint8_t driveIndex);
// The entry of drive `driveIndex` without a drive letter that starts at `firstLba` (the first such
// in entry order), or null.
const GptEntry* findGptEntry(uint8_t driveIndex, uint64_t firstLba);
// The entry that logical drive slot `slot` stands for, or null when the slot is no GPT entry's.
const GptEntry* gptEntryOfSlot(uint8_t slot);
// The volume in entry `e` of drive `driveIndex`: what its boot sector is recognised as by the
// readers' tests (recogniseVolume), for a sound entry of a type that holds volumes; kind none and
// code 0 otherwise (the entry then gets no drive letter).
RecognisedVolume gptVolume(uint8_t driveIndex, const GptEntry& e);
// Gives a logical drive slot, in entry order, to every entry of the drive's sound GPT whose
// volume is recognised (table sector 0, relative start = first LBA, as a primary partition), and
// records the recognised type in every entry, lettered or not.
void assignGptSlots(int& nextSlot, uint8_t driveIndex);
// Empties every drive's table (tests, and each build of the drive table).
void resetGptTables();

}  // namespace kv
