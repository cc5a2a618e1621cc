// The times of ls --json: each says the zone its volume keeps it in.
#include <gtest/gtest.h>

#include <string>

#include "cli/volume_tree.h"

namespace kv {
namespace {

struct TimeCase {
  const char* name;
  StoredTime stored;
  uint8_t utcOffset;
  const char* expected;
};

TEST(IsoTimeText, SaysTheZone) {
  // 2026-12-24 01:48:00 as DOS packs it.
  const uint16_t date = static_cast<uint16_t>(((2026 - 1980) << 9) | (12 << 5) | 24);
  const uint16_t time = static_cast<uint16_t>((1 << 11) | (48 << 5));
  const TimeCase cases[] = {
      {"NTFS keeps UTC", StoredTime::utc, 0, "2026-12-24T01:48:00Z"},
      {"FAT keeps local time, no zone", StoredTime::local, 0, "2026-12-24T01:48:00"},
      {"exFAT offset east", StoredTime::local, 0x80 | 8, "2026-12-24T01:48:00+02:00"},
      {"exFAT offset west, half hours", StoredTime::local, 0x80 | 0x72, "2026-12-24T01:48:00-03:30"},
      {"exFAT offset zero but valid", StoredTime::local, 0x80, "2026-12-24T01:48:00+00:00"},
      {"exFAT most negative offset", StoredTime::local, 0x80 | 0x40, "2026-12-24T01:48:00-16:00"},
      {"exFAT offset not valid", StoredTime::local, 0x08, "2026-12-24T01:48:00"},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.name);
    FolderItem item;
    item.date = date;
    item.time = time;
    item.utcOffset = c.utcOffset;
    EXPECT_EQ(isoTimeText(item, c.stored), c.expected);
  }
  FolderItem none;
  EXPECT_EQ(isoTimeText(none, StoredTime::utc), "");
}

}  // namespace
}  // namespace kv
