#include "carve/area_window.h"

#include <algorithm>
#include <cstring>

namespace kv {

namespace {

constexpr uint32_t kMaxRunSectors = SourceAreaWindow::kBlockBytes / kCarveSectorBytes;

}  // namespace

SourceAreaWindow::SourceAreaWindow(CarveSource& source, std::span<const SectorRun> area)
    : source_(source) {
  uint64_t sectors = 0;
  for (const SectorRun& r : area) {
    if (r.count == 0) continue;
    runs_.push_back(r);
    runStarts_.push_back(sectors);
    sectors += r.count;
  }
  areaBytes_ = sectors * kCarveSectorBytes;
}

std::vector<SectorRun> SourceAreaWindow::sectorRuns(uint64_t offset, uint64_t length) const {
  std::vector<SectorRun> out;
  if (length == 0) return out;
  uint64_t sector = offset / kCarveSectorBytes;
  uint64_t end = (offset + length + kCarveSectorBytes - 1) / kCarveSectorBytes;
  auto it = std::upper_bound(runStarts_.begin(), runStarts_.end(), sector);
  size_t i = it == runStarts_.begin() ? 0 : static_cast<size_t>(it - runStarts_.begin()) - 1;
  for (; i < runs_.size() && sector < end; ++i) {
    uint64_t within = sector - runStarts_[i];
    if (within >= runs_[i].count) continue;
    uint64_t n = std::min(runs_[i].count - within, end - sector);
    if (!out.empty() && out.back().start + out.back().count == runs_[i].start + within)
      out.back().count += n;
    else
      out.push_back({runs_[i].start + within, n});
    sector += n;
  }
  return out;
}

void SourceAreaWindow::load(Slot& slot, uint64_t block) {
  uint64_t offset = block * kBlockBytes;
  uint64_t length = std::min(kBlockBytes, areaBytes_ - offset);
  slot.bytes.resize(static_cast<size_t>(length));
  slot.block = block;
  size_t done = 0;
  for (const SectorRun& r : sectorRuns(offset, length)) {
    for (uint64_t s = 0; s < r.count;) {
      auto n = static_cast<uint32_t>(std::min<uint64_t>(r.count - s, kMaxRunSectors));
      std::span<uint8_t> out(slot.bytes.data() + done, size_t{n} * kCarveSectorBytes);
      if (source_.readRun(r.start + s, n, out) != 0) {
        // Sector by sector, to know which ones failed (they stay zeros).
        for (uint32_t i = 0; i < n; ++i)
          if (source_.readRun(r.start + s + i, 1, out.subspan(size_t{i} * kCarveSectorBytes, kCarveSectorBytes)) != 0)
            unreadable_.insert((offset + done) / kCarveSectorBytes + i);
      }
      done += out.size();
      s += n;
    }
  }
}

bool SourceAreaWindow::unreadableWithin(uint64_t offset, uint64_t length) const {
  auto it = unreadable_.lower_bound(offset / kCarveSectorBytes);
  return it != unreadable_.end() && *it * kCarveSectorBytes < offset + length;
}

std::span<const uint8_t> SourceAreaWindow::bytesAt(uint64_t areaOffset) {
  if (areaOffset >= areaBytes_) return {};
  uint64_t block = areaOffset / kBlockBytes;
  size_t pick = last_;
  if (slots_[pick].block != block) {
    pick = kSlots;
    for (size_t i = 0; i < kSlots; ++i)
      if (slots_[i].block == block) pick = i;
    if (pick == kSlots) {
      pick = 0;
      for (size_t i = 1; i < kSlots; ++i)
        if (slots_[i].used < slots_[pick].used) pick = i;
      load(slots_[pick], block);
    }
  }
  Slot& slot = slots_[pick];
  slot.used = ++clock_;
  last_ = pick;
  size_t at = static_cast<size_t>(areaOffset - block * kBlockBytes);
  return std::span<const uint8_t>(slot.bytes).subspan(at);
}

}  // namespace kv
