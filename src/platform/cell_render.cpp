/*
 * Turns a page's character and attribute bytes into what a terminal can draw. The attribute goes
 * through foldColours, which drops detail to suit the colour depth, and the character through
 * glyphFor, which uses either the Unicode table or the fallback tables here. These steps keep no
 * state; ColourPairs does, remembering which curses pair a colour combination already has.
 */
#include "platform/cell_render.h"

#include <array>
#include <string_view>

#include "base/cp437.h"

namespace kv {

namespace {

// ASCII look-alikes of the code page 437 bytes 00h-1Fh and 80h-FFh (bytes 20h-7Eh are ASCII).
constexpr std::string_view kAsciiLow = " oo*****#o#*****><|!PS_|^v><L-^v";
constexpr std::string_view kAsciiHigh =
    "CueaaaaceeeiiiAA"   // 80h
    "EaAooouuyOUcLYPf"   // 90h
    "aiounNao?--24!<>"   // A0h
    "###|++++++|+++++"   // B0h
    "++++-++++++++=++"   // C0h
    "+++++++++++#####"   // D0h
    "aBGpSsutFTOd8fen"   // E0h
    "=+><()/~o..vn2# ";  // F0h
// asciiFor indexes both strings without a bounds test, so their lengths must match its ranges: 32
// bytes below 20h and 128 from 80h up.
static_assert(kAsciiLow.size() == 32);
static_assert(kAsciiHigh.size() == 128);

struct LineEntry {
  uint8_t byte;
  LineGlyph glyph;
};

constexpr LineEntry kLineGlyphs[] = {
    {0xB3, LineGlyph::vline},    {0xBA, LineGlyph::vline},    {0xC4, LineGlyph::hline},
    {0xCD, LineGlyph::hline},    {0xDA, LineGlyph::ulcorner}, {0xC9, LineGlyph::ulcorner},
    {0xD5, LineGlyph::ulcorner}, {0xD6, LineGlyph::ulcorner}, {0xBF, LineGlyph::urcorner},
    {0xBB, LineGlyph::urcorner}, {0xB8, LineGlyph::urcorner}, {0xB7, LineGlyph::urcorner},
    {0xC0, LineGlyph::llcorner}, {0xC8, LineGlyph::llcorner}, {0xD4, LineGlyph::llcorner},
    {0xD3, LineGlyph::llcorner}, {0xD9, LineGlyph::lrcorner}, {0xBC, LineGlyph::lrcorner},
    {0xBE, LineGlyph::lrcorner}, {0xBD, LineGlyph::lrcorner}, {0xC3, LineGlyph::ltee},
    {0xCC, LineGlyph::ltee},     {0xC6, LineGlyph::ltee},     {0xC7, LineGlyph::ltee},
    {0xB4, LineGlyph::rtee},     {0xB9, LineGlyph::rtee},     {0xB5, LineGlyph::rtee},
    {0xB6, LineGlyph::rtee},     {0xC2, LineGlyph::ttee},     {0xCB, LineGlyph::ttee},
    {0xD1, LineGlyph::ttee},     {0xD2, LineGlyph::ttee},     {0xC1, LineGlyph::btee},
    {0xCA, LineGlyph::btee},     {0xCF, LineGlyph::btee},     {0xD0, LineGlyph::btee},
    {0xC5, LineGlyph::plus},     {0xCE, LineGlyph::plus},     {0xD8, LineGlyph::plus},
    {0xD7, LineGlyph::plus},     {0xB0, LineGlyph::ckboard},  {0xB1, LineGlyph::ckboard},
    {0xB2, LineGlyph::ckboard},  {0xDB, LineGlyph::block},    {0xDC, LineGlyph::block},
    {0xDD, LineGlyph::block},    {0xDE, LineGlyph::block},    {0xDF, LineGlyph::block},
    {0xFE, LineGlyph::block},    {0x18, LineGlyph::uarrow},   {0x1E, LineGlyph::uarrow},
    {0x19, LineGlyph::darrow},   {0x1F, LineGlyph::darrow},   {0x1B, LineGlyph::larrow},
    {0x11, LineGlyph::larrow},   {0x1A, LineGlyph::rarrow},   {0x10, LineGlyph::rarrow},
    {0x07, LineGlyph::bullet},   {0xF9, LineGlyph::bullet},   {0xFA, LineGlyph::bullet},
    {0x04, LineGlyph::diamond},  {0xF8, LineGlyph::degree},   {0xF1, LineGlyph::plminus},
    {0xF3, LineGlyph::lequal},   {0xF2, LineGlyph::gequal},   {0xE3, LineGlyph::pi},
    {0x9C, LineGlyph::sterling},
};

// Bytes not listed above stay none, because the table starts zero-filled and none is the
// enumerator with value 0.
constexpr std::array<LineGlyph, 256> kLineGlyphByByte = [] {
  std::array<LineGlyph, 256> t{};
  for (const LineEntry& e : kLineGlyphs) t[e.byte] = e.glyph;
  return t;
}();

char asciiFor(uint8_t byte) {
  if (byte < 0x20) return kAsciiLow[byte];
  if (byte < 0x7F) return static_cast<char>(byte);
  if (byte == 0x7F) return '^';  // the house glyph
  return kAsciiHigh[byte - 0x80];
}

}  // namespace

ColourDepth colourDepthFor(bool hasColours, int colours) {
  if (!hasColours || colours < 8) return ColourDepth::mono;
  return colours >= 16 ? ColourDepth::sixteen : ColourDepth::eight;
}

CellColours foldColours(uint8_t attr, ColourDepth depth) {
  const int fg = attr & 0x0F;
  const int bg = attr >> 4;
  CellColours c;
  // Attribute 1Eh (foreground 14, background 1) becomes 11 on 4 with sixteen colours; with eight
  // it becomes 3 on 4 in bold, the bright bit moving into attrs.
  switch (depth) {
    case ColourDepth::sixteen:
      c.fg = terminalColour(fg);
      c.bg = terminalColour(bg);
      break;
    case ColourDepth::eight:
      c.fg = terminalColour(fg & 7);
      c.bg = terminalColour(bg & 7);
      if (fg & 8) c.attrs |= kCellBold;
      break;
    case ColourDepth::mono:
      if (fg & 8) c.attrs |= kCellBold;
      // The mask ignores the bright bit, so 70h and F0h both show reversed; fg and bg keep their
      // defaults of 7 and 0.
      if ((bg & 7) == 7) c.attrs |= kCellReverse;
      break;
  }
  return c;
}

CellGlyph glyphFor(uint8_t byte, bool utf8) {
  if (utf8) return {kCp437[byte], LineGlyph::none};
  return {static_cast<char32_t>(asciiFor(byte)), kLineGlyphByByte[byte]};
}

RenderedCell renderCell(uint8_t ch, uint8_t attr, ColourDepth depth, bool utf8) {
  return {glyphFor(ch, utf8), foldColours(attr, depth)};
}

ColourPairs::Slot ColourPairs::acquire(int fg, int bg) {
  if (fg < 0 || fg > 15 || bg < 0 || bg > 15) return {};
  if (fg == 7 && bg == 0) return {};  // curses' own pair 0
  // A reference into the table, so the assignment below records the new pair. Terminal colours 11
  // on 4 use entry 4 * 16 + 11 = 75.
  int& slot = assigned_[static_cast<size_t>(bg * 16 + fg)];
  if (slot != 0) return {slot, false};
  // With maxPairs_ at 8 the last pair handed out is 7. The entry of a refused combination stays 0,
  // so it can still get a pair after a reset.
  if (next_ >= maxPairs_) return {};
  slot = next_++;
  return {slot, true};
}

// Numbering restarts at 1, so a combination seen before comes back as fresh and its pair must be
// initialised again.
void ColourPairs::reset(int maxPairs) {
  maxPairs_ = maxPairs;
  assigned_.assign(256, 0);
  next_ = 1;
}

}  // namespace kv
