// Matroska and WebM (the EBML header, then the Segment's size), MP3 (an ID3v2 tag, then a walk of
// MPEG audio frames by their headers' bit rate and sample rate, and an ID3v1 tag), and Ogg (pages
// by their segment tables to the page that ends the stream).
#include "carve/carve_format.h"

namespace kv {

namespace {

// An EBML variable-length number at `at`: its value and length in bytes (0 when invalid);
// `unknown` when every value bit is set (an unknown size).
struct Vint {
  uint64_t value = 0;
  uint32_t length = 0;
  bool unknown = false;
};

Vint vint(CarveBytes& b, uint64_t at, bool keepMarker) {
  Vint v;
  uint8_t first = b.u8(at);
  if (first == 0) return v;
  uint32_t n = 1;
  while (!(first & (0x80 >> (n - 1)))) ++n;
  if (!b.has(at, n)) return v;
  uint64_t value = keepMarker ? first : first & (0xFF >> n);
  bool allOnes = (first & (0xFF >> n)) == (0xFF >> n);
  for (uint32_t i = 1; i < n; ++i) {
    uint8_t c = b.u8(at + i);
    allOnes = allOnes && c == 0xFF;
    value = value << 8 | c;
  }
  v.value = value;
  v.length = n;
  v.unknown = !keepMarker && allOnes;
  return v;
}

constexpr uint64_t kEbmlHeader = 0x1A45DFA3, kSegment = 0x18538067, kDocType = 0x4282;

}  // namespace

CarveFind parseMatroska(CarveBytes& b) {
  if (!b.matches(0, "\x1A\x45\xDF\xA3")) return {};
  Vint headSize = vint(b, 4, false);
  if (headSize.length == 0 || headSize.unknown || headSize.value > 4096) return {};
  uint64_t headEnd = 4 + headSize.length + headSize.value;
  std::string_view ext;
  for (uint64_t pos = 4 + headSize.length; pos < headEnd;) {
    Vint id = vint(b, pos, true), size = vint(b, pos + id.length, false);
    if (id.length == 0 || size.length == 0 || size.unknown) return {};
    uint64_t data = pos + id.length + size.length;
    if (id.value == kDocType) ext = b.matches(data, "webm") ? "webm" : b.matches(data, "matroska") ? "mkv" : "";
    pos = data + size.value;
  }
  if (ext.empty()) return {};
  Vint id = vint(b, headEnd, true), size = vint(b, headEnd + id.length, false);
  CarveFind f;
  if (id.value != kSegment || size.length == 0) {
    f = partialFind(headEnd);
  } else if (size.unknown) {
    f = partialFind(firstZeroSector(b, headEnd, b.limit()));  // a recording cut off
  } else {
    uint64_t end = headEnd + id.length + size.length + size.value;
    f = b.has(0, end) ? completeFind(end) : partialFind(b.limit());
  }
  f.extension = ext;
  return f;
}

namespace {

// The length of the MPEG audio frame whose header is at `at`, or 0 when it is not one.
uint32_t mpegFrameLength(CarveBytes& b, uint64_t at) {
  if (!b.has(at, 4)) return 0;
  uint32_t h = b.be32(at);
  if ((h >> 21) != 0x7FF) return 0;
  uint32_t version = (h >> 19) & 3, layer = (h >> 17) & 3, rate = (h >> 12) & 15, freq = (h >> 10) & 3;
  uint32_t padding = (h >> 9) & 1;
  if (version == 1 || layer == 0 || rate == 0 || rate == 15 || freq == 3) return 0;
  static constexpr uint16_t kV1[3][16] = {
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // layer III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // layer II
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0}}; // layer I
  static constexpr uint16_t kV2[3][16] = {
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0}};
  static constexpr uint32_t kFreq[3] = {44100, 48000, 32000};
  bool v1 = version == 3;
  uint32_t kbps = (v1 ? kV1 : kV2)[layer - 1][rate];
  uint32_t hz = kFreq[freq] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  if (layer == 3) return (12 * kbps * 1000 / hz + padding) * 4;
  uint32_t perFrame = (layer == 1 && !v1) ? 72 : 144;
  return perFrame * kbps * 1000 / hz + padding;
}

constexpr uint32_t kMinFrames = 16;

}  // namespace

CarveFind parseMp3(CarveBytes& b) {
  uint64_t pos = 0;
  if (b.matches(0, "ID3")) {
    if (!b.has(0, 10) || b.u8(3) > 4) return {};
    uint64_t size = 0;
    for (int i = 6; i < 10; ++i) {
      uint8_t c = b.u8(i);
      if (c & 0x80) return {};
      size = size << 7 | c;
    }
    pos = 10 + size + ((b.u8(5) & 0x10) ? 10 : 0);
    // Some writers pad the tag with zeros past its size.
    for (int i = 0; i < 4096 && b.has(pos, 1) && b.u8(pos) == 0; ++i) ++pos;
  }
  uint64_t start = pos;
  uint32_t frames = 0;
  // Each frame moves the walk on by its length, at least its header.
  while (uint32_t length = mpegFrameLength(b, pos)) {
    if (length < 4 || !b.has(pos, length)) break;
    pos += length;
    ++frames;
  }
  if (frames < kMinFrames) return start > 0 && frames > 0 ? partialFind(pos) : CarveFind{};
  if (b.matches(pos, "TAG") && b.has(pos, 128)) pos += 128;
  return completeFind(pos);
}

CarveFind parseOgg(CarveBytes& b) {
  if (!b.matches(0, "OggS") || b.u8(4) != 0 || !(b.u8(5) & 0x02)) return {};
  uint64_t pos = 0;
  uint32_t open = 0;
  // Each page moves the walk on by its 27-byte head at least.
  for (uint32_t pages = 0; pages < (1u << 24); ++pages) {
    if (!b.matches(pos, "OggS") || b.u8(pos + 4) != 0) return pages > 1 ? partialFind(pos) : CarveFind{};
    uint8_t flags = b.u8(pos + 5);
    uint8_t segments = b.u8(pos + 26);
    if (!b.has(pos, 27u + segments)) return partialFind(b.limit());
    uint64_t body = 0;
    for (uint8_t i = 0; i < segments; ++i) body += b.u8(pos + 27 + i);
    if (flags & 0x02) ++open;
    uint64_t next = pos + 27 + segments + body;
    if (!b.has(0, next)) return partialFind(b.limit());
    pos = next;
    if ((flags & 0x04) && open > 0 && --open == 0) {
      CarveFind f = completeFind(pos);
      return f;
    }
  }
  return partialFind(pos);
}

}  // namespace kv
