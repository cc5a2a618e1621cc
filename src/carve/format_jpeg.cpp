// JPEG: a walk over the marker segments and through the entropy-coded data to EOI. Inside
// entropy-coded data FFh is followed only by 00h (a stuffed byte), a restart marker or fill; any
// other marker must be one a scan may be followed by, so data of another kind breaks the walk
// within a few hundred bytes. The EXIF segment (with its thumbnail, itself a JPEG) is passed over
// by its length, so the thumbnail is never a file of its own.
#include <algorithm>
#include <vector>

#include "carve/carve_format.h"
#include "carve/exif.h"

namespace kv {

namespace {

constexpr uint8_t kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA, kDht = 0xC4, kDac = 0xCC, kJpg = 0xC8;
constexpr uint8_t kApp1 = 0xE1;
constexpr size_t kMaxExifBytes = 65535;

bool isSof(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != kDht && m != kJpg && m != kDac; }
bool isRst(uint8_t m) { return m >= 0xD0 && m <= 0xD7; }

// A marker with a length field that may stand between the header's segments and scans.
bool isSegmentMarker(uint8_t m) {
  return (m >= 0xC0 && m <= 0xCF && m != kJpg) || (m >= 0xDA && m <= 0xDF) ||
         (m >= 0xE0 && m <= 0xEF) || m == 0xFE;
}

// The offset of the FFh that starts the first marker after entropy-coded data at `pos`, or the
// limit when the data runs to it. Restart markers must come in their cycle RST0..RST7 from the
// scan's start; one out of turn is returned as the marker that ends the data (and breaks the walk).
uint64_t skipEntropyData(CarveBytes& b, uint64_t pos) {
  uint8_t nextRst = 0;
  for (;;) {
    std::span<const uint8_t> got = b.at(pos);
    if (got.empty()) return b.limit();
    const void* hit = std::memchr(got.data(), 0xFF, got.size());
    if (hit == nullptr) {
      pos += got.size();
      continue;
    }
    pos += static_cast<size_t>(static_cast<const uint8_t*>(hit) - got.data());
    uint64_t next = pos + 1;
    while (b.has(next, 1) && b.u8(next) == 0xFF) ++next;  // fill bytes
    if (!b.has(next, 1)) return b.limit();
    uint8_t m = b.u8(next);
    if (m == 0x00 || (isRst(m) && m - 0xD0 == nextRst)) {
      if (m != 0x00) nextRst = (nextRst + 1) & 7;
      pos = next + 1;
      continue;
    }
    return next - 1;
  }
}

}  // namespace

CarveFind parseJpeg(CarveBytes& b) {
  if (!b.matches(0, "\xFF\xD8\xFF")) return {};
  bool frame = false, scan = false;
  CarveMeta meta;
  uint64_t pos = 2;
  auto broken = [&](uint64_t at) {
    if (!frame) return CarveFind{};
    CarveFind f = partialFind(at);
    f.meta = meta;
    return f;
  };
  // Each turn moves past at least one marker, so the walk ends by the limit.
  while (pos < b.limit()) {
    if (!b.has(pos, 2)) return broken(b.limit());
    if (b.u8(pos) != 0xFF) return broken(pos);
    while (b.has(pos + 2, 1) && b.u8(pos + 1) == 0xFF) ++pos;  // fill before a marker
    uint8_t m = b.u8(pos + 1);
    if (m == kEoi) {
      if (!frame || !scan) return broken(pos);
      CarveFind f = completeFind(pos + 2);
      f.meta = meta;
      return f;
    }
    if (m == kSoi || !isSegmentMarker(m) || (scan && isSof(m))) return broken(pos);
    if (!b.has(pos + 2, 2)) return broken(b.limit());
    uint16_t length = b.be16(pos + 2);
    if (length < 2) return broken(pos);
    if (!b.has(pos + 2, length)) return broken(b.limit());
    if (isSof(m)) frame = true;
    if (m == kApp1 && !scan && meta.time == 0 && b.matches(pos + 4, std::string_view("Exif\0\0", 6))) {
      std::vector<uint8_t> tiff(std::min<size_t>(length - 8u, kMaxExifBytes));
      if (length > 8 && b.read(pos + 10, tiff)) meta = readExifMeta(tiff);
    }
    pos += 2u + length;
    if (m == kSos) {
      if (!frame) return broken(pos);
      scan = true;
      pos = skipEntropyData(b, pos);
    }
  }
  return broken(b.limit());
}

}  // namespace kv
