#include "fs/ntfs_runs.h"

#include <algorithm>

namespace kv {

namespace {

constexpr uint32_t kMaxFieldBytes = 4;

uint32_t readField(std::span<const uint8_t> bytes, size_t at, uint32_t size) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < size; ++i) v |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
  return v;
}

// Sign extension of an offset field of 1 to 3 bytes; a 4-byte field wraps at 2^32.
uint32_t signExtend(uint32_t value, uint32_t size) {
  if (size == 0 || size >= 4) return value;
  uint32_t signBit = 1u << (8 * size - 1);
  if (value & signBit) value -= (1u << (8 * size));  // unsigned wrap = subtraction
  return value;
}

}  // namespace

RunStatus decodeDataRuns(std::span<const uint8_t> bytes, std::vector<ClusterRun>& out) {
  uint32_t current = 0;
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
    uint32_t length = readField(bytes, at + 1, lengthSize);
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

void appendSectorRuns(const std::vector<ClusterRun>& runs, uint32_t sectorsPerCluster,
                      uint32_t unitClusters, SectorRunList& list, uint64_t firstVcn) {
  uint32_t lastStart = list.empty() ? 0 : list.runs().back().start;
  uint64_t vcn = firstVcn;  // file cluster where the run begins, for the unit split
  auto add = [&](const ClusterRun& run, uint32_t offset, uint32_t clusters) {
    uint32_t start = run.hole ? lastStart : (run.firstCluster + offset) * sectorsPerCluster;
    list.append(start, clusters * sectorsPerCluster);
    lastStart = start;
  };
  for (const ClusterRun& run : runs) {
    if (unitClusters == 0) {
      add(run, 0, run.clusters);
      continue;
    }
    // At most three pieces: up to the first unit boundary, the whole units after it (one piece:
    // whole stored units are read as they are), and the partial unit at the end.
    uint32_t head = unitClusters - static_cast<uint32_t>(vcn % unitClusters);
    uint32_t left = run.clusters;
    uint32_t offset = 0;
    if (head < left) {
      add(run, 0, head);
      offset = head;
      left -= head;
      uint32_t whole = run.hole ? left : left - left % unitClusters;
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
