// The ext2, ext3 and ext4 superblock: its fields by offset, its named check, the groups that
// keep a copy of it, and the file-system kind it tells (ext2, ext3 or ext4). Recognition reads
// it to tell an ext volume; the ext reader mounts from it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "disk/fs_kind.h"

namespace kv {

// The superblock lies 1024 bytes into the volume, in every block size; its copies lie at the
// start of groups 0, 1 and the powers of 3, 5 and 7 (sparse_super), or of every group.
inline constexpr uint64_t kExtSuperblockOffset = 1024;
inline constexpr size_t kExtSuperblockSize = 1024;
inline constexpr uint16_t kExtMagic = 0xEF53;
inline constexpr uint32_t kExtRootInode = 2;
inline constexpr uint32_t kExtJournalInodeDefault = 8;

// Superblock fields (byte offsets within the 1024-byte superblock).
namespace extsb {
inline constexpr size_t kInodesCount = 0x00;
inline constexpr size_t kBlocksCountLo = 0x04;
inline constexpr size_t kFreeBlocksLo = 0x0C;
inline constexpr size_t kFreeInodes = 0x10;
inline constexpr size_t kFirstDataBlock = 0x14;
inline constexpr size_t kLogBlockSize = 0x18;
inline constexpr size_t kBlocksPerGroup = 0x20;
inline constexpr size_t kInodesPerGroup = 0x28;
inline constexpr size_t kMtime = 0x2C;
inline constexpr size_t kWtime = 0x30;
inline constexpr size_t kMagic = 0x38;
inline constexpr size_t kState = 0x3A;
inline constexpr size_t kRevLevel = 0x4C;
inline constexpr size_t kFirstIno = 0x54;
inline constexpr size_t kInodeSize = 0x58;
inline constexpr size_t kBlockGroupNr = 0x5A;
inline constexpr size_t kFeatureCompat = 0x5C;
inline constexpr size_t kFeatureIncompat = 0x60;
inline constexpr size_t kFeatureRoCompat = 0x64;
inline constexpr size_t kUuid = 0x68;          // 16 bytes
inline constexpr size_t kVolumeName = 0x78;    // 16 bytes
inline constexpr size_t kLastMounted = 0x88;   // 64 bytes
inline constexpr size_t kJournalInum = 0xE0;
inline constexpr size_t kJournalDev = 0xE4;
inline constexpr size_t kReservedGdtBlocks = 0xCE;
inline constexpr size_t kDescSize = 0xFE;
inline constexpr size_t kFirstMetaBg = 0x104;
inline constexpr size_t kBlocksCountHi = 0x150;
inline constexpr size_t kFreeBlocksHi = 0x158;
inline constexpr size_t kLogGroupsPerFlex = 0x174;
inline constexpr size_t kChecksumType = 0x175;
inline constexpr size_t kChecksumSeed = 0x270;
inline constexpr size_t kChecksum = 0x3FC;
}  // namespace extsb

// Feature bits.
inline constexpr uint32_t kExtCompatHasJournal = 0x0004;
inline constexpr uint32_t kExtCompatExtAttr = 0x0008;
inline constexpr uint32_t kExtCompatResizeInode = 0x0010;
inline constexpr uint32_t kExtCompatDirIndex = 0x0020;
inline constexpr uint32_t kExtCompatSparseSuper2 = 0x0200;
inline constexpr uint32_t kExtIncompatFiletype = 0x0002;
inline constexpr uint32_t kExtIncompatRecover = 0x0004;
inline constexpr uint32_t kExtIncompatJournalDev = 0x0008;
inline constexpr uint32_t kExtIncompatMetaBg = 0x0010;
inline constexpr uint32_t kExtIncompatExtents = 0x0040;
inline constexpr uint32_t kExtIncompat64Bit = 0x0080;
inline constexpr uint32_t kExtIncompatMmp = 0x0100;
inline constexpr uint32_t kExtIncompatFlexBg = 0x0200;
inline constexpr uint32_t kExtIncompatCsumSeed = 0x2000;
inline constexpr uint32_t kExtIncompatLargeDir = 0x4000;
inline constexpr uint32_t kExtIncompatInlineData = 0x8000;
inline constexpr uint32_t kExtIncompatEncrypt = 0x10000;
inline constexpr uint32_t kExtRoCompatSparseSuper = 0x0001;
inline constexpr uint32_t kExtRoCompatLargeFile = 0x0002;
inline constexpr uint32_t kExtRoCompatHugeFile = 0x0008;
inline constexpr uint32_t kExtRoCompatGdtCsum = 0x0010;
inline constexpr uint32_t kExtRoCompatDirNlink = 0x0020;
inline constexpr uint32_t kExtRoCompatExtraIsize = 0x0040;
inline constexpr uint32_t kExtRoCompatBigalloc = 0x0200;
inline constexpr uint32_t kExtRoCompatMetadataCsum = 0x0400;

// The features the reader is shown by name on the boot panel, in this order.
struct ExtFeatureName {
  int word;  // 0 compat, 1 incompat, 2 ro_compat
  uint32_t bit;
  const char* name;
};
inline constexpr ExtFeatureName kExtFeatureNames[] = {
    {0, kExtCompatHasJournal, "has_journal"},   {0, kExtCompatExtAttr, "ext_attr"},
    {0, kExtCompatResizeInode, "resize_inode"}, {0, kExtCompatDirIndex, "dir_index"},
    {1, kExtIncompatFiletype, "filetype"},      {1, kExtIncompatRecover, "needs_recovery"},
    {1, kExtIncompatMetaBg, "meta_bg"},         {1, kExtIncompatExtents, "extent"},
    {1, kExtIncompat64Bit, "64bit"},            {1, kExtIncompatFlexBg, "flex_bg"},
    {1, kExtIncompatInlineData, "inline_data"}, {1, kExtIncompatEncrypt, "encrypt"},
    {2, kExtRoCompatSparseSuper, "sparse_super"}, {2, kExtRoCompatLargeFile, "large_file"},
    {2, kExtRoCompatHugeFile, "huge_file"},     {2, kExtRoCompatDirNlink, "dir_nlink"},
    {2, kExtRoCompatExtraIsize, "extra_isize"}, {2, kExtRoCompatBigalloc, "bigalloc"},
    {2, kExtRoCompatMetadataCsum, "metadata_csum"},
};

// Block sizes from 1 KiB to 64 KiB.
inline constexpr uint32_t kExtMaxLogBlockSize = 6;

struct ExtSuperblock {
  uint32_t inodesCount = 0;
  uint64_t blocksCount = 0;
  uint64_t freeBlocks = 0;
  uint32_t freeInodes = 0;
  uint32_t firstDataBlock = 0;
  uint32_t logBlockSize = 0;
  uint32_t blocksPerGroup = 0;
  uint32_t inodesPerGroup = 0;
  uint32_t mtime = 0;
  uint32_t wtime = 0;
  uint16_t magic = 0;
  uint16_t state = 0;
  uint32_t revLevel = 0;
  uint32_t firstIno = 11;
  uint16_t inodeSize = 128;
  uint16_t blockGroupNr = 0;
  uint16_t reservedGdtBlocks = 0;  // blocks kept after the descriptors for growing the volume
  uint32_t featureCompat = 0;
  uint32_t featureIncompat = 0;
  uint32_t featureRoCompat = 0;
  std::array<uint8_t, 16> uuid{};
  std::string volumeName;   // up to 16 bytes, NUL-ended
  std::string lastMounted;  // up to 64 bytes, NUL-ended
  uint32_t journalInum = 0;
  uint32_t journalDev = 0;
  uint16_t descSize = 32;
  uint32_t firstMetaBg = 0;
  uint8_t logGroupsPerFlex = 0;
  uint32_t checksumSeed = 0;
  uint32_t checksum = 0;

  uint32_t blockSize() const { return 1024u << logBlockSize; }
  uint32_t sectorsPerBlock() const { return blockSize() / 512; }
  uint64_t groupCount() const;
  // The descriptor size in use: 32 bytes unless the volume is 64-bit.
  uint32_t groupDescSize() const;
  bool has(int word, uint32_t bit) const;
  bool hasJournal() const { return (featureCompat & kExtCompatHasJournal) != 0; }
  bool extents() const { return (featureIncompat & kExtIncompatExtents) != 0; }
  bool metadataCsum() const { return (featureRoCompat & kExtRoCompatMetadataCsum) != 0; }
  // "ext4" for a volume with extents, flex_bg, 64-bit or any ext4-only feature, "ext3" for one
  // with a journal, else "ext2".
  const char* kindName() const;
  // The same as a file-system kind.
  FsKind kind() const;

  static ExtSuperblock decode(std::span<const uint8_t> bytes);
};

enum class ExtSuperblockCheck {
  ok,
  badMagic,
  badBlockSize,     // log block size beyond 64 KiB
  badGroupSizes,    // blocks or inodes per group zero or beyond what one bitmap block counts
  badCounts,        // no blocks, no inodes, or inodes past what the groups hold
  badFirstDataBlock,
  badInodeSize,     // not a power of two between 128 and the block size
  badDescSize,      // a 64-bit volume's descriptor size below 64 or not a power of two
};
ExtSuperblockCheck checkExtSuperblock(const ExtSuperblock& sb);
// True for bytes that hold a superblock passing checkExtSuperblock.
bool isExtSuperblock(std::span<const uint8_t> bytes);

// Whether group `g` holds a copy of the superblock and the group descriptors: group 0 always,
// with sparse_super only 1 and the powers of 3, 5 and 7.
bool extGroupHasSuperblock(const ExtSuperblock& sb, uint64_t g);
// The groups whose copies serve a volume whose first superblock is damaged, for a given number
// of blocks per group, in order: 1, 3, 5, 7, 9, 25, 27, 49, ... below `groups`.
std::vector<uint64_t> extBackupGroups(uint64_t groups, size_t limit);

// The ext superblock 1024 bytes into a volume (`bytes`, at least 1024 of them, read from there):
// ext2, ext3 or ext4 by its features, with the volume's length in 512-byte sectors; FsKind::none
// when it is no ext superblock (`sectorCount` is then untouched).
FsKind recogniseExtSuperblock(std::span<const uint8_t> bytes, uint64_t& sectorCount);

}  // namespace kv
