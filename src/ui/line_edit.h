// One line of text being edited: the editor every text box shares (the number and DOS name
// boxes, the search mask, the long file and folder names of the destination dialog). It edits
// by character, places the cursor by cell width, and can offer its first text selected: typing
// replaces that text, Backspace and Del remove it, and the moving keys keep it for editing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/screen.h"

namespace kv {

// What the characters of a line are: code page bytes (a DOS name, a mask matched against code
// page names), or Unicode scalars of a UTF-8 text (a host name, a mask matched against the
// volume's own names). A UTF-8 line is shown by cells on a Unicode screen and in the code page on
// any other.
enum class LineText : uint8_t { codePage, utf8 };

struct LineEditRules {
  LineText text = LineText::codePage;
  // The cells the whole text may take: an insertion pushes the last characters off past it, and
  // the cursor stops on the last of these cells. 0: no such limit, the field scrolls instead.
  int maxCells = 0;
  // The bytes the text may take in its own form (code page or UTF-8); an insertion past it is
  // refused. 0: no limit.
  size_t maxBytes = 0;
  // Which characters below 80h may be typed.
  bool (*acceptsAscii)(char c) = nullptr;
  // Whether characters from 80h on may be typed: code page bytes, or on a UTF-8 line any
  // character the cells show (never controls, bidi overrides or unassigned ones).
  bool beyondAscii = false;
};

class LineEdit {
 public:
  // initial is in the line's own form (code page bytes or UTF-8); it is cut to the limits.
  LineEdit(std::string_view initial, const LineEditRules& rules, bool offerSelected);

  // Applies Backspace, Del, Left, Right, Home, End or a typed character; any other key leaves
  // the line (and its selection) as it was.
  void handleKey(uint16_t key);

  // Draws the line in width cells from (row, col) of window: the text in fieldAttr, padded with
  // spaces, a scrolled or cut end marked; with focus, the selected text in selectAttr (shown
  // from its start) and the cursor cell in cursorAttr where it falls in the field.
  void draw(TextWindow& window, int row, int col, int width, uint8_t fieldAttr,
            uint8_t selectAttr, uint8_t cursorAttr, bool focused);

  // The text in the line's own form.
  std::string text() const;
  bool empty() const { return chars_.empty(); }
  bool selected() const { return selected_; }

 private:
  // The cells characters [from, to) take on the screen they are drawn on.
  int cells(size_t from, size_t to) const;
  size_t bytes() const;
  char32_t typedCharacter(uint16_t key) const;
  void insert(char32_t c);
  void keepCursorInField();

  LineEditRules rules_;
  std::u32string chars_;  // code page bytes as values below 100h, or Unicode scalars
  size_t cursor_ = 0;     // index of the character the cursor stands on
  bool selected_ = false;
};

}  // namespace kv
