// The 80 x 25 text page and the console service that shows it and reads keys.
//
// The system writes only to `screenPage` (character byte, attribute byte, row-major) and, beside
// it, `screenText`: the Unicode character of each cell where it is not the code page character
// of the cell's byte (names as the volume holds them). The console service shows the page (the
// real one through ncursesw, the fake one not at all) whenever keys are read or polled, and
// returns BIOS key values: a character code, or scan code x 256.
#pragma once

#include <array>
#include <cstdint>

#include "base/unicode_text.h"

namespace kv {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenCols = 80;
inline constexpr int kPageBytes = kScreenRows * kScreenCols * 2;  // 4000
inline constexpr int kSavedPageBytes = 4096;                       // what windows save

// 4096 bytes so that the whole-page save and restore of windows stays inside the buffer.
extern std::array<uint8_t, kSavedPageBytes> screenPage;

inline constexpr int kPageCells = kScreenRows * kScreenCols;

// Each cell's Unicode form: ch 0 stands for the code page character of the cell's byte (what
// every writer of bytes leaves), anything else for that character (kWideRightHalf for the right
// cell of a wide one) with its combining marks. A non-UTF-8 terminal shows the bytes only.
extern std::array<TextCell, kPageCells> screenText;

inline uint8_t pageChar(int row, int col) { return screenPage[(row * kScreenCols + col) * 2]; }
inline uint8_t pageAttr(int row, int col) { return screenPage[(row * kScreenCols + col) * 2 + 1]; }

// Writes a code page character into cell index (0 to kPageCells - 1) of the page.
inline void putPageByte(int index, uint8_t ch, uint8_t attr) {
  screenPage[index * 2] = ch;
  screenPage[index * 2 + 1] = attr;
  screenText[index] = TextCell{};
}
// Writes a Unicode cell; the byte beside it is the character's code page form, or "?" for one the
// code page lacks (a space for the right half of a wide character).
void putPageText(int index, const TextCell& cell, uint8_t attr);
// Forgets every Unicode cell (the page shows its bytes only).
void clearPageText();

// Whether the screens write names as the volume holds them (UTF-8 terminals) or in the code
// page (other terminals and the tests that drive today's screens). The terminal console sets it
// from the locale when it is made; false until then.
bool unicodeCells();
void setUnicodeCells(bool on);

// The character of the last keyText read (consoles set it as they hand the key out).
char32_t typedChar();
void setTypedChar(char32_t c);

class ConsoleService {
 public:
  virtual ~ConsoleService() = default;
  // Takes the terminal if not done yet (the real console starts lazily at the first window).
  virtual void activate() {}
  // Waits for a key, showing the page first; returns the BIOS key value.
  virtual uint16_t readKey() = 0;
  // True when a key is waiting (it stays waiting); shows the page at most ~30 times a second.
  virtual bool keyPressed() = 0;
  // Shows the page now (used after a screen is built without waiting for a key).
  virtual void present() {}
  // Gives the terminal back; safe to call more than once and from signal handlers.
  virtual void shutdown() {}
};

// The installed service (not owned). Until one is installed, a service that has no keys answers:
// readKey returns Esc and keyPressed false, so nothing can ever wait for ever.
ConsoleService& console();
// Installing a service (or none) also forgets the kept keys below: they were typed for it.
void setConsole(ConsoleService* service);

// Keys taken from the keyboard by a poll for Esc and kept, oldest first, for the next reads,
// so that keys typed ahead during long work are not lost. At most kMaxKeptKeys are kept (the
// BIOS keyboard buffer holds fifteen); more are dropped.
inline constexpr int kMaxKeptKeys = 16;
void keepKey(uint16_t key);  // keyText keeps typedChar() with it
bool hasKeptKey();
// Takes the oldest kept key into key; false when none is kept.
bool takeKeptKey(uint16_t& key);

}  // namespace kv
