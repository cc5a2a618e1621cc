// Temporary image files and folders for the host platform tests, removed when they go out of
// scope.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <fstream>
#include <string>
#include <vector>

namespace kv::test {

class TempImage {
 public:
  explicit TempImage(const std::vector<uint8_t>& bytes) {
    std::string pattern = ::testing::TempDir() + "kv_image_XXXXXX";
    int fd = ::mkstemp(pattern.data());
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    path_ = pattern;
    write(bytes);
  }
  ~TempImage() { std::filesystem::remove(path_); }
  TempImage(const TempImage&) = delete;
  TempImage& operator=(const TempImage&) = delete;

  void write(const std::vector<uint8_t>& bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<uint8_t> read() const {
    std::ifstream in(path_, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class TempImageFolder {
 public:
  TempImageFolder() {
    std::string pattern = ::testing::TempDir() + "kv_dir_XXXXXX";
    char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    path_ = pattern;
  }
  ~TempImageFolder() { std::filesystem::remove_all(path_); }
  TempImageFolder(const TempImageFolder&) = delete;
  TempImageFolder& operator=(const TempImageFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// `count` sectors; sector n starts with n as a 32-bit little-endian number and every later byte
// holds (n * 7 + offset) & 0xFF, so any mix-up of sectors or of bytes within a sector shows.
inline std::vector<uint8_t> patternSectors(size_t count) {
  std::vector<uint8_t> bytes(count * 512);
  for (size_t i = 0; i < bytes.size(); ++i) {
    size_t n = i / 512, off = i % 512;
    bytes[i] = static_cast<uint8_t>(off < 4 ? n >> (8 * off) : n * 7 + off);
  }
  return bytes;
}

struct TableEntry {
  uint8_t type;
  uint32_t start;
  uint32_t count;
};

// Writes a signed partition table of up to four entries into `sector` of `image` (growing it),
// keeping the sector's other bytes.
inline void writeTable(std::vector<uint8_t>& image, uint64_t sector,
                       std::initializer_list<TableEntry> entries) {
  if (image.size() < (sector + 1) * 512) image.resize((sector + 1) * 512);
  std::span<uint8_t> s(image.data() + sector * 512, 512);
  std::fill(s.begin() + 446, s.begin() + 510, 0);
  size_t at = 446;
  for (const TableEntry& e : entries) {
    s[at + 4] = e.type;
    for (int b = 0; b < 4; ++b) {
      s[at + 8 + b] = static_cast<uint8_t>(e.start >> (8 * b));
      s[at + 12 + b] = static_cast<uint8_t>(e.count >> (8 * b));
    }
    at += 16;
  }
  s[510] = 0x55;
  s[511] = 0xAA;
}

}  // namespace kv::test
