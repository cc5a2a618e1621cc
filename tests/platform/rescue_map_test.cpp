// Rescue maps: parsing (strict, with the line named), byte areas turned into sectors, and the
// --badmap option making those sectors read errors behind the BIOS disk numbers.
#include "platform/rescue_map.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "platform/host_options.h"
#include "platform/temp_image.h"

namespace kv {
namespace {

using test::TempImage;
using test::TempImageFolder;
using Areas = std::vector<UnreadableArea>;

}  // namespace

// GoogleTest finds this printer by argument-dependent lookup, which does not look into an unnamed
// namespace, so it stands directly in kv and the unnamed namespace is closed and reopened around
// it. Without it a failed comparison would print the raw bytes of an area instead of, say, {3, 1}.
void PrintTo(const UnreadableArea& a, std::ostream* os) {
  *os << "{" << a.firstSector << ", " << a.sectorCount << "}";
}

namespace {

constexpr const char* kHeader =
    "# Mapfile. Created by a rescue copy\n"
    "# Command line: rescue /dev/sdb disk.img disk.map\n"
    "# current_pos  current_status  current_pass\n";

TEST(RescueMap, ParsesAreasIntoSectors) {
  struct Case {
    const char* name;
    std::string text;
    Areas expected;
  };
  // A sector number is the byte position divided by 512, with both ends rounded outwards. In the
  // unaligned case the area at 0x1FF is 2 bytes long and holds bytes 511 and 512, so it marks
  // sectors 0 and 1. In the merging case 0x200 + 0x400 ends at 0x600, where the next unfinished
  // area starts, so two different statuses still give the single area {1, 3}.
  const Case cases[] = {
      {"every status but finished is unreadable",
       std::string(kHeader) + "0x00003000     -               1\n"
                              "#      pos        size  status\n"
                              "0x00000000  0x00000400  +\n"
                              "0x00000400  0x00000200  ?\n"  // sector 2
                              "0x00000600  0x00000400  +\n"
                              "0x00000A00  0x00000200  *\n"  // sector 5
                              "0x00000C00  0x00000400  +\n"
                              "0x00001000  0x00000200  /\n"  // sector 8
                              "0x00001200  0x00000200  +\n"
                              "0x00001400  0x00000200  -\n"  // sector 10
                              "0x00001600  0x00001000  +\n",
       {{2, 1}, {5, 1}, {8, 1}, {10, 1}}},
      {"neighbouring unfinished areas merge",
       std::string(kHeader) + "0 ? 1\n0x0 0x200 +\n0x200 0x400 *\n0x600 0x200 -\n0x800 0x200 +\n",
       {{1, 3}}},
      {"unaligned areas take every sector they touch",
       std::string(kHeader) + "0 /\n0x0 0x1FF +\n0x1FF 0x2 -\n0x201 0x3FF +\n0x600 0x10 -\n",
       {{0, 2}, {3, 1}}},
      {"old format without a pass, decimal numbers, CRLF, annotations",
       "# current_pos  current_status\r\n"
       "1024 -\r\n"
       "0 1024 +   #  0 B  1024 B\r\n"
       "\r\n"
       "1024 512 -  # a bad sector\r\n"
       "1536 512 +\r\n",
       {{2, 1}}},
      {"gaps between areas are left alone", "0 +\n0 512 +\n4096 512 -\n", {{8, 1}}},
      {"a finished rescue has no unreadable sector",
       std::string(kHeader) + "0x773FF0000 + 1\n0x00000000 0x774000000 +\n",
       {}},
      {"a map without areas", "0x0 ? 1\n", {}},
      {"positions beyond 4 GiB sectors stay exact",
       "0 -\n0x40000000000 0x200 -\n",
       {{0x40000000000 / 512, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RescueMap map = parseRescueMap(c.text);
    // The error text is streamed so that a refused map tells which line the parser disliked. A
    // failed ASSERT leaves the whole test, so the later cases do not run after it.
    ASSERT_TRUE(map.ok()) << map.error;
    EXPECT_EQ(map.unreadable, c.expected);
  }
}

TEST(RescueMap, RefusesMalformedMapsNamingTheLine) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // a part of the message
  };
  const std::string pos = "# comment\n0x0 + 1\n";  // areas below start on line 3
  // Numbers must fit the signed 64-bit range, and so must the end of an area: 0x7FFFFFFFFFFFFE00
  // is a valid start, but adding 0x400 passes 2^63 - 1. The binary literal is split after \x7F
  // because the E of ELF would otherwise be read as another hexadecimal digit of the escape.
  const Case cases[] = {
      {"empty file", "", "no current-position line"},
      {"comments only", "# Mapfile\n# nothing else\n", "no current-position line"},
      {"text that is no map", "hello world\n", "line 1: expected the current position"},
      {"position with a bad status", "0x0 x 1\n", "line 1: expected the current position"},
      {"position with four fields", "0x0 ? 1 2\n", "line 1: expected the current position"},
      {"position with a bad pass", "0x0 ? one\n", "line 1: expected the current position"},
      {"area status only for positions", pos + "0x0 0x200 F\n", "line 3: expected an area"},
      {"area with two fields", pos + "0x0 0x200\n", "line 3: expected an area"},
      {"area with four fields", pos + "0x0 0x200 + 1\n", "line 3: expected an area"},
      {"area status of two characters", pos + "0x0 0x200 +-\n", "line 3: expected an area"},
      {"negative size", pos + "0x0 -512 +\n", "line 3: expected an area"},
      {"hexadecimal without digits", pos + "0x 0x200 +\n", "line 3: expected an area"},
      {"bad hexadecimal digit", pos + "0x0 0x2G0 +\n", "line 3: expected an area"},
      {"leading zero (octal to some)", pos + "0 0100 +\n", "line 3: expected an area"},
      {"seventeen hexadecimal digits", pos + "0x0 0x10000000000000000 +\n", "line 3"},
      {"size beyond the signed range", pos + "0x0 0x8000000000000000 +\n", "line 3"},
      {"area ending beyond the range", pos + "0x7FFFFFFFFFFFFE00 0x400 -\n",
       "line 3: the area ends beyond"},
      {"area of size 0", pos + "0x0 0x0 -\n", "line 3: an area of size 0"},
      {"overlapping areas", pos + "0x0 0x400 +\n0x200 0x200 -\n", "line 4: the area overlaps"},
      {"descending areas", pos + "0x400 0x200 +\n0x0 0x200 -\n", "line 4: the area overlaps"},
      {"binary data",
       pos + std::string("0x0 0x200 +\n\x7F"
                         "ELF\x01\x02",
                         17),
       "line 4: unexpected control character"},
      {"error after good lines", pos + "0x0 0x200 -\n0x200 0x200 -\n0x400 zz +\n", "line 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RescueMap map = parseRescueMap(c.text);
    EXPECT_FALSE(map.ok());
    EXPECT_NE(map.error.find(c.error), std::string::npos) << map.error;
    EXPECT_TRUE(map.unreadable.empty());
  }
}

TEST(RescueMap, ReadsOnlyRegularFiles) {
  TempImageFolder dir;
  EXPECT_NE(readRescueMap(dir.path()).error.find("not a regular file"), std::string::npos);
  EXPECT_NE(readRescueMap(dir.path() + "/none.map").error.find("cannot open"), std::string::npos);
  const std::string path = dir.path() + "/disk.map";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // readRescueMap opens the same path.
  std::ofstream(path) << kHeader << "0 -\n0 0x200 +\n0x200 0x200 -\n";
  RescueMap map = readRescueMap(path);
  ASSERT_TRUE(map.ok()) << map.error;
  EXPECT_EQ(map.unreadable, (Areas{{1, 1}}));
}

// Runs the host options over a program name; {IMG}, {MAP} and {BAD} stand for the files below.
struct BadmapFiles {
  // This member has to come first: members are initialised in declaration order, and the
  // initialisers of map and bad call dir.path().
  TempImageFolder dir;
  TempImage hdd{test::patternSectors(16)};
  TempImage fdd{test::patternSectors(16)};
  std::string map = dir.path() + "/disk.map";  // sectors 3 and 9 unreadable
  std::string bad = dir.path() + "/bad.map";
  BadmapFiles() {
    // 0x600 / 512 is sector 3 and 0x1200 / 512 is sector 9, both within the 16 sectors of the
    // images. The bytes from 0xA00 to 0x1200 are not listed, and such a gap does not count as
    // unreadable.
    std::ofstream(map) << "0 -\n0 0x600 +\n0x600 0x200 -\n0x800 0x200 +\n0x1200 0x200 ?\n";
    std::ofstream(bad) << "0 -\n0x0 0x200 +\n0x100 0x200 -\n";
  }
  // The arguments are taken by value because the placeholders are replaced in place. The pointers
  // in argv lead into these strings and end with this call.
  HostOptions parse(std::vector<std::string> args) {
    std::vector<const char*> argv{"korvedan"};
    for (std::string& a : args) {
      // A placeholder may be a part of an argument, as in "81h={MAP}" or "{MAP}.gone". The inner
      // loop searches from the start again after each replacement, so a path that contained its
      // own placeholder would never let it end.
      for (auto [key, value] : {std::pair<std::string, std::string>{"{IMG}", hdd.path()},
                                {"{FDD}", fdd.path()},
                                {"{MAP}", map},
                                {"{BAD}", bad}})
        for (size_t at; (at = a.find(key)) != std::string::npos;) a.replace(at, key.size(), value);
    }
    // The pointers are collected after all replacements, since a replacement can move a string's
    // characters and leave an earlier c_str() dangling.
    for (const std::string& a : args) argv.push_back(a.c_str());
    return parseHostOptions(static_cast<int>(argv.size()), argv.data());
  }
};

TEST(RescueMap, BadmapOptionBindsMapsToDisks) {
  BadmapFiles f;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<uint8_t> drive;  // the disk that gets sectors 3 and 9; none on error
    const char* error;             // a part of the message
  };
  // A map without a disk number goes to the disk given last before it, whether hard disk or
  // floppy, so it needs one in front of it. A map with a number may come before its disk: "81h="
  // is accepted although the second --hdd follows later. Hard disks count from 0x80 and floppies
  // from 0x00.
  const Case cases[] = {
      {"after a hard disk", {"--hdd", "{IMG}", "--badmap", "{MAP}"}, 0x80, nullptr},
      {"after the second disk given",
       {"--hdd", "{IMG}", "--floppy", "{FDD}", "--badmap={MAP}"},
       0x00,
       nullptr},
      {"named disk", {"--badmap", "81h={MAP}", "--hdd", "{IMG}", "--hdd", "{IMG}"}, 0x81, nullptr},
      {"named floppy in upper case", {"--floppy", "{FDD}", "--badmap=01H={MAP}"}, 0x01, nullptr},
      {"before any disk", {"--badmap", "{MAP}", "--hdd", "{IMG}"}, std::nullopt, "give it after"},
      {"named disk without a map",
       {"--hdd", "{IMG}", "--badmap", "80h="},
       std::nullopt,
       "--badmap needs a mapfile"},
      {"missing map", {"--hdd", "{IMG}", "--badmap", "{MAP}.gone"}, std::nullopt, "cannot open"},
      {"malformed map",
       {"--hdd", "{IMG}", "--badmap", "{BAD}"},
       std::nullopt,
       "bad.map: line 3: the area overlaps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostOptions o = f.parse(c.args);
    if (c.error) {
      EXPECT_FALSE(o.ok());
      EXPECT_NE(o.error.find(c.error), std::string::npos) << o.error;
      continue;
    }
    ASSERT_TRUE(o.ok()) << o.error;
    // With exactly one entry in the container, begin() below is the bound disk, and no other disk
    // has received the map as well.
    ASSERT_EQ(o.unreadable.size(), 1u);
    EXPECT_EQ(o.unreadable.begin()->first, *c.drive);
    EXPECT_EQ(o.unreadable.begin()->second, (Areas{{3, 1}, {9, 1}}));
  }
}

TEST(RescueMap, MappedSectorsReadAsErrorsThroughTheBios) {
  BadmapFiles f;
  HostOptions o = f.parse({"--hdd", "{IMG}", "--badmap", "{MAP}", "--floppy", "{FDD}"});
  ASSERT_TRUE(o.ok()) << o.error;
  // An empty string means success; otherwise the result is the error message.
  ASSERT_EQ(installHostDisks(o), "");
  HostBiosDisk* bios = installedHostDisks();
  ASSERT_NE(bios, nullptr);
  std::array<uint8_t, 512> s{};
  for (uint64_t lba = 0; lba < 16; ++lba) {
    SCOPED_TRACE(lba);
    bool bad = lba == 3 || lba == 9;
    EXPECT_EQ(bios->readExtended(0x80, lba, s), bad ? kBiosReadError : kBiosOk);
    // The buffer is shared by all rounds, so this also shows that a failed read clears it: after
    // sector 2 the first byte is 2, and the failed read of sector 3 must leave 0, not the old 2.
    // For good sectors the pattern puts the sector number into the first byte.
    EXPECT_EQ(s[0], bad ? 0 : lba);
    EXPECT_FALSE(bios->hostDisk(0x00)->isUnreadable(lba));  // the floppy has no map
  }
  // The disks are removed before the second installation, so the null pointer expected at the end
  // shows that the failed start installed nothing.
  uninstallHostDisks();

  // A map for a disk number with nothing behind it stops the start.
  HostOptions none = f.parse({"--hdd", "{IMG}", "--badmap", "82h={MAP}"});
  // Parsing accepts a map for a disk that was not given; the missing disk is noticed at
  // installation.
  ASSERT_TRUE(none.ok()) << none.error;
  std::string error = installHostDisks(none);
  EXPECT_NE(error.find("there is no disk 82h"), std::string::npos) << error;
  EXPECT_EQ(installedHostDisks(), nullptr);
}

}  // namespace
}  // namespace kv
