// Whether a folder's file system lies on a disk being examined, over a crafted sysfs tree: the
// examined device itself, a partition of it, a device-mapper device over one of its partitions,
// and a loop device over an examined image.
#include "platform/examined_devices.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <string>

#include "platform/dos_host_guard.h"
#include "support/temp_folder.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

class ExaminedDevices : public ::testing::Test {
 protected:
  ExaminedDevices() {
    device("devices/sda", "8:0");
    device("devices/sda/sda1", "8:1", true);
    device("devices/sda/sda2", "8:2", true);
    device("devices/sdb", "8:16");
    device("devices/dm-0", "253:0");
    fs::create_directories(sys / "devices/dm-0/slaves");
    fs::create_directory_symlink("../../sda/sda2", sys / "devices/dm-0/slaves/sda2");
    device("devices/loop0", "7:0");
    fs::create_directories(sys / "devices/loop0/loop");
    TempFolder::writeFile(sys / "devices/loop0/loop/backing_file", (image / "disk.img").string() + "\n");
    TempFolder::writeFile(image / "disk.img", "an image");
    device("devices/loop0/loop0p1", "259:0", true);
  }
  void device(const std::string& path, const std::string& number, bool partition = false) {
    fs::create_directories(sys / path);
    TempFolder::writeFile(sys / path / "dev", number + "\n");
    if (partition) TempFolder::writeFile(sys / path / "partition", "1\n");
    fs::create_directories(sys / "dev/block");
    fs::create_directory_symlink(sys / path, sys / "dev/block" / number);
  }
  bool on(unsigned maj, unsigned min) {
    return deviceOnExaminedDisk(makedev(maj, min), sys.path().string());
  }
  TempFolder sys, image;
};

TEST_F(ExaminedDevices, AFolderLiesOnTheExaminedDiskThroughPartitionsMappersAndLoops) {
  struct Case {
    const char* name;
    unsigned maj, min;
    bool onDisk, onPartition1, onImage;
  };
  const Case cases[] = {
      {"the whole disk", 8, 0, true, false, false},
      {"its first partition", 8, 1, true, true, false},
      {"its second partition", 8, 2, true, false, false},
      {"a mapper over the second partition", 253, 0, true, false, false},
      {"another disk", 8, 16, false, false, false},
      {"a loop device over the image", 7, 0, false, false, true},
      {"a partition of that loop device", 259, 0, false, false, true},
      {"a device sysfs does not know", 9, 9, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    protectExaminedDevice(makedev(8, 0));
    EXPECT_EQ(on(c.maj, c.min), c.onDisk);
    releaseExaminedDevice(makedev(8, 0));

    protectExaminedDevice(makedev(8, 1));
    EXPECT_EQ(on(c.maj, c.min), c.onPartition1);
    releaseExaminedDevice(makedev(8, 1));

    struct stat st{};
    ASSERT_EQ(::stat((image / "disk.img").c_str(), &st), 0);
    protectExaminedFile(st.st_dev, st.st_ino);
    EXPECT_EQ(on(c.maj, c.min), c.onImage);
    releaseExaminedFile(st.st_dev, st.st_ino);

    EXPECT_FALSE(on(c.maj, c.min));  // nothing examined
  }
}

}  // namespace
}  // namespace kv
