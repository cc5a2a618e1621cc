#include "disk/ext_superblock.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/bytes.h"

namespace kv {

namespace {

// A NUL-ended text field of at most `width` bytes.
std::string textField(std::span<const uint8_t> b, size_t off, size_t width) {
  std::string s;
  for (size_t k = 0; k < width && off + k < b.size() && b[off + k] != 0; ++k)
    s += static_cast<char>(b[off + k]);
  return s;
}

bool powerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

uint64_t ExtSuperblock::groupCount() const {
  if (blocksPerGroup == 0 || blocksCount <= firstDataBlock) return 0;
  return (blocksCount - firstDataBlock + blocksPerGroup - 1) / blocksPerGroup;
}

uint32_t ExtSuperblock::groupDescSize() const {
  return (featureIncompat & kExtIncompat64Bit) ? descSize : 32;
}

bool ExtSuperblock::has(int word, uint32_t bit) const {
  const uint32_t w = word == 0 ? featureCompat : word == 1 ? featureIncompat : featureRoCompat;
  return (w & bit) != 0;
}

const char* ExtSuperblock::kindName() const {
  constexpr uint32_t ext4Incompat = kExtIncompatExtents | kExtIncompat64Bit | kExtIncompatFlexBg |
                                    kExtIncompatInlineData | kExtIncompatMmp |
                                    kExtIncompatCsumSeed | kExtIncompatLargeDir;
  constexpr uint32_t ext4RoCompat = kExtRoCompatHugeFile | kExtRoCompatGdtCsum |
                                    kExtRoCompatDirNlink | kExtRoCompatExtraIsize |
                                    kExtRoCompatBigalloc | kExtRoCompatMetadataCsum;
  if ((featureIncompat & ext4Incompat) || (featureRoCompat & ext4RoCompat)) return "ext4";
  return hasJournal() ? "ext3" : "ext2";
}

FsKind ExtSuperblock::kind() const {
  const std::string_view k = kindName();
  return k == "ext4" ? FsKind::ext4 : k == "ext3" ? FsKind::ext3 : FsKind::ext2;
}

ExtSuperblock ExtSuperblock::decode(std::span<const uint8_t> b) {
  ExtSuperblock sb;
  if (b.size() < kExtSuperblockSize) return sb;
  sb.inodesCount = le32(b, extsb::kInodesCount);
  sb.featureCompat = le32(b, extsb::kFeatureCompat);
  sb.featureIncompat = le32(b, extsb::kFeatureIncompat);
  sb.featureRoCompat = le32(b, extsb::kFeatureRoCompat);
  const bool wide = (sb.featureIncompat & kExtIncompat64Bit) != 0;
  sb.blocksCount = le32(b, extsb::kBlocksCountLo) |
                   (wide ? uint64_t{le32(b, extsb::kBlocksCountHi)} << 32 : 0);
  sb.freeBlocks = le32(b, extsb::kFreeBlocksLo) |
                  (wide ? uint64_t{le32(b, extsb::kFreeBlocksHi)} << 32 : 0);
  sb.freeInodes = le32(b, extsb::kFreeInodes);
  sb.firstDataBlock = le32(b, extsb::kFirstDataBlock);
  sb.logBlockSize = le32(b, extsb::kLogBlockSize);
  sb.blocksPerGroup = le32(b, extsb::kBlocksPerGroup);
  sb.inodesPerGroup = le32(b, extsb::kInodesPerGroup);
  sb.mtime = le32(b, extsb::kMtime);
  sb.wtime = le32(b, extsb::kWtime);
  sb.magic = le16(b, extsb::kMagic);
  sb.state = le16(b, extsb::kState);
  sb.revLevel = le32(b, extsb::kRevLevel);
  // Revision 0 volumes have fixed 128-byte inodes and the first usable inode 11.
  if (sb.revLevel >= 1) {
    sb.firstIno = le32(b, extsb::kFirstIno);
    sb.inodeSize = le16(b, extsb::kInodeSize);
  }
  sb.blockGroupNr = le16(b, extsb::kBlockGroupNr);
  sb.reservedGdtBlocks = le16(b, extsb::kReservedGdtBlocks);
  std::memcpy(sb.uuid.data(), b.data() + extsb::kUuid, sb.uuid.size());
  sb.volumeName = textField(b, extsb::kVolumeName, 16);
  sb.lastMounted = textField(b, extsb::kLastMounted, 64);
  sb.journalInum = le32(b, extsb::kJournalInum);
  sb.journalDev = le32(b, extsb::kJournalDev);
  sb.descSize = le16(b, extsb::kDescSize);
  sb.firstMetaBg = le32(b, extsb::kFirstMetaBg);
  sb.logGroupsPerFlex = b[extsb::kLogGroupsPerFlex];
  sb.checksumSeed = le32(b, extsb::kChecksumSeed);
  sb.checksum = le32(b, extsb::kChecksum);
  return sb;
}

ExtSuperblockCheck checkExtSuperblock(const ExtSuperblock& sb) {
  if (sb.magic != kExtMagic) return ExtSuperblockCheck::badMagic;
  if (sb.logBlockSize > kExtMaxLogBlockSize) return ExtSuperblockCheck::badBlockSize;
  const uint64_t bitsPerBitmap = uint64_t{8} * sb.blockSize();
  if (sb.blocksPerGroup == 0 || sb.blocksPerGroup > bitsPerBitmap || sb.inodesPerGroup == 0 ||
      sb.inodesPerGroup > bitsPerBitmap)
    return ExtSuperblockCheck::badGroupSizes;
  // 1 KiB blocks start the data at block 1 (block 0 holds the boot area and the superblock).
  if (sb.firstDataBlock != (sb.blockSize() == 1024 ? 1u : 0u))
    return ExtSuperblockCheck::badFirstDataBlock;
  if (sb.blocksCount <= sb.firstDataBlock || sb.inodesCount == 0 ||
      sb.inodesCount > sb.groupCount() * sb.inodesPerGroup)
    return ExtSuperblockCheck::badCounts;
  if (!powerOfTwo(sb.inodeSize) || sb.inodeSize < 128 || sb.inodeSize > sb.blockSize())
    return ExtSuperblockCheck::badInodeSize;
  if ((sb.featureIncompat & kExtIncompat64Bit) &&
      (sb.descSize < 64 || !powerOfTwo(sb.descSize) || sb.descSize > 1024))
    return ExtSuperblockCheck::badDescSize;
  return ExtSuperblockCheck::ok;
}

bool isExtSuperblock(std::span<const uint8_t> bytes) {
  return bytes.size() >= kExtSuperblockSize &&
         checkExtSuperblock(ExtSuperblock::decode(bytes)) == ExtSuperblockCheck::ok;
}

namespace {
bool powerOf(uint64_t g, uint64_t base) {
  uint64_t p = base;
  while (p < g) p *= base;
  return p == g;
}
}  // namespace

bool extGroupHasSuperblock(const ExtSuperblock& sb, uint64_t g) {
  if (g <= 1) return true;
  if (!(sb.featureRoCompat & kExtRoCompatSparseSuper)) return true;
  return powerOf(g, 3) || powerOf(g, 5) || powerOf(g, 7);
}

std::vector<uint64_t> extBackupGroups(uint64_t groups, size_t limit) {
  std::vector<uint64_t> out;
  uint64_t p3 = 3, p5 = 5, p7 = 7;
  if (groups > 1 && limit > 0) out.push_back(1);
  while (out.size() < limit) {
    const uint64_t next = std::min({p3, p5, p7});
    if (next >= groups) break;
    out.push_back(next);
    if (next == p3) p3 *= 3;
    if (next == p5) p5 *= 5;
    if (next == p7) p7 *= 7;
  }
  return out;
}

FsKind recogniseExtSuperblock(std::span<const uint8_t> bytes, uint64_t& sectorCount) {
  if (!isExtSuperblock(bytes)) return FsKind::none;
  const ExtSuperblock sb = ExtSuperblock::decode(bytes);
  sectorCount = sb.blocksCount * sb.sectorsPerBlock();
  return sb.kind();
}

}  // namespace kv
