// PNG: the signature, then chunks (length, type, data, CRC32 over type and data) from IHDR to
// IEND; a chunk whose CRC fails is where the file breaks.
#include <array>

#include "carve/carve_format.h"
#include "disk/gpt.h"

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

// The CRC32 of `count` bytes from `offset`.
uint32_t crcOf(CarveBytes& b, uint64_t offset, uint64_t count) {
  uint32_t crc = 0;
  while (count > 0) {
    std::span<const uint8_t> got = b.at(offset);
    if (got.empty()) break;
    size_t n = static_cast<size_t>(std::min<uint64_t>(got.size(), count));
    crc = crc32Update(crc, got.first(n));
    offset += n;
    count -= n;
  }
  return crc;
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
    if (crcOf(b, pos + 4, uint64_t{length} + 4) != b.be32(pos + 8 + length))
      return first ? CarveFind{} : partialFind(pos);
    first = false;
    pos += 12u + length;
    if (type == std::array<uint8_t, 4>{'I', 'E', 'N', 'D'}) return completeFind(pos);
  }
  return partialFind(pos);
}

}  // namespace kv
