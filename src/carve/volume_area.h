// The area of a volume the carver reads: its free clusters (from the reader's allocation record)
// as runs of its sectors, or all of it; and the block its files start on.
#pragma once

#include <cstdint>
#include <vector>

#include "carve/carve_engine.h"
#include "fs/file_system.h"

namespace kv {

struct VolumeArea {
  std::vector<SectorRun> runs;
  uint32_t blockBytes = 0;  // the cluster, 0 when the reader does not say
  uint64_t blockPhase = 0;  // area offset of a cluster start
  bool freeOnly = false;    // only the free clusters (the reader keeps an allocation record)
};

// The free clusters of `fs` over `sectors` sectors of its volume unless `whole` (or the reader
// keeps no allocation record), else every sector.
VolumeArea volumeCarveArea(FileSystem& fs, uint64_t sectors, bool whole);

}  // namespace kv
