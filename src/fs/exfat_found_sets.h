// exFAT entry sets found anywhere in a volume's cluster heap. A quick format writes a new boot
// region, FAT, allocation bitmap and root folder and leaves the old folders' clusters where they
// were; each file entry set (85h, or 05h deleted, then its stream extension and name entries)
// whose set checksum holds is kept by the cluster it lies in, and a folder's set by the run of
// clusters it points to. The old volume's heap is taken to lie where the live one's does (a
// quick format of the same size lays it out again alike).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "fs/exfat_file_system.h"

namespace kv {

// One found entry set: where it lies and, for a folder, the clusters it points to.
struct FoundExfatSet {
  uint32_t cluster = 0;       // the cluster the set lies in
  uint32_t firstCluster = 0;  // a folder's first cluster (0 for a file)
  uint32_t clusters = 0;      // a folder's clusters from its first, by its length
};

// At most this many sets are kept (12 bytes each): 48 MiB on a volume that holds more.
inline constexpr size_t kMaxFoundExfatSets = 4u << 20;

class FoundExfatSetCollector {
 public:
  // Sets are looked for in the clusters of `layout`'s heap; `live` (the live volume's reader)
  // names the clusters in use now, whose sets it lists itself.
  FoundExfatSetCollector(const ExfatBoot& layout, FileSystem* live) : layout_(layout), live_(live) {}

  // Looks for entry sets in `bytes`, which hold whole 512-byte sectors from `firstSector` on. A
  // set is kept by the cluster it starts in and read as far as `bytes` run.
  void scan(uint64_t firstSector, std::span<const uint8_t> bytes);

  // The runs of clusters holding found sets that no found folder points to: the folders whose
  // parent is gone, each as (first cluster, clusters).
  std::vector<FoundExfatTop> tops() const;
  size_t setsFound() const { return sets_.size(); }

 private:
  ExfatBoot layout_;
  FileSystem* live_;
  std::vector<FoundExfatSet> sets_;  // in the order found: by cluster, ascending
};

}  // namespace kv
