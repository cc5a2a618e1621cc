// The exFAT reader on the volume made by mkfs.exfat and filled through exfat-fuse (see
// tests/fixtures/exfat/make_exfat_source.sh): the tree against The Sleuth Kit's listing, every
// file of the manifest through the copy engine, damaged deleted files, the backup boot region,
// and crafted faults on the same volume.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/conversions.h"
#include "disk/physical_drive.h"
#include "disk/boot_recognition.h"
#include "fs/exfat_file_system.h"
#include "platform/services.h"
#include "recovery/copy_engine.h"
#include "recovery/panel_marks.h"
#include "recovery/recovery_support.h"
#include "search/search_engine.h"
#include "support/crc32.h"
#include "support/image_source.h"

namespace kv {
namespace {

constexpr uint32_t kHeap = 4096;  // the fixture's heap offset, 8 sectors per cluster

std::string utf8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

struct Expected {
  uint64_t size = 0;
  uint32_t crc = 0;
};

// "image path size crc" lines (paths may hold spaces); "damaged:PATH" lines carry neither.
std::map<std::string, Expected> manifest(std::set<std::string>& damaged) {
  std::map<std::string, Expected> out;
  std::ifstream in(test::fixturePath("exfat_manifest.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::string rest = line.substr(line.find(' ') + 1);
    if (rest.rfind("damaged:", 0) == 0) {
      damaged.insert(rest.substr(8));
      continue;
    }
    size_t last = rest.rfind(' ');
    size_t middle = rest.rfind(' ', last - 1);
    out[rest.substr(0, middle)] = {std::stoull(rest.substr(middle + 1, last - middle - 1)),
                                   static_cast<uint32_t>(std::stoul(rest.substr(last + 1), nullptr, 16))};
  }
  return out;
}

// Answers every question so that the copy goes on, and notes damaged files and the result.
class QuietReporter final : public test::StubCopyReporter {
 public:
  DamagedChoice askDamagedFile(const DynString& path) override {
    damaged.push_back(path.str());
    return DamagedChoice::continueWalk;
  }
  void tellError(const DynString& m) override { errors.push_back(m.str()); }
  void tell(const DynString& m) override { errors.push_back(m.str()); }
  void result(const CopyCommand& command) override {
    restored = command.restored;
    seen = command.seen;
  }
  std::vector<std::string> damaged;
  std::vector<std::string> errors;
  uint32_t restored = 0;
  uint32_t seen = 0;
};

// Every item below the root as "path" -> item, deleted ones as "*path"; folders are browsed
// through readDeletedFolder when deleted, as the panel does.
void collect(ExfatFileSystem& fs, uint32_t ref, bool deleted, const std::string& prefix,
             std::map<std::string, FolderItem>& out, int depth = 0) {
  if (depth > 16) return;  // a crafted folder that lists itself
  std::vector<FolderItem> items;
  uint8_t status = kFolderPageFull;
  for (uint16_t page = 0; status == kFolderPageFull; ++page) {
    status = deleted ? fs.readDeletedFolder(ref, page) : fs.readFolder(ref, page);
    const FolderListing& l = fs.folderListing();
    items.insert(items.end(), l.items.begin(), l.items.begin() + l.count);
  }
  ASSERT_EQ(status, kFolderComplete) << prefix;
  for (const FolderItem& it : items) {
    if (it.dotEntry()) continue;
    const bool del = it.attributes & kAttrDeleted;
    const std::string path = prefix + utf8(it.unicodeName);
    out[(del ? "*" : "") + path] = it;
    if (it.attributes & kAttrFolder) collect(fs, it.ref, del, path + "/", out, depth + 1);
  }
}

// The fixture as the copy engine's tests see a volume: the image, its reader, and drive D:.
class ExfatImage : public ::testing::Test {
 protected:
  ExfatImage()
      : source(test::ImageSectorSource::load(test::fixturePath("exfat_main.img"))), fs(&source) {}

  // Opens the item and writes it through the copy engine; the content written, or nullopt when
  // the reader refused to map it (the engine's damaged file).
  std::optional<std::string> recover(const FolderItem& it) {
    if (fs.openFile(it.ref, static_cast<uint32_t>(it.size), (it.attributes & kAttrDeleted) ? 1 : 0,
                    {}) == 0) {
      fs.closeFile();
      return std::nullopt;
    }
    CopyCommand command;
    command.itemDeleted = (it.attributes & kAttrDeleted) != 0;
    EXPECT_EQ(copyFile(command, fs, static_cast<uint32_t>(it.size), "D:\\OUT.BIN", reporter), 1);
    fs.closeFile();
    return test::TempFolder::readFile(drive / "OUT.BIN");
  }

  test::ImageSectorSource source;
  ExfatFileSystem fs;
  test::HostDriveD drive;
  QuietReporter reporter;
};

TEST_F(ExfatImage, TreeMatchesTheSleuthKitWithDeletedMarks) {
  ASSERT_TRUE(fs.isValid());
  EXPECT_EQ(fs.bootRegionSector(), 0u);
  EXPECT_TRUE(fs.bitmapFound());
  EXPECT_TRUE(fs.upcaseLoaded());
  EXPECT_EQ(fs.upcase(u'a'), u'A');
  EXPECT_EQ(fs.upcase(u'\u00e9'), u'\u00c9');
  std::map<std::string, FolderItem> tree;
  collect(fs, 0, false, "", tree);
  // fls -r -p: "r/r * 515:\tdocs/victim.txt"; system entries and virtual files left out.
  std::set<std::string> expected;
  std::ifstream in(test::fixturePath("exfat_fls.txt"));
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    const std::string path = line.substr(tab + 1);
    if (line[0] == 'v' || line[0] == 'V' || path[0] == '$' || path.find("Volume Label") != std::string::npos)
      continue;
    expected.insert((line.find(" * ") != std::string::npos ? "*" : "") + path);
  }
  std::set<std::string> got;
  for (const auto& [path, it] : tree) {
    got.insert(path);
    EXPECT_FALSE(it.damaged) << path;  // every set of the volume is sound
  }
  EXPECT_EQ(got, expected);

  // Names: the whole UTF-16 name, its first 36 characters for display, a generated 8.3 form.
  const FolderItem& longOne = tree.at("A long file name that runs past thirty-six characters.txt");
  EXPECT_EQ(std::string(longOne.longName.begin(), longOne.longName.end()),
            "A long file name that runs past thir");
  EXPECT_EQ(std::string(longOne.shortName.begin(), longOne.shortName.end()).substr(8), "TXT");
  EXPECT_NE(std::string(longOne.shortName.begin(), longOne.shortName.end()).find('~'),
            std::string::npos);
  const FolderItem& photo = tree.at("DCIM/100CAMERA/IMG_0001.JPG");
  EXPECT_EQ(std::string(photo.shortName.begin(), photo.shortName.end()), "IMG_0001JPG");
  EXPECT_TRUE(tree.at("*olddir").attributes & kAttrFolder);
  EXPECT_NE(photo.date, 0);
}

TEST_F(ExfatImage, EveryLiveAndIntactDeletedFileRecoversByteExactDamagedOnesNever) {
  std::set<std::string> damaged;
  std::map<std::string, Expected> files = manifest(damaged);
  ASSERT_GT(files.size(), 40u);
  std::map<std::string, FolderItem> tree;
  collect(fs, 0, false, "", tree);
  for (const auto& [path, want] : files) {
    SCOPED_TRACE(path);
    const bool deleted = path.rfind("deleted:", 0) == 0;
    const std::string key = deleted ? "*" + path.substr(8) : path;
    ASSERT_TRUE(tree.count(key));
    EXPECT_EQ(tree.at(key).size, want.size);
    std::optional<std::string> data = recover(tree.at(key));
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->size(), want.size);
    EXPECT_EQ(test::crc32Of(*data), want.crc);
  }
  // The one whose clusters over.txt took. (frag_gone.bin, fragmented and its chain cleared by
  // exfat-fuse, comes back by the FAT rule: it is among the files above.)
  ASSERT_TRUE(files.count("deleted:frag_gone.bin"));
  ASSERT_EQ(damaged.size(), 1u);
  for (const std::string& path : damaged) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(tree.count("*" + path));
    EXPECT_FALSE(recover(tree.at("*" + path)).has_value());
  }
}

TEST_F(ExfatImage, DeletedFolderCopiesThroughTheWalkAndDamagedFilesAreNotCounted) {
  fs.readFolder(0, 0);
  const FolderListing& root = fs.folderListing();
  int olddir = -1;
  for (uint16_t i = 0; i < root.count; ++i)
    if (utf8(root.items[i].unicodeName) == "olddir") olddir = i;
  ASSERT_GE(olddir, 0);
  copyFolder(fs, static_cast<uint16_t>(olddir), "D:\\OLD", reporter);
  std::map<std::string, std::string> got = drive.files();
  EXPECT_EQ(got.size(), 2u);
  // Long names (the default mode): the walk names each file by its exFAT name.
  EXPECT_EQ(test::crc32Of(got["OLD/kept1.txt"]), 0x6567d3f4u);
  EXPECT_EQ(test::crc32Of(got["OLD/kept2.txt"]), 0xfb789996u);
  EXPECT_EQ(reporter.restored, 2u);

  // The damaged files are asked about and never counted as restored.
  CopyCommand command;
  command.destination = "D:\\ALL";
  command.folderMode = true;
  std::filesystem::create_directory(drive / "ALL");
  uint32_t seen = 0;
  fs.walkFolderTree(0, [&](uint16_t isFolder, uint32_t ref, uint32_t size, uint16_t deleted,
                           uint16_t compressed, DynString name) {
    if (!isFolder) ++seen;
    return recoverWalkCallback(command, fs, reporter, isFolder, ref, size, deleted, compressed, name);
  });
  finishHandedFiles(command, reporter);
  EXPECT_EQ(reporter.damaged, std::vector<std::string>{"D:\\ALL\\docs\\victim.txt"});
  EXPECT_EQ(command.restored + 1, seen);
}

TEST_F(ExfatImage, SearchReportsEveryItemWithItsFolderPath) {
  std::map<std::string, std::string> found;  // name -> path, "*" before deleted names
  std::map<std::string, uint32_t> parents;
  fs.searchVolume([&](uint16_t, uint16_t, uint32_t parent, uint16_t deleted, uint32_t,
                      uint16_t, uint16_t, DynString name, DynString path) -> uint16_t {
    found[(deleted ? "*" : "") + name.str()] = path.str();
    parents[name.str()] = parent;
    return 1;
  });
  EXPECT_EQ(found.at("big.bin"), "");
  EXPECT_EQ(found.at("deep.txt"), "DOCS\\NESTED\\DEEPER\\");
  // 100CAMERA is no 8.3 name: its alias carries its entry number in DCIM, whatever was listed
  // before.
  EXPECT_EQ(found.at("*IMG_0004.JPG"), "DCIM\\100CAM~0\\");
  EXPECT_EQ(found.at("*kept1.txt"), "OLDDIR\\");
  EXPECT_EQ(found.at("A long file name that runs past thirty-six characters.txt"), "");
  EXPECT_EQ(parents.at("big.bin"), 0u);
  // The parent reference opens the folder the match is in.
  ASSERT_EQ(fs.readFolder(parents.at("IMG_0001.JPG"), 0), kFolderComplete);
  EXPECT_EQ(fs.itemCount(), 2 + 36);  // ".", ".." and every image, live or deleted
}

TEST_F(ExfatImage, WipedOrBadMainBootRegionMountsFromTheBackup) {
  for (size_t at : {size_t{0}, size_t{3 * 512 + 7}, size_t{11 * 512}}) {
    SCOPED_TRACE(at);
    test::ImageSectorSource copy(source.bytes());
    if (at == 0)
      std::fill(copy.bytes().begin(), copy.bytes().begin() + 512, 0);
    else
      copy.bytes()[at] ^= 0x5A;
    ExfatFileSystem backup(&copy);
    ASSERT_TRUE(backup.isValid());
    EXPECT_EQ(backup.bootRegionSector(), 12u);
    std::map<std::string, FolderItem> tree;
    collect(backup, 0, false, "", tree);
    EXPECT_TRUE(tree.count("DCIM/100CAMERA/IMG_0001.JPG"));
  }
  // Both regions bad: no mount.
  test::ImageSectorSource copy(source.bytes());
  std::fill(copy.bytes().begin(), copy.bytes().begin() + 24 * 512, 0);
  ExfatFileSystem none(&copy);
  EXPECT_FALSE(none.isValid());
  EXPECT_EQ(none.mountStatus(), ExfatMountStatus::badBootRegion);
}

TEST_F(ExfatImage, RecognitionAndRegionsOfTheVolume) {
  uint64_t count = 0;
  std::span<const uint8_t> first(source.bytes().data(), 512);
  // The boot layout answers the code exFAT shares with NTFS; the readers' test tells exFAT.
  EXPECT_EQ(recogniseBootSector(first, count, 1), kRecognisedNtfs);
  EXPECT_EQ(count, 16384u);
  EXPECT_EQ(recogniseVolume(first, 1), (RecognisedVolume{FsKind::exfat, 0x07, 16384}));
  // A volume of 2^32 sectors and more keeps its whole length (its boot region checksum is not
  // part of recognising the sector).
  std::vector<uint8_t> large(first.begin(), first.end());
  put64(std::span<uint8_t>(large), 72, (uint64_t{1} << 33) + 5);
  EXPECT_EQ(recogniseVolume(large, 1),
            (RecognisedVolume{FsKind::exfat, 0x07, (uint64_t{1} << 33) + 5}));
  EXPECT_EQ(fs.sectorToCluster(0), kRegionBoot);
  EXPECT_EQ(fs.sectorToCluster(12), kRegionBoot);
  EXPECT_EQ(fs.sectorToCluster(2048), kRegionFirstFat);
  EXPECT_EQ(fs.sectorToCluster(kHeap), kRegionBitmap);           // cluster 2
  EXPECT_EQ(fs.sectorToCluster(kHeap + 8), kRegionUpcaseTable);  // clusters 3 and 4
  EXPECT_EQ(fs.sectorToCluster(kHeap + 16), kRegionUpcaseTable);
  EXPECT_EQ(fs.sectorToCluster(kHeap + 24), 5u);                  // the root folder
  EXPECT_EQ(fs.clusterToSector(5), kHeap + 24);
  EXPECT_EQ(fs.sectorsPerCluster(), 8u);
}

// Byte offset of the first entry set named `name` in the image, found through the listing.
class ExfatCrafted : public ExfatImage {
 protected:
  // Writes a 32-bit value into the FAT entry of `cluster`.
  void setFat(uint32_t cluster, uint32_t value) {
    std::span<uint8_t> b(source.bytes());
    put32(b, 2048 * 512 + cluster * 4, value);
  }
  // The byte offset of the entry set of `name` in the root folder (cluster 5).
  size_t rootSet(const std::u16string& name) {
    std::span<const uint8_t> root(source.bytes().data() + (kHeap + 24) * 512, 4096);
    ExfatEntrySet set;
    for (size_t i = 0; i < 128; ++i)
      if (decodeExfatEntrySet(root, i, set) && set.name == name) return (kHeap + 24) * 512 + i * 32;
    ADD_FAILURE() << "no set";
    return 0;
  }
  void fixChecksum(size_t at) {
    std::span<uint8_t> b(source.bytes());
    const size_t n = 1 + b[at + 1];
    put16(b, at + 2, exfatEntrySetChecksum(b.subspan(at, n * 32), true));
  }
};

TEST_F(ExfatCrafted, HostileStructuresGiveErrorsNotHangs) {
  std::span<uint8_t> b(source.bytes());
  // frag_live.bin's chain loops back to its first cluster.
  setFat(38, 34);
  // big.bin claims a length past the volume.
  size_t big = rootSet(u"big.bin");
  put64(b, big + 32 + 24, uint64_t{1} << 40);
  put64(b, big + 32 + 8, uint64_t{1} << 40);
  fixChecksum(big);
  // over.txt's name entry gets a byte changed without a new checksum: the set is listed damaged,
  // under the name as read.
  size_t over = rootSet(u"over.txt");
  b[over + 64 + 4] ^= 1;
  // gone.txt (deleted) starts past the heap.
  size_t gone = rootSet(u"gone.txt");
  put32(b, gone + 32 + 20, 0xFFFFFF00);
  fixChecksum(gone);
  ExfatFileSystem hostile(&source);
  ASSERT_TRUE(hostile.isValid());
  std::map<std::string, FolderItem> tree;
  collect(hostile, 0, false, "", tree);
  EXPECT_FALSE(tree.count("over.txt"));
  ASSERT_TRUE(tree.count("ower.txt"));
  EXPECT_TRUE(tree.at("ower.txt").damaged);
  EXPECT_FALSE(tree.at("frag_live.bin").damaged);
  for (const char* name : {"frag_live.bin", "big.bin", "*gone.txt"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(tree.count(name));
    const FolderItem& it = tree.at(name);
    EXPECT_EQ(hostile.openFile(it.ref, 0, (it.attributes & kAttrDeleted) ? 1 : 0, {}), 0);
    hostile.closeFile();
  }
}

// Lengths so near 2^64 that rounding them up to whole clusters by adding a cluster less one
// byte would wrap: such a file needs more clusters than the volume has and is not opened.
TEST_F(ExfatCrafted, LengthsNearTwoToTheSixtyFourDoNotOpen) {
  const size_t big = rootSet(u"big.bin");
  for (uint64_t length : {~uint64_t{0}, ~uint64_t{0} - 1023, ~uint64_t{0} - 4094}) {
    SCOPED_TRACE(length);
    put64(std::span<uint8_t>(source.bytes()), big + 32 + 24, length);
    put64(std::span<uint8_t>(source.bytes()), big + 32 + 8, length);
    fixChecksum(big);
    ExfatFileSystem crafted(&source);
    std::map<std::string, FolderItem> tree;
    collect(crafted, 0, false, "", tree);
    const FolderItem& it = tree.at("big.bin");
    EXPECT_EQ(it.size, length);
    EXPECT_EQ(crafted.openFile(it.ref, 0, 0, {}), 0);
    EXPECT_FALSE(crafted.fileOpen());
  }
}

// A deleted chained file: its chain is followed while every link holds, every cluster is free
// and it ends where the length does (a driver that leaves the chain); otherwise (exfat-fuse
// clears it) its clusters are the FAT rule's, the first and then each next one the bitmap shows
// free. Only a first cluster in use again refuses it.
TEST_F(ExfatCrafted, DeletedChainIsFollowedWhileItHoldsElseTheFatRule) {
  std::map<std::string, FolderItem> tree;
  collect(fs, 0, false, "", tree);
  const FolderItem gone = tree.at("*frag_gone.bin");  // 20000 bytes: 5 clusters from 36
  ASSERT_EQ(gone.size, 20000u);
  std::vector<uint32_t> byRule = {36};
  for (uint32_t c = 37; byRule.size() < 5; ++c)
    if (!fs.clusterInUse(c)) byRule.push_back(c);
  ASSERT_NE(byRule.back(), 40u);  // fragmented: frag_live.bin's clusters lie between
  // A chain a driver could have left: in order, but with the free cluster 80 as its fourth.
  ASSERT_FALSE(fs.clusterInUse(80));
  const std::vector<uint32_t> left = {36, byRule[1], byRule[2], 80, byRule[4]};
  struct Case {
    const char* name;
    std::vector<uint32_t> links;  // the chain written (empty: as exfat-fuse leaves it)
    uint32_t end;                 // what the last link's entry holds
    bool firstInUse;              // the bitmap shows cluster 36 in use again
    std::vector<uint32_t> mapped; // empty: refused
  };
  const Case cases[] = {
      {"chain cleared", {}, 0, false, byRule},
      {"whole chain", left, kExfatEndOfChain, false, left},
      {"a link into a live file", {36, 34, byRule[2], byRule[3], byRule[4]}, kExfatEndOfChain,
       false, byRule},
      {"chain runs on past the length", left, 100, false, byRule},
      {"first cluster in use again", {}, 0, true, {}},
      {"first cluster in use, chain whole", left, kExfatEndOfChain, true, {}},
  };
  std::span<uint8_t> b(source.bytes());
  const size_t bitmapByte = kHeap * 512 + (36 - 2) / 8;
  const uint8_t bitmapWas = b[bitmapByte];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t k = 0; k + 1 < c.links.size(); ++k) setFat(c.links[k], c.links[k + 1]);
    if (!c.links.empty()) setFat(c.links.back(), c.end);
    if (c.firstInUse) b[bitmapByte] = bitmapWas | (1u << ((36 - 2) % 8));
    ExfatFileSystem crafted(&source);
    std::map<std::string, FolderItem> t;
    collect(crafted, 0, false, "", t);
    const FolderItem& it = t.at("*frag_gone.bin");
    ASSERT_EQ(crafted.openFile(it.ref, 20000, 1, {}) != 0, !c.mapped.empty());
    for (uint32_t k = 0; k < c.mapped.size(); ++k)
      EXPECT_EQ(crafted.readFileSector(k * 8), static_cast<int32_t>(kHeap + (c.mapped[k] - 2) * 8));
    crafted.closeFile();
    for (uint32_t l : c.links) setFat(l, 0);
    b[bitmapByte] = bitmapWas;
  }
}

TEST_F(ExfatCrafted, BytesPastTheValidDataLengthReadAsZeros) {
  std::map<std::string, FolderItem> before;
  collect(fs, 0, false, "", before);
  const std::string whole = *recover(before.at("big.bin"));
  ASSERT_EQ(whole.size(), 40960u);
  size_t big = rootSet(u"big.bin");
  for (uint64_t valid : {uint64_t{5000}, uint64_t{4096}, uint64_t{0}, uint64_t{40960}}) {
    SCOPED_TRACE(valid);
    put64(std::span<uint8_t>(source.bytes()), big + 32 + 8, valid);
    fixChecksum(big);
    ExfatFileSystem crafted(&source);
    std::map<std::string, FolderItem> tree;
    collect(crafted, 0, false, "", tree);
    const FolderItem& it = tree.at("big.bin");
    EXPECT_EQ(it.size, 40960u);  // the data length; the valid length only limits what is read
    ASSERT_NE(crafted.openFile(it.ref, 40960, 0, {}), 0);
    std::string data;
    for (uint32_t i = 0; i < 80; ++i) {
      ASSERT_GE(crafted.readFileSector(i), 0);
      data.append(reinterpret_cast<const char*>(sectorBuffer.data()), 512);
    }
    EXPECT_EQ(crafted.readFileSector(80), -1);
    crafted.closeFile();
    EXPECT_EQ(data.substr(0, valid), whole.substr(0, valid));
    EXPECT_EQ(data.substr(valid), std::string(40960 - valid, '\0'));
  }
}

TEST_F(ExfatCrafted, SetsRunningPastTheFolderAndLoopingFoldersEndQuietly) {
  std::span<uint8_t> b(source.bytes());
  // The last set of the root claims 18 secondaries, running past the folder's cluster: the
  // root is a single cluster whose chain ends.
  size_t over = rootSet(u"over.txt");
  b[over + 1] = 18;
  // docs/nested/deeper lists itself: a subfolder entry pointing at its own cluster (11).
  const size_t deeper = (kHeap + (11 - 2) * 8) * 512;
  std::span<const uint8_t> folder(b.data() + deeper, 4096);
  ExfatEntrySet set;
  ASSERT_TRUE(decodeExfatEntrySet(folder, 0, set));
  b[deeper + 4] = 0x10;                  // deep.txt becomes a folder
  put32(b, deeper + 32 + 20, 11);        // at the cluster of deeper itself
  put64(b, deeper + 32 + 24, 4096);
  fixChecksum(deeper);
  ExfatFileSystem hostile(&source);
  std::map<std::string, FolderItem> tree;
  collect(hostile, 0, false, "", tree);
  ASSERT_TRUE(tree.count("over.txt"));
  EXPECT_TRUE(tree.at("over.txt").damaged);
  uint32_t calls = 0;
  hostile.walkFolderTree(0, [&](uint16_t, uint32_t, uint32_t, uint16_t, uint16_t, DynString) {
    return ++calls < 100000 ? 1 : 0;
  });
  EXPECT_LT(calls, 1000u);
}


// A damaged entry set of a folder (DCIM, in the root) whose file and stream entries are sound is
// listed under its name as read, marked damaged, and browses and recovers below it; one without
// a sound stream extension is counted as unusable. The sets after it are untouched either way.
TEST_F(ExfatCrafted, DamagedEntrySetsStayListedAndBrowsable) {
  std::map<std::string, FolderItem> before;
  collect(fs, 0, false, "", before);
  const std::string photo = *recover(before.at("DCIM/100CAMERA/IMG_0001.JPG"));
  const size_t dcim = rootSet(u"DCIM");
  ASSERT_EQ(source.bytes()[dcim + 1], 2);  // a stream extension and one name entry
  const std::vector<uint8_t> image = source.bytes();
  struct Case {
    const char* name;
    size_t at;          // the byte changed, from the set's start
    uint8_t value;      // what it becomes
    bool newChecksum;   // the set checksum is made to fit again
    const char* listed; // the name listed; nullptr: the set is unusable
  };
  const Case cases[] = {
      {"a name byte, checksum stale", 64 + 2 + 2 * 3, 'N', false, "DCIN"},
      {"the checksum itself", 2, 0x5A, false, "DCIM"},
      {"secondary count 18, past the sets after it", 1, 18, false, "DCIM"},
      {"secondary count 1", 1, 1, true, "DCIM"},
      {"secondary count 0", 1, 0, false, "DCIM"},
      {"name length longer than its entries", 32 + 3, 200, true, "DCIM"},
      {"name length 0", 32 + 3, 0, false, "DCIM"},
      {"name length 2", 32 + 3, 2, false, "DC"},
      {"no stream extension", 32, 0xC1, false, nullptr},
      {"stream extension marked deleted", 32, 0x40, false, nullptr},
      {"no name entry (a vendor entry in its place)", 64, 0xE0, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    source.bytes() = image;
    std::span<uint8_t> b(source.bytes());
    b[dcim + c.at] = c.value;
    if (c.newChecksum) {
      const size_t n = 1 + std::max<size_t>(b[dcim + 1], 2);
      put16(b, dcim + 2, exfatEntrySetChecksum(b.subspan(dcim, n * 32), true));
    }
    ExfatFileSystem crafted(&source);
    std::map<std::string, FolderItem> tree;
    collect(crafted, 0, false, "", tree);
    EXPECT_EQ(crafted.unusableEntriesMet(), c.listed ? 0u : 1u);
    crafted.readFolder(0, 0);
    EXPECT_EQ(crafted.unusableEntries(), c.listed ? 0u : 1u);  // the root's, as its read says
    // Every other item of the volume is listed as before, none of them damaged.
    size_t others = 0;
    for (const auto& [path, it] : before) {
      if (path.rfind("DCIM", 0) == 0 || path.rfind("*DCIM", 0) == 0) continue;
      ++others;
      EXPECT_TRUE(tree.count(path) && !tree.at(path).damaged) << path;
    }
    if (!c.listed) {
      EXPECT_EQ(tree.size(), others);
      continue;
    }
    const std::string folder = c.listed;
    ASSERT_TRUE(tree.count(folder));
    EXPECT_TRUE(tree.at(folder).damaged);
    EXPECT_TRUE(tree.at(folder).attributes & kAttrFolder);
    // Below it, the whole camera folder, live and deleted, as sound as before.
    EXPECT_EQ(tree.size(), before.size());
    ASSERT_TRUE(tree.count(folder + "/100CAMERA/IMG_0001.JPG"));
    EXPECT_FALSE(tree.at(folder + "/100CAMERA/IMG_0001.JPG").damaged);
    EXPECT_TRUE(tree.count("*" + folder + "/100CAMERA/IMG_0036.JPG"));
    if (crafted.openFile(tree.at(folder + "/100CAMERA/IMG_0001.JPG").ref, 331, 0, {}) != 0) {
      std::string data;
      for (uint32_t i = 0; i * 512 < 331; ++i) {
        ASSERT_GE(crafted.readFileSector(i), 0);
        data.append(reinterpret_cast<const char*>(sectorBuffer.data()), 512);
      }
      EXPECT_EQ(data.substr(0, 331), photo);
    } else {
      ADD_FAILURE() << "the photo below the damaged set does not open";
    }
    crafted.closeFile();
  }
}

// Every name a search by `mask` reports (code page text), live or deleted.
class NameCollector final : public SearchReporter {
 public:
  bool stopRequested() override { return false; }
  void progress(uint16_t, const DynString&) override {}
  MatchAnswer match(const SearchMatch& item) override {
    names.insert(item.name.str());
    return MatchAnswer::next;
  }
  std::set<std::string> names;
};

std::set<std::string> searchNames(FileSystem& fs, const char* mask) {
  NameCollector collector;
  searchVolumeByMask(fs, DynString(mask), collector);
  return collector.names;
}

// The root's entry of type `type` (label 83h, up-case table 82h): its byte offset in the image.
size_t rootEntry(std::vector<uint8_t>& image, uint8_t type) {
  const size_t root = (kHeap + 24) * 512;
  for (size_t e = 0; e < 4096; e += 32)
    if (image[root + e] == type) return root + e;
  ADD_FAILURE() << "no entry " << int(type);
  return 0;
}

// Names as the screen shows them (code page 437 through "Unicode.dat"): "café crème.txt".
constexpr const char* kCafe = "caf\x82 cr\x8A" "me.txt";

// The search folds case by the volume's own up-case table: the one mkfs.exfat writes folds
// accented letters; a crafted one folds exactly what it maps (here è and é both to É, and no
// ASCII letter, which the ASCII rule still folds); without a sound table only ASCII folds, as
// on FAT and NTFS.
TEST_F(ExfatCrafted, SearchFoldsCaseThroughTheVolumesUpcaseTable) {
  ASSERT_TRUE(openUnicodeTable(KV_BINARY_DIR "/Unicode.dat"));
  struct Case {
    const char* mask;
    bool standard, crafted, none;  // found with mkfs.exfat's table, the crafted one, none
  };
  const Case cases[] = {
      {"CAF\x90*", true, true, false},                  // CAFÉ*
      {"caf\x82*", true, true, true},                   // café*, as stored
      {"?AF\x90 CR\x8A" "ME.TXT", true, true, false},   // ?AFÉ CRèME.TXT
      {"CAF\x8A*", false, true, false},                 // CAFè*: only the crafted table
      {"CAFE*", false, false, false},                   // no letter folds to a plain E
  };
  std::vector<uint8_t>& b = source.bytes();
  std::vector<uint8_t> crafted = {0xFF, 0xFF, 0xE8, 0x00, 0xC9, 0x00, 0xC9, 0x00};
  const size_t upcase = rootEntry(b, kExfatEntryUpcase);
  for (int table = 0; table < 3; ++table) {
    if (table == 1) {
      std::copy(crafted.begin(), crafted.end(), b.begin() + (kHeap + 8) * 512);
      put64(std::span<uint8_t>(b), upcase + 24, crafted.size());
      put32(std::span<uint8_t>(b), upcase + 4, exfatTableChecksum(crafted));
    } else if (table == 2) {
      b[(kHeap + 8) * 512 + 6] ^= 1;  // the checksum no longer holds
    }
    ExfatFileSystem volume(&source);
    ASSERT_TRUE(volume.isValid());
    EXPECT_EQ(volume.upcaseLoaded(), table < 2);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(table) + " " + c.mask);
      const bool expected = table == 0 ? c.standard : table == 1 ? c.crafted : c.none;
      EXPECT_EQ(searchNames(volume, c.mask).count(kCafe), expected ? 1u : 0u);
    }
    // ASCII letters fold whatever the table says, and deleted items are searched too.
    EXPECT_EQ(searchNames(volume, "IMG_000?.jpg").size(), 9u);
    // The panel's marking by mask folds the same way.
    FolderItem cafe;
    std::copy_n(kCafe, std::string_view(kCafe).size(), cafe.longName.begin());
    EXPECT_EQ(PanelMarks::matches(cafe, DynString("CAF\x90*"), maskFoldOf(volume)), table < 2);
  }
  closeUnicodeTable();
}

// The label entry of the root (83h): the fixture's, a non-ASCII one, none, one removed (03h),
// and a count past the 11 characters the entry holds.
TEST_F(ExfatCrafted, VolumeLabelFromTheRootsLabelEntry) {
  EXPECT_EQ(fs.volumeLabel(), u"KVEXFAT");
  std::vector<uint8_t>& b = source.bytes();
  const size_t at = rootEntry(b, kExfatEntryLabel);
  struct Case {
    const char* name;
    uint8_t type;
    uint8_t count;
    std::u16string stored;
    std::u16string expected;
  };
  const Case cases[] = {
      {"non-ASCII", 0x83, 8, u"\u00c5re kort", u"\u00c5re kort"},
      {"empty", 0x83, 0, u"", u""},
      {"removed", 0x03, 7, u"KVEXFAT", u""},
      {"count past 11", 0x83, 15, u"ABCDEFGHIJK", u"ABCDEFGHIJK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::fill(b.begin() + at, b.begin() + at + 32, 0);
    b[at] = c.type;
    b[at + 1] = c.count;
    for (size_t k = 0; k < c.stored.size(); ++k)
      put16(std::span<uint8_t>(b), at + 2 + 2 * k, c.stored[k]);
    ExfatFileSystem volume(&source);
    ASSERT_TRUE(volume.isValid());
    EXPECT_EQ(volume.volumeLabel(), c.expected);
  }
}

}  // namespace
}  // namespace kv
