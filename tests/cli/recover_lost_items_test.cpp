// recover of the NTFS folder of lost items lists that folder once: listing it runs a scan of
// every record, so listing it again for each of its rows would make the command quadratic.
#include <gtest/gtest.h>

#include <string>

#include "cli/cli_recover.h"
#include "cli/volume_tree.h"
#include "fs/ntfs_file_system.h"
#include "recovery/name_mode.h"
#include "recovery/recovery_support.h"
#include "support/image_source.h"

namespace kv {
namespace {

class CountingNtfs final : public NtfsFileSystem {
 public:
  using NtfsFileSystem::NtfsFileSystem;
  uint8_t readDeletedFolder(uint32_t ref, uint16_t page) override {
    if (ref == kNtfsUnassignedRef) ++lostListings;
    return NtfsFileSystem::readDeletedFolder(ref, page);
  }
  uint32_t lostListings = 0;
};

TEST(RecoverLostItems, ListsTheFolderOfLostItemsOnce) {
  for (bool deletedOnly : {false, true}) {
    SCOPED_TRACE(deletedOnly ? "deleted only" : "everything");
    test::HostDriveD drive;
    setCopyNameMode(NameMode::longNames);
    const std::string into = deletedOnly ? "DELETED" : "ALL";
    std::filesystem::create_directory(drive / into);
    test::ImageSectorSource source(
        test::ImageSectorSource::load(test::fixturePath("ntfs_main.img")));
    CountingNtfs fs(&source, static_cast<uint32_t>(source.bytes().size() / 512), nullptr);
    ASSERT_TRUE(fs.isValid());
    std::vector<TreeItem> root;
    walkVolumeTree(fs, 0, false, "", false, true, [&root](const TreeItem& t) {
      root.push_back(t);
      return true;
    });
    const TreeItem* lost = nullptr;
    for (const TreeItem& t : root)
      if (t.item.unassigned()) lost = &t;
    ASSERT_NE(lost, nullptr);
    RecoverOptions options;
    options.deletedOnly = deletedOnly;
    RecoverTotals totals;
    TextCopyReporter reporter(options, totals);
    fs.lostListings = 0;
    recoverItem(fs, *lost, DynString("D:\\").append(into), options, reporter, totals);
    EXPECT_EQ(fs.lostListings, 1u);
    EXPECT_TRUE(
        std::filesystem::is_regular_file(drive / into / "!UNASSIGNED!/00000044.$$$/orphan.txt"));
    EXPECT_EQ(totals.failed + totals.damaged, 0u);
    EXPECT_GT(totals.copied, 0u);
  }
}

}  // namespace
}  // namespace kv
