// What the NTFS reader tells of the volume as a whole: its label ($Volume) and which clusters are
// in use ($Bitmap).
#include <algorithm>
#include <array>

#include "base/bytes.h"
#include "fs/ntfs_file_system.h"
#include "fs/ntfs_runs.h"

namespace kv {

namespace {

constexpr uint32_t kVolumeRecord = 3;
constexpr uint32_t kBitmapRecord = 6;
// A volume name holds at most 128 UTF-16 units.
constexpr size_t kMaxVolumeNameUnits = 128;

}  // namespace

std::u16string NtfsFileSystem::volumeLabel() const {
  if (!valid) return {};
  std::array<uint8_t, kRecordBufferBytes> record{};
  if (!loadRecord(kVolumeRecord, record)) return {};
  const std::span<const uint8_t> rec(record.data(), sectorsPerRecord_ * kSectorSize);
  for (const AttributeRef& a : walkAttributes(rec)) {
    if (a.type != kAttrTypeVolumeName || a.nonResident) continue;
    const std::span<const uint8_t> value = residentValue(rec, a);
    std::u16string label;
    for (size_t k = 0; k < std::min(value.size() / 2, kMaxVolumeNameUnits); ++k)
      label.push_back(static_cast<char16_t>(le16(value, 2 * k)));
    return label;
  }
  return {};
}

void NtfsFileSystem::mapBitmap() {
  bitmap_.mapped = true;
  if (!valid) return;
  std::array<uint8_t, kRecordBufferBytes> record{};
  if (!loadRecord(kBitmapRecord, record)) return;
  const std::span<const uint8_t> rec(record.data(), sectorsPerRecord_ * kSectorSize);
  for (const AttributeRef& a : walkAttributes(rec)) {
    if (a.type != kAttrTypeData || !a.nonResident || !a.unnamed) continue;
    std::vector<ClusterRun> runs;
    decodeDataRuns(runBytes(rec, a), runs);
    appendSectorRuns(runs, boot_.sectorsPerCluster, 0, bitmap_.runs);
    bitmap_.bytes = std::min(le64(rec, a.offset + kAttrRealSize),
                             bitmap_.runs.totalSectors() * kSectorSize);
    return;
  }
}

uint64_t NtfsFileSystem::allocationClusterCount() const {
  if (!valid || boot_.sectorsPerCluster == 0) return 0;
  return boot_.totalSectors / boot_.sectorsPerCluster;
}

bool NtfsFileSystem::isAllocated(uint64_t cluster) {
  if (cluster >= allocationClusterCount()) return true;
  if (!bitmap_.mapped) mapBitmap();
  const uint64_t byte = cluster / 8;
  if (byte >= bitmap_.bytes) return true;
  const uint64_t sector = bitmap_.runs.mapSector(byte / kSectorSize);
  if (sector == kNoFileSector) return true;
  if (sector != bitmap_.sector) {
    bitmap_.sector = sector;
    // A sparse run of the bitmap reads as zeros: nothing there is in use.
    bitmap_.sectorRead = sector == 0 || source->readSector(sector) == 0;
    if (sector == 0)
      bitmap_.data.fill(0);
    else if (bitmap_.sectorRead)
      bitmap_.data = sectorBuffer;
  }
  if (!bitmap_.sectorRead) return true;
  return (bitmap_.data[byte % kSectorSize] >> (cluster % 8)) & 1;
}

}  // namespace kv
