// TIFF and the raw formats built on it (CR2, NEF, ARW, DNG, ORF, RW2): the file ends where the
// last of what its IFDs point at ends: the IFDs themselves and their out-of-line values, the
// strips or tiles, the embedded JPEG preview, across the IFD chain, the SubIFDs and the EXIF IFD.
// A file is complete when everything it points at lies within the area and the cap.
#include <algorithm>
#include <vector>

#include "carve/carve_format.h"
#include "carve/exif.h"

namespace kv {

namespace {

constexpr uint16_t kTagStripOffsets = 0x0111, kTagStripByteCounts = 0x0117;
constexpr uint16_t kTagTileOffsets = 0x0144, kTagTileByteCounts = 0x0145;
constexpr uint16_t kTagSubIfds = 0x014A, kTagExifIfd = 0x8769;
constexpr uint16_t kTagJpegOffset = 0x0201, kTagJpegLength = 0x0202;
constexpr uint16_t kTagMake = 0x010F, kTagDngVersion = 0xC612;
constexpr size_t kMaxIfds = 64;
constexpr uint16_t kMaxEntries = 2048;
constexpr uint32_t kMaxValues = 1u << 16;
constexpr size_t kExifBytes = 256 * 1024;

// Bytes of one value of each TIFF type (0 for an unknown type).
uint32_t typeBytes(uint16_t type) {
  static constexpr uint8_t kBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
  return type < std::size(kBytes) ? kBytes[type] : 0;
}

struct Walker {
  CarveBytes& b;
  bool big;
  uint64_t end = 8;
  bool broken = false;
  bool image = false;
  bool dng = false;
  std::string make;
  std::vector<uint64_t> pending;
  std::vector<uint64_t> seen;

  uint16_t u16(uint64_t at) { return big ? b.be16(at) : b.le16(at); }
  uint32_t u32(uint64_t at) { return big ? b.be32(at) : b.le32(at); }
  void reach(uint64_t at) {
    if (at > b.limit()) broken = true;
    else end = std::max(end, at);
  }
  // The values of an entry of SHORT or LONG type.
  std::vector<uint32_t> values(uint16_t type, uint32_t count, uint64_t entry) {
    std::vector<uint32_t> v;
    uint32_t size = typeBytes(type);
    if ((type != 3 && type != 4 && type != 13) || count > kMaxValues) return v;
    uint64_t at = uint64_t{size} * count <= 4 ? entry + 8 : u32(entry + 8);
    for (uint32_t i = 0; i < count; ++i) v.push_back(size == 2 ? u16(at + 2 * i) : u32(at + 4 * i));
    return v;
  }
  void ifd(uint64_t at) {
    if (at < 8 || !b.has(at, 2) || std::find(seen.begin(), seen.end(), at) != seen.end()) {
      if (at >= 8 && !b.has(at, 2)) broken = true;
      return;
    }
    seen.push_back(at);
    uint16_t count = u16(at);
    if (count == 0 || count > kMaxEntries) {
      broken = true;
      return;
    }
    reach(at + 2 + 12u * count + 4);
    std::vector<uint32_t> stripOffsets, stripCounts, tileOffsets, tileCounts;
    uint64_t jpegOffset = 0, jpegLength = 0;
    for (uint16_t i = 0; i < count && !broken; ++i) {
      uint64_t entry = at + 2 + 12u * i;
      uint16_t tag = u16(entry), type = u16(entry + 2);
      uint32_t n = u32(entry + 4);
      uint64_t bytes = uint64_t{typeBytes(type)} * n;
      if (bytes > 4) reach(uint64_t{u32(entry + 8)} + bytes);
      if (tag == kTagStripOffsets) stripOffsets = values(type, n, entry);
      if (tag == kTagStripByteCounts) stripCounts = values(type, n, entry);
      if (tag == kTagTileOffsets) tileOffsets = values(type, n, entry);
      if (tag == kTagTileByteCounts) tileCounts = values(type, n, entry);
      if (tag == kTagJpegOffset) jpegOffset = u32(entry + 8);
      if (tag == kTagJpegLength) jpegLength = u32(entry + 8);
      if (tag == kTagDngVersion) dng = true;
      if (tag == kTagMake && type == 2 && make.empty()) {
        uint64_t p = n <= 4 ? entry + 8 : u32(entry + 8);
        for (uint32_t k = 0; k < std::min<uint32_t>(n, 16); ++k) {
          char c = static_cast<char>(b.u8(p + k));
          if (c == 0) break;
          make.push_back(c);
        }
      }
      if ((tag == kTagSubIfds || tag == kTagExifIfd) && pending.size() < kMaxIfds)
        for (uint32_t v : values(type == 13 ? 4 : type, std::min<uint32_t>(n, 16), entry)) pending.push_back(v);
    }
    for (size_t i = 0; i < std::min(stripOffsets.size(), stripCounts.size()); ++i) {
      reach(uint64_t{stripOffsets[i]} + stripCounts[i]);
      image = true;
    }
    for (size_t i = 0; i < std::min(tileOffsets.size(), tileCounts.size()); ++i) {
      reach(uint64_t{tileOffsets[i]} + tileCounts[i]);
      image = true;
    }
    if (jpegOffset != 0 && jpegLength != 0) {
      reach(jpegOffset + jpegLength);
      image = true;
    }
    if (pending.size() < kMaxIfds) pending.push_back(u32(at + 2 + 12u * count));
  }
};

}  // namespace

CarveFind parseTiff(CarveBytes& b) {
  bool big = b.matches(0, "MM");
  bool orf = b.matches(0, "IIRO") || b.matches(0, "IIRS");
  bool rw2 = b.matches(0, std::string_view("IIU\0", 4));
  if (!(b.matches(0, std::string_view("II*\0", 4)) || b.matches(0, std::string_view("MM\0*", 4)) || orf || rw2))
    return {};
  Walker w{b, big, 8, false, false, false, {}, {}, {}};
  w.pending.push_back(big ? b.be32(4) : b.le32(4));
  // Each IFD is walked once (seen), and at most kMaxIfds are queued.
  for (size_t i = 0; i < w.pending.size() && i < kMaxIfds && !w.broken; ++i) {
    uint64_t next = w.pending[i];
    if (next != 0) w.ifd(next);
  }
  if (w.seen.empty()) return {};
  CarveFind f = !w.broken && w.image ? completeFind(w.end) : partialFind(std::min(w.end, b.limit()));
  if (b.matches(8, "CR")) f.extension = "cr2";
  else if (orf) f.extension = "orf";
  else if (rw2) f.extension = "rw2";
  else if (w.dng) f.extension = "dng";
  else if (w.make.starts_with("NIKON")) f.extension = "nef";
  else if (w.make.starts_with("SONY")) f.extension = "arw";
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>({f.length, kExifBytes, b.limit()})));
  if (b.read(0, head)) {
    if (orf || rw2) head[2] = big ? 0 : 42, head[3] = big ? 42 : 0;  // read as plain TIFF
    f.meta = readExifMeta(head);
  }
  return f;
}

}  // namespace kv
