/*
 * Pins down how terminal bytes, curses codes and Unicode characters turn into 16-bit key values.
 * Ordinary keys carry their character code, special keys carry a number in the high byte with a
 * zero low byte, and 0 means that no key results. Single sequences go through decodeKey, while
 * nextKey is called repeatedly to cut a run of input into tokens, each giving a key and the bytes
 * it used up. sequenceIncomplete tells whether more bytes may still belong to a sequence, which
 * matters because a lone ESC is both a key and the start of longer ones.
 */
#include "platform/key_decode.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace kv {
namespace {

using namespace std::string_view_literals;

// Shared by two tests: expected is a key value in RawSequences, but a 0 or 1 answer in
// SequenceIncomplete.
struct ByteCase {
  const char* name;
  // A view made from a plain literal stops at the first NUL, so the NUL case needs the sv suffix
  // to have a length of 1.
  std::string_view bytes;
  uint16_t expected;
};

TEST(KeyDecode, RawSequences) {
  // In xterm forms the second parameter is 1 plus the modifier bits Shift 1, Alt 2 and Ctrl 4. In
  // "ESC[5;5~" the first 5 is PgUp and the second gives 5 - 1 = 4, Ctrl, hence 0x8400. In
  // "ESC[105;5u" the code is 'i', 69h, and Ctrl keeps its low five bits: 9. Shift is dropped where
  // the key has no shifted value, but Alt or Ctrl without a value gives 0, not the plain key.
  const ByteCase cases[] = {
      {"printable", "a", 'a'},
      {"Enter is CR", "\r", 13},
      {"Ctrl+J is LF", "\n", 10},
      {"Tab", "\t", 9},
      {"Backspace as BS", "\b", 8},
      {"Backspace as DEL", "\x7f", 8},
      {"Ctrl+S", "\x13", 19},
      {"Ctrl+C", "\x03", 3},
      {"lone Esc", "\x1b", 27},
      {"Ctrl+@ makes no key", "\0"sv, 0},
      {"Up CSI", "\x1b[A", 0x4800},
      {"Down SS3", "\x1bOB", 0x5000},
      {"Left", "\x1b[D", 0x4B00},
      {"Right", "\x1b[C", 0x4D00},
      {"Home vt", "\x1b[1~", 0x4700},
      {"Home xterm", "\x1b[H", 0x4700},
      {"End rxvt", "\x1b[8~", 0x4F00},
      {"End SS3", "\x1bOF", 0x4F00},
      {"PgUp", "\x1b[5~", 0x4900},
      {"PgDn", "\x1b[6~", 0x5100},
      {"Del", "\x1b[3~", 0x5300},
      {"F1 xterm", "\x1bOP", 0x3B00},
      {"F1 rxvt", "\x1b[11~", 0x3B00},
      {"F1 linux console", "\x1b[[A", 0x3B00},
      {"Shift+Tab xterm", "\x1b[Z", 0x0F00},
      {"Shift+Tab linux console", "\x1b\t", 0x0F00},
      {"Ctrl+PgUp xterm", "\x1b[5;5~", 0x8400},
      {"Ctrl+PgDn xterm", "\x1b[6;5~", 0x7600},
      {"Ctrl+PgUp rxvt", "\x1b[5^", 0x8400},
      {"Ctrl+PgDn rxvt", "\x1b[6^", 0x7600},
      {"Shift+PgUp is PgUp", "\x1b[5;2~", 0x4900},
      {"Shift+PgDn rxvt is PgDn", "\x1b[6$", 0x5100},
      {"Alt+PgUp has no value", "\x1b[5;3~", 0},
      {"Ctrl+Del has no value", "\x1b[3;5~", 0},
      {"Ctrl+Right xterm", "\x1b[1;5C", 0x7400},
      {"Shift+Up is Up", "\x1b[1;2A", 0x4800},
      {"Ctrl+Left rxvt", "\x1bOd", 0x7300},
      {"Alt+s", "\x1bs", 0x1F00},
      {"Alt+S", "\x1bS", 0x1F00},
      {"Alt+O", "\x1bO", 0x1800},
      {"Alt+digit has no value", "\x1b" "1", 0},
      {"unknown numbered key", "\x1b[99~", 0},
      {"mouse report ignored", "\x1b[<0;1;1M", 0},
      {"three parameters ignored", "\x1b[1;2;3~", 0},
      {"Ctrl+Enter modifyOtherKeys", "\x1b[27;5;13~", 10},
      {"Ctrl+Enter CSI-u", "\x1b[13;5u", 10},
      {"Ctrl+Shift+Enter CSI-u", "\x1b[13;6u", 10},
      {"Shift+Enter modifyOtherKeys is Enter", "\x1b[27;2;13~", 13},
      {"Enter CSI-u without modifier", "\x1b[13u", 13},
      {"Alt+Enter has no value", "\x1b[27;3;13~", 0},
      {"Shift+Tab modifyOtherKeys", "\x1b[27;2;9~", 0x0F00},
      {"Ctrl+Tab has no value", "\x1b[9;5u", 0},
      {"Ctrl+letter CSI-u", "\x1b[105;5u", 9},  // Ctrl+I
      {"Ctrl+S modifyOtherKeys", "\x1b[27;5;115~", 19},
      {"Alt+letter CSI-u", "\x1b[115;3u", 0x1F00},
      {"Shift+letter CSI-u", "\x1b[65;2u", 'A'},
      {"Esc CSI-u", "\x1b[27u", 27},
      {"Ctrl+digit has no value", "\x1b[27;5;49~", 0},
      {"27 form needs final tilde", "\x1b[27;5;13u", 0},
      {"four parameters ignored", "\x1b[27;5;13;1~", 0},
      {"huge parameter ignored", "\x1b[99999999999~", 0},
      {"e acute UTF-8", "\xc3\xa9", 0x82},
      {"box corner UTF-8", "\xe2\x95\x94", 0xC9},
      {"no code page byte", "\xe2\x82\xac", 0},  // euro sign
      {"smiley glyph is not Ctrl+A", "\xe2\x98\xba", 0},
      {"overlong UTF-8", "\xc0\x81", 0},
  };
  for (const ByteCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeKey(c.bytes), c.expected);
  }
  // A braced list of bytes is accepted too, and gives the same Ctrl+PgUp value as the string form.
  EXPECT_EQ(decodeKey({0x1B, '[', '5', ';', '5', '~'}), 0x8400);
}

// Several keys arriving together are split into their own keys, and broken input never eats
// the key that follows it.
TEST(KeyDecode, SplitsInputIntoKeys) {
  struct Case {
    const char* name;
    std::string_view bytes;
    // One entry per token, including a 0 for bytes that were consumed without making a key.
    std::vector<uint16_t> keys;
  };
  // In "ESC[5 CR q" the CR cannot belong to the sequence, so the first token ends before it with
  // key 0, and CR and 'q' follow as keys. The split literals keep 'a' and 'b' from being read as
  // further hex digits of the escape before them.
  const Case cases[] = {
      {"two escapes", "\x1b\x1b", {27, 27}},
      {"Esc then Up", "\x1b\x1b[A", {27, 0x4800}},
      {"Esc then UTF-8", "\x1b\xc3\xa9", {27, 0x82}},
      {"Esc then Enter", "\x1b\r", {27, 13}},
      {"sequence then letter", "\x1b[Ax", {0x4800, 'x'}},
      {"sequence broken by control", "\x1b[5\rq", {0, 13, 'q'}},
      {"truncated UTF-8 lead", "\xc3" "a", {0, 'a'}},
      {"stray continuation", "\x80" "b", {0, 'b'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::span<const uint8_t> in(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    std::vector<uint16_t> got;
    // The guard ends the loop after 64 tokens, far more than any case holds, so a splitting error
    // shows as a failed comparison and not as a hang.
    for (size_t guard = 0; !in.empty() && guard < 64; ++guard) {
      KeyToken t = nextKey(in);
      // A token of length 0 would make no progress, and one longer than the input would break the
      // precondition of subspan.
      ASSERT_GE(t.length, 1u);
      ASSERT_LE(t.length, in.size());
      got.push_back(t.key);
      in = in.subspan(t.length);
    }
    EXPECT_EQ(got, c.keys);
  }
}

TEST(KeyDecode, EndlessSequenceIsBounded) {
  std::vector<uint8_t> bytes = {0x1B, '['};
  // Appends 198 digits after the opener, so no final byte ever arrives.
  bytes.resize(200, '1');
  KeyToken t = nextKey(bytes);
  EXPECT_EQ(t.key, 0);
  EXPECT_LE(t.length, kMaxKeySequence);
  // At least the ESC and '[' must go together; otherwise '[' would come back as a typed character.
  EXPECT_GE(t.length, 2u);
  // Once the limit is reached the sequence no longer counts as incomplete, so a reader that waits
  // while this is true will stop waiting.
  EXPECT_FALSE(sequenceIncomplete(std::span<const uint8_t>(bytes).first(kMaxKeySequence)));
}

TEST(KeyDecode, SequenceIncomplete) {
  // A 1 means that the bytes are a proper beginning which one more byte could extend. Lone ESC
  // gives 1 here although decodeKey turns it into 27, so the caller has to choose between waiting
  // and taking the key.
  const ByteCase cases[] = {
      {"lone ESC waits", "\x1b", 1},
      {"CSI opener waits", "\x1b[", 1},
      {"CSI parameters wait", "\x1b[5;5", 1},
      {"SS3 opener waits", "\x1bO", 1},
      {"linux F-key opener waits", "\x1b[[", 1},
      {"CSI complete", "\x1b[5;5~", 0},
      {"SS3 complete", "\x1bOP", 0},
      {"linux F-key complete", "\x1b[[A", 0},
      {"Alt+letter complete", "\x1bs", 0},
      {"rxvt final complete", "\x1b[6$", 0},
      {"modifyOtherKeys waits", "\x1b[27;5;13", 1},
      {"modifyOtherKeys complete", "\x1b[27;5;13~", 0},
      {"CSI-u complete", "\x1b[13;5u", 0},
      {"plain byte", "a", 0},
  };
  for (const ByteCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::span<const uint8_t> in(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(sequenceIncomplete(in), c.expected != 0);
  }
}

TEST(KeyDecode, ModifyOtherKeysOnlyForTheXtermFamily) {
  struct Case {
    const char* term;
    bool offered;
  };
  // A "-256color" ending is accepted after xterm and tmux, but "xtermish" shows that a matching
  // beginning alone is not enough.
  const Case cases[] = {
      {"xterm", true},         {"xterm-256color", true}, {"tmux-256color", true},
      {"tmux", true},          {"screen-256color", false}, {"linux", false},
      {"vt100", false},        {"", false},              {"xtermish", false},
      {"rxvt-unicode", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    EXPECT_EQ(offersModifyOtherKeys(c.term), c.offered);
  }
}

TEST(KeyDecode, CursesKeys) {
  struct Case {
    const char* name;
    int code;
    uint16_t expected;
  };
  // The order matters: the first code is Ctrl+PgUp and the second Ctrl+PgDn. They are passed in
  // because these codes are known only at run time.
  const RuntimeKeyCodes runtime{563, 558};
  // Function keys count up from kCursesKeyF0, and their values rise by 100h: F1 is 0x3B00, so F10
  // is 0x3B00 + 9 * 0x100 = 0x4400. Code 600 equals neither run-time code and gives 0.
  const Case cases[] = {
      {"Up", kCursesKeyUp, 0x4800},         {"Down", kCursesKeyDown, 0x5000},
      {"Left", kCursesKeyLeft, 0x4B00},     {"Right", kCursesKeyRight, 0x4D00},
      {"Home", kCursesKeyHome, 0x4700},     {"End", kCursesKeyEnd, 0x4F00},
      {"PgUp", kCursesKeyPpage, 0x4900},    {"PgDn", kCursesKeyNpage, 0x5100},
      {"Del", kCursesKeyDc, 0x5300},        {"Backspace", kCursesKeyBackspace, 8},
      {"keypad Enter", kCursesKeyEnter, 13}, {"Shift+Tab", kCursesKeyBtab, 0x0F00},
      {"F1", kCursesKeyF0 + 1, 0x3B00},     {"F10", kCursesKeyF0 + 10, 0x4400},
      {"Shift+F1 has no value", kCursesKeyF0 + 13, 0},
      {"Ctrl+PgUp at run-time code", 563, 0x8400},
      {"Ctrl+PgDn at run-time code", 558, 0x7600},
      {"resize is no key", kCursesKeyResize, 0},
      {"unknown extended code", 600, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeCursesKey(c.code, runtime), c.expected);
  }
  // Unknown run-time codes (-1) never match anything.
  EXPECT_EQ(decodeCursesKey(-1), 0);
}

TEST(KeyDecode, Characters) {
  struct Case {
    const char* name;
    // A whole character that needs no UTF-8 decoding, unlike the input of decodeKey.
    char32_t c;
    uint16_t expected;
  };
  // Real control characters pass through, as 2 does for Ctrl+B, and DEL becomes Backspace as it
  // does in raw input. Other characters map to their code page byte, up to 0xFF for the no-break
  // space, or to 0 when they have none.
  const Case cases[] = {
      {"letter", U'Q', 'Q'},          {"Ctrl+B", 2, 2},           {"DEL", 0x7F, 8},
      {"NUL", 0, 0},                  {"u umlaut", U'\u00FC', 0x81},
      {"full block", U'\u2588', 0xDB}, {"no-break space", U'\u00A0', 0xFF},
      {"right triangle glyph", U'\u25BA', 0},  // stands for byte 10h, a control code
      {"CJK", U'\u4E2D', 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeChar(c.c), c.expected);
  }
}

}  // namespace
}  // namespace kv
