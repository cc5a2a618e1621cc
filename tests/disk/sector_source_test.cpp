#include "disk/sector_source.h"

#include <gtest/gtest.h>

#include "disk/partition.h"
#include "support/image_source.h"

namespace kv {
namespace {

TEST(SectorSource, BaseReadsNothing) {
  SectorSource s;
  EXPECT_EQ(s.readSector(0), 0xFFFF);
}

TEST(SectorSource, AbsentLogicalSlotGives255) {
  resetLogicalDriveTable();
  LogicalDriveSource s(7);
  EXPECT_EQ(s.readSector(0), 255);
  EXPECT_EQ(s.readSector(12345), 255);
}

TEST(SectorSource, SavedBootSectorStandsInForSectorZeroOnly) {
  resetLogicalDriveTable();
  SectorBuffer saved{};
  saved[0] = 0xEB;
  saved[511] = 0xAA;
  SavedBootSectorSource s(5, saved);
  sectorBuffer.fill(0x11);
  EXPECT_EQ(s.readSector(0), 0);
  EXPECT_EQ(sectorBuffer, saved);
  EXPECT_EQ(s.readSector(1), 255);  // slot 5 is absent: the disk's own status
}

}  // namespace
}  // namespace kv
