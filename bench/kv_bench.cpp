// Benchmark driver: runs korvedan's own reader code the way the screens do - a HostBiosDisk
// serving the image as hard disk 80h, the drive table detected through it, a sector source over
// that drive, the reader built over the source with the folder-scan progress display - and
// prints what it measured as one line of "key=value" pairs for bench/bench.py.
//
//   kv_bench ntfs-open IMAGE [LATER_OPENS]   mount, first open of the root, later folder opens
//   kv_bench ntfs-walk IMAGE                 mount, walk of the whole tree from the root
//   kv_bench ntfs-lznt1 IMAGE FOLDER         decode every file of FOLDER (a path from the root)
//   kv_bench fat-open IMAGE [LATER_OPENS]    the same for a FAT volume (fat-walk too)
//   kv_bench ntfs-info IMAGE PATH            record number of the item at PATH (for the peers)
//   kv_bench ntfs-pages IMAGE PATH           first open of the root, then every page of the
//                                            folder at PATH, each timed
//   kv_bench ntfs-read IMAGE PATH            read the file at PATH sector by sector
//   kv_bench copy-tree IMAGE DEST            copy every folder of the root with copyFolder into
//                                            the host folder DEST (DOS drive C:)
//   kv_bench copy-volume IMAGE DEST          copy the whole volume (existing and deleted items)
//                                            with copyFolderTree into DEST (DOS drive C:)
//   kv_bench disk-scan DISK                  the Extended Disk Scan of DISK as hard disk 80h
//   kv_bench drives DISK                     the Drives list of DISK as start-up builds it
//
// The reader modes take the volume at sector 0 of IMAGE unless one of these options says where
// it lies: --start SECTOR [--length SECTORS] (served as a found partition, the length by default
// up to the image's end), --row N (a row of `kv_bench drives`) or --drive C: (a drive letter).
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disk/geometry.h"
#include "disk/partition.h"
#include "disk/partition_scan.h"
#include "disk/physical_drive.h"
#include "disk/sector_source.h"
#include "disk/boot_recognition.h"
#include "fs/fat_file_system.h"
#include "fs/lznt1.h"
#include "fs/ntfs_file_system.h"
#include "platform/dos_host.h"
#include "platform/fake_console.h"
#include "platform/host_bios_disk.h"
#include "recovery/copy_items.h"
#include "recovery/copy_screen.h"
#include "recovery/file_panel.h"
#include "recovery/folder_listing.h"
#include "shell/drive_list.h"
#include "shell/folder_scan_progress.h"
#include "shell/scan_screen.h"
#include "shell/shell_state.h"
#include "ui/screen.h"

using namespace kv;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

long peakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

HostBiosDisk bios;

// The volume's sector source, counting the sectors the reader asks for.
class CountingSource : public SectorSource {
 public:
  explicit CountingSource(std::unique_ptr<SectorSource> inner) : inner_(std::move(inner)) {}
  SectorRead read(uint64_t first, uint64_t count, std::span<uint8_t> out) override {
    reads += count;
    return inner_->read(first, count, out);
  }
  uint64_t sectorLimit() const override { return inner_->sectorLimit(); }
  uint64_t reads = 0;

 private:
  std::unique_ptr<SectorSource> inner_;
};

// Where the volume lies on the image, from the options before the mode's arguments: sector 0
// (the default), a place given as --start SECTOR [--length SECTORS] and served as a found
// partition is, or a Drives list row (--row N, counted from 0 as `kv_bench drives` prints them)
// or drive letter (--drive C:) as korvedan's start-up builds the list.
struct VolumeChoice {
  bool atPlace = false;
  uint32_t start = 0, length = 0;
  int row = -1;
  char letter = 0;
  bool fromList() const { return row >= 0 || letter != 0; }
};
VolumeChoice choice;

HostDisk* openImage(const char* path, bool alignmentGeometry) {
  HostDiskOpenResult r = HostDisk::open(path);
  if (!r.disk) {
    std::fprintf(stderr, "%s\n", r.error.c_str());
    std::exit(2);
  }
  HostDisk* disk = r.disk.get();
  if (alignmentGeometry) {
    bios.setHardDisk(0, std::move(r.disk));
    applyAlignmentGeometry(bios);
  } else {
    bios.setHardDisk(0, std::move(r.disk), HostGeometry{255, 63});
  }
  setBiosDisk(&bios);
  resetPhysicalDrives();
  return disk;
}

// The image as hard disk 80h (drive index 2) with the geometry its partitions call for, and the
// Drives list built from it as at start-up. Exits when the list cannot be built.
HostDisk* attachWithDriveList(const char* path) {
  HostDisk* disk = openImage(path, true);
  resetLogicalDriveTable();
  resetDriveList();
  if (!buildDriveList()) {
    std::fprintf(stderr, "no drive list\n");
    std::exit(2);
  }
  return disk;
}

char letterOf(const DriveListEntry& e) {
  return e.kind == KindLogical || e.kind == KindLogicalInExtended
             ? static_cast<char>('A' + e.index)
             : '?';
}

// The chosen volume of an image as hard disk 80h: its counting source and the reader built
// over it.
class Volume {
 public:
  explicit Volume(const char* image) {
    if (choice.fromList()) {
      attachWithDriveList(image);
      int at = choice.row;
      if (choice.letter != 0) {
        for (int i = 0; i < driveListCount && at < 0; ++i)
          if (letterOf(driveList[i]) == choice.letter) at = i;
        if (at < 0) fail("no drive %c: in the Drives list", choice.letter);
      }
      if (at >= driveListCount) fail("no row %d in the Drives list", at);
      const DriveListEntry& e = driveList[at];
      // The row's source as the shell builds it for a volume row.
      std::unique_ptr<SectorSource> inner;
      if (letterOf(e) != '?')
        inner = std::make_unique<LogicalDriveSource>(e.index);
      else if (e.kind == KindFound)
        inner = std::make_unique<FoundPartitionSource>(e.index, e.startSector);
      else
        fail("row %d is not a volume", at);
      src = std::make_unique<CountingSource>(std::move(inner));
      kind_ = e.fileSystemKind();
      sectors = e.sectorCount;
      return;
    }
    openImage(image, false);
    detectPhysicalDrives();
    const uint32_t total = physicalDrives[kFirstHardDiskIndex].totalSectors;
    uint32_t start = choice.atPlace ? choice.start : 0;
    if (start >= total) fail("start %u lies beyond the image (%u sectors)", start, total);
    sectors = choice.length != 0 ? choice.length : total - start;
    src = std::make_unique<CountingSource>(
        std::make_unique<FoundPartitionSource>(kFirstHardDiskIndex, start));
  }

  // The reader: the shell's own factory, for the row's partition type or, for a volume given by
  // its place, for the type its boot sector is recognised as. Null when there is none.
  std::unique_ptr<FileSystem> reader() {
    FsKind kind = kind_;
    if (!choice.fromList()) {
      if (src->readSector(0) != 0) return nullptr;
      kind = recogniseVolume(std::span<const uint8_t>(sectorBuffer.data(), kSectorSize), 1).kind;
    }
    return makeFileSystem(kind, src.get(), sectors);
  }

  std::unique_ptr<CountingSource> src;
  uint32_t sectors = 0;

 private:
  [[noreturn]] static void fail(const char* format, auto... args) {
    std::fprintf(stderr, format, args...);
    std::fprintf(stderr, "\n");
    std::exit(2);
  }
  FsKind kind_ = FsKind::none;
};

// Reads every page of a folder as the file panel does when the user scrolls to its end, then
// sorts the last page the way the panel shows it. Returns the items seen.
uint32_t openFolder(FileSystem& fs, uint32_t ref, bool deleted = false) {
  uint32_t items = 0;
  for (uint16_t page = 0;; ++page) {
    uint8_t status = deleted ? fs.readDeletedFolder(ref, page) : fs.readFolder(ref, page);
    items += fs.itemCount();
    sortListing(fs.folderListing());
    if (status != kFolderPageFull) break;
  }
  return items;
}

// Sub-folders of the root, for the later opens and the FAT walks.
std::vector<uint32_t> rootFolders(FileSystem& fs, uint32_t rootRef) {
  std::vector<uint32_t> out;
  for (uint16_t page = 0;; ++page) {
    uint8_t status = fs.readFolder(rootRef, page);
    const FolderListing& l = fs.folderListing();
    for (uint16_t i = 0; i < l.count; ++i) {
      const FolderItem& it = l.items[i];
      if ((it.attributes & kAttrFolder) && !(it.attributes & kAttrDeleted) && it.ref != 0 &&
          it.ref != 0xFFFFFFFF && it.shortName[0] != '.')
        out.push_back(it.ref);
    }
    if (status != kFolderPageFull) return out;
  }
}

std::string trimmedLong(const FolderItem& it) {
  std::string s(reinterpret_cast<const char*>(it.longName.data()), it.longName.size());
  size_t e = s.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

uint32_t findIn(FileSystem& fs, uint32_t folder, const std::string& name) {
  for (uint16_t page = 0;; ++page) {
    uint8_t status = fs.readFolder(folder, page);
    const FolderListing& l = fs.folderListing();
    for (uint16_t i = 0; i < l.count; ++i)
      if (trimmedLong(l.items[i]) == name) return l.items[i].ref;
    if (status != kFolderPageFull) return 0xFFFFFFFF;
  }
}

// The item at a path of long names separated by "/", from the root.
uint32_t findPath(FileSystem& fs, const std::string& path) {
  uint32_t ref = 0;
  size_t at = 0;
  while (ref != 0xFFFFFFFF) {
    size_t slash = path.find('/', at);
    ref = findIn(fs, ref, path.substr(at, slash == std::string::npos ? slash : slash - at));
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return ref;
}

int benchOpen(const char* image, int laterOpens) {
  Volume vol(image);
  auto t0 = Clock::now();
  auto fs = vol.reader();
  if (!fs || !fs->isValid()) return std::fprintf(stderr, "not a volume\n"), 2;
  double mount = msSince(t0);
  auto t1 = Clock::now();
  uint32_t rootItems = openFolder(*fs, 0);
  double first = msSince(t1);
  double firstTotal = msSince(t0);
  const uint64_t firstReads = vol.src->reads;

  std::vector<uint32_t> folders = rootFolders(*fs, 0);
  std::vector<double> later;
  uint32_t laterItems = 0;
  for (int k = 0; k < laterOpens && !folders.empty(); ++k) {
    uint32_t ref = folders[(static_cast<size_t>(k) * 7919) % folders.size()];
    auto t = Clock::now();
    laterItems += openFolder(*fs, ref);
    later.push_back(msSince(t));
  }
  // The root again, as after leaving a sub-folder.
  const uint64_t laterReads = vol.src->reads - firstReads;
  auto t2 = Clock::now();
  openFolder(*fs, 0);
  double rootAgain = msSince(t2);
  auto t3 = Clock::now();
  uint32_t lost = openFolder(*fs, 0xFFFFFFFF, true);
  double unassigned = msSince(t3);

  std::printf("mount_ms=%.3f first_open_ms=%.3f first_total_ms=%.3f root_items=%u "
              "later_open_median_ms=%.3f later_open_max_ms=%.3f later_opens=%zu later_items=%u "
              "root_again_ms=%.3f unassigned_ms=%.3f unassigned_rows=%u first_sector_reads=%llu "
              "later_sector_reads=%llu peak_rss_kb=%ld",
              mount, first, firstTotal, rootItems, median(later),
              later.empty() ? 0 : *std::max_element(later.begin(), later.end()), later.size(),
              laterItems, rootAgain, unassigned, lost, static_cast<unsigned long long>(firstReads),
              static_cast<unsigned long long>(laterReads), peakRssKb());
  if (auto* ntfs = dynamic_cast<NtfsFileSystem*>(fs.get()))
    std::printf(" records=%u cache_bytes=%llu", ntfs->recordCount(),
                static_cast<unsigned long long>(ntfs->scanCache().bytesHeld()));
  std::printf("\n");
  return 0;
}

int benchWalk(const char* image) {
  Volume vol(image);
  auto t0 = Clock::now();
  auto fs = vol.reader();
  if (!fs || !fs->isValid()) return std::fprintf(stderr, "not a volume\n"), 2;
  uint64_t items = 0, notices = 0, deleted = 0;
  // NTFS walks the whole tree from the root; a FAT root has no "." entry to be walked from, so
  // each folder of the root is walked, as copying each of them would.
  std::vector<uint32_t> starts{0};
  if (!dynamic_cast<NtfsFileSystem*>(fs.get())) starts = rootFolders(*fs, 0);
  for (uint32_t start : starts) fs->walkFolderTree(start, [&](uint16_t isFolder, uint32_t ref, uint32_t, uint16_t del, uint16_t,
                                DynString name) -> uint16_t {
    if (isFolder && ref == 0 && name.empty()) {
      ++notices;
    } else {
      ++items;
      if (del) ++deleted;
    }
    return 1;
  });
  double walk = msSince(t0);
  std::printf("walk_ms=%.3f items=%llu deleted=%llu notices=%llu sector_reads=%llu "
              "peak_rss_kb=%ld\n",
              walk, static_cast<unsigned long long>(items),
              static_cast<unsigned long long>(deleted), static_cast<unsigned long long>(notices),
              static_cast<unsigned long long>(vol.src->reads), peakRssKb());
  return 0;
}

// Decodes a file as the copy engine does: every stored compressed unit read sector by sector
// from its pieces and decoded; other sectors read as they are. Nothing is written.
// Returns the bytes produced, or -1.
int64_t decodeFile(NtfsFileSystem& ntfs, uint32_t ref, uint64_t& units, uint64_t& checksum) {
  if (!ntfs.openFile(ref, 0, 0, nullptr)) return -1;
  const uint32_t size = ntfs.currentItem().size;
  uint64_t done = 0;
  uint32_t index = 0;
  std::vector<uint8_t> input, output;
  std::vector<SectorRun> pieces;
  while (done < size) {
    uint32_t unitSectors = 0;
    if (ntfs.compressedUnitAt(index, pieces, unitSectors)) {
      if (!ntfs.readUnitPieces(pieces, input)) return -1;
      output.assign(static_cast<size_t>(unitSectors) * 512 + 1, 0);
      uint32_t limit = static_cast<uint32_t>(
          std::min<uint64_t>(size - done, static_cast<uint64_t>(unitSectors) * 512));
      if (!decompressUnit(output, input, limit)) return -1;
      checksum += output[limit - 1];
      done += limit;
      index += unitSectors;
      ++units;
    } else {
      if (ntfs.readFileSector(index) < 0) return -1;
      checksum += sectorBuffer[0];
      done += std::min<uint64_t>(512, size - done);
      ++index;
    }
  }
  ntfs.closeFile();
  return static_cast<int64_t>(done);
}

// Decodes every file of the folder at `path`.
int benchLznt1(const char* image, const std::string& path) {
  Volume vol(image);
  auto fs = vol.reader();
  auto* ntfs = dynamic_cast<NtfsFileSystem*>(fs.get());
  if (!ntfs || !ntfs->isValid()) return std::fprintf(stderr, "not an NTFS volume\n"), 2;
  uint32_t folder = findPath(*ntfs, path);
  if (folder == 0xFFFFFFFF) return std::fprintf(stderr, "no %s\n", path.c_str()), 2;
  std::vector<uint32_t> files;
  ntfs->readFolder(folder, 0);
  const FolderListing& l = ntfs->folderListing();
  for (uint16_t i = 0; i < l.count; ++i)
    if (!(l.items[i].attributes & kAttrFolder)) files.push_back(l.items[i].ref);
  auto t0 = Clock::now();
  uint64_t bytes = 0, units = 0, checksum = 0;
  for (uint32_t ref : files) {
    int64_t n = decodeFile(*ntfs, ref, units, checksum);
    if (n < 0) return std::fprintf(stderr, "cannot decode record %u\n", ref), 2;
    bytes += static_cast<uint64_t>(n);
  }
  double ms = msSince(t0);
  std::printf("decode_ms=%.3f files=%zu bytes=%llu units=%llu mib_per_s=%.1f checksum=%llu "
              "peak_rss_kb=%ld\n",
              ms, files.size(), static_cast<unsigned long long>(bytes),
              static_cast<unsigned long long>(units), bytes / 1048576.0 / (ms / 1000.0),
              static_cast<unsigned long long>(checksum), peakRssKb());
  return 0;
}

int ntfsInfo(const char* image, const std::string& name) {
  Volume vol(image);
  auto fs = vol.reader();
  if (!fs || !fs->isValid()) return 2;
  std::printf("%u\n", findPath(*fs, name));
  return 0;
}

// The first open of the root (which stores every record), then every page of the folder at
// `path` in order, as the panel reads them while the user scrolls to its end, each timed.
int benchPages(const char* image, const std::string& path) {
  Volume vol(image);
  auto t0 = Clock::now();
  auto fs = vol.reader();
  if (!fs || !fs->isValid()) return std::fprintf(stderr, "not a volume\n"), 2;
  openFolder(*fs, 0);
  double first = msSince(t0);
  uint32_t ref = findPath(*fs, path);
  if (ref == 0xFFFFFFFF) return std::fprintf(stderr, "no %s\n", path.c_str()), 2;
  std::vector<double> pages;
  uint32_t items = 0;
  auto t1 = Clock::now();
  for (uint16_t page = 0;; ++page) {
    auto t = Clock::now();
    uint8_t status = fs->readFolder(ref, page);
    items += fs->itemCount();
    sortListing(fs->folderListing());
    pages.push_back(msSince(t));
    if (status != kFolderPageFull) break;
  }
  double all = msSince(t1);
  std::printf("first_open_ms=%.3f pages=%zu items=%u all_pages_ms=%.3f page_first_ms=%.3f "
              "page_last_ms=%.3f page_median_ms=%.3f page_max_ms=%.3f peak_rss_kb=%ld\n",
              first, pages.size(), items, all, pages.front(), pages.back(), median(pages),
              *std::max_element(pages.begin(), pages.end()), peakRssKb());
  return 0;
}

// Reads the file at `path` sector by sector as the copy engine does (no compressed units).
int benchRead(const char* image, const std::string& path) {
  Volume vol(image);
  auto t0 = Clock::now();
  auto fs = vol.reader();
  if (!fs || !fs->isValid()) return std::fprintf(stderr, "not a volume\n"), 2;
  auto* ntfs = dynamic_cast<NtfsFileSystem*>(fs.get());
  uint32_t ref = findPath(*fs, path);
  if (!ntfs || ref == 0xFFFFFFFF) return std::fprintf(stderr, "no %s\n", path.c_str()), 2;
  double mount = msSince(t0);
  auto t1 = Clock::now();
  if (!ntfs->openFile(ref, 0, 0, nullptr)) return std::fprintf(stderr, "cannot open\n"), 2;
  const uint32_t size = ntfs->currentItem().size;
  const uint32_t count = (size + 511) / 512;
  double open = msSince(t1);
  uint64_t checksum = 0, runs = 0;
  int32_t previous = -2;
  auto t2 = Clock::now();
  for (uint32_t i = 0; i < count; ++i) {
    int32_t sector = ntfs->readFileSector(i);
    if (sector < 0) return std::fprintf(stderr, "read error at %u\n", i), 2;
    if (sector != previous + 1) ++runs;  // the extents met, holes counted apart
    previous = sector;
    for (size_t k = 0; k < 512; k += 64) checksum = checksum * 31 + sectorBuffer[k];
  }
  double read = msSince(t2);
  std::printf("mount_ms=%.3f open_ms=%.3f read_ms=%.3f total_ms=%.3f bytes=%u sectors=%u "
              "extents=%llu checksum=%llu peak_rss_kb=%ld\n",
              mount, open, read, msSince(t0), size, count,
              static_cast<unsigned long long>(runs), static_cast<unsigned long long>(checksum),
              peakRssKb());
  return 0;
}

bool pageHas(const char* text) {
  for (int r = 0; r < kScreenRows; ++r)
    if (rowText(r).find(text) != std::string::npos) return true;
  return false;
}

// Answers the windows of a copy or a scan the way a user who wants everything would: "Continue
// process ?" and the damaged-file question go on, any other window (the summary, a message box)
// is closed with Enter. Each answer is queued only when a window waits for a key, so the Esc
// polls of the work in between see nothing.
class AnsweringConsole : public ScopedFakeConsole {
 public:
  AnsweringConsole() {
    onRead = [this] {
      if (pending() != 0) return;
      if (pageHas("Continue process ?")) {
        ++errors;
        push('y');
      } else if (pageHas("[C]ontinue")) {
        ++damaged;
        push('c');
      } else {
        countSummary();
        push(keyEnter);
      }
    };
  }
  int errors = 0;     // read, write or decompression errors answered with Y
  int damaged = 0;    // files that could not be mapped, answered with C
  int summaries = 0;  // "Copied/restored N of M." boxes
  uint64_t restored = 0, seen = 0;  // their figures added up

 private:
  void countSummary() {
    for (int r = 0; r < kScreenRows; ++r) {
      std::string row = rowText(r);
      size_t at = row.find("Copied/restored ");
      if (at == std::string::npos) continue;
      unsigned long n = 0, m = 0;
      if (std::sscanf(row.c_str() + at, "Copied/restored %lu of %lu.", &n, &m) == 2) {
        ++summaries;
        restored += n;
        seen += m;
      }
      return;
    }
  }
};

// The two copy benchmarks: `copy` copies the opened volume into drive C: (DEST) and returns the
// number of commands it ran, or -1 when nothing was copied; the line printed is the same.
int benchCopy(const char* image, const char* dest,
              const std::function<int64_t(FileSystem&, uint32_t& incomplete)>& copy) {
  Volume vol(image);
  if (!setDosDrive('C', dest)) return std::fprintf(stderr, "bad destination\n"), 2;
  AnsweringConsole keys;
  auto t0 = Clock::now();
  auto fs = vol.reader();
  if (!fs || !fs->isValid()) return std::fprintf(stderr, "not a volume\n"), 2;
  uint32_t incomplete = 0;
  const int64_t folders = copy(*fs, incomplete);
  double ms = msSince(t0);
  if (folders < 0) return std::fprintf(stderr, "nothing copied\n"), 2;
  std::printf("copy_ms=%.3f folders=%lld summaries=%d restored=%llu seen=%llu incomplete=%u "
              "errors=%d damaged=%d sector_reads=%llu peak_rss_kb=%ld\n",
              ms, static_cast<long long>(folders), keys.summaries,
              static_cast<unsigned long long>(keys.restored),
              static_cast<unsigned long long>(keys.seen), incomplete, keys.errors, keys.damaged,
              static_cast<unsigned long long>(vol.src->reads), peakRssKb());
  return 0;
}

// Copies every folder of the root into DEST as the file panel does for Ctrl+C on each of them in
// turn: a command of its own for each, copyFolder with the listing index and the destination path
// that the destination dialog would return ("C:\" and the item's copy name). Each root page is
// read once, as the panel shows it.
int benchCopyTree(const char* image, const char* dest) {
  return benchCopy(image, dest, [](FileSystem& fs, uint32_t&) -> int64_t {
    int64_t folders = 0;
    for (uint16_t page = 0;; ++page) {
      uint8_t status = fs.readFolder(0, page);
      sortListing(fs.folderListing());
      std::vector<uint16_t> picks;
      const FolderListing& l = fs.folderListing();
      for (uint16_t i = 0; i < l.count; ++i)
        if (l.itemIsFolder(i) && !copyNameOf(l, i).empty()) picks.push_back(i);
      // The panel keeps its page while it copies: the cursor moves down and Ctrl+C is pressed
      // on each folder in turn.
      for (uint16_t i : picks) {
        DynString path("C:\\");
        path.append(copyNameOf(fs.folderListing(), i));
        copyFolder(fs, i, path);
        ++folders;
      }
      if (status != kFolderPageFull) break;
    }
    return folders;
  });
}

// Copies the whole volume into DEST as the whole-volume copy does: copyFolderTree of the root
// with the copy windows, into the folder the destination dialog returns for the drive itself
// ("C:", whose content the volume's tree becomes).
int benchCopyVolume(const char* image, const char* dest) {
  return benchCopy(image, dest, [](FileSystem& fs, uint32_t& incomplete) -> int64_t {
    CopyScreen screen;
    CopyOutcome outcome = copyFolderTree(fs, 0, DynString("C:"), CopyItemsOptions{}, screen);
    incomplete = outcome.incomplete;
    return outcome.cancelled ? -1 : 1;
  });
}

// The Extended Disk Scan of DISK, served as hard disk 80h with the geometry the alignment rule
// chooses from the disk itself, from the Drives list built as at start-up.
int benchDiskScan(const char* image) {
  HostDisk* disk = attachWithDriveList(image);
  int entry = -1;
  for (int i = 0; i < driveListCount; ++i)
    if (driveList[i].kind == KindHardDisk) entry = i;
  if (entry < 0) return std::fprintf(stderr, "no hard disk\n"), 2;
  AnsweringConsole keys;
  const uint8_t before = driveListCount;
  const uint64_t hostBefore = disk->hostReads();
  auto t0 = Clock::now();
  uint8_t added = extendedDiskScan(static_cast<uint8_t>(entry));
  double ms = msSince(t0);
  std::printf("scan_ms=%.3f added=%u spt=%u disk_sectors=%llu host_reads=%llu peak_rss_kb=%ld",
              ms, added, physicalDrives[kFirstHardDiskIndex].sectorsPerTrack,
              static_cast<unsigned long long>(driveList[entry].sectorCount),
              static_cast<unsigned long long>(disk->hostReads() - hostBefore), peakRssKb());
  for (int i = before; i < driveListCount; ++i)
    std::printf(" find%d=%02x:%llu:%llu", i - before, driveList[i].partitionType,
                static_cast<unsigned long long>(driveList[i].startSector),
                static_cast<unsigned long long>(driveList[i].sectorCount));
  std::printf("\n");
  return 0;
}

// The Drives list of IMAGE as start-up builds it, one row a line: the row number --row takes,
// the letter --drive takes ("?" for rows without one), kind, partition type, start, length.
int listDrives(const char* image) {
  attachWithDriveList(image);
  for (int i = 0; i < driveListCount; ++i) {
    const DriveListEntry& e = driveList[i];
    std::printf("row=%d letter=%c kind=%u type=%02x start=%llu length=%llu\n", i, letterOf(e),
                e.kind, e.partitionType, static_cast<unsigned long long>(e.startSector),
                static_cast<unsigned long long>(e.sectorCount));
  }
  return 0;
}

bool parseNumber(const char* text, uint32_t& out) {
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (end == text || *end != 0 || v > 0xFFFFFFFFull || text[0] == '-') return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// Takes the volume options from argv (wherever they stand) and leaves the rest in `rest`.
bool parseVolumeOptions(int argc, char** argv, std::vector<char*>& rest) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool takesValue = a == "--start" || a == "--length" || a == "--row" || a == "--drive";
    if (!takesValue) {
      rest.push_back(argv[i]);
      continue;
    }
    if (i + 1 >= argc) return std::fprintf(stderr, "%s needs a value\n", a.c_str()), false;
    const char* v = argv[++i];
    uint32_t n = 0;
    if (a == "--drive") {
      if (!std::isalpha(static_cast<unsigned char>(v[0])) ||
          (v[1] != 0 && !(v[1] == ':' && v[2] == 0)))
        return std::fprintf(stderr, "bad drive %s (a letter such as C:)\n", v), false;
      choice.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(v[0])));
    } else if (!parseNumber(v, n) || (a == "--length" && n == 0)) {
      return std::fprintf(stderr, "bad %s %s\n", a.c_str(), v), false;
    } else if (a == "--start") {
      choice.atPlace = true;
      choice.start = n;
    } else if (a == "--length") {
      choice.length = n;
    } else {
      choice.row = static_cast<int>(n);
    }
  }
  int ways = (choice.atPlace || choice.length != 0) + (choice.row >= 0) + (choice.letter != 0);
  if (ways > 1)
    return std::fprintf(stderr, "give one of --start/--length, --row and --drive\n"), false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  if (!parseVolumeOptions(argc, argv, args)) return 2;
  if (args.size() < 2) {
    std::fprintf(stderr,
                 "usage: kv_bench MODE IMAGE [ARG] [--start SECTOR [--length SECTORS] | --row N "
                 "| --drive C:]\n");
    return 2;
  }
  const std::string mode = args[0];
  const char* image = args[1];
  const bool hasArg = args.size() > 2;
  const char* arg = hasArg ? args[2] : nullptr;
  if (mode == "ntfs-open" || mode == "fat-open") return benchOpen(image, hasArg ? std::atoi(arg) : 20);
  if (mode == "ntfs-walk" || mode == "fat-walk") return benchWalk(image);
  if (mode == "ntfs-lznt1" && hasArg) return benchLznt1(image, arg);
  if (mode == "ntfs-info" && hasArg) return ntfsInfo(image, arg);
  if (mode == "ntfs-pages" && hasArg) return benchPages(image, arg);
  if (mode == "ntfs-read" && hasArg) return benchRead(image, arg);
  if (mode == "copy-tree" && hasArg) return benchCopyTree(image, arg);
  if (mode == "copy-volume" && hasArg) return benchCopyVolume(image, arg);
  if (mode == "disk-scan") return benchDiskScan(image);
  if (mode == "drives") return listDrives(image);
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
