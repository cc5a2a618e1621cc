// OLE2 compound files (legacy Office documents): the header's sector size and the FAT sectors it
// lists (in the header and the DIFAT chain); the file ends after the last sector the FAT uses.
// The root folder's streams tell Word, Excel and PowerPoint documents apart.
#include <vector>

#include "carve/carve_format.h"

namespace kv {

namespace {

constexpr uint32_t kFreeSector = 0xFFFFFFFFu;
constexpr uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr uint32_t kMaxFatSectors = 1u << 16;
constexpr uint32_t kMaxDirectorySectors = 64;

}  // namespace

CarveFind parseOle2(CarveBytes& b) {
  if (!b.matches(0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") || !b.has(0, 512)) return {};
  uint16_t shift = b.le16(30);
  if ((shift != 9 && shift != 12) || b.le16(28) != 0xFFFE || b.le16(32) != 6) return {};
  uint64_t sectorSize = uint64_t{1} << shift;
  uint32_t fatSectors = b.le32(44);
  if (fatSectors == 0 || fatSectors > kMaxFatSectors) return {};
  auto sectorAt = [&](uint32_t s) { return (uint64_t{s} + 1) * sectorSize; };
  // The FAT sectors: 109 in the header, then the DIFAT chain.
  std::vector<uint32_t> fat;
  for (uint32_t i = 0; i < 109 && fat.size() < fatSectors; ++i) fat.push_back(b.le32(76 + 4 * i));
  uint32_t difat = b.le32(68);
  for (uint32_t n = 0; fat.size() < fatSectors && difat < kEndOfChain && n < kMaxFatSectors; ++n) {
    uint64_t at = sectorAt(difat);
    if (!b.has(at, sectorSize)) return partialFind(b.limit());
    for (uint64_t i = 0; i + 1 < sectorSize / 4 && fat.size() < fatSectors; ++i) fat.push_back(b.le32(at + 4 * i));
    difat = b.le32(at + sectorSize - 4);
  }
  uint64_t used = 0;
  std::vector<uint32_t> next;
  for (uint32_t s : fat) {
    uint64_t at = sectorAt(s);
    if (s >= kEndOfChain || !b.has(at, sectorSize)) return partialFind(b.limit());
    for (uint64_t i = 0; i < sectorSize / 4; ++i) {
      uint32_t e = b.le32(at + 4 * i);
      if (next.size() < (1u << 22)) next.push_back(e);
      if (e != kFreeSector) used = next.size();
    }
  }
  uint64_t end = (used + 1) * sectorSize;
  CarveFind f = b.has(0, end) ? completeFind(end) : partialFind(b.limit());
  // The root folder's entries (128 bytes each, UTF-16 names) along the directory chain.
  uint32_t dir = b.le32(48);
  for (uint32_t n = 0; dir < next.size() && n < kMaxDirectorySectors && f.extension.empty(); ++n) {
    uint64_t at = sectorAt(dir);
    for (uint64_t e = 0; e < sectorSize / 128 && f.extension.empty(); ++e) {
      std::string name;
      for (uint32_t k = 0; k < 32; ++k) {
        uint16_t c = b.le16(at + e * 128 + 2 * k);
        if (c == 0) break;
        name.push_back(c < 0x80 ? static_cast<char>(c) : '?');
      }
      if (name == "WordDocument") f.extension = "doc";
      else if (name == "Workbook" || name == "Book") f.extension = "xls";
      else if (name == "PowerPoint Document") f.extension = "ppt";
      else if (name == "__substg1.0_0037001F" || name == "__properties_version1.0") f.extension = "msg";
    }
    dir = next[dir];
  }
  return f;
}

}  // namespace kv
