// The ext reader on volumes made by mke2fs -d (tests/fixtures/make_ext_images.sh): the
// superblock's checks, the backup that serves a wiped first superblock, a deleted ext2 file whose
// inode keeps its blocks, and crafted and mutated volumes that must end in errors, not hangs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "base/bytes.h"
#include "disk/boot_recognition.h"
#include "disk/ext_superblock.h"
#include "fs/ext_file_system.h"
#include "support/image_source.h"

namespace kv {
namespace {

std::vector<uint8_t> fixture(const std::string& name) {
  return test::ImageSectorSource::load(test::fixturePath(name));
}

// Every item below `ref` as path -> item, reading every page; deleted folders by
// readDeletedFolder, as the panel enters them.
void collect(ExtFileSystem& fs, uint32_t ref, bool deleted, const std::string& prefix,
             std::map<std::string, FolderItem>& out, int depth = 0) {
  if (depth > 32) return;
  std::vector<FolderItem> items;
  uint8_t status = kFolderPageFull;
  for (uint16_t page = 0; status == kFolderPageFull && page < 64; ++page) {
    status = deleted ? fs.readDeletedFolder(ref, page) : fs.readFolder(ref, page);
    const FolderListing& l = fs.folderListing();
    items.insert(items.end(), l.items.begin(), l.items.begin() + l.count);
  }
  for (const FolderItem& it : items) {
    if (it.dotEntry() || it.ref == kExtLostRef) continue;
    const bool del = it.attributes & kAttrDeleted;
    std::string name(it.longDisplayName().view());
    const std::string path = prefix + name;
    out[(del ? "*" : "") + path] = it;
    if (it.attributes & kAttrFolder) collect(fs, it.ref, del, path + "/", out, depth + 1);
  }
}

// The bytes of the open file through readFileSector, cut to `size`.
std::string readOpenFile(ExtFileSystem& fs, uint64_t size) {
  std::string data;
  for (uint64_t k = 0; data.size() < size; ++k) {
    if (fs.readFileSector(k) < 0) break;
    data.append(reinterpret_cast<const char*>(sectorBuffer.data()), kSectorSize);
  }
  data.resize(std::min<uint64_t>(data.size(), size));
  return data;
}

std::string treeFile(const std::string& path) {
  std::ifstream in(test::fixturePath("ext_tree/" + path), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ExtImage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(test::fixturePath("ext4_4k.img")))
      GTEST_SKIP() << "ext fixtures were not built (no mke2fs)";
  }
};

TEST_F(ExtImage, SuperblockChecksNameWhatIsWrong) {
  const std::vector<uint8_t> img = fixture("ext4_4k.img");
  const std::vector<uint8_t> good(img.begin() + 1024, img.begin() + 2048);
  struct Case {
    const char* name;
    size_t offset;
    uint32_t value;
    int width;
    ExtSuperblockCheck expected;
  };
  const Case cases[] = {
      {"as made", 0, 0, 0, ExtSuperblockCheck::ok},
      {"magic", extsb::kMagic, 0xEF54, 2, ExtSuperblockCheck::badMagic},
      {"128 KiB blocks", extsb::kLogBlockSize, 7, 4, ExtSuperblockCheck::badBlockSize},
      {"no blocks per group", extsb::kBlocksPerGroup, 0, 4, ExtSuperblockCheck::badGroupSizes},
      {"more inodes per group than a bitmap counts", extsb::kInodesPerGroup, 32769, 4,
       ExtSuperblockCheck::badGroupSizes},
      {"data from block 1 in 4 KiB blocks", extsb::kFirstDataBlock, 1, 4,
       ExtSuperblockCheck::badFirstDataBlock},
      {"inodes past the groups", extsb::kInodesCount, 0xFFFFFFF0, 4, ExtSuperblockCheck::badCounts},
      {"inode size 200", extsb::kInodeSize, 200, 2, ExtSuperblockCheck::badInodeSize},
      {"64-bit descriptors of 48 bytes", extsb::kDescSize, 48, 2, ExtSuperblockCheck::badDescSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> sb = good;
    if (c.width == 2) put16(sb, c.offset, static_cast<uint16_t>(c.value));
    if (c.width == 4) put32(sb, c.offset, c.value);
    EXPECT_EQ(checkExtSuperblock(ExtSuperblock::decode(sb)), c.expected);
    uint64_t count = 0;
    EXPECT_EQ(recogniseExtSuperblock(sb, count) != FsKind::none, c.expected == ExtSuperblockCheck::ok);
  }
  uint64_t count = 0;
  EXPECT_EQ(recogniseExtSuperblock(good, count), FsKind::ext4);
  EXPECT_EQ(count, 65536u);
  const std::vector<uint8_t> e2 = fixture("ext2_1k.img");
  EXPECT_EQ(recogniseExtSuperblock(std::span<const uint8_t>(e2).subspan(1024, 1024), count), FsKind::ext2);
  const std::vector<uint8_t> e3 = fixture("ext3_2k.img");
  EXPECT_EQ(recogniseExtSuperblock(std::span<const uint8_t>(e3).subspan(1024, 1024), count), FsKind::ext3);
  EXPECT_EQ(extBackupGroups(60, 20), (std::vector<uint64_t>{1, 3, 5, 7, 9, 25, 27, 49}));
}

TEST_F(ExtImage, WipedFirstSuperblockMountsFromABackup) {
  // (ext4_4k.img and ext3_2k.img are one group each: they hold no backup.)
  for (const char* name : {"ext2_1k.img", "ext4_flex.img"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> img = fixture(name);
    std::fill(img.begin() + 1024, img.begin() + 2048, 0);
    test::ImageSectorSource source(std::move(img));
    ExtFileSystem fs(&source);
    ASSERT_TRUE(fs.isValid());
    EXPECT_NE(fs.superblockBlock(), 0u);
    std::map<std::string, FolderItem> tree;
    collect(fs, 0, false, "", tree);
    ASSERT_TRUE(tree.count("docs/deep/a/b/c.txt"));
    const FolderItem& c = tree.at("docs/deep/a/b/c.txt");
    ASSERT_EQ(fs.openFile(c.ref, c.size, 0, {}), 1);
    EXPECT_EQ(readOpenFile(fs, c.size), "deep\n");
  }
}

TEST_F(ExtImage, MetadataChecksumFailureMarksTheItemAndKeepsIt) {
  std::vector<uint8_t> img = fixture("ext4_4k.img");
  test::ImageSectorSource probe(img);
  ExtFileSystem clean(&probe);
  ASSERT_TRUE(clean.isValid());
  std::map<std::string, FolderItem> tree;
  collect(clean, 0, false, "", tree);
  const uint32_t ino = tree.at("big.bin").ref;
  ExtInode before;
  ASSERT_TRUE(clean.readInode(ino, before));
  EXPECT_EQ(clean.checksumFailures(), 0u);
  // One byte of the inode's generation changed: the record fails its checksum.
  const ExtGroupDesc& g = ExtGroupDesc::decode(std::span<const uint8_t>(img).subspan(4096, 64), true);
  const uint64_t at = g.inodeTable * 4096 + uint64_t{ino - 1} * 256 + extino::kGeneration;
  img[at] ^= 0x5A;
  test::ImageSectorSource source(std::move(img));
  ExtFileSystem fs(&source);
  std::map<std::string, FolderItem> damaged;
  collect(fs, 0, false, "", damaged);
  ASSERT_TRUE(damaged.count("big.bin"));
  EXPECT_TRUE(damaged.at("big.bin").damaged);
  EXPECT_FALSE(damaged.at("hello.txt").damaged);
  ASSERT_EQ(fs.openFile(ino, damaged.at("big.bin").size, 0, {}), 1);
  EXPECT_EQ(readOpenFile(fs, damaged.at("big.bin").size), treeFile("big.bin"));
}

// A group descriptor whose free-blocks count was changed fails its metadata_csum checksum: it is
// counted and said, and the volume still reads whole; a volume without descriptor checksums
// has none to fail.
TEST_F(ExtImage, GroupDescriptorChecksumFailureIsReportedNotHidden) {
  struct Case {
    const char* name;
    const char* image;
    uint64_t descAt;  // the first descriptor's byte on the volume
    uint32_t failures;
  };
  const Case cases[] = {{"metadata_csum", "ext4_4k.img", 4096, 1},
                        {"uninit_bg", "ext4_gdt.img", 2048, 1},
                        {"no descriptor checksums", "ext4_flex.img", 2048, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> img = fixture(c.image);
    img[c.descAt + 0x0C] ^= 0x01;
    test::ImageSectorSource source(std::move(img));
    ExtFileSystem fs(&source);
    ASSERT_TRUE(fs.isValid());
    EXPECT_EQ(fs.groupChecksumFailures(), c.failures);
    EXPECT_EQ(fs.checksumNote().find("1 group descriptor(s)") != std::string::npos,
              c.failures == 1);
    std::map<std::string, FolderItem> tree;
    collect(fs, 0, false, "", tree);
    EXPECT_TRUE(tree.count("docs/deep/a/b/c.txt"));
    EXPECT_EQ(tree.count("many/f300.txt"), 1u);
  }
}

// The viewer's regions of a sector: the boot area, the superblock and its backups, the group
// descriptors with their reserved blocks, bitmaps, inode tables (flex_bg packs them in group 0),
// the journal's blocks, and data blocks by number (as dumpe2fs and debugfs place them).
TEST_F(ExtImage, ViewerRegionsFollowTheGroupsMetadata) {
  struct Case {
    const char* name;
    const char* image;
    uint64_t sector;
    uint64_t region;
  };
  const Case cases[] = {
      {"boot area", "ext2_1k.img", 1, kRegionBoot},
      {"superblock", "ext2_1k.img", 3, kRegionSuperblock},
      {"descriptors", "ext2_1k.img", 2 * 2, kRegionGroupDescriptors},
      {"reserved descriptors", "ext2_1k.img", 2 * 97 + 1, kRegionGroupDescriptors},
      {"block bitmap", "ext2_1k.img", 2 * 98, kRegionBitmap},
      {"inode bitmap", "ext2_1k.img", 2 * 99, kRegionInodeBitmap},
      {"inode table end", "ext2_1k.img", 2 * 611 + 1, kRegionInodeTable},
      {"data after it", "ext2_1k.img", 2 * 612, 612},
      {"group 1 backup", "ext2_1k.img", 2 * 8193, kRegionSuperblock},
      {"group 1 descriptors", "ext2_1k.img", 2 * 8194, kRegionGroupDescriptors},
      {"group 1 inode table", "ext2_1k.img", 2 * 8292, kRegionInodeTable},
      {"group 2 starts with its bitmap, no backup", "ext2_1k.img", 2 * 16385, kRegionBitmap},
      {"flex_bg inode bitmap", "ext4_4k.img", 8 * 21, kRegionInodeBitmap},
      {"inode table", "ext4_4k.img", 8 * 37, kRegionInodeTable},
      {"journal", "ext4_4k.img", 8 * 600, kRegionJournal},
  };
  std::map<std::string, std::unique_ptr<test::ImageSectorSource>> sources;
  std::map<std::string, std::unique_ptr<ExtFileSystem>> readers;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& fs = readers[c.image];
    if (!fs) {
      sources[c.image] = std::make_unique<test::ImageSectorSource>(fixture(c.image));
      fs = std::make_unique<ExtFileSystem>(sources[c.image].get());
    }
    ASSERT_TRUE(fs->isValid());
    EXPECT_EQ(fs->sectorToCluster(c.sector), c.region);
  }
}

// debugfs's rm frees an inode and its blocks without clearing its block map, as ext2 did: the
// name stays in its folder's block (inside the record of the entry before it) and the file reads
// back whole; once its blocks are taken again it is refused with that reason.
TEST_F(ExtImage, DeletedExt2FileKeepsItsNameAndBlocks) {
  namespace fsys = std::filesystem;
  const fsys::path dir = fsys::temp_directory_path() / ("kv-ext-" + std::to_string(::getpid()));
  fsys::create_directories(dir);
  const fsys::path img = dir / "e2.img";
  fsys::copy_file(test::fixturePath("ext2_1k.img"), img);
  const std::string cmd = "debugfs -w -R 'rm /docs/notes.txt' " + img.string() + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    fsys::remove_all(dir);
    GTEST_SKIP() << "no debugfs";
  }
  test::ImageSectorSource source(test::ImageSectorSource::load(img.string()));
  ExtFileSystem fs(&source);
  ASSERT_TRUE(fs.isValid());
  std::map<std::string, FolderItem> tree;
  collect(fs, 0, false, "", tree);
  EXPECT_FALSE(tree.count("docs/notes.txt"));
  ASSERT_TRUE(tree.count("*docs/notes.txt"));
  const FolderItem& gone = tree.at("*docs/notes.txt");
  EXPECT_EQ(gone.size, 2200u);
  ASSERT_EQ(fs.openFile(gone.ref, gone.size, 1, {}), 1);
  EXPECT_EQ(readOpenFile(fs, gone.size), treeFile("docs/notes.txt"));
  fs.closeFile();

  // Its first block marked in use again in the bitmap.
  std::vector<ExtBlockRun> runs;
  ExtInode inode;
  ASSERT_TRUE(fs.readInode(gone.ref, inode));
  ASSERT_EQ(fs.mapInode(inode, 3, runs), ExtMapStatus::ok);
  ASSERT_FALSE(runs.empty());
  const uint64_t block = runs[0].start;
  std::vector<uint8_t> bytes = source.bytes();
  const ExtGroupDesc g = ExtGroupDesc::decode(std::span<const uint8_t>(bytes).subspan(2048, 32), false);
  const uint64_t bit = (block - 1) % fs.superblock().blocksPerGroup;
  ASSERT_EQ((block - 1) / fs.superblock().blocksPerGroup, 0u);
  bytes[g.blockBitmap * 1024 + bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  test::ImageSectorSource reused(std::move(bytes));
  ExtFileSystem again(&reused);
  EXPECT_EQ(again.openFile(gone.ref, gone.size, 1, {}), 0);
  EXPECT_EQ(again.lostReason(gone.ref), ExtLostReason::blocksReused);
  EXPECT_STREQ(extLostReasonText(ExtLostReason::noBlocks), "its blocks are not recorded anywhere");
  fsys::remove_all(dir);
}

// Crafted faults on the volume whose file has an extent tree of depth 2.
TEST_F(ExtImage, HostileStructuresEndInErrors) {
  const std::vector<uint8_t> base = fixture("ext4_frag.img");
  test::ImageSectorSource probe(base);
  ExtFileSystem clean(&probe);
  ASSERT_TRUE(clean.isValid());
  std::map<std::string, FolderItem> tree;
  collect(clean, 0, false, "", tree);
  const uint32_t frag = tree.at("frag.bin").ref;
  ExtInode inode;
  ASSERT_TRUE(clean.readInode(frag, inode));
  const ExtExtentIndex top = decodeExtExtentIndex(std::span<const uint8_t>(inode.block).subspan(12, 12));
  const uint32_t bs = 1024;
  const ExtGroupDesc g0 = ExtGroupDesc::decode(std::span<const uint8_t>(base).subspan(2048, 32), false);
  const uint64_t inodeAt = g0.inodeTable * bs + uint64_t{frag - 1} * clean.superblock().inodeSize;

  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  const Case cases[] = {
      {"an index node pointing at itself",
       [&](std::vector<uint8_t>& b) { put32(b, top.leaf * bs + 12 + 4, static_cast<uint32_t>(top.leaf)); }},
      {"a leaf extent past the volume",
       [&](std::vector<uint8_t>& b) {
         const uint64_t leaf = le32(b, top.leaf * bs + 12 + 4);
         put32(b, leaf * bs + 12 + 8, 0xFFFFFF00);
       }},
      {"a depth the root does not allow",
       [&](std::vector<uint8_t>& b) { put16(b, inodeAt + extino::kBlock + 6, 9); }},
      {"a size near 2^64", [&](std::vector<uint8_t>& b) {
         put32(b, inodeAt + extino::kSizeLo, 0xFFFFFFFF);
         put32(b, inodeAt + extino::kSizeHigh, 0xFFFFFFFF);
       }},
      {"group descriptors past the volume",
       [&](std::vector<uint8_t>& b) { put32(b, 2048 + 8, 0x7FFFFFFF); }},
      {"a root folder entry naming an inode past the count", [&](std::vector<uint8_t>& b) {
         ExtInode root;
         clean.readInode(kExtRootInode, root);
         std::vector<ExtBlockRun> r;
         clean.mapInode(root, 1, r);
         put32(b, r[0].start * bs + 24, 0xFFFFFFF0);  // the entry after "." and ".."
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = base;
    c.damage(bytes);
    test::ImageSectorSource source(std::move(bytes));
    ExtFileSystem fs(&source);
    const auto start = std::chrono::steady_clock::now();
    std::map<std::string, FolderItem> items;
    collect(fs, 0, false, "", items);
    if (fs.openFile(frag, 0, 0, {}) == 1) readOpenFile(fs, 1 << 20);
    fs.closeFile();
    int walked = 0;
    fs.walkFolderTree(0, [&](uint16_t, uint32_t, uint64_t, uint16_t, uint16_t, DynString) {
      ++walked;
      return uint16_t{1};
    });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

// Random bytes changed in the volume's first blocks (superblock, descriptors, bitmaps, inode
// table, folders) on a fixed seed: every mount, listing, walk and read ends.
TEST_F(ExtImage, MutatedMetadataNeverHangs) {
  const std::vector<uint8_t> base = fixture("ext4_frag.img");
  std::mt19937 rng(33);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    std::vector<uint8_t> bytes = base;
    for (int k = 0; k < 40; ++k) bytes[1024 + rng() % (300 * 1024)] = static_cast<uint8_t>(rng());
    test::ImageSectorSource source(std::move(bytes));
    ExtFileSystem fs(&source);
    const auto start = std::chrono::steady_clock::now();
    std::map<std::string, FolderItem> items;
    collect(fs, 0, false, "", items);
    int opened = 0;
    for (const auto& [path, it] : items) {
      if ((it.attributes & kAttrFolder) || ++opened > 20) continue;
      if (fs.openFile(it.ref, it.size, (it.attributes & kAttrDeleted) ? 1 : 0, {}) == 1)
        readOpenFile(fs, 64 * 1024);
      fs.closeFile();
    }
    fs.searchVolume([](uint16_t, uint16_t, uint32_t, uint16_t, uint64_t, uint16_t, uint16_t,
                       DynString, DynString) { return uint16_t{1}; });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

// Names are bytes: valid UTF-8 becomes UTF-16 (a scalar past U+FFFF as a surrogate pair), and
// every byte that starts no valid sequence stands alone as U+FFFD.
TEST(ExtNames, Utf8BecomesUtf16AndStrayBytesBecomeReplacements) {
  EXPECT_EQ(extNameToUtf16("plain.txt"), u"plain.txt");
  EXPECT_EQ(extNameToUtf16("caf\xC3\xA9"), u"caf\u00E9");
  EXPECT_EQ(extNameToUtf16("\xE2\x82\xAC"), u"\u20AC");
  EXPECT_EQ(extNameToUtf16("\xF0\x9F\x98\x80"), std::u16string(u"\xD83D\xDE00"));
  // An overlong '/', a lone continuation byte, a cut sequence, an encoded surrogate and a
  // value past U+10FFFF.
  EXPECT_EQ(extNameToUtf16("a\xC0\xAF" "b"), u"a\uFFFD\uFFFD" u"b");
  EXPECT_EQ(extNameToUtf16("\x80x"), u"\uFFFDx");
  EXPECT_EQ(extNameToUtf16("x\xE2\x82"), u"x\uFFFD\uFFFD");
  EXPECT_EQ(extNameToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(extNameToUtf16("\xF4\x90\x80\x80"), u"\uFFFD\uFFFD\uFFFD\uFFFD");
}

}  // namespace
}  // namespace kv
