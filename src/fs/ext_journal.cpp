// The ext3/ext4 journal (jbd2, in an inode of the volume): where older copies of the volume's
// blocks lie in it, found by walking every descriptor block of the log area, old transactions
// included; the newest live copy of a deleted inode; the names older copies of folder blocks
// still hold.
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "base/bytes.h"
#include "fs/ext_file_system.h"

namespace kv {

namespace {

// The journal is big-endian.
uint32_t be32(std::span<const uint8_t> b, size_t off) {
  return uint32_t{b[off]} << 24 | uint32_t{b[off + 1]} << 16 | uint32_t{b[off + 2]} << 8 | b[off + 3];
}

constexpr uint32_t kJbdMagic = 0xC03B3998;
constexpr uint32_t kJbdDescriptor = 1;
constexpr uint32_t kJbdCommit = 2;
constexpr uint32_t kJbdSuperblockV1 = 3;
constexpr uint32_t kJbdSuperblockV2 = 4;
constexpr uint32_t kJbdRevoke = 5;
constexpr size_t kJbdHeader = 12;
// Journal superblock fields.
constexpr size_t kJsbBlockSize = 0x0C;
constexpr size_t kJsbMaxLen = 0x10;
constexpr size_t kJsbFirst = 0x14;
constexpr size_t kJsbSequence = 0x18;
constexpr size_t kJsbIncompat = 0x28;
constexpr size_t kJsbUuid = 0x30;
constexpr size_t kJsbChecksum = 0xFC;
constexpr size_t kJsbBytes = 1024;
// A commit block's checksum (csum v2/v3), and a revoke block's byte count.
constexpr size_t kJbdCommitChecksum = 0x10;
constexpr size_t kJbdRevokeCount = 0x0C;
constexpr size_t kJbdRevokeHeader = 16;
constexpr uint32_t kJbdIncompat64Bit = 0x02;
constexpr uint32_t kJbdIncompatCsumV2 = 0x08;
constexpr uint32_t kJbdIncompatCsumV3 = 0x10;
// Tag flags.
constexpr uint32_t kJbdTagEscape = 1;
constexpr uint32_t kJbdTagSameUuid = 2;
constexpr uint32_t kJbdTagLast = 8;
// A journal of more blocks than this is not walked past it.
constexpr uint64_t kMaxJournalBlocks = uint64_t{1} << 22;

void putBe32(std::span<uint8_t> b, size_t off, uint32_t v) {
  b[off] = static_cast<uint8_t>(v >> 24);
  b[off + 1] = static_cast<uint8_t>(v >> 16);
  b[off + 2] = static_cast<uint8_t>(v >> 8);
  b[off + 3] = static_cast<uint8_t>(v);
}

// The CRC-32C of `block` from `seed` with the four bytes at `at` taken as zeros, against the
// big-endian value stored there.
bool blockChecksumOk(uint32_t seed, std::vector<uint8_t> block, size_t at) {
  if (at + 4 > block.size()) return false;
  const uint32_t stored = be32(block, at);
  putBe32(block, at, 0);
  return extCrc32c(seed, block) == stored;
}

}  // namespace

bool ExtFileSystem::readJournalBlock(uint64_t jblock, std::vector<uint8_t>& out) const {
  for (const ExtBlockRun& r : journalRuns_)
    if (jblock >= r.fileBlock && jblock - r.fileBlock < r.count && r.start != 0)
      return readBlock(r.start + (jblock - r.fileBlock), out);
  return false;
}

bool ExtFileSystem::readCopy(const JournalCopy& c, std::vector<uint8_t>& out) const {
  if (!readJournalBlock(c.jblock, out)) return false;
  // The tag's checksum covers the block as logged, from the seed and the transaction's number.
  if (journalCsumVersion_ != 0) {
    std::array<uint8_t, 4> sequence{};
    putBe32(sequence, 0, c.sequence);
    const uint32_t crc = extCrc32c(extCrc32c(journalSeed_, sequence), out);
    if ((journalCsumVersion_ == 3 ? crc : crc & 0xFFFF) != c.checksum)
      badJournalBlocks_.insert(c.jblock);
  }
  if (c.escaped && out.size() >= 4) {
    out[0] = 0xC0;
    out[1] = 0x3B;
    out[2] = 0x39;
    out[3] = 0x98;
  }
  return true;
}

void ExtFileSystem::loadJournal() {
  if (journalLoaded_) return;
  journalLoaded_ = true;
  if (!valid || !sb_.hasJournal() || sb_.journalInum == 0 || sb_.journalDev != 0) return;
  ExtInode j;
  if (!readInode(sb_.journalInum, j) || j.deleted()) return;
  const uint32_t bs = sb_.blockSize();
  const uint64_t blocks = std::min<uint64_t>(j.size / bs, kMaxJournalBlocks);
  if (mapInode(j, blocks, journalRuns_) == ExtMapStatus::damaged && journalRuns_.empty()) return;
  std::vector<uint8_t> b;
  if (!readJournalBlock(0, b) || be32(b, 0) != kJbdMagic) return;
  const uint32_t type = be32(b, 4);
  if ((type != kJbdSuperblockV1 && type != kJbdSuperblockV2) || be32(b, kJsbBlockSize) != bs) return;
  const uint64_t maxLen = std::min<uint64_t>(be32(b, kJsbMaxLen), blocks);
  const uint64_t first = be32(b, kJsbFirst);
  const uint32_t nextSequence = be32(b, kJsbSequence);
  const uint32_t incompat = type == kJbdSuperblockV2 ? be32(b, kJsbIncompat) : 0;
  if (first == 0 || first >= maxLen) return;
  const bool wide = incompat & kJbdIncompat64Bit;
  const bool v3 = incompat & kJbdIncompatCsumV3;
  const bool v2 = incompat & kJbdIncompatCsumV2;
  if (v2 || v3) {
    journalCsumVersion_ = v3 ? 3 : 2;
    journalSeed_ = extCrc32c(~0u, std::span<const uint8_t>(b).subspan(kJsbUuid, 16));
    std::vector<uint8_t> head(b.begin(), b.begin() + std::min(b.size(), kJsbBytes));
    journalSuperblockFailed_ = !blockChecksumOk(~0u, head, kJsbChecksum);
  }
  const size_t tagBytes = v3 ? 16 : (12 + (v2 ? 2 : 0) - (wide ? 0 : 4));
  const size_t tail = (v2 || v3) ? 4 : 0;
  const uint64_t area = maxLen - first;
  const auto next = [&](uint64_t at) { return at + 1 >= maxLen ? first : at + 1; };
  // Every descriptor of the log area, whether its transaction is still to be replayed or long
  // checkpointed: its data blocks follow it, and the block after them must still belong to the
  // same transaction (another descriptor, a revoke record or its commit), else a later pass of
  // the log has overwritten them.
  struct Found {
    uint64_t fsBlock;
    JournalCopy copy;
  };
  std::vector<Found> found;
  std::vector<uint8_t> d, after;
  const size_t recordBytes = wide ? 8 : 4;
  for (uint64_t at = first; at < maxLen; ++at) {
    if (!readJournalBlock(at, d) || be32(d, 0) != kJbdMagic) continue;
    const uint32_t blockType = be32(d, 4);
    const uint32_t sequence = be32(d, 8);
    // Descriptors and revoke blocks end in a checksum of their own, commits keep one near their
    // start; a failure is counted, and the block is used as read.
    if ((v2 || v3) && (blockType == kJbdDescriptor || blockType == kJbdRevoke ||
                       blockType == kJbdCommit) &&
        !blockChecksumOk(journalSeed_, d, blockType == kJbdCommit ? kJbdCommitChecksum : d.size() - 4))
      badJournalBlocks_.insert(at);
    if (blockType == kJbdRevoke) {
      // The blocks this transaction freed: their copies logged up to it are of an earlier use.
      const size_t end = std::min<size_t>(be32(d, kJbdRevokeCount), d.size() - tail);
      for (size_t off = kJbdRevokeHeader; off + recordBytes <= end; off += recordBytes) {
        const uint64_t block = wide ? uint64_t{be32(d, off)} << 32 | be32(d, off + 4) : be32(d, off);
        if (validBlock(block))
          revokes_[block].push_back(static_cast<int32_t>(sequence - nextSequence));
      }
      continue;
    }
    if (blockType != kJbdDescriptor) continue;
    std::vector<Found> tags;
    uint64_t data = at;
    for (size_t off = kJbdHeader; off + tagBytes <= d.size() - tail && tags.size() < area;) {
      const uint64_t low = be32(d, off);
      uint32_t flags;
      uint64_t high = 0;
      uint32_t checksum = 0;
      if (v3) {
        flags = be32(d, off + 4);
        high = wide ? be32(d, off + 8) : 0;
        checksum = be32(d, off + 12);
      } else {
        flags = uint32_t{d[off + 6]} << 8 | d[off + 7];
        high = wide ? be32(d, off + 8) : 0;
        checksum = uint32_t{d[off + 4]} << 8 | d[off + 5];
      }
      data = next(data);
      const uint64_t fsBlock = high << 32 | low;
      tags.push_back({fsBlock, {static_cast<int32_t>(sequence - nextSequence), data,
                                (flags & kJbdTagEscape) != 0, sequence, checksum}});
      off += tagBytes + ((flags & kJbdTagSameUuid) ? 0 : 16);
      if (flags & kJbdTagLast) break;
    }
    if (tags.empty()) continue;
    const uint64_t closing = next(data);
    if (!readJournalBlock(closing, after) || be32(after, 0) != kJbdMagic ||
        be32(after, 8) != sequence)
      continue;
    const uint32_t closingType = be32(after, 4);
    if (closingType != kJbdDescriptor && closingType != kJbdCommit && closingType != kJbdRevoke)
      continue;
    for (const Found& f : tags)
      if (validBlock(f.fsBlock)) found.push_back(f);
  }
  for (const Found& f : found) journalCopies_[f.fsBlock].push_back(f.copy);
  for (auto& [block, copies] : journalCopies_) {
    std::stable_sort(copies.begin(), copies.end(),
                     [](const JournalCopy& a, const JournalCopy& b) { return a.age < b.age; });
    // A revoke between a copy (in its transaction or after it) and the newest copy says the
    // block was freed and used again in between: such copies belong to its earlier use and are
    // not older versions of what the block holds now.
    const auto r = revokes_.find(block);
    if (r == revokes_.end()) continue;
    const int64_t newest = copies.back().age;
    int64_t cut = INT64_MIN;
    for (int64_t age : r->second)
      if (age < newest) cut = std::max(cut, age);
    if (cut == INT64_MIN) continue;
    copies.erase(std::remove_if(copies.begin(), copies.end(),
                                [cut](const JournalCopy& c) { return c.age <= cut; }),
                 copies.end());
  }
}

size_t ExtFileSystem::journalCopies() {
  loadJournal();
  size_t n = 0;
  for (const auto& [block, copies] : journalCopies_) n += copies.size();
  return n;
}

bool ExtFileSystem::journalInode(uint32_t ino, ExtInode& out) {
  loadJournal();
  if (journalCopies_.empty() || ino == 0 || ino > sb_.inodesCount) return false;
  const uint64_t group = (ino - 1) / sb_.inodesPerGroup;
  if (group >= groups_.size()) return false;
  const uint64_t byte = ((ino - 1) % sb_.inodesPerGroup) * sb_.inodeSize;
  const uint64_t block = groups_[group].inodeTable + byte / sb_.blockSize();
  const auto it = journalCopies_.find(block);
  if (it == journalCopies_.end()) return false;
  ExtInode now;
  readInode(ino, now);
  const size_t at = static_cast<size_t>(byte % sb_.blockSize());
  std::vector<uint8_t> b;
  bool haveOther = false;
  ExtInode other;
  for (auto c = it->second.rbegin(); c != it->second.rend(); ++c) {
    if (!readCopy(*c, b) || at + sb_.inodeSize > b.size()) continue;
    ExtInode copy = ExtInode::decode(std::span<const uint8_t>(b).subspan(at, sb_.inodeSize));
    if (copy.deleted() || (!copy.isFile() && !copy.isFolder() && !copy.isLink())) continue;
    std::vector<ExtBlockRun> runs;
    const uint64_t blocks = copy.size / sb_.blockSize() + (copy.size % sb_.blockSize() != 0);
    if (!copy.inlineData() && copy.size != 0) {
      if (mapInode(copy, blocks, runs) != ExtMapStatus::ok) continue;
      if (std::none_of(runs.begin(), runs.end(), [](const ExtBlockRun& r) { return r.start != 0; }))
        continue;
    }
    if (copy.generation == now.generation) {
      out = copy;
      return true;
    }
    if (!haveOther) {
      haveOther = true;
      other = copy;
    }
  }
  if (haveOther) out = other;
  return haveOther;
}

void ExtFileSystem::journalFolderEntries(const std::vector<uint64_t>& blocks, bool indexFolder,
                                         std::vector<Entry>& out) {
  if (blocks.empty()) return;
  loadJournal();
  if (journalCopies_.empty()) return;
  std::vector<uint8_t> b;
  for (size_t k = 0; k < blocks.size(); ++k) {
    const auto it = journalCopies_.find(blocks[k]);
    if (it == journalCopies_.end()) continue;
    for (const JournalCopy& c : it->second) {
      if (!readCopy(c, b)) continue;
      std::vector<Entry> older;
      parseFolderBlock(b, indexFolder && k == 0, indexFolder, true, older);
      for (Entry& e : older) {
        e.deleted = true;
        out.push_back(std::move(e));
      }
    }
  }
}

}  // namespace kv
