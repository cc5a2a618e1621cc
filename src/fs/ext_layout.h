// The on-disk layout of ext2, ext3 and ext4 past the superblock: group descriptors, inodes, extent
// trees and folder entries, decoded from bytes by named offsets, with a named check for each
// structure that returns its reason.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "disk/ext_superblock.h"

namespace kv {

// A group descriptor.
struct ExtGroupDesc {
  uint64_t blockBitmap = 0;
  uint64_t inodeBitmap = 0;
  uint64_t inodeTable = 0;
  uint32_t freeBlocks = 0;
  uint32_t freeInodes = 0;
  uint16_t flags = 0;
  uint32_t itableUnused = 0;
  uint16_t checksum = 0;
  static ExtGroupDesc decode(std::span<const uint8_t> bytes, bool wide);
};
inline constexpr uint16_t kExtGroupInodeUninit = 0x0001;
inline constexpr uint16_t kExtGroupBlockUninit = 0x0002;

// Inode fields.
namespace extino {
inline constexpr size_t kMode = 0x00;
inline constexpr size_t kUid = 0x02;
inline constexpr size_t kSizeLo = 0x04;
inline constexpr size_t kAtime = 0x08;
inline constexpr size_t kCtime = 0x0C;
inline constexpr size_t kMtime = 0x10;
inline constexpr size_t kDtime = 0x14;
inline constexpr size_t kGid = 0x18;
inline constexpr size_t kLinksCount = 0x1A;
inline constexpr size_t kBlocksLo = 0x1C;
inline constexpr size_t kFlags = 0x20;
inline constexpr size_t kBlock = 0x28;  // 60 bytes: block map, extent root or inline data
inline constexpr size_t kBlockBytes = 60;
inline constexpr size_t kGeneration = 0x64;
inline constexpr size_t kFileAclLo = 0x68;
inline constexpr size_t kSizeHigh = 0x6C;
inline constexpr size_t kUidHigh = 0x78;
inline constexpr size_t kGidHigh = 0x7A;
inline constexpr size_t kChecksumLo = 0x7C;
inline constexpr size_t kExtraIsize = 0x80;
inline constexpr size_t kChecksumHi = 0x82;
inline constexpr size_t kMtimeExtra = 0x88;
}  // namespace extino

inline constexpr uint32_t kExtInodeFlagIndex = 0x00001000;
inline constexpr uint32_t kExtInodeFlagHugeFile = 0x00040000;
inline constexpr uint32_t kExtInodeFlagExtents = 0x00080000;
inline constexpr uint32_t kExtInodeFlagInlineData = 0x10000000;

inline constexpr uint16_t kExtModeTypeMask = 0xF000;
inline constexpr uint16_t kExtModeFifo = 0x1000;
inline constexpr uint16_t kExtModeCharDevice = 0x2000;
inline constexpr uint16_t kExtModeFolder = 0x4000;
inline constexpr uint16_t kExtModeBlockDevice = 0x6000;
inline constexpr uint16_t kExtModeFile = 0x8000;
inline constexpr uint16_t kExtModeLink = 0xA000;
inline constexpr uint16_t kExtModeSocket = 0xC000;

struct ExtInode {
  uint16_t mode = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint64_t size = 0;
  int64_t mtime = 0;          // seconds since 1970, the extra epoch bits applied
  uint32_t mtimeNanos = 0;
  uint32_t dtime = 0;
  uint16_t linksCount = 0;
  uint32_t flags = 0;
  uint32_t generation = 0;
  std::array<uint8_t, extino::kBlockBytes> block{};
  uint16_t extraIsize = 0;
  uint32_t checksum = 0;
  // The in-inode extended attribute area (after the extra fields), for inline data.
  std::vector<uint8_t> extraArea;

  uint16_t type() const { return mode & kExtModeTypeMask; }
  bool isFolder() const { return type() == kExtModeFolder; }
  bool isFile() const { return type() == kExtModeFile; }
  bool isLink() const { return type() == kExtModeLink; }
  bool usesExtents() const { return (flags & kExtInodeFlagExtents) != 0; }
  bool inlineData() const { return (flags & kExtInodeFlagInlineData) != 0; }
  // A deleted inode: its deletion time is set or no link names it.
  bool deleted() const { return mode == 0 || dtime != 0 || linksCount == 0; }
  // The modification time as an NTFS time (100 ns since 1601), 0 for none.
  uint64_t modifiedNtfs() const;

  // Decodes `bytes` (one inode record of the volume's inode size).
  static ExtInode decode(std::span<const uint8_t> bytes);
};

// The value of the in-inode attribute "system.data" (the part of inline data past the first 60
// bytes); empty when there is none or the area is unsound.
std::vector<uint8_t> extInlineDataTail(std::span<const uint8_t> extraArea);

// Extent trees.
inline constexpr uint16_t kExtExtentMagic = 0xF30A;
inline constexpr size_t kExtExtentHeaderSize = 12;
inline constexpr size_t kExtExtentEntrySize = 12;
// Extent trees are at most five levels deep.
inline constexpr uint16_t kExtMaxExtentDepth = 5;
// A leaf extent longer than this is uninitialized (reads as zeros), its length less this.
inline constexpr uint16_t kExtInitMaxLen = 32768;

struct ExtExtentHeader {
  uint16_t magic = 0;
  uint16_t entries = 0;
  uint16_t max = 0;
  uint16_t depth = 0;
};
enum class ExtExtentCheck { ok, badMagic, tooManyEntries, tooDeep };
ExtExtentCheck checkExtExtentHeader(const ExtExtentHeader& h, size_t bytes);
ExtExtentHeader decodeExtExtentHeader(std::span<const uint8_t> node);

struct ExtExtent {
  uint32_t fileBlock = 0;
  uint32_t length = 0;
  uint64_t start = 0;
  bool uninitialized = false;
};
struct ExtExtentIndex {
  uint32_t fileBlock = 0;
  uint64_t leaf = 0;
};
ExtExtent decodeExtExtent(std::span<const uint8_t> entry);
ExtExtentIndex decodeExtExtentIndex(std::span<const uint8_t> entry);

// A name's bytes as UTF-16: valid UTF-8 as it is, every other byte as U+FFFD.
std::u16string extNameToUtf16(const std::string& bytes);

// Folder entries.
inline constexpr size_t kExtDirEntryHeader = 8;
inline constexpr uint8_t kExtMaxFileType = 7;
// The checksum tail of a folder block (metadata_csum): a 12-byte entry of inode 0, name length 0
// and file type DEh.
inline constexpr uint8_t kExtDirTailFileType = 0xDE;

struct ExtDirEntry {
  uint32_t inode = 0;
  uint16_t recLen = 0;
  uint16_t nameLen = 0;
  uint8_t fileType = 0;
  size_t offset = 0;  // within the block
  std::string name;
};
// The space an entry of `nameLen` bytes takes: the header and the name, rounded to 4 bytes.
inline size_t extDirEntryNeed(size_t nameLen) { return (kExtDirEntryHeader + nameLen + 3) & ~size_t{3}; }
// The record length field: 65536 is stored as 0 or 65535 in 64 KiB blocks.
uint32_t extRecLen(uint16_t stored, uint32_t blockSize);

// CRC-32C (Castagnoli), as metadata_csum uses it: `crc` is the running value (~0 to start,
// with no final inversion, as the volume's checksums are built).
uint32_t extCrc32c(uint32_t crc, std::span<const uint8_t> bytes);
// CRC-16 (polynomial 8005h, reflected), as the group descriptors' uninit_bg checksum uses it.
uint16_t extCrc16(uint16_t crc, std::span<const uint8_t> bytes);
// Whether group `group`'s descriptor (`desc`, the descriptor size's bytes) matches its checksum:
// metadata_csum's CRC-32C from the volume's seed, or uninit_bg's CRC-16 over the UUID; true
// when the volume keeps neither.
bool extGroupDescChecksumOk(const ExtSuperblock& sb, uint32_t csumSeed, uint64_t group,
                            std::span<const uint8_t> desc);

}  // namespace kv
