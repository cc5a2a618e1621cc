// Mapping a file's clusters to sector runs: the FAT chain of an existing file, or for a deleted
// file the free clusters that follow its first cluster.
#include <memory>
#include <vector>

#include "base/constants.h"

#include "fs/fat_file_system.h"
#include "fs/unerase_rule.h"

namespace kv {

namespace {

// Progress as a percentage of the clusters mapped so far; done * 100 would overflow 32 bits
// from 2000000h clusters on.
uint16_t percentDone(uint32_t done, uint32_t needed) {
  if (done >= 0x02000000u) return static_cast<uint16_t>(done / (needed / 100));
  return static_cast<uint16_t>(done * 100u / needed);
}

}  // namespace

// The cluster after `cluster` of a deleted file, by the unerase rule over the FAT: a cluster is
// free when its entry is 0; `cluster` in use again, or its FAT sector unreadable, ends the file.
uint16_t FatFileSystem::deletedNextCluster(uint32_t cluster, uint32_t& next) {
  // Entries in an unreadable FAT sector count as in use, as one read of it shows.
  rememberFatFailure_ = true;
  failedFatSectorCount_ = 0;
  pastFatEnd_ = false;
  const bool found = unerasedNextCluster(cluster, params.lastCluster(), [this](uint32_t k) {
    if (nextCluster(k) == 0) return UneraseCluster::free;
    // A volume that claims more clusters than its FAT holds: the rest have no entry at all.
    return pastFatEnd_ ? UneraseCluster::noEntry : UneraseCluster::inUse;
  }, next);
  rememberFatFailure_ = false;
  return found ? 1 : 0;
}

uint16_t FatFileSystem::openFile(uint32_t ref, uint64_t fileSize, uint16_t deleted,
                                 const ProgressCallback& progress) {
  closeFile();
  runList = std::make_unique<SectorRunList>();
  if (fileSize == 0) return 1;
  uint32_t spc = params.sectorsPerCluster;
  auto fail = [this]() -> uint16_t {
    closeFile();
    return 0;
  };
  // A FAT entry holds a 32-bit size: a larger one cannot be this volume's.
  if (spc == 0 || !isDataCluster(ref) || fileSize > 0xFFFFFFFFu) return fail();
  const uint32_t size = static_cast<uint32_t>(fileSize);
  uint32_t needed = ((size - 1) / kSectorSize) / spc + 1;
  // An existing chain longer than the volume has clusters must pass some cluster twice.
  if (!deleted && needed > params.clusterCount()) return fail();
  VisitedClusters seen(params.lastCluster());

  // Runs are gathered here and handed to the map once the whole file is mapped, so contiguous
  // clusters can extend the last run.
  std::vector<SectorRun> runs;
  uint32_t c = ref;
  for (uint32_t done = 0; done < needed; ++done) {
    uint32_t s = static_cast<uint32_t>(clusterToSector(c));
    if (!runs.empty() && runs.back().start + runs.back().count == s)
      runs.back().count += spc;
    else
      runs.push_back({s, spc});
    if (progress && progress(percentDone(done, needed)) == 0) return fail();
    if (done + 1 == needed) break;
    uint32_t next = 0;
    if (!fileNextCluster(ref, c, deleted != 0, seen, next)) return fail();
    c = next;
  }
  for (const SectorRun& run : runs) runList->append(run.start, run.count);
  openMayBeOverwritten = mappedFileMayBeOverwritten(ref, deleted != 0);
  return 1;
}

bool FatFileSystem::fileNextCluster(uint32_t, uint32_t cluster, bool deleted,
                                    VisitedClusters& seen, uint32_t& next) {
  if (deleted) return deletedNextCluster(cluster, next) != 0;
  seen.insert(cluster);
  next = followChain(cluster);
  return !isChainEnd(next) && !seen.contains(next);
}

bool FatFileSystem::mappedFileMayBeOverwritten(uint32_t first, bool deleted) {
  // Its own entry is one claim on its first cluster; any other deleted entry's means one of the
  // two overwrote the other.
  return deleted && deletedClaims(first) > 1;
}

}  // namespace kv
