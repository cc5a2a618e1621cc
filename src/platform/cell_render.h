// How one cell of the 80 x 25 page becomes a terminal cell: the character to draw, the colour
// pair to ask for and the video attributes. Pure functions; the terminal console turns the
// results into ncurses calls.
#pragma once

#include <cstdint>
#include <vector>

namespace kv {

// DOS colour numbers count blue as 1 and red as 4; curses (and ANSI) the other way round.
// Swapping bits 0 and 2 maps one onto the other, both ways; bit 3 (bright) stays.
constexpr int terminalColour(int dosColour) {
  return (dosColour & 0x0A) | ((dosColour & 1) << 2) | ((dosColour >> 2) & 1);
}

// What the terminal can show: 16 colours for foreground and background, 8 colours (bright
// foregrounds become bold, bright backgrounds fold onto the normal eight), or none.
enum class ColourDepth : uint8_t { mono, eight, sixteen };
ColourDepth colourDepthFor(bool hasColours, int colours);

// Video attributes, turned into A_BOLD / A_REVERSE by the console.
inline constexpr uint8_t kCellBold = 1;
inline constexpr uint8_t kCellReverse = 2;

struct CellColours {
  int fg = 7;  // terminal colour numbers
  int bg = 0;
  uint8_t attrs = 0;
  bool operator==(const CellColours&) const = default;
};

// Folds a page attribute byte (background x 16 + foreground) onto the terminal's colours.
// Without colours, light backgrounds (light grey, white: selection bars, help, input boxes)
// show in reverse video and bright foregrounds in bold; everything else is plain.
CellColours foldColours(uint8_t attr, ColourDepth depth);

// Line-drawing and symbol glyphs for terminals whose locale is not UTF-8; the console maps them
// onto the ncurses ACS_* characters. Double lines fold onto single ones.
enum class LineGlyph : uint8_t {
  none,
  hline,
  vline,
  ulcorner,
  urcorner,
  llcorner,
  lrcorner,
  ltee,
  rtee,
  ttee,
  btee,
  plus,
  block,
  ckboard,
  uarrow,
  darrow,
  larrow,
  rarrow,
  bullet,
  diamond,
  degree,
  plminus,
  lequal,
  gequal,
  pi,
  sterling,
};

struct CellGlyph {
  char32_t ch = U' ';                 // character to draw (used when line is none)
  LineGlyph line = LineGlyph::none;   // ACS glyph to draw instead
  bool operator==(const CellGlyph&) const = default;
};

// The glyph of a code page 437 byte. In a UTF-8 locale every byte shows its Unicode character
// (00h as a space); otherwise lines, blocks and arrows use the ACS glyphs and everything else a
// plain ASCII look-alike (accented letters lose their accents).
CellGlyph glyphFor(uint8_t byte, bool utf8);

struct RenderedCell {
  CellGlyph glyph;
  CellColours colours;
  bool operator==(const RenderedCell&) const = default;
};

RenderedCell renderCell(uint8_t ch, uint8_t attr, ColourDepth depth, bool utf8);

// Colour pairs allocated on first use. Pair 0 is fixed by curses as white on black and serves
// that combination; pairs 1 to maxPairs - 1 are handed out in order. When they run out, further
// combinations get pair 0 rather than overwriting a pair that cells on screen still use.
class ColourPairs {
 public:
  explicit ColourPairs(int maxPairs) : maxPairs_(maxPairs) {}

  struct Slot {
    int pair = 0;
    bool fresh = false;  // the caller must init_pair(pair, fg, bg) before use
  };
  Slot acquire(int fg, int bg);
  void reset(int maxPairs);

 private:
  int maxPairs_;
  // Pair number for each fg (0-15) x bg (0-15) combination; 0 while unassigned.
  std::vector<int> assigned_ = std::vector<int>(256, 0);
  int next_ = 1;
};

// The terminal must show the whole page.
constexpr bool terminalLargeEnough(int lines, int columns) {
  return lines >= 25 && columns >= 80;
}

}  // namespace kv
