// The ext reader's volume: mounting from the superblock or a backup, group descriptors, inode
// records and their checksums, block maps and extent trees, the block bitmap, the open file's
// sector map and the regions of the sector viewer.
#include "fs/ext_file_system.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/bytes.h"
#include "base/constants.h"

namespace kv {

namespace {

// The most group descriptors a volume is read with (256 TiB in 4 KiB blocks).
constexpr uint64_t kMaxGroups = uint64_t{1} << 21;
// Block sizes tried for a backup superblock when the first one is unreadable: the backup of
// group g lies at g * 8 * blockSize blocks (the default blocks per group) from the data start.
constexpr uint32_t kBackupBlockSizes[] = {4096, 1024, 2048, 8192, 16384, 32768, 65536};
constexpr uint64_t kBackupGroupsTried = 4;

uint64_t unitsFor(uint64_t bytes, uint64_t unit) { return bytes / unit + (bytes % unit != 0); }

}  // namespace

const char* extLostReasonText(ExtLostReason reason) {
  switch (reason) {
    case ExtLostReason::none:
      return "";
    case ExtLostReason::noBlocks:
      return "its blocks are not recorded anywhere";
    case ExtLostReason::blocksReused:
      return "its blocks are in use again";
    case ExtLostReason::inodeReused:
      return "its inode belongs to another item now";
  }
  return "";
}

ExtFileSystem::ExtFileSystem(SectorSource* src) : FileSystem(src) {
  if (source) sourceSectors_ = source->sectorLimit();
  valid = mount();
}

bool ExtFileSystem::readBytes(uint64_t offset, size_t count, uint8_t* out) const {
  if (!source || count == 0) return source != nullptr;
  const uint64_t first = offset / kSectorSize;
  const size_t skip = static_cast<size_t>(offset % kSectorSize);
  const uint64_t sectors = (skip + count + kSectorSize - 1) / kSectorSize;
  if (sourceSectors_ != 0 && (first >= sourceSectors_ || sectors > sourceSectors_ - first))
    return false;
  // One read of the whole run into a buffer of whole sectors, of which the bytes asked for are
  // kept.
  std::vector<uint8_t> run(static_cast<size_t>(sectors) * kSectorSize);
  if (!source->read(first, sectors, run).ok()) return false;
  std::memcpy(out, run.data() + skip, count);
  return true;
}

bool ExtFileSystem::readBlock(uint64_t block, std::vector<uint8_t>& out) const {
  const uint32_t bs = sb_.blockSize();
  out.assign(bs, 0);
  if (block >= sb_.blocksCount) return false;
  return readBytes(block * bs, bs, out.data());
}

bool ExtFileSystem::loadSuperblockAt(uint64_t byteOffset, uint64_t block) {
  std::vector<uint8_t> raw(kExtSuperblockSize);
  if (!readBytes(byteOffset, raw.size(), raw.data()) || !isExtSuperblock(raw)) return false;
  sb_ = ExtSuperblock::decode(raw);
  superblockBlock_ = block;
  // The boot panel reads the superblock's fields from the reader's boot sector.
  std::copy(raw.begin(), raw.begin() + kSectorSize, bootSectorCopy.begin());
  if (sb_.metadataCsum())
    sbChecksumFailed_ =
        extCrc32c(~0u, std::span<const uint8_t>(raw).first(extsb::kChecksum)) != sb_.checksum;
  csumSeed_ = (sb_.featureIncompat & kExtIncompatCsumSeed) ? sb_.checksumSeed
                                                            : extCrc32c(~0u, sb_.uuid);
  // The sectors the volume claims bound every read.
  const uint64_t claimed = sb_.blocksCount * sb_.sectorsPerBlock();
  if (sourceSectors_ == 0 || claimed < sourceSectors_) sourceSectors_ = claimed;
  return true;
}

bool ExtFileSystem::mount() {
  if (!source) return false;
  mountStatus_ = ExtMountStatus::noSuperblock;
  bool found = loadSuperblockAt(kExtSuperblockOffset, 0) && loadGroups();
  for (uint32_t bs : kBackupBlockSizes) {
    if (found) break;
    const uint64_t perGroup = uint64_t{8} * bs;
    const uint64_t first = bs == 1024 ? 1 : 0;
    for (uint64_t g : extBackupGroups(kBackupGroupsTried * 3, kBackupGroupsTried)) {
      const uint64_t block = first + g * perGroup;
      const uint64_t saved = sourceSectors_;
      if (loadSuperblockAt(block * bs, block) && sb_.blockSize() == bs &&
          sb_.blocksPerGroup == perGroup && sb_.blockGroupNr == g && loadGroups()) {
        found = true;
        break;
      }
      sourceSectors_ = saved;
    }
  }
  if (!found) return false;
  mountStatus_ = ExtMountStatus::ok;
  return true;
}

uint64_t ExtFileSystem::groupDescBlock(uint64_t group) const {
  const uint64_t perBlock = sb_.blockSize() / sb_.groupDescSize();
  const uint64_t metaGroup = group / perBlock;
  if ((sb_.featureIncompat & kExtIncompatMetaBg) && metaGroup >= sb_.firstMetaBg) {
    // A meta group's descriptors lie in the first block after the superblock copy of its own
    // first group.
    const uint64_t g = metaGroup * perBlock;
    return sb_.firstDataBlock + g * sb_.blocksPerGroup + (extGroupHasSuperblock(sb_, g) ? 1 : 0);
  }
  // The table follows the superblock mounted from (the first one, or a backup's).
  const uint64_t sbBlock = superblockBlock_ == 0 ? sb_.firstDataBlock : superblockBlock_;
  return sbBlock + 1 + metaGroup;
}

bool ExtFileSystem::loadGroups() {
  groups_.clear();
  badGroups_ = 0;
  const uint64_t count = sb_.groupCount();
  if (count == 0 || count > kMaxGroups) {
    mountStatus_ = ExtMountStatus::groupsOutside;
    return false;
  }
  const uint32_t size = sb_.groupDescSize();
  const uint64_t perBlock = sb_.blockSize() / size;
  std::vector<uint8_t> block;
  uint64_t loaded = UINT64_MAX;
  groups_.reserve(static_cast<size_t>(count));
  for (uint64_t g = 0; g < count; ++g) {
    const uint64_t b = groupDescBlock(g);
    if (b != loaded) {
      if (!validBlock(b) && b != 0) {
        mountStatus_ = ExtMountStatus::groupsOutside;
        return false;
      }
      if (!readBlock(b, block)) {
        mountStatus_ = ExtMountStatus::groupsOutside;
        return false;
      }
      loaded = b;
    }
    const size_t at = static_cast<size_t>((g % perBlock) * size);
    const std::span<const uint8_t> desc = std::span<const uint8_t>(block).subspan(at, size);
    // A descriptor that fails its checksum is used as read (and counted for the note).
    if (!extGroupDescChecksumOk(sb_, csumSeed_, g, desc)) ++badGroups_;
    groups_.push_back(ExtGroupDesc::decode(desc, (sb_.featureIncompat & kExtIncompat64Bit) != 0));
  }
  return true;
}

std::string ExtFileSystem::checksumNote() {
  std::vector<std::string> parts;
  if (sbChecksumFailed_) parts.push_back("the superblock");
  if (badGroups_ != 0) parts.push_back(std::to_string(badGroups_) + " group descriptor(s)");
  if (!badChecksums_.empty()) parts.push_back(std::to_string(badChecksums_.size()) + " inode(s)");
  loadJournal();
  const uint64_t journal = badJournalBlocks_.size() + (journalSuperblockFailed_ ? 1 : 0);
  if (journal != 0) parts.push_back(std::to_string(journal) + " journal block(s)");
  if (parts.empty()) return {};
  std::string text = "checksums failed: ";
  for (size_t k = 0; k < parts.size(); ++k) text += (k ? ", " : "") + parts[k];
  return text + "; what they cover is used as read";
}

FsKind ExtFileSystem::kind() const {
  return valid ? sb_.kind() : FsKind::none;
}

std::u16string ExtFileSystem::volumeLabel() const {
  return extNameToUtf16(sb_.volumeName);
}

bool ExtFileSystem::inodeChecksumOk(uint32_t ino, std::span<const uint8_t> raw) const {
  if (!sb_.metadataCsum()) return true;
  std::vector<uint8_t> copy(raw.begin(), raw.end());
  const bool hasHi = copy.size() > 128 && le16(copy, extino::kExtraIsize) >= 4;
  const uint32_t stored =
      le16(copy, extino::kChecksumLo) | (hasHi ? uint32_t{le16(copy, extino::kChecksumHi)} << 16 : 0);
  put16(copy, extino::kChecksumLo, 0);
  if (hasHi) put16(copy, extino::kChecksumHi, 0);
  uint8_t le[4];
  put32(le, 0, ino);
  uint32_t crc = extCrc32c(csumSeed_, le);
  put32(le, 0, le32(copy, extino::kGeneration));
  crc = extCrc32c(crc, le);
  crc = extCrc32c(crc, copy);
  return hasHi ? crc == stored : (crc & 0xFFFF) == stored;
}

bool ExtFileSystem::readInode(uint32_t ino, ExtInode& out, bool* checksumOk) {
  out = ExtInode{};
  if (ino == 0 || ino > sb_.inodesCount) return false;
  const uint64_t group = (ino - 1) / sb_.inodesPerGroup;
  const uint64_t index = (ino - 1) % sb_.inodesPerGroup;
  if (group >= groups_.size()) return false;
  const uint64_t table = groups_[group].inodeTable;
  const uint64_t byteInTable = index * sb_.inodeSize;
  const uint64_t block = table + byteInTable / sb_.blockSize();
  if (!validBlock(table) || !validBlock(block)) return false;
  std::vector<uint8_t> raw(sb_.inodeSize);
  if (!readBytes(table * sb_.blockSize() + byteInTable, raw.size(), raw.data())) return false;
  out = ExtInode::decode(raw);
  const bool ok = inodeChecksumOk(ino, raw);
  // A record never written (all zeros) has no checksum to fail.
  const bool blank = std::all_of(raw.begin(), raw.end(), [](uint8_t b) { return b == 0; });
  if (!ok && !blank) badChecksums_.insert(ino);
  if (checksumOk) *checksumOk = ok || blank;
  return true;
}

namespace {

// Collects the leaf extents of an extent tree, depth first. Every node's depth is one below its
// parent's and no node block is read twice, so a crafted tree cannot loop.
struct ExtentWalk {
  ExtFileSystem& fs;
  uint64_t blocksCount;
  std::unordered_set<uint64_t> seen;
  std::vector<ExtBlockRun>& out;
  ExtMapStatus status = ExtMapStatus::ok;

  void node(std::span<const uint8_t> bytes, int expectDepth) {
    const ExtExtentHeader h = decodeExtExtentHeader(bytes);
    if (checkExtExtentHeader(h, bytes.size()) != ExtExtentCheck::ok ||
        (expectDepth >= 0 && h.depth != expectDepth)) {
      status = ExtMapStatus::damaged;
      return;
    }
    for (uint16_t k = 0; k < h.entries; ++k) {
      const auto e = bytes.subspan(kExtExtentHeaderSize + k * kExtExtentEntrySize, kExtExtentEntrySize);
      if (h.depth == 0) {
        const ExtExtent x = decodeExtExtent(e);
        if (x.length == 0) continue;
        if (!x.uninitialized && (x.start == 0 || x.start >= blocksCount || x.length > blocksCount - x.start)) {
          status = ExtMapStatus::damaged;
          continue;
        }
        out.push_back({x.fileBlock, x.uninitialized ? 0 : x.start, x.length});
        continue;
      }
      const ExtExtentIndex ix = decodeExtExtentIndex(e);
      if (ix.leaf == 0 || ix.leaf >= blocksCount || !seen.insert(ix.leaf).second) {
        status = ExtMapStatus::damaged;
        continue;
      }
      std::vector<uint8_t> child;
      if (!fs.readBlock(ix.leaf, child)) {
        status = ExtMapStatus::unreadable;
        continue;
      }
      node(child, h.depth - 1);
    }
  }
};

}  // namespace

ExtMapStatus ExtFileSystem::mapInode(const ExtInode& inode, uint64_t fileBlocks,
                                     std::vector<ExtBlockRun>& out) {
  out.clear();
  if (inode.inlineData()) return ExtMapStatus::ok;
  ExtMapStatus status = ExtMapStatus::ok;
  if (inode.usesExtents()) {
    ExtentWalk walk{*this, sb_.blocksCount, {}, out};
    walk.node(inode.block, -1);
    status = walk.status;
    // Extents in file order, each cut to the file's length and to where the next begins, so
    // that overlapping extents of a damaged tree never map one file block twice.
    std::sort(out.begin(), out.end(),
              [](const ExtBlockRun& a, const ExtBlockRun& b) { return a.fileBlock < b.fileBlock; });
    std::vector<ExtBlockRun> kept;
    uint64_t next = 0;
    for (ExtBlockRun r : out) {
      if (r.fileBlock >= fileBlocks) break;
      if (r.fileBlock < next) {
        const uint64_t cut = next - r.fileBlock;
        if (cut >= r.count) continue;
        r.fileBlock += cut;
        if (r.start) r.start += cut;
        r.count -= cut;
      }
      r.count = std::min(r.count, fileBlocks - r.fileBlock);
      next = r.fileBlock + r.count;
      kept.push_back(r);
    }
    out = std::move(kept);
    return status;
  }
  // The block map: 12 direct pointers, then single, double and triple indirect blocks. A sound
  // file never shares an indirect block, so one met twice ends that branch.
  const uint64_t perBlock = sb_.blockSize() / 4;
  std::unordered_set<uint64_t> seen;
  const auto add = [&](uint64_t fileBlock, uint64_t start) {
    if (start == 0) return;
    if (start >= sb_.blocksCount) {
      status = ExtMapStatus::damaged;
      return;
    }
    if (!out.empty() && out.back().fileBlock + out.back().count == fileBlock &&
        out.back().start + out.back().count == start)
      ++out.back().count;
    else
      out.push_back({fileBlock, start, 1});
  };
  // Maps the `span` file blocks from `first` that indirect block `b` of `level` covers.
  std::function<void(uint64_t, int, uint64_t)> indirect = [&](uint64_t b, int level, uint64_t first) {
    if (b == 0 || first >= fileBlocks) return;
    if (b >= sb_.blocksCount || !seen.insert(b).second) {
      status = ExtMapStatus::damaged;
      return;
    }
    std::vector<uint8_t> ptrs;
    if (!readBlock(b, ptrs)) {
      status = ExtMapStatus::unreadable;
      return;
    }
    uint64_t each = 1;
    for (int k = 1; k < level; ++k) each *= perBlock;
    for (uint64_t k = 0; k < perBlock; ++k) {
      const uint64_t fb = first + k * each;
      if (fb >= fileBlocks) break;
      const uint32_t p = le32(ptrs, k * 4);
      if (level == 1)
        add(fb, p);
      else
        indirect(p, level - 1, fb);
    }
  };
  for (uint64_t k = 0; k < 12 && k < fileBlocks; ++k) add(k, le32(inode.block, k * 4));
  uint64_t first = 12, span = perBlock;
  for (int level = 1; level <= 3; ++level) {
    indirect(le32(inode.block, (11 + level) * 4), level, first);
    first += span;
    span *= perBlock;
  }
  return status;
}

bool ExtFileSystem::blockInUse(uint64_t block) {
  if (block < sb_.firstDataBlock || block >= sb_.blocksCount) return true;
  const uint64_t rel = block - sb_.firstDataBlock;
  const uint64_t g = rel / sb_.blocksPerGroup;
  if (g >= groups_.size()) return true;
  const ExtGroupDesc& d = groups_[g];
  // A group whose bitmap was never initialised has allocated nothing but its own metadata.
  if (d.flags & kExtGroupBlockUninit) return false;
  if (d.blockBitmap != bitmapBlock_) {
    if (!validBlock(d.blockBitmap) || !readBlock(d.blockBitmap, bitmap_)) {
      bitmapBlock_ = UINT64_MAX;
      return true;
    }
    bitmapBlock_ = d.blockBitmap;
  }
  const uint64_t bit = rel % sb_.blocksPerGroup;
  return (bitmap_[bit / 8] >> (bit % 8)) & 1;
}

bool ExtFileSystem::inodeInUse(uint32_t ino) {
  if (ino == 0 || ino > sb_.inodesCount) return false;
  const uint64_t g = (ino - 1) / sb_.inodesPerGroup;
  if (g >= groups_.size()) return false;
  const ExtGroupDesc& d = groups_[g];
  if (d.flags & kExtGroupInodeUninit) return false;
  if (d.inodeBitmap != inodeBitmapBlock_) {
    if (!validBlock(d.inodeBitmap) || !readBlock(d.inodeBitmap, inodeBitmap_)) {
      inodeBitmapBlock_ = UINT64_MAX;
      return true;
    }
    inodeBitmapBlock_ = d.inodeBitmap;
  }
  const uint64_t bit = (ino - 1) % sb_.inodesPerGroup;
  return (inodeBitmap_[bit / 8] >> (bit % 8)) & 1;
}

bool ExtFileSystem::deletedInode(uint32_t ino, ExtInode& out, ExtLostReason& reason) {
  reason = ExtLostReason::none;
  if (auto it = recovered_.find(ino); it != recovered_.end()) {
    out = it->second;
    return true;
  }
  if (auto it = lost_.find(ino); it != lost_.end()) {
    reason = it->second;
    return false;
  }
  ExtInode now;
  const auto blocksFree = [this](const ExtInode& n) {
    std::vector<ExtBlockRun> runs;
    if (mapInode(n, unitsFor(n.size, sb_.blockSize()), runs) != ExtMapStatus::ok) return false;
    for (const ExtBlockRun& r : runs)
      for (uint64_t k = 0; r.start != 0 && k < r.count; ++k)
        if (blockInUse(r.start + k)) return false;
    return true;
  };
  const auto mapsData = [this](const ExtInode& n) {
    if (n.inlineData() || n.size == 0) return n.mode != 0;
    std::vector<ExtBlockRun> runs;
    mapInode(n, unitsFor(n.size, sb_.blockSize()), runs);
    return std::any_of(runs.begin(), runs.end(), [](const ExtBlockRun& r) { return r.start != 0; });
  };
  if (readInode(ino, now) && !now.deleted() && inodeInUse(ino)) {
    reason = ExtLostReason::inodeReused;
  } else if (now.mode != 0 && now.size != 0 && mapsData(now)) {
    // ext2 keeps a deleted inode's block map.
    if (blocksFree(now)) {
      recovered_[ino] = now;
      out = now;
      return true;
    }
    reason = ExtLostReason::blocksReused;
  } else {
    ExtInode copy;
    if (journalInode(ino, copy)) {
      if (blocksFree(copy)) {
        recovered_[ino] = copy;
        out = copy;
        return true;
      }
      reason = ExtLostReason::blocksReused;
    } else {
      reason = ExtLostReason::noBlocks;
    }
  }
  lost_[ino] = reason;
  return false;
}

ExtLostReason ExtFileSystem::lostReason(uint32_t ref) {
  if (ref == 0 || ref == kExtLostRef) return ExtLostReason::none;
  ExtInode n;
  ExtLostReason reason;
  if (readInode(ref, n) && !n.deleted()) return ExtLostReason::none;
  deletedInode(ref, n, reason);
  return reason;
}

uint16_t ExtFileSystem::openFile(uint32_t ref, uint64_t, uint16_t deleted,
                                 const ProgressCallback& progress) {
  closeFile();
  lastRefusal_ = "";
  if (!valid || ref == 0 || ref == kExtLostRef) return 0;
  ExtInode n;
  if (!readInode(ref, n)) return 0;
  if (deleted || n.deleted()) {
    ExtLostReason reason;
    if (!deletedInode(ref, n, reason)) {
      lastRefusal_ = extLostReasonText(reason);
      return 0;
    }
  }
  const uint16_t type = n.type();
  if (type != kExtModeFile && type != kExtModeLink) return 0;
  const uint64_t size = n.size;
  // Inline data, and a short link's target kept in the block map's place.
  const bool fastLink = type == kExtModeLink && !n.inlineData() && !n.usesExtents() && size < extino::kBlockBytes;
  if (n.inlineData() || fastLink) {
    auto data = std::make_unique<std::vector<uint8_t>>(n.block.begin(), n.block.end());
    if (n.inlineData()) {
      const std::vector<uint8_t> tail = extInlineDataTail(n.extraArea);
      data->insert(data->end(), tail.begin(), tail.end());
    }
    data->resize(std::min<uint64_t>(size, data->size()));
    residentData = std::move(data);
    return 1;
  }
  runList = std::make_unique<SectorRunList>();
  if (size == 0) return 1;
  const uint32_t spb = sb_.sectorsPerBlock();
  const uint64_t fileSectors = std::min(unitsFor(size, kSectorSize), kMaxFileSectors);
  const uint64_t fileBlocks = unitsFor(size, sb_.blockSize());
  std::vector<ExtBlockRun> runs;
  if (progress && progress(0) == 0) {
    closeFile();
    return 0;
  }
  if (mapInode(n, fileBlocks, runs) == ExtMapStatus::unreadable && runs.empty()) {
    closeFile();
    return 0;
  }
  // Blocks to sectors, the gaps between runs and uninitialized extents as sparse runs (a run
  // repeating the start before it, or a first run at 0).
  uint64_t mapped = 0;
  uint64_t lastStart = 0;
  const auto hole = [&](uint64_t sectors) {
    if (sectors == 0) return;
    runList->append(lastStart, sectors);
    mapped += sectors;
  };
  for (const ExtBlockRun& r : runs) {
    const uint64_t at = std::min(r.fileBlock * spb, fileSectors);
    if (at > mapped) hole(at - mapped);
    const uint64_t sectors = std::min(r.count * spb, fileSectors - mapped);
    if (sectors == 0) break;
    if (r.start == 0) {
      hole(sectors);
      continue;
    }
    runList->append(r.start * spb, sectors);
    lastStart = r.start * spb;
    mapped += sectors;
  }
  if (mapped < fileSectors) hole(fileSectors - mapped);
  return 1;
}

std::string ExtFileSystem::linkTarget(const ExtInode& n) {
  const uint64_t size = std::min<uint64_t>(n.size, kMaxLinkTarget);
  std::string out;
  if (n.inlineData() || (!n.usesExtents() && n.size < extino::kBlockBytes)) {
    // A short target is kept in the block map's place; an inline one may go on in system.data.
    out.assign(n.block.begin(), n.block.end());
    if (n.inlineData()) {
      const std::vector<uint8_t> tail = extInlineDataTail(n.extraArea);
      out.append(tail.begin(), tail.end());
    }
  } else {
    std::vector<ExtBlockRun> runs;
    mapInode(n, 1, runs);
    std::vector<uint8_t> block;
    if (runs.empty() || runs[0].fileBlock != 0 || runs[0].start == 0 ||
        !readBlock(runs[0].start, block))
      return {};
    out.assign(block.begin(), block.end());
  }
  out.resize(std::min<uint64_t>(size, out.size()));
  // A target holds no NUL: what follows one is not part of it.
  out.resize(std::min(out.find('\0'), out.size()));
  return out;
}

uint64_t ExtFileSystem::clusterToSector(uint64_t cluster) {
  return cluster >= sb_.blocksCount ? kNoFileSector : cluster * sb_.sectorsPerBlock();
}

void ExtFileSystem::buildRegions() {
  regionsBuilt_ = true;
  if (!valid) return;
  const auto add = [this](uint64_t first, uint64_t count, uint64_t code) {
    if (count == 0 || !validBlock(first)) return;
    regions_[first] = {std::min(first + count, sb_.blocksCount), code};
  };
  const uint64_t perBlock = sb_.blockSize() / sb_.groupDescSize();
  const uint64_t descBlocks = (groups_.size() + perBlock - 1) / perBlock;
  const uint64_t tableBlocks =
      (uint64_t{sb_.inodesPerGroup} * sb_.inodeSize + sb_.blockSize() - 1) / sb_.blockSize();
  const bool metaBg = (sb_.featureIncompat & kExtIncompatMetaBg) != 0;
  for (uint64_t g = 0; g < groups_.size(); ++g) {
    const uint64_t start = sb_.firstDataBlock + g * sb_.blocksPerGroup;
    if (g > 0 && extGroupHasSuperblock(sb_, g)) {
      add(start, 1, kRegionSuperblock);
      if (!metaBg) add(start + 1, descBlocks + sb_.reservedGdtBlocks, kRegionGroupDescriptors);
    }
    const ExtGroupDesc& d = groups_[g];
    add(d.blockBitmap, 1, kRegionBitmap);
    add(d.inodeBitmap, 1, kRegionInodeBitmap);
    add(d.inodeTable, tableBlocks, kRegionInodeTable);
  }
  add(sb_.firstDataBlock + 1, metaBg ? 1 : descBlocks + sb_.reservedGdtBlocks,
      kRegionGroupDescriptors);
  // The journal's blocks as its inode maps them (an unreadable map marks nothing).
  ExtInode j;
  std::vector<ExtBlockRun> runs;
  if (sb_.hasJournal() && sb_.journalInum != 0 && readInode(sb_.journalInum, j) &&
      mapInode(j, unitsFor(j.size, sb_.blockSize()), runs) == ExtMapStatus::ok)
    for (const ExtBlockRun& r : runs)
      if (r.start != 0) add(r.start, r.count, kRegionJournal);
}

uint64_t ExtFileSystem::sectorToCluster(uint64_t sector) {
  const uint64_t block = sector / std::max<uint32_t>(1, sb_.sectorsPerBlock());
  if (block >= sb_.blocksCount) return block;
  if (sector < kExtSuperblockOffset / kSectorSize) return kRegionBoot;
  if (sector < (kExtSuperblockOffset + kExtSuperblockSize) / kSectorSize) return kRegionSuperblock;
  if (!regionsBuilt_) buildRegions();
  // The region starting at or before the block, when it reaches the block.
  auto it = regions_.upper_bound(block);
  if (it != regions_.begin() && (--it)->second.first > block) return it->second.second;
  return block;
}

}  // namespace kv
