#include "shell/drive_list.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "disk/gpt.h"
#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "platform/dos_files.h"

namespace kv {

std::array<DriveListEntry, kDriveListSlots> driveList{};
uint8_t driveListCount = 0;

namespace {

// Each step of the primary walk either lists a gap or consumes one of the four entries.
constexpr int kMaxPrimarySteps = 2 * 4 + 2;
// Each step inside an extended partition lists a gap or consumes one logical drive slot.
constexpr int kMaxInnerSteps = 2 * kLogicalDriveCount + 2;

// Writes slot driveListCount; counts it unless 255 entries are already counted.
bool appendEntry(DriveKind kind, uint8_t index, uint8_t type, uint64_t start, uint64_t count) {
  DriveListEntry& e = driveList[driveListCount];
  e.kind = kind;
  e.index = index;
  e.partitionType = type;
  e.startSector = start;
  e.sectorCount = count;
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

// Rows inside an extended partition that starts at `start` and is `length` sectors long. Offsets
// count from the start of the extended partition; a logical drive's data begins one track after
// its EBR, so gaps are listed from one track before the offset where a drive could begin.
bool listExtendedInside(uint8_t drive, uint64_t start, uint64_t length, uint64_t total,
                        uint32_t spt) {
  // Nothing lies beyond the end of the disk.
  const uint64_t len = start < total ? std::min(length, total - start) : 0;
  uint64_t ipos = spt;
  for (int step = 0; step < kMaxInnerSteps && ipos < len; ++step) {
    int best = -1;
    uint64_t bestOffset = 0;
    for (int slot = 0; slot < kLogicalDriveCount; ++slot) {
      const LogicalDrive& ld = logicalDrives[slot];
      if (!ld.present || ld.driveIndex != drive || ld.tableSector == 0) continue;
      uint64_t absolute = ld.tableSector + ld.relativeStart;
      if (absolute < start) continue;
      uint64_t offset = absolute - start;
      if (offset < ipos || offset >= len) continue;
      if (best < 0 || offset < bestOffset) {
        best = slot;
        bestOffset = offset;
      }
    }
    const uint64_t areaStart = start + ipos - spt;
    if (best < 0)
      return appendEntry(KindUnallocatedInExtended, drive, 0, areaStart, len - ipos + spt);
    if (bestOffset > ipos) {
      if (!appendEntry(KindUnallocatedInExtended, drive, 0, areaStart, bestOffset - ipos))
        return false;
      // The drive that ends the gap is listed on the next step, wherever it starts.
      ipos = bestOffset;
      continue;
    }
    const LogicalDrive& ld = logicalDrives[best];
    if (!appendEntry(KindLogicalInExtended, static_cast<uint8_t>(best), ld.partitionType,
                     start + bestOffset, ld.sectorCount))
      return false;
    ipos = raiseToTrack(ipos + ld.sectorCount + spt, spt);
  }
  return true;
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
// Logical row, any other entry a GPT partition row. The stretches of the usable area that no
// sound entry covers are Unallocated rows, each before the earliest sound entry in the array that
// starts at or after its end (the one right behind it when the array is in disk order), and after
// the last entry when no sound entry lies behind it. A GPT can hold more entries than the list
// has rows: the rows stop once `rowLimit` entries are in the list (at most kDriveListMaxEntries),
// and the disk shows the ones that fit.
void listGptDisk(uint8_t drive, const GptTable& t, int rowLimit) {
  const uint64_t total = physicalDrives[drive].totalSectors;
  const uint64_t usableEnd = std::min<uint64_t>(t.header.lastUsableLba + 1, total);
  const std::vector<GptGap> gaps = gptGaps(t, usableEnd);
  size_t nextGap = 0;
  // At most kGptMaxEntryCount entries and one more gap than entries; the row limit stops the walk.
  for (size_t i = 0; i <= t.entries.size(); ++i) {
    for (; nextGap < gaps.size() && gaps[nextGap].before == i; ++nextGap) {
      if (driveListCount >= rowLimit) return;
      appendEntry(KindUnallocated, drive, 0, gaps[nextGap].start, gaps[nextGap].count);
    }
    if (i == t.entries.size() || driveListCount >= rowLimit) return;
    const GptEntry& g = t.entries[i];
    // Entries outside the usable area are listed where they stand in the array, with their
    // length clipped to the disk.
    const bool onDisk = g.check != GptEntryCheck::lastBeforeFirst && g.firstLba < total;
    const uint64_t count = onDisk ? std::min(g.sectorCount(), total - g.firstLba) : 0;
    // An entry with a drive letter is a Logical row of its slot (only sound entries get one).
    const bool lettered = g.slot >= 0 && g.slot < kLogicalDriveCount;
    if (lettered)
      appendEntry(KindLogical, static_cast<uint8_t>(g.slot), logicalDrives[g.slot].partitionType,
                  g.firstLba, count);
    else
      appendEntry(KindGptPartition, drive, 0, g.firstLba, count);
  }
}

// Rows of one hard disk after its HDD row: primary partitions, extended partitions with their
// insides, and the unallocated areas between them, from the first track to the end of the disk.
// A GPT disk lists up to `gptRowLimit` entries of the list and never fails it.
bool listHardDisk(uint8_t drive, int gptRowLimit) {
  if (const GptTable* gpt = validGptTable(drive)) {
    listGptDisk(drive, *gpt, gptRowLimit);
    return true;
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
    if (chosen < 0) return appendEntry(KindUnallocated, drive, 0, pos, total - pos);
    const PartitionEntry& e = table[chosen];
    if (e.relativeSector > pos) {
      if (!appendEntry(KindUnallocated, drive, 0, pos, e.relativeSector - pos)) return false;
      pos = e.relativeSector;
      continue;
    }
    if (partitionClass(e.partitionType) == ClassExtended) {
      if (!appendEntry(KindExtended, drive, e.partitionType, pos, e.sectorCount)) return false;
      const uint64_t extendedStart = pos;
      pos = advancePast(pos, e.sectorCount, spt);
      if (!listExtendedInside(drive, extendedStart, e.sectorCount, total, spt)) return false;
      continue;
    }
    int slot = primarySlotAt(drive, pos);
    if (slot >= 0) {
      if (!appendEntry(KindLogical, static_cast<uint8_t>(slot), logicalDrives[slot].partitionType,
                       pos, e.sectorCount))
        return false;
    } else if (e.sectorCount != 0) {
      // A partition without a drive letter (a type no reader knows, or one beyond Z:) is shown
      // as an unallocated area of its extent, which can still be scanned; it never borrows
      // another drive's slot.
      if (!appendEntry(KindUnallocated, drive, 0, pos,
                       std::min<uint64_t>(e.sectorCount, total - pos)))
        return false;
    }
    pos = advancePast(pos, e.sectorCount, spt);
  }
  return true;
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

DriveListEntry DriveListEntry::decode(std::span<const uint8_t, kDriveListEntrySize> in) {
  DriveListEntry e;
  e.kind = le8(in, 0);
  e.index = le8(in, 1);
  e.partitionType = le8(in, 2);
  e.startSector = le32(in, 3);
  e.sectorCount = le32(in, 7);
  return e;
}

void resetDriveList() {
  driveList = {};
  driveListCount = 0;
}

bool buildDriveList() {
  buildLogicalDriveTable();
  // The entries the disks after hard disk i take: the HDD row of each, and the rows of an MBR
  // disk, counted by listing it alone first. A GPT disk leaves that room, so a GPT with more
  // entries than the list holds shows the rows that fit and the later disks are still listed.
  std::array<int, kPhysicalDriveCount> later{};
  for (uint8_t i = kPhysicalDriveCount - 1; i > kFirstHardDiskIndex; --i) {
    int rows = 0;
    if (physicalDrives[i].present) {
      resetDriveList();
      appendEntry(KindHardDisk, i, 0, 0, physicalDrives[i].totalSectors);
      if (!validGptTable(i)) listHardDisk(i, kDriveListMaxEntries);
      rows = driveListCount;
    }
    later[i - 1] = later[i] + rows;
  }
  resetDriveList();
  for (uint8_t i = 0; i < kFirstHardDiskIndex; ++i) {
    const PhysicalDrive& d = physicalDrives[i];
    if (d.present && !appendEntry(KindFloppy, i, 0x01, 0, d.totalSectors)) return false;
  }
  for (uint8_t i = kFirstHardDiskIndex; i < kPhysicalDriveCount; ++i) {
    const PhysicalDrive& d = physicalDrives[i];
    if (!d.present) continue;
    if (!appendEntry(KindHardDisk, i, 0, 0, d.totalSectors)) return false;
    if (!listHardDisk(i, kDriveListMaxEntries - std::min<int>(later[i], kDriveListMaxEntries)))
      return false;
  }
  return true;
}

bool appendFoundDrive(uint8_t driveIndex, uint64_t startSector, uint64_t sectorCount,
                      uint8_t partitionType) {
  if (driveListCount == kDriveListMaxEntries) return false;
  return appendEntry(KindFound, driveIndex, partitionType, startSector, sectorCount);
}

DynString volumeFolderName(const DriveListEntry& e) {
  if (e.kind == KindFound)
    return DynString("Found_").append(DynString(std::to_string(e.startSector)));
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
    case KindFound:
      appendText(s, "Found: ");
      s.append(formatSize(e.sectorCount));
      appendText(s, " - ");
      appendText(s, partitionTypeName(e.partitionType));
      break;
    default:
      break;
  }
  return s;
}

}  // namespace kv
