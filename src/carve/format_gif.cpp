// GIF: the header and logical screen, the colour tables their flags announce, then image
// descriptors and extensions (each a chain of sub-blocks) to the trailer 3Bh.
#include "carve/carve_format.h"

namespace kv {

namespace {

constexpr uint64_t kHeaderBytes = 13;  // signature 6, logical screen descriptor 7
constexpr uint8_t kImage = 0x2C, kExtension = 0x21, kTrailer = 0x3B;

uint64_t colourTableBytes(uint8_t flags) {
  return (flags & 0x80) ? 3u * (2u << (flags & 7)) : 0;
}

// The offset past a chain of sub-blocks at `pos` (its zero-length terminator included), or 0
// when it runs past the limit.
uint64_t skipSubBlocks(CarveBytes& b, uint64_t pos) {
  // Each sub-block moves on by its size byte at least.
  while (b.has(pos, 1)) {
    uint8_t size = b.u8(pos);
    if (size == 0) return pos + 1;
    pos += 1u + size;
  }
  return 0;
}

}  // namespace

CarveFind parseGif(CarveBytes& b) {
  if (!(b.matches(0, "GIF87a") || b.matches(0, "GIF89a")) || !b.has(0, kHeaderBytes)) return {};
  if (b.le16(6) == 0 || b.le16(8) == 0) return {};
  uint64_t pos = kHeaderBytes + colourTableBytes(b.u8(10));
  bool image = false;
  while (b.has(pos, 1)) {
    uint8_t kind = b.u8(pos);
    uint64_t next = 0;
    if (kind == kTrailer) return image ? completeFind(pos + 1) : partialFind(pos);
    if (kind == kImage) {
      if (!b.has(pos, 11)) break;
      uint8_t minCodeSize = b.u8(pos + 10 + colourTableBytes(b.u8(pos + 9)));
      if (minCodeSize < 1 || minCodeSize > 12) return image ? partialFind(pos) : CarveFind{};
      next = skipSubBlocks(b, pos + 11 + colourTableBytes(b.u8(pos + 9)));
      image = true;
    } else if (kind == kExtension) {
      next = skipSubBlocks(b, pos + 2);
    } else {
      return pos == kHeaderBytes + colourTableBytes(b.u8(10)) ? CarveFind{} : partialFind(pos);
    }
    if (next == 0) break;
    pos = next;
  }
  return partialFind(b.limit());
}

}  // namespace kv
