#include "disk/split_sector_source.h"

#include <algorithm>

#include "platform/bios_disk.h"

namespace kv {

namespace {

// The most inner sectors staged at once (1 MiB of 4096-byte sectors).
constexpr uint64_t kMaxStagedSectors = 256;

}  // namespace

SectorRead SplitSectorSource::read(uint64_t first, uint64_t count, std::span<uint8_t> out) {
  if (out.size() / kSectorSize < count) return {0, kBiosBadCommand};
  if (ratio_ <= 1) return inner_.read(first, count, out);
  // Aligned runs go straight into the caller's buffer.
  if (first % ratio_ == 0 && count % ratio_ == 0) {
    SectorRead r = inner_.read(first / ratio_, count / ratio_, out);
    return {r.done * ratio_, r.status};
  }
  SectorRead r;
  const uint32_t big = inner_.sectorBytes();
  while (r.done < count) {  // each pass takes at least one sector or ends the read
    const uint64_t at = first + r.done;
    const uint64_t innerFirst = at / ratio_;
    const uint64_t skip = at % ratio_;
    const uint64_t innerCount =
        std::min(kMaxStagedSectors, (skip + (count - r.done) + ratio_ - 1) / ratio_);
    staging_.resize(static_cast<size_t>(innerCount) * big);
    const SectorRead got = inner_.read(innerFirst, innerCount, staging_);
    const uint64_t available = got.done * ratio_ > skip ? got.done * ratio_ - skip : 0;
    const uint64_t take = std::min(available, count - r.done);
    std::copy_n(staging_.begin() + static_cast<ptrdiff_t>(skip * kSectorSize),
                take * kSectorSize, out.begin() + static_cast<ptrdiff_t>(r.done * kSectorSize));
    r.done += take;
    if (!got.ok() && r.done < count) {
      // The failed inner sector holds the next 512-byte one: it reads as zeros.
      std::fill_n(out.begin() + static_cast<ptrdiff_t>(r.done * kSectorSize), kSectorSize,
                  uint8_t{0});
      r.status = got.status;
      return r;
    }
    if (take == 0) break;  // nothing more came (cannot happen with a sound inner read)
  }
  return r;
}

uint16_t SplitSectorSource::readOne(uint64_t n, std::span<uint8_t> out) {
  return read(n, 1, out).status;
}

}  // namespace kv
