// The bottom layer of the user interface: colour attributes, key values, framed windows over the
// 80 x 25 text page, and the keyboard reads with the F1 help hook.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/dyn_string.h"
#include "base/unicode_text.h"
#include "platform/keys.h"

namespace kv {

// Attribute bytes: background x 16 + foreground.
inline constexpr uint8_t attrScreen = 15;         // bright white on black
inline constexpr uint8_t attrPanel = 31;          // bright white on blue
inline constexpr uint8_t attrPanelHot = 30;       // yellow on blue
inline constexpr uint8_t attrButton = 23;         // light grey on blue
inline constexpr uint8_t attrButtonFocus = 159;   // bright white on bright blue
inline constexpr uint8_t attrDialog = 63;         // bright white on cyan
inline constexpr uint8_t attrDialogHot = 62;      // yellow on cyan
inline constexpr uint8_t attrButtonShadow = 55;   // light grey on cyan
inline constexpr uint8_t attrAlert = 79;          // bright white on red
inline constexpr uint8_t attrHelp = 112;          // black on light grey
inline constexpr uint8_t attrSelectIdle = 113;    // blue on light grey
inline constexpr uint8_t attrInput = 127;         // bright white on light grey
inline constexpr uint8_t attrCursor = 240;        // black on bright white
inline constexpr uint8_t attrSelect = 241;        // blue on bright white

// Frame styles of TextWindow.
inline constexpr uint8_t frameBlank = 0;
inline constexpr uint8_t frameDouble = 1;

// The nine frame characters of a style: top-left, top fill, top-right, left side, inside fill,
// right side, bottom-left, bottom fill, bottom-right (code page 437).
inline constexpr std::array<std::array<uint8_t, 9>, 2> kFrameChars = {{
    {32, 32, 32, 32, 32, 32, 32, 32, 32},
    {201, 205, 187, 186, 32, 186, 200, 205, 188},
}};

// Answers of askYesNo and of the confirmation box; only answerYes consents.
enum Answer : uint8_t { answerEsc = 0, answerNo = 1, answerYes = 2 };

// A rectangle on the page, cleared and framed when it opens. It saves the whole page (4096
// bytes) when it opens and puts it back when it closes, so windows close in reverse order.
// Positions given to the writers are relative to the window's top-left cell, frame included;
// the writers do not clip at the window's edges (a text running past column 79 goes on at the
// next screen row) but never write outside the 80 x 25 page.
class TextWindow {
 public:
  TextWindow(uint8_t col, uint8_t row, uint8_t width, uint8_t height, uint8_t attr,
             uint8_t frameStyle, DynString title);
  ~TextWindow();
  TextWindow(const TextWindow&) = delete;
  TextWindow& operator=(const TextWindow&) = delete;

  // Writes the characters of text from (row, col) onward, each with attr.
  void writeText(const DynString& text, int row, int col, uint8_t attr);
  // Writes the characters and keeps the cells' attributes.
  void writeChars(const DynString& text, int row, int col);
  // Gives count cells from (row, col) onward the attribute attr, keeping their characters.
  void setAttr(int row, int col, int count, uint8_t attr);
  // Writes Unicode cells (fitCells and friends lay them out) from (row, col) onward; returns
  // how many were written.
  int writeCells(const std::vector<TextCell>& cells, int row, int col, uint8_t attr);
  // Writes a name in exactly width cells: on a Unicode screen its UTF-8 form, cut with a mark
  // where it does not fit (fitCells); otherwise its code page form cut or padded as today.
  void writeName(std::string_view utf8, const DynString& codePage, int row, int col, int width,
                 uint8_t attr);

  // Writes a title of Unicode cells (fitCells, pathCells) centred on the top row between two
  // spaces, for a window opened without one; cut at the window's width.
  void writeTitle(const std::vector<TextCell>& title, uint8_t attr);

  uint8_t col() const { return col_; }
  uint8_t row() const { return row_; }
  uint8_t width() const { return width_; }
  uint8_t height() const { return height_; }

 private:
  // Index of the cell (row, col) of the window on the page, or -1 when it falls off the page.
  int cellIndex(int row, int col) const;
  // The page bytes of `count` cells from (row, col) onward, or null unless every one of them lies
  // on the page (the cells follow one another as cellIndex numbers them).
  uint8_t* runOnPage(int row, int col, int count) const;
  void putCell(int row, int col, uint8_t ch, uint8_t attr);
  // Forgets the Unicode form of count cells from (row, col) onward (bytes were written there).
  void clearText(int row, int col, int count);

  uint8_t col_;
  uint8_t row_;
  uint8_t width_;
  uint8_t height_;
  std::vector<uint8_t> saved_;
  std::vector<TextCell> savedText_;
};

// Run by readKey on F1 with the caller's non-zero help context (the shell installs showHelp).
extern void (*helpHook)(uint16_t helpContext);

// Waits for a key. F1 runs helpHook with helpContext first when the hook is set and the context
// is not 0; F1 is then returned like any other key.
uint16_t readKey(uint16_t helpContext);
// True when a key is waiting; the key stays waiting.
bool keyPressed();
// The poll of long work for Esc: takes one waiting key from the keyboard, if any, and is true
// when it is Esc. Any other key is kept (up to sixteen) and comes first from readKey, so keys
// typed ahead during a progress or Wait window reach the windows that follow.
bool escapePressed();
// Reads keys until Esc, N, n, Y or y and returns answerEsc, answerNo or answerYes.
Answer askYesNo(uint16_t helpContext);

}  // namespace kv
