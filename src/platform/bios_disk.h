// The BIOS disk services (interrupt 13h) that the disk model relies on: 41h, 48h, 08h, 02h and
// 42h, for BIOS drives 00h, 01h and 80h-83h. The host implementation serves them from image files
// and block devices; the fake serves in-memory disks for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/constants.h"

namespace kv {

// Status values of the services (AH when the carry flag is set).
inline constexpr uint8_t kBiosOk = 0x00;
inline constexpr uint8_t kBiosBadCommand = 0x01;
inline constexpr uint8_t kBiosSectorNotFound = 0x04;
inline constexpr uint8_t kBiosDiskChanged = 0x06;
inline constexpr uint8_t kBiosReadError = 0x10;
inline constexpr uint8_t kBiosNotReady = 0xAA;

// Layout of the 48h result table.
inline constexpr size_t kEdpSize = 0;              // 16-bit size of the table returned
inline constexpr size_t kEdpFlags = 2;             // 16-bit information flags
inline constexpr size_t kEdpCylinders = 4;         // 32-bit
inline constexpr size_t kEdpHeads = 8;             // 32-bit
inline constexpr size_t kEdpSectorsPerTrack = 12;  // 32-bit
inline constexpr size_t kEdpSectorCount = 16;      // 64-bit
inline constexpr size_t kEdpBytesPerSector = 24;   // 16-bit
inline constexpr uint16_t kEdpTableSize = 26;

// Registers returned by function 08h.
struct BiosGeometryRegs {
  uint8_t ch = 0;  // highest cylinder, bits 0-7
  uint8_t cl = 0;  // bits 0-5 highest sector number, bits 6-7 cylinder bits 8-9
  uint8_t dh = 0;  // highest head number
  bool carry = false;
};

class BiosDiskService {
 public:
  virtual ~BiosDiskService() = default;
  // 41h with BX = 55AAh: true when the carry is clear and BX comes back as AA55h.
  virtual bool extensionsPresent(uint8_t drive) = 0;
  // 48h: `table` is the caller's 26-byte result buffer with the size word at 0 preset.
  // Returns 0 when the carry is clear and AH = 0, else AH (non-zero).
  virtual uint8_t getDriveParameters(uint8_t drive, std::span<uint8_t, 26> table) = 0;
  // 08h with AX = 0800h and CX = 0.
  virtual BiosGeometryRegs getGeometry(uint8_t drive) = 0;
  // 02h, one sector, CHS packed as the BIOS takes it, into the first bytes of `buffer` (one
  // sector of the drive: 48h's bytes per sector, 512 without extensions). Returns 0 on success,
  // else AH; a buffer smaller than the drive's sector is "bad command" (01h).
  virtual uint8_t readChs(uint8_t drive, uint8_t ch, uint8_t cl, uint8_t dh,
                          std::span<uint8_t> buffer) = 0;
  // 42h, one sector at a 64-bit sector number, as 02h does. Returns 0 on success, else AH.
  virtual uint8_t readExtended(uint8_t drive, uint64_t lba, std::span<uint8_t> buffer) = 0;
  // 42h with a block count in the disk address packet: `count` sectors from `lba` into the
  // first count sectors' bytes of `buffer`. Returns 0 on success, else AH. A service that reads one
  // sector per call answers kBiosBadCommand, and the caller then reads the sectors one by one.
  virtual uint8_t readExtendedSectors(uint8_t drive, uint64_t lba, uint32_t count,
                                      std::span<uint8_t> buffer) {
    (void)drive, (void)lba, (void)count, (void)buffer;
    return kBiosBadCommand;
  }
  // How many sectors from `lba` on (at most `maxSectors`) a 42h read is known to return as
  // zeros without error, learned without reading them (a hole of a sparse image). 0 when nothing
  // is known, which is always a safe answer: the sectors are then simply read.
  virtual uint64_t knownZeroSectors(uint8_t drive, uint64_t lba, uint64_t maxSectors) {
    (void)drive, (void)lba, (void)maxSectors;
    return 0;
  }
};

// The service every disk read goes through. Never null: until one is installed, a service with
// no drives answers (every drive absent).
BiosDiskService& biosDisk();
// Installs a service (not owned); nullptr goes back to the empty one.
void setBiosDisk(BiosDiskService* service);

}  // namespace kv
