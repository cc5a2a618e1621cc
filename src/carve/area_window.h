// The area being carved as bytes: its runs of sectors laid end to end, read in large blocks kept
// in a small cache, so the front-to-back scan and the parsers that run ahead of it share reads.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "carve/carve_bytes.h"
#include "carve/carve_engine.h"

namespace kv {

class SourceAreaWindow : public AreaWindow {
 public:
  static constexpr uint64_t kBlockBytes = 4 * 1024 * 1024;  // one read
  static constexpr size_t kSlots = 8;                       // 32 MiB held at most

  SourceAreaWindow(CarveSource& source, std::span<const SectorRun> area);

  std::span<const uint8_t> bytesAt(uint64_t areaOffset) override;
  uint64_t areaBytes() const override { return areaBytes_; }

  // The source sectors under area bytes [offset, offset + length), the last sector rounded up.
  std::vector<SectorRun> sectorRuns(uint64_t offset, uint64_t length) const;
  uint64_t unreadableSectors() const { return unreadable_.size(); }
  // Whether any sector under area bytes [offset, offset + length) could not be read.
  bool unreadableWithin(uint64_t offset, uint64_t length) const;

 private:
  struct Slot {
    uint64_t block = UINT64_MAX;  // area offset / kBlockBytes
    uint64_t used = 0;            // when last used, for the LRU
    std::vector<uint8_t> bytes;
  };
  void load(Slot& slot, uint64_t block);

  CarveSource& source_;
  std::vector<SectorRun> runs_;
  std::vector<uint64_t> runStarts_;  // area sector where each run starts
  uint64_t areaBytes_ = 0;
  uint64_t clock_ = 0;
  std::set<uint64_t> unreadable_;  // area sectors that could not be read
  Slot slots_[kSlots];
  size_t last_ = 0;
};

}  // namespace kv
