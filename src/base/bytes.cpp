/*
 * Plain memory helpers whose 16-bit counts limit one call to 65535 bytes.
 */
#include "base/bytes.h"

#include <cstring>

namespace kv {

void fillBytes(void* dest, uint8_t value, uint16_t count) { std::memset(dest, value, count); }

void copyBytes(void* dest, const void* src, uint16_t count) {
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(src);
  // Ascending order matters when the ranges overlap: with dest = src + 1, the first byte is
  // repeated throughout.
  for (uint16_t i = 0; i < count; ++i) d[i] = s[i];
}

int compareBytes(const void* a, const void* b, uint16_t count) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  for (uint16_t i = 0; i < count; ++i) {
    // Bytes compare unsigned, so 0x80 sorts above 0x7F.
    if (x[i] < y[i]) return -1;
    if (x[i] > y[i]) return 1;
  }
  return 0;
}

// The length wraps at 65536: 70000 characters give 4464.
uint16_t textLength(const char* text) { return static_cast<uint16_t>(std::strlen(text)); }

}  // namespace kv
