#include "disk/sector_source.h"

namespace kv {

uint16_t SectorSource::readSector(uint32_t) { return 0xFFFF; }

uint16_t LogicalDriveSource::readSector(uint32_t n) { return readLogicalSector(slot_, n); }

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
