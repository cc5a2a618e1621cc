#include "disk/partition_scan.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "disk/boot_recognition.h"
#include "disk/ext_superblock.h"
#include "disk/sector_source.h"

namespace kv {

namespace {

// The disk a scan walks.
struct ScanDisk {
  uint8_t drive = 0;
  uint32_t spt = 1;
  uint16_t useLba = 0;
  // The whole disk, and the sector the scan last read from it.
  mutable FoundPartitionSource source{0, 0};
  mutable std::vector<uint8_t> sector;
};

ScanDisk scanDiskOf(uint8_t drive) {
  const PhysicalDrive& d = physicalDrives[drive];
  ScanDisk disk{drive, std::max<uint32_t>(d.sectorsPerTrack, 1), d.useLba,
                FoundPartitionSource(drive, 0), {}};
  disk.sector.resize(disk.source.sectorBytes());
  return disk;
}

uint64_t raiseToTrack(uint64_t v, uint32_t spt) {
  uint64_t rest = v % spt;
  return rest ? v + (spt - rest) : v;
}

// Reads an absolute sector and recognises it. False when the sector cannot be read; a failed read
// finds nothing.
bool recogniseAt(const ScanDisk& disk, uint64_t sector, RecognisedVolume& v,
                 SectorSource* volume = nullptr) {
  if (!disk.source.read(sector, 1, disk.sector).ok()) return false;
  v = recogniseVolume(disk.sector, disk.useLba, volume);
  return true;
}

// A boot sector at `pos`: any volume a reader takes with a non-zero length (an extended boot
// record is no volume).
std::optional<FoundVolume> bootSectorTest(const ScanDisk& disk, uint64_t pos) {
  RecognisedVolume v;
  if (!recogniseAt(disk, pos, v) || v.kind == FsKind::none || v.sectorCount == 0)
    return std::nullopt;
  return FoundVolume{disk.drive, v.type, pos, v.sectorCount, v.kind};
}

// The backup boot sector of a volume of `kind` at `backup` for a volume that starts at `pos`.
std::optional<FoundVolume> backupTest(const ScanDisk& disk, uint64_t pos, uint64_t backup,
                                      FsKind kind) {
  RecognisedVolume v;
  if (!recogniseAt(disk, pos + backup, v) || v.kind != kind || v.sectorCount == 0)
    return std::nullopt;
  return FoundVolume{disk.drive, v.type, pos, v.sectorCount, v.kind};
}

// The backup boot sector of a FAT32 volume that starts at `pos`.
std::optional<FoundVolume> fat32BackupTest(const ScanDisk& disk, uint64_t pos) {
  return backupTest(disk, pos, kFat32BackupSector, FsKind::fat32);
}

// The backup boot sector of an exFAT volume that starts at `pos` (the first of its backup boot
// region, 12 sectors in).
std::optional<FoundVolume> exfatBackupTest(const ScanDisk& disk, uint64_t pos) {
  return backupTest(disk, pos, bootlayout::kExfatBackupBootSector, FsKind::exfat);
}

// The 1024 bytes of an ext superblock that would start `byteOffset` bytes into the sector `first`
// (sectors of any size); false when a sector cannot be read.
bool readExtSuperblockAt(const ScanDisk& disk, uint64_t first, uint64_t byteOffset,
                         std::vector<uint8_t>& out) {
  out.assign(kExtSuperblockSize, 0);
  return readBytesAt(disk.source, first * disk.source.sectorBytes() + byteOffset, out);
}

// A volume that starts at `pos` told by what lies past its first sector (an ext superblock 1024
// bytes in), as the readers' tests read it; an ext one counts only when its superblock says it
// is group 0's (a backup there belongs to a volume starting before). A volume its first sector
// tells answers here as it did to bootSectorTest, which runs first, and meets the same checks.
std::optional<FoundVolume> extSuperblockTest(const ScanDisk& disk, uint64_t pos) {
  FoundPartitionSource volume(disk.drive, pos);
  RecognisedVolume v;
  if (!recogniseAt(disk, pos, v, &volume) || v.kind == FsKind::none || v.sectorCount == 0)
    return std::nullopt;
  std::vector<uint8_t> bytes;
  if (!readExtSuperblockAt(disk, pos, kExtSuperblockOffset, bytes) ||
      (isExtSuperblock(bytes) && ExtSuperblock::decode(bytes).blockGroupNr != 0))
    return std::nullopt;
  return FoundVolume{disk.drive, v.type, pos, v.sectorCount, v.kind};
}

// A backup superblock, the copy of group g (1, 3, 5, 7, 9, 25, ... with sparse_super) kept in
// the first block of its group: at the track `pos` itself (blocks of 2 KiB and more), or 1024
// bytes into it (1 KiB blocks, whose groups start one block after a multiple of 8 MiB). The
// volume starts g groups and its first data block before it; one that would begin before
// `lowest` is not taken.
std::optional<FoundVolume> extBackupTest(const ScanDisk& disk, uint64_t pos, uint64_t lowest) {
  const uint64_t sectorBytes = disk.source.sectorBytes();
  for (uint64_t offset : {uint64_t{0}, uint64_t{kExtSuperblockOffset}}) {
    std::vector<uint8_t> bytes;
    if (!readExtSuperblockAt(disk, pos, offset, bytes)) continue;
    uint64_t count = 0;
    const FsKind kind = recogniseExtSuperblock(bytes, count);
    if (kind == FsKind::none || count == 0) continue;
    const ExtSuperblock sb = ExtSuperblock::decode(bytes);
    const uint64_t group = sb.blockGroupNr;
    if (group == 0 || !extGroupHasSuperblock(sb, group)) continue;
    // The checked superblock bounds these: under 2^16 groups of at most 2^19 blocks of 64 KiB.
    const uint64_t before = (group * sb.blocksPerGroup + sb.firstDataBlock) * sb.blockSize();
    const uint64_t at = pos * sectorBytes + offset;
    if (before > at || (at - before) % sectorBytes != 0) continue;
    const uint64_t start = (at - before) / sectorBytes;
    if (start < lowest) continue;
    // The superblock counts 512-byte sectors; the find, the disk's.
    return FoundVolume{disk.drive, kRecognisedLinux, start, count / (sectorBytes / kSectorSize),
                       kind};
  }
  return std::nullopt;
}

// The backup boot sector of an NTFS volume that ends with the last sector of the track at `pos`.
// The length is raised to whole tracks and the volume is taken to end with this track. A volume
// that would begin before `lowest` (before the disk or before what the scan has already claimed)
// is not taken.
std::optional<FoundVolume> ntfsBackupTest(const ScanDisk& disk, uint64_t pos, uint64_t lowest) {
  if (disk.spt == 1) return std::nullopt;
  uint64_t last = pos + disk.spt - 1;
  RecognisedVolume v;
  if (!recogniseAt(disk, last, v) || v.kind != FsKind::ntfs) return std::nullopt;
  const uint64_t count = v.sectorCount;
  if (count > last + 1) return std::nullopt;  // it would begin before the disk
  uint64_t length = raiseToTrack(count, disk.spt);
  if (length == 0 || length > last + 1) return std::nullopt;
  uint64_t start = last + 1 - length;
  if (start < lowest) return std::nullopt;
  return FoundVolume{disk.drive, v.type, start, length, v.kind};
}

// The most sectors the walk passes over in one call of passUnread, so that a screen that polls
// and draws once a call still moves the bar and sees Esc every 512 MiB of a hole of any size.
constexpr uint64_t kMaxHoleStep = uint64_t{1} << 20;

// How many tracks from `pos` on (`pos` below `end`, the end of the walk) lie wholly where the
// disk reads zeros (a hole of a sparse image), at most those of kMaxHoleStep sectors. The four
// tests of a track read its sectors 0, kFat32BackupSector, the exFAT backup (12) and spt - 1; a
// zero sector holds no boot sector, so such a track finds nothing and the walk may pass over it
// unread. 0 when the track at `pos` has to be read.
uint64_t zeroTracksAt(const ScanDisk& disk, uint64_t pos, uint64_t end) {
  const uint64_t reach =
      std::max<uint64_t>({kFat32BackupSector, bootlayout::kExfatBackupBootSector, disk.spt - 1}) +
      1;
  const uint64_t tracks = std::min((end - pos + disk.spt - 1) / disk.spt,
                                   std::max<uint64_t>(kMaxHoleStep / disk.spt, 1));
  const uint64_t zeros = knownZeroSectors(disk.drive, pos, (tracks - 1) * disk.spt + reach);
  return zeros < reach ? 0 : (zeros - reach) / disk.spt + 1;
}

// Asks about a find of the area scan and has it taken on "add" unless it is already listed. A
// stop, and no room for the find, end the scan.
enum class Offer : uint8_t { declined, added, stop };

Offer offerFind(ScanReporter& reporter, const FoundVolume& f) {
  FindAnswer answer = reporter.askAddFound(f);
  if (answer == FindAnswer::stop) return Offer::stop;
  if (answer != FindAnswer::add) return Offer::declined;
  if (reporter.alreadyListed(f)) {
    reporter.duplicateFound(f);
    return Offer::declined;
  }
  if (!reporter.found(f)) {
    reporter.tooManyDrives();
    return Offer::stop;
  }
  return Offer::added;
}

}  // namespace

uint64_t ScanReporter::passUnread(uint64_t position, uint64_t step, uint64_t count,
                                  uint64_t total) {
  for (uint64_t k = 0; k < count; ++k) {
    if (stopRequested()) return k;
    progress(position + k * step, total);
  }
  return count;
}

uint8_t scanWholeDisk(uint8_t drive, uint64_t length, ScanReporter& reporter) {
  if (drive >= kPhysicalDriveCount) return 0;
  const ScanDisk disk = scanDiskOf(drive);
  uint8_t count = 0;
  auto take = [&](const FoundVolume& f) {
    if (!reporter.found(f)) {
      reporter.tooManyDrives();
      return false;
    }
    ++count;
    return true;
  };
  // Each pass moves at least one track on, so the walk ends after length / spt + 1 passes.
  for (uint64_t pos = 0; pos < length; pos += disk.spt) {
    if (reporter.stopRequested()) break;
    reporter.progress(pos, length);
    if (uint64_t zeroTracks = zeroTracksAt(disk, pos, length); zeroTracks != 0) {
      // This track is reported already; the rest of the run is passed in one go.
      const uint64_t rest = zeroTracks - 1;
      if (reporter.passUnread(pos + disk.spt, disk.spt, rest, length) < rest) break;
      pos += rest * disk.spt;
      continue;
    }
    bool takenHere = false;
    if (std::optional<FoundVolume> f = bootSectorTest(disk, pos)) {
      if (!take(*f)) break;
      takenHere = true;
    }
    if (!takenHere) {
      std::optional<FoundVolume> f = fat32BackupTest(disk, pos);
      if (!f) f = exfatBackupTest(disk, pos);
      if (!f) f = extSuperblockTest(disk, pos);
      if (f && !take(*f)) break;
      takenHere = f.has_value();
    }
    // The backups of an ext volume recur in its groups: each is taken once, by the first met.
    if (std::optional<FoundVolume> f = takenHere ? std::nullopt : extBackupTest(disk, pos, 0);
        f && !reporter.alreadyListed(*f) && !take(*f))
      break;
    if (std::optional<FoundVolume> f = ntfsBackupTest(disk, pos, 0);
        f && !reporter.alreadyListed(*f) && !take(*f))
      break;
  }
  return count;
}

bool scanArea(uint8_t drive, uint64_t base, uint64_t length, ScanReporter& reporter) {
  if (drive >= kPhysicalDriveCount) return false;
  const ScanDisk disk = scanDiskOf(drive);
  bool takenAny = false;
  uint64_t claimed = 0;  // offsets below this belong to a volume already taken
  std::vector<uint64_t> declinedExt;  // starts of ext volumes found by a backup and declined
  // Every pass moves at least one sector on (a track, or past a volume just taken), so the walk
  // ends after at most length passes.
  for (uint64_t i = 0; i < length;) {
    if (reporter.stopRequested()) break;
    reporter.progress(i, length);
    if (uint64_t zeroTracks = zeroTracksAt(disk, base + i, base + length); zeroTracks != 0) {
      const uint64_t rest = zeroTracks - 1;
      if (reporter.passUnread(i + disk.spt, disk.spt, rest, length) < rest) break;
      i += zeroTracks * disk.spt;
      continue;
    }
    auto fits = [&](const FoundVolume& f) { return f.length <= length - i; };

    std::optional<FoundVolume> volume;  // a volume taken through its first sector or FAT32 backup
    // A boot sector that fits the area is asked about, and the FAT32 backup is then not looked
    // at here whatever the answer.
    std::optional<FoundVolume> f = bootSectorTest(disk, base + i);
    if (f && !fits(*f)) f = std::nullopt;
    if (!f) {
      f = fat32BackupTest(disk, base + i);
      if (f && !fits(*f)) f = std::nullopt;
    }
    if (!f) {
      f = exfatBackupTest(disk, base + i);
      if (f && !fits(*f)) f = std::nullopt;
    }
    if (!f) {
      f = extSuperblockTest(disk, base + i);
      if (f && !fits(*f)) f = std::nullopt;
    }
    if (f) {
      Offer o = offerFind(reporter, *f);
      if (o == Offer::stop) break;
      if (o == Offer::added) volume = f;
    }
    if (volume) {
      takenAny = true;
      i = raiseToTrack(i + volume->length, disk.spt);
      claimed = i;
      continue;
    }
    // An ext backup superblock whose volume starts after what is claimed and ends in the area.
    // The volume of a backup the user declined is not asked about again at its later groups.
    if (std::optional<FoundVolume> e = extBackupTest(disk, base + i, base + claimed);
        e && e->start + e->length <= base + length &&
        std::find(declinedExt.begin(), declinedExt.end(), e->start) == declinedExt.end() &&
        !reporter.alreadyListed(*e)) {
      Offer o = offerFind(reporter, *e);
      if (o == Offer::stop) break;
      if (o == Offer::declined) declinedExt.push_back(e->start);
      if (o == Offer::added) {
        takenAny = true;
        i = raiseToTrack(e->start - base + e->length, disk.spt);
        claimed = i;
        continue;
      }
    }
    if (std::optional<FoundVolume> n = ntfsBackupTest(disk, base + i, base + claimed)) {
      Offer o = offerFind(reporter, *n);
      if (o == Offer::stop) break;
      if (o == Offer::added) {
        takenAny = true;
        claimed = i;
      }
    }
    i += disk.spt;
  }
  return takenAny;
}

}  // namespace kv
