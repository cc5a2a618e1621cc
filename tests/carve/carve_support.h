// The carving tests' pieces: sample files made by real encoders (tests/fixtures/carve/files), a
// disk image in memory to lay them into, and a reporter that keeps what the engine hands over.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "carve/carve_engine.h"

namespace kv::test {

inline std::vector<uint8_t> carveSample(const std::string& name) {
  std::ifstream in(std::string(KV_SOURCE_DIR) + "/tests/fixtures/carve/files/" + name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Bytes no format claims: a fixed pseudo-random stream (as a file system's other data would be).
inline std::vector<uint8_t> noise(size_t n, uint32_t seed = 7) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(gen());
  return v;
}

class MemoryCarveSource : public CarveSource {
 public:
  explicit MemoryCarveSource(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}
  uint32_t readRun(uint64_t first, uint32_t count, std::span<uint8_t> out) override {
    ++reads;
    uint32_t failed = 0;
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t at = (first + i) * kCarveSectorBytes;
      uint8_t* to = out.data() + size_t{i} * kCarveSectorBytes;
      if (bad.count(first + i) || at + kCarveSectorBytes > bytes.size()) {
        std::memset(to, 0, kCarveSectorBytes);
        ++failed;
      } else {
        std::memcpy(to, bytes.data() + at, kCarveSectorBytes);
      }
    }
    return failed;
  }
  // Lays `data` at byte `offset`, growing the image as needed.
  void put(uint64_t offset, const std::vector<uint8_t>& data) {
    if (data.empty()) return;
    if (bytes.size() < offset + data.size()) bytes.resize(offset + data.size());
    std::memcpy(bytes.data() + offset, data.data(), data.size());
  }
  uint64_t sectors() const { return bytes.size() / kCarveSectorBytes; }

  std::vector<uint8_t> bytes;
  std::set<uint64_t> bad;
  uint64_t reads = 0;
};

struct KeptFile {
  CarvedFile file;
  std::vector<uint8_t> bytes;
};

class KeepingReporter : public CarveReporter {
 public:
  bool fileCarved(const CarvedFile& file, CarveBytes& bytes) override {
    KeptFile k{file, std::vector<uint8_t>(file.length)};
    if (!bytes.read(0, k.bytes)) k.bytes.clear();
    files.push_back(std::move(k));
    return files.size() < acceptAtMost;
  }
  void progress(uint64_t done, uint64_t total) override {
    if (done < lastDone || done > total) progressWentWrong = true;
    lastDone = done;
  }
  bool stopRequested() override { return ++asked > stopAfterAsks; }

  std::vector<KeptFile> files;
  size_t acceptAtMost = SIZE_MAX;
  uint64_t stopAfterAsks = UINT64_MAX;
  uint64_t asked = 0;
  uint64_t lastDone = 0;
  bool progressWentWrong = false;
};

inline CarveResult carveAll(MemoryCarveSource& source, KeepingReporter& reporter,
                            CarveOptions options = {}) {
  std::vector<SectorRun> area{{0, source.sectors()}};
  CarveResult r = carveArea(source, area, options, reporter);
  // Files broken in the first pass are handed over after it: in the order they lie for the tests.
  std::stable_sort(reporter.files.begin(), reporter.files.end(), [](const KeptFile& a, const KeptFile& b) {
    return a.file.firstSector() < b.file.firstSector();
  });
  return r;
}

}  // namespace kv::test
