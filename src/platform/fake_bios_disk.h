// A scriptable stand-in for the BIOS disk services, for tests: in-memory disks per BIOS number,
// per-sector scripted failures, odd parameter tables, absent drives, and call counters.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "base/constants.h"
#include "platform/bios_disk.h"

namespace kv {

class FakeBiosDisk final : public BiosDiskService {
 public:
  struct Disk {
    // Sector n is bytes[n*S .. n*S+S-1], zero-padded at the end, S being bytesPerSector when it
    // is 512 or 4096 and 512 otherwise (an odd size 48h reports).
    std::vector<uint8_t> bytes;
    bool extensions = true;      // 41h answers yes
    uint8_t parametersStatus = kBiosOk;  // status of 48h
    uint16_t tableSize = 26;             // size word 48h writes back (30 for a larger table)
    uint16_t bytesPerSector = kSectorSize;
    // Sector count 48h reports; by default the number of sectors in `bytes`.
    std::optional<uint64_t> sectorCount;
    // Geometry 48h reports; 08h reports it too (cylinders capped at 1024) unless `classicRegs`.
    // Cylinders 48h reports; by default sectors / (heads * sectorsPerTrack).
    std::optional<uint32_t> cylinders;
    uint32_t heads = 255;
    uint32_t sectorsPerTrack = 63;
    std::optional<BiosGeometryRegs> classicRegs;  // exact registers 08h returns
  };

  struct Calls {
    int extensionsPresent = 0;
    int getDriveParameters = 0;
    int getGeometry = 0;
    int readChs = 0;
    int readExtended = 0;
    int total() const {
      return extensionsPresent + getDriveParameters + getGeometry + readChs + readExtended;
    }
  };

  struct ChsRequest {
    uint8_t ch = 0;
    uint8_t cl = 0;
    uint8_t dh = 0;
  };

  // Adds (or replaces) the disk behind a BIOS number and returns it for further settings.
  Disk& addDisk(uint8_t drive, std::vector<uint8_t> bytes);
  void removeDisk(uint8_t drive);
  Disk* disk(uint8_t drive);

  // Reads of `lba` on `drive` fail with `status` for the next `times` attempts, then succeed.
  void failSector(uint8_t drive, uint64_t lba, uint8_t status, int times);
  // Reads of `lba` on `drive` always fail with `status`.
  void failSectorAlways(uint8_t drive, uint64_t lba, uint8_t status);

  // Calls per drive, and over all drives.
  Calls calls(uint8_t drive) const;
  Calls totalCalls() const;
  // The registers of the last 02h call, and the sector of the last 42h call.
  std::optional<ChsRequest> lastChs;
  std::optional<uint64_t> lastExtendedLba;

  bool extensionsPresent(uint8_t drive) override;
  uint8_t getDriveParameters(uint8_t drive, std::span<uint8_t, 26> table) override;
  BiosGeometryRegs getGeometry(uint8_t drive) override;
  uint8_t readChs(uint8_t drive, uint8_t ch, uint8_t cl, uint8_t dh,
                  std::span<uint8_t> buffer) override;
  uint8_t readExtended(uint8_t drive, uint64_t lba, std::span<uint8_t> buffer) override;

 private:
  struct Script {
    uint8_t status = 0;
    int remaining = 0;  // failures still to come; kAlways for a permanent failure
  };
  static constexpr int kAlways = -1;

  uint8_t readAt(uint8_t drive, uint64_t lba, std::span<uint8_t> buffer);
  static uint32_t sectorBytesOf(const Disk& d) {
    return isSupportedSectorSize(d.bytesPerSector) ? d.bytesPerSector : kSectorSize;
  }
  static uint64_t sectorsOf(const Disk& d);
  static uint32_t cylindersOf(const Disk& d);
  static BiosGeometryRegs classicRegs(const Disk& d);

  std::map<uint8_t, Disk> disks_;
  std::map<std::pair<uint8_t, uint64_t>, Script> scripts_;
  std::map<uint8_t, Calls> calls_;
};

}  // namespace kv
