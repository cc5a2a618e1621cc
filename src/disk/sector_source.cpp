#include "disk/sector_source.h"

#include <algorithm>
#include <vector>

#include "disk/partition.h"
#include "platform/bios_disk.h"
#include "platform/host_disk.h"

namespace kv {

namespace {

// A run shorter than a block of the host disk's cache (64 KiB) is read sector by sector: the
// cache serves it from one host read of the whole block, which the sectors around it share,
// where a run read goes to the host each time.
constexpr uint64_t kRunReadMinBytes = HostDisk::kBlockBytes;
// The most one extended read takes (1 MiB).
constexpr uint64_t kRunReadMaxBytes = HostDisk::kMaxReadBytes;

bool fits(std::span<uint8_t> out, uint64_t count, uint32_t bytes) {
  return out.size() / bytes >= count;
}

// Zeros in sector k of `out`, which could not be read.
void clearSector(std::span<uint8_t> out, uint64_t k, uint32_t bytes) {
  std::fill_n(out.begin() + static_cast<ptrdiff_t>(k * bytes), bytes, uint8_t{0});
}

// Reads `count` sectors from physical sector `lba` of a drive into `out`: runs of
// kRunReadMinSectors and more with one extended read each, the rest, and every run whose read
// fails, sector by sector through `one` (the source's own read of sector k of the run, with its
// retries). Stops at the first sector `one` cannot read.
template <class ReadOne>
SectorRead readPhysicalRun(uint8_t drive, uint64_t lba, uint64_t count, std::span<uint8_t> out,
                           ReadOne one) {
  SectorRead r;
  const uint32_t bytes = driveSectorBytes(drive);
  const bool runsFit = count <= UINT64_MAX - lba;
  while (r.done < count) {
    uint64_t n = std::min(count - r.done, kRunReadMaxBytes / bytes);
    std::span<uint8_t> rest = out.subspan(r.done * bytes);
    if (runsFit && n >= kRunReadMinBytes / bytes &&
        readPhysicalSectors(drive, lba + r.done, static_cast<uint32_t>(n), rest) == kDiskOk) {
      r.done += n;
      continue;
    }
    for (uint64_t k = 0; k < n; ++k, ++r.done) {
      std::span<uint8_t> sector = rest.subspan(k * bytes, bytes);
      if (uint16_t status = one(r.done, sector); status != 0) {
        std::fill(sector.begin(), sector.end(), uint8_t{0});
        r.status = status;
        return r;
      }
    }
  }
  return r;
}

// A run of a source that ends after `limit` sectors: what lies before the end is read by
// `inside`, and the first sector at or past it fails with "sector not found".
template <class ReadInside>
SectorRead readBounded(uint64_t first, uint64_t count, uint64_t limit, std::span<uint8_t> out,
                       uint32_t bytes, ReadInside inside) {
  const uint64_t within = first < limit ? std::min(count, limit - first) : 0;
  SectorRead r = within > 0 ? inside(within) : SectorRead{};
  if (r.ok() && within < count) {
    clearSector(out, within, bytes);
    r = {within, kBiosSectorNotFound};
  }
  return r;
}

}  // namespace

SectorRead SectorSource::read(uint64_t first, uint64_t count, std::span<uint8_t> out) {
  const uint32_t bytes = sectorBytes();
  if (!fits(out, count, bytes)) return {0, kBiosBadCommand};
  SectorRead r;
  for (; r.done < count; ++r.done) {
    std::span<uint8_t> sector = out.subspan(r.done * bytes, bytes);
    const uint16_t status =
        first + r.done < first ? uint16_t{kBiosSectorNotFound} : readOne(first + r.done, sector);
    if (status != 0) {
      clearSector(out, r.done, bytes);
      r.status = status;
      break;
    }
  }
  return r;
}

uint16_t SectorSource::readSector(uint64_t n) { return read(n, 1, sectorBuffer).status; }

uint16_t SectorSource::readOne(uint64_t, std::span<uint8_t>) { return 0xFFFF; }

uint16_t LogicalDriveSource::readOne(uint64_t n, std::span<uint8_t> out) {
  if (slot_ < kLogicalDriveCount && logicalDrives[slot_].present &&
      n >= logicalDrives[slot_].sectorCount)
    return kBiosSectorNotFound;
  return readLogicalSector(slot_, n, out);
}

uint32_t LogicalDriveSource::sectorBytes() const {
  if (slot_ >= kLogicalDriveCount || !logicalDrives[slot_].present) return kSectorSize;
  return driveSectorBytes(logicalDrives[slot_].driveIndex);
}

SectorRead LogicalDriveSource::read(uint64_t first, uint64_t count, std::span<uint8_t> out) {
  if (slot_ >= kLogicalDriveCount || !logicalDrives[slot_].present ||
      !fits(out, count, sectorBytes()))
    return SectorSource::read(first, count, out);
  const LogicalDrive& ld = logicalDrives[slot_];
  return readBounded(first, count, ld.sectorCount, out, sectorBytes(), [&](uint64_t within) {
    return readPhysicalRun(ld.driveIndex, ld.tableSector + ld.relativeStart + first, within, out,
                           [&](uint64_t k, std::span<uint8_t> sector) {
                             return readOne(first + k, sector);
                           });
  });
}

uint64_t LogicalDriveSource::sectorLimit() const {
  if (slot_ >= kLogicalDriveCount || !logicalDrives[slot_].present) return 0;
  return logicalDrives[slot_].sectorCount;
}

uint16_t FoundPartitionSource::readOne(uint64_t n, std::span<uint8_t> out) {
  if (n > UINT64_MAX - firstSector_) return kBiosSectorNotFound;
  return readPhysicalSector(driveIndex_, firstSector_ + n, out);
}

SectorRead FoundPartitionSource::read(uint64_t first, uint64_t count, std::span<uint8_t> out) {
  if (first > UINT64_MAX - firstSector_ || !fits(out, count, sectorBytes()))
    return SectorSource::read(first, count, out);
  return readPhysicalRun(driveIndex_, firstSector_ + first, count, out,
                         [&](uint64_t k, std::span<uint8_t> sector) {
                           return readOne(first + k, sector);
                         });
}

uint16_t SavedBootSectorSource::readOne(uint64_t n, std::span<uint8_t> out) {
  if (n != 0) return LogicalDriveSource::readOne(n, out);
  // A saved boot sector is 512 bytes; the rest of a larger sector reads as zeros.
  std::fill_n(out.begin(), sectorBytes(), uint8_t{0});
  std::copy(savedSector_.begin(), savedSector_.end(), out.begin());
  return 0;
}

SectorRead SavedBootSectorSource::read(uint64_t first, uint64_t count, std::span<uint8_t> out) {
  if (first != 0 || count == 0 || !fits(out, count, sectorBytes()))
    return LogicalDriveSource::read(first, count, out);
  readOne(0, out);
  SectorRead rest = LogicalDriveSource::read(1, count - 1, out.subspan(sectorBytes()));
  return {rest.done + 1, rest.status};
}

}  // namespace kv

namespace kv {

uint16_t PartitionRangeSource::readOne(uint64_t n, std::span<uint8_t> out) {
  if (n >= sectorCount_) return kBiosSectorNotFound;
  return readPhysicalSector(driveIndex_, firstSector_ + n, out);
}

SectorRead PartitionRangeSource::read(uint64_t first, uint64_t count, std::span<uint8_t> out) {
  if (!fits(out, count, sectorBytes())) return SectorSource::read(first, count, out);
  return readBounded(first, count, sectorCount_, out, sectorBytes(), [&](uint64_t within) {
    return readPhysicalRun(driveIndex_, firstSector_ + first, within, out,
                           [&](uint64_t k, std::span<uint8_t> sector) {
                             return readOne(first + k, sector);
                           });
  });
}

bool readBytesAt(SectorSource& source, uint64_t byteOffset, std::span<uint8_t> out) {
  const uint32_t bytes = source.sectorBytes();
  if (bytes == 0) return false;
  std::vector<uint8_t> sector(bytes);
  for (size_t at = 0; at < out.size();) {  // each pass takes at least one byte
    const uint64_t byte = byteOffset + at;
    const size_t within = static_cast<size_t>(byte % bytes);
    const size_t n = std::min<size_t>(bytes - within, out.size() - at);
    if (!source.read(byte / bytes, 1, sector).ok()) return false;
    std::copy_n(sector.begin() + static_cast<ptrdiff_t>(within), n,
                out.begin() + static_cast<ptrdiff_t>(at));
    at += n;
  }
  return true;
}

}  // namespace kv
