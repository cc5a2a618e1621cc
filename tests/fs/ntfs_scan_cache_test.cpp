// The NTFS reader's record-scan cache changes no result: one long-lived reader answers every
// listing, walk and search exactly as a fresh reader per call does, and as the plain
// record-by-record algorithms do; it reads each record once; it goes with its reader.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fs/ntfs_crafted.h"
#include "fs/ntfs_file_system.h"
#include "support/image_source.h"

namespace kv {
namespace {

using test::CraftedNtfs;
using test::ImageSectorSource;

// One call's whole observable result as text: status and rows, or the callback sequence.
struct Op {
  const char* name;
  std::string (*run)(NtfsFileSystem& fs);
};

std::string rowText(const FolderItem& it) {
  std::array<uint8_t, kFolderItemRecordSize> bytes{};
  it.encode(bytes);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string listingText(NtfsFileSystem& fs, uint8_t status) {
  std::string out = "status " + std::to_string(status) + "\n";
  const FolderListing& l = fs.folderListing();
  for (uint16_t i = 0; i < l.count; ++i) out += rowText(l.items[i]) + "\n";
  return out;
}

std::string walkText(NtfsFileSystem& fs, uint32_t ref) {
  std::string out;
  fs.walkFolderTree(ref, [&](uint16_t isFolder, uint32_t r, uint32_t size, uint16_t deleted,
                             uint16_t compressed, DynString name) -> uint16_t {
    out += std::to_string(isFolder) + " " + std::to_string(r) + " " + std::to_string(size) +
           " " + std::to_string(deleted) + " " + std::to_string(compressed) + " " + name.str() +
           "\n";
    return 1;
  });
  return out;
}

std::string searchText(NtfsFileSystem& fs) {
  std::string out;
  fs.searchVolume([&](uint16_t progress, uint16_t isFolder, uint32_t parent, uint16_t deleted,
                      uint32_t size, uint16_t time, uint16_t date, DynString name,
                      DynString path) -> uint16_t {
    out += std::to_string(progress) + " " + std::to_string(isFolder) + " " +
           std::to_string(parent) + " " + std::to_string(deleted) + " " + std::to_string(size) +
           " " + std::to_string(time) + " " + std::to_string(date) + " " + path.str() +
           name.str() + "\n";
    return 1;
  });
  return out;
}

// Folder numbers of ntfs_main.img found by name, so the operations need no fixed numbers.
uint32_t childRef(NtfsFileSystem& fs, uint32_t folder, const char* longName) {
  for (uint16_t page = 0;; ++page) {
    uint8_t status = fs.readFolder(folder, page);
    const FolderListing& l = fs.folderListing();
    for (uint16_t i = 0; i < l.count; ++i) {
      std::string s(reinterpret_cast<const char*>(l.items[i].longName.data()), 36);
      if (s.substr(0, s.find_last_not_of(' ') + 1) == longName) return l.items[i].ref;
    }
    if (status != kFolderPageFull) return 0;
  }
}

const Op kMainImageOps[] = {
    {"root page 0", [](NtfsFileSystem& fs) { return listingText(fs, fs.readFolder(0, 0)); }},
    {"root as 5", [](NtfsFileSystem& fs) { return listingText(fs, fs.readFolder(5, 0)); }},
    {"many page 0",
     [](NtfsFileSystem& fs) {
       uint32_t many = childRef(fs, 0, "many");
       return listingText(fs, fs.readFolder(many, 0));
     }},
    {"many page 1",
     [](NtfsFileSystem& fs) {
       uint32_t many = childRef(fs, 0, "many");
       return listingText(fs, fs.readFolder(many, 1));
     }},
    {"many page 2",
     [](NtfsFileSystem& fs) {
       uint32_t many = childRef(fs, 0, "many");
       return listingText(fs, fs.readFolder(many, 2));
     }},
    {"docs", [](NtfsFileSystem& fs) {
       return listingText(fs, fs.readFolder(childRef(fs, 0, "docs"), 0));
     }},
    {"unassigned",
     [](NtfsFileSystem& fs) { return listingText(fs, fs.readDeletedFolder(kNtfsUnassignedRef, 0)); }},
    {"unassigned page 1",
     [](NtfsFileSystem& fs) { return listingText(fs, fs.readDeletedFolder(kNtfsUnassignedRef, 1)); }},
    {"lost parent folder",
     [](NtfsFileSystem& fs) {
       fs.readDeletedFolder(kNtfsUnassignedRef, 0);
       const FolderListing& l = fs.folderListing();
       uint32_t p = l.count > 1 ? l.items[1].ref : 0;
       return listingText(fs, fs.readDeletedFolder(p, 0));
     }},
    {"folder record past the MFT",
     [](NtfsFileSystem& fs) { return listingText(fs, fs.readFolder(0x7FFFFFFF, 0)); }},
    {"walk root", [](NtfsFileSystem& fs) { return walkText(fs, 0); }},
    {"walk many", [](NtfsFileSystem& fs) { return walkText(fs, childRef(fs, 0, "many")); }},
    {"walk a file", [](NtfsFileSystem& fs) { return walkText(fs, childRef(fs, 0, "rootfile.txt")); }},
    {"search", [](NtfsFileSystem& fs) { return searchText(fs); }},
};

class MainImage {
 public:
  explicit MainImage(const char* name = "ntfs_main.img")
      : bytes_(ImageSectorSource::load(test::fixturePath(name))) {}
  std::unique_ptr<ImageSectorSource> source() const {
    return std::make_unique<ImageSectorSource>(bytes_);
  }
  uint32_t sectors() const { return static_cast<uint32_t>(bytes_.size() / 512); }

 private:
  std::vector<uint8_t> bytes_;
};

std::string freshResult(const MainImage& image, const Op& op) {
  auto source = image.source();
  NtfsFileSystem fs(source.get(), image.sectors(), nullptr);
  return op.run(fs);
}

TEST(NtfsScanCache, LongLivedReaderAnswersLikeAFreshReaderInAnyOrder) {
  MainImage image;
  std::vector<std::string> expected;
  for (const Op& op : kMainImageOps) expected.push_back(freshResult(image, op));

  // Forward, then backward (the walk and search build the index before any listing), then
  // everything again on the same reader.
  auto source = image.source();
  NtfsFileSystem fs(source.get(), image.sectors(), nullptr);
  ASSERT_TRUE(fs.isValid());
  const size_t n = std::size(kMainImageOps);
  std::vector<size_t> order;
  for (size_t i = 0; i < n; ++i) order.push_back(i);
  for (size_t i = n; i-- > 0;) order.push_back(i);
  for (size_t i = 0; i < n; ++i) order.push_back(i);
  for (size_t i : order) {
    SCOPED_TRACE(kMainImageOps[i].name);
    EXPECT_EQ(kMainImageOps[i].run(fs), expected[i]);
  }
  EXPECT_NE(expected[0].find("!!! UNASSIGNED !!!"), std::string::npos);
  EXPECT_NE(expected[3], expected[4]);  // the folder of 300 really has a second page
}

// Files whose names and data live in extension records (ntfs_ext.img) come out of the cache as
// a fresh reader reads them, whichever scan met their records first.
TEST(NtfsScanCache, FilesInExtensionRecordsAnswerAlikeFromTheCache) {
  const Op ops[] = {
      {"walk root", [](NtfsFileSystem& fs) { return walkText(fs, 0); }},
      {"search", [](NtfsFileSystem& fs) { return searchText(fs); }},
      {"comp", [](NtfsFileSystem& fs) {
         return listingText(fs, fs.readFolder(childRef(fs, 0, "comp"), 0));
       }},
      {"links", [](NtfsFileSystem& fs) {
         return listingText(fs, fs.readFolder(childRef(fs, 0, "links"), 0));
       }},
  };
  MainImage image("ntfs_ext.img");
  std::vector<std::string> expected;
  for (const Op& op : ops) expected.push_back(freshResult(image, op));
  EXPECT_NE(expected[0].find(" 3145728 0 1 BIG"), std::string::npos) << expected[0];
  auto source = image.source();
  NtfsFileSystem fs(source.get(), image.sectors(), nullptr);
  for (size_t i : {0, 1, 2, 3, 3, 2, 1, 0}) {
    SCOPED_TRACE(ops[i].name);
    EXPECT_EQ(ops[i].run(fs), expected[i]);
  }
}

// The walk as a plain scan of every record per folder level, through readRecord alone.
std::string referenceWalk(NtfsFileSystem& fs, uint32_t ref) {
  if (ref == 0) ref = kNtfsRootRecord;
  std::string out;
  struct Level {
    uint32_t folder, cursor;
  };
  std::vector<Level> levels{{ref, kNtfsFirstUserRecord}};
  auto line = [&](uint16_t f, uint32_t r, uint32_t s, uint16_t d, uint16_t c, std::string n) {
    out += std::to_string(f) + " " + std::to_string(r) + " " + std::to_string(s) + " " +
           std::to_string(d) + " " + std::to_string(c) + " " + n + "\n";
  };
  while (!levels.empty()) {
    Level& top = levels.back();
    if (top.cursor >= fs.recordCount()) {
      line(1, 0, 0, 0, 0, "");
      levels.pop_back();
      if (!levels.empty()) ++levels.back().cursor;
      continue;
    }
    const uint32_t i = top.cursor, folder = top.folder;
    bool entered = false;
    if (fs.readRecord(i, false) && fs.lastParent() == folder && i != folder) {
      const FolderItem it = fs.currentItem();
      std::string base(reinterpret_cast<const char*>(it.shortName.data()), 8);
      std::string ext(reinterpret_cast<const char*>(it.shortName.data()) + 8, 3);
      base = base.substr(0, base.find_last_not_of(' ') + 1);
      ext = ext.find_last_not_of(' ') == std::string::npos
                ? ""
                : ext.substr(0, ext.find_last_not_of(' ') + 1);
      bool isFolder = it.attributes & kAttrFolder;
      line(isFolder, it.ref, it.size, (it.attributes & kAttrDeleted) ? 1 : 0,
           (it.attributes & kAttrCompressed) ? 1 : 0, ext.empty() ? base : base + "." + ext);
      bool onStack = false;
      for (const Level& l : levels) onStack = onStack || l.folder == it.ref;
      if (isFolder && levels.size() < kMaxFolderDepth && !onStack) {
        levels.push_back({it.ref, kNtfsFirstUserRecord});
        entered = true;
      } else if (isFolder) {
        line(1, 0, 0, 0, 0, "");
      }
    }
    if (!entered) ++levels.back().cursor;
  }
  return out;
}

TEST(NtfsScanCache, WalkThroughTheChildIndexMatchesTheRecordByRecordWalk) {
  MainImage image;
  auto source = image.source();
  NtfsFileSystem fs(source.get(), image.sectors(), nullptr);
  ASSERT_TRUE(fs.isValid());
  std::string rootWalk = walkText(fs, 0);
  EXPECT_EQ(rootWalk, referenceWalk(fs, 0));
  EXPECT_GT(rootWalk.size(), 300u * 10);

  // Crafted trees: parent loops, a self-parent, a deleted folder, items that name a parent
  // beyond the MFT.
  CraftedNtfs v;
  v.addItem(12, 12, "self", true);
  v.addItem(13, 14, "loopA", true);
  v.addItem(14, 13, "loopB", true);
  v.addItem(15, 13, "inside.txt");
  v.addItem(16, 5, "top", true);
  v.addItem(17, 16, "leaf.txt");
  v.addItem(18, 5, "olddir", true, /*inUse*/ false);
  v.addItem(19, 18, "kept.txt", false, false);
  v.addItem(20, 900, "far.txt");
  v.addItem(21, 16, "sub", true);
  v.addItem(22, 21, "deep.txt");
  ImageSectorSource crafted(v.img);
  NtfsFileSystem cfs(&crafted, CraftedNtfs::kSectors, nullptr);
  ASSERT_TRUE(cfs.isValid());
  for (uint32_t ref : {0u, 5u, 12u, 13u, 14u, 16u, 18u, 20u, 900u}) {
    SCOPED_TRACE(ref);
    EXPECT_EQ(walkText(cfs, ref), referenceWalk(cfs, ref));
  }
}

TEST(NtfsScanCache, EachRecordIsReadOncePerReader) {
  MainImage image;
  auto source = image.source();
  NtfsFileSystem fs(source.get(), image.sectors(), nullptr);
  ASSERT_TRUE(fs.isValid());
  const uint64_t oneScan = uint64_t{fs.recordCount()} * fs.sectorsPerRecord();

  uint64_t before = source->reads;
  fs.readFolder(0, 0);
  uint64_t firstOpen = source->reads - before;
  EXPECT_LE(firstOpen, oneScan);
  EXPECT_GT(firstOpen, 0u);

  // Later pages, other folders, the lost items, a walk and a search read nothing more but the
  // few records below 12 that a scan may look up as parents.
  before = source->reads;
  fs.readFolder(0, 1);
  fs.readFolder(childRef(fs, 0, "many"), 1);
  fs.readDeletedFolder(kNtfsUnassignedRef, 0);
  walkText(fs, 0);
  searchText(fs);
  EXPECT_LE(source->reads - before, uint64_t{kNtfsFirstUserRecord} * fs.sectorsPerRecord());
  EXPECT_LE(fs.scanCache().storedRecords(), fs.recordCount());

  // A walk on a fresh reader costs one pass over the MFT, not one per folder.
  auto source2 = image.source();
  NtfsFileSystem fresh(source2.get(), image.sectors(), nullptr);
  before = source2->reads;
  walkText(fresh, 0);
  EXPECT_LE(source2->reads - before, oneScan);
}

TEST(NtfsScanCache, AScanStoppedByEscLeavesTheCacheSound) {
  MainImage image;
  const std::string whole = freshResult(image, kMainImageOps[0]);
  auto source = image.source();
  NtfsFileSystem fs(source.get(), image.sectors(), nullptr);
  int calls = 0;
  fs.setScanProgress([&](uint16_t) -> uint16_t { return ++calls < 30 ? 1 : 0; });
  fs.readFolder(0, 0);
  EXPECT_EQ(calls, 30);
  // Progress is still reported once per record from the cache.
  calls = -100000;
  fs.readFolder(0, 0);
  EXPECT_EQ(calls, -100000 + static_cast<int>(fs.recordCount() - kNtfsFirstUserRecord));
  fs.setScanProgress(nullptr);
  EXPECT_EQ(listingText(fs, fs.readFolder(0, 0)), whole);
}

// A folder of more than 512 children (pages 0, 1 and later, whose skips differ), with deleted
// children, hard links into it and out of it, two names that differ only in case, a record
// naming itself as parent and an unreadable record among the children.
TEST(NtfsScanCache, PagesFromTheChildIndexEqualTheScannedPages) {
  CraftedNtfs v;
  const uint32_t sectors = v.growMft(1200);
  v.addItem(12, 5, "big", true);
  v.addItem(13, 5, "other", true);
  for (uint32_t n = 14; n < 1200; ++n) {
    const bool inUse = n % 7 != 0;
    v.addItem(n, n % 97 == 0 ? 13 : 12, "file" + std::to_string(n) + ".txt", false, inUse);
    if (n % 101 == 0) v.addFileName(n, n % 97 == 0 ? 12 : 13, "link" + std::to_string(n), 3);
  }
  v.addItem(600, 12, "Case.txt");
  v.addItem(601, 12, "CASE.TXT");
  v.addItem(602, 602, "self", true);
  ImageSectorSource source(v.img);
  source.bad.insert(CraftedNtfs::kMftCluster + 2 * 700);  // record 700 does not read

  using Page = std::function<uint8_t(NtfsFileSystem&)>;
  std::vector<std::pair<std::string, Page>> pages;
  for (uint16_t p = 0; p < 6; ++p) {
    pages.push_back({"big " + std::to_string(p), [p](NtfsFileSystem& fs) { return fs.readFolder(12, p); }});
    pages.push_back({"big deleted " + std::to_string(p),
                     [p](NtfsFileSystem& fs) { return fs.readDeletedFolder(12, p); }});
  }
  pages.push_back({"other", [](NtfsFileSystem& fs) { return fs.readFolder(13, 0); }});
  pages.push_back({"root", [](NtfsFileSystem& fs) { return fs.readFolder(0, 0); }});
  pages.push_back({"self", [](NtfsFileSystem& fs) { return fs.readFolder(602, 0); }});
  pages.push_back({"unassigned",
                   [](NtfsFileSystem& fs) { return fs.readDeletedFolder(kNtfsUnassignedRef, 0); }});
  auto text = [](NtfsFileSystem& fs, const Page& page) {
    std::string out = listingText(fs, page(fs));
    return out + "unreadable " + std::to_string(fs.unreadableRecords()) + "\n";
  };

  std::vector<std::string> scanned;
  for (const auto& [name, page] : pages) {
    NtfsFileSystem fresh(&source, sectors, nullptr);
    ASSERT_TRUE(fresh.isValid());
    scanned.push_back(text(fresh, page));
  }
  EXPECT_NE(scanned[4], scanned[6]);                          // page 2 and 3 both hold children
  EXPECT_NE(scanned[4].find("unreadable 1"), std::string::npos);  // page 2 passes record 700
  EXPECT_NE(scanned[0].find("unreadable 0"), std::string::npos);

  NtfsFileSystem fs(&source, sectors, nullptr);
  ASSERT_TRUE(fs.isValid());
  text(fs, pages[0].second);
  EXPECT_FALSE(fs.scanCache().indexed());  // a full page stops the first scan early
  text(fs, pages[pages.size() - 2].second);
  ASSERT_TRUE(fs.scanCache().indexed());   // the root's scan went through every record
  int calls = 0;
  fs.setScanProgress([&](uint16_t) -> uint16_t { return ++calls, 1; });
  // In order, then backwards (each page of the big folder after one of another folder).
  std::vector<size_t> order;
  for (size_t i = 0; i < pages.size(); ++i) order.push_back(i);
  for (size_t i = pages.size(); i-- > 0;) order.push_back(i);
  for (size_t i = 0; i < pages.size(); ++i) order.insert(order.end(), {i, pages.size() - 1});
  for (size_t i : order) {
    SCOPED_TRACE(pages[i].first);
    EXPECT_EQ(text(fs, pages[i].second), scanned[i]);
  }
  EXPECT_EQ(calls, 0);  // served from the index, without a pass over the records
}

TEST(NtfsScanCache, TheCacheGoesWithItsReader) {
  CraftedNtfs v;
  v.addItem(12, 5, "first.txt");
  ImageSectorSource source(v.img);
  auto names = [](NtfsFileSystem& fs) {
    fs.readFolder(0, 0);
    std::string out;
    const FolderListing& l = fs.folderListing();
    for (uint16_t i = 1; i < l.count; ++i)
      out += std::string(reinterpret_cast<const char*>(l.items[i].longName.data()), 9) + ";";
    return out;
  };
  {
    NtfsFileSystem fs(&source, CraftedNtfs::kSectors, nullptr);
    EXPECT_EQ(names(fs), "first.txt;");
    // The volume changes under the reader (as an image being rewritten would): this reader
    // keeps what it saw.
    CraftedNtfs changed;
    changed.addItem(12, 5, "other.txt");
    source.bytes() = changed.img;
    EXPECT_EQ(names(fs), "first.txt;");
  }
  // A new reader starts with nothing kept and sees the volume as it is now.
  NtfsFileSystem next(&source, CraftedNtfs::kSectors, nullptr);
  EXPECT_EQ(next.scanCache().storedRecords(), 0u);
  EXPECT_EQ(names(next), "other.txt;");
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// Every field of an item, the Unicode name and the time included (the 60-byte form above keeps
// neither).
void expectSameItem(const FolderItem& a, const FolderItem& b) {
  EXPECT_EQ(a.shortName, b.shortName);
  EXPECT_EQ(a.attributes, b.attributes);
  EXPECT_EQ(a.time, b.time);
  EXPECT_EQ(a.date, b.date);
  EXPECT_EQ(a.ref, b.ref);
  EXPECT_EQ(a.size, b.size);
  EXPECT_EQ(a.longName, b.longName);
  EXPECT_EQ(a.unicodeName, b.unicodeName);
  EXPECT_EQ(a.modified, b.modified);
  EXPECT_EQ(a.firstChar, b.firstChar);
  EXPECT_EQ(a.entryPosition, b.entryPosition);
  EXPECT_EQ(a.damaged, b.damaged);
  EXPECT_EQ(a.utcOffset, b.utcOffset);
}

FolderItem namedItem(uint32_t ref, const std::string& longField, std::u16string unicode) {
  FolderItem it;
  std::memcpy(it.shortName.data(), "NAME~1  TXT", kShortNameLength);
  it.longName.fill(' ');
  std::memcpy(it.longName.data(), longField.data(), std::min(longField.size(), it.longName.size()));
  it.unicodeName = std::move(unicode);
  it.ref = ref;
  it.size = 0x123456789ull;  // beyond 32 bits
  it.modified = 0x01D9ABCDEF012345ull;
  it.time = 0x7BDF;
  it.date = 0x5A21;
  it.attributes = kAttrArchive | kAttrDeleted | kAttrCompressed;
  return it;
}

TEST(NtfsScanCache, ItemsComeBackWholeFieldByField) {
  struct Case {
    const char* name;
    FolderItem item;
  };
  std::vector<Case> cases;
  cases.push_back({"ASCII name", namedItem(20, "readme.txt", u"readme.txt")});
  cases.push_back({"no Unicode name", namedItem(21, "PLAIN", u"")});
  cases.push_back({"name longer than the long field",
                   namedItem(22, std::string(36, 'a'), std::u16string(200, u'a'))});
  cases.push_back({"longest name a record holds", namedItem(23, "", std::u16string(255, u'\u00e9'))});
  cases.push_back({"non-ASCII name", namedItem(24, "caf?.txt", u"caf\u00e9.txt")});
  cases.push_back({"same letters, other case", namedItem(25, "Readme.TXT", u"README.txt")});
  cases.push_back({"long field of 36 bytes", namedItem(26, std::string(36, 'b'), std::u16string(36, u'b'))});
  FolderItem zeros = namedItem(27, "", u"z\u0000ero");
  zeros.longName.fill(0);
  std::memcpy(zeros.longName.data(), "z ero  ", 7);  // a space run inside, zeros after
  cases.push_back({"long field padded with zeros", zeros});
  FolderItem mixed = namedItem(28, "mixed", u"mixed");
  mixed.longName[34] = 0;  // a zero before the last space: not one padding run
  cases.push_back({"padding of two kinds", mixed});
  FolderItem odd = namedItem(29, "odd", u"odd");
  odd.entryPosition = 0x4000;
  odd.firstChar = '_';
  odd.damaged = true;
  odd.utcOffset = 0x84;
  cases.push_back({"fields no NTFS record sets", odd});
  cases.push_back({"empty item", FolderItem{}});

  NtfsScanCache cache;
  // Records spread over two chunks, so each chunk's names are read back where they lie.
  std::vector<uint32_t> numbers;
  for (size_t k = 0; k < cases.size(); ++k) {
    const uint32_t n = static_cast<uint32_t>(k * (NtfsScanCache::kChunkRecords / 3 + 1));
    numbers.push_back(n);
    const ScannedRecord r = cache.store(n, true, cases[k].item, 5 + static_cast<uint32_t>(k));
    SCOPED_TRACE(cases[k].name);
    expectSameItem(r.item(), cases[k].item);
  }
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    ScannedRecord r;
    ASSERT_TRUE(cache.lookup(numbers[k], r));
    EXPECT_TRUE(r.reads);
    EXPECT_EQ(r.parent, 5 + k);
    EXPECT_EQ(r.attributes, cases[k].item.attributes);
    EXPECT_EQ(r.shortName, cases[k].item.shortName);
    expectSameItem(r.item(), cases[k].item);
  }
}

TEST(NtfsScanCache, LinksAndUnreadRecordsKeepTheirOwnItems) {
  NtfsScanCache cache;
  const FolderItem own = namedItem(40, "own name.txt", u"own name.txt");
  RecordLink link{77, namedItem(40, "other name.txt", u"other \u00c5 name.txt"), true};
  cache.store(40, true, own, 70, false, {link});
  cache.store(41, false, own, 70, true);

  expectSameItem(cache.inFolder(40, 70).item(), own);
  const ScannedRecord there = cache.inFolder(40, 77);
  EXPECT_EQ(there.parent, 77u);
  EXPECT_TRUE(there.ownShort);
  expectSameItem(there.item(), link.item);
  EXPECT_EQ(there.shortName, link.item.shortName);

  ScannedRecord unread;
  ASSERT_TRUE(cache.lookup(41, unread));
  EXPECT_FALSE(unread.reads);
  EXPECT_TRUE(unread.unreadable);
  expectSameItem(unread.item(), FolderItem{});
}

}  // namespace
}  // namespace kv
