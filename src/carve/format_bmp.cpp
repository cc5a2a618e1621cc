// BMP: the file header's size and pixel offset against the DIB header (its size, one plane, a
// bit depth a bitmap has, and for uncompressed ones the rows the size must hold).
#include "carve/carve_format.h"

namespace kv {

namespace {

constexpr uint64_t kFileHeaderBytes = 14;
constexpr uint32_t kMinFileBytes = 26;

bool isDibHeaderSize(uint32_t n) {
  return n == 12 || n == 40 || n == 52 || n == 56 || n == 64 || n == 108 || n == 124;
}

bool isBitDepth(uint16_t bpp) {
  return bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

}  // namespace

CarveFind parseBmp(CarveBytes& b) {
  if (!b.matches(0, "BM") || !b.has(0, kFileHeaderBytes + 16)) return {};
  uint32_t size = b.le32(2);
  uint32_t pixels = b.le32(10);
  uint32_t dib = b.le32(14);
  if (size < kMinFileBytes || b.le32(6) != 0 || !isDibHeaderSize(dib) ||
      pixels < kFileHeaderBytes + dib || pixels >= size)
    return {};
  int64_t width = 0, height = 0;
  uint16_t planes = 0, bpp = 0;
  uint32_t compression = 0;
  if (dib == 12) {
    width = b.le16(18);
    height = b.le16(20);
    planes = b.le16(22);
    bpp = b.le16(24);
  } else {
    width = static_cast<int32_t>(b.le32(18));
    height = static_cast<int32_t>(b.le32(22));
    planes = b.le16(26);
    bpp = b.le16(28);
    compression = b.le32(30);
  }
  if (height < 0) height = -height;
  if (planes != 1 || !isBitDepth(bpp) || width <= 0 || height == 0 || width > 0xFFFFF ||
      height > 0xFFFFF || compression > 6)
    return {};
  if (compression == 0) {
    uint64_t row = (static_cast<uint64_t>(width) * bpp + 31) / 32 * 4;
    if (pixels + row * static_cast<uint64_t>(height) > size) return {};
  }
  return b.has(0, size) ? completeFind(size) : partialFind(b.limit());
}

}  // namespace kv
