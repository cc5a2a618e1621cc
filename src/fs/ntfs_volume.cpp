// What the NTFS reader tells of the volume as a whole: its label ($Volume), which clusters are in
// use ($Bitmap) and how it upper-cases names ($UpCase).
#include <algorithm>
#include <array>

#include "base/bytes.h"
#include "fs/ntfs_file_system.h"
#include "fs/ntfs_runs.h"

namespace kv {

namespace {

constexpr uint32_t kVolumeRecord = 3;
constexpr uint32_t kBitmapRecord = 6;
constexpr uint32_t kUpcaseRecord = 10;
constexpr size_t kUpcaseUnits = 65536;  // one upper-case unit for every UTF-16 unit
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

void NtfsFileSystem::loadUpcase() const {
  upcaseRead_ = true;
  if (!valid) return;
  // A folder read's own failures are not ours: readFailed_ comes back as it was.
  struct KeepFlag {
    bool& flag;
    bool was;
    ~KeepFlag() { flag = was; }
  } keep{readFailed_, readFailed_};
  std::array<uint8_t, kRecordBufferBytes> record{};
  if (!loadRecord(kUpcaseRecord, record)) return;
  const std::span<const uint8_t> rec(record.data(), sectorsPerRecord_ * kSectorSize);
  for (const AttributeRef& a : walkAttributes(rec)) {
    if (a.type != kAttrTypeData || !a.nonResident || !a.unnamed) continue;
    if (le64(rec, a.offset + kAttrRealSize) != kUpcaseUnits * 2) return;
    std::vector<ClusterRun> runs;
    decodeDataRuns(runBytes(rec, a), runs);
    SectorRunList map;
    appendSectorRuns(runs, boot_.sectorsPerCluster, 0, map);
    std::vector<uint8_t> bytes(kUpcaseUnits * 2);
    if (!readMapped(map, 0, bytes)) return;
    upcase_.resize(kUpcaseUnits);
    for (size_t u = 0; u < kUpcaseUnits; ++u) upcase_[u] = static_cast<char16_t>(le16(bytes, 2 * u));
    return;
  }
}

bool NtfsFileSystem::upcaseLoaded() const {
  if (!upcaseRead_) loadUpcase();
  return !upcase_.empty();
}

char16_t NtfsFileSystem::foldCase(char16_t unit) const {
  const char16_t ascii = FileSystem::foldCase(unit);
  return upcaseLoaded() ? upcase_[ascii] : ascii;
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
      std::ranges::copy(sectorBufferHead(), bitmap_.data.begin());
  }
  if (!bitmap_.sectorRead) return true;
  return (bitmap_.data[byte % kSectorSize] >> (cluster % 8)) & 1;
}

}  // namespace kv
