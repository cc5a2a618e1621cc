/*
 * Checks how a character byte and a DOS attribute byte become something a terminal can draw:
 * colours are renumbered and folded to the terminal's depth, bytes become glyphs, and each colour
 * combination gets a curses pair number. Most tests are tables of independent calls, so their rows
 * can be reordered or extended freely. The ColourPairs tests are different: the object remembers
 * earlier requests, so the expected numbers follow from the order of the acquire calls before
 * them.
 */
#include "platform/cell_render.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(CellRender, DosColoursMapToTerminalColours) {
  // DOS: 0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 grey (+8 bright).
  // Terminal: 0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white.
  const int expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int dos = 0; dos < 16; ++dos) {
    SCOPED_TRACE(dos);
    EXPECT_EQ(terminalColour(dos), expected[dos]);
    // The mapping swaps the bits worth 1 and 4 and leaves the other two alone, so applying it
    // twice gives the start value back: 6 becomes 3, and 3 becomes 6.
    EXPECT_EQ(terminalColour(terminalColour(dos)), dos);
  }
}

TEST(CellRender, ColourFolding) {
  struct Case {
    const char* name;
    uint8_t attr;
    ColourDepth depth;
    // Foreground, background and flags in that order, with the colours already in terminal
    // numbering.
    CellColours expected;
  };
  // The low four bits of the attribute are the foreground and the high four the background. 31 is
  // 1Fh, so foreground 15 stays 15 and DOS background 1 becomes 4. At eight colours a bright
  // foreground loses 8 and gains bold, while a bright background just loses 8: 159 is 9Fh, whose
  // background goes from 9 to 12 to 4. In mono, backgrounds 7 and 15 turn into reverse, but 1 does
  // not.
  const Case cases[] = {
      {"panel, 16 colours", 31, ColourDepth::sixteen, {15, 4, 0}},
      {"panel, 8 colours: bright fg is bold", 31, ColourDepth::eight, {7, 4, kCellBold}},
      {"dialog, 8 colours", 63, ColourDepth::eight, {7, 6, kCellBold}},
      {"yellow on blue, 8 colours", 30, ColourDepth::eight, {3, 4, kCellBold}},
      {"alert, 16 colours", 79, ColourDepth::sixteen, {15, 1, 0}},
      {"select bar, 16 colours: bright bg kept", 241, ColourDepth::sixteen, {4, 15, 0}},
      {"select bar, 8 colours: bright bg folded", 241, ColourDepth::eight, {4, 7, 0}},
      {"focused button, 8 colours", 159, ColourDepth::eight, {7, 4, kCellBold}},
      {"help, 8 colours", 112, ColourDepth::eight, {0, 7, 0}},
      {"grey on black is pair 0 colours", 7, ColourDepth::eight, {7, 0, 0}},
      {"mono panel plain bold", 31, ColourDepth::mono, {7, 0, kCellBold}},
      {"mono select bar reversed", 241, ColourDepth::mono, {7, 0, kCellReverse}},
      {"mono input reversed and bold", 127, ColourDepth::mono, {7, 0, kCellBold | kCellReverse}},
      {"mono help reversed", 112, ColourDepth::mono, {7, 0, kCellReverse}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(foldColours(c.attr, c.depth), c.expected);
  }
}

TEST(CellRender, ColourDepthFromTerminal) {
  EXPECT_EQ(colourDepthFor(true, 256), ColourDepth::sixteen);
  EXPECT_EQ(colourDepthFor(true, 16), ColourDepth::sixteen);
  EXPECT_EQ(colourDepthFor(true, 8), ColourDepth::eight);
  // Neither input is enough alone: a count of 8 does not help without colour support, and two
  // colours are too few even with it.
  EXPECT_EQ(colourDepthFor(false, 8), ColourDepth::mono);
  EXPECT_EQ(colourDepthFor(true, 2), ColourDepth::mono);
}

TEST(CellRender, Glyphs) {
  struct Case {
    const char* name;
    uint8_t byte;
    bool utf8;
    // With UTF-8 the code point says everything and the LineGlyph stays none. Without it the
    // character is a plain ASCII fallback, and the LineGlyph names the shape for a terminal that
    // can draw lines.
    CellGlyph expected;
  };
  const Case cases[] = {
      {"NUL is a space", 0x00, true, {U' ', LineGlyph::none}},
      {"control glyph 10h", 0x10, true, {U'\u25BA', LineGlyph::none}},
      {"control glyph 18h", 0x18, true, {U'\u2191', LineGlyph::none}},
      {"control glyph 1Eh", 0x1E, true, {U'\u25B2', LineGlyph::none}},
      {"double corner", 0xC9, true, {U'\u2554', LineGlyph::none}},
      {"shade", 0xB0, true, {U'\u2591', LineGlyph::none}},
      {"letter", 'K', true, {U'K', LineGlyph::none}},
      {"ASCII: letter", 'K', false, {U'K', LineGlyph::none}},
      {"ASCII: NUL", 0x00, false, {U' ', LineGlyph::none}},
      {"ASCII: double corner folds to single", 0xC9, false, {U'+', LineGlyph::ulcorner}},
      {"ASCII: double line", 0xCD, false, {U'=', LineGlyph::hline}},
      {"ASCII: single vertical", 0xB3, false, {U'|', LineGlyph::vline}},
      {"ASCII: full block", 0xDB, false, {U'#', LineGlyph::block}},
      {"ASCII: shade", 0xB1, false, {U'#', LineGlyph::ckboard}},
      {"ASCII: right triangle", 0x10, false, {U'>', LineGlyph::rarrow}},
      {"ASCII: accented letter", 0x82, false, {U'e', LineGlyph::none}},
      {"ASCII: no-break space", 0xFF, false, {U' ', LineGlyph::none}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(glyphFor(c.byte, c.utf8), c.expected);
  }
  // Every byte has something printable in either mode.
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    EXPECT_GE(glyphFor(static_cast<uint8_t>(b), false).ch, U' ');
    // The ASCII result must stay within 20h to 7Eh, which shuts out the delete code. The UTF-8
    // result gets no upper bound, as box characters lie far above it.
    EXPECT_LT(glyphFor(static_cast<uint8_t>(b), false).ch, U'\x7f');
    EXPECT_GE(glyphFor(static_cast<uint8_t>(b), true).ch, U' ');
  }
}

TEST(CellRender, RenderCellCombinesGlyphAndColours) {
  // 63 is 3Fh: foreground 15 folds to 7 with bold, and DOS background 3 becomes terminal colour 6.
  RenderedCell cell = renderCell(0xBA, 63, ColourDepth::eight, true);
  EXPECT_EQ(cell.glyph, (CellGlyph{U'\u2551', LineGlyph::none}));
  EXPECT_EQ(cell.colours, (CellColours{7, 6, kCellBold}));
}

TEST(CellRender, ColourPairsAllocateOnFirstUse) {
  // The capacity counts pair 0, so 4 leaves the numbers 1 to 3 to hand out.
  ColourPairs pairs(4);
  EXPECT_EQ(pairs.acquire(7, 0).pair, 0) << "white on black is curses' pair 0";
  EXPECT_FALSE(pairs.acquire(7, 0).fresh);

  ColourPairs::Slot a = pairs.acquire(15, 4);
  EXPECT_EQ(a.pair, 1);
  EXPECT_TRUE(a.fresh);
  ColourPairs::Slot again = pairs.acquire(15, 4);
  EXPECT_EQ(again.pair, 1);
  EXPECT_FALSE(again.fresh);

  EXPECT_EQ(pairs.acquire(3, 4).pair, 2);
  EXPECT_EQ(pairs.acquire(0, 7).pair, 3);
  // Out of pairs: later combinations share pair 0 and earlier ones keep theirs.
  ColourPairs::Slot none = pairs.acquire(15, 1);
  EXPECT_EQ(none.pair, 0);
  EXPECT_FALSE(none.fresh);
  EXPECT_EQ(pairs.acquire(3, 4).pair, 2);
  EXPECT_EQ(pairs.acquire(16, 0).pair, 0) << "out-of-range colours never index the table";

  pairs.reset(4);
  // After a reset the numbering starts again at 1, even for the combination that found the table
  // full before.
  EXPECT_EQ(pairs.acquire(15, 1).pair, 1);
}

TEST(CellRender, AllCombinationsFitIn256Pairs) {
  // xterm-16color has pairs#256: 255 pairs plus pair 0 for white on black.
  ColourPairs pairs(256);
  for (int bg = 0; bg < 16; ++bg)
    for (int fg = 0; fg < 16; ++fg) {
      ColourPairs::Slot s = pairs.acquire(fg, bg);
      // Pair 0 is right for this combination alone; for the others it would mean that the table
      // had run out.
      if (fg == 7 && bg == 0) continue;
      EXPECT_GT(s.pair, 0) << fg << " on " << bg;
    }
}

TEST(CellRender, TerminalSize) {
  // Rows come first, then columns; 25 by 80 is the smallest size accepted, and one less in either
  // is refused.
  EXPECT_TRUE(terminalLargeEnough(25, 80));
  EXPECT_TRUE(terminalLargeEnough(50, 200));
  EXPECT_FALSE(terminalLargeEnough(24, 80));
  EXPECT_FALSE(terminalLargeEnough(25, 79));
}

}  // namespace
}  // namespace kv
