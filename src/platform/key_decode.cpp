#include "platform/key_decode.h"

#include <array>

#include "base/cp437.h"

namespace kv {

namespace {

constexpr uint8_t kEsc = 0x1B;

struct CursesKeyEntry {
  int code;
  uint16_t key;
};

// Keys that ncurses recognises from terminfo and reports as KEY_* codes.
constexpr CursesKeyEntry kCursesKeys[] = {
    {kCursesKeyUp, keyUp},
    {kCursesKeyDown, keyDown},
    {kCursesKeyLeft, keyLeft},
    {kCursesKeyRight, keyRight},
    {kCursesKeyHome, keyHome},
    {kCursesKeyEnd, keyEnd},
    {kCursesKeyPpage, keyPgUp},
    {kCursesKeyNpage, keyPgDn},
    {kCursesKeyDc, keyDel},
    {kCursesKeyIc, keyIns},
    {kCursesKeyBackspace, keyBackspace},
    {kCursesKeyEnter, keyEnter},
    {kCursesKeyBtab, keyShiftTab},
    // Keypad corners and the vt220 Find/Select keys stand in for Home, PgUp, End and PgDn.
    {kCursesKeyA1, keyHome},
    {kCursesKeyA3, keyPgUp},
    {kCursesKeyC1, keyEnd},
    {kCursesKeyC3, keyPgDn},
    {kCursesKeyFind, keyHome},
    {kCursesKeySelect, keyEnd},
    {kCursesKeyF0 + 1, 0x3B00},
    {kCursesKeyF0 + 2, 0x3C00},
    {kCursesKeyF0 + 3, 0x3D00},
    {kCursesKeyF0 + 4, 0x3E00},
    {kCursesKeyF0 + 5, 0x3F00},
    {kCursesKeyF0 + 6, 0x4000},
    {kCursesKeyF0 + 7, 0x4100},
    {kCursesKeyF0 + 8, 0x4200},
    {kCursesKeyF0 + 9, 0x4300},
    {kCursesKeyF0 + 10, 0x4400},
    {kCursesKeyF0 + 11, 0x8500},
    {kCursesKeyF0 + 12, 0x8600},
};

// A key in the "ESC [ number ~" family (and rxvt's "^", "$", "@" finals): plain and with Ctrl.
struct NumberedKey {
  int number;
  uint16_t plain;
  uint16_t ctrl;  // 0: no distinct BIOS value with Ctrl
};

constexpr NumberedKey kNumberedKeys[] = {
    {1, keyHome, keyCtrlHome}, {2, keyIns, 0},        {3, keyDel, 0},
    {4, keyEnd, keyCtrlEnd},   {5, keyPgUp, keyCtrlPgUp},
    {6, keyPgDn, keyCtrlPgDn}, {7, keyHome, keyCtrlHome}, {8, keyEnd, keyCtrlEnd},
    {11, 0x3B00, 0},               {12, 0x3C00, 0},         {13, 0x3D00, 0},
    {14, 0x3E00, 0},               {15, 0x3F00, 0},         {17, 0x4000, 0},
    {18, 0x4100, 0},               {19, 0x4200, 0},         {20, 0x4300, 0},
    {21, 0x4400, 0},               {23, 0x8500, 0},         {24, 0x8600, 0},
};

// A key named by the final letter of "ESC [ ... X" or "ESC O X".
struct LetterKey {
  uint8_t final;
  bool csi;  // valid after "ESC ["
  bool ss3;  // valid after "ESC O"
  uint16_t plain;
  uint16_t ctrl;
};

constexpr LetterKey kLetterKeys[] = {
    {'A', true, true, keyUp, 0x8D00},
    {'B', true, true, keyDown, 0x9100},
    {'C', true, true, keyRight, keyCtrlRight},
    {'D', true, true, keyLeft, keyCtrlLeft},
    {'H', true, true, keyHome, keyCtrlHome},
    {'F', true, true, keyEnd, keyCtrlEnd},
    {'P', true, true, 0x3B00, 0},
    {'Q', true, true, 0x3C00, 0},
    {'R', true, true, 0x3D00, 0},
    {'S', true, true, 0x3E00, 0},
    {'Z', true, false, keyShiftTab, 0},
    {'M', false, true, keyEnter, 0},  // keypad Enter in application mode
    // rxvt: Shift+arrow as "ESC [ a".."ESC [ d", Ctrl+arrow as "ESC O a".."ESC O d".
    {'a', true, false, keyUp, 0},
    {'b', true, false, keyDown, 0},
    {'c', true, false, keyRight, 0},
    {'d', true, false, keyLeft, 0},
};

constexpr uint16_t kRxvtCtrlArrows[] = {0x8D00, 0x9100, keyCtrlRight, keyCtrlLeft};

// Alt+letter: the BIOS scan code of the letter's key, by letter.
constexpr std::array<uint8_t, 26> kLetterScanCodes = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,  // a-m
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,  // n-z
};

bool isCsiFinal(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || b == '$'; }
bool isCsiMiddle(uint8_t b) { return b >= 0x20 && b <= 0x3F && b != '$'; }

// xterm modifier parameter: 1 + (Shift 1 | Alt 2 | Ctrl 4 | Meta 8).
enum class Modifier { none, shift, ctrl, other };

Modifier modifierFrom(int param) {
  if (param <= 1) return Modifier::none;
  int bits = param - 1;
  if (bits & ~5) return Modifier::other;  // Alt or Meta involved
  if (bits & 4) return Modifier::ctrl;    // Ctrl, with or without Shift
  return Modifier::shift;
}

uint16_t applyModifier(uint16_t plain, uint16_t ctrl, Modifier m) {
  switch (m) {
    case Modifier::none:
    case Modifier::shift:
      return plain;
    case Modifier::ctrl:
      return ctrl;
    case Modifier::other:
      break;
  }
  return 0;
}

// Parameters of a CSI sequence: at most three decimal numbers separated by ';' (three only in
// xterm's "ESC [ 27 ; modifier ; code ~"). Anything else (private markers, intermediates, more
// numbers) is a sequence we do not decode.
struct CsiParams {
  bool valid = false;
  int count = 0;
  std::array<int, 3> value{0, 0, 0};
};

CsiParams parseCsiParams(std::span<const uint8_t> text) {
  CsiParams p;
  p.valid = true;
  if (text.empty()) return p;
  constexpr int kMaxParam = 9999;
  int current = 0;
  bool haveDigit = false;
  for (uint8_t b : text) {
    if (b >= '0' && b <= '9') {
      current = current * 10 + (b - '0');
      haveDigit = true;
      if (current > kMaxParam) return CsiParams{};
    } else if (b == ';') {
      if (p.count + 1 >= static_cast<int>(p.value.size())) return CsiParams{};
      p.value[p.count] = haveDigit ? current : 1;
      ++p.count;
      current = 0;
      haveDigit = false;
    } else {
      return CsiParams{};
    }
  }
  p.value[p.count] = haveDigit ? current : 1;
  ++p.count;
  return p;
}

// A character key reported with its modifiers as a code (xterm's modifyOtherKeys and the CSI-u
// form): the keys that have a BIOS value of their own with a modifier, then the rest by class.
struct ModifiedChar {
  int code;
  uint16_t plain;
  uint16_t shift;
  uint16_t ctrl;  // 0: no distinct BIOS value with Ctrl
};

constexpr ModifiedChar kModifiedChars[] = {
    {13, keyEnter, keyEnter, keyCtrlJ},  // Ctrl+Enter is what Ctrl+J stands for
    {9, keyTab, keyShiftTab, 0},
    {27, keyEsc, keyEsc, 0},
    {127, keyBackspace, keyBackspace, 0},
    {8, keyBackspace, keyBackspace, 0},
};

constexpr int kModifyOtherKeysMarker = 27;  // "ESC [ 27 ; modifier ; code ~"

uint16_t decodeModifiedChar(int code, int modifierParam) {
  const Modifier m = modifierFrom(modifierParam);
  for (const ModifiedChar& k : kModifiedChars) {
    if (k.code != code) continue;
    if (m == Modifier::other) return 0;
    return m == Modifier::none ? k.plain : (m == Modifier::shift ? k.shift : k.ctrl);
  }
  const bool letter = (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z');
  switch (m) {
    case Modifier::none:
    case Modifier::shift:
      return code >= 0x20 ? decodeChar(static_cast<char32_t>(code)) : 0;
    case Modifier::ctrl:
      // Ctrl with a letter or one of @ [ \ ] ^ _ : the control code the terminal would send.
      if (letter || (code >= '@' && code <= '_' && code != 'A')) return static_cast<uint16_t>(code & 0x1F);
      return 0;
    case Modifier::other:
      break;
  }
  if (letter && modifierParam - 1 == 2) {  // Alt alone: Alt+letter
    int lower = code >= 'a' ? code : code - 'A' + 'a';
    return static_cast<uint16_t>(kLetterScanCodes[static_cast<size_t>(lower - 'a')] << 8);
  }
  return 0;
}

uint16_t decodeCsi(std::span<const uint8_t> params, uint8_t final) {
  CsiParams p = parseCsiParams(params);
  if (!p.valid) return 0;
  if (p.count == 3)
    return final == '~' && p.value[0] == kModifyOtherKeysMarker
               ? decodeModifiedChar(p.value[2], p.value[1])
               : 0;
  if (final == 'u' && p.count >= 1)  // "ESC [ code ; modifier u"
    return decodeModifiedChar(p.value[0], p.count == 2 ? p.value[1] : 1);
  if (final == '~' || final == '^' || final == '$' || final == '@') {
    if (p.count == 0) return 0;
    Modifier m = p.count == 2 ? modifierFrom(p.value[1]) : Modifier::none;
    if (final == '^' || final == '@') m = Modifier::ctrl;  // rxvt: Ctrl, Ctrl+Shift
    if (final == '$') m = Modifier::shift;                 // rxvt: Shift
    for (const NumberedKey& k : kNumberedKeys)
      if (k.number == p.value[0]) return applyModifier(k.plain, k.ctrl, m);
    return 0;
  }
  for (const LetterKey& k : kLetterKeys) {
    if (k.final != final || !k.csi) continue;
    Modifier m = p.count == 2 ? modifierFrom(p.value[1]) : Modifier::none;
    return applyModifier(k.plain, k.ctrl, m);
  }
  return 0;
}

uint16_t decodeSs3(uint8_t final) {
  if (final >= 'a' && final <= 'd') return kRxvtCtrlArrows[final - 'a'];
  for (const LetterKey& k : kLetterKeys)
    if (k.final == final && k.ss3) return k.plain;
  return 0;
}

// "ESC [ ...": the CSI sequence at the start of input (input[0..1] are ESC and '[').
KeyToken csiToken(std::span<const uint8_t> input) {
  const size_t n = input.size();
  if (n >= 3 && input[2] == '[') {
    // Linux console function keys: "ESC [ [ A" to "ESC [ [ E" are F1 to F5.
    if (n < 4) return {0, n};
    uint8_t f = input[3];
    uint16_t key = (f >= 'A' && f <= 'E') ? static_cast<uint16_t>((0x3B + (f - 'A')) << 8) : 0;
    return {key, 4};
  }
  size_t i = 2;
  while (i < n && i < kMaxKeySequence && isCsiMiddle(input[i])) ++i;
  if (i < n && i < kMaxKeySequence && isCsiFinal(input[i]))
    return {decodeCsi(input.subspan(2, i - 2), input[i]), i + 1};
  // Truncated, too long, or broken by a byte that cannot occur in a sequence: drop what was
  // read of it and leave the offending byte for the next key.
  return {0, i};
}

KeyToken utf8Token(std::span<const uint8_t> input) {
  const uint8_t lead = input[0];
  size_t len = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return {0, 1};
  }
  if (input.size() < len) return {0, 1};
  for (size_t i = 1; i < len; ++i) {
    if ((input[i] & 0xC0) != 0x80) return {0, 1};
    cp = (cp << 6) | (input[i] & 0x3F);
  }
  if (cp < minimum) return {0, len};
  return {decodeChar(cp), len};
}

}  // namespace

uint16_t decodeCursesKey(int code, const RuntimeKeyCodes& runtime) {
  if (runtime.ctrlPgUp >= 0 && code == runtime.ctrlPgUp) return keyCtrlPgUp;
  if (runtime.ctrlPgDn >= 0 && code == runtime.ctrlPgDn) return keyCtrlPgDn;
  for (const CursesKeyEntry& e : kCursesKeys)
    if (e.code == code) return e.key;
  return 0;
}

uint16_t decodeChar(char32_t c) {
  if (c == 0) return 0;
  if (c == 0x7F) return keyBackspace;
  if (c < 0x80) return static_cast<uint16_t>(c);
  // Only characters whose code page byte is 80h or above: a glyph that stands for a control
  // byte (the smiling face of 01h, the house of 7Fh) must not arrive as a control key.
  int b = cp437FromUnicode(c);
  return b >= 0x80 ? static_cast<uint16_t>(b) : 0;
}

KeyToken nextKey(std::span<const uint8_t> input) {
  const size_t n = input.size();
  if (n == 0) return {0, 0};
  const uint8_t b0 = input[0];
  if (b0 >= 0x80) return utf8Token(input);
  if (b0 != kEsc) return {decodeChar(b0), 1};
  if (n == 1) return {keyEsc, 1};
  const uint8_t b1 = input[1];
  if (b1 == '[') return csiToken(input);
  if (b1 == 'O') {
    if (n == 2) return {static_cast<uint16_t>(kLetterScanCodes['o' - 'a'] << 8), 2};  // Alt+O
    return {decodeSs3(input[2]), 3};
  }
  if (b1 == '\t') return {keyShiftTab, 2};  // Linux console Shift+Tab
  uint8_t lower = (b1 >= 'A' && b1 <= 'Z') ? static_cast<uint8_t>(b1 - 'A' + 'a') : b1;
  if (lower >= 'a' && lower <= 'z')
    return {static_cast<uint16_t>(kLetterScanCodes[lower - 'a'] << 8), 2};  // Alt+letter
  if (b1 >= 0x21 && b1 <= 0x7E) return {0, 2};  // Alt with a key that has no BIOS value here
  // ESC followed by another ESC, a control code, space or a non-ASCII byte: a lone Esc, and
  // the following byte starts the next key.
  return {keyEsc, 1};
}

bool sequenceIncomplete(std::span<const uint8_t> input) {
  const size_t n = input.size();
  if (n == 0 || input[0] != kEsc || n >= kMaxKeySequence) return false;
  if (n == 1) return true;
  if (input[1] == 'O') return n == 2;
  if (input[1] != '[') return false;
  if (n == 2) return true;
  if (input[2] == '[') return n < 4;
  for (size_t i = 2; i < n; ++i)
    if (!isCsiMiddle(input[i])) return false;
  return true;
}

bool offersModifyOtherKeys(std::string_view term) {
  // xterm and the terminals that name themselves after it; tmux passes the request on to its
  // own extended-keys setting.
  constexpr std::string_view kFamilies[] = {"xterm", "tmux"};
  for (std::string_view family : kFamilies) {
    if (term.substr(0, family.size()) != family) continue;
    if (term.size() == family.size() || term[family.size()] == '-') return true;
  }
  return false;
}

uint16_t decodeKey(std::span<const uint8_t> bytes) {
  KeyToken t = nextKey(bytes);
  return t.length == bytes.size() ? t.key : 0;
}

uint16_t decodeKey(std::string_view bytes) {
  return decodeKey(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()),
                                            bytes.size()));
}

uint16_t decodeKey(std::initializer_list<uint8_t> bytes) {
  return decodeKey(std::span<const uint8_t>(bytes.begin(), bytes.size()));
}

}  // namespace kv
