#include "fs/ntfs_found_records.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/bytes.h"
#include "base/constants.h"
#include "fs/ntfs_file_system.h"
#include "fs/ntfs_record.h"
#include "fs/ntfs_runs.h"

namespace kv {

uint32_t FoundMft::userRecords() const {
  return static_cast<uint32_t>(
      records.end() - std::lower_bound(records.begin(), records.end(), kNtfsFirstUserRecord));
}

FoundRecordCheck checkFoundRecord(std::span<const uint8_t> bytes, uint64_t sector,
                                  uint32_t& recordBytes, uint32_t& number, uint64_t& base) {
  if (bytes.size() < kSectorSize || std::memcmp(bytes.data(), "FILE", 4) != 0)
    return FoundRecordCheck::noSignature;
  const uint32_t allocated = le32(bytes, kRecBytesAllocated);
  if (allocated < kSectorSize || allocated > kRecordBufferBytes ||
      (allocated & (allocated - 1)) != 0)
    return FoundRecordCheck::badSize;
  if (bytes.size() < allocated) return FoundRecordCheck::badSize;
  std::array<uint8_t, kRecordBufferBytes> copy{};
  std::memcpy(copy.data(), bytes.data(), allocated);
  const uint32_t sectors = allocated / kSectorSize;
  std::span<uint8_t> record(copy.data(), allocated);
  // One fixup word per sector of the record, no fewer: a record of fewer would be unchecked.
  if (le16(record, kRecUsaCount) != sectors + 1 ||
      applyUpdateSequence(record, sectors) != RecordCheck::ok)
    return FoundRecordCheck::badUpdateSequence;
  if (le16(record, kRecUsaOffset) < kRecUsaOffsetWithNumber) return FoundRecordCheck::noNumber;
  number = le32(record, kRecNumber);
  const uint64_t offset = static_cast<uint64_t>(number) * sectors;
  if (offset > sector) return FoundRecordCheck::beforeVolume;
  recordBytes = allocated;
  base = sector - offset;
  return FoundRecordCheck::ok;
}

uint64_t FoundRecordCollector::scan(uint64_t firstSector, std::span<const uint8_t> bytes,
                                    uint64_t fromSector) {
  const uint64_t sectors = bytes.size() / kSectorSize;
  for (uint64_t s = fromSector > firstSector ? fromSector - firstSector : 0; s < sectors; ++s) {
    std::span<const uint8_t> at = bytes.subspan(s * kSectorSize);
    if (std::memcmp(at.data(), "FILE", 4) != 0) continue;
    const uint32_t allocated = le32(at, kRecBytesAllocated);
    if (allocated <= kRecordBufferBytes && allocated > at.size()) return firstSector + s;
    uint32_t recordBytes = 0, number = 0;
    uint64_t base = 0;
    if (checkFoundRecord(at, firstSector + s, recordBytes, number, base) != FoundRecordCheck::ok)
      continue;
    byBase_[{base, recordBytes}].push_back(number);
    ++found_;
    // The rest of the record holds no other record.
    s += recordBytes / kSectorSize - 1;
  }
  return firstSector + sectors;
}

std::vector<FoundMft> FoundRecordCollector::groups(uint64_t liveBase, uint32_t liveRecordBytes,
                                                   uint32_t liveRecordCount) const {
  std::vector<FoundMft> out;
  for (const auto& [key, numbers] : byBase_) {
    FoundMft g;
    g.baseSector = key.first;
    g.recordBytes = key.second;
    g.records = numbers;
    std::sort(g.records.begin(), g.records.end());
    g.records.erase(std::unique(g.records.begin(), g.records.end()), g.records.end());
    if (key.first == liveBase && key.second == liveRecordBytes) {
      g.records.erase(std::remove_if(g.records.begin(), g.records.end(),
                                     [&](uint32_t n) { return n < liveRecordCount; }),
                      g.records.end());
    }
    if (g.userRecords() != 0) out.push_back(std::move(g));
  }
  std::stable_sort(out.begin(), out.end(), [](const FoundMft& a, const FoundMft& b) {
    return a.userRecords() > b.userRecords();
  });
  return out;
}

}  // namespace kv

namespace kv {

NtfsFileSystem::NtfsFileSystem(SectorSource* src, const FoundMft& mft, uint8_t sectorsPerCluster,
                               uint64_t volumeSectors)
    : FileSystem(src) {
  if (!source || sectorsPerCluster == 0 || mft.recordBytes < kSectorSize ||
      mft.recordBytes > kRecordBufferBytes || mft.records.empty())
    return;
  sectorsPerRecord_ = static_cast<uint8_t>(mft.recordBytes / kSectorSize);
  boot_.sectorsPerCluster = sectorsPerCluster;
  boot_.recordBytes = mft.recordBytes;
  boot_.totalSectors = volumeSectors;
  // The mirror is unknown: the first records are read from the found MFT only.
  boot_.mftCluster = mft.baseSector / sectorsPerCluster;
  boot_.mftMirrorCluster = ~uint64_t{0};
  foundVolumeSectors_ = volumeSectors;
  // The map of the MFT: each stretch of consecutive records found where the group puts it, and
  // a hole (zeros, which fail the signature) for the records between them.
  const uint64_t spr = sectorsPerRecord_;
  uint32_t next = 0;  // the first record number the map does not reach yet
  for (size_t k = 0; k < mft.records.size();) {
    const uint32_t first = mft.records[k];
    size_t end = k + 1;
    while (end < mft.records.size() && mft.records[end] == mft.records[end - 1] + 1) ++end;
    const uint32_t count = static_cast<uint32_t>(end - k);
    if (first > next)
      mftRunList_.append(mftRunList_.empty() ? 0 : mftRunList_.runs().back().start,
                         (first - next) * spr);
    mftRunList_.append(mft.baseSector + first * spr, count * spr);
    next = first + count;
    k = end;
  }
  recordCount_ = next;
  mountStatus_ = NtfsMountStatus::ok;
  valid = true;
}

uint8_t foundMftClusterSize(SectorSource& source, const FoundMft& mft, uint8_t fallback) {
  // The MFT's own record 0, when it survives, maps the MFT from its first cluster on: the
  // cluster size that puts that cluster at the group's base is the volume's.
  if (mft.records.empty() || mft.records.front() != 0) return fallback;
  const uint32_t spr = mft.recordBytes / kSectorSize;
  std::array<uint8_t, kRecordBufferBytes> rec{};
  std::span<uint8_t> bytes(rec.data(), mft.recordBytes);
  if (!source.read(mft.baseSector, spr, bytes).ok() ||
      applyUpdateSequence(bytes, spr) != RecordCheck::ok)
    return fallback;
  for (const AttributeRef& a : walkAttributes(bytes)) {
    if (a.type != kAttrTypeData || !a.nonResident || !a.unnamed) continue;
    std::vector<ClusterRun> runs;
    decodeDataRuns(runBytes(bytes, a), runs);
    if (runs.empty() || runs.front().hole || runs.front().firstCluster == 0) return fallback;
    const uint64_t lcn = runs.front().firstCluster;
    if (fallback != 0 && lcn * fallback == mft.baseSector) return fallback;
    for (uint32_t spc = 1; spc <= 128; spc *= 2)
      if (lcn * spc == mft.baseSector) return static_cast<uint8_t>(spc);
    return fallback;
  }
  return fallback;
}

}  // namespace kv
