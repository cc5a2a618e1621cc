// Helpers shared by the FAT reader tests: the fixture content rule, opening a fixture image with
// the reader of its width, and reading an open file back.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fs/fat_file_system.h"
#include "support/image_source.h"

namespace kv::test {

// Lines "TAGnnnnnn\n" numbered from 1, cut to `size` bytes (as make_fat_images.sh writes them).
inline std::vector<uint8_t> fixtureContent(const std::string& tag, uint32_t size) {
  std::vector<uint8_t> out;
  out.reserve(size);
  char line[32];
  for (unsigned n = 1; out.size() < size; ++n) {
    std::snprintf(line, sizeof line, "%s%06u\n", tag.c_str(), n);
    for (const char* p = line; *p && out.size() < size; ++p) out.push_back(static_cast<uint8_t>(*p));
  }
  return out;
}

// Image bytes loaded once per run.
inline const std::vector<uint8_t>& fixtureBytes(const std::string& name) {
  static std::map<std::string, std::vector<uint8_t>> loaded;
  auto it = loaded.find(name);
  if (it == loaded.end()) it = loaded.emplace(name, ImageSectorSource::load(fixturePath(name))).first;
  return it->second;
}

inline std::unique_ptr<FatFileSystem> makeFatReader(int bits, SectorSource* source) {
  if (bits == 12) return std::make_unique<Fat12FileSystem>(source);
  if (bits == 16) return std::make_unique<Fat16FileSystem>(source);
  return std::make_unique<Fat32FileSystem>(source);
}

// The open file's bytes through readFileSector; empty with `ok` false when a sector fails.
inline std::vector<uint8_t> readOpenFile(FileSystem& fs, uint32_t size, bool& ok) {
  std::vector<uint8_t> out;
  ok = true;
  for (uint32_t i = 0; out.size() < size; ++i) {
    if (fs.readFileSector(i) < 0) {
      ok = false;
      return {};
    }
    uint32_t n = std::min<uint32_t>(512, size - static_cast<uint32_t>(out.size()));
    out.insert(out.end(), sectorBuffer.begin(), sectorBuffer.begin() + n);
  }
  return out;
}

// Index of the item whose displayName is `name`, or -1.
inline int findItem(const FolderListing& l, const std::string& name) {
  for (uint16_t i = 0; i < l.count; ++i)
    if (l.displayName(i).str() == name) return i;
  return -1;
}

}  // namespace kv::test
