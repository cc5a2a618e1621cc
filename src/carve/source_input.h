// The carver's reads through a volume's or disk's sector source: a run in one read where the
// disk allows; where it fails, the sectors after the bad one are read on, the bad one left zeros.
#pragma once

#include "carve/carve_engine.h"
#include "disk/sector_source.h"

namespace kv {

class SectorSourceCarveInput : public CarveSource {
 public:
  explicit SectorSourceCarveInput(SectorSource& source) : source_(source) {}
  uint32_t readRun(uint64_t first, uint32_t count, std::span<uint8_t> out) override;

 private:
  SectorSource& source_;
};

}  // namespace kv
