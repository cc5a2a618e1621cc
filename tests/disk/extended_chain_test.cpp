#include "disk/extended_chain.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "base/constants.h"

namespace kv {
namespace {

// A disk of a few sectors kept by number; any other sector cannot be read.
struct ChainDisk {
  std::map<uint64_t, SectorBuffer> sectors;
  std::set<uint64_t> unreadable;

  // An EBR at `sector` listing a volume at `volume` (0: none) and, when `link` is set, the next
  // record `link` sectors after the extended base.
  ChainDisk& ebr(uint64_t sector, uint32_t volume, std::optional<uint32_t> link,
                 bool signed_ = true) {
    PartitionTable t{};
    if (volume != 0) t[0] = PartitionEntry{0, 0, 0, 0x07, 0, 0, volume, 100};
    if (link) t[1] = PartitionEntry{0, 0, 0, 0x05, 0, 0, *link, 100};
    SectorBuffer& s = sectors[sector];
    s.fill(0);
    for (int i = 0; i < 4; ++i)
      t[i].encode(std::span<uint8_t>(s).subspan(kPartitionTableOffset + i * kPartitionEntrySize)
                      .first<kPartitionEntrySize>());
    if (signed_) putBootSignature(s);
    return *this;
  }

  ChainSectorReader reader() const {
    return [this](uint64_t sector, std::span<uint8_t, kSectorSize> out) {
      auto found = sectors.find(sector);
      if (found == sectors.end() || unreadable.count(sector)) return false;
      std::copy(found->second.begin(), found->second.end(), out.begin());
      return true;
    };
  }
};

constexpr uint64_t kBase = 1000;

TEST(ExtendedChain, VisitsEachRecordOnceAndStopsWhereTheChainEnds) {
  struct Case {
    const char* name;
    ChainDisk disk;
    int stopAfter;  // the visitor asks to stop after this many records (0: never)
    std::vector<uint64_t> visited;
    ChainEnd end;
  };
  auto chainOf = [](int length) {
    ChainDisk d;
    for (int i = 0; i < length; ++i) {
      std::optional<uint32_t> link;
      if (i + 1 < length) link = 10u * (i + 1);
      d.ebr(kBase + 10u * i, 5, link);
    }
    return d;
  };
  auto firstRecords = [](int n) {
    std::vector<uint64_t> v;
    for (int i = 0; i < n; ++i) v.push_back(kBase + 10u * i);
    return v;
  };
  ChainDisk unreadableSecond = chainOf(3);
  unreadableSecond.unreadable.insert(kBase + 10);
  ChainDisk unsignedSecond = chainOf(3);
  unsignedSecond.ebr(kBase + 10, 5, 20, false);
  ChainDisk twoLinks;
  twoLinks.ebr(kBase, 5, 10).ebr(kBase + 10, 5, std::nullopt).ebr(kBase + 30, 5, std::nullopt);
  {
    // A third entry linking 30 sectors on: the last link entry of a record wins.
    PartitionEntry link{0, 0, 0, 0x0F, 0, 0, 30, 100};
    link.encode(std::span<uint8_t>(twoLinks.sectors[kBase])
                    .subspan(kPartitionTableOffset + 2 * kPartitionEntrySize)
                    .first<kPartitionEntrySize>());
  }

  const Case cases[] = {
      {"three records", chainOf(3), 0, firstRecords(3), ChainEnd::lastRecord},
      {"link back to the first record",
       ChainDisk{}.ebr(kBase, 5, 10).ebr(kBase + 10, 5, 0), 0, firstRecords(2), ChainEnd::loop},
      {"record linking to itself", ChainDisk{}.ebr(kBase, 5, 0), 0, firstRecords(1),
       ChainEnd::loop},
      {"chain longer than the step limit", chainOf(kMaxExtendedChainLength + 5), 0,
       firstRecords(kMaxExtendedChainLength), ChainEnd::stepLimit},
      {"chain exactly at the step limit", chainOf(kMaxExtendedChainLength), 0,
       firstRecords(kMaxExtendedChainLength), ChainEnd::lastRecord},
      {"first record unreadable", ChainDisk{}, 0, {}, ChainEnd::unreadable},
      {"second record unreadable", unreadableSecond, 0, firstRecords(1), ChainEnd::unreadable},
      {"second record without signature", unsignedSecond, 0, firstRecords(1),
       ChainEnd::noSignature},
      {"visitor stops", chainOf(3), 2, firstRecords(2), ChainEnd::stopped},
      {"last link entry wins", twoLinks, 0, {kBase, kBase + 30}, ChainEnd::lastRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> visited;
    ChainEnd end = walkExtendedChain(kBase, c.disk.reader(), [&](const ExtendedRecord& r) {
      visited.push_back(r.sector);
      // The record comes with its own bytes, table and volumes.
      EXPECT_TRUE(hasBootSignature(r.bytes));
      EXPECT_EQ(r.table[0].partitionType, 0x07);
      EXPECT_EQ(r.entries.volumes.size(), 1u);
      return c.stopAfter == 0 || static_cast<int>(visited.size()) < c.stopAfter;
    });
    EXPECT_EQ(visited, c.visited);
    EXPECT_EQ(end, c.end);
  }
}

// The drive table numbers sectors in 32 bits: a record linked beyond them is not read at all
// (rather than read at the number wrapped around).
TEST(ExtendedChain, PhysicalReaderRefusesSectorsBeyond32Bits) {
  SectorBuffer out{};
  EXPECT_FALSE(physicalChainReader(kFirstHardDiskIndex)(uint64_t{UINT32_MAX} + 1, out));
}

}  // namespace
}  // namespace kv
