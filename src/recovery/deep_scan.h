// The deep scan: reads a volume (or any stretch of a disk) once, front to back, in large reads,
// and rebuilds the trees of the file systems that were there before a format from what
// survives of them: the file records of each old NTFS MFT (fs/ntfs_found_records.h), the
// folders of each old FAT volume (fs/fat_found_folders.h) and, on an exFAT volume, the old
// entry sets in its heap (fs/exfat_found_sets.h). Each tree is a reader of its own, browsed,
// listed and copied as any volume's tree is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disk/sector_source.h"
#include "fs/file_system.h"

namespace kv {

// The folder that holds the rebuilt trees beside the live tree: the screen's label and the
// name a script's path and a recovery's folder take.
inline constexpr char kDeepScanLabel[] = "!!! FOUND BY DEEP SCAN !!!";
inline constexpr char kDeepScanFolder[] = "!FOUND BY DEEP SCAN!";
// Sectors of one read of the scan (1 MiB).
inline constexpr uint64_t kDeepScanReadSectors = 2048;
// At most this many trees are kept, those with the most files first.
inline constexpr size_t kMaxDeepTrees = 64;

class DeepScanReporter {
 public:
  virtual ~DeepScanReporter() = default;
  // `done` of `total` sectors read (total 0 when the end is not known), `found` records so far.
  // False stops the scan (Esc): what was found by then is kept.
  virtual bool progress(uint64_t done, uint64_t total, uint64_t found) = 0;
};

// One rebuilt tree: its folder's name under kDeepScanFolder ("MFT_32" for the MFT whose record
// 0 lay at sector 32, "FAT_2048" for the FAT volume whose cluster 2 lay at sector 2048,
// "EXFAT_4096" for the old exFAT sets of a heap whose cluster 2 lies at sector 4096) and its
// reader, over the scanned source.
struct DeepTree {
  std::string name;
  uint32_t files = 0;  // files and folders the tree holds
  std::unique_ptr<FileSystem> fs;
};

struct DeepScanResult {
  std::vector<DeepTree> trees;
  bool stopped = false;       // Esc ended the scan early
  uint64_t sectorsRead = 0;
  uint64_t unreadableSectors = 0;
  uint64_t recordsFound = 0;
  uint64_t foldersFound = 0;  // FAT folders' first clusters
};

// Scans `source` from sector 0 to `volumeSectors` (0: to where reads stop finding sectors).
// `live` is the volume's current reader, when it has one: what it shows is not found again,
// and its cluster size stands in where the old volume's is not known. The trees read through
// `source`, which must outlive them.
DeepScanResult runDeepScan(SectorSource& source, uint64_t volumeSectors, FileSystem* live,
                           DeepScanReporter* reporter);

}  // namespace kv
