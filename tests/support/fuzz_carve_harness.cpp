// The carving harness: the input is an area of a disk, carved with every format; what the engine
// hands over must lie inside the area, add up to its length and never overlap another file.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "carve/carve_engine.h"
#include "support/fuzz_harnesses.h"

#define KV_CARVE_CHECK(cond)                                                    \
  do {                                                                          \
    if (!(cond)) {                                                              \
      std::fprintf(stderr, "carve harness invariant broken: %s (%s:%d)\n", #cond, \
                   __FILE__, __LINE__);                                         \
      std::abort();                                                             \
    }                                                                           \
  } while (0)

namespace kv::fuzz {

namespace {

class BytesSource : public CarveSource {
 public:
  explicit BytesSource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint32_t readRun(uint64_t first, uint32_t count, std::span<uint8_t> out) override {
    KV_CARVE_CHECK(out.size() == size_t{count} * kCarveSectorBytes);
    KV_CARVE_CHECK((first + count) * kCarveSectorBytes <= bytes_.size());
    std::memcpy(out.data(), bytes_.data() + first * kCarveSectorBytes, out.size());
    return 0;
  }

 private:
  std::vector<uint8_t> bytes_;
};

class CheckingReporter : public CarveReporter {
 public:
  explicit CheckingReporter(uint64_t areaBytes) : area_(areaBytes) {}
  bool fileCarved(const CarvedFile& file, CarveBytes& bytes) override {
    KV_CARVE_CHECK(file.length > 0 && file.format != nullptr);
    KV_CARVE_CHECK(!file.pieces.empty() && file.pieces.size() <= 2);
    uint64_t sum = 0;
    for (const AreaPiece& p : file.pieces) {
      KV_CARVE_CHECK(p.length > 0 && p.areaOffset <= area_ && p.length <= area_ - p.areaOffset);
      for (const auto& [start, end] : taken_) KV_CARVE_CHECK(p.areaOffset >= end || p.areaOffset + p.length <= start);
      taken_.emplace_back(p.areaOffset, p.areaOffset + p.length);
      sum += p.length;
    }
    KV_CARVE_CHECK(sum == file.length && file.length <= file.format->maxSize);
    uint64_t sectors = 0;
    for (const SectorRun& r : file.runs) sectors += r.count;
    KV_CARVE_CHECK(sectors * kCarveSectorBytes >= file.length);
    KV_CARVE_CHECK(sectors * kCarveSectorBytes < file.length + kCarveSectorBytes * file.pieces.size());
    std::vector<uint8_t> all(std::min<uint64_t>(file.length, 1 << 20));
    KV_CARVE_CHECK(bytes.read(0, all));
    return true;
  }

 private:
  uint64_t area_;
  std::vector<std::pair<uint64_t, uint64_t>> taken_;
};

}  // namespace

int fuzzCarve(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  std::span<const uint8_t> in(data, size);
  uint32_t option = le32(in, 0);
  std::vector<uint8_t> area(in.begin() + 4, in.end());
  area.resize((area.size() + kCarveSectorBytes - 1) / kCarveSectorBytes * kCarveSectorBytes);
  if (area.empty()) return 0;
  BytesSource source(area);
  CarveOptions options;
  if (option & 1) options.blockBytes = 4096;  // a known cluster size, else told from the starts
  options.maxGapBlocks = 8;
  std::vector<SectorRun> runs{{0, area.size() / kCarveSectorBytes}};
  CheckingReporter reporter(area.size());
  CarveResult r = carveArea(source, runs, options, reporter);
  KV_CARVE_CHECK(r.blockBytes >= kCarveSectorBytes);
  return 0;
}

}  // namespace kv::fuzz
