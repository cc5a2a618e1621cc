#include "carve/source_input.h"

#include <cstring>

namespace kv {

uint32_t SectorSourceCarveInput::readRun(uint64_t first, uint32_t count, std::span<uint8_t> out) {
  uint32_t failed = 0;
  uint64_t done = 0;
  // Each turn reads on past at least one sector.
  while (done < count) {
    std::span<uint8_t> rest = out.subspan(static_cast<size_t>(done) * kCarveSectorBytes);
    SectorRead r = source_.read(first + done, count - done, rest);
    done += r.done;
    if (r.ok()) break;
    std::memset(rest.data() + r.done * kCarveSectorBytes, 0, kCarveSectorBytes);
    ++failed;
    ++done;
  }
  return failed;
}

}  // namespace kv
