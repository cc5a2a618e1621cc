// A source of 4096-byte sectors seen as one of 512-byte sectors: what the readers count in.
//
// The readers keep their sector arithmetic in 512-byte units on every disk and scale the counts of
// a boot sector that states larger sectors (fs/: FAT, NTFS and exFAT); a volume on a disk of
// 4096-byte sectors is read through this view, where sector n is bytes n * 512 to n * 512 + 511 of
// the volume. A run is read from the disk's sectors that hold it, straight into the caller's
// buffer when it is aligned to them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "disk/sector_source.h"

namespace kv {

class SplitSectorSource final : public SectorSource {
 public:
  // `inner` (not owned) has sectors of a multiple of 512 bytes.
  explicit SplitSectorSource(SectorSource& inner)
      : inner_(inner), ratio_(inner.sectorBytes() / kSectorSize) {}
  uint32_t sectorBytes() const override { return kSectorSize; }
  SectorRead read(uint64_t first, uint64_t count, std::span<uint8_t> out) override;
  uint64_t sectorLimit() const override { return inner_.sectorLimit() * ratio_; }
  SectorSource& inner() const { return inner_; }

 protected:
  uint16_t readOne(uint64_t n, std::span<uint8_t> out) override;

 private:
  SectorSource& inner_;
  uint64_t ratio_;  // 512-byte sectors in one of inner's
  std::vector<uint8_t> staging_;  // inner sectors of a run that is not aligned to them
};

}  // namespace kv
