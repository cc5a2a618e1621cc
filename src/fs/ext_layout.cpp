#include "fs/ext_layout.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/bytes.h"

namespace kv {

namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kNtfsEpochOffset = 11644473600;

}  // namespace

ExtGroupDesc ExtGroupDesc::decode(std::span<const uint8_t> b, bool wide) {
  ExtGroupDesc d;
  if (b.size() < 32) return d;
  wide = wide && b.size() >= 64;
  const auto hi32 = [&](size_t off) { return wide ? uint64_t{le32(b, off)} << 32 : 0; };
  const auto hi16 = [&](size_t off) { return wide ? uint32_t{le16(b, off)} << 16 : 0; };
  d.blockBitmap = le32(b, 0x00) | hi32(0x20);
  d.inodeBitmap = le32(b, 0x04) | hi32(0x24);
  d.inodeTable = le32(b, 0x08) | hi32(0x28);
  d.freeBlocks = le16(b, 0x0C) | hi16(0x2C);
  d.freeInodes = le16(b, 0x0E) | hi16(0x2E);
  d.flags = le16(b, 0x12);
  d.itableUnused = le16(b, 0x1C) | hi16(0x32);
  d.checksum = le16(b, 0x1E);
  return d;
}

uint64_t ExtInode::modifiedNtfs() const {
  const int64_t s = mtime + kNtfsEpochOffset;
  if (s <= 0) return 0;
  return static_cast<uint64_t>(s) * 10000000u + mtimeNanos / 100;
}

ExtInode ExtInode::decode(std::span<const uint8_t> b) {
  ExtInode n;
  if (b.size() < 128) return n;
  n.mode = le16(b, extino::kMode);
  n.uid = le16(b, extino::kUid) | uint32_t{le16(b, extino::kUidHigh)} << 16;
  n.gid = le16(b, extino::kGid) | uint32_t{le16(b, extino::kGidHigh)} << 16;
  n.size = le32(b, extino::kSizeLo) | uint64_t{le32(b, extino::kSizeHigh)} << 32;
  n.mtime = static_cast<int32_t>(le32(b, extino::kMtime));
  n.dtime = le32(b, extino::kDtime);
  n.linksCount = le16(b, extino::kLinksCount);
  n.flags = le32(b, extino::kFlags);
  n.generation = le32(b, extino::kGeneration);
  std::memcpy(n.block.data(), b.data() + extino::kBlock, n.block.size());
  n.checksum = le16(b, extino::kChecksumLo);
  if (b.size() > 128 + 2) {
    n.extraIsize = le16(b, extino::kExtraIsize);
    if (n.extraIsize > b.size() - 128) n.extraIsize = 0;
    if (n.extraIsize >= 4) n.checksum |= uint32_t{le16(b, extino::kChecksumHi)} << 16;
    if (n.extraIsize >= 12) {
      // The low two bits extend the seconds past 2038; the rest count nanoseconds.
      const uint32_t extra = le32(b, extino::kMtimeExtra);
      n.mtime += static_cast<int64_t>(extra & 3) << 32;
      n.mtimeNanos = std::min<uint32_t>(extra >> 2, 999999999);
    }
    const size_t areaStart = (128 + n.extraIsize + 3) & ~size_t{3};
    if (areaStart < b.size()) n.extraArea.assign(b.begin() + areaStart, b.end());
  }
  return n;
}

std::vector<uint8_t> extInlineDataTail(std::span<const uint8_t> area) {
  // The area opens with the attribute magic; entries follow, their values counted from just
  // after the magic. An entry of four zero bytes ends the list.
  constexpr uint32_t kXattrMagic = 0xEA020000;
  constexpr uint8_t kIndexSystem = 7;
  if (area.size() < 8 || le32(area, 0) != kXattrMagic) return {};
  const std::span<const uint8_t> body = area.subspan(4);
  for (size_t at = 0; at + 16 <= body.size();) {
    const uint8_t nameLen = body[at];
    if (nameLen == 0 && le32(body, at) == 0) break;
    const uint8_t index = body[at + 1];
    const uint16_t valueOffs = le16(body, at + 2);
    const uint32_t valueSize = le32(body, at + 8);
    if (at + 16 + nameLen > body.size()) break;
    if (index == kIndexSystem && nameLen == 4 && std::memcmp(body.data() + at + 16, "data", 4) == 0) {
      if (valueOffs > body.size() || valueSize > body.size() - valueOffs) return {};
      return {body.begin() + valueOffs, body.begin() + valueOffs + valueSize};
    }
    at += (16 + nameLen + 3) & ~size_t{3};
  }
  return {};
}

ExtExtentHeader decodeExtExtentHeader(std::span<const uint8_t> node) {
  ExtExtentHeader h;
  if (node.size() < kExtExtentHeaderSize) return h;
  h.magic = le16(node, 0);
  h.entries = le16(node, 2);
  h.max = le16(node, 4);
  h.depth = le16(node, 6);
  return h;
}

ExtExtentCheck checkExtExtentHeader(const ExtExtentHeader& h, size_t bytes) {
  if (h.magic != kExtExtentMagic) return ExtExtentCheck::badMagic;
  const size_t room = bytes < kExtExtentHeaderSize ? 0 : (bytes - kExtExtentHeaderSize) / kExtExtentEntrySize;
  if (h.entries > h.max || h.entries > room) return ExtExtentCheck::tooManyEntries;
  if (h.depth > kExtMaxExtentDepth) return ExtExtentCheck::tooDeep;
  return ExtExtentCheck::ok;
}

ExtExtent decodeExtExtent(std::span<const uint8_t> e) {
  ExtExtent x;
  x.fileBlock = le32(e, 0);
  uint16_t len = le16(e, 4);
  if (len > kExtInitMaxLen) {
    x.uninitialized = true;
    len = static_cast<uint16_t>(len - kExtInitMaxLen);
  }
  x.length = len;
  x.start = uint64_t{le16(e, 6)} << 32 | le32(e, 8);
  return x;
}

ExtExtentIndex decodeExtExtentIndex(std::span<const uint8_t> e) {
  ExtExtentIndex x;
  x.fileBlock = le32(e, 0);
  x.leaf = le32(e, 4) | uint64_t{le16(e, 8)} << 32;
  return x;
}

uint32_t extRecLen(uint16_t stored, uint32_t blockSize) {
  if (blockSize < 65536) return stored;
  if (stored == 0 || stored == 65535) return 65536;
  return stored;
}

namespace {
struct Crc32cTable {
  uint32_t t[256];
  constexpr Crc32cTable() : t{} {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1)));
      t[i] = c;
    }
  }
};
constexpr Crc32cTable kCrc32c;
}  // namespace

uint32_t extCrc32c(uint32_t crc, std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes) crc = kCrc32c.t[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint16_t extCrc16(uint16_t crc, std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = static_cast<uint16_t>((crc >> 1) ^ ((crc & 1) ? 0xA001 : 0));
  }
  return crc;
}

bool extGroupDescChecksumOk(const ExtSuperblock& sb, uint32_t csumSeed, uint64_t group,
                            std::span<const uint8_t> desc) {
  constexpr size_t kChecksumAt = 0x1E;
  if (desc.size() < kChecksumAt + 2) return true;
  const uint16_t stored = le16(desc, kChecksumAt);
  std::array<uint8_t, 4> number{};
  put32(number, 0, static_cast<uint32_t>(group));
  if (sb.metadataCsum()) {
    // The whole descriptor with its checksum field as zeros.
    std::vector<uint8_t> copy(desc.begin(), desc.end());
    put16(copy, kChecksumAt, 0);
    const uint32_t crc = extCrc32c(extCrc32c(csumSeed, number), copy);
    return (crc & 0xFFFF) == stored;
  }
  if (!(sb.featureRoCompat & kExtRoCompatGdtCsum)) return true;
  uint16_t crc = extCrc16(0xFFFF, sb.uuid);
  crc = extCrc16(crc, number);
  crc = extCrc16(crc, desc.first(kChecksumAt));
  // The 64-bit half past the checksum counts where descriptors have one.
  if ((sb.featureIncompat & kExtIncompat64Bit) && desc.size() > kChecksumAt + 2)
    crc = extCrc16(crc, desc.subspan(kChecksumAt + 2));
  return crc == stored;
}

}  // namespace kv
