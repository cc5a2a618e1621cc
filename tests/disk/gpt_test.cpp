#include "disk/gpt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "support/crc32.h"
#include "support/gpt_builder.h"

namespace kv {
namespace {

using test::GptDiskBuilder;
using test::kBasicDataGuid;
using test::kEfiSystemGuid;
using test::kLinuxGuid;
using test::kReservedGuid;

TEST(Gpt, Crc32MatchesTheStandardCheckValue) {
  const char* text = "123456789";
  EXPECT_EQ(gptCrc32({reinterpret_cast<const uint8_t*>(text), 9}), 0xCBF43926u);
  EXPECT_EQ(gptCrc32({}), 0u);
  EXPECT_EQ(test::crc32Of(std::string_view(text, 9)), 0xCBF43926u);
  // The code's CRC and the tests' own agree over every byte value.
  std::vector<uint8_t> bytes(1031);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  EXPECT_EQ(gptCrc32(bytes), test::crc32Of(bytes));
}

TEST(Gpt, GuidTextShowsTheMixedEndianFields) {
  Guid g{};
  for (int i = 0; i < 16; ++i) g[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(formatGuid(g), "03020100-0504-0706-0809-0A0B0C0D0E0F");
  EXPECT_STREQ(gptTypeName(kEfiSystemGuid), "EFI system");
  EXPECT_STREQ(gptTypeName(kReservedGuid), "Microsoft reserved");
  EXPECT_EQ(formatGuid(kBasicDataGuid), "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
  EXPECT_TRUE(gptTypeHoldsVolume(kBasicDataGuid));
  EXPECT_FALSE(gptTypeHoldsVolume(kReservedGuid));
  EXPECT_FALSE(gptTypeHoldsVolume(kLinuxGuid));
  Guid unknown{};
  unknown[0] = 0x42;
  EXPECT_STREQ(gptTypeName(unknown), "Unknown");
  EXPECT_FALSE(gptTypeHoldsVolume(unknown));
}

GptDiskBuilder fourPartitionDisk() {
  GptDiskBuilder b(20480);
  b.add(kEfiSystemGuid, 2048, 4095, u"EFI system partition");
  b.add(kReservedGuid, 4096, 6143, u"Microsoft reserved partition");
  b.add(kBasicDataGuid, 6144, 12287, u"Basic data partition");
  b.add(kBasicDataGuid, 12288, 20446, u"Zweite Daten");
  return b;
}

TEST(Gpt, ReadsEntriesInEntryOrderWithTypesNamesAndLbas) {
  GptDiskBuilder b = fourPartitionDisk();
  b.build();
  GptTable t = readGpt(b.sectors(), b.reader());
  ASSERT_EQ(t.source, GptSource::primary);
  EXPECT_FALSE(t.backupDisagrees);
  EXPECT_EQ(t.backupCheck, GptHeaderCheck::ok);
  EXPECT_EQ(t.header.diskGuid, b.diskGuid);
  ASSERT_EQ(t.entries.size(), 4u);
  EXPECT_EQ(t.entries[1].number, 2u);
  EXPECT_EQ(t.entries[1].typeGuid, kReservedGuid);
  EXPECT_EQ(t.entries[3].firstLba, 12288u);
  EXPECT_EQ(t.entries[3].lastLba, 20446u);
  EXPECT_EQ(t.entries[3].sectorCount(), 8159u);
  EXPECT_EQ(gptEntryName(t.entries[0]), DynString("EFI system partition"));
  EXPECT_EQ(gptEntryName(t.entries[3]), DynString("Zweite Daten"));
  for (const GptEntry& e : t.entries) EXPECT_EQ(e.check, GptEntryCheck::ok);
}

TEST(Gpt, A4096ByteSectorDiskCountsHeaderArrayAndEntriesInItsSectors) {
  GptDiskBuilder b(4096, 4096);  // 16 MiB: the array is 16 KiB, four sectors
  b.add(kBasicDataGuid, 256, 2303, u"Daten");
  b.build();
  GptTable t = readGpt(b.sectors(), b.reader(), 4096);
  ASSERT_EQ(t.source, GptSource::primary);
  EXPECT_EQ(t.backupCheck, GptHeaderCheck::ok) << gptHeaderCheckText(t.backupCheck);
  EXPECT_EQ(t.header.arraySectors(), 4u);
  ASSERT_EQ(t.entries.size(), 1u);
  EXPECT_EQ(t.entries[0].firstLba, 256u);
  EXPECT_EQ(t.entries[0].check, GptEntryCheck::ok);
  // Read in 512-byte units the same bytes hold no table: the header is at 4096, not 512.
  EXPECT_EQ(readGpt(b.sectors(), b.reader()).primaryCheck, GptHeaderCheck::unreadable);
  // A header may fill the larger sector, and no more.
  b.patchPrimary([](GptHeader& h) { h.headerSize = 4096; });
  EXPECT_EQ(readGpt(b.sectors(), b.reader(), 4096).primaryCheck, GptHeaderCheck::ok);
  b.patchPrimary([](GptHeader& h) { h.headerSize = 4097; });
  EXPECT_EQ(readGpt(b.sectors(), b.reader(), 4096).primaryCheck, GptHeaderCheck::badHeaderSize);
}

TEST(Gpt, UnusedEntriesAreSkippedAndNumbersKeepTheirPlace) {
  GptDiskBuilder b(8192);
  b.add(kBasicDataGuid, 2048, 4095, u"one");
  b.addUnused();
  b.add(kLinuxGuid, 4096, 8000, u"three");
  b.build();
  GptTable t = readGpt(b.sectors(), b.reader());
  ASSERT_EQ(t.entries.size(), 2u);
  EXPECT_EQ(t.entries[1].number, 3u);
}

// Damage done to the primary header (or its array): the table then comes from the backup and
// the primary's reason is kept.
struct HeaderCase {
  const char* name;
  std::function<void(GptDiskBuilder&)> damage;
  GptHeaderCheck expected;
};

TEST(Gpt, DamagedPrimaryFallsBackToTheBackupHeader) {
  const HeaderCase cases[] = {
      {"signature", [](GptDiskBuilder& b) { b.sector(1)[0] = 'X'; }, GptHeaderCheck::badSignature},
      {"header CRC", [](GptDiskBuilder& b) { b.sector(1)[kGptHeaderCrc] ^= 1; },
       GptHeaderCheck::badHeaderCrc},
      {"header size 91",
       [](GptDiskBuilder& b) { b.patchPrimary([](GptHeader& h) { h.headerSize = 91; }); },
       GptHeaderCheck::badHeaderSize},
      {"header size 513",
       [](GptDiskBuilder& b) { b.patchPrimary([](GptHeader& h) { h.headerSize = 513; }); },
       GptHeaderCheck::badHeaderSize},
      {"own LBA", [](GptDiskBuilder& b) { b.patchPrimary([](GptHeader& h) { h.myLba = 2; }); },
       GptHeaderCheck::wrongLba},
      {"first usable after last",
       [](GptDiskBuilder& b) {
         b.patchPrimary([](GptHeader& h) { h.firstUsableLba = h.lastUsableLba + 1; });
       },
       GptHeaderCheck::badUsableRange},
      {"usable beyond the disk",
       [](GptDiskBuilder& b) {
         b.patchPrimary([&](GptHeader& h) { h.lastUsableLba = b.sectors(); });
       },
       GptHeaderCheck::badUsableRange},
      {"entry size 64",
       [](GptDiskBuilder& b) { b.patchPrimary([](GptHeader& h) { h.entrySize = 64; }); },
       GptHeaderCheck::badEntrySize},
      {"entry size 384",
       [](GptDiskBuilder& b) { b.patchPrimary([](GptHeader& h) { h.entrySize = 384; }); },
       GptHeaderCheck::badEntrySize},
      {"entry size 8192",
       [](GptDiskBuilder& b) { b.patchPrimary([](GptHeader& h) { h.entrySize = 8192; }); },
       GptHeaderCheck::badEntrySize},
      {"count times size overflowing 32 bits",
       [](GptDiskBuilder& b) {
         b.patchPrimary([](GptHeader& h) {
           h.entryCount = 0x02000000;
           h.entrySize = 128;
         });
       },
       GptHeaderCheck::badEntryCount},
      {"count of 2^32 - 1",
       [](GptDiskBuilder& b) { b.patchPrimary([](GptHeader& h) { h.entryCount = 0xFFFFFFFF; }); },
       GptHeaderCheck::badEntryCount},
      {"array beyond the disk",
       [](GptDiskBuilder& b) {
         b.patchPrimary([&](GptHeader& h) { h.entryArrayLba = b.sectors() - 4; });
       },
       GptHeaderCheck::arrayOutsideDisk},
      {"array at 2^64 - 1",
       [](GptDiskBuilder& b) { b.patchPrimary([](GptHeader& h) { h.entryArrayLba = ~0ull; }); },
       GptHeaderCheck::arrayOutsideDisk},
      {"array over its own header",
       [](GptDiskBuilder& b) { b.patchPrimary([](GptHeader& h) { h.entryArrayLba = 1; }); },
       GptHeaderCheck::arrayOutsideDisk},
      {"array CRC", [](GptDiskBuilder& b) { b.sector(2)[100] ^= 0x55; },
       GptHeaderCheck::badArrayCrc},
      {"unreadable header", [](GptDiskBuilder& b) { b.unreadable.insert(1); },
       GptHeaderCheck::unreadable},
      {"unreadable array", [](GptDiskBuilder& b) { b.unreadable.insert(3); },
       GptHeaderCheck::arrayUnreadable},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    GptDiskBuilder b = fourPartitionDisk();
    b.build();
    c.damage(b);
    GptTable t = readGpt(b.sectors(), b.reader());
    EXPECT_EQ(t.primaryCheck, c.expected);
    EXPECT_EQ(t.backupCheck, GptHeaderCheck::ok);
    ASSERT_EQ(t.source, GptSource::backup);
    EXPECT_EQ(t.entries.size(), 4u);
    // Every read stayed on the disk.
    EXPECT_TRUE(std::all_of(b.readLbas.begin(), b.readLbas.end(),
                            [&](uint64_t lba) { return lba < b.sectors(); }));
  }
}

TEST(Gpt, BothHeadersBrokenGiveNoTableAndBothReasons) {
  GptDiskBuilder b = fourPartitionDisk();
  b.build();
  b.sector(1)[kGptHeaderCrc] ^= 1;
  b.sector(b.sectors() - 1)[0] = 0;
  GptTable t = readGpt(b.sectors(), b.reader());
  EXPECT_FALSE(t.valid());
  EXPECT_EQ(t.primaryCheck, GptHeaderCheck::badHeaderCrc);
  EXPECT_EQ(t.backupCheck, GptHeaderCheck::badSignature);
  EXPECT_TRUE(t.entries.empty());
}

TEST(Gpt, ABackupThatDescribesAnotherTableIsNoted) {
  GptDiskBuilder b = fourPartitionDisk();
  b.build();
  b.patchBackup([](GptHeader& h) { h.lastUsableLba -= 10; });
  GptTable t = readGpt(b.sectors(), b.reader());
  EXPECT_EQ(t.source, GptSource::primary);
  EXPECT_TRUE(t.backupDisagrees);
  EXPECT_EQ(t.entries.size(), 4u);
}

TEST(Gpt, HostileEntriesAreMarkedNotTrusted) {
  GptDiskBuilder b(8192);
  b.add(kBasicDataGuid, 2048, 4095, u"sound");
  b.add(kBasicDataGuid, 5000, 4999, u"backwards");
  b.add(kBasicDataGuid, 4096, 9000, u"past the end");
  b.add(kBasicDataGuid, 4096, 8190, u"into the backup array");
  b.add(kBasicDataGuid, 3000, 5000, u"overlapping");
  b.add(kBasicDataGuid, 5001, 6000, u"after");
  b.add(kLinuxGuid, ~0ull - 5, ~0ull, u"at the top of 64 bits");
  b.build();
  GptTable t = readGpt(b.sectors(), b.reader());
  ASSERT_EQ(t.entries.size(), 7u);
  EXPECT_EQ(t.entries[0].check, GptEntryCheck::ok);
  EXPECT_EQ(t.entries[1].check, GptEntryCheck::lastBeforeFirst);
  EXPECT_EQ(t.entries[1].sectorCount(), 0u);
  EXPECT_EQ(t.entries[2].check, GptEntryCheck::outsideDisk);
  EXPECT_EQ(t.entries[3].check, GptEntryCheck::outsideUsable);
  EXPECT_EQ(t.entries[4].check, GptEntryCheck::overlaps);
  EXPECT_EQ(t.entries[4].overlapsWith, 1u);
  EXPECT_EQ(t.entries[5].check, GptEntryCheck::ok);
  EXPECT_EQ(t.entries[6].check, GptEntryCheck::outsideDisk);
}

TEST(Gpt, ManyEntriesAndLargeEntriesWithinTheLimitsRead) {
  GptDiskBuilder b(16384);
  b.entryCount = kGptMaxEntryCount;
  b.entrySize = 256;  // 1 MiB of array would not fit this disk: 4096 x 256 = 2048 sectors
  for (int i = 0; i < 20; ++i)
    b.add(kBasicDataGuid, 4200 + i * 100u, 4200 + i * 100u + 99, u"p");
  b.build();
  GptTable t = readGpt(b.sectors(), b.reader());
  ASSERT_EQ(t.source, GptSource::primary);
  EXPECT_EQ(t.entries.size(), 20u);
}

TEST(Gpt, NameUsesTheCodePageConversionAndStopsAtZero) {
  GptEntry e;
  const char16_t name[] = u"caf\u00e9 \u4e2d";
  for (size_t i = 0; i + 1 < sizeof name / sizeof name[0]; ++i) {
    e.name[2 * i] = static_cast<uint8_t>(name[i]);
    e.name[2 * i + 1] = static_cast<uint8_t>(name[i] >> 8);
  }
  // Without "Unicode.dat" units below 256 pass as they are and the rest become "?".
  EXPECT_EQ(gptEntryName(e), DynString("caf\xe9 ?"));
}

TEST(Gpt, ProtectiveEntryIsFoundInAnySlot) {
  PartitionTable t{};
  EXPECT_FALSE(hasProtectiveEntry(t));
  t[2].partitionType = 0xEE;
  EXPECT_TRUE(hasProtectiveEntry(t));
}

}  // namespace
}  // namespace kv
