// FAT folders found anywhere on a volume by their first cluster: a folder's first cluster
// begins with its "." entry (naming the folder's own first cluster) and its ".." entry (naming
// its parent's, 0 for the root). A quick format writes a new FAT and root and leaves the old
// folders' clusters where they were; their "." entries against the sectors they lie in tell the
// old volume's cluster size and where its cluster 2 lay, so the old tree can be read again even
// when the boot sector is new or gone.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kv {

// One folder's first cluster as found.
struct FoundFatFolder {
  uint64_t sector = 0;   // the volume sector it starts at
  uint32_t cluster = 0;  // its own first cluster, from its "." entry
  uint32_t parent = 0;   // its parent's first cluster, from its ".." entry (0: the root)
  uint16_t time = 0;     // the "." entry's time and date: when the folder was made
  uint16_t date = 0;
};

enum class FoundFolderCheck {
  ok,
  noDotEntry,     // the first entry is not a "." folder entry
  noDotDotEntry,  // the second is not a ".." folder entry
  badCluster,     // "." names no data cluster, or ".." names the folder itself
};

// Checks the 64 bytes at `bytes` (at least two entries) for the start of a folder.
FoundFolderCheck checkFoundFolder(std::span<const uint8_t> bytes, FoundFatFolder& out);

// True when every entry of the 512-byte `sector` reads as a folder's entry does: zeros past the
// last one, long-name entries with their type and cluster fields 0, short entries with sound
// attribute and case bytes and no control characters in their names.
bool looksLikeFolderEntries(std::span<const uint8_t> sector);

// A volume's layout as its found folders show it: cluster c starts at volume sector
// clusterTwoSector + (c - 2) * sectorsPerCluster.
struct FoundFatLayout {
  uint64_t clusterTwoSector = 0;
  uint8_t sectorsPerCluster = 0;
  bool operator==(const FoundFatLayout&) const = default;
  bool places(const FoundFatFolder& f) const {
    return f.sector == clusterTwoSector + static_cast<uint64_t>(f.cluster - 2) * sectorsPerCluster;
  }
};

// The folders of one old volume.
struct FoundFatVolume {
  FoundFatLayout layout;
  std::vector<FoundFatFolder> folders;  // by first cluster, ascending
  // Clusters past a folder's first that hold folder entries (a folder's later clusters, which
  // a folder that grew after other files were written holds apart from its first), ascending.
  std::vector<uint32_t> entryClusters;
};

// At most this many folders are kept (24 bytes each): 96 MiB on a volume that holds more.
inline constexpr size_t kMaxFoundFatFolders = 4u << 20;
// At most this many sectors of folder entries are kept (8 bytes each).
inline constexpr size_t kMaxFoundEntrySectors = 4u << 20;
// At most this many old layouts are told apart.
inline constexpr size_t kMaxFoundFatLayouts = 8;

// Collects the folders of buffers read front to back.
class FoundFolderCollector {
 public:
  // Looks at each sector of `bytes`, the volume's sectors from `firstSector` on, for the first
  // sectors of folders and for sectors of folder entries that start none.
  void scan(uint64_t firstSector, std::span<const uint8_t> bytes);
  const std::vector<FoundFatFolder>& folders() const { return folders_; }
  // The folders grouped by the layout that places them. `known` (the live volume's layout,
  // when it is FAT) is tried first; the folders it does not place vote, pair by pair in the
  // order they lie, for the layout two neighbours agree on. Layouts that place fewer than two
  // folders (one folder tells nothing of a layout) are dropped, unless `known` places it.
  std::vector<FoundFatVolume> volumes(const FoundFatLayout* known) const;

 private:
  std::vector<FoundFatFolder> folders_;
  std::vector<uint64_t> entrySectors_;
};

}  // namespace kv
