// A BIOS disk service for tests that serves whole disk images: files (mapped read-only) or byte
// vectors (crafted in the test) as hard disks 80h-83h and floppies 00h/01h.
//
// Hard disks answer 41h and 48h (LBA mode) with 255 heads and the given sectors per track
// (2048 for modern aligned images, 63 for cylinder-aligned ones); 08h gives the classic
// 255 x 63 translation with at most 1024 cylinders. Floppies have no extensions and report the
// standard geometry that matches their size (80 x 2 x 18 otherwise), so they are read by CHS.
// Reads past the end fail with 04h, single sectors can be made to fail with any status, and a
// last partial sector reads zero-padded.
//
//   ImageBiosDisk bios;
//   bios.attachFile(0x80, fixturePath("mbr_disk.img"));
//   bios.install();            // also clears the drive table and the logical drive table
//   buildLogicalDriveTable();
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "platform/bios_disk.h"

namespace kv::test {

struct ImageDiskOptions {
  uint32_t heads = 255;
  uint32_t sectorsPerTrack = 2048;
  // Cylinders reported by 48h; -1 means sectors / (heads x sectors per track).
  int64_t cylinders = -1;
  // False makes a hard disk answer 41h with "no extensions", so it is detected through 08h.
  bool extensions = true;
  // Bytes in each sector (48h reports it): 512, or 4096 for a 4Kn disk.
  uint32_t sectorBytes = 512;
};

class ImageBiosDisk final : public BiosDiskService {
 public:
  ImageBiosDisk() = default;
  ImageBiosDisk(const ImageBiosDisk&) = delete;
  ImageBiosDisk& operator=(const ImageBiosDisk&) = delete;
  ~ImageBiosDisk() override {
    if (installed_) {
      setBiosDisk(nullptr);
      resetPhysicalDrives();
      resetLogicalDriveTable();
    }
  }

  // Maps an image file read-only as BIOS drive `bios`. Returns false when it cannot be opened.
  bool attachFile(uint8_t bios, const std::string& path, ImageDiskOptions options = {}) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
      ::close(fd);
      return false;
    }
    size_t length = static_cast<size_t>(st.st_size);
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return false;
    auto disk = std::make_unique<Disk>();
    disk->map = map;
    disk->mapLength = length;
    disk->options = options;
    disks_[bios] = std::move(disk);
    return true;
  }

  // Serves a byte vector as BIOS drive `bios`; bytes(bios) gives it back for changes.
  void attachBytes(uint8_t bios, std::vector<uint8_t> image, ImageDiskOptions options = {}) {
    auto disk = std::make_unique<Disk>();
    disk->owned = std::move(image);
    disk->options = options;
    disks_[bios] = std::move(disk);
  }

  std::vector<uint8_t>& bytes(uint8_t bios) { return disks_.at(bios)->owned; }

  // Makes every read of one absolute sector fail with `status`.
  void failSector(uint8_t bios, uint64_t lba, uint8_t status = kBiosReadError) {
    disks_.at(bios)->bad[lba] = status;
  }

  // Installs this service and clears the drive and logical drive tables, so detection and the
  // partition walk run afresh over these images. The destructor undoes it.
  void install() {
    setBiosDisk(this);
    resetPhysicalDrives();
    resetLogicalDriveTable();
    installed_ = true;
  }

  uint64_t reads = 0;  // 02h and 42h calls

  bool extensionsPresent(uint8_t drive) override {
    const Disk* d = find(drive);
    return d && isHardDisk(drive) && d->options.extensions;
  }

  uint8_t getDriveParameters(uint8_t drive, std::span<uint8_t, 26> table) override {
    const Disk* d = find(drive);
    if (!d) return kBiosNotReady;
    if (!isHardDisk(drive) || !d->options.extensions) return kBiosBadCommand;
    const ImageDiskOptions& o = d->options;
    uint64_t sectors = sectorCount(*d);
    uint64_t perCylinder = static_cast<uint64_t>(o.heads) * o.sectorsPerTrack;
    uint64_t cylinders = o.cylinders >= 0 ? static_cast<uint64_t>(o.cylinders)
                                          : (perCylinder ? sectors / perCylinder : 0);
    put16(table, 0, 26);
    put16(table, 2, 0);
    put32(table, 4, static_cast<uint32_t>(cylinders));
    put32(table, 8, o.heads);
    put32(table, 12, o.sectorsPerTrack);
    put64(table, 16, sectors);
    put16(table, 24, static_cast<uint16_t>(o.sectorBytes));
    return kBiosOk;
  }

  BiosGeometryRegs getGeometry(uint8_t drive) override {
    const Disk* d = find(drive);
    if (!d) return {0, 0, 0, true};
    Chs g = chsGeometry(drive, *d);
    uint32_t highestCylinder = g.cylinders ? g.cylinders - 1 : 0;
    BiosGeometryRegs r;
    r.ch = static_cast<uint8_t>(highestCylinder & 0xFF);
    r.cl = static_cast<uint8_t>((g.sectors & 0x3F) | ((highestCylinder >> 8) & 3) << 6);
    r.dh = static_cast<uint8_t>(g.heads - 1);
    r.carry = false;
    return r;
  }

  uint8_t readChs(uint8_t drive, uint8_t ch, uint8_t cl, uint8_t dh,
                  std::span<uint8_t> buffer) override {
    ++reads;
    const Disk* d = find(drive);
    if (!d) return kBiosNotReady;
    Chs g = chsGeometry(drive, *d);
    uint32_t cylinder = ch | ((cl & 0xC0u) << 2);
    uint32_t sector = cl & 0x3Fu;
    if (sector == 0 || sector > g.sectors || dh >= g.heads || cylinder >= g.cylinders)
      return kBiosSectorNotFound;
    uint64_t lba = (static_cast<uint64_t>(cylinder) * g.heads + dh) * g.sectors + (sector - 1);
    return copySector(*d, lba, buffer);
  }

  uint8_t readExtended(uint8_t drive, uint64_t lba, std::span<uint8_t> buffer) override {
    ++reads;
    const Disk* d = find(drive);
    if (!d) return kBiosNotReady;
    return copySector(*d, lba, buffer);
  }

 private:
  struct Disk {
    std::vector<uint8_t> owned;
    void* map = nullptr;
    size_t mapLength = 0;
    ImageDiskOptions options;
    std::map<uint64_t, uint8_t> bad;
    const uint8_t* data() const {
      return map ? static_cast<const uint8_t*>(map) : owned.data();
    }
    size_t size() const { return map ? mapLength : owned.size(); }
    ~Disk() {
      if (map) ::munmap(map, mapLength);
    }
  };
  struct Chs {
    uint32_t cylinders, heads, sectors;
  };

  static bool isHardDisk(uint8_t drive) { return drive >= 0x80; }
  static uint64_t sectorCount(const Disk& d) {
    const uint32_t bytes = d.options.sectorBytes;
    return (d.size() + bytes - 1) / bytes;
  }

  const Disk* find(uint8_t drive) const {
    auto it = disks_.find(drive);
    return it == disks_.end() ? nullptr : it->second.get();
  }

  static Chs chsGeometry(uint8_t drive, const Disk& d) {
    uint64_t sectors = sectorCount(d);
    if (!isHardDisk(drive)) {
      struct Format {
        uint64_t sectors;
        Chs chs;
      };
      static constexpr Format kFloppies[] = {
          {720, {40, 2, 9}}, {1440, {80, 2, 9}}, {2400, {80, 2, 15}},
          {2880, {80, 2, 18}}, {5760, {80, 2, 36}},
      };
      for (const Format& f : kFloppies)
        if (f.sectors == sectors) return f.chs;
      return {80, 2, 18};
    }
    uint64_t cylinders = std::min<uint64_t>(sectors / (255 * 63), 1024);
    return {static_cast<uint32_t>(std::max<uint64_t>(cylinders, 1)), 255, 63};
  }

  static uint8_t copySector(const Disk& d, uint64_t lba, std::span<uint8_t> buffer) {
    const uint32_t bytes = d.options.sectorBytes;
    if (buffer.size() < bytes) return kBiosBadCommand;
    if (auto it = d.bad.find(lba); it != d.bad.end()) return it->second;
    if (lba >= sectorCount(d)) return kBiosSectorNotFound;
    uint64_t offset = lba * bytes;
    size_t length = static_cast<size_t>(std::min<uint64_t>(bytes, d.size() - offset));
    std::fill_n(buffer.begin(), bytes, uint8_t{0});
    std::memcpy(buffer.data(), d.data() + offset, length);
    return kBiosOk;
  }

  std::map<uint8_t, std::unique_ptr<Disk>> disks_;
  bool installed_ = false;
};

}  // namespace kv::test
