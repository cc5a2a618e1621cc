// The screens of the scan for deleted partitions: the scan window with its bar (and, for the
// Extended Disk Scan, the count line), the question about each find of the area scan, the
// notice about a find already listed and the full-list message. Each volume the scan takes
// becomes a Found row at the end of the Drives list.
#pragma once

#include <cstdint>

#include "disk/partition_scan.h"
#include "ui/screen.h"

namespace kv {

// The ScanReporter of the Drives list: opens the scan window when made and closes it when
// destroyed; the finds it is handed are appended to the Drives list.
class ScanScreen final : public ScanReporter {
 public:
  // countLine: the Extended Disk Scan's "Detected   0 logical drive(s)" line, whose count
  // follows every find taken.
  explicit ScanScreen(bool countLine);

  bool stopRequested() override;
  void progress(uint64_t position, uint64_t total) override;
  // One poll for Esc and one bar for the whole run.
  uint64_t passUnread(uint64_t position, uint64_t step, uint64_t count, uint64_t total) override;
  FindAnswer askAddFound(const FoundVolume& volume) override;
  bool alreadyListed(const FoundVolume& volume) override;
  void duplicateFound(const FoundVolume& volume) override;
  bool found(const FoundVolume& volume) override;
  void tooManyDrives() override;

  // True when the scan ran to its end without meeting a volume: nothing asked about, nothing
  // already listed, not stopped by Esc or a full list.
  bool metNoVolume() const { return !metVolume_ && !stopped_; }

 private:
  TextWindow window_;
  bool countLine_;
  bool metVolume_ = false;
  bool stopped_ = false;
  uint8_t count_ = 0;  // finds taken, shown on the count line
  // Filled cells of the bar as last drawn (none drawn yet at first): the bar is drawn again only
  // when its cells change, so a scan of millions of tracks redraws it at most once a cell.
  uint32_t barDrawn_ = UINT32_MAX;
};

// True when the Drives list already holds a Found entry with this drive, type, start and length.
bool isListedFind(const FoundVolume& volume);

// The Extended Disk Scan of the hard disk of Drives list entry `entry`: the whole disk, every
// find added without asking. Returns the number of partitions added.
uint8_t extendedDiskScan(uint8_t entry);

// The scan of the unallocated area of Drives list entry `entry` (inside or outside an extended
// partition): asks before each find is added and skips over a volume once it has been added;
// says so when no volume starts in the area. Returns 1 when at least one partition was added,
// else 0.
uint8_t scanUnallocatedArea(uint8_t entry);

// What the Drives list runs for an entry: the whole-disk scan for a hard disk row, the area scan
// for an unallocated row, nothing for the other kinds. True when found partitions were added;
// the caller then rebuilds the list box rows and redraws the panel.
bool scanForPartitions(uint8_t entry);

}  // namespace kv
