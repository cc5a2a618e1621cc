// Archives whose structure tells their end: RTF (its braces balance), XZ (the stream footer whose
// CRC32 and flags match the header's), 7z (the start header's pointer to the next header, both
// CRC32-checked), RAR 4 and 5 (the blocks to the end-of-archive block) and GZIP (its deflate
// stream inflated to its end, then the CRC32 and length of what it holds).
#include <zlib.h>

#include <array>
#include <vector>

#include "carve/carve_format.h"

namespace kv {

CarveFind parseRtf(CarveBytes& b) {
  if (!b.matches(0, "{\\rtf")) return {};
  uint64_t depth = 0;
  uint64_t pos = 0;
  // Each turn moves on by at least one byte.
  while (pos < b.limit()) {
    std::span<const uint8_t> got = b.at(pos);
    for (size_t i = 0; i < got.size(); ++i) {
      uint8_t c = got[i];
      if (c == '\\') {
        ++i;  // the escaped character (a brace or backslash) is no structure
        continue;
      }
      if (c == 0 || c >= 0x80) return partialFind(pos + i);
      if (c == '{') ++depth;
      if (c == '}' && --depth == 0) {
        uint64_t end = pos + i + 1;
        // A line end after the last brace belongs to the file.
        while (b.has(end, 1) && (b.u8(end) == '\r' || b.u8(end) == '\n') && end < pos + i + 3) ++end;
        return completeFind(end);
      }
    }
    pos += got.size();
  }
  return partialFind(b.limit());
}

CarveFind parseXz(CarveBytes& b) {
  if (!b.matches(0, std::string_view("\xFD" "7zXZ\0", 6)) || !b.has(0, 12)) return {};
  uint16_t flags = b.le16(6);
  if (b.crc32(6, 2) != b.le32(8)) return {};
  uint64_t pos = 12;
  // Each candidate footer moves the search on.
  for (;;) {
    uint64_t at = b.find(pos, b.limit(), "YZ");
    if (at >= b.limit()) return partialFind(b.limit());
    if (at >= 22 && at % 4 == 2 && b.le16(at - 2) == flags && b.crc32(at - 6, 6) == b.le32(at - 10))
      return completeFind(at + 2);
    pos = at + 1;
  }
}

CarveFind parse7z(CarveBytes& b) {
  if (!b.matches(0, "7z\xBC\xAF\x27\x1C") || !b.has(0, 32)) return {};
  if (b.crc32(12, 20) != b.le32(8)) return {};
  uint64_t offset = b.le64(12), size = b.le64(20);
  if (offset > b.limit() || size > b.limit()) return partialFind(b.limit());
  uint64_t end = 32 + offset + size;
  if (!b.has(0, end)) return partialFind(b.limit());
  return b.crc32(32 + offset, size) == b.le32(28) ? completeFind(end) : partialFind(32 + offset);
}

namespace {

// A RAR 5 variable-length number at `at`; `length` 0 when it runs past 10 bytes.
uint64_t rarVint(CarveBytes& b, uint64_t at, uint32_t& length) {
  uint64_t v = 0;
  for (length = 1; length <= 10; ++length) {
    uint8_t c = b.u8(at + length - 1);
    v |= uint64_t{c & 0x7Fu} << (7 * (length - 1));
    if (!(c & 0x80)) return v;
  }
  length = 0;
  return 0;
}

constexpr uint32_t kMaxRarBlocks = 1u << 20;

}  // namespace

CarveFind parseRar(CarveBytes& b) {
  if (b.matches(0, std::string_view("Rar!\x1A\x07\x01\x00", 8))) {
    uint64_t pos = 8;
    for (uint32_t n = 0; n < kMaxRarBlocks && b.has(pos, 7); ++n) {
      uint32_t l1 = 0, l2 = 0, l3 = 0;
      uint64_t headSize = rarVint(b, pos + 4, l1);
      if (l1 == 0 || headSize == 0 || headSize > (1u << 21) || !b.has(pos + 4 + l1, headSize))
        return n == 0 ? CarveFind{} : partialFind(pos);
      if (b.crc32(pos + 4, l1 + headSize) != b.le32(pos)) return n == 0 ? CarveFind{} : partialFind(pos);
      uint64_t type = rarVint(b, pos + 4 + l1, l2);
      uint64_t flags = rarVint(b, pos + 4 + l1 + l2, l3);
      uint64_t field = pos + 4 + l1 + l2 + l3;
      uint64_t data = 0;
      uint32_t lx = 0;
      if (flags & 1) rarVint(b, field, lx), field += lx;
      if (flags & 2) data = rarVint(b, field, lx);
      uint64_t next = pos + 4 + l1 + headSize + data;
      if (type == 5) return completeFind(next);
      if (data > b.limit()) return partialFind(b.limit());
      pos = next;
    }
    return partialFind(std::min(pos, b.limit()));
  }
  if (!b.matches(0, std::string_view("Rar!\x1A\x07\x00", 7))) return {};
  uint64_t pos = 7;
  for (uint32_t n = 0; n < kMaxRarBlocks && b.has(pos, 7); ++n) {
    uint8_t type = b.u8(pos + 2);
    uint16_t flags = b.le16(pos + 3), size = b.le16(pos + 5);
    if (type < 0x72 || type > 0x7B || size < 7) return n == 0 ? CarveFind{} : partialFind(pos);
    uint64_t add = (flags & 0x8000) ? b.le32(pos + 7) : 0;
    if (type == 0x7B) return completeFind(pos + size);
    pos += size + add;
  }
  return partialFind(std::min(pos, b.limit()));
}

CarveFind parseGzip(CarveBytes& b) {
  if (!b.matches(0, "\x1F\x8B\x08") || !b.has(0, 18)) return {};
  uint8_t flags = b.u8(3);
  if (flags & 0xE0) return {};
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return {};
  std::vector<uint8_t> sink(1 << 16);
  uint64_t pos = 0;
  int status = Z_OK;
  // Each turn gives the inflater more input or takes its output; it ends at the stream's end.
  while (status == Z_OK) {
    std::span<const uint8_t> got = b.at(pos);
    if (got.empty()) break;
    z.next_in = const_cast<Bytef*>(got.data());
    z.avail_in = static_cast<uInt>(std::min<size_t>(got.size(), 1u << 20));
    uInt given = z.avail_in;
    do {
      z.next_out = sink.data();
      z.avail_out = static_cast<uInt>(sink.size());
      status = inflate(&z, Z_NO_FLUSH);
    } while (status == Z_OK && z.avail_out == 0);
    pos += given - z.avail_in;
    if (status == Z_BUF_ERROR && z.avail_in == 0) status = Z_OK;
  }
  inflateEnd(&z);
  // The gzip wrapper checks the CRC32 and length of the trailer itself.
  return status == Z_STREAM_END ? completeFind(pos) : partialFind(pos > 0 ? pos : b.limit());
}

}  // namespace kv
