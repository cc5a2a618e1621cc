// The BIOS disk services (41h, 48h, 08h, 02h, 42h) served from host disks: drives 00h and 01h
// are floppy images, 80h to 83h hard disks (image files or block devices).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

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

// Sectors per track of a hard disk without an explicit geometry: the largest of 2048, 63 and 1
// that divides the first sector of every partition in the MBR and in the extended chains. GPT
// protective entries (type EEh) are not partitions of their own and are left out. A disk with no
// partition at all (or no MBR signature) gets 63 when sector 63 holds a FAT or NTFS boot sector
// or sector 69 a FAT32 one (the first volume of a cylinder-aligned disk whose table was wiped),
// and 2048 otherwise.
uint32_t alignmentSectorsPerTrack(HostDisk& disk);

// The standard floppy format whose size matches the image, else 80 x 2 x 18.
ChsGeometry floppyGeometry(uint64_t sizeBytes);

class HostBiosDisk final : public BiosDiskService {
 public:
  // `index` 0 or 1 for drives 00h and 01h.
  void setFloppy(int index, std::unique_ptr<HostDisk> disk);
  // `index` 0 to 3 for drives 80h to 83h. Without `geometry`, the alignment rule above decides
  // the sectors per track (the MBR and EBRs are read here, once).
  void setHardDisk(int index, std::unique_ptr<HostDisk> disk,
                   std::optional<HostGeometry> geometry = std::nullopt);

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
                  std::span<uint8_t, 512> buffer) override;
  uint8_t readExtended(uint8_t drive, uint64_t lba, std::span<uint8_t, 512> buffer) override;

 private:
  struct Unit {
    std::unique_ptr<HostDisk> disk;
    bool hardDisk = false;
    HostGeometry extended;
    ChsGeometry classic;
  };
  // Null for a number that is no BIOS disk number at all; otherwise the slot (maybe empty).
  Unit* unit(uint8_t drive);
  const Unit* unit(uint8_t drive) const;
  static uint8_t readLba(Unit& u, uint64_t lba, std::span<uint8_t, 512> buffer);

  std::array<Unit, kHostFloppyCount> floppies_;
  std::array<Unit, kHostHardDiskCount> hardDisks_;
};

}  // namespace kv
