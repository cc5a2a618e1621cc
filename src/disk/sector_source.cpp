#include "disk/sector_source.h"

#include <algorithm>

#include "disk/partition.h"
#include "platform/bios_disk.h"

namespace kv {

uint16_t SectorSource::readSector(uint32_t) { return 0xFFFF; }

uint16_t LogicalDriveSource::readSector(uint32_t n) {
  if (slot_ < kLogicalDriveCount && logicalDrives[slot_].present &&
      n >= logicalDrives[slot_].sectorCount)
    return kBiosSectorNotFound;
  return readLogicalSector(slot_, n);
}

uint32_t LogicalDriveSource::sectorLimit() const {
  if (slot_ >= kLogicalDriveCount || !logicalDrives[slot_].present) return 0;
  return logicalDrives[slot_].sectorCount;
}

uint16_t FoundPartitionSource::readSector(uint32_t n) {
  return readPhysicalSector(driveIndex_, firstSector_ + n);
}

uint16_t SavedBootSectorSource::readSector(uint32_t n) {
  if (n == 0) {
    sectorBuffer = savedSector_;
    return 0;
  }
  return LogicalDriveSource::readSector(n);
}

}  // namespace kv

namespace kv {

uint16_t PartitionRangeSource::readSector(uint32_t n) {
  const uint64_t lba = firstSector_ + n;
  if (n >= sectorCount_ || lba > UINT32_MAX) return kBiosSectorNotFound;
  return readPhysicalSector(driveIndex_, static_cast<uint32_t>(lba));
}

uint32_t PartitionRangeSource::sectorLimit() const {
  return static_cast<uint32_t>(std::min<uint64_t>(sectorCount_, UINT32_MAX));
}

}  // namespace kv
