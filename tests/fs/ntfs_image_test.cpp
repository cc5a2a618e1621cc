// The NTFS reader on volumes made by mkntfs and filled through ntfs-3g (see
// tests/fixtures/ntfs/make_ntfs_source.sh); expected contents come from ntfs_manifest.txt.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fs/lznt1.h"
#include "fs/ntfs_file_system.h"
#include "support/crc32.h"
#include "support/image_source.h"

namespace kv {
namespace {

struct Expected {
  uint32_t size;
  uint32_t crc;
};

// "image path size crc" lines; paths may hold spaces.
std::map<std::string, Expected> manifest(const std::string& image,
                                         const char* file = "ntfs_manifest.txt") {
  std::map<std::string, Expected> out;
  std::ifstream in(test::fixturePath(file));
  std::string line;
  while (std::getline(in, line)) {
    // The line is cut from both ends because the path may hold spaces: in "a.img my file.txt 12
    // 0000ABCD" first = 5, middle = 17 and last = 20, and the 11 characters between first and
    // middle are the path.
    size_t first = line.find(' ');
    size_t last = line.rfind(' ');
    size_t middle = line.rfind(' ', last - 1);
    // Skips other images before parsing numbers. An empty line drops out here too: its first is
    // npos and its image part is empty.
    if (line.substr(0, first) != image) continue;
    out[line.substr(first + 1, middle - first - 1)] = {
        static_cast<uint32_t>(std::stoul(line.substr(middle + 1, last - middle - 1))),
        static_cast<uint32_t>(std::stoul(line.substr(last + 1), nullptr, 16))};
  }
  return out;
}

std::string trimmed(const uint8_t* p, size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  size_t e = s.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}
std::string longOf(const FolderItem& it) { return trimmed(it.longName.data(), 36); }
// Puts the dot back between the space-padded fields of 8 and 3 characters. An empty extension gets
// no dot, so README stays README and the dot rows come out as they are.
std::string shortOf(const FolderItem& it) {
  std::string base = trimmed(it.shortName.data(), 8);
  std::string ext = trimmed(it.shortName.data() + 8, 3);
  return ext.empty() ? base : base + "." + ext;
}

// Loads an image into memory and mounts it. Tests reach into source after mounting to patch bytes
// or mark sectors as failing, and fs meets the change when it next reads them.
class NtfsImage {
 public:
  explicit NtfsImage(const std::string& name)
      : source(test::ImageSectorSource::load(test::fixturePath(name))),
        fs(&source, static_cast<uint32_t>(source.bytes().size() / 512), nullptr) {}

  std::vector<FolderItem> list(uint32_t ref, bool deleted = false, uint16_t page = 0,
                               uint8_t* status = nullptr) {
    uint8_t st = deleted ? fs.readDeletedFolder(ref, page) : fs.readFolder(ref, page);
    if (status) *status = st;
    const FolderListing& l = fs.folderListing();
    // Copies the rows, since the listing belongs to fs and the next read fills it anew; callers
    // can hold page 0 while they read page 1.
    return {l.items.begin(), l.items.begin() + l.count};
  }
  // Searches page by page and returns null if the name isn't found. A hit is copied into one
  // static item shared by all images, so what the pointer shows lasts until the next hit; save
  // ref, size or attributes first if another lookup follows.
  const FolderItem* find(uint32_t folder, const std::string& longName, bool deleted = false) {
    static FolderItem found;
    uint8_t status = kFolderPageFull;
    // Starting from kFolderPageFull makes the first page load; list then overwrites status, and a
    // page that isn't full is the last.
    for (uint16_t page = 0; status == kFolderPageFull; ++page) {
      for (const FolderItem& it : list(folder, deleted, page, &status))
        if (longOf(it) == longName) return &(found = it);
    }
    return nullptr;
  }
  // Looks in the root folder. A missing name gives 0xFFFFFFFF rather than 0, because 0 stands for
  // the root and would list the wrong folder.
  uint32_t folderRef(const std::string& name) {
    const FolderItem* it = find(0, name);
    return it ? it->ref : 0xFFFFFFFF;
  }

  // Reads a file the way the copy engine does: sector by sector, compressed units decoded.
  bool readFile(const FolderItem& item, std::vector<uint8_t>& data) {
    data.clear();
    if (!fs.openFile(item.ref, item.size, item.attributes & kAttrDeleted, nullptr)) return false;
    uint32_t remaining = item.size;
    uint32_t index = 0;
    bool ok = true;
    while (remaining > 0 && ok) {
      std::vector<SectorRun> pieces;
      uint32_t unit;
      // Each step takes either a whole compressed unit or one sector. A false result from
      // compressedUnitAt means that no compressed unit starts at index, as with a unit stored
      // plain, whose sectors are then read one at a time.
      if ((item.attributes & kAttrCompressed) && fs.compressedUnitAt(index, pieces, unit)) {
        std::vector<uint8_t> in, out(unit * 512 + 1, 0);
        ok = fs.readUnitPieces(pieces, in);
        // The last unit is decoded up to the end of the file: with 1000 bytes left of a 65536-byte
        // unit, n is 1000.
        uint32_t n = std::min(remaining, unit * 512);
        ok = ok && decompressUnit(out, in, n) == 1;
        data.insert(data.end(), out.begin(), out.begin() + n);
        remaining -= n;
        index += unit;
      } else {
        // 0 counts as success: holes and resident data have no sector number but still fill
        // sectorBuffer. A negative result ends the loop.
        ok = fs.readFileSector(index) >= 0;
        uint32_t n = std::min<uint32_t>(remaining, 512);
        data.insert(data.end(), sectorBuffer.begin(), sectorBuffer.begin() + n);
        remaining -= n;
        ++index;
      }
    }
    // Reached after a failed read too, so a file that was opened is closed on both outcomes.
    fs.closeFile();
    return ok;
  }

  test::ImageSectorSource source;
  NtfsFileSystem fs;
};

// Names compare through the volume's own $UpCase: letters beyond ASCII fold as the volume folds
// them, which the search and the panel's marks use.
TEST(NtfsImage, FoldsLettersThroughTheVolumesUpcase) {
  NtfsImage img("ntfs_names.img");
  ASSERT_TRUE(img.fs.isValid());
  EXPECT_TRUE(img.fs.upcaseLoaded());
  EXPECT_EQ(img.fs.foldCase(u'a'), u'A');
  EXPECT_EQ(img.fs.foldCase(u'\u0436'), u'\u0416');  // ж
  EXPECT_EQ(img.fs.foldCase(u'\u03c9'), u'\u03a9');  // ω
  EXPECT_EQ(img.fs.foldCase(u'\u6771'), u'\u6771');  // 東 has no case
}

TEST(NtfsImage, MountsMkntfsVolumes) {
  NtfsImage main("ntfs_main.img");
  ASSERT_TRUE(main.fs.isValid());
  EXPECT_EQ(main.fs.sectorsPerCluster(), 2u);
  EXPECT_EQ(main.fs.sectorsPerRecord(), 2u);
  EXPECT_GT(main.fs.recordCount(), 300u);
  EXPECT_EQ(main.fs.clusterToSector(10), 20u);
  // Sector 3 of the MFT lies in its second cluster (3 / 2 = 1). The sector just before the MFT
  // gives a region marker instead of a cluster number.
  EXPECT_EQ(main.fs.sectorToCluster(main.fs.boot().mftCluster * 2 + 3), main.fs.boot().mftCluster + 1);
  EXPECT_EQ(main.fs.sectorToCluster(main.fs.boot().mftCluster * 2 - 1), kRegionBoot);
  NtfsImage comp("ntfs_comp.img");
  ASSERT_TRUE(comp.fs.isValid());
  EXPECT_EQ(comp.fs.sectorsPerCluster(), 8u);
}

TEST(NtfsImage, RootListsExistingAndDeletedItems) {
  NtfsImage v("ntfs_main.img");
  std::vector<FolderItem> root = v.list(0);
  ASSERT_FALSE(root.empty());
  EXPECT_EQ(longOf(root[0]), "!!! UNASSIGNED !!!");
  EXPECT_EQ(root[0].ref, kNtfsUnassignedRef);
  EXPECT_EQ(root[0].attributes, 0x50);
  // Record 5 is the root, and 0 is accepted as another number for it.
  EXPECT_EQ(v.list(5).size(), root.size());
  std::map<std::string, uint8_t> attrs;
  for (const FolderItem& it : root) attrs[longOf(it)] = it.attributes;
  // The root's own record is named "." and is its own parent, so it would turn up as its own child
  // if the listing didn't leave it out.
  EXPECT_EQ(attrs.count("."), 0u);
  EXPECT_EQ(attrs.count("$MFT"), 0u);  // system records are never listed
  EXPECT_TRUE(attrs["docs"] & kAttrFolder);
  EXPECT_FALSE(attrs["rootfile.txt"] & kAttrDeleted);
  EXPECT_TRUE(attrs["rootgone.txt"] & kAttrDeleted);
  EXPECT_TRUE(attrs["olddir"] & kAttrDeleted);
  EXPECT_TRUE(attrs["olddir"] & kAttrFolder);

  std::vector<FolderItem> docs = v.list(v.folderRef("docs"));
  ASSERT_GE(docs.size(), 2u);
  EXPECT_EQ(shortOf(docs[0]), ".");
  EXPECT_EQ(docs[0].ref, 0u);
  EXPECT_EQ(shortOf(docs[1]), "..");
  EXPECT_EQ(docs[1].ref, kNtfsRootRecord);
  EXPECT_EQ(docs[1].time, 0x2020);  // special rows hold spaces where they name nothing
  // An ordinary listing finds this one: it also carries the folder's deleted children, marked by
  // the attribute.
  const FolderItem* gone = v.find(v.folderRef("docs"), "gone.txt");
  ASSERT_NE(gone, nullptr);
  EXPECT_TRUE(gone->attributes & kAttrDeleted);
}

TEST(NtfsImage, FolderOf300ChildrenIsPagedWithoutLoss) {
  NtfsImage v("ntfs_main.img");
  uint32_t many = v.folderRef("many");
  std::map<std::string, int> seen;
  uint8_t status = 0;
  std::vector<FolderItem> p0 = v.list(many, false, 0, &status);
  EXPECT_EQ(status, kFolderPageFull);
  // 300 files and the two dot rows make 302 rows: 256 on page 0 and 46 on page 1.
  ASSERT_EQ(p0.size(), 256u);
  EXPECT_EQ(shortOf(p0[0]), ".");
  EXPECT_EQ(shortOf(p0[1]), "..");
  // Carried over into page 1, so the order is checked across the page break as well.
  uint32_t lastRef = 0;
  for (size_t i = 2; i < p0.size(); ++i) {
    ++seen[longOf(p0[i])];
    EXPECT_GT(p0[i].ref, lastRef);  // record order
    lastRef = p0[i].ref;
  }
  std::vector<FolderItem> p1 = v.list(many, false, 1, &status);
  EXPECT_EQ(status, kFolderComplete);
  EXPECT_EQ(p1.size(), 46u);
  for (const FolderItem& it : p1) {
    EXPECT_NE(shortOf(it), ".");
    EXPECT_GT(it.ref, lastRef);
    lastRef = it.ref;
    ++seen[longOf(it)];
  }
  EXPECT_EQ(seen.size(), 300u);
  for (const auto& [name, n] : seen) EXPECT_EQ(n, 1) << name;
  EXPECT_TRUE(v.list(many, false, 2, &status).empty());
}

TEST(NtfsImage, DosWin32AndPosixNamesAreListedAndReadable) {
  NtfsImage v("ntfs_main.img");
  // ntfs-3g writes POSIX names; give one of them the Win32 name space in place.
  std::vector<uint8_t>& img = v.source.bytes();
  const std::string name = "Mixed.Case.Name";
  int patched = 0;
  for (size_t at = 2; at + name.size() * 2 < img.size(); ++at) {
    bool match = img[at - 2] == name.size() && img[at - 1] == 0;
    for (size_t k = 0; match && k < name.size(); ++k)
      match = img[at + 2 * k] == static_cast<uint8_t>(name[k]) && img[at + 2 * k + 1] == 0;
    if (match) {
      img[at - 1] = 1;
      ++patched;
    }
  }
  ASSERT_GE(patched, 1);

  auto expected = manifest("ntfs_main.img");
  struct NameCase {
    const char* longName;
    const char* shortName;  // "" when an alias is expected
  };
  const NameCase cases[] = {
      {"Long Document Name.txt", "LONGDO~1.TXT"},
      {"posix_only_name.data", ""},
      {"Mixed.Case.Name", ""},
  };
  uint32_t names = v.folderRef("names");
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.longName);
    const FolderItem* it = v.find(names, c.longName);
    ASSERT_NE(it, nullptr);
    std::string s = shortOf(*it);
    if (*c.shortName) {
      EXPECT_EQ(s, c.shortName);
    } else {
      char hex[16];
      std::snprintf(hex, sizeof hex, "~%X", it->ref);
      EXPECT_NE(s.find(hex), std::string::npos) << s;
    }
    std::vector<uint8_t> data;
    ASSERT_TRUE(v.readFile(*it, data));
    Expected e = expected[std::string("names/") + c.longName];
    EXPECT_EQ(data.size(), e.size);
    EXPECT_EQ(test::crc32Of(data), e.crc);
  }
  const FolderItem* mixed = v.find(names, "Mixed.Case.Name");
  ASSERT_NE(mixed, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mixed->shortName.data()) + 8, 3), "NAM");
}

TEST(NtfsImage, EveryFileReadsBackAsWritten) {
  // ntfs_4k.img has 4 KiB file records on 512-byte sectors (nine-word update sequences).
  const std::pair<const char*, const char*> images[] = {{"ntfs_main.img", "ntfs_manifest.txt"},
                                                        {"ntfs_comp.img", "ntfs_manifest.txt"},
                                                        {"ntfs_4k.img", "ntfs_wide_manifest.txt"}};
  for (const auto& [image, manifestFile] : images) {
    SCOPED_TRACE(image);
    NtfsImage v(image);
    auto expected = manifest(image, manifestFile);
    ASSERT_FALSE(expected.empty());
    size_t checked = 0;
    for (const auto& [path, e] : expected) {
      SCOPED_TRACE(path);
      bool deleted = path.rfind("deleted:", 0) == 0;
      std::string p = deleted ? path.substr(8) : path;
      size_t slash = p.find('/');
      uint32_t folder = 0;
      std::string leaf = p;
      if (slash != std::string::npos) {
        const FolderItem* dir = v.find(0, p.substr(0, slash));
        if (!dir) continue;  // the lost folder, checked in LostItems
        folder = dir->ref;
        leaf = p.substr(slash + 1);
        deleted = dir->attributes & kAttrDeleted;
      }
      const FolderItem* it = v.find(folder, leaf, folder != 0 && deleted);
      ASSERT_NE(it, nullptr);
      std::vector<uint8_t> data;
      ASSERT_TRUE(v.readFile(*it, data));
      EXPECT_EQ(data.size(), e.size);
      EXPECT_EQ(test::crc32Of(data), e.crc);
      ++checked;
    }
    EXPECT_GE(checked, 4u);
  }
  NtfsImage k("ntfs_4k.img");
  EXPECT_EQ(k.fs.sectorsPerRecord(), 8u);
  EXPECT_EQ(k.fs.sectorsPerCluster(), 8u);
  EXPECT_EQ(k.list(k.folderRef("many")).size(), 42u);  // ".", ".." and 40 files
}

TEST(NtfsImage, FileMapsShowHolesFragmentsAndUnits) {
  NtfsImage v("ntfs_main.img");
  uint32_t docs = v.folderRef("docs");
  const FolderItem* sparse = v.find(docs, "sparse.bin");
  ASSERT_NE(sparse, nullptr);
  EXPECT_FALSE(sparse->attributes & kAttrCompressed);  // sparse, not compressed
  // While the file is open, readFileSector returns the volume sector, 0 for data without a sector
  // of its own, or -1 where nothing is mapped.
  ASSERT_TRUE(v.fs.openFile(sparse->ref, sparse->size, 0, nullptr));
  EXPECT_EQ(v.fs.readFileSector(0), 0);           // a hole
  EXPECT_GT(v.fs.readFileSector(64 * 2), 0);      // the data at 64 KiB
  EXPECT_EQ(v.fs.readFileSector(600), -1);        // beyond the map
  v.fs.closeFile();
  EXPECT_EQ(v.fs.readFileSector(0), -1);

  const FolderItem* frag = v.find(docs, "frag.bin");
  ASSERT_NE(frag, nullptr);
  ASSERT_TRUE(v.fs.openFile(frag->ref, frag->size, 0, nullptr));
  uint32_t jumps = 0;
  int32_t previous = v.fs.readFileSector(0);
  for (uint32_t i = 1; i < frag->size / 512; ++i) {
    int32_t s = v.fs.readFileSector(i);
    // A step other than +1 marks the start of another fragment, so two jumps mean at least three
    // fragments.
    if (s != previous + 1) ++jumps;
    previous = s;
  }
  v.fs.closeFile();
  EXPECT_GE(jumps, 2u);

  const FolderItem* readme = v.find(docs, "readme.txt");
  ASSERT_NE(readme, nullptr);
  ASSERT_TRUE(v.fs.openFile(readme->ref, readme->size, 0, nullptr));
  EXPECT_EQ(v.fs.readFileSector(0), 0);  // resident
  EXPECT_EQ(std::string(sectorBuffer.begin(), sectorBuffer.begin() + 5), "hello");
  v.fs.closeFile();

  NtfsImage c("ntfs_comp.img");
  uint32_t comp = c.folderRef("comp");
  const FolderItem* half = c.find(comp, "unit_and_half.txt");
  ASSERT_NE(half, nullptr);
  EXPECT_TRUE(half->attributes & kAttrCompressed);
  ASSERT_TRUE(c.fs.openFile(half->ref, half->size, 0, nullptr));
  std::vector<SectorRun> pieces;
  uint32_t unit;
  ASSERT_TRUE(c.fs.compressedUnitAt(0, pieces, unit));
  EXPECT_EQ(unit, 128u);  // 16 clusters of 4 KiB
  ASSERT_EQ(pieces.size(), 1u);
  // A compressed unit takes fewer sectors on the volume than it covers in the file.
  EXPECT_LT(pieces[0].count, unit);
  EXPECT_TRUE(c.fs.compressedUnitAt(128, pieces, unit));
  // Sector 1 lies inside the first unit; units are reported at their first sector.
  EXPECT_FALSE(c.fs.compressedUnitAt(1, pieces, unit));
  c.fs.closeFile();
  const FolderItem* mixed = c.find(comp, "mixed.bin");
  ASSERT_NE(mixed, nullptr);
  ASSERT_TRUE(c.fs.openFile(mixed->ref, mixed->size, 0, nullptr));
  EXPECT_FALSE(c.fs.compressedUnitAt(0, pieces, unit));  // random data stored as it is
  EXPECT_TRUE(c.fs.compressedUnitAt(128, pieces, unit));
  c.fs.closeFile();
}

TEST(NtfsImage, DeletedFolderAndLostItems) {
  NtfsImage v("ntfs_main.img");
  const FolderItem* old = v.find(0, "olddir");
  ASSERT_NE(old, nullptr);
  std::vector<FolderItem> items = v.list(old->ref, true);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(shortOf(items[0]), ".");
  EXPECT_EQ(longOf(items[1]), "kept1.txt");
  EXPECT_EQ(longOf(items[2]), "kept2.txt");
  EXPECT_TRUE(items[1].attributes & kAttrDeleted);

  // lostdir's record now holds reuse.txt.
  const FolderItem* reuse = v.find(0, "reuse.txt");
  ASSERT_NE(reuse, nullptr);
  std::vector<FolderItem> lost = v.list(kNtfsUnassignedRef, true);
  ASSERT_EQ(lost.size(), 2u);
  EXPECT_EQ(shortOf(lost[0]), ".");
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", reuse->ref);
  EXPECT_EQ(shortOf(lost[1]), std::string(digits) + ".$$$");
  EXPECT_EQ(longOf(lost[1]), std::string("ParentID = 0x") + digits);
  EXPECT_EQ(lost[1].ref, reuse->ref);
  EXPECT_EQ(lost[1].attributes, 0x50);
  EXPECT_EQ(lost[1].time, 0);

  std::vector<FolderItem> orphans = v.list(reuse->ref, true);
  ASSERT_EQ(orphans.size(), 2u);
  EXPECT_EQ(longOf(orphans[1]), "orphan.txt");
  std::vector<uint8_t> data;
  ASSERT_TRUE(v.readFile(orphans[1], data));
  Expected e = manifest("ntfs_main.img")["deleted:lostdir/orphan.txt"];
  EXPECT_EQ(test::crc32Of(data), e.crc);
}

TEST(NtfsImage, WalkReportsDepthFirstWithNotices) {
  NtfsImage v("ntfs_main.img");
  std::vector<std::string> events;
  v.fs.walkFolderTree(0, [&](uint16_t isFolder, uint32_t ref, uint32_t, uint16_t deleted,
                             uint16_t, DynString name) -> uint16_t {
    // The end of a folder is reported as a folder with reference 0 and no name. The / prefix can't
    // clash with a file name, which lets the count below find folders by it.
    if (isFolder && ref == 0 && name.empty())
      events.push_back("<end>");
    else
      events.push_back(std::string(deleted ? "-" : "") + (isFolder ? "/" : "") + name.str());
    return 1;
  });
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "<end>");
  // Every folder reported is followed, later, by exactly one notice: the counts match.
  size_t folders = 0, notices = 0;
  for (const std::string& e : events) {
    if (e == "<end>") ++notices;
    else if (e.find('/') != std::string::npos) ++folders;
  }
  // The extra notice is that of the starting folder, which is not reported itself.
  EXPECT_EQ(notices, folders + 1);
  // The deleted folder is entered: its two files follow it, then its notice.
  auto at = std::find_if(events.begin(), events.end(),
                         [](const std::string& e) { return e == "-/OLDDIR"; });
  ASSERT_NE(at, events.end());
  ASSERT_LT(at + 3, events.end());
  EXPECT_EQ(at[1].substr(0, 5), "-KEPT");
  EXPECT_EQ(at[2].substr(0, 5), "-KEPT");
  EXPECT_EQ(at[3], "<end>");

  // A zero result stops the walk at once.
  int calls = 0;
  v.fs.walkFolderTree(0, [&](uint16_t, uint32_t, uint32_t, uint16_t, uint16_t, DynString) {
    ++calls;
    return uint16_t{0};
  });
  EXPECT_EQ(calls, 1);
}

TEST(NtfsImage, SearchReportsPathsFromTheRoot) {
  NtfsImage v("ntfs_main.img");
  std::map<std::string, std::pair<std::string, uint32_t>> found;  // name -> (path, parent)
  v.fs.searchVolume([&](uint16_t progress, uint16_t, uint32_t parent, uint16_t, uint32_t,
                        uint16_t, uint16_t, DynString name, DynString path) -> uint16_t {
    EXPECT_LE(progress, 100);
    // Keyed by name, so of two hits with the same name the later one stays.
    found[name.str()] = {path.str(), parent};
    return 1;
  });
  ASSERT_TRUE(found.count("rootfile.txt"));
  EXPECT_EQ(found["rootfile.txt"].first, "");
  // The root is given as parent 0, not as record 5.
  EXPECT_EQ(found["rootfile.txt"].second, 0u);
  ASSERT_TRUE(found.count("report.txt"));
  EXPECT_EQ(found["report.txt"].first, "DOCS\\");  // a valid 8.3 name is its own alias
  EXPECT_EQ(found["report.txt"].first.back(), '\\');
  EXPECT_TRUE(found.count("kept1.txt"));   // inside a deleted folder, still a folder record
  EXPECT_FALSE(found.count("orphan.txt"));  // its parent record now holds a file
  EXPECT_FALSE(found.count("$MFT"));
}

TEST(NtfsImage, ScanProgressEndsListingEarly) {
  NtfsImage v("ntfs_main.img");
  int calls = 0;
  v.fs.setScanProgress([&](uint16_t percent) -> uint16_t {
    EXPECT_LE(percent, 100);
    // The 20th call returns 0. The exact count checked below shows that the scan asks no more
    // after that, and the listing keeps the rows it had.
    return ++calls < 20 ? 1 : 0;
  });
  std::vector<FolderItem> root = v.list(0);
  EXPECT_EQ(calls, 20);
  EXPECT_EQ(root.size(), 1u);  // records 12-31 hold no root items: only the unassigned row
}

// ntfs_ext.img: ntfs-3g moved the file name and the data runs of the large compressed files into
// extension records, and most names of the hard-linked file.
TEST(NtfsImage, FilesKeptInExtensionRecordsListAndReadBack) {
  NtfsImage v("ntfs_ext.img");
  ASSERT_TRUE(v.fs.isValid());
  auto expected = manifest("ntfs_ext.img", "ntfs_ext_manifest.txt");
  ASSERT_FALSE(expected.empty());
  struct FileCase {
    const char* folder;
    const char* path;  // manifest path
    bool deleted;
  };
  const FileCase cases[] = {
      {"comp", "comp/big.txt", false},
      {"comp", "deleted:comp/gone.txt", true},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.path);
    const Expected e = expected.at(c.path);
    std::vector<FolderItem> rows = v.list(v.folderRef(c.folder));
    const std::string leaf = std::string(c.path).substr(std::string(c.path).rfind('/') + 1);
    int named = 0;
    for (const FolderItem& it : rows) named += longOf(it) == leaf;
    EXPECT_EQ(named, 1);  // listed once: the extension records are not items of their own
    const FolderItem* it = v.find(v.folderRef(c.folder), leaf);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->size, e.size);
    EXPECT_TRUE(it->attributes & kAttrCompressed);
    EXPECT_EQ((it->attributes & kAttrDeleted) != 0, c.deleted);
    std::vector<uint8_t> data;
    ASSERT_TRUE(v.readFile(*it, data));
    EXPECT_EQ(data.size(), e.size);
    EXPECT_EQ(test::crc32Of(data), e.crc);
  }

  // Every unit of the compressed file is found, those mapped by the later extents included.
  const FolderItem* big = v.find(v.folderRef("comp"), "big.txt");
  ASSERT_NE(big, nullptr);
  ASSERT_TRUE(v.fs.openFile(big->ref, big->size, 0, nullptr));
  std::vector<SectorRun> pieces;
  uint32_t unit, units = 0;
  for (uint32_t index = 0; index < big->size / 512; index += 16)
    units += v.fs.compressedUnitAt(index, pieces, unit);
  v.fs.closeFile();
  EXPECT_EQ(units, big->size / 512 / 16);

  // The hard-linked file: one row, under one of its names, read back whole.
  std::vector<FolderItem> links = v.list(v.folderRef("links"));
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(shortOf(links[0]), ".");
  EXPECT_EQ(shortOf(links[1]), "..");
  ASSERT_TRUE(expected.count("links/" + longOf(links[2]))) << longOf(links[2]);
  const Expected e = expected.at("links/" + longOf(links[2]));
  EXPECT_EQ(links[2].size, e.size);
  std::vector<uint8_t> data;
  ASSERT_TRUE(v.readFile(links[2], data));
  EXPECT_EQ(test::crc32Of(data), e.crc);
}

TEST(NtfsImage, WalkAndSearchSeeFilesKeptInExtensionRecords) {
  NtfsImage v("ntfs_ext.img");
  std::map<std::string, std::pair<uint32_t, uint16_t>> walked;  // name -> (size, flags)
  v.fs.walkFolderTree(v.folderRef("comp"), [&](uint16_t isFolder, uint32_t, uint32_t size,
                                               uint16_t deleted, uint16_t compressed,
                                               DynString name) -> uint16_t {
    // Packs both flags into one number: 1 is compressed, 2 deleted and 3 both, which is what
    // gone.txt must show.
    if (!isFolder) walked[name.str()] = {size, static_cast<uint16_t>(deleted * 2 + compressed)};
    return 1;
  });
  auto expected = manifest("ntfs_ext.img", "ntfs_ext_manifest.txt");
  EXPECT_EQ(walked.size(), 2u);
  for (const auto& [name, what] : walked) {
    SCOPED_TRACE(name);
    // The walk hands out short names in capitals, while the search below gives long ones.
    bool gone = name.rfind("GONE", 0) == 0;
    EXPECT_EQ(what.first, expected.at(gone ? "deleted:comp/gone.txt" : "comp/big.txt").size);
    EXPECT_EQ(what.second, gone ? 3 : 1);
  }

  std::map<std::string, std::string> found;  // name -> path
  v.fs.searchVolume([&](uint16_t, uint16_t, uint32_t, uint16_t, uint32_t, uint16_t, uint16_t,
                        DynString name, DynString path) -> uint16_t {
    found[name.str()] = path.str();
    return 1;
  });
  ASSERT_TRUE(found.count("big.txt"));
  EXPECT_EQ(found["big.txt"], "COMP\\");
  EXPECT_TRUE(found.count("gone.txt"));
  size_t linkRows = 0;
  // Counts the names found under LINKS; a second row for the same record under another name would
  // raise the count.
  for (const auto& [name, path] : found) linkRows += path == "LINKS\\";
  EXPECT_EQ(linkRows, 1u);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// Records 0-3 whose MFT sectors fail to read come from $MFTMirr; later records are counted as
// unreadable by the scans, records that merely fail their checks are not.
TEST(NtfsImage, FirstRecordsComeFromTheMirrorWhenTheMftFails) {
  NtfsImage v("ntfs_main.img");
  ASSERT_TRUE(v.fs.isValid());
  const uint32_t spr = v.fs.sectorsPerRecord();
  // The MFT may be fragmented, so its sectors are mapped one by one to volume sectors. Failing the
  // first 4 * spr of them takes out records 0 to 3 after the volume has been mounted.
  for (uint32_t s = 0; s < 4 * spr; ++s) v.source.bad.insert(v.fs.mftRunList().mapSector(s));
  const char* names[] = {"$MFT", "$MFTMirr", "$LogFile", "$Volume"};
  for (uint32_t n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(v.fs.readRecord(n, false));
    EXPECT_EQ(longOf(v.fs.currentItem()), names[n]);
  }
  v.list(0);
  EXPECT_EQ(v.fs.unreadableRecords(), 0u);  // free and never used records are not counted
  const uint32_t last = v.fs.recordCount() - 1;
  // With s below 2 * spr this covers the last two records, last - 1 and last.
  for (uint32_t s = 0; s < 2 * spr; ++s)
    v.source.bad.insert(v.fs.mftRunList().mapSector((last - 1) * spr + s));
  // A second reader on the same source has to mount with records 0 to 3 already failing, so record
  // 0 must come from the mirror right away.
  NtfsFileSystem fresh(&v.source, static_cast<uint32_t>(v.source.bytes().size() / 512), nullptr);
  fresh.readFolder(0, 0);
  EXPECT_EQ(fresh.unreadableRecords(), 2u);
  uint32_t calls = 0;
  fresh.searchVolume([&calls](uint16_t, uint16_t, uint32_t, uint16_t, uint32_t, uint16_t,
                              uint16_t, DynString, DynString) -> uint16_t { return ++calls, 1; });
  // Still 2 rather than 4: the search starts its own count instead of adding to that of the
  // listing.
  EXPECT_EQ(fresh.unreadableRecords(), 2u);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// FolderA/original.txt hard-linked as FolderB/other_name.txt (ntfs-3g ln): each folder lists,
// walks and finds the link whose parent it is, under that link's name.
TEST(NtfsImage, HardLinksInTwoFoldersShowInEachUnderTheirOwnNames) {
  NtfsImage v("ntfs_frag.img");
  ASSERT_TRUE(v.fs.isValid());
  const Expected e = manifest("ntfs_frag.img", "ntfs_frag_manifest.txt").at("FolderB/other_name.txt");
  struct Case {
    const char* folder;
    const char* name;
  };
  uint32_t record = 0;
  for (const Case c : {Case{"FolderA", "original.txt"}, Case{"FolderB", "other_name.txt"}}) {
    SCOPED_TRACE(c.folder);
    const uint32_t folder = v.folderRef(c.folder);
    std::vector<FolderItem> rows = v.list(folder);
    ASSERT_EQ(rows.size(), 3u);  // ".", ".." and the link
    EXPECT_EQ(longOf(rows[2]), c.name);
    if (record == 0) record = rows[2].ref;
    EXPECT_EQ(rows[2].ref, record);
    std::vector<uint8_t> data;
    ASSERT_TRUE(v.readFile(rows[2], data));
    EXPECT_EQ(test::crc32Of(data), e.crc);
    std::vector<uint32_t> walked;
    v.fs.walkFolderTree(folder, [&walked](uint16_t isFolder, uint32_t ref, uint32_t, uint16_t,
                                          uint16_t, DynString) -> uint16_t {
      if (!isFolder) walked.push_back(ref);
      return 1;
    });
    EXPECT_EQ(walked, std::vector<uint32_t>{record});
  }
  const uint32_t a = v.folderRef("FolderA"), b = v.folderRef("FolderB");
  std::set<std::pair<uint32_t, std::string>> found;
  v.fs.searchVolume([&](uint16_t, uint16_t, uint32_t parent, uint16_t, uint32_t, uint16_t,
                        uint16_t, DynString name, DynString) -> uint16_t {
    if (parent == a || parent == b) found.insert({parent, name.str()});
    return 1;
  });
  const std::set<std::pair<uint32_t, std::string>> links = {{a, "original.txt"},
                                                            {b, "other_name.txt"}};
  EXPECT_EQ(found, links);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// ntfs-3g gave the files of names\ no DOS names. Valid 8.3 names are their own aliases; of
// LOSTC3.TXT and Lostc3.txt the later record gets the generated alias, in the listing and the
// walk alike (a folder copy writes the walk's names).
TEST(NtfsImage, AliasesOfValid83NamesAreTheNamesUniqueInTheirFolder) {
  NtfsImage v("ntfs_frag.img");
  const uint32_t folder = v.folderRef("names");
  std::map<std::string, std::string> listed;  // long name -> short name
  std::map<std::string, uint32_t> refs;
  for (const FolderItem& it : v.list(folder)) {
    listed[longOf(it)] = shortOf(it);
    refs[longOf(it)] = it.ref;
  }
  EXPECT_EQ(listed["size_0.bin"], "SIZE_0.BIN");
  EXPECT_EQ(listed["README"], "README");
  EXPECT_EQ(listed["Makefile.in"], "MAKEFILE.IN");
  EXPECT_EQ(listed["a.b.c"].find('~'), 2u);  // two dots: generated
  // Which of the two has the lower record depends on the image, so the record numbers decide which
  // one is expected to keep its own name as alias.
  const bool upperFirst = refs["LOSTC3.TXT"] < refs["Lostc3.txt"];
  const std::string first = upperFirst ? "LOSTC3.TXT" : "Lostc3.txt";
  const std::string later = upperFirst ? "Lostc3.txt" : "LOSTC3.TXT";
  EXPECT_EQ(listed[first], "LOSTC3.TXT");
  EXPECT_EQ(listed[later].substr(0, 6), "LOSTC~");
  std::set<std::string> walked, shown;
  v.fs.walkFolderTree(folder, [&walked](uint16_t isFolder, uint32_t, uint32_t, uint16_t,
                                        uint16_t, DynString name) -> uint16_t {
    if (!isFolder) walked.insert(name.str());
    return 1;
  });
  // The dot rows are left out because the walk doesn't report them.
  for (const auto& [name, alias] : listed)
    if (name != "." && name != "..") shown.insert(alias);
  EXPECT_EQ(walked, shown);
  // Sets merge equal entries, so two files sharing an alias would give fewer than 7.
  EXPECT_EQ(walked.size(), 7u);
}

}  // namespace
}  // namespace kv
