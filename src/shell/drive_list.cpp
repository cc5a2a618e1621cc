#include "shell/drive_list.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "disk/boot_recognition.h"
#include "disk/extended_chain.h"
#include "disk/gpt.h"
#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "fs/readers.h"
#include "platform/dos_files.h"
#include "shell/command_line.h"

namespace kv {

std::array<DriveListEntry, kDriveListSlots> driveList{};
uint8_t driveListCount = 0;

namespace {

// Each step of the primary walk either lists a gap or consumes one of the four entries.
constexpr int kMaxPrimarySteps = 2 * 4 + 2;

// The rows of one disk, gathered whole before buildDriveList puts into the list what fits.
using Rows = std::vector<DriveListEntry>;

// A partition without a letter whose type other file systems share (83h "Linux", or a GPT entry
// no reader took by its first sector) holds the volume the readers' tests tell when they read
// past its first sector, which then browses: one that stands under 83h for the MBR's row, any
// for the GPT entry's. It keeps its table's code.
FsKind refinedKind(DriveKind kind, uint8_t drive, uint8_t type, uint64_t start, FsKind fsKind) {
  const bool mbrLinux =
      (kind == KindPartition || kind == KindPartitionInExtended) && type == kRecognisedLinux;
  const bool gptUntaken = kind == KindGptPartition && type == 0;
  if (!mbrLinux && !gptUntaken) return fsKind;
  const RecognisedVolume v = recogniseVolumeAt(drive, start);
  if (v.kind == FsKind::none || (mbrLinux && v.type != type)) return fsKind;
  return v.kind;
}

void add(Rows& rows, DriveKind kind, uint8_t index, uint8_t type, uint64_t start, uint64_t count,
         FsKind fsKind = FsKind::none) {
  rows.push_back({kind, index, type, start, count, refinedKind(kind, index, type, start, fsKind)});
}

// Writes slot driveListCount; counts it unless 255 entries are already counted.
bool appendEntry(const DriveListEntry& row) {
  driveList[driveListCount] = row;
  if (driveListCount == kDriveListMaxEntries) return false;
  ++driveListCount;
  return true;
}

// The walks step in tracks; a drive that reports 0 sectors per track steps sector by sector.
uint32_t trackSize(const PhysicalDrive& d) { return std::max<uint32_t>(d.sectorsPerTrack, 1); }

// Raises v to the next multiple of the track size (v itself if it already is one). Done in 64
// bits, so positions near the 32-bit end cannot wrap round to the start of the disk.
uint64_t raiseToTrack(uint64_t v, uint32_t spt) {
  uint64_t rest = v % spt;
  return rest ? v + (spt - rest) : v;
}

// The position after an area of count sectors at pos: at least one sector further on, so an
// entry of length 0 cannot hold the walk in place.
uint64_t advancePast(uint64_t pos, uint64_t count, uint32_t spt) {
  return raiseToTrack(pos + std::max<uint64_t>(count, 1), spt);
}

// The logical drive slot of a primary partition: present, on this drive, described by the MBR
// and starting at pos. The last such slot wins; -1 when there is none.
int primarySlotAt(uint8_t drive, uint64_t pos) {
  int found = -1;
  for (int slot = kFirstHardDiskSlot; slot < kLogicalDriveCount; ++slot) {
    const LogicalDrive& ld = logicalDrives[slot];
    if (ld.present && ld.driveIndex == drive && ld.tableSector == 0 && ld.relativeStart == pos)
      found = slot;
  }
  return found;
}

// A partition inside an extended partition: a logical drive (slot >= 0), or an entry of the chain
// without a letter (a type no reader takes, or a volume beyond Z:).
struct InnerPartition {
  uint64_t first;  // absolute on the disk
  uint64_t count;
  int slot;
  uint8_t type;
  FsKind fsKind = FsKind::none;
};

// The partitions inside the extended partition at `start` of drive `drive`: its logical drives,
// then the other entries of its chain as read from the disk. A disk whose tables come from an
// MBR backup has only its logical drives: the records on the disk are not the ones restored.
std::vector<InnerPartition> innerPartitions(uint8_t drive, uint64_t start) {
  std::vector<InnerPartition> inner;
  auto lettered = [&](uint64_t first) {
    for (int slot = 0; slot < kLogicalDriveCount; ++slot) {
      const LogicalDrive& ld = logicalDrives[slot];
      if (ld.present && ld.driveIndex == drive && ld.tableSector != 0 && ld.firstSector() == first)
        return true;
    }
    return false;
  };
  for (int slot = 0; slot < kLogicalDriveCount; ++slot) {
    const LogicalDrive& ld = logicalDrives[slot];
    if (ld.present && ld.driveIndex == drive && ld.tableSector != 0)
      inner.push_back({ld.firstSector(), ld.sectorCount, slot, ld.partitionType, ld.fsKind});
  }
  const size_t disk = drive - kFirstHardDiskIndex;
  if (disk < restoreMbrFlags.size() && restoreMbrFlags[disk]) return inner;
  // At most kMaxExtendedChainLength records of four entries.
  walkExtendedChain(start, physicalChainReader(drive), [&](const ExtendedRecord& r) {
    for (const PartitionEntry& e : r.table) {
      if (e.partitionType == 0 || partitionClass(e.partitionType) == ClassExtended) continue;
      const uint64_t first = r.sector + e.relativeSector;
      if (e.sectorCount != 0 && !lettered(first))
        inner.push_back({first, e.sectorCount, -1, e.partitionType});
    }
    return true;
  });
  return inner;
}

// Rows inside an extended partition that starts at `start` and is `length` sectors long. Offsets
// count from the start of the extended partition; a logical drive's data begins one track after
// its EBR, so gaps are listed from one track before the offset where a drive could begin.
void listExtendedInside(Rows& rows, uint8_t drive, uint64_t start, uint64_t length,
                        uint64_t total, uint32_t spt) {
  // Nothing lies beyond the end of the disk.
  const uint64_t len = start < total ? std::min(length, total - start) : 0;
  const std::vector<InnerPartition> inner = innerPartitions(drive, start);
  // Each step lists a gap or consumes one partition.
  const size_t maxSteps = 2 * inner.size() + 2;
  uint64_t ipos = spt;
  for (size_t step = 0; step < maxSteps && ipos < len; ++step) {
    const InnerPartition* best = nullptr;
    uint64_t bestOffset = 0;
    for (const InnerPartition& p : inner) {
      if (p.first < start) continue;
      uint64_t offset = p.first - start;
      if (offset < ipos || offset >= len) continue;
      if (!best || offset < bestOffset) {
        best = &p;
        bestOffset = offset;
      }
    }
    const uint64_t areaStart = start + ipos - spt;
    if (!best) {
      add(rows, KindUnallocatedInExtended, drive, 0, areaStart, len - ipos + spt);
      return;
    }
    if (bestOffset > ipos) {
      add(rows, KindUnallocatedInExtended, drive, 0, areaStart, bestOffset - ipos);
      // The partition that ends the gap is listed on the next step, wherever it starts.
      ipos = bestOffset;
      continue;
    }
    if (best->slot >= 0)
      add(rows, KindLogicalInExtended, static_cast<uint8_t>(best->slot), best->type,
          start + bestOffset, best->count, best->fsKind);
    else
      add(rows, KindPartitionInExtended, drive, best->type, start + bestOffset,
          std::min(best->count, total - start - bestOffset));
    ipos = raiseToTrack(ipos + best->count + spt, spt);
  }
}

// Whether an entry lies inside the usable area and may bound the unallocated areas.
bool soundGptEntry(const GptEntry& g) {
  return g.check == GptEntryCheck::ok || g.check == GptEntryCheck::overlaps;
}

// A stretch of the usable area that no sound entry covers, and the place in the entry array of
// the entry it is listed before (the entry count for one listed after them all).
struct GptGap {
  uint64_t start;
  uint64_t count;
  size_t before;
};

// The stretches of [first usable LBA, usableEnd) that no sound entry covers, found from the sound
// entries in disk order, whatever order the array holds them in (after partitions are deleted and
// made again it often is not disk order). Each is listed before the earliest sound entry in the
// array that starts at or after its end: for an array in disk order that is the entry right
// behind it, and whatever the order, no gap is listed over a sound entry. Ordered by the entry
// they go before, and in disk order among those before the same entry.
std::vector<GptGap> gptGaps(const GptTable& t, uint64_t usableEnd) {
  struct Extent {
    uint64_t first;
    uint64_t end;  // one past the last LBA
    size_t index;  // place in the entry array
  };
  std::vector<Extent> sound;
  for (size_t i = 0; i < t.entries.size(); ++i) {  // at most kGptMaxEntryCount
    const GptEntry& g = t.entries[i];
    if (soundGptEntry(g)) sound.push_back({g.firstLba, g.lastLba + 1, i});
  }
  std::sort(sound.begin(), sound.end(),
            [](const Extent& a, const Extent& b) { return a.first < b.first; });
  // earliest[k]: the first place in the array among the extents from the k-th (in disk order) on,
  // which are the ones starting at or after where the k-th starts.
  std::vector<size_t> earliest(sound.size() + 1, t.entries.size());
  for (size_t k = sound.size(); k-- > 0;) earliest[k] = std::min(earliest[k + 1], sound[k].index);
  std::vector<GptGap> gaps;
  uint64_t pos = t.header.firstUsableLba;
  for (size_t k = 0; k < sound.size(); ++k) {
    // Every extent before the k-th starts at or before pos, so a gap ending here ends where the
    // k-th starts and goes before the earliest of the extents from the k-th on.
    if (sound[k].first > pos && pos < usableEnd)
      gaps.push_back({pos, std::min(sound[k].first, usableEnd) - pos, earliest[k]});
    pos = std::max(pos, sound[k].end);
  }
  if (pos < usableEnd) gaps.push_back({pos, usableEnd - pos, t.entries.size()});
  std::stable_sort(gaps.begin(), gaps.end(),
                   [](const GptGap& a, const GptGap& b) { return a.before < b.before; });
  return gaps;
}

// Rows of a disk described by its GPT, in entry order: a partition with a drive letter is a
// Logical row, any other entry a GPT partition row (with the type of its volume when one was
// recognised but no letter was left). The stretches of the usable area that no sound entry covers
// are Unallocated rows, each before the earliest sound entry in the array that starts at or after
// its end (the one right behind it when the array is in disk order), and after the last entry
// when no sound entry lies behind it.
void listGptDisk(Rows& rows, uint8_t drive, const GptTable& t) {
  const uint64_t total = physicalDrives[drive].totalSectors;
  const uint64_t usableEnd = std::min<uint64_t>(t.header.lastUsableLba + 1, total);
  const std::vector<GptGap> gaps = gptGaps(t, usableEnd);
  size_t nextGap = 0;
  // At most kGptMaxEntryCount entries and one more gap than entries.
  for (size_t i = 0; i <= t.entries.size(); ++i) {
    for (; nextGap < gaps.size() && gaps[nextGap].before == i; ++nextGap)
      add(rows, KindUnallocated, drive, 0, gaps[nextGap].start, gaps[nextGap].count);
    if (i == t.entries.size()) return;
    const GptEntry& g = t.entries[i];
    // Entries outside the usable area are listed where they stand in the array, with their
    // length clipped to the disk.
    const bool onDisk = g.check != GptEntryCheck::lastBeforeFirst && g.firstLba < total;
    const uint64_t count = onDisk ? std::min(g.sectorCount(), total - g.firstLba) : 0;
    // An entry with a drive letter is a Logical row of its slot (only sound entries get one).
    const bool lettered = g.slot >= 0 && g.slot < kLogicalDriveCount;
    if (lettered)
      add(rows, KindLogical, static_cast<uint8_t>(g.slot), logicalDrives[g.slot].partitionType,
          g.firstLba, count, logicalDrives[g.slot].fsKind);
    else
      add(rows, KindGptPartition, drive, g.volumeType, g.firstLba, count, g.volumeKind);
  }
}

// Rows of one hard disk after its HDD row: primary partitions, extended partitions with their
// insides, and the unallocated areas between them, from the first track to the end of the disk;
// or, for a disk with a sound GPT, its entries and the areas between them.
Rows hardDiskRows(uint8_t drive) {
  Rows rows;
  if (const GptTable* gpt = validGptTable(drive)) {
    listGptDisk(rows, drive, *gpt);
    return rows;
  }
  const PhysicalDrive& d = physicalDrives[drive];
  const uint32_t spt = trackSize(d);
  const uint64_t total = d.totalSectors;
  const PartitionTable& table = partitionTables[drive];
  uint64_t pos = spt;  // the first track holds the master boot record
  for (int step = 0; step < kMaxPrimarySteps && pos < total; ++step) {
    int chosen = -1;
    for (int i = 0; i < 4; ++i) {
      const PartitionEntry& e = table[i];
      if (e.partitionType == 0 || e.relativeSector < pos || e.relativeSector >= total) continue;
      if (chosen < 0 || e.relativeSector < table[chosen].relativeSector) chosen = i;
    }
    if (chosen < 0) {
      add(rows, KindUnallocated, drive, 0, pos, total - pos);
      break;
    }
    const PartitionEntry& e = table[chosen];
    if (e.relativeSector > pos) {
      add(rows, KindUnallocated, drive, 0, pos, e.relativeSector - pos);
      pos = e.relativeSector;
      continue;
    }
    if (partitionClass(e.partitionType) == ClassExtended) {
      add(rows, KindExtended, drive, e.partitionType, pos, e.sectorCount);
      const uint64_t extendedStart = pos;
      pos = advancePast(pos, e.sectorCount, spt);
      listExtendedInside(rows, drive, extendedStart, e.sectorCount, total, spt);
      continue;
    }
    int slot = primarySlotAt(drive, pos);
    if (slot >= 0) {
      add(rows, KindLogical, static_cast<uint8_t>(slot), logicalDrives[slot].partitionType, pos,
          e.sectorCount, logicalDrives[slot].fsKind);
    } else if (e.sectorCount != 0) {
      // A partition without a drive letter (a type no reader knows, or one beyond Z:) is a row
      // of its own under its type; it never borrows another drive's slot.
      add(rows, KindPartition, drive, e.partitionType, pos,
          std::min<uint64_t>(e.sectorCount, total - pos));
    }
    pos = advancePast(pos, e.sectorCount, spt);
  }
  return rows;
}

void appendText(DynString& s, const char* text) { s.append(text); }

// Three or six spaces, then the CP437 arrow C0h C4h 10h and a space.
void appendBranch(DynString& s, int indent) {
  for (int i = 0; i < indent; ++i) s.append(' ');
  s.append('\xC0').append('\xC4').append('\x10').append(' ');
}

void appendLetter(DynString& s, uint8_t slot) {
  s.append(' ').append(static_cast<char>('A' + slot)).append(':');
}

}  // namespace

void DriveListEntry::encode(std::span<uint8_t, kDriveListEntrySize> out) const {
  put8(out, 0, kind);
  put8(out, 1, index);
  put8(out, 2, partitionType);
  put32(out, 3, clamp32(startSector));
  put32(out, 7, clamp32(sectorCount));
}

FsKind DriveListEntry::fileSystemKind() const { return kindOr(fsKind, partitionType); }

DriveListEntry DriveListEntry::decode(std::span<const uint8_t, kDriveListEntrySize> in) {
  DriveListEntry e;
  e.kind = le8(in, 0);
  e.index = le8(in, 1);
  e.partitionType = le8(in, 2);
  e.startSector = le32(in, 3);
  e.sectorCount = le32(in, 7);
  return e;
}

bool isPartitionKind(uint8_t kind) {
  return kind == KindGptPartition || kind == KindPartition || kind == KindPartitionInExtended;
}

bool browsesWithoutLetter(const DriveListEntry& e) {
  return isPartitionKind(e.kind) && e.fileSystemKind() != FsKind::none;
}

void resetDriveList() {
  driveList = {};
  driveListCount = 0;
}

std::vector<DriveListEntry> allDriveRows() {
  buildLogicalDriveTable();
  std::vector<DriveListEntry> rows;
  for (uint8_t i = 0; i < kFirstHardDiskIndex; ++i)
    if (physicalDrives[i].present)
      rows.push_back({KindFloppy, i, 0x01, 0, physicalDrives[i].totalSectors});
  for (uint8_t i = kFirstHardDiskIndex; i < kPhysicalDriveCount; ++i) {
    if (!physicalDrives[i].present) continue;
    rows.push_back({KindHardDisk, i, 0, 0, physicalDrives[i].totalSectors});
    const Rows disk = hardDiskRows(i);
    rows.insert(rows.end(), disk.begin(), disk.end());
  }
  return rows;
}

bool buildDriveList() {
  buildLogicalDriveTable();
  std::array<Rows, kPhysicalDriveCount> disks;
  for (uint8_t i = kFirstHardDiskIndex; i < kPhysicalDriveCount; ++i)
    if (physicalDrives[i].present) disks[i] = hardDiskRows(i);
  // The entries the disks after hard disk i take: the HDD row of each, and every row of an MBR
  // disk. A GPT disk leaves that room, so a GPT with more entries than the list holds shows the
  // rows that fit and the later disks are still listed.
  std::array<size_t, kPhysicalDriveCount> later{};
  for (uint8_t i = kPhysicalDriveCount - 1; i > kFirstHardDiskIndex; --i) {
    size_t rows = 0;
    if (physicalDrives[i].present) rows = 1 + (validGptTable(i) ? 0 : disks[i].size());
    later[i - 1] = later[i] + rows;
  }
  resetDriveList();
  for (uint8_t i = 0; i < kFirstHardDiskIndex; ++i) {
    const PhysicalDrive& d = physicalDrives[i];
    if (d.present && !appendEntry({KindFloppy, i, 0x01, 0, d.totalSectors})) return false;
  }
  for (uint8_t i = kFirstHardDiskIndex; i < kPhysicalDriveCount; ++i) {
    const PhysicalDrive& d = physicalDrives[i];
    if (!d.present) continue;
    if (!appendEntry({KindHardDisk, i, 0, 0, d.totalSectors})) return false;
    if (validGptTable(i)) {
      const size_t limit = kDriveListMaxEntries - std::min<size_t>(later[i], kDriveListMaxEntries);
      for (const DriveListEntry& row : disks[i])
        if (driveListCount >= limit || !appendEntry(row)) break;
      continue;
    }
    for (const DriveListEntry& row : disks[i])
      if (!appendEntry(row)) return false;
  }
  return true;
}

bool appendFoundDrive(uint8_t driveIndex, uint64_t startSector, uint64_t sectorCount,
                      uint8_t partitionType, FsKind fsKind) {
  if (driveListCount == kDriveListMaxEntries) return false;
  return appendEntry({KindFound, driveIndex, partitionType, startSector, sectorCount, fsKind});
}

DynString volumeFolderName(const DriveListEntry& e) {
  if (e.kind == KindFound)
    return DynString("Found_").append(DynString(std::to_string(e.startSector)));
  if (isPartitionKind(e.kind))
    return DynString("Partition_").append(DynString(std::to_string(e.startSector)));
  DynString name(e.kind == KindFloppy ? "Floppy_" : "Logical_");
  return name.append(static_cast<char>('A' + e.index));
}

DynString driveRowText(uint8_t i) {
  DynString s;
  if (i >= driveListCount) return s;
  const DriveListEntry& e = driveList[i];
  s.append(' ');
  switch (e.kind) {
    case KindFloppy:
      appendText(s, "Floppy");
      appendLetter(s, e.index);
      break;
    case KindHardDisk: {
      uint8_t bios = e.index < kPhysicalDriveCount ? physicalDrives[e.index].biosNumber : 0x80;
      appendText(s, "HDD 8");
      s.append(static_cast<char>('0' + static_cast<uint8_t>(bios - 0x80)));
      s.append('h');
      break;
    }
    case KindLogical:
      appendBranch(s, 3);
      appendText(s, "Logical");
      appendLetter(s, e.index);
      break;
    case KindExtended:
      appendBranch(s, 3);
      appendText(s, "Extended");
      break;
    case KindUnallocated:
      appendBranch(s, 3);
      appendText(s, "Unallocated");
      break;
    case KindLogicalInExtended:
      appendBranch(s, 6);
      appendText(s, "Logical");
      appendLetter(s, e.index);
      break;
    case KindUnallocatedInExtended:
      appendBranch(s, 6);
      appendText(s, "Unallocated");
      break;
    case KindGptPartition: {
      appendBranch(s, 3);
      const GptEntry* g = findGptEntry(e.index, e.startSector);
      appendText(s, g ? gptTypeRowName(g->typeGuid) : "Partition");
      break;
    }
    case KindPartition:
    case KindPartitionInExtended:
      appendBranch(s, e.kind == KindPartition ? 3 : 6);
      s.append(DynString(volumeTypeRowName(e.partitionType, e.fsKind)));
      break;
    case KindFound:
      appendText(s, "Found: ");
      s.append(formatSize(e.sectorCount, entrySectorBytes(e)));
      appendText(s, " - ");
      appendText(s, volumeTypeName(e.partitionType, e.fsKind));
      break;
    default:
      break;
  }
  return s;
}

uint32_t entrySectorBytes(const DriveListEntry& e) {
  const bool logical = e.kind == KindLogical || e.kind == KindLogicalInExtended;
  if (!logical) return driveSectorBytes(e.index);
  if (e.index >= kLogicalDriveCount || !logicalDrives[e.index].present) return kSectorSize;
  return driveSectorBytes(logicalDrives[e.index].driveIndex);
}

}  // namespace kv
