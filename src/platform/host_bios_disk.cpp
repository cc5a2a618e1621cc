#include "platform/host_bios_disk.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "base/bytes.h"
#include "disk/partition.h"
#include "fs/boot_recognition.h"

namespace kv {

namespace {

constexpr uint8_t kFirstFloppy = 0x00;
constexpr uint8_t kFirstHardDisk = 0x80;

// Partition table of an MBR or EBR.
constexpr size_t kTableOffset = 446;
constexpr size_t kEntrySize = 16;
constexpr size_t kEntryType = 4;
constexpr size_t kEntryRelativeSector = 8;
constexpr size_t kSignatureOffset = 510;
constexpr uint8_t kTypeEmpty = 0x00;
constexpr uint8_t kTypeGptProtective = 0xEE;
// An extended chain longer than this is damaged or crafted; the walk stops there.
constexpr int kMaxChainLinks = 1024;

// The classic translation every BIOS of the LBA era reports through 08h.
constexpr uint32_t kClassicHeads = 255;
constexpr uint32_t kClassicSectorsPerTrack = 63;
constexpr uint32_t kClassicMaxCylinders = 1024;

constexpr uint32_t kAlignmentCandidates[] = {2048, 63, 1};
constexpr uint32_t kEmptyDiskSectorsPerTrack = 2048;
// A disk partitioned the old way puts its first volume one 63-sector track after the MBR; when
// that volume's boot sector is gone, a FAT32 volume still has its backup 6 sectors further on.
constexpr uint32_t kCylinderAlignedSectorsPerTrack = 63;
constexpr uint64_t kOldFirstVolume = 63;
constexpr uint64_t kOldFirstVolumeFat32Backup = kOldFirstVolume + 6;

struct FloppyFormat {
  uint64_t sizeBytes;
  ChsGeometry geometry;
};
constexpr FloppyFormat kFloppyFormats[] = {
    {368640, {40, 2, 9}},    // 360K
    {737280, {80, 2, 9}},    // 720K
    {1228800, {80, 2, 15}},  // 1.2M
    {1474560, {80, 2, 18}},  // 1.44M
    {2949120, {80, 2, 36}},  // 2.88M
};
constexpr ChsGeometry kDefaultFloppy{80, 2, 18};

bool isExtendedType(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

bool hasSignature(std::span<const uint8_t> s) {
  return le8(s, kSignatureOffset) == 0x55 && le8(s, kSignatureOffset + 1) == 0xAA;
}

uint8_t entryType(std::span<const uint8_t> s, int i) {
  return le8(s, kTableOffset + i * kEntrySize + kEntryType);
}

uint32_t entryStart(std::span<const uint8_t> s, int i) {
  return le32(s, kTableOffset + i * kEntrySize + kEntryRelativeSector);
}

// Collects the first sectors of the partitions of the extended chain that starts at `base`.
// Logical drives are counted from their EBR, links from the start of the extended partition.
void collectChainStarts(HostDisk& disk, uint64_t base, std::vector<uint64_t>& starts) {
  std::unordered_set<uint64_t> seen;
  std::array<uint8_t, HostDisk::kSectorBytes> s{};
  uint64_t ebr = base;
  for (int link = 0; link < kMaxChainLinks; ++link) {
    if (!seen.insert(ebr).second) return;  // a loop back to an EBR already read
    if (disk.readSector(ebr, s) != HostReadStatus::ok || !hasSignature(s)) return;
    bool hasNext = false;
    uint64_t next = 0;
    for (int i = 0; i < 4; ++i) {
      uint8_t type = entryType(s, i);
      if (type == kTypeEmpty) continue;
      if (isExtendedType(type)) {
        if (!hasNext) next = base + entryStart(s, i);
        hasNext = true;
        starts.push_back(base + entryStart(s, i));
      } else {
        starts.push_back(ebr + entryStart(s, i));
      }
    }
    if (!hasNext) return;
    ebr = next;
  }
}

ChsGeometry classicHardDiskGeometry(uint64_t sectors) {
  uint64_t cylinders = sectors / (kClassicHeads * kClassicSectorsPerTrack);
  cylinders = std::clamp<uint64_t>(cylinders, 1, kClassicMaxCylinders);
  return {static_cast<uint32_t>(cylinders), kClassicHeads, kClassicSectorsPerTrack};
}

// True when `sector` of the disk holds a FAT or NTFS boot sector of a volume with a length
// (`fat32Only`: a FAT32 one).
bool volumeBootSectorAt(HostDisk& disk, uint64_t sector, bool fat32Only) {
  std::array<uint8_t, HostDisk::kSectorBytes> s{};
  if (disk.readSector(sector, s) != HostReadStatus::ok) return false;
  uint32_t count = 0;
  PartitionClass c = partitionClass(recogniseBootSector(s, count, 1));
  if (count == 0) return false;
  if (fat32Only) return c == ClassFat32;
  return c == ClassFat12 || c == ClassFat16 || c == ClassFat32 || c == ClassNtfs;
}

// Sectors per track of a disk whose partition table is empty or gone: 63 when the volume of an
// old cylinder-aligned layout is still there (its boot sector at 63, or its FAT32 backup at 69),
// else the 1 MiB alignment of today's tools.
uint32_t emptyTableSectorsPerTrack(HostDisk& disk) {
  if (volumeBootSectorAt(disk, kOldFirstVolume, false) ||
      volumeBootSectorAt(disk, kOldFirstVolumeFat32Backup, true))
    return kCylinderAlignedSectorsPerTrack;
  return kEmptyDiskSectorsPerTrack;
}

}  // namespace

uint32_t alignmentSectorsPerTrack(HostDisk& disk) {
  std::array<uint8_t, HostDisk::kSectorBytes> mbr{};
  if (disk.readSector(0, mbr) != HostReadStatus::ok || !hasSignature(mbr))
    return emptyTableSectorsPerTrack(disk);
  std::vector<uint64_t> starts;
  for (int i = 0; i < 4; ++i) {
    uint8_t type = entryType(mbr, i);
    if (type == kTypeEmpty || type == kTypeGptProtective) continue;
    starts.push_back(entryStart(mbr, i));
    if (isExtendedType(type)) collectChainStarts(disk, entryStart(mbr, i), starts);
  }
  if (starts.empty()) return emptyTableSectorsPerTrack(disk);
  for (uint32_t candidate : kAlignmentCandidates)
    if (std::all_of(starts.begin(), starts.end(),
                    [candidate](uint64_t start) { return start % candidate == 0; }))
      return candidate;
  return 1;
}

ChsGeometry floppyGeometry(uint64_t sizeBytes) {
  for (const FloppyFormat& f : kFloppyFormats)
    if (f.sizeBytes == sizeBytes) return f.geometry;
  return kDefaultFloppy;
}

void HostBiosDisk::setFloppy(int index, std::unique_ptr<HostDisk> disk) {
  if (index < 0 || index >= kHostFloppyCount) return;
  Unit& u = floppies_[index];
  u = Unit{};
  if (!disk) return;
  u.classic = floppyGeometry(disk->sizeBytes());
  u.disk = std::move(disk);
}

void HostBiosDisk::setHardDisk(int index, std::unique_ptr<HostDisk> disk,
                               std::optional<HostGeometry> geometry) {
  if (index < 0 || index >= kHostHardDiskCount) return;
  Unit& u = hardDisks_[index];
  u = Unit{};
  if (!disk) return;
  u.hardDisk = true;
  if (geometry && geometry->heads != 0 && geometry->sectorsPerTrack != 0)
    u.extended = *geometry;
  else
    u.extended = {kHostHeads, alignmentSectorsPerTrack(*disk)};
  u.classic = classicHardDiskGeometry(disk->sectorCount());
  u.disk = std::move(disk);
}

HostBiosDisk::Unit* HostBiosDisk::unit(uint8_t drive) {
  if (drive >= kFirstFloppy && drive < kFirstFloppy + kHostFloppyCount)
    return &floppies_[drive - kFirstFloppy];
  if (drive >= kFirstHardDisk && drive < kFirstHardDisk + kHostHardDiskCount)
    return &hardDisks_[drive - kFirstHardDisk];
  return nullptr;
}

const HostBiosDisk::Unit* HostBiosDisk::unit(uint8_t drive) const {
  return const_cast<HostBiosDisk*>(this)->unit(drive);
}

HostDisk* HostBiosDisk::hostDisk(uint8_t drive) {
  Unit* u = unit(drive);
  return u ? u->disk.get() : nullptr;
}

HostGeometry HostBiosDisk::extendedGeometry(uint8_t drive) const {
  const Unit* u = unit(drive);
  return u && u->disk && u->hardDisk ? u->extended : HostGeometry{};
}

ChsGeometry HostBiosDisk::classicGeometry(uint8_t drive) const {
  const Unit* u = unit(drive);
  return u && u->disk ? u->classic : ChsGeometry{};
}

bool HostBiosDisk::extensionsPresent(uint8_t drive) {
  Unit* u = unit(drive);
  return u && u->disk && u->hardDisk;
}

uint8_t HostBiosDisk::getDriveParameters(uint8_t drive, std::span<uint8_t, 26> table) {
  Unit* u = unit(drive);
  if (!u) return kBiosBadCommand;
  if (!u->disk) return kBiosNotReady;
  if (!u->hardDisk) return kBiosBadCommand;  // floppies have no extensions
  if (le16(table, kEdpSize) < kEdpTableSize) return kBiosBadCommand;
  uint64_t sectors = u->disk->sectorCount();
  uint64_t cylinders =
      sectors / (static_cast<uint64_t>(u->extended.heads) * u->extended.sectorsPerTrack);
  std::fill(table.begin(), table.end(), 0);
  put16(table, kEdpSize, kEdpTableSize);
  put16(table, kEdpFlags, 0);
  put32(table, kEdpCylinders, static_cast<uint32_t>(std::min<uint64_t>(cylinders, UINT32_MAX)));
  put32(table, kEdpHeads, u->extended.heads);
  put32(table, kEdpSectorsPerTrack, u->extended.sectorsPerTrack);
  put64(table, kEdpSectorCount, sectors);
  put16(table, kEdpBytesPerSector, HostDisk::kSectorBytes);
  return kBiosOk;
}

BiosGeometryRegs HostBiosDisk::getGeometry(uint8_t drive) {
  Unit* u = unit(drive);
  if (!u || !u->disk) return {0, 0, 0, true};
  const ChsGeometry& g = u->classic;
  uint32_t highestCylinder = g.cylinders - 1;
  BiosGeometryRegs r;
  r.ch = static_cast<uint8_t>(highestCylinder & 0xFF);
  r.cl = static_cast<uint8_t>((g.sectorsPerTrack & 0x3F) | (((highestCylinder >> 8) & 3) << 6));
  r.dh = static_cast<uint8_t>(g.heads - 1);
  r.carry = false;
  return r;
}

uint8_t HostBiosDisk::readLba(Unit& u, uint64_t lba, std::span<uint8_t, 512> buffer) {
  switch (u.disk->readSector(lba, buffer)) {
    case HostReadStatus::ok:
      return kBiosOk;
    case HostReadStatus::beyondEnd:
      return kBiosSectorNotFound;
    case HostReadStatus::ioError:
      return kBiosReadError;
  }
  return kBiosReadError;
}

uint8_t HostBiosDisk::readChs(uint8_t drive, uint8_t ch, uint8_t cl, uint8_t dh,
                              std::span<uint8_t, 512> buffer) {
  Unit* u = unit(drive);
  if (!u) return kBiosBadCommand;
  if (!u->disk) return kBiosNotReady;
  const ChsGeometry& g = u->classic;
  uint32_t sector = cl & 0x3F;
  uint32_t cylinder = ch | (static_cast<uint32_t>(cl >> 6) << 8);
  uint32_t head = dh;
  if (sector == 0 || sector > g.sectorsPerTrack || head >= g.heads || cylinder >= g.cylinders)
    return kBiosSectorNotFound;
  uint64_t lba =
      (static_cast<uint64_t>(cylinder) * g.heads + head) * g.sectorsPerTrack + (sector - 1);
  return readLba(*u, lba, buffer);
}

uint8_t HostBiosDisk::readExtended(uint8_t drive, uint64_t lba, std::span<uint8_t, 512> buffer) {
  Unit* u = unit(drive);
  if (!u) return kBiosBadCommand;
  if (!u->disk) return kBiosNotReady;
  if (!u->hardDisk) return kBiosBadCommand;
  return readLba(*u, lba, buffer);
}

}  // namespace kv
