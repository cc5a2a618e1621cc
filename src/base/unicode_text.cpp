#include "base/unicode_text.h"

#include <algorithm>
#include <span>

#include "base/cp437.h"

namespace kv {

namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

struct UpperRun {
  char32_t first;
  char32_t last;
  int32_t delta;
  uint32_t stride;  // 1: every scalar of the run; 2: every other one (alternating case pairs)
};

#include "base/unicode_tables.inc"

// Characters that draw nothing but change how the text around them reads: bidi embeddings,
// overrides, isolates and marks, invisible separators, the byte order mark, interlinear
// annotation and tag characters. A name holding one is shown with a mark in its place so that
// what the user reads is what the name holds. The two joiners stay: emoji and scripts need them.
constexpr CodeRange kHiddenFormatRanges[] = {
    {0x00AD, 0x00AD}, {0x0600, 0x0605}, {0x061C, 0x061C}, {0x06DD, 0x06DD},
    {0x070F, 0x070F}, {0x0890, 0x0891}, {0x08E2, 0x08E2}, {0x180E, 0x180E},
    {0x200B, 0x200B}, {0x200E, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x206F},
    {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE007F},
};

bool inRanges(std::span<const CodeRange> ranges, char32_t c) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                             [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != ranges.begin() && c <= std::prev(it)->last;
}

// The length of the UTF-8 sequence a lead byte starts, 0 for a byte that starts none.
size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

void pushCell(std::vector<TextCell>& cells, char32_t c) {
  switch (charClass(c)) {
    case CharClass::narrow:
      cells.push_back({c, {}});
      break;
    case CharClass::wide:
      cells.push_back({c, {}});
      cells.push_back({kWideRightHalf, {}});
      break;
    case CharClass::unshown:
      cells.push_back({kUnshownMark, {}});
      break;
    case CharClass::combining: {
      if (cells.empty()) {
        cells.push_back({kUnshownMark, {}});
        break;
      }
      TextCell& base = cells.back().ch == kWideRightHalf ? cells[cells.size() - 2] : cells.back();
      if (base.ch == kUnshownMark && base.marks[0] == 0) break;  // nothing to join; the mark shows
      for (char32_t& m : base.marks) {
        if (m == 0) {
          m = c;
          break;
        }
      }
      break;
    }
  }
}

}  // namespace

CharClass charClass(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return CharClass::unshown;
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return CharClass::unshown;
  if (inRanges(kHiddenFormatRanges, c)) return CharClass::unshown;
  if (inRanges(kUnshownRanges, c)) return CharClass::unshown;
  if (inRanges(kZeroWidthRanges, c)) return CharClass::combining;
  if (inRanges(kWideRanges, c)) return CharClass::wide;
  return CharClass::narrow;
}

char32_t nextScalar(std::string_view text, size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  const size_t len = sequenceLength(lead);
  if (len == 1) {
    ++pos;
    return lead;
  }
  if (len == 0 || pos + len > text.size()) {
    ++pos;
    return kUnshownMark;
  }
  char32_t c = lead & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[pos + k]);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return kUnshownMark;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return kUnshownMark;
  }
  pos += len;
  return c;
}

std::u32string scalarsOf(std::string_view utf8) {
  std::u32string out;
  for (size_t pos = 0; pos < utf8.size();) out.push_back(nextScalar(utf8, pos));
  return out;
}

std::string utf8Of(std::u32string_view scalars) {
  std::string out;
  for (char32_t c : scalars) appendUtf8(out, c);
  return out;
}

std::vector<TextCell> textCells(std::string_view utf8) {
  std::vector<TextCell> cells;
  for (size_t pos = 0; pos < utf8.size();) pushCell(cells, nextScalar(utf8, pos));
  return cells;
}

// Counted as textCells lays the cells out, without making them: a mark adds a cell only when
// nothing is before it (it then shows as kUnshownMark); every other scalar adds one or two.
int textWidth(std::string_view utf8) {
  int width = 0;
  for (size_t pos = 0; pos < utf8.size();) {
    switch (charClass(nextScalar(utf8, pos))) {
      case CharClass::narrow:
      case CharClass::unshown:
        ++width;
        break;
      case CharClass::wide:
        width += 2;
        break;
      case CharClass::combining:
        if (width == 0) width = 1;
        break;
    }
  }
  return width;
}

std::vector<TextCell> fitCells(std::string_view utf8, int width) {
  width = std::max(width, 0);
  std::vector<TextCell> cells = textCells(utf8);
  if (static_cast<int>(cells.size()) > width) {
    size_t keep = width > 0 ? static_cast<size_t>(width - 1) : 0;
    // The right half of a wide character at the cut takes its left half with it.
    if (keep > 0 && keep < cells.size() && cells[keep].ch == kWideRightHalf) --keep;
    cells.resize(keep);
    if (width > 0) cells.push_back({kCutMark, {}});
  }
  cells.resize(static_cast<size_t>(width), TextCell{U' ', {}});
  return cells;
}

std::vector<TextCell> fitCellsKeepingEnd(std::string_view utf8, int width) {
  width = std::max(width, 0);
  std::vector<TextCell> cells = textCells(utf8);
  if (static_cast<int>(cells.size()) > width) {
    size_t drop = cells.size() - static_cast<size_t>(std::max(width - 1, 0));
    // A right half left at the front loses its character: it goes too.
    while (drop < cells.size() && cells[drop].ch == kWideRightHalf) ++drop;
    std::vector<TextCell> tail{{kCutMark, {}}};
    tail.insert(tail.end(), cells.begin() + static_cast<std::ptrdiff_t>(drop), cells.end());
    if (width == 0) tail.clear();
    cells = std::move(tail);
  }
  cells.resize(static_cast<size_t>(width), TextCell{U' ', {}});
  return cells;
}

std::vector<TextCell> pathCells(std::string_view utf8, int width) {
  width = std::max(width, 0);
  std::vector<TextCell> whole = textCells(utf8);
  if (static_cast<int>(whole.size()) <= width) return whole;
  const bool drive = utf8.size() > 2 && utf8[1] == ':' && static_cast<uint8_t>(utf8[0]) < 0x80 &&
                     width > 3;
  std::vector<TextCell> cells = drive ? textCells(utf8.substr(0, 2)) : std::vector<TextCell>{};
  std::vector<TextCell> end =
      fitCellsKeepingEnd(utf8.substr(cells.size()), width - static_cast<int>(cells.size()));
  cells.insert(cells.end(), end.begin(), end.end());
  while (!cells.empty() && cells.back().ch == U' ') cells.pop_back();
  return cells;
}

char32_t simpleUpper(char32_t c) {
  if (c < 0x61 || c > 0xFFFF) return c;
  auto it = std::upper_bound(std::begin(kUpperRuns), std::end(kUpperRuns), c,
                             [](char32_t v, const UpperRun& r) { return v < r.first; });
  if (it == std::begin(kUpperRuns)) return c;
  const UpperRun& run = *std::prev(it);
  if (c > run.last || (c - run.first) % run.stride != 0) return c;
  return static_cast<char32_t>(static_cast<int32_t>(c) + run.delta);
}

}  // namespace kv
