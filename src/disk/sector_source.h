// Sector sources: where a volume's sectors come from. Every read lands in `sectorBuffer`.
#pragma once

#include <array>
#include <cstdint>

#include "disk/physical_drive.h"

namespace kv {

class SectorSource {
 public:
  virtual ~SectorSource() = default;
  // Reads sector n counted from the volume's first sector into `sectorBuffer`. Returns 0 on
  // success, otherwise the DiskStatus (zero-extended); the base class reads nothing (FFFFh).
  virtual uint16_t readSector(uint64_t n);
  // How many sectors the source holds, when it knows (a partition's length); 0 when it does not,
  // and the reader then finds the end where reads start to fail.
  virtual uint64_t sectorLimit() const { return 0; }
};

// A drive of the partition table: its sectors end where its partition ends. A read past the end
// fails with the BIOS status "sector not found" (04h), whatever the disk holds there.
class LogicalDriveSource : public SectorSource {
 public:
  explicit LogicalDriveSource(uint8_t slot) : slot_(slot) {}
  uint16_t readSector(uint64_t n) override;
  uint64_t sectorLimit() const override;
  uint8_t slot() const { return slot_; }

 private:
  uint8_t slot_;
};

// A volume found by the partition scan: its length is what its boot sector claims, so the reader
// over it sets its own bounds.
class FoundPartitionSource : public SectorSource {
 public:
  FoundPartitionSource(uint8_t driveIndex, uint64_t firstSector)
      : driveIndex_(driveIndex), firstSector_(firstSector) {}
  uint16_t readSector(uint64_t n) override;
  uint8_t driveIndex() const { return driveIndex_; }
  uint64_t firstSector() const { return firstSector_; }

 private:
  uint8_t driveIndex_;
  uint64_t firstSector_;
};

class SavedBootSectorSource : public LogicalDriveSource {
 public:
  SavedBootSectorSource(uint8_t slot, const SectorBuffer& sector)
      : LogicalDriveSource(slot), savedSector_(sector) {}
  uint16_t readSector(uint64_t n) override;

 private:
  SectorBuffer savedSector_;
};

}  // namespace kv

namespace kv {

// A stretch of a physical drive with a known length (a GPT partition without a drive letter):
// sector n is the drive's sector first + n, and a read at or past the length fails with "sector
// not found" (04h).
class PartitionRangeSource : public SectorSource {
 public:
  PartitionRangeSource(uint8_t driveIndex, uint64_t firstSector, uint64_t sectorCount)
      : driveIndex_(driveIndex), firstSector_(firstSector), sectorCount_(sectorCount) {}
  uint16_t readSector(uint64_t n) override;
  uint64_t sectorLimit() const override { return sectorCount_; }

 private:
  uint8_t driveIndex_;
  uint64_t firstSector_;
  uint64_t sectorCount_;
};

}  // namespace kv
