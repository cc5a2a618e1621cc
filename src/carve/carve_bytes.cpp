#include "carve/carve_bytes.h"

#include <algorithm>

#include "disk/gpt.h"

namespace kv {

CarveBytes::CarveBytes(AreaWindow& window, uint64_t start, uint64_t limit)
    : window_(window), start_(start), firstLength_(limit), second_(0), limit_(limit) {}

CarveBytes::CarveBytes(AreaWindow& window, uint64_t start, uint64_t firstLength, uint64_t second,
                       uint64_t limit)
    : window_(window), start_(start), firstLength_(firstLength), second_(second), limit_(limit) {
  uint64_t area = window.areaBytes();
  uint64_t rest = second < area ? area - second : 0;
  if (firstLength_ > limit_) firstLength_ = limit_;
  if (limit_ - firstLength_ > rest) limit_ = firstLength_ + rest;
}

uint64_t CarveBytes::areaOffsetOf(uint64_t offset) const {
  return offset < firstLength_ ? start_ + offset : second_ + (offset - firstLength_);
}

std::span<const uint8_t> CarveBytes::at(uint64_t offset) {
  if (offset >= limit_) return {};
  uint64_t pieceEnd = offset < firstLength_ ? firstLength_ : limit_;
  std::span<const uint8_t> got = window_.bytesAt(areaOffsetOf(offset));
  uint64_t room = pieceEnd - offset;
  return got.size() > room ? got.first(static_cast<size_t>(room)) : got;
}

bool CarveBytes::read(uint64_t offset, std::span<uint8_t> out) {
  if (!has(offset, out.size())) return false;
  size_t done = 0;
  while (done < out.size()) {
    std::span<const uint8_t> got = at(offset + done);
    if (got.empty()) return false;
    size_t n = std::min(got.size(), out.size() - done);
    std::memcpy(out.data() + done, got.data(), n);
    done += n;
  }
  return true;
}

namespace {

template <size_t N>
std::array<uint8_t, N> fetch(CarveBytes& b, uint64_t offset) {
  std::array<uint8_t, N> v{};
  if (!b.read(offset, v)) v.fill(0);
  return v;
}

}  // namespace

uint8_t CarveBytes::u8(uint64_t offset) { return fetch<1>(*this, offset)[0]; }

uint16_t CarveBytes::be16(uint64_t offset) {
  auto v = fetch<2>(*this, offset);
  return static_cast<uint16_t>(v[0] << 8 | v[1]);
}

uint32_t CarveBytes::be32(uint64_t offset) {
  auto v = fetch<4>(*this, offset);
  return static_cast<uint32_t>(v[0]) << 24 | static_cast<uint32_t>(v[1]) << 16 |
         static_cast<uint32_t>(v[2]) << 8 | v[3];
}

uint64_t CarveBytes::be64(uint64_t offset) {
  return static_cast<uint64_t>(be32(offset)) << 32 | be32(offset + 4);
}

uint16_t CarveBytes::le16(uint64_t offset) {
  auto v = fetch<2>(*this, offset);
  return static_cast<uint16_t>(v[1] << 8 | v[0]);
}

uint32_t CarveBytes::le32(uint64_t offset) {
  auto v = fetch<4>(*this, offset);
  return static_cast<uint32_t>(v[3]) << 24 | static_cast<uint32_t>(v[2]) << 16 |
         static_cast<uint32_t>(v[1]) << 8 | v[0];
}

uint64_t CarveBytes::le64(uint64_t offset) {
  return static_cast<uint64_t>(le32(offset + 4)) << 32 | le32(offset);
}

bool CarveBytes::matches(uint64_t offset, std::string_view text) {
  if (!has(offset, text.size())) return false;
  std::array<uint8_t, 64> buf{};
  if (text.size() > buf.size()) return false;
  if (!read(offset, std::span<uint8_t>(buf).first(text.size()))) return false;
  return std::memcmp(buf.data(), text.data(), text.size()) == 0;
}

uint32_t CarveBytes::crc32(uint64_t offset, uint64_t count) {
  uint32_t crc = 0;
  while (count > 0) {
    std::span<const uint8_t> got = at(offset);
    if (got.empty()) break;
    size_t n = static_cast<size_t>(std::min<uint64_t>(got.size(), count));
    crc = crc32Update(crc, got.first(n));
    offset += n;
    count -= n;
  }
  return crc;
}

uint64_t CarveBytes::find(uint64_t from, uint64_t to, std::string_view text) {
  if (text.empty()) return to;
  to = std::min(to, limit_);
  const auto first = static_cast<uint8_t>(text[0]);
  uint64_t pos = from;
  while (pos < to && has(pos, text.size())) {
    std::span<const uint8_t> got = at(pos);
    if (got.empty()) break;
    size_t span = static_cast<size_t>(std::min<uint64_t>(got.size(), to - pos));
    const void* hit = std::memchr(got.data(), first, span);
    if (hit == nullptr) {
      pos += span;
      continue;
    }
    pos += static_cast<size_t>(static_cast<const uint8_t*>(hit) - got.data());
    if (pos + text.size() > to) break;
    if (matches(pos, text)) return pos;
    ++pos;
  }
  return to;
}

}  // namespace kv
