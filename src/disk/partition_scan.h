// The scan for deleted partitions. It walks a disk (or one unallocated area of it) track by
// track and tests, at every track, the first sector for a FAT or NTFS boot sector, sector 6 for
// the backup boot sector of FAT32, sector 12 for exFAT's, sectors 2 and 3 for an ext superblock
// (and the track's start for an ext backup superblock), and the track's last sector for the
// backup boot sector that ends an NTFS volume. The engine draws nothing and keeps no list: it reports its progress, asks
// its questions and hands over every volume it takes through a ScanReporter, which the screens
// implement (the Drives list then gains a Found row for each; partition tables and the logical
// drive table are never changed).
#pragma once

#include <cstdint>

#include "disk/partition.h"

namespace kv {

// Sector of a FAT32 volume that holds the backup of its boot sector.
inline constexpr uint32_t kFat32BackupSector = 6;

// A volume one of the tests found: the physical drive index, its recognised partition type
// code, absolute first sector, length in sectors and file system.
struct FoundVolume {
  uint8_t drive = 0;
  uint8_t type = 0;
  uint64_t start = 0;
  uint64_t length = 0;
  // FsKind::none reads as the code's kind (kindOr), so two finds compare by what they hold.
  FsKind kind = FsKind::none;
  bool operator==(const FoundVolume& o) const {
    return drive == o.drive && type == o.type && start == o.start && length == o.length &&
           kindOr(kind, type) == kindOr(o.kind, o.type);
  }
};

// The user's answer to the question about a find of the area scan.
enum class FindAnswer : uint8_t { add, skip, stop };

// What a scan reports to, in the order the scan calls it.
class ScanReporter {
 public:
  virtual ~ScanReporter() = default;
  // Polled once per step before anything else: true stops the scan (the user pressed Esc).
  virtual bool stopRequested() = 0;
  // The walk has reached `position` of a range of `total` sectors.
  virtual void progress(uint64_t position, uint64_t total) = 0;
  // The walk passes over the `count` steps at `position`, `position` + `step`, ... that need no
  // read: they lie where the disk is known to hold zeros (a hole of a sparse image), and zeros
  // hold no volume. Returns how many of them were passed before a stop was requested. By
  // default each step is polled and reported in turn, exactly as a step that is read; a screen
  // may poll and draw once for the whole run instead.
  virtual uint64_t passUnread(uint64_t position, uint64_t step, uint64_t count, uint64_t total);
  // The area scan's question about a find: add it, skip it, or stop the scan.
  virtual FindAnswer askAddFound(const FoundVolume& volume) = 0;
  // True when the volume is listed already (by this scan or an earlier one).
  virtual bool alreadyListed(const FoundVolume& volume) = 0;
  // The user chose to add a volume that is listed already: it is not added again.
  virtual void duplicateFound(const FoundVolume& volume) = 0;
  // A volume the scan takes. False when there is no room for it; the scan then calls
  // tooManyDrives and stops.
  virtual bool found(const FoundVolume& volume) = 0;
  virtual void tooManyDrives() = 0;
};

// The Extended Disk Scan of physical drive `drive`, sectors 0 to `length` - 1: every find is
// taken without asking (a find through the NTFS backup only when it is not listed yet). Returns
// the number of volumes taken.
uint8_t scanWholeDisk(uint8_t drive, uint64_t length, ScanReporter& reporter);

// The scan of the unallocated area of `drive` from sector `start`, `length` sectors long: asks
// about each find that fits the area and lies after what the scan has taken, and skips over a
// volume once it is taken. True when at least one volume was taken.
bool scanArea(uint8_t drive, uint64_t start, uint64_t length, ScanReporter& reporter);

}  // namespace kv
