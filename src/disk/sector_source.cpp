#include "disk/sector_source.h"

#include "disk/partition.h"
#include "platform/bios_disk.h"

namespace kv {

uint16_t SectorSource::readSector(uint64_t) { return 0xFFFF; }

uint16_t LogicalDriveSource::readSector(uint64_t n) {
  if (slot_ < kLogicalDriveCount && logicalDrives[slot_].present &&
      n >= logicalDrives[slot_].sectorCount)
    return kBiosSectorNotFound;
  return readLogicalSector(slot_, n);
}

uint64_t LogicalDriveSource::sectorLimit() const {
  if (slot_ >= kLogicalDriveCount || !logicalDrives[slot_].present) return 0;
  return logicalDrives[slot_].sectorCount;
}

uint16_t FoundPartitionSource::readSector(uint64_t n) {
  if (n > UINT64_MAX - firstSector_) return kBiosSectorNotFound;
  return readPhysicalSector(driveIndex_, firstSector_ + n);
}

uint16_t SavedBootSectorSource::readSector(uint64_t n) {
  if (n == 0) {
    sectorBuffer = savedSector_;
    return 0;
  }
  return LogicalDriveSource::readSector(n);
}

}  // namespace kv

namespace kv {

uint16_t PartitionRangeSource::readSector(uint64_t n) {
  if (n >= sectorCount_) return kBiosSectorNotFound;
  return readPhysicalSector(driveIndex_, firstSector_ + n);
}

}  // namespace kv
