// FLAC: the metadata blocks (STREAMINFO first) and then the audio frames, each from its sync
// code and a header whose CRC-8 checks to the CRC-16 that ends it. Where the stream says how many
// samples it holds, the file ends with the frame that brings them all; else with the last frame
// whose CRC checks.
#include <algorithm>
#include <array>

#include "carve/carve_format.h"

namespace kv {

namespace {

constexpr uint32_t kMaxMetadataBlocks = 1024;
// The largest a frame can be when STREAMINFO does not say (65,535 samples of 8 channels of 32
// bits, uncompressed, with its headers).
constexpr uint64_t kMaxFrameBytes = 2u << 20;

constexpr std::array<uint16_t, 256> crc16Table() {
  std::array<uint16_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 8;
    for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1;
    t[i] = static_cast<uint16_t>(c);
  }
  return t;
}
constexpr auto kCrc16 = crc16Table();

uint8_t crc8(CarveBytes& b, uint64_t from, uint64_t count) {
  uint32_t c = 0;
  for (uint64_t i = 0; i < count; ++i) {
    c ^= b.u8(from + i);
    for (int k = 0; k < 8; ++k) c = (c & 0x80) ? ((c << 1) ^ 0x07) & 0xFF : (c << 1) & 0xFF;
  }
  return static_cast<uint8_t>(c);
}

// The frame header at `at`: its length (to its CRC-8, included) and the samples it holds per
// channel; 0 when there is none there.
uint32_t frameHeader(CarveBytes& b, uint64_t at, uint32_t& samples) {
  if (!b.has(at, 16) || b.u8(at) != 0xFF || (b.u8(at + 1) & 0xFE) != 0xF8) return 0;
  const uint8_t sizeCode = b.u8(at + 2) >> 4, rateCode = b.u8(at + 2) & 0x0F;
  const uint8_t channels = b.u8(at + 3) >> 4, depth = (b.u8(at + 3) >> 1) & 0x07;
  if (sizeCode == 0 || rateCode == 0x0F || channels > 10 || depth == 3 || (b.u8(at + 3) & 1))
    return 0;
  // The frame or sample number, coded as UTF-8 is (up to 36 bits).
  uint64_t pos = at + 4;
  const uint8_t lead = b.u8(pos);
  uint32_t follow = 0;
  if (lead < 0x80) follow = 0;
  else if ((lead & 0xE0) == 0xC0) follow = 1;
  else if ((lead & 0xF0) == 0xE0) follow = 2;
  else if ((lead & 0xF8) == 0xF0) follow = 3;
  else if ((lead & 0xFC) == 0xF8) follow = 4;
  else if ((lead & 0xFE) == 0xFC) follow = 5;
  else if (lead == 0xFE) follow = 6;
  else return 0;
  for (uint32_t i = 1; i <= follow; ++i)
    if ((b.u8(pos + i) & 0xC0) != 0x80) return 0;
  pos += 1 + follow;
  if (sizeCode == 1) samples = 192;
  else if (sizeCode <= 5) samples = 576u << (sizeCode - 2);
  else if (sizeCode == 6) samples = b.u8(pos++) + 1u;
  else if (sizeCode == 7) samples = b.be16((pos += 2) - 2) + 1u;
  else samples = 256u << (sizeCode - 8);
  if (rateCode == 12) pos += 1;
  else if (rateCode == 13 || rateCode == 14) pos += 2;
  if (crc8(b, at, pos - at) != b.u8(pos)) return 0;
  return static_cast<uint32_t>(pos + 1 - at);
}

}  // namespace

CarveFind parseFlac(CarveBytes& b) {
  if (!b.matches(0, "fLaC") || b.u8(4) & 0x7F || (b.be32(4) & 0xFFFFFF) != 34) return {};
  // STREAMINFO: the largest frame (24 bits at 10) and the samples in all (36 bits at 21).
  const uint64_t maxFrame = (b.be32(14) >> 8) != 0 ? (b.be32(14) >> 8) : kMaxFrameBytes;
  const uint64_t totalSamples = (uint64_t{b.u8(21)} & 0x0F) << 32 | b.be32(22);
  if (!b.has(0, 42)) return partialFind(b.limit());
  uint64_t pos = 4;
  for (uint32_t n = 0;; ++n) {
    if (n == kMaxMetadataBlocks || !b.has(pos, 4)) return partialFind(std::min(pos, b.limit()));
    const uint32_t header = b.be32(pos);
    pos += 4 + (header & 0xFFFFFF);
    if ((header >> 24 & 0x7F) == 0x7F) return {};  // an invalid block type
    if (header >> 31) break;
  }
  if (pos > b.limit()) return partialFind(b.limit());
  // The frames: each ends where the CRC-16 of its bytes, its own CRC included, comes to zero and
  // the next frame (or the stream's end) follows.
  uint64_t samples = 0;
  uint64_t frames = 0;
  uint32_t inFrame = 0;
  for (;;) {
    if (totalSamples != 0 && samples >= totalSamples)
      return frames != 0 && samples == totalSamples ? completeFind(pos) : partialFind(pos);
    const uint32_t headerBytes = frameHeader(b, pos, inFrame);
    if (headerBytes == 0) {
      if (totalSamples == 0 && frames != 0) return completeFind(pos);
      return partialFind(pos);
    }
    uint32_t crc = 0;
    uint64_t end = 0;
    const uint64_t limit = pos + std::min<uint64_t>(maxFrame, b.limit() - pos);
    for (uint64_t at = pos; at < limit;) {
      std::span<const uint8_t> run = b.at(at);
      if (run.empty()) break;
      run = run.first(static_cast<size_t>(std::min<uint64_t>(run.size(), limit - at)));
      for (size_t i = 0; i < run.size(); ++i) {
        crc = ((crc << 8) ^ kCrc16[((crc >> 8) ^ run[i]) & 0xFF]) & 0xFFFF;
        const uint64_t next = at + i + 1;
        if (crc != 0 || next < pos + headerBytes + 2) continue;
        uint32_t ignored = 0;
        const bool lastOne = totalSamples != 0 && samples + inFrame >= totalSamples;
        if (lastOne || frameHeader(b, next, ignored) != 0) {
          end = next;
          break;
        }
      }
      if (end != 0) break;
      at += run.size();
    }
    if (end == 0) return frames != 0 ? partialFind(pos) : partialFind(pos + headerBytes);
    samples += inFrame;
    ++frames;
    pos = end;
  }
}

}  // namespace kv
