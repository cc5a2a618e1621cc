// The ext2, ext3 and ext4 reader: the superblock (a backup copy serving when the first is
// damaged), group descriptors, inodes, block maps and extent trees, inline data, linear folders
// with the names that deleted entries leave in them, deleted inodes, and the older copies of
// inodes and folder blocks that the journal still holds. Items are known by their inode numbers;
// ref 0 stands for the root folder (inode 2).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fs/boot_rows.h"
#include "fs/ext_layout.h"
#include "fs/file_system.h"

namespace kv {

// The folder of deleted inodes that no name reaches.
inline constexpr uint32_t kExtLostRef = 0xFFFFFFFF;

enum class ExtMountStatus {
  ok,
  noSource,
  noSuperblock,    // neither the first superblock nor a backup passed its checks
  groupsOutside,   // the group descriptors lie past the volume or cannot be read
};

// A stretch of a file's blocks: `count` blocks from file block `fileBlock` stored from volume
// block `start` on (0: a hole, or an uninitialized extent, which reads as zeros).
struct ExtBlockRun {
  uint64_t fileBlock = 0;
  uint64_t start = 0;
  uint64_t count = 0;
};

enum class ExtMapStatus {
  ok,
  unreadable,   // a block of the map (indirect block, extent node) could not be read
  damaged,      // an extent node failed its checks, loops, or points past the volume
};

// Why a deleted item cannot be brought back.
enum class ExtLostReason {
  none,
  noBlocks,      // its blocks are not recorded anywhere (the inode was cleared, no journal copy)
  blocksReused,  // its recorded blocks are in use again
  inodeReused,   // its inode now belongs to another item
};
const char* extLostReasonText(ExtLostReason reason);

// The boot panel's rows of an ext volume, from the first 512 bytes of its superblock (which the
// reader keeps as its boot sector): label, UUID, block size, block and inode counts, groups,
// features, state, last mount time and point.
std::vector<BootRow> extBootRows(const SectorBuffer& superblockHead);

class ExtFileSystem : public FileSystem {
 public:
  explicit ExtFileSystem(SectorSource* source);

  uint16_t isFolderIntact(uint32_t ref) override;
  uint8_t readFolder(uint32_t ref, uint16_t page) override;
  uint8_t readDeletedFolder(uint32_t ref, uint16_t page) override;
  uint64_t sectorToCluster(uint64_t sector) override;
  uint16_t openFile(uint32_t ref, uint64_t size, uint16_t deleted,
                    const ProgressCallback& progress) override;
  void walkFolderTree(uint32_t ref, const WalkCallback& callback) override;
  void searchVolume(const SearchCallback& callback) override;
  uint64_t clusterToSector(uint64_t cluster) override;
  uint32_t sectorsPerCluster() const override { return sb_.sectorsPerBlock(); }
  FsKind kind() const override;
  const char* openFailureReason() const override { return lastRefusal_; }
  bool storesUtcTimes() const override { return true; }
  // Allocation by the block bitmaps: clusters are blocks.
  uint64_t allocationFirstCluster() const override { return sb_.firstDataBlock; }
  uint64_t allocationClusterCount() const override {
    return valid ? sb_.blocksCount - sb_.firstDataBlock : 0;
  }
  bool isAllocated(uint64_t cluster) override { return blockInUse(cluster); }

  ExtMountStatus mountStatus() const { return mountStatus_; }
  const ExtSuperblock& superblock() const { return sb_; }
  // The volume block of the superblock mounted from: 0 for the first (at byte 1024), else the
  // first block of the backup's group.
  uint64_t superblockBlock() const { return superblockBlock_; }
  // The superblock's own checksum (metadata_csum) did not match.
  bool superblockChecksumFailed() const { return sbChecksumFailed_; }
  // The volume name in UTF-16 (its bytes as UTF-8).
  std::u16string volumeLabel() const override;
  // Inodes whose checksum did not match, met since the mount (their items are listed, marked).
  uint32_t checksumFailures() const { return static_cast<uint32_t>(badChecksums_.size()); }
  // Group descriptors whose checksum (metadata_csum or uninit_bg) did not match.
  uint32_t groupChecksumFailures() const { return badGroups_; }
  // Journal blocks (its superblock, descriptors, revoke records, commits, copies read so far)
  // whose jbd2 checksum did not match; each is used as read.
  uint32_t journalChecksumFailures() {
    loadJournal();
    return static_cast<uint32_t>(badJournalBlocks_.size()) + (journalSuperblockFailed_ ? 1 : 0);
  }
  std::string checksumNote() override;

  // The inode record of `ino` as stored now; false past the inode count or on a read error.
  // `checksumOk` is false when metadata_csum is on and the record fails its checksum.
  bool readInode(uint32_t ino, ExtInode& out, bool* checksumOk = nullptr);
  // The runs of an inode's data blocks in file order, for its first `fileBlocks` blocks.
  ExtMapStatus mapInode(const ExtInode& inode, uint64_t fileBlocks, std::vector<ExtBlockRun>& out);
  // True when the block bitmap shows the block in use (an unreadable bitmap counts as in use;
  // a group whose bitmap was never initialised holds only its own metadata).
  bool blockInUse(uint64_t block);
  bool inodeInUse(uint32_t ino);
  // The inode a deleted item is read from: its record as stored when that still maps its data,
  // else the newest older copy the journal holds; `reason` tells why there is none.
  bool deletedInode(uint32_t ino, ExtInode& out, ExtLostReason& reason);
  // Why the item of `ref` cannot be opened (none when it can).
  ExtLostReason lostReason(uint32_t ref);
  // A symbolic link's target as stored, up to kMaxLinkTarget bytes (empty when unreadable).
  std::string linkTarget(const ExtInode& inode);
  // Journal copies found (blocks of the file system the journal holds older versions of).
  size_t journalCopies();

  // Reads `count` bytes from volume byte `offset` on; false on a read error or past the volume.
  bool readBytes(uint64_t offset, size_t count, uint8_t* out) const;
  bool readBlock(uint64_t block, std::vector<uint8_t>& out) const;

 private:
  struct Entry {
    uint32_t inode = 0;
    uint8_t fileType = 0;
    bool deleted = false;  // found in the space a deleted entry left, or in an older copy
    std::string name;
  };

  bool mount();
  bool loadSuperblockAt(uint64_t byteOffset, uint64_t block);
  bool loadGroups();
  bool validBlock(uint64_t b) const { return b >= sb_.firstDataBlock && b < sb_.blocksCount; }
  uint64_t groupDescBlock(uint64_t group) const;
  bool inodeChecksumOk(uint32_t ino, std::span<const uint8_t> raw) const;
  // A folder's data: its blocks `where` (from folderBlocks) in order, or inline data as one block.
  bool folderData(const ExtInode& inode, const std::vector<uint64_t>& where,
                  std::vector<std::vector<uint8_t>>& blocks);
  // The entries of a folder block: live ones, and with `deleted` the ones in the space left by
  // deleted entries.
  void parseFolderBlock(std::span<const uint8_t> block, bool indexRoot, bool indexFolder,
                        bool deleted, std::vector<Entry>& out) const;
  // Every entry of folder `ino` (ref 0 the root); false when the folder cannot be read.
  bool folderEntries(uint32_t ino, bool deleted, std::vector<Entry>& out);
  FolderItem itemFor(const Entry& e, uint32_t parent, bool inDeleted);
  uint8_t listPage(uint32_t ref, uint16_t page, bool deleted);
  void lostRows(std::vector<FolderItem>& rows);
  void walkBelow(uint32_t ref, const WalkCallback* walk, const SearchCallback* search);
  // The journal (step of the first use): where each volume block's older copies lie.
  void loadJournal();
  // The newest copy the journal holds of the inode table block of `ino` in which the inode is
  // live and maps data (one of the inode's present generation first); false when there is none.
  bool journalInode(uint32_t ino, ExtInode& out);
  // Names of deleted entries of folder blocks the journal holds older copies of.
  void journalFolderEntries(const std::vector<uint64_t>& blocks, bool indexFolder,
                            std::vector<Entry>& out);
  // The volume blocks of a folder (empty for inline data).
  std::vector<uint64_t> folderBlocks(const ExtInode& inode);

  const char* lastRefusal_ = "";
  // The viewer's regions: first block -> (end block, region code), built on first use.
  std::map<uint64_t, std::pair<uint64_t, uint64_t>> regions_;
  bool regionsBuilt_ = false;
  void buildRegions();
  ExtSuperblock sb_;
  ExtMountStatus mountStatus_ = ExtMountStatus::noSource;
  uint64_t superblockBlock_ = 0;
  bool sbChecksumFailed_ = false;
  uint32_t csumSeed_ = 0;
  uint64_t sourceSectors_ = 0;
  std::vector<ExtGroupDesc> groups_;
  std::unordered_set<uint32_t> badChecksums_;
  uint32_t badGroups_ = 0;
  // Parents of the folders listed so far, for "..".
  std::unordered_map<uint32_t, uint32_t> parentOf_;
  // Deleted items' inodes, as taken from their record or the journal; and the items that
  // cannot come back, with the reason.
  std::unordered_map<uint32_t, ExtInode> recovered_;
  std::unordered_map<uint32_t, ExtLostReason> lost_;
  // Inodes a name reaches (filled while folders are read), for the folder of lost inodes.
  std::unordered_set<uint32_t> named_;
  // One bitmap block kept between queries.
  mutable std::vector<uint8_t> bitmap_;
  mutable uint64_t bitmapBlock_ = UINT64_MAX;
  // One inode bitmap block kept between queries (the folder of lost inodes asks of each inode).
  std::vector<uint8_t> inodeBitmap_;
  uint64_t inodeBitmapBlock_ = UINT64_MAX;
  // Journal: volume block -> journal blocks holding its copies, newest last.
  bool journalLoaded_ = false;
  struct JournalCopy {
    int64_t age = 0;        // the transaction's sequence counted from the journal's next one
    uint64_t jblock = 0;    // the journal block holding the copy
    bool escaped = false;   // its first four bytes were the journal's magic, stored as zeros
    uint32_t sequence = 0;  // its transaction, which its checksum starts from
    uint32_t checksum = 0;  // its tag's checksum (csum v2: the low 16 bits)
  };
  // jbd2 checksums: 0 none, else 2 or 3 (the tag's 16 or 32 bits); the journal's seed.
  int journalCsumVersion_ = 0;
  uint32_t journalSeed_ = 0;
  bool journalSuperblockFailed_ = false;
  mutable std::unordered_set<uint64_t> badJournalBlocks_;
  // Revoke records: volume block -> the ages of the transactions that revoked it.
  std::unordered_map<uint64_t, std::vector<int64_t>> revokes_;
  std::unordered_map<uint64_t, std::vector<JournalCopy>> journalCopies_;
  bool namesWalked_ = false;
  std::vector<ExtBlockRun> journalRuns_;
  uint32_t journalBlockSize_ = 0;
  bool readJournalBlock(uint64_t jblock, std::vector<uint8_t>& out) const;
  bool readCopy(const JournalCopy& c, std::vector<uint8_t>& out) const;
};

}  // namespace kv
