// The NTFS reader on crafted volumes: mounting fallbacks and hostile records.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/bytes.h"

#include "fs/ntfs_crafted.h"
#include "fs/ntfs_file_system.h"
#include "support/image_source.h"

namespace kv {
namespace {

using test::CraftedNtfs;

// Mounts a crafted volume. The source must stay declared before fs, since members are built in
// declaration order and the fs constructor already mounts through the pointer it is given.
struct Mounted {
  explicit Mounted(const CraftedNtfs& v) : source(v.img), fs(&source, CraftedNtfs::kSectors, nullptr) {}
  // Returns the long names on the first page of a folder, in listing order. Names are 36 bytes
  // padded with spaces, hence the explicit length; for an all-space name npos + 1 wraps to 0 and
  // the result is an empty string.
  std::vector<std::string> names(uint32_t folder, bool deleted = false) {
    if (deleted) fs.readDeletedFolder(folder, 0); else fs.readFolder(folder, 0);
    std::vector<std::string> out;
    const FolderListing& l = fs.folderListing();
    for (uint16_t i = 0; i < l.count; ++i) {
      std::string s(reinterpret_cast<const char*>(l.items[i].longName.data()), 36);
      out.push_back(s.substr(0, s.find_last_not_of(' ') + 1));
    }
    return out;
  }
  test::ImageSectorSource source;
  NtfsFileSystem fs;
};

TEST(NtfsCrafted, MountFallbacksAndRefusals) {
  struct Case {
    const char* name;
    void (*damage)(CraftedNtfs&);
    bool valid;
    NtfsMountStatus status;
  };
  const Case cases[] = {
      {"sound volume", [](CraftedNtfs&) {}, true, NtfsMountStatus::ok},
      {"boot sector damaged, backup used", [](CraftedNtfs& v) { v.img[0x15] = 0xF0; }, true,
       NtfsMountStatus::ok},
      {"both boot sectors damaged",
       [](CraftedNtfs& v) {
         v.img[0x15] = 0xF0;
         // The last sector of the image holds the backup boot sector. Both copies must be broken
         // to refuse the volume, as the case above still mounts with the first one damaged.
         v.img[(CraftedNtfs::kSectors - 1) * 512 + 0x10] = 2;
       },
       false, NtfsMountStatus::badBootSector},
      {"zero cluster size", [](CraftedNtfs& v) {
         v.img[0x0D] = 0;
         v.img[(CraftedNtfs::kSectors - 1) * 512 + 0x0D] = 0;
       }, false, NtfsMountStatus::badBootSector},
      {"record 0 damaged, mirror used", [](CraftedNtfs& v) { v.record(0)[0] = 'X'; }, true,
       NtfsMountStatus::ok},
      {"record 0 and mirror damaged",
       [](CraftedNtfs& v) {
         v.record(0)[0] = 'X';
         v.img[CraftedNtfs::kMirrorCluster * 512] = 'X';
       },
       false, NtfsMountStatus::noRecordZero},
      {"record size above 4096",
       [](CraftedNtfs& v) {
         put32(v.record(0), 0x1C, 8192);
         // Carries the oversized value into the mirror, so that both copies of record 0 agree and
         // the refusal is about the size, not about a damaged record.
         v.copyRecord(0, CraftedNtfs::kMirrorCluster);
       },
       false, NtfsMountStatus::badRecordSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CraftedNtfs v;
    v.addItem(12, 5, "file.txt");
    c.damage(v);
    // Mounting happens here, so the damage has to be done by now. The volume is rebuilt for each
    // case and no damage carries over.
    Mounted m(v);
    EXPECT_EQ(m.fs.isValid(), c.valid);
    EXPECT_EQ(m.fs.mountStatus(), c.status);
    if (c.valid) {
      EXPECT_EQ(m.fs.recordCount(), CraftedNtfs::kRecords);
      EXPECT_EQ(m.names(0), (std::vector<std::string>{"!!! UNASSIGNED !!!", "file.txt"}));
    }
  }
  NtfsFileSystem noSource(nullptr, 100, nullptr);
  EXPECT_FALSE(noSource.isValid());
}

TEST(NtfsCrafted, HostileRecordsAreSkippedOrBounded) {
  CraftedNtfs v;
  v.addItem(12, 5, "good.txt");
  // A zero-length attribute before the name: the walk ends, no name, not listed.
  v.newRecord(13, 1);
  // Type 0x10 with length 0: a walk that steps by the length field would stay on this attribute
  // forever. The name is added after it, so seeing zero.txt in the listing would mean the walk
  // went past.
  v.addAttribute(13, std::vector<uint8_t>{0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  v.addFileName(13, 5, "zero.txt", 3);
  // Bytes in use end one byte inside the name attribute: not decoded.
  v.addItem(14, 5, "cut.txt");
  // Offset 0x18 is the record's count of bytes in use. Eight bytes follow the last attribute, so
  // taking off 9 puts the end one byte inside it.
  put32(v.record(14), 0x18, le32(v.record(14), 0x18) - 9);
  // POSIX-only name: listed under an alias.
  v.newRecord(15, 1);
  v.addFileName(15, 5, "posix name", 0);
  // Parent beyond the MFT: never listed anywhere, not collected as lost.
  v.addItem(16, 999, "far.txt");
  // A name value whose length runs past the attribute: cut, not read outside.
  v.addItem(17, 5, "len.txt");
  // 0x38 is the first attribute, 0x18 its resident header and 0x40 the name length within the
  // value. 200 characters would need 400 bytes, but the value holds the 7 of len.txt, and those 7
  // are what the listing must show.
  v.record(17)[0x38 + 0x18 + 0x40] = 200;
  Mounted m(v);
  ASSERT_TRUE(m.fs.isValid());
  std::vector<std::string> root = m.names(0);
  EXPECT_EQ(root, (std::vector<std::string>{"!!! UNASSIGNED !!!", "good.txt", "posix name",
                                            "len.txt"}));
  EXPECT_EQ(m.names(kNtfsUnassignedRef, true), std::vector<std::string>{"."});
  EXPECT_FALSE(m.fs.readRecord(999, false));
  EXPECT_FALSE(m.fs.readRecord(0xFFFFFFFF, false));
}

TEST(NtfsCrafted, DataRunsWithBadFieldsKeepWhatWasSound) {
  CraftedNtfs v;
  for (uint32_t i = 0; i < 4; ++i) v.img[(CraftedNtfs::kDataCluster + i) * 512] = 'A' + i;
  struct Case {
    const char* name;
    std::vector<uint8_t> runs;
    int32_t sector1;  // readFileSector(1)
    int32_t sector2;
  };
  const Case cases[] = {
      {"sound runs", {0x21, 0x02, 0x90, 0x01, 0x01, 0x02, 0x00}, 401, 0},
      {"overlong field after one run", {0x21, 0x02, 0x90, 0x01, 0x19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0},
       401, -1},
      {"header 90h first", {0x91, 0x02, 0x90, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CraftedNtfs w = v;
    w.addItem(12, 5, "data.bin");
    w.addNonResidentData(12, c.runs, 4 * 512);
    Mounted m(w);
    ASSERT_TRUE(m.fs.openFile(12, 0, 0, nullptr));
    EXPECT_EQ(m.fs.readFileSector(1), c.sector1);
    EXPECT_EQ(m.fs.readFileSector(2), c.sector2);
    m.fs.closeFile();
  }
  // No terminator: the runs end with the attribute, which ends inside the record.
  CraftedNtfs w = v;
  w.addItem(12, 5, "data.bin");
  std::vector<uint8_t> attr = CraftedNtfs::nonResident(0x80, {0x21, 0x02, 0x91, 0x00}, 1024);
  attr.resize(0x44);
  put32(attr, 4, 0x44);
  w.addAttribute(12, attr);
  Mounted m(w);
  ASSERT_TRUE(m.fs.openFile(12, 0, 0, nullptr));
  EXPECT_EQ(m.fs.readFileSector(1), 0x92);
  EXPECT_EQ(m.fs.readFileSector(2), -1);
}

TEST(NtfsCrafted, AttributeListsSupplyDataFromExtensionRecords) {
  CraftedNtfs v;
  v.addItem(12, 5, "big.bin");
  // Entries: the file name in the base record, data extent VCN 0 in record 20, VCN 2 in 21.
  auto entry = [](uint32_t type, uint64_t vcn, uint32_t ref) {
    std::vector<uint8_t> e(32, 0);
    put32(e, 0, type);
    put16(e, 4, 32);
    put64(e, 8, vcn);
    put64(e, 16, ref);
    return e;
  };
  std::vector<uint8_t> list;
  for (auto e : {entry(0x30, 0, 12), entry(0x20, 0, 12), entry(0x80, 0, 20), entry(0x80, 2, 21),
                 entry(0x80, 2, 21)})  // the last repeats an extent: used once
    list.insert(list.end(), e.begin(), e.end());
  v.addAttribute(12, CraftedNtfs::resident(0x20, list));
  v.newExtension(20, 12);
  v.addAttribute(20, CraftedNtfs::nonResident(0x80, {0x21, 0x02, 0x90, 0x01, 0x00}, 2000));
  v.newExtension(21, 12);
  // This extent starts at VCN 2. Its first offset counts from cluster 0, not from the run in
  // record 20: 0x1A0 = 416, the sector expected for file sector 2.
  v.addAttribute(21, CraftedNtfs::nonResident(0x80, {0x21, 0x02, 0xA0, 0x01, 0x00}, 0, 0, 0, 2));
  Mounted m(v);
  ASSERT_TRUE(m.fs.openFile(12, 0, 0, nullptr));
  EXPECT_EQ(m.fs.currentItem().size, 2000u);
  EXPECT_EQ(m.fs.readFileSector(1), 401);
  EXPECT_EQ(m.fs.readFileSector(2), 416);
  // The two extents cover sectors 0-3. Had the repeated list entry been appended as well, sector 4
  // would be mapped.
  EXPECT_EQ(m.fs.readFileSector(4), -1);
  m.fs.closeFile();

  // An entry overrunning the list ends it; an entry naming an unreadable record fails the read.
  CraftedNtfs bad = v;
  bad.newRecord(12, 1);
  bad.addFileName(12, 5, "big.bin", 3);
  std::vector<uint8_t> overrun = entry(0x80, 0, 20);
  // The entry claims 200 bytes in a 32-byte list, so record 20 is not followed; the file opens
  // with size 0.
  put16(overrun, 4, 200);
  bad.addAttribute(12, CraftedNtfs::resident(0x20, overrun));
  bad.addItem(13, 5, "broken.bin");
  bad.addAttribute(13, CraftedNtfs::resident(0x20, entry(0x80, 0, 40)));  // record 40 is empty
  Mounted b(bad);
  ASSERT_TRUE(b.fs.openFile(12, 0, 0, nullptr));
  EXPECT_EQ(b.fs.currentItem().size, 0u);
  b.fs.closeFile();
  EXPECT_FALSE(b.fs.openFile(13, 0, 0, nullptr));
}

TEST(NtfsCrafted, NamesAndDataFromExtensionRecords) {
  // Base record 12 keeps no name; record 22 holds its Win32 name and data, record 23 its DOS
  // name. Record 13 is a plain file after them.
  auto build = [](CraftedNtfs& v, uint16_t flags) {
    v.newRecord(12, flags);
    std::vector<uint8_t> list;
    for (auto e : {CraftedNtfs::listEntry(0x20, 0, 12), CraftedNtfs::listEntry(0x30, 0, 22),
                   CraftedNtfs::listEntry(0x30, 0, 23), CraftedNtfs::listEntry(0x30, 0, 22),
                   CraftedNtfs::listEntry(0x80, 0, 22)})
      list.insert(list.end(), e.begin(), e.end());
    v.addAttribute(12, CraftedNtfs::resident(0x20, list));
    v.newExtension(22, 12, flags);
    v.addFileName(22, 5, "Extended Name.txt", 1);
    v.addNonResidentData(22, {0x21, 0x02, 0x90, 0x01, 0x00}, 700);
    v.newExtension(23, 12, flags);
    v.addFileName(23, 5, "EXTEND~1.TXT", 2);
    v.addItem(13, 5, "plain.txt", false, flags & 1);
  };
  const std::vector<std::string> both = {"!!! UNASSIGNED !!!", "Extended Name.txt", "plain.txt"};
  const std::vector<std::string> plainOnly = {"!!! UNASSIGNED !!!", "plain.txt"};
  struct Case {
    const char* name;
    uint16_t flags;
    void (*damage)(CraftedNtfs&);
    std::vector<std::string> root;
  };
  // Offset 0x20 of a record is its base reference: 13 makes record 23 belong elsewhere, 0 makes it
  // an item of its own, listed last because rows follow record order. The long offset in the MFT
  // case skips one 32-byte list entry and lands on the reference to record 22. In the damaged
  // cases a single lost extension takes all of record 12 out of the listing.
  const Case cases[] = {
      {"sound", 1, [](CraftedNtfs&) {}, both},
      {"deleted base and extensions", 0, [](CraftedNtfs&) {}, both},
      {"extension reused by another base", 1,
       [](CraftedNtfs& v) { put64(v.record(23), 0x20, 13); }, plainOnly},
      {"extension now a base record", 1, [](CraftedNtfs& v) { put64(v.record(23), 0x20, 0); },
       {"!!! UNASSIGNED !!!", "plain.txt", "EXTEND~1.TXT"}},
      {"extension past the MFT", 1,
       [](CraftedNtfs& v) { put32(v.record(12), 0x38 + 0x18 + 32 + 16, 900); }, plainOnly},
      {"extension fails its update sequence", 1,
       [](CraftedNtfs& v) { put16(v.record(22), 0x06, 9); }, plainOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CraftedNtfs v;
    build(v, c.flags);
    c.damage(v);
    Mounted m(v);
    EXPECT_EQ(m.names(0), c.root);
    EXPECT_FALSE(m.fs.readRecord(22, false));  // extension records are never items
    if (c.root != both) {
      EXPECT_FALSE(m.fs.openFile(12, 0, 0, nullptr));
      continue;
    }
    ASSERT_TRUE(m.fs.readRecord(12, false));
    const FolderItem& it = m.fs.currentItem();
    // Eight characters of base and three of extension, stored without the dot. The alias comes
    // from record 23, the long name and size from 22.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(it.shortName.data()), 11), "EXTEND~1TXT");
    EXPECT_EQ(it.size, 700u);
    EXPECT_EQ(it.attributes & kAttrDeleted, c.flags & 1 ? 0 : kAttrDeleted);
    EXPECT_EQ(m.fs.lastParent(), kNtfsRootRecord);
    ASSERT_TRUE(m.fs.openFile(12, 0, 0, nullptr));
    EXPECT_EQ(m.fs.readFileSector(1), 401);
    EXPECT_EQ(m.fs.readFileSector(2), -1);
    m.fs.closeFile();
  }
}

TEST(NtfsCrafted, ParentLoopsAreBounded) {
  CraftedNtfs v;
  v.addItem(12, 12, "self", true);   // a folder that is its own parent
  v.addItem(13, 14, "loopA", true);  // 13 and 14 are each other's parent
  v.addItem(14, 13, "loopB", true);
  v.addItem(15, 13, "inside.txt");
  v.addItem(16, 5, "top", true);
  v.addItem(17, 16, "leaf.txt");
  Mounted m(v);
  EXPECT_EQ(m.names(12), (std::vector<std::string>{".", ".."}));

  std::vector<std::string> events;
  auto record = [&](uint16_t isFolder, uint32_t ref, uint32_t, uint16_t, uint16_t,
                    DynString name) -> uint16_t {
    // A folder row with reference 0 is the notice that a folder has ended.
    events.push_back(isFolder && ref == 0 ? "<end>" : name.str());
    return 1;
  };
  m.fs.walkFolderTree(13, record);
  // loopB is entered and reports loopA, which is the starting folder and so isn't entered again:
  // its notice follows at once, then that of loopB and, after inside.txt, that of record 13.
  EXPECT_EQ(events, (std::vector<std::string>{"loopB", "loopA", "<end>", "<end>", "inside.txt",
                                              "<end>"}));
  events.clear();
  m.fs.walkFolderTree(0, record);
  // Records 12 to 15 never lead up to the root, so neither this walk nor the search below reports
  // them.
  EXPECT_EQ(events, (std::vector<std::string>{"top", "leaf.txt", "<end>", "<end>"}));

  std::vector<std::string> found;
  m.fs.searchVolume([&](uint16_t, uint16_t, uint32_t, uint16_t, uint32_t, uint16_t, uint16_t,
                        DynString name, DynString path) -> uint16_t {
    found.push_back(path.str() + name.str());
    return 1;
  });
  EXPECT_EQ(found, (std::vector<std::string>{"top", "top\\leaf.txt"}));
}

// The crafted volume served twice: at sector 0 and again from sector 2^32 on, with the last sector
// of a volume of 2^32 + 2048 sectors holding the boot sector's backup; every other sector fails.
class HighSource : public SectorSource {
 public:
  static constexpr uint64_t kHigh = uint64_t{1} << 32;
  static constexpr uint64_t kVolumeSectors = kHigh + 2048;
  explicit HighSource(const std::vector<uint8_t>& img) : img_(img) {}
  uint16_t readOne(uint64_t n, std::span<uint8_t> out) override {
    std::fill(out.begin(), out.end(), uint8_t{0});
    const uint64_t sectors = img_.size() / 512;
    uint64_t at = n;
    if (n == 0 && bootDamaged) return 0x10;
    if (n == kVolumeSectors - 1) at = 0;
    else if (n >= kHigh && n - kHigh < sectors) at = n - kHigh;
    else if (n >= sectors) return 0x04;
    std::copy_n(img_.begin() + static_cast<ptrdiff_t>(at * 512), 512, out.begin());
    return 0;
  }
  uint64_t sectorLimit() const override { return kVolumeSectors; }
  bool bootDamaged = false;

 private:
  const std::vector<uint8_t>& img_;
};

TEST(NtfsCrafted, VolumeOfMoreThan2To32SectorsMountsAndMapsHighClusters) {
  // The MFT, its mirror and a file's data lie past sector 2^32 (512-byte clusters): 5-byte
  // cluster numbers in the runs and 64-bit fields in the boot sector.
  CraftedNtfs v;
  const uint64_t high = HighSource::kHigh;
  for (size_t at : {size_t{0}, size_t{CraftedNtfs::kSectors - 1} * 512}) {
    put64(v.span(at, 512), 0x28, HighSource::kVolumeSectors - 1);
    put64(v.span(at, 512), 0x30, high + CraftedNtfs::kMftCluster);
    put64(v.span(at, 512), 0x38, high + CraftedNtfs::kMirrorCluster);
  }
  v.newRecord(0, 1);
  v.addNonResidentData(0, {0x51, CraftedNtfs::kRecords * 2, CraftedNtfs::kMftCluster, 0, 0, 0, 1, 0},
                       CraftedNtfs::kRecords * CraftedNtfs::kRecordBytes);
  v.addFileName(0, 5, "$MFT", 3);
  v.copyRecord(0, CraftedNtfs::kMirrorCluster);
  v.addItem(12, 5, "far.bin");
  // 4 clusters at 2^32 + 400, then 2 clusters 3 below them (a negative 1-byte delta).
  v.addNonResidentData(12, {0x51, 0x04, 0x90, 0x01, 0x00, 0x00, 0x01, 0x11, 0x02, 0xFD, 0x00},
                       6 * 512);
  for (uint32_t i = 0; i < 4; ++i) v.img[(CraftedNtfs::kDataCluster + i) * 512] = 'A' + i;

  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "from the backup in the last sector" : "from sector 0");
    HighSource source(v.img);
    source.bootDamaged = damaged;
    NtfsFileSystem fs(&source, HighSource::kVolumeSectors, nullptr);
    ASSERT_TRUE(fs.isValid());
    EXPECT_EQ(fs.bootSectorNumber(), damaged ? HighSource::kVolumeSectors - 1 : 0u);
    EXPECT_EQ(fs.boot().totalSectors, HighSource::kVolumeSectors - 1);
    EXPECT_EQ(fs.recordCount(), CraftedNtfs::kRecords);
    EXPECT_EQ(fs.clusterToSector(high + 7), high + 7);
    // The viewer's region of a sector past 2^32: its own cluster, not that of its low half.
    EXPECT_EQ(fs.sectorToCluster(high + CraftedNtfs::kDataCluster), high + CraftedNtfs::kDataCluster);
    ASSERT_EQ(fs.readFolder(kNtfsRootRecord, 0), kFolderComplete);
    const FolderListing& l = fs.folderListing();
    ASSERT_GE(l.count, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(l.items[l.count - 1].longName.data()), 7),
              "far.bin");
    ASSERT_TRUE(fs.openFile(12, 6 * 512, 0, nullptr));
    EXPECT_EQ(fs.readFileSector(1), static_cast<int64_t>(high + 401));
    EXPECT_EQ(sectorBuffer[0], 'B');
    EXPECT_EQ(fs.readFileSector(4), static_cast<int64_t>(high + 397));
    EXPECT_EQ(fs.readFileSector(6), -1);
    fs.closeFile();
  }
}

TEST(NtfsCrafted, MftOfMoreThan4GiBCountsEveryRecord) {
  // A data size of 5 GiB mapped by one run of 5 GiB: 5 Mi records of 1 KiB (the size used to be
  // cut to 32 bits first, leaving 1 Mi).
  CraftedNtfs v;
  v.newRecord(0, 1);
  std::vector<uint8_t> mft = CraftedNtfs::nonResident(
      0x80, {0x13, 0x00, 0x00, 0xA0, CraftedNtfs::kMftCluster, 0x00}, 0);
  put64(mft, 0x30, uint64_t{5} << 30);
  v.addAttribute(0, mft);
  v.addFileName(0, 5, "$MFT", 3);
  v.copyRecord(0, CraftedNtfs::kMirrorCluster);
  Mounted m(v);
  ASSERT_TRUE(m.fs.isValid());
  EXPECT_EQ(m.fs.recordCount(), 5u << 20);
}

}  // namespace
}  // namespace kv
