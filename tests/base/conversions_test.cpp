#include "base/conversions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>

#include "platform/services.h"

namespace kv {
namespace {

// NTFS time of a calendar moment: 100 ns units since 1601-01-01 (days counted by the real
// Gregorian calendar, so the test does not share the converter's leap-year shortcut).
uint64_t ntfsTime(int year, int month, int day, int hour, int minute) {
  // Counts days from 1970-01-01, with years taken to start in March so that a leap day falls at
  // the end of its year.
  auto daysFromCivil = [](int y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March becomes month 0 and February month 11; adding -3 to an unsigned month wraps to the
    // right value. For 1 February, (153 * 11 + 2) / 5 = 337 days after 1 March.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<int64_t>(era) * 146097 + static_cast<int64_t>(doe) - 719468;
  };
  // Both counts start from 1970, so the difference is the number of days since 1601.
  int64_t days = daysFromCivil(year, month, day) - daysFromCivil(1601, 1, 1);
  int64_t minutes = days * 1440 + hour * 60 + minute;
  return static_cast<uint64_t>(minutes) * 600000000ull;
}

TEST(NtfsTimeToDos, Dates) {
  struct Case {
    const char* name;
    uint64_t time;
    uint16_t dosTime;
    uint16_t dosDate;
  };
  // A DOS date is (year - 1980) * 512 + month * 32 + day, and a time is hour * 2048 + minute * 32.
  // The earliest date, 1980-01-01, is thus 32 + 1 = 33, and moments before it are expected to give
  // that date with time 0.
  const Case cases[] = {
      {"1980-01-01 00:00", ntfsTime(1980, 1, 1, 0, 0), 0, 33},
      {"2000-02-29 12:30", ntfsTime(2000, 2, 29, 12, 30), 12 * 2048 + 30 * 32,
       20 * 512 + 2 * 32 + 29},
      {"2001-03-01 00:00", ntfsTime(2001, 3, 1, 0, 0), 0, 21 * 512 + 3 * 32 + 1},
      {"2001-02-28 23:59", ntfsTime(2001, 2, 28, 23, 59), 23 * 2048 + 59 * 32,
       21 * 512 + 2 * 32 + 28},
      {"2023-12-31 23:59", ntfsTime(2023, 12, 31, 23, 59), 23 * 2048 + 59 * 32,
       43 * 512 + 12 * 32 + 31},
      {"1984-12-31 (leap year end)", ntfsTime(1984, 12, 31, 0, 0), 0, 4 * 512 + 12 * 32 + 31},
      {"seconds dropped", ntfsTime(2010, 6, 15, 8, 5) + 59 * 10000000ull, 8 * 2048 + 5 * 32,
       30 * 512 + 6 * 32 + 15},
      {"1979-12-31 23:59 clamps", ntfsTime(1979, 12, 31, 23, 59), 0, 33},
      {"1601 epoch clamps", 0, 0, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No case expects 0xFFFF, so an output the converter leaves unwritten fails the comparison.
    uint16_t t = 0xFFFF, d = 0xFFFF;
    ntfsTimeToDos(c.time, t, d);
    EXPECT_EQ(t, c.dosTime);
    EXPECT_EQ(d, c.dosDate);
    // The overload taking the low and high 32-bit halves must agree with the 64-bit one.
    uint16_t t2 = 0, d2 = 0;
    ntfsTimeToDos(static_cast<uint32_t>(c.time), static_cast<uint32_t>(c.time >> 32), t2, d2);
    EXPECT_EQ(t2, t);
    EXPECT_EQ(d2, d);
  }
}

TEST(NtfsTimeToDos, HostileTimesFinish) {
  uint16_t t, d;
  ntfsTimeToDos(~0ull, t, d);  // any answer, but quickly and without overflow traps
  ntfsTimeToDos(ntfsTime(9000, 1, 1, 0, 0), t, d);
  SUCCEED();
}

// Little-endian UTF-16 units followed by room for the converted text.
std::vector<uint8_t> units(std::initializer_list<uint16_t> list) {
  std::vector<uint8_t> out;
  for (uint16_t u : list) {
    out.push_back(static_cast<uint8_t>(u));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  return out;
}

class UnicodeToOem : public ::testing::Test {
 protected:
  // Runs even when a failed ASSERT ends the test early, so an open table cannot leak into the next
  // test.
  void TearDown() override { closeUnicodeTable(); }
};

TEST_F(UnicodeToOem, WithoutTable) {
  struct Case {
    const char* name;
    std::vector<uint8_t> in;
    std::string expected;
  };
  const Case cases[] = {
      {"terminator fills the rest", units({'A', 'B', 0, 'C'}), "AB      "},
      {"no terminator", units({'a', 'b'}), "ab  "},
      {"below 256 kept", units({0xE9, 0x41}), "\xE9" "A  "},
      {"above 255 is ?", units({0x0416, 'x'}), "?x  "},
      {"low byte 0 is no terminator", units({0x0100, 'x'}), "?x  "},
      {"terminator first", units({0, 'x'}), "    "},
  };
  ASSERT_FALSE(unicodeTableOpen());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> buf = c.in;
    // The text is converted in place and the count is in units, not bytes. Four units occupy eight
    // bytes, so "AB" is followed by six spaces, and the comparison covers the padding as well.
    unicodeToOem(buf.data(), static_cast<uint8_t>(buf.size() / 2));
    EXPECT_EQ(std::string(buf.begin(), buf.end()), c.expected);
  }
}

// The string form gives the characters the in-place form leaves in front of its spaces, and
// stops at 255 units as a one-byte count does.
TEST_F(UnicodeToOem, StringFormMatchesInPlaceForm) {
  const std::u16string names[] = {std::u16string(u"AB\0C", 4), u"ab", u"\u00E9A", u"\u0416x",
                                  u"\u0100x", std::u16string(u"\0x", 2), u"",
                                  std::u16string(300, u'k')};
  for (size_t n = 0; n < std::size(names); ++n) {
    SCOPED_TRACE(n);
    const std::u16string& name = names[n];
    const size_t count = std::min<size_t>(name.size(), 255);
    std::vector<uint8_t> buf(2 * count);
    for (size_t i = 0; i < count; ++i) {
      buf[2 * i] = static_cast<uint8_t>(name[i]);
      buf[2 * i + 1] = static_cast<uint8_t>(name[i] >> 8);
    }
    unicodeToOem(buf.data(), static_cast<uint8_t>(count));
    EXPECT_EQ(oemFromUtf16(name), std::string(buf.begin(), buf.begin() + count));
  }
}

TEST_F(UnicodeToOem, WithTable) {
  // A table mapping every unit to 'T' except U+00E9 to 82h and U+0416 to '*'.
  std::string path = (std::filesystem::temp_directory_path() / "kv_unicode_test.dat").string();
  {
    // One output byte for each 16-bit unit, indexed by the unit itself.
    std::vector<uint8_t> table(65536, 'T');
    table[0xE9] = 0x82;
    table[0x0416] = '*';
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(table.data(), 1, table.size(), f);
    std::fclose(f);
  }
  ASSERT_TRUE(openUnicodeTable(path.c_str()));
  std::vector<uint8_t> buf = units({0xE9, 0x0416, 'a', 0, 'b'});
  unicodeToOem(buf.data(), 5);
  // The zero unit ends the text although the table maps it to 'T', and the 'b' behind it is
  // dropped: three characters and seven spaces fill the ten bytes.
  EXPECT_EQ(std::string(buf.begin(), buf.end()), "\x82*T       ");
  closeUnicodeTable();
  EXPECT_FALSE(unicodeTableOpen());
  EXPECT_FALSE(openUnicodeTable((path + ".missing").c_str()));
  EXPECT_FALSE(unicodeTableOpen());
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

TEST(Utf16ToUtf8, Names) {
  struct Case {
    const char* name;
    std::u16string in;
    std::string expected;
  };
  const Case cases[] = {
      {"ascii", u"Photos 2019", "Photos 2019"},
      {"latin", u"Holiday in \u00C5re", "Holiday in \xC3\x85re"},
      {"three bytes", u"\u20AC", "\xE2\x82\xAC"},
      {"surrogate pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {"lone high surrogate kept visibly", u"a\xD83Dz", "a\xEF\xBF\xBDz"},
      {"lone low surrogate kept visibly", u"\xDE00", "\xEF\xBF\xBD"},
      {"high surrogate at the end", u"x\xD800", "x\xEF\xBF\xBD"},
      {"empty", u"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf16ToUtf8(c.in), c.expected);
  }
}

TEST(NtfsTimeToUnix, KeepsEveryHundredNanoseconds) {
  int64_t s = 0;
  uint32_t ns = 0;
  // 2021-03-04 05:06:07.1234567 UTC
  ASSERT_TRUE(ntfsTimeToUnix(116444736000000000ull + 1614834367ull * 10000000 + 1234567, s, ns));
  EXPECT_EQ(s, 1614834367);
  EXPECT_EQ(ns, 123456700u);
  EXPECT_FALSE(ntfsTimeToUnix(0, s, ns));
}

}  // namespace
}  // namespace kv
