// BIOS key values: the character code of a key, or its scan code x 256 for keys without one.
// The keyboard decoder produces them and every screen compares against them by these names.
#pragma once

#include <cstdint>

namespace kv {

// Control characters. Ctrl+letter is the letter's place in the alphabet; Tab and Ctrl+I are one
// value, as are Ctrl+J and Ctrl+Enter (the line feed a terminal sends for it).
inline constexpr uint16_t keyCtrlB = 2;
inline constexpr uint16_t keyCtrlC = 3;
inline constexpr uint16_t keyCtrlD = 4;
inline constexpr uint16_t keyCtrlF = 6;
inline constexpr uint16_t keyCtrlG = 7;
inline constexpr uint16_t keyBackspace = 8;
inline constexpr uint16_t keyTab = 9;
inline constexpr uint16_t keyCtrlI = keyTab;
inline constexpr uint16_t keyCtrlJ = 10;
inline constexpr uint16_t keyCtrlEnter = keyCtrlJ;
inline constexpr uint16_t keyEnter = 13;
inline constexpr uint16_t keyCtrlR = 18;
inline constexpr uint16_t keyCtrlS = 19;
inline constexpr uint16_t keyCtrlU = 21;
inline constexpr uint16_t keyEsc = 27;

// A typed character that the code page lacks (Cyrillic, CJK, emoji...): the key value says only
// that one came; typedChar() (platform/console.h) gives it, as long as no other key was read.
inline constexpr uint16_t keyText = 0xFE00;

// Keys without a character: scan code x 256.
inline constexpr uint16_t keyShiftTab = 0x0F00;
inline constexpr uint16_t keyAltS = 0x1F00;
inline constexpr uint16_t keyF1 = 0x3B00;
inline constexpr uint16_t keyHome = 0x4700;
inline constexpr uint16_t keyUp = 0x4800;
inline constexpr uint16_t keyPgUp = 0x4900;
inline constexpr uint16_t keyLeft = 0x4B00;
inline constexpr uint16_t keyRight = 0x4D00;
inline constexpr uint16_t keyEnd = 0x4F00;
inline constexpr uint16_t keyDown = 0x5000;
inline constexpr uint16_t keyPgDn = 0x5100;
inline constexpr uint16_t keyIns = 0x5200;
inline constexpr uint16_t keyDel = 0x5300;
inline constexpr uint16_t keyCtrlLeft = 0x7300;
inline constexpr uint16_t keyCtrlRight = 0x7400;
inline constexpr uint16_t keyCtrlEnd = 0x7500;
inline constexpr uint16_t keyCtrlPgDn = 0x7600;
inline constexpr uint16_t keyCtrlHome = 0x7700;
inline constexpr uint16_t keyCtrlPgUp = 0x8400;

}  // namespace kv
