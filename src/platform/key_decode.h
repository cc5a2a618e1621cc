// Terminal keyboard input to BIOS key values (a character code, or scan code x 256).
//
// Pure functions, no terminal access: the terminal console feeds them what ncurses returns
// (key codes for sequences it recognised, characters otherwise) and the raw bytes of escape
// sequences it did not recognise. A result of 0 means "no key": the input is ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "platform/keys.h"

namespace kv {

// ncurses key codes (the values of its KEY_* macros, which are part of its stable interface;
// the terminal console checks them against curses.h at compile time).
inline constexpr int kCursesKeyDown = 0402;
inline constexpr int kCursesKeyUp = 0403;
inline constexpr int kCursesKeyLeft = 0404;
inline constexpr int kCursesKeyRight = 0405;
inline constexpr int kCursesKeyHome = 0406;
inline constexpr int kCursesKeyBackspace = 0407;
inline constexpr int kCursesKeyF0 = 0410;  // KEY_F(n) is kCursesKeyF0 + n
inline constexpr int kCursesKeyDc = 0512;
inline constexpr int kCursesKeyIc = 0513;
inline constexpr int kCursesKeyNpage = 0522;
inline constexpr int kCursesKeyPpage = 0523;
inline constexpr int kCursesKeyEnter = 0527;
inline constexpr int kCursesKeyA1 = 0534;
inline constexpr int kCursesKeyA3 = 0535;
inline constexpr int kCursesKeyC1 = 0537;
inline constexpr int kCursesKeyC3 = 0540;
inline constexpr int kCursesKeyBtab = 0541;
inline constexpr int kCursesKeyEnd = 0550;
inline constexpr int kCursesKeyFind = 0552;
inline constexpr int kCursesKeySelect = 0601;
inline constexpr int kCursesKeyResize = 0632;

// Key codes that ncurses assigns at run time (extended capabilities such as kPRV5/kNXT5 get
// codes above KEY_MAX that differ between terminals and runs); -1 while unknown.
struct RuntimeKeyCodes {
  int ctrlPgUp = -1;
  int ctrlPgDn = -1;
};

// One key from ncurses' key-code channel (what get_wch reports with KEY_CODE_YES).
uint16_t decodeCursesKey(int code, const RuntimeKeyCodes& runtime = {});

// One character from ncurses' character channel: ASCII and control codes as they are (DEL 127
// becomes Backspace 8), other characters as their code page 437 byte when they have one.
uint16_t decodeChar(char32_t c);

// The first key in a run of raw input bytes: its BIOS value (0 when unknown) and how many bytes
// it took (at least 1 for non-empty input, 0 only for empty input).
struct KeyToken {
  uint16_t key = 0;
  size_t length = 0;
};
KeyToken nextKey(std::span<const uint8_t> input);

// True when the bytes are the start of an escape sequence that more bytes could still complete
// (a lone ESC, "ESC [" with parameters but no final byte, "ESC O"). The console keeps reading
// bytes that are already waiting while this holds, up to kMaxKeySequence bytes.
bool sequenceIncomplete(std::span<const uint8_t> input);
inline constexpr size_t kMaxKeySequence = 16;

// The BIOS value of a whole byte sequence that forms exactly one key, 0 otherwise.
// Example: decodeKey({0x1B, '[', '5', ';', '5', '~'}) == 0x8400 (Ctrl+PgUp).
uint16_t decodeKey(std::span<const uint8_t> bytes);
uint16_t decodeKey(std::string_view bytes);
uint16_t decodeKey(std::initializer_list<uint8_t> bytes);

// xterm's modifyOtherKeys makes keys such as Ctrl+Enter arrive as "ESC [ 27 ; 5 ; 13 ~", which
// decodeKey understands (as does the CSI-u form "ESC [ 13 ; 5 u"). The console turns it on for
// terminals of the xterm family, which know the request, and off again when it gives the
// terminal back; other terminals could show the request as text.
inline constexpr std::string_view kModifyOtherKeysOn = "\033[>4;1m";
inline constexpr std::string_view kModifyOtherKeysOff = "\033[>4;0m";
bool offersModifyOtherKeys(std::string_view term);

}  // namespace kv
