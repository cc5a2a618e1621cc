#include "fs/ntfs_runs.h"

#include <algorithm>

namespace kv {

namespace {

constexpr uint32_t kMaxFieldBytes = 8;

uint64_t readField(std::span<const uint8_t> bytes, size_t at, uint32_t size) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < size; ++i) v |= static_cast<uint64_t>(bytes[at + i]) << (8 * i);
  return v;
}

// Sign extension of an offset field of 1 to 7 bytes (a signed delta of cluster numbers); an
// 8-byte field is already 64 bits, and the sum wraps at 2^64.
uint64_t signExtend(uint64_t value, uint32_t size) {
  if (size == 0 || size >= 8) return value;
  uint64_t signBit = uint64_t{1} << (8 * size - 1);
  if (value & signBit) value -= (uint64_t{1} << (8 * size));  // unsigned wrap = subtraction
  return value;
}

}  // namespace

RunStatus decodeDataRuns(std::span<const uint8_t> bytes, std::vector<ClusterRun>& out) {
  uint64_t current = 0;
  size_t at = 0;
  for (size_t n = 0; n <= kMaxRunsPerAttribute; ++n) {
    if (at >= bytes.size()) return RunStatus::unterminated;
    uint8_t header = bytes[at];
    if (header == 0) return RunStatus::ok;
    uint32_t lengthSize = header & 0x0F;
    uint32_t offsetSize = header >> 4;
    if (lengthSize > kMaxFieldBytes || offsetSize > kMaxFieldBytes)
      return RunStatus::overlongField;
    if (bytes.size() - at < 1 + lengthSize + offsetSize) return RunStatus::unterminated;
    uint64_t length = readField(bytes, at + 1, lengthSize);
    ClusterRun run;
    run.clusters = length;
    if (offsetSize == 0) {
      run.hole = true;
      run.firstCluster = current;
    } else {
      current += signExtend(readField(bytes, at + 1 + lengthSize, offsetSize), offsetSize);
      run.firstCluster = current;
    }
    if (n == kMaxRunsPerAttribute) return RunStatus::tooMany;
    out.push_back(run);
    at += 1 + lengthSize + offsetSize;
  }
  return RunStatus::tooMany;
}

void appendSectorRuns(const std::vector<ClusterRun>& runs, uint64_t sectorsPerCluster,
                      uint32_t unitClusters, SectorRunList& list, uint64_t firstVcn) {
  uint64_t lastStart = list.empty() ? 0 : list.runs().back().start;
  uint64_t vcn = firstVcn;  // file cluster where the run begins, for the unit split
  auto add = [&](const ClusterRun& run, uint64_t offset, uint64_t clusters) {
    uint64_t start = run.hole ? lastStart : (run.firstCluster + offset) * sectorsPerCluster;
    // A length read from the disk whose sectors pass 64 bits is held at the most (the list cuts
    // the file there) rather than wrapping to a short run that would shift the runs after it.
    const bool past = sectorsPerCluster != 0 && clusters > ~uint64_t{0} / sectorsPerCluster;
    list.append(start, past ? ~uint64_t{0} : clusters * sectorsPerCluster);
    lastStart = start;
  };
  for (const ClusterRun& run : runs) {
    if (unitClusters == 0) {
      add(run, 0, run.clusters);
      continue;
    }
    // At most three pieces: up to the first unit boundary, the whole units after it (one piece:
    // whole stored units are read as they are), and the partial unit at the end.
    uint64_t head = unitClusters - vcn % unitClusters;
    uint64_t left = run.clusters;
    uint64_t offset = 0;
    if (head < left) {
      add(run, 0, head);
      offset = head;
      left -= head;
      uint64_t whole = run.hole ? left : left - left % unitClusters;
      if (whole > 0 && whole < left) {
        add(run, offset, whole);
        offset += whole;
        left -= whole;
      }
    }
    add(run, offset, left);
    vcn += run.clusters;
  }
}

}  // namespace kv
