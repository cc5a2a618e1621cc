/*
 * Checks DynString through its public results: number formatting, cutting, padding, trimming,
 * appending and lookup. Most formatting and editing cases sit in one table whose entries build a
 * string on demand, and one loop compares text, length and terminator. Separate tests cover what a
 * table of texts cannot show, namely that a trim without effect keeps the buffer, that the length
 * stops at its cap, and that extreme real numbers still give some text.
 */
#include "base/dyn_string.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace kv {
namespace {

struct Case {
  const char* name;
  // A function instead of a finished string, so that the work happens inside the loop under the
  // trace that names the case, and a case can need several statements, as the self-append does.
  std::function<DynString()> make;
  std::string expected;
};

TEST(DynString, Operations) {
  // In fromNumber a width of 0 means as long as needed; a shorter number is padded on the left,
  // and one that does not fit becomes a row of '#', so 1234 in width 3 gives "###". In fromReal
  // the width covers only the whole part and the last argument counts decimals, which are cut and
  // not rounded: 2.999 with two decimals gives "2.99".
  const Case cases[] = {
      {"fromNumber 0 width 0", [] { return DynString::fromNumber(0, 0); }, "0"},
      {"fromNumber 0 width 3", [] { return DynString::fromNumber(0, 3); }, "  0"},
      {"fromNumber 42 width 5", [] { return DynString::fromNumber(42, 5); }, "   42"},
      {"fromNumber 100 width 0", [] { return DynString::fromNumber(100, 0); }, "100"},
      {"fromNumber 1234 width 3", [] { return DynString::fromNumber(1234, 3); }, "###"},
      {"fromNumber max width 0", [] { return DynString::fromNumber(4294967295u, 0); },
       "4294967295"},
      {"fromNumber negative wraps", [] { return DynString::fromNumber(uint32_t(-1), 4); },
       "####"},
      {"fromReal 12.5 3 2", [] { return DynString::fromReal(12.5L, 3, 2); }, " 12.50"},
      {"fromReal 3.0 1 1", [] { return DynString::fromReal(3.0L, 1, 1); }, "3.0"},
      {"fromReal 0.25 0 2", [] { return DynString::fromReal(0.25L, 0, 2); }, "0.25"},
      {"fromReal 1.05 zero-pads fraction", [] { return DynString::fromReal(1.05, 0, 2); },
       "1.05"},
      {"fromReal truncates", [] { return DynString::fromReal(2.999L, 0, 2); }, "2.99"},
      {"fromHex32 0", [] { return DynString::fromHex32(0); }, "0000-0000"},
      {"fromHex32 1234ABCD", [] { return DynString::fromHex32(0x1234ABCD); }, "1234-ABCD"},
      {"fromHex32 max", [] { return DynString::fromHex32(0xFFFFFFFF); }, "FFFF-FFFF"},
      {"resize to 0", [] { return DynString("abc").resize(0); }, ""},
      {"resize pads", [] { return DynString("ab").resize(5); }, "ab   "},
      {"resize cuts", [] { return DynString("abcdef").resize(2); }, "ab"},
      {"dropFront all", [] { return DynString("abc").dropFront(3); }, ""},
      {"dropFront past end", [] { return DynString("ab").dropFront(3); }, ""},
      {"dropFront some", [] { return DynString("abc").dropFront(1); }, "bc"},
      {"keepRange middle", [] { return DynString("abcdefg").keepRange(2, 3); }, "cde"},
      {"keepRange long count", [] { return DynString("abc").keepRange(0, 10); }, "abc"},
      {"keepRange start past end", [] { return DynString("abc").keepRange(7, 2); }, ""},
      {"trimRight spaces only", [] { return DynString("   ").trimRight(); }, ""},
      {"trimLeft spaces only", [] { return DynString("   ").trimLeft(); }, ""},
      {"trim both", [] { return DynString("  a b  ").trim(); }, "a b"},
      {"trim keeps tabs", [] { return DynString("\ta \t").trim(); }, "\ta \t"},
      {"toUpper", [] { return DynString("abc.Txt").toUpper(); }, "ABC.TXT"},
      {"toUpper high bytes", [] { return DynString("\x80\xE1\xFFz").toUpper(); },
       "\x80\xE1\xFFZ"},
      {"append empty", [] { return DynString("ab").append(""); }, "ab"},
      {"append self", [] { DynString s("ab"); return s.append(s); }, "abab"},
      {"assign self", [] { DynString s("ab"); return s.assign(s); }, "ab"},
      {"text stops at NUL", [] { return DynString(std::string_view("ab\0cd", 5)); }, "ab"},
      {"append NUL char ignored", [] { return DynString("ab").append('\0'); }, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DynString s = c.make();
    EXPECT_EQ(s.str(), c.expected);
    EXPECT_EQ(s.length(), c.expected.size());
    // text() is handed out as a C string, so the terminator must follow the last character after
    // each operation, including those that shorten the string.
    EXPECT_EQ(s.text()[s.length()], '\0');
  }
}

TEST(DynString, Access) {
  // find counts from 1 and keeps 0 for "not found", so the dot in NAME.TXT is at 5. charAt counts
  // from 0 and gives 0 past the end.
  EXPECT_EQ(DynString().find('a'), 0);
  EXPECT_EQ(DynString("NAME.TXT").find('.'), 5);
  EXPECT_EQ(DynString("abc").charAt(3), 0);
  EXPECT_EQ(DynString("abc").charAt(100000), 0);
  // The character comes back unsigned; a sign-extended result would be negative here.
  EXPECT_EQ(DynString("\xB1").charAt(0), 0xB1);
  EXPECT_TRUE(DynString().equals(DynString("")));
  EXPECT_FALSE(DynString("A").equals(DynString("a")));
  EXPECT_FALSE(DynString("ab").equals(DynString("abc")));
  EXPECT_STREQ(DynString().text(), "");
}

TEST(DynString, TrimWithoutSpacesKeepsBuffer) {
  DynString s("a_heap_sized_text_without_any_spaces_at_all");
  const char* before = s.text();
  s.trimLeft();
  s.trimRight();
  // Comparing the pointers, not the texts, shows that trimming with nothing to remove did not move
  // the string to a new buffer.
  EXPECT_EQ(s.text(), before);
}

TEST(DynString, LengthIsCappedAt65534) {
  // Text beyond the cap is cut off without an error. The later append adds nothing, and a resize
  // to 65535, one more than the cap, stops at the cap.
  DynString s(std::string(70000, 'x'));
  EXPECT_EQ(s.length(), DynString::kMaxLength);
  s.append("more");
  EXPECT_EQ(s.length(), DynString::kMaxLength);
  EXPECT_EQ(DynString("a").resize(65535).length(), DynString::kMaxLength);
}

TEST(DynString, FromRealOutOfRangeStaysDefined) {
  // Values far beyond 32 bits, negative values and NaN give some text without undefined
  // float-to-integer conversions (checked under UBSan).
  EXPECT_EQ(DynString::fromReal(4294967296.0L + 7, 0, 0).str(), "7.0");
  // The minus sign and digit are not printed; the two-character whole part turns into '#'. Zero
  // decimals still leave one "0" after the point.
  EXPECT_EQ(DynString::fromReal(-1.0L, 2, 0).str(), "##.0");
  EXPECT_FALSE(DynString::fromReal(1e30L, 3, 2).empty());
  EXPECT_FALSE(DynString::fromReal(std::numeric_limits<long double>::quiet_NaN(), 1, 2).empty());
}

}  // namespace
}  // namespace kv
