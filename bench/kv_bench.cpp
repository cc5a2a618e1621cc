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
//   kv_bench disk-scan DISK                  the Extended Disk Scan of DISK as hard disk 80h
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "disk/geometry.h"
#include "disk/partition.h"
#include "disk/partition_scan.h"
#include "disk/physical_drive.h"
#include "disk/sector_source.h"
#include "fs/boot_recognition.h"
#include "fs/fat_file_system.h"
#include "fs/lznt1.h"
#include "fs/ntfs_file_system.h"
#include "platform/dos_host.h"
#include "platform/fake_console.h"
#include "platform/host_bios_disk.h"
#include "recovery/copy_screen.h"
#include "recovery/file_panel.h"
#include "recovery/folder_listing.h"
#include "shell/drive_list.h"
#include "shell/folder_scan_progress.h"
#include "shell/scan_screen.h"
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

// The drive's sector source, counting the sectors the reader asks for.
class CountingSource : public FoundPartitionSource {
 public:
  CountingSource() : FoundPartitionSource(kFirstHardDiskIndex, 0) {}
  uint16_t readSector(uint32_t n) override {
    ++reads;
    return FoundPartitionSource::readSector(n);
  }
  uint64_t reads = 0;
};

// The image as hard disk 80h (drive index 2), the volume starting at its sector 0.
uint32_t attachImage(const char* path) {
  HostDiskOpenResult r = HostDisk::open(path);
  if (!r.disk) {
    std::fprintf(stderr, "%s\n", r.error.c_str());
    std::exit(2);
  }
  bios.setHardDisk(0, std::move(r.disk), HostGeometry{255, 63});
  setBiosDisk(&bios);
  resetPhysicalDrives();
  detectPhysicalDrives();
  return physicalDrives[kFirstHardDiskIndex].totalSectors;
}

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

std::unique_ptr<FileSystem> makeReader(SectorSource& src, uint32_t sectors) {
  if (src.readSector(0) != 0) return nullptr;
  uint32_t claimed = 0;
  switch (partitionClass(recogniseBootSector(claimed, 1))) {
    case ClassNtfs:
      return std::make_unique<NtfsFileSystem>(&src, sectors, makeScanProgressDisplay(8, 20));
    case ClassFat12:
      return std::make_unique<Fat12FileSystem>(&src);
    case ClassFat16:
      return std::make_unique<Fat16FileSystem>(&src);
    case ClassFat32:
      return std::make_unique<Fat32FileSystem>(&src);
    default:
      return nullptr;
  }
}

int benchOpen(const char* image, int laterOpens) {
  uint32_t sectors = attachImage(image);
  CountingSource src;
  auto t0 = Clock::now();
  auto fs = makeReader(src, sectors);
  if (!fs || !fs->isValid()) return std::fprintf(stderr, "not a volume\n"), 2;
  double mount = msSince(t0);
  auto t1 = Clock::now();
  uint32_t rootItems = openFolder(*fs, 0);
  double first = msSince(t1);
  double firstTotal = msSince(t0);
  const uint64_t firstReads = src.reads;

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
  const uint64_t laterReads = src.reads - firstReads;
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
  uint32_t sectors = attachImage(image);
  CountingSource src;
  auto t0 = Clock::now();
  auto fs = makeReader(src, sectors);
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
              static_cast<unsigned long long>(src.reads), peakRssKb());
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
  uint32_t sectors = attachImage(image);
  CountingSource src;
  auto fs = makeReader(src, sectors);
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
  uint32_t sectors = attachImage(image);
  CountingSource src;
  auto fs = makeReader(src, sectors);
  if (!fs || !fs->isValid()) return 2;
  std::printf("%u\n", findPath(*fs, name));
  return 0;
}

// The first open of the root (which stores every record), then every page of the folder at
// `path` in order, as the panel reads them while the user scrolls to its end, each timed.
int benchPages(const char* image, const std::string& path) {
  uint32_t sectors = attachImage(image);
  CountingSource src;
  auto t0 = Clock::now();
  auto fs = makeReader(src, sectors);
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
  uint32_t sectors = attachImage(image);
  CountingSource src;
  auto t0 = Clock::now();
  auto fs = makeReader(src, sectors);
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

// Copies every folder of the root into DEST as the file panel does for Ctrl+C on each of them in
// turn: the copy engine reset, copyFolder with the listing index and the destination path that
// the destination dialog would return ("C:\" and the item's copy name). Each root page is read
// once, as the panel shows it.
int benchCopyTree(const char* image, const char* dest) {
  uint32_t sectors = attachImage(image);
  CountingSource src;
  if (!setDosDrive('C', dest)) return std::fprintf(stderr, "bad destination\n"), 2;
  AnsweringConsole keys;
  auto t0 = Clock::now();
  auto fs = makeReader(src, sectors);
  if (!fs || !fs->isValid()) return std::fprintf(stderr, "not a volume\n"), 2;
  uint64_t folders = 0;
  for (uint16_t page = 0;; ++page) {
    uint8_t status = fs->readFolder(0, page);
    sortListing(fs->folderListing());
    std::vector<uint16_t> picks;
    const FolderListing& l = fs->folderListing();
    for (uint16_t i = 0; i < l.count; ++i)
      if (l.itemIsFolder(i) && !copyNameOf(l, i).empty()) picks.push_back(i);
    // The panel keeps its page while it copies: the cursor moves down and Ctrl+C is pressed on
    // each folder in turn.
    for (uint16_t i : picks) {
      DynString path("C:\\");
      path.append(copyNameOf(fs->folderListing(), i));
      resetCopyEngine();
      copyFolder(*fs, i, path);
      ++folders;
    }
    if (status != kFolderPageFull) break;
  }
  double ms = msSince(t0);
  std::printf("copy_ms=%.3f folders=%llu summaries=%d restored=%llu seen=%llu errors=%d "
              "damaged=%d sector_reads=%llu peak_rss_kb=%ld\n",
              ms, static_cast<unsigned long long>(folders), keys.summaries,
              static_cast<unsigned long long>(keys.restored),
              static_cast<unsigned long long>(keys.seen), keys.errors,
              keys.damaged, static_cast<unsigned long long>(src.reads), peakRssKb());
  return 0;
}

// The Extended Disk Scan of DISK, served as hard disk 80h with the geometry the alignment rule
// chooses from the disk itself, from the Drives list built as at start-up.
int benchDiskScan(const char* image) {
  HostDiskOpenResult r = HostDisk::open(image);
  if (!r.disk) return std::fprintf(stderr, "%s\n", r.error.c_str()), 2;
  HostDisk* disk = r.disk.get();
  bios.setHardDisk(0, std::move(r.disk));
  applyAlignmentGeometry(bios);
  setBiosDisk(&bios);
  resetPhysicalDrives();
  resetLogicalDriveTable();
  resetDriveList();
  if (!buildDriveList()) return std::fprintf(stderr, "no drive list\n"), 2;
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
  std::printf("scan_ms=%.3f added=%u spt=%u disk_sectors=%u host_reads=%llu peak_rss_kb=%ld",
              ms, added, physicalDrives[kFirstHardDiskIndex].sectorsPerTrack,
              driveList[entry].sectorCount,
              static_cast<unsigned long long>(disk->hostReads() - hostBefore), peakRssKb());
  for (int i = before; i < driveListCount; ++i)
    std::printf(" find%d=%02x:%u:%u", i - before, driveList[i].partitionType,
                driveList[i].startSector, driveList[i].sectorCount);
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kv_bench MODE IMAGE [ARG]\n");
    return 2;
  }
  std::string mode = argv[1];
  if (mode == "ntfs-open" || mode == "fat-open") return benchOpen(argv[2], argc > 3 ? std::atoi(argv[3]) : 20);
  if (mode == "ntfs-walk" || mode == "fat-walk") return benchWalk(argv[2]);
  if (mode == "ntfs-lznt1" && argc > 3) return benchLznt1(argv[2], argv[3]);
  if (mode == "ntfs-info" && argc > 3) return ntfsInfo(argv[2], argv[3]);
  if (mode == "ntfs-pages" && argc > 3) return benchPages(argv[2], argv[3]);
  if (mode == "ntfs-read" && argc > 3) return benchRead(argv[2], argv[3]);
  if (mode == "copy-tree" && argc > 3) return benchCopyTree(argv[2], argv[3]);
  if (mode == "disk-scan") return benchDiskScan(argv[2]);
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
