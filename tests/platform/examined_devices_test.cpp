// Whether a folder's file system lies on a disk being examined, over a crafted sysfs tree and
// mount table: the examined device itself, a partition of it, a device-mapper device over one of
// its partitions, a loop device over an examined image, and file systems whose number has no
// block device (FUSE), found by their mount's source.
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
    // A space in the image's name: sysfs gives it as is, the mount table escapes it.
    TempFolder::writeFile(sys / "devices/loop0/loop/backing_file", imagePath() + "\n");
    TempFolder::writeFile(imagePath(), "an image");
    device("devices/loop0/loop0p1", "259:0", true);
    TempFolder::writeFile(image / "inner.img", "an image kept on the image's file system");
    struct stat st{};
    ::stat(imagePath().c_str(), &st);
    imageFsNumber = st.st_dev;
    const std::string imageFs =
        std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    TempFolder::writeFile(
        mounts.path() / "mountinfo",
        "22 1 8:16 / / rw,relatime shared:1 - ext4 /dev/sdb rw\n"
        "40 22 0:1040050 / /mnt/part1 rw,nosuid shared:7 master:2 - fuseblk /dev/sda1 rw,user_id=0\n"
        "41 22 0:1040051 / /mnt/loop rw - fuseblk /dev/loop0p1 rw\n"
        "42 22 0:1040052 / /mnt/img rw - fuse " + escaped(imagePath()) + " rw\n"
        "43 22 0:1040053 / /tmp rw - tmpfs tmpfs rw\n"
        "44 22 0:1040060 / /mnt/usb rw - btrfs /dev/sda2 rw\n"
        "45 22 0:1040054 / /mnt/gone rw - fuseblk /dev/kv-no-such-device rw\n"
        "46 22 0:1040055 / /mnt/inner rw - fuse " + (image / "inner.img").string() + " rw\n"
        "47 22 " + imageFs + " / /kv-images rw - ext4 /dev/sda2 rw\n"
        "48 22 0:1040056 / /mnt/bad rw\n");
  }
  std::string imagePath() const { return (image / "disk 1.img").string(); }
  static std::string escaped(const std::string& path) {
    std::string out;
    for (char c : path) out += c == ' ' ? std::string("\\040") : std::string(1, c);
    return out;
  }
  void device(const std::string& path, const std::string& number, bool partition = false) {
    fs::create_directories(sys / path);
    TempFolder::writeFile(sys / path / "dev", number + "\n");
    if (partition) TempFolder::writeFile(sys / path / "partition", "1\n");
    fs::create_directories(sys / "dev/block");
    fs::create_directory_symlink(sys / path, sys / "dev/block" / number);
    fs::create_directories(sys / "class/block");
    fs::create_directory_symlink(sys / path, sys / "class/block" / fs::path(path).filename());
  }
  bool on(unsigned maj, unsigned min, const std::string& hostPath = {}) {
    return deviceOnExaminedDisk(makedev(maj, min), hostPath, tables());
  }
  HostTables tables() const {
    return {sys.path().string(), (mounts.path() / "mountinfo").string()};
  }
  TempFolder sys, image, mounts;
  dev_t imageFsNumber = 0;  // the real file system of the temporary folders
};

TEST_F(ExaminedDevices, AFolderLiesOnTheExaminedDiskThroughPartitionsMappersAndLoops) {
  struct Case {
    const char* name;
    unsigned maj, min;
    bool onDisk, onPartition1, onImage;
    const char* hostPath = "";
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
      // FUSE mounts, by the source the mount table gives for their number.
      {"a FUSE mount of the first partition", 0, 1040050, true, true, false},
      {"a FUSE mount of a partition of the loop device", 0, 1040051, false, false, true},
      {"a FUSE mount of the image file itself (kept on the second partition)", 0, 1040052, true,
       false, true},
      {"a FUSE mount of another image kept on the second partition", 0, 1040055, true, false, false},
      {"a tmpfs", 0, 1040053, false, false, false},
      {"a mount whose source device is nowhere", 0, 1040054, false, false, false},
      {"a line cut short", 0, 1040056, false, false, false},
      // A number no mount carries: the deepest mount holding the folder's path.
      {"a folder below a mount of the second partition", 0, 1040099, true, false, false,
       "/mnt/usb/out"},
      {"a folder whose path only begins like that mount's", 0, 1040099, false, false, false,
       "/mnt/usbstick"},
  };
  // The table gives the real file system of the images a mount of its own: a number of the
  // crafted tree would stand for two things.
  for (const Case& c : cases)
    if (imageFsNumber == makedev(c.maj, c.min)) GTEST_SKIP() << "the temporary folder's device";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    protectExaminedDevice(makedev(8, 0));
    EXPECT_EQ(on(c.maj, c.min, c.hostPath), c.onDisk);
    releaseExaminedDevice(makedev(8, 0));

    protectExaminedDevice(makedev(8, 1));
    EXPECT_EQ(on(c.maj, c.min, c.hostPath), c.onPartition1);
    releaseExaminedDevice(makedev(8, 1));

    struct stat st{};
    ASSERT_EQ(::stat(imagePath().c_str(), &st), 0);
    protectExaminedFile(st.st_dev, st.st_ino);
    EXPECT_EQ(on(c.maj, c.min, c.hostPath), c.onImage);
    releaseExaminedFile(st.st_dev, st.st_ino);

    EXPECT_FALSE(on(c.maj, c.min, c.hostPath));  // nothing examined
  }
}

}  // namespace
}  // namespace kv
