// A SectorSource over a disk image file (or a byte vector) for reader tests: sector n of the
// volume is the 512 bytes at firstSector + n. Reads past the end fail with status 4, and single
// sectors can be marked unreadable (status 10h).
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "disk/sector_source.h"

namespace kv::test {

class ImageSectorSource : public SectorSource {
 public:
  explicit ImageSectorSource(std::vector<uint8_t> bytes, uint32_t firstSector = 0)
      : bytes_(std::move(bytes)), first_(firstSector) {}

  static std::vector<uint8_t> load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  }

  uint16_t readOne(uint64_t n, std::span<uint8_t> out) override {
    ++reads;
    std::fill(out.begin(), out.end(), uint8_t{0});
    uint64_t sector = static_cast<uint64_t>(first_) + n;
    if (bad.count(sector)) return 0x10;
    uint64_t offset = sector * 512;
    if (offset >= bytes_.size()) return 0x04;
    size_t len = std::min<uint64_t>(512, bytes_.size() - offset);
    std::memcpy(out.data(), bytes_.data() + offset, len);
    return 0;
  }

  std::vector<uint8_t>& bytes() { return bytes_; }
  std::set<uint64_t> bad;  // absolute sectors that fail
  uint64_t reads = 0;

 private:
  std::vector<uint8_t> bytes_;
  uint32_t first_;
};

inline std::string fixturePath(const std::string& name) {
  return std::string(KV_FIXTURE_DIR) + "/" + name;
}

}  // namespace kv::test
