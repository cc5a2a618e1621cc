// RIFF (AVI, WAV, WebP): the outer chunk's size, checked by walking the chunks inside it to its
// end exactly; an AVI's OpenDML extensions ("RIFF" chunks of form AVIX) that follow belong to it.
#include "carve/carve_format.h"

namespace kv {

namespace {

constexpr uint32_t kMaxChunks = 1u << 20;

bool isChunkId(CarveBytes& b, uint64_t at) {
  for (int i = 0; i < 4; ++i) {
    uint8_t c = b.u8(at + i);
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Whether the chunks of the form at [from, to) follow one another to `to` exactly.
bool chunksFit(CarveBytes& b, uint64_t from, uint64_t to) {
  uint64_t pos = from;
  for (uint32_t n = 0; pos + 8 <= to && n < kMaxChunks; ++n) {
    if (!isChunkId(b, pos)) return false;
    uint64_t size = b.le32(pos + 4);
    pos += 8 + size + (size & 1);
  }
  return pos == to || pos == to + 1;
}

}  // namespace

CarveFind parseRiff(CarveBytes& b) {
  if (!b.matches(0, "RIFF") || !b.has(0, 12)) return {};
  std::string_view ext;
  if (b.matches(8, "AVI ")) ext = "avi";
  else if (b.matches(8, "WAVE")) ext = "wav";
  else if (b.matches(8, "WEBP")) ext = "webp";
  else return {};
  uint64_t end = 8 + uint64_t{b.le32(4)};
  if (end < 12) return {};
  CarveFind f;
  if (!b.has(0, end)) {
    f = partialFind(b.limit());
  } else if (!chunksFit(b, 12, end)) {
    f = partialFind(end);
  } else {
    // OpenDML: further RIFF chunks of form AVIX.
    for (uint32_t n = 0; ext == "avi" && n < kMaxChunks && b.matches(end, "RIFF") && b.matches(end + 8, "AVIX"); ++n) {
      uint64_t next = end + 8 + b.le32(end + 4);
      if (!b.has(0, next)) break;
      end = next;
    }
    f = completeFind(end);
  }
  f.extension = ext;
  return f;
}

}  // namespace kv
