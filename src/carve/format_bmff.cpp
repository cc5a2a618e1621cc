// ISO base media files (MP4, MOV, 3GP, M4A, HEIC, AVIF): the walk over the top-level boxes, each
// a 32-bit size (or 1 and a 64-bit size) and a four-letter type, to the first that is not a box.
// Complete when the boxes that make a file (moov and mdat; meta and mdat for an image) are there
// and the last ends within the area. The type comes from the major brand, the time from mvhd.
#include <algorithm>

#include "carve/carve_format.h"

namespace kv {

namespace {

constexpr uint64_t kMaxBoxes = 1u << 20;
constexpr int64_t k1904To1970 = 2082844800;

bool isBoxType(uint32_t t) {
  for (int i = 0; i < 4; ++i) {
    auto c = static_cast<uint8_t>(t >> (8 * i));
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '_' || c == 0xA9))
      return false;
  }
  return true;
}

constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

std::string_view extensionOfBrand(uint32_t brand) {
  if (brand == fourcc("qt  ")) return "mov";
  if ((brand >> 8) == (fourcc("3gp ") >> 8) || (brand >> 8) == (fourcc("3g2 ") >> 8)) return "3gp";
  if (brand == fourcc("M4A ") || brand == fourcc("M4B ")) return "m4a";
  if (brand == fourcc("heic") || brand == fourcc("heix") || brand == fourcc("mif1") || brand == fourcc("msf1")) return "heic";
  if (brand == fourcc("avif") || brand == fourcc("avis")) return "avif";
  return {};
}

// The creation time of the movie header inside moov at [from, to), or 0.
int64_t movieTime(CarveBytes& b, uint64_t from, uint64_t to) {
  uint64_t pos = from;
  for (int i = 0; i < 64 && pos + 8 <= to && b.has(pos, 8); ++i) {
    uint32_t size = b.be32(pos);
    if (b.be32(pos + 4) == fourcc("mvhd")) {
      uint8_t version = b.u8(pos + 8);
      uint64_t t = version == 1 ? b.be64(pos + 12) : b.be32(pos + 12);
      return t > static_cast<uint64_t>(k1904To1970) ? static_cast<int64_t>(t) - k1904To1970 : 0;
    }
    if (size < 8) return 0;
    pos += size;
  }
  return 0;
}

}  // namespace

CarveFind parseBmff(CarveBytes& b) {
  if (!b.matches(4, "ftyp")) return {};
  uint32_t ftypSize = b.be32(0);
  if (ftypSize < 16 || ftypSize > 4096) return {};
  uint32_t brand = b.be32(8);
  bool movie = false, media = false, image = false;
  int64_t time = 0;
  uint64_t pos = 0;
  uint64_t boxes = 0;
  // Each box moves the walk on by its 8 bytes of head at least.
  while (b.has(pos, 8) && boxes++ < kMaxBoxes) {
    uint64_t size = b.be32(pos);
    uint32_t type = b.be32(pos + 4);
    if (!isBoxType(type)) break;
    uint64_t head = 8;
    if (size == 1) {
      if (!b.has(pos, 16)) break;
      size = b.be64(pos + 8);
      head = 16;
    } else if (size == 0) {
      size = b.limit() - pos;  // to the end of the file: as far as can be read
    }
    if (size < head) break;
    if (type == fourcc("moov")) {
      movie = true;
      if (b.has(pos, std::min<uint64_t>(size, b.limit() - pos))) time = movieTime(b, pos + head, pos + size);
    }
    if (type == fourcc("mdat")) media = true;
    if (type == fourcc("meta")) image = true;
    if (size > b.limit() - pos) {
      CarveFind f = partialFind(b.limit());
      f.extension = extensionOfBrand(brand);
      f.meta.time = time;
      return f;
    }
    pos += size;
  }
  bool whole = media && (movie || image);
  CarveFind f = whole ? completeFind(pos) : partialFind(pos);
  f.extension = extensionOfBrand(brand);
  f.meta.time = time;
  return f;
}

}  // namespace kv
