// Unicode text as the screen shows it: UTF-8 decoded leniently into scalars, the number of
// terminal cells each scalar takes, the cells a name occupies in a column of a given width, and
// the simple upper-case mapping that name comparisons fold by.
//
// Widths come from a table generated from the Unicode data of the C library
// (scripts/gen_unicode_tables.c), so they are the same on every terminal and in every locale.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// How a scalar is shown. Controls (C0, DEL, C1), bidi controls and other invisible format
// characters, surrogates, noncharacters and unassigned code points are never sent to the
// terminal: each is shown as one kUnshownMark cell.
enum class CharClass : uint8_t { narrow, wide, combining, unshown };
CharClass charClass(char32_t c);

inline constexpr char32_t kUnshownMark = U'\uFFFD';  // stands for a character not shown
inline constexpr char32_t kCutMark = U'\u2026';      // ends a name cut at its column's edge
// The cell to the right of a wide character: it belongs to the character to its left.
inline constexpr char32_t kWideRightHalf = 0x110000;
// Combining marks kept on one cell; further ones are dropped (the base stays visible).
inline constexpr int kMaxCellMarks = 2;

// One screen cell of Unicode text: a scalar (or kWideRightHalf) and the marks joined to it.
struct TextCell {
  char32_t ch = 0;
  std::array<char32_t, kMaxCellMarks> marks{};
  bool operator==(const TextCell&) const = default;
};

// The next scalar of text at pos, advancing pos by at least one byte; a byte that starts no
// valid UTF-8 sequence (overlong forms, surrogates and values past U+10FFFF included) gives
// kUnshownMark and is passed over alone.
char32_t nextScalar(std::string_view text, size_t& pos);
std::u32string scalarsOf(std::string_view utf8);
std::string utf8Of(std::u32string_view scalars);

// The cells of text, one per narrow or unshown character and two per wide one, marks joined to
// the character before them (a mark with nothing before it is shown as kUnshownMark).
std::vector<TextCell> textCells(std::string_view utf8);
// How many cells text takes.
int textWidth(std::string_view utf8);

// text laid out in exactly width cells: padded with spaces when it is shorter; otherwise cut so
// that its last cell is kCutMark, a wide character that would straddle the cut going with it.
std::vector<TextCell> fitCells(std::string_view utf8, int width);
// The same for text that keeps its end (a path): kCutMark first, then as much of the end as fits.
std::vector<TextCell> fitCellsKeepingEnd(std::string_view utf8, int width);

// A path in at most width cells, not padded: whole when it fits; else its drive ("D:") kept,
// then kCutMark and as much of its end as fits.
std::vector<TextCell> pathCells(std::string_view utf8, int width);

// The simple upper-case form of c (one scalar to one, as Unicode's UnicodeData gives it for the
// Basic Multilingual Plane); c itself when it has none.
char32_t simpleUpper(char32_t c);

}  // namespace kv
