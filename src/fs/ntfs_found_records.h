// NTFS file records found anywhere on a volume, at record-size steps, and grouped by the MFT
// they belonged to: a record stores its own number, and its number against its position gives
// where that MFT's record 0 lay. A quick format writes a new MFT head and leaves the old
// records beyond it; the groups let a reader walk each old MFT as it was.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

namespace kv {

class SectorSource;

inline constexpr size_t kRecNumber = 0x2C;  // 32-bit: the record's own number (NTFS 3.1)
// A record's number is stored only by records whose update sequence array starts at or after it.
inline constexpr uint16_t kRecUsaOffsetWithNumber = 0x30;

// One MFT as its surviving records show it.
struct FoundMft {
  uint64_t baseSector = 0;    // the volume sector where its record 0 lies (or would lie)
  uint32_t recordBytes = 0;   // 512 to 4096
  std::vector<uint32_t> records;  // numbers of the records found, ascending
  // Records of files and folders (12 and above).
  uint32_t userRecords() const;
};

enum class FoundRecordCheck {
  ok,
  noSignature,
  badSize,            // bytes allocated not a power of two from 512 to 4096
  badUpdateSequence,  // fixups that do not match, or an array outside the record
  noNumber,           // an older record form that does not store its number
  beforeVolume,       // its number puts record 0 before the volume's first sector
};

// Checks the record starting at `bytes` (at volume sector `sector`; `bytes` may run on past the
// record) and gives its size, number and the sector of its MFT's record 0.
FoundRecordCheck checkFoundRecord(std::span<const uint8_t> bytes, uint64_t sector,
                                  uint32_t& recordBytes, uint32_t& number, uint64_t& base);

// The sectors per cluster of the volume `mft` belonged to: the size under which its own record
// 0 (when found) maps its first cluster to where the group lies, `fallback` (the volume's boot
// sector's size, when it gives one) when that tells nothing.
uint8_t foundMftClusterSize(SectorSource& source, const FoundMft& mft, uint8_t fallback);

// Collects the records of buffers read front to back. Memory: 4 bytes per record found.
class FoundRecordCollector {
 public:
  // Looks for records starting at each sector of `bytes` (volume sectors from `firstSector` on)
  // from `fromSector` on. A record that would run past the buffer is left: the sector it starts
  // in is returned, so that the next buffer begins there (the buffer's end when none is left).
  uint64_t scan(uint64_t firstSector, std::span<const uint8_t> bytes, uint64_t fromSector);
  // The groups holding records of files and folders, largest first. Records of the MFT the
  // volume now mounts from (`liveBase`, `liveRecordBytes`) below `liveRecordCount` are left out:
  // the live reader shows them.
  std::vector<FoundMft> groups(uint64_t liveBase = 0, uint32_t liveRecordBytes = 0,
                               uint32_t liveRecordCount = 0) const;
  uint64_t recordsFound() const { return found_; }

 private:
  std::map<std::pair<uint64_t, uint32_t>, std::vector<uint32_t>> byBase_;
  uint64_t found_ = 0;
};

}  // namespace kv
