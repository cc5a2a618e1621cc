// Little-endian field access for on-disk and stored structures, and plain memory helpers.
//
// Every reader decodes bytes explicitly through these helpers; no sector buffer is ever cast to a
// struct. Reads that would run past the span return 0, so a truncated buffer never leads to a
// read outside it (callers still check sizes where a 0 would be misleading).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kv {

inline uint8_t le8(std::span<const uint8_t> p, size_t off) {
  return off < p.size() ? p[off] : 0;
}

inline uint16_t le16(std::span<const uint8_t> p, size_t off) {
  if (off > p.size() || p.size() - off < 2) return 0;
  return static_cast<uint16_t>(p[off] | (p[off + 1] << 8));
}

inline uint32_t le32(std::span<const uint8_t> p, size_t off) {
  if (off > p.size() || p.size() - off < 4) return 0;
  return static_cast<uint32_t>(p[off]) | (static_cast<uint32_t>(p[off + 1]) << 8) |
         (static_cast<uint32_t>(p[off + 2]) << 16) | (static_cast<uint32_t>(p[off + 3]) << 24);
}

inline uint64_t le64(std::span<const uint8_t> p, size_t off) {
  if (off > p.size() || p.size() - off < 8) return 0;
  return static_cast<uint64_t>(le32(p, off)) | (static_cast<uint64_t>(le32(p, off + 4)) << 32);
}

inline void put8(std::span<uint8_t> p, size_t off, uint8_t v) {
  if (off < p.size()) p[off] = v;
}

inline void put16(std::span<uint8_t> p, size_t off, uint16_t v) {
  if (off > p.size() || p.size() - off < 2) return;
  p[off] = static_cast<uint8_t>(v);
  p[off + 1] = static_cast<uint8_t>(v >> 8);
}

inline void put32(std::span<uint8_t> p, size_t off, uint32_t v) {
  if (off > p.size() || p.size() - off < 4) return;
  for (int i = 0; i < 4; ++i) p[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void put64(std::span<uint8_t> p, size_t off, uint64_t v) {
  put32(p, off, static_cast<uint32_t>(v));
  put32(p, off + 4, static_cast<uint32_t>(v >> 32));
}

// One step of the rotate-and-add checksums of FAT short names and exFAT structures: the sum
// rotated right by one bit, plus the byte.
template <typename Sum>
Sum rotateAdd(Sum sum, uint8_t b) {
  constexpr Sum top = static_cast<Sum>(Sum{1} << (8 * sizeof(Sum) - 1));
  return static_cast<Sum>(((sum & 1) ? top : 0) + (sum >> 1) + b);
}

// A 64-bit sector number or count for a 32-bit stored field: FFFFFFFFh when it does not fit.
inline uint32_t clamp32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

void fillBytes(void* dest, uint8_t value, uint16_t count);
void copyBytes(void* dest, const void* src, uint16_t count);
int compareBytes(const void* a, const void* b, uint16_t count);
uint16_t textLength(const char* text);

}  // namespace kv
