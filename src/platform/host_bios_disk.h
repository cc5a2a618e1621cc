// The BIOS disk services (41h, 48h, 08h, 02h, 42h) served from host disks: drives 00h and 01h
// are floppy images, 80h to 83h hard disks (image files or block devices).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/constants.h"
#include "platform/bios_disk.h"
#include "platform/host_disk.h"

namespace kv {

// Heads and sectors per track of a hard disk's extended (48h) parameters.
struct HostGeometry {
  uint32_t heads = 0;
  uint32_t sectorsPerTrack = 0;
};

// The classic geometry a BIOS reports through 08h and uses for 02h reads.
struct ChsGeometry {
  uint32_t cylinders = 0;
  uint32_t heads = 0;
  uint32_t sectorsPerTrack = 0;
};

inline constexpr uint32_t kHostHeads = 255;
inline constexpr int kHostFloppyCount = 2;
inline constexpr int kHostHardDiskCount = 4;

// The standard floppy format whose size matches the image, else 80 x 2 x 18.
ChsGeometry floppyGeometry(uint64_t sizeBytes);

class HostBiosDisk final : public BiosDiskService {
 public:
  // `index` 0 or 1 for drives 00h and 01h.
  void setFloppy(int index, std::unique_ptr<HostDisk> disk);
  // `index` 0 to 3 for drives 80h to 83h. Without `geometry` the disk has 255 heads and waits
  // for its sectors per track (setSectorsPerTrack); until then 48h answers "not ready".
  void setHardDisk(int index, std::unique_ptr<HostDisk> disk,
                   std::optional<HostGeometry> geometry = std::nullopt);
  // True for a hard disk that was given no geometry and has no sectors per track yet.
  bool needsSectorsPerTrack(uint8_t drive) const;
  // Sets the sectors per track of a hard disk that was given no geometry (a given geometry wins;
  // 0 is ignored).
  void setSectorsPerTrack(uint8_t drive, uint32_t sectorsPerTrack);

  // The host disk behind a BIOS number, or null.
  HostDisk* hostDisk(uint8_t drive);
  // Geometry of the 48h table of a hard disk (zero when there is none).
  HostGeometry extendedGeometry(uint8_t drive) const;
  // Geometry reported by 08h (zero when there is no disk).
  ChsGeometry classicGeometry(uint8_t drive) const;

  bool extensionsPresent(uint8_t drive) override;
  uint8_t getDriveParameters(uint8_t drive, std::span<uint8_t, 26> table) override;
  BiosGeometryRegs getGeometry(uint8_t drive) override;
  uint8_t readChs(uint8_t drive, uint8_t ch, uint8_t cl, uint8_t dh,
                  std::span<uint8_t> buffer) override;
  uint8_t readExtended(uint8_t drive, uint64_t lba, std::span<uint8_t> buffer) override;
  // Up to HostDisk::maxReadSectors() sectors in one host read (HostDisk::readSectors).
  uint8_t readExtendedSectors(uint8_t drive, uint64_t lba, uint32_t count,
                              std::span<uint8_t> buffer) override;
  // The holes of a hard disk's image file (HostDisk::holeSectorsAt).
  uint64_t knownZeroSectors(uint8_t drive, uint64_t lba, uint64_t maxSectors) override;

 private:
  struct Unit {
    std::unique_ptr<HostDisk> disk;
    bool hardDisk = false;
    HostGeometry extended;
    bool geometryGiven = false;
    ChsGeometry classic;
  };
  // Null for a number that is no BIOS disk number at all; otherwise the slot (maybe empty).
  Unit* unit(uint8_t drive);
  const Unit* unit(uint8_t drive) const;
  static uint8_t readLba(Unit& u, uint64_t lba, std::span<uint8_t> buffer);
  static uint8_t biosStatus(HostReadStatus status);

  std::array<Unit, kHostFloppyCount> floppies_;
  std::array<Unit, kHostHardDiskCount> hardDisks_;
};

}  // namespace kv
