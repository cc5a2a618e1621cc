// PNG: the signature, then chunks (length, type, data, CRC32 over type and data) from IHDR to
// IEND; a chunk whose CRC fails is where the file breaks (somewhere inside it, which is where a
// fragmented file's continuation is looked for).
#include <array>

#include "carve/carve_format.h"

namespace kv {

namespace {

constexpr uint64_t kSignatureBytes = 8;
constexpr uint32_t kIhdrLength = 13;
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFFu;

bool isChunkType(const std::array<uint8_t, 4>& type) {
  for (uint8_t c : type)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}


}  // namespace

CarveFind parsePng(CarveBytes& b) {
  if (!b.matches(0, "\x89PNG\r\n\x1A\n") || b.be32(8) != kIhdrLength || !b.matches(12, "IHDR"))
    return {};
  uint64_t pos = kSignatureBytes;
  bool first = true;
  // Each chunk moves the walk on by at least its 12 bytes of framing.
  while (b.has(pos, 12)) {
    uint32_t length = b.be32(pos);
    std::array<uint8_t, 4> type{};
    b.read(pos + 4, type);
    if (length > kMaxChunkLength || !isChunkType(type))
      return first ? CarveFind{} : partialFind(pos);
    if (!b.has(pos + 8, uint64_t{length} + 4)) return partialFind(pos);
    if (b.crc32(pos + 4, uint64_t{length} + 4) != b.be32(pos + 8 + length)) {
      if (first) return {};
      // The chunk's framing is sound but its bytes are not: the file broke somewhere inside it.
      CarveFind broken = partialFind(pos);
      broken.breakEnd = pos + 12u + length;
      return broken;
    }
    first = false;
    pos += 12u + length;
    if (type == std::array<uint8_t, 4>{'I', 'E', 'N', 'D'}) return completeFind(pos);
  }
  return partialFind(pos);
}

}  // namespace kv
