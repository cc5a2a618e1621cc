// The bytes a format parser sees: one candidate file, from its first byte, laid over one or two
// pieces of the area being carved (two when a fragmented file is tried with a continuation), and
// never further than the area's end or the format's cap.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace kv {

// Where a parser's bytes come from: contiguous bytes of the area from an offset on (as many as
// lie in one cached block, at least one below the area's end; empty at or past it).
class AreaWindow {
 public:
  virtual ~AreaWindow() = default;
  virtual std::span<const uint8_t> bytesAt(uint64_t areaOffset) = 0;
  virtual uint64_t areaBytes() const = 0;
};

// A piece of a candidate file: `length` bytes of the area from `areaOffset`.
struct AreaPiece {
  uint64_t areaOffset = 0;
  uint64_t length = 0;
};

class CarveBytes {
 public:
  // The file starts at `start` and runs at most `limit` bytes (already clipped to the area).
  CarveBytes(AreaWindow& window, uint64_t start, uint64_t limit);
  // A file whose first `firstLength` bytes lie at `start` and whose rest lies at `second`, up to
  // `limit` bytes in all (the rest clipped to the area).
  CarveBytes(AreaWindow& window, uint64_t start, uint64_t firstLength, uint64_t second,
             uint64_t limit);

  // How many bytes the parser may look at.
  uint64_t limit() const { return limit_; }
  bool has(uint64_t offset, uint64_t count) const {
    return offset <= limit_ && count <= limit_ - offset;
  }
  // Contiguous bytes from `offset` (clipped to the piece and the limit); empty at or past it.
  std::span<const uint8_t> at(uint64_t offset);
  // Exactly out.size() bytes from `offset`, or false (and nothing promised in `out`) when they
  // run past the limit.
  bool read(uint64_t offset, std::span<uint8_t> out);

  // Fields at `offset`: 0 when they run past the limit (callers check `has` where 0 would mislead).
  uint8_t u8(uint64_t offset);
  uint16_t be16(uint64_t offset);
  uint32_t be32(uint64_t offset);
  uint64_t be64(uint64_t offset);
  uint16_t le16(uint64_t offset);
  uint32_t le32(uint64_t offset);
  uint64_t le64(uint64_t offset);
  // Whether the bytes at `offset` are `text`.
  bool matches(uint64_t offset, std::string_view text);
  // The first offset at or after `from` where `text` lies wholly below `to` (and the limit);
  // `to` when there is none.
  uint64_t find(uint64_t from, uint64_t to, std::string_view text);

  // The CRC32 (as PNG, ZIP, XZ and 7z use it) of `count` bytes from `offset`, as far as they lie
  // below the limit.
  uint32_t crc32(uint64_t offset, uint64_t count);

  // The area offset of the file's byte at `offset` (for the pieces of a result).
  uint64_t areaOffsetOf(uint64_t offset) const;
  uint64_t firstPieceLength() const { return firstLength_; }

 private:
  AreaWindow& window_;
  uint64_t start_;
  uint64_t firstLength_;  // bytes of the first piece (all of limit_ for a single piece)
  uint64_t second_;       // area offset of the second piece
  uint64_t limit_;
};

}  // namespace kv
