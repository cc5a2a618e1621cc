// The boot signature that closes an MBR, an extended boot record and a volume boot sector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kv {

inline constexpr size_t kBootSignatureOffset = 510;  // 2 bytes: 55h, AAh
inline constexpr uint8_t kBootSignatureLow = 0x55;
inline constexpr uint8_t kBootSignatureHigh = 0xAA;

// True when bytes 510 and 511 hold 55h AAh (false for a buffer too short to hold them).
inline bool hasBootSignature(std::span<const uint8_t> sector) {
  return sector.size() > kBootSignatureOffset + 1 &&
         sector[kBootSignatureOffset] == kBootSignatureLow &&
         sector[kBootSignatureOffset + 1] == kBootSignatureHigh;
}

// Writes 55h AAh at bytes 510 and 511 (a buffer too short is left alone).
inline void putBootSignature(std::span<uint8_t> sector) {
  if (sector.size() <= kBootSignatureOffset + 1) return;
  sector[kBootSignatureOffset] = kBootSignatureLow;
  sector[kBootSignatureOffset + 1] = kBootSignatureHigh;
}

}  // namespace kv
