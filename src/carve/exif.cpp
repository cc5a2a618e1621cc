#include "carve/exif.h"

#include <string>

#include "base/bytes.h"

namespace kv {

namespace {

constexpr uint16_t kTagModel = 0x0110;
constexpr uint16_t kTagDateTime = 0x0132;
constexpr uint16_t kTagExifIfd = 0x8769;
constexpr uint16_t kTagDateTimeOriginal = 0x9003;
constexpr uint16_t kTypeAscii = 2;
constexpr uint16_t kTypeLong = 4;
constexpr size_t kIfdEntryBytes = 12;
constexpr uint16_t kMaxIfdEntries = 1024;

struct TiffView {
  std::span<const uint8_t> s;
  bool bigEndian = false;
  uint16_t u16(size_t off) const {
    if (!bigEndian) return le16(s, off);
    if (off > s.size() || s.size() - off < 2) return 0;
    return static_cast<uint16_t>(s[off] << 8 | s[off + 1]);
  }
  uint32_t u32(size_t off) const {
    if (!bigEndian) return le32(s, off);
    return static_cast<uint32_t>(u16(off)) << 16 | u16(off + 2);
  }
};

// The text of an ASCII entry, up to its first NUL; empty when it lies outside the block.
std::string asciiValue(const TiffView& t, size_t entry) {
  uint32_t count = t.u32(entry + 4);
  size_t at = count <= 4 ? entry + 8 : t.u32(entry + 8);
  if (at > t.s.size() || count > t.s.size() - at) return {};
  std::string text;
  for (uint32_t i = 0; i < count && t.s[at + i] != 0; ++i) text.push_back(static_cast<char>(t.s[at + i]));
  return text;
}

// Calls `visit(tag, type, entryOffset)` for each entry of the IFD at `ifd`.
template <typename Visit>
void walkIfd(const TiffView& t, uint32_t ifd, Visit visit) {
  if (ifd < 8 || ifd > t.s.size() || t.s.size() - ifd < 2) return;
  uint16_t count = t.u16(ifd);
  if (count > kMaxIfdEntries) return;
  for (uint16_t i = 0; i < count; ++i) {
    size_t entry = ifd + 2 + size_t{i} * kIfdEntryBytes;
    if (entry + kIfdEntryBytes > t.s.size()) return;
    visit(t.u16(entry), t.u16(entry + 2), entry);
  }
}

}  // namespace

CarveMeta readExifMeta(std::span<const uint8_t> tiff) {
  CarveMeta meta;
  if (tiff.size() < 8) return meta;
  TiffView t{tiff, tiff[0] == 'M'};
  if (!((tiff[0] == 'I' && tiff[1] == 'I') || (tiff[0] == 'M' && tiff[1] == 'M')) || t.u16(2) != 42)
    return meta;
  uint32_t exifIfd = 0;
  int64_t dateTime = 0;
  walkIfd(t, t.u32(4), [&](uint16_t tag, uint16_t type, size_t entry) {
    if (tag == kTagModel && type == kTypeAscii) meta.model = asciiValue(t, entry);
    if (tag == kTagDateTime && type == kTypeAscii) dateTime = parseDateTimeText(asciiValue(t, entry));
    if (tag == kTagExifIfd && type == kTypeLong) exifIfd = t.u32(entry + 8);
  });
  walkIfd(t, exifIfd, [&](uint16_t tag, uint16_t type, size_t entry) {
    if (tag == kTagDateTimeOriginal && type == kTypeAscii)
      meta.time = parseDateTimeText(asciiValue(t, entry));
  });
  if (meta.time == 0) meta.time = dateTime;
  while (!meta.model.empty() && meta.model.back() == ' ') meta.model.pop_back();
  return meta;
}

}  // namespace kv
