// A 3 TiB GPT disk (a sparse image file partitioned by sfdisk at test time, read through the real
// host disk): an EFI system partition, a Microsoft reserved partition and two NTFS partitions,
// the second past sector 2^32. Every partition is listed with its start, length, type and name as
// mmls sees them, and both NTFS volumes browse.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "disk/geometry.h"
#include "disk/gpt.h"
#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "disk/sector_source.h"
#include "platform/host_bios_disk.h"
#include "platform/host_disk.h"
#include "platform/services.h"
#include "shell/drive_list.h"
#include "shell/shell_state.h"
#include "support/image_source.h"
#include "support/mmls_rows.h"
#include "support/temp_folder.h"

namespace kv {
namespace {

constexpr uint64_t kDiskSectors = uint64_t{3} << 31;  // 3 TiB
constexpr uint64_t kFarStart = (uint64_t{1} << 32) + 2048;

struct Placed {
  uint64_t start;
  uint64_t sectors;
  const char* type;
  const char* name;
  const char* from;     // fixture the volume is copied from, or null
  uint64_t fromSector;  // where the volume lies in it
};

const Placed kLayout[] = {
    {2048, 16384, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI system partition", "gpt_disk.img",
     2048},
    {18432, 32768, "E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "Microsoft reserved partition",
     nullptr, 0},
    {51200, 16384, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "near", "gpt_disk.img", 20480},
    {kFarStart, 32768, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "far", "ntfs_main.img", 0},
};

std::string runText(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

class GptLargeDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = (folder.path() / "gpt_large.img").string();
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    const bool made = ::ftruncate(fd, static_cast<off_t>(kDiskSectors * 512)) == 0;
    ::close(fd);
    if (!made) GTEST_SKIP() << "no sparse file of 3 TiB here";
    std::string script = "label: gpt\nunit: sectors\n";
    for (const Placed& p : kLayout)
      script += "start=" + std::to_string(p.start) + ", size=" + std::to_string(p.sectors) +
                ", type=" + p.type + ", name=\"" + p.name + "\"\n";
    const std::string scriptPath = (folder.path() / "layout.sfdisk").string();
    std::ofstream(scriptPath) << script;
    ASSERT_EQ(std::system(("sfdisk -q --no-reread --no-tell-kernel " + path + " <" + scriptPath +
                           " >/dev/null")
                              .c_str()),
              0);
    fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    for (const Placed& p : kLayout) {
      if (!p.from) continue;
      std::ifstream in(test::fixturePath(p.from), std::ios::binary);
      std::vector<char> bytes(p.sectors * 512);
      in.seekg(static_cast<std::streamoff>(p.fromSector * 512));
      in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(p.start * 512)),
                static_cast<ssize_t>(bytes.size()));
    }
    ::close(fd);
    mmls = runText("mmls " + path);
    HostDiskOpenResult opened = HostDisk::open(path);
    ASSERT_TRUE(opened.disk) << opened.error;
    bios.setHardDisk(0, std::move(opened.disk));
    applyAlignmentGeometry(bios);
    setBiosDisk(&bios);
    resetPhysicalDrives();
    resetLogicalDriveTable();
    resetDriveList();
  }
  void TearDown() override {
    resetDriveList();
    setBiosDisk(nullptr);
    resetPhysicalDrives();
    resetLogicalDriveTable();
  }

  test::TempFolder folder;
  HostBiosDisk bios;
  std::string mmls;
};

TEST_F(GptLargeDisk, ListsEveryPartitionAsMmlsDoesAndBothNtfsVolumesBrowse) {
  ASSERT_TRUE(buildDriveList());
  EXPECT_EQ(physicalDrives[2].totalSectors, kDiskSectors);
  const GptTable* t = validGptTable(2);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->entries.size(), 4u);

  // mmls's rows for the four partitions: start, length and name as we read them.
  int seen = 0;
  std::istringstream lines(mmls);
  for (std::string text; std::getline(lines, text);) {
    test::MmlsRow row;
    if (!test::parseMmlsRow(text, row)) continue;
    SCOPED_TRACE(text);
    const GptEntry& e = t->entries.at(static_cast<size_t>(row.entry));
    EXPECT_EQ(e.firstLba, row.start);
    EXPECT_EQ(e.sectorCount(), row.length);
    EXPECT_EQ(std::string(gptEntryName(e).view()), row.description);
    ++seen;
  }
  EXPECT_EQ(seen, 4);

  // Rows: the EFI volume, the reserved partition, the two NTFS volumes, the gaps between.
  std::vector<std::string> kinds;
  for (uint8_t i = 0; i < driveListCount; ++i) {
    const DriveListEntry& e = driveList[i];
    if (e.kind == KindUnallocated) continue;
    kinds.push_back(std::to_string(e.kind) + "@" + std::to_string(e.startSector) + "+" +
                    std::to_string(e.sectorCount));
  }
  const std::vector<std::string> expected = {
      "1@0+" + std::to_string(kDiskSectors), "2@2048+16384", "8@18432+32768", "2@51200+16384",
      "2@" + std::to_string(kFarStart) + "+32768"};
  EXPECT_EQ(kinds, expected);
  EXPECT_EQ(std::string(gptTypeName(t->entries[0].typeGuid)), "EFI system");
  EXPECT_EQ(std::string(gptTypeName(t->entries[1].typeGuid)), "Microsoft reserved");

  struct Volume {
    uint8_t slot;
    const char* name;
  };
  for (const Volume& v : {Volume{3, "HELLO.TXT"}, Volume{4, "docs"}}) {
    SCOPED_TRACE(v.name);
    ASSERT_EQ(logicalDrives[v.slot].partitionType, 0x07);
    LogicalDriveSource source(v.slot);
    auto fs = makeFileSystem(FsKind::ntfs, &source, logicalDrives[v.slot].sectorCount);
    ASSERT_TRUE(fs && fs->isValid());
    ASSERT_EQ(fs->readFolder(0, 0), 0);
    bool found = false;
    for (uint16_t i = 0; i < fs->itemCount(); ++i)
      found |= fs->folderListing().displayName(i).str().find(v.name) != std::string::npos;
    EXPECT_TRUE(found);
  }
  EXPECT_EQ(logicalDrives[4].firstSector(), kFarStart);
}

}  // namespace
}  // namespace kv
