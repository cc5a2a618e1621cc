// Construction from the boot sector, the cluster/sector arithmetic and the folder test.
#include <cstring>

#include "base/bytes.h"
#include "base/cp437.h"
#include "fs/fat_file_system.h"

namespace kv {

namespace {

// A cluster size of 0 would make every cluster computation divide by zero. Reserved sectors,
// FATs and fixed root that do not fit the source's sectors (a partition shorter than the volume
// claims) would be read from outside the volume: such a volume is not taken.
bool usableParams(const FatVolumeParams& p, const FatBootSector& boot, const SectorSource* src) {
  if (boot.media < bootlayout::kLowestFatMedia || p.sectorsPerCluster == 0) return false;
  // No FAT volume reaches 2^32 sectors: a longer source holds every sector a FAT can name.
  uint32_t limit = src ? clamp32(src->sectorLimit()) : 0;
  return limit == 0 || p.systemAreasFit(limit);
}

}  // namespace

FatFileSystem::FatFileSystem(SectorSource* src) : FileSystem(src) {
  if (!bootSignaturePresent) return;
  FatBootSector boot = decodeFatBootSector(bootSectorCopy);
  params = FatVolumeParams::fromBootSector(boot, volumeScale(boot.bytesPerSector));
  listing.clear();
  valid = usableParams(params, boot, source);
}

Fat32FileSystem::Fat32FileSystem(SectorSource* src) : FatFileSystem(src) {
  if (!source) return;
  // Sector 0 is read again, as it is read where the volume is mounted from it.
  SectorBuffer sector{};
  bool useBackup = !bootSignaturePresent || !source->read(0, 1, sector).ok();
  if (useBackup) {
    // Sector 6 of the volume's own sectors: of the disk's, on a disk of larger sectors.
    const uint32_t diskScale = diskSectorBytes_ / kSectorSize;
    if (!source->read(uint64_t{kFat32BackupBootSector} * diskScale, 1, sector).ok()) return;
    FatBootSector backup = decodeFatBootSector(sector);
    if (!backup.signaturePresent) return;
    params = FatVolumeParams::fromBootSector(backup, volumeScale(backup.bytesPerSector));
    bootSectorCopy = sector;  // the information panel shows the sector mounted from
    valid = usableParams(params, backup, source);
    if (!valid) return;
  }
  FatBootSector boot = decodeFatBootSector(sector);
  params.applyFat32Fields(boot);
  // The FATs' size is known only now.
  valid = valid && usableParams(params, boot, source);
}

uint64_t FatFileSystem::sectorToClusterWithRoot(uint64_t s, bool fixedRoot) const {
  if (s < params.reservedSectors) return kRegionBoot;
  if (s - params.reservedSectors < params.sectorsPerFat) return kRegionFirstFat;
  if (s < params.rootStart()) return kRegionLaterFat;
  uint64_t r = s - params.rootStart();
  if (fixedRoot) {
    if (r < params.rootSectors()) return kRegionRootFolder;
    r -= params.rootSectors();
  }
  if (params.sectorsPerCluster == 0) return 0;
  return r / params.sectorsPerCluster + 2;
}

uint32_t FatFileSystem::clusterToSectorWithRoot(uint32_t c, bool fixedRoot) const {
  uint32_t first = fixedRoot ? params.dataStart() : params.rootStart();
  return (c - 2) * params.sectorsPerCluster + first;
}

uint64_t FatFileSystem::sectorToCluster(uint64_t s) { return sectorToClusterWithRoot(s, false); }
// FAT cluster numbers are 28-bit: the 32-bit arithmetic of the volume applies.
uint64_t FatFileSystem::clusterToSector(uint64_t c) {
  return clusterToSectorWithRoot(static_cast<uint32_t>(c), false);
}
uint64_t Fat12FileSystem::sectorToCluster(uint64_t s) { return sectorToClusterWithRoot(s, true); }
uint64_t Fat12FileSystem::clusterToSector(uint64_t c) {
  return clusterToSectorWithRoot(static_cast<uint32_t>(c), true);
}
uint64_t Fat16FileSystem::sectorToCluster(uint64_t s) { return sectorToClusterWithRoot(s, true); }
uint64_t Fat16FileSystem::clusterToSector(uint64_t c) {
  return clusterToSectorWithRoot(static_cast<uint32_t>(c), true);
}

bool FatFileSystem::readVolumeSector(uint32_t sector, SectorBuffer& out) {
  return source && source->read(sector, 1, out).ok();
}

bool FatFileSystem::startsLikeFolder(const SectorBuffer& s) {
  bool dot = std::memcmp(s.data(), ".          ", 11) == 0;
  bool dotDot = std::memcmp(s.data() + 32, "..         ", 11) == 0;
  return dot && dotDot;
}

uint16_t FatFileSystem::isFolderIntact(uint32_t ref) {
  if (ref < 2) return 1;
  SectorBuffer s;
  // An unreadable first sector is not taken as proof of damage.
  if (!readVolumeSector(clusterToSector(ref), s)) return 1;
  return startsLikeFolder(s) ? 1 : 0;
}

std::u16string FatFileSystem::volumeLabel() const {
  std::string text(params.volumeLabel.begin(), params.volumeLabel.end());
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  if (text == "NO NAME") return {};
  std::u16string label;
  for (char c : text) label.push_back(static_cast<char16_t>(kCp437[static_cast<uint8_t>(c)]));
  return label;
}

}  // namespace kv
