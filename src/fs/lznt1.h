// LZNT1 decoding of one NTFS compression unit.
#pragma once

#include <cstdint>
#include <span>

namespace kv {

// Decodes the stored chunks of one compression unit from `input` into `output`, producing at most
// `limit` bytes (capped at output.size()). Returns 1 when the unit was decoded (a zero chunk
// header, the end of the input, or `limit` bytes reached), 0 when the data is not valid LZNT1:
// a back reference at chunk position 0 or reaching before the chunk's start, a chunk running past
// 4,096 bytes, or output that would not fit in `output`. Nothing outside either span is touched.
uint16_t decompressUnit(std::span<uint8_t> output, std::span<const uint8_t> input, uint32_t limit);

}  // namespace kv
