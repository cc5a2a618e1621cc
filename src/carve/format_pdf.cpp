// PDF: from "%PDF-" to the last "%%EOF" of its incremental saves: after each end-of-file marker
// the file goes on only when what follows begins another update (an object, a cross-reference
// section, a trailer). A file is complete when its last marker follows a "startxref". The
// document's title and creation date come from its Info dictionary where it is not compressed.
#include <algorithm>
#include <string>
#include <vector>

#include "carve/carve_format.h"

namespace kv {

namespace {

constexpr std::string_view kEof = "%%EOF";
constexpr uint64_t kStartxrefReach = 64;    // "startxref NNN" stands just before %%EOF
constexpr uint64_t kInfoReach = 64 * 1024;  // where the Info dictionary is looked for: each end
constexpr size_t kMaxTitleBytes = 200;

bool isSpace(uint8_t c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == 0; }

// Whether the bytes at `pos` begin an incremental update: "N G obj", "xref" or "trailer".
bool beginsUpdate(CarveBytes& b, uint64_t pos) {
  if (b.matches(pos, "xref") || b.matches(pos, "trailer") || b.matches(pos, "%")) return true;
  uint64_t p = pos;
  while (p < pos + 10 && b.has(p, 1) && b.u8(p) >= '0' && b.u8(p) <= '9') ++p;
  if (p == pos || b.u8(p) != ' ') return false;
  uint64_t q = p + 1;
  while (q < p + 7 && b.has(q, 1) && b.u8(q) >= '0' && b.u8(q) <= '9') ++q;
  return q > p + 1 && b.matches(q, " obj");
}

// UTF-16BE (after its byte-order mark) to UTF-8, for the characters of the Basic Multilingual
// Plane.
std::string utf16beToUtf8(std::string_view s) {
  std::string out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    auto c = static_cast<uint32_t>(static_cast<uint8_t>(s[i]) << 8 | static_cast<uint8_t>(s[i + 1]));
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0xD800 || c > 0xDFFF) {
      out.push_back(static_cast<char>(0xE0 | c >> 12));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The string object that follows a key in `text` from `at`: a literal "(...)" with its escapes or
// a hexadecimal "<...>", decoded; UTF-16 with its mark made UTF-8.
std::string stringAfter(std::string_view text, size_t at) {
  while (at < text.size() && isSpace(static_cast<uint8_t>(text[at]))) ++at;
  std::string raw;
  if (at < text.size() && text[at] == '(') {
    int depth = 1;
    for (size_t i = at + 1; i < text.size() && raw.size() < 2 * kMaxTitleBytes; ++i) {
      char c = text[i];
      if (c == '\\' && i + 1 < text.size()) {
        char e = text[++i];
        if (e >= '0' && e <= '7') {
          int v = e - '0';
          for (int k = 0; k < 2 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7'; ++k)
            v = v * 8 + (text[++i] - '0');
          raw.push_back(static_cast<char>(v));
        } else {
          raw.push_back(e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e);
        }
        continue;
      }
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) break;
      raw.push_back(c);
    }
  } else if (at < text.size() && text[at] == '<') {
    int high = -1;
    for (size_t i = at + 1; i < text.size() && text[i] != '>' && raw.size() < 2 * kMaxTitleBytes; ++i) {
      int v = hexValue(text[i]);
      if (v < 0) continue;
      if (high < 0) {
        high = v;
      } else {
        raw.push_back(static_cast<char>(high << 4 | v));
        high = -1;
      }
    }
  }
  if (raw.size() >= 2 && static_cast<uint8_t>(raw[0]) == 0xFE && static_cast<uint8_t>(raw[1]) == 0xFF)
    return utf16beToUtf8(std::string_view(raw).substr(2));
  return raw;
}

// "D:YYYYMMDDHHmmSS..." as seconds since 1970 (the offset from UTC left aside); 0 when unsound.
int64_t pdfDate(std::string_view d) {
  if (d.substr(0, 2) == "D:") d.remove_prefix(2);
  auto num = [&](size_t at, size_t n, int fallback) {
    if (d.size() < at + n) return fallback;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (d[i] < '0' || d[i] > '9') return -1;
      v = v * 10 + (d[i] - '0');
    }
    return v;
  };
  if (d.size() < 8) return 0;
  return civilSeconds(num(0, 4, -1), num(4, 2, 1), num(6, 2, 1), num(8, 2, 0), num(10, 2, 0),
                      num(12, 2, 0));
}

void readInfo(CarveBytes& b, uint64_t from, uint64_t to, CarveMeta& meta) {
  std::string text(static_cast<size_t>(to - from), '\0');
  if (!b.read(from, std::span<uint8_t>(reinterpret_cast<uint8_t*>(text.data()), text.size()))) return;
  if (meta.title.empty())
    if (size_t at = text.rfind("/Title"); at != std::string::npos) meta.title = stringAfter(text, at + 6);
  if (meta.time == 0)
    if (size_t at = text.rfind("/CreationDate"); at != std::string::npos)
      meta.time = pdfDate(stringAfter(text, at + 13));
}

}  // namespace

CarveFind parsePdf(CarveBytes& b) {
  if (!b.matches(0, "%PDF-") || !b.has(0, 8) || b.u8(5) < '1' || b.u8(5) > '2' || b.u8(6) != '.')
    return {};
  uint64_t end = 0;
  bool trailer = false;
  uint64_t pos = 8;
  uint64_t bound = b.limit();
  // Each turn moves past one end-of-file marker. Another document's start bounds the search, so
  // two documents are never taken as one.
  for (;;) {
    uint64_t at = b.find(pos, bound, kEof);
    if (uint64_t other = b.find(pos, at, "%PDF-"); other < at) {
      bound = other;
      break;
    }
    if (at >= bound) break;
    uint64_t after = at + kEof.size();
    uint64_t back = at > kStartxrefReach ? at - kStartxrefReach : 0;
    trailer = b.find(back, at, "startxref") < at;
    while (after < bound && b.has(after, 1) && (b.u8(after) == '\r' || b.u8(after) == '\n')) ++after;
    end = after;
    uint64_t next = after;
    while (next < after + 16 && next < bound && b.has(next, 1) && isSpace(b.u8(next)) && b.u8(next) != 0) ++next;
    if (next >= bound || !beginsUpdate(b, next)) break;
    pos = next;
  }
  CarveFind f;
  if (end == 0) {
    f = partialFind(firstZeroSector(b, 8, bound));
  } else {
    f = trailer ? completeFind(end) : partialFind(end);
    readInfo(b, end > kInfoReach ? end - kInfoReach : 0, end, f.meta);
  }
  readInfo(b, 0, std::min(f.length, kInfoReach), f.meta);
  return f;
}

}  // namespace kv
