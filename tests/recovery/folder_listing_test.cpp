#include "recovery/folder_listing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ui/help.h"

namespace kv {
namespace {

// The short name must supply 11 bytes, padded with spaces and without a dot, because exactly 11
// are copied whatever the string holds. The long name is copied without its terminator and must
// fit the 36-byte field; the bytes after it keep the item's default.
FolderItem makeItem(const char* shortName11, uint8_t attributes, uint32_t size = 0,
                    const char* longName = "") {
  FolderItem item;
  std::memcpy(item.shortName.data(), shortName11, 11);
  item.attributes = attributes;
  item.size = size;
  std::memcpy(item.longName.data(), longName, std::strlen(longName));
  return item;
}

std::string row(const FolderListing& l, uint16_t i, bool dos) { return formatItemRow(l, i, dos).str(); }

TEST(FolderListing, EncodeDecodeRoundTripsExactBytes) {
  FolderItem item = makeItem("README  TXT", 0x21, 0x11223344, "Read me first");
  item.time = 0xA1B2;
  item.date = 0xC3D4;
  item.ref = 0x55667788;
  std::array<uint8_t, kFolderItemRecordSize> bytes{};
  item.encode(bytes);
  EXPECT_EQ(std::memcmp(bytes.data(), "README  TXT", 11), 0);
  // Bytes 11 to 23 hold the attributes, time, date, ref and size in that order, low byte first:
  // time 0xA1B2 is stored as B2 A1.
  const uint8_t expected[] = {0x21, 0xB2, 0xA1, 0xD4, 0xC3, 0x88, 0x77,
                              0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(std::memcmp(bytes.data() + 11, expected, sizeof expected), 0);
  // The fourteenth character is the first padding space after the 13-letter name. Byte 59, the
  // last of the 36 from offset 24, must be a space as well.
  EXPECT_EQ(std::memcmp(bytes.data() + 24, "Read me first ", 14), 0);
  EXPECT_EQ(bytes[59], ' ');
  FolderItem back = FolderItem::decode(bytes);
  EXPECT_EQ(back.shortName, item.shortName);
  EXPECT_EQ(back.attributes, item.attributes);
  EXPECT_EQ(back.time, item.time);
  EXPECT_EQ(back.date, item.date);
  EXPECT_EQ(back.ref, item.ref);
  EXPECT_EQ(back.size, item.size);
  EXPECT_EQ(back.longName, item.longName);
}

TEST(FolderListing, SortPutsDotEntriesFirstThenFoldersThenFiles) {
  FolderListing l;
  l.add(makeItem(".          ", kAttrFolder));
  l.add(makeItem("..         ", kAttrFolder));
  l.add(makeItem("Z       TXT", kAttrArchive));
  l.add(makeItem("B          ", kAttrFolder));
  // The literal is split because a hex escape takes every hex digit that follows, and the E would
  // become part of it.
  l.add(makeItem("\xE5" "ELETED TXT", kAttrDeleted));
  l.add(makeItem("A       TXT", kAttrArchive));
  l.add(makeItem("A          ", kAttrFolder));
  sortListing(l);
  // Folder A comes before file A.TXT, and the deleted file comes last: E5h is above 'Z' as an
  // unsigned byte, while a signed comparison would put it before A.TXT.
  const char* expected[] = {".", "..", "A", "B", "A.TXT", "Z.TXT", "\xE5" "ELETED.TXT"};
  ASSERT_EQ(l.count, 7);
  for (uint16_t i = 0; i < 7; ++i) EXPECT_EQ(l.shortDisplayName(i).str(), expected[i]) << i;
}

TEST(FolderListing, NamesAndRefs) {
  struct Case {
    const char* name;
    FolderItem item;
    std::string shortDisplay;
    std::string display;
    uint32_t ref;
  };
  const Case cases[] = {
      {"extension", makeItem("README  TXT", 0, 0), "README.TXT", "README.TXT", 0},
      {"no extension", makeItem("MAKEFILE   ", 0), "MAKEFILE", "MAKEFILE", 0},
      {"long name", makeItem("AVERYL~1TXT", 0, 0, "  A long one  "), "AVERYL~1.TXT",
       "A long one", 0},
      {"long name all spaces", makeItem("SHORT   BIN", 0), "SHORT.BIN", "SHORT.BIN", 0},
      {"deleted keeps E5h", makeItem("\xE5OST    TXT", kAttrDeleted), "\xE5OST.TXT",
       "\xE5OST.TXT", 0},
      {"dot is the root link", makeItem(".          ", kAttrFolder), ".", ".", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FolderListing l;
    FolderItem item = c.item;
    // Each item stores a nonzero ref, so the 0 expected for "." must come from itemRef and not
    // from the stored field.
    item.ref = 77;
    l.add(item);
    EXPECT_EQ(l.shortDisplayName(0).str(), c.shortDisplay);
    EXPECT_EQ(l.displayName(0).str(), c.display);
    EXPECT_EQ(l.itemRef(0), std::string(c.name) == "dot is the root link" ? 0u : 77u);
  }
  // Only "." is forced to the root; ".." gives back the ref it stores.
  FolderListing l;
  l.add(makeItem("..         ", kAttrFolder));
  l.items[0].ref = 5;
  EXPECT_EQ(l.itemRef(0), 5u);
}

TEST(FolderListing, RowsInDosNameMode) {
  const std::string V = "\xBA", I = "\xB3", D = "\xB2";
  FolderItem file = makeItem("README  TXT", kAttrArchive | kAttrReadOnly, 4294967295u);
  file.date = static_cast<uint16_t>((2024 - 1980) * 512 + 3 * 32 + 7);
  file.time = static_cast<uint16_t>(9 * 2048 + 5 * 32 + 30);
  FolderItem zeroDate = makeItem("ZERO       ", kAttrSystem | kAttrHidden | kAttrVolumeLabel |
                                                     kAttrCompressed, 0);
  FolderItem deleted = makeItem("\xE5OST    TXT", kAttrDeleted | kAttrArchive, 12);
  FolderItem folder = makeItem("DOCS       ", kAttrFolder);
  FolderItem up = makeItem("..         ", kAttrFolder);
  FolderItem root = makeItem(".          ", kAttrFolder);
  FolderItem unassigned = makeItem("           ", kAttrFolder);
  FolderItem damaged = makeItem("DCIN       ", kAttrFolder | kAttrDeleted);
  damaged.damaged = true;
  struct Case {
    const char* name;
    FolderItem item;
    std::string expected;
  };
  const Case cases[] = {
      {"file, full size column", file,
       V + "  README   TXT" + I + "4294967295" + I + "A....R" + I + "07.03.2024" + I + "09:05 " + V},
      {"date and time 0", zeroDate,
       V + "  ZERO        " + I + "         0" + I + ".CVSH." + I + "00.00.1980" + I + "00:00 " + V},
      {"deleted", deleted,
       V + " " + D + "\xE5OST     TXT" + I + "        12" + I + "A....." + I + "00.00.1980" + I +
           "00:00 " + V},
      {"folder", folder,
       V + "  DOCS        " + I + "<<FOLDER>>" + I + "......" + I + "00.00.1980" + I + "00:00 " + V},
      {"up", up, V + "  ..          " + I + "<<  UP  >>" + I + "      " + I + "          " + I +
                     "      " + V},
      {"root", root, V + "  .           " + I + "<< ROOT >>" + I + "      " + I + "          " +
                         I + "      " + V},
      {"unassigned", unassigned, V + "  !UNASSIGNED!" + I + "<<------>>" + I + "      " + I +
                                     "          " + I + "      " + V},
      {"listed from a damaged entry", damaged,
       V + " " + D + "DCIN        " + I + "<<FOLDER>>" + I + "......" + I + "00.00.1980" + I +
           "00:00!" + V},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FolderListing l;
    l.add(c.item);
    EXPECT_EQ(row(l, 0, true), c.expected);
    EXPECT_EQ(row(l, 0, true).size(), 52u);
  }
  FolderListing empty;
  EXPECT_EQ(row(empty, 0, true), V + std::string(14, ' ') + I + std::string(10, ' ') + I +
                                     std::string(6, ' ') + I + std::string(10, ' ') + I +
                                     std::string(6, ' ') + V);
}

// The help names the mark that the panel draws beside a deleted item.
TEST(FolderListing, HelpShowsTheDeletedMarkOfTheRows) {
  FolderListing l;
  l.add(makeItem("\xE5OST    TXT", kAttrDeleted | kAttrArchive, 12));
  const std::string help = helpPageFor(helpFilePanel)->lines[1];
  const size_t open = help.find("marked with [");
  // Without this stop, npos + 13 would wrap round to 12 and the checks below would compare
  // unrelated text.
  ASSERT_NE(open, std::string::npos);
  // The search text is 13 characters long, so this takes the mark and its closing bracket. In a
  // row the mark is at offset 2, after the border and a space, in both name modes.
  EXPECT_EQ(help.substr(open + 13, 2), row(l, 0, true).substr(2, 1) + "]");
  EXPECT_EQ(help.substr(open + 13, 2), row(l, 0, false).substr(2, 1) + "]");
}

TEST(FolderListing, RowsInLongNameMode) {
  const std::string V = "\xBA", I = "\xB3", D = "\xB2";
  std::string forty(40, 'x');
  FolderItem longOne = makeItem("XXXXXX~1TXT", kAttrDeleted, 5);
  std::memcpy(longOne.longName.data(), forty.data(), 36);
  struct Case {
    const char* name;
    FolderItem item;
    std::string expected;
  };
  const Case cases[] = {
      {"long name of 36", longOne, V + " " + D + std::string(36, 'x') + I + "         5 " + V},
      {"blank long name uses short form", makeItem("README  TXT", 0, 3000),
       V + "  README.TXT" + std::string(26, ' ') + I + "      3000 " + V},
      {"folder", makeItem("DOCS       ", kAttrFolder, 0, "Documents"),
       V + "  Documents" + std::string(27, ' ') + I + "<<FOLDER>> " + V},
      {"unassigned", makeItem("           ", kAttrFolder, 0, "Lost items"),
       V + "  Lost items" + std::string(26, ' ') + I + "<<------>> " + V},
      {"listed from a damaged entry", makeItem("OWER    TXT", 0, 12000, "ower.txt"),
       V + "  ower.txt" + std::string(28, ' ') + I + "     12000!" + V},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    c.item.damaged = std::string(c.name).find("damaged") != std::string::npos;
    FolderListing l;
    l.add(c.item);
    EXPECT_EQ(row(l, 0, false), c.expected);
  }
  FolderListing empty;
  EXPECT_EQ(row(empty, 3, false), V + std::string(38, ' ') + I + std::string(11, ' ') + V);
}

}  // namespace
}  // namespace kv
