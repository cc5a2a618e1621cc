// Which long names belong to the short entry after them: complete runs in sequence whose
// checksum fits, and deleted runs whose checksum fits with the first letter their name implies.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "fs/fat_dir.h"

namespace kv {
namespace {

using Entry = std::array<uint8_t, kDirEntrySize>;

Entry shortEntry(const char* name11, bool deleted = false, uint8_t caseFlags = 0) {
  Entry e{};
  std::memcpy(e.data(), name11, 11);
  if (deleted) e[0] = kDirDeletedMark;
  e[kDirAttributes] = 0x20;
  e[kDirCaseFlags] = caseFlags;
  return e;
}

uint8_t checksumOf(const char* name11) {
  std::array<uint8_t, 11> n;
  std::memcpy(n.data(), name11, 11);
  return shortNameChecksum(n);
}

// Part `part` (1 = the name's start) of `name`, 13 units, end marker then FFFFh padding.
Entry lfnPart(const std::u16string& name, int part, uint8_t ordinal, uint8_t checksum) {
  Entry e{};
  e[0] = ordinal;
  e[kDirAttributes] = kLfnAttribute;
  e[kLfnChecksum] = checksum;
  const size_t offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (size_t k = 0; k < 13; ++k) {
    size_t i = static_cast<size_t>(part - 1) * 13 + k;
    uint16_t u = i < name.size() ? name[i] : (i == name.size() ? 0 : 0xFFFF);
    e[offsets[k]] = static_cast<uint8_t>(u);
    e[offsets[k] + 1] = static_cast<uint8_t>(u >> 8);
  }
  return e;
}

// The entries of a whole run as they lie on disk: last part first.
std::vector<Entry> run(const std::u16string& name, uint8_t checksum, bool deleted = false) {
  int parts = static_cast<int>((name.size() + 12) / 13);
  std::vector<Entry> out;
  for (int p = parts; p >= 1; --p) {
    uint8_t ordinal = deleted ? kDirDeletedMark
                              : static_cast<uint8_t>(p | (p == parts ? kLfnLastPart : 0));
    out.push_back(lfnPart(name, p, ordinal, checksum));
  }
  return out;
}

TEST(FatLongNames, OnlyRunsThatBelongNameTheirEntry) {
  const std::u16string name = u"Holiday in \u00C5re with friends.jpg";  // 3 parts
  const char* live = "HOLIDA~1JPG";
  const uint8_t sum = checksumOf(live);
  std::vector<Entry> good = run(name, sum);
  std::vector<Entry> gap = good;
  gap.erase(gap.begin() + 1);  // parts 3 and 1
  std::vector<Entry> noStart(good.begin() + 1, good.end());
  std::vector<Entry> noEnd(good.begin(), good.end() - 1);
  std::vector<Entry> stale = run(u"an older name.txt", 0x5A);
  stale.insert(stale.end(), good.begin(), good.end());
  std::vector<Entry> mixed = good;
  mixed[1][kLfnChecksum] ^= 1;

  struct Case {
    const char* name;
    std::vector<Entry> entries;
    Entry entry;
    bool belongs;
    uint8_t firstChar;
  };
  const Case cases[] = {
      {"complete, in sequence, checksum fits", good, shortEntry(live), true, 'H'},
      {"checksum of another entry (stale)", run(name, sum ^ 0x80), shortEntry(live), false, 0},
      {"a part missing in the middle", gap, shortEntry(live), false, 0},
      {"no last part", noStart, shortEntry(live), false, 0},
      {"the first part missing", noEnd, shortEntry(live), false, 0},
      {"parts with differing checksums", mixed, shortEntry(live), false, 0},
      {"a stale run before a complete one", stale, shortEntry(live), true, 'H'},
      {"live long name, deleted entry", good, shortEntry(live, true), false, 0},
      {"deleted run: the first letter restores the checksum",
       run(name, sum, true), shortEntry(live, true), true, 'H'},
      {"deleted run whose letter does not fit", run(u"Something else.jpg", sum, true),
       shortEntry(live, true), false, 0},
      {"deleted run, live entry", run(name, sum, true), shortEntry(live), false, 0},
      {"deleted run, leading dot skipped", run(u".profile settings", checksumOf("PROFIL~1   "), true),
       shortEntry("PROFIL~1   ", true), true, 'P'},
      {"deleted run, a letter an 8.3 name lacks", run(u"+plus sign.txt", checksumOf("_PLUSS~1TXT"), true),
       shortEntry("_PLUSS~1TXT", true), true, '_'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LongNameBuffer buffer;
    for (const Entry& e : c.entries) buffer.add(DirEntry(e));
    uint8_t first = 0;
    EXPECT_EQ(buffer.belongsTo(DirEntry(c.entry), first), c.belongs);
    FolderItem item = folderItemFromEntry(DirEntry(c.entry), buffer);
    // A deleted entry's lost letter: the one the checksum restores, else "_" (never a letter
    // of a long name that does not belong to it).
    const bool deleted = c.entry[0] == kDirDeletedMark;
    EXPECT_EQ(item.firstChar, deleted ? (c.belongs ? c.firstChar : '_') : 0);
    if (c.belongs) {
      EXPECT_EQ(first, c.firstChar);
      EXPECT_FALSE(item.unicodeName.empty());
    } else {
      EXPECT_TRUE(item.unicodeName.empty());
      EXPECT_EQ(item.longName[0], ' ');
    }
  }
}

TEST(FatLongNames, WholeNameUpTo255Characters) {
  std::u16string name(251, u'a');
  name += u".txt";
  LongNameBuffer buffer;
  for (const Entry& e : run(name, checksumOf("AAAAAA~1TXT"))) buffer.add(DirEntry(e));
  FolderItem item = folderItemFromEntry(DirEntry(shortEntry("AAAAAA~1TXT")), buffer);
  EXPECT_EQ(item.unicodeName, name);
}

// A run that starts afresh leaves nothing of the stale run before it in the code-page name:
// not in the listing's field, not in the name the search compares.
TEST(FatLongNames, StaleRunLeavesNoTextBehindANameThatFillsItsParts) {
  const char* alias = "ABCDEF~1   ";
  std::vector<Entry> entries = run(u"an older name.txt", 0x5A);
  for (const Entry& e : run(u"abcdefghijklm", checksumOf(alias))) entries.push_back(e);
  LongNameBuffer buffer;
  for (const Entry& e : entries) buffer.add(DirEntry(e));
  uint8_t first = 0;
  ASSERT_TRUE(buffer.belongsTo(DirEntry(shortEntry(alias)), first));
  EXPECT_EQ(buffer.full().str(), "abcdefghijklm");
  FolderItem item = folderItemFromEntry(DirEntry(shortEntry(alias)), buffer);
  EXPECT_EQ(item.longDisplayName().str(), "abcdefghijklm");
  EXPECT_EQ(item.unicodeName, u"abcdefghijklm");
}

TEST(FatLongNames, CaseFlagsOfAShortEntryAlone) {
  LongNameBuffer none;
  struct Case {
    const char* name;
    Entry entry;
    std::u16string expected;
  };
  const Case cases[] = {
      {"base and extension lower", shortEntry("NOTES   TXT", false, 0x18), u"notes.txt"},
      {"extension lower", shortEntry("README  TXT", false, 0x10), u"README.txt"},
      {"no flags: the 8.3 name serves", shortEntry("UPPER   TXT"), u""},
      {"deleted: its case, the lost first letter as _", shortEntry("NOTES   TXT", true, 0x18),
       u"_otes.txt"},
      {"deleted without flags: the 8.3 name serves", shortEntry("NOTES   TXT", true), u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(folderItemFromEntry(DirEntry(c.entry), none).unicodeName, c.expected);
  }
}

// A damaged entry padded with 00h bytes, which the code page shows as spaces: the long-name
// view shows the name the copy uses, without the padding.
TEST(FatLongNames, CaseFlagsNameWithZeroPadding) {
  const Entry e = shortEntry("NOTES\0\0\0TX\0", false, 0x18);
  const FolderItem item = folderItemFromEntry(DirEntry(e), LongNameBuffer());
  EXPECT_EQ(item.unicodeName, u"notes.tx");
  EXPECT_EQ(item.longDisplayName().str(), "notes.tx");
}

}  // namespace
}  // namespace kv
