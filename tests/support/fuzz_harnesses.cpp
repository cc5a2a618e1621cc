#include "support/fuzz_harnesses.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "base/bytes.h"
#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "disk/sector_source.h"
#include "disk/boot_recognition.h"
#include "disk/gpt.h"
#include "fs/fat_boot.h"
#include "fs/fat_file_system.h"
#include "fs/lznt1.h"
#include "fs/exfat_file_system.h"
#include "fs/ext_file_system.h"
#include "fs/ntfs_file_system.h"
#include "platform/bios_disk.h"
#include "recovery/deep_scan.h"
#include "recovery/folder_listing.h"
#include "search/search_engine.h"
#include "ui/screen.h"
#include "base/unicode_text.h"
#include "platform/console.h"
#include "shell/drive_list.h"

namespace kv::fuzz {

// A broken invariant is a finding: report it and stop, so the fuzzer keeps the input.
#define KV_FUZZ_CHECK(cond)                                                          \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)

namespace {

// Work limits of the harnesses themselves, so one input stays quick; the readers' own bounds
// are what is under test, these only keep a sound but large volume from taking seconds.
constexpr uint32_t kMaxPages = 300;
constexpr uint32_t kMaxFileSectorsRead = 4096;
constexpr uint32_t kMaxOpenedItems = 64;
// From this call on, the callbacks return 0, which asks the reader to stop.
constexpr uint32_t kMaxCallbacks = 200000;
constexpr uint32_t kMaxUnitsDecoded = 8;
constexpr uint32_t kMaxUnitSectors = 2048;  // 16 clusters of 64 KiB
// Far beyond any bounded walk over an input of at most a few megabytes: reaching it means a
// loop that does not end.
constexpr uint64_t kReadTripwire = 20'000'000;

using Sector = std::array<uint8_t, 512>;

// A disk described by its exceptions: sectors not in the map read as zeros. The meaning of args
// differs between harnesses.
struct FuzzInput {
  uint32_t sectorCount = 0;
  std::array<uint32_t, 3> args{};
  std::unordered_map<uint32_t, Sector> sectors;
};

// Input shorter than the header gives a disk of 0 sectors, on which every read fails.
FuzzInput parseInput(const uint8_t* data, size_t size) {
  FuzzInput in;
  std::span<const uint8_t> bytes(data, size);
  if (size < kFuzzHeaderSize) return in;
  in.sectorCount = le32(bytes, 0);
  for (int i = 0; i < 3; ++i) in.args[i] = le32(bytes, 4 + 4 * i);
  // A record is a 4-byte sector number followed by its data. The last one may be cut short: 14
  // remaining bytes give a number, 10 data bytes and 502 zeros, while fewer than 4 are ignored.
  for (size_t at = kFuzzHeaderSize; at + 4 <= size; at += kFuzzRecordSize) {
    uint32_t n = le32(bytes, at);
    Sector s{};
    size_t len = std::min<size_t>(512, size - at - 4);
    std::memcpy(s.data(), data + at + 4, len);
    // When a sector number occurs twice, the later record wins.
    in.sectors[n] = s;
  }
  return in;
}

// A volume of `sectorCount` sectors: listed sectors as given, the others zero.
class SparseSource : public SectorSource {
 public:
  explicit SparseSource(const FuzzInput& in) : in_(in) {}
  uint16_t readOne(uint64_t n, std::span<uint8_t> out) override {
    KV_FUZZ_CHECK(++reads_ < kReadTripwire);
    std::fill(out.begin(), out.end(), uint8_t{0});
    if (n >= in_.sectorCount) return kBiosSectorNotFound;
    auto it = in_.sectors.find(n);
    if (it != in_.sectors.end()) std::copy(it->second.begin(), it->second.end(), out.begin());
    return 0;
  }

 private:
  const FuzzInput& in_;
  uint64_t reads_ = 0;
};

// Hard disks 80h-83h over the input: the top two bits of a record's sector number pick the disk.
// arg1 bits 0-1 choose the sectors per track of 48h (2048, 63, 1, 0), bit 8 hides the
// extensions so the disks are read by CHS.
class SparseBios : public BiosDiskService {
 public:
  explicit SparseBios(const FuzzInput& in) : in_(in) {
    // A disk exists once a record names it: number 40000005h creates disk 81h and is its sector 5.
    // Disks without records report not ready.
    for (const auto& [n, s] : in.sectors) present_[n >> 30] = true;
    static constexpr uint32_t kTracks[] = {2048, 63, 1, 0};
    spt_ = kTracks[in.args[1] & 3];
    extensions_ = (in.args[1] & 0x100) == 0;
  }

  bool extensionsPresent(uint8_t drive) override { return disk(drive) >= 0 && extensions_; }

  uint8_t getDriveParameters(uint8_t drive, std::span<uint8_t, 26> table) override {
    if (disk(drive) < 0) return kBiosNotReady;
    if (!extensions_) return kBiosBadCommand;
    put16(table, kEdpSize, kEdpTableSize);
    put16(table, kEdpFlags, 0);
    // With 0 sectors per track the product is 0 and the table reports 0 cylinders, which avoids a
    // division by zero here. With 2048 a cylinder has 522240 sectors.
    uint64_t perCylinder = uint64_t{255} * spt_;
    put32(table, kEdpCylinders,
          perCylinder ? static_cast<uint32_t>(in_.sectorCount / perCylinder) : 0);
    put32(table, kEdpHeads, 255);
    put32(table, kEdpSectorsPerTrack, spt_);
    put64(table, kEdpSectorCount, in_.sectorCount);
    put16(table, kEdpBytesPerSector, 512);
    return kBiosOk;
  }

  // Packs the last cylinder, sector and head as the BIOS does, with bits 8-9 of the cylinder in
  // the top of CL. For 8032500 sectors, 8032500 / 16065 = 500, so the last cylinder is 499 (1F3h),
  // CH is F3h and CL is 7Fh.
  BiosGeometryRegs getGeometry(uint8_t drive) override {
    if (disk(drive) < 0) return {0, 0, 0, true};
    uint32_t cylinders = std::clamp<uint32_t>(in_.sectorCount / (255 * 63), 1, 1024) - 1;
    return {static_cast<uint8_t>(cylinders & 0xFF),
            static_cast<uint8_t>(63 | ((cylinders >> 8) & 3) << 6), 254, false};
  }

  uint8_t readChs(uint8_t drive, uint8_t ch, uint8_t cl, uint8_t dh,
                  std::span<uint8_t> buffer) override {
    uint32_t cylinder = ch | ((cl & 0xC0u) << 2);
    uint32_t sector = cl & 0x3Fu;
    if (sector == 0 || sector > 63 || dh > 254) return kBiosSectorNotFound;
    return readExtended(drive, (uint64_t{cylinder} * 255 + dh) * 63 + sector - 1, buffer);
  }

  uint8_t readExtended(uint8_t drive, uint64_t lba, std::span<uint8_t> buffer) override {
    KV_FUZZ_CHECK(++reads_ < kReadTripwire);
    int d = disk(drive);
    if (d < 0) return kBiosNotReady;
    if (lba >= in_.sectorCount || lba >= (uint64_t{1} << 30)) return kBiosSectorNotFound;
    std::fill(buffer.begin(), buffer.end(), uint8_t{0});
    auto it = in_.sectors.find(static_cast<uint32_t>(lba) | static_cast<uint32_t>(d) << 30);
    if (it != in_.sectors.end()) std::memcpy(buffer.data(), it->second.data(), 512);
    return kBiosOk;
  }

 private:
  // Gives the disk's number from 0 to 3, or -1 for a drive outside 80h-83h or one that no record
  // names.
  int disk(uint8_t drive) const {
    if (drive < 0x80 || drive > 0x83 || !present_[drive - 0x80]) return -1;
    return drive - 0x80;
  }

  const FuzzInput& in_;
  std::array<bool, 4> present_{};
  uint32_t spt_ = 2048;
  bool extensions_ = true;
  uint64_t reads_ = 0;
};

// Installs the service for one input and puts the disk model back to empty afterwards.
class BiosScope {
 public:
  // Declare it after the service it installs. It is then destroyed first, and the global pointer
  // is cleared while the service still exists.
  explicit BiosScope(BiosDiskService& bios) {
    setBiosDisk(&bios);
    resetPhysicalDrives();
    resetLogicalDriveTable();
    resetDriveList();
  }
  ~BiosScope() {
    setBiosDisk(nullptr);
    resetPhysicalDrives();
    resetLogicalDriveTable();
    resetDriveList();
  }
};

// Holds for the table whatever the input: an occupied slot refers to a hard disk and has a type
// classed above extended, so an extended partition never takes a slot itself.
void checkLogicalDrives() {
  int used = 0;
  for (int slot = kFirstHardDiskSlot; slot < kLogicalDriveCount; ++slot) {
    const LogicalDrive& ld = logicalDrives[slot];
    if (!ld.present) continue;
    ++used;
    KV_FUZZ_CHECK(ld.driveIndex >= kFirstHardDiskIndex && ld.driveIndex < kPhysicalDriveCount);
    KV_FUZZ_CHECK(partitionClass(ld.partitionType) > ClassExtended);
  }
  // Partitions may be counted as beyond Z only when every hard disk slot is taken.
  KV_FUZZ_CHECK(partitionsBeyondZ() == 0 || used == kLogicalDriveCount - kFirstHardDiskSlot);
}

void checkListing(const FolderListing& l) { KV_FUZZ_CHECK(l.count <= kListingPageSize); }

// Every page of a folder until the reader reports the end or an error.
void readAllPages(FileSystem& fs, uint32_t ref, bool deleted) {
  // A full page means that more may follow, and another status ends the folder. The page limit
  // ends it even if the reader keeps reporting full pages.
  for (uint32_t page = 0; page < kMaxPages; ++page) {
    uint8_t status = deleted ? fs.readDeletedFolder(ref, static_cast<uint16_t>(page))
                             : fs.readFolder(ref, static_cast<uint16_t>(page));
    KV_FUZZ_CHECK(status <= kFolderPageFull);
    checkListing(fs.folderListing());
    for (uint16_t i = 0; i < fs.itemCount(); ++i) {
      (void)fs.folderListing().displayName(i);
      (void)formatItemRow(fs.folderListing(), i, i & 1);
    }
    if (status != kFolderPageFull) return;
  }
}

// Reads a stored compression unit and decodes it the way the copy engine does: buffers one
// byte longer than the stored sectors and the unit, both cleared.
uint64_t storedSectors(const std::vector<SectorRun>& pieces) {
  // Summed in 64 bits, as two runs with large 32-bit counts could wrap a 32-bit total to a small
  // number and slip past the comparisons with the unit size.
  uint64_t total = 0;
  for (const SectorRun& piece : pieces) total += piece.count;
  return total;
}

void decodeUnit(FileSystem& fs, const std::vector<SectorRun>& pieces, uint32_t unitSectors) {
  // Checked before the buffer is allocated: the unit size comes from the volume, and this keeps
  // the output at 1 MiB plus the spare byte.
  if (unitSectors > kMaxUnitSectors) return;
  std::vector<uint8_t> in;
  std::vector<uint8_t> out(size_t{unitSectors} * 512 + 1, 0);
  if (!fs.readUnitPieces(pieces, in)) return;
  uint16_t r = decompressUnit(out, in, unitSectors * 512);
  KV_FUZZ_CHECK(r <= 1);
}

// Opens a file and reads its map: the first sectors and the last ones.
void readWholeFile(FileSystem& fs, uint32_t ref, uint32_t size, uint16_t deleted) {
  uint32_t calls = 0;
  ProgressCallback progress = [&calls](uint16_t percent) -> uint16_t {
    KV_FUZZ_CHECK(percent <= 100);
    return ++calls < kMaxCallbacks ? 1 : 0;
  };
  // A result of 0 means the file was not opened, and the reader must then not report an open file.
  if (fs.openFile(ref, size, deleted, progress) == 0) {
    KV_FUZZ_CHECK(!fs.fileOpen());
    return;
  }
  // Rounds up in 64 bits, because a size near 2^32 would overflow when 511 is added. A size of
  // 1025 gives 3 sectors.
  uint32_t sectors = static_cast<uint32_t>((uint64_t{size} + 511) / 512);
  uint32_t head = std::min(sectors, kMaxFileSectorsRead);
  uint32_t units = 0;
  auto readOne = [&fs, &units](uint32_t i) {
    // Sectors from 2^31 on come back as negative numbers; only -1 means failure.
    (void)fs.readFileSector(i);
    std::vector<SectorRun> pieces;
    uint32_t unit = 0;
    if (fs.compressedUnitAt(i, pieces, unit)) {
      // A unit counts as compressed only if it stores fewer sectors than it expands to.
      KV_FUZZ_CHECK(storedSectors(pieces) < unit);
      // Every compressed unit found is counted and checked, but only the first 8 are decoded.
      if (++units <= kMaxUnitsDecoded) decodeUnit(fs, pieces, unit);
    }
  };
  for (uint32_t i = 0; i < head; ++i) readOne(i);
  // Starts no earlier than `head`, so no sector is read twice. A file of 10000 sectors is read at
  // 0 to 4095 and 9936 to 9999.
  for (uint32_t i = std::max(head, sectors > 64 ? sectors - 64 : 0); i < sectors; ++i) readOne(i);
  // One sector past the end and the highest index: both must return without harm, whatever value
  // they give.
  readOne(sectors);
  readOne(0xFFFFFFFFu);
  fs.closeFile();
  // A closed file must answer -1 and not data from the map it had.
  KV_FUZZ_CHECK(fs.readFileSector(0) == -1);
}

// The counter is captured by reference and must outlive the callback. Taking the length of the
// name makes the callback use the string it was given.
WalkCallback countingWalk(uint32_t& calls) {
  return [&calls](uint16_t isFolder, uint32_t, uint32_t, uint16_t deleted, uint16_t compressed,
                  DynString name) -> uint16_t {
    KV_FUZZ_CHECK(isFolder <= 1 && deleted <= 1 && compressed <= 1);
    (void)name.length();
    return ++calls < kMaxCallbacks ? 1 : 0;
  };
}

SearchCallback countingSearch(uint32_t& calls) {
  return [&calls](uint16_t, uint16_t isFolder, uint32_t, uint16_t deleted, uint32_t, uint16_t,
                  uint16_t, DynString name, DynString path) -> uint16_t {
    KV_FUZZ_CHECK(isFolder <= 1 && deleted <= 1);
    (void)name.length();
    (void)path.length();
    return ++calls < kMaxCallbacks ? 1 : 0;
  };
}

// Cells as the screen takes them: every base a character the terminal is sent (narrow or wide,
// the cut mark, the unshown mark) and every wide one followed by its right half; marks joined
// to a base are combining ones. `width` is the number of cells asked for (-1: any).
void checkCells(const std::vector<TextCell>& cells, int width) {
  if (width >= 0) KV_FUZZ_CHECK(static_cast<int>(cells.size()) == width);
  for (size_t i = 0; i < cells.size(); ++i) {
    const char32_t c = cells[i].ch;
    if (c == kWideRightHalf) {
      KV_FUZZ_CHECK(i > 0 && charClass(cells[i - 1].ch) == CharClass::wide);
      continue;
    }
    const CharClass k = charClass(c);
    KV_FUZZ_CHECK(k == CharClass::narrow || k == CharClass::wide || c == kUnshownMark);
    if (k == CharClass::wide) KV_FUZZ_CHECK(i + 1 < cells.size() && cells[i + 1].ch == kWideRightHalf);
    for (char32_t m : cells[i].marks) KV_FUZZ_CHECK(m == 0 || charClass(m) == CharClass::combining);
  }
}

// A name through every layout of the screen and the cell writer: whole, fitted to `width` (cut
// with a mark at its end or, for a path, at its start), and written into a window.
void exerciseName(std::string_view name, int width) {
  const std::vector<TextCell> whole = textCells(name);
  checkCells(whole, -1);
  KV_FUZZ_CHECK(static_cast<int>(whole.size()) == textWidth(name));
  const bool cut = textWidth(name) > width;
  const std::vector<TextCell> fitted = fitCells(name, width);
  checkCells(fitted, width);
  // The mark ends a cut name, or stands before one space where a wide character would straddle.
  if (cut && width > 0)
    KV_FUZZ_CHECK(fitted.back().ch == kCutMark ||
                  (width >= 2 && fitted[width - 2].ch == kCutMark && fitted.back().ch == U' '));
  const std::vector<TextCell> end = fitCellsKeepingEnd(name, width);
  checkCells(end, width);
  if (cut && width > 0)
    KV_FUZZ_CHECK(end.front().ch == kCutMark ||
                  (width >= 2 && end[0].ch == U' ' && end[1].ch == kCutMark));
  const std::vector<TextCell> path = pathCells(name, width);
  checkCells(path, -1);
  KV_FUZZ_CHECK(static_cast<int>(path.size()) <= width);

  const bool wasUnicode = unicodeCells();
  setUnicodeCells(true);
  {
    TextWindow window(0, 0, kScreenCols, 3, 0x07, frameDouble, DynString());
    window.writeName(name, DynString("?"), 1, 1, std::min(width, kScreenCols - 2), 0x07);
    window.writeTitle(path, 0x07);
    std::vector<TextCell> row(screenText.begin() + kScreenCols + 1,
                              screenText.begin() + kScreenCols + 1 + std::min(width, kScreenCols - 2));
    for (TextCell& c : row)
      if (c.ch == 0) c.ch = U' ';  // a cell the code page shows
    checkCells(row, -1);
  }
  setUnicodeCells(wasUnicode);
}

// Everything a reader offers: the root's pages, a fuzzed folder ref, every item of the root's
// first page opened or listed, the walk, the search and the region arithmetic.
void exerciseReader(FileSystem& fs, const FuzzInput& in) {
  const uint32_t ref = in.args[1];
  readAllPages(fs, 0, false);
  FolderListing root = fs.folderListing();
  readAllPages(fs, ref, false);
  readAllPages(fs, ref, true);
  (void)fs.isFolderIntact(ref);

  // The names a volume holds, as the long-name view and the dialogs lay them out.
  for (uint16_t i = 0; i < root.count; ++i) exerciseName(root.unicodePathName(i), 36);

  uint32_t opened = 0;
  for (uint16_t i = 0; i < root.count && opened < kMaxOpenedItems; ++i, ++opened) {
    const FolderItem& item = root.items[i];
    uint16_t deleted = (item.attributes & kAttrDeleted) ? 1 : 0;
    if (item.attributes & kAttrFolder) {
      readAllPages(fs, root.itemRef(i), deleted != 0);
      uint32_t calls = 0;
      fs.walkFolderTree(root.itemRef(i), countingWalk(calls));
    } else {
      readWholeFile(fs, root.itemRef(i), item.size, deleted);
    }
  }
  readWholeFile(fs, ref, in.args[2], (in.args[0] >> 8) & 1);

  uint32_t calls = 0;
  fs.walkFolderTree(ref, countingWalk(calls));
  calls = 0;
  fs.walkFolderTree(0, countingWalk(calls));
  calls = 0;
  fs.searchVolume(countingSearch(calls));
  (void)fs.clusterToSector(ref);
  (void)fs.sectorToCluster(ref);
  (void)fs.nextCluster(ref);
}

}  // namespace

// The inverse of parseInput(): the same little-endian header and records, so a disk built in code
// can be fed to the harnesses that parse one.
std::vector<uint8_t> FuzzDiskBuilder::bytes() const {
  std::vector<uint8_t> out(kFuzzHeaderSize);
  put32(out, 0, sectorCount);
  for (int i = 0; i < 3; ++i) put32(out, 4 + 4 * i, args[i]);
  for (const auto& [n, s] : sectors) {
    size_t at = out.size();
    out.resize(at + kFuzzRecordSize);
    put32(out, at, n);
    std::memcpy(out.data() + at + 4, s.data(), 512);
  }
  return out;
}

int fuzzPartitions(const uint8_t* data, size_t size) {
  FuzzInput in = parseInput(data, size);
  SparseBios bios(in);
  BiosScope scope(bios);
  buildLogicalDriveTable();
  checkLogicalDrives();
  // The first sector of each drive is read as well, so the start positions computed from the
  // partition tables are put to use.
  for (int slot = kFirstHardDiskSlot; slot < kLogicalDriveCount; ++slot)
    if (logicalDrives[slot].present) (void)readLogicalSector(static_cast<uint8_t>(slot), 0);
  return 0;
}

int fuzzDriveList(const uint8_t* data, size_t size) {
  FuzzInput in = parseInput(data, size);
  SparseBios bios(in);
  BiosScope scope(bios);
  buildDriveList();
  checkLogicalDrives();
  KV_FUZZ_CHECK(driveListCount <= kDriveListMaxEntries);
  for (int i = 0; i < driveListCount; ++i) {
    const DriveListEntry& e = driveList[i];
    KV_FUZZ_CHECK(e.kind <= KindPartitionInExtended);
    if (e.kind == KindLogical || e.kind == KindLogicalInExtended)
      KV_FUZZ_CHECK(e.index < kLogicalDriveCount && logicalDrives[e.index].present);
    else
      KV_FUZZ_CHECK(e.index < kPhysicalDriveCount);
    KV_FUZZ_CHECK(!driveRowText(static_cast<uint8_t>(i)).empty());
  }
  return 0;
}

int fuzzGpt(const uint8_t* data, size_t size) {
  FuzzInput in = parseInput(data, size);
  // arg0 gives the disk size its high 32 bits, so tables of disks past 2^32 sectors are met.
  const uint64_t diskSectors = in.sectorCount | (uint64_t{in.args[0]} << 32);
  uint64_t reads = 0;
  GptTable t = readGpt(diskSectors, [&](uint64_t lba, std::span<uint8_t> out) {
    KV_FUZZ_CHECK(lba < diskSectors);
    ++reads;
    std::fill(out.begin(), out.end(), 0);
    if (lba > UINT32_MAX) return true;
    auto it = in.sectors.find(static_cast<uint32_t>(lba));
    if (it != in.sectors.end()) std::copy(it->second.begin(), it->second.end(), out.begin());
    return true;
  });
  // Two headers and two arrays of at most kGptMaxArrayBytes.
  KV_FUZZ_CHECK(reads <= 2 + 2 * (kGptMaxArrayBytes / 512));
  KV_FUZZ_CHECK(t.entries.size() <= kGptMaxEntryCount);
  if (!t.valid()) KV_FUZZ_CHECK(t.entries.empty());
  for (const GptEntry& e : t.entries) {
    if (e.check == GptEntryCheck::ok)
      KV_FUZZ_CHECK(e.firstLba <= e.lastLba && e.lastLba < diskSectors &&
                    e.firstLba >= t.header.firstUsableLba && e.lastLba <= t.header.lastUsableLba);
    KV_FUZZ_CHECK(gptEntryName(e).length() <= kGptNameUnits);
    (void)gptTypeName(e.typeGuid);
  }
  return 0;
}

int fuzzBootSector(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  uint64_t count = 0;
  if (size < 512) {
    KV_FUZZ_CHECK(recogniseBootSector(bytes, count, 0) == kRecognisedNone);
    return 0;
  }
  for (size_t at = 0; at + 512 <= size && at < 8 * 512; at += 512) {
    std::span<const uint8_t> s = bytes.subspan(at, 512);
    for (uint16_t lba = 0; lba < 2; ++lba) {
      uint8_t type = recogniseBootSector(s, count, lba);
      KV_FUZZ_CHECK(type == kRecognisedNone || partitionClass(type) != ClassNone);
    }
    (void)checkExtendedBootRecord(s);
    FatBootSector boot = decodeFatBootSector(s);
    (void)checkFatBootSector(boot);
    (void)fatLabelOf(boot);
    FatVolumeParams p = FatVolumeParams::fromBootSector(boot);
    p.applyFat32Fields(boot);
    KV_FUZZ_CHECK(p.clusterCount() <= kMaxClusterCount);
    std::copy(s.begin(), s.end(), sectorBuffer.begin());
    (void)recogniseBootSector(count, 1);
  }
  return 0;
}

int fuzzFat(const uint8_t* data, size_t size) {
  FuzzInput in = parseInput(data, size);
  SparseSource source(in);
  std::unique_ptr<FatFileSystem> fs;
  // Values 2 and 3 both select FAT32. The type is forced by the input and not detected, so a
  // reader can meet a boot sector of another type.
  switch (in.args[0] & 3) {
    case 0: fs = std::make_unique<Fat12FileSystem>(&source); break;
    case 1: fs = std::make_unique<Fat16FileSystem>(&source); break;
    default: fs = std::make_unique<Fat32FileSystem>(&source); break;
  }
  if (!fs->isValid()) return 0;
  KV_FUZZ_CHECK(fs->volumeParams().clusterCount() <= kMaxClusterCount);
  exerciseReader(*fs, in);
  return 0;
}

int fuzzExfat(const uint8_t* data, size_t size) {
  FuzzInput in = parseInput(data, size);
  SparseSource source(in);
  ExfatFileSystem fs(&source);
  if (!fs.isValid()) return 0;
  KV_FUZZ_CHECK(fs.bootRegionSector() == 0 || fs.bootRegionSector() == 12);
  KV_FUZZ_CHECK(fs.sectorsPerCluster() >= 1 && fs.sectorsPerCluster() <= 65536);
  exerciseReader(fs, in);
  // Every item the walks met, by its reference: items of deleted folders and deep ones too.
  for (uint32_t ref = 1; ref < kMaxOpenedItems; ++ref) {
    readAllPages(fs, ref, (ref & 1) != 0);
    readWholeFile(fs, ref, 0, ref & 1);
  }
  return 0;
}

int fuzzExt(const uint8_t* data, size_t size) {
  FuzzInput in = parseInput(data, size);
  SparseSource source(in);
  ExtFileSystem fs(&source);
  if (!fs.isValid()) return 0;
  // Blocks of 1 KiB to 64 KiB.
  KV_FUZZ_CHECK(fs.sectorsPerCluster() >= 2 && fs.sectorsPerCluster() <= 128);
  exerciseReader(fs, in);
  // The folder of lost inodes, and what it offers opened as the panel would.
  readAllPages(fs, kExtLostRef, true);
  fs.readDeletedFolder(kExtLostRef, 0);
  FolderListing lost = fs.folderListing();
  for (uint16_t i = 0; i < lost.count && i < kMaxOpenedItems; ++i) {
    const FolderItem& item = lost.items[i];
    KV_FUZZ_CHECK(item.linkTarget.size() <= kMaxLinkTarget);
    if (item.attributes & kAttrFolder)
      readAllPages(fs, lost.itemRef(i), true);
    else
      readWholeFile(fs, lost.itemRef(i), static_cast<uint32_t>(item.size), 1);
  }
  for (uint32_t ino = 1; ino < kMaxOpenedItems; ++ino) {
    (void)fs.lostReason(ino);
    readWholeFile(fs, ino, 0, 1);
  }
  (void)fs.journalCopies();
  (void)fs.checksumNote();
  return 0;
}

int fuzzRunList(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  if (size < 4) return 0;
  uint32_t unit = le32(bytes, 0);
  SectorRunList runs;
  for (size_t at = 4; at + 8 <= size; at += 8) runs.append(le32(bytes, at), le32(bytes, at + 4));
  uint64_t total = runs.totalSectors();
  // Goes two sectors past the end: with a total of 10, indexes 10 and 11 must map to FFFFFFFFh.
  // Long lists are cut at 4096, and then the end may not be reached.
  uint64_t limit = std::min<uint64_t>(total + 2, kMaxFileSectorsRead);
  for (uint64_t i = 0; i < limit; ++i) {
    std::vector<SectorRun> pieces;
    if (runs.compressedUnitAt(static_cast<uint32_t>(i), unit, pieces))
      KV_FUZZ_CHECK(!pieces.empty() && storedSectors(pieces) < unit);
    uint32_t s = runs.mapSector(static_cast<uint32_t>(i));
    if (i >= total) KV_FUZZ_CHECK(s == 0xFFFFFFFFu);
  }
  return 0;
}

int fuzzNtfs(const uint8_t* data, size_t size) {
  FuzzInput in = parseInput(data, size);
  SparseSource source(in);
  uint32_t calls = 0;
  ProgressCallback progress = [&calls](uint16_t percent) -> uint16_t {
    KV_FUZZ_CHECK(percent <= 100);
    return ++calls < kMaxCallbacks ? 1 : 0;
  };
  // The constructor already takes the progress callback, so its percentages are checked before
  // validity is known.
  NtfsFileSystem fs(&source, in.sectorCount, progress);
  if (!fs.isValid()) return 0;
  exerciseReader(fs, in);
  readAllPages(fs, kNtfsUnassignedRef, true);
  // Every item of the unassigned folder's first page, as the file panel would open them.
  fs.readDeletedFolder(kNtfsUnassignedRef, 0);
  // A copy again, since opening these folders lists others through the same reader.
  FolderListing lost = fs.folderListing();
  for (uint16_t i = 0; i < lost.count && i < kMaxOpenedItems; ++i) {
    const FolderItem& item = lost.items[i];
    uint16_t deleted = (item.attributes & kAttrDeleted) ? 1 : 0;
    if (item.attributes & kAttrFolder)
      readAllPages(fs, lost.itemRef(i), deleted != 0);
    else
      readWholeFile(fs, lost.itemRef(i), item.size, deleted);
  }
  // Reads up to 64 records directly, alternating the second argument between even and odd numbers,
  // and closes whatever each one left open.
  for (uint32_t n = 0; n < std::min<uint32_t>(fs.recordCount(), 64); ++n) {
    (void)fs.readRecord(n, (n & 1) != 0);
    fs.closeFile();
  }
  return 0;
}

int fuzzDeepScan(const uint8_t* data, size_t size) {
  FuzzInput in = parseInput(data, size);
  SparseSource source(in);
  // Every sector of a small volume is looked at; a huge claimed count is cut to what inputs hold.
  const uint64_t sectors = std::min<uint64_t>(in.sectorCount, 1u << 16);
  DeepScanResult r = runDeepScan(source, sectors, nullptr, nullptr);
  KV_FUZZ_CHECK(r.trees.size() <= kMaxDeepTrees);
  for (DeepTree& tree : r.trees) {
    KV_FUZZ_CHECK(tree.fs->isValid());
    exerciseReader(*tree.fs, in);
  }
  return 0;
}

int fuzzNames(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Long enough for a 255-character name of four-byte characters and its mask; the mask match
  // is name length x mask length steps.
  size = std::min<size_t>(size, 2048);
  const int width = data[0] % (kScreenCols + 2);
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t nul = rest.find('\0');
  const std::string_view name = rest.substr(0, nul);
  const std::string_view mask = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  exerciseName(name, width);
  exerciseName(mask, width);
  (void)matchesMaskUtf8(name, mask, nullptr);
  if (!name.empty()) KV_FUZZ_CHECK(matchesMaskUtf8(name, "*", nullptr));
  return 0;
}

int fuzzLznt1(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  if (size < 8) return 0;
  uint32_t limit = le32(bytes, 0);
  // Only the buffer is capped at 64 KiB. The limit is passed on as read, so it can exceed the
  // output span, and the decoder has to respect both.
  size_t outSize = std::min<size_t>(le32(bytes, 4), 65536);
  // Exact sizes, no spare byte: the decoder must stay inside both spans on its own.
  std::vector<uint8_t> out(outSize);
  std::vector<uint8_t> in(bytes.begin() + 8, bytes.end());
  uint16_t r = decompressUnit(out, in, limit);
  KV_FUZZ_CHECK(r <= 1);
  return 0;
}

std::span<const Harness> harnesses() {
  static constexpr Harness kAll[] = {
      {"partitions", fuzzPartitions}, {"drive_list", fuzzDriveList},
      {"boot_sector", fuzzBootSector}, {"fat", fuzzFat},
      {"ntfs", fuzzNtfs},             {"exfat", fuzzExfat},             {"lznt1", fuzzLznt1},
      {"run_list", fuzzRunList},       {"gpt", fuzzGpt},                 {"deep_scan", fuzzDeepScan},
      {"names", fuzzNames},
      {"carve", fuzzCarve},
      {"ext", fuzzExt},
  };
  return kAll;
}

}  // namespace kv::fuzz
