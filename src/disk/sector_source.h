// Sector sources: where a volume's sectors come from. A read lands in the caller's buffer; the
// process-wide `sectorBuffer` is filled only by readSector, for the screens that show it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "disk/physical_drive.h"

namespace kv {

// What a read of a run of sectors did: `done` sectors from the first were read in full; when
// `status` is not 0, sector first + done could not be read (status is its DiskStatus, or 04h
// "sector not found" past the source's end), its bytes in the caller's buffer are zeros and
// nothing after it was read.
struct SectorRead {
  uint64_t done = 0;
  uint16_t status = 0;
  bool ok() const { return status == 0; }
};

class SectorSource {
 public:
  virtual ~SectorSource() = default;
  // Bytes in each of the source's sectors. Every buffer a read fills is sized from it.
  // The sources over a disk answer the disk's (PhysicalDrive::sectorBytes).
  virtual uint32_t sectorBytes() const { return kSectorSize; }
  // Reads `count` sectors from sector `first` (counted from the volume's first sector) into the
  // first count * sectorBytes() bytes of `out`, stopping at the first sector that fails, which
  // is read with the usual retries: a disk that reads runs serves a long run with one host read
  // per extent and reads sector by sector only where it fails. An `out` too small for the run
  // reads nothing and fails with "bad command" (01h).
  virtual SectorRead read(uint64_t first, uint64_t count, std::span<uint8_t> out);
  // Reads sector n into `sectorBuffer`, for the screens whose contract is that buffer (the
  // sector viewer, the configuration dump). Returns 0 on success, otherwise the status.
  uint16_t readSector(uint64_t n);
  // How many sectors the source holds, when it knows (a partition's length); 0 when it does not,
  // and the reader then finds the end where reads start to fail.
  virtual uint64_t sectorLimit() const { return 0; }

 protected:
  // Reads one sector into `out` (sectorBytes() bytes). Returns 0 on success, otherwise the
  // DiskStatus (zero-extended); the base class reads nothing (FFFFh). The base read() serves a
  // run one sector at a time through it.
  virtual uint16_t readOne(uint64_t n, std::span<uint8_t> out);
};

// Fills `out` with the source's bytes from byte `byteOffset` on, reading the sectors that hold
// them (any sector size), one at a time: out.size() bounds what is read. False when a sector
// cannot be read.
bool readBytesAt(SectorSource& source, uint64_t byteOffset, std::span<uint8_t> out);

// A drive of the partition table: its sectors end where its partition ends. A read past the end
// fails with the BIOS status "sector not found" (04h), whatever the disk holds there.
class LogicalDriveSource : public SectorSource {
 public:
  explicit LogicalDriveSource(uint8_t slot) : slot_(slot) {}
  SectorRead read(uint64_t first, uint64_t count, std::span<uint8_t> out) override;
  uint64_t sectorLimit() const override;
  uint32_t sectorBytes() const override;
  uint8_t slot() const { return slot_; }

 protected:
  uint16_t readOne(uint64_t n, std::span<uint8_t> out) override;

 private:
  uint8_t slot_;
};

// A volume found by the partition scan: its length is what its boot sector claims, so the reader
// over it sets its own bounds. With a first sector of 0 it is the whole physical disk.
class FoundPartitionSource : public SectorSource {
 public:
  FoundPartitionSource(uint8_t driveIndex, uint64_t firstSector)
      : driveIndex_(driveIndex), firstSector_(firstSector) {}
  SectorRead read(uint64_t first, uint64_t count, std::span<uint8_t> out) override;
  uint32_t sectorBytes() const override { return driveSectorBytes(driveIndex_); }
  uint8_t driveIndex() const { return driveIndex_; }
  uint64_t firstSector() const { return firstSector_; }

 protected:
  uint16_t readOne(uint64_t n, std::span<uint8_t> out) override;

 private:
  uint8_t driveIndex_;
  uint64_t firstSector_;
};

class SavedBootSectorSource : public LogicalDriveSource {
 public:
  SavedBootSectorSource(uint8_t slot, const SectorBuffer& sector)
      : LogicalDriveSource(slot), savedSector_(sector) {}
  SectorRead read(uint64_t first, uint64_t count, std::span<uint8_t> out) override;

 protected:
  uint16_t readOne(uint64_t n, std::span<uint8_t> out) override;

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
  SectorRead read(uint64_t first, uint64_t count, std::span<uint8_t> out) override;
  uint64_t sectorLimit() const override { return sectorCount_; }
  uint32_t sectorBytes() const override { return driveSectorBytes(driveIndex_); }

 protected:
  uint16_t readOne(uint64_t n, std::span<uint8_t> out) override;

 private:
  uint8_t driveIndex_;
  uint64_t firstSector_;
  uint64_t sectorCount_;
};

}  // namespace kv
