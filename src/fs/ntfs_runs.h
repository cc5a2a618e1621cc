// NTFS data runs (mapping pairs): decoding into clusters and into sector runs.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "fs/file_system.h"

namespace kv {

// Cluster numbers and lengths are 64-bit, as the volume stores them.
struct ClusterRun {
  uint64_t firstCluster = 0;  // for a hole: the first cluster of the run before (0 at the start)
  uint64_t clusters = 0;
  bool hole = false;
};

enum class RunStatus {
  ok,            // ended at a 0 header byte
  overlongField, // a length or offset field of more than 8 bytes (header byte 90h and above too)
  unterminated,  // the bytes ran out before a 0 header byte
  tooMany,       // more runs than any record can hold
};

// Upper bound on runs in one attribute: a record of 4,096 bytes holds fewer than 2,048 pairs.
inline constexpr size_t kMaxRunsPerAttribute = 4096;

// Decodes the runs in `bytes` (from the run offset to the end of the attribute). Runs decoded
// before a fault are kept in `out`; the status says why decoding stopped.
RunStatus decodeDataRuns(std::span<const uint8_t> bytes, std::vector<ClusterRun>& out);

// Appends cluster runs as sector runs. A hole gets the start of the run appended just before it
// (0 at the very start), so that it reads as zeros. With `unitClusters` nonzero (compressed
// data), runs are split where a compression unit of that many clusters begins, so that every
// stored unit begins a run of its own even when the volume merged neighbouring units.
// `firstVcn` is the file cluster where the runs begin (nonzero for a later extent).
void appendSectorRuns(const std::vector<ClusterRun>& runs, uint64_t sectorsPerCluster,
                      uint32_t unitClusters, SectorRunList& list, uint64_t firstVcn = 0);

}  // namespace kv
