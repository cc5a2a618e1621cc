// The exFAT reader: the boot region (checked by its checksum, the backup at sector 12 serving
// when the main one fails), the FAT and the allocation bitmap, directory entry sets (live and
// deleted) and the data map of the open file. Items carry references into a table of the entry
// sets the reader has met, since an exFAT item is known by its entry set, not by a number of its
// own.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/constants.h"
#include "fs/file_system.h"

namespace kv {

// Directory entry types: the in-use bit (80h) is cleared when a set is deleted.
inline constexpr uint8_t kExfatEntryInUse = 0x80;
// Set in the type of every secondary entry (stream extension, name, vendor entries).
inline constexpr uint8_t kExfatEntrySecondary = 0x40;
inline constexpr uint8_t kExfatEntryFile = 0x85;
inline constexpr uint8_t kExfatEntryStream = 0xC0;
inline constexpr uint8_t kExfatEntryName = 0xC1;
inline constexpr uint8_t kExfatEntryBitmap = 0x81;
inline constexpr uint8_t kExfatEntryUpcase = 0x82;
inline constexpr uint8_t kExfatEntryLabel = 0x83;
inline constexpr size_t kExfatMaxLabelUnits = 11;
inline constexpr size_t kExfatEntrySize = 32;
inline constexpr size_t kExfatNameUnitsPerEntry = 15;
// Stream extension flags.
inline constexpr uint8_t kExfatAllocationPossible = 0x01;
inline constexpr uint8_t kExfatNoFatChain = 0x02;
// A folder holds at most 256 MiB of entries.
inline constexpr uint64_t kExfatMaxFolderBytes = uint64_t{256} << 20;
// FAT values: bad cluster, end of chain.
inline constexpr uint32_t kExfatBadCluster = 0xFFFFFFF7;
inline constexpr uint32_t kExfatEndOfChain = 0xFFFFFFFF;

struct ExfatBoot {
  // Counts in 512-byte sectors: a volume of 4096-byte sectors has them scaled (scaleTo512).
  uint64_t volumeLength = 0;
  uint64_t fatOffset = 0;
  uint64_t fatLength = 0;
  uint64_t heapOffset = 0;
  uint32_t clusterCount = 0;
  uint32_t rootCluster = 0;
  uint32_t serial = 0;
  uint16_t volumeFlags = 0;
  uint8_t clusterShift = 0;
  uint8_t fatCount = 0;
  uint8_t percentInUse = 0;

  uint32_t sectorsPerCluster() const { return uint32_t{1} << clusterShift; }
  uint64_t clusterBytes() const { return uint64_t{kSectorSize} << clusterShift; }
  uint32_t lastCluster() const { return clusterCount + 1; }
  // With two FATs, bit 0 of the volume flags names the FAT and allocation bitmap in use.
  uint8_t activeFat() const { return (fatCount == 2 && (volumeFlags & 1)) ? 1 : 0; }
  static ExfatBoot decode(std::span<const uint8_t> sector);
  // Counts of a volume whose sectors are `scale` 512-byte ones (a power of two) made 512-byte
  // counts; the cluster shift grows by the same power.
  void scaleTo512(uint32_t scale);
};

// The boot checksum of sectors 0-10 (`region` holds at least 11 sectors): every byte but the
// volume flags and the percentage in use, which change without the region being rewritten.
// `sectorBytes` is the volume's sector size (the region is 12 of them).
uint32_t exfatBootChecksum(std::span<const uint8_t> region, uint32_t sectorBytes = kSectorSize);
// True when a 12-sector boot region starts with an exFAT boot sector and sector 11 holds the
// checksum of sectors 0-10 in each of its words (sectors of `sectorBytes`, the volume's).
bool exfatBootRegionValid(std::span<const uint8_t> region, uint32_t sectorBytes = kSectorSize);

// The checksum of an entry set (all its entries but the checksum field itself). A deleted set
// keeps the checksum it had in use: `asInUse` counts every entry type with its in-use bit set.
uint16_t exfatEntrySetChecksum(std::span<const uint8_t> entries, bool asInUse);

// One file or folder entry set as decoded from a folder's entries.
struct ExfatEntrySet {
  size_t entries = 0;  // primary and secondary entries
  bool deleted = false;
  // The set's checksum, its secondary count or its name length is wrong: its fields are as read.
  bool damaged = false;
  uint16_t attributes = 0;
  uint32_t modified = 0;  // DOS time in the low half, DOS date in the high half
  uint8_t modified10ms = 0;
  uint8_t modifiedUtcOffset = 0;
  uint8_t flags = 0;  // stream extension flags
  uint64_t validLength = 0;
  uint64_t dataLength = 0;
  uint32_t firstCluster = 0;
  std::u16string name;
};

// Decodes the entry set starting at entry `index` of `folder` (whole 32-byte entries). True for
// a file set whose primary (85h, or 05h deleted) is followed by a stream extension in the same
// state: a sound set (its 2-18 secondaries inside `folder`, the name entries its name length
// needs, a matching set checksum), or one marked damaged whose checksum, secondary count or name
// length is wrong, taken as far as its secondaries run and named by what its name entries hold.
// False for anything else, and for a set without a name.
bool decodeExfatEntrySet(std::span<const uint8_t> folder, size_t index, ExfatEntrySet& out);

// Expands a stored up-case table (runs of identity mappings are stored as FFFFh and a length)
// into the 65,536-unit mapping. False when the table is empty or runs past 65,536 units.
bool expandExfatUpcase(std::span<const uint8_t> stored, std::vector<char16_t>& table);
// The checksum of the stored up-case table.
uint32_t exfatTableChecksum(std::span<const uint8_t> stored);

// A folder of an old volume whose parent is gone, found by its entry sets: its first cluster
// and the clusters of entries that run on from it.
struct FoundExfatTop {
  uint32_t cluster = 0;
  uint32_t clusters = 0;
};

enum class ExfatMountStatus {
  ok,
  noSource,
  badBootRegion,  // neither the main boot region nor the backup passed its checks
  outsideSource,  // the FAT or the heap starts past the source's end
};

class ExfatFileSystem : public FileSystem {
 public:
  explicit ExfatFileSystem(SectorSource* source);
  // The tree of an old volume found after a quick format (fs/exfat_found_sets.h): its heap laid
  // out as `layout`'s, its root listing `tops` as DIR_<cluster>, no FAT or bitmap read. Every
  // file and folder is read as one run from its first cluster for its length, the chains of the
  // old FAT being gone.
  ExfatFileSystem(SectorSource* source, const ExfatBoot& layout, std::vector<FoundExfatTop> tops);

  uint16_t isFolderIntact(uint32_t ref) override;
  uint8_t readFolder(uint32_t ref, uint16_t page) override;
  uint8_t readDeletedFolder(uint32_t ref, uint16_t page) override;
  uint64_t sectorToCluster(uint64_t sector) override;
  uint16_t openFile(uint32_t ref, uint64_t size, uint16_t deleted,
                    const ProgressCallback& progress) override;
  void walkFolderTree(uint32_t ref, const WalkCallback& callback) override;
  void searchVolume(const SearchCallback& callback) override;
  uint64_t clusterToSector(uint64_t cluster) override;
  // The FAT entry of `cluster` as the interface gives it: end-of-chain and bad values raised to
  // 0FFFFFF0h and above, kClusterReadFailed when the FAT sector cannot be read.
  uint32_t nextCluster(uint32_t cluster) override;
  uint32_t sectorsPerCluster() const override { return boot_.sectorsPerCluster(); }

  ExfatMountStatus mountStatus() const { return mountStatus_; }
  const ExfatBoot& boot() const { return boot_; }
  // The first sector of the boot region mounted from: 0, or 12 for the backup.
  uint32_t bootRegionSector() const { return bootRegionSector_; }
  bool bitmapFound() const { return !bitmapClusters_.empty(); }
  bool upcaseLoaded() const { return !upcase_.empty(); }
  // The up-case form of a UTF-16 unit through the volume's table (the unit itself without one).
  char16_t upcase(char16_t unit) const;
  // The search's case folding: ASCII letters upper-cased, then every unit through the volume's
  // up-case table, so that the letters the volume itself treats as one compare equal (a table
  // that does not fold an ASCII letter leaves the ASCII rule in force).
  char16_t foldCase(char16_t unit) const override;
  // The volume label of the root folder's label entry (83h), up to 11 UTF-16 units; empty when
  // the volume has none.
  std::u16string volumeLabel() const override { return volumeLabel_; }
  FsKind kind() const override { return FsKind::exfat; }
  bool refsFollowReadingOrder() const override { return true; }
  // From the allocation bitmap; without one, nothing is known to be free.
  uint64_t allocationFirstCluster() const override { return 2; }
  uint64_t allocationClusterCount() const override {
    return bitmapClusters_.empty() ? 0 : boot_.clusterCount;
  }
  bool isAllocated(uint64_t cluster) override {
    return cluster < 2 || cluster > boot_.lastCluster() || bitmapClusters_.empty() ||
           clusterInUse(static_cast<uint32_t>(cluster));
  }
  // True when the allocation bitmap shows the cluster in use; a bitmap sector that cannot be
  // read counts as in use. Without a bitmap nothing is known to be in use.
  bool clusterInUse(uint32_t cluster);
  uint32_t unusableEntries() const override { return unusableLast_; }
  uint32_t unusableEntriesMet() const override {
    return static_cast<uint32_t>(unusableAt_.size());
  }

 private:
  // One item the reader has listed: what opening, browsing and walking it need.
  struct Node {
    uint32_t parent = 0;
    uint32_t firstCluster = 0;
    uint64_t dataLength = 0;
    uint64_t validLength = 0;
    bool noFatChain = false;
    bool folder = false;
    bool deleted = false;  // its own set is deleted, or a folder above it is
  };

  bool mount();
  bool loadBootRegion(uint32_t first);
  bool readVolumeSector(uint64_t sector, SectorBuffer& out) const;
  // `count` sectors from `first` in one read of the source; false past the volume's end or on a
  // read failure.
  bool readVolumeSectors(uint64_t first, uint64_t count, std::span<uint8_t> out) const;
  uint64_t clusterSector(uint32_t cluster) const {
    return boot_.heapOffset + (uint64_t{cluster} - 2) * boot_.sectorsPerCluster();
  }
  bool isDataCluster(uint32_t c) const { return c >= 2 && c <= boot_.lastCluster(); }
  // The raw FAT entry; false when its sector cannot be read.
  bool fatEntry(uint32_t cluster, uint32_t& value);
  // The clusters of a chain from `first`, at most `limit` of them; false when the chain leaves
  // the heap, loops, or a FAT sector cannot be read before `limit` clusters or its end.
  // `reachedEnd` tells whether the chain's end-of-chain mark was met.
  bool chainClusters(uint32_t first, uint64_t limit, std::vector<uint32_t>& out,
                     bool& reachedEnd);
  // The clusters of a system object of the root (bitmap, up-case table), chained or contiguous.
  std::vector<uint32_t> objectClusters(uint32_t first, uint64_t length);
  void loadSystemObjects();
  // The clusters of node `n`'s data (a folder's entries, a file's data) as the reader trusts
  // them: false, with `damaged` set, for a deleted item whose clusters cannot be told. A
  // contiguous item's clusters are listed only with `listContiguous` (they are its first
  // cluster and those that follow; a file of them is read as one run).
  bool nodeClusters(const Node& n, uint64_t bytes, std::vector<uint32_t>& out, bool& damaged,
                    bool listContiguous = true);
  // The `needed` clusters of a deleted file from `first` by the unerase rule over the allocation
  // bitmap (the first cluster, then each next free one); false when the first is in use again
  // or the free clusters run out.
  bool uneraseClusters(uint32_t first, uint64_t needed, std::vector<uint32_t>& out);
  // Reads a folder's entries into `data` (the cluster of every entry in `clusters`); false when
  // a sector could not be read or its chain is broken (what was read stays).
  bool readFolderData(uint32_t ref, std::vector<uint8_t>& data, std::vector<uint32_t>& clusters);
  // The item of every entry set of folder `ref` in order, each with the reference of its node
  // (the specials "." and ".." are not among them).
  uint8_t folderRows(uint32_t ref, bool deletedFolder, std::vector<FolderItem>& rows);
  uint32_t nodeFor(uint64_t entryByte, const Node& node);
  uint8_t listPage(uint32_t ref, uint16_t page, bool deletedFolder);
  // The depth-first walk below `ref` shared by the folder walk and the search.
  void walkBelow(uint32_t ref, const WalkCallback* walk, const SearchCallback* search);

  // The found tree's root rows, one per top folder.
  void foundRootRows(std::vector<FolderItem>& rows);

  ExfatBoot boot_;
  std::vector<FoundExfatTop> foundTops_;
  bool found_ = false;  // a found tree: no FAT, bitmap or root folder of its own
  ExfatMountStatus mountStatus_ = ExfatMountStatus::noSource;
  uint32_t bootRegionSector_ = 0;
  uint64_t sourceSectors_ = 0;  // 0 when the source does not know its length
  std::vector<uint32_t> bitmapClusters_;
  uint64_t bitmapBytes_ = 0;
  std::vector<uint32_t> upcaseClusters_;
  std::vector<char16_t> upcase_;
  std::u16string volumeLabel_;
  std::vector<Node> nodes_;  // node k has reference k; node 0 is the root folder
  std::unordered_map<uint64_t, uint32_t> nodeAt_;  // entry set position (byte) -> reference
  // Live file entries without a usable set: the count of the last folder read, walk or search,
  // and the positions (byte) of all met since the mount.
  uint32_t unusableLast_ = 0;
  std::unordered_set<uint64_t> unusableAt_;
  // One FAT sector and one bitmap sector kept between reads.
  SectorBuffer fatSector_{};
  uint64_t fatSectorNumber_ = UINT64_MAX;
  SectorBuffer bitmapSector_{};
  uint64_t bitmapSectorNumber_ = UINT64_MAX;
  bool bitmapSectorRead_ = false;
};

}  // namespace kv
