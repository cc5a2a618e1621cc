// Shared pieces of the fault tests: a rescue mapfile written by the test, the host disks installed
// through the host options as the program installs them, a host disk whose device fails with EIO
// and counts the reads of every sector, and the sectors a reader maps for a file.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "disk/geometry.h"
#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "fs/file_system.h"
#include "platform/bios_disk.h"
#include "platform/host_bios_disk.h"
#include "platform/host_disk.h"
#include "platform/host_options.h"
#include "support/temp_folder.h"

namespace kv::test {

inline constexpr uint8_t kFaultDisk = 2;  // drive index of hard disk 80h

// A mapfile in the rescue-copy format for a disk of diskBytes bytes: every sector in `bad` is a
// bad-sector area ("-"), the rest finished ("+").
inline std::string rescueMapText(uint64_t diskBytes, const std::set<uint64_t>& bad) {
  std::string text =
      "# Mapfile. Created by a rescue copy\n"
      "# current_pos  current_status  current_pass\n"
      "0x00000000     ?               1\n"
      "#      pos        size  status\n";
  char line[96];
  uint64_t at = 0;
  auto area = [&](uint64_t pos, uint64_t size, char status) {
    if (size == 0) return;
    std::snprintf(line, sizeof line, "0x%010llX  0x%010llX  %c\n",
                  static_cast<unsigned long long>(pos), static_cast<unsigned long long>(size),
                  status);
    text += line;
  };
  for (uint64_t s : bad) {
    area(at, s * 512 - at, '+');
    area(s * 512, 512, '-');
    at = s * 512 + 512;
  }
  area(at, diskBytes - at, '+');
  return text;
}

// Hard disk 80h served from an image through the host options (--hdd IMAGE --badmap MAP), as the
// program starts; the drive table is detected afresh. Everything is undone at the end.
class BadMapDisk {
 public:
  BadMapDisk(const std::string& image, const std::set<uint64_t>& bad) {
    std::filesystem::path map = folder_ / "disk.map";
    TempFolder::writeFile(map, rescueMapText(std::filesystem::file_size(image), bad));
    std::string mapPath = map.string();
    const char* argv[] = {"korvedan", "--hdd", image.c_str(), "--badmap", mapPath.c_str()};
    HostOptions options = parseHostOptions(5, argv);
    EXPECT_TRUE(options.ok()) << options.error;
    error = installHostDisks(options);
    EXPECT_EQ(error, "");
    if (HostBiosDisk* disks = installedHostDisks()) applyAlignmentGeometry(*disks);
    resetPhysicalDrives();
    resetLogicalDriveTable();
    detectPhysicalDrives();
  }
  ~BadMapDisk() {
    uninstallHostDisks();
    resetPhysicalDrives();
    resetLogicalDriveTable();
  }
  BadMapDisk(const BadMapDisk&) = delete;
  BadMapDisk& operator=(const BadMapDisk&) = delete;

  HostDisk& disk() { return *installedHostDisks()->hostDisk(0x80); }
  std::string error;

 private:
  TempFolder folder_;
};

// A host disk over an image file whose device fails with EIO for the sectors in `bad`, and which
// counts how often each sector was asked of the device.
class FailingHostDisk final : public HostDisk {
 public:
  static std::unique_ptr<FailingHostDisk> open(const std::string& path, std::set<uint64_t> bad) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    uint64_t size = static_cast<uint64_t>(::lseek(fd, 0, SEEK_END));
    return std::unique_ptr<FailingHostDisk>(new FailingHostDisk(fd, size, path, std::move(bad)));
  }
  // The most device reads any one sector had.
  uint64_t mostReadsOfOneSector() const {
    uint64_t most = 0;
    for (const auto& [sector, n] : readsOf) most = std::max(most, n);
    return most;
  }
  std::map<uint64_t, uint64_t> readsOf;

 protected:
  ssize_t readAt(uint64_t offset, std::span<uint8_t> out) override {
    uint64_t first = offset / 512, end = (offset + out.size() + 511) / 512;
    bool fails = false;
    for (uint64_t s = first; s < end; ++s) {
      readsOf[s] += 1;
      fails = fails || bad_.count(s) != 0;
    }
    if (fails) {
      errno = EIO;
      return -1;
    }
    return HostDisk::readAt(offset, out);
  }
  // It stands for a failing device, which has no holes: every block goes through readAt.
  bool inHole(uint64_t, uint64_t) override { return false; }

 private:
  FailingHostDisk(int fd, uint64_t size, const std::string& path, std::set<uint64_t> bad)
      : HostDisk(fd, size, path, false), bad_(std::move(bad)) {}
  std::set<uint64_t> bad_;
};

// Hard disk 80h served by a FailingHostDisk through the host BIOS disk service.
class FailingDisk {
 public:
  FailingDisk(const std::string& image, std::set<uint64_t> bad) {
    std::unique_ptr<FailingHostDisk> opened = FailingHostDisk::open(image, std::move(bad));
    EXPECT_TRUE(opened);
    disk = opened.get();
    bios_.setHardDisk(0, std::move(opened));
    applyAlignmentGeometry(bios_);
    setBiosDisk(&bios_);
    resetPhysicalDrives();
    resetLogicalDriveTable();
    detectPhysicalDrives();
  }
  ~FailingDisk() {
    setBiosDisk(nullptr);
    resetPhysicalDrives();
    resetLogicalDriveTable();
  }
  FailingDisk(const FailingDisk&) = delete;
  FailingDisk& operator=(const FailingDisk&) = delete;

  FailingHostDisk* disk = nullptr;

 private:
  HostBiosDisk bios_;
};

// The logical sectors that the reader maps for file ref (size bytes), in file order.
inline std::vector<uint32_t> fileSectors(FileSystem& fs, uint32_t ref, uint32_t size) {
  std::vector<uint32_t> sectors;
  if (fs.openFile(ref, size, 0, {}) == 0) {
    ADD_FAILURE() << "the file does not open";
    fs.closeFile();
    return sectors;
  }
  for (uint32_t i = 0; i < (size + 511) / 512; ++i)
    sectors.push_back(static_cast<uint32_t>(fs.readFileSector(i)));
  fs.closeFile();
  return sectors;
}

// FAT fixture content: lines "TAGnnnnnn\n" cut to size.
inline std::string fatContent(const std::string& tag, size_t size) {
  std::string out;
  char line[32];
  for (unsigned n = 1; out.size() < size; ++n) {
    std::snprintf(line, sizeof line, "%s%06u\n", tag.c_str(), n);
    out += line;
  }
  return out.substr(0, size);
}

// A folder that cannot be written: a tmpfs remounted read-only when this process may mount, else
// the folder's write permission taken away (which binds only a process that is not root).
// `prepare` runs while the folder is still writable. Undone when the object goes.
class ReadOnlyFolder {
 public:
  template <typename Prepare>
  ReadOnlyFolder(const std::filesystem::path& dir, Prepare prepare) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k") == 0;
    prepare();
    if (mounted_) {
      active_ = ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    } else if (::geteuid() != 0) {
      active_ = setFolderModes(0555);
    }
  }
  ~ReadOnlyFolder() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    else setFolderModes(0755);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  bool active() const { return active_; }

 private:
  // The mode of the folder and of every folder below it.
  bool setFolderModes(mode_t mode) {
    bool ok = ::chmod(dir_.c_str(), mode) == 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_, ec))
      if (e.is_directory()) ok = ::chmod(e.path().c_str(), mode) == 0 && ok;
    return ok;
  }
  std::filesystem::path dir_;
  bool mounted_ = false;
  bool active_ = false;
};

}  // namespace kv::test
