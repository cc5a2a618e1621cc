// The reader interface of one volume, the open file's sector map and the callback conventions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/constants.h"
#include "base/dyn_string.h"
#include "base/folder_item.h"
#include "disk/fs_kind.h"
#include "disk/sector_source.h"

namespace kv {

// percent 0-100; returns 0 to stop (Esc).
using ProgressCallback = std::function<uint16_t(uint16_t percent)>;
// Walk report; a folder with ref 0, size 0 and an empty name is the end-of-folder notice.
using WalkCallback = std::function<uint16_t(uint16_t isFolder, uint32_t ref, uint64_t size,
                                            uint16_t deleted, uint16_t compressed, DynString name)>;
// Search report; progress above 100 means no percentage is known.
using SearchCallback = std::function<uint16_t(uint16_t progress, uint16_t isFolder,
                                              uint32_t parentRef, uint16_t deleted, uint64_t size,
                                              uint16_t time, uint16_t date, DynString name,
                                              DynString path)>;

// Region codes of sectorToCluster: the highest 64-bit values, which no cluster number reaches.
inline constexpr uint64_t kRegionBoot = static_cast<uint64_t>(-1);
inline constexpr uint64_t kRegionFirstFat = static_cast<uint64_t>(-2);
inline constexpr uint64_t kRegionLaterFat = static_cast<uint64_t>(-3);
inline constexpr uint64_t kRegionRootFolder = static_cast<uint64_t>(-4);
// exFAT keeps its allocation bitmap and up-case table in clusters of the heap.
inline constexpr uint64_t kRegionBitmap = static_cast<uint64_t>(-5);
inline constexpr uint64_t kRegionUpcaseTable = static_cast<uint64_t>(-6);
// ext keeps its metadata in blocks of each group: superblock copies, group descriptors, block
// and inode bitmaps (the block bitmap answers kRegionBitmap), inode tables, and the journal.
inline constexpr uint64_t kRegionSuperblock = static_cast<uint64_t>(-7);
inline constexpr uint64_t kRegionGroupDescriptors = static_cast<uint64_t>(-8);
inline constexpr uint64_t kRegionInodeBitmap = static_cast<uint64_t>(-9);
inline constexpr uint64_t kRegionInodeTable = static_cast<uint64_t>(-10);
inline constexpr uint64_t kRegionJournal = static_cast<uint64_t>(-11);

// Folders deeper than this are reported but not entered by the walks and the searches.
inline constexpr uint32_t kMaxFolderDepth = 255;

// Folder read statuses.
inline constexpr uint8_t kFolderComplete = 0;
inline constexpr uint8_t kFolderReadError = 1;
inline constexpr uint8_t kFolderPageFull = 2;

// nextCluster results: end-of-chain and bad values are raised to 0FFFFFF0h and above; 1 means the
// FAT sector could not be read.
inline constexpr uint32_t kClusterEndMin = 0x0FFFFFF0;
inline constexpr uint32_t kClusterReadFailed = 1;
inline bool isChainEnd(uint32_t cluster) { return cluster < 2 || cluster >= kClusterEndMin; }

// What a file's sector map answers past its last run.
inline constexpr uint64_t kNoFileSector = ~uint64_t{0};
// The most sectors a file's map holds: 2^64 bytes.
inline constexpr uint64_t kMaxFileSectors = uint64_t{1} << 55;

// Logical sectors of a volume and file sectors are 64-bit: NTFS volumes and files can hold more
// than 2^32 sectors.
struct SectorRun {
  uint64_t start = 0;
  uint64_t count = 0;
};

// The sectors of the open file in file order. A run whose start equals the previous run's start
// (or a first run starting at 0) is sparse and reads as zeros. The file sector each run ends
// before is kept beside it, so a sector is found by binary search: a file of many runs costs
// O(log runs) per sector.
class SectorRunList {
 public:
  void append(uint64_t start, uint64_t count);
  // The logical sector of file sector `index`, 0 for a sparse run, kNoFileSector beyond the map.
  uint64_t mapSector(uint64_t index) const;
  // How many sectors of a sparse run follow from file sector `index` on (itself included); 0
  // when `index` is stored or beyond the map.
  uint64_t sparseSectorsAt(uint64_t index) const;
  // True when `index` is the first sector of a stored compressed unit: a unit of `unitSectors`
  // sectors (aligned on the unit) whose stored sectors, in one run or several, are followed by a
  // sparse tail. `pieces` receives the stored sectors in file order.
  bool compressedUnitAt(uint64_t index, uint32_t unitSectors,
                        std::vector<SectorRun>& pieces) const;
  // How many sectors of the run holding file sector `index` follow from it on (itself
  // included), stored or sparse; 0 beyond the map.
  uint64_t runSectorsAt(uint64_t index) const;
  const std::vector<SectorRun>& runs() const { return runs_; }
  bool empty() const { return runs_.empty(); }
  uint64_t totalSectors() const { return ends_.empty() ? 0 : ends_.back(); }

 private:
  // The first run holding file sector `index` (runs of no sectors are passed over), or
  // runs_.size() beyond the map.
  size_t runAt(uint64_t index) const;
  // Start of the run before run k (0 for the first run): a run that repeats it is sparse.
  uint64_t startBefore(size_t k) const { return k == 0 ? 0 : runs_[k - 1].start; }

  std::vector<SectorRun> runs_;
  std::vector<uint64_t> ends_;  // file sectors of runs 0..k together
};

// What readFileSectors gave: `sectors` sectors of the file in the caller's buffer; `failed` when
// the sector after them could not be read (beyond the map, nothing open, or a read error).
struct FileSectorRead {
  uint64_t sectors = 0;
  bool failed = false;
};

class FileSystem {
 public:
  // Reads sector 0 through `source` (when set) and notes whether it carries 55h AAh. A reader
  // counts in 512-byte sectors on every disk: a source of larger sectors is read through a
  // SplitSectorSource over it, and a boot sector that states larger sectors has its counts
  // scaled to 512-byte ones by the reader.
  explicit FileSystem(SectorSource* source);
  virtual ~FileSystem();
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;

  virtual uint16_t isFolderIntact(uint32_t ref);
  virtual uint8_t readFolder(uint32_t ref, uint16_t page);
  virtual uint8_t readDeletedFolder(uint32_t ref, uint16_t page);
  virtual uint64_t sectorToCluster(uint64_t sector);
  virtual uint16_t openFile(uint32_t ref, uint64_t size, uint16_t deleted,
                            const ProgressCallback& progress);
  virtual void walkFolderTree(uint32_t ref, const WalkCallback& callback);
  virtual void searchVolume(const SearchCallback& callback);
  virtual uint64_t clusterToSector(uint64_t cluster);
  virtual uint32_t nextCluster(uint32_t cluster);
  // Why the last openFile that returned 0 refused a deleted item, in words ("its blocks are not
  // recorded anywhere"); "" when the reader can tell no more than that it cannot map it.
  virtual const char* openFailureReason() const { return ""; }
  // What failed its checksum on the volume so far, in one sentence (an ext volume's superblock,
  // group descriptors, inodes, journal blocks), all of it used as read; "" when nothing did.
  virtual std::string checksumNote() { return {}; }

  bool isValid() const { return valid; }
  // The kind of volume the reader reads (FsKind::none for this base reader).
  virtual FsKind kind() const { return FsKind::none; }
  // The file system's name from the table of readers ("FAT16", "NTFS", "exFAT"); "" for none.
  const char* name() const;
  // The volume's label as the volume keeps it (a FAT boot sector's field, NTFS's $Volume name,
  // exFAT's label entry), in UTF-16; empty when it has none.
  virtual std::u16string volumeLabel() const { return {}; }

  // True when the refs the reader hands out follow the order its folders are first read (exFAT
  // numbers the entry sets it meets), so that the same item can get another ref in another run.
  virtual bool refsFollowReadingOrder() const { return false; }
  // True when the items' times are UTC as the volume keeps them (NTFS); otherwise local times.
  virtual bool storesUtcTimes() const { return false; }

  // Allocation: which clusters the volume's own record (the FAT, the allocation bitmap) shows
  // in use. The clusters it covers run from allocationFirstCluster() for
  // allocationClusterCount() clusters (0 when the reader knows of no record).
  virtual uint64_t allocationFirstCluster() const { return 0; }
  virtual uint64_t allocationClusterCount() const { return 0; }
  // True when `cluster` is in use, and wherever nothing sure is known (outside the range, a
  // sector of the record that cannot be read): only a cluster known to be free answers false.
  virtual bool isAllocated(uint64_t cluster);
  // Tells `run` every run of free clusters in cluster order (first cluster, count); stops early
  // when it returns false.
  void forEachFreeRun(const std::function<bool(uint64_t first, uint64_t count)>& run);
  uint16_t itemCount() const { return listing.count; }
  FolderListing& folderListing() { return listing; }
  const FolderListing& folderListing() const { return listing; }

  // Reads sector `index` of the open file into `sectorBuffer` (the viewer shows it): the logical
  // sector read (> 0), 0 for zeros or resident data, -1 beyond the map, with nothing open, or on
  // a read error.
  int64_t readFileSector(uint64_t index);
  // Reads up to `count` sectors of the open file from `index` on into `out` (count sectors of
  // the source's size), as far as they lie in one run of its map, in one read of the source; a
  // sector that could not be read holds zeros and ends what is given.
  FileSectorRead readFileSectors(uint64_t index, uint64_t count, std::span<uint8_t> out);
  // True when sector `index` of the open file lies within its map (resident data included):
  // a -1 of readFileSector there is a read error, not the map's end.
  bool fileSectorMapped(uint64_t index) const;
  // Sectors from `index` on that the open file's map says are sparse (never stored, zeros):
  // the copy leaves them as a hole at the destination. 0 for a stored sector or resident data.
  uint64_t sparseSectorsAt(uint64_t index) const;
  // 1 when `index` starts a stored compressed unit of the open file (see SectorRunList); `pieces`
  // receives its stored sectors, `unitSectors` its length once decoded.
  uint16_t compressedUnitAt(uint64_t index, std::vector<SectorRun>& pieces,
                            uint32_t& unitSectors) const;
  // Reads the stored sectors `pieces` one after the other into `stored`, followed by one zero
  // byte (the decoder reads it as the end marker). False on a read error.
  bool readUnitPieces(const std::vector<SectorRun>& pieces, std::vector<uint8_t>& stored) const;
  void closeFile();
  bool fileOpen() const { return runList != nullptr || residentData != nullptr; }
  // The open file may hold another file's data: a deleted FAT file whose first cluster another
  // deleted entry names too. Its bytes read as any file's do; the copy and cat say so.
  bool openFileMayBeOverwritten() const { return openMayBeOverwritten; }
  SectorSource* sectorSource() const { return source; }
  // File records (NTFS MFT records) that could not be read during the last folder read, walk or
  // search: the items they hold may be missing from it.
  virtual uint32_t unreadableRecords() const { return 0; }
  // Folder entries that name an item but could not be used (exFAT file entry sets whose stream
  // extension is missing or unsound) during the last folder read, walk or search: those items
  // are missing from it.
  virtual uint32_t unusableEntries() const { return 0; }
  // The distinct such entries met since the volume was opened.
  virtual uint32_t unusableEntriesMet() const { return 0; }
  // Sectors per cluster of the volume (compressed units are 16 clusters); 0 when unknown.
  virtual uint32_t sectorsPerCluster() const { return 0; }
  // The form a character of a name takes when names are compared without regard to case (the
  // search by name or mask): ASCII letters upper-cased, every other character itself. A reader
  // whose volume defines its own case rules (exFAT's up-case table) folds by them.
  virtual char16_t foldCase(char16_t unit) const;
  // Whether searchVolume reports names as the volume holds them, in UTF-8 (the long name
  // whole, else the 8.3 name), rather than in the code page; paths stay 8.3 either way.
  void setUtf8SearchNames(bool on) { utf8SearchNames_ = on; }
  bool utf8SearchNames() const { return utf8SearchNames_; }
  // A name for the search callback in the form asked for: unicode is the volume's name (empty
  // when it has only the 8.3 name), codePage the name as the code page shows it.
  DynString searchName(const std::u16string& unicode, const DynString& codePage) const;
  // The volume's own name in UTF-8: unicode when it has one, else codePage converted.
  static std::string utf8Name(const std::u16string& unicode, const DynString& codePage);
  // During a search callback: the path the callback is given, with the volume's own names in
  // UTF-8 (each level followed by "\", empty for the root), for a screen of long names.
  const std::string& searchLongPath() const { return searchLongPath_; }
  // The boot sector the reader mounted from (sector 0, or the backup a reader fell back to);
  // the information panel shows its fields.
  const SectorBuffer& bootSector() const { return bootSectorCopy; }
  // The item a walk callback is being told about, as the reader knows it (its Unicode name
  // and its times, which the callback's arguments do not carry). Valid during the callback.
  const FolderItem& walkItem() const { return walkItem_; }
  // During a walk callback for a folder: true when the walk reports it but will not enter it,
  // it lying kMaxFolderDepth folders below the folder the walk started in.
  bool walkItemBeyondDepth() const { return walkItemBeyondDepth_; }
  // For a caller that reports an item to a walk callback itself (an item of a marked set, a
  // folder whose report was held back): the item the callback is told about.
  void noteWalkItem(const FolderItem& item, bool beyondDepth = false) {
    walkItem_ = item;
    walkItemBeyondDepth_ = beyondDepth;
  }

 protected:
  SectorSource* source;  // the given source, or the 512-byte view over it
  std::unique_ptr<SectorSource> split_;
  // Bytes in a sector of the disk the given source lies on (512 or 4096).
  uint32_t diskSectorBytes_ = kSectorSize;
  // 512-byte sectors in one of the volume's when its boot sector states `statedBytes` and they
  // are the disk's own (4096 on a 4Kn disk: 8); 1 otherwise, as on every 512-byte disk.
  uint32_t volumeScale(uint32_t statedBytes) const {
    return statedBytes > kSectorSize && statedBytes == diskSectorBytes_
               ? statedBytes / kSectorSize
               : 1;
  }
  bool valid = false;
  FolderListing listing;
  std::unique_ptr<SectorRunList> runList;
  std::unique_ptr<std::vector<uint8_t>> residentData;
  // Sector 0 was read and ends with 55h AAh (checked by the base constructor).
  bool bootSignaturePresent = false;
  // Sector 0 as read by the base constructor; a reader that mounts from a backup replaces it.
  SectorBuffer bootSectorCopy{};
  // Bytes of the open file from this offset on read as zeros (exFAT's valid data length); set
  // by the reader's openFile, cleared by closeFile.
  uint64_t zeroFromByte = UINT64_MAX;
  // Set by the reader's openFile (see openFileMayBeOverwritten), cleared by closeFile.
  bool openMayBeOverwritten = false;
  // Filled by walkFolderTree before each report of an item.
  FolderItem walkItem_;
  bool walkItemBeyondDepth_ = false;
  bool utf8SearchNames_ = false;
  // Set by the reader's searchVolume before each callback (see searchLongPath).
  std::string searchLongPath_;
};

}  // namespace kv
