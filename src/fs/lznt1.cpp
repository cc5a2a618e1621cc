#include "fs/lznt1.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"

namespace kv {

namespace {

constexpr uint32_t kChunkBytes = 4096;
constexpr uint16_t kChunkSizeMask = 0x0FFF;
constexpr uint16_t kChunkCompressed = 0x8000;

enum class ChunkResult { next, done, invalid };

// Splits a back-reference word at chunk position `pos` (1..4096): 4 distance bits at positions
// 1-16, one more for every doubling of the position, up to 12 at 2049-4096.
void splitReference(uint16_t word, uint32_t pos, uint32_t& length, uint32_t& distance) {
  uint32_t lengthBits = 12;
  uint32_t mask = 0x0FFF;
  for (uint32_t p = pos - 1; p >= 16 && lengthBits > 4; p >>= 1) {
    mask >>= 1;
    --lengthBits;
  }
  length = (word & mask) + 3;
  distance = (static_cast<uint32_t>(word) >> lengthBits) + 1;
}

class UnitDecoder {
 public:
  UnitDecoder(std::span<uint8_t> out, std::span<const uint8_t> in, uint32_t limit)
      : out_(out), in_(in), limit_(std::min<size_t>(limit, out.size())) {}

  uint16_t run() {
    if (limit_ == 0) return 1;
    // Each chunk consumes at least three input bytes, so the walk ends with the input.
    while (inPos_ + 2 <= in_.size()) {
      uint16_t header = le16(in_, inPos_);
      uint32_t sizeBits = header & kChunkSizeMask;
      if (sizeBits == 0) return 1;
      size_t end = inPos_ + 2 + sizeBits;  // input position of the chunk's last byte
      inPos_ += 2;
      ChunkResult r = (header & kChunkCompressed) ? compressedChunk(end) : storedChunk();
      if (r == ChunkResult::done) return 1;
      if (r == ChunkResult::invalid) return 0;
    }
    return 1;
  }

 private:
  // A stored chunk is always 4,096 bytes, whatever its size field says; input past the end of
  // the buffer reads as the zeros that the caller's cleared output already holds.
  ChunkResult storedChunk() {
    size_t room = out_.size() - total_;
    size_t available = inPos_ < in_.size() ? in_.size() - inPos_ : 0;
    size_t n = std::min<size_t>({kChunkBytes, room, available});
    if (n > 0) std::memcpy(out_.data() + total_, in_.data() + inPos_, n);
    inPos_ += kChunkBytes;
    if (kChunkBytes >= limit_ - total_) {
      total_ = limit_;
      return ChunkResult::done;
    }
    total_ += kChunkBytes;
    return ChunkResult::next;
  }

  ChunkResult compressedChunk(size_t end) {
    const size_t chunkBase = total_;
    uint32_t pos = 0;
    uint32_t tag = 0;
    int tagBits = 0;
    size_t inEnd = std::min(end + 1, in_.size());  // one past the last usable input byte
    while (inPos_ < inEnd) {
      if (pos > kChunkBytes) return ChunkResult::invalid;
      if (tagBits == 0) {
        tag = in_[inPos_++];
        tagBits = 8;
        if (inPos_ >= inEnd) break;  // the tag byte was the chunk's last byte
      }
      if ((tag & 1) == 0) {
        if (chunkBase + pos >= out_.size()) return ChunkResult::invalid;
        out_[chunkBase + pos] = in_[inPos_++];
        ++pos;
        if (++total_ >= limit_) return ChunkResult::done;
      } else {
        if (inPos_ + 2 > inEnd) break;  // a reference cut by the end of the input
        uint16_t word = le16(in_, inPos_);
        inPos_ += 2;
        if (pos == 0) return ChunkResult::invalid;
        uint32_t length = 0;
        uint32_t distance = 0;
        splitReference(word, pos, length, distance);
        if (distance > pos) return ChunkResult::invalid;
        for (uint32_t k = 0; k < length; ++k) {
          size_t at = chunkBase + pos;
          if (at >= out_.size()) return ChunkResult::invalid;
          out_[at] = out_[at - distance];
          ++pos;
          if (++total_ >= limit_) return ChunkResult::done;
        }
      }
      tag >>= 1;
      --tagBits;
    }
    if (pos > kChunkBytes) return ChunkResult::invalid;
    inPos_ = end + 1;
    return ChunkResult::next;
  }

  std::span<uint8_t> out_;
  std::span<const uint8_t> in_;
  size_t limit_;
  size_t inPos_ = 0;
  size_t total_ = 0;
};

}  // namespace

uint16_t decompressUnit(std::span<uint8_t> output, std::span<const uint8_t> input,
                        uint32_t limit) {
  return UnitDecoder(output, input, limit).run();
}

}  // namespace kv
