#include "fs/ntfs_boot.h"

#include "base/bytes.h"
#include "base/constants.h"
#include "disk/boot_layout.h"
#include "disk/partition.h"

namespace kv {

namespace bl = bootlayout;

NtfsBoot parseNtfsBoot(std::span<const uint8_t> s, uint32_t scale) {
  NtfsBoot b;
  b.sectorsPerCluster = uint32_t{le8(s, bl::kSectorsPerCluster)} * scale;
  b.mftCluster = le64(s, bl::kNtfsMftCluster);
  b.mftMirrorCluster = le64(s, bl::kNtfsMftMirrorCluster);
  const uint64_t total = le64(s, bl::kNtfsTotalSectors);
  b.totalSectors = total <= UINT64_MAX / scale ? total * scale : UINT64_MAX;
  const auto perRecord = static_cast<int8_t>(le8(s, bl::kNtfsClustersPerRecord));
  uint64_t bytes = 0;
  if (perRecord < 0 && perRecord >= -31)
    bytes = uint64_t{1} << -perRecord;
  else if (perRecord > 0)
    bytes = static_cast<uint64_t>(perRecord) * b.sectorsPerCluster * kSectorSize;
  if (bytes >= kSectorSize && bytes <= 4096 && (bytes & (bytes - 1)) == 0)
    b.recordBytes = static_cast<uint32_t>(bytes);
  return b;
}

NtfsBootCheck checkNtfsBoot(std::span<const uint8_t> s) {
  if (s.size() < kSectorSize) return NtfsBootCheck::tooShort;
  if (!hasBootSignature(s)) return NtfsBootCheck::noSignature;
  if (le8(s, bl::kNtfsZeroByte16) != 0 || le16(s, bl::kNtfsZeroWord17) != 0 ||
      le16(s, bl::kNtfsZeroWord22) != 0)
    return NtfsBootCheck::fatFieldsSet;
  if (le8(s, bl::kMediaDescriptor) != bl::kNtfsMedia) return NtfsBootCheck::badMedia;
  if (le8(s, bl::kSectorsPerCluster) == 0) return NtfsBootCheck::noClusterSize;
  return NtfsBootCheck::ok;
}

}  // namespace kv
