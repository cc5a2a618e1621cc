#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/sector_viewer.h"

namespace kv {
namespace {

std::vector<std::string> texts(const std::vector<DynString>& lines) {
  std::vector<std::string> out;
  for (const DynString& l : lines) out.push_back(l.str());
  return out;
}

// Goes by the string's length, so zero bytes inside it are kept.
std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

TEST(SectorLines, HexLinesOfAFullSector) {
  std::vector<uint8_t> sector(512);
  // The cast wraps at 256, so the second half repeats 00 to FF and the last line holds F0 to FF.
  for (size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<uint8_t>(i);
  const std::string name = "KORVEDAN TEST 01";
  std::copy(name.begin(), name.end(), sector.begin());
  std::vector<std::string> lines = texts(hexLines(sector, 0));
  ASSERT_EQ(lines.size(), 32u);
  EXPECT_EQ(lines[0],
            "0000-0000   4B 4F 52 56 45 44 41 4E 20 54 45 53 54 20 30 31   KORVEDAN TEST 01");
  // Bytes below 20h appear as dots in the character column.
  EXPECT_EQ(lines[1],
            "0000-0010   10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F   ................");
  EXPECT_EQ(lines[2],
            "0000-0020   20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F    !\"#$%&'()*+,-./");
  EXPECT_EQ(lines[31],
            "0000-01F0   F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF   "
            "\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF");
  // 9 for the offset, 3 spaces, 16 * 3 for the bytes, 2 spaces and 16 characters make 78.
  for (const std::string& l : lines) EXPECT_EQ(l.size(), 78u) << l;
}

TEST(SectorLines, HexLinesOfAPartialSectorArePaddedAndOffset) {
  // The second sector of a 700-byte file: 188 bytes shown from offset 200h.
  std::vector<uint8_t> bytes(188, 0x41);
  std::vector<std::string> lines = texts(hexLines(bytes, 0x200));
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0].substr(0, 12), "0000-0200   ");
  EXPECT_EQ(lines[11],
            "0000-02B0   41 41 41 41 41 41 41 41 41 41 41 41 "
            "            "  // four missing bytes
            "  AAAAAAAAAAAA    ");
  EXPECT_EQ(lines[11].size(), 78u);
  EXPECT_EQ(texts(hexLines(std::vector<uint8_t>(), 0)).size(), 0u);
  // Offsets above 64 KiB show all eight digits.
  EXPECT_EQ(texts(hexLines(bytes, 0x12345600))[1].substr(0, 9), "1234-5610");
  // Past 4 GiB (a large file) the digits above 32 bits come first, in the room of the spaces,
  // so the line keeps its width.
  std::vector<std::string> wide = texts(hexLines(std::vector<uint8_t>(16, 0x41), 0x140000200ull));
  EXPECT_EQ(wide[0].substr(0, 13), "1-4000-0200 4");
  EXPECT_EQ(wide[0].size(), texts(hexLines(std::vector<uint8_t>(16, 0x41), 0))[0].size());
  EXPECT_EQ(texts(hexLines(bytes, 0xFF00000000ull))[0].substr(0, 13), "FF-0000-0000 ");
}

TEST(SectorLines, TextLines) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::string longLine(100, 'x');
  // Only CR directly followed by LF ends a line, so "\n\r" stays text. The cut at 78 counts
  // expanded tabs: 76 characters and a tab would make 80, so two of its spaces remain and the 'z'
  // is lost. The case with a zero byte passes its length, as the literal alone would end at the
  // zero.
  const Case cases[] = {
      {"CR LF ends a line", "A\r\nB", {"A", "B"}},
      {"a final CR LF adds no empty line", "A\r\n", {"A"}},
      {"empty lines between CR LF pairs", "\r\n\r\nC", {"", "", "C"}},
      {"a lone CR or LF is a character", "a\rb\nc\n\r", {"a\rb\nc\n\r"}},
      {"tab is four spaces", "\tT", {"    T"}},
      {"zero shows as a space", std::string("a\0b", 3), {"a b"}},
      {"long lines are cut at 78 up to their CR LF",
       longLine + "\r\nnext",
       {std::string(78, 'x'), "next"}},
      {"a tab near the end stops at 78",
       std::string(76, 'y') + "\tz",
       {std::string(76, 'y') + "  "}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(texts(textLines(bytesOf(c.bytes))), c.lines);
  }
}

}  // namespace
}  // namespace kv
