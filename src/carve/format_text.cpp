// Text (UTF-8 or plain ASCII, which has no signature): tried at a block start where no other
// format's signature stands. It runs block by block while the blocks are text and ends in the
// first block that is not: at its first byte that is not text, or where the zeros after the end
// of a file start. A text that ends within the area is complete; one the cap cuts is partial.
#include <array>
#include <cctype>

#include "carve/carve_format.h"

namespace kv {

namespace {

constexpr uint64_t kBlock = 512;
constexpr uint64_t kMinTextBytes = 16;

// How many bytes from `at` are text (up to `count`): printable ASCII, tab, line ends, form feed
// and valid UTF-8 sequences; a sequence cut by the end of the span counts as text.
size_t textBytes(std::span<const uint8_t> s) {
  size_t i = 0;
  while (i < s.size()) {
    uint8_t c = s[i];
    if (c >= 0x20 && c < 0x7F) {
      ++i;
      continue;
    }
    if (c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      ++i;
      continue;
    }
    size_t n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || (c == 0xC0 || c == 0xC1)) return i;
    if (i + n > s.size()) return s.size();
    for (size_t k = 1; k < n; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return i;
    i += n;
  }
  return i;
}

std::string_view textKind(CarveBytes& b) {
  std::array<uint8_t, 64> head{};
  size_t n = std::min<uint64_t>(head.size(), b.limit());
  b.read(0, std::span<uint8_t>(head).first(n));
  std::string_view t(reinterpret_cast<const char*>(head.data()), n);
  size_t skip = t.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  t.remove_prefix(skip);
  while (!t.empty() && (t[0] == ' ' || t[0] == '\n' || t[0] == '\r' || t[0] == '\t')) t.remove_prefix(1);
  auto starts = [&](std::string_view p) {
    if (t.size() < p.size()) return false;
    for (size_t i = 0; i < p.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(t[i])) != p[i]) return false;
    return true;
  };
  if (starts("<!doctype html") || starts("<html")) return "html";
  if (starts("<?xml")) return "xml";
  if (starts("#!")) return "sh";
  return {};
}

}  // namespace

CarveFind parseText(CarveBytes& b) {
  uint64_t pos = 0;
  size_t carry = 0;  // continuation bytes the next block must start with
  // Each block moves the walk on by a block, or ends it.
  while (b.has(pos, 1)) {
    std::array<uint8_t, kBlock> block{};
    size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, b.limit() - pos));
    if (!b.read(pos, std::span<uint8_t>(block).first(n))) break;
    // A character cut by the block before goes on here with its continuation bytes.
    size_t carried = 0;
    while (carried < carry && carried < n && (block[carried] & 0xC0) == 0x80) ++carried;
    if (carried < carry && carried < n) return pos + carried < kMinTextBytes ? CarveFind{} : completeFind(pos - (carry - carried));
    size_t text = carried + textBytes(std::span<const uint8_t>(block).subspan(carried, n - carried));
    carry = 0;
    for (size_t back = 1; back <= 3 && back <= n && text == n; ++back) {
      uint8_t c = block[n - back];
      if ((c & 0xC0) == 0x80) continue;
      size_t need = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
      if (need > back) carry = need - back;
      break;
    }
    if (text < n) {
      uint64_t end = pos + text;
      if (end < kMinTextBytes) return {};
      // The rest of a file's last block: zeros, or what was there before (another kind of data).
      CarveFind f = completeFind(end);
      f.extension = textKind(b);
      return f;
    }
    pos += n;
  }
  if (pos < kMinTextBytes) return {};
  CarveFind f = partialFind(pos);  // cut by the cap or the area's end
  f.extension = textKind(b);
  return f;
}

}  // namespace kv
