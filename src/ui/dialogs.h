// The dialog vocabulary: the key bar, the message box, the yes/no question and the two input
// boxes (numbers and DOS 8.3 file names). Each box opens a centred double-framed window, runs its
// own small key loop, and closes the window (restoring the screen) before it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/dyn_string.h"
#include "ui/screen.h"

namespace kv {

// Draws a one-line hint of exactly width cells at screen (row, col): each markChar toggles
// between normalAttr and markAttr and is not drawn; the text is cut or padded with spaces.
void drawKeyBar(const DynString& text, uint8_t markChar, uint8_t row, uint8_t col, uint8_t width,
                uint8_t normalAttr, uint8_t markAttr);

// Shows text + " Press any key ..." and waits for one key.
void showMessage(const DynString& title, const DynString& text, uint8_t attr,
                 uint16_t helpContext);

// The same for a UTF-8 text (names as a volume or the host holds them) on a Unicode screen: the
// box fits its cells, a text too long for the page is cut with a mark.
void showMessageText(const DynString& title, std::string_view utf8, uint8_t attr,
                     uint16_t helpContext);

// Asks question + " [Y/N]"; returns answerEsc, answerNo or answerYes.
Answer askConfirm(const DynString& title, const DynString& question, uint8_t attr,
                  uint16_t helpContext);

// Asks question + " [Y/N]", broken into lines of at most kWrappedLineWidth characters at its
// spaces, with No the default: true only for Y; N, Enter and Esc answer No.
bool askConfirmDefaultNo(const DynString& title, const DynString& question, uint8_t attr,
                         uint16_t helpContext);
inline constexpr uint8_t kWrappedLineWidth = 64;

// Edits a number of at most ten digits; returns initial on Esc.
uint32_t inputNumber(const DynString& title, const DynString& prompt, uint8_t frameAttr,
                     uint8_t fieldAttr, uint8_t cursorAttr, uint32_t initial,
                     uint16_t helpContext);

// The same for numbers of up to twenty digits (a sector of any disk); a value above
// 18446744073709551615 is taken as that largest value.
uint64_t inputNumber64(const DynString& title, const DynString& prompt, uint8_t frameAttr,
                       uint8_t fieldAttr, uint8_t cursorAttr, uint64_t initial,
                       uint16_t helpContext);

// Edits a DOS file name of at most twelve characters and accepts it only in 8.3 shape; returns
// the name as typed, or the empty string on Esc.
DynString inputFileName(const DynString& title, const DynString& prompt, uint8_t frameAttr,
                        uint8_t fieldAttr, uint8_t cursorAttr, const DynString& initial,
                        uint16_t helpContext);

// The same box for a host folder's long name, returned in UTF-8: any character but "/", "\\" and
// controls (on a Unicode screen any the cells show, wide ones included; elsewhere those of the
// code page), as many as the wider field holds and at most kMaxHostNameBytes bytes; "." and ".."
// are not accepted. The empty string on Esc.
DynString inputLongFileName(const DynString& title, const DynString& prompt, uint8_t frameAttr,
                            uint8_t fieldAttr, uint8_t cursorAttr, uint16_t helpContext);
// The longest host name, in bytes of UTF-8.
inline constexpr size_t kMaxHostNameBytes = 255;

// The characters the input boxes accept.
inline constexpr char kDigitChars[] = "0123456789";
inline constexpr char kFileNameChars[] =
    "!#$%&'()-.0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ^_`abcdefghijklmnopqrstuvwxyz{}~";

// True when name has the shape of a DOS 8.3 name: at most eight characters before the first ".",
// at most three after it and no second "."; or at most eight characters without a ".".
bool isDosNameShape(const DynString& name);

}  // namespace kv
