#include "base/cp437.h"

#include <unordered_map>

namespace kv {

namespace {

const std::unordered_map<char32_t, uint8_t>& reverseTable() {
  static const std::unordered_map<char32_t, uint8_t> table = [] {
    std::unordered_map<char32_t, uint8_t> t;
    // Counting down lets the lowest byte win when two bytes share a character. Byte 0 gets no
    // entry.
    for (int i = 255; i >= 1; --i) t[kCp437[i]] = static_cast<uint8_t>(i);
    // Set last, so that printable ASCII maps to itself whatever kCp437 holds.
    for (int i = 0x20; i < 0x7F; ++i) t[static_cast<char32_t>(i)] = static_cast<uint8_t>(i);
    return t;
  }();
  return table;
}

}  // namespace

void appendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

int cp437FromUnicode(char32_t c) {
  const auto& t = reverseTable();
  auto it = t.find(c);
  return it == t.end() ? -1 : it->second;
}

std::string cp437ToUtf8(const std::string& text) {
  std::string out;
  for (unsigned char b : text) {
    // Names keep ASCII control bytes as they are rather than as glyphs.
    if (b < 0x80)
      out.push_back(static_cast<char>(b));
    else
      appendUtf8(out, kCp437[b]);
  }
  return out;
}

std::string utf8ToCp437(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    char32_t c;
    size_t len;
    if (b < 0x80) { c = b; len = 1; }
    else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; len = 2; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; len = 3; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; len = 4; }
    else { out.push_back('?'); ++i; continue; }
    // A lead byte that claims more bytes than are left gives one '?' and ends the conversion.
    if (i + len > text.size()) { out.push_back('?'); break; }
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cb = static_cast<unsigned char>(text[i + k]);
      if ((cb & 0xC0) != 0x80) { ok = false; break; }
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes E9h.
      c = (c << 6) | (cb & 0x3F);
    }
    // Only the lead byte is skipped, so the byte that broke the sequence is decoded afresh: C3 41
    // gives "?A".
    if (!ok) { out.push_back('?'); ++i; continue; }
    i += len;
    if (c < 0x80) { out.push_back(static_cast<char>(c)); continue; }
    int m = cp437FromUnicode(c);
    out.push_back(m < 0 ? '?' : static_cast<char>(m));
  }
  return out;
}

}  // namespace kv
