// The CRC-32 (as zlib and the fixture manifests have it) of a file's bytes, the tests' own: the
// code's (gptCrc32) is checked against it and against the standard check value (gpt_test).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kv::test {

inline uint32_t crc32Of(std::span<const uint8_t> data) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t b : data) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

inline uint32_t crc32Of(std::string_view data) {
  return crc32Of(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

}  // namespace kv::test
